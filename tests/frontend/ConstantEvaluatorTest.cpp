// Constant-expression evaluation: one table of folded expressions (integer and floating
// arithmetic, conversions, const declarations, the division-by-zero diagnostic and the
// expressions that are not constant), then the result record's own conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstContext.h"
#include "frontend/ConstantEvaluator.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "preprocessor/IdentifierTable.h"
#include "support/AstTestFixture.h"
#include "support/CapturingConsumer.h"
#include "support/MessageLanguage.h"

namespace vorna {
namespace {

// Given to binary nodes alone, while the other nodes get an empty location. A division diagnostic
// found at this place must therefore have taken it from the operator and not from an operand.
constexpr SourceLocation OPERATOR_LOCATION{1, 42};

// Takes the place that the source manager has in a real front half. Answering false everywhere
// makes each location count as the user's own text, so no buffers have to be registered for these
// hand-made nodes.
class UserText : public DiagnosticLocationResolver {
public:
  bool isInLibraryText(SourceLocation) const override { return false; }
};

// What an evaluation must give.
struct Expected {
  // The kind decides which of the other fields are compared: width, sign and bits for INTEGER,
  // floatKind and number for FLOATING, and none of them for NOT_CONSTANT. The count of division
  // diagnostics is checked for every kind.
  enum Kind { NOT_CONSTANT, INTEGER, FLOATING } kind = NOT_CONSTANT;
  std::uint16_t width = 0;
  bool isSigned = false;
  // Holds the raw pattern and not a signed value, so -1 in 32 bits is 0xFFFFFFFF. Narrower results
  // are written without sign extension: (short)70000 is expected as 70000 & 0xFFFF = 4464.
  std::uint32_t bits = 0;
  FloatKind floatKind = FloatKind::FLOAT;
  double number = 0;
  // Zero by default, so a row that says nothing about diagnostics also asserts that none were
  // reported.
  std::uint32_t divisionDiagnostics = 0;
};

Expected notConstant(std::uint32_t divisionDiagnostics = 0) {
  Expected e;
  e.divisionDiagnostics = divisionDiagnostics;
  return e;
}
Expected integer(std::uint16_t width, bool isSigned, std::uint32_t bits) {
  Expected e;
  e.kind = Expected::INTEGER;
  e.width = width;
  e.isSigned = isSigned;
  e.bits = bits;
  return e;
}
// The cast keeps the two's complement pattern, so signed32(-3) expects the bits 0xFFFFFFFD with
// the signed flag set.
Expected signed32(std::int32_t value) { return integer(32, true, static_cast<std::uint32_t>(value)); }
// Comparisons yield an unsigned 32-bit 0 or 1. This differs from a cast to bool or the literal
// true, for which the table expects a width of 1.
Expected truth(bool value) { return integer(32, false, value ? 1 : 0); }
Expected floating(FloatKind kind, double number) {
  Expected e;
  e.kind = Expected::FLOATING;
  e.floatKind = kind;
  e.number = number;
  return e;
}

// Builds expression trees by hand with the node factories instead of parsing text. This allows
// shapes that are hard to reach from a program, such as a reference without a declaration or an
// operator value outside the usual range. The nodes belong to the context of the base fixture, so
// the tests never free them.
class ConstantEvaluatorTest : public testing::AstTest {
protected:
  void SetUp() override {
    AstTest::SetUp();
    language_.emplace();
    engine_ = DiagnosticEngine::create(&consumer_, &*language_, nullptr, &sources_);
    engine_->addCatalogue(createFrontEndCatalogue());
    // The unit is created in the base fixture's context, which is why the base must be set up
    // first. It is the default owner of the variables made below.
    unit_ = Declaration::createTranslationUnit(*context_);
  }
  void TearDown() override {
    // The engine was given the address of the language scope, so it is destroyed before the scope
    // ends.
    engine_.reset();
    language_.reset();
    AstTest::TearDown();
  }

  AstType* type(ScalarCode code, TypeQualifier qualifier = TypeQualifier::NONE) {
    return context_->getTypeContext().getScalarType(code, qualifier);
  }
  // The constant is 32 bits wide whatever the code. Any code other than INT also clears the signed
  // flag, so number(7, UNSIGNED_INT) is an unsigned 7, and a narrower type has to be reached
  // through cast().
  Expression* number(std::int32_t value, ScalarCode code = ScalarCode::INT) {
    IntegerConstant constant;
    constant.initSigned(32, static_cast<std::uint32_t>(value));
    if (code != ScalarCode::INT) constant.isSigned = 0;
    return IntLiteralExpr::create(*context_, constant, {}, type(code), false);
  }
  // The kind sets the precision of the stored constant and the code sets the type of the node.
  // They are separate parameters, so callers have to pass a matching pair, such as HALF with HALF.
  Expression* real(double value, FloatKind kind = FloatKind::FLOAT, ScalarCode code = ScalarCode::FLOAT) {
    FloatConstant constant;
    constant.initFromDouble(kind, value);
    return FloatLiteralExpr::create(*context_, constant, {}, type(code), false);
  }
  Expression* cast(ScalarCode code, Expression* operand) {
    return CastExpr::create(*context_, type(code), {}, {}, operand, {});
  }
  // A binary node has two types: the one its operands are computed in and the one of its result.
  // Without an explicit result both are the same. Comparisons need the difference, since 3 < 5 is
  // computed in INT but has the type BOOL.
  Expression* binary(BinaryOperator op, Expression* left, Expression* right,
                     ScalarCode computation = ScalarCode::INT, std::optional<ScalarCode> result = {}) {
    return BinaryExpr::create(*context_, type(result.value_or(computation)), type(computation), op,
                              OPERATOR_LOCATION, left, right);
  }
  Expression* compare(BinaryOperator op, Expression* left, Expression* right, ScalarCode computation) {
    return binary(op, left, right, computation, ScalarCode::BOOL);
  }
  Expression* unary(UnaryOperator op, Expression* operand, ScalarCode code = ScalarCode::INT) {
    return UnaryExpr::create(*context_, type(code), op, {}, operand, false);
  }
  // Builds a minus applied to a positive literal, the way source text would be parsed, so every
  // row that uses it depends on the folding of unary minus too.
  Expression* negative(std::int32_t value) { return unary(UnaryOperator::MINUS, number(value)); }
  // The type is INT whatever the branches are, so a floating branch has to be converted when it is
  // chosen: 0 ? 2 : 3.9 gives 3.
  Expression* conditional(Expression* condition, Expression* a, Expression* b) {
    return ConditionalExpr::create(*context_, type(ScalarCode::INT), condition, {}, a, {}, b);
  }
  Expression* construct(AstType* constructed, std::vector<Expression*> arguments) {
    // There is one comma fewer than arguments. The test for more than one keeps an empty list from
    // computing 0 - 1 in an unsigned type, which would ask for an enormous vector.
    std::vector<SourceLocation> commas(arguments.size() > 1 ? arguments.size() - 1 : 0);
    return ConstructorExpr::create(*context_, constructed, {}, {}, static_cast<std::uint32_t>(arguments.size()),
                                   arguments.data(), commas.data(), {});
  }
  Expression* namedCast(NamedCastMode mode, ScalarCode code, Expression* operand) {
    const SourceLocation locations[6] = {};
    return NamedCastExpr::create(*context_, mode, locations, type(code), operand);
  }
  // A variable of the translation unit (or of another context) with an initializer.
  VariableDecl* variable(AstType* declared, std::uint32_t storage, Expression* initializer,
                         DeclContext* owner = nullptr) {
    // Every variable is called N, since the evaluator is led to it by the declaration in the
    // reference and not by a lookup of its name. Without an owner it is placed at file scope.
    VariableDecl* v = Declaration::createVariable(*context_, &identifiers_->get(StringRef("N")), {1, 3},
                                                  declared, record(storage), record(DIRECTION_NONE), nullptr,
                                                  owner ? owner : &unit_->getContext());
    // A null initializer leaves the variable without one. That serves the row that tests this
    // state, and the self-referring variable, whose initializer can be built only after the
    // variable exists.
    if (initializer) v->setInitializer(initializer, {});
    return v;
  }
  Expression* reference(Declaration* declaration) { return DeclRefExpr::create(*context_, declaration, {}); }

  // The resolver and the consumer are plain members handed to the engine by address, and they
  // outlive it because TearDown() resets the engine first.
  UserText sources_;
  testing::CapturingConsumer consumer_;
  std::optional<MessageLanguageScope> language_;
  UniquePtr<DiagnosticEngine> engine_;
  TranslationUnitDecl* unit_ = nullptr;
};

// Each row is a finished tree with the result it must fold to, and one loop evaluates and compares
// them all. Rows share the context and the engine but no results, so their order does not matter.
TEST_F(ConstantEvaluatorTest, FoldsTheTable) {
  using Op = BinaryOperator;
  using S = ScalarCode;
  // Makes the const types for the declaration rows, which show when a variable can be folded.
  // Static together with const works at file scope, const alone works only inside a function, and
  // static alone does not work. A missing initializer or the type long also makes the reference
  // not constant.
  const TypeQualifier constant = TypeQualifier::CONST;
  // Floating division by zero follows the usual arithmetic and folds to infinity without a
  // diagnostic, whereas integer division by zero is reported and is not constant.
  const double infinity = std::numeric_limits<double>::infinity();

  // Serves two rows: its body is the owner of the const variable declared in a function, and the
  // function itself is the callee of the call that must not fold.
  FunctionDecl* function = Declaration::createFunction(
      *context_, &identifiers_->get(StringRef("main")), {1, 1}, type(S::VOID), record(STORAGE_NONE), nullptr,
      false, {}, false, {}, record(MSAA_NONE), &unit_->getContext(), nullptr);
  // The variable must exist before an expression can refer to it, so its initializer N + 1 is
  // attached in a second step. Evaluating it leads back to N, and the row expects the evaluation
  // to stop with a result that is not constant.
  VariableDecl* selfReferent = variable(type(S::INT, constant), STORAGE_STATIC, nullptr);
  selfReferent->setInitializer(binary(Op::ADD, reference(selfReferent), number(1)), {});
  Expression* arguments[] = {number(1)};

  struct Case {
    const char* what;
    Expression* expression;
    Expected expected;
  };
  // Integer division truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1, since -3 * 2 - 1 = -7.
  // A shift count of 40 acts as 31, so 1 << 40 becomes 0x80000000, which is INT32_MIN. Right
  // shifts bring in zeros even for signed values, so -1 >> 28 is 0xF. Narrowing keeps the low
  // bits, so (char)300 is 300 - 256 = 44. The largest unsigned value has no exact float and rounds
  // up to 4294967296.
  const Case cases[] = {
      // Integer arithmetic.
      {"7 / 2", binary(Op::DIVIDE, number(7), number(2)), signed32(3)},
      {"-7 / 2", binary(Op::DIVIDE, negative(7), number(2)), signed32(-3)},
      {"-7 % 2", binary(Op::REMAINDER, negative(7), number(2)), signed32(-1)},
      {"7u / 0", binary(Op::DIVIDE, number(7, S::UNSIGNED_INT), number(0, S::UNSIGNED_INT), S::UNSIGNED_INT),
       notConstant(1)},
      {"7 %= 0", binary(Op::REMAINDER_ASSIGN, number(7), number(0)), notConstant(1)},
      {"INT_MIN / -1 wraps", binary(Op::DIVIDE, number(INT32_MIN), negative(1)), signed32(INT32_MIN)},
      {"1 << 40 shifts by 31", binary(Op::SHIFT_LEFT, number(1), number(40)), signed32(INT32_MIN)},
      {"(unsigned short)0xFFFF >> 4",
       binary(Op::SHIFT_RIGHT, cast(S::UNSIGNED_SHORT, number(0xFFFF)), number(4), S::UNSIGNED_SHORT),
       integer(16, false, 0x0FFF)},
      {"-1 >> 28 shifts in zeros", binary(Op::SHIFT_RIGHT, negative(1), number(28)), signed32(0xF)},
      {"6 & 3 | 8 ^ 1", binary(Op::BITWISE_OR, binary(Op::BITWISE_AND, number(6), number(3)),
                               binary(Op::BITWISE_XOR, number(8), number(1))),
       signed32(11)},
      {"2 && 3 keeps the operand type", binary(Op::LOGICAL_AND, number(2), number(3)), signed32(1)},
      {"0 || 0", binary(Op::LOGICAL_OR, number(0), number(0)), signed32(0)},
      {"(1, 2)", binary(Op::COMMA, number(1), number(2)), signed32(2)},
      {"3 < 5", compare(Op::LESS, number(3), number(5), S::INT), truth(true)},
      {"-1 < 1 signed", compare(Op::LESS, negative(1), number(1), S::INT), truth(true)},
      {"-1u < 1 unsigned", compare(Op::LESS, cast(S::UNSIGNED_INT, negative(1)), number(1, S::UNSIGNED_INT),
                                   S::UNSIGNED_INT),
       truth(false)},
      {"4 != 4", compare(Op::NOT_EQUAL, number(4), number(4), S::INT), truth(false)},
      {"~0", unary(UnaryOperator::BITWISE_NOT, number(0)), signed32(-1)},
      {"!5", unary(UnaryOperator::LOGICAL_NOT, number(5)), signed32(0)},
      {"++0x7FFFFFFF wraps", unary(UnaryOperator::INCREMENT, number(INT32_MAX)), signed32(INT32_MIN)},
      {"a unary operator beyond the table", unary(static_cast<UnaryOperator>(7), number(1)), notConstant()},

      // Conversions.
      {"(char)300", cast(S::CHAR, number(300)), integer(8, false, 44)},
      {"(bool)5", cast(S::BOOL, number(5)), integer(1, false, 1)},
      {"(short)70000", cast(S::SHORT, number(70000)), integer(16, true, 70000 & 0xFFFF)},
      {"(int)2.7", cast(S::INT, real(2.7)), signed32(2)},
      {"(int)-2.7", cast(S::INT, real(-2.7)), signed32(-2)},
      {"(float)-1 keeps the sign", cast(S::FLOAT, negative(1)), floating(FloatKind::FLOAT, -1.0)},
      {"(half)-2", cast(S::HALF, negative(2)), floating(FloatKind::HALF, -2.0)},
      {"(float)0xFFFFFFFFu", cast(S::FLOAT, cast(S::UNSIGNED_INT, negative(1))),
       floating(FloatKind::FLOAT, 4294967296.0)},
      {"(double)1.5", cast(S::DOUBLE, real(1.5)), floating(FloatKind::DOUBLE, 1.5)},
      {"(long)5 is not folded", cast(S::LONG, number(5)), notConstant()},
      {"arithmetic in long is not folded", binary(Op::ADD, number(1), number(2), S::LONG), notConstant()},
      {"(void)1", cast(S::VOID, number(1)), notConstant()},
      {"static_cast<int>(2.9)", namedCast(NamedCastMode::STATIC_CAST, S::INT, real(2.9)), signed32(2)},
      {"bit_cast<int>(1.0)", namedCast(NamedCastMode::BIT_CAST, S::INT, real(1.0)), notConstant()},
      {"int(3.5)", construct(type(S::INT), {real(3.5)}), signed32(3)},
      {"int(1, 2)", construct(type(S::INT), {number(1), number(2)}), notConstant()},
      {"'A'", CharLiteralExpr::create(*context_, 'A', {}, type(S::CHAR)), integer(8, true, 65)},
      {"true", BoolLiteralExpr::create(*context_, 1, {}, type(S::BOOL)), integer(1, false, 1)},
      {"(7) unconverted", ParenExpr::create(*context_, type(S::FLOAT), {}, number(7), {}), signed32(7)},

      // Floating arithmetic.
      {"1.0 / 0.0", binary(Op::DIVIDE, real(1.0), real(0.0), S::FLOAT), floating(FloatKind::FLOAT, infinity)},
      {"5.5 % 2.0", binary(Op::REMAINDER, real(5.5), real(2.0), S::FLOAT), floating(FloatKind::FLOAT, 1.5)},
      {"1.5h + 2.0h", binary(Op::ADD, real(1.5, FloatKind::HALF, S::HALF), real(2.0, FloatKind::HALF, S::HALF),
                             S::HALF),
       floating(FloatKind::HALF, 3.5)},
      {"2.0 == 2.0", compare(Op::EQUAL, real(2.0), real(2.0), S::FLOAT), truth(true)},
      {"1.0 && 0.0", binary(Op::LOGICAL_AND, real(1.0), real(0.0), S::FLOAT, S::BOOL), truth(false)},
      {"1.0 & 2.0 has no floating meaning", binary(Op::BITWISE_AND, real(1.0), real(2.0), S::FLOAT),
       notConstant()},
      {"-1.5", unary(UnaryOperator::MINUS, real(1.5), S::FLOAT), notConstant()},

      // Conditionals.
      {"1 ? 2 : 1 / 0", conditional(number(1), number(2), binary(Op::DIVIDE, number(1), number(0))), signed32(2)},
      {"0 ? 2 : 3.9", conditional(number(0), number(2), real(3.9)), signed32(3)},
      {"1.0 ? 2 : 3", conditional(real(1.0), number(2), number(3)), notConstant()},

      // Declarations.
      {"static const int = 4", reference(variable(type(S::INT, constant), STORAGE_STATIC, number(4))), signed32(4)},
      {"static const int = 2.7", reference(variable(type(S::INT, constant), STORAGE_STATIC, real(2.7))),
       signed32(2)},
      {"const int at file scope", reference(variable(type(S::INT, constant), STORAGE_NONE, number(4))),
       notConstant()},
      {"const int in a function",
       reference(variable(type(S::INT, constant), STORAGE_NONE, number(4), &function->getBodyContext())),
       signed32(4)},
      {"static int", reference(variable(type(S::INT), STORAGE_STATIC, number(4))), notConstant()},
      {"static const int without initializer", reference(variable(type(S::INT, constant), STORAGE_STATIC, nullptr)),
       notConstant()},
      {"static const long", reference(variable(type(S::LONG, constant), STORAGE_STATIC, number(3))), notConstant()},
      {"a const that refers to itself", reference(selfReferent), notConstant()},
      {"a reference without declaration", reference(nullptr), notConstant()},

      // Not constant at all.
      {"a float3 constructor", construct(context_->getTypeContext().getVectorType(S::FLOAT, 3), {real(1), real(2), real(3)}),
       notConstant()},
      {"a string", StringLiteralExpr::create(*context_, "s", 1, {}, context_->getTypeContext().getStringType()), notConstant()},
      {"a call", CallExpr::create(*context_, type(S::FLOAT), function, nullptr, nullptr, {}, {}, 1, arguments,
                                  nullptr, {}),
       notConstant()},
      {"a sub-script", SubscriptExpr::create(*context_, type(S::INT), number(1), {}, number(0), {}), notConstant()},
      {"a name", NameExpr::create(*context_, &identifiers_->get(StringRef("Linear")), {}), notConstant()},
      {"a division by zero inside", binary(Op::ADD, number(1), binary(Op::DIVIDE, number(1), number(0))),
       notConstant(1)},
      {"a division by zero beside a name",
       binary(Op::ADD, NameExpr::create(*context_, &identifiers_->get(StringRef("x")), {}),
              binary(Op::DIVIDE, number(1), number(0))),
       notConstant(1)},
  };

  for (const Case& c : cases) {
    // The consumer gathers across evaluations, so it is emptied to make the count below belong to
    // this row alone.
    consumer_.clear();
    ConstantEvalResult result;
    evaluateConstantExpression(result, c.expression, *engine_);
    // The count also shows which operands were visited. In 1 ? 2 : 1 / 0 the branch not taken must
    // stay silent, so zero is expected. A division by zero beside a name is still reported once,
    // so a left operand that is not constant does not stop the visit to the right one.
    ASSERT_EQ(consumer_.size(), c.expected.divisionDiagnostics) << c.what;
    for (const testing::CapturedDiagnostic& d : consumer_.diagnostics()) {
      EXPECT_EQ(d.number, 6449u) << c.what;
      EXPECT_EQ(d.text, "division by zero in expression");
      EXPECT_EQ(d.location, OPERATOR_LOCATION);
    }
    switch (c.expected.kind) {
      case Expected::NOT_CONSTANT:
        // A result that is not constant must also have its floating flag clear, even when the
        // operands were floating, as in -1.5.
        EXPECT_EQ(result.notConstant, 1) << c.what;
        EXPECT_EQ(result.isFloating, 0) << c.what;
        break;
      case Expected::INTEGER:
        // These two checks are assertions because the integer fields compared next would mean
        // nothing for a floating or failed result.
        ASSERT_EQ(result.notConstant, 0) << c.what;
        ASSERT_EQ(result.isFloating, 0) << c.what;
        EXPECT_EQ(result.integer.width, c.expected.width) << c.what;
        EXPECT_EQ(result.integer.isSigned != 0, c.expected.isSigned) << c.what;
        EXPECT_EQ(result.integer.value, c.expected.bits) << c.what;
        break;
      case Expected::FLOATING:
        ASSERT_EQ(result.notConstant, 0) << c.what;
        ASSERT_EQ(result.isFloating, 1) << c.what;
        EXPECT_EQ(result.floating.kind, c.expected.floatKind) << c.what;
        // Exact comparison is sound here: the expected numbers, such as 3.5 as half or 4294967296
        // as float, are represented without rounding in their kinds.
        EXPECT_EQ(result.floating.toDouble(), c.expected.number) << c.what;
        break;
    }
  }
}

TEST_F(ConstantEvaluatorTest, ResultRecord) {
  // A new record already reads as a constant: a signed 32-bit integer, with a float zero beside
  // it. Code that fails to evaluate therefore has to set notConstant explicitly.
  ConstantEvalResult fresh;
  EXPECT_EQ(fresh.isFloating, 0);
  EXPECT_EQ(fresh.notConstant, 0);
  EXPECT_EQ(fresh.integer.width, 32);
  EXPECT_EQ(fresh.integer.isSigned, 1);
  EXPECT_EQ(fresh.floating.kind, FloatKind::FLOAT);
  EXPECT_EQ(fresh.floating.toDouble(), 0.0);

  struct Case {
    double value;
    std::int32_t expected;
  };
  // Conversion to an integer truncates toward zero and clamps at the ends of the range. 2.7 gives
  // 2 and -2.7 gives -2, while 3e9 lies above 2147483647 and becomes INT32_MAX instead of
  // wrapping.
  const Case cases[] = {{2.7, 2}, {-2.7, -2}, {3e9, INT32_MAX}, {-3e9, INT32_MIN}};
  for (const Case& c : cases) {
    ConstantEvalResult result;
    evaluateConstantExpression(result, real(c.value, FloatKind::DOUBLE, ScalarCode::DOUBLE), *engine_);
    const IntegerConstant converted = result.toIntegerConstant();
    EXPECT_EQ(converted.isSigned, 1);
    EXPECT_EQ(converted.getSignExtended(), c.expected) << c.value;
  }
  ConstantEvalResult whole;
  // An integer result takes the other path through toIntegerConstant() and must come out with its
  // value unchanged.
  evaluateConstantExpression(whole, number(9), *engine_);
  EXPECT_EQ(whole.toIntegerConstant().value, 9u);
}

TEST_F(ConstantEvaluatorTest, CastingInPlace) {
  // The pattern 0xFFFFFFFF with the signed flag set means -1, so the cast to double must give
  // -1.0. Ignoring the flag would give 4294967295.0.
  ConstantValue value = ConstantValue::makeInteger(IntegerConstant{32, 1, 0xFFFFFFFF});
  castConstantValue(value, ScalarCode::DOUBLE);
  ASSERT_EQ(value.floating, 1);
  EXPECT_EQ(value.floatValue.toDouble(), -1.0);
  // A floating value keeps a signed 32-bit zero in its integer part.
  EXPECT_EQ(value.integer.width, 32);
  EXPECT_EQ(value.integer.value, 0u);
  // Casting -1.0 back to unsigned yields the wrapped pattern 0xFFFFFFFF and not a clamped 0.
  castConstantValue(value, ScalarCode::UNSIGNED_INT);
  EXPECT_EQ(value.integer.value, 0xFFFFFFFFu);

  // A code that the cast does not accept raises a fatal error. This is a harder failure than in
  // the table, where casts to long or void simply give a result that is not constant.
  EXPECT_THROW(castConstantValue(value, ScalarCode::INVALID), FatalErrorSignal);
  EXPECT_THROW(castConstantValue(value, static_cast<ScalarCode>(19)), FatalErrorSignal);

  // Being not constant survives a cast: the flag is still set afterwards, so callers may chain
  // conversions and check it once at the end.
  ConstantValue nothing = ConstantValue::makeNotConstant();
  EXPECT_EQ(nothing.floatValue.kind, FloatKind::DOUBLE);
  castConstantValue(nothing, ScalarCode::INT);
  EXPECT_EQ(nothing.notConstant, 1);
}

TEST_F(ConstantEvaluatorTest, EvaluatesABinaryNodeDirectly) {
  ConstantValue value;
  // binary() returns the general Expression pointer, but the function under test takes a
  // BinaryExpr. The downcast is valid because binary() creates exactly that node.
  auto* node = static_cast<BinaryExpr*>(binary(BinaryOperator::MULTIPLY, number(6), number(7)));
  // Calls the binary step without the general entry point. It writes a ConstantValue, the form
  // that castConstantValue() works on, instead of the result record used by the table.
  evaluateBinaryConstant(value, *node, *engine_);
  EXPECT_EQ(value.notConstant, 0);
  EXPECT_EQ(value.integer.value, 42u);
}

}  // namespace
}  // namespace vorna
