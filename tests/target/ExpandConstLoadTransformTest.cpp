// "expand const load (t)": four-lane float uniform loads become one load per word.
#include <gtest/gtest.h>

#include <string>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/UniformBindingResources.h"
#include "target/ExpandConstLoadTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

class ExpandConstLoadTest : public NodeGraphTest {
protected:
  // Runs the transform once over whatever the test has built and returns the resulting dump. It
  // expects the run to succeed, so a test for a failing run has to call the transform itself.
  std::string expand() {
    NodeTransformRef transform;
    createExpandConstLoadTransform(transform, &resources);
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  // Registers a new uniform and loads from it. The offset belongs to the load, while bufferOffset
  // and unit describe the uniform's placement, which the transform looks up through resources.
  LoadUniform* load(T type, std::uint32_t offset, std::uint32_t bufferOffset = 0,
                    std::uint32_t unit = 4) {
    IrGlobalConstant* u = resources.addUniform(module(), 0, 14, bufferOffset, f32(4), unit);
    // The immediate is made before the load, so each call yields three ids in a fixed order:
    // immediate, load, register write.
    auto* imm = g->intImm(T::I32, {0});
    LoadUniform* node = g->with(LoadUniform::create(graph(), type, u, offset, 16), {imm, g->entryChain()});
    // Gives the load a user. In the dump this write shows which node has taken the load's place.
    g->with(WriteRegNode::create(graph(), 9), {node, g->entryChain()});
    return node;
  }

  // The transform receives a pointer to this object, so it has to outlive the run.
  UniformBindingResources resources;
};

TEST_F(ExpandConstLoadTest, FourLaneFloatLoadsSplitIntoWords) {
  // Sixteen bytes from 32 make four f32 words at 0x20, 0x24, 0x28 and 0x2c, joined again by a
  // PackVec.
  load(T::V4F32, 32);
  // Four halves fill only two words, at 8 and 0xc. Each word is loaded as v2f16, and the last two
  // inputs of the PackVec stay empty.
  load(T::V4F16, 8);
  EXPECT_EQ(expand(),
            "%2 = imm: 0x0() : i32\n"
            "%4 = write reg 9(%8, %0) : ch\n"
            "%5 = imm: 0x0() : i32\n"
            "%7 = write reg 9(%13, %0) : ch\n"
            "%8 = PackVec(%9, %10, %11, %12) : v4f32\n"
            "%9 = LoadUniform:u buf:0 offset:0x20 size:4(%2, %0) : f32\n"
            "%10 = LoadUniform:u buf:0 offset:0x24 size:4(%2, %0) : f32\n"
            "%11 = LoadUniform:u buf:0 offset:0x28 size:4(%2, %0) : f32\n"
            "%12 = LoadUniform:u buf:0 offset:0x2c size:4(%2, %0) : f32\n"
            "%13 = PackVec(%14, %15, _, _) : v4f16\n"
            "%14 = LoadUniform:u buf:0 offset:0x8 size:4(%5, %0) : v2f16\n"
            "%15 = LoadUniform:u buf:0 offset:0xc size:4(%5, %0) : v2f16\n");
}

TEST_F(ExpandConstLoadTest, OtherLoadsAndPlacementsAreLeftAlone) {
  // Narrower and integer loads; a placement without a buffer offset; a register unit of 8.
  load(T::V2F16, 0);
  // A single f32 already is one word, so there is nothing to split.
  load(T::F32, 0);
  load(T::V4I32, 0);
  // Here 0xFFFFFFFF is the marker for a missing buffer offset, not a position in the buffer.
  load(T::V4F32, 0, 0xFFFFFFFF);
  load(T::V4F32, 0, 0, 8);
  std::string before = g->dumpBody();
  EXPECT_EQ(expand(), before);
}

TEST_F(ExpandConstLoadTest, UniformWithoutPlacementIsAnInternalError) {
  // The uniform is created straight in a buffer and not through resources.addUniform, so resources
  // has no placement for it.
  IrConstantBuffer* buffer = IrConstantBuffer::create(module(), 0, 0, 1, 0, 1);
  IrGlobalConstant* u =
      IrGlobalConstant::create(buffer, IrPointerType::get(f32(4), 1, 0), "u", SourceLocation());
  auto* imm = g->intImm(T::I32, {0});
  g->with(LoadUniform::create(graph(), T::V4F32, u, 0, 16), {imm, g->entryChain()});
  NodeTransformRef transform;
  createExpandConstLoadTransform(transform, &resources);
  // A missing placement stops the compile as an internal error, unlike the placements above, which
  // are known but unsuitable and leave the load as it is.
  EXPECT_INTERNAL_ERROR(transform->run(*graph()));
}

}  // namespace
}  // namespace vorna::testing
