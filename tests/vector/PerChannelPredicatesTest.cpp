// Lowering of per-channel predicates.
#include <gtest/gtest.h>

#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/PerChannelPredicates.h"

namespace vorna {
namespace {

// Fills one entry block with instructions, runs lowerPerChannelPredicates over it and compares the
// printed block. A predicate list such as (p4,p5,p6,p7) gives channels x, y, z and w one predicate
// each, so the expected text shows which opcodes keep the list and which are split.
class PerChannelPredicatesTest : public testing::OneBlockVectorTest {
protected:
  PerChannelPredicatesTest() : OneBlockVectorTest(10) {}
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles, const char* preserved = nullptr) {
    HwInstruction* inst = vec(line, swizzles);
    // Starts with no channel live but unwritten; a test that changes writeMasks afterwards leaves
    // the live mask as it was.
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) inst->liveMasks[d] = inst->writeMasks[d];
    return appendToEntry(inst, preserved);
  }
  // A four-predicate comparison writing p0-p3 with the comparison code.
  HwInstruction* compare(const std::string& predicates, std::uint32_t code) {
    std::string line(predicates);
    line.append(" 183 p0, p1, p2, p3 = t1, v, v, v, v, t2, v, v, v, v");
    HwInstruction* inst = add(line, {"xyzw", "xyzw"});
    paramWords(inst)[VP_COMPARISON] = code;
    paramWords(inst)[VP_FORM] = 2;
    return inst;
  }
  std::string block() {
    return entryBlock([](const HwInstruction* i, std::string& out) {
      // Comparison copies differ in their code, so it has to appear in the text: 3 and 5 would
      // otherwise go unchecked.
      if (i->opcode == 183) out.append(" code ").append(std::to_string(paramWords(i)[VP_COMPARISON]));
    });
  }
};

// Unpredicated and single-predicate instructions stay, negated or not, and so does opcode 153 with
// four predicates as long as the list is not negated.
TEST_F(PerChannelPredicatesTest, InstructionsThatKeepTheirPredicate) {
  add("171 t9 = t1, v, v, v, v", {"xyzw"});
  add("(p4) 171 t10 = t1, v, v, v, v", {"xyzw"});
  add("(!p4) 171 t11 = t1, v, v, v, v", {"xyzw"});
  add("(p4,p5,p6,p7) 153 t12 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  const std::string before = block();
  lowerPerChannelPredicates(state_);
  EXPECT_EQ(block(), before);
}

// The leading ! covers the whole list. Both readers share one copy of the comparison, its code
// changed from 3 to 5, and each predicate maps by its position: p3, p2, p1, p0 become p13, p12,
// p11, p10.
TEST_F(PerChannelPredicatesTest, NegationMovesIntoOneSharedComparisonCopy) {
  compare("", 3);
  add("(!p0,p1,p2,p3) 153 t12 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  add("(!p3,p2,p1,p0) 153 t13 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  state_->flags2 |= STATE2_SINGLE_DEFINITION;  // copies are made without destinations
  lowerPerChannelPredicates(state_);
  EXPECT_EQ(block(),
            "183 p0, p1, p2, p3 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 3\n"
            "183 p10, p11, p12, p13 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 5\n"
            "(p10,p11,p12,p13) 153 t12 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0\n"
            "(p13,p12,p11,p10) 153 t13 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0\n");
}

TEST_F(PerChannelPredicatesTest, NegationWithoutFoldableComparisonGoesThroughAProduct) {
  compare("", 3);
  // Redefines p4 outside the comparison and under a predicate of its own, so one of the four
  // channels has no comparison to negate.
  appendInstruction(state_, f_["entry"], build("(p9) 27 p4 = t3, t4"));
  add("(!p4,p1,p2,p0) 153 t12.xyz = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"}, "t8");
  lowerPerChannelPredicates(state_);
  const std::string out = block();
  // The negation is expressed by swapping the two values: t30 takes the result unconditionally,
  // then t8, the old value, is written where the predicate holds. Where it fails, t30 passes
  // through.
  EXPECT_NE(out.find("\n153 t30.xyz = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0\n"
                     "(p4,p1,p2,p0) 153 t12.xyz = t8, -, -, -, -, v, #1065353216, #1065353216, #1065353216, "
                     "#1065353216 | xyzw/0 xyzw/0 <- t30\n"),
            std::string::npos)
      << out;
  // No negated comparison copy may be left behind, although p0, p1 and p2 do come from the
  // comparison.
  EXPECT_EQ(out.find("code 5"), std::string::npos) << out;
}

// Mask xz yields one instruction for p4 and one for p6, chained so that the second keeps the
// first's x: t8, then t30, then t12. An instruction that writes no channel disappears.
TEST_F(PerChannelPredicatesTest, OtherOpcodesSplitPerWrittenChannel) {
  add("(p4,p5,p6,p7) 171 t12.xz = t1, v, v, v, v", {"xyzw"}, "t8");
  add("(!p4,p5,p6,p7) 171 t13 = t1, v, v, v, v", {"xyzw"})->writeMasks[0] = 0;
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  lowerPerChannelPredicates(state_);
  EXPECT_EQ(block(),
            "(p4) 171 t30.x = t1, v, v, v, v | xyzw/0 <- t8\n"
            "(p6) 171 t12.z = t1, v, v, v, v | xyzw/0 <- t30\n");
}

// With VP_FORM 1 the list shrinks to its first predicate, negation included. With form 2 each
// written result gets its own comparison: only p2 is written here, so it moves to the first
// destination under p6.
TEST_F(PerChannelPredicatesTest, FourPredicateComparisons) {
  HwInstruction* single = compare("(!p4,p5,p6,p7)", 2);
  paramWords(single)[VP_FORM] = 1;
  HwInstruction* split = compare("(p4,p5,p6,p7)", 2);
  split->writeMasks[0] = split->writeMasks[1] = split->writeMasks[3] = 0;
  lowerPerChannelPredicates(state_);
  EXPECT_EQ(block(),
            "(!p4) 183 p0, p1, p2, p3 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 2\n"
            "(p6) 183 p2, _., _, _. = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 2\n");
}

TEST_F(PerChannelPredicatesTest, FifthDestinationGathersThroughTheCopies) {
  HwInstruction* inst = add("(p4,p5,p6,p7) 183 p0, p1, p2, p3, t12 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  paramWords(inst)[VP_FORM] = 2;
  // p1 is no longer written, yet the p5 comparison must remain because it still supplies its
  // channel of t12; its first destination just prints without channels.
  inst->writeMasks[1] = 0;
  lowerPerChannelPredicates(state_);
  const std::string out = block();
  EXPECT_EQ(out,
            "(p4) 183 p0, _., _, _, t30 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 0\n"
            "(p5) 183 p1., _., _, _, t31 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 0\n"
            "(p6) 183 p2, _., _, _, t32 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 0\n"
            "(p7) 183 p3, _., _, _, t12 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 code 0\n");
}

TEST_F(PerChannelPredicatesTest, BrokenPredicatesStopTheBackEnd) {
  HwInstruction* inst = add("(p4,p5,p6,p7) 171 t12.xz = t1, v, v, v, v", {"xyzw"});
  // A list of three predicates is neither a single predicate nor one per channel.
  resizePredicateSlots(state_, inst, 3);
  EXPECT_BACKEND_INTERNAL_ERROR(lowerPerChannelPredicates(state_));
}

// Negating a list needs the definitions of its predicates, and nothing in the block defines p4 to
// p7. A lone !p4 needs none and is kept as it is.
TEST_F(PerChannelPredicatesTest, NegatedPredicateWithoutDefinitionStopsTheBackEnd) {
  add("(!p4,p5,p6,p7) 153 t12 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  EXPECT_BACKEND_INTERNAL_ERROR(lowerPerChannelPredicates(state_));
}

}  // namespace
}  // namespace vorna
