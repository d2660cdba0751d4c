// Value property queries: integral values, constant expressions with their memo, and the
// values behind invariant varying outputs.
#include <gtest/gtest.h>

#include <string>

#include "ir/IrAnnotation.h"
#include "ir/ProgramBinding.h"
#include "ir/ValueQueries.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Each test starts with a fresh function "f" and builds its value graph by hand in that function's
// entry block. The helpers create an instruction first and set its operands afterwards, which is
// what lets a test build a cycle.
class ValueQueriesTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    function_ = makeFunction("f");
    block_ = function_->getEntryBlock();
  }

  // The result takes its type from a alone; b is not checked against it, so both should have the
  // same type.
  IrInstruction* binary(IrOpcode opcode, IrValue* a, IrValue* b) {
    IrInstruction* instruction =
        IrBinaryInstruction::create(block_, opcode, a->getType(), SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  IrInstruction* unary(IrOpcode opcode, IrValue* a) {
    IrInstruction* instruction =
        IrUnaryInstruction::create(block_, opcode, a->getType(), SourceLocation());
    instruction->setOperand(0, a);
    return instruction;
  }
  // The type comes from a, which therefore must not be null. b may be null, either to be filled in
  // later when a loop is closed or to leave the operand empty on purpose.
  IrInstruction* phi(IrValue* a, IrValue* b) {
    IrInstruction* instruction =
        IrPhiInstruction::create(block_, a->getType(), 2, SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  // The cast is unchecked, so address must have a pointer type; the result has the type pointed
  // to.
  IrInstruction* load(IrValue* address) {
    auto* pointer = static_cast<IrPointerType*>(address->getType());
    IrInstruction* instruction =
        IrLdInstruction::create(block_, pointer->getPointee(), SourceLocation());
    instruction->setOperand(0, address);
    return instruction;
  }
  // Operand 0 is the value written and operand 1 the address.
  IrInstruction* store(IrValue* stored, IrValue* address) {
    IrInstruction* instruction = IrStInstruction::create(block_, SourceLocation());
    instruction->setOperand(0, stored);
    instruction->setOperand(1, address);
    return instruction;
  }
  static IrValue* floats(double a, double b) {
    FloatConstant components[2];
    components[0].initFromDouble(FloatKind::FLOAT, a);
    components[1].initFromDouble(FloatKind::FLOAT, b);
    return IrFloatVectorConstant::get(components, 2);
  }
  IrGlobalConstant* global(const char* name) {
    return IrGlobalConstant::create(module()->getFirstConstantBuffer(),
                                    ptr(IrArrayType::get(4, f32(1)), 1), name, SourceLocation());
  }

  IrFunction* function_ = nullptr;
  // The helpers create their instructions here, so it must be set before any of them is used.
  IrBasicBlock* block_ = nullptr;
};

TEST_F(ValueQueriesTest, IntegralValues) {
  IrValue* x = value(f32(1), 1);
  IrValue* whole = unary(IrOpcode::FLR, x);
  // Both inputs are whole, so the PHI counts as integral by itself. It also serves below as both
  // operands of one ADD, where the expected answer turns to false.
  IrValue* twice = phi(whole, f32Splat(2.0, 1));

  IrCmovInstruction* pickWhole =
      IrCmovInstruction::create(block_, f32(1), IrCompareCondition::LT, SourceLocation());
  // Operands 0 and 1 are compared, 2 and 3 are the values picked from. The compared x is not
  // integral, yet the result is expected to be, so only the picked values count.
  pickWhole->setOperand(0, x);
  pickWhole->setOperand(1, x);
  pickWhole->setOperand(2, f32Splat(1.0, 1));
  pickWhole->setOperand(3, whole);
  IrCmovInstruction* pickHalf =
      IrCmovInstruction::create(block_, f32(1), IrCompareCondition::LT, SourceLocation());
  // The reverse of the case above: whole values are compared, but one of the picked values is 1.5.
  pickHalf->setOperand(0, f32Splat(0.0, 1));
  pickHalf->setOperand(1, f32Splat(0.0, 1));
  pickHalf->setOperand(2, whole);
  pickHalf->setOperand(3, f32Splat(1.5, 1));

  IrConvInstruction* fromInt = IrConvInstruction::create(block_, f32(1), SourceLocation());
  fromInt->setOperand(0, value(i32(1), 2));
  IrConvInstruction* bits = IrConvInstruction::create(block_, f32(1), SourceLocation());
  bits->setOperand(0, value(i32(1), 2));
  // The only difference from fromInt. Converting an integer gives a whole float, while reusing its
  // bits as a float promises nothing.
  bits->setReinterpret(true);

  // The vector (1.0, 2.0) and the inserted FLR are whole. Operand 2, the index, is the
  // non-integral x and must not spoil the answer.
  IrInstruction* insert = IrInsCoeffInstruction::create(block_, f32(2), SourceLocation());
  insert->setOperand(0, floats(1.0, 2.0));
  insert->setOperand(1, whole);
  insert->setOperand(2, x);
  // Index 0 selects 1.0, but false is expected because of the 0.5 beside it: the vector is judged
  // as a whole, not by the selected component.
  IrInstruction* extract = IrExtrCoeffInstruction::create(block_, f32(1), SourceLocation());
  extract->setOperand(0, floats(1.0, 0.5));
  extract->setOperand(1, i32Splat(0, 1));

  // False means only that the query does not vouch for the value. The negation of a FLR is whole
  // too, yet false is expected for it.
  struct Case {
    const char* name;
    IrValue* value;
    bool integral;
  } cases[] = {
      {"integer value", value(i32(1), 3), true},
      {"float value", x, false},
      {"pointer value", value(ptr(i32(1)), 4), false},
      {"(2.0, 3.0)", floats(2.0, 3.0), true},
      {"(2.0, 0.5)", floats(2.0, 0.5), false},
      {"FLR", whole, true},
      {"NEG of FLR", unary(IrOpcode::NEG, whole), false},
      {"ADD of FLR and 2", binary(IrOpcode::ADD, whole, f32Splat(2.0, 1)), true},
      {"MUL of FLR and 0.5", binary(IrOpcode::MUL, whole, f32Splat(0.5, 1)), false},
      {"PHI of whole values", twice, true},
      {"PHI added to itself", binary(IrOpcode::ADD, twice, twice), false},
      {"CMOV picking whole values", pickWhole, true},
      {"CMOV picking 1.5", pickHalf, false},
      {"CONV from an integer", fromInt, true},
      {"reinterpreting CONV", bits, false},
      {"INSCOEFF ignores its index", insert, true},
      {"EXTRCOEFF of (1.0, 0.5)", extract, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isIntegralValue(c.value), c.integral) << c.name;
}

TEST_F(ValueQueriesTest, ConstantExpressions) {
  IrGlobalConstant* table = global("table");
  // Index 0 stays at the table itself and index 2 then selects the third of its four elements.
  IrInstruction* element = IrGetElemPtrInstruction::create(block_, ptr(f32(1), 1), 2,
                                                           SourceLocation());
  element->setOperand(0, table);
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, i32Splat(2, 1));
  IrInstruction* fromTable = load(element);

  // A loop PHI whose other input is the PHI plus a value read from a global constant.
  IrInstruction* counter = phi(f32Splat(0.0, 1), nullptr);
  IrInstruction* next = binary(IrOpcode::ADD, counter, fromTable);
  // The PHI and the ADD use each other, so the PHI is made with an empty operand and the cycle is
  // closed here.
  counter->setOperand(1, next);

  IrInstruction* local = IrInstaInstruction::create(block_, ptr(f32(1)), SourceLocation());
  IrInstruction* fromLocal = load(local);

  struct Case {
    const char* name;
    IrValue* value;
    bool constant;
  } cases[] = {
      {"global constant", table, true},
      {"vector constant", f32Splat(1.0, 1), true},
      {"LD through GETELEMPTR of a global", fromTable, true},
      {"loop PHI", counter, true},
      {"LD from a local", fromLocal, false},
      {"DDX of a constant", unary(IrOpcode::DDX, f32Splat(1.0, 1)), false},
      {"argument-like value", value(f32(1), 1), false},
      {"NEG of a constant", unary(IrOpcode::NEG, f32Splat(1.0, 1)), true},
      {"empty operand", phi(f32Splat(1.0, 1), nullptr), false},
  };
  for (const Case& c : cases) {
    // A new memo for each case keeps one answer from deciding another.
    ConstantExpressionMemo memo;
    EXPECT_EQ(isConstantExpression(c.value, memo), c.constant) << c.name;
  }

  // The memo keeps every answer of a walk, the revisit of the PHI included, and answers
  // later queries without walking again.
  ConstantExpressionMemo memo;
  EXPECT_TRUE(isConstantExpression(next, memo));
  // The four are the ADD, the PHI, the load and the element address. The table and the literal
  // constants get no entries.
  EXPECT_EQ(memo.size(), 4u);
  for (IrValue* v : std::initializer_list<IrValue*>{next, counter, fromTable, element})
    EXPECT_TRUE(memo.at(v->getId()));
  // A planted answer that contradicts the walk, which found this load not constant. The sum can
  // only come out true if the memo is believed.
  memo[fromLocal->getId()] = true;
  IrInstruction* sum = binary(IrOpcode::ADD, fromLocal, f32Splat(1.0, 1));
  EXPECT_TRUE(isConstantExpression(sum, memo));

  ConstantExpressionMemo failed;
  // The walk passes 1.0, enters the MUL and fails at the load from the local. That load must stay
  // operand 0 of the MUL, or the table load would be examined before it.
  IrInstruction* mixed =
      binary(IrOpcode::ADD, f32Splat(1.0, 1), binary(IrOpcode::MUL, fromLocal, fromTable));
  EXPECT_FALSE(isConstantExpression(mixed, failed));
  // Failure is recorded on the way back up as well, from the local through its load to the
  // outermost ADD.
  EXPECT_FALSE(failed.at(mixed->getId()));
  EXPECT_FALSE(failed.at(fromLocal->getId()));
  EXPECT_FALSE(failed.at(local->getId()));
  // The walk stopped at the first non-constant operand: the table load was never examined.
  EXPECT_EQ(failed.count(fromTable->getId()), 0u);

  VisitedValueSet visited;
  // With a null last argument the walk must still end on the cycle from ADD to PHI and back, and
  // the caller's set keeps the PHI's id.
  EXPECT_TRUE(isConstantExpressionRecursive(next, visited, nullptr));
  EXPECT_EQ(visited.count(counter->getId()), 1u);
}

TEST_F(ValueQueriesTest, InvariantOutputValues) {
  IrArgument* position = function_->addArgument(ptr(f32(4)), "position", ARGUMENT_OUT,
                                                SourceLocation());
  // This binding and the one for color differ in semantic, name and the number before the name, 1
  // here and 0 there. Only what is stored to position is expected in the result.
  VaryingBinding::create(BindingListAnnotation::create(position, BindingCategory::VARYING),
                         VaryingSemantic::POSITION, 0, 0, SourceLocation(), 0, 0, 1, "position",
                         SourceLocation());
  IrArgument* color = function_->addArgument(ptr(f32(4)), "color", ARGUMENT_OUT, SourceLocation());
  VaryingBinding::create(BindingListAnnotation::create(color, BindingCategory::VARYING),
                         VaryingSemantic::COLOR, 0, 0, SourceLocation(), 0, 0, 0, "color",
                         SourceLocation());
  IrArgument* input = function_->addArgument(ptr(f32(4)), "input", ARGUMENT_IN, SourceLocation());

  IrGlobalConstant* scale = IrGlobalConstant::create(module()->getFirstConstantBuffer(),
                                                     ptr(f32(4), 1), "scale", SourceLocation());
  IrInstruction* loaded = load(input);
  IrInstruction* scaled = binary(IrOpcode::MUL, loaded, load(scale));
  IrInstruction* moved = binary(IrOpcode::ADD, scaled, f32Splat(1.0, 4));
  store(moved, position);
  // The load of input feeds both outputs and is collected through position; this SUB and its 2.0
  // must stay out.
  store(binary(IrOpcode::SUB, loaded, f32Splat(2.0, 4)), color);

  IrValueSet values;
  values.insert(input);  // left from an earlier query: the call empties the set first
  collectInvariantOutputValues(function_, values);
  std::string text;
  for (IrValue* v : values) text += printed(v, 0, true) + " ";
  std::string expected;
  // Walking back from the store to position gives the ADD, then the MUL and 1.0, then the two
  // loads, then input and scale. The position argument itself is not among them.
  IrValueSet wanted = {moved, scaled, loaded, input, f32Splat(1.0, 4), scale};
  // The load of scale has no variable of its own, so it is fetched as the MUL's second operand.
  wanted.insert(scaled->getOperand(1));
  for (IrValue* v : wanted) expected += printed(v, 0, true) + " ";
  EXPECT_EQ(text, expected);

  // The out argument of this function has no varying binding, so the constant stored to it is not
  // collected.
  IrFunction* plain = makeFunction("g");
  IrArgument* out = plain->addArgument(ptr(f32(4)), "out", ARGUMENT_OUT, SourceLocation());
  IrInstruction* st = IrStInstruction::create(plain->getEntryBlock(), SourceLocation());
  st->setOperand(0, f32Splat(1.0, 4));
  st->setOperand(1, out);
  // The set still holds the first query's values here, so an empty result also shows that the call
  // clears it.
  collectInvariantOutputValues(plain, values);
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace vorna
