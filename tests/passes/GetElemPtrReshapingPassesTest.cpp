// "split getelemptr" and "merge getelemptr": address chains cut after run-time indices and
// joined again when the inner address has one use.
#include <gtest/gtest.h>

#include <initializer_list>

#include "PassFixture.h"
#include "passes/MergeGetElemPtrPass.h"
#include "passes/SplitGetElemPtrPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class GetElemPtrReshapingTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
    // t: float4 [4][4][4] in address space 0.
    IrType* inner = IrArrayType::get(4, f32(4));
    // The first index of an address steps over the pointer itself and the next three pick the
    // array levels, so a full address of one float4 takes four indices.
    table_ = IrTemp::create(module(), ptr(IrArrayType::get(4, IrArrayType::get(4, inner))), "t",
                            SourceLocation());
  }
  // Operand 0 is the base and the indices follow from 1; the count given to create leaves the base
  // out. The result type is float4* even when the indices stop at an array, which is why every
  // address prints as *4/fp32.
  IrInstruction* gep(IrValue* base, std::initializer_list<IrValue*> indices) {
    auto* made = IrGetElemPtrInstruction::create(
        body_, ptr(f32(4)), static_cast<std::uint32_t>(indices.size()), SourceLocation());
    made->setOperand(0, base);
    std::uint32_t i = 1;
    for (IrValue* index : indices) made->setOperand(i++, index);
    return made;
  }
  IrInstruction* loadFrom(IrValue* address) { return load(body_, address); }
  static IrValue* c(std::int32_t value) { return i32Splat(value, 1); }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
  IrTemp* table_ = nullptr;
};

// For {0, d1, 3, d2} the cut falls after d1, and the second address opens with a fresh 0 to step
// over the pointer made by the first. Nothing follows d2, so no cut is made there. The
// all-constant address and the one ending in d1 stay whole.
TEST_F(GetElemPtrReshapingTest, SplitCutsAfterEachDynamicIndexButTheLast) {
  IrValue* d1 = value(i32(1), 91);
  IrValue* d2 = value(i32(1), 92);
  loadFrom(gep(table_, {c(0), d1, c(3), d2}));
  loadFrom(gep(table_, {c(0), c(1), c(2)}));
  loadFrom(gep(table_, {c(0), d1}));
  ret(body_);
  ASSERT_TRUE(runPass(createSplitGetElemPtrPass));
  EXPECT_EQ(renumbered(lines(body_)),
            "%1 *4/fp32 GETELEMPTR %2, int32{0}, %3\n"
            "%4 *4/fp32 GETELEMPTR %1, int32{0}, int32{3}, %5\n"
            "%6 4/fp32 LD %4\n"
            "%7 *4/fp32 GETELEMPTR %2, int32{0}, int32{1}, int32{2}\n"
            "%8 4/fp32 LD %7\n"
            "%9 *4/fp32 GETELEMPTR %2, int32{0}, %3\n"
            "%10 4/fp32 LD %9\n"
            "%11 void RET \n");
}

TEST_F(GetElemPtrReshapingTest, MergeJoinsSingleUseChainsAndDropsOneIndexAddresses) {
  // Both the next address and a load of its own read this one, so it must not be folded away.
  IrInstruction* shared = gep(table_, {c(0), c(2)});
  loadFrom(gep(shared, {c(0), c(1)}));
  loadFrom(shared);
  IrInstruction* single = gep(table_, {c(0), c(3)});
  IrInstruction* middle = gep(single, {c(0), c(1)});
  // Joining drops the leading 0 of the outer address: (0, 3) with (0, 1) gives (0, 3, 1), and (0,
  // 2) on top of that gives (0, 3, 1, 2).
  loadFrom(gep(middle, {c(0), c(2)}));
  loadFrom(gep(table_, {c(0)}));
  ret(body_);
  ASSERT_TRUE(runPass(createMergeGetElemPtrPass));
  // The inner address with two uses stays; the chain of single uses collapses in one run;
  // G(t; 0) gives way to t. The dead inner addresses stay for dead-code removal.
  EXPECT_EQ(renumbered(lines(body_)),
            "%1 *4/fp32 GETELEMPTR %2, int32{0}, int32{2}\n"
            "%3 *4/fp32 GETELEMPTR %1, int32{0}, int32{1}\n"
            "%4 4/fp32 LD %3\n"
            "%5 4/fp32 LD %1\n"
            "%6 *4/fp32 GETELEMPTR %2, int32{0}, int32{3}\n"
            "%7 *4/fp32 GETELEMPTR %2, int32{0}, int32{3}, int32{1}\n"
            "%8 *4/fp32 GETELEMPTR %2, int32{0}, int32{3}, int32{1}, int32{2}\n"
            "%9 4/fp32 LD %8\n"
            "%10 4/fp32 LD %2\n"
            "%11 void RET \n");
}

// The split gives (0, d) and then (0, 3, 1); the merge drops the added 0 and brings back (0, d, 3,
// 1).
TEST_F(GetElemPtrReshapingTest, SplitThenMergeRestoresTheAddress) {
  IrValue* d = value(i32(1), 91);
  loadFrom(gep(table_, {c(0), d, c(3), c(1)}));
  ret(body_);
  ASSERT_TRUE(runPass(createSplitGetElemPtrPass));
  ASSERT_TRUE(runPass(createMergeGetElemPtrPass));
  // The block ends in RET with the load just before it. Following the load's operand finds the
  // address in use, whatever dead addresses remain in the block.
  IrInstruction* read = body_->getLastInstruction()->getPrevious();
  EXPECT_EQ(renumbered(printed(read->getOperand(0), 0)),
            "%1 *4/fp32 GETELEMPTR %2, int32{0}, %3, int32{3}, int32{1}");
}

}  // namespace
}  // namespace vorna
