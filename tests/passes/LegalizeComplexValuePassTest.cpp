// "legalize complex value": member extractions move behind the instruction that makes
// their aggregate.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/LegalizeComplexValuePass.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::PassTest;

// Takes apart a struct made in one block, partly in that block and partly in the next, and checks
// where the pass leaves the pieces. The fixture wires entry to first_ and fixes the struct type
// {float4, float2}. The tests append the producer, the extractions and the closing BR or RET in
// program order, then run the pass and compare neighbouring instructions through the pointers they
// kept.
class LegalizeComplexValuePassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    first_ = block(main_, "first");
    second_ = block(main_, "second");
    br(main_->getEntryBlock(), first_);
    const char* names[] = {"a", "b"};
    IrType* members[] = {f32(4), f32(2)};
    record_ = IrStructType::get(2, members, names);
  }
  // A CALL returning the struct stands for the aggregate's producer.
  IrInstruction* producer(IrBasicBlock* where) {
    IrInstruction* call = IrCallInstruction::create(where, function("make", 1), SourceLocation());
    // The CALL must carry the struct type before member sees it, because member derives the
    // extraction's type from the aggregate's.
    call->setType(record_);
    return call;
  }
  static IrInstruction* member(IrBasicBlock* where, IrValue* aggregate, std::uint32_t index) {
    IrType* type = aggregate->getType()->getElementType(index);
    IrInstruction* made = IrGetElemInstruction::create(where, type, 1, SourceLocation());
    made->setOperand(0, aggregate);
    made->setOperand(1, i32Splat(static_cast<std::int32_t>(index), 1));
    return made;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* first_ = nullptr;
  IrBasicBlock* second_ = nullptr;
  IrType* record_ = nullptr;
};

TEST_F(LegalizeComplexValuePassTest, ExtractionsMoveBehindTheirAggregateInReverseOrder) {
  IrInstruction* aggregate = producer(first_);
  unary(first_, IrOpcode::ABS, f32Splat(1.0, 4));
  IrInstruction* stay = member(first_, aggregate, 0);
  br(first_, second_);
  IrInstruction* a = member(second_, aggregate, 0);
  IrInstruction* b = member(second_, aggregate, 1);
  ret(second_);
  ASSERT_TRUE(runPass(createLegalizeComplexValuePass));
  // The one already in the aggregate's block stays where it is, behind another instruction.
  EXPECT_EQ(aggregate->getNext(), b);
  // Placing a and then b directly behind the aggregate gives aggregate, b, a, ABS, stay.
  EXPECT_EQ(b->getNext(), a);
  EXPECT_EQ(a->getNext()->getOpcode(), IrOpcode::ABS);
  EXPECT_EQ(stay->getBlock(), first_);
  EXPECT_EQ(stay->getPrevious()->getOpcode(), IrOpcode::ABS);
  EXPECT_EQ(second_->getFirstInstruction()->getOpcode(), IrOpcode::RET);
}

TEST_F(LegalizeComplexValuePassTest, ExtractionFromANonInstructionIsAnInternalError) {
  // The aggregate here is no instruction, so there is no position in a block to move the
  // extraction behind.
  member(first_, value(record_, 90), 0);
  ret(first_);
  EXPECT_INTERNAL_ERROR(runPass(createLegalizeComplexValuePass));
}

}  // namespace
}  // namespace vorna
