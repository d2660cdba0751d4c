// A fixture for the block-local rewriting passes: one function with a body block fed by
// loads of module temps, a runner for a pass made with any flags, and short builders.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>

#include "PassFixture.h"
#include "ir/ConstantFolding.h"

namespace vorna::testing {

class BlockPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }

  // Runs an already made pass over the module, with the analyses it asks for, and checks
  // that every instruction it leaves is well formed.
  bool run(PassRef pass) {
    PassManagerRef manager = PassManager::create(nullptr, nullptr);
    manager->addPass(pass.get());
    registerAllAnalysisFactories(*manager);
    manager->prepare();
    const bool result = manager->run(*module());
    for (IrBasicBlock* block = main_->getFirstBlock(); block != nullptr; block = block->getNext())
      for (IrInstruction* instruction : *block) instruction->verify();
    return result;
  }

  // A value the passes know nothing about.
  IrValue* input(IrType* type, const char* name = "in") {
    return load(body_, IrTemp::create(module(), ptr(type, 2), name, SourceLocation()));
  }
  // Keeps the value alive: a store to an output temp.
  IrInstruction* use(IrValue* value) {
    return store(body_, value, IrTemp::create(module(), ptr(value->getType(), 2), "out",
                                              SourceLocation()));
  }
  IrInstruction* un(IrOpcode opcode, IrValue* a) { return unary(body_, opcode, a); }
  IrInstruction* bin(IrOpcode opcode, IrValue* a, IrValue* b, IrType* type = nullptr) {
    return binary(body_, opcode, a, b, type);
  }
  IrConvInstruction* conv(IrType* type, IrValue* a, bool reinterpret = false) {
    IrConvInstruction* made = IrConvInstruction::create(body_, type, SourceLocation());
    made->setOperand(0, a);
    made->setReinterpret(reinterpret);
    return made;
  }
  // A SHUF of the values whose lanes pick (operand, component) pairs.
  IrShufInstruction* shuf(IrType* type, std::initializer_list<IrValue*> operands,
                          std::initializer_list<ShufSelector> lanes) {
    IrShufInstruction* made = IrShufInstruction::create(
        body_, type, static_cast<std::uint32_t>(operands.size()), SourceLocation());
    std::uint32_t i = 0;
    for (IrValue* operand : operands) made->setOperand(i++, operand);
    i = 0;
    for (ShufSelector lane : lanes) made->setSelector(i++, lane);
    return made;
  }
  IrCmovInstruction* cmov(IrType* type, IrCompareCondition condition, IrValue* a, IrValue* b,
                          IrValue* c, IrValue* d) {
    IrCmovInstruction* made = IrCmovInstruction::create(body_, type, condition, SourceLocation());
    made->setOperand(0, a);
    made->setOperand(1, b);
    made->setOperand(2, c);
    made->setOperand(3, d);
    return made;
  }
  static IrVectorType* f16(std::uint32_t count) { return vec(IrScalarKind::FP16, count); }

  // The body's instructions with ids renumbered, one line each.
  std::string body() const { return renumbered(lines(body_)); }
  // The value of what the store of `out` writes, folded over constants; NaN when unknown.
  static double folded(IrInstruction* out, std::uint32_t component = 0) {
    ConstEvalMemo memo;
    ConstEvalVector result;
    evaluateConstant(result, memo, out->getOperand(0), true);
    if (result.getKind() != ConstEvalKind::FLOAT ||
        static_cast<std::int32_t>(component) >= result.getLaneCount() ||
        !result.lane(component).isKnown())
      return std::nan("");
    return result.lane(component).real.toDouble();
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

}  // namespace vorna::testing
