// "emit performance warnings (t)": one performance note per conversion between 32-bit
// float and 32-bit integer lanes, highest node first, at the token of the conversion;
// through the code generator's list, after the fast-int rewrite of address conversions.
#include <gtest/gtest.h>

#include "diagnostics/BackendCatalogue.h"
#include "nodes/TransformOptions.h"
#include "source/MemoryBuffer.h"
#include "support/EngineTestFixture.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/EmitPerformanceWarningsTransform.h"
#include "target/TargetTransformList.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

constexpr const char* NOTE_7302 =
    "warning 7302 full precision conversions between 32bit floating point and 32bit integer "
    "values are very expensive. If the range of a 16bit integer is sufficient, please use a "
    "'short' instead\n";

// The conversions' source text: "(int)" at offset 4 and "(float)" at offset 20.
constexpr char SOURCE[] = "a = (int)x * 2;\nb = (float)n;\n";

class EmitPerformanceWarningsTest : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    g = makeObject<NodeGraphBuilder>();
    fileId = manager_->addBuffer(
        MemoryBuffer::create(SOURCE, sizeof SOURCE - 1, "main.cg", false, nullptr, 0, 0, nullptr),
        true, false, SourceLocation());
  }
  void TearDown() override {
    destroyObject(g);
    EngineTest::TearDown();
  }
  TokenRangeResolver* resolver() override { return &resolver_; }
  void configureEngine() override { engine_->addCatalogue(createBackEndCatalogue()); }

  SourceLocation at(std::uint32_t offset) const {
    return SourceLocation::makeFileLocation(fileId, offset);
  }
  ConvertNode* convert(NodeOpcode opcode, T source, T result, SourceLocation location = {}) {
    ConvertNode* node = ConvertNode::create(g->graph(), opcode, source, result, location);
    node->setInput(0, g->reg(source, 1));
    g->with(WriteRegNode::create(g->graph(), 0), {node, g->entryChain()});
    return node;
  }

  LexerTokenRangeResolver resolver_;
  NodeGraphBuilder* g = nullptr;
  std::uint32_t fileId = 0;
};

TEST_F(EmitPerformanceWarningsTest, Only32BitFloatIntegerConversionsAreReported) {
  convert(NodeOp::CONV_SINT_FLT, T::V4I32, T::V4F32, at(20));
  convert(NodeOp::CONV_FLT_SINT, T::F32, T::I16);
  convert(NodeOp::CONV_FLT_FLT, T::F32, T::F16);
  convert(NodeOp::CONV_UINT_UINT, T::I16, T::I32);
  convert(NodeOp::CONV_FLT_UINT, T::V4F32, T::I32, at(4));
  std::string before = g->dumpBody();
  engine_->setPerformanceWarnings(true);
  NodeTransformRef transform;
  createEmitPerformanceWarningsTransform(transform, engine_.get());
  EXPECT_STREQ(transform->getDisplayName(), "emit performance warnings (t)");
  EXPECT_STREQ(transform->getKey(), "emitperfwarnings");
  EXPECT_TRUE(transform->run(*g->graph()));
  EXPECT_EQ(g->dumpBody(), before);
  // The higher node first; each note covers the token at its conversion.
  EXPECT_EQ(consumer_.lines(), std::string(NOTE_7302).append(NOTE_7302));
  ASSERT_EQ(consumer_.size(), 2u);
  EXPECT_EQ(consumer_[0].location, at(4));
  EXPECT_EQ(consumer_[1].location, at(20));
  ASSERT_EQ(consumer_[0].ranges.size(), 1u);
  EXPECT_EQ(consumer_[0].ranges[0].length, 1);  // "("
}

TEST_F(EmitPerformanceWarningsTest, NothingToReportNeedsNoEngine) {
  convert(NodeOp::CONV_FLT_SINT, T::F16, T::I32);
  NodeTransformRef transform;
  createEmitPerformanceWarningsTransform(transform, nullptr);
  EXPECT_TRUE(transform->run(*g->graph()));
  convert(NodeOp::CONV_FLT_SINT, T::F32, T::I32);
  EXPECT_INTERNAL_ERROR(transform->run(*g->graph()));
}

// The code generator's list: an address conversion is rewritten first and goes
// unreported; the one used in arithmetic is noted when the compile asks for notes.
TEST_F(EmitPerformanceWarningsTest, ThroughTheTargetListOnlyWithPerformanceWarnings) {
  for (bool performanceWarnings : {true, false}) {
    SCOPED_TRACE(performanceWarnings ? "performance warnings" : "without");
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    consumer_ = CapturingConsumer();
    engine_->setPerformanceWarnings(performanceWarnings);

    ReadRegNode* x = g->reg(T::F32, 1);
    ConvertNode* index = ConvertNode::create(g->graph(), NodeOp::CONV_FLT_SINT, T::F32, T::I32, at(20));
    index->setInput(0, x);
    MemLoadNode* load = MemLoadNode::create(g->graph(), NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4);
    g->with(load, {index, g->entryChain()});
    ConvertNode* value = ConvertNode::create(g->graph(), NodeOp::CONV_FLT_SINT, T::F32, T::I32, at(4));
    value->setInput(0, x);
    BinaryNode* twice = g->binary(NodeOp::IADD, T::I32, value, value);
    g->exit()->setChainInput(
        g->with(WriteRegNode::create(g->graph(), 0), {twice, g->entryChain()})->getChainOutput());

    TransformOptions options;
    TransformListRef list;
    TransformList::create(list, *g->graph(), options);
    TargetTransformSettings settings;
    settings.fastInt = true;
    settings.diagnostics = engine_.get();
    appendTargetTransforms(*list, settings);
    // Stop after the notes: the rows of the later lowerings are not all built.
    for (std::uint32_t row = 6; row <= TARGET_TRANSFORM_ROW_COUNT; ++row)
      options.disableTransform(getTransformNameId(getTargetTransformRow(row).displayName));
    EXPECT_TRUE(list->run());
    ASSERT_EQ(consumer_.size(), performanceWarnings ? 1u : 0u);
    if (performanceWarnings) {
      EXPECT_EQ(consumer_.lines(), NOTE_7302);
      EXPECT_EQ(consumer_[0].location, at(4));
    }
  }
}

}  // namespace
}  // namespace vorna::testing
