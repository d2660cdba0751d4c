// "legalize constant writes": a constant counts as written when a ST or a CALL reaches it,
// directly or through its address computations; its GETELEMPTR, LD, ST and CALL users are
// moved to a temp of address space 0 that the first function's first body block fills.
#include "passes/LegalizeConstantWritesPass.h"

#include "ir/AggregateAddressing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

constexpr std::uint32_t PRIVATE_SPACE = 0;

bool isMovedUser(const IrInstruction* user) {
  return user->isGetElemPtrInstruction() || user->isLdInstruction() || user->isStInstruction() ||
         user->isCallInstruction();
}

bool isWritten(IrValue* value) {
  InlineVector<IrValue*, 8> pending;
  pending.push_back(value);
  while (!pending.empty()) {
    IrValue* current = pending.back();
    pending.pop_back();
    for (IrUse* use : current->uses()) {
      IrInstruction* user = use->getUser();
      if (user == nullptr || !user->isInstruction()) continue;
      // A CALL may write whatever it is given, whatever the parameter's direction.
      if (user->isStInstruction() || user->isCallInstruction()) return true;
      if (user->isGetElemPtrInstruction()) pending.push_back(user);
    }
  }
  return false;
}

// The block after the entry block, made between entry and exit when there is none.
IrBasicBlock* getCopyBlock(IrModule& module) {
  IrFunction* function = module.getFirstFunction();
  checkInternal(function != nullptr);
  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* exit = function->getExitBlock();
  checkInternal(entry != nullptr && exit != nullptr && entry != exit);
  if (entry->getNext() == exit) {
    IrBasicBlock* copy = IrBasicBlock::create(function, StringRef(), SourceLocation());
    entry->clearSuccessors();
    exit->clearPredecessors();
    entry->addSuccessor(copy);
    exit->addPredecessor(copy);
    copy->addPredecessor(entry);
    copy->addSuccessor(exit);
    // A block ends in its terminator; the copy then goes in front of it.
    IrBrInstruction::create(copy, SourceLocation());
  }
  return entry->getNext();
}

// Retypes the address computations that the redirected users make to address space 0.
void retypeAddresses(IrInstruction* user) {
  InlineVector<IrInstruction*, 8> pending;
  pending.push_back(user);
  while (!pending.empty()) {
    IrInstruction* current = pending.back();
    pending.pop_back();
    if (current->getType() == nullptr || !current->getType()->isPointer()) continue;
    current->setType(current->getType()->withAddressSpace(PRIVATE_SPACE));
    for (IrUse* use : current->uses()) {
      IrInstruction* next = use->getUser();
      checkInternal(next != nullptr && next->isInstruction());
      if (isMovedUser(next)) pending.push_back(next);
    }
  }
}

}  // namespace

void createLegalizeConstantWritesPass(PassRef& out) {
  out = PassRef(makeObject<LegalizeConstantWritesPass>());
}

LegalizeConstantWritesPass::LegalizeConstantWritesPass() : ModulePass("legalize constant writes") {}

bool LegalizeConstantWritesPass::runOnModule(IrModule& module) {
  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    if (buffer->getReadWrite() != 0) continue;
    for (IrGlobalConstant* constant = buffer->getFirstMember(); constant != nullptr;
         constant = constant->getNext())
      if (isWritten(constant)) legalizeConstant(module, constant);
  }
  return true;
}

void LegalizeConstantWritesPass::legalizeConstant(IrModule& module, IrGlobalConstant* constant) {
  IrBasicBlock* copyBlock = getCopyBlock(module);
  IrTemp* temp = IrTemp::create(&module, constant->getType()->withAddressSpace(PRIVATE_SPACE),
                                constant->hasName() ? StringRef(constant->getName()) : StringRef(),
                                constant->getLocation());

  // The users first: re-pointing one moves its use out of the list being read, and a user
  // may name the constant more than once.
  InlineVector<IrInstruction*, 8> users;
  for (IrUse* use : constant->uses()) {
    IrInstruction* user = use->getUser();
    checkInternal(user != nullptr && user->isInstruction());
    if (isMovedUser(user)) users.push_back(user);
  }
  for (IrInstruction* user : users) {
    bool redirected = false;
    for (std::uint32_t i = 0; i < user->getOperandCount(); ++i) {
      if (user->getOperand(i) != constant) continue;
      user->setOperand(i, temp);
      redirected = true;
    }
    if (redirected) retypeAddresses(user);
  }

  copyAggregateElementwise(temp, constant, copyBlock->getFirstInstruction(),
                           constant->getLocation());
}

}  // namespace vorna
