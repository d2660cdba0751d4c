// Instructions: the opcode table, printed lines of every class, cloning, operand resizing,
// SHUF construction and narrowing, factory checks and the side-effect answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/IrAnnotation.h"
#include "support/Casting.h"
#include "support/IrBuilders.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrTest;

// Builds instructions in the entry block of a function called main and compares their printed
// lines, operands, use counts and places in the block with expected values. fill writes operands
// into slots that already exist, and body cuts the id from a printed line. A derived fixture,
// IrInstructionLinesTest, builds a list of instructions with their lines, which the printing,
// cloning and side-effect tests walk through. Ids are handed out in creation order, so a test that
// expects exact ids must first bring the id counter to a known value.
class IrInstructionTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    function_ = makeFunction("main");
    block_ = function_->getEntryBlock();
  }
  // Writes from slot 0 upwards and leaves the operand count alone, so the instruction must have
  // been created with enough slots. Slots past the list stay null and print as INVALID, as the
  // half-filled PHI below shows.
  void fill(IrInstruction* instruction, std::initializer_list<IrValue*> operands) {
    std::uint32_t i = 0;
    for (IrValue* operand : operands) instruction->setOperand(i++, operand);
  }
  // Creates constants until the next value takes the id.
  void advanceIdsTo(std::uint32_t id) {
    // Equal constants are shared and take no new id, so the value is derived from the id itself:
    // with next id 3 the constant is 3.5, then 4.5 for id 4. A repeated value would leave the
    // counter where it is and the loop would not end.
    while (context_->peekNextId() < id)
      f32Splat(static_cast<double>(context_->peekNextId()) + 0.5, 1);
  }
  // The printed line without the leading "%id".
  static std::string body(const IrInstruction* instruction) {
    std::string line = printed(instruction);
    // The cut keeps the blank, so expected bodies begin with one: "%12 void RET " becomes " void
    // RET ".
    return line.substr(line.find(' '));
  }

  IrFunction* function_ = nullptr;
  IrBasicBlock* block_ = nullptr;
};

// Several of the chosen opcodes sit on the border between two kinds: NOT is 13 and UNARY, ADD is
// 14 and BINARY, OR is 28 and still BINARY, INSTA is 29. An opcode inserted in the middle shifts
// the later numbers and shows up here.
TEST_F(IrInstructionTest, OpcodeTable) {
  struct Case {
    IrOpcode opcode;
    const char* name;
    IrValueKind kind;
  } cases[] = {
      {IrOpcode::ABS, "ABS", IrValueKind::UNARY},
      {IrOpcode::NOT, "NOT", IrValueKind::UNARY},
      {IrOpcode::ADD, "ADD", IrValueKind::BINARY},
      {IrOpcode::OR, "OR", IrValueKind::BINARY},
      {IrOpcode::INSTA, "INSTA", IrValueKind::INSTA},
      {IrOpcode::SHUF, "SHUF", IrValueKind::SHUF},
      {IrOpcode::CMP, "CMP", IrValueKind::CMP},
      {IrOpcode::INSTRM, "INSTRM", IrValueKind::INSTRM},
      {IrOpcode::RET, "RET", IrValueKind::RET},
      {IrOpcode::KILLC, "KILLC", IrValueKind::KILLC},
      {IrOpcode::GETELEMPTR, "GETELEMPTR", IrValueKind::GETELEMPTR},
      {IrOpcode::LD, "LD", IrValueKind::LD},
      {IrOpcode::ST, "ST", IrValueKind::ST},
      {IrOpcode::TEXLD, "TEXLD", IrValueKind::TEXLD},
      {IrOpcode::TEXLDP, "TEXLDP", IrValueKind::TEXLD},
      {IrOpcode::INTRIN, "INTRIN", IrValueKind::INTRIN},
  };
  // values[i] belongs to cases[i]. The loop runs to the length of cases, so a row added there
  // needs its number here at the same place.
  std::uint32_t values[] = {0, 13, 14, 28, 29, 30, 35, 40, 41, 45, 46, 47, 48, 49, 53, 54};
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::uint32_t>(cases[i].opcode), values[i]) << cases[i].name;
    EXPECT_STREQ(getOpcodeName(cases[i].opcode), cases[i].name);
    EXPECT_EQ(getOpcodeKind(cases[i].opcode), cases[i].kind) << cases[i].name;
  }
  EXPECT_EQ(IR_OPCODE_COUNT, 55u);
  // 55 is the count itself, one past INTRIN at 54, so it is the smallest number without a table
  // entry.
  EXPECT_THROW(getOpcodeName(static_cast<IrOpcode>(55)), FatalErrorSignal);
}

TEST_F(IrInstructionTest, ExampleLines) {
  IrType* v4 = f32(4);
  // Five instructions are created next and their lines expect ids 12 to 16, so the counter must
  // stand at 12 before the MUL.
  advanceIdsTo(12);
  IrInstruction* mul = IrBinaryInstruction::create(block_, IrOpcode::MUL, v4, SourceLocation());
  IrCmpInstruction* cmp =
      IrCmpInstruction::create(block_, IrCompareCondition::LT, SourceLocation());
  IrInstruction* cmov =
      IrCmovInstruction::create(block_, f32(3), IrCompareCondition::GE, SourceLocation());
  IrShufInstruction* shuf = IrShufInstruction::create(block_, v4, 2, SourceLocation());
  IrInstruction* br = IrBrInstruction::create(block_, SourceLocation());

  // The operands are made afterwards; they print the numbers of the examples.
  auto at = [&](std::uint32_t label) { return value(label == 9 ? IrPredType::get() : v4, label); };
  mul->setName("tmp");
  fill(mul, {at(10), at(11)});
  fill(cmp, {at(4), at(5)});
  // The combining value becomes the third operand and has to be a pred, which is why label 9 gets
  // another type than the rest. The factory test shows setCombine refusing a four-lane float.
  cmp->setCombine(at(9), CompareCombine::AND);
  fill(cmov, {at(4), at(5), at(6), at(7)});
  fill(shuf, {at(3), at(8)});
  // Identity comes first because it rewrites the selectors: lane i gets {0, i}. Lanes 2 and 3 are
  // then redirected to operand 1, so %3 shows xy-- and %8 shows --zw.
  shuf->setIdentitySelectors(0);
  shuf->setSelector(2, {1, 2});
  shuf->setSelector(3, {1, 3});

  EXPECT_EQ(printed(mul), "%12 4/fp32 'tmp': MUL %10, %11");
  EXPECT_EQ(printed(cmp), "%13 pred CMP.lt %4, %5 AND %9");
  EXPECT_EQ(printed(cmov), "%14 3/fp32 CMOV.ge (%4, %5) %6, %7");
  EXPECT_EQ(printed(shuf), "%15 4/fp32 SHUF %3.xy--,  %8.--zw");
  EXPECT_EQ(printed(br), "%16 void BR ");
  EXPECT_EQ(printed(br, 2), "    %16 void BR ");
  EXPECT_EQ(printed(mul, 1, true), "  %12");
}

// One instruction of each class (and of each printed variant) with its line.
struct LineCase {
  IrInstruction* instruction;
  const char* body;
};

class IrInstructionLinesTest : public IrInstructionTest {
protected:
  // Creates the instructions in a fixed order and returns them with their lines; the clone test
  // relies on that order, since it takes the CALL from index 10. Non-terminators share the
  // fixture's block. The operands are built from a type and a label, and the label is the number
  // that the line shows.
  std::vector<LineCase> buildEveryClass() {
    IrType* v4 = f32(4);
    IrValue* a = value(v4, 1);
    IrValue* b = value(v4, 2);
    IrValue* index = value(i32(1), 3);
    IrValue* condition = value(IrPredType::get(), 4);
    IrType* sampler2D = IrSamplerType::get(SamplerDimension::DIM_2D);
    IrValue* sampler = value(sampler2D, 5);
    IrValue* address = value(ptr(v4), 6);
    IrFunction* callee = makeFunction("callee");
    // create takes no operand count for a CALL, so the argument has to be there first: with one
    // argument the CALL gets one operand slot, which %6 fills.
    callee->addArgument(ptr(v4), "x", ARGUMENT_IN, SourceLocation());
    IrBasicBlock* b0 = block_;
    SourceLocation none;
    std::vector<LineCase> cases;
    auto add = [&](IrInstruction* instruction, std::initializer_list<IrValue*> operands,
                   const char* text) {
      fill(instruction, operands);
      cases.push_back({instruction, text});
    };

    add(IrUnaryInstruction::create(b0, IrOpcode::ABS, v4, none), {a}, " 4/fp32 ABS %1");
    add(IrBinaryInstruction::create(b0, IrOpcode::ADD, v4, none), {a, b}, " 4/fp32 ADD %1, %2");
    IrShufInstruction* swizzle = IrShufInstruction::create(b0, f32(2), 1, none);
    // Lane 1 is not set and keeps its initial {0, 0}, the x of operand 0, so the line reads .yx.
    swizzle->setSelector(0, {0, 1});
    add(swizzle, {a}, " 2/fp32 SHUF %1.yx");
    add(IrInsCoeffInstruction::create(b0, v4, none), {a, value(f32(1), 7), index},
        " 4/fp32 INSCOEFF %1, %7, %3");
    add(IrExtrCoeffInstruction::create(b0, f32(1), none), {a, index}, " 1/fp32 EXTRCOEFF %1, %3");
    // The number given to create counts indices, not operands: one index here makes three operands
    // together with the array and the inserted value, and one index for GETELEM makes two.
    add(IrInsElemInstruction::create(b0, IrArrayType::get(2, v4), 1, none),
        {value(IrArrayType::get(2, v4), 8), a, i32Splat(1, 1)},
        " 4/fp32[2] INSELEM %8, %1, int32{1}");
    add(IrGetElemInstruction::create(b0, v4, 1, none), {value(IrArrayType::get(2, v4), 8), index},
        " 4/fp32 GETELEM %8, %3");
    add(IrCmpInstruction::create(b0, IrCompareCondition::NE, none), {a, b}, " pred CMP.ne %1, %2");
    IrCmpInstruction* either = IrCmpInstruction::create(b0, IrCompareCondition::EQ, none);
    // Setting just the operator leaves the third operand without a value, so the line ends in OR
    // INVALID. setCombine supplies both at once.
    either->setCombineOperation(CompareCombine::OR);
    add(either, {a, b}, " pred CMP.eq %1, %2 OR INVALID");
    add(IrPhiInstruction::create(b0, v4, 2, none), {a}, " 4/fp32 PHI %1, INVALID");
    add(IrCallInstruction::create(b0, callee, none), {address}, " void CALL 'callee', %6");
    add(IrConvInstruction::create(b0, i32(4), none), {a}, " 4/int32 CONV %1");
    IrConvInstruction* reinterpret = IrConvInstruction::create(b0, i32(4), none);
    reinterpret->setReinterpret(true);
    add(reinterpret, {a}, " 4/int32 CONV_reinterp %1");
    add(IrCmovInstruction::create(b0, v4, IrCompareCondition::LE, none), {a, b, a, b},
        " 4/fp32 CMOV.le (%1, %2) %1, %2");
    // The 1 and 0 after the name are the side-effect and ordering flags, and the 2 is the operand
    // count. The number before the name does not appear in the line.
    add(IrIntrinInstruction::create(b0, 0x1234, "pack", 1, 0, 2, v4, none), {a, b},
        " 4/fp32 intr.pack %1, %2");
    add(IrInstaInstruction::create(b0, ptr(v4), none), {}, " *4/fp32 INSTA ");
    add(IrGetElemPtrInstruction::create(b0, ptr(v4), 2, none),
        {value(ptr(IrArrayType::get(2, v4)), 9), i32Splat(0, 1), index},
        " *4/fp32 GETELEMPTR %9, int32{0}, %3");
    // The first number decides the operands, here one for 0 and none for 4; the second is printed
    // after "id:". The factory test shows that 5 is refused.
    add(IrInstrmInstruction::create(b0, 0, 7, none), {a}, " void INSTRM %1, id:7 ");
    add(IrInstrmInstruction::create(b0, 4, 9, none), {}, " void INSTRM , id:9 ");
    add(IrLdInstruction::create(b0, v4, none), {address}, " 4/fp32 LD %6");
    add(IrStInstruction::create(b0, none), {a, address}, " void ST %1, %6");
    // The two numbers switch on the .pcf and .explicit suffixes in that order. TEXLDG takes four
    // operands where the other opcodes here take two.
    add(IrTexLdInstruction::create(b0, IrOpcode::TEXLD, v4, 1, 0, none), {sampler, a},
        " 4/fp32 TEXLD.pcf %5, %1");
    add(IrTexLdInstruction::create(b0, IrOpcode::TEXLDG, v4, 0, 1, none), {sampler, a, b, b},
        " 4/fp32 TEXLDG.explicit %5, %1, %2, %2");
    add(IrTexLdInstruction::create(b0, IrOpcode::TEXLDP, v4, 1, 1, none), {sampler, a},
        " 4/fp32 TEXLDP.pcf.explicit %5, %1");
    add(IrTexLdInstruction::create(b0, IrOpcode::TEXLDB, v4, 0, 0, none), {sampler, a},
        " 4/fp32 TEXLDB %5, %1");
    // Terminators, each at the end of a block of its own.
    auto fresh = [&] { return IrBasicBlock::create(function_, "", none); };
    add(IrRetInstruction::create(fresh(), none), {}, " void RET ");
    add(IrBrInstruction::create(fresh(), none), {}, " void BR ");
    add(IrBrcInstruction::create(fresh(), none), {condition}, " void BRC %4");
    add(IrKillInstruction::create(fresh(), none), {}, " void KILL ");
    add(IrKillcInstruction::create(fresh(), none), {condition}, " void KILLC %4");
    return cases;
  }
};

TEST_F(IrInstructionLinesTest, EveryClassPrintsItsLine) {
  for (const LineCase& c : buildEveryClass()) EXPECT_EQ(body(c.instruction), c.body);
  // A value-returning function's RET has one operand.
  IrFunction* function = makeFunction("value");
  // The type is changed before the RET is created, because a RET in a void function has no operand
  // slot to fill.
  function->setType(f32(4));
  IrInstruction* ret = IrRetInstruction::create(function->getEntryBlock(), SourceLocation());
  fill(ret, {value(f32(4), 1)});
  EXPECT_EQ(body(ret), " void RET %1");
}

TEST_F(IrInstructionLinesTest, ClonesPrintLikeTheirSourceWithAFreshId) {
  std::vector<LineCase> cases = buildEveryClass();
  for (const LineCase& c : cases) LoopUnrollAnnotation::create(c.instruction);
  IrBasicBlock* scratch = IrBasicBlock::create(function_, "scratch", SourceLocation());
  for (const LineCase& c : cases) {
    // The source is named just before cloning, and the clone must come out unnamed. A copied name
    // would also appear in the clone's body and make it differ from the expected line.
    c.instruction->setName("named");
    std::uint32_t nextId = context_->peekNextId();
    IrInstruction* clone = c.instruction->cloneInto(scratch);
    EXPECT_EQ(clone->getId(), nextId);
    EXPECT_FALSE(clone->hasName());
    EXPECT_EQ(body(clone), c.body);
    EXPECT_EQ(clone->getBlock(), scratch);
    // This holds for the PHI too: cloneInto appends, unlike IrPhiInstruction::create, which
    // inserts behind the leading phis. By then scratch already holds clones of other classes, so
    // the two places differ.
    EXPECT_EQ(scratch->getLastInstruction(), clone);
    EXPECT_NE(clone->findAnnotation(IrAnnotationKind::LOOP_UNROLL), nullptr);
    for (std::uint32_t i = 0; i < clone->getOperandCount(); ++i)
      EXPECT_EQ(clone->getOperand(i), c.instruction->getOperand(i));

    IrInstruction* position = scratch->getFirstInstruction();
    // PHIs and terminators are bound to a place in their block, so they refuse to be cloned before
    // an arbitrary instruction. The others must land directly before it, here as the new first
    // instruction.
    if (c.instruction->isPhiInstruction() || c.instruction->isTerminator()) {
      EXPECT_THROW(c.instruction->cloneBefore(position), FatalErrorSignal) << c.body;
    } else {
      IrInstruction* before = c.instruction->cloneBefore(position);
      EXPECT_EQ(scratch->getFirstInstruction(), before);
      EXPECT_EQ(body(before), c.body);
    }
  }
  // Clones of CALL read the same callee.
  IrInstruction* call = cases[10].instruction;
  EXPECT_EQ(cast<IrCallInstruction>(call->cloneInto(scratch))->getCallee(),
            cast<IrCallInstruction>(call)->getCallee());
}

TEST_F(IrInstructionLinesTest, SideEffectAnswers) {
  for (const LineCase& c : buildEveryClass()) {
    auto* instruction = c.instruction;
    bool effects = instruction->isCallInstruction() || instruction->isInstrmInstruction() ||
                   instruction->isStInstruction() || instruction->isIntrinInstruction();
    // Ordering is the wider answer: an LD or a terminator is tied to its place although it has no
    // side effects.
    bool ordered = effects || instruction->isLdInstruction() || instruction->isTerminator();
    if (instruction->isIntrinInstruction()) ordered = false;  // made with flags 1 and 0
    EXPECT_EQ(instruction->hasSideEffects(), effects) << c.body;
    EXPECT_EQ(instruction->hasOrderingConstraint(), ordered) << c.body;
  }
  // With the flags swapped the two answers swap as well, so neither flag implies the other.
  IrInstruction* ordering =
      IrIntrinInstruction::create(block_, 1, "o", 0, 1, 0, f32(1), SourceLocation());
  EXPECT_FALSE(ordering->hasSideEffects());
  EXPECT_TRUE(ordering->hasOrderingConstraint());
}

TEST_F(IrInstructionTest, Commutativity) {
  struct Case {
    IrOpcode opcode;
    bool commutative;
  } cases[] = {{IrOpcode::ADD, true},  {IrOpcode::MUL, true},  {IrOpcode::MIN, true},
               {IrOpcode::MAX, true},  {IrOpcode::AND, true},  {IrOpcode::XOR, true},
               {IrOpcode::OR, true},   {IrOpcode::SUB, false}, {IrOpcode::DOT3, false},
               {IrOpcode::SHL, false}, {IrOpcode::DIV, false}};
  for (const Case& c : cases) {
    IrInstruction* instruction =
        IrBinaryInstruction::create(block_, c.opcode, f32(4), SourceLocation());
    EXPECT_EQ(instruction->isCommutative(), c.commutative) << getOpcodeName(c.opcode);
  }
}

TEST_F(IrInstructionTest, OperandResizing) {
  IrValue* a = value(f32(4), 1);
  IrValue* b = value(f32(4), 2);
  IrValue* c = value(f32(4), 3);
  IrInstruction* shuf = IrShufInstruction::create(block_, f32(4), 3, SourceLocation());
  fill(shuf, {a, b, c});
  // Shrinking from 3 to 2 must release c, the dropped operand, while a and b keep exactly one use.
  // A count of 2 would mean that the operands had been moved without unlinking their old uses.
  shuf->setOperandCount(2);
  EXPECT_EQ(shuf->getOperandCount(), 2u);
  EXPECT_EQ(shuf->getOperand(0), a);
  EXPECT_EQ(shuf->getOperand(1), b);
  EXPECT_FALSE(c->hasUses());
  EXPECT_EQ(a->getUseCount(), 1u);
  // Growing keeps the present operands and fills slots 2 and 3 with null. Index 4 is then the
  // first one out of range.
  shuf->setOperandCount(4);
  EXPECT_EQ(shuf->getOperand(1), b);
  EXPECT_EQ(shuf->getOperand(3), nullptr);
  EXPECT_EQ(b->getUseCount(), 1u);
  EXPECT_THROW(shuf->getOperand(4), FatalErrorSignal);
  shuf->setOperandCount(0);
  EXPECT_FALSE(a->hasUses());

  IrInstruction* copy = IrShufInstruction::create(block_, f32(4), 1, SourceLocation());
  IrInstruction* source =
      IrBinaryInstruction::create(block_, IrOpcode::SUB, f32(4), SourceLocation());
  fill(source, {c, a});
  // The copy replaces the operand list together with its count, from 1 to 2. c now has two uses,
  // one in the SUB and one here; its use by the first SHUF ended with the shrink.
  copy->copyOperandsFrom(source);
  EXPECT_EQ(copy->getOperandCount(), 2u);
  EXPECT_EQ(copy->getOperand(0), c);
  EXPECT_EQ(c->getUseCount(), 2u);
}

TEST_F(IrInstructionTest, ShufFromComponentsAndDroppingUnusedOperands) {
  IrValue* a = value(f32(4), 1);
  IrValue* b = value(f32(4), 2);
  IrInstruction* position = IrBrInstruction::create(block_, SourceLocation());
  // A component is a value and a lane of it. The factory gives a value one operand slot however
  // often it is named: a is operand 0 for lanes 0 and 2, b is operand 1, so the selectors are {0,
  // 0}, {1, 1} and {0, 2}.
  ShufComponent components[3] = {{a, 0}, {b, 1}, {a, 2}};
  IrShufInstruction* shuf =
      IrShufInstruction::createFromComponents(position, f32(3), components, SourceLocation());
  EXPECT_EQ(shuf->getNext(), position);
  EXPECT_EQ(body(shuf), " 3/fp32 SHUF %1.x-z,  %2.-y-");
  EXPECT_EQ(shuf->getSelector(1), (ShufSelector{1, 1}));
  EXPECT_THROW(
      IrShufInstruction::createFromComponents(position, ptr(f32(3)), components, SourceLocation()),
      FatalErrorSignal);

  // Only operand 1 is named: it becomes the only operand.
  IrShufInstruction* narrow = IrShufInstruction::create(block_, f32(2), 2, SourceLocation());
  fill(narrow, {a, b});
  narrow->setSelector(0, {1, 3});
  narrow->setSelector(1, {1, 0});
  narrow->setSelector(2, {0, 2});  // beyond the result's two lanes
  // The operand in use moves down to slot 0 and the selectors are renumbered with it: {1, 3} and
  // {1, 0} become {0, 3} and {0, 0}, printed as %2.wx. If lane 2 were counted, a would stay an
  // operand.
  narrow->dropUnusedOperands();
  EXPECT_EQ(body(narrow), " 2/fp32 SHUF %2.wx");
  EXPECT_FALSE(a->getUseCount() > 1);

  // With as many distinct sources as operands nothing changes, not even the order.
  IrShufInstruction* same = IrShufInstruction::create(block_, f32(2), 2, SourceLocation());
  fill(same, {a, b});
  // Lane 0 names operand 1 first, so a rebuild in lane order would swap a and b; the expected line
  // has them in place.
  same->setSelector(0, {1, 0});
  same->setSelector(1, {0, 0});
  same->dropUnusedOperands();
  EXPECT_EQ(body(same), " 2/fp32 SHUF %1.-x,  %2.x-");

  IrShufInstruction* splat =
      IrShufInstruction::createSplat(block_, f32(4), ShufComponent{b, 2}, SourceLocation());
  EXPECT_EQ(body(splat), " 4/fp32 SHUF %2.zzzz");
  IrShufInstruction* before =
      IrShufInstruction::createSplatBefore(splat, f32(2), ShufComponent{a, 3}, SourceLocation());
  EXPECT_EQ(before->getNext(), splat);
  EXPECT_EQ(body(before), " 2/fp32 SHUF %1.ww");
}

TEST_F(IrInstructionTest, PhisGoAfterTheExistingPhis) {
  // The NEG is created first so that the block already holds a non-phi. New PHIs still go ahead of
  // it, and behind one another in creation order.
  IrInstruction* other =
      IrUnaryInstruction::create(block_, IrOpcode::NEG, f32(1), SourceLocation());
  IrInstruction* first = IrPhiInstruction::create(block_, f32(1), 0, SourceLocation());
  IrInstruction* second = IrPhiInstruction::create(block_, f32(1), 0, SourceLocation());
  EXPECT_EQ(block_->getFirstInstruction(), first);
  EXPECT_EQ(first->getNext(), second);
  EXPECT_EQ(second->getNext(), other);
  EXPECT_EQ(block_->firstAfterPhis(), other);
}

TEST_F(IrInstructionTest, FactoryChecksLeaveTheBlockUnchanged) {
  IrValue* a = value(f32(4), 1);
  IrInstruction* position = IrBrInstruction::create(block_, SourceLocation());
  IrCmpInstruction* cmp =
      IrCmpInstruction::create(block_, IrCompareCondition::EQ, SourceLocation());
  IrInstruction* unlinked = IrBrInstruction::create(block_, SourceLocation());
  // Once removed, the instruction has no block, which makes it an invalid position for
  // createBefore. Nothing owns it from here on, so the test frees it with destroyObject at the
  // end.
  block_->removeInstruction(unlinked);
  std::uint32_t count = block_->getInstructionCount();

  // The lambdas break these rules in turn: the opcode must belong to the class, GETELEMPTR yields
  // a pointer, LD yields neither a pointer nor a pred, INSTRM has no number 5, the position must
  // be in a block, the block must not be null, and a combining operand must be a pred.
  std::function<void()> failures[] = {
      [&] { IrUnaryInstruction::create(block_, IrOpcode::ADD, f32(4), SourceLocation()); },
      [&] { IrBinaryInstruction::createBefore(position, IrOpcode::NEG, f32(4), SourceLocation()); },
      [&] {
        IrUnaryInstruction::create(block_, static_cast<IrOpcode>(55), f32(4), SourceLocation());
      },
      [&] { IrTexLdInstruction::create(block_, IrOpcode::LD, f32(4), 0, 0, SourceLocation()); },
      [&] { IrGetElemPtrInstruction::create(block_, f32(4), 1, SourceLocation()); },
      [&] { IrLdInstruction::create(block_, ptr(f32(4)), SourceLocation()); },
      [&] { IrLdInstruction::createBefore(position, IrPredType::get(), SourceLocation()); },
      [&] { IrInstrmInstruction::create(block_, 5, 0, SourceLocation()); },
      [&] { IrBinaryInstruction::createBefore(unlinked, IrOpcode::ADD, f32(4), SourceLocation()); },
      [&] { IrUnaryInstruction::create(nullptr, IrOpcode::NEG, f32(4), SourceLocation()); },
      [&] { cmp->setCombine(nullptr, CompareCombine::OR); },
      [&] { cmp->setCombine(a, CompareCombine::OR); },
  };
  for (auto& failure : failures) EXPECT_THROW(failure(), FatalErrorSignal);
  EXPECT_EQ(block_->getInstructionCount(), count);
  EXPECT_EQ(cmp->getOperandCount(), 2u);

  // GETELEMPTR inserted before an instruction does not check its type.
  IrInstruction* unchecked =
      IrGetElemPtrInstruction::createBefore(position, f32(4), 1, SourceLocation());
  EXPECT_EQ(unchecked->getOperandCount(), 2u);
  destroyObject(unlinked);
}

}  // namespace
}  // namespace vorna
