// The library's mul bodies, inlined into a Cg program, are recognised by the matrix ops
// analysis where the optimisation list runs it (levels 2 and up), one graph per product in
// the order of the program. A pack merged into a wider constructor before the analysis
// runs (the 3x3 product returned as float4(mul(r, x), 1)) would hide its product.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CgPipelineFixture.h"
#include "analysis/MatrixOpsAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"

namespace vorna::testing {
namespace {

// The shapes of the graphs of every block, as the analysis leaves them when it has run:
// a leaf of n values is "Ln:w".
class GraphRecorder final : public PassObserver {
public:
  void afterPass(const Pass& pass, IrModule& module) override {
    const auto* analysis = dynamic_cast<const MatrixOpsAnalysis*>(&pass);
    if (analysis == nullptr) return;
    ++runs;
    for (IrFunction* function = module.getFirstFunction(); function != nullptr;
         function = function->getNext())
      for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
           block = block->getNext()) {
        MatrixOpBlockInfoRef info;
        analysis->getBlockInfo(info, *block);
        for (const MatrixOpNodeRef& root : info->getRoots()) shapes.push_back(shape(*root));
      }
  }

  static std::string shape(const MatrixOpNode& node) {
    const std::string width = ":" + std::to_string(node.getWidth());
    switch (node.getKind()) {
    case MatrixOpNodeKind::LEAF: return "L" + std::to_string(node.getValueList().size()) + width;
    case MatrixOpNodeKind::LIST: return shape(*node.getInputNode(0));
    case MatrixOpNodeKind::UNARY: return "T(" + shape(*node.getInputNode(0)) + ")" + width;
    case MatrixOpNodeKind::BINARY:
      return "(" + shape(*node.getInputNode(0)) + " * " + shape(*node.getInputNode(1)) + ")" +
             width;
    }
    return "?";
  }

  int runs = 0;
  std::vector<std::string> shapes;
};

class MatrixProductsPipelineTest : public CgPipelineTest {};

TEST_F(MatrixProductsPipelineTest, LibraryProductsAreRecognisedFromLevelTwo) {
  const char* source = R"(
uniform float4x4 m;
uniform float4x4 n;
uniform float3x3 r;
float4 main(float4 v : TEXCOORD0, float4 w : TEXCOORD1, float3 x : TEXCOORD2) : COLOR {
  float4x4 p = mul(m, n);
  return mul(m, v) + mul(w, n) + p[0] + p[1] + p[2] + p[3] + float4(mul(r, x) * x, 1);
}
)";
  for (std::uint32_t level : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(level);
    GraphRecorder recorder;
    OptimisedProgram program = optimise(source, level, true, {}, {}, &recorder);
    ASSERT_TRUE(program.succeeded);
    if (level < 2) {
      EXPECT_EQ(recorder.runs, 0);
      continue;
    }
    EXPECT_EQ(recorder.runs, 1);
    EXPECT_EQ(recorder.shapes, (std::vector<std::string>{
                                   "(L4:4 * L4:4):4",
                                   "T((L4:4 * T(L1:4):1):1):4",
                                   "(L1:4 * L4:4):4",
                                   "T((L3:3 * T(L1:3):1):1):3",
                               }));
  }
}

}  // namespace
}  // namespace vorna::testing
