// "validate phase split" over hand-made modules: stores the selective-rate phase may not
// hold, which no Cg source reaches today (read-write buffers), and the walk's order.
#include <gtest/gtest.h>

#include <string>

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "irgen/IrGenerator.h"
#include "targetpasses/PhaseSplitPasses.h"
#include "targetpasses/TargetAnnotations.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

class ValidatePhaseSplitPassTest : public TargetPassTest {
protected:
  // entry (marked) -> body -> exit, in a 4x multisample module; the body is the
  // selective-rate phase.
  void makeSplitEntry() {
    makeEntry();
    module()->setFlag(MODULE_FLAG_MULTISAMPLE, 4);
    PhaseSplitAnnotation::create(main_->getEntryBlock());
  }
  bool run() { return runPassWithAnalyses(createValidatePhaseSplitPass(engine_.get(), context_)); }
};

TEST_F(ValidatePhaseSplitPassTest, StoresByAddressSpace) {
  struct Case {
    std::uint32_t space;
    const char* diagnostics;
  };
  const Case cases[] = {
      {0, ""},
      {1, "error 7466 Writing to a readwrite uniform buffer is not allowed at selective rate. @0\n"},
      {3, "error 7466 Writing to a readwrite uniform buffer is not allowed at selective rate. @0\n"},
  };
  for (const Case& c : cases) {
    startCase();
    makeSplitEntry();
    store(f32Splat(1.0, 1), value(ptr(f32(1), c.space), 90));
    EXPECT_EQ(run(), c.diagnostics[0] == '\0') << c.space;
    EXPECT_EQ(diagnostics(), c.diagnostics) << c.space;
  }
}

// The same store before the mark, or in a module without multisample mode, is accepted.
TEST_F(ValidatePhaseSplitPassTest, OnlyTheSelectiveRatePhaseIsChecked) {
  makeEntry();
  module()->setFlag(MODULE_FLAG_MULTISAMPLE, 4);
  PhaseSplitAnnotation::create(body_);
  store(f32Splat(1.0, 1), value(ptr(f32(1), 1), 90));
  EXPECT_TRUE(run());

  startCase();
  makeEntry();
  PhaseSplitAnnotation::create(main_->getEntryBlock());
  store(f32Splat(1.0, 1), value(ptr(f32(1), 1), 90));
  EXPECT_TRUE(run());
  EXPECT_EQ(diagnostics(), "");
}

}  // namespace
}  // namespace vorna
