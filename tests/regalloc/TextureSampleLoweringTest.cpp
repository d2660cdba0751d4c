// Texture sample lowering: explicit gradients in divergent code, chunk splitting, and the
// register and component queries.
#include <gtest/gtest.h>

#include <string>

#include "machine/Dominators.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "regalloc/InputSlots.h"
#include "regalloc/ProgramInterfaceSetUp.h"
#include "regalloc/TextureSampleLowering.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Text built by appending (GCC 12 warns falsely on literal + string in Release).
template <typename... Parts>
std::string joined(const Parts&... parts) {
  // The comma fold appends the parts from left to right, so any type that std::string::append
  // accepts can be mixed in one call; no parts at all give an empty string.
  std::string out;
  (out.append(parts), ...);
  return out;
}

// The state holds a pointer to description_, so a field a test changes there, such as the sampler
// state base register, is seen by its next lowering call. Tests about pre-sampled inputs must
// first clear option bit 20, which the set-up turns on.
class TextureSampleLoweringTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->description = &description_;
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    state_->optionBits |= 1u << 20;  // no pre-sampled inputs
  }
  // Computes the dominators and then clears cfgChanged, so lowering starts from a graph whose
  // dominators are marked up to date. Clearing it before the blocks are built would leave the mark
  // to whatever building does.
  testing::BuiltFunction build(const std::string& text) {
    testing::BuiltFunction f = testing::MachineBuilder(state_).buildFunction(text);
    computeDominators(state_, f.function);
    f.function->cfgChanged = 0;
    return f;
  }
  // A two-component sample of one chunk of `registers` results.
  HwInstruction* sample(HwBlock* block, const std::string& line, std::uint32_t registers = 1) {
    // Words 24 and 25 hold the number of chunks and the results of the first chunk. Tests with two
    // chunks overwrite both through the returned pointer and put the second chunk's count into
    // word 29. The counts have to add up to the destinations in the line, or lowering ends in an
    // internal error.
    HwInstruction* inst = testing::MachineBuilder(state_)(line);
    paramWords(inst)[6] = 2;
    paramWords(inst)[24] = 1;
    paramWords(inst)[25] = registers;
    appendInstruction(state_, block, inst);
    return inst;
  }

  ProgramDescription description_{};
};

TEST_F(TextureSampleLoweringTest, SamplesUnderANonUniformBranchGetGradients) {
  testing::BuiltFunction f = build("entry: a b; a: join; b: join; join: exit; exit:");
  // With a non-uniform branch, instances may take different sides, so the sample in block a runs
  // for some of them. Block join is reached from both sides, which is why the sample there keeps
  // opcode 94.
  f["entry"]->isUniform = 0;
  HwInstruction* inside = sample(f["a"], "94 t90 = t1");
  HwInstruction* after = sample(f["join"], "94 t91 = t2");
  lowerTextureSamples(state_);
  // The sample is changed in place from opcode 94 to 97, so the pointer taken before lowering
  // stays good. Its gradient sits in source 12, and an instruction of opcode 160 has been put
  // right before it.
  EXPECT_EQ(inside->opcode, 97u);
  EXPECT_EQ(paramWords(inside)[2], 1u);  // one gradient register on the vector core
  EXPECT_EQ(inside->sources[12].registerType, REG_TEMPORARY);
  ASSERT_NE(inside->blockPrevious, nullptr);
  EXPECT_EQ(inside->blockPrevious->opcode, 160u);
  EXPECT_EQ(after->opcode, 94u);

  // A uniform branch leaves its samples alone; a gradient request is honoured anywhere.
  testing::BuiltFunction g = build("entry: a b; a: join; b: join; join: exit; exit:");
  HwInstruction* uniform = sample(g["a"], "94 t92 = t3");
  HwInstruction* requested = sample(g["join"], "94 t93 = t4");
  // Word 23 is the request for gradients. This sample is in the join block, outside both arms, so
  // the request alone must cause the change to opcode 97.
  paramWords(requested)[23] = 1;
  lowerTextureSamples(state_);
  EXPECT_EQ(uniform->opcode, 94u);
  EXPECT_EQ(requested->opcode, 97u);

  // A sample that takes its sampler state here has its request settled with it.
  testing::BuiltFunction h = build("exit:");
  HwInstruction* stated = sample(h["exit"], "94 t94 = t5");
  // Source 6 as an immediate vector, together with the base register set below, makes lowering
  // supply the sampler state. The same request in word 23 then ends differently from the sample
  // above: it is cleared and the opcode stays 94.
  setSourceRegister(state_, stated, 6, REG_IMMEDIATE_VECTOR, 0, 0);
  paramWords(stated)[23] = 1;
  paramWords(stated)[3] = 0;  // texture 0
  description_.samplerStateBaseRegister = 30;
  lowerTextureSamples(state_);
  EXPECT_EQ(stated->opcode, 94u);
  EXPECT_EQ(paramWords(stated)[23], 0u);
}

TEST_F(TextureSampleLoweringTest, ChunksBecomeSamplesOfTheirOwn) {
  testing::BuiltFunction f = build("exit:");
  HwInstruction* s = sample(f["exit"], "94 t90, t91, t92 = t1", 3);
  // Two chunks, of one and two results, replace the helper's single chunk of three: 1 + 2 covers
  // t90, t91 and t92.
  paramWords(s)[24] = 2;
  paramWords(s)[25] = 1;
  paramWords(s)[29] = 2;
  paramWords(s)[4] = 10;
  lowerTextureSamples(state_);
  ASSERT_EQ(s->destinationCount, 1u);
  EXPECT_EQ(s->destinations[0].registerNumber, 90u);
  // The original keeps the first chunk, and the rest moves to a clone placed right after it. The
  // clone's own description is shifted down: one chunk is left, its count of 2 comes from word 29
  // into word 25, and word 4 goes from 10 to 11.
  HwInstruction* clone = s->blockNext;
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->opcode, 94u);
  ASSERT_EQ(clone->destinationCount, 2u);
  EXPECT_EQ(clone->destinations[1].registerNumber, 92u);
  EXPECT_EQ(paramWords(clone)[4], 11u);
  EXPECT_EQ(paramWords(clone)[24], 1u);
  EXPECT_EQ(paramWords(clone)[25], 2u);

  // Chunk counts that do not cover the results are refused.
  HwInstruction* broken = sample(f["exit"], "94 t93, t94 = t1", 1);
  (void)broken;
  EXPECT_BACKEND_INTERNAL_ERROR(lowerTextureSamples(state_));
}

TEST_F(TextureSampleLoweringTest, AnUnusedFirstChunkRemovesTheSample) {
  testing::BuiltFunction f = build("exit:");
  HwInstruction* s = sample(f["exit"], "94 t90, t91 = t1", 2);
  paramWords(s)[24] = 2;
  paramWords(s)[25] = 1;
  paramWords(s)[29] = 1;
  // An empty write mask makes t90, the whole first chunk, unused. The second chunk's result t91
  // keeps its mask and so must survive.
  s->writeMasks[0] = 0;
  lowerTextureSamples(state_);
  // The test reads the block again instead of using s, because the instruction s pointed to may be
  // the one that was removed.
  HwInstruction* kept = f["exit"]->firstInstruction;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->blockNext, nullptr);
  EXPECT_EQ(kept->destinations[0].registerNumber, 91u);
}

TEST_F(TextureSampleLoweringTest, ASampleAtAnIteratedCoordinateBecomesAPresampledInput) {
  state_->optionBits &= ~(1u << 20);
  setUpInputSlots(state_);
  InputSlot* uv = createIteratedInputSlot(state_, 0, 3, 0, 2, -1, 0);
  // The slot's array gives the temporaries that hold the iterated coordinate. A sample qualifies
  // when its coordinate sources are these registers in element order, u and then u + 1.
  const std::uint32_t u = uv->array->elementNumbers[0];
  testing::BuiltFunction f = build("exit:");
  HwInstruction* s = sample(f["exit"], joined("94 t90 = t", std::to_string(u), ", t", std::to_string(u + 1)));
  paramWords(s)[0] = 2;
  paramWords(s)[42] = 1;
  // Word 3 is the texture, which reappears as the new slot's source, while the attribute 3 is
  // taken over from the coordinate's slot.
  paramWords(s)[3] = 5;
  // A second sample whose coordinates are not the slot's registers in order stays.
  HwInstruction* other = sample(f["exit"], joined("94 t91 = t", std::to_string(u + 1), ", t", std::to_string(u)));
  paramWords(other)[0] = 2;
  paramWords(other)[42] = 1;
  lowerTextureSamples(state_);
  ProgramInterface* interface = getProgramInterface(state_);
  // One slot for the iterated coordinate and one for the sampled texel; the sample with swapped
  // coordinates adds none.
  ASSERT_EQ(interface->slotCount, 2u);
  InputSlot* texel = interface->slotTail;
  EXPECT_EQ(texel->source, 5);
  EXPECT_EQ(texel->attribute, 3u);
  // A move from the texel's first register stands where the sample was, so t90 is still written
  // before anything that follows it.
  HwInstruction* move = f["exit"]->firstInstruction;
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->opcode, 1u);
  EXPECT_EQ(move->destinations[0].registerNumber, 90u);
  EXPECT_EQ(move->sources[0].registerNumber, texel->array->elementNumbers[0]);
  EXPECT_EQ(move->blockNext, other);
  EXPECT_EQ(other->opcode, 94u);
}

// A pre-sampled result read by one instruction, lowered with chains kept; the block, one
// instruction a line, with the texel's register for "T" and the result's for "R".
std::string lowerPresampledResult(BackendState* state, bool budgetBySlots) {
  state->optionBits &= ~(1u << 20);
  if (budgetBySlots) state->flags |= 1u << 28;
  state->temporaryInfo = createRegisterInfoMap(state);
  setUpInputSlots(state);
  InputSlot* uv = createIteratedInputSlot(state, 0, 3, 0, 2, -1, 0);
  const std::string u = std::to_string(uv->array->elementNumbers[0]);
  const std::string v = std::to_string(uv->array->elementNumbers[1]);
  // Fresh temporaries keep the result and the reader's destination apart from the registers the
  // slot's array took, whatever numbers those are.
  const std::string result = std::to_string(newTemporary(state));
  const std::string other = std::to_string(newTemporary(state));
  testing::BuiltFunction f = testing::MachineBuilder(state).buildFunction("exit:");
  HwInstruction* s = testing::MachineBuilder(state)(joined("94 t", result, " = t", u, ", t", v));
  paramWords(s)[0] = 2;
  paramWords(s)[6] = 2;
  paramWords(s)[24] = 1;
  paramWords(s)[25] = 1;
  paramWords(s)[42] = 1;
  appendInstruction(state, f["exit"], s);
  HwInstruction* reader = testing::MachineBuilder(state)(joined("6 t", other, " = t", result, ", #5"));
  appendInstruction(state, f["exit"], reader);
  // Chains as lowering finds them: made from the finished instructions.
  enableRegisterChains(state);
  // The instructions were built before chains were turned on, so each operand is set again to
  // enter it into its chain. Every operand is copied out first: the destination is cleared before
  // it is set, and a pointer into the instruction would then no longer give the old value.
  for (HwInstruction* inst : {s, reader}) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument destination = inst->destinations[d];
      clearDestination(state, inst, d);
      setDestination(state, inst, d, &destination);
    }
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      const HwArgument source = inst->sources[i];
      setSourceArgument(state, inst, i, &source);
    }
  }
  lowerTextureSamples(state);
  std::string text;
  for (HwInstruction* inst = f["exit"]->firstInstruction; inst; inst = inst->blockNext)
    text.append(testing::dumpInstruction(inst)).append("\n");
  // The sampled slot is the last one appended, after the coordinate's slot, so the tail gives the
  // texel's register.
  const std::string texel = std::to_string(getProgramInterface(state)->slotTail->array->elementNumbers[0]);
  // Named by role, whatever numbers they took.
  const std::string names[][2] = {{joined("t", texel, " "), "T "}, {joined("t", texel, ","), "T,"},
                                  {joined("t", texel, "\n"), "T\n"}, {joined("t", result, " "), "R "},
                                  {joined("t", result, ","), "R,"}, {joined("t", other, " "), "O "}};
  // Each pattern ends in a delimiter, so that t4 does not match the start of t40. A replacement
  // holds no lower-case t, so it cannot match again, and the search from the start of the text
  // comes to an end.
  for (const auto& name : names)
    for (std::size_t at; (at = text.find(name[0])) != std::string::npos;) text.replace(at, name[0].size(), name[1]);
  return text;
}

// The result's one reader takes the texel's register directly, and the move that would have
// written the result is gone.
TEST_F(TextureSampleLoweringTest, PresampledValuesAreForwardedIntoTheirReaders) {
  EXPECT_EQ(lowerPresampledResult(state_, false), "6 O = T, #5\n");
}

// Flag bit 28 is the one difference from the test above: the move into the result stays, and the
// reader still reads the result.
TEST_F(TextureSampleLoweringTest, UnderASlotCountedBudgetPresampledMovesStay) {
  EXPECT_EQ(lowerPresampledResult(state_, true), "1 R = T\n6 O = R, #5\n");
}

TEST_F(TextureSampleLoweringTest, WhenTheBudgetRunsOutTheSampleKeepsItsLaterChunks) {
  state_->optionBits &= ~(1u << 20);
  setUpInputSlots(state_);
  InputSlot* uv = createIteratedInputSlot(state_, 0, 3, 0, 1, -1, 0);
  ProgramInterface* interface = getProgramInterface(state_);
  // The budget is set after the coordinate's slot is made, so whatever that slot took does not
  // count against it. The first of the two chunks uses it up.
  interface->inputBudget = interface->presampledSlotCost;  // room for one sampled slot
  testing::BuiltFunction f = build("exit:");
  HwInstruction* s = sample(f["exit"], joined("94 t90, t91 = t", std::to_string(uv->array->elementNumbers[0])), 2);
  paramWords(s)[0] = 1;
  paramWords(s)[42] = 1;
  paramWords(s)[4] = 7;
  paramWords(s)[24] = 2;
  paramWords(s)[25] = 1;
  paramWords(s)[29] = 1;
  lowerTextureSamples(state_);
  // The coordinate's slot and one sampled slot. The first chunk became a move into t90 ahead of
  // the sample; the sample keeps t91, with one chunk left and word 4 advanced from 7 to 8.
  EXPECT_EQ(interface->slotCount, 2u);
  ASSERT_EQ(s->opcode, 94u);
  ASSERT_EQ(s->destinationCount, 1u);
  EXPECT_EQ(s->destinations[0].registerNumber, 91u);
  EXPECT_EQ(paramWords(s)[24], 1u);
  EXPECT_EQ(paramWords(s)[4], 8u);
  EXPECT_EQ(f["exit"]->firstInstruction->destinations[0].registerNumber, 90u);
}

// What lowering puts before the sample, one instruction a line, and the sample's
// coordinate sources.
std::string loweredBefore(HwInstruction* sample) {
  std::string text;
  // The sample must still be linked into its block: the walk ends on reaching it and has no check
  // for the end of the list.
  for (HwInstruction* inst = sample->block->firstInstruction; inst != sample; inst = inst->blockNext)
    text.append(testing::dumpInstruction(inst)).append("\n");
  return text;
}

TEST_F(TextureSampleLoweringTest, CoordinateOperandsBecomeExplicitInstructions) {
  // Clearing bit 27 of the first feature word leaves the vector core, so each coordinate register
  // is scaled by an instruction of its own. The broadcast test below keeps the default core and
  // gets one scale for the whole register.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  struct Case {
    const char* line;
    std::uint32_t registers, selector;
    const char* expected;
  };
  // The scaled coordinates go to t100 onwards; the operand's channel to the next one.
  const Case cases[] = {
      {"94 t90 = t1, t2, _, _, t50", 2, 0, "16 t102 = t50\n8 t100 = t1, t102\n8 t101 = t2, t102\n"},
      {"94 t90 = t1:h, t2:h, _, _, t50:h", 2, 2,
       "16 t102:h = t50:h\n82 t103:h = t102:h, t102:h\n138 t100:h = t1:h, t103:h\n138 t101:h = t2:h, t103:h\n"},
      {"94 t90 = t1:p, _, _, _, t50:p", 1, 1, "16 t101:p = t50:p\n74 t102:p = t101:p, t101:p\n119 t100:p = t1:p, t102:p\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Resetting the count makes every case hand out temporaries from t100 again, which the
    // expected texts rely on.
    state_->temporaryCount = 100;
    testing::BuiltFunction f = build("exit:");
    HwInstruction* s = sample(f["exit"], c.line);
    std::uint32_t* words = paramWords(s);
    words[0] = c.registers;
    words[7] = 0xF;
    // Word 16 says that the operand in source 4 is to be applied to the coordinates, and word 17
    // picks its channel. Afterwards word 16 is zero and source 4 is an immediate vector again,
    // since the instructions before the sample now do that work.
    words[16] = 1;
    words[17] = c.selector;
    lowerTextureSamples(state_);
    EXPECT_EQ(loweredBefore(s), c.expected);
    EXPECT_EQ(words[16], 0u);
    EXPECT_EQ(s->sources[0].registerNumber, 100u);
    EXPECT_EQ(s->sources[4].registerType, REG_IMMEDIATE_VECTOR);
    if (c.registers == 2) {
      EXPECT_EQ(s->sources[1].registerNumber, 101u);
    }
    HwInstruction* first = f["exit"]->firstInstruction;
    // The dumped text does not show which channel a source reads, so the selector is checked on
    // the first instruction, the one that fetches the operand. Flag 7 must be set there exactly
    // when the coordinates have a non-zero data format.
    EXPECT_EQ(getSourceComponent(state_, first, 0), c.selector);
    EXPECT_EQ((first->flags & INST_FLAG7) != 0, s->sources[0].dataFormat != 0);
  }
}

TEST_F(TextureSampleLoweringTest, CoordinateOperandsTheExpansionCannotTake) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  struct Case {
    const char* line;
    std::uint32_t registers, selector;
  };
  // Packed coordinates in two registers; a word coordinate scaled by a channel other than x.
  const Case cases[] = {{"94 t90 = t1:p, t2:p, _, _, t50:p", 2, 0}, {"94 t90 = t1, _, _, _, t50", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::BuiltFunction f = build("exit:");
    HwInstruction* s = sample(f["exit"], c.line);
    paramWords(s)[0] = c.registers;
    paramWords(s)[7] = 0xF;
    paramWords(s)[16] = 1;
    paramWords(s)[17] = c.selector;
    EXPECT_BACKEND_INTERNAL_ERROR(lowerTextureSamples(state_));
    // The refused sample, and anything already placed before it, is unlinked and then freed, so
    // the next case's lowering does not meet it again.
    while (HwInstruction* inst = f["exit"]->firstInstruction) {
      removeInstruction(state_, f["exit"], inst);
      freeInstruction(state_, inst);
    }
  }
}

TEST_F(TextureSampleLoweringTest, OnTheVectorCoreTheOperandChannelIsBroadcast) {
  state_->temporaryCount = 100;
  testing::BuiltFunction f = build("exit:");
  HwInstruction* s = sample(f["exit"], "94 t90 = t1, _, _, _, t50");
  paramWords(s)[0] = 1;
  paramWords(s)[7] = 0x3;
  paramWords(s)[16] = 1;
  paramWords(s)[17] = 3;
  lowerTextureSamples(state_);
  HwInstruction* broadcast = f["exit"]->firstInstruction;
  ASSERT_NE(broadcast, nullptr);
  EXPECT_EQ(broadcast->opcode, 180u);
  // Three bits for each of four channels: 0x6DB is 011 011 011 011 in binary, the selector 3 four
  // times.
  EXPECT_EQ(paramWords(broadcast)[0], 0x6DBu);  // channel w everywhere
  HwInstruction* scale = broadcast->blockNext;
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->opcode, 153u);
  EXPECT_EQ(scale->destinations[0].registerNumber, 100u);
  // The mask comes from word 7, so the scale writes just the two channels the coordinate uses.
  EXPECT_EQ(scale->writeMasks[0], 0x3u);
  EXPECT_EQ(scale->blockNext, s);
  EXPECT_EQ(s->sources[0].registerNumber, 100u);
  EXPECT_EQ(paramWords(s)[16], 0u);
}

TEST_F(TextureSampleLoweringTest, AProjectedSampleIsPresampledWhenTheOperandIsTheSlotsW) {
  state_->optionBits &= ~(1u << 20);
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  setUpInputSlots(state_);
  ProgramInterface* interface = getProgramInterface(state_);
  InputSlot* uvzw = createIteratedInputSlot(state_, 0, 3, 0, 4, -1, 0);
  InputSlot* other = createIteratedInputSlot(state_, 0, 4, 0, 4, -1, 0);
  testing::BuiltFunction f = build("exit:");
  auto projected = [&](const InputSlot* slot, std::uint32_t operandRegister, std::uint32_t texture) {
    // The operand register is counted from the slot's first element: 2 names z and 3 names w. It
    // goes into source 4, the place of the operand that word 16 turns on.
    const std::uint32_t u = slot->array->elementNumbers[0];
    HwInstruction* s = sample(f["exit"], joined("94 t90 = t", std::to_string(u), ", t", std::to_string(u + 1),
                                                ", _, _, t", std::to_string(u + operandRegister)));
    std::uint32_t* words = paramWords(s);
    words[0] = 2;
    words[42] = 1;
    words[3] = texture;
    words[7] = 0xF;
    words[16] = 1;
    return s;
  };
  // By z without the option: the sample stays and its operand is applied explicitly.
  HwInstruction* byZ = projected(uvzw, 2, 5);
  lowerTextureSamples(state_);
  EXPECT_EQ(interface->slotCount, 2u);
  // The coordinate is still a temporary but no longer the slot's own register: it now holds the
  // scaled value.
  EXPECT_EQ(byZ->sources[0].registerType, REG_TEMPORARY);
  EXPECT_NE(byZ->sources[0].registerNumber, uvzw->array->elementNumbers[0]);
  // Emptying the block lets the next checks take its first instruction as the result of the next
  // sample alone.
  while (HwInstruction* inst = f["exit"]->firstInstruction) {
    removeInstruction(state_, f["exit"], inst);
    freeInstruction(state_, inst);
  }

  // By w: a sampled slot that the hardware projects, apart from an unprojected one.
  projected(uvzw, 3, 5);
  lowerTextureSamples(state_);
  // Two iterated slots and the new sampled one. The block is left with a single move, so no
  // scaling instructions were made.
  ASSERT_EQ(interface->slotCount, 3u);
  EXPECT_NE(interface->slotTail->sampleControl, 0u);
  EXPECT_EQ(f["exit"]->firstInstruction->opcode, 1u);
  EXPECT_EQ(f["exit"]->firstInstruction->blockNext, nullptr);

  // By z with the option: z is iterated into w, and the attribute is marked; not where
  // another projected sample of the attribute already reads its w.
  state_->optionBits2 |= 1u << 6;
  projected(other, 2, 6);
  lowerTextureSamples(state_);
  EXPECT_EQ(interface->slotCount, 4u);
  // The mask has one bit for each attribute, and the slot named other was created for attribute 4.
  EXPECT_EQ(interface->zAsWAttributeMask, 1u << 4);
  // The mark covers a whole attribute, and attribute 3 already has a sample projected by its real
  // w. Putting z into w would change that sample, so this one keeps its opcode and no slot is
  // added.
  HwInstruction* refused = projected(uvzw, 2, 7);
  lowerTextureSamples(state_);
  EXPECT_EQ(interface->slotCount, 4u);
  EXPECT_EQ(refused->opcode, 94u);
}

TEST_F(TextureSampleLoweringTest, RegisterAndComponentQueries) {
  // The array has three elements, so offsets 0 to 2 name registers counted from its first
  // temporary, and offset 3 is the first one refused.
  const std::uint32_t index = createIndexableArray(state_, 2, 0xFFFFFFFFu, 4, 3);
  HwArgument element;
  element.registerType = REG_ARRAY_ELEMENT;
  element.registerNumber = index;
  element.elementOffset = 2;
  EXPECT_EQ(getArgumentRegisterNumber(state_, &element), getIndexableArray(state_, index)->firstTemporary + 2);
  element.elementOffset = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(getArgumentRegisterNumber(state_, &element));
  HwArgument immediate;
  immediate.registerType = REG_IMMEDIATE;
  EXPECT_BACKEND_INTERNAL_ERROR(getArgumentRegisterNumber(state_, &immediate));

  std::uint32_t e = 0;
  std::uint32_t n = 0;
  // The position is the component times the size returned beside it: 2 * 1 = 2 here, and 3 * 2 = 6
  // for component 3 in the call on the other core.
  getComponentPosition(state_, 0, 2, &e, &n);
  EXPECT_EQ(e, 2u);
  EXPECT_EQ(n, 1u);
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  getComponentPosition(state_, 1, 3, &e, &n);
  EXPECT_EQ(e, 6u);
  EXPECT_EQ(n, 2u);
  EXPECT_BACKEND_INTERNAL_ERROR(getComponentPosition(state_, 3, 0, &e, &n));
}

}  // namespace
}  // namespace vorna
