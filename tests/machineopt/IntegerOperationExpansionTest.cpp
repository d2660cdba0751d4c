// Integer operation expansion: the native form with and without word select, the
// software add with its carries, and the codes that emit nothing.
#include <gtest/gtest.h>

#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machineopt/phases/IntegerOperationExpansion.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// The register allocator's multiply, as one marker instruction.
HwInstruction* markMultiply(BackendState* state, HwBlock* block, HwInstruction* before, const HwArgument* low,
                            const HwArgument* high, std::uint32_t, bool, const HwArgument* a, const HwArgument* b,
                            bool) {
  // The marker has one fixed shape, so a dump shows at once that the expansion handed the multiply
  // to a service instead of writing it out. The two unnamed arguments are ignored and leave no
  // trace in the dump.
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, 8, 2);
  // Either half of the product may be null; its destination slot is then left as it was created.
  if (low) setDestination(state, inst, 0, low);
  if (high) setDestination(state, inst, 1, high);
  setSourceArgument(state, inst, 0, a);
  setSourceArgument(state, inst, 1, b);
  insertInstructionBefore(state, block, inst, before);
  return inst;
}

class IntegerOperationExpansionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    // Numbering of new values starts at t100 and p100, above the operands the tests name, so a
    // temporary in an expected text is always one that the expansion made.
    state_->temporaryCount = 100;
    state_->predicateCount = 100;
    block = build.buildFunction("exit:")["exit"];
  }
  IntegerOperand operand(const char* text, bool negate = false) { return IntegerOperand{build.argument(text), negate}; }
  std::string dump() {
    std::string out;
    // The second argument adds the parameter words in braces, which tell apart instructions with
    // equal operands.
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out += testing::dumpInstruction(inst, true) + "\n";
    return out;
  }
  testing::MachineBuilder build{nullptr};
  HwBlock* block = nullptr;
  const IntegerExpansionServices services{markMultiply, markMultiply, nullptr, nullptr};
};

TEST_F(IntegerOperationExpansionTest, NativeMultiplyAddTakesOneOrTwoInstructions) {
  // These core bits offer the native operation, opcode 140; useCore(0, 0) further down selects a
  // core without it.
  useCore(1u << 6, 1u << 12);
  const HwArgument d = build.argument("t1");
  expandIntegerOperation(state_, &services, block, nullptr, 3, &d, nullptr, NO_PREDICATE_NUMBER, false,
                         operand("t2"), operand("t3", true), true, operand("t4"), false);
  EXPECT_EQ(dump(), "140 t1 = t2, t3, t4 {w1=1 w3=1}\n");
  // The second form starts from an empty block. Its temporary is still t100 because the first form
  // needed none.
  deleteAllInstructions(state_, block);
  expandIntegerOperation(state_, &services, block, nullptr, 3, &d, nullptr, NO_PREDICATE_NUMBER, false,
                         operand("t2"), operand("t3"), false, operand("t4"), true);
  // The addend t4 enters through the first instruction only. Its result t100 is the addend of the
  // second, so the two cannot change places.
  EXPECT_EQ(dump(), "140 t100 = t2, t3, t4 {w0=1 w1=1}\n"
            "140 t1 = t2, t3, t100 {w0=1 w1=2}\n");
}

// The core is the one that just took opcode 140. Asking for t5 as well sends the multiply to the
// service, which gets both destinations, and the addend #0 adds no instruction after it.
TEST_F(IntegerOperationExpansionTest, ASecondDestinationForcesTheSoftwareForm) {
  useCore(1u << 6, 1u << 12);
  const HwArgument d = build.argument("t1");
  const HwArgument d2 = build.argument("t5");
  expandIntegerOperation(state_, &services, block, nullptr, 2, &d, &d2, NO_PREDICATE_NUMBER, false, operand("t2"),
                         operand("t3"), true, operand("#0"), false);
  EXPECT_EQ(dump(), "8 t1, t5 = t2, t3 {}\n");
}

// A destination is passed, yet t1 is not written and the result is null, so a caller cannot count
// on getting an instruction back.
TEST_F(IntegerOperationExpansionTest, MultiplyByOneEmitsNothingWithoutNativeOperations) {
  useCore(0, 0);
  const HwArgument d = build.argument("t1");
  EXPECT_EQ(expandIntegerOperation(state_, &services, block, nullptr, 104, &d, nullptr, NO_PREDICATE_NUMBER, false,
                                   operand("t2"), operand("#0"), true, operand("#0"), false),
            nullptr);
  EXPECT_EQ(dump(), "");
}

TEST_F(IntegerOperationExpansionTest, AnUnsignedAddMovesItsCarry) {
  useCore(0, 0);
  const HwArgument d = build.argument("t1");
  const HwArgument d2 = build.argument("t5");
  expandIntegerAdd(state_, block, nullptr, &d, &d2, 7, false, operand("t2"), operand("t3"), false);
  // The first sum's carry, t101, is the fourth source of the second sum, which fixes their order.
  // Only the writes of t5 and t1 stand under p7, and both come after the last read of t2 and t3.
  EXPECT_EQ(dump(), "52 t100, _ = t2, #1, t3, v {w0=39}\n"
            "57 t101 = t100, #0 {w0=2}\n"
            "52 t102, _ = t2, #1, t3, t101 {w0=39 w2=2 w4=2}\n"
            "57 t103 = t102, #0 {w0=2}\n"
            "(p7) 1 t5 = t103\n"
            "(p7) 57 t1 = t100, t102 {}\n");
  EXPECT_MACHINE_VALID(state_);
}

// Without a destination for the sum, the partial sums serve the carry alone and no final 57 joins
// them.
TEST_F(IntegerOperationExpansionTest, ANegatedOperandTurnsTheCarryIntoAMask) {
  useCore(0, 0);
  const HwArgument d2 = build.argument("t5");
  expandIntegerAdd(state_, block, nullptr, nullptr, &d2, NO_PREDICATE_NUMBER, false, operand("t2", true),
                   operand("t3"), false);
  // The negation is the complement plus one: 1 * 1 + t101. The carry t105 is then adjusted under
  // p100, which holds where the negated value is not zero, and the last select turns 0 into 0 and
  // anything else into -1.
  EXPECT_EQ(dump(), "104 t101 = t2 {}\n"
            "52 t100, _ = #1, #1, t101, v {w0=41}\n"
            "52 t102, _ = t100, #1, t3, v {w0=39}\n"
            "57 t103 = t102, #0 {w0=2}\n"
            "52 t104, _ = t100, #1, t3, t103 {w0=39 w2=2 w4=2}\n"
            "57 t105 = t104, #0 {w0=2}\n"
            "27 p100 = t100, #0 {w0=102 w3=7}\n"
            "(p100) 102 t106 = t105, #1 {}\n"
            "101 t107 = t106, #1 {}\n"
            "134 t5 = t107, #0, #-1 {w0=4}\n");
  EXPECT_MACHINE_VALID(state_);
}

}  // namespace
}  // namespace vorna
