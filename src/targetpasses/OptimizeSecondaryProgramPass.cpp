// "optimize secondary program": uniform operands of commutative chains combine first.
#include "targetpasses/OptimizeSecondaryProgramPass.h"

#include <algorithm>

#include "ir/InstructionBuilders.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/Memory.h"

namespace vorna {

namespace {

enum class OpcodeUniformity { OPERANDS, NEVER };

OpcodeUniformity getOpcodeUniformity(IrOpcode opcode) {
  switch (opcode) {
  case IrOpcode::ABS: case IrOpcode::COS: case IrOpcode::EXP2: case IrOpcode::FRC:
  case IrOpcode::FLR: case IrOpcode::LOG2: case IrOpcode::NRM: case IrOpcode::RCP:
  case IrOpcode::RSQ: case IrOpcode::SIN: case IrOpcode::NEG: case IrOpcode::NOT:
  case IrOpcode::ADD: case IrOpcode::SUB: case IrOpcode::MUL: case IrOpcode::DIV:
  case IrOpcode::MOD: case IrOpcode::MIN: case IrOpcode::MAX: case IrOpcode::DOT2:
  case IrOpcode::DOT3: case IrOpcode::DOT4: case IrOpcode::SHL: case IrOpcode::SHR:
  case IrOpcode::AND: case IrOpcode::XOR: case IrOpcode::OR: case IrOpcode::SHUF:
  case IrOpcode::INSCOEFF: case IrOpcode::EXTRCOEFF: case IrOpcode::INSELEM:
  case IrOpcode::GETELEM: case IrOpcode::CMP: case IrOpcode::CONV: case IrOpcode::CMOV:
  case IrOpcode::GETELEMPTR: case IrOpcode::LD:
    return OpcodeUniformity::OPERANDS;
  default:
    return OpcodeUniformity::NEVER;
  }
}

// Its only use is an operand of the same operation in the same block, which makes it an
// inner node of that tree, not a root.
bool feedsSameOperation(const IrInstruction* instruction) {
  if (instruction->getUseCount() != 1) return false;
  const IrInstruction* user = (*instruction->uses().begin())->getUser();
  return user != nullptr && user->getOpcode() == instruction->getOpcode() &&
         user->getBlock() == instruction->getBlock();
}

// A fixed-point sum or product saturates at every step, so its operands may not move along
// the chain: for v = 1, (v + 1.5) + -1.5 saturates to 2 and gives 0.5, (1.5 + -1.5) + v gives
// 1. Minima, maxima and the bitwise operations give the same in any order, and so do sums
// and products of integers.
bool saturatesAtEachStep(const IrInstruction* root) {
  if (root->getOpcode() != IrOpcode::ADD && root->getOpcode() != IrOpcode::MUL) return false;
  const auto* type = dyn_cast<IrVectorType>(root->getType());
  return type != nullptr && type->getScalarKind() == IrScalarKind::FX10;
}

}  // namespace

PassRef createOptimizeSecondaryProgramPass() {
  return PassRef(makeObject<OptimizeSecondaryProgramPass>());
}

void createOptimizeSecondaryProgramPass(PassRef& out) { out = createOptimizeSecondaryProgramPass(); }

void OptimizeSecondaryProgramPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

bool OptimizeSecondaryProgramPass::runOnFunction(IrFunction& function) {
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr;
       block = block->getNext()) {
    uniformity_.clear();
    IrInstruction* next = nullptr;
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
         instruction = next) {
      next = instruction->getNext();
      if (!instruction->isBinaryInstruction() || !instruction->isCommutative()) continue;
      if (feedsSameOperation(instruction) || saturatesAtEachStep(instruction)) continue;
      reorderTree(instruction);
    }
  }
  uniformity_.clear();
  return true;
}

bool OptimizeSecondaryProgramPass::isUniformValue(const IrValue* value) {
  if (value == nullptr) return false;
  if (value->isGlobalConstant() || value->isVectorConstant()) return true;
  auto cached = uniformity_.find(value);
  if (cached != uniformity_.end()) return cached->second;
  bool uniform = false;
  if (const auto* instruction = dyn_cast<IrInstruction>(value)) {
    if (getOpcodeUniformity(instruction->getOpcode()) == OpcodeUniformity::OPERANDS) {
      uniform = true;
      for (std::uint32_t i = 0; i < instruction->getOperandCount() && uniform; ++i)
        uniform = isUniformValue(instruction->getOperand(i));
    }
  }
  uniformity_[value] = uniform;
  return uniform;
}

void OptimizeSecondaryProgramPass::reorderTree(IrInstruction* root) {
  OperandLeafList leaves;
  collectOperandTree(root, leaves, false);
  if (leaves.size() < 2) return;
  // The tree walk yields the leaves right to left; the order that counts is the source's.
  std::reverse(leaves.begin(), leaves.end());
  OperandLeafList ordered;
  for (IrValue* leaf : leaves)
    if (isUniformValue(leaf)) ordered.push_back(leaf);
  for (IrValue* leaf : leaves)
    if (!isUniformValue(leaf)) ordered.push_back(leaf);
  if (std::equal(ordered.begin(), ordered.end(), leaves.begin())) return;
  IrValue* chain = buildBinaryChain(root, root->getOpcode(), root->getType(), ordered);
  root->replaceAllUsesWith(chain);
  uniformity_.erase(root);
  root->eraseFromBlock();
}

}  // namespace vorna
