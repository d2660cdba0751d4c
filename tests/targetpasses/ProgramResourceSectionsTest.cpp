// Resource sections: constants preloaded into secondary registers, texture-state words in
// registers or in memory per unit, and register ranges with the spill area.
#include <gtest/gtest.h>

#include "support/InternalError.h"
#include "targetpasses/HardwareCodeGenerator.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/ProgramResourceSections.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Checks the writers that turn a generator's resource tables and the program properties into the
// constant, texture-state and buffer sections of a program binary. FixedGenerator compiles
// nothing: it hands back the record and resources that a test has filled in. The fixture holds it
// beside the properties and the output contents, and makes them anew for each test. A test fills
// the tables first, then calls a writer and reads the contents. The internal-error cases feed a
// writer input that it must refuse.
class FixedGenerator final : public HardwareCodeGenerator {
public:
  std::uint32_t compile() override { return 0; }
  const EmittedProgramRecord& getEmittedProgram() const override { return record; }
  std::uint32_t getPartitionMode() const override { return 1; }
  bool getFragmentOutputRegister(std::uint16_t&) const override { return false; }
  const EmittedResources& getResources() const override { return resources; }

  EmittedProgramRecord record;
  EmittedResources resources;
};

class ProgramResourceSectionsTest : public TargetPassTest {
protected:
  void SetUp() override {
    TargetPassTest::SetUp();
    properties_ = makeUnique<ProgramProperties>(gpu_.get());
    generator_ = makeUnique<FixedGenerator>();
    // Register offsets in the written sections count from this base, so the expected values below
    // are the register number minus 8: register 9 appears as offset 1.
    properties_->setStateRegisterBase(8);
    makeEntry();
  }
  void TearDown() override {
    // The contents and the two owned objects go before the base fixture is torn down, because
    // properties_ was built on the base's gpu_ pointer.
    contents_ = ProgramBinaryContents();
    generator_.reset();
    properties_.reset();
    TargetPassTest::TearDown();
  }

  // The aggregate takes the register type before the register number, while the parameters here
  // have them the other way round so that the type can default to 3. Keep the two orders in mind
  // when adding an argument.
  void channel(std::uint32_t element, std::uint32_t format, std::uint32_t buffer,
               std::uint32_t reg, std::uint32_t registerType = 3) {
    generator_->resources.constantChannels.push_back({element, format, buffer, registerType, reg});
  }
  SamplerBinding* sampler(const char* name, std::uint32_t unit) {
    IrSampler* value = IrSampler::create(
        module(), IrPointerType::get(IrSamplerType::get(SamplerDimension::DIM_2D), 1, 0), name,
        SourceLocation());
    SamplerBinding* binding = SamplerBinding::create(
        BindingListAnnotation::create(value, BindingCategory::SAMPLER), unit, name, SourceLocation());
    // The usage record is looked up by the sampler variable, not by its binding. Every sampler
    // built here gets the flag, so a test that wants none in use must run its check before calling
    // this helper.
    properties_->getSamplerUsage(value).usageSecondFlag = 1;
    return binding;
  }

  ProgramBinaryContents contents_;
  UniquePtr<ProgramProperties> properties_;
  UniquePtr<FixedGenerator> generator_;
};

TEST_F(ProgramResourceSectionsTest, ConstantsToPreload) {
  generator_->resources.constantData.assign({0x10, 0x20, 0x30});
  channel(0x3F800000, 6, 0, 9);   // a literal
  channel(8, 0, 17, 11);           // the third word of the constant data
  channel(0, 7, 17, 12);           // a buffer base: never preloaded
  channel(0xFFFFFFFF, 0, 17, 13);  // no element: skipped
  properties_->writesDepth = true;
  // Register 10 is named by no channel. Together with writesDepth it yields the third literal
  // below, at offset 10 - 8 = 2, after the two that come from channels.
  properties_->setReservedRegister(10);
  generator_->resources.ranges[17].usage = 1;
  generator_->resources.ranges[17].registerType = 3;
  writeConstantSection(contents_, *properties_, *generator_);
  ASSERT_EQ(contents_.registerLiterals.size(), 3u);
  EXPECT_EQ(contents_.registerLiterals[0].registerOffset, 1);
  EXPECT_EQ(contents_.registerLiterals[0].value, 0x3F800000u);
  // Element 8 is a byte offset: 8 / 4 gives word 2 of the constant data, which is 0x30, and
  // register 11 gives offset 3.
  EXPECT_EQ(contents_.registerLiterals[1].registerOffset, 3);
  EXPECT_EQ(contents_.registerLiterals[1].value, 0x30u);
  EXPECT_EQ(contents_.registerLiterals[2].registerOffset, 2);
  EXPECT_EQ(contents_.registerLiterals[2].value, 0xE000u);
  // The count reaches up to the highest offset in use, 3 + 1 = 4, and is not the number of
  // literals, which is three.
  EXPECT_EQ(contents_.secondaryRegisterCount, 4u);
  EXPECT_EQ(contents_.literalBuffer.size(), 3u);

  // Both elements are bad byte offsets into the three data words: 6 falls inside a word, and 12 is
  // the first byte past the end.
  for (std::uint32_t element : {6u, 12u}) {
    SCOPED_TRACE(element);
    ProgramBinaryContents other;
    generator_->resources.constantChannels.clear();
    channel(element, 0, 17, 11);
    EXPECT_INTERNAL_ERROR(writeConstantSection(other, *properties_, *generator_));
  }
  // A register below the state registers cannot be preloaded.
  generator_->resources.constantChannels.clear();
  channel(1, 6, 0, 3);
  EXPECT_INTERNAL_ERROR(writeConstantSection(contents_, *properties_, *generator_));
}

TEST_F(ProgramResourceSectionsTest, TextureStateWordsInRegistersOrInMemory) {
  // Unit 0: all four words in registers; unit 1: none; unit 2: two of them.
  SamplerBinding* all = sampler("all", 0);
  SamplerBinding* none = sampler("none", 1);
  SamplerBinding* some = sampler("some", 2);
  const std::uint32_t allSlot = properties_->getOrAssignSamplerSlot(all);
  const std::uint32_t noneSlot = properties_->getOrAssignSamplerSlot(none);
  const std::uint32_t someSlot = properties_->getOrAssignSamplerSlot(some);
  (void)noneSlot;
  // Each state word is four bytes, so word n of the unit is element allSlot + 4 * n. The four
  // words land in registers 8 to 11.
  for (std::uint32_t word = 0; word < 4; ++word) channel(allSlot + 4 * word, 0, 16, 8 + word);
  channel(someSlot, 0, 16, 12);
  // Byte 8 is word 2, so unit 2 has words 0 and 2 in registers and lacks words 1 and 3.
  channel(someSlot + 8, 0, 16, 13);
  writeTextureUnitSections(contents_, *properties_, *module(), *generator_);
  const std::uint64_t mask =
      static_cast<std::uint64_t>(contents_.samplerUsageMaskHigh) << 32 | contents_.samplerUsageMaskLow;
  // Each unit has four bits here: unit 0 gives 2 for words in registers, unit 1 gives 4 for words
  // in memory, and unit 2 gives 6 because it has both. Together they make 0x642.
  EXPECT_EQ(mask, 0x642u);
  // Four words of unit 0 and two of unit 2.
  EXPECT_EQ(contents_.samplerRegisterEntries.size(), 6u);
  // Units 1 and 2 fetch their words from the texture-state memory.
  ASSERT_EQ(contents_.samplerBufferEntries.size(), 8u);
  // A unit that lacks even one register word gets memory entries for all four of its words.
  // Entries 0 to 3 therefore belong to unit 1 and entries 4 to 7 to unit 2, each group starting at
  // four times its unit number.
  EXPECT_EQ(contents_.samplerBufferEntries[0].slot, 4);
  EXPECT_EQ(contents_.samplerBufferEntries[0].wordOffset, 4);
  EXPECT_EQ(contents_.samplerBufferEntries[4].slot, 8);
  EXPECT_EQ(contents_.samplerBufferEntries[4].wordOffset, 8);
  // The size is in words and reaches the end of unit 2: 8 + 4 = 12.
  EXPECT_EQ(contents_.samplerStateSize, 12u);

  // Two samplers on one unit end the compile.
  sampler("again", 2);
  ProgramBinaryContents other;
  EXPECT_INTERNAL_ERROR(writeTextureUnitSections(other, *properties_, *module(), *generator_));
}

TEST_F(ProgramResourceSectionsTest, SamplerParametersAndFormats) {
  // No sampler in use: no format section.
  writeSamplerFormatSection(contents_, *properties_, *module());
  EXPECT_TRUE(contents_.samplerFormats.empty());

  SamplerBinding* binding = sampler("tex", 5);
  IrValue* variable = binding->getList()->getOwner();
  IrInstruction* loaded = load(IrSamplerType::get(SamplerDimension::DIM_2D), variable);
  IrInstruction* read = IrTexLdInstruction::createBefore(
      body_->getLastInstruction(), IrOpcode::TEXLD, vec(IrScalarKind::FP16, 4), 0, 0,
      SourceLocation());
  read->setOperand(0, loaded);
  read->setOperand(1, f32Splat(0.0, 2));
  // The writers are handed the properties and the module, not the instruction, so the read has to
  // be registered here for its FP16 four-component result to reach the sections.
  properties_->addTextureRead(read);
  writeParameterEntries(contents_, *properties_, *module(), *generator_);
  writeSamplerFormatSection(contents_, *properties_, *module());
  ASSERT_EQ(contents_.parameters.size(), 1u);
  EXPECT_STREQ(contents_.parameters[0].name.data(), "tex");
  // The second byte holds the component count, 4, and the bits from 16 up hold the scalar kind, 2.
  // The same two values come back in the format entry of unit 5.
  EXPECT_EQ(contents_.parameters[0].descriptor, 2u | (4u << 8) | (0x2u << 16));
  EXPECT_EQ(contents_.parameters[0].thirdWord, 5u);
  // The table is indexed by unit and has its full 16 entries as soon as one sampler is in use;
  // units without one, such as 4, stay at zero.
  ASSERT_EQ(contents_.samplerFormats.size(), 16u);
  EXPECT_EQ(contents_.samplerFormats[5].resultScalarKind, 0x2u);
  EXPECT_EQ(contents_.samplerFormats[5].componentCount, 4u);
  EXPECT_EQ(contents_.samplerFormats[4].componentCount, 0u);
}

// Ranges 14 and 15 share binding kind 14: its range bit (28) and binding bit (29) follow
// what the program holds, as the binary's reader checks.
TEST_F(ProgramResourceSectionsTest, KindFourteenUsageBits) {
  EmittedResources& resources = generator_->resources;
  resources.ranges[15].usage = 1;
  resources.ranges[15].registerType = 3;
  resources.ranges[15].registerNumber = 9;
  resources.ranges[15].record = {2, -1, 16, 9, 0, 0};
  writeBufferSections(contents_, *properties_, *generator_);
  ASSERT_EQ(contents_.registerBindings.size(), 1u);
  EXPECT_EQ(contents_.registerBindings[0].kind, 14);
  // The mask has two bits per kind, at twice the kind's number. Index 15 would give 30, but it is
  // folded into kind 14 and so lands at 28.
  EXPECT_EQ(contents_.bindingUsageMask, 2u << 28);

  // Fresh contents keep the mask and the binding of the first half out of the second, where only
  // range 14 is in use.
  contents_ = ProgramBinaryContents();
  resources.ranges[15].usage = 0;
  resources.ranges[14].usage = 1;
  resources.ranges[14].record = {1, 40, 4, -1, 0, 0};
  writeBufferSections(contents_, *properties_, *generator_);
  ASSERT_EQ(contents_.secondaryRegisterRanges.size(), 1u);
  EXPECT_EQ(contents_.secondaryRegisterRanges[0].kind, 14);
  EXPECT_EQ(contents_.bindingUsageMask, 1u << 28);
}

TEST_F(ProgramResourceSectionsTest, RegisterRangesAndTheSpillArea) {
  EmittedResources& resources = generator_->resources;
  // Buffer 1 in constant registers, buffer 2 in memory through register 9.
  resources.ranges[1].usage = 1;
  resources.ranges[1].record = {1, 40, 6, -1, 0, 0};
  resources.ranges[2].usage = 1;
  resources.ranges[2].registerType = 3;
  resources.ranges[2].registerNumber = 9;
  resources.ranges[2].record = {2, -1, 16, 9, 0, 0};
  resources.spillRegister = 10;
  resources.secondaryRegisterTotal = 30;
  // The spill size is given in bytes and written in words: 32 / 4 = 8 in kind17AreaSize.
  generator_->record.spillBytes = 32;
  generator_->record.registerResidentDataSize = 64;
  writeBufferSections(contents_, *properties_, *generator_);
  // Buffer 1 sets the low bit of its pair at 2 * 1, since it lives in registers; buffer 2 sets the
  // high bit of its pair at 2 * 2, since it is reached through a register.
  EXPECT_EQ(contents_.bindingUsageMask, (1u << 2) | (2u << 4));
  ASSERT_EQ(contents_.registerBindings.size(), 2u);
  EXPECT_EQ(contents_.registerBindings[0].kind, 2);
  EXPECT_EQ(contents_.registerBindings[0].registerOffset, 1);
  EXPECT_EQ(contents_.registerBindings[0].value, 64);
  EXPECT_EQ(contents_.registerBindings[1].kind, 17);
  EXPECT_EQ(contents_.registerBindings[1].registerOffset, 2);
  EXPECT_EQ(contents_.kind17AreaSize, 8u);
  ASSERT_EQ(contents_.secondaryRegisterRanges.size(), 2u);
  EXPECT_EQ(contents_.secondaryRegisterRanges[0].firstRegister, 40);
  EXPECT_EQ(contents_.secondaryRegisterRanges[0].registerCount, 6);
  // This range is not taken from a buffer record. It covers registers 8 to 10, from the state base
  // up to the spill register, which is why the count is 3.
  EXPECT_EQ(contents_.secondaryRegisterRanges[1].kind, 19);
  EXPECT_EQ(contents_.secondaryRegisterRanges[1].firstRegister, 8);
  EXPECT_EQ(contents_.secondaryRegisterRanges[1].registerCount, 3);
  EXPECT_EQ(contents_.secondaryRegisterCount, 3u);
  EXPECT_EQ(contents_.secondaryRegisterExtent, 30);
}

}  // namespace
}  // namespace vorna
