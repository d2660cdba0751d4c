// Program properties: the fresh record, placements and their lookups, sampler slots, the
// samplers behind texture reads, sampler result formats and copying.
#include <gtest/gtest.h>

#include <string>

#include "support/HardwareProgramFixture.h"
#include "support/InternalError.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {
namespace {

using testing::HardwareProgramTest;

// Checks the record that gathers a hardware program's register, uniform and temp placements,
// sampler slots and texture reads. The tests build small pieces of IR with the fixture, place them
// in a ProgramProperties and then compare lookups or the printed dump. Placements have to come
// before their lookups, since asking for a missing one is an internal error. Sampler formats are
// worked out from the texture reads added so far, so adding a read can change a later answer.
class ProgramPropertiesTest : public HardwareProgramTest {
protected:
  ProgramBinding* colorRecord() {
    IrArgument* output = function_->addArgument(ptr(f32(4)), "c", ARGUMENT_OUT, SourceLocation());
    auto* list = BindingListAnnotation::create(output, BindingCategory::FRAGMENT_OUTPUT);
    return FragmentOutputBinding::create(list, FragmentOutputSemantic::COLOR, 0, 0,
                                         SourceLocation(), 0, "c", SourceLocation());
  }
};

TEST_F(ProgramPropertiesTest, FreshRecordPrintsItsDefaults) {
  ProgramProperties properties(gpu_.get());
  EXPECT_EQ(dump(properties),
            "program properties\n"
            "  flags: none\n"
            "  color write mask: 0xf\n"
            "  state register base: 0\n"
            "  reserved register: none\n"
            "  scratch size: 0\n"
            "  indexed buffers: 0x0\n"
            "  stored buffers: 0x0\n");
  // NO_REGISTER means unset and is refused as a value to set. Reading the unset reserved register
  // is allowed and returns it.
  EXPECT_INTERNAL_ERROR(properties.setReservedRegister(NO_REGISTER));
  EXPECT_INTERNAL_ERROR(properties.setStateRegisterBase(NO_REGISTER));
  EXPECT_EQ(properties.getReservedRegister(), NO_REGISTER);
}

TEST_F(ProgramPropertiesTest, SamplerSlotsFollowTheOrderOfFirstRequest) {
  ProgramProperties properties(gpu_.get());
  SamplerBinding* a = sampler("a", 3);
  SamplerBinding* b = sampler("b", 5);
  SamplerBinding* c = sampler("c", 7);
  // Each new sampler takes the next multiple of 16, whatever its texture unit. The second request
  // for a returns 0 again and uses up no slot, so c follows at 32.
  EXPECT_EQ(properties.getOrAssignSamplerSlot(a), 0u);
  EXPECT_EQ(properties.getOrAssignSamplerSlot(b), 16u);
  EXPECT_EQ(properties.getOrAssignSamplerSlot(a), 0u);
  EXPECT_EQ(properties.getOrAssignSamplerSlot(c), 32u);
  EXPECT_EQ(properties.getSamplerSlot(c), 32u);

  // An offset inside a slot finds its sampler, with four offsets to a word: 20 is 16 + 4, word 1
  // of b on unit 5, and 44 is 32 + 12, word 3 of c. 48 lies past the three assigned slots.
  SamplerSlotLocation found = properties.findSamplerBySlot(20);
  EXPECT_EQ(found.textureUnit, 5u);
  EXPECT_EQ(found.word, 1u);
  EXPECT_EQ(properties.findSamplerBySlot(44).word, 3u);
  EXPECT_INTERNAL_ERROR(properties.findSamplerBySlot(48));
  EXPECT_INTERNAL_ERROR(properties.getSamplerSlot(sampler("d", 0)));
}

TEST_F(ProgramPropertiesTest, PlacementsKeepTheirRulesAndPrintInKeyOrder) {
  ProgramProperties properties(gpu_.get());
  ProgramBinding* color = colorRecord();
  // The first range added for a binding wins. Uniform bindings and temp offsets below work the
  // other way: the later value replaces the earlier one.
  properties.addRegisterRange(color, 0, 4);
  properties.addRegisterRange(color, 8, 1);
  EXPECT_EQ(properties.getRegisterRange(color), (RegisterRange{0, 4}));

  IrConstantBuffer* buffer = module()->findConstantBuffer(IrConstantBuffer::DEFAULT_INDEX);
  IrValue* uniform = IrGlobalConstant::create(buffer, ptr(f32(4), 1), "u", SourceLocation());
  UniformBinding first;
  first.init(14, 16);
  UniformBinding second;
  second.init(17, 32);
  second.setFloatFormat(IrScalarKind::FP16);
  properties.setUniformBinding(uniform, first);
  properties.setUniformBinding(uniform, second);
  EXPECT_EQ(properties.getUniformBinding(uniform).rangeKind, 17u);

  IrTemp* scratch = IrTemp::create(module(), ptr(f32(4), 3), "s", SourceLocation());
  properties.setTempOffset(scratch, 8);
  properties.setTempOffset(scratch, 12);
  properties.setRangeSize(17, {1, 64});
  properties.setGeneratorPair(2, 3);
  // The usage entry is made on first access and returned by reference, so this write is enough to
  // bring the sampler into the dump.
  properties.getSamplerUsage(variableOf(sampler("t", 1))).usageFlags = 6;
  std::string text = dump(properties);
  // The strings run across line ends to check order too: the uniform is printed before the
  // registers although it was added later.
  EXPECT_NE(text.find("  uniform %" + std::to_string(uniform->getId()) +
                      " 'u': range 17, element -1, offset 32, layout 8, format 1\n"
                      "  registers 'c': first 0, count 4\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("'s': offset 12\n  range 17: present 1, size 64\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  generator pair 2: 3\n  sampler usage %"), std::string::npos) << text;
}

TEST_F(ProgramPropertiesTest, BrokenPlacementsAreInternalErrors) {
  ProgramProperties properties(gpu_.get());
  IrValue* uniform = value(ptr(f32(4), 1), 1);
  UniformBinding unset;
  UniformBinding negative;
  negative.rangeKind = 0xFFFFFFFF;  // read as -1, not above 19
  UniformBinding placed;
  placed.init(3, 0);
  // Storing this binding succeeds and only its lookup fails, while the untouched one is refused as
  // soon as it is stored.
  properties.setUniformBinding(uniform, negative);
  EXPECT_INTERNAL_ERROR(properties.getUniformBinding(uniform));
  EXPECT_INTERNAL_ERROR(properties.setUniformBinding(uniform, unset));
  EXPECT_INTERNAL_ERROR(properties.getUniformBinding(value(ptr(f32(1), 1), 2)));
  EXPECT_INTERNAL_ERROR(placed.getElementIndex());
  EXPECT_INTERNAL_ERROR(placed.setFloatFormat(IrScalarKind::INT32));
  EXPECT_INTERNAL_ERROR(properties.getRegisterRange(colorRecord()));
  EXPECT_INTERNAL_ERROR(
      properties.setTempOffset(IrTemp::create(module(), ptr(f32(1), 0), "t", SourceLocation()), 0));
  EXPECT_INTERNAL_ERROR(properties.getRangeEntry(20));
  EXPECT_INTERNAL_ERROR(properties.getTextureRead(0));
  EXPECT_INTERNAL_ERROR(properties.getTextureReadIndex(nullptr));
}

TEST_F(ProgramPropertiesTest, TextureReadsFindTheirSamplers) {
  ProgramProperties properties(gpu_.get());
  IrSampler* pair = samplerVariable("pair", {2, 4},
                                    IrArrayType::get(2, IrSamplerType::get(SamplerDimension::DIM_2D)));
  SamplerBinding* a = samplerRecord(pair, 0);
  SamplerBinding* b = sampler("b", 6);
  IrInstruction* loadA = loadElement(pair, 0);
  IrInstruction* loadB = load(b);
  IrInstruction* loadSecond = loadElement(pair, 1);

  // A read built from control words has a sampler only if all four words come from the same one:
  // four words of b give b, but a single word of a among them gives null. The last case looks
  // through the created sampler to the words it was made from.
  struct Case {
    IrInstruction* read;
    const SamplerBinding* sampler;
  } cases[] = {
      {sample(loadA, f32(4)), a},
      {sample(loadSecond, f32(4)), samplerRecord(pair, 1)},
      {sample(nullptr, f32(4)), nullptr},
      {fromControlWords(BUILTIN_TEX2D_SINF, f32(4), {loadB, loadB, loadB, loadB}), b},
      {fromControlWords(BUILTIN_TEX2D_SINF, f32(4), {loadB, loadB, loadA, loadB}), nullptr},
      {intrin(BUILTIN_TEX2D_IRSD, f32(4),
              {fromControlWords(BUILTIN_CREATESAMPLER2D, IrSamplerType::get(SamplerDimension::DIM_2D),
                                {loadA, loadA, loadA, loadA})}),
       a},
  };
  for (const Case& c : cases) properties.addTextureRead(c.read);
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(properties.getTextureReadSampler(i), cases[i].sampler) << "read " << i;
    EXPECT_EQ(properties.getTextureReadIndex(cases[i].read), i);
  }
  // A null sampler operand gives a null type. Read 3 is assembled from control words and has no
  // sampler value to take a type from, so it fails although its sampler b is found.
  EXPECT_EQ(properties.getTextureReadSamplerType(0), IrSamplerType::get(SamplerDimension::DIM_2D));
  EXPECT_EQ(properties.getTextureReadSamplerType(2), nullptr);
  EXPECT_INTERNAL_ERROR(properties.getTextureReadSamplerType(3));

  // A call that is no texture read has no sampler to find.
  properties.addTextureRead(controlWord(loadA, 0));
  EXPECT_INTERNAL_ERROR(properties.getTextureReadSampler(6));
}

TEST_F(ProgramPropertiesTest, SamplerResultFormatsCombineTheReadsOfOneSampler) {
  SamplerBinding* s = sampler("s", 0);
  SamplerBinding* other = sampler("o", 1);
  IrInstruction* value = load(s);
  struct Case {
    IrScalarKind kind;
    std::uint32_t bit;
  } kinds[] = {
      {IrScalarKind::FP32, 0x1},  {IrScalarKind::FP16, 0x2},   {IrScalarKind::INT8, 0x4},
      {IrScalarKind::UINT8, 0x8}, {IrScalarKind::INT16, 0x10}, {IrScalarKind::UINT16, 0x20},
      {IrScalarKind::INT32, 0x40}, {IrScalarKind::UINT32, 0x80},
  };
  for (const Case& c : kinds) {
    // Formats add up over the reads in a record, so each kind needs a fresh one to show its bit
    // alone.
    ProgramProperties properties(gpu_.get());
    properties.addTextureRead(sample(value, vec(c.kind, 4)));
    EXPECT_EQ(properties.getSamplerResultFormat(s).formatMask, c.bit)
        << getScalarKindName(c.kind);
  }

  ProgramProperties properties(gpu_.get());
  properties.addTextureRead(sample(value, vec(IrScalarKind::FP16, 2)));
  properties.addTextureRead(sample(load(other), vec(IrScalarKind::INT8, 4)));
  properties.addTextureRead(sample(value, f32(2), true));
  properties.addTextureRead(fromControlWords(BUILTIN_TEX2D_SINF, f32(4), {value, value, value, value}));
  // For s the mask joins FP16 (0x2) and FP32 (0x1) into 0x3, and the INT8 read of the other
  // sampler stays out. The SINF read returns four components but leaves the count at the 2 of the
  // sample reads.
  SamplerResultFormat format = properties.getSamplerResultFormat(s);
  EXPECT_EQ(format.formatMask, 0x3u);
  EXPECT_EQ(format.componentCount, 2u);
  EXPECT_TRUE(format.pcf);
  EXPECT_TRUE(format.sinf);
  EXPECT_EQ(properties.getSamplerResultFormat(other).formatMask, 0x4u);
  EXPECT_EQ(properties.getSamplerResultFormat(sampler("unread", 2)).formatMask, 0u);

  // An RSD read returns an array of 4 or 8 vectors; only 8 are no pcf read.
  ProgramProperties arrays(gpu_.get());
  arrays.addTextureRead(intrin(BUILTIN_TEX2D_IRSD, IrArrayType::get(8, f32(2)), {value}));
  EXPECT_FALSE(arrays.getSamplerResultFormat(s).pcf);
  // The read of four vectors turns pcf on despite the earlier read of eight. The component count
  // is the width of the vectors, 2, not the length of the array.
  arrays.addTextureRead(intrin(BUILTIN_TEX2D_IRSD, IrArrayType::get(4, f32(2)), {value}));
  format = arrays.getSamplerResultFormat(s);
  EXPECT_TRUE(format.pcf);
  EXPECT_EQ(format.componentCount, 2u);

  // Sample reads of one sampler must agree on their width, so four components after two is an
  // internal error. An array of 3 vectors fails as well.
  properties.addTextureRead(sample(value, f32(4)));
  EXPECT_INTERNAL_ERROR(properties.getSamplerResultFormat(s));
  arrays.addTextureRead(intrin(BUILTIN_TEX2D_IRSD, IrArrayType::get(3, f32(2)), {value}));
  EXPECT_INTERNAL_ERROR(arrays.getSamplerResultFormat(s));
}

TEST_F(ProgramPropertiesTest, AssignCopiesEverythingIndependently) {
  ProgramProperties source(gpu_.get());
  SamplerBinding* s = sampler("s", 0);
  source.hasDiscard = true;
  source.colorWriteMask = 7;
  source.setReservedRegister(9);
  source.addRegisterRange(colorRecord(), 1, 2);
  source.getOrAssignSamplerSlot(s);
  source.addTextureRead(sample(load(s), f32(4)));
  ProgramProperties copy(gpu_.get());
  copy.assign(source);
  // Taken before the copy is changed, so the last comparison shows whether the copy's new range
  // size or cleared flag reached the source.
  std::string before = dump(source);
  EXPECT_EQ(dump(copy), before);
  copy.getOrAssignSamplerSlot(sampler("t", 1));
  copy.setRangeSize(0, {1, 4});
  copy.hasDiscard = false;
  EXPECT_EQ(dump(source), before);
}

}  // namespace
}  // namespace vorna
