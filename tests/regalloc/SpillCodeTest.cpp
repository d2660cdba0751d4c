// Spill code: loads and stores around a spilled temporary, slot addressing and the switch
// away from immediates, block-local saves, and the type-3 rewriting of secondary results.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "machine/IndexableArray.h"
#include "machine/OperandEditing.h"
#include "machine/SparseBitSet.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/ArrayUseRewriting.h"
#include "regalloc/SpillCode.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {
namespace {

class SpillCodeTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    createRegisterGroupMap(state_);
    state_->internalRegisterCount = 0;
    area_.immediateAddressing = 1;
  }

  void prepareSpill() {
    prepare();
    allocator_->result = &area_;
  }

  std::string blockText(bool withParams = false) const {
    std::string text;
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst, withParams)).append("\n");
    return text;
  }

  std::uint32_t accessCount() const {
    std::uint32_t n = 0;
    for (HwInstruction* a = area_.accessHead; a; a = static_cast<HwInstruction*>(a->worklistLink)) ++n;
    return n;
  }

  // Spills t1 of a one-instruction program into per-instance memory based at r2.5; the
  // set-up the secondary update program gets, every instruction of it marked.
  std::string spillIntoPerInstanceMemory() {
    description_.words[ProgramDescription::SPILL_REGISTER_WORD] = 5;
    testing::BuiltFunction secondary = build.buildFunction("entry: exit; exit:", true, "s");
    state_->secondaryUpdateFunction = secondary.function;
    place("101 t1 = t10, t10");
    liveOut(block_, "t1");
    prepareSpill();
    insertSpillCode(state_, allocator_, nullptr, 1);
    std::string text;
    for (HwBlock* b : {secondary["entry"], secondary["exit"]})
      for (HwInstruction* inst = b->firstInstruction; inst; inst = inst->blockNext) {
        text.append(testing::dumpInstruction(inst)).append("\n");
        EXPECT_NE(inst->flags & INST_FLAG3, 0u);
      }
    return text;
  }

  SpillArea area_{};
};

TEST_F(SpillCodeTest, WritesAreStoredAndReadsLoadedOncePerInstruction) {
  place("101 t1 = t10, t10");
  place("101 t2 = t1, t1");
  liveOut(block_, "t2");
  prepareSpill();
  insertSpillCode(state_, allocator_, nullptr, 1);
  // Both reads of t1 share one load and one fresh temporary.
  EXPECT_EQ(blockText(),
            "101 t40 = t10, t10\n"
            "48 - = r3.0, #0, t40\n"
            "47 t41 = r3.0, #0, #0, r10.0\n"
            "101 t2 = t41, t41\n");
  EXPECT_EQ(state_->spillSlotCount, 1u);
  EXPECT_EQ(accessCount(), 2u);
  for (std::uint32_t t : {40u, 41u}) EXPECT_EQ(testSparseBit(state_, &allocator_->spillTemporaries, t), 1u);
  EXPECT_NE(state_->flags3 & (1u << 2), 0u);
  for (HwInstruction* a = area_.accessHead; a; a = static_cast<HwInstruction*>(a->worklistLink))
    EXPECT_NE(a->flags & INST_SPILL_ACCESS, 0u);
}

TEST_F(SpillCodeTest, DeadWritesAreNotStoredAndPartialWritesLoadFirst) {
  HwInstruction* dead = place("101 t1 = t10, t10");
  dead->liveMasks[0] = 0;
  HwInstruction* partial = place("101 t1.x = t10, t10");
  HwArgument self = build.argument("t1");
  setPreservedSource(state_, partial, 0, &self);
  place("101 t2 = t1, t10");
  prepareSpill();
  insertSpillCode(state_, allocator_, nullptr, 1);
  // The partial write reads the slot into the temporary it then writes and stores.
  EXPECT_EQ(blockText(),
            "101 t40 = t10, t10\n"
            "47 t41 = r3.0, #0, #0, r10.0\n"
            "101 t41.x = t10, t10\n"
            "48 - = r3.0, #0, t41\n"
            "47 t42 = r3.0, #0, #0, r10.0\n"
            "101 t2 = t42, t10\n");
  ASSERT_NE(partial->preservedSources[0], nullptr);
  EXPECT_EQ(partial->preservedSources[0]->registerNumber, 41u);
}

// An attempt kept only without a spill area fails at the first slot that makes the area
// non-empty; with no bytes a slot the area stays empty whatever is spilled.
TEST_F(SpillCodeTest, AnAttemptKeptOnlyWithoutSpillsEndsAtItsFirstSlot) {
  place("101 t1 = t10, t10");
  place("101 t2 = t1, t1");
  place("101 t3 = t2, t2");
  liveOut(block_, "t3");
  prepareSpill();
  state_->spillEndsAttempt = 1;
  state_->partitionSize = 0;
  insertSpillCode(state_, allocator_, nullptr, 1);
  EXPECT_EQ(state_->spillSlotCount, 1u);
  EXPECT_EQ(state_->endedAtSpillSlot, 0u);
  state_->partitionSize = 1024;
  EXPECT_BACKEND_ERROR(insertSpillCode(state_, allocator_, nullptr, 2), BACKEND_ERROR_OUT_OF_REGISTERS);
  EXPECT_EQ(state_->spillSlotCount, 1u);
  // The code generator tells this end from running out of registers by the mark.
  EXPECT_EQ(state_->endedAtSpillSlot, 1u);
}

TEST_F(SpillCodeTest, TheFifteenthSlotMovesEveryAccessOffImmediates) {
  // Fourteen slots are taken; the accesses made so far address slots 3 and 13.
  state_->spillSlotCount = 14;
  place("101 t1 = t10, t10");
  HwInstruction* earlier[2] = {place("47 t20 = r3.0, #3, #0, r10.0"), place("48 - = r3.0, #13, t21")};
  for (HwInstruction* access : earlier) {
    access->flags |= INST_SPILL_ACCESS;
    if (area_.accessTail) area_.accessTail->worklistLink = access;
    else area_.accessHead = access;
    area_.accessTail = access;
  }
  liveOut(block_, "t1");
  prepareSpill();
  insertSpillCode(state_, allocator_, nullptr, 1);
  // No secondary registers for slot constants: every slot is loaded into a temporary.
  EXPECT_EQ(area_.immediateAddressing, 0u);
  EXPECT_EQ(state_->spillSlotCount, 15u);
  EXPECT_EQ(blockText(),
            "101 t40 = t10, t10\n"
            "4 t43 = #14\n"
            "48 - = r3.0, t43, t40\n"
            "4 t41 = #3\n"
            "47 t20 = r3.0, t41, #0, r10.0\n"
            "4 t42 = #13\n"
            "48 - = r3.0, t42, t21\n");
  std::string loads;
  for (HwInstruction* a = area_.addressHead; a; a = static_cast<HwInstruction*>(a->worklistLink))
    loads.append(testing::dumpInstruction(a)).append(";");
  EXPECT_EQ(loads, "4 t41 = #3;4 t42 = #13;4 t43 = #14;");
}

TEST_F(SpillCodeTest, TheFirstSlotSetsUpThePerInstanceArea) {
  state_->optionBits |= 1u << 8;
  // Four instances to a partition: the offset is the instance word times the instance
  // index; the size is patched into the third instruction later.
  EXPECT_EQ(spillIntoPerInstanceMemory(),
            "4 t42 = #4\n"
            "52 t41, _ = t42, r5.45, r5.17, v\n"
            "4 t43 = #-1\n"
            "52 r2.5, _ = t43, t41, r2.5, v\n");
  ASSERT_NE(area_.sizeInstruction, nullptr);
  EXPECT_EQ(testing::dumpInstruction(area_.sizeInstruction), "4 t43 = #-1");
  EXPECT_EQ(area_.sizeFitsSixteenBits, 1u);
  EXPECT_EQ(getRegisterChannels(state_, state_->secondaryUpdateFunction->exitBlock->registers, REG_HARDWARE_2, 5, 0),
            15u);
}

// A description that gives one instance per partition (option bit 22) reads the instance
// index directly; one that gives several computes the offset as with the default four.
TEST_F(SpillCodeTest, TheDescriptionsInstanceMultiplierChoosesTheOffset) {
  struct Case {
    std::uint32_t multiplier;
    const char* text;
  } cases[] = {
      {1, "4 t41 = #-1\n52 r2.5, _ = t41, r5.17, r2.5, v\n"},
      {2, "4 t42 = #4\n52 t41, _ = t42, r5.45, r5.17, v\n4 t43 = #-1\n52 r2.5, _ = t43, t41, r2.5, v\n"},
  };
  for (const Case& c : cases) {
    restart();
    area_ = SpillArea{};
    area_.immediateAddressing = 1;
    state_->optionBits |= (1u << 8) | (1u << 22);
    description_.instanceMultiplier = c.multiplier;
    EXPECT_EQ(spillIntoPerInstanceMemory(), c.text) << c.multiplier;
  }
}

TEST_F(SpillCodeTest, ASpilledValueAlreadyMadeBySpillCodeIsAnInternalError) {
  place("101 t1 = t10, t10");
  prepareSpill();
  assignSparseBit(state_, &allocator_->spillTemporaries, 1, 1);
  EXPECT_BACKEND_INTERNAL_ERROR(insertSpillCode(state_, allocator_, nullptr, 1));
}

TEST_F(SpillCodeTest, BlockLocalRegistersAreSavedAroundTheAccesses) {
  state_->internalRegisterCount = 4;
  HwInstruction* first = place("1 t1 = t10");
  HwInstruction* last = place("1 t2 = t10");
  prepareSpill();
  BlockLocalLiveSummary summary{};
  summary.live = 0xF;     // r7.0-r7.3 hold values read later
  summary.format2 = 0xF;  // all packed: their w channels share two temporaries
  summary.flag3 = 0x1;
  saveType7RegistersAround(state_, allocator_, summary, block_, first, last);
  const std::string text = blockText(true);
  // Saves in register order before the first access; each plain restore right after the
  // last access, followed by its w-channel restore.
  EXPECT_EQ(text,
            "119 t40:p = r7.0:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 t41:p.x = r7.0:p, #0 {w0=3}\n"
            "119 t42:p = r7.1:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 t41:p.y = r7.1:p, #0 {w0=3}\n"
            "119 t43:p = r7.2:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 t41:p.z = r7.2:p, #0 {w0=3}\n"
            "119 t44:p = r7.3:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 t45:p.x = r7.3:p, #0 {w0=3}\n"
            "1 t1 = t10\n"
            "1 t2 = t10\n"
            "119 r7.0:p = t40:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 r7.0:p.w = t41:p, #0 {}\n"
            "119 r7.1:p = t42:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 r7.1:p.w = t41:p, #0 {w0=1}\n"
            "119 r7.2:p = t43:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 r7.2:p.w = t41:p, #0 {w0=2}\n"
            "119 r7.3:p = t44:p, #0 {w2=1 w4=18 w5=18}\n"
            "74 r7.3:p.w = t45:p, #0 {}\n")
      << text;
  EXPECT_NE(block_->firstInstruction->flags & INST_FLAG3, 0u);
  EXPECT_EQ(block_->firstInstruction->blockNext->blockNext->flags & INST_FLAG3, 0u);
}

// The restore reads the saved channels as one vector source group: four of them read x to
// w, which no swizzle moves off an odd start, so the saved run must start even.
TEST_F(SpillCodeTest, FourSavedBlockLocalChannelsFormAnEvenRun) {
  state_->internalRegisterCount = 4;
  state_->flags2 |= STATE2_REGISTER_CLASS_CHAINS;
  HwInstruction* first = place("1 t1 = t10");
  HwInstruction* last = place("1 t2 = t10");
  prepareSpill();
  BlockLocalLiveSummary summary{};
  summary.live = 0xF;
  saveBlockLocalRegisters(state_, allocator_, summary, block_, first, last);
  HwInstruction* restore = last->blockNext;
  ASSERT_NE(restore, nullptr);
  ASSERT_EQ(restore->sourceCount, 5u);
  const RegisterGroup* node = findRegisterGroupNode(state_, restore->sources[1].registerNumber);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->previous, nullptr);
  EXPECT_EQ(node->alignment, static_cast<std::uint32_t>(GROUP_ALIGN_EVEN));
  for (std::uint32_t s = 2; s <= 4; ++s) {
    node = node->next;
    ASSERT_NE(node, nullptr) << s;
    EXPECT_EQ(node->registerNumber, restore->sources[s].registerNumber) << s;
  }
}

// Each save move writes its temporaries as one destination group counted in 64-bit units,
// so a pair, and a last single channel, start on an even register even where the restore
// reads the saved run from any start.
TEST_F(SpillCodeTest, EverySaveMoveOfBlockLocalChannelsStartsEven) {
  for (const std::uint32_t live : {0x1u, 0x3u, 0x5u, 0x6u, 0x7u, 0xAu, 0xEu}) {
    restart();
    state_->internalRegisterCount = 4;
    state_->flags2 |= STATE2_REGISTER_CLASS_CHAINS;
    HwInstruction* first = place("1 t1 = t10");
    HwInstruction* last = place("1 t2 = t10");
    prepareSpill();
    BlockLocalLiveSummary summary{};
    summary.live = live;
    saveBlockLocalRegisters(state_, allocator_, summary, block_, first, last);
    std::uint32_t channels = 0;
    for (HwInstruction* save = block_->firstInstruction; save != first; save = save->blockNext) {
      ASSERT_EQ(save->opcode, HwOpcode::VECTOR_MOVE) << live;
      const RegisterGroup* node = findRegisterGroupNode(state_, save->destinations[0].registerNumber);
      ASSERT_NE(node, nullptr) << live;
      EXPECT_EQ(node->alignment, static_cast<std::uint32_t>(GROUP_ALIGN_EVEN)) << live << " channel " << channels;
      if (save->destinationCount == 2) {
        ASSERT_NE(node->next, nullptr) << live;
        EXPECT_EQ(node->next->registerNumber, save->destinations[1].registerNumber) << live;
      }
      channels += save->destinationCount;
    }
    EXPECT_EQ(channels, static_cast<std::uint32_t>(__builtin_popcount(live))) << live;
  }
}

TEST_F(SpillCodeTest, ASpilledRunReadAsOneOperandGetsARunOfFreshTemporaries) {
  place("101 t2 = t10, t10");
  place("101 t3 = t10, t10");
  HwInstruction* reader = place("127 t1 = t2, t3");
  const std::uint32_t run[2] = {2, 3};
  linkRegisterRun(state_, run, 2, 0);
  liveOut(block_, "t1");
  prepareSpill();
  insertSpillCode(state_, allocator_, findRegisterGroupNode(state_, 2), 2);
  EXPECT_EQ(state_->spillSlotCount, 2u);
  EXPECT_EQ(blockText(),
            "101 t40 = t10, t10\n48 - = r3.0, #0, t40\n"
            "101 t41 = t10, t10\n48 - = r3.0, #1, t41\n"
            "47 t42 = r3.0, #0, #0, r10.0\n47 t43 = r3.0, #1, #0, r10.0\n"
            "127 t1 = t42, t43\n");
  const RegisterGroup* head = findRegisterGroupNode(state_, reader->sources[0].registerNumber);
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->registerNumber, reader->sources[1].registerNumber);
}

// A vector test in its inner-opcode form reads its first source through the inner
// opcode's swizzles: a spilled run read there is linked again like any other.
TEST_F(SpillCodeTest, ASpilledRunReadByAnInnerOpcodeTestIsLinkedAgain) {
  state_->flags2 |= STATE2_REGISTER_CLASS_CHAINS;
  for (const char* line : {"101 t2 = t10, t10", "101 t3 = t10, t10", "101 t4 = t10, t10", "101 t5 = t10, t10"})
    place(line);
  HwInstruction* test = place("183 p1, _, _, _ = v, t2, t3, t4, t5, v, t6, t6, t6, t6");
  std::uint32_t* words = paramWords(test);
  words[0] = words[1] = 0x688;
  words[12] = words[13] = 0;
  words[19] = 165;
  words[22] = 1;
  const std::uint32_t run[4] = {2, 3, 4, 5};
  linkRegisterRun(state_, run, 4, GROUP_ALIGN_EVEN);
  prepareSpill();
  insertSpillCode(state_, allocator_, findRegisterGroupNode(state_, 2), 2);
  const RegisterGroup* node = findRegisterGroupNode(state_, test->sources[1].registerNumber);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->alignment, static_cast<std::uint32_t>(GROUP_ALIGN_EVEN));
  for (std::uint32_t s = 2; s <= 4; ++s) {
    node = node->next;
    ASSERT_NE(node, nullptr) << s;
    EXPECT_EQ(node->registerNumber, test->sources[s].registerNumber) << s;
  }
}

TEST_F(SpillCodeTest, TheBlockLocalSummaryFindsValuesReadLater) {
  state_->internalRegisterCount = 4;
  HwInstruction* packed = place("1 r7.0:p = t10");
  packed->flags |= INST_FLAG3;
  place("1 r7.1 = t10");
  place("1 r7.2 = t10");
  HwInstruction* at = place("1 t1 = t10");
  place("1 t2 = r7.0:p");
  place("1 r7.1 = t10");  // overwritten before any read
  place("1 t3 = r7.1, r7.2");
  BlockLocalLiveSummary summary{};
  summarizeBlockLocalRegisters(state_, at, &summary);
  EXPECT_EQ(summary.live, 0x5u);
  EXPECT_EQ(summary.format2, 0x1u);
  EXPECT_EQ(summary.flag3, 0x1u);
}

// The first instruction after the access that names a register decides it, a partial
// write reading it; the format and flag come from the nearest writer before.
TEST_F(SpillCodeTest, TheBlockLocalSummaryIsDecidedByTheNextNamingInstruction) {
  state_->internalRegisterCount = 4;
  HwInstruction* old = place("1 r7.0:p = t10");
  old->flags |= INST_FLAG3;
  place("1 r7.0 = t10");
  place("1 r7.1 = t10");
  place("1 r7.3:p = t10");
  HwInstruction* at = place("1 t1 = t10");
  place("1 r7.1 = t10");
  place("1 t5 = r7.1");
  HwInstruction* partial = place("1 r7.3 = t10");
  setPreservedSourceRegister(state_, partial, 0, REG_BLOCK_LOCAL, 3, FORMAT_WORD);
  place("1 t2 = r7.0, r7.3");
  BlockLocalLiveSummary summary{};
  summarizeBlockLocalRegisters(state_, at, &summary);
  EXPECT_EQ(summary.live, 0x9u);
  EXPECT_EQ(summary.format2, 0x8u);
  EXPECT_EQ(summary.flag3, 0x0u);
}

TEST_F(SpillCodeTest, SecondaryResultsAreReadAsType3Registers) {
  struct Case {
    const char* source;
    std::int32_t kind;
    const char* expected;
  };
  // An indexed element of a constant range keeps its offset (the index register adds the
  // base); any other element or plain register is offset from the base.
  const Case cases[] = {
      {"a0+3[t5]", 5, "r3.3[t5]"},
      {"a0+3[t5]", 6, "r3.23[t5]"},
      {"a0+3", 5, "r3.23"},
      {"t6", -1, "r3.20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    restart();
    createIndexableArray(state_, c.kind < 0 ? 6 : static_cast<std::uint32_t>(c.kind), 0, 0, 8);
    std::string line("101 t1 = ");
    line.append(c.source).append(", ").append(c.source);
    HwInstruction* inst = place(line.c_str());
    const HwArgument operand = inst->sources[0];
    RegisterChain* chain = findRegisterChainOrNone(state_, operand.registerType, operand.registerNumber);
    ASSERT_NE(chain, nullptr);
    Vector<HwInstruction*> list;
    rewriteArrayUsesToType3(state_, chain, 20, c.kind < 0 ? ARRAY_KIND_NONE : static_cast<std::uint32_t>(c.kind),
                            list);
    const std::string text = testing::dumpInstruction(inst);
    std::string expected("101 t1 = ");
    expected.append(c.expected).append(", ").append(c.expected);
    EXPECT_EQ(text, expected);
    // Listed once although two of its sources were rewritten.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], inst);
  }
}

}  // namespace
}  // namespace vorna
