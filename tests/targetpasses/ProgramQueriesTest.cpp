// Program queries: vertex outputs, input registers, sampler types, control-word reads and
// the shapes of texture results and uniform arrays.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/HardwareProgramFixture.h"
#include "support/InternalError.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {
namespace {

using testing::HardwareProgramTest;

// Checks read-only questions asked about a finished program: the packed description of its vertex
// outputs, its input registers, its sampler types and the shapes of results and arrays. The
// helpers add entry arguments with a binding list and one binding each to the same function, so
// the outputs and inputs of a test pile up and later checks cover the earlier ones too. Input
// queries also need the register ranges placed in a ProgramProperties first.
class ProgramQueriesTest : public HardwareProgramTest {
protected:
  // An entry output of the vector type bound to one varying.
  VaryingBinding* output(VaryingSemantic semantic, std::uint32_t index, IrType* type,
                         std::uint8_t lowPrecision = 0) {
    IrArgument* argument = function_->addArgument(ptr(type), "o", ARGUMENT_OUT, SourceLocation());
    auto* list = BindingListAnnotation::create(argument, BindingCategory::VARYING);
    return VaryingBinding::create(list, semantic, index, 0, SourceLocation(), lowPrecision, 0, 0,
                                  "o", SourceLocation());
  }
  AttributeBinding* input(AttributeSemantic semantic, IrType* type, std::uint8_t regFormat = 0) {
    IrArgument* argument = function_->addArgument(ptr(type), "i", ARGUMENT_IN, SourceLocation());
    auto* list = BindingListAnnotation::create(argument, BindingCategory::ATTRIBUTE);
    return AttributeBinding::create(list, semantic, 0, regFormat, SourceLocation(), "i",
                                    SourceLocation());
  }
  VertexOutputDescription vertexOutputs() {
    return describeVertexOutputs(*module(), PROFILE_KIND_VERTEX);
  }
};

TEST_F(ProgramQueriesTest, VertexOutputsDescribeSlotsAndSize) {
  output(VaryingSemantic::POSITION, 0, f32(4));
  // The top byte is the output size, 4 for the position. Bit 0x1000 is set for a position of four
  // components; one of three also counts as 4 but leaves the bit clear.
  EXPECT_EQ(vertexOutputs().outputDescriptor, 0x04001000u);
  EXPECT_EQ(describeVertexOutputs(*module(), PROFILE_KIND_FRAGMENT).outputDescriptor, 0u);

  output(VaryingSemantic::NONREF, 3, f32(4));
  output(VaryingSemantic::TEXCOORD, 0, f32(1));
  output(VaryingSemantic::TEXCOORD, 1, f32(3), 1);
  VertexOutputDescription description = vertexOutputs();
  // Size 9 is 4 for the position, 2 for the one-component texcoord and 3 for the other; NONREF
  // adds nothing. A texcoord has three format bits at 3 * index and one low-precision bit at its
  // index, so texcoord 1 gives 2.
  EXPECT_EQ(description.outputDescriptor, (9u << 24) | 0x1000);
  EXPECT_EQ(description.texCoordFormats, 1u | (3u << 3));
  EXPECT_EQ(description.texCoordLowPrecision, 2u);

  output(VaryingSemantic::COLOR, 0, f32(4));
  output(VaryingSemantic::COLOR, 1, f32(4));
  output(VaryingSemantic::FOG, 0, f32(1));
  output(VaryingSemantic::POINTSIZE, 0, f32(1));
  output(VaryingSemantic::CLIP, 0, f32(1));
  output(VaryingSemantic::CLIP, 7, f32(1));
  output(VaryingSemantic::TEXCOORD, 9, f32(4));
  description = vertexOutputs();
  // 8 with colour 0, +4 colour 1, +2 fog, +1 point size, +2 clips, +2 +3 +4 texcoords.
  EXPECT_EQ(description.outputDescriptor, (26u << 24) | 0x1F81);
  // Texcoord 9 has its format at bit 3 * 9 = 27, where four components are coded as 7.
  EXPECT_EQ(description.texCoordFormats, 1u | (3u << 3) | (7u << 27));
}

TEST_F(ProgramQueriesTest, VertexOutputsNeedAPositionOfThreeOrFour) {
  output(VaryingSemantic::TEXCOORD, 0, f32(2));
  // This fails because there is no position. The next check has one, but it is only two components
  // wide.
  EXPECT_INTERNAL_ERROR(vertexOutputs());
  output(VaryingSemantic::POSITION, 0, f32(2));
  EXPECT_INTERNAL_ERROR(vertexOutputs());
}

TEST_F(ProgramQueriesTest, VertexOutputsNeedABindingListOnEveryArgument) {
  output(VaryingSemantic::POSITION, 0, f32(3));
  EXPECT_EQ(vertexOutputs().outputDescriptor, 0x04000000u);
  function_->addArgument(ptr(f32(1)), "bare", ARGUMENT_IN, SourceLocation());
  EXPECT_INTERNAL_ERROR(vertexOutputs());
}

TEST_F(ProgramQueriesTest, InputRegistersCountLiveAttributes) {
  ProgramProperties properties(gpu_.get());
  EXPECT_EQ(getInputRegisterCount(*module(), properties), 0u);
  AttributeBinding* position = input(AttributeSemantic::POSITION, f32(4));
  AttributeBinding* weights = input(AttributeSemantic::BLENDWEIGHT, f32(4), 1);
  AttributeBinding* dead = input(AttributeSemantic::NORMAL, f32(3));
  AttributeBinding* packed = input(AttributeSemantic::TEXCOORD, f32(2), 1);
  // The dead input gets no register range below, so the queries have to skip it before looking one
  // up.
  dead->setDead(true);
  properties.addRegisterRange(position, 0, 4);
  properties.addRegisterRange(weights, 4, 2);
  properties.addRegisterRange(packed, 8, 0);
  // The count is the highest first + count: 4, then 6, then 8 from the empty range at 8. The mask
  // takes inputs with a register format, so registers 4 and 5 give 0x30 and the empty range sets
  // no bit.
  EXPECT_EQ(getInputRegisterCount(*module(), properties), 8u);
  EXPECT_EQ(regFormatInputMask(*module(), properties), 0x30u);

  // A placement past the 64 registers of the mask is broken, not wrapped.
  AttributeBinding* far = input(AttributeSemantic::TANGENT, f32(4), 1);
  properties.addRegisterRange(far, 62, 4);
  EXPECT_EQ(getInputRegisterCount(*module(), properties), 66u);
  EXPECT_INTERNAL_ERROR(regFormatInputMask(*module(), properties));
}

TEST_F(ProgramQueriesTest, SamplerTypesAndControlWordReads) {
  SamplerBinding* plain = sampler("s", 0);
  EXPECT_EQ(getSamplerTypeOfBinding(plain), IrSamplerType::get(SamplerDimension::DIM_2D));
  IrType* pair = IrArrayType::get(2, IrSamplerType::get(SamplerDimension::DIM_2D));
  EXPECT_INTERNAL_ERROR(getSamplerTypeOfBinding(samplerRecord(samplerVariable("p", {0, 1}, pair))));

  IrSampler* variable = variableOf(plain);
  IrInstruction* value = load(plain);
  // Sampling is not a control-word read. The one added next goes through a second load, so the
  // query has to follow every load of the variable.
  sample(value, f32(4));
  EXPECT_FALSE(samplerReadsControlWord(variable, *gpu_));
  controlWord(load(plain), 2);
  EXPECT_TRUE(samplerReadsControlWord(variable, *gpu_));

  // With a store among the uses the query fails instead of answering true, even though a
  // control-word read is already there.
  IrStInstruction* store = IrStInstruction::create(block_, SourceLocation());
  store->setOperand(0, value);
  store->setOperand(1, variable);
  EXPECT_INTERNAL_ERROR(samplerReadsControlWord(variable, *gpu_));
}

TEST_F(ProgramQueriesTest, ResultAndArrayShapes) {
  // For a struct the shape comes from its first member, here eight FP16 vectors. A bare array is
  // taken directly; a length of 5 or a plain vector is refused.
  IrType* eightHalves = IrArrayType::get(8, vec(IrScalarKind::FP16, 4));
  const char* names[2] = {nullptr, nullptr};
  IrType* members[2] = {eightHalves, f32(1)};
  TextureResultShape shape = getTextureResultFormat(value(IrStructType::get(2, members, names), 1));
  EXPECT_EQ(shape.scalarKind, IrScalarKind::FP16);
  EXPECT_EQ(shape.componentCount, 4u);
  EXPECT_TRUE(shape.eight);
  EXPECT_FALSE(getTextureResultFormat(value(IrArrayType::get(4, f32(2)), 2)).eight);
  EXPECT_INTERNAL_ERROR(getTextureResultFormat(value(IrArrayType::get(5, f32(2)), 3)));
  EXPECT_INTERNAL_ERROR(getTextureResultFormat(value(f32(4), 4)));

  struct Case {
    IrType* type;
    bool found;
    std::uint32_t elements;
    std::uint32_t components;
  } cases[] = {
      {f32(3), true, 1, 3},
      {ptr(IrArrayType::get(3, IrArrayType::get(2, vec(IrScalarKind::INT16, 4))), 1), true, 6, 4},
      {IrArrayType::get(2, IrStructType::get(2, members, names)), false, 2, 0},
      {IrSamplerType::get(SamplerDimension::CUBE), false, 1, 0},
  };
  // Nested arrays multiply, 3 * 2 = 6, and a pointer is looked through. When no vector is found
  // the result is false, yet the element count is still filled in, such as 2 for the array of
  // structs, with 0 components.
  for (const Case& c : cases) {
    ArrayShape array;
    EXPECT_EQ(getArrayShape(c.type, array), c.found) << printed(c.type);
    EXPECT_EQ(array.elementCount, c.elements) << printed(c.type);
    EXPECT_EQ(array.componentCount, c.components) << printed(c.type);
  }

  BufferBindingRecord record;
  record.sizeInWords = 3;
  EXPECT_EQ(getRegisterRangeByteSize(record), 12u);
}

}  // namespace
}  // namespace vorna
