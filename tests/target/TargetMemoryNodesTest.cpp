// The GPU's memory, texture-sample and texture-control node classes.
#include <gtest/gtest.h>

#include <string>

#include "ir/ProgramBinding.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/OutputStream.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using Sample = TargetTextureSampleNode;

// Creates load, store, texture-sample and sampler nodes directly and checks their shape, printed
// form, equality and validation. Most tests walk a table of constructor arguments and then try
// arguments that must raise an internal error. The nodes share the fixture's graph, which numbers
// them in creation order, so the printed ids depend on every node made earlier in the same test.
class TargetMemoryNodesTest : public NodeGraphTest {
protected:
  // Each call makes a new IR sampler and binding list, so two calls with the same unit still give
  // distinct bindings.
  SamplerBinding* sampler(SamplerDimension dimension, std::uint32_t unit) {
    IrSampler* value = IrSampler::create(module(), ptr(IrSamplerType::get(dimension), 1), "tex",
                                         SourceLocation());
    auto* list = BindingListAnnotation::create(value, BindingCategory::SAMPLER);
    return SamplerBinding::create(list, unit, "tex", SourceLocation());
  }
  // Joins the output types with single spaces; a node without outputs gives an empty string.
  static std::string outputTypes(const Node* node) {
    std::string text;
    for (std::uint32_t o = 0; o < node->getOutputCount(); ++o)
      text += std::string(o ? " " : "") + getNodeTypeName(node->getOutputType(o));
    return text;
  }
};

TEST_F(TargetMemoryNodesTest, LoadsAndStoresPrintKindSizeAndCount) {
  struct Case {
    std::uint32_t size;
    MemoryAccessKind kind;
    std::uint32_t count;
    const char* load;
    const char* store;
  };
  // The access size picks the letter before the dot: 1 is b, 2 is w, 4 is d and 8 is q. The cast
  // value 3 adds no kind letters, hence plain "Ldw".
  const Case cases[] = {
      {4, MemoryAccessKind::ABSOLUTE, 2, "Ldad.fetch2", "Stad.fetch2"},
      {1, MemoryAccessKind::LOCAL, 1, "Ldlb.fetch1", "Stlb.fetch1"},
      {8, MemoryAccessKind::TEXTURE, 16, "Ldtq.fetch16", "Sttq.fetch16"},
      {2, static_cast<MemoryAccessKind>(3), 3, "Ldw.fetch3", "Stw.fetch3"},
  };
  for (const Case& c : cases) {
    TargetLoadNode* load = TargetLoadNode::create(graph(), T::F32, c.size, c.kind, c.count, 4,
                                                  false);
    TargetStoreNode* store = TargetStoreNode::create(graph(), c.size, c.kind, c.count, 8);
    EXPECT_EQ(printNodeName(*load), c.load);
    EXPECT_EQ(printNodeName(*store), c.store);
    // A load has three inputs whatever its count, while a store adds its values to three others:
    // count 16 gives 16 load outputs and 19 store inputs.
    EXPECT_EQ(load->getInputCount(), 3u);
    EXPECT_EQ(load->getOutputCount(), c.count);
    EXPECT_EQ(store->getInputCount(), c.count + 3);
    EXPECT_EQ(store->getOutputCount(), 1u);
    EXPECT_EQ(store->getChainOutputIndex(), 0u);
    EXPECT_EQ(load->getChainInputIndex(), 2u);
    // All outputs of a load are values, so it has no chain output to return; the one output of a
    // store is its chain.
    EXPECT_INTERNAL_ERROR(load->getChainOutput());
  }
  // Each pair breaks one rule: 3, 16 and 0 are bad sizes with a good count, and 0 and 17 are bad
  // counts with a good size.
  const std::uint32_t badShapes[][2] = {{3, 1}, {16, 1}, {0, 1}, {4, 0}, {4, 17}};
  for (const auto& shape : badShapes) {
    EXPECT_INTERNAL_ERROR(TargetLoadNode::create(graph(), T::F32, shape[0],
                                                 MemoryAccessKind::ABSOLUTE, shape[1], 0, false));
    EXPECT_INTERNAL_ERROR(
        TargetStoreNode::create(graph(), shape[0], MemoryAccessKind::ABSOLUTE, shape[1], 0));
  }
}

TEST_F(TargetMemoryNodesTest, MemoryEqualityLeavesOutTheAttribute) {
  auto load = [&](std::uint8_t attribute, bool uniform) {
    return TargetLoadNode::create(graph(), T::V4F32, 4, MemoryAccessKind::ABSOLUTE, 2, attribute,
                                  uniform);
  };
  TargetLoadNode* a = load(4, false);
  // Differs from a in the attribute alone. Equal nodes must also hash alike, so the attribute has
  // to stay out of both.
  TargetLoadNode* b = load(8, false);
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->equals(load(4, true)));
  // The load flag does take part in equality. It is set only now because the checks above need b
  // equal to a.
  b->setLoadFlag(1);
  EXPECT_FALSE(a->equals(b));
  TargetStoreNode* s1 = TargetStoreNode::create(graph(), 4, MemoryAccessKind::LOCAL, 1, 4);
  TargetStoreNode* s2 = TargetStoreNode::create(graph(), 4, MemoryAccessKind::LOCAL, 1, 8);
  EXPECT_TRUE(s1->equals(s2));
  EXPECT_FALSE(s1->equals(a));
  // Every output of a load takes its own type; a store's output is fixed.
  a->setOutputType(1, T::V4I32);
  EXPECT_EQ(outputTypes(a), "v4f32 v4i32");
  // The load was made with count 2, so index 2 is one past its last output.
  EXPECT_INTERNAL_ERROR(a->setOutputType(2, T::F32));
  EXPECT_INTERNAL_ERROR(s1->setOutputType(0, T::F32));
  // A store's address follows its values.
  ReadRegNode* r = g->reg(T::F32, 1);
  g->with(s1, {r});
  // With count 1 the value is input 0. Inputs 1 and 2 are still empty, which validation rejects;
  // once both are filled it passes, although input 3 stays unset.
  EXPECT_INTERNAL_ERROR(s1->validate());
  s1->setInput(1, r);
  s1->setInput(2, r);
  s1->validate();
}

TEST_F(TargetMemoryNodesTest, PlainSampleOutputsFollowTheResultLanes) {
  struct Case {
    T result;
    std::uint32_t lanes;
    const char* outputs;
  };
  // The lane size decides the packing. 8-bit lanes share one v4i8, 16-bit lanes go in pairs (3
  // lanes need 2 outputs), and 32-bit lanes take one output each. The lane argument counts, not
  // the width of the type: i16 with 2 lanes gives v2i16.
  const Case cases[] = {
      {T::V4I8, 3, "v4i8"},          {T::I16, 2, "v2i16"},          {T::V4I16, 3, "v2i16 v2i16"},
      {T::F16, 2, "v2f16"},          {T::V4F16, 3, "v2f16 v2f16"},  {T::I32, 3, "i32 i32 i32"},
      {T::V4F32, 4, "f32 f32 f32 f32"}, {T::F32, 0, ""},
  };
  for (const Case& c : cases) {
    Sample* node = Sample::createPlain(graph(), TargetOp::SMP, 0, false, c.result, c.lanes, T::F32,
                                       Sample::DIM_2D);
    EXPECT_EQ(outputTypes(node), c.outputs) << getNodeTypeName(c.result) << "/" << c.lanes;
  }
  // Rejected in turn: a 64-bit result, a fifth lane, and an opcode that is not a texture sample.
  EXPECT_INTERNAL_ERROR(
      Sample::createPlain(graph(), TargetOp::SMP, 0, false, T::I64, 1, T::F32, Sample::DIM_2D));
  EXPECT_INTERNAL_ERROR(
      Sample::createPlain(graph(), TargetOp::SMP, 0, false, T::F32, 5, T::F32, Sample::DIM_2D));
  EXPECT_INTERNAL_ERROR(
      Sample::createPlain(graph(), TargetOp::VMOV, 0, false, T::F32, 1, T::F32, Sample::DIM_2D));
}

TEST_F(TargetMemoryNodesTest, ModeSampleOutputs) {
  struct Case {
    Sample::SampleMode mode;
    bool halfSized;
    T element;
    std::uint32_t count;
    const char* outputs;
  };
  // INTEGER_RAW makes the last two outputs v2f16: 6 and 7 of 8. When half sized, this applies to
  // each half of the outputs, so 2 and 3 are v2f16 as well.
  const Case cases[] = {
      {Sample::SAMPLE_INFO, false, T::I32, 1, "i32"},
      {Sample::SAMPLE_INFO, false, T::V4I8, 1, "v4i8"},
      {Sample::RAW, false, T::F32, 3, "f32 f32 f32"},
      {Sample::INTEGER_RAW, false, T::I32, 8, "i32 i32 i32 i32 i32 i32 v2f16 v2f16"},
      {Sample::INTEGER_RAW, true, T::I32, 8, "i32 i32 v2f16 v2f16 i32 i32 v2f16 v2f16"},
  };
  for (const Case& c : cases) {
    Sample* node = Sample::createWithMode(graph(), TargetOp::SMP, 1, false, c.halfSized, c.mode,
                                          c.element, c.count, T::F32, Sample::DIM_2D);
    EXPECT_EQ(outputTypes(node), c.outputs);
  }
  auto make = [&](Sample::SampleMode mode, bool halfSized, T element, std::uint32_t count) {
    return Sample::createWithMode(graph(), TargetOp::SMP, 1, false, halfSized, mode, element,
                                  count, T::F32, Sample::DIM_2D);
  };
  // SAMPLE_INFO refuses a float element and more than one output. PLAIN has its own constructor,
  // and 4 is not a mode this one accepts.
  EXPECT_INTERNAL_ERROR(make(Sample::SAMPLE_INFO, false, T::F32, 1));
  EXPECT_INTERNAL_ERROR(make(Sample::SAMPLE_INFO, false, T::I32, 2));
  EXPECT_INTERNAL_ERROR(make(Sample::PLAIN, false, T::I32, 1));
  EXPECT_INTERNAL_ERROR(make(static_cast<Sample::SampleMode>(4), false, T::I32, 1));
  // Too few outputs for the half-precision positions.
  EXPECT_INTERNAL_ERROR(make(Sample::INTEGER_RAW, false, T::I32, 1));
  EXPECT_INTERNAL_ERROR(make(Sample::INTEGER_RAW, true, T::I32, 3));
}

TEST_F(TargetMemoryNodesTest, SamplesPrintModeProjectionDimensionAndInputs) {
  Sample* bias = Sample::createWithMode(graph(), TargetOp::SMP_BIAS, 2, true, false,
                                        Sample::INTEGER_RAW, T::I32, 2, T::V4F32, Sample::DIM_2D);
  // The lane index prints as a letter, so 2 shows as "p.z" below. With only two outputs in
  // INTEGER_RAW, both are the half-precision ones.
  bias->setProjectionLane(2);
  Sample* grad = Sample::createPlain(graph(), TargetOp::SMP_GRAD, 0, false, T::F16, 1, T::F16,
                                     Sample::DIM_CUBE);
  EXPECT_EQ(printNodeLine(*bias),
            "%2 = SmpBias.irsd.proj2D coord:v4f32(_ c, _ p.z, _ l, _ g, _ g, _, _, _, _) : "
            "v2f16, v2f16");
  EXPECT_EQ(printNodeName(*grad), "SmpGradCUBE coord:f16");
  StringOutputStream text;
  // Inputs run from 0 to 8, so 9 is the first index out of range.
  EXPECT_INTERNAL_ERROR(bias->printOperand(9, text));
  EXPECT_INTERNAL_ERROR(bias->setOutputType(0, T::F32));

  struct Case {
    NodeOpcode opcode;
    bool projected;
    const char* used;  // inputs 0 to 8
  };
  // Input 1 is used only with projection, input 2 by the bias and replace opcodes, and inputs 3
  // and 4 by gradients. Input 0 and inputs 5 to 8 are used in every row.
  const Case cases[] = {
      {TargetOp::SMP, false, "x----xxxx"},
      {TargetOp::SMP, true, "xx---xxxx"},
      {TargetOp::SMP_BIAS, false, "x-x--xxxx"},
      {TargetOp::SMP_REPLACE, false, "x-x--xxxx"},
      {TargetOp::SMP_GRAD, false, "x--xxxxxx"},
  };
  for (const Case& c : cases) {
    Sample* node = Sample::createPlain(graph(), c.opcode, 0, c.projected, T::F32, 1, T::F32,
                                       Sample::DIM_2D);
    std::string used;
    for (std::uint32_t i = 0; i < Sample::INPUT_COUNT; ++i)
      used += node->isInputUsed(i) ? 'x' : '-';
    EXPECT_EQ(used, c.used) << getTargetNodeOpcodeName(c.opcode);
    EXPECT_INTERNAL_ERROR(node->isInputUsed(9));
  }
}

TEST_F(TargetMemoryNodesTest, GradientSamplesNeedTheSecondGradientOnCubesOnly) {
  ReadRegNode* r = g->reg(T::V4F32, 1);
  for (auto dimension : {Sample::DIM_2D, Sample::DIM_CUBE}) {
    Sample* grad = Sample::createPlain(graph(), TargetOp::SMP_GRAD, 0, false, T::F32, 4, T::F32,
                                       dimension);
    // Leaves out input 4, the second gradient, which a cube needs and a 2D sample must not have.
    // Setting it below swaps the two outcomes.
    g->with(grad, {r, nullptr, nullptr, r, nullptr, r, r, r, r});
    if (dimension == Sample::DIM_CUBE) EXPECT_INTERNAL_ERROR(grad->validate());
    else grad->validate();
    grad->setInput(4, r);
    if (dimension == Sample::DIM_CUBE) grad->validate();
    else EXPECT_INTERNAL_ERROR(grad->validate());
    // On the cube all inputs were valid just before, so this failure comes from the empty input 5
    // alone.
    grad->setInput(5, nullptr);
    EXPECT_INTERNAL_ERROR(grad->validate());
  }
  // Projection makes input 1 required, and it is empty here.
  Sample* projected = g->with(
      Sample::createPlain(graph(), TargetOp::SMP, 0, true, T::F32, 1, T::F32, Sample::DIM_1D),
      {r, nullptr, nullptr, nullptr, nullptr, r, r, r, r});
  EXPECT_INTERNAL_ERROR(projected->validate());
}

TEST_F(TargetMemoryNodesTest, SampleEqualityAndClones) {
  auto make = [&](std::uint32_t index) {
    return Sample::createPlain(graph(), TargetOp::SMP, index, true, T::F16, 4, T::V4F32,
                               Sample::DIM_2D);
  };
  Sample* a = make(3);
  Sample* b = make(3);
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->equals(make(4)));
  // The projection lane is part of equality, and the clone below has to carry it over to equal b.
  b->setProjectionLane(1);
  EXPECT_FALSE(a->equals(b));
  Node* copy = b->clone();
  EXPECT_TRUE(b->equals(copy));
  // Dropping two characters removes the percent sign and a one-digit id, the only part that may
  // differ. With ids of 10 and up a digit would remain.
  EXPECT_EQ(printNodeLine(*copy).substr(2), printNodeLine(*b).substr(2));
}

TEST_F(TargetMemoryNodesTest, TextureControlWordsAndSamplerBuilding) {
  SamplerBinding* binding = sampler(SamplerDimension::DIM_2D, 3);
  auto* word = LoadTexCtrlWordComponent::create(graph(), binding, 2);
  EXPECT_EQ(printNodeLine(*word), "%2 = LoadTexCtrlWordComponent 2D index:2() : i32");
  StringOutputStream text;
  // The word has no operands, so even index 0 is refused.
  EXPECT_INTERNAL_ERROR(word->printOperand(0, text));
  EXPECT_TRUE(word->equals(LoadTexCtrlWordComponent::create(graph(), binding, 2)));
  EXPECT_FALSE(word->equals(LoadTexCtrlWordComponent::create(graph(), binding, 1)));
  // Another record for the same unit is another sampler.
  EXPECT_FALSE(
      word->equals(LoadTexCtrlWordComponent::create(graph(), sampler(SamplerDimension::CUBE, 3),
                                                    2)));
  EXPECT_TRUE(word->isInputUsed(0));

  ReadRegNode* r = g->reg(T::I32, 1);
  ReadRegNode* s = g->reg(T::I32, 2);
  auto* m1 = g->with(KestMakeSamplerNode::create(graph()), {r, r, r, r});
  auto* m2 = g->with(KestMakeSamplerNode::create(graph()), {r, r, r, s});
  // `equals()` and `hash()` leave the inputs out: m2 differs in its last input and still equals
  // m1, and the hash is just the opcode. Only the structural comparison follows the inputs.
  EXPECT_TRUE(m1->equals(m2));
  EXPECT_EQ(m1->hash(), TargetOp::KEST_MAKE_SAMPLER);
  EXPECT_FALSE(Node::isStructurallyEqual(m1, m2));
  // The id is 8 because the words built for the comparisons above took 3 to 5 and the two reads 6
  // and 7.
  EXPECT_EQ(printNodeLine(*m1), "%8 = KestMakeSamplerNode(%6, %6, %6, %6) : sampler");
}

}  // namespace
}  // namespace vorna::testing
