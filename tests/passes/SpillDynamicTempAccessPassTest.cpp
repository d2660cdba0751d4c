// "spill dynamic temp access": variables of address space 0 addressed with run-time
// indices move to new temps of address space 3.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/SpillDynamicTempAccessPass.h"
#include "support/Casting.h"

namespace vorna {
namespace {

using testing::PassTest;

// Runs the pass on functions built by hand and checks the rewritten instructions, mostly as text.
// SetUp gives each test a function whose entry block leads to body_, and the helpers append
// addresses there; the argument test builds a function of its own instead. The pass rewrites
// instructions in place, so pointers taken before the run are used to inspect the result. The
// cases are a local that moves but is also passed to a CALL, an in/out argument copied through its
// temp, and variables that must stay as they are.
class SpillDynamicTempAccessPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  // Operand 0 is the base, operand 1 a constant zero that steps through the pointer, operand 2 the
  // element index. The space is not read from the base, so the caller must pass the one the base
  // lies in.
  IrInstruction* gep(IrValue* base, IrType* type, IrValue* index, std::uint32_t space = 0) {
    auto* made = IrGetElemPtrInstruction::create(body_, ptr(type, space), 2, SourceLocation());
    made->setOperand(0, base);
    made->setOperand(1, i32Splat(0, 1));
    made->setOperand(2, index);
    return made;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

TEST_F(SpillDynamicTempAccessPassTest, DynamicallyIndexedLocalMovesToAddressSpaceThree) {
  // float4 w[4][2]; w[i][1] = w[1][0]; f(w);
  IrType* row = IrArrayType::get(2, f32(4));
  IrInstruction* w = local(main_->getEntryBlock(), IrArrayType::get(4, row), "w");
  IrValue* i = value(i32(1), 91);
  IrInstruction* fixedRow = gep(w, row, i32Splat(1, 1));
  IrInstruction* read = load(body_, gep(fixedRow, f32(4), i32Splat(0, 1)));
  // This single run-time index is enough to move the whole of w, including the row that is reached
  // through a constant.
  IrInstruction* dynamicRow = gep(w, row, i);
  IrInstruction* write = store(body_, read, gep(dynamicRow, f32(4), i32Splat(1, 1)));
  IrFunction* callee = function("f", 1);
  IrInstruction* call = IrCallInstruction::create(body_, callee, SourceLocation());
  call->setOperandCount(1);
  call->setOperand(0, w);
  ret(body_);
  ASSERT_TRUE(runPass(createSpillDynamicTempAccessPass));

  ASSERT_EQ(module()->getTempCount(), 1u);
  IrTemp* temp = module()->getFirstTemp();
  EXPECT_EQ(printed(temp->getType()), printed(ptr(IrArrayType::get(4, row), 3)));
  EXPECT_FALSE(temp->hasName());
  // Every address of w, the constant ones included, now starts at the temp and lies in
  // space 3; the CALL keeps w, which keeps its type.
  const std::string body = renumbered(lines(body_));
  // Values are numbered by first appearance: %2 is the temp, first seen as an operand, and %6 is
  // the index i. The text is cut at the first %9, where the copies for the CALL begin, which
  // leaves the six instructions built above.
  EXPECT_EQ(body.substr(0, body.find("%9 ")),
            "%1 *4/fp32[2] GETELEMPTR %2, int32{0}, int32{1}\n"
            "%3 *4/fp32 GETELEMPTR %1, int32{0}, int32{0}\n"
            "%4 4/fp32 LD %3\n"
            "%5 *4/fp32[2] GETELEMPTR %2, int32{0}, %6\n"
            "%7 *4/fp32 GETELEMPTR %5, int32{0}, int32{1}\n"
            "%8 void ST %4, %7\n");
  EXPECT_EQ(fixedRow->getOperand(0), temp);
  EXPECT_EQ(dynamicRow->getOperand(0), temp);
  for (IrInstruction* address : {fixedRow, dynamicRow, cast<IrInstruction>(read->getOperand(0)),
                                 cast<IrInstruction>(write->getOperand(1))})
    EXPECT_EQ(cast<IrPointerType>(address->getType())->getAddressSpace(), 3u);
  // The call reads and writes w: the eight vectors of the temp go to w before it and come
  // back after it, each loaded and stored through constant addresses.
  std::uint32_t intoW = 0, intoTemp = 0;
  bool called = false;
  for (IrInstruction* instruction : *body_) {
    if (instruction == call) called = true;
    // The store under test is no copy. Its address starts at dynamicRow, so it would be counted in
    // intoTemp and fail the source check below.
    if (!instruction->isStInstruction() || instruction == write) continue;
    const auto* address = cast<IrInstruction>(instruction->getOperand(1));
    // Steps from the stored value to its load and on to the address loaded from. Both addresses
    // have their variable as operand 0, so one GETELEMPTR reaches each copied vector.
    const auto* loaded = cast<IrInstruction>(cast<IrInstruction>(instruction->getOperand(0))->getOperand(0));
    EXPECT_EQ(loaded->getOperand(0), address->getOperand(0) == w ? temp : static_cast<IrValue*>(w));
    ++(address->getOperand(0) == w ? intoW : intoTemp);
    // Copies into w must come before the CALL and copies into the temp after it; one on the wrong
    // side fails here.
    EXPECT_EQ(address->getOperand(0) == w, !called);
  }
  // Four rows of two vectors make eight copies in each direction.
  EXPECT_EQ(intoW, 8u);
  EXPECT_EQ(intoTemp, 8u);
  EXPECT_EQ(call->getOperand(0), w);
  EXPECT_EQ(printed(w->getType()), printed(ptr(IrArrayType::get(4, row))));
}

TEST_F(SpillDynamicTempAccessPassTest, ArgumentContentsEnterAndLeaveThroughTheTemp) {
  // void g(inout float4 a[2], int i) { a[0] = a[i]; }
  IrFunction* g = function("g", 1);
  IrType* array = IrArrayType::get(2, f32(4));
  IrArgument* a = g->addArgument(ptr(array), "a", ARGUMENT_IN | ARGUMENT_OUT, SourceLocation());
  IrBasicBlock* body = block(g, "body");
  br(g->getEntryBlock(), body);
  // The gep helper appends to body_, which belongs to main_, so addresses inside g need their own
  // builder.
  auto address = [&](IrValue* index) {
    auto* made = IrGetElemPtrInstruction::create(body, ptr(f32(4)), 2, SourceLocation());
    made->setOperand(0, a);
    made->setOperand(1, i32Splat(0, 1));
    made->setOperand(2, index);
    return made;
  };
  IrInstruction* read = load(body, address(value(i32(1), 91)));
  store(body, read, address(i32Splat(0, 1)));
  ret(body);
  ASSERT_TRUE(runPass(createSpillDynamicTempAccessPass));

  // The temp takes the caller's vectors first and gives them back before the return.
  ASSERT_EQ(module()->getTempCount(), 1u);
  EXPECT_EQ(module()->getFirstTemp()->getType(), ptr(array, 3));
  // Here %2 is the argument, %5 the temp and %12 the run-time index. Results %1 to %10 copy in,
  // %11 to %15 are the function's own statement and %16 to %23 copy back. The copies use uint32
  // indices, the original addresses int32 ones.
  EXPECT_EQ(renumbered(lines(body)),
            "%1 *4/fp32 GETELEMPTR %2, uint32{0}, uint32{0}\n"
            "%3 4/fp32 LD %1\n"
            "%4 *4/fp32 GETELEMPTR %5, uint32{0}, uint32{0}\n"
            "%6 void ST %3, %4\n"
            "%7 *4/fp32 GETELEMPTR %2, uint32{0}, uint32{1}\n"
            "%8 4/fp32 LD %7\n"
            "%9 *4/fp32 GETELEMPTR %5, uint32{0}, uint32{1}\n"
            "%10 void ST %8, %9\n"
            "%11 *4/fp32 GETELEMPTR %5, int32{0}, %12\n"
            "%13 4/fp32 LD %11\n"
            "%14 *4/fp32 GETELEMPTR %5, int32{0}, int32{0}\n"
            "%15 void ST %13, %14\n"
            "%16 *4/fp32 GETELEMPTR %5, uint32{0}, uint32{0}\n"
            "%17 4/fp32 LD %16\n"
            "%18 *4/fp32 GETELEMPTR %2, uint32{0}, uint32{0}\n"
            "%19 void ST %17, %18\n"
            "%20 *4/fp32 GETELEMPTR %5, uint32{0}, uint32{1}\n"
            "%21 4/fp32 LD %20\n"
            "%22 *4/fp32 GETELEMPTR %2, uint32{0}, uint32{1}\n"
            "%23 void ST %21, %22\n"
            "%24 void RET \n");
  // The numbered text would read the same with argument and temp swapped, so this pins %2 to the
  // argument.
  EXPECT_EQ(cast<IrInstruction>(body->getFirstInstruction())->getOperand(0), a);
}

TEST_F(SpillDynamicTempAccessPassTest, ConstantIndicesAndOtherSpacesStay) {
  IrType* array = IrArrayType::get(4, f32(4));
  IrInstruction* fixed = local(main_->getEntryBlock(), array, "fixed");
  // Already in space 3, so its run-time index is no reason to make another temp. It is the one
  // temp counted at the end.
  IrTemp* spilled = IrTemp::create(module(), ptr(array, 3), "spilled", SourceLocation());
  load(body_, gep(fixed, f32(4), i32Splat(2, 1)));
  load(body_, gep(spilled, f32(4), value(i32(1), 91), 3));
  ret(body_);
  const std::string before = lines(body_);
  ASSERT_TRUE(runPass(createSpillDynamicTempAccessPass));
  // Compared without renumbering, so even the printed value numbers must not change. runPass
  // returns true here too: its result does not tell whether anything was rewritten.
  EXPECT_EQ(lines(body_), before);
  EXPECT_EQ(module()->getTempCount(), 1u);
}

}  // namespace
}  // namespace vorna
