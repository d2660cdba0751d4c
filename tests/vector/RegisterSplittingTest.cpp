// Splitting of vector registers into channel groups and the channel packing it uses.
#include <gtest/gtest.h>

#include "machine/BackendState.h"
#include "machine/HwOpcode.h"
#include "machine/HwParamClasses.h"
#include "machine/RegisterChain.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/ChannelPacking.h"
#include "vector/passes/RegisterSplitting.h"

namespace vorna {
namespace {

// Builds one block of vector instructions from text, runs register splitting or one of its packing
// steps on it, and compares the printed result. Instructions go into the entry block in program
// order through add and addJoin, and block prints them with their live masks, so a changed
// register, swizzle or liveness shows as a text difference. Splitting works on the whole of
// state_, so the block must be complete before the pass runs. Tests that expect no change take the
// text beforehand and compare it with the text afterwards. Input lines stay below t30 and p10,
// which keeps newly made registers recognisable in the expected text.
class RegisterSplittingTest : public testing::OneBlockVectorTest {
protected:
  RegisterSplittingTest() : OneBlockVectorTest(10) {}
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles,
                     const char* preserved = nullptr, std::uint32_t live = 15) {
    // The live mask is set before the instruction is appended. It may be wider than the write
    // mask: a write of zw with the default 15 and a preserved source also keeps that source's x
    // and y live.
    HwInstruction* inst = vec(line, swizzles);
    inst->liveMasks[0] = live;
    return appendToEntry(inst, preserved);
  }
  std::string block() { return entryBlock(testing::appendLiveMask0); }
  // A join of vector-form registers: its sources are vector uses from the start.
  void addJoin(const char* destination, std::initializer_list<const char*> sources, std::uint32_t live) {
    HwInstruction* join = createInstruction(state_);
    setOpcode(state_, join, HwOpcode::JOIN);
    // The access word has to be in place before appendToEntry, so that the join enters the block
    // as a vector access.
    static_cast<JoinParams*>(join->params)->w3 = VECTOR_ACCESS;
    setSourceCount(state_, join, static_cast<std::uint32_t>(sources.size()));
    std::uint32_t i = 0;
    for (const char* source : sources) {
      const HwArgument argument = build.argument(source);
      setSourceArgument(state_, join, i++, &argument);
    }
    const HwArgument result = build.argument(destination);
    setDestination(state_, join, 0, &result);
    join->liveMasks[0] = live;
    appendToEntry(join);
  }
  RegisterChain* chainOf(std::uint32_t number) { return findRegisterChainOrNone(state_, REG_TEMPORARY, number); }
};

TEST_F(RegisterSplittingTest, ChannelPartitions) {
  struct Case {
    std::initializer_list<ChannelMask> masks;
    const char* groups;
    std::uint32_t needsWork;
  };
  // Mask bits are x 1, y 2, z 4 and w 8. Adding 5 to the groups 1, 4, 2 overlaps the first two, so
  // they merge into 5 and 2 stays behind. Work is needed for several groups or for a single one
  // that does not start at x without gaps, such as 12 or 5. The answer follows the current groups:
  // 3 and 12 need work, but adding 15 merges them into one full group that needs none.
  const Case cases[] = {
      {{}, "", 0},
      {{1}, "1", 0},
      {{3, 12}, "3 12", 1},
      {{12}, "12", 1},
      {{5}, "5", 1},
      {{1, 4, 2, 5}, "5 2", 1},
      // The first overlapping group takes the later ones; the others keep their order.
      {{1, 2, 4, 8, 10}, "1 10 4", 1},
      {{1, 2, 4, 8, 6}, "1 6 8", 1},
      {{3, 12, 15}, "15", 0},
  };
  for (const Case& c : cases) {
    ChannelPartition partition{};
    for (ChannelMask m : c.masks) addChannelMaskToPartition(&partition, m);
    std::string groups;
    for (std::uint32_t g = 0; g < partition.count; ++g) groups += (g ? " " : "") + std::to_string(partition.groups[g]);
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(partition.needsWork, c.needsWork) << c.groups;
  }
  // The same masks 3 and 12 ask for work in the table above; a blocked partition must not,
  // whatever is added to it.
  ChannelPartition blocked{};
  blocked.blocked = 1;
  addChannelMaskToPartition(&blocked, 3);
  addChannelMaskToPartition(&blocked, 12);
  EXPECT_EQ(blocked.needsWork, 0u);
  std::uint32_t prefixes = 0;
  for (ChannelMask m = 0; m < 16; ++m) prefixes += NON_PREFIX_CHANNEL_MASKS[m] == 0;
  // The five prefixes are 0, 1, 3, 7 and 15.
  EXPECT_EQ(prefixes, 5u);
}

TEST_F(RegisterSplittingTest, ScatterAndGatherSwizzles) {
  struct Case {
    ChannelMask mask;
    const char* scatter;
    const char* gather;
  };
  const Case cases[] = {{12, "00xy", "zw00"}, {11, "xy0z", "xyw0"}, {15, "xyzw", "xyzw"}, {2, "0x00", "y000"}};
  for (const Case& c : cases) {
    EXPECT_EQ(testing::swizzleText(scatterSwizzleOf(c.mask)), c.scatter);
    EXPECT_EQ(testing::swizzleText(gatherSwizzleOf(c.mask)), c.gather);
  }
  // A swizzle holds three bits per channel, x lowest, and selector 4 reads as constant 0. Scatter
  // 0x224 is 4, 4, 0, 1 from the low end, so packed x and y return to z and w; gather 0x91A is 2,
  // 3, 4, 4, the opposite direction.
  EXPECT_EQ(scatterSwizzleOf(12), 0x224u);
  EXPECT_EQ(gatherSwizzleOf(12), 0x91Au);
  // An empty mask gives 4, one past channel w, so a caller must not use the result as a channel
  // without checking.
  EXPECT_EQ(lowestChannel(0), 4u);
  EXPECT_EQ(lowestChannel(12), 2u);
}

// The readers use xy and zw separately, but the one write covers all four channels, so masks 3 and
// 12 merge with 15 into a single group and nothing may change.
TEST_F(RegisterSplittingTest, FullWidthDefinitionKeepsOneGroup) {
  add("155 t1 = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"});
  add("155 t3.xy = t1, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 3);
  add("155 t4.xy = t1, v, v, v, v, t7, v, v, v, v", {"zwzw", "xyzw"}, nullptr, 3);
  const std::string before = block();
  splitVectorRegisters(state_);
  EXPECT_EQ(block(), before);
}

TEST_F(RegisterSplittingTest, PartialWritesSplitIntoChannelGroups) {
  // The second write is predicated, so its uses cannot read t1 directly: both registers
  // split into an xy and a zw register, each packed to start at x. The move that copies
  // the passed-through xy channels is folded into the reader.
  add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 3);
  // With live mask 15 this write also passes on x and y of t1. New registers are numbered t30 and
  // t31 for t1's two halves, then t32 and t33 for t2's. The copy in t32 folds away, which is why
  // the reader of xy names t30.
  add("(p1) 155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, "t1");
  add("155 t3.xy = t2, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 3);
  add("155 t4.xy = t2, v, v, v, v, t7, v, v, v, v", {"zwzw", "xyzw"}, nullptr, 3);
  splitVectorRegisters(state_);
  EXPECT_EQ(block(),
            "155 t30.xy = t5, v, v, v, v, t6, v, v, v, v | xy00/0 xy00/0 live 3\n"
            "(p1) 155 t33.xy = t5, v, v, v, v, t6, v, v, v, v | zw00/0 zw00/0 live 3 <- t31\n"
            "155 t3.xy = t30, v, v, v, v, t7, v, v, v, v | xy00/0 xyzw/0 live 3\n"
            "155 t4.xy = t33, v, v, v, v, t7, v, v, v, v | xyxy/0 xyzw/0 live 3\n");
}

TEST_F(RegisterSplittingTest, JoinsSplitWithTheirSources) {
  add("155 t1.x = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 3);
  add("155 t2.x = t5, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 3);
  addJoin("t3", {"t1", "t2"}, 3);
  // One reader takes x and the other y, so the join falls into groups 1 and 2 and becomes two
  // joins. The y reader ends with xxxx because its channel now sits at x of t35.
  add("155 t8.x = t3, v, v, v, v, t7, v, v, v, v", {"xxxx", "xyzw"}, nullptr, 1);
  add("155 t9.x = t3, v, v, v, v, t7, v, v, v, v", {"yyyy", "xyzw"}, nullptr, 1);
  splitVectorRegisters(state_);
  // The register map is walked in pre-order from its root, t2, whose group takes in t1
  // and then t3: t2's new registers are made first.
  EXPECT_EQ(block(),
            "155 t32.x = t5, v, v, v, v, t6, v, v, v, v | x000/0 x000/0 live 1\n"
            "155 t30.x = t5, v, v, v, v, t7, v, v, v, v | x000/0 x000/0 live 1\n"
            "3 t34 = t32, t30 live 1\n"
            "3 t35 = t33, t31 live 1\n"
            "155 t8.x = t34, v, v, v, v, t7, v, v, v, v | xxxx/0 xyzw/0 live 1\n"
            "155 t9.x = t35, v, v, v, v, t7, v, v, v, v | xxxx/0 xyzw/0 live 1\n");
}

TEST_F(RegisterSplittingTest, JoinOfAnotherRegisterTypeBlocksItsGroup) {
  add("155 t1.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 12);
  // The constant source has no register that could be split or repacked, so t1 and t3 must both
  // keep mask 12, although such a group is otherwise moved down to x.
  addJoin("t3", {"t1", "#0"}, 12);
  add("155 t8.xy = t3, v, v, v, v, t7, v, v, v, v", {"zwzw", "xyzw"}, nullptr, 3);
  const std::string before = block();
  splitVectorRegisters(state_);
  EXPECT_EQ(block(), before);
}

// A single group needs no new register: t1 keeps its number and only its channels move. Readers
// follow with z becoming x and w becoming y, while constant selectors stay, so wz01 turns into
// yx01.
TEST_F(RegisterSplittingTest, NonPrefixGroupIsPacked) {
  add("155 t1.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 12);
  add("155 t3 = t1, v, v, v, v, t7, v, v, v, v", {"zwzw", "xyzw"});
  add("155 t4 = t1, v, v, v, v, t7, v, v, v, v", {"wz01", "xyzw"});
  splitVectorRegisters(state_);
  EXPECT_EQ(block(),
            "155 t1.xy = t5, v, v, v, v, t6, v, v, v, v | zw00/0 zw00/0 live 3\n"
            "155 t3 = t1, v, v, v, v, t7, v, v, v, v | xyxy/0 xyzw/0 live 15\n"
            "155 t4 = t1, v, v, v, v, t7, v, v, v, v | yx01/0 xyzw/0 live 15\n");
}

TEST_F(RegisterSplittingTest, PackedMoveBecomesIdentityAndFolds) {
  add("155 t1.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 12);
  // Once t1 is packed, this move's zw00 becomes xy00 into xy, a plain copy, so it disappears and
  // its reader takes t1 directly.
  add("171 t3.xy = t1, v, v, v, v", {"zw00"}, nullptr, 3);
  add("155 t4.xy = t3, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 3);
  splitVectorRegisters(state_);
  EXPECT_EQ(block(),
            "155 t1.xy = t5, v, v, v, v, t6, v, v, v, v | zw00/0 zw00/0 live 3\n"
            "155 t4.xy = t1, v, v, v, v, t7, v, v, v, v | xyzw/0 xyzw/0 live 3\n");
}

TEST_F(RegisterSplittingTest, UndefinedRegisterBlocksItsGroup) {
  // t1 has no definition (as a function input): neither it nor t2, which passes its
  // channels through, is packed.
  add("155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, "t1");
  add("155 t3 = t1, v, v, v, v, t7, v, v, v, v", {"zwzw", "xyzw"});
  add("155 t4 = t2, v, v, v, v, t7, v, v, v, v", {"zwzw", "xyzw"});
  const std::string before = block();
  splitVectorRegisters(state_);
  EXPECT_EQ(block(), before);
}

TEST_F(RegisterSplittingTest, ForwardingThroughPreservedSources) {
  struct Case {
    std::initializer_list<const char*> readers;  // swizzles of t2 in readers writing xy
    const char* expected;                        // "" when nothing changes
  };
  // t2 replaces x of t1 and passes on y, z and w. Readers of passed-on channels alone can go
  // straight to t1, after which t2 drops its preserved source and is live in x only. A reader of
  // xyxy needs the new x and the old y together, so nothing moves; the last row, where y has no
  // reader, is also left alone.
  const Case cases[] = {
      {{"xxxx", "yyyy", "zwzw"},
       "155 t1 = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
       "155 t2.x = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 xyzw/0 live 1\n"
       "155 t10.xy = t2, v, v, v, v, t7, v, v, v, v | xxxx/0 xyzw/0 live 3\n"
       "155 t11.xy = t1, v, v, v, v, t7, v, v, v, v | yyyy/0 xyzw/0 live 3\n"
       "155 t12.xy = t1, v, v, v, v, t7, v, v, v, v | zwzw/0 xyzw/0 live 3\n"},
      {{"xxxx", "xyxy", "zwzw"}, ""},
      {{"xxxx", "zwzw"}, ""},
  };
  for (const Case& c : cases) {
    // Each row needs fresh state, since the rows define the same registers again. The calls stay
    // balanced with the framework's own SetUp and TearDown.
    TearDown();
    SetUp();
    add("155 t1 = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"});
    add("155 t2.x = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"}, "t1");
    std::uint32_t reader = 10;
    for (const char* swizzle : c.readers) {
      const std::string line = "155 t" + std::to_string(reader++) + ".xy = t2, v, v, v, v, t7, v, v, v, v";
      add(line, {swizzle, "xyzw"}, nullptr, 3);
    }
    const std::string before = block();
    splitVectorRegisters(state_);
    EXPECT_EQ(block(), *c.expected ? c.expected : before);
  }
}

TEST_F(RegisterSplittingTest, PackingTheDefinition) {
  // Per-channel predicates follow their channels; new predicates fill the rest.
  HwInstruction* inst = add("(p1,p2,p3,p4) 155 t1.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "zzww"}, nullptr, 12);
  add("155 t3 = t1, v, v, v, v, t7, v, v, v, v", {"z1w0", "xyzw"});
  // Mask 12 moves z and w to x and y, so p3 and p4 lead and the second source's zzww becomes ww00.
  packRegisterChannels(state_, nullptr, chainOf(1), 12);
  EXPECT_EQ(block(),
            "(p3,p4,p10,p11) 155 t1.xy = t5, v, v, v, v, t6, v, v, v, v | zw00/0 ww00/0 live 3\n"
            "155 t3 = t1, v, v, v, v, t7, v, v, v, v | x1y0/0 xyzw/0 live 15\n");
  EXPECT_EQ(inst->predicateCount, 4u);

  // Channels outside the mask become constant 0 in the definition; a write outside it is
  // an internal error.
  add("155 t2.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "wzyx"}, nullptr, 3);
  packRegisterChannels(state_, nullptr, chainOf(2), 3);
  EXPECT_EQ(dump(f_["entry"]->lastInstruction), "155 t2.xy = t5, v, v, v, v, t6, v, v, v, v | xy00/0 wz00/0");
  // The write covers x and y, so mask 2 would lose x.
  EXPECT_BACKEND_INTERNAL_ERROR(packRegisterChannels(state_, nullptr, chainOf(2), 2));
}

TEST_F(RegisterSplittingTest, ImmediateVectorsShiftToTheirLowestReadChannel) {
  struct Case {
    const char* line;
    const char* swizzle;
    std::uint32_t format;
    const char* expected;
    std::uint32_t changed;
  };
  // Whole records shift, not channels. With format 0 each record is one channel, so zw00 drops two
  // records; with format 1 a record holds two channels, so it drops one. Reading yy stays within
  // the first record: the unread second record is cleared, but that does not count as a change.
  const Case cases[] = {
      {"171 t1.xy = v, #1, #2, #3, #4", "zw00", 0, "171 t1.xy = v, #3, #4, v, v | xyxx/0", 1},
      {"171 t1.xy:h = v, #1:h, #2:h, v, v", "zw00", 1, "171 t1:h.xy = v, #2:h, v, v, v | xyxx/1", 1},
      {"171 t1.xy:h = v, #1:h, #2:h, v, v", "yy00", 1, "171 t1:h.xy = v, #1:h, v, v, v | yy00/1", 0},
      {"171 t1.xy = v, r6.52, r6.52, r6.52, r6.52", "zw00", 0, "171 t1.xy = v, r6.52, r6.52, r6.52, r6.52 | zw00/0", 0},
      // A gather of temporaries keeps its layout, unread records included.
      {"171 t1.xy = v, t5, t6, t7, t8", "zw00", 0, "171 t1.xy = v, t5, t6, t7, t8 | zw00/0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    add(c.line, {c.swizzle}, nullptr, 3);
    // The format word is set by hand because add passes no formats on to vec.
    paramWords(f_["entry"]->firstInstruction)[VP_FORMAT] = c.format;
    std::uint32_t changed = 0;
    packBlockVectorOperands(state_, f_["entry"], &changed);
    EXPECT_EQ(dump(f_["entry"]->firstInstruction), c.expected);
    EXPECT_EQ(changed, c.changed);
  }
}

TEST_F(RegisterSplittingTest, LivePredicateDestinationsMoveDown) {
  HwInstruction* inst = vec("183 p0, p1, p2, p3 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "wzyx"});
  paramWords(inst)[VP_FORM] = 2;
  paramWords(inst)[VP_INNER_OPCODE] = 155;
  // Only p1 and p3 are live, the y and w results. They move to the first two places and the
  // swizzles follow: xyzw gives yw00, and wzyx gives zx00. New predicates fill the dead places.
  for (std::uint32_t d = 0; d < 4; ++d) inst->liveMasks[d] = (d % 2) ? 1 : 0;
  appendToEntry(inst);
  packBlockVectorOperands(state_, f_["entry"], nullptr);
  EXPECT_EQ(dump(inst), "183 p1, p3, p10., p11. = t1, v, v, v, v, t2, v, v, v, v | yw00/0 zx00/0");
  // The weighted sum reads the four live masks as one number, so 3 means that exactly the first
  // two destinations are live.
  EXPECT_EQ(inst->liveMasks[0] + inst->liveMasks[1] * 2 + inst->liveMasks[2] * 4 + inst->liveMasks[3] * 8, 3u);
}

}  // namespace
}  // namespace vorna
