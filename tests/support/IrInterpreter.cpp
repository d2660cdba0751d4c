// The test-only IR interpreter: one function, its blocks walked from the entry block, each
// instruction evaluated into a runtime value kept by the instruction's id.
#include "support/IrInterpreter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/NumericConstants.h"

namespace vorna::testing {

namespace {

constexpr double UNWRITTEN_INTEGER = 0x5A5A5A5A;

bool isFloatKind(IrScalarKind kind) { return isFloatScalarKind(kind); }

std::uint32_t integerBits(IrScalarKind kind) { return getIntegerScalarKindBits(kind); }

// The exact value of an integer of the kind's width and signedness holding the low bits of
// the number.
double wrapInteger(IrScalarKind kind, std::int64_t number) {
  const std::uint32_t bits = integerBits(kind);
  if (bits >= 64) return static_cast<double>(number);
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::uint64_t value = static_cast<std::uint64_t>(number) & mask;
  if (isSignedScalarKind(kind) && bits > 1 && (value >> (bits - 1)) != 0)
    return static_cast<double>(static_cast<std::int64_t>(value) - (std::int64_t{1} << bits));
  return static_cast<double>(value);
}

std::int64_t asInteger(double lane) { return static_cast<std::int64_t>(lane); }

// The bits of an integer lane in its width.
std::uint64_t integerPattern(IrScalarKind kind, double lane) {
  const std::uint32_t bits = integerBits(kind);
  const std::uint64_t value = static_cast<std::uint64_t>(asInteger(lane));
  return bits >= 64 ? value : value & ((std::uint64_t{1} << bits) - 1);
}

void describeType(std::ostringstream& out, const IrType* type) {
  if (type == nullptr) {
    out << "<no type>";
  } else if (const auto* vector = dyn_cast<IrVectorType>(type)) {
    out << vector->getComponentCount() << '/' << getScalarKindName(vector->getScalarKind());
  } else if (type->isPred()) {
    out << "pred";
  } else if (const auto* pointer = dyn_cast<IrPointerType>(type)) {
    out << '*';
    describeType(out, pointer->getPointee());
  } else if (const auto* array = dyn_cast<IrArrayType>(type)) {
    describeType(out, array->getElement());
    out << '[' << array->getElementCount() << ']';
  } else {
    out << "type kind " << static_cast<std::uint32_t>(type->getKind());
  }
}

bool fillOfType(const IrType* type, const std::vector<double>* numbers, std::size_t& next,
                IrRuntimeValue& out) {
  if (const auto* vector = dyn_cast<IrVectorType>(type)) {
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = vector->getScalarKind();
    out.count = vector->getComponentCount();
    for (std::uint32_t i = 0; i < out.count && i < 4; ++i) {
      if (numbers == nullptr) {
        out.lanes[i] = isFloatKind(out.scalar) ? std::numeric_limits<double>::quiet_NaN()
                                               : wrapInteger(out.scalar, asInteger(UNWRITTEN_INTEGER));
        continue;
      }
      if (next >= numbers->size()) return false;
      out.lanes[i] = roundToScalarKind(out.scalar, (*numbers)[next++]);
    }
    return out.count <= 4;
  }
  if (type->isPred()) {
    out.kind = IrRuntimeValue::Kind::PRED;
    if (numbers != nullptr) {
      if (next >= numbers->size()) return false;
      out.flag = (*numbers)[next++] != 0;
    }
    return true;
  }
  if (type->isArray() || type->isStruct()) {
    out.kind = IrRuntimeValue::Kind::AGGREGATE;
    out.elements.assign(type->getElementCount(), IrRuntimeValue());
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i)
      if (!fillOfType(type->getElementType(i), numbers, next, out.elements[i])) return false;
    return true;
  }
  return false;
}

// Whether the value has the shape of the type (vectors may carry more lanes).
bool hasShapeOf(const IrRuntimeValue& value, const IrType* type) {
  if (const auto* vector = dyn_cast<IrVectorType>(type))
    return value.kind == IrRuntimeValue::Kind::VECTOR &&
           value.scalar == vector->getScalarKind() && value.count >= vector->getComponentCount();
  if (type->isPred()) return value.kind == IrRuntimeValue::Kind::PRED;
  if (type->isPointer()) return value.kind == IrRuntimeValue::Kind::POINTER;
  if (type->isArray() || type->isStruct()) {
    if (value.kind != IrRuntimeValue::Kind::AGGREGATE ||
        value.elements.size() != type->getElementCount())
      return false;
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i)
      if (!hasShapeOf(value.elements[i], type->getElementType(i))) return false;
    return true;
  }
  return false;
}

class Interpreter {
public:
  Interpreter(const IrFunction& function, const IrRunOptions& options)
      : function_(function), options_(options) {}

  IrRunResult run(const std::vector<IrRuntimeValue>& arguments);

private:
  template <typename... Parts>
  void fail(const IrInstruction* at, const Parts&... parts) {
    if (!error_.empty()) return;
    std::ostringstream out;
    out << "in " << (function_.hasName() ? function_.getName() : "<unnamed>");
    if (at != nullptr)
      out << " at %" << at->getId() << ' ' << getOpcodeName(at->getOpcode());
    out << ": ";
    (out << ... << parts);
    error_ = out.str();
  }

  bool operandValue(const IrInstruction* instruction, std::uint32_t index, IrRuntimeValue& out);
  bool vectorOperand(const IrInstruction* instruction, std::uint32_t index, IrRuntimeValue& out);
  bool indexOperand(const IrInstruction* instruction, std::uint32_t index, std::int64_t& out);
  const IrVectorType* vectorResult(const IrInstruction* instruction);

  // Navigates a pointer to the value it names; null (with a failure) when it leaves memory.
  IrRuntimeValue* resolve(const IrInstruction* at, const IrRuntimeValue& pointer);
  IrRuntimeValue* element(const IrInstruction* at, IrRuntimeValue& aggregate,
                          const std::vector<std::int64_t>& indices);

  void execute(const IrInstruction* instruction, IrRuntimeValue& out);
  void unary(const IrUnaryInstruction* instruction, IrRuntimeValue& out);
  void binary(const IrBinaryInstruction* instruction, IrRuntimeValue& out);
  void conversion(const IrConvInstruction* instruction, IrRuntimeValue& out);
  bool compare(const IrInstruction* at, IrCompareCondition condition, const IrRuntimeValue& a,
               std::uint32_t laneA, const IrRuntimeValue& b, std::uint32_t laneB);

  const IrFunction& function_;
  const IrRunOptions& options_;
  std::string error_;
  std::unordered_map<std::uint32_t, IrRuntimeValue> values_;
  std::unordered_map<std::uint32_t, IrRuntimeValue> arguments_;
  std::vector<IrRuntimeValue> cells_;
  // The cell of each INSTA, made when it first runs and kept for the whole invocation.
  std::unordered_map<std::uint32_t, std::uint32_t> instaCells_;
};

bool Interpreter::operandValue(const IrInstruction* instruction, std::uint32_t index,
                               IrRuntimeValue& out) {
  if (index >= instruction->getOperandCount() || instruction->getOperand(index) == nullptr) {
    fail(instruction, "operand ", index, " is missing");
    return false;
  }
  const IrValue* value = instruction->getOperand(index);
  if (const auto* integers = dyn_cast<IrIntVectorConstant>(value)) {
    const auto* type = cast<IrVectorType>(integers->getType());
    out = IrRuntimeValue();
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = type->getScalarKind();
    out.count = type->getComponentCount();
    for (std::uint32_t i = 0; i < out.count; ++i) {
      const IntegerConstant* component = integers->getComponent(i);
      out.lanes[i] = isSignedScalarKind(out.scalar) && out.scalar != IrScalarKind::BOOL
                         ? component->getSignExtended()
                         : static_cast<double>(component->value);
      if (out.scalar == IrScalarKind::BOOL) out.lanes[i] = component->value & 1;
    }
    return true;
  }
  if (const auto* floats = dyn_cast<IrFloatVectorConstant>(value)) {
    const auto* type = cast<IrVectorType>(floats->getType());
    out = IrRuntimeValue();
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = type->getScalarKind();
    out.count = type->getComponentCount();
    for (std::uint32_t i = 0; i < out.count; ++i)
      out.lanes[i] = roundToScalarKind(out.scalar, floats->getComponent(i)->toDouble());
    return true;
  }
  auto found = values_.end();
  if (value->isArgument()) {
    found = arguments_.find(value->getId());
    if (found == arguments_.end()) {
      fail(instruction, "argument of another function");
      return false;
    }
  } else if (value->isInstruction()) {
    found = values_.find(value->getId());
    if (found == values_.end()) {
      fail(instruction, "operand ", index, " (%", value->getId(), ") has not been computed");
      return false;
    }
  } else {
    fail(instruction, "operand ", index, " is a value of kind ",
         static_cast<std::uint32_t>(value->getKind()), ", which the interpreter does not model");
    return false;
  }
  out = found->second;
  return true;
}

bool Interpreter::vectorOperand(const IrInstruction* instruction, std::uint32_t index,
                                IrRuntimeValue& out) {
  if (!operandValue(instruction, index, out)) return false;
  if (out.kind != IrRuntimeValue::Kind::VECTOR) {
    fail(instruction, "operand ", index, " is not a vector");
    return false;
  }
  return true;
}

bool Interpreter::indexOperand(const IrInstruction* instruction, std::uint32_t index,
                               std::int64_t& out) {
  IrRuntimeValue value;
  if (!vectorOperand(instruction, index, value)) return false;
  const double lane = value.lanes[0];
  if (!std::isfinite(lane)) {
    fail(instruction, "index operand ", index, " is not finite");
    return false;
  }
  out = static_cast<std::int64_t>(std::trunc(lane));
  return true;
}

const IrVectorType* Interpreter::vectorResult(const IrInstruction* instruction) {
  const auto* type = dyn_cast<IrVectorType>(instruction->getType());
  if (type == nullptr || type->getComponentCount() < 1 || type->getComponentCount() > 4)
    fail(instruction, "the result is not a vector of 1 to 4 components");
  return type;
}

IrRuntimeValue* Interpreter::element(const IrInstruction* at, IrRuntimeValue& aggregate,
                                     const std::vector<std::int64_t>& indices) {
  IrRuntimeValue* current = &aggregate;
  for (std::int64_t index : indices) {
    if (current->kind != IrRuntimeValue::Kind::AGGREGATE) {
      fail(at, "an index steps into a value that is not an array or struct");
      return nullptr;
    }
    if (index < 0 || index >= static_cast<std::int64_t>(current->elements.size())) {
      fail(at, "index ", index, " outside an aggregate of ", current->elements.size(),
           " elements");
      return nullptr;
    }
    current = &current->elements[static_cast<std::size_t>(index)];
  }
  return current;
}

IrRuntimeValue* Interpreter::resolve(const IrInstruction* at, const IrRuntimeValue& pointer) {
  if (pointer.kind != IrRuntimeValue::Kind::POINTER || pointer.cell >= cells_.size()) {
    fail(at, "the address is not a pointer into the interpreter's memory");
    return nullptr;
  }
  std::vector<std::int64_t> indices(pointer.path.begin(), pointer.path.end());
  return element(at, cells_[pointer.cell], indices);
}

bool Interpreter::compare(const IrInstruction* at, IrCompareCondition condition,
                          const IrRuntimeValue& a, std::uint32_t laneA, const IrRuntimeValue& b,
                          std::uint32_t laneB) {
  if (a.scalar != b.scalar) fail(at, "compares values of different kinds");
  const double x = a.lanes[laneA];
  const double y = b.lanes[laneB];
  switch (condition) {
  case IrCompareCondition::EQ: return x == y;
  case IrCompareCondition::NE: return x != y;
  case IrCompareCondition::LT: return x < y;
  case IrCompareCondition::GT: return x > y;
  case IrCompareCondition::LE: return x <= y;
  case IrCompareCondition::GE: return x >= y;
  }
  fail(at, "unknown compare condition");
  return false;
}

void Interpreter::unary(const IrUnaryInstruction* instruction, IrRuntimeValue& out) {
  const IrVectorType* type = vectorResult(instruction);
  IrRuntimeValue a;
  if (type == nullptr || !vectorOperand(instruction, 0, a)) return;
  const IrOpcode opcode = instruction->getOpcode();
  const IrScalarKind kind = type->getScalarKind();
  const std::uint32_t n = type->getComponentCount();
  if (a.count < n) return fail(instruction, "the operand has fewer lanes than the result");
  if (opcode == IrOpcode::DDX || opcode == IrOpcode::DDY) {
    if (!options_.derivative) return fail(instruction, "no derivative was given to the run");
    out = options_.derivative(opcode, a);
    if (out.kind != IrRuntimeValue::Kind::VECTOR || out.count < n)
      return fail(instruction, "the derivative is not a vector of the result's width");
    out.count = n;
    for (std::uint32_t i = 0; i < n; ++i) out.lanes[i] = roundToScalarKind(kind, out.lanes[i]);
    return;
  }
  out = IrRuntimeValue();
  out.kind = IrRuntimeValue::Kind::VECTOR;
  out.scalar = kind;
  out.count = n;
  if (!isFloatKind(kind)) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int64_t x = asInteger(a.lanes[i]);
      if (opcode == IrOpcode::NEG && kind != IrScalarKind::BOOL)
        out.lanes[i] = wrapInteger(kind, -x);
      else if (opcode == IrOpcode::NOT)
        out.lanes[i] = kind == IrScalarKind::BOOL ? (x == 0 ? 1 : 0) : wrapInteger(kind, ~x);
      else if (opcode == IrOpcode::ABS && kind != IrScalarKind::BOOL)
        out.lanes[i] = wrapInteger(kind, x < 0 ? -x : x);
      else
        return fail(instruction, "not defined on ", getScalarKindName(kind));
    }
    return;
  }
  if (opcode == IrOpcode::NRM) {
    double sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) sum += a.lanes[i] * a.lanes[i];
    const double scale = 1.0 / std::sqrt(sum);
    for (std::uint32_t i = 0; i < n; ++i) out.lanes[i] = roundToScalarKind(kind, a.lanes[i] * scale);
    return;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = a.lanes[i];
    double r = 0;
    switch (opcode) {
    case IrOpcode::ABS: r = std::fabs(x); break;
    case IrOpcode::NEG: r = -x; break;
    case IrOpcode::COS: r = std::cos(x); break;
    case IrOpcode::SIN: r = std::sin(x); break;
    case IrOpcode::EXP2: r = std::exp2(x); break;
    case IrOpcode::LOG2: r = std::log2(x); break;
    case IrOpcode::FRC: r = x - std::floor(x); break;
    case IrOpcode::FLR: r = std::floor(x); break;
    case IrOpcode::RCP: r = 1.0 / x; break;
    case IrOpcode::RSQ: r = 1.0 / std::sqrt(x); break;
    default: return fail(instruction, "not defined on ", getScalarKindName(kind));
    }
    out.lanes[i] = roundToScalarKind(kind, r);
  }
}

void Interpreter::binary(const IrBinaryInstruction* instruction, IrRuntimeValue& out) {
  const IrVectorType* type = vectorResult(instruction);
  IrRuntimeValue a;
  IrRuntimeValue b;
  if (type == nullptr || !vectorOperand(instruction, 0, a) || !vectorOperand(instruction, 1, b))
    return;
  const IrOpcode opcode = instruction->getOpcode();
  const IrScalarKind kind = type->getScalarKind();
  if (a.scalar != b.scalar) return fail(instruction, "operands of different kinds");
  out = IrRuntimeValue();
  out.kind = IrRuntimeValue::Kind::VECTOR;
  out.scalar = kind;
  out.count = type->getComponentCount();

  if (opcode == IrOpcode::DOT2 || opcode == IrOpcode::DOT3 || opcode == IrOpcode::DOT4) {
    const std::uint32_t terms = opcode == IrOpcode::DOT2 ? 2 : opcode == IrOpcode::DOT3 ? 3 : 4;
    if (a.count < terms || b.count < terms || out.count != 1)
      return fail(instruction, "a dot product of ", terms, " terms on too few lanes");
    double sum = 0;
    for (std::uint32_t i = 0; i < terms; ++i) sum += a.lanes[i] * b.lanes[i];
    out.lanes[0] = isFloatKind(kind) ? roundToScalarKind(kind, sum)
                                     : wrapInteger(kind, static_cast<std::int64_t>(sum));
    return;
  }
  if (a.count < out.count || b.count < out.count)
    return fail(instruction, "an operand has fewer lanes than the result");

  for (std::uint32_t i = 0; i < out.count; ++i) {
    const double x = a.lanes[i];
    const double y = b.lanes[i];
    if (kind == IrScalarKind::BOOL) {
      const bool p = x != 0;
      const bool q = y != 0;
      bool r = false;
      switch (opcode) {
      case IrOpcode::AND: r = p && q; break;
      case IrOpcode::OR: r = p || q; break;
      case IrOpcode::XOR: r = p != q; break;
      case IrOpcode::MIN: r = p && q; break;
      case IrOpcode::MAX: r = p || q; break;
      default: return fail(instruction, "not defined on bool");
      }
      out.lanes[i] = r ? 1 : 0;
    } else if (isFloatKind(kind)) {
      double r = 0;
      switch (opcode) {
      case IrOpcode::ADD: r = x + y; break;
      case IrOpcode::SUB: r = x - y; break;
      case IrOpcode::MUL: r = x * y; break;
      case IrOpcode::DIV: r = x / y; break;
      case IrOpcode::MOD: r = std::fmod(x, y); break;
      case IrOpcode::MIN: r = x > y ? y : x; break;
      case IrOpcode::MAX: r = x > y ? x : y; break;
      default: return fail(instruction, "not defined on ", getScalarKindName(kind));
      }
      out.lanes[i] = roundToScalarKind(kind, r);
    } else {
      const std::int64_t p = asInteger(x);
      const std::int64_t q = asInteger(y);
      const std::uint64_t bitsP = integerPattern(kind, x);
      const std::uint64_t bitsQ = integerPattern(kind, y);
      std::int64_t r = 0;
      switch (opcode) {
      case IrOpcode::ADD: r = p + q; break;
      case IrOpcode::SUB: r = p - q; break;
      case IrOpcode::MUL: r = p * q; break;
      case IrOpcode::DIV:
      case IrOpcode::MOD:
        if (q == 0) return fail(instruction, "integer division by zero");
        r = opcode == IrOpcode::DIV ? p / q : p % q;
        break;
      case IrOpcode::MIN: r = p > q ? q : p; break;
      case IrOpcode::MAX: r = p > q ? p : q; break;
      // Shifts bring in zeros from the left, for signed values too, and stop at 31.
      case IrOpcode::SHL: r = static_cast<std::int64_t>(bitsP << (bitsQ > 31 ? 31 : bitsQ)); break;
      case IrOpcode::SHR: r = static_cast<std::int64_t>(bitsP >> (bitsQ > 31 ? 31 : bitsQ)); break;
      case IrOpcode::AND: r = static_cast<std::int64_t>(bitsP & bitsQ); break;
      case IrOpcode::XOR: r = static_cast<std::int64_t>(bitsP ^ bitsQ); break;
      case IrOpcode::OR: r = static_cast<std::int64_t>(bitsP | bitsQ); break;
      default: return fail(instruction, "not defined on ", getScalarKindName(kind));
      }
      out.lanes[i] = wrapInteger(kind, r);
    }
  }
}

void Interpreter::conversion(const IrConvInstruction* instruction, IrRuntimeValue& out) {
  const IrVectorType* type = vectorResult(instruction);
  IrRuntimeValue a;
  if (type == nullptr || !vectorOperand(instruction, 0, a)) return;
  const IrScalarKind to = type->getScalarKind();
  const IrScalarKind from = a.scalar;
  out = IrRuntimeValue();
  out.kind = IrRuntimeValue::Kind::VECTOR;
  out.scalar = to;
  out.count = type->getComponentCount();
  if (a.count < out.count) return fail(instruction, "the operand has fewer lanes than the result");

  if (instruction->isReinterpret()) {
    for (std::uint32_t i = 0; i < out.count; ++i) {
      std::uint64_t bits = 0;
      std::uint32_t width = 0;
      if (from == IrScalarKind::FP32) {
        bits = std::bit_cast<std::uint32_t>(static_cast<float>(a.lanes[i]));
        width = 32;
      } else if (from == IrScalarKind::FP16) {
        bits = floatToHalfBits(static_cast<float>(a.lanes[i]));
        width = 16;
      } else if (!isFloatKind(from) && from != IrScalarKind::BOOL) {
        bits = integerPattern(from, a.lanes[i]);
        width = integerBits(from);
      } else {
        return fail(instruction, "reinterprets ", getScalarKindName(from));
      }
      if (to == IrScalarKind::FP32 && width == 32)
        out.lanes[i] = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
      else if (to == IrScalarKind::FP16 && width == 16)
        out.lanes[i] = halfBitsToFloat(static_cast<std::uint16_t>(bits));
      else if (!isFloatKind(to) && to != IrScalarKind::BOOL && integerBits(to) == width)
        out.lanes[i] = wrapInteger(to, static_cast<std::int64_t>(bits));
      else
        return fail(instruction, "reinterprets ", getScalarKindName(from), " as ",
                    getScalarKindName(to));
    }
    return;
  }

  for (std::uint32_t i = 0; i < out.count; ++i) {
    const double x = a.lanes[i];
    if (isFloatKind(to)) {
      out.lanes[i] = roundToScalarKind(to, x);
    } else if (to == IrScalarKind::BOOL) {
      out.lanes[i] = x != 0 ? 1 : 0;
    } else if (isFloatKind(from)) {
      // Toward zero, saturated to the 32-bit range of the target's signedness, NaN to 0.
      double t = std::isnan(x) ? 0 : std::trunc(x);
      const double low = isSignedScalarKind(to) ? -2147483648.0 : 0.0;
      const double high = isSignedScalarKind(to) ? 2147483647.0 : 4294967295.0;
      t = t < low ? low : t > high ? high : t;
      out.lanes[i] = wrapInteger(to, static_cast<std::int64_t>(t));
    } else {
      out.lanes[i] = wrapInteger(to, asInteger(x));
    }
  }
}

void Interpreter::execute(const IrInstruction* instruction, IrRuntimeValue& out) {
  switch (instruction->getKind()) {
  case IrValueKind::UNARY:
    return unary(cast<IrUnaryInstruction>(instruction), out);
  case IrValueKind::BINARY:
    return binary(cast<IrBinaryInstruction>(instruction), out);
  case IrValueKind::CONV:
    return conversion(cast<IrConvInstruction>(instruction), out);
  case IrValueKind::SHUF: {
    const auto* shuf = cast<IrShufInstruction>(instruction);
    const IrVectorType* type = vectorResult(instruction);
    if (type == nullptr) return;
    std::vector<IrRuntimeValue> sources(shuf->getOperandCount());
    for (std::uint32_t i = 0; i < shuf->getOperandCount(); ++i)
      if (!vectorOperand(instruction, i, sources[i])) return;
    out = IrRuntimeValue();
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = type->getScalarKind();
    out.count = type->getComponentCount();
    for (std::uint32_t lane = 0; lane < out.count; ++lane) {
      const ShufSelector selector = shuf->getSelector(lane);
      if (selector.operand >= sources.size() ||
          selector.component >= sources[selector.operand].count)
        return fail(instruction, "selector of lane ", lane, " names no source lane");
      out.lanes[lane] = sources[selector.operand].lanes[selector.component];
    }
    return;
  }
  case IrValueKind::INSCOEFF:
  case IrValueKind::EXTRCOEFF: {
    const IrVectorType* type = vectorResult(instruction);
    IrRuntimeValue vector;
    std::int64_t index = 0;
    const bool insert = instruction->isInsCoeffInstruction();
    if (type == nullptr || !vectorOperand(instruction, 0, vector) ||
        !indexOperand(instruction, insert ? 2 : 1, index))
      return;
    if (index < 0 || index >= vector.count)
      return fail(instruction, "component index ", index, " outside ", vector.count, " lanes");
    if (!insert) {
      out = vector;
      out.count = 1;
      out.lanes[0] = vector.lanes[index];
      return;
    }
    IrRuntimeValue scalar;
    if (!vectorOperand(instruction, 1, scalar)) return;
    out = vector;
    out.count = type->getComponentCount();
    out.lanes[index] = scalar.lanes[0];
    return;
  }
  case IrValueKind::GETELEM:
  case IrValueKind::INSELEM: {
    const bool insert = instruction->isInsElemInstruction();
    IrRuntimeValue aggregate;
    if (!operandValue(instruction, 0, aggregate)) return;
    std::vector<std::int64_t> indices;
    for (std::uint32_t i = insert ? 2 : 1; i < instruction->getOperandCount(); ++i) {
      std::int64_t index = 0;
      if (!indexOperand(instruction, i, index)) return;
      indices.push_back(index);
    }
    if (!insert) {
      IrRuntimeValue* part = element(instruction, aggregate, indices);
      if (part != nullptr) out = *part;
      return;
    }
    IrRuntimeValue inserted;
    if (!operandValue(instruction, 1, inserted)) return;
    out = aggregate;
    IrRuntimeValue* part = element(instruction, out, indices);
    if (part != nullptr) *part = inserted;
    return;
  }
  case IrValueKind::CMP: {
    const auto* cmp = cast<IrCmpInstruction>(instruction);
    IrRuntimeValue a;
    IrRuntimeValue b;
    if (!vectorOperand(instruction, 0, a) || !vectorOperand(instruction, 1, b)) return;
    bool result = compare(instruction, cmp->getCondition(), a, 0, b, 0);
    if (cmp->getOperandCount() == 3) {
      IrRuntimeValue combined;
      if (!operandValue(instruction, 2, combined)) return;
      if (combined.kind != IrRuntimeValue::Kind::PRED)
        return fail(instruction, "the combined operand is not a pred");
      result = cmp->getCombineOperation() == CompareCombine::OR ? result || combined.flag
                                                                : result && combined.flag;
    }
    out = IrRuntimeValue::predicate(result);
    return;
  }
  case IrValueKind::CMOV: {
    const auto* cmov = cast<IrCmovInstruction>(instruction);
    const IrVectorType* type = vectorResult(instruction);
    IrRuntimeValue operands[4];
    if (type == nullptr) return;
    for (std::uint32_t i = 0; i < 4; ++i)
      if (!vectorOperand(instruction, i, operands[i])) return;
    const std::uint32_t n = type->getComponentCount();
    for (const IrRuntimeValue& operand : operands)
      if (operand.count < n) return fail(instruction, "an operand has fewer lanes than the result");
    out = operands[2];
    out.count = n;
    for (std::uint32_t i = 0; i < n; ++i)
      out.lanes[i] = compare(instruction, cmov->getCondition(), operands[0], i, operands[1], i)
                         ? operands[2].lanes[i]
                         : operands[3].lanes[i];
    return;
  }
  case IrValueKind::INSTA: {
    const auto* pointer = dyn_cast<IrPointerType>(instruction->getType());
    if (pointer == nullptr) return fail(instruction, "the result is not a pointer");
    auto found = instaCells_.find(instruction->getId());
    if (found == instaCells_.end()) {
      IrRuntimeValue contents;
      std::size_t next = 0;
      if (!fillOfType(pointer->getPointee(), nullptr, next, contents))
        return fail(instruction, "cannot hold a value of its type");
      cells_.push_back(contents);
      found = instaCells_.emplace(instruction->getId(),
                                  static_cast<std::uint32_t>(cells_.size() - 1))
                  .first;
    }
    out = IrRuntimeValue();
    out.kind = IrRuntimeValue::Kind::POINTER;
    out.cell = found->second;
    return;
  }
  case IrValueKind::GETELEMPTR: {
    IrRuntimeValue base;
    if (!operandValue(instruction, 0, base)) return;
    if (base.kind != IrRuntimeValue::Kind::POINTER)
      return fail(instruction, "the base is not a pointer");
    out = base;
    for (std::uint32_t i = 1; i < instruction->getOperandCount(); ++i) {
      std::int64_t index = 0;
      if (!indexOperand(instruction, i, index)) return;
      if (i == 1) {
        if (index != 0) return fail(instruction, "steps over the pointer by ", index);
        continue;
      }
      if (index < 0) return fail(instruction, "negative index ", index);
      out.path.push_back(static_cast<std::uint32_t>(index));
    }
    return;
  }
  case IrValueKind::LD: {
    IrRuntimeValue address;
    if (!operandValue(instruction, 0, address)) return;
    const IrRuntimeValue* target = resolve(instruction, address);
    if (target == nullptr) return;
    if (!hasShapeOf(*target, instruction->getType())) {
      std::ostringstream type;
      describeType(type, instruction->getType());
      return fail(instruction, "loads ", type.str(), " from memory holding ", target->print());
    }
    out = *target;
    if (out.kind == IrRuntimeValue::Kind::VECTOR)
      out.count = cast<IrVectorType>(instruction->getType())->getComponentCount();
    return;
  }
  case IrValueKind::ST: {
    IrRuntimeValue value;
    IrRuntimeValue address;
    if (!operandValue(instruction, 0, value) || !operandValue(instruction, 1, address)) return;
    IrRuntimeValue* target = resolve(instruction, address);
    if (target == nullptr) return;
    if (target->kind == IrRuntimeValue::Kind::VECTOR) {
      if (value.kind != IrRuntimeValue::Kind::VECTOR || value.scalar != target->scalar ||
          value.count < target->count)
        return fail(instruction, "stores ", value.print(), " into ", target->print());
      const std::uint32_t count = target->count;
      *target = value;
      target->count = count;
    } else {
      if (value.kind != target->kind) return fail(instruction, "stores a value of another shape");
      *target = value;
    }
    return;
  }
  default: {
    std::ostringstream type;
    describeType(type, instruction->getType());
    return fail(instruction, "the interpreter does not run this instruction (result ", type.str(),
                ")");
  }
  }
}

IrRunResult Interpreter::run(const std::vector<IrRuntimeValue>& arguments) {
  IrRunResult result;
  if (function_.getBlockCount() == 0) fail(nullptr, "the function has no body");
  if (arguments.size() != function_.getArgumentCount())
    fail(nullptr, "given ", arguments.size(), " arguments for ", function_.getArgumentCount());

  std::vector<std::uint32_t> argumentCells;
  std::uint32_t position = 0;
  for (IrArgument* argument = function_.getFirstArgument(); argument != nullptr && error_.empty();
       argument = argument->getNext(), ++position) {
    const IrRuntimeValue& given = arguments[position];
    IrRuntimeValue value;
    if (const auto* pointer = dyn_cast<IrPointerType>(argument->getType())) {
      IrRuntimeValue contents = given;
      if (contents.kind == IrRuntimeValue::Kind::EMPTY) {
        std::size_t next = 0;
        fillOfType(pointer->getPointee(), nullptr, next, contents);
      }
      if (!hasShapeOf(contents, pointer->getPointee())) {
        std::ostringstream type;
        describeType(type, argument->getType());
        fail(nullptr, "argument ", position, " of type ", type.str(), " given ", given.print());
        break;
      }
      cells_.push_back(contents);
      argumentCells.push_back(static_cast<std::uint32_t>(cells_.size() - 1));
      value.kind = IrRuntimeValue::Kind::POINTER;
      value.cell = argumentCells.back();
    } else {
      if (!hasShapeOf(given, argument->getType())) {
        fail(nullptr, "argument ", position, " given ", given.print());
        break;
      }
      argumentCells.push_back(UINT32_MAX);
      value = given;
    }
    arguments_[argument->getId()] = value;
  }

  const IrBasicBlock* exit = function_.getExitBlock();
  const IrBasicBlock* previous = nullptr;
  const IrBasicBlock* block = function_.getEntryBlock();
  std::uint64_t steps = 0;
  while (error_.empty() && block != nullptr) {
    // The PHIs of a block read their operands before any of them is written.
    std::vector<std::pair<std::uint32_t, IrRuntimeValue>> merged;
    const IrInstruction* instruction = block->getFirstInstruction();
    for (; instruction != nullptr && instruction->isPhiInstruction();
         instruction = instruction->getNext()) {
      std::uint32_t incoming = 0;
      while (incoming < block->getPredecessorCount() &&
             block->getPredecessor(incoming) != previous)
        ++incoming;
      if (previous == nullptr || incoming == block->getPredecessorCount()) {
        fail(instruction, "reached from a block that is not a predecessor");
        break;
      }
      IrRuntimeValue value;
      if (!operandValue(instruction, incoming, value)) break;
      if (value.kind == IrRuntimeValue::Kind::VECTOR)
        value.count = cast<IrVectorType>(instruction->getType())->getComponentCount();
      merged.emplace_back(instruction->getId(), value);
    }
    for (auto& [id, value] : merged) values_[id] = value;

    const IrBasicBlock* next = nullptr;
    for (; instruction != nullptr && error_.empty(); instruction = instruction->getNext()) {
      if (++steps > options_.stepLimit) {
        fail(instruction, "the run passed ", options_.stepLimit, " steps");
        break;
      }
      if (instruction->isPhiInstruction()) {
        fail(instruction, "a PHI after the block's first non-PHI instruction");
        break;
      }
      if (instruction->isTerminator()) {
        IrRuntimeValue condition;
        switch (instruction->getKind()) {
        case IrValueKind::RET:
          if (instruction->getOperandCount() == 1 &&
              !operandValue(instruction, 0, result.returned))
            break;
          next = exit;
          break;
        case IrValueKind::BR:
        case IrValueKind::KILL:
          result.discarded = result.discarded || instruction->isKillInstruction();
          next = block->getSuccessorCount() == 1 ? block->getSuccessor(0) : nullptr;
          break;
        case IrValueKind::BRC:
        case IrValueKind::KILLC:
          if (!operandValue(instruction, 0, condition)) break;
          if (condition.kind != IrRuntimeValue::Kind::PRED || block->getSuccessorCount() != 2) {
            fail(instruction, "needs a pred and two successors");
            break;
          }
          if (instruction->isKillcInstruction() && condition.flag) result.discarded = true;
          next = block->getSuccessor(condition.flag ? 0 : 1);
          break;
        default:
          break;
        }
        if (next == nullptr) fail(instruction, "leads nowhere");
        break;
      }
      IrRuntimeValue value;
      execute(instruction, value);
      values_[instruction->getId()] = value;
    }
    if (!error_.empty() || block == exit) break;
    // A block without a terminator (the entry block as the generator makes it) falls
    // through to its only successor.
    if (next == nullptr && block->getSuccessorCount() == 1 &&
        (block->getLastInstruction() == nullptr || !block->getLastInstruction()->isTerminator()))
      next = block->getSuccessor(0);
    if (next == nullptr) {
      fail(nullptr, "block %", block->getId(), " ends without a terminator");
      break;
    }
    previous = block;
    block = next;
  }

  if (!error_.empty()) {
    ADD_FAILURE() << error_;
    result.error = error_;
    return result;
  }
  result.completed = true;
  position = 0;
  for (IrArgument* argument = function_.getFirstArgument(); argument != nullptr;
       argument = argument->getNext(), ++position) {
    if (argumentCells[position] == UINT32_MAX)
      result.arguments.push_back(arguments_[argument->getId()]);
    else
      result.arguments.push_back(cells_[argumentCells[position]]);
  }
  return result;
}

}  // namespace

double roundToScalarKind(IrScalarKind kind, double number) {
  switch (kind) {
  case IrScalarKind::FP64: return number;
  case IrScalarKind::FP32: return static_cast<float>(number);
  case IrScalarKind::FP16: return halfBitsToFloat(floatToHalfBits(static_cast<float>(number)));
  case IrScalarKind::FX10: return fixedBitsToFloat(floatToFixedBits(static_cast<float>(number)));
  case IrScalarKind::BOOL: return number != 0 ? 1 : 0;
  default: return wrapInteger(kind, static_cast<std::int64_t>(number));
  }
}

IrRuntimeValue IrRuntimeValue::vector(IrScalarKind scalar, const std::vector<double>& numbers) {
  IrRuntimeValue value;
  value.kind = Kind::VECTOR;
  value.scalar = scalar;
  value.count = static_cast<std::uint32_t>(numbers.size() < 4 ? numbers.size() : 4);
  EXPECT_TRUE(numbers.size() >= 1 && numbers.size() <= 4) << numbers.size() << " lanes";
  for (std::uint32_t i = 0; i < value.count; ++i)
    value.lanes[i] = roundToScalarKind(scalar, numbers[i]);
  return value;
}

IrRuntimeValue IrRuntimeValue::predicate(bool flag) {
  IrRuntimeValue value;
  value.kind = Kind::PRED;
  value.flag = flag;
  return value;
}

IrRuntimeValue IrRuntimeValue::ofType(const IrType* type, const std::vector<double>& numbers) {
  IrRuntimeValue value;
  std::size_t next = 0;
  if (type == nullptr || !fillOfType(type, &numbers, next, value)) {
    std::ostringstream text;
    describeType(text, type);
    ADD_FAILURE() << numbers.size() << " numbers do not make a value of " << text.str();
    return IrRuntimeValue();
  }
  return value;
}

std::vector<double> IrRuntimeValue::flatten() const {
  std::vector<double> numbers;
  switch (kind) {
  case Kind::VECTOR: numbers.assign(lanes, lanes + count); break;
  case Kind::PRED: numbers.push_back(flag ? 1 : 0); break;
  case Kind::AGGREGATE:
    for (const IrRuntimeValue& element : elements) {
      const std::vector<double> part = element.flatten();
      numbers.insert(numbers.end(), part.begin(), part.end());
    }
    break;
  default: break;
  }
  return numbers;
}

std::string IrRuntimeValue::print() const {
  std::ostringstream out;
  out.precision(9);
  switch (kind) {
  case Kind::EMPTY: out << "<empty>"; break;
  case Kind::VECTOR:
    out << count << '/' << getScalarKindName(scalar) << '(';
    for (std::uint32_t i = 0; i < count; ++i) out << (i == 0 ? "" : ", ") << lanes[i];
    out << ')';
    break;
  case Kind::PRED: out << "pred(" << (flag ? 1 : 0) << ')'; break;
  case Kind::POINTER:
    out << "&cell" << cell;
    for (std::uint32_t index : path) out << '[' << index << ']';
    break;
  case Kind::AGGREGATE:
    out << '[';
    for (std::size_t i = 0; i < elements.size(); ++i)
      out << (i == 0 ? "" : ", ") << elements[i].print();
    out << ']';
    break;
  }
  return out.str();
}

IrRunResult runIrFunction(const IrFunction& function, const std::vector<IrRuntimeValue>& arguments,
                          const IrRunOptions& options) {
  Interpreter interpreter(function, options);
  return interpreter.run(arguments);
}

}  // namespace vorna::testing
