// The vector layer's handlers of the table-driven expansion.
#include <gtest/gtest.h>

#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/ExpansionHandlers.h"

namespace vorna {
namespace {

// New temporaries start at t30; the handlers run without register chains.
class ExpansionHandlersTest : public testing::OneBlockVectorTest {
protected:
  ExpansionHandlersTest() : OneBlockVectorTest(4, false) {}
  // Copies the write mask of the first result into its live mask, so an instruction counts as
  // needed exactly where it writes until a test overrides liveMasks[0] afterwards. The register
  // named by preserved supplies the channels the instruction does not write; dumps show it after
  // "<-".
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles,
                     std::initializer_list<std::uint32_t> formats = {}, const char* preserved = nullptr) {
    HwInstruction* inst = vec(line, swizzles, formats);
    inst->liveMasks[0] = inst->writeMasks[0];
    return appendToEntry(inst, preserved);
  }
  // Prints the block in order with the live mask on each line. dump(inst) leaves that mask out, so
  // a test that cares about liveness has to compare block() or read liveMasks itself.
  std::string block() { return entryBlock(testing::appendLiveMask0); }
};

// Runs expandSelectModes on instructions that are never put into the block, which works because
// these cases are rewritten in place. The compare path needs a block to insert into and is tested
// in SelectByCompare.
TEST_F(ExpansionHandlersTest, SelectModes) {
  struct Case {
    std::uint32_t opcode;
    std::uint32_t mode;
    bool option;
    std::uint32_t expectedMode;
    const char* sources;
  };
  // Modes 2 and 3 flip to 6 and 5 with sources 1 and 2 exchanged, unless opcode 173 runs
  // under the compare option; modes 4-7 stay.
  const Case cases[] = {
      {173, 3, false, 5, "t1, v, v, v, v, t3, v, v, v, v, t2, v, v, v, v | xyzw/0 zzzz/0 yyyy/0"},
      {173, 2, false, 6, "t1, v, v, v, v, t3, v, v, v, v, t2, v, v, v, v | xyzw/0 zzzz/0 yyyy/0"},
      {174, 3, true, 5, "t1, v, v, v, v, t3, v, v, v, v, t2, v, v, v, v | xyzw/0 zzzz/0 yyyy/0"},
      {173, 5, true, 5, "t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v | xyzw/0 yyyy/0 zzzz/0"},
      {174, 7, false, 7, "t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v | xyzw/0 yyyy/0 zzzz/0"},
  };
  // An exchange moves the whole source with its swizzle. In the first case t3 arrives in second
  // place still reading zzzz, and t2 goes last still reading yyyy.
  for (const Case& c : cases) {
    // The trace number joins opcode and mode, so 17303 in a failure means opcode 173 in mode 3.
    SCOPED_TRACE(c.opcode * 100 + c.mode);
    // Bit 23 is the compare option. It is written for every case, cleared as well as set, because
    // state_ is shared by the whole loop and a leftover bit would send the next 173 down the
    // compare path.
    state_->optionBits = c.option ? 1u << 23 : 0;
    std::string line = std::to_string(c.opcode);
    line.append(" t9 = t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v");
    HwInstruction* inst = vec(line, {"xyzw", "yyyy", "zzzz"});
    paramWords(inst)[VP_SELECT_MODE] = c.mode;
    expandSelectModes(state_, inst);
    EXPECT_EQ(paramWords(inst)[VP_SELECT_MODE], c.expectedMode);
    std::string expected = std::to_string(c.opcode);
    expected.append(" t9 = ").append(c.sources);
    EXPECT_EQ(dump(inst), expected);
  }
  // The accepted modes are 2 to 7. The values on both sides of that range, and 0, must raise the
  // internal error instead of passing through unchanged.
  for (std::uint32_t mode : {0u, 1u, 8u}) {
    HwInstruction* inst = vec("173 t9 = t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw", "xyzw"});
    paramWords(inst)[VP_SELECT_MODE] = mode;
    EXPECT_BACKEND_INTERNAL_ERROR(expandSelectModes(state_, inst));
  }
}

// With the compare option on, opcode 173 in mode 2 is not flipped. Its first source moves into a
// new 184 that compares it with zero, and the select then tests the result t30 in mode 7. The 184
// writes only xy, the channels the select writes.
TEST_F(ExpansionHandlersTest, SelectByCompare) {
  state_->optionBits = 1u << 23;
  HwInstruction* inst = add("173 t9.xy = t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"wzyx", "xyzw", "xyzw"});
  // The negate has to travel with the source. It shows as -wzyx on the new 184, while the select
  // reads t30 with a plain xyzw; leaving it on both would apply it twice.
  paramWords(inst)[VP_NEGATE] = 1;
  paramWords(inst)[VP_SELECT_MODE] = 2;
  expandSelectModes(state_, inst);
  EXPECT_EQ(block(),
            "184 t30.xy = t1, v, v, v, v, v, #0, #0, #0, #0 | -wzyx/0 xyzw/0 live 3\n"
            "173 t9.xy = t30, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v | xyzw/0 xyzw/0 xyzw/0 live 3\n");
  // The compare is inserted ahead of the select, so it is now the first instruction, and inst
  // still points to the select. The original mode 2 survives as the comparison code of the 184.
  const std::uint32_t* p = paramWords(f_["entry"]->firstInstruction);
  EXPECT_EQ(p[VP_INNER_OPCODE], 155u);
  EXPECT_EQ(p[VP_COMPARISON], 2u);
  EXPECT_EQ(p[VP_MODE], 5u);
  EXPECT_EQ(paramWords(inst)[VP_SELECT_MODE], 7u);
}

TEST_F(ExpansionHandlersTest, ResultChannelLimit) {
  // One unit holds everything: unchanged.
  HwInstruction* single = add("195 t9.x = t1", {"zzzz"});
  // Only channel x is written, so there is nothing to divide and no temporary is taken. That is
  // why the next case still starts at t30.
  splitByResultChannelLimit(state_, single);
  EXPECT_EQ(block(), "195 t9.x = t1 | zzzz/0 live 1\n");
  removeInstruction(state_, single->block, single);

  // x and z: a copy per channel, then chained moves into the destination.
  add("(p1) 195 t9.xz = t1", {"zyxw"}, {}, "t8");
  // The swizzle zyxw makes x read z and z read x, so the two copies read z and x, each moved to
  // the front because a copy writes x of its own temporary. Only the moves carry p1, as the copies
  // touch nothing but temporaries. The first move preserves t8 and the second preserves t31, so
  // the live mask grows from 1 to 5 (x plus z).
  splitByResultChannelLimit(state_, f_["entry"]->firstInstruction);
  EXPECT_EQ(block(),
            "195 t30.x = t1 | zxxx/0 live 1\n"
            "(p1) 171 t31.x = t30, v, v, v, v | xxxx/0 live 1 <- t8\n"
            "195 t32.x = t1 | xxxx/0 live 1\n"
            "(p1) 171 t9.z = t32, v, v, v, v | xxxx/0 live 5 <- t31\n");
}

// In half format a unit covers two channels, so four channels need two copies instead of four.
// With wzyx the first copy reads w and z, the second y and x. The second result sits in xy of t32,
// and the swizzle xyxy lets the last move bring it to z and w.
TEST_F(ExpansionHandlersTest, ResultChannelLimitHalfUnits) {
  add("196 t9.xyzw:h = t1:h", {"wzyx"}, {1});
  splitByResultChannelLimit(state_, f_["entry"]->firstInstruction);
  EXPECT_EQ(block(),
            "196 t30:h.xy = t1:h | wzxx/1 live 3\n"
            "171 t31:h.xy = t30:h, v, v, v, v | xyxy/1 live 3\n"
            "196 t32:h.xy = t1:h | yxxx/1 live 3\n"
            "171 t9:h.zw = t32:h, v, v, v, v | xyxy/1 live 15 <- t31:h\n");
}

// An instruction whose VP_RESULT_CHANNELS is already set is left as it is, even though it writes
// the separate channels x and z. A packed result that would have to be divided is an internal
// error.
TEST_F(ExpansionHandlersTest, ResultChannelLimitLeftAlone) {
  HwInstruction* counted = vec("194 t9.xz = t1", {"xyzw"});
  paramWords(counted)[VP_RESULT_CHANNELS] = 2;
  splitByResultChannelLimit(state_, counted);
  EXPECT_EQ(dump(counted), "194 t9.xz = t1 | xyzw/0");
  HwInstruction* packed = vec("195 t9.xz:p = t1", {"xyzw"});
  EXPECT_BACKEND_INTERNAL_ERROR(splitByResultChannelLimit(state_, packed));
}

TEST_F(ExpansionHandlersTest, TwoChannelWidening) {
  // x and z read the same selector and nothing else is live: the write mask widens.
  HwInstruction* inst = add("189 t9.xyz = t1, v, v, v, v", {"xyxw"});
  // Channels x, y and z read x, y and x, so the pair xy simply repeats and one instruction can
  // serve both halves. Widening also writes w, which is acceptable because the live mask stays 7
  // and nobody reads w.
  splitTwoChannelInstruction(state_, inst);
  EXPECT_EQ(block(), "189 t9 = t1, v, v, v, v | xyxx/0 live 7\n");

  HwInstruction* counted = vec("188 t9.xyz = t1, v, v, v, v", {"xyzw"});
  // A preset channel count stops the handler here too. Opcode 189 with the same mask and swizzle
  // but no count is split in TwoChannelSplit.
  paramWords(counted)[VP_RESULT_CHANNELS] = 1;
  splitTwoChannelInstruction(state_, counted);
  EXPECT_EQ(dump(counted), "188 t9.xyz = t1, v, v, v, v | xyzw/0");
}

// Here x reads x but z reads z, so the halves differ and widening is impossible. The first part
// writes xy into t30 over the old value t8, and the second writes z into t9 over t30. Without that
// chain the final t9 would lose x, y and the preserved w.
TEST_F(ExpansionHandlersTest, TwoChannelSplit) {
  add("189 t9.xyz = t1, v, v, v, v", {"xyzw"}, {}, "t8");
  splitTwoChannelInstruction(state_, f_["entry"]->firstInstruction);
  EXPECT_EQ(block(),
            "189 t30.xy = t1, v, v, v, v | xyzx/0 live 3 <- t8\n"
            "189 t9.z = t1, v, v, v, v | xyzx/0 live 7 <- t30\n");
}

// The swizzle x1zw gives channel y the constant 1 instead of a source channel. A 171 applies that
// swizzle into t30 first, and the 188 then reads real channels through xyzw.
TEST_F(ExpansionHandlersTest, TwoChannelConstantsGoThroughAMove) {
  add("188 t9.xy = t1, v, v, v, v", {"x1zw"});
  splitTwoChannelInstruction(state_, f_["entry"]->firstInstruction);
  EXPECT_EQ(block(),
            "171 t30.xy = t1, v, v, v, v | x1zw/0 live 3\n"
            "188 t9.xy = t30, v, v, v, v | xyzw/0 live 3\n");
}

// One instruction becomes three: t30 holds the source added to zero with the bar modifier, t31 is
// t30 negated, and a 173 picks between the two by testing t1. Just the select writes t9, so it
// alone needs the predicate p2. The negate of the original goes to the tested source, not into
// t30.
TEST_F(ExpansionHandlersTest, Opcode158) {
  add("(p2) 158 t9.xy = t1, v, v, v, v", {"zwxy"});
  paramWords(f_["entry"]->firstInstruction)[VP_NEGATE] = 1;
  expandOpcode158(state_, f_["entry"]->firstInstruction);
  EXPECT_EQ(block(),
            "157 t30.xy = v, #0, #0, #0, #0, t1, v, v, v, v | xyzw/0 |zwxy/0 live 3\n"
            "171 t31.xy = t30, v, v, v, v | -xyzw/0 live 3\n"
            "(p2) 173 t9.xy = t1, v, v, v, v, t31, v, v, v, v, t30, v, v, v, v | -xyzw/0 xyzw/0 xyzw/0 live 3\n");
  EXPECT_EQ(paramWords(f_["entry"]->firstInstruction->blockNext->blockNext)[VP_SELECT_MODE], 3u);

  // Format 2 has no expansion for this opcode and must end in the internal error.
  HwInstruction* packed = vec("158 t9 = t1, v, v, v, v", {"xyzw"}, {2});
  EXPECT_BACKEND_INTERNAL_ERROR(expandOpcode158(state_, packed));
}

TEST_F(ExpansionHandlersTest, Opcode254) {
  // Only the low half is live: the low-half form, nothing added.
  HwInstruction* low = add("254 t9 = t1, v, v, v, v", {"xyzw"});
  // add() set the live mask to 15 from the write mask. Lowering it to 3 says that nobody reads z
  // and w, which is what lets the handler pick the cheaper opcode 203.
  low->liveMasks[0] = 3;
  expandOpcode254(state_, low);
  EXPECT_EQ(block(), "203 t9 = t1, v, v, v, v | xyzw/0 live 3\n");
  removeInstruction(state_, low->block, low);

  // Word format: the full form with the part selectors and a zero second source.
  HwInstruction* full = add("254 t9 = t1, v, v, v, v", {"xyzw"});
  // All four channels are live this time, so the low-half form would leave z and w wrong and the
  // handler has to use opcode 205.
  expandOpcode254(state_, full);
  EXPECT_EQ(block(), "205 t9 = t1, v, v, v, v, v, #0, #0, #0, #0 | xyzw/0 xyzw/0 live 15\n");
  EXPECT_EQ(paramWords(full)[VP_PART_SELECTORS], 0x10u);
  removeInstruction(state_, full->block, full);

  // Half format: the low-half form into a temporary, then opcode 57 fills the high half.
  add("(p1) 254 t9 = t1:h, v, v, v, v", {"xyzw"}, {1});
  // Both instructions keep p1. The 57 writes zeros to zw and takes x and y from t30 as its
  // preserved value, so the pair yields the complete register with live mask 15.
  expandOpcode254(state_, f_["entry"]->firstInstruction);
  EXPECT_EQ(block(),
            "(p1) 203 t30 = t1:h, v, v, v, v | xyzw/1 live 15\n"
            "(p1) 57 t9.zw = #0, #0 live 15 <- t30\n");
}

// With register chains on, the handler works out liveness from the uses instead of trusting the
// stored mask. The one user writes xy through xyzw and so reads x and y: the mask drops from 15 to
// 3 and the low-half form is chosen.
TEST_F(ExpansionHandlersTest, Opcode254TakesTheReadMaskOfItsUses) {
  enableRegisterChains(state_);
  HwInstruction* inst = add("254 t9 = t1, v, v, v, v", {"xyzw"});
  add("187 t10.xy = t9", {"xyzw"});
  expandOpcode254(state_, inst);
  EXPECT_EQ(dump(inst), "203 t9 = t1, v, v, v, v | xyzw/0");
  EXPECT_EQ(inst->liveMasks[0], 3u);
}

TEST_F(ExpansionHandlersTest, Interleave) {
  // One operand: a single replicate reading p0, p1 alternately over the written channels.
  HwInstruction* same = add("63 t9.xzw = t1, t1", {});
  // The alternation counts written channels, not positions. With words 2 and 1, x takes z, z takes
  // y and w takes z again; y is not written, so its swizzle entry has no effect.
  setPairedOperandWord(state_, same, 0, 2);
  setPairedOperandWord(state_, same, 1, 1);
  expandInterleave(state_, same);
  EXPECT_EQ(block(), "187 t9.xzw = t1 | zzyz/-1 live 13\n");
  removeInstruction(state_, f_["entry"]->firstInstruction->block, f_["entry"]->firstInstruction);

  // Two operands: one replicate per written channel, chained through temporaries.
  HwInstruction* two = add("(p1) 63 t9.xyz = t1, t2", {}, {}, "t8");
  // The live mask is 15 though w is not written, because w must survive from t8. Each step
  // therefore keeps bit 8 live: 9 is x and w, 11 adds y, 15 adds z. The third channel goes back to
  // the first operand and its word 3.
  two->liveMasks[0] = 15;
  setPairedOperandWord(state_, two, 0, 3);
  setPairedOperandWord(state_, two, 1, 0);
  expandInterleave(state_, two);
  EXPECT_EQ(block(),
            "(p1) 187 t30:w.x = t1 | wwww/-1 live 9 <- t8\n"
            "(p1) 187 t31:w.y = t2 | xxxx/-1 live 11 <- t30:w\n"
            "(p1) 187 t9.z = t1 | wwww/-1 live 15 <- t31:w\n");
}

TEST_F(ExpansionHandlersTest, HalfSelects) {
  // The operands become two 207 instructions, one for xy and one for zw, chained through t30.
  // Opcode 57 halves its selector to find the channel: 2 gives y and 0 gives x. Bit 11 of the
  // flags has to be carried over to the new instructions, which the check on the first one
  // confirms.
  HwInstruction* inst = add("(p1) 57 t9 = t1, t2", {});
  inst->flags |= 1u << 11;
  setPairedOperandWord(state_, inst, 0, 2);
  setPairedOperandWord(state_, inst, 1, 0);
  expandHalfSelectOps(state_, inst);
  EXPECT_EQ(block(),
            "(p1) 207 t30.xy = t1 | yyyy/-1 live 3\n"
            "(p1) 207 t9.zw = t2 | xxxx/-1 live 15 <- t30\n");
  EXPECT_NE(f_["entry"]->firstInstruction->flags & (1u << 11), 0u);

  // Opcode 55 uses its selector directly, so 1 gives y. Since zw is not written, the second
  // operand is never read and a single 214 is enough. The block still holds the earlier pair,
  // hence the look at the last instruction.
  HwInstruction* odd = add("55 r4.0.xy = t1, t2", {});
  setPairedOperandWord(state_, odd, 0, 1);
  expandHalfSelectOps(state_, odd);
  EXPECT_EQ(dump(f_["entry"]->lastInstruction), "214 r4.0.xy = t1 | yyyy/-1");

  // Halving cannot map the odd selector 1 to a channel for opcode 57, so it is an internal error.
  HwInstruction* bad = add("57 t9.xy = t1, t2", {});
  setPairedOperandWord(state_, bad, 0, 1);
  EXPECT_BACKEND_INTERNAL_ERROR(expandHalfSelectOps(state_, bad));
}

// Each written channel is computed on its own: three 150 instructions extract the sources into
// scalars and one 134 combines them. For x the swizzles yield t1.y, t2.x and t3.w; for z they
// yield t1.w, t2.z and t3.y. A last 171 gathers t30 and t34 into x and z, and it alone carries p1
// and the preserved t8.
TEST_F(ExpansionHandlersTest, Opcode175) {
  add("(p1) 175 t9.xz = t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"yxwz", "xyzw", "wzyx"}, {}, "t8");
  // Modifier words are spaced two apart per source, so this negates the second source. The minus
  // must appear in the extraction of t2 for both channels.
  paramWords(f_["entry"]->firstInstruction)[VP_NEGATE + 2] = 1;
  expandOpcode175(state_, f_["entry"]->firstInstruction);
  EXPECT_EQ(block(),
            "150 t31.x = t1, v, v, v, v | yyyy/0 live 1\n"
            "150 t32.x = t2, v, v, v, v | -xxxx/0 live 1\n"
            "150 t33.x = t3, v, v, v, v | wwww/0 live 1\n"
            "134 t30.x = t31, t32, t33 live 1\n"
            "150 t35.x = t1, v, v, v, v | wwww/0 live 1\n"
            "150 t36.x = t2, v, v, v, v | -zzzz/0 live 1\n"
            "150 t37.x = t3, v, v, v, v | yyyy/0 live 1\n"
            "134 t34.x = t35, t36, t37 live 1\n"
            "(p1) 171 t9.xz = v, t30, v, t34, v | xyzw/0 live 5 <- t8\n");
  EXPECT_EQ(paramWords(f_["entry"]->firstInstruction->blockNext->blockNext->blockNext)[0], 7u);
}

// Parameter word 0 picks the form: 0 expands to nine instructions, 1 to fifteen. Both clamp the
// input, compare it with a limit, split the value into an x and a y part, convert the parts, and
// let a final 178 choose between the converted value and a constant for inputs beyond the limit.
// Just that 178 writes t9, so it alone is predicated.
TEST_F(ExpansionHandlersTest, Opcode252VectorForm) {
  // Temporaries t1..t8 of the sequence are t30..t37 in the first round, t39..t46 in the second.
  const char* expected[2] = {
      "171 t37.x = v, t1, v, v, v | xyzw/0 live 1\n"
      "164 t30.x = t37, v, v, v, v, v, #0, #0, #0, #0 | xyzw/0 xyzw/0 live 1\n"
      "185 t31.x, t38.x = t30, v, v, v, v, v, #1333788672, #1333788672, #1333788672, #1333788672 | xyzw/0 -xyzw/0 live 1\n"
      "153 t32.x = t30, v, v, v, v, v, #931135488, #931135488, #931135488, #931135488 | xyzw/0 xyzw/0 live 1\n"
      "157 t33.x = t32, v, v, v, v, t32, v, v, v, v | xyzw/0 xyzw/0 live 1\n"
      "155 t35.y = t32, v, v, v, v, t33, v, v, v, v | xxxx/0 -xxxx/0 live 2\n"
      "153 t34.x = t33, v, v, v, v, v, #1199570944, #1199570944, #1199570944, #1199570944 | xxxx/0 xyzw/0 live 3 <- t35\n"
      "204 t36.x = t34, v, v, v, v | xyzw/0 live 1\n"
      "(p1) 178 t9 = t31, #-1, t36 live 15\n",
      // The signed form makes the clamped value whole first: max(x - f, min(x + f, 0)) with
      // f the fraction of |x| truncates toward zero.
      "171 t46.x = v, t1, v, v, v | xyzw/0 live 1\n"
      "164 t39.x = t46, v, v, v, v, v, #-822083584, #-822083584, #-822083584, #-822083584 | xyzw/0 xyzw/0 live 1\n"
      "185 t40.x, t47.x = t39, v, v, v, v, v, #1325400064, #1325400064, #1325400064, #1325400064 | xyzw/0 -xyzw/0 live 1\n"
      "157 t48.x = t39, v, v, v, v, t39, v, v, v, v | |xyzw/0 |xyzw/0 live 1\n"
      "155 t49.x = t39, v, v, v, v, t48, v, v, v, v | xyzw/0 -xyzw/0 live 1\n"
      "155 t50.x = t39, v, v, v, v, t48, v, v, v, v | xyzw/0 xyzw/0 live 1\n"
      "163 t51.x = t50, v, v, v, v, v, #0, #0, #0, #0 | xyzw/0 xyzw/0 live 1\n"
      "164 t52.x = t49, v, v, v, v, t51, v, v, v, v | xyzw/0 xyzw/0 live 1\n"
      "153 t41.x = t52, v, v, v, v, v, #931135488, #931135488, #931135488, #931135488 | xyzw/0 xyzw/0 live 1\n"
      "157 t42.x = t41, v, v, v, v, t41, v, v, v, v | xyzw/0 xyzw/0 live 1\n"
      "155 t44.y = t41, v, v, v, v, t42, v, v, v, v | xxxx/0 -xxxx/0 live 2\n"
      "153 t43.x = t42, v, v, v, v, v, #1199570944, #1199570944, #1199570944, #1199570944 | xxxx/0 xyzw/0 live 3 <- t44\n"
      "204 t53.xy = t43, v, v, v, v | xxxx/0 live 3\n"
      "203 t45.zw = t43, v, v, v, v | yyyy/0 live 15 <- t53\n"
      "(p1) 178 t9 = t40, #2147483647, t45 live 15\n",
  };
  // The order of the rounds matters. The unsigned form uses up t30 to t38, so the signed text
  // starts at t39; swapping the rounds would break both expected strings.
  for (std::uint32_t isSigned : {0u, 1u}) {
    SCOPED_TRACE(isSigned);
    HwInstruction* inst = build("(p1) 252 t9 = t1");
    paramWords(inst)[0] = isSigned;
    appendInstruction(state_, f_["entry"], inst);
    expandOpcode252Vector(state_, inst);
    EXPECT_EQ(block(), expected[isSigned]);
    // Empties the block so that the next dump shows a single round. Each instruction is unlinked
    // before it is freed, and the head is read again every time because the old one is gone.
    while (HwInstruction* i = f_["entry"]->firstInstruction) {
      removeInstruction(state_, i->block, i);
      freeInstruction(state_, i);
    }
  }
  // The handler accepts its own opcode only; a 171 must raise the internal error.
  HwInstruction* other = add("171 t9 = t1, v, v, v, v", {"xyzw"});
  EXPECT_BACKEND_INTERNAL_ERROR(expandOpcode252Vector(state_, other));

  // Under single-definition chains the select becomes the result's one definition.
  enableRegisterChains(state_);
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  HwInstruction* single = build("(p1) 252 t20 = t2");
  paramWords(single)[0] = 1;
  appendInstruction(state_, f_["entry"], single);
  expandOpcode252Vector(state_, single);
  // The expansion writes many temporaries, but t20 must end up with the 178 as its definition, not
  // with the 252 that was replaced.
  const RegisterChain* chain = findRegisterChainOrNone(state_, REG_TEMPORARY, 20);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(getChainEntryInstruction(chain->definition)->opcode, 178u);
  state_->flags2 &= ~STATE2_SINGLE_DEFINITION;
}

// Asks whether the work of channel 0 can be done in channel 2. With true the call only answers and
// leaves the instruction alone; with false it rewrites the swizzles.
TEST_F(ExpansionHandlersTest, RetargetSourceChannels) {
  HwInstruction* inst = vec("153 t9 = t1, v, v, v, v, t2, v, v, v, v", {"yxzw", "wzyx"});
  EXPECT_TRUE(retargetSourceChannels(state_, inst, 0, 2, true));
  EXPECT_EQ(dump(inst), "153 t9 = t1, v, v, v, v, t2, v, v, v, v | yxzw/0 wzyx/0");
  // Every source now repeats what channel 0 read, y for t1 and w for t2, so channel 2 sees the
  // same inputs that channel 0 had.
  EXPECT_TRUE(retargetSourceChannels(state_, inst, 0, 2, false));
  EXPECT_EQ(dump(inst), "153 t9 = t1, v, v, v, v, t2, v, v, v, v | yyyy/0 wwww/0");
  HwInstruction* other = vec("173 t9 = t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw", "xyzw"});
  EXPECT_FALSE(retargetSourceChannels(state_, other, 0, 1, true));
}

// One run over the block reaches both opcodes through the handler table. The 195 grows into four
// instructions ahead of the 173, and the 173 must still be visited after that: its mode 3 is
// flipped, which shows as t3 and t2 exchanged.
TEST_F(ExpansionHandlersTest, TableDrivenExpansionRunsTheSuppliedHandlers) {
  add("195 t9.xz = t1", {"xyzw"});
  add("173 t10 = t1, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw", "xyzw"});
  paramWords(f_["entry"]->lastInstruction)[VP_SELECT_MODE] = 3;
  expandTableDrivenOpcodes(state_, &getVectorExpansionHandlers());
  EXPECT_EQ(block(),
            "195 t30.x = t1 | xxxx/0 live 1\n"
            "171 t31.x = t30, v, v, v, v | xxxx/0 live 1\n"
            "195 t32.x = t1 | zxxx/0 live 1\n"
            "171 t9.z = t32, v, v, v, v | xxxx/0 live 5 <- t31\n"
            "173 t10 = t1, v, v, v, v, t3, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 xyzw/0 live 15\n");
}

}  // namespace
}  // namespace vorna
