// Texture-sampling services: gradient layouts and instructions, sampler-state words and
// the channel merge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "regalloc/TextureSampling.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

// Text built by appending (GCC 12 warns falsely on literal + string in Release).
template <typename... Parts>
std::string joined(const Parts&... parts) {
  // The comma fold appends the parts from left to right. Each part must be something append
  // accepts, so callers turn numbers into text first.
  std::string out;
  (out.append(parts), ...);
  return out;
}

// Fixture with one block whose last instruction is sample_, the insertion point handed to the
// emitters. Whatever a service generates lands in front of it, so a test emits first and then
// reads the result through before().
class TextureSamplingTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The state holds a pointer to the member, so a test can still change description_ after SetUp
    // and the services see the new values.
    state_->description = &description_;
    function_ = testing::MachineBuilder(state_).buildFunction("exit:");
    // The builder makes this instruction outside the block, so it has to be appended before it can
    // serve as an insertion point.
    sample_ = testing::MachineBuilder(state_)("94 t90 = t1");
    appendInstruction(state_, block(), sample_);
  }
  HwBlock* block() { return function_["exit"]; }
  // Lists the instructions from the start of the block up to, but not including, sample_. The walk
  // stops only at sample_, which must therefore still be in the block. The list is a snapshot, so
  // it has to be taken after the emission under test.
  std::vector<HwInstruction*> before() {
    std::vector<HwInstruction*> out;
    for (HwInstruction* inst = block()->firstInstruction; inst != sample_; inst = inst->blockNext) out.push_back(inst);
    return out;
  }

  ProgramDescription description_{};
  testing::BuiltFunction function_;
  HwInstruction* sample_ = nullptr;
};

// Checks the register count, format and last channel mask for both kinds of core. A vector core
// fits both gradients of two coordinates into one register, with mask 15, while three coordinates
// take two registers with mask 7 each time the last is checked. A scalar core spends one register
// per gradient and component, so three coordinates need 2 * 3 = 6.
TEST_F(TextureSamplingTest, GradientLayouts) {
  struct Case {
    bool vector;
    std::uint32_t n, format, count, layoutFormat, mask;
  };
  const Case cases[] = {
      {true, 1, 0, 1, 0, 3}, {true, 2, 1, 1, 1, 15}, {true, 3, 2, 2, 1, 7},
      {false, 1, 1, 2, 0, 15}, {false, 3, 0, 6, 0, 15},
  };
  for (const Case& c : cases) {
    // Clearing bit 27 of the first feature word turns the test core into a scalar one.
    useCore(c.vector ? testing::TEST_CORE.featureWord0 : testing::TEST_CORE.featureWord0 & ~(1u << 27),
            testing::TEST_CORE.featureWord1);
    GradientLayout layout;
    computeGradientLayout(state_, c.n, c.format, &layout);
    EXPECT_EQ(layout.registerCount, c.count) << c.n;
    EXPECT_EQ(layout.format, c.layoutFormat) << c.n;
    EXPECT_EQ(layout.channelMasks[c.count - 1], c.mask) << c.n;
  }
  GradientLayout layout;
  // The last case in the table left a scalar core selected, so the vector core is put back before
  // the error checks.
  useCore(testing::TEST_CORE.featureWord0, testing::TEST_CORE.featureWord1);
  // Four coordinates and format 3 are both outside the accepted range and raise an internal error.
  EXPECT_BACKEND_INTERNAL_ERROR(computeGradientLayout(state_, 4, 0, &layout));
  EXPECT_BACKEND_INTERNAL_ERROR(computeGradientLayout(state_, 1, 3, &layout));
}

// Follows two coordinates from the layout through the emitted gradients to the sources of the
// sampling instruction.
TEST_F(TextureSamplingTest, TwoCoordinatesOnAVectorCoreShareOneGradientRegister) {
  GradientLayout layout;
  computeGradientLayout(state_, 2, 0, &layout);
  emitTextureGradients(state_, block(), sample_, 2, 0, 40, nullptr, nullptr, layout);
  const std::vector<HwInstruction*> made = before();
  ASSERT_EQ(made.size(), 2u);
  HwInstruction* dx = made[0];
  HwInstruction* dy = made[1];
  EXPECT_EQ(dx->opcode, 159u);
  EXPECT_EQ(dx->writeMasks[0], 3u);
  // Swizzles hold three bits per channel, lowest channel first. 0x208 therefore reads selectors 0,
  // 1, 0, 1, which repeats the coordinate pair in the upper two channels.
  EXPECT_EQ(paramWords(dx)[0], 0x208u);
  EXPECT_EQ(dx->sources[0].registerNumber, 40u);
  // The second gradient fills z and w of the layout's register over the first.
  EXPECT_EQ(dy->opcode, 160u);
  EXPECT_EQ(dy->destinations[0].registerNumber, layout.firstTemporary);
  // The preserved source carries the first gradient's channels through the partial write. That is
  // why the write mask is 12 but the live mask is 15: 3 from the first instruction plus 12 from
  // this one.
  ASSERT_NE(dy->preservedSources[0], nullptr);
  EXPECT_EQ(dy->preservedSources[0]->registerNumber, dx->destinations[0].registerNumber);
  EXPECT_EQ(dy->writeMasks[0], 12u);
  EXPECT_EQ(dy->liveMasks[0], 15u);

  attachGradientSources(state_, sample_, &layout);
  // With a layout attached, word 2 becomes 1, word 8 takes the channel mask, and source 12 names
  // the layout's register. The next source has no register to name and holds an immediate vector.
  EXPECT_EQ(paramWords(sample_)[2], 1u);
  EXPECT_EQ(paramWords(sample_)[8], 15u);
  EXPECT_EQ(sample_->sources[12].registerNumber, layout.firstTemporary);
  EXPECT_EQ(sample_->sources[13].registerType, REG_IMMEDIATE_VECTOR);
  // A null layout undoes the attachment: word 2 returns to 0 and source 12 no longer refers to the
  // gradient temporary.
  attachGradientSources(state_, sample_, nullptr);
  EXPECT_EQ(paramWords(sample_)[2], 0u);
  EXPECT_EQ(sample_->sources[12].registerType, REG_IMMEDIATE_VECTOR);
}

// With a scale, the gradients can't go straight into the layout's registers, because the
// multiplies write the final values there.
TEST_F(TextureSamplingTest, ScaledGradientsAreMultipliedByTheScale) {
  GradientLayout layout;
  computeGradientLayout(state_, 3, 0, &layout);
  const HwArgument scale = testing::MachineBuilder(state_).argument("t50");
  emitTextureGradients(state_, block(), sample_, 3, 0, 40, nullptr, &scale, layout);
  const std::vector<HwInstruction*> made = before();
  // Two gradients into fresh temporaries, the scale's broadcast, two multiplies.
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(made[2]->opcode, 182u);
  EXPECT_EQ(made[3]->opcode, 153u);
  EXPECT_EQ(made[3]->destinations[0].registerNumber, layout.firstTemporary);
  EXPECT_EQ(made[4]->destinations[0].registerNumber, layout.firstTemporary + 1);
  // 0x6DB is selector 3 in all four channels, so the multiply reads its second operand from
  // channel 3 only.
  EXPECT_EQ(paramWords(made[4])[1], 0x6DBu);
}

// On a scalar core each component gets its own pair of instructions, 20 and then 21. Component i
// reads register 40 + i and writes temporaries first + 2 * i and first + 2 * i + 1, so component 1
// reads t41 and fills the third and fourth. Comparing the whole text also catches extra or
// reordered instructions.
TEST_F(TextureSamplingTest, ScalarCoreGradientsPerComponent) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  GradientLayout layout;
  computeGradientLayout(state_, 2, 0, &layout);
  emitTextureGradients(state_, block(), sample_, 2, 0, 40, nullptr, nullptr, layout);
  std::string text;
  for (HwInstruction* inst : before()) text += joined(dumpInstruction(inst), "\n");
  const std::uint32_t t = layout.firstTemporary;
  EXPECT_EQ(text, joined("20 t", std::to_string(t), " = t40, t40\n21 t", std::to_string(t + 1),
                         " = t40, t40\n20 t", std::to_string(t + 2), " = t41, t41\n21 t", std::to_string(t + 3),
                         " = t41, t41\n"));
}

// With a base register of 20, the words are read in place: the arguments name registers directly
// and no instruction is emitted.
TEST_F(TextureSamplingTest, SamplerStateFromSecondaryRegisters) {
  // The request below is for texture 3, one past these entries. Their sizes matter only for
  // finding where its words start.
  const DescriptionTexture textures[] = {{{1, 1, 1, 1}, 0, 4}, {{0, 0, 0, 0}, 1, 4}, {{6, 6, 6, 0}, 0, 4}};
  description_.textures = textures;
  description_.textureCount = 3;
  description_.samplerStateBaseRegister = 20;
  getProgramInterface(state_)->samplerStateWordCount = 3;
  HwArgument out[4];
  // Textures 0 to 2 use 1 + 1 + 3 words: texture 3's set 1 starts at 20 + 3 * (5 + 1).
  loadSamplerStateWords(state_, block(), sample_, out, 3, 1, 0, nullptr, nullptr);
  EXPECT_EQ(out[0].registerType, REG_HARDWARE_3);
  EXPECT_EQ(out[0].registerNumber, 38u);
  // The words of a set are consecutive, so word 2 is 38 + 2 = 40.
  EXPECT_EQ(out[2].registerNumber, 40u);
  // Without a further argument the fourth slot is filled with immediate zero.
  EXPECT_EQ(out[3].registerType, REG_IMMEDIATE);
  EXPECT_EQ(out[3].registerNumber, 0u);
  EXPECT_TRUE(before().empty());

  // This entry differs from the accepted second one above only in its last field, 8 instead of 4,
  // and sizing it raises an internal error.
  const DescriptionTexture wide[] = {{{0, 0, 0, 0}, 1, 8}};
  description_.textures = wide;
  EXPECT_BACKEND_INTERNAL_ERROR(loadSamplerStateWords(state_, block(), sample_, out, 1, 0, 0, nullptr, nullptr));
}

// A base register of -1 makes the service load the words from the buffer, one instruction per
// word.
TEST_F(TextureSamplingTest, SamplerStateFromTheBuffer) {
  description_.samplerStateBaseRegister = -1;
  description_.samplerStateWordBase = 2;
  getProgramInterface(state_)->samplerStateWordCount = 3;
  getProgramInterface(state_)->samplerStateBuffer = 0;
  HwArgument out[4];
  const HwArgument further = testing::MachineBuilder(state_).argument("#7");
  loadSamplerStateWords(state_, block(), sample_, out, 1, 2, 0, nullptr, &further);
  // Texture 1, set 2: words 20 + 6 + i + 2, read as elements and components.
  std::string text;
  // Each load is recorded as opcode and first source number. Set 2 skips 2 * 3 = 6 words and the
  // word base adds 2, giving 28, 29 and 30 for the three words.
  for (HwInstruction* inst : before())
    text += joined(std::to_string(inst->opcode), ":", std::to_string(inst->sources[0].registerNumber), " ");
  EXPECT_EQ(text, "31:28 31:29 31:30 103:0 ");
  // The further argument leaves a temporary in the fourth slot, where the earlier test without one
  // got an immediate zero.
  EXPECT_EQ(out[3].registerType, REG_TEMPORARY);
  // The 1 asks for the extra word, which needs an argument to scale it. Passing null for that
  // argument is an internal error.
  EXPECT_BACKEND_INTERNAL_ERROR(loadSamplerStateWords(state_, block(), sample_, out, 1, 2, 1, nullptr, nullptr));
}

TEST_F(TextureSamplingTest, TheExtraWordScalesIntoWordTwo) {
  description_.samplerStateBaseRegister = -1;
  description_.samplerStateWordBase = 2;
  getProgramInterface(state_)->samplerStateWordCount = 3;
  HwArgument out[4];
  const HwArgument extra = testing::MachineBuilder(state_).argument("t50");
  loadSamplerStateWords(state_, block(), sample_, out, 1, 2, 1, &extra, nullptr);
  // Texture 1, set 2: the three words, then the set's extra word at 20 + 12 + 2 + 2.
  const std::vector<HwInstruction*> made = before();
  // Four loads plus at least one combining instruction. The exact number is left open, so the
  // arithmetic may take more than one step.
  ASSERT_GE(made.size(), 5u);
  std::string loads;
  for (std::size_t i = 0; i < 4; ++i)
    loads += joined(std::to_string(made[i]->opcode), ":", std::to_string(made[i]->sources[0].registerNumber), " ");
  EXPECT_EQ(loads, "31:28 31:29 31:30 31:36 ");
  // Word 2 is now a new temporary: extra word x t50 + the loaded word 2.
  EXPECT_EQ(out[2].registerType, REG_TEMPORARY);
  // Whatever the number of steps, the last instruction must define the register returned as word
  // 2.
  HwInstruction* combine = made.back();
  EXPECT_EQ(combine->destinations[0].registerNumber, out[2].registerNumber);
  // Gathers the temporaries read by everything except the loads. The check then needs no fixed
  // opcode or operand position: it only asks that t50 and the loaded word 2 both take part.
  std::string operands;
  for (HwInstruction* inst : made)
    for (std::uint32_t i = 0; i < inst->sourceCount && inst->opcode != 31; ++i)
      if (inst->sources[i].registerType == REG_TEMPORARY)
        operands += joined("t", std::to_string(inst->sources[i].registerNumber), " ");
  EXPECT_NE(operands.find("t50"), std::string::npos);
  EXPECT_NE(operands.find(joined("t", std::to_string(made[2]->destinations[0].registerNumber))), std::string::npos);
  // Word 0 still names the result of its own load, since the scaling touches word 2 alone.
  EXPECT_EQ(out[0].registerNumber, made[0]->destinations[0].registerNumber);
}

// Covers the two coordinate formats in which one register holds more than one component.
TEST_F(TextureSamplingTest, ScalarCoreGradientsOfHalfAndPackedCoordinates) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  // Three half components: 0 and 1 from the first register (selectors 0 and 2), 2 from the
  // second.
  GradientLayout layout;
  computeGradientLayout(state_, 3, FORMAT_HALF, &layout);
  emitTextureGradients(state_, block(), sample_, 3, FORMAT_HALF, 40, nullptr, nullptr, layout);
  std::string text;
  // Prints opcode, register, the component of both operands, and the format. Component 2 falls
  // into register 40 + 1 at selector 0, after components 0 and 1 have used selectors 0 and 2 of
  // register 40.
  for (HwInstruction* inst : before())
    text += joined(std::to_string(inst->opcode), " t", std::to_string(inst->sources[0].registerNumber), ".",
                   std::to_string(getSourceComponent(state_, inst, 0)), ".",
                   std::to_string(getSourceComponent(state_, inst, 1)), ":", std::to_string(inst->sources[1].dataFormat),
                   " ");
  EXPECT_EQ(text, "20 t40.0.0:1 21 t40.0.0:1 20 t40.2.2:1 21 t40.2.2:1 20 t41.0.0:1 21 t41.0.0:1 ");
  // Empties the block in front of sample_ so that before() shows only the second emission. The
  // successor is read first, because the instruction is freed before the loop moves on.
  for (HwInstruction* inst = block()->firstInstruction; inst != sample_;) {
    HwInstruction* next = inst->blockNext;
    removeInstruction(state_, block(), inst);
    freeInstruction(state_, inst);
    inst = next;
  }
  // Packed components are unpacked one by one, highest selector first.
  computeGradientLayout(state_, 2, FORMAT_PACKED, &layout);
  emitTextureGradients(state_, block(), sample_, 2, FORMAT_PACKED, 40, nullptr, nullptr, layout);
  const std::vector<HwInstruction*> made = before();
  ASSERT_EQ(made.size(), 6u);
  // Each component produces three instructions: the unpack at 3 * i, then its two gradients, the
  // first of which reads the unpacked temporary.
  for (std::uint32_t i = 0; i < 2; ++i) {
    HwInstruction* unpack = made[3 * i];
    EXPECT_EQ(unpack->opcode, 84u);
    EXPECT_EQ(unpack->sources[0].registerNumber, 40u);
    EXPECT_EQ(unpack->sources[0].dataFormat, static_cast<std::uint32_t>(FORMAT_PACKED));
    // Component 0 comes from selector 2 and component 1 from selector 1, both in register 40.
    EXPECT_EQ(getPairedOperandWord(state_, unpack, 0), 2 - i);
    EXPECT_EQ(paramWords(unpack)[2], 1u);
    EXPECT_EQ(made[3 * i + 1]->sources[0].registerNumber, unpack->destinations[0].registerNumber);
    EXPECT_EQ(made[3 * i + 2]->destinations[0].registerNumber, layout.firstTemporary + 2 * i + 1);
  }
}

// Merges one channel of register 60 with register 61 into register 70, in two steps through a
// temporary.
TEST_F(TextureSamplingTest, ChannelBroadcastMerge) {
  emitChannelBroadcastMerge(state_, block(), sample_, 70, nullptr, nullptr, 0, 60, 2, 0, nullptr, 0, 61, 0xF);
  const std::vector<HwInstruction*> made = before();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->opcode, 180u);
  // 0x492 is selector 2 in every channel, matching the 2 passed after register 60. The mask of 8
  // then keeps only the copy in channel 3.
  EXPECT_EQ(paramWords(made[0])[0], 0x492u);
  EXPECT_EQ(made[0]->writeMasks[0], 8u);
  EXPECT_EQ(made[1]->opcode, 153u);
  EXPECT_EQ(made[1]->destinations[0].registerNumber, 70u);
  EXPECT_EQ(made[1]->sources[0].registerNumber, made[0]->destinations[0].registerNumber);
  // A vector source occupies five records, so the second one starts at index 5.
  EXPECT_EQ(made[1]->sources[5].registerNumber, 61u);
}

}  // namespace
}  // namespace vorna
