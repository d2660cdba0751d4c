// Moves removed by forwarding their value into its uses or by retargeting the definition
// of what they copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/OperandEditing.h"
#include "machine/ChainFixture.h"
#include "machineopt/simplify/MoveSimplification.h"

namespace vorna {
namespace {

class MoveSimplificationTest : public testing::OneBlockChainTest {
protected:
  // The block's switch selects on the temporary, which refuses forwarding into it.
  void selectOn(std::uint32_t temporary) {
    auto* selector = allocateBackendArray<HwArgument>(state_, 1);
    makeRegisterArgument(state_, REG_TEMPORARY, temporary, FORMAT_WORD, selector);
    setBlockSwitch(state_, block_, 0, nullptr, selector, 0, nullptr);
    addChainUse(state_, &block_->selectorEntries.registerEntry, REG_TEMPORARY, temporary);
  }
};

TEST_F(MoveSimplificationTest, MovesGoByForwardingOrRetargeting) {
  struct Case {
    std::vector<const char*> lines;
    std::size_t move;
    std::uint32_t removed;
    const char* after;
  } cases[] = {
      {{"1 t5 = t5", "6 t6 = t5, #1"}, 0, 1, "6 t6 = t5, #1\n"},
      {{"1 t2 = t1", "6 t3 = t2, #5", "8 t4 = t2, t2"}, 0, 1, "6 t3 = t1, #5\n8 t4 = t1, t1\n"},
      // A hardware destination: the definition of the copied value writes it instead.
      {{"6 t2 = t1, #5", "1 r2.4 = t2"}, 1, 1, "6 r2.4 = t1, #5\n"},
      // An immediate 0 of the whole format reads as the packed format.
      {{"1 t12:p = #0:w", "1 t13:p = t12:p"}, 0, 1, "1 t13:p = #0:p\n"},
      {{"1 t15 = t14:h", "1 t16 = t15"}, 0, 0, "1 t15 = t14:h\n1 t16 = t15\n"},
      // Block-local registers are never forwarded.
      {{"6 t2 = t1, #5", "1 r7.1 = t2"}, 1, 0, "6 t2 = t1, #5\n1 r7.1 = t2\n"},
  };
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    std::vector<HwInstruction*> placed;
    for (const char* line : c.lines) placed.push_back(place(line));
    EXPECT_EQ(simplifyMove(state_, placed[c.move], nullptr), c.removed) << c.lines[0];
    EXPECT_EQ(instructions(), c.after) << c.lines[0];
  }
  EXPECT_BACKEND_INTERNAL_ERROR(simplifyMove(state_, place("6 t9 = t1, t2"), nullptr));
}

TEST_F(MoveSimplificationTest, NegatedValuesMoveIntoTheWrappedOperation) {
  struct Case {
    std::uint32_t wrapped;
    const char* test;
    const char* after;
  } cases[] = {
      // -v + b becomes b - v.
      {6, "27 p1 = t2, t3", "27 p1 = t3, t1 {w0=7 w3=2}\n"},
      {6, "27 p1 = t3, t2", "27 p1 = t3, t1 {w0=7 w3=2}\n"},
      // -v - b is -(v + b): the test of the sum is mirrored.
      {7, "27 p1 = t2, t3", "27 p1 = t1, t3 {w0=6 w3=5}\n"},
      {7, "27 p1 = t3, t2", "27 p1 = t3, t1 {w0=6 w3=2}\n"},
      {5, "27 p1 = t2", "27 p1 = r6.48, t1 {w0=7 w3=2}\n"},
  };
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    HwInstruction* negation = place("5 t2 = t1");
    paramWords(negation)[0] = 1;
    HwInstruction* test = place(c.test);
    paramWords(test)[0] = c.wrapped;
    paramWords(test)[3] = 2;
    EXPECT_EQ(forwardValueAndRemoveDefinition(state_, block_, negation, &negation->sources[0],
                                              &negation->destinations[0], nullptr),
              1u)
        << c.test;
    EXPECT_EQ(instructions(), c.after) << c.test;
  }
  // An absolute value cannot enter a test.
  deleteAllInstructions(state_, block_);
  HwInstruction* absolute = place("5 t2 = t1");
  paramWords(absolute)[1] = 1;
  paramWords(place("27 p1 = t2, t3"))[0] = 6;
  EXPECT_EQ(forwardValueAndRemoveDefinition(state_, block_, absolute, &absolute->sources[0],
                                            &absolute->destinations[0], nullptr),
            0u);
}

TEST_F(MoveSimplificationTest, SelectorsAndOutputsBlockForwarding) {
  place("1 t2 = t1");
  place("6 t3 = t2, #1");
  selectOn(2);
  EXPECT_EQ(simplifyMove(state_, block_->firstInstruction, nullptr), 0u);
  EXPECT_EQ(instructions(), "1 t2 = t1\n6 t3 = t2, #1\n");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 2)), "#0.d0 #1.s0 b2.sel");
}

TEST_F(MoveSimplificationTest, RetargetingKeepsOneDefinitionOfATemporary) {
  // The copy's users refuse forwarding (a selector), so the copied value's definition
  // writes the copy's temporary instead; in single-definition form it takes the move's place.
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  place("6 t2 = t1, #5");
  place("1 t3 = t2");
  selectOn(3);
  EXPECT_EQ(simplifyMove(state_, block_->lastInstruction, nullptr), 1u);
  EXPECT_EQ(instructions(), "6 t3 = t1, #5\n");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 3)), "#0.d0 b2.sel");
}

}  // namespace
}  // namespace vorna

#include "machineopt/simplify/CopyPropagation.h"

namespace vorna {
namespace {

TEST_F(MoveSimplificationTest, CopiesPropagateThroughABlock) {
  place("1 t2 = t1");
  paramWords(place("5 t3 = t2"))[0] = 1;  // a negation
  place("6 t4 = t3, #1");
  place("(p1) 5 t5 = t4");  // predicated: stays
  place("6 t6 = t5, t5");
  propagateCopiesInBlock(state_, block_);
  EXPECT_EQ(instructions(), "6 t4 = t1, #1 {w0=1}\n(p1) 5 t5 = t4\n6 t6 = t5, t5\n");
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(MoveSimplificationTest, HalvesAndModifiersStayOutOfPreservedSources) {
  // A 16-bit half read by an instruction that also keeps the register: no forwarding.
  HwInstruction* half = place("5 t2 = t1:h");
  HwInstruction* keeper = place("(p1) 1 t3 = t2");
  setPreservedSourceRegister(state_, keeper, 0, REG_TEMPORARY, 2, FORMAT_WORD);
  EXPECT_EQ(forwardValueAndRemoveDefinition(state_, block_, half, &half->sources[0], &half->destinations[0], nullptr),
            0u);
  // A plain copy is forwarded into the source and the preserved source alike.
  HwInstruction* copy = place("1 t4 = t5");
  HwInstruction* other = place("(p1) 1 t6 = t4");
  setPreservedSourceRegister(state_, other, 0, REG_TEMPORARY, 4, FORMAT_WORD);
  EXPECT_EQ(simplifyMove(state_, copy, nullptr), 1u);
  EXPECT_EQ(testing::dumpInstruction(other), "(p1) 1 t6 = t5");
  EXPECT_EQ(other->preservedSources[0]->registerNumber, 5u);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(MoveSimplificationTest, HalvesReachReadersThatSelectComponents) {
  // The upper half of t1 read through a single-source operation reaches the add, which
  // selects that half itself.
  HwInstruction* half = place("5 t2 = t1:h");
  paramWords(half)[2] = 2;
  HwInstruction* add = place("6 t3 = t2, #1");
  ASSERT_EQ(forwardSingleSourceOperation(state_, half, nullptr), 1u);
  EXPECT_EQ(testing::dumpInstruction(add, true), "6 t3 = t1:h, #1 {w2=2}");
}

}  // namespace
}  // namespace vorna
