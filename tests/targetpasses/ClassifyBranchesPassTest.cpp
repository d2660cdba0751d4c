// "kest classify branches": divergent branches and the blocks under them marked in order.
#include <gtest/gtest.h>

#include "targetpasses/ClassifyBranchesPass.h"
#include "targetpasses/DivergentShapeFixture.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {
namespace {

using testing::DivergentShapeTest;

class ClassifyBranchesPassTest : public DivergentShapeTest {
protected:
  // "name:k,k name:k" for the blocks that carry annotations, kinds in list order.
  std::string marks() const {
    std::string out;
    for (IrFunction* f = module_->getFirstFunction(); f != nullptr; f = f->getNext()) {
      for (IrBasicBlock* block = f->getFirstBlock(); block != nullptr; block = block->getNext()) {
        if (block->getFirstAnnotation() == nullptr) continue;
        if (!out.empty()) out += ' ';
        out += block->getName();
        char separator = ':';
        for (IrAnnotation* a = block->getFirstAnnotation(); a != nullptr; a = a->getNext()) {
          out += separator;
          out += std::to_string(static_cast<std::uint32_t>(a->getKind()));
          separator = ',';
        }
      }
    }
    return out;
  }
};

TEST_F(ClassifyBranchesPassTest, DivergentBranchesAndTheBlocksUnderThemAreMarked) {
  buildShape();
  ASSERT_TRUE(runPassWithAnalyses(createClassifyBranchesPass()));
  // A block that is both gets the branch mark first; the uniform branch of join and the
  // blocks every thread runs get nothing.
  EXPECT_EQ(marks(), "head:7 then:7,8 inner:8");
}

TEST_F(ClassifyBranchesPassTest, UniformProgramsAndEmptyModulesGetNoMark) {
  module();
  ASSERT_TRUE(runPassWithAnalyses(createClassifyBranchesPass()));
  makeEntry();
  ASSERT_TRUE(runPassWithAnalyses(createClassifyBranchesPass()));
  EXPECT_EQ(marks(), "");
}

}  // namespace
}  // namespace vorna
