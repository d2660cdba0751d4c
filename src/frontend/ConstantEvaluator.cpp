// The constant-expression walker: literals, const static declarations, casts and scalar
// operators folded with the numeric constant records.
#include "frontend/ConstantEvaluator.h"

#include <cmath>
#include <cstdint>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

namespace {

// Folds expression trees into numeric constants and hands back a not-constant value as soon as a
// needed part cannot be folded. Each entry point builds a walker that recurses through the tree,
// with conversions going through castConstantValue before the arithmetic. Binary nodes bring both
// sides to one computation type and then split into integer arithmetic on 32-bit patterns and
// floating arithmetic in double, whose result is stored back in the operands' width or kind.
// Failure travels upward in the value itself, and the walker's shared state is the diagnostic
// engine and the stack of declarations now being evaluated.
constexpr std::uint32_t WORD_BITS = 32;

// The processor's conversions of a double to a 32-bit integer: toward zero, saturating,
// NaN to 0.
std::uint32_t convertToSigned32(double number) {
  // NaN compares false with both bounds below and would reach the final cast, which C++ leaves
  // undefined for it.
  if (std::isnan(number)) return 0;
  if (number >= 2147483648.0) return static_cast<std::uint32_t>(INT32_MAX);
  // The bound lies one below INT32_MIN because truncation comes first: -2147483648.5 still
  // truncates to -2147483648, which fits, so the plain cast handles it.
  if (number <= -2147483649.0) return static_cast<std::uint32_t>(INT32_MIN);
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(number));
}

std::uint32_t convertToUnsigned32(double number) {
  // Values between -1 and 0 truncate to 0, so only -1.0 and below need this clamp before the cast.
  if (std::isnan(number) || number <= -1.0) return 0;
  if (number >= 4294967296.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(number);
}

// The value is a raw bit pattern even for signed constants, and no masking happens here: callers
// may pass a 32-bit result for a narrower width and leave the fitting to the record's init call.
IntegerConstant makeIntegerConstant(std::uint32_t width, bool isSigned, std::uint32_t value) {
  IntegerConstant result;
  if (isSigned) {
    result.initSigned(width, value);
  } else {
    result.initUnsigned(width, value);
  }
  return result;
}

// A comparison yields an unsigned 32-bit 1 or 0, whatever type its operands had.
ConstantValue makeTruth(bool truth) {
  return ConstantValue::makeInteger(makeIntegerConstant(WORD_BITS, false, truth ? 1 : 0));
}

// Typedefs are stripped before the test, so an alias of a scalar counts as a scalar. Null comes
// back both for a missing type and for a non-scalar one, which lets callers use a single check.
const AstType* scalarTypeOf(const AstType* type) {
  if (type == nullptr) return nullptr;
  type = type->stripTypedefs();
  return type->isScalar() ? type : nullptr;
}

// One walk over one expression. The methods call each other recursively and return not-constant
// instead of raising an error; checkInternal guards only conditions that the conversions before it
// should have established.
class ConstantWalker {
public:
  explicit ConstantWalker(DiagnosticEngine& engine) : engine_(engine) {}

  ConstantValue evaluate(const Expression* expression);
  void evaluateBinary(ConstantValue& value, const BinaryExpr& node);

private:
  ConstantValue evaluateConverted(const Expression* operand, const AstType* nodeType);
  ConstantValue evaluateDeclRef(const DeclRefExpr& node);
  ConstantValue evaluateUnary(const UnaryExpr& node);
  ConstantValue evaluateConditional(const ConditionalExpr& node);
  ConstantValue foldIntegers(const ConstantValue& left, const ConstantValue& right,
                             const BinaryExpr& node);
  ConstantValue foldFloats(const ConstantValue& left, const ConstantValue& right,
                           BinaryOperator op);
  void reportDivisionByZero(const BinaryExpr& node);

  // Borrowed from the caller, so a walker must not outlive the engine it was given.
  DiagnosticEngine& engine_;
  // Declarations whose initializers are being evaluated: a const that refers to itself
  // is not constant rather than endless.
  InlineVector<const Declaration*, 8> active_;
};

// Evaluates an operand and converts it to the type of the node above it. The type is checked
// first, so under a non-scalar type the operand is not walked at all and a division by zero inside
// it goes unreported.
ConstantValue ConstantWalker::evaluateConverted(const Expression* operand, const AstType* nodeType) {
  const AstType* scalar = scalarTypeOf(nodeType);
  if (scalar == nullptr) return ConstantValue::makeNotConstant();
  ConstantValue value = evaluate(operand);
  // The cast can itself turn the value into not-constant, for example when the target is a 64-bit
  // integer, so callers must test the result again.
  if (!value.notConstant) castConstantValue(value, scalar->getScalarCode());
  return value;
}

ConstantValue ConstantWalker::evaluate(const Expression* expression) {
  // Accepting null here lets the helpers pass on child pointers without testing them.
  if (expression == nullptr) return ConstantValue::makeNotConstant();
  switch (expression->getKind()) {
    case ExpressionKind::CHAR_LITERAL: {
      IntegerConstant value;
      value.initSignedByte(static_cast<const CharLiteralExpr*>(expression)->getValue() & 0xFF);
      return ConstantValue::makeInteger(value);
    }
    case ExpressionKind::BOOL_LITERAL: {
      IntegerConstant value;
      value.initBool(static_cast<const BoolLiteralExpr*>(expression)->getValue() & 0xFF);
      return ConstantValue::makeInteger(value);
    }
    case ExpressionKind::INT_LITERAL:
      return ConstantValue::makeInteger(static_cast<const IntLiteralExpr*>(expression)->getValue());
    case ExpressionKind::FLOAT_LITERAL:
      return ConstantValue::makeFloating(static_cast<const FloatLiteralExpr*>(expression)->getValue());
    // Parentheses add no conversion, so the inner value passes through with its own width and
    // sign.
    case ExpressionKind::PAREN:
      return evaluate(static_cast<const ParenExpr*>(expression)->getInner());
    case ExpressionKind::DECL_REF:
      return evaluateDeclRef(*static_cast<const DeclRefExpr*>(expression));
    case ExpressionKind::UNARY:
      return evaluateUnary(*static_cast<const UnaryExpr*>(expression));
    // evaluateBinary writes through a reference because evaluateBinaryConstant enters at the same
    // method, so a local value is needed here.
    case ExpressionKind::BINARY: {
      ConstantValue value;
      evaluateBinary(value, *static_cast<const BinaryExpr*>(expression));
      return value;
    }
    case ExpressionKind::CONDITIONAL:
      return evaluateConditional(*static_cast<const ConditionalExpr*>(expression));
    case ExpressionKind::CAST:
      return evaluateConverted(static_cast<const CastExpr*>(expression)->getOperand(),
                               expression->getType());
    case ExpressionKind::NAMED_CAST: {
      const auto* node = static_cast<const NamedCastExpr*>(expression);
      // Only a static cast to a scalar type folds; the other named cast modes are treated as not
      // constant.
      if (scalarTypeOf(node->getType()) == nullptr || node->getMode() != NamedCastMode::STATIC_CAST) {
        return ConstantValue::makeNotConstant();
      }
      return evaluateConverted(node->getOperand(), node->getType());
    }
    case ExpressionKind::CONSTRUCTOR: {
      const auto* node = static_cast<const ConstructorExpr*>(expression);
      // A scalar constructor takes one argument; any other count cannot fold.
      if (scalarTypeOf(node->getType()) == nullptr || node->getArgumentCount() != 1) {
        return ConstantValue::makeNotConstant();
      }
      return evaluateConverted(node->getArgument(0), node->getType());
    }
    // An expression kind without a case above makes the whole enclosing fold not constant, so a
    // new kind is rejected until it gets a case.
    default:
      return ConstantValue::makeNotConstant();
  }
}

// Folds a reference by evaluating the initializer of the declaration it names. Nothing is cached,
// so the initializer is walked again at each reference.
ConstantValue ConstantWalker::evaluateDeclRef(const DeclRefExpr& node) {
  const Declaration* declaration = node.getDeclaration();
  if (declaration == nullptr || !declaration->isValueDeclaration()) {
    return ConstantValue::makeNotConstant();
  }
  const auto* value = static_cast<const ValueDecl*>(declaration);
  const AstType* type = value->getType();
  // The qualifier is read from the type as declared, before typedefs are stripped, and anything
  // other than CONST stops the fold because its value could change.
  if (type == nullptr || type->getQualifier() != TypeQualifier::CONST) {
    return ConstantValue::makeNotConstant();
  }
  // A file-scope const is a uniform the application may set, unless it is static.
  if (value->getKind() == DeclKind::VARIABLE && value->getOwner() != nullptr &&
      value->getOwner()->getTag() == DeclContextTag::TRANSLATION_UNIT &&
      value->getStorageClassCode() != STORAGE_STATIC) {
    return ConstantValue::makeNotConstant();
  }
  if (value->getInitializer() == nullptr) return ConstantValue::makeNotConstant();
  for (const Declaration* active : active_) {
    if (active == declaration) return ConstantValue::makeNotConstant();
  }

  // Every path through the nested evaluate call returns here, so push and pop stay paired. For a
  // local "const int n = n + 1", n is pushed, the inner reference to n finds it in the stack and
  // yields not-constant. In "n + n" the first reference has been popped before the second starts,
  // so a repeated use still folds.
  active_.push_back(declaration);
  ConstantValue result = evaluate(value->getInitializer());
  active_.pop_back();
  if (result.notConstant) return result;

  const AstType* stripped = type->stripTypedefs();
  if (!stripped->isNumeric()) return ConstantValue::makeNotConstant();
  // The reference has the declared type, not the initializer's: "static const int n = 2.7" reads
  // as 2.
  castConstantValue(result, stripped->getScalarCode());
  return result;
}

// Folds integer operands only. Each operator computes the value of the expression; increment and
// decrement change no stored constant.
ConstantValue ConstantWalker::evaluateUnary(const UnaryExpr& node) {
  ConstantValue value = evaluateConverted(node.getOperand(), node.getType());
  // Conversion to the node's type comes first, so a node of floating type ends here: a minus sign
  // applied to the literal 1.5 is not folded.
  if (value.notConstant || value.floating) return ConstantValue::makeNotConstant();

  const IntegerConstant& operand = value.integer;
  std::uint32_t result;
  switch (node.getOperator()) {
    case UnaryOperator::INCREMENT:
      result = operand.value + 1;
      break;
    case UnaryOperator::DECREMENT:
      result = operand.value - 1;
      break;
    case UnaryOperator::BITWISE_NOT:
      result = ~operand.value;
      break;
    case UnaryOperator::LOGICAL_NOT:
      result = operand.value == 0 ? 1 : 0;
      break;
    case UnaryOperator::PLUS:
      result = operand.value;
      break;
    case UnaryOperator::MINUS:
      // Unsigned subtraction wraps by definition, so 5 becomes 0xFFFFFFFB, the pattern of -5, and
      // the most negative value maps to itself without signed overflow.
      result = 0u - operand.value;
      break;
    default:
      return ConstantValue::makeNotConstant();
  }
  return ConstantValue::makeInteger(
      makeIntegerConstant(operand.width, operand.isSigned != 0, result));
}

// The condition is used as evaluated, without a conversion to bool, so a floating condition makes
// the whole expression not constant.
ConstantValue ConstantWalker::evaluateConditional(const ConditionalExpr& node) {
  ConstantValue condition = evaluate(node.getCondition());
  if (condition.notConstant || condition.floating) return ConstantValue::makeNotConstant();
  // Only the chosen side is evaluated. The other side may be non-constant or divide by zero
  // without spoiling the result or causing a diagnostic.
  const Expression* chosen = condition.integer.value != 0 ? node.getTrueValue() : node.getFalseValue();
  return evaluateConverted(chosen, node.getType());
}

void ConstantWalker::reportDivisionByZero(const BinaryExpr& node) {
  DiagnosticBuilder::startAt(engine_, node.getLocation(), diag::frontend::DIVISION_BY_ZERO_IN_EXPRESSION)
      .emit();
}

void ConstantWalker::evaluateBinary(ConstantValue& value, const BinaryExpr& node) {
  // Set before any early return, so whatever the caller passed in is overwritten and each failure
  // below leaves a not-constant value.
  value = ConstantValue::makeNotConstant();
  if (scalarTypeOf(node.getType()) == nullptr) return;

  // Both sides are evaluated, so a division by zero on the right is reported even when
  // the left is not constant.
  ConstantValue left = evaluate(node.getLeft());
  ConstantValue right = evaluate(node.getRight());
  if (left.notConstant || right.notConstant) return;

  const AstType* computation = node.getComputationType();
  if (computation == nullptr) return;
  computation = computation->stripTypedefs();
  if (!computation->isNumeric()) return;
  // Both sides take the computation type, which is read separately from the node's own type. With
  // int and float operands and a float computation type, 1 + 0.5 becomes 1.0 + 0.5 before folding.
  castConstantValue(left, computation->getScalarCode());
  castConstantValue(right, computation->getScalarCode());
  // Types without constants (void, long) leave nothing to fold.
  if (left.notConstant || right.notConstant) return;
  // Both values went through the same cast, so they must now be the same sort of number; a
  // mismatch would send one of them to a fold that reads the wrong record.
  checkInternal(left.floating == right.floating);

  value = left.floating ? foldFloats(left, right, node.getOperator())
                        : foldIntegers(left, right, node);
}

// Works on operands already converted to one type. Arithmetic runs on the unsigned patterns, where
// overflow wraps, and the sign matters only where it changes the answer: division, remainder and
// ordering.
ConstantValue ConstantWalker::foldIntegers(const ConstantValue& leftValue,
                                           const ConstantValue& rightValue,
                                           const BinaryExpr& node) {
  const IntegerConstant& left = leftValue.integer;
  const IntegerConstant& right = rightValue.integer;
  const BinaryOperator op = node.getOperator();
  checkInternal(op != BinaryOperator::NONE &&
                static_cast<std::uint32_t>(op) < BINARY_OPERATOR_COUNT);
  const bool isEquality = op == BinaryOperator::EQUAL || op == BinaryOperator::NOT_EQUAL;
  checkInternal(isEquality || left.width == right.width);

  const std::uint32_t a = left.value;
  const std::uint32_t b = right.value;
  const std::uint32_t width = left.width;
  const bool isSigned = left.isSigned != 0;
  // The left operand supplies the width and sign of the result; the check above has made sure that
  // the widths agree for everything but equality.
  const auto result = [&](std::uint32_t bits) {
    return ConstantValue::makeInteger(makeIntegerConstant(width, isSigned, bits));
  };
  const auto requireSameSignedness = [&] { checkInternal(left.isSigned == right.isSigned); };

  switch (op) {
    case BinaryOperator::ADD:
    case BinaryOperator::ADD_ASSIGN:
      return result(a + b);
    case BinaryOperator::SUBTRACT:
    case BinaryOperator::SUBTRACT_ASSIGN:
      return result(a - b);
    case BinaryOperator::MULTIPLY:
    case BinaryOperator::MULTIPLY_ASSIGN:
      return result(a * b);
    case BinaryOperator::DIVIDE:
    case BinaryOperator::DIVIDE_ASSIGN:
    case BinaryOperator::REMAINDER:
    case BinaryOperator::REMAINDER_ASSIGN: {
      requireSameSignedness();
      // The diagnostic is emitted from inside the fold, so it appears only when both operands
      // turned out to be constant.
      if (right.getSignExtended() == 0) {
        reportDivisionByZero(node);
        return ConstantValue::makeNotConstant();
      }
      const bool divide = op == BinaryOperator::DIVIDE || op == BinaryOperator::DIVIDE_ASSIGN;
      if (!isSigned) return result(divide ? a / b : a % b);
      // In 64 bits, so that the most negative value divided by -1 wraps instead of trapping.
      const std::int64_t x = left.getSignExtended();
      const std::int64_t y = right.getSignExtended();
      // C++ division truncates toward zero and the remainder follows the dividend: -7 / 2 gives -3
      // and -7 % 2 gives -1.
      return result(static_cast<std::uint32_t>(divide ? x / y : x % y));
    }
    case BinaryOperator::SHIFT_LEFT:
    case BinaryOperator::SHIFT_LEFT_ASSIGN:
      // C++ leaves a 32-bit shift by 32 or more undefined, so the count is capped at 31: 1 << 40
      // gives 0x80000000.
      return result(a << (b < 31 ? b : 31));
    case BinaryOperator::SHIFT_RIGHT:
    case BinaryOperator::SHIFT_RIGHT_ASSIGN:
      return result(a >> (b < 31 ? b : 31));
    case BinaryOperator::BITWISE_AND:
    case BinaryOperator::BITWISE_AND_ASSIGN:
      return result(a & b);
    case BinaryOperator::BITWISE_XOR:
    case BinaryOperator::BITWISE_XOR_ASSIGN:
      return result(a ^ b);
    case BinaryOperator::BITWISE_OR:
    case BinaryOperator::BITWISE_OR_ASSIGN:
      return result(a | b);
    case BinaryOperator::LOGICAL_AND:
      // Tests each side against zero instead of combining bits, so 2 && 4 is 1. The result keeps
      // the operands' type, unlike the comparisons, which go through makeTruth.
      return result(a != 0 && b != 0 ? 1 : 0);
    case BinaryOperator::LOGICAL_OR:
      return result(a != 0 || b != 0 ? 1 : 0);
    case BinaryOperator::COMMA:
    case BinaryOperator::ASSIGN:
      // The right operand is the value of both operators; for an assignment nothing is stored. The
      // left side must still have been constant, since evaluateBinary returned early otherwise.
      return rightValue;
    case BinaryOperator::LESS:
    case BinaryOperator::GREATER:
    case BinaryOperator::LESS_EQUAL:
    case BinaryOperator::GREATER_EQUAL: {
      requireSameSignedness();
      // Widening to 64 bits lets one set of comparisons serve both signs: the pattern 0xFFFFFFFF
      // against 1 compares as -1 < 1 when signed, but as 4294967295 > 1 when unsigned.
      const std::int64_t x = isSigned ? left.getSignExtended() : static_cast<std::int64_t>(a);
      const std::int64_t y = isSigned ? right.getSignExtended() : static_cast<std::int64_t>(b);
      switch (op) {
        case BinaryOperator::LESS:
          return makeTruth(x < y);
        case BinaryOperator::GREATER:
          return makeTruth(x > y);
        case BinaryOperator::LESS_EQUAL:
          return makeTruth(x <= y);
        default:
          return makeTruth(x >= y);
      }
    }
    case BinaryOperator::EQUAL:
      // Comparing the patterns suffices because both sides hold the same type, so no sign has to
      // be considered.
      return makeTruth(a == b);
    case BinaryOperator::NOT_EQUAL:
      return makeTruth(a != b);
    case BinaryOperator::NONE:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

ConstantValue ConstantWalker::foldFloats(const ConstantValue& leftValue,
                                         const ConstantValue& rightValue, BinaryOperator op) {
  // The result takes its kind from the left operand alone, so unequal kinds would store it in the
  // wrong one.
  checkInternal(leftValue.floatValue.kind == rightValue.floatValue.kind);
  const double x = leftValue.floatValue.toDouble();
  const double y = rightValue.floatValue.toDouble();
  // The arithmetic is done in double and brought to the operands' kind once, when the result is
  // stored.
  const auto result = [&](double number) {
    FloatConstant constant;
    constant.initFromDouble(leftValue.floatValue.kind, number);
    return ConstantValue::makeFloating(constant);
  };

  switch (op) {
    case BinaryOperator::ADD:
    case BinaryOperator::ADD_ASSIGN:
      return result(x + y);
    case BinaryOperator::SUBTRACT:
    case BinaryOperator::SUBTRACT_ASSIGN:
      return result(x - y);
    case BinaryOperator::MULTIPLY:
    case BinaryOperator::MULTIPLY_ASSIGN:
      return result(x * y);
    case BinaryOperator::DIVIDE:
    case BinaryOperator::DIVIDE_ASSIGN:
      // Unlike the integer fold, there is no test for a zero divisor and no diagnostic; the double
      // quotient is kept as it comes out.
      return result(x / y);
    case BinaryOperator::REMAINDER:
    case BinaryOperator::REMAINDER_ASSIGN:
      // The quotient is truncated toward zero, so the remainder takes the sign of x: for 7.5 and
      // 2, 3.75 truncates to 3 and leaves 1.5; for -7.5 and 2 it leaves -1.5.
      return result(x - y * std::trunc(x / y));
    case BinaryOperator::LOGICAL_AND:
      return makeTruth(x != 0 && y != 0);
    case BinaryOperator::LOGICAL_OR:
      return makeTruth(x != 0 || y != 0);
    case BinaryOperator::COMMA:
    case BinaryOperator::ASSIGN:
      return rightValue;
    case BinaryOperator::LESS:
      return makeTruth(x < y);
    case BinaryOperator::GREATER:
      return makeTruth(x > y);
    case BinaryOperator::LESS_EQUAL:
      return makeTruth(x <= y);
    case BinaryOperator::GREATER_EQUAL:
      return makeTruth(x >= y);
    case BinaryOperator::EQUAL:
      return makeTruth(x == y);
    case BinaryOperator::NOT_EQUAL:
      return makeTruth(x != y);
    case BinaryOperator::SHIFT_LEFT:
    case BinaryOperator::SHIFT_RIGHT:
    case BinaryOperator::BITWISE_AND:
    case BinaryOperator::BITWISE_XOR:
    case BinaryOperator::BITWISE_OR:
    case BinaryOperator::SHIFT_LEFT_ASSIGN:
    case BinaryOperator::SHIFT_RIGHT_ASSIGN:
    case BinaryOperator::BITWISE_AND_ASSIGN:
    case BinaryOperator::BITWISE_XOR_ASSIGN:
    case BinaryOperator::BITWISE_OR_ASSIGN:
      // Bit operations have no floating meaning; the operator checks reject them first.
      return ConstantValue::makeNotConstant();
    case BinaryOperator::NONE:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace

// ---- Values -----------------------------------------------------------------------------

ConstantEvalResult::ConstantEvalResult() {
  // Both records start as valid zeros, because an evaluation fills in at most one of them.
  integer.initSigned(WORD_BITS, 0);
  floating.initFromDouble(FloatKind::FLOAT, 0.0);
}

IntegerConstant ConstantEvalResult::toIntegerConstant() const {
  // The notConstant flag is not consulted, so callers should test it first; after a failed
  // evaluation into a fresh result this returns a signed 0.
  if (!isFloating) return integer;
  IntegerConstant result;
  result.initFromFloat(WORD_BITS, floating);
  return result;
}

ConstantValue ConstantValue::makeNotConstant() {
  ConstantValue value;
  value.notConstant = 1;
  // The number records are filled although they carry no meaning here, so that a not-constant
  // value can be copied like any other.
  value.integer.initSigned(WORD_BITS, 0);
  value.floatValue.initFromDouble(FloatKind::DOUBLE, 0.0);
  return value;
}

ConstantValue ConstantValue::makeInteger(const IntegerConstant& integer) {
  ConstantValue value;
  value.integer = integer;
  value.floatValue.initFromDouble(FloatKind::DOUBLE, 0.0);
  return value;
}

ConstantValue ConstantValue::makeFloating(const FloatConstant& constant) {
  ConstantValue value;
  value.floating = 1;
  // castConstantValue reads the sign of this record to choose its conversion, so the signed zero
  // sends floating values through the signed 32-bit path.
  value.integer.initSigned(WORD_BITS, 0);
  value.floatValue = constant;
  return value;
}

// ---- Conversions ------------------------------------------------------------------------

void castConstantValue(ConstantValue& value, ScalarCode code) {
  if (value.notConstant) return;
  // Both forms of the number are computed before the switch, because the lambdas below replace the
  // value they were read from.
  double number;
  std::uint32_t bits;
  if (value.floating) {
    number = value.floatValue.toDouble();
    bits = value.integer.isSigned ? convertToSigned32(number) : convertToUnsigned32(number);
  } else {
    bits = value.integer.value;
    // A signed integer keeps its sign on the way to a floating type.
    number = value.integer.isSigned ? static_cast<double>(value.integer.getSignExtended())
                                    : static_cast<double>(bits);
  }

  const auto toInteger = [&](std::uint32_t width, bool isSigned, std::uint32_t integerBits) {
    value = ConstantValue::makeInteger(makeIntegerConstant(width, isSigned, integerBits));
  };
  const auto toFloating = [&](FloatKind kind) {
    FloatConstant constant;
    constant.initFromDouble(kind, number);
    value = ConstantValue::makeFloating(constant);
  };

  switch (code) {
    case ScalarCode::VOID:
    // A 64-bit integer does not fit the constant record; such a value is not folded.
    case ScalarCode::LONG:
      value = ConstantValue::makeNotConstant();
      return;
    case ScalarCode::BOOL:
      // Any nonzero pattern becomes exactly 1, so the integer 2 converts to 1.
      return toInteger(1, false, bits != 0 ? 1 : 0);
    case ScalarCode::CHAR:
    case ScalarCode::UNSIGNED_CHAR:
      return toInteger(8, false, bits);
    case ScalarCode::SHORT:
      return toInteger(16, true, bits);
    case ScalarCode::INT:
    case ScalarCode::CINT:
      return toInteger(32, true, bits);
    case ScalarCode::UNSIGNED_SHORT:
      return toInteger(16, false, bits);
    case ScalarCode::UNSIGNED_INT:
    case ScalarCode::UNSIGNED_CINT:
    case ScalarCode::UNSIGNED_LONG:
    case ScalarCode::DWORD:
      return toInteger(32, false, bits);
    case ScalarCode::FIXED:
      return toFloating(FloatKind::FIXED);
    case ScalarCode::HALF:
      return toFloating(FloatKind::HALF);
    case ScalarCode::FLOAT:
    case ScalarCode::CFLOAT:
      return toFloating(FloatKind::FLOAT);
    case ScalarCode::DOUBLE:
      return toFloating(FloatKind::DOUBLE);
    case ScalarCode::INVALID:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// ---- Entry points -----------------------------------------------------------------------

void evaluateConstantExpression(ConstantEvalResult& result, const Expression* expression,
                                DiagnosticEngine& engine) {
  // A new walker starts with an empty stack of active declarations, so the guard against
  // self-reference covers one call and is not shared between calls.
  ConstantWalker walker(engine);
  const ConstantValue value = walker.evaluate(expression);
  if (value.notConstant) {
    // Flags are only ever set here, never cleared, so the caller must pass a freshly constructed
    // result; a reused one would keep the state of the previous evaluation.
    result.notConstant = 1;
  } else if (value.floating) {
    result.isFloating = 1;
    result.floating = value.floatValue;
  } else {
    result.integer = value.integer;
  }
}

// Folds a single binary node for a caller that already holds one. The incoming value is not read,
// only replaced.
void evaluateBinaryConstant(ConstantValue& value, const BinaryExpr& node, DiagnosticEngine& engine) {
  ConstantWalker walker(engine);
  walker.evaluateBinary(value, node);
}

}  // namespace vorna
