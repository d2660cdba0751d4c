// "optimize vector unpack (t)": unpacks of v4f32 registers read through plain moves.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/OptimizeVectorUnpackTransform.h"
#include "target/TargetAluNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Builds small graphs in which a register unpack reads a v4f32 value through one or more VMOVs,
// runs the transform and compares the dump. A case's build callback makes the moves with move()
// and ends them in unpack(), and the fixture hands the table to the shared case runner. The
// unpack's lane index is mapped back through the swizzles to the lane of the source register, and
// producers that do more than copy lanes must leave the graph as it was.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

// Input 0 is the moved value and input 1 supplies the lanes that the mask leaves out; the default
// empty ref shows as _ in a dump. The type argument is that of the source, while the result stays
// v4f32.
VectorAluNode* move(B& g, NodeRef source, const char* swizzle = "xyzw", const char* mask = "xyzw",
                    NodeRef passThrough = NodeRef(), T type = T::V4F32) {
  VectorAluNode* node = g.with(VectorAluNode::create1(g.graph(), TargetOp::VMOV, type, T::V4F32),
                               {source, passThrough});
  // The character at position i names the source lane that result lane i reads.
  setSwizzle(node, 0, swizzle);
  setMask(node, mask);
  return node;
}

// The register write gives the unpack a user, so the dump shows which value and lane it reads in
// the end.
void unpack(B& g, NodeRef source, std::uint32_t index) {
  VectorPackNode* node = g.with(VectorPackNode::create(g.graph(), TargetOp::UNPACK_VEC, T::F32), {source});
  node->setLaneIndex(index);
  g.with(WriteRegNode::create(g.graph(), 0), {node, g.entryChain()});
}

class OptimizeVectorUnpackTest : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    runTransformCases(cases, count,
                      [](NodeTransformRef& out, const Case&) { createOptimizeVectorUnpackTransform(out); },
                      "optimize vector unpack (t)", "optimizevectorunpack");
  }
};

TEST_F(OptimizeVectorUnpackTest, UnpacksReadThroughMoves) {
  // First case: index 2 looks up position 2 of wzyx, which is y, so the unpack reads %2 y.
  const Case cases[] = {
      {"the move's swizzle picks the source register; the move goes",
       [](B& g) { unpack(g, move(g, g.reg(T::V4F32, 1), "wzyx"), 2); },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%4 = UnpackVec(%2 y) : f32\n"
       "%5 = write reg 0(%4, %0) : ch\n"},
      {"a lane the move leaves alone comes from its pass-through input",
       [](B& g) {
         // A statement of its own makes this read %2; as call arguments, the two reads could be
         // created in either order.
         auto* reg2 = g.reg(T::V4F32, 2);
         unpack(g, move(g, g.reg(T::V4F32, 1), "xyzw", "xy--", reg2), 3);
       },
       "%2 = read reg 2(%0) : v4f32, ch\n"
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%5 = UnpackVec(%2 w) : f32\n"
       "%6 = write reg 0(%5, %0) : ch\n"},
      {"a chain of moves is followed to its end; a move read elsewhere stays",
       [](B& g) {
         VectorAluNode* first = move(g, g.reg(T::V4F32, 1), "yzwx");
         VectorAluNode* second = move(g, first, "wzyx");
         g.with(WriteRegNode::create(g.graph(), 1), {first, g.entryChain()});
         // Lane 0 of second is w of first, and position 3 of yzwx is x, so the unpack ends at %2
         // x.
         unpack(g, second, 0);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = VMov(%2 v4f32.yzwx, _) : v4f32.xyzw\n"
       "%5 = write reg 1(%3, %0) : ch\n"
       "%6 = UnpackVec(%2 x) : f32\n"
       "%7 = write reg 0(%6, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(OptimizeVectorUnpackTest, OtherProducersStopTheForwarding) {
  const Case cases[] = {
      {"a negated move",
       [](B& g) {
         VectorAluNode* negated = move(g, g.reg(T::V4F32, 1));
         // Reading register 1 directly would lose the sign change.
         negated->setNegate(0, true);
         unpack(g, negated, 1);
       },
       nullptr},
      {"an absolute move",
       [](B& g) {
         VectorAluNode* absolute = move(g, g.reg(T::V4F32, 1));
         absolute->setAbsolute(0, true);
         unpack(g, absolute, 1);
       },
       nullptr},
      {"a v4f16 move",
       [](B& g) {
         auto* reg1 = g.reg(T::V4F16, 1);
         VectorAluNode* half = g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VMOV, T::V4F16), {reg1});
         unpack(g, half, 1);
       },
       nullptr},
      {"a move that widens f16 lanes: the source's registers hold lane pairs",
       [](B& g) { unpack(g, move(g, g.reg(T::V4F16, 1), "xyzw", "xyzw", NodeRef(), T::V4F16), 1); },
       nullptr},
      {"an unwritten lane without a pass-through value",
       [](B& g) { unpack(g, move(g, g.reg(T::V4F32, 1), "xyzw", "xy--"), 3); },
       nullptr},
      {"another operation",
       [](B& g) {
         auto* reg1 = g.reg(T::V4F32, 1);
         auto* reg2 = g.reg(T::V4F32, 2);
         // A sum is computed, so no source register holds the lane.
         unpack(g, g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VADD, T::V4F32), {reg1, reg2}), 1);
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
