// Reads of the secondary update program's results rewritten to secondary registers.
#include "regalloc/ArrayUseRewriting.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/RegisterChain.h"

namespace vorna {

// Walks the chain once and edits matching source operands in place; the instruction flag, which is
// not cleared here, carries over between calls, so a later call for another chain does not append
// the same instruction again.
void rewriteArrayUsesToType3(BackendState* state, RegisterChain* chain, std::uint32_t base,
                             std::uint32_t arrayKind, Vector<HwInstruction*>& rewritten) {
  for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry->kind != ENTRY_SOURCE) continue;
    HwInstruction* inst = getChainEntryInstruction(entry);
    if (inst == nullptr || inst->block == nullptr || owningFunction(inst->block) == state->secondaryUpdateFunction)
      continue;
    checkBackend(state, entry->index < inst->sourceCount);
    HwArgument& source = inst->sources[entry->index];
    if (source.registerType == REG_ARRAY_ELEMENT) {
      const bool indexedConstantRange = arrayKind == ARRAY_KIND_CONSTANT_RANGE && source.isIndexed();
      // With base 8 and element offset 3, an indexed constant-range read gets number 3, and any
      // other element read gets 11.
      source.registerNumber = indexedConstantRange ? source.elementOffset : source.elementOffset + base;
    } else {
      source.registerNumber = base;
    }
    // The chains are not told: they are no longer needed for these operands.
    source.registerType = REG_HARDWARE_3;
    // The offset is already folded into the register number, so clearing it must come after that
    // computation.
    source.elementOffset = 0;
    source.registerInfo = nullptr;
    // An instruction reading the chain through two sources has both rewritten but is appended only
    // at the first.
    if ((inst->flags & INST_ON_REWRITTEN_LIST) == 0) {
      inst->flags |= INST_ON_REWRITTEN_LIST;
      rewritten.push_back(inst);
    }
  }
}

}  // namespace vorna
