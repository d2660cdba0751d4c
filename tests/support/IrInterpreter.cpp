// The test-only IR interpreter: one function, its blocks walked from the entry block, each
// instruction evaluated into a runtime value kept by the instruction's id.
#include "support/IrInterpreter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <sstream>
#include <unordered_map>

#include "ir/ConstantEvaluation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrAnnotation.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/NumericConstants.h"
#include "support/ProceduralTexture.h"
#include "support/RuntimeHalf.h"

namespace vorna::testing {

namespace {

// The shared predicate decides here, so the fixed-point kind FX10 counts as a float kind in this
// file: its lanes go through roundToScalarKind, not wrapInteger.
bool isFloatKind(IrScalarKind kind) { return isFloatScalarKind(kind); }

// A bool computes in its lane of BOOL_LANE_BITS, as the constant folder and the code
// generator's byte instructions do.
std::uint32_t integerBits(IrScalarKind kind) {
  // BOOL is answered before the width query, so a bool lane wraps at BOOL_LANE_BITS. Arithmetic on
  // it can therefore leave numbers other than 0 and 1; it is roundToScalarKind and a conversion to
  // BOOL that reduce a number to those two.
  return kind == IrScalarKind::BOOL ? BOOL_LANE_BITS : getIntegerScalarKindBits(kind);
}

// The exact value of an integer of the kind's width and signedness holding the low bits of
// the number.
double wrapInteger(IrScalarKind kind, std::int64_t number) {
  // Masks to the width, then reads the top bit as a sign for a signed kind. With 8 signed bits,
  // 200 keeps the pattern 200, its top bit is set, and the result is 200 - 256 = -56; with 8
  // unsigned bits it stays 200, and 260 becomes 4.
  const std::uint32_t bits = integerBits(kind);
  // Shifting a 64-bit one by 64 places is undefined in C++, so the widest kinds return before the
  // mask is built.
  if (bits >= 64) return static_cast<double>(number);
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::uint64_t value = static_cast<std::uint64_t>(number) & mask;
  // The width test keeps a one-bit kind from being read as negative: its single bit would
  // otherwise count as the sign.
  if (isSignedScalarKind(kind) && bits > 1 && (value >> (bits - 1)) != 0)
    return static_cast<double>(static_cast<std::int64_t>(value) - (std::int64_t{1} << bits));
  return static_cast<double>(value);
}

// Lanes of every kind are stored as doubles, which hold any 32-bit integer exactly, so this cast
// loses nothing for such a lane. It is meant for integer kinds: casting a NaN or a number outside
// the 64-bit range is undefined in C++.
std::int64_t asInteger(double lane) { return static_cast<std::int64_t>(lane); }

// The bits of an integer lane in its width.
std::uint64_t integerPattern(IrScalarKind kind, double lane) {
  // The inverse view of wrapInteger: the number becomes the unsigned pattern that shifts and
  // bitwise operations work on. A lane of -1 in an 8-bit kind gives 255, with the sign bits above
  // the width cleared.
  const std::uint32_t bits = integerBits(kind);
  const std::uint64_t value = static_cast<std::uint64_t>(asInteger(lane));
  return bits >= 64 ? value : value & ((std::uint64_t{1} << bits) - 1);
}

// Builds type names for failure messages and recurses through pointers and arrays. A pointer to an
// array of 3 vectors prints a star, then the component count and kind name of the element, then
// [3]. A struct has no branch of its own and falls to the numeric kind at the end. A null type is
// accepted, since ofType passes one on.
void describeType(std::ostringstream& out, const IrType* type) {
  if (type == nullptr) {
    out << "<no type>";
  } else if (const auto* vector = dyn_cast<IrVectorType>(type)) {
    out << vector->getComponentCount() << '/' << getScalarKindName(vector->getScalarKind());
  } else if (type->isPred()) {
    out << "pred";
  } else if (const auto* sampler = dyn_cast<IrSamplerType>(type)) {
    out << "sampler" << getSamplerDimensionName(sampler->getDimension());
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

// What a lane of the kind holds before anything is stored there. The first fill is NaN in
// every float kind (the fixed one included, whose rounding would make a NaN 0) and a marker
// in the integer ones; the others are finite and apart, as the machine runs' fills are, so
// that a result that depends on them moves.
double unwrittenLane(IrScalarKind kind, std::uint32_t fill) {
  // The integer fills are written wide and cut to the kind by wrapInteger below: in an unsigned
  // 8-bit kind 0x5A5A5A5A becomes 90 and -2 becomes 254.
  static constexpr std::int64_t INTEGER_FILLS[3] = {0x5A5A5A5A, 3, -2};
  static constexpr double FLOAT_FILLS[2] = {1.5, -5};
  // An out-of-range fill number falls back to the first fill, which also keeps the two array reads
  // below inside their bounds.
  if (fill > 2) fill = 0;
  // A bool's byte lane wraps both integer fills to true; the reruns give it false and true,
  // the two values a comparison makes.
  if (kind == IrScalarKind::BOOL && fill != 0) return fill == 1 ? 0 : 1;
  // Integer kinds use all three table entries by the fill number itself, while the float table
  // starts at fill 1 because fill 0 is the NaN: fill 1 reads 1.5 and fill 2 reads -5, each then
  // rounded to the kind.
  if (!isFloatKind(kind)) return wrapInteger(kind, INTEGER_FILLS[fill]);
  return fill == 0 ? std::numeric_limits<double>::quiet_NaN() : roundToScalarKind(kind, FLOAT_FILLS[fill - 1]);
}

// A value of the type taking its leaves from `numbers`, or unwritten under `fill` without.
bool fillOfType(const IrType* type, const std::vector<double>* numbers, std::size_t& next,
                IrRuntimeValue& out, std::uint32_t fill = 0) {
  // Leaves are consumed depth first through `next`, which the recursion shares, so the caller's
  // numbers follow the order of elements in the type. False means too few numbers, a vector of
  // more than 4 lanes, or a type with no case here, such as a pointer. Numbers left over are not
  // reported. Apart from void, the cases set fields without resetting `out`, so it should be a
  // fresh value.
  if (const auto* vector = dyn_cast<IrVectorType>(type)) {
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = vector->getScalarKind();
    out.count = vector->getComponentCount();
    // The bound of 4 protects the lane array when a type declares more components; the return
    // after the loop then reports that type as unusable.
    for (std::uint32_t i = 0; i < out.count && i < 4; ++i) {
      if (numbers == nullptr) {
        out.lanes[i] = unwrittenLane(out.scalar, fill);
        // One bit per lane records that nothing was stored there. A load looks at these bits
        // through takeUnwrittenLanes, which is how a run learns that it read unwritten memory even
        // when the fill is an ordinary finite number.
        out.unwrittenLanes |= static_cast<std::uint8_t>(1u << i);
        continue;
      }
      if (next >= numbers->size()) return false;
      out.lanes[i] = roundToScalarKind(out.scalar, (*numbers)[next++]);
    }
    return out.count <= 4;
  }
  if (type->isPred()) {
    out.kind = IrRuntimeValue::Kind::PRED;
    // Without numbers the flag keeps its default, and no mark is set: unwritten marks exist for
    // vector lanes, not for predicates or samplers.
    if (numbers != nullptr) {
      if (next >= numbers->size()) return false;
      out.flag = (*numbers)[next++] != 0;
    }
    return true;
  }
  if (type->isSampler()) {
    out.kind = IrRuntimeValue::Kind::SAMPLER;
    if (numbers != nullptr) {
      if (next >= numbers->size()) return false;
      out.texture = static_cast<std::uint32_t>((*numbers)[next++]);
    }
    return true;
  }
  // A variable whose samplers were all split off is left pointing at void: it holds nothing.
  if (type->isVoid()) {
    out = IrRuntimeValue();
    return true;
  }
  if (type->isArray() || type->isStruct()) {
    out.kind = IrRuntimeValue::Kind::AGGREGATE;
    // Every element is made anew before the recursion, so each call below starts from a fresh
    // value whatever `out` held before.
    out.elements.assign(type->getElementCount(), IrRuntimeValue());
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i)
      if (!fillOfType(type->getElementType(i), numbers, next, out.elements[i], fill)) return false;
    return true;
  }
  return false;
}

// Whether the value has the shape of the type (vectors may carry more lanes).
bool hasShapeOf(const IrRuntimeValue& value, const IrType* type) {
  // The scalar kind must match exactly while the lane count may be larger. Users of a wider value
  // cut it to size themselves: LD, for one, sets the count of its copy to that of the loaded type.
  if (const auto* vector = dyn_cast<IrVectorType>(type))
    return value.kind == IrRuntimeValue::Kind::VECTOR &&
           value.scalar == vector->getScalarKind() && value.count >= vector->getComponentCount();
  if (type->isPred()) return value.kind == IrRuntimeValue::Kind::PRED;
  if (type->isVoid()) return value.kind == IrRuntimeValue::Kind::EMPTY;
  if (type->isSampler()) return value.kind == IrRuntimeValue::Kind::SAMPLER;
  // For a pointer only the kind is checked, not what it points at. A pointer to the wrong type is
  // caught later, when a load or store compares shapes at the resolved place.
  if (type->isPointer()) return value.kind == IrRuntimeValue::Kind::POINTER;
  if (type->isArray() || type->isStruct()) {
    // The element counts are compared first, since the loop below indexes the value's elements by
    // the type's count.
    if (value.kind != IrRuntimeValue::Kind::AGGREGATE ||
        value.elements.size() != type->getElementCount())
      return false;
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i)
      if (!hasShapeOf(value.elements[i], type->getElementType(i))) return false;
    return true;
  }
  return false;
}

// Clears the marks of unwritten lanes in a value taken from memory; true when one of its
// lanes had one.
bool takeUnwrittenLanes(IrRuntimeValue& value) {
  bool found = false;
  if (value.kind == IrRuntimeValue::Kind::VECTOR) {
    // Builds a mask of the lanes in use, so a mark outside the count is not reported: a count of 2
    // gives binary 11. From 4 lanes on the mask is the full four bits.
    const std::uint32_t taken = value.count < 4 ? (1u << value.count) - 1 : 0xFu;
    found = (value.unwrittenLanes & taken) != 0;
    // The marks go once they are reported. The value is then an ordinary one, and storing it
    // elsewhere does not make the new place look unwritten.
    value.unwrittenLanes = 0;
  }
  // The recursive call stands before the `||` on purpose: with the operands swapped, the first hit
  // would short-circuit the rest and leave marks in the later elements.
  for (IrRuntimeValue& element : value.elements) found = takeUnwrittenLanes(element) || found;
  return found;
}

// What the functions of one run share: memory, the cells of module-level variables, the
// step count, the discard and the first failure.
struct SharedState {
  // Memory is a list of cells that only grows during a run; a pointer value names a cell by its
  // number. Adding a cell may move the others, so a raw address obtained from resolve must not be
  // used after a push_back, while cell numbers stay valid.
  std::vector<IrRuntimeValue> cells;
  // Maps a module-level variable to its cell. The entry is made when the address is first needed
  // and shared by the functions of the run, so a callee sees what its caller stored there.
  std::unordered_map<const IrValue*, std::uint32_t> globalCells;
  // Counts executed instructions other than PHIs across calls, so the step limit bounds the whole
  // run and not each function.
  std::uint64_t steps = 0;
  // Set by KILL and KILLC. It does not stop the walk: control goes on to the successor block, and
  // the run reports the flag beside its results.
  bool discarded = false;
  bool notCovered = false;
  bool nonFinite = false;
  bool readUnwritten = false;
  // An empty string means the run is still good. The loops of runBody test it, so recording a
  // failure is also what stops execution, in a callee and in its callers alike.
  std::string error;
  // The number of calls now in progress; callFunction raises it around the inner interpreter and
  // lowers it afterwards.
  std::uint32_t depth = 0;
  // The float multiplications a perturbed run made (see IrRuntimeValue::productOrigins).
  std::uint32_t products = 0;
  // The rounded float results the run made (see IrRuntimeValue::roundings).
  std::uint32_t roundings = 0;
  // The first comparison of two sides equal up to a rounding.
  std::string roundingTie;
};

// Whether two numbers of the kind lie within a rounding of each other: two ulps of a float
// kind (what one rewritten operation may move), one step of the fixed one.
bool withinRounding(IrScalarKind kind, double x, double y) {
  // An infinity or NaN has no meaningful distance to another number, so it is not taken for a near
  // tie.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const double distance = std::fabs(x - y);
  const double size = std::fmax(std::fabs(x), std::fabs(y));
  switch (kind) {
  case IrScalarKind::FP32:
  // Dividing by 2^22 gives twice the spacing of fp32 numbers just above a power of two: for values
  // near 1 the limit is about 2.4e-7. FP64 is held to the same limit. Two zeros pass as well, as 0
  // <= 0.
  case IrScalarKind::FP64: return distance <= size / (1 << 22);
  case IrScalarKind::FP16: return distance <= size / (1 << 9);
  // One fixed step is 1/255 whatever the size of the numbers, so the limit is absolute here. The
  // small excess in 1.0001 admits two neighbours whose difference comes out slightly above 1/255
  // in floating point.
  case IrScalarKind::FX10: return distance <= 1.0001 / 255;
  default: return false;
  }
}

// One object is one activation of one function. The computed values, the bound arguments and the
// INSTA cells belong to it, while memory, counters and the error live in the SharedState that
// nested activations are handed as well.
class Interpreter {
public:
  // Only references are kept, so the function, the options and the shared state must outlive the
  // object. `error_` and `cells_` are aliases into the shared state, not copies: a write through
  // them is seen by the other activations.
  Interpreter(const IrFunction& function, const IrRunOptions& options, SharedState& shared)
      : function_(function), options_(options), shared_(shared), error_(shared.error),
        cells_(shared.cells) {}

  IrRunResult run(const std::vector<IrRuntimeValue>& arguments);
  // Runs the function as a callee: the argument values are bound as they are (pointers keep
  // pointing into the caller's memory). False after a failure.
  bool call(const std::vector<IrRuntimeValue>& arguments, IrRuntimeValue& returned);

private:
  // Something the interpreter does not model: the check cannot say whether the program is
  // right.
  template <typename... Parts>
  void unsupported(const IrInstruction* at, const Parts&... parts) {
    // The flag is raised only if nothing has failed yet. Otherwise a real failure followed by an
    // unsupported instruction would be reported as merely not covered.
    if (error_.empty()) shared_.notCovered = true;
    fail(at, "not covered: ", parts...);
  }

  template <typename... Parts>
  void fail(const IrInstruction* at, const Parts&... parts) {
    // The first failure wins. Callers may go on for a few statements after a failure, and what
    // those report is usually a consequence of the first.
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
  // The result moved as the perturbation option asks; `extra` adds to the magnitude.
  double perturb(const IrInstruction* at, std::uint32_t lane, double result, double extra = 0) const;

  // Navigates a pointer to the value it names; null (with a failure) when it leaves memory.
  IrRuntimeValue* resolve(const IrInstruction* at, const IrRuntimeValue& pointer);
  IrRuntimeValue* element(const IrInstruction* at, IrRuntimeValue& aggregate,
                          const std::vector<std::int64_t>& indices);

  void execute(const IrInstruction* instruction, IrRuntimeValue& out);
  // The arithmetic instruction gave an infinity or NaN from finite operands.
  bool madeNonFinite(const IrInstruction* instruction, const IrRuntimeValue& result);
  void unary(const IrUnaryInstruction* instruction, IrRuntimeValue& out);
  void binary(const IrBinaryInstruction* instruction, IrRuntimeValue& out);
  void conversion(const IrConvInstruction* instruction, IrRuntimeValue& out);
  bool compare(const IrInstruction* at, IrCompareCondition condition, const IrRuntimeValue& a,
               std::uint32_t laneA, const IrRuntimeValue& b, std::uint32_t laneB);
  // The rounding mark of a float result (see IrRuntimeValue::roundings): a fresh one when
  // `rounded`, else 0.
  std::uint32_t rounding(bool rounded) { return rounded ? ++shared_.roundings : 0; }
  // Whether lane `laneA` of `a` and `laneB` of `b` tie up to a rounding: distinct
  // roundings, at least one of them, and numbers within a rounding of each other.
  static bool roundingTie(const IrRuntimeValue& a, std::uint32_t laneA, const IrRuntimeValue& b,
                          std::uint32_t laneB) {
    // A mark of 0 stands for an exact number, and equal marks mean both sides carry the same
    // computed result. So marks 5 and 0, or 5 and 7, may tie when the numbers are close, while 5
    // and 5 compare as they are, and so do two exact numbers.
    const std::uint32_t first = a.roundings[laneA], second = b.roundings[laneB];
    return first != second && isFloatKind(a.scalar) && withinRounding(a.scalar, a.lanes[laneA], b.lanes[laneB]);
  }
  void sample(const IrTexLdInstruction* instruction, IrRuntimeValue& out);
  void intrinsic(const IrIntrinInstruction* instruction, IrRuntimeValue& out);
  void callFunction(const IrCallInstruction* instruction, IrRuntimeValue& out);
  bool globalAddress(const IrInstruction* at, const IrValue* global, IrRuntimeValue& out);
  // Walks the blocks from the entry block to the exit block.
  void runBody(IrRuntimeValue& returned);

  const IrFunction& function_;
  const IrRunOptions& options_;
  SharedState& shared_;
  std::string& error_;
  // Results by instruction id. In a loop an instruction overwrites its entry on each pass, so a
  // reader gets the latest value.
  std::unordered_map<std::uint32_t, IrRuntimeValue> values_;
  // Filled by run or call before the body starts, and not changed while it runs: assignments to a
  // parameter go to the cell its pointer names.
  std::unordered_map<std::uint32_t, IrRuntimeValue> arguments_;
  std::vector<IrRuntimeValue>& cells_;
  // The cell of each INSTA, made when it first runs and kept for the whole invocation.
  std::unordered_map<std::uint32_t, std::uint32_t> instaCells_;
};

bool Interpreter::operandValue(const IrInstruction* instruction, std::uint32_t index,
                               IrRuntimeValue& out) {
  // The central way to read an operand: constants are built on the spot, arguments and instruction
  // results come from this activation's maps, and module-level variables become pointers. That
  // last case may add a memory cell, so operands should be read before an address from resolve is
  // held.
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
      // Signed components are taken sign-extended, so a stored pattern with its top bit set gives
      // the negative number. The others are wrapped, which clears whatever lies above the kind's
      // width.
      out.lanes[i] = isSignedScalarKind(out.scalar)
                         ? component->getSignExtended()
                         : wrapInteger(out.scalar, component->value);
    }
    return true;
  }
  if (const auto* floats = dyn_cast<IrFloatVectorConstant>(value)) {
    const auto* type = cast<IrVectorType>(floats->getType());
    out = IrRuntimeValue();
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = type->getScalarKind();
    out.count = type->getComponentCount();
    // A literal is rounded to the kind it is used in, so 0.1 in an FP16 vector takes part as the
    // nearest half number. Constants carry no rounding mark, which lets them count as exact in
    // roundingTie.
    for (std::uint32_t i = 0; i < out.count; ++i)
      out.lanes[i] = roundToScalarKind(out.scalar, floats->getComponent(i)->toDouble());
    return true;
  }
  auto found = values_.end();
  if (value->isArgument()) {
    // Only this activation's arguments are searched; an operand that belongs to another function
    // is reported instead of being matched to a value by accident.
    found = arguments_.find(value->getId());
    if (found == arguments_.end()) {
      fail(instruction, "argument of another function");
      return false;
    }
  } else if (value->isInstruction()) {
    found = values_.find(value->getId());
    // The definition has not run on the path taken so far. For correct IR the definition comes
    // before each use, so this exposes a pass that moved or dropped an instruction.
    if (found == values_.end()) {
      fail(instruction, "operand ", index, " (%", value->getId(), ") has not been computed");
      return false;
    }
  } else if (value->isGlobalConstant() || value->isTemp() || value->isSampler()) {
    // A module-level variable used as an operand means its address, not its contents; a separate
    // LD reads the contents.
    return globalAddress(instruction, value, out);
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

// Takes the index from lane 0 and cuts it toward zero, so 2.9 selects element 2. Range checks are
// left to the caller, because the limits differ between lanes, aggregates and pointers.
bool Interpreter::indexOperand(const IrInstruction* instruction, std::uint32_t index,
                               std::int64_t& out) {
  IrRuntimeValue value;
  if (!vectorOperand(instruction, index, value)) return false;
  const double lane = value.lanes[0];
  // Converting a NaN or infinity to an integer is undefined in C++, so it has to be refused before
  // the cast.
  if (!std::isfinite(lane)) {
    fail(instruction, "index operand ", index, " is not finite");
    return false;
  }
  out = static_cast<std::int64_t>(std::trunc(lane));
  return true;
}

double Interpreter::perturb(const IrInstruction* at, std::uint32_t lane, double result,
                            double extra) const {
  // With perturbation off the result passes through untouched, which makes a plain run the
  // reference. Infinities and NaNs are left alone, as scaling them would not give a nearby number.
  if (options_.perturbation == 0 || !std::isfinite(result)) return result;
  // A result the kind holds exactly (a product of small integers, a sum without carry out
  // of the format) rounds the same way in any rewrite. Not so a result with an error that
  // does not scale with it (`extra`, the reduction of an angle): the sine of a tiny angle is
  // the angle itself, which a lowering that reduces the angle first may give as 0.
  const auto* resultType = dyn_cast<IrVectorType>(at->getType());
  if (extra == 0 && resultType != nullptr &&
      roundToScalarKind(resultType->getScalarKind(), result) == result)
    return result;
  // The direction is a hash of the instruction id, the lane and the seed, not a random draw: the
  // same seed repeats the same run exactly, and an instruction in a loop moves the same way on
  // each pass. Another seed gives another pattern of directions.
  std::uint64_t bits = (static_cast<std::uint64_t>(at->getId()) << 8) ^ (lane << 4) ^
                       (static_cast<std::uint64_t>(options_.perturbationSeed) << 40);
  bits = (bits ^ (bits >> 31)) * 0x7FB5D329728EA185ull;
  bits = (bits ^ (bits >> 27)) * 0x81DADEF4BC2DD44Dull;
  const double sign = ((bits >> 33) & 1) != 0 ? 1.0 : -1.0;
  // The size is given in fp32 terms; the coarser kinds move by as many of their own ulps.
  const auto* type = dyn_cast<IrVectorType>(at->getType());
  const IrScalarKind kind = type != nullptr ? type->getScalarKind() : IrScalarKind::FP32;
  // The fixed kind moves by an absolute amount, since its steps are equally wide everywhere. A
  // perturbation of 2^-21 gives 2^-21 * 2^21 / 255, exactly one step.
  if (kind == IrScalarKind::FX10) return result + sign * options_.perturbation * (1 << 21) / 255;
  // An fp32 number has 23 fraction bits and an fp16 number 10, so the factor 2^13 turns a movement
  // of some fp32 ulps into one of as many fp16 ulps.
  const double size = options_.perturbation * (kind == IrScalarKind::FP16 ? 1 << 13 : 1);
  // The movement is relative to the size of the result, so a result of 0 would not move by itself;
  // `extra` adds a part that does not shrink with it.
  return result + sign * size * (std::fabs(result) + extra);
}

const IrVectorType* Interpreter::vectorResult(const IrInstruction* instruction) {
  const auto* type = dyn_cast<IrVectorType>(instruction->getType());
  if (type == nullptr || type->getComponentCount() < 1 || type->getComponentCount() > 4)
    fail(instruction, "the result is not a vector of 1 to 4 components");
  return type;
}

// Follows the indices one level at a time and returns the place reached, which lies inside the
// aggregate passed in and lives no longer than it does. An empty index list gives the aggregate
// itself. Vectors are not stepped into: an index that reaches one is a failure.
IrRuntimeValue* Interpreter::element(const IrInstruction* at, IrRuntimeValue& aggregate,
                                     const std::vector<std::int64_t>& indices) {
  IrRuntimeValue* current = &aggregate;
  for (std::int64_t index : indices) {
    if (current->kind != IrRuntimeValue::Kind::AGGREGATE) {
      fail(at, "an index steps into a value that is not an array or struct");
      return nullptr;
    }
    // The signed comparison with zero comes first, so a negative index is refused before the
    // conversion to an unsigned position could turn it into a huge one.
    if (index < 0 || index >= static_cast<std::int64_t>(current->elements.size())) {
      fail(at, "index ", index, " outside an aggregate of ", current->elements.size(),
           " elements");
      return nullptr;
    }
    current = &current->elements[static_cast<std::size_t>(index)];
  }
  return current;
}

// Turns a cell number and a path into an address inside `cells_`. The address is good only until
// the next cell is added, so callers use it at once or copy what it names.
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
  bool result = false;
  // With a NaN on either side NE is true and the other five conditions are false, as C++
  // comparisons of doubles give it.
  switch (condition) {
  case IrCompareCondition::EQ: result = x == y; break;
  case IrCompareCondition::NE: result = x != y; break;
  case IrCompareCondition::LT: result = x < y; break;
  case IrCompareCondition::GT: result = x > y; break;
  case IrCompareCondition::LE: result = x <= y; break;
  case IrCompareCondition::GE: result = x >= y; break;
  default: fail(at, "unknown compare condition"); return false;
  }
  if (!roundingTie(a, laneA, b, laneB)) return result;
  // Only the first tie of a run is described, and it is recorded whether or not the option flips
  // the result. A test can therefore learn from a plain run that a branch hangs on a rounding,
  // then rerun with the option set.
  if (shared_.roundingTie.empty()) {
    std::ostringstream out;
    // Nine significant digits are enough to tell any two different fp32 numbers apart, which
    // matters here because the two sides are nearly equal.
    out.precision(9);
    out << "in " << (function_.hasName() ? function_.getName() : "<unnamed>") << " at %" << at->getId() << ' '
        << getOpcodeName(at->getOpcode()) << ": " << x << ' ' << getCompareConditionName(condition) << ' ' << y;
    shared_.roundingTie = out.str();
  }
  // Flipping stands for the other outcome that a differently rounded program could reach: 0.3 ==
  // 0.30000001 is false as computed, and true when the tie is broken.
  return options_.breakRoundingTies ? !result : result;
}

void Interpreter::unary(const IrUnaryInstruction* instruction, IrRuntimeValue& out) {
  const IrVectorType* type = vectorResult(instruction);
  IrRuntimeValue a;
  if (type == nullptr || !vectorOperand(instruction, 0, a)) return;
  const IrOpcode opcode = instruction->getOpcode();
  const IrScalarKind kind = type->getScalarKind();
  const std::uint32_t n = type->getComponentCount();
  if (a.count < n) return fail(instruction, "the operand has fewer lanes than the result");
  // A single run knows one point only, so the rate of change across neighbours has to come from
  // the callback in the options, which receives the instruction and the operand's value.
  if (opcode == IrOpcode::DDX || opcode == IrOpcode::DDY) {
    if (!options_.derivative) return fail(instruction, "no derivative was given to the run");
    out = options_.derivative(*instruction, a);
    // An empty answer together with a failure text means the callback could not give a derivative;
    // its own text then goes into the error instead of the general shape message.
    if (out.kind == IrRuntimeValue::Kind::EMPTY && !options_.derivativeFailure.empty())
      return fail(instruction, options_.derivativeFailure);
    if (out.kind != IrRuntimeValue::Kind::VECTOR || out.count < n)
      return fail(instruction, "the derivative is not a vector of the result's width");
    out.count = n;
    for (std::uint32_t i = 0; i < n; ++i) {
      out.lanes[i] = roundToScalarKind(kind, out.lanes[i]);
      // A derivative of rounded numbers is marked as a new rounded result, while one of exact
      // numbers stays exact.
      out.roundings[i] = rounding(a.roundings[i] != 0);
    }
    return;
  }
  out = IrRuntimeValue();
  out.kind = IrRuntimeValue::Kind::VECTOR;
  out.scalar = kind;
  out.count = n;
  // Integer forms compute in 64 bits and wrap once at the end. In a signed 8-bit kind the negation
  // of -128 is 128, which wraps back to -128, and ABS gives the same.
  if (!isFloatKind(kind)) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int64_t x = asInteger(a.lanes[i]);
      if (opcode == IrOpcode::NEG)
        out.lanes[i] = wrapInteger(kind, -x);
      else if (opcode == IrOpcode::NOT)
        out.lanes[i] = wrapInteger(kind, ~x);
      else if (opcode == IrOpcode::ABS)
        out.lanes[i] = wrapInteger(kind, x < 0 ? -x : x);
      else
        return fail(instruction, "not defined on ", getScalarKindName(kind));
    }
    return;
  }
  if (opcode == IrOpcode::NRM) {
    // x * rsq(dot(x, x)), each step in the kind's precision: a vector whose squares
    // underflow has no direction, as on the target. A fixed-point vector is normalised in
    // half precision and its result rounded back: the sum of squares and its inverse root
    // leave the fixed range (a sum of 4 would saturate at 2), and the lowering computes
    // them in fp16.
    const IrScalarKind steps = kind == IrScalarKind::FX10 ? IrScalarKind::FP16 : kind;
    // The vector (3, 0, 4) sums to 25, its inverse root is 0.2, and the lanes become 0.6, 0 and
    // 0.8. `rounded` collects whether an operand or a step was inexact, because a single inexact
    // step makes each result lane inexact.
    double sum = 0;
    bool rounded = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      sum += a.lanes[i] * a.lanes[i];
      rounded = rounded || a.roundings[i] != 0;
    }
    rounded = rounded || roundToScalarKind(steps, sum) != sum;
    // The numbers 4 and 5 passed as lanes are not lanes of a vector: they give the sum and the
    // inverse root directions of their own, apart from those of result lanes 0 to 3.
    sum = roundToScalarKind(steps, perturb(instruction, 4, sum));
    // A sum that was rounded to 0 gives an infinite inverse here. Multiplied by it, a zero lane
    // becomes NaN and a tiny nonzero lane becomes infinite.
    const double inverse = 1.0 / std::sqrt(sum);
    rounded = rounded || roundToScalarKind(steps, inverse) != inverse;
    const double scale = roundToScalarKind(steps, perturb(instruction, 5, inverse));
    // A zero vector has no direction: its NaN stays one also in the fixed-point result,
    // which would round it to a number of the range.
    for (std::uint32_t i = 0; i < n; ++i) {
      const double lane = a.lanes[i] * scale;
      out.lanes[i] = std::isnan(lane) ? lane : roundToScalarKind(kind, perturb(instruction, i, lane));
      out.roundings[i] = rounding(rounded || roundToScalarKind(kind, lane) != lane);
    }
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
    // Subtracting the floor, not the truncated number, keeps the fraction from going negative:
    // -0.25 gives -0.25 - (-1) = 0.75.
    case IrOpcode::FRC: r = x - std::floor(x); break;
    case IrOpcode::FLR: r = std::floor(x); break;
    case IrOpcode::RCP: r = 1.0 / x; break;
    case IrOpcode::RSQ: r = 1.0 / std::sqrt(x); break;
    default: return fail(instruction, "not defined on ", getScalarKindName(kind));
    }
    const bool angle = opcode == IrOpcode::SIN || opcode == IrOpcode::COS;
    // These three give their result without rounding, so they are kept out of the perturbation;
    // moving them would report differences that no rewrite could cause.
    const bool exact = opcode == IrOpcode::ABS || opcode == IrOpcode::NEG || opcode == IrOpcode::FLR;
    // A sign change or absolute value does not hide a product from a later ADD or SUB, so the
    // unrounded product travels on with the same change applied. Origins are handed out as even
    // numbers, and setting the low bit tells the changed product from the plain one: 4 becomes 5,
    // and the two no longer count as the same value.
    if ((opcode == IrOpcode::ABS || opcode == IrOpcode::NEG) && (a.productLanes >> i & 1) != 0) {
      out.productLanes |= static_cast<std::uint8_t>(1u << i);
      out.products[i] = opcode == IrOpcode::ABS ? std::fabs(a.products[i]) : -a.products[i];
      out.productOrigins[i] = a.productOrigins[i] | 1;
    }
    // Only the angle 0 reduces without an error.
    const double extra = angle && x != 0 ? 1 + std::fabs(x) : 0;
    out.lanes[i] = roundToScalarKind(kind, exact ? r : perturb(instruction, i, r, extra));
    // A floor is exact: the integer it gives stays where its operand moves by a rounding,
    // but at an integer, which the perturbed runs find.
    if (opcode == IrOpcode::ABS || opcode == IrOpcode::NEG)
      out.roundings[i] = a.roundings[i];
    else if (opcode != IrOpcode::FLR)
      out.roundings[i] = rounding(a.roundings[i] != 0 || extra != 0 || roundToScalarKind(kind, r) != r);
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
  // The kinds of both operands must agree, since one branch below is chosen for the pair and
  // neither side is converted.
  if (a.scalar != b.scalar) return fail(instruction, "operands of different kinds");
  out = IrRuntimeValue();
  out.kind = IrRuntimeValue::Kind::VECTOR;
  out.scalar = kind;
  out.count = type->getComponentCount();

  // The terms are summed in double and rounded once at the end, so the result is not that of
  // rounded single steps. The two-term product of (1, 2) and (3, 4) gives 11 in lane 0.
  if (opcode == IrOpcode::DOT2 || opcode == IrOpcode::DOT3 || opcode == IrOpcode::DOT4) {
    const std::uint32_t terms = opcode == IrOpcode::DOT2 ? 2 : opcode == IrOpcode::DOT3 ? 3 : 4;
    if (a.count < terms || b.count < terms || out.count != 1)
      return fail(instruction, "a dot product of ", terms, " terms on too few lanes");
    double sum = 0;
    bool rounded = false;
    for (std::uint32_t i = 0; i < terms; ++i) {
      sum += a.lanes[i] * b.lanes[i];
      rounded = rounded || a.roundings[i] != 0 || b.roundings[i] != 0;
    }
    out.lanes[0] = isFloatKind(kind) ? roundToScalarKind(kind, perturb(instruction, 0, sum))
                                     : wrapInteger(kind, static_cast<std::int64_t>(sum));
    // Inexactness is judged on the unperturbed sum: the mark says whether the kind can hold the
    // true result, not whether the perturbation moved it.
    if (isFloatKind(kind)) out.roundings[0] = rounding(rounded || roundToScalarKind(kind, sum) != sum);
    return;
  }
  if (a.count < out.count || b.count < out.count)
    return fail(instruction, "an operand has fewer lanes than the result");

  // Fixed-point products fuse too: the back end merges a product blend into the blend that
  // adds or subtracts it, and a division, a product with the reciprocal there, with it. The
  // fused product is neither rounded nor held to the fixed range.
  const bool fusable = options_.perturbation != 0 && isFloatKind(kind);
  const bool fixedPoint = kind == IrScalarKind::FX10;
  // Only an addition or subtraction can take up an unrounded product, and only in a perturbed run.
  // A plain run works on the rounded lanes throughout.
  const bool fusing = fusable && (opcode == IrOpcode::ADD || opcode == IrOpcode::SUB);
  for (std::uint32_t i = 0; i < out.count; ++i) {
    double x = a.lanes[i];
    double y = b.lanes[i];
    if (fusing) {
      // When both operands are products only one can be fused, and which one is up to the code
      // generator. The parity of the seed tries both: an even seed prefers the first operand, an
      // odd one the second.
      const bool firstOperand = options_.perturbationSeed % 2 == 0;
      const IrRuntimeValue& preferred = firstOperand ? a : b;
      const IrRuntimeValue& other = firstOperand ? b : a;
      const bool preferredFused = (preferred.productLanes >> i & 1) != 0;
      const bool otherFused = (other.productLanes >> i & 1) != 0;
      // Equal origins mean both sides are the same product. Fusing just one of them would leave
      // the rounding error as a difference where the value less itself is 0, so neither is
      // replaced.
      const bool sameValue = preferredFused && otherFused && a.productOrigins[i] == b.productOrigins[i];
      if ((preferredFused || otherFused) && !sameValue) {
        // Names the operand to replace. If the preferred side is a product, that side is taken; if
        // not, the other one is. With an even seed and only `b` a product, preferredFused is false
        // and firstOperand true, so fusedFirst is false and `y` takes the unrounded product.
        const bool fusedFirst = preferredFused == firstOperand;
        (fusedFirst ? x : y) = (fusedFirst ? a : b).products[i];
      }
    }
    if (isFloatKind(kind)) {
      double r = 0;
      switch (opcode) {
      case IrOpcode::ADD: r = x + y; break;
      case IrOpcode::SUB: r = x - y; break;
      case IrOpcode::MUL: r = x * y; break;
      case IrOpcode::DIV: r = x / y; break;
      // The remainder takes the sign of the dividend, as std::fmod defines it: -5.5 and 2 give
      // -1.5.
      case IrOpcode::MOD: r = std::fmod(x, y); break;
      // MIN and MAX commute, so a NaN operand gives the other operand whichever side it is
      // on, as the machine's minimum and maximum do.
      case IrOpcode::MIN: r = runtimeMinimum(x, y); break;
      case IrOpcode::MAX: r = runtimeMaximum(x, y); break;
      default: return fail(instruction, "not defined on ", getScalarKindName(kind));
      }
      const bool exact = opcode == IrOpcode::MIN || opcode == IrOpcode::MAX;
      // The perturbation comes before the rounding, so the lane still ends as a number the kind
      // can hold, merely a neighbouring one.
      out.lanes[i] = roundToScalarKind(kind, exact ? r : perturb(instruction, i, r));
      // A minimum or maximum of two sides that tie up to a rounding is either side: a
      // rounding of its own.
      // A value less itself (or plus its negation) is 0 in any rewrite: the optimiser folds it.
      const bool cancels = (opcode == IrOpcode::SUB || (opcode == IrOpcode::ADD && a.lanes[i] != 0)) &&
                           a.roundings[i] != 0 && a.roundings[i] == b.roundings[i] && r == 0;
      // A result inherits inexactness from either operand or gains it by its own rounding, and
      // gets a fresh mark in both cases. MIN and MAX compute nothing new: they pass on the mark of
      // the side they chose, unless the sides tie.
      if (!exact)
        out.roundings[i] = cancels ? 0 : rounding(a.roundings[i] != 0 || b.roundings[i] != 0 || roundToScalarKind(kind, r) != r);
      else
        out.roundings[i] = roundingTie(a, i, b, i) ? rounding(true) : r == x ? a.roundings[i] : b.roundings[i];
      // The unrounded product is remembered only where it differs from the stored lane; if the two
      // are equal, fusing would change nothing. For the fixed kind a division counts as a product
      // too.
      if (fusable && (opcode == IrOpcode::MUL || (fixedPoint && opcode == IrOpcode::DIV)) && out.lanes[i] != r) {
        out.productLanes |= static_cast<std::uint8_t>(1u << i);
        out.products[i] = r;
        // Counting in steps of two leaves the low bit free for the negated or absolute form that
        // unary makes: the first product of a run gets origin 2, the next 4.
        out.productOrigins[i] = ++shared_.products * 2;
      }
    } else {
      // Both views of the operands are needed: `p` and `q` carry the sign for arithmetic and
      // ordering, the patterns serve shifts and bitwise operations.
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
        // Division by zero is undefined in C++ and has no lane value to give, so the run ends with
        // a failure instead.
        if (q == 0) return fail(instruction, "integer division by zero");
        // C++ cuts the quotient toward zero and the remainder follows the dividend: -7 and 2 give
        // -3 and -1. Lanes of unsigned kinds are not negative, so the same signed operators serve
        // them.
        r = opcode == IrOpcode::DIV ? p / q : p % q;
        break;
      case IrOpcode::MIN: r = p > q ? q : p; break;
      case IrOpcode::MAX: r = p > q ? p : q; break;
      // Shift counts stop at 31. A right shift of a signed value copies the sign bit in, as
      // the code generator's arithmetic shift does; unsigned and bool values take zeros.
      case IrOpcode::SHL: r = static_cast<std::int64_t>(bitsP << (bitsQ > 31 ? 31 : bitsQ)); break;
      case IrOpcode::SHR:
        // The signed branch shifts the number itself, so -8 shifted by 1 gives -4. The other
        // branch shifts the masked pattern, into which zeros move from above.
        r = isSignedScalarKind(kind)
                ? p >> (bitsQ > 31 ? 31 : bitsQ)
                : static_cast<std::int64_t>(bitsP >> (bitsQ > 31 ? 31 : bitsQ));
        break;
      case IrOpcode::AND: r = static_cast<std::int64_t>(bitsP & bitsQ); break;
      case IrOpcode::XOR: r = static_cast<std::int64_t>(bitsP ^ bitsQ); break;
      case IrOpcode::OR: r = static_cast<std::int64_t>(bitsP | bitsQ); break;
      default: return fail(instruction, "not defined on ", getScalarKindName(kind));
      }
      // The 64-bit result is cut to the kind here, for every operation alike. In an unsigned 8-bit
      // kind 250 + 10 gives 4 and 5 - 10 gives 251; the pattern of a bitwise result regains its
      // sign in a signed kind.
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

  // Reinterpretation keeps the bits and changes their reading. The source lane is first turned
  // into a pattern and a width, and the target must have that very width: FP32 1.0 has the pattern
  // 0x3F800000 and reads as 1065353216 in a 32-bit integer kind. Kinds without a pattern here,
  // such as FX10 and BOOL, fail.
  if (instruction->isReinterpret()) {
    for (std::uint32_t i = 0; i < out.count; ++i) {
      std::uint64_t bits = 0;
      std::uint32_t width = 0;
      if (from == IrScalarKind::FP32) {
        // The lane is a double, so it is narrowed to float first; the bit cast then yields the
        // 32-bit pattern and not half of a 64-bit one.
        bits = std::bit_cast<std::uint32_t>(static_cast<float>(a.lanes[i]));
        width = 32;
      } else if (from == IrScalarKind::FP16) {
        bits = runtimeHalfBits(a.lanes[i]);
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
      // A conversion rounds the same in any rewrite; a rounded number it moves becomes
      // another one.
      if (to != IrScalarKind::FX10 && a.roundings[i] != 0)
        out.roundings[i] = out.lanes[i] == x ? a.roundings[i] : rounding(true);
    } else if (to == IrScalarKind::BOOL) {
      // Tests against zero and does not truncate, so 0.25 becomes true, which a cast to integer
      // would make false. A NaN differs from zero and becomes true too.
      out.lanes[i] = x != 0 ? 1 : 0;
    } else if (isFloatKind(from)) {
      // Toward zero, saturated to the 32-bit range of the target's signedness, NaN to 0.
      double t = std::isnan(x) ? 0 : std::trunc(x);
      // The limits are those of 32 bits even for a narrower target, and the wrap comes afterwards:
      // 300.7 to a signed 8-bit kind is cut to 300, passes the limits and wraps to 44. For an
      // unsigned target -1.5 is held to 0.
      const double low = isSignedScalarKind(to) ? -2147483648.0 : 0.0;
      const double high = isSignedScalarKind(to) ? 2147483647.0 : 4294967295.0;
      t = t < low ? low : t > high ? high : t;
      out.lanes[i] = wrapInteger(to, static_cast<std::int64_t>(t));
    } else {
      // Between integer kinds the number is simply wrapped to the new width and signedness: 200
      // from an unsigned 8-bit kind becomes -56 in a signed one.
      out.lanes[i] = wrapInteger(to, asInteger(x));
    }
  }
}

bool Interpreter::globalAddress(const IrInstruction* at, const IrValue* global,
                                IrRuntimeValue& out) {
  // The contents are decided once, at the first use of the variable, and later uses find the cell.
  // The sources are tried in order: the callback in the options, the literals attached to the
  // variable, then the unwritten fill for a temporary or a void pointee. A variable that none of
  // them covers is a failure.
  auto found = shared_.globalCells.find(global);
  if (found == shared_.globalCells.end()) {
    const auto* pointer = dyn_cast<IrPointerType>(global->getType());
    if (pointer == nullptr) {
      fail(at, "the module-level variable ", global->hasName() ? global->getName() : "",
           " is not a pointer");
      return false;
    }
    IrRuntimeValue contents;
    bool given = options_.globalContents && options_.globalContents(*global, contents);
    if (!given) {
      // The annotation is looked up by its kind, which is what the unchecked cast to a list
      // annotation relies on. A null result is allowed for and means that the variable has no
      // literals.
      const auto* literals = static_cast<const IrListAnnotation*>(
          global->findAnnotation(IrAnnotationKind::LITERAL_BUFFER));
      std::vector<double> numbers;
      // The float and integer records are flattened into one list in record order, and fillOfType
      // deals them out to the leaves of the type. Records of another sort are skipped.
      for (std::uint32_t i = 0; literals != nullptr && i < literals->getRecordCount(); ++i) {
        const AnnotationRecord* record = literals->getRecordAt(i);
        if (const auto* floats = dyn_cast<FloatLiteralRecord>(record)) {
          for (std::uint32_t c = 0; c < floats->getCount(); ++c)
            numbers.push_back(floats->getValue(c).toDouble());
        } else if (const auto* integers = dyn_cast<IntLiteralRecord>(record)) {
          for (std::uint32_t c = 0; c < integers->getCount(); ++c)
            numbers.push_back(static_cast<double>(integers->getValue(c).getSignExtended()));
        }
      }
      std::size_t next = 0;
      if (literals != nullptr) {
        given = fillOfType(pointer->getPointee(), &numbers, next, contents);
      } else if (global->isTemp() || pointer->getPointee()->isVoid()) {
        // A uniform whose samplers were all split off holds nothing; the addresses into it
        // that are left for dead-code removal are still formed, and only an access fails.
        given = fillOfType(pointer->getPointee(), nullptr, next, contents, options_.unwrittenFill);
      }
    }
    // Contents from the callback are checked against the type like the others, so a test that
    // supplies the wrong shape fails here with the variable's name and not at some later load.
    if (!given || !hasShapeOf(contents, pointer->getPointee())) {
      std::ostringstream type;
      describeType(type, pointer->getPointee());
      fail(at, "no contents of type ", type.str(), " for the module-level variable ",
           global->hasName() ? global->getName() : "<unnamed>");
      return false;
    }
    cells_.push_back(contents);
    found = shared_.globalCells.emplace(global, static_cast<std::uint32_t>(cells_.size() - 1)).first;
  }
  // The pointer starts with an empty path, which names the whole variable; GETELEMPTR extends it.
  out = IrRuntimeValue();
  out.kind = IrRuntimeValue::Kind::POINTER;
  out.cell = found->second;
  return true;
}

void Interpreter::sample(const IrTexLdInstruction* instruction, IrRuntimeValue& out) {
  const IrVectorType* type = vectorResult(instruction);
  IrRuntimeValue sampler;
  IrRuntimeValue coordinates;
  if (type == nullptr || !operandValue(instruction, 0, sampler) ||
      !vectorOperand(instruction, 1, coordinates))
    return;
  const auto* samplerType = dyn_cast<IrSamplerType>(instruction->getOperand(0)->getType());
  if (sampler.kind != IrRuntimeValue::Kind::SAMPLER || samplerType == nullptr)
    return fail(instruction, "operand 0 is not a sampler");
  const SamplerDimension dimension = samplerType->getDimension();
  // The coordinates, of which the last is the layer for an array; the layer picks one of
  // the procedural textures.
  std::uint32_t count = 0;
  // `dimension` is what the instruction names, `layers` the plain dimension that is actually
  // sampled. They differ for the array kinds, whose last coordinate is a layer, and for a buffer.
  SamplerDimension layers = dimension;
  switch (dimension) {
  case SamplerDimension::DIM_1D: count = 1; break;
  // A buffer reads like a 1D texture at its index.
  case SamplerDimension::BUF: count = 1; layers = SamplerDimension::DIM_1D; break;
  case SamplerDimension::DIM_1D_ARRAY: count = 2; layers = SamplerDimension::DIM_1D; break;
  case SamplerDimension::DIM_2D:
  case SamplerDimension::RECT: count = 2; break;
  case SamplerDimension::DIM_2D_ARRAY: count = 3; layers = SamplerDimension::DIM_2D; break;
  case SamplerDimension::DIM_3D:
  case SamplerDimension::CUBE: count = 3; break;
  case SamplerDimension::CUBE_ARRAY: count = 4; layers = SamplerDimension::CUBE; break;
  default: return unsupported(instruction, "samples of ", getSamplerDimensionName(dimension));
  }
  const IrOpcode opcode = instruction->getOpcode();
  // A depth comparison takes one more coordinate, the reference value, placed right after the
  // position. It moves the projective divisor one lane further back.
  const std::uint32_t pcf = instruction->isPcf() ? 1 : 0;
  // Bias and level sit in lane 3 whatever the dimension, hence the fixed 4. A projective 2D read
  // with a depth comparison also needs 2 + 1 + 1 = 4 lanes: x, y, the reference and the divisor.
  const std::uint32_t needed =
      opcode == IrOpcode::TEXLDB || opcode == IrOpcode::TEXLDR ? 4
      : opcode == IrOpcode::TEXLDP                            ? count + 1 + pcf
                                                              : count + pcf;
  if (coordinates.count < needed) return fail(instruction, "too few coordinates");
  double position[4] = {0, 0, 0, 0};
  for (std::uint32_t i = 0; i < count; ++i) position[i] = coordinates.lanes[i];
  double reference = pcf != 0 ? coordinates.lanes[count] : 0;
  std::uint32_t texture = sampler.texture;
  double level = 0;
  if (opcode == IrOpcode::TEXLDP) {
    // The projective divide is a division like any other: an infinity or NaN it makes from
    // finite operands leaves the run without a defined result under fast math.
    const double divisor = coordinates.lanes[count + pcf];
    // Finiteness is noted before the division, so the run is marked only when the division itself
    // made the infinity or NaN and not when one was passed in.
    bool finite = std::isfinite(divisor) && std::isfinite(reference);
    for (std::uint32_t i = 0; i < count; ++i) finite = finite && std::isfinite(position[i]);
    for (std::uint32_t i = 0; i < count; ++i) position[i] /= divisor;
    reference /= divisor;
    bool made = !std::isfinite(reference);
    for (std::uint32_t i = 0; i < count; ++i) made = made || !std::isfinite(position[i]);
    if (finite && made) shared_.nonFinite = true;
  } else if (opcode == IrOpcode::TEXLDB || opcode == IrOpcode::TEXLDR) {
    // A TEXLDR's level, and without derivatives a TEXLDB's; with them the bias adds to
    // the level the derivatives give (below).
    level = coordinates.lanes[3];
  } else if (opcode == IrOpcode::TEXLDG) {
    // Explicit gradients replace the callback: the level comes from operands 2 and 3, each of
    // which needs a lane for every coordinate.
    IrRuntimeValue ddx;
    IrRuntimeValue ddy;
    if (!vectorOperand(instruction, 2, ddx) || !vectorOperand(instruction, 3, ddy)) return;
    if (ddx.count < count || ddy.count < count) return fail(instruction, "too few gradients");
    level = levelFromGradients(ddx.lanes, ddy.lanes, count);
  }
  // A plain, projective or biased read takes its level from the derivatives of the
  // coordinates it reads (after the division), a biased one moved by its bias.
  if ((opcode == IrOpcode::TEXLD || opcode == IrOpcode::TEXLDP || opcode == IrOpcode::TEXLDB) &&
      options_.implicitLevel &&
      !options_.implicitLevel(*instruction, position, count, opcode == IrOpcode::TEXLDB ? level : 0, level))
    return fail(instruction, options_.derivativeFailure);
  // A buffer also has `layers` different from `dimension`, but its single coordinate is the index
  // and not a layer, so it is left out here.
  if (layers != dimension && dimension != SamplerDimension::BUF) {
    const double layer = position[count - 1];
    // The layer is rounded to the nearest whole number and taken modulo 64, then added to the
    // texture number: 2.5 selects 3 and 66.2 selects 2. A negative or non-finite layer adds 0.
    texture += std::isfinite(layer) && layer > 0 ? static_cast<std::uint32_t>(std::floor(layer + 0.5)) % 64 : 0;
  }
  double channels[4];
  if (pcf != 0) {
    // A depth comparison gives the weighted share of the footprint's texels that lie above
    // the reference, in every lane.
    const double share = percentageCloser(texture, layers, position, level, reference);
    for (double& channel : channels) channel = share;
  } else {
    sampleProceduralTexture(texture, layers, position, level, channels);
  }
  out = IrRuntimeValue();
  out.kind = IrRuntimeValue::Kind::VECTOR;
  out.scalar = type->getScalarKind();
  out.count = type->getComponentCount();
  // Float results are rounded to the kind. An integer result needs whole numbers, so the channel
  // is scaled by 16 and floored first: 0.5 reads as 8. The lanes get no rounding mark, so a
  // fetched number counts as exact in comparisons.
  for (std::uint32_t i = 0; i < out.count; ++i)
    out.lanes[i] = isFloatKind(out.scalar) ? roundToScalarKind(out.scalar, channels[i])
                                           : roundToScalarKind(out.scalar, std::floor(channels[i] * 16));
}

void Interpreter::intrinsic(const IrIntrinInstruction* instruction, IrRuntimeValue& out) {
  const std::string name(instruction->getIntrinsicName().begin(),
                         instruction->getIntrinsicName().end());
  // The barrier only matters to the optimiser, so at run time it hands its operand on unchanged,
  // with the rounding and product marks it carries.
  if (name == "EXPR_OPT_BARRIER" && instruction->getOperandCount() == 1) {
    operandValue(instruction, 0, out);
    return;
  }
  // The normalized packs: an integer over the largest value of its type, in the result's
  // precision.
  static const std::pair<const char*, double> PACK_SCALES[] = {
      {"U8TOFLT_SCL", 255.0},    {"U8TOHLF_SCL", 255.0},    {"U16TOFLT_SCL", 65535.0},
      {"U16TOHLF_SCL", 65535.0}, {"S8TOFLT_SCL", 127.0},    {"S8TOHLF_SCL", 127.0},
      {"S16TOFLT_SCL", 32767.0}, {"S16TOHLF_SCL", 32767.0}};
  // The intrinsic's name selects the divisor, and the result type supplies the precision. An
  // unsigned 8-bit 51 gives 51 / 255 = 0.2, rounded to the result's kind.
  for (const auto& [packName, scale] : PACK_SCALES) {
    if (name != packName) continue;
    const IrVectorType* type = vectorResult(instruction);
    IrRuntimeValue a;
    if (type == nullptr || !vectorOperand(instruction, 0, a)) return;
    out = IrRuntimeValue();
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = type->getScalarKind();
    out.count = type->getComponentCount();
    if (a.count < out.count) return fail(instruction, "the operand has fewer lanes than the result");
    for (std::uint32_t i = 0; i < out.count; ++i)
      out.lanes[i] = roundToScalarKind(out.scalar, a.lanes[i] / scale);
    return;
  }
  // An intrinsic that is not modelled marks the run as not covered, so the caller can tell it from
  // a program that computed something wrong.
  unsupported(instruction, "the intrinsic ", name);
}

void Interpreter::callFunction(const IrCallInstruction* instruction, IrRuntimeValue& out) {
  const IrFunction* callee = instruction->getCallee();
  // A callee without blocks is a mere declaration: there is nothing to walk.
  if (callee == nullptr || callee->getBlockCount() == 0)
    return fail(instruction, "calls a function without a body");
  // Each nested call also uses the host's own stack, so endless recursion in the tested function
  // has to end in a reported failure before that stack runs out.
  if (shared_.depth > 64) return fail(instruction, "calls nest deeper than 64");
  std::vector<IrRuntimeValue> arguments(instruction->getOperandCount());
  // Arguments are evaluated in the caller before the inner interpreter exists, because their
  // operands are found in this activation's maps.
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
    if (!operandValue(instruction, i, arguments[i])) return;
  // An argument that is neither out nor this passes a value: the callee may store through
  // it (a parameter it assigns), and the caller's memory keeps what it held. The callee
  // gets a cell of its own with a copy of the contents.
  std::uint32_t position = 0;
  for (const IrArgument* argument = callee->getFirstArgument();
       argument != nullptr && position < arguments.size(); argument = argument->getNext(), ++position) {
    IrRuntimeValue& value = arguments[position];
    if (argument->isOut() || argument->isThis() || value.kind != IrRuntimeValue::Kind::POINTER) continue;
    const IrRuntimeValue* contents = resolve(instruction, value);
    if (contents == nullptr) return;
    // The contents are copied out first, as `contents` points into the very list that grows on the
    // next line.
    const IrRuntimeValue copy = *contents;
    cells_.push_back(copy);
    // The replacement starts afresh and so drops the path of the original pointer: the new cell
    // holds just the part that was pointed at, not the aggregate around it.
    value = IrRuntimeValue();
    value.kind = IrRuntimeValue::Kind::POINTER;
    value.cell = static_cast<std::uint32_t>(cells_.size() - 1);
  }
  ++shared_.depth;
  // A new object gives the callee its own value and INSTA maps, so a recursive call does not
  // overwrite the results of the activation that made it. The cells it adds stay until the run
  // ends.
  Interpreter inner(*callee, options_, shared_);
  // The returned success flag can be ignored: a failure is kept in the shared error, which stops
  // the caller's block loop too.
  inner.call(arguments, out);
  --shared_.depth;
}

bool Interpreter::madeNonFinite(const IrInstruction* instruction, const IrRuntimeValue& result) {
  // Values other than float vectors have no such lanes and answer false, so predicates, pointers
  // and integer vectors may be passed without a check.
  auto hasLane = [](const IrRuntimeValue& value, bool (*test)(double)) {
    if (value.kind != IrRuntimeValue::Kind::VECTOR || !isFloatKind(value.scalar)) return false;
    for (std::uint32_t lane = 0; lane < value.count; ++lane)
      if (test(value.lanes[lane])) return true;
    return false;
  };
  auto nonFinite = [](double lane) { return !std::isfinite(lane); };
  auto notANumber = [](double lane) { return std::isnan(lane); };
  auto infinite = [](double lane) { return std::isinf(lane); };
  const IrValueKind kind = instruction->getKind();
  // The operands are read a second time, after the instruction has run. That gives the values it
  // used, since runBody stores the result only after this check.
  std::vector<IrRuntimeValue> operands(instruction->getOperandCount());
  for (std::uint32_t i = 0; i < operands.size(); ++i)
    if (!operandValue(instruction, i, operands[i])) return false;
  auto anyOperand = [&](bool (*test)(double)) {
    for (const IrRuntimeValue& operand : operands)
      if (hasLane(operand, test)) return true;
    return false;
  };
  // The infinity of a logarithm of zero (pow(0, y) is exp2(y * log2(0))) goes on to give a
  // defined result: it counts only once it reaches an output (see ProgramRunner) or turns into
  // a NaN, or into a number the machine's formats give otherwise (a conversion).
  if (kind == IrValueKind::CONV && anyOperand(infinite) &&
      (!isFloatKind(result.scalar) || result.scalar == IrScalarKind::FX10))
    return true;
  // Covers a NaN born from infinities, such as infinity minus infinity: the operands are not
  // finite, so the later test would let it pass, yet none of them was a NaN.
  if ((kind == IrValueKind::UNARY || kind == IrValueKind::BINARY) && hasLane(result, notANumber) &&
      !anyOperand(notANumber))
    return true;
  // A conversion to a 16-bit float that overflows counts too: the machine's 16-bit format
  // has no infinity and reaches 131008, so the value past 65504 is not the IR's to give.
  const bool halfConversion = kind == IrValueKind::CONV && result.scalar == IrScalarKind::FP16;
  // Beyond this point the result holds an infinity or NaN although the operands were finite, and
  // the instruction is arithmetic or a conversion to FP16. Calls, fetches and moves such as SHUF
  // only hand on what was counted where it arose.
  if ((kind != IrValueKind::UNARY && kind != IrValueKind::BINARY && !halfConversion) ||
      !hasLane(result, nonFinite) || anyOperand(nonFinite))
    return false;
  // A logarithm is let off only if each infinite lane comes from an operand of exactly 0. An
  // operand of (0, 8) gives minus infinity and 3 and is excused; a NaN in the result, as from a
  // negative operand, is not.
  if (instruction->getOpcode() == IrOpcode::LOG2 && !hasLane(result, notANumber)) {
    bool pole = true;
    for (std::uint32_t lane = 0; lane < result.count; ++lane)
      if (std::isinf(result.lanes[lane]) && operands[0].lanes[lane] != 0) pole = false;
    if (pole) return false;
  }
  return true;
}

// Dispatches on the kind of instruction and fills `out`, which arrives empty. A store or a failed
// instruction leaves it empty or partly filled; a failure is signalled by the shared error alone.
void Interpreter::execute(const IrInstruction* instruction, IrRuntimeValue& out) {
  switch (instruction->getKind()) {
  case IrValueKind::TEXLD:
    return sample(cast<IrTexLdInstruction>(instruction), out);
  case IrValueKind::CALL:
    return callFunction(cast<IrCallInstruction>(instruction), out);
  case IrValueKind::INTRIN:
    return intrinsic(cast<IrIntrinInstruction>(instruction), out);
  case IrValueKind::INSTRM:
    return unsupported(instruction, "instrumentation");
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
    // All source operands are read first, because a selector may name any of them for any lane.
    std::vector<IrRuntimeValue> sources(shuf->getOperandCount());
    for (std::uint32_t i = 0; i < shuf->getOperandCount(); ++i)
      if (!vectorOperand(instruction, i, sources[i])) return;
    out = IrRuntimeValue();
    out.kind = IrRuntimeValue::Kind::VECTOR;
    out.scalar = type->getScalarKind();
    out.count = type->getComponentCount();
    for (std::uint32_t lane = 0; lane < out.count; ++lane) {
      const ShufSelector selector = shuf->getSelector(lane);
      // Both halves of the selector are checked, the operand before the component, since the
      // second test indexes the list of sources.
      if (selector.operand >= sources.size() ||
          selector.component >= sources[selector.operand].count)
        return fail(instruction, "selector of lane ", lane, " names no source lane");
      const IrRuntimeValue& source = sources[selector.operand];
      out.lanes[lane] = source.lanes[selector.component];
      // Moving a lane computes nothing, so its rounding mark and product go along unchanged. Fresh
      // marks would make a value and its shuffled copy look like two separate roundings.
      out.roundings[lane] = source.roundings[selector.component];
      if ((source.productLanes >> selector.component & 1) != 0) {
        out.productLanes |= static_cast<std::uint8_t>(1u << lane);
        out.products[lane] = source.products[selector.component];
        out.productOrigins[lane] = source.productOrigins[selector.component];
      }
    }
    return;
  }
  case IrValueKind::INSCOEFF:
  case IrValueKind::EXTRCOEFF: {
    const IrVectorType* type = vectorResult(instruction);
    IrRuntimeValue vector;
    std::int64_t index = 0;
    // The operand layouts differ: an insertion has the vector, the scalar and then the index, an
    // extraction the vector and then the index.
    const bool insert = instruction->isInsCoeffInstruction();
    if (type == nullptr || !vectorOperand(instruction, 0, vector) ||
        !indexOperand(instruction, insert ? 2 : 1, index))
      return;
    if (index < 0 || index >= vector.count)
      return fail(instruction, "component index ", index, " outside ", vector.count, " lanes");
    if (!insert) {
      // Starting from a copy keeps the kind and scalar type; the count and the data of lane 0 are
      // then replaced by those of the chosen lane.
      out = vector;
      out.count = 1;
      out.lanes[0] = vector.lanes[index];
      out.roundings[0] = vector.roundings[index];
      out.productLanes = static_cast<std::uint8_t>(vector.productLanes >> index & 1);
      out.products[0] = vector.products[index];
      out.productOrigins[0] = vector.productOrigins[index];
      return;
    }
    IrRuntimeValue scalar;
    if (!vectorOperand(instruction, 1, scalar)) return;
    out = vector;
    out.count = type->getComponentCount();
    out.lanes[index] = scalar.lanes[0];
    out.roundings[index] = scalar.roundings[0];
    // Clears the product bit of the replaced lane, then sets it from lane 0 of the scalar. With
    // index 2, lanes 0 to 2 marked and a plain scalar, binary 0111 becomes 0011, so the old
    // product cannot be fused in place of the new number.
    out.productLanes = static_cast<std::uint8_t>((out.productLanes & ~(1u << index)) |
                                                 (scalar.productLanes & 1u) << index);
    out.products[index] = scalar.products[0];
    out.productOrigins[index] = scalar.productOrigins[0];
    return;
  }
  case IrValueKind::GETELEM:
  case IrValueKind::INSELEM: {
    const bool insert = instruction->isInsElemInstruction();
    IrRuntimeValue aggregate;
    if (!operandValue(instruction, 0, aggregate)) return;
    std::vector<std::int64_t> indices;
    // The indices start after the aggregate, and for an insertion also after the inserted value in
    // operand 1.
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
    // The insertion edits a copy. The operand is a value that other instructions may still read,
    // so it must keep its old contents.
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
    // Only lane 0 of each side is compared, and the result is one predicate.
    bool result = compare(instruction, cmp->getCondition(), a, 0, b, 0);
    if (cmp->getOperandCount() == 3) {
      IrRuntimeValue combined;
      if (!operandValue(instruction, 2, combined)) return;
      if (combined.kind != IrRuntimeValue::Kind::PRED)
        return fail(instruction, "the combined operand is not a pred");
      // The optional third operand chains comparisons: any combine operation other than OR is
      // treated as AND.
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
    // Operands 0 and 1 are compared, operand 2 is the result where the condition holds and operand
    // 3 where it does not. The choice is made lane by lane, so one result may mix both sources.
    for (std::uint32_t i = 0; i < 4; ++i)
      if (!vectorOperand(instruction, i, operands[i])) return;
    const std::uint32_t n = type->getComponentCount();
    for (const IrRuntimeValue& operand : operands)
      if (operand.count < n) return fail(instruction, "an operand has fewer lanes than the result");
    out = operands[2];
    out.count = n;
    // The copy of operand 2 brought its product bits along. They are cleared, so that the loop can
    // add just the bits of the source chosen for each lane.
    out.productLanes = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const IrRuntimeValue& chosen =
          compare(instruction, cmov->getCondition(), operands[0], i, operands[1], i) ? operands[2] : operands[3];
      out.lanes[i] = chosen.lanes[i];
      out.roundings[i] = chosen.roundings[i];
      out.productLanes |= static_cast<std::uint8_t>(chosen.productLanes & (1u << i));
      out.products[i] = chosen.products[i];
      out.productOrigins[i] = chosen.productOrigins[i];
    }
    return;
  }
  case IrValueKind::INSTA: {
    const auto* pointer = dyn_cast<IrPointerType>(instruction->getType());
    if (pointer == nullptr) return fail(instruction, "the result is not a pointer");
    auto found = instaCells_.find(instruction->getId());
    // An INSTA that runs again, in a loop for instance, finds its cell and leaves the contents as
    // they are. The map belongs to the activation, so a recursive call gets storage of its own.
    if (found == instaCells_.end()) {
      IrRuntimeValue contents;
      std::size_t next = 0;
      if (!fillOfType(pointer->getPointee(), nullptr, next, contents, options_.unwrittenFill))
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
    // Only forms an address: memory is not touched, and the upper bound of an index is checked
    // when a load or store resolves the path.
    out = base;
    for (std::uint32_t i = 1; i < instruction->getOperandCount(); ++i) {
      std::int64_t index = 0;
      if (!indexOperand(instruction, i, index)) return;
      // The first index would step from the pointer to a neighbouring object of the same type,
      // which cells cannot express, so only 0 is accepted and it adds nothing to the path.
      // Operands p, 0, 2, 1 append [2][1] to the path of p.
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
    // The shape in memory is compared with the type being loaded, so a pointer of the wrong type
    // is reported here with both sides printed.
    if (!hasShapeOf(*target, instruction->getType())) {
      std::ostringstream type;
      describeType(type, instruction->getType());
      return fail(instruction, "loads ", type.str(), " from memory holding ", target->print());
    }
    // Loads a copy, so later stores do not change a value already read. The count is cut to the
    // loaded type before the marks are checked, so an unwritten lane beyond that type does not
    // count as read.
    out = *target;
    if (out.kind == IrRuntimeValue::Kind::VECTOR)
      out.count = cast<IrVectorType>(instruction->getType())->getComponentCount();
    if (takeUnwrittenLanes(out)) shared_.readUnwritten = true;
    return;
  }
  case IrValueKind::ST: {
    IrRuntimeValue value;
    IrRuntimeValue address;
    // Both operands are read before the address is resolved. Reading one may create a cell for a
    // module-level variable, and that could move the memory `target` points into.
    if (!operandValue(instruction, 0, value) || !operandValue(instruction, 1, address)) return;
    IrRuntimeValue* target = resolve(instruction, address);
    if (target == nullptr) return;
    if (target->kind == IrRuntimeValue::Kind::VECTOR) {
      if (value.kind != IrRuntimeValue::Kind::VECTOR || value.scalar != target->scalar ||
          value.count < target->count)
        return fail(instruction, "stores ", value.print(), " into ", target->print());
      // The whole value is assigned, with its rounding and product marks, so a number keeps them
      // on its way through memory. The old count is put back, so storing a wider vector does not
      // widen the variable.
      const std::uint32_t count = target->count;
      *target = value;
      target->count = count;
    } else {
      // For other shapes only the kind is compared, not the elements of an aggregate.
      if (value.kind != target->kind) return fail(instruction, "stores a value of another shape");
      *target = value;
    }
    return;
  }
  default: {
    std::ostringstream type;
    describeType(type, instruction->getType());
    return unsupported(instruction, "the instruction (result ", type.str(), ")");
  }
  }
}

// Starts the outermost function. A pointer parameter is given its contents, not an address: run
// puts them in a cell, and the caller gets the final contents back in the result. In this it
// differs from call, which binds pointers as they come.
IrRunResult Interpreter::run(const std::vector<IrRuntimeValue>& arguments) {
  IrRunResult result;
  if (function_.getBlockCount() == 0) fail(nullptr, "the function has no body");
  if (arguments.size() != function_.getArgumentCount())
    fail(nullptr, "given ", arguments.size(), " arguments for ", function_.getArgumentCount());

  std::vector<std::uint32_t> argumentCells;
  std::uint32_t position = 0;
  // The test of the error also guards the indexing below: after a wrong number of arguments the
  // loop is not entered at all.
  for (IrArgument* argument = function_.getFirstArgument(); argument != nullptr && error_.empty();
       argument = argument->getNext(), ++position) {
    const IrRuntimeValue& given = arguments[position];
    IrRuntimeValue value;
    if (const auto* pointer = dyn_cast<IrPointerType>(argument->getType())) {
      IrRuntimeValue contents = given;
      // An empty argument stands for memory the caller leaves unwritten, as for an output
      // parameter. The result of the fill is not checked here because the shape test below catches
      // a type that could not be filled.
      if (contents.kind == IrRuntimeValue::Kind::EMPTY) {
        std::size_t next = 0;
        fillOfType(pointer->getPointee(), nullptr, next, contents, options_.unwrittenFill);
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
      // Marks an argument passed by value, which has no cell; the loop at the end tests for it to
      // know where to take the final value from.
      argumentCells.push_back(UINT32_MAX);
      value = given;
    }
    arguments_[argument->getId()] = value;
  }

  // Called even after a failure above: its loop tests the error first and then walks no block.
  runBody(result.returned);
  result.discarded = shared_.discarded;
  result.steps = shared_.steps;
  result.nonFinite = shared_.nonFinite;
  result.readUnwritten = shared_.readUnwritten;
  result.roundingTie = shared_.roundingTie;
  if (!error_.empty()) {
    // A test that expects failures can switch the report off and look at the error text in the
    // result instead.
    if (options_.reportFailures) ADD_FAILURE() << error_;
    result.error = error_;
    result.notCovered = shared_.notCovered;
    return result;
  }
  result.completed = true;
  position = 0;
  // Hands back one entry per parameter, in order: the bound value itself, or what its cell holds
  // now, which is how outputs written through pointers reach the test.
  for (IrArgument* argument = function_.getFirstArgument(); argument != nullptr;
       argument = argument->getNext(), ++position) {
    if (argumentCells[position] == UINT32_MAX)
      result.arguments.push_back(arguments_[argument->getId()]);
    else
      result.arguments.push_back(cells_[argumentCells[position]]);
  }
  return result;
}

void Interpreter::runBody(IrRuntimeValue& returned) {
  const IrBasicBlock* exit = function_.getExitBlock();
  const IrBasicBlock* previous = nullptr;
  const IrBasicBlock* block = function_.getEntryBlock();
  while (error_.empty() && block != nullptr) {
    // The PHIs of a block read their operands before any of them is written.
    std::vector<std::pair<std::uint32_t, IrRuntimeValue>> merged;
    const IrInstruction* instruction = block->getFirstInstruction();
    for (; instruction != nullptr && instruction->isPhiInstruction();
         instruction = instruction->getNext()) {
      // Operand i of a PHI belongs to predecessor i of its block, so the position of the block
      // just left selects the operand.
      std::uint32_t incoming = 0;
      while (incoming < block->getPredecessorCount() &&
             block->getPredecessor(incoming) != previous)
        ++incoming;
      // The entry block is reached from nowhere, so a PHI in it has no operand to choose on the
      // first visit.
      if (previous == nullptr || incoming == block->getPredecessorCount()) {
        fail(instruction, "reached from a block that is not a predecessor");
        break;
      }
      IrRuntimeValue value;
      if (instruction->getOperand(incoming) == nullptr) {
        // No value arrives on this edge: the variable was never written on the way, and the
        // PHI holds what a read of unwritten memory gives.
        std::size_t next = 0;
        if (!fillOfType(instruction->getType(), nullptr, next, value, options_.unwrittenFill)) {
          unsupported(instruction, "an undefined operand of this type");
          break;
        }
        shared_.readUnwritten = true;
        // The read has just been reported, so the marks are dropped as a load would drop them.
        takeUnwrittenLanes(value);
      } else if (!operandValue(instruction, incoming, value)) {
        break;
      }
      if (value.kind == IrRuntimeValue::Kind::VECTOR)
        value.count = cast<IrVectorType>(instruction->getType())->getComponentCount();
      merged.emplace_back(instruction->getId(), value);
    }
    // Results are committed together after all have been read. Two PHIs that swap a and b on each
    // pass of a loop would otherwise both end with the same value.
    for (auto& [id, value] : merged) values_[id] = value;

    const IrBasicBlock* next = nullptr;
    for (; instruction != nullptr && error_.empty(); instruction = instruction->getNext()) {
      // The limit turns an endless loop in the tested function into a failure. PHIs are handled
      // above and do not count.
      if (++shared_.steps > options_.stepLimit) {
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
              !operandValue(instruction, 0, returned))
            break;
          // A return jumps to the exit block instead of ending the walk, so instructions placed
          // there still run. A return inside the exit block itself ends it at the check after the
          // loop.
          next = exit;
          break;
        case IrValueKind::BR:
        case IrValueKind::KILL:
          // A discard is recorded and the walk goes on to the single successor, so that the
          // results and the step count of a discarded run are still complete.
          shared_.discarded = shared_.discarded || instruction->isKillInstruction();
          next = block->getSuccessorCount() == 1 ? block->getSuccessor(0) : nullptr;
          break;
        case IrValueKind::BRC:
        case IrValueKind::KILLC:
          if (!operandValue(instruction, 0, condition)) break;
          if (condition.kind != IrRuntimeValue::Kind::PRED || block->getSuccessorCount() != 2) {
            fail(instruction, "needs a pred and two successors");
            break;
          }
          // With this option the discard happens on a false condition. Successor 0 is the
          // discarding side in both modes: it is taken on false here and on true below.
          if (instruction->isKillcInstruction() && options_.killcOnFalse) {
            shared_.discarded = shared_.discarded || !condition.flag;
            next = block->getSuccessor(condition.flag ? 1 : 0);
            break;
          }
          if (instruction->isKillcInstruction() && condition.flag) shared_.discarded = true;
          next = block->getSuccessor(condition.flag ? 0 : 1);
          break;
        default:
          break;
        }
        // A case above that failed also arrives here with no next block; its own message stands,
        // since the first failure is kept.
        if (next == nullptr) fail(instruction, "leads nowhere");
        break;
      }
      IrRuntimeValue value;
      execute(instruction, value);
      // The check comes before the result is stored and is skipped once the flag is set, as it has
      // to read the operands again.
      if (!shared_.nonFinite && madeNonFinite(instruction, value)) shared_.nonFinite = true;
      values_[instruction->getId()] = value;
    }
    // The exit block has no block to go to, so the walk ends after its instructions whether or not
    // it has a terminator.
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
    // Remembered for the PHIs of the next block, which choose their operand by the block that
    // control came from.
    previous = block;
    block = next;
  }

}

bool Interpreter::call(const std::vector<IrRuntimeValue>& arguments, IrRuntimeValue& returned) {
  if (arguments.size() != function_.getArgumentCount())
    fail(nullptr, "called with ", arguments.size(), " arguments for ",
         function_.getArgumentCount());
  std::uint32_t position = 0;
  for (IrArgument* argument = function_.getFirstArgument(); argument != nullptr && error_.empty();
       argument = argument->getNext(), ++position) {
    // For a pointer this only confirms that a pointer was passed; its cell number stays valid
    // because both activations share one memory.
    if (!hasShapeOf(arguments[position], argument->getType())) {
      fail(nullptr, "argument ", position, " given ", arguments[position].print());
      break;
    }
    arguments_[argument->getId()] = arguments[position];
  }
  // The body runs only with every argument bound. The caller's `returned` stays untouched if the
  // callee returns nothing.
  if (error_.empty()) runBody(returned);
  return error_.empty();
}

}  // namespace

// Brings a number to what a lane of the kind can hold. Float kinds take the nearest value by
// passing through their own format; integer kinds cut toward zero and wrap, so 300.7 in an
// unsigned 8-bit kind gives 44. BOOL gives 0 or 1 here, unlike wrapInteger, which keeps the bits
// of the lane.
double roundToScalarKind(IrScalarKind kind, double number) {
  switch (kind) {
  case IrScalarKind::FP64: return number;
  case IrScalarKind::FP32: return static_cast<float>(number);
  case IrScalarKind::FP16: return halfBitsToFloat(runtimeHalfBits(number));
  case IrScalarKind::FX10: return fixedBitsToFloat(floatToFixedBits(static_cast<float>(number)));
  case IrScalarKind::BOOL: return number != 0 ? 1 : 0;
  default: return wrapInteger(kind, static_cast<std::int64_t>(number));
  }
}

IrRuntimeValue IrRuntimeValue::vector(IrScalarKind scalar, const std::vector<double>& numbers) {
  IrRuntimeValue value;
  value.kind = Kind::VECTOR;
  value.scalar = scalar;
  // The count is held to 4 before anything is copied. The check below only records a test failure
  // and lets the code continue, so the loop must stay within the lanes by itself.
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

// The number picks one of the procedural textures; for an array sampler the sample adds the layer
// to it.
IrRuntimeValue IrRuntimeValue::sampler(std::uint32_t texture) {
  IrRuntimeValue value;
  value.kind = Kind::SAMPLER;
  value.texture = texture;
  return value;
}

IrRuntimeValue IrRuntimeValue::ofType(const IrType* type, const std::vector<double>& numbers) {
  IrRuntimeValue value;
  std::size_t next = 0;
  // The numbers fill the leaves of the type depth first. Too few of them, or a type that cannot be
  // filled, records a test failure and gives an empty value; numbers left over are ignored.
  if (type == nullptr || !fillOfType(type, &numbers, next, value)) {
    std::ostringstream text;
    describeType(text, type);
    ADD_FAILURE() << numbers.size() << " numbers do not make a value of " << text.str();
    return IrRuntimeValue();
  }
  return value;
}

// Lists the leaves in the order in which ofType takes them, so for a type of vectors and
// predicates the result can be passed back to it. Samplers, pointers and empty values contribute
// nothing.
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
  // Nine digits separate neighbouring fp32 numbers, so two values that differ in such a lane also
  // print differently.
  out.precision(9);
  switch (kind) {
  case Kind::EMPTY: out << "<empty>"; break;
  case Kind::VECTOR:
    out << count << '/' << getScalarKindName(scalar) << '(';
    for (std::uint32_t i = 0; i < count; ++i) out << (i == 0 ? "" : ", ") << lanes[i];
    out << ')';
    break;
  case Kind::PRED: out << "pred(" << (flag ? 1 : 0) << ')'; break;
  case Kind::SAMPLER: out << "sampler(" << texture << ')'; break;
  case Kind::POINTER:
    // Prints the cell number and the path, such as &cell3[1][0], and not the contents: a pointer
    // does not know the memory it belongs to.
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
  // Each run gets its own state, so memory, counters and flags do not carry over from one run to
  // the next. It is declared before the interpreter because that keeps references into it.
  SharedState shared;
  Interpreter interpreter(function, options, shared);
  return interpreter.run(arguments);
}

}  // namespace vorna::testing
