// Texture reads: sampler format records and dimension pairs, the abstract-sampler error,
// the back end's result formats, and the usage collected after emission.
#include <gtest/gtest.h>

#include <string>

#include "CodeGenFixture.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

// Builds texture reads in the IR, runs the generator's scan and checks what it records about each
// read. The IR has to be complete before make() creates the generator, and scanTextureReads has to
// succeed before the result formats are filled or the usage is collected, since both work on the
// reads it numbered. Positions follow the order in which the reads were built, which is how
// expected rows match their calls. The derived fixture adds machine instructions, so that usage
// can be collected from reads that survived into the emitted code.
class TextureReadsTest : public testing::CodeGenTest {
protected:
  // Each call declares a new sampler with the next number from next_, so no two of these reads
  // share one. The optional out parameter hands back the sampler for tests that look it up later.
  IrInstruction* texld(SamplerDimension dimension, IrScalarKind kind, std::uint32_t lanes,
                       bool pcf = false, IrSampler** variable = nullptr) {
    IrSamplerType* type = IrSamplerType::get(dimension);
    IrSampler* sampler = samplerVariable("s", {next_++}, type);
    if (variable != nullptr) *variable = sampler;
    return sample(load(sampler, type), vec(kind, lanes), pcf);
  }
  // Lane codes, swizzle, word 11 and the dimension pair of one read.
  std::string record(std::uint32_t position) {
    const ProgramDescription* description = generator_->getDescription();
    // Records are stored back to back, SAMPLER_FORMAT_RECORD_WORDS words each, so a position is
    // scaled to reach its first word.
    const std::uint32_t* r =
        description->samplerFormatRecords + position * SAMPLER_FORMAT_RECORD_WORDS;
    std::string out;
    for (std::uint32_t w = 1; w <= 4; ++w) out += std::to_string(r[w]) + " ";
    out += std::to_string(r[5]) + " " + std::to_string(r[11]) + " dim " +
           std::to_string(description->textureDimensionPairs[position][0]) + "," +
           std::to_string(description->textureDimensionPairs[position][1]);
    return out;
  }
  std::uint32_t next_ = 0;
};

TEST_F(TextureReadsTest, RecordsDescribeEachReadsLanesAndDimension) {
  texld(SamplerDimension::DIM_2D, IrScalarKind::FP16, 3);
  texld(SamplerDimension::DIM_2D, IrScalarKind::FP16, 3, true);
  texld(SamplerDimension::DIM_1D, IrScalarKind::FP32, 4);
  texld(SamplerDimension::CUBE, IrScalarKind::UINT8, 2);
  texld(SamplerDimension::DIM_3D, IrScalarKind::INT16, 1, true);
  // Number 9 keeps clear of 0 to 4, which the five calls above have taken.
  IrSampler* cube = samplerVariable("c", {9}, IrSamplerType::get(SamplerDimension::CUBE));
  IrValue* value = load(cube, IrSamplerType::get(SamplerDimension::CUBE));
  // The same loaded value fills all four operands, yet the built-in counts as one read.
  fromControlWords(BUILTIN_TEXCUBE_SINF, f32(4), {value, value, value, value});
  intrin(BUILTIN_TEXCUBE_RSD, IrArrayType::get(8, f32(2)), {value});
  UsseCodeGenerator& generator = make();
  ASSERT_TRUE(generator.scanTextureReads());
  const ProgramDescription* d = generator.getDescription();
  // Five plain reads and two built-ins.
  ASSERT_EQ(d->words[ProgramDescription::TEXTURE_READ_COUNT_WORD], 7u);
  EXPECT_EQ(d->words[ProgramDescription::TEXTURE_STATE_WORD], 0xFFFFFFFFu);
  EXPECT_EQ(d->words[ProgramDescription::TEXTURE_FLAGS_WORD], 0u);
  // One row per read in build order. In the first, fp16 has lane code 5 and the read has three
  // lanes, so the fourth code is 0. The swizzle word is the same in every row, whatever the lane
  // count. Word 11 is 1 only for the fp16 and uint8 reads without pcf; fp32 reads have 0 there
  // although they lack pcf too.
  const char* expected[] = {
      "5 5 5 0 1672 1 dim 1,0",    // three fp16 lanes without pcf
      "5 5 5 0 1672 0 dim 1,0",    // the same with pcf
      "6 6 6 6 1672 0 dim 0,0",    // 1D
      "12 12 0 0 1672 1 dim 2,0",  // a cube sampler read directly
      "16 0 0 0 1672 0 dim 3,0",   // 3D
      "14 14 0 0 1672 0 dim 3,0",  // SINF: two uint32 lanes; a cube built-in gives 3
      "6 6 0 0 1672 0 dim 3,0",    // RSD: the result array's lanes
  };
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(record(i), expected[i]) << i;
  const std::uint32_t* r = d->samplerFormatRecords;
  // Values of the words that record() leaves out, paired by index with the table below: word 7
  // holds 4, word 8 holds 0xFFFFFFFF, word 15 holds 8. They are checked on the first record only.
  const std::uint32_t defaults[] = {0, 4, 0xFFFFFFFF, 0, 0, 1, 1, 2, 8, 0};
  const std::uint32_t words[] = {0, 7, 8, 9, 10, 12, 13, 14, 15, 16};
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(r[words[i]], defaults[i]) << words[i];
  // A successful scan reports nothing.
  EXPECT_EQ(consumer_.size(), 0u);
}

TEST_F(TextureReadsTest, ProgramWithoutReadsHasEmptyArrays) {
  UsseCodeGenerator& generator = make();
  // Having no reads is a success, not a failure: the count is 0 and no record array is allocated.
  ASSERT_TRUE(generator.scanTextureReads());
  EXPECT_EQ(generator.getDescription()->words[ProgramDescription::TEXTURE_READ_COUNT_WORD], 0u);
  EXPECT_EQ(generator.getDescription()->samplerFormatRecords, nullptr);
  // Filling must accept a count of zero and leave the pointer null.
  generator.fillTextureResultFormats();
  EXPECT_EQ(generator.getBackendState()->textureResultFormats, nullptr);
}

// Two reads of an abstract sampler: one error with its note, for the first read in
// value-id order, and the scan stops.
TEST_F(TextureReadsTest, AbstractSamplerIsReportedOnceWithItsDeclaration) {
  IrSampler* sampler = nullptr;
  // The pcf argument is spelled out only to reach the out parameter. The second read below loads
  // the same variable again, so both reads would qualify for the error.
  texld(SamplerDimension::ABSTRACT, IrScalarKind::FP32, 4, false, &sampler);
  IrSamplerType* type = IrSamplerType::get(SamplerDimension::ABSTRACT);
  sample(load(sampler, type), f32(4));
  UsseCodeGenerator& generator = make();
  EXPECT_FALSE(generator.scanTextureReads());
  // One error and its note, in that order. Had the scan gone on to the second read, there would be
  // more entries.
  ASSERT_EQ(consumer_.size(), 2u);
  EXPECT_EQ(consumer_[0].number, 8413u);
  EXPECT_NE(consumer_[0].text.find("does not permit texture queries from abstract samplers"),
            std::string::npos);
  EXPECT_EQ(consumer_[1].number, 1003u);
  EXPECT_EQ(consumer_[1].text, "declaration is here");
}

TEST_F(TextureReadsTest, ResultFormatsByScalarKind) {
  texld(SamplerDimension::DIM_2D, IrScalarKind::FP32, 4);
  texld(SamplerDimension::DIM_2D, IrScalarKind::FP16, 2);
  texld(SamplerDimension::DIM_2D, IrScalarKind::UINT8, 4);
  IrSampler* plain = samplerVariable("p", {9});
  IrValue* value = load(plain, IrSamplerType::get(SamplerDimension::DIM_2D));
  // Declared with an f32(4) result, but its expected pair is {0, 0}, the same as for uint8 and not
  // the {3, 1} of fp32: the declared result type does not decide the format here.
  fromControlWords(BUILTIN_TEX2D_SINF, f32(4), {value, value, value, value});
  // The result is an array, so the format comes from its fp16 elements and equals that of the
  // plain fp16 read, {2, 1}.
  intrin(BUILTIN_TEX2D_IRSD, IrArrayType::get(4, vec(IrScalarKind::FP16, 2)), {value});
  UsseCodeGenerator& generator = make();
  ASSERT_TRUE(generator.scanTextureReads());
  generator.fillTextureResultFormats();
  BackendState* state = generator.getBackendState();
  ASSERT_EQ(state->textureReadCount, 5u);
  const std::uint32_t expected[5][2] = {{3, 1}, {2, 1}, {0, 0}, {0, 0}, {2, 1}};
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(state->textureResultFormats[i][0], expected[i][0]) << i;
    EXPECT_EQ(state->textureResultFormats[i][1], expected[i][1]) << i;
  }
}

// Adds the machine side: reads have to appear in emitted instructions or in the services' list
// before the generator counts them as used.
class TextureUsageTest : public TextureReadsTest {
protected:
  // A texture-sample instruction in the main block that performs the read.
  void sampleInstruction(std::uint32_t position) {
    // Needs generator_, so make() must have run. The first call creates the main function with its
    // entry block; later calls append to the same block.
    BackendState* state = generator_->getBackendState();
    if (main_ == nullptr) {
      HwFunction* function = createFunction(state, "main");
      main_ = createBlock(state, function);
      function->entryBlock = main_;
    }
    HwInstruction* instruction = createInstruction(state);
    setOpcodeWithDestinations(state, instruction, 94, 1);
    // Parameter word 3 carries the read's position, which ties the instruction back to the scanned
    // read.
    paramWords(instruction)[3] = position;
    appendInstruction(state, main_, instruction);
  }
  HwBlock* main_ = nullptr;
};

// Read 0 only listed, read 1 only sampled: their sampler gets both flags. Read 2 of another
// sampler was removed and appears nowhere.
TEST_F(TextureUsageTest, ListedAndSampledReadsMarkTheirSampler) {
  IrSampler* shared = samplerVariable("shared", {0});
  IrSamplerType* type = IrSamplerType::get(SamplerDimension::DIM_2D);
  sample(load(shared, type), f32(4));
  sample(load(shared, type), f32(4));
  IrSampler* other = nullptr;
  texld(SamplerDimension::DIM_2D, IrScalarKind::FP32, 4, false, &other);
  UsseCodeGenerator& generator = make();
  ASSERT_TRUE(generator.scanTextureReads());
  // Lists read 0. The -1 stands for no read and must not produce a usage entry.
  services_.listed = {0, -1};
  sampleInstruction(1);
  generator.collectTextureUsage();
  std::string text;
  // Each read prints as position, first flag, second flag. Read 0 was only listed, giving 0:10,
  // and read 1 only sampled, giving 1:01.
  for (const auto& [position, usage] : properties_->getTextureReadUsages())
    text += std::to_string(position) + ":" + std::to_string(usage.usageFlags) +
            std::to_string(usage.usageSecondFlag) + " ";
  EXPECT_EQ(text, "0:10 1:01 ");
  // The sampler's flags combine those of its reads: 1 and 0 give 1 for the first flag, 0 and 1
  // give 1 for the second.
  const SamplerUsage* usage = properties_->findSamplerUsage(shared);
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->usageFlags, 1u);
  EXPECT_EQ(usage->usageSecondFlag, 1u);
  EXPECT_EQ(properties_->findSamplerUsage(other), nullptr);
}

TEST_F(TextureUsageTest, NoReadsLeaveBothMapsEmpty) {
  IrSampler* stale = samplerVariable("stale", {0});
  // Plants an entry left from earlier work. getSamplerUsage creates a missing entry, while
  // findSamplerUsage returns null, so only the latter can prove absence below.
  properties_->getSamplerUsage(stale).usageFlags = 1;
  UsseCodeGenerator& generator = make();
  ASSERT_TRUE(generator.scanTextureReads());
  // Collection starts by dropping old usage, even when there are no reads to add.
  generator.collectTextureUsage();
  EXPECT_TRUE(properties_->getTextureReadUsages().empty());
  EXPECT_EQ(properties_->findSamplerUsage(stale), nullptr);
}

}  // namespace
}  // namespace vorna
