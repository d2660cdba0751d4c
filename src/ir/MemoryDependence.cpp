// Memory dependence over a recorded region.
#include "ir/MemoryDependence.h"

#include "ir/AggregateAddressing.h"
#include "ir/AliasQuery.h"
#include "ir/IrBasicBlock.h"
#include "support/Casting.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "support/FatalError.h"

namespace vorna {

// Sorts the loads, stores and calls of a region into three id-ordered sets, then answers whether a
// given address conflicts with them. Both public queries go through getClobber, which differs only
// in the set it scans, the operand holding the address and the argument direction it tests.
// Answers reflect the sets as they stand at the time of the query, so recording must come first.
bool MemoryDependence::CompareById::operator()(const IrInstruction* a,
                                               const IrInstruction* b) const {
  return a->getId() < b->getId();
}

MemoryDependence::InstructionSet* MemoryDependence::findSet(const IrInstruction* instruction) {
  if (instruction == nullptr) return nullptr;
  if (instruction->isLdInstruction()) return &loads_;
  if (instruction->isStInstruction()) return &stores_;
  if (instruction->isCallInstruction()) return &calls_;
  return nullptr;
}

void MemoryDependence::addInstruction(IrInstruction* instruction) {
  if (InstructionSet* set = findSet(instruction)) set->insert(instruction);
}

void MemoryDependence::addBlock(IrBasicBlock* block) {
  checkInternal(block != nullptr);
  for (IrInstruction* instruction : *block) addInstruction(instruction);
}

void MemoryDependence::removeInstruction(IrInstruction* instruction) {
  // The erase finds its entry by id, so the instruction must still be alive and keep the id it was
  // inserted with.
  if (InstructionSet* set = findSet(instruction)) set->erase(instruction);
}

ClobberResult MemoryDependence::getLoadClobber(IrValue* address) const {
  // Must come before getClobber, where a single recorded call would already make a global address
  // MAY_BE_CLOBBERED.
  if (aliases_.pointsToConstantMemory(address)) return ClobberResult::NOT_CLOBBERED;
  return getClobber(address, stores_, 1, ARGUMENT_OUT);
}

ClobberResult MemoryDependence::getStoreClobber(IrValue* address) const {
  return getClobber(address, loads_, 0, ARGUMENT_IN);
}

ClobberResult MemoryDependence::getClobber(IrValue* address, const InstructionSet& accesses,
                                           std::uint32_t addressOperand,
                                           std::uint32_t argumentFlag) const {
  // A call may reach any variable but the caller's locals and arguments.
  IrValue* root = getPointerRoot(address);
  if (!root->isInstaInstruction() && !root->isArgument() && !calls_.empty())
    return ClobberResult::MAY_BE_CLOBBERED;
  // The first access that is not NO_ALIAS decides, so an early MAY_ALIAS is returned even if a
  // later access would be MUST_ALIAS.
  for (IrInstruction* access : accesses) {
    switch (aliases_.alias(address, access->getOperand(addressOperand))) {
    case AliasResult::MUST_ALIAS: return ClobberResult::CLOBBERED;
    case AliasResult::MAY_ALIAS: return ClobberResult::MAY_BE_CLOBBERED;
    case AliasResult::NO_ALIAS: break;
    }
  }
  // With calls recorded, only addresses rooted in a local or an argument get here, so a callee is
  // taken to reach them only through what it is passed.
  for (IrInstruction* instruction : calls_) {
    auto* call = cast<IrCallInstruction>(instruction);
    IrFunction* callee = call->getCallee();
    checkInternal(callee != nullptr);
    std::uint32_t operand = 0;
    for (IrArgument* argument = callee->getFirstArgument(); argument != nullptr;
         argument = argument->getNext(), ++operand) {
      // The loop header advances `operand` even on this skip, keeping it paired with the formal
      // argument: if only the second argument has the flag, operand 1 is compared.
      if ((argument->getFlags() & argumentFlag) == 0) continue;
      switch (aliases_.alias(address, call->getOperand(operand))) {
      case AliasResult::MUST_ALIAS: return ClobberResult::CLOBBERED;
      case AliasResult::MAY_ALIAS: return ClobberResult::MAY_BE_CLOBBERED;
      case AliasResult::NO_ALIAS: break;
      }
    }
  }
  return ClobberResult::NOT_CLOBBERED;
}

}  // namespace vorna
