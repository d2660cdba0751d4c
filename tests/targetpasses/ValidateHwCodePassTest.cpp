// "kest validate hw code": the reports on spilling, temporary arrays, vertex-input
// registers and loops without end, and the result by the compile's error count.
#include <gtest/gtest.h>

#include "analysis/AnalysisFactories.h"
#include "support/InternalError.h"
#include "targetpasses/HardwareProgramAnnotation.h"
#include "targetpasses/TargetPassFixture.h"
#include "targetpasses/ValidateHwCodePass.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Hand-fills the contents of a hardware program, runs the pass over the module and compares its
// reports and its result. program() attaches the annotation on first use and returns the same one
// later, so a test can change a field and call run() again. Each run() builds a new pass manager,
// but the engine and the consumer keep their state between runs. Warnings leave the result true,
// errors make it false.
class ValidateHwCodePassTest : public TargetPassTest {
protected:
  ProgramBinaryContents& program() {
    if (program_ == nullptr) program_ = HardwareProgramAnnotation::create(module(), gpu_.get());
    return program_->getContents();
  }
  bool run() {
    PassManagerRef manager = PassManager::create(nullptr, engine_.get());
    registerAllAnalysisFactories(*manager);
    manager->addPass(createValidateHwCodePass(engine_.get()).get());
    manager->prepare();
    return manager->run(*module());
  }

  HardwareProgramAnnotation* program_ = nullptr;
};

TEST_F(ValidateHwCodePassTest, SpillingAndTemporaryArraysAreReportedOnce) {
  makeEntry();
  program().programFlags = 0x1;
  program().kind17AreaSize = 4;
  program().kind18AreaSize = 2;
  EXPECT_TRUE(run());
  EXPECT_EQ(consumer_.lines(),
            "warning 7203 not enough registers available for the entire program. In order to "
            "permit spilling to memory please either disable this error via '#pragma warning "
            "(disable:7203)' or reduce it to a warning via '#pragma warning (default:7203)'\n"
            "warning 7303 This program is indexing into temporary array. The current "
            "implementation involves each vertex/pixel creating a temporary array in memory and "
            "loading from that using a memory offset, we recommend to check that any loop "
            "performing indexing into a temporary array is unrolled to avoid real dynamic "
            "indexing\n");

  // Raised to an error, the spill report fails the pass.
  consumer_.clear();
  engine_->setWarningsAsErrors(true);
  // kind17AreaSize is still 4 from the first run, so the spill is still there to report.
  program().kind18AreaSize = 0;
  EXPECT_FALSE(run());
}

TEST_F(ValidateHwCodePassTest, VertexInputRegistersBeyondIndexAndInstanceAreLimited) {
  makeEntry();
  IrArgument* wide = argument(f32(4), "w", ARGUMENT_IN, SourceLocation());
  AttributeBinding* record =
      attribute(bindings(wide, BindingCategory::ATTRIBUTE), AttributeSemantic::ATTR, 0, "w",
                SourceLocation());
  // Called for its effect: it creates program_, which the next line dereferences.
  program();
  program_->getProperties().addRegisterRange(record, 64, 1);
  // 65 registers, one of them the vertex index.
  program_->getProperties().readsVertexIndex = true;
  EXPECT_TRUE(run());
  EXPECT_EQ(consumer_.lines(), "");
  // With the vertex index left out of the count, 65 - 1 = 64 registers just fit; now all 65 count
  // and exceed the limit.
  program_->getProperties().readsVertexIndex = false;
  EXPECT_FALSE(run());
  EXPECT_EQ(consumer_.lines(), "error 7455 Too many registers used for vertex attributes, the "
                               "maximum number of registers for vertex attributes is 64.\n");
}

TEST_F(ValidateHwCodePassTest, ALoopThatNeverEndsIsReportedOnce) {
  setSource("while (true) { }");
  main_ = makeFunction("main");
  // Unlike the body of makeEntry(), this block has itself as its one successor, so the exit block
  // is never reached.
  IrBasicBlock* loop = IrBasicBlock::create(main_, "loop", SourceLocation());
  link(main_->getEntryBlock(), loop);
  IrBrInstruction::create(main_->getEntryBlock(), SourceLocation());
  link(loop, loop);
  // The report takes this branch's location: "while" stands at offset 0 of the source, which is
  // column 1.
  IrBrInstruction::create(loop, at("while"));
  program().programFlags = 0x1;
  EXPECT_TRUE(run());
  EXPECT_EQ(diagnostics(),
            "warning 8211 the shader execution will not terminate due to infinite loop @1\n");

  // With a way out there is nothing to report.
  consumer_.clear();
  startCase();
  // startCase() has released the module this annotation was made for; without the reset program()
  // would return the stale pointer and the new module would have no program.
  program_ = nullptr;
  makeEntry();
  program().programFlags = 0x1;
  EXPECT_TRUE(run());
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(ValidateHwCodePassTest, AModuleWithoutAProgramIsAnInternalError) {
  // program() is not called, so the module carries no HardwareProgramAnnotation.
  makeEntry();
  EXPECT_INTERNAL_ERROR(run());
}

}  // namespace
}  // namespace vorna
