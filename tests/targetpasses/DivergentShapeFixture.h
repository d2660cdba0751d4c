// A fragment entry function whose branches depend on an interpolated input, for the passes
// that read the divergence analysis:
//   entry -> head; head branches on the input to then or join; then branches on it again to
//   inner or join; inner -> join; join branches on constants to tail or exit; tail -> exit.
// head ends in a divergent branch but runs in every thread; then and inner run under it;
// join and tail run in every thread again.
#pragma once

#include "targetpasses/TargetPassFixture.h"

namespace vorna::testing {

// Public, so that the builder functions of case tables can use the fixture.
class DivergentShapeTest : public TargetPassTest {
public:
  // With `branchInEntry` the entry block itself is the head.
  void buildShape(bool branchInEntry = false) {
    main_ = makeFunction("main");
    uv_ = argument(f32(4), "uv", ARGUMENT_IN, SourceLocation());
    varying(bindings(uv_, BindingCategory::VARYING), VaryingSemantic::TEXCOORD, 0, "uv",
            SourceLocation());
    entry_ = main_->getEntryBlock();
    head_ = branchInEntry ? entry_ : IrBasicBlock::create(main_, "head", SourceLocation());
    then_ = IrBasicBlock::create(main_, "then", SourceLocation());
    inner_ = IrBasicBlock::create(main_, "inner", SourceLocation());
    join_ = IrBasicBlock::create(main_, "join", SourceLocation());
    tail_ = IrBasicBlock::create(main_, "tail", SourceLocation());
    exit_ = main_->getExitBlock();
    if (!branchInEntry) jump(entry_, head_);
    branch(head_, varyingTest(head_), then_, join_);
    branch(then_, varyingTest(then_), inner_, join_);
    jump(inner_, join_);
    IrCmpInstruction* uniform = IrCmpInstruction::create(join_, IrCompareCondition::LT,
                                                         SourceLocation());
    uniform->setOperand(0, f32Splat(1.0, 1));
    uniform->setOperand(1, f32Splat(2.0, 1));
    branch(join_, uniform, tail_, exit_);
    jump(tail_, exit_);
  }

  // Instructions placed before the block's terminator.
  IrInstruction* loadInput(IrBasicBlock* block) {
    IrInstruction* ld = IrLdInstruction::createBefore(block->getLastInstruction(), f32(4),
                                                      SourceLocation());
    ld->setOperand(0, uv_);
    return ld;
  }
  IrInstruction* binary(IrBasicBlock* block, IrOpcode opcode, IrValue* a, IrValue* b) {
    IrInstruction* instruction = IrBinaryInstruction::createBefore(
        block->getLastInstruction(), opcode, f32(4), SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  IrInstruction* unary(IrBasicBlock* block, IrOpcode opcode, IrValue* a) {
    IrInstruction* instruction = IrUnaryInstruction::createBefore(
        block->getLastInstruction(), opcode, f32(4), SourceLocation());
    instruction->setOperand(0, a);
    return instruction;
  }

  IrArgument* uv_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
  IrBasicBlock* head_ = nullptr;
  IrBasicBlock* then_ = nullptr;
  IrBasicBlock* inner_ = nullptr;
  IrBasicBlock* join_ = nullptr;
  IrBasicBlock* tail_ = nullptr;
  IrBasicBlock* exit_ = nullptr;

private:
  IrCmpInstruction* varyingTest(IrBasicBlock* block) {
    IrInstruction* ld = IrLdInstruction::create(block, f32(4), SourceLocation());
    ld->setOperand(0, uv_);
    IrCmpInstruction* cmp = IrCmpInstruction::create(block, IrCompareCondition::LT,
                                                     SourceLocation());
    cmp->setOperand(0, ld);
    cmp->setOperand(1, f32Splat(0.5, 4));
    return cmp;
  }
  static void jump(IrBasicBlock* from, IrBasicBlock* to) {
    link(from, to);
    IrBrInstruction::create(from, SourceLocation());
  }
  static void branch(IrBasicBlock* from, IrValue* condition, IrBasicBlock* taken,
                     IrBasicBlock* other) {
    link(from, taken);
    link(from, other);
    IrBrcInstruction::create(from, SourceLocation())->setOperand(0, condition);
  }
};

}  // namespace vorna::testing
