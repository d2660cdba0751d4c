// The block-local eligibility test of a temporary.
#include "regalloc/BlockLocalEligibility.h"

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPosition.h"
#include "machine/RegisterChain.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

namespace {
// Parameter class of the opcodes whose sources come in pairs.
constexpr std::uint32_t PAIRED_OPERAND_CLASS = 26;
}  // namespace

bool isBlockLocalCandidate(BackendState* state, std::uint32_t temporary, HwInstruction** firstOut,
                           HwInstruction** lastOut, bool skipRunCheck) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
  if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION) return false;
  HwInstruction* definition = static_cast<HwInstruction*>(chain->definition->owner);
  const HwBlock* block = definition->block;
  const std::uint32_t index = chain->definition->index;
  if (block == nullptr || index >= definition->destinationCount || isRestrictedGradientInstruction(state, definition) ||
      !isDestinationOperandAllowed(state, definition, index, REG_BLOCK_LOCAL, NO_INDEX_REGISTER))
    return false;
  // A block-local register holds neither packed form, nor part of a paired-operand result.
  const std::uint32_t format = definition->destinations[index].dataFormat;
  if (format == FORMAT_PACKED || format == FORMAT_WHOLE) return false;
  if (getOpcodeDescriptor(state, definition->opcode).paramClass == PAIRED_OPERAND_CLASS &&
      definition->writeMasks[index] != 15)
    return false;
  HwInstruction* last = definition;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry == chain->definition) continue;
    if (entry->kind != ENTRY_SOURCE) return false;
    HwInstruction* user = static_cast<HwInstruction*>(entry->owner);
    if (user->block != block || instructionPosition(user) <= instructionPosition(definition) || isRestrictedGradientInstruction(state, user) ||
        !isSourceOperandAllowed(state, user, entry->index, REG_BLOCK_LOCAL, NO_INDEX_REGISTER))
      return false;
    if (instructionPosition(user) > instructionPosition(last)) last = user;
  }
  // A block-local register keeps no value across a barrier: an instruction with an
  // ordering effect, or a gradient instruction under a divergent branch.
  if (last != definition && hasOrderingEffect(definition)) return false;
  for (const HwInstruction* inst = definition->blockNext; inst && inst != last; inst = inst->blockNext)
    if (mustKeepOrder(state, inst)) return false;
  if (!skipRunCheck && isGroupNodeLinked(findRegisterGroupNode(state, temporary))) return false;
  if (firstOut != nullptr) *firstOut = definition;
  if (lastOut != nullptr) *lastOut = last;
  return true;
}

}  // namespace vorna
