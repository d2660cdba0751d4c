// "validate graph": constant address bounds (8403), operand definitions before their uses,
// and the run of the whole list stopping at the error.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "driver/CompileJob.h"
#include "driver/OptimizationPasses.h"
#include "ir/PassOptions.h"
#include "passes/PassFactories.h"
#include "passes/PassListFixture.h"
#include "passes/ValidateGraphPass.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

class ValidateGraphPassTest : public testing::PassListTest {
protected:
  void SetUp() override {
    PassListTest::SetUp();
    // An entry function (flag word 0), so that inlining in the full list keeps it.
    main_ = IrFunction::create(module(), "main", 0, nullptr, SourceLocation());
    main_->createEntryAndExitBlocks();
    IrBasicBlock* entry = main_->getEntryBlock();
    entry->addSuccessor(main_->getExitBlock());
    main_->getExitBlock()->addPredecessor(entry);
  }

  bool validate(std::uint8_t checkBounds = 1) {
    PassRef pass;
    createValidateGraphPass(pass, engine_.get(), checkBounds);
    return static_cast<ModulePass&>(*pass).runOnModule(*module());
  }

  // A load of element `index` of a module temp holding `count` float4s, ahead of the
  // entry block's branch.
  IrInstruction* loadElement(std::uint32_t count, IrValue* index) {
    IrBasicBlock* entry = main_->getEntryBlock();
    IrTemp* temp = IrTemp::create(module(), ptr(IrArrayType::get(count, f32(4)), 2), "t",
                                  SourceLocation());
    auto* address = IrGetElemPtrInstruction::create(entry, ptr(f32(4), 2), 2, SourceLocation());
    address->setOperand(0, temp);
    address->setOperand(1, i32Splat(0, 1));
    address->setOperand(2, index);
    IrInstruction* load = IrLdInstruction::create(entry, f32(4), SourceLocation());
    load->setOperand(0, address);
    return load;
  }

  void terminate() { IrBrInstruction::create(main_->getEntryBlock(), SourceLocation()); }

  IrFunction* main_ = nullptr;
};

TEST_F(ValidateGraphPassTest, ConstantIndicesOutsideTheirArrayAreReported) {
  struct Case {
    const char* what;
    std::uint32_t count;
    bool isFloat;
    double index;
    bool passes;
  } cases[] = {
      {"4 of 4", 4, false, 4, false},   {"-1 of 4", 4, false, -1, false},
      {"3 of 4", 4, false, 3, true},    {"2.7 of 3 is 2", 3, true, 2.7, true},
      {"2.7 of 2 is 2", 2, true, 2.7, false}, {"-0.5 of 2 is 0", 2, true, -0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IrValue* index = c.isFloat ? f32Splat(c.index, 1) : i32Splat(static_cast<int>(c.index), 1);
    loadElement(c.count, index);
    terminate();
    EXPECT_EQ(validate(), c.passes);
    EXPECT_EQ(consumer_.lines(), c.passes ? "" : "error 8403 array sub-script out of bounds\n");
    consumer_.clear();
    IrBasicBlock* entry = main_->getEntryBlock();
    while (entry->getLastInstruction() != nullptr) entry->getLastInstruction()->eraseFromBlock();
  }
}

TEST_F(ValidateGraphPassTest, UntestedIndicesAndUncheckedRuns) {
  // A computed index is not tested, and the walk goes on through it.
  IrInstruction* computed = IrBinaryInstruction::create(main_->getEntryBlock(), IrOpcode::ADD,
                                                        i32(1), SourceLocation());
  computed->setOperand(0, i32Splat(1, 1));
  computed->setOperand(1, i32Splat(9, 1));
  loadElement(2, computed);
  // Without the bounds check nothing is reported.
  loadElement(2, i32Splat(7, 1));
  terminate();
  EXPECT_TRUE(validate(0));
  EXPECT_FALSE(validate(1));
  EXPECT_EQ(consumer_.size(), 1u);
}

TEST_F(ValidateGraphPassTest, TextureSamplesAreNeverBoundsTested) {
  IrBasicBlock* entry = main_->getEntryBlock();
  IrType* sampler2D = IrSamplerType::get(SamplerDimension::DIM_2D);
  IrSampler* sampler = IrSampler::create(module(), ptr(sampler2D, 1), "s", SourceLocation());
  IrInstruction* load = IrLdInstruction::create(entry, sampler2D, SourceLocation());
  load->setOperand(0, sampler);
  IrInstruction* sample =
      IrTexLdInstruction::create(entry, IrOpcode::TEXLD, f32(4), 0, 0, SourceLocation());
  sample->setOperand(0, load);
  sample->setOperand(1, f32Splat(0.5, 2));
  terminate();
  EXPECT_TRUE(validate());
  EXPECT_EQ(consumer_.lines(), "");
}

TEST_F(ValidateGraphPassTest, OperandsMustBeDefinedOnEveryPathBeforeTheirUse) {
  IrBasicBlock* entry = main_->getEntryBlock();
  IrBasicBlock* exit = main_->getExitBlock();
  // A PHI may name a value of a later block (a back edge).
  IrInstruction* phi = IrPhiInstruction::create(exit, f32(1), 1, SourceLocation());
  IrInstruction* late = IrUnaryInstruction::create(exit, IrOpcode::NEG, f32(1), SourceLocation());
  late->setOperand(0, f32Splat(1.0, 1));
  phi->setOperand(0, late);
  // A use in a later block of a value of an earlier one is fine.
  IrInstruction* early =
      IrUnaryInstruction::create(entry, IrOpcode::NEG, f32(1), SourceLocation());
  early->setOperand(0, f32Splat(2.0, 1));
  terminate();
  IrInstruction* user = IrUnaryInstruction::create(exit, IrOpcode::ABS, f32(1), SourceLocation());
  user->setOperand(0, early);
  EXPECT_TRUE(validate());

  // Used before its definition in one block: fatal.
  user->setOperand(0, late);
  IrInstruction* after = IrUnaryInstruction::create(exit, IrOpcode::NEG, f32(1), SourceLocation());
  after->setOperand(0, f32Splat(3.0, 1));
  IrInstruction* before = IrUnaryInstruction::createBefore(phi->getNext(), IrOpcode::ABS, f32(1),
                                                           SourceLocation());
  before->setOperand(0, after);
  EXPECT_INTERNAL_ERROR(validate());

  // An operand left empty outside a PHI is a broken graph.
  before->setOperand(0, nullptr);
  EXPECT_INTERNAL_ERROR(validate());

  // An argument of another function is no definition either.
  before->setOperand(0, f32Splat(4.0, 1));
  EXPECT_TRUE(validate());
  IrFunction* other = makeFunction("other");
  IrArgument* foreign = other->addArgument(ptr(f32(1)), "x", ARGUMENT_IN, SourceLocation());
  IrInstruction* load = IrLdInstruction::createBefore(before, f32(1), SourceLocation());
  load->setOperand(0, foreign);
  EXPECT_INTERNAL_ERROR(validate());

  // Nor is a value of a block that no path to the use passes through.
  load->eraseFromBlock();
  EXPECT_TRUE(validate());
  IrInstruction* upward = IrUnaryInstruction::createBefore(early, IrOpcode::ABS, f32(1),
                                                           SourceLocation());
  upward->setOperand(0, after);
  EXPECT_INTERNAL_ERROR(validate());
}

TEST_F(ValidateGraphPassTest, AnOutOfBoundsIndexStopsTheOptimisationRun) {
  loadElement(4, i32Splat(4, 1));
  terminate();
  PassOptions options;
  PipelineSettings settings{};
  settings.optimizationLevel = 0;
  settings.fastmath = 1;
  EXPECT_FALSE(runOptimizationPasses(*module(), &options, engine_.get(), settings, context_));
  EXPECT_EQ(consumer_.lines(), "error 8403 array sub-script out of bounds\n");

  consumer_.clear();
  main_->getEntryBlock()->getFirstInstruction()->setOperand(2, i32Splat(3, 1));
  EXPECT_TRUE(runOptimizationPasses(*module(), &options, engine_.get(), settings, context_));
  EXPECT_EQ(consumer_.lines(), "");
}

}  // namespace
}  // namespace vorna
