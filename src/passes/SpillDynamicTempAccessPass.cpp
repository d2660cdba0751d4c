// "spill dynamic temp access": the root keeps its type and its uses by other instructions
// (a CALL argument among them); only GETELEMPTR, LD and ST move to the new temp.
#include "passes/SpillDynamicTempAccessPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

constexpr std::uint32_t PRIVATE_SPACE = 0;
constexpr std::uint32_t DYNAMIC_SPACE = 3;

bool isDynamicPrivateAddress(const IrInstruction* instruction) {
  if (!instruction->isGetElemPtrInstruction() || instruction->getOperandCount() < 2) return false;
  const auto* pointer = dyn_cast<IrPointerType>(instruction->getType());
  if (pointer == nullptr || pointer->getAddressSpace() != PRIVATE_SPACE) return false;
  for (std::uint32_t i = 1; i < instruction->getOperandCount(); ++i) {
    const IrValue* index = instruction->getOperand(i);
    if (index == nullptr || !index->isVectorConstant()) return true;
  }
  return false;
}

IrPointerType* inDynamicSpace(const IrType* type) {
  const auto* pointer = dyn_cast<IrPointerType>(type);
  checkInternal(pointer != nullptr);
  return IrPointerType::get(pointer->getPointee(), DYNAMIC_SPACE, pointer->getAliasing());
}

std::uint32_t addressOperandOf(const IrInstruction* user) {
  return user->isStInstruction() ? 1 : 0;
}

}  // namespace

void createSpillDynamicTempAccessPass(PassRef& out) {
  out = PassRef(makeObject<SpillDynamicTempAccessPass>());
}

SpillDynamicTempAccessPass::SpillDynamicTempAccessPass()
    : BasicBlockPass("spill dynamic temp access") {}

bool SpillDynamicTempAccessPass::runOnBasicBlock(IrBasicBlock& block) {
  module_ = block.getFunction()->getModule();
  IrInstruction* instruction = block.getFirstInstruction();
  while (instruction != nullptr) {
    IrInstruction* next = instruction->getNext();
    if (isDynamicPrivateAddress(instruction)) {
      IrValue* root = instruction;
      while (root->isGetElemPtrInstruction()) {
        root = static_cast<IrInstruction*>(root)->getOperand(0);
        checkInternal(root != nullptr);
      }
      spillVariable(root);
    }
    instruction = next;
  }
  module_ = nullptr;
  return true;
}

void SpillDynamicTempAccessPass::spillVariable(IrValue* root) {
  checkInternal(module_ != nullptr && root != nullptr);
  IrTemp* temp = IrTemp::create(module_, inDynamicSpace(root->getType()), StringRef(),
                                root->getLocation());
  moveAddressUses(root, temp);
}

void SpillDynamicTempAccessPass::moveAddressUses(IrValue* value, IrValue* replacement) {
  // Addresses whose own users still have to be retyped, handled after the current list.
  InlineVector<IrInstruction*, 8> pending;
  IrUse* use = value->getFirstUse();
  while (use != nullptr) {
    IrUse* nextUse = use->getNext();
    IrInstruction* user = use->getUser();
    checkInternal(user != nullptr && user->isInstruction());
    if (user->isGetElemPtrInstruction() || user->isLdInstruction() || user->isStInstruction()) {
      if (replacement != nullptr) {
        checkInternal(&user->getOperandUse(addressOperandOf(user)) == use);
        use->set(replacement);
      }
      if (user->getType() != nullptr && user->getType()->isPointer()) {
        user->setType(inDynamicSpace(user->getType()));
        pending.push_back(user);
      }
    }
    use = nextUse;
  }
  while (!pending.empty()) {
    IrInstruction* address = pending.back();
    pending.pop_back();
    for (IrUse* addressUse : address->uses()) {
      IrInstruction* user = addressUse->getUser();
      checkInternal(user != nullptr && user->isInstruction());
      if (!user->isGetElemPtrInstruction()) continue;
      user->setType(inDynamicSpace(user->getType()));
      pending.push_back(user);
    }
  }
}

}  // namespace vorna
