// Binding parameter records to the program: use marks, word indices in their buffers,
// varying registers, sampler units and formats, and the inconsistencies that are fatal.
#include <gtest/gtest.h>

#include "encoder/ParameterBinding.h"
#include "ir/IrInstructions.h"
#include "support/HardwareProgramFixture.h"
#include "support/InternalError.h"
#include "target/DataLayout.h"
#include "targetpasses/HardwareProgramAnnotation.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {
namespace {

using testing::HardwareProgramTest;

class ParameterBindingTest : public HardwareProgramTest {
protected:
  void SetUp() override {
    HardwareProgramTest::SetUp();
    program_ = HardwareProgramAnnotation::create(module(), gpu_.get());
  }
  void TearDown() override {
    destroyParameterList(list_);
    HardwareProgramTest::TearDown();
  }

  ParameterRecord* record(const char* name, std::uint32_t parameterClass,
                          ParameterRecord* parent = nullptr) {
    ParameterRecord* made = ParameterRecord::createChild(list_, parent);
    made->setName(name);
    made->setClass(parameterClass);
    return made;
  }
  // A uniform of the default buffer, read once when `used`, placed at the byte offset of
  // the range kind.
  IrGlobalConstant* uniform(const char* name, IrType* type, std::uint32_t kind,
                            std::uint32_t offset, bool used = true) {
    IrGlobalConstant* variable =
        IrGlobalConstant::create(module()->findConstantBuffer(IrConstantBuffer::DEFAULT_INDEX),
                                 ptr(type, 2), name, SourceLocation());
    // Only the use matters here, not what it reads.
    if (used) load(variable, type->isVector() ? type : f32(1));
    UniformBinding binding;
    binding.init(kind, offset);
    program_->getProperties().setUniformBinding(variable, binding);
    return variable;
  }
  void finalize() { finalizeParameters(list_, *module(), layout_); }

  static std::string indices(const ParameterRecord* r) {
    return std::to_string(r->isReferenced()) + " " + std::to_string(r->getResourceIndex()) + " " +
           std::to_string(r->getBufferIndex());
  }

  ParameterList list_;
  DataLayout layout_;
  HardwareProgramAnnotation* program_ = nullptr;
};

TEST_F(ParameterBindingTest, UniformsGetAlignedWordIndicesInTheirBuffer) {
  // float a at byte 0 and float4 b after it; a struct whose second member is aligned; an
  // unused uniform, whose records stay unreferenced.
  ParameterRecord* unused = record("c", PARAMETER_CLASS_VECTOR);
  ParameterRecord* s = record("s", PARAMETER_CLASS_STRUCT);
  ParameterRecord* sy = record("y", PARAMETER_CLASS_VECTOR, s);
  ParameterRecord* sx = record("x", PARAMETER_CLASS_SCALAR, s);
  ParameterRecord* b = record("b", PARAMETER_CLASS_VECTOR);
  ParameterRecord* a = record("a", PARAMETER_CLASS_SCALAR);
  unused->setFirstIndex(7);

  uniform("a", f32(1), 0, 0);
  uniform("b", f32(4), 0, 4);
  IrType* members[] = {f32(1), f32(4)};
  const char* memberNames[] = {"x", "y"};
  uniform("s", IrStructType::get(2, members, memberNames), 3, 32);
  uniform("c", f32(4), 0, 64, false);
  finalize();

  // Vectors of more than one fp32 lane are 8-byte aligned.
  EXPECT_EQ(indices(a), "1 0 0");
  EXPECT_EQ(indices(b), "1 2 0");
  EXPECT_EQ(indices(s), "1 8 3");
  EXPECT_EQ(indices(sx), "1 8 3");
  EXPECT_EQ(indices(sy), "1 10 3");
  EXPECT_EQ(indices(unused), "0 -1 -1");
}

TEST_F(ParameterBindingTest, SharedRangesMapToTheirReportedBuffers) {
  struct Case {
    std::uint32_t kind;
    std::int32_t buffer;
  } cases[] = {{0, 0}, {13, 13}, {14, 14}, {15, 14}, {16, 15}, {17, 16}};
  for (const Case& c : cases) EXPECT_EQ(getParameterBufferIndex(c.kind), c.buffer) << c.kind;
  EXPECT_INTERNAL_ERROR(getParameterBufferIndex(18));

  // Range 15 follows range 14 in the shared buffer.
  ParameterRecord* second = record("second", PARAMETER_CLASS_SCALAR);
  program_->getProperties().setRangeSize(14, {1, 40});
  uniform("second", f32(1), 15, 8);
  finalize();
  EXPECT_EQ(indices(second), "1 12 14");
}

TEST_F(ParameterBindingTest, ParentsOfAUsedElementAreReferencedButNotItsSiblings) {
  // An array of two structs with one member each; the binding list of an entry varying
  // names only the member of element 1.
  ParameterRecord* v = record("v", PARAMETER_CLASS_ARRAY);
  ParameterRecord* e1 = record("1", PARAMETER_CLASS_STRUCT, v);
  ParameterRecord* e1t = record("t", PARAMETER_CLASS_VECTOR, e1);
  ParameterRecord* e0 = record("0", PARAMETER_CLASS_STRUCT, v);
  ParameterRecord* e0t = record("t", PARAMETER_CLASS_VECTOR, e0);

  IrArgument* argument = function_->addArgument(ptr(f32(4)), "v", ARGUMENT_IN, SourceLocation());
  auto* bindings = BindingListAnnotation::create(argument, BindingCategory::VARYING);
  VaryingBinding::create(bindings, VaryingSemantic::TEXCOORD, 0, 0, SourceLocation(), 0, 0, 0,
                         "v[0].t", SourceLocation())
      ->setDead(true);
  VaryingBinding::create(bindings, VaryingSemantic::TEXCOORD, 3, 0, SourceLocation(), 0, 0, 0,
                         "v[1].t", SourceLocation());
  finalize();

  EXPECT_EQ(indices(e1t), "1 3 -1");
  EXPECT_EQ(indices(e1), "1 -1 -1");
  EXPECT_EQ(indices(v), "1 -1 -1");
  EXPECT_EQ(indices(e0), "0 -1 -1");
  EXPECT_EQ(indices(e0t), "0 -1 -1");
}

TEST_F(ParameterBindingTest, SamplersTheProgramReadsGetTheirUnit) {
  ParameterRecord* idle = record("idle", PARAMETER_CLASS_SAMPLER);
  ParameterRecord* tex = record("tex", PARAMETER_CLASS_SAMPLER);
  IrSampler* read = samplerVariable("tex", {5});
  samplerVariable("idle", {6});
  program_->getProperties().getSamplerUsage(read);
  finalize();

  EXPECT_EQ(indices(tex), "1 5 -1");
  const SamplerResultFormat format =
      program_->getProperties().getSamplerResultFormat(samplerRecord(read));
  EXPECT_EQ(tex->getQueryFormatMask(), format.formatMask);
  EXPECT_EQ(tex->getQueryFormatWidth(), format.componentCount);
  EXPECT_EQ(indices(idle), "0 -1 -1");
}

TEST_F(ParameterBindingTest, AttributesStartAtTheirRegisterAndMayUseTheVariablesName) {
  ParameterRecord* position = record("position", PARAMETER_CLASS_SCALAR);
  ParameterRecord* whole = record("whole", PARAMETER_CLASS_SCALAR);
  IrArgument* first = function_->addArgument(ptr(f32(1)), "position", ARGUMENT_IN, SourceLocation());
  auto* list = BindingListAnnotation::create(first, BindingCategory::ATTRIBUTE);
  program_->getProperties().addRegisterRange(
      AttributeBinding::create(list, AttributeSemantic::POSITION, 0, 0, SourceLocation(),
                               "position", SourceLocation()),
      3, 1);
  // A register-format attribute is found by the variable's own name.
  IrArgument* second = function_->addArgument(ptr(f32(1)), "whole", ARGUMENT_IN, SourceLocation());
  list = BindingListAnnotation::create(second, BindingCategory::ATTRIBUTE);
  program_->getProperties().addRegisterRange(
      AttributeBinding::create(list, AttributeSemantic::POSITION, 1, 1, SourceLocation(),
                               "whole.leaf", SourceLocation()),
      6, 1);
  finalize();
  EXPECT_EQ(indices(position), "1 3 -1");
  EXPECT_EQ(indices(whole), "1 6 -1");
}

// A uniform struct loses its samplers to samplers of their own; the members after a
// sampler, or after a nested struct of samplers only, still take the words that follow.
TEST_F(ParameterBindingTest, StructMembersPastASplitOffSamplerTakeTheNextWords) {
  // Records are made at the front: the last member first.
  ParameterRecord* s = record("s", PARAMETER_CLASS_STRUCT);
  ParameterRecord* last = record("last", PARAMETER_CLASS_SCALAR, s);
  ParameterRecord* textures = record("textures", PARAMETER_CLASS_STRUCT, s);
  record("b", PARAMETER_CLASS_SAMPLER, textures);
  record("a", PARAMETER_CLASS_SAMPLER, textures);
  ParameterRecord* middle = record("middle", PARAMETER_CLASS_VECTOR, s);
  ParameterRecord* texture = record("texture_", PARAMETER_CLASS_SAMPLER, s);
  ParameterRecord* first = record("first", PARAMETER_CLASS_VECTOR, s);
  IrType* members[] = {f32(2), f32(2), f32(1)};
  const char* names[] = {"first", "middle", "last"};
  std::uint32_t offset = 16;
  assignParameterIndices(s, IrStructType::get(3, members, names), offset, 0, layout_);
  EXPECT_EQ(first->getResourceIndex(), 4);
  EXPECT_EQ(middle->getResourceIndex(), 6);
  EXPECT_EQ(last->getResourceIndex(), 8);
  EXPECT_EQ(offset, 36u);
  EXPECT_EQ(texture->getResourceIndex(), -1);
  EXPECT_EQ(textures->getResourceIndex(), -1);
}

TEST_F(ParameterBindingTest, InconsistenciesAreFatal) {
  // A used uniform without a record.
  uniform("lost", f32(1), 0, 0);
  EXPECT_INTERNAL_ERROR(finalize());

  // A composite record whose children run out.
  ParameterRecord* m = record("m", PARAMETER_CLASS_ARRAY);
  record("0", PARAMETER_CLASS_VECTOR, m);
  std::uint32_t offset = 0;
  EXPECT_INTERNAL_ERROR(
      assignParameterIndices(m, IrArrayType::get(2, f32(4)), offset, 0, layout_));
  // A sampler class has no word index.
  ParameterRecord* s = record("s", PARAMETER_CLASS_SAMPLER);
  EXPECT_INTERNAL_ERROR(assignParameterIndices(s, f32(1), offset, 0, layout_));
}

TEST_F(ParameterBindingTest, AModuleWithoutItsProgramIsFatal) {
  removeAnnotation(program_);
  program_ = nullptr;
  EXPECT_INTERNAL_ERROR(finalize());
}

}  // namespace
}  // namespace vorna
