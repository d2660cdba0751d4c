// The level-0 road through the passes built so far, in pipeline order: a colour computed
// through a local variable ends up stored as one constant.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "ir/ProgramBinding.h"
#include "passes/ConstantPropagationPass.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/InlineFunctionCallsPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class LevelZeroRoadTest : public PassTest {};

TEST_F(LevelZeroRoadTest, TheColourIsStoredAsOneConstant) {
  // void main(out float4 color : COLOR) { float4 c = 1; c = c * 0.5; color = c; }
  IrFunction* main = function("main");
  IrArgument* color = main->addArgument(ptr(f32(4)), "color", ARGUMENT_OUT, SourceLocation());
  VaryingBinding::create(BindingListAnnotation::create(color, BindingCategory::VARYING),
                         VaryingSemantic::COLOR, 0, 0, SourceLocation(), 0, 0, 0, "color",
                         SourceLocation());
  IrBasicBlock* body = block(main, "body");
  IrInstruction* c = local(main->getEntryBlock(), f32(4), "c");
  br(main->getEntryBlock(), body);
  store(body, f32Splat(1.0, 4), c);
  store(body, binary(body, IrOpcode::MUL, load(body, c), f32Splat(0.5, 4)), c);
  store(body, load(body, c), color);
  ret(body);

  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  const Factory road[] = {createInlineMandatoryFunctionCallsPass, createRemoveLoadStoresPass,
                          createConvertToSsaPass, createRemoveDeadCodePass,
                          createConstantPropagationPass, createConvertToSsaPass};
  for (Factory factory : road) {
    PassRef pass;
    factory(pass);
    manager->addPass(pass.get());
  }
  registerAllAnalysisFactories(*manager);
  manager->prepare();
  ASSERT_TRUE(manager->run(*module()));
  EXPECT_EQ(renumbered(lines(main->getEntryBlock())), "%1 void BR \n");
  EXPECT_EQ(renumbered(lines(body)),
            "%1 void ST fp32{0.5, 0.5, 0.5, 0.5}, %2\n"
            "%3 void RET \n");
}

}  // namespace
}  // namespace vorna
