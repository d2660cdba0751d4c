// Small tests and rewrites the optimiser's passes share.
#include "machineopt/simplify/OptimiserHelpers.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// An index is stored as just a type and a number, as isIndexRegisterOf compares them, so a value
// that carries an index of its own cannot take that place. The remaining tests narrow the value to
// three register types and exclude the arrays that isArrayWithBackingNumber0Or4 reports.
bool canServeAsIndex(BackendState* state, const HwArgument* value) {
  if (value->isIndexed()) return false;
  const std::uint32_t type = value->registerType;
  if (type != REG_ARRAY_ELEMENT && type != REG_TEMPORARY && type != REG_IMMEDIATE) return false;
  return !isArrayWithBackingNumber0Or4(state, value);
}

constexpr std::uint32_t PARAM_CLASS_9 = 9;
constexpr std::uint32_t PARAM_CLASS_26 = 26;
constexpr std::uint32_t STATE2_DESTINATION_GROUPS_OF_FOUR = 1u << 7;
constexpr std::uint32_t NO_BLOCK_LOCAL_SOURCES = 1u << 25;
// Three bits per channel, lowest channel first: 0x91A holds the selectors 2, 3, 4, 4. Selectors
// below 4 pick a channel; the 4 is no channel and is passed on unchanged when swizzles are
// combined.
constexpr std::uint32_t READS_CHANNELS_2_3_THEN_ZERO = 0x91A;
constexpr std::uint32_t REVISION_REFUSES_FLAGS_4_5 = 1u << 30;

std::uint32_t selectorOf(std::uint32_t swizzle, std::uint32_t c) { return (swizzle >> (3 * c)) & 7u; }

// 16-bit pairs may sit in a block-local register only on cores that allow it, outside the
// half restriction and for opcodes without the half-source flag.
bool halvesAllowed(const BackendState* state, const HwInstruction* inst) {
  return hasCoreFeature(state->core, 27) && !(state->flags & STATE_REGISTER_WIDTH) && !hasOpcodeFlag0(inst) &&
         state->maskOverlap == 0;
}

// An instruction without a mask array counts as writing all four channels of each destination.
std::uint32_t writeMaskOf(const HwInstruction* inst, std::uint32_t d) {
  return inst->writeMasks ? inst->writeMasks[d] : 15u;
}

}  // namespace

// Decides for one source record, not for a whole vector source. The opcode refusals come before
// the range check on the argument, and everything later relies on that check.
std::uint32_t canSourceUseBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t argument,
                                             const BlockLocalServices* services) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (inst->opcode == HwOpcode::VECTOR_GRADIENT_X || inst->opcode == HwOpcode::VECTOR_GRADIENT_Y ||
      (descriptor.flags0 & NO_BLOCK_LOCAL_SOURCES))
    return 0;
  checkBackend(state, argument < inst->sourceCount);
  if (inst->sources[argument].dataFormat == FORMAT_HALF && !halvesAllowed(state, inst)) return 0;
  if (!isSourceOperandAllowed(state, inst, argument, REG_BLOCK_LOCAL, NO_INDEX_REGISTER)) return 0;
  if (descriptor.paramClass == VECTOR_PARAM_CLASS) {
    const std::uint32_t s = argument / 5;
    // In this parameter class five consecutive records form one vector source s, word s is its
    // swizzle, and the words from 16 on hold one bit per vector source. Since argument / 160
    // equals s / 32, argument 7 gives s = 1 and bit 1 of word 16, while argument 165 gives s = 33
    // and bit 1 of word 17.
    const std::uint32_t* p = paramWords(inst);
    checkBackend(state, p != nullptr);
    if ((p[16 + argument / 160] >> (s % 32)) & 1u) {
      checkBackend(state, !(state->flags2 & STATE2_DESTINATION_GROUPS_OF_FOUR));
      std::uint32_t swizzle = 0;
      for (std::uint32_t c = 0; c < 4; ++c) {
        // Chains two swizzles: the fixed pattern chooses which selector of the source's own
        // swizzle each channel gets. With the identity 0x688 (0, 1, 2, 3) the result is 2, 3, 4,
        // 4, which is 0x91A again.
        const std::uint32_t picked = selectorOf(READS_CHANNELS_2_3_THEN_ZERO, c);
        swizzle |= (picked < 4 ? selectorOf(p[s], picked) : picked) << (3 * c);
      }
      // Without a service to ask, the combined swizzle counts as unsupported, so passing null
      // services is the conservative choice.
      if (services == nullptr || services->isSwizzleSupported == nullptr ||
          !services->isSwizzleSupported(state, inst, s, swizzle))
        return 0;
    }
    return 1;
  }
  if (descriptor.paramClass == PARAM_CLASS_9) {
    // This class qualifies only when its second parameter word is zero; an instruction without
    // parameters is refused rather than assumed to have a zero there.
    const std::uint32_t* p = paramWords(inst);
    return p != nullptr && p[1] == 0 ? 1 : 0;
  }
  return 1;
}

std::uint32_t canDestinationUseBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t d) {
  checkBackend(state, d < inst->destinationCount);
  if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    if (state->flags2 & STATE2_DESTINATION_GROUPS_OF_FOUR) {
      // Destinations are judged in aligned groups of four, so one partial mask refuses the whole
      // group. For d = 6 the loop checks 4 to 7, and a group that runs past the destination count
      // is refused too.
      const std::uint32_t first = 4 * (d / 4);
      for (std::uint32_t i = first; i < first + 4; ++i)
        if (i >= inst->destinationCount || writeMaskOf(inst, i) != 15) return 0;
    } else if (writeMaskOf(inst, d) != 15) {
      return 0;
    }
  }
  if (!isDestinationOperandAllowed(state, inst, d, REG_BLOCK_LOCAL, NO_INDEX_REGISTER)) return 0;
  if (isRestrictedGradientInstruction(state, inst)) return 0;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.paramClass == PARAM_CLASS_26 && writeMaskOf(inst, d) != 15) return 0;
  switch (inst->destinations[d].dataFormat) {
    case FORMAT_PACKED:
    case FORMAT_WHOLE: return 0;
    case FORMAT_HALF: return halvesAllowed(state, inst) ? 1 : 0;
    default: return 1;
  }
}

// Answers for the whole life of a temporary: its definition, every use and the instructions
// between them must all qualify. The outputs are written once the operands have passed but before
// the span is examined, so they can be set even when the result is 0; on the earlier refusals they
// stay untouched.
std::uint32_t canUseBlockLocalRegister(BackendState* state, std::uint32_t temporary, HwInstruction** first,
                                       HwInstruction** last, std::uint32_t skipGroup,
                                       const BlockLocalServices* services) {
  if (!skipGroup && (services == nullptr || services->isInLinkedGroup == nullptr ||
                     services->isInLinkedGroup(state, temporary)))
    return 0;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
  if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION) return 0;
  auto* definition = static_cast<HwInstruction*>(chain->definition->owner);
  if (definition->block == nullptr || !canDestinationUseBlockLocalRegister(state, definition, chain->definition->index))
    return 0;
  const bool refuseFlags45 = state->coreErrata != nullptr && (state->coreErrata[0] & REVISION_REFUSES_FLAGS_4_5);
  HwInstruction* earliest = definition;
  HwInstruction* latest = definition;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry == chain->definition) continue;
    // Any use other than a plain source operand, such as an index or a function output, rules the
    // temporary out.
    if (entry->kind != ENTRY_SOURCE) return 0;
    auto* user = static_cast<HwInstruction*>(entry->owner);
    if (user->block != definition->block || !canSourceUseBlockLocalRegister(state, user, entry->index, services))
      return 0;
    if (refuseFlags45 && (getOpcodeDescriptor(state, user->opcode).flags0 & 0x30u)) return 0;
    // The span starts as the definition alone and grows both ways, because a user may also stand
    // before the definition in block order.
    if (compareInstructionOrder(user, earliest) < 0) earliest = user;
    if (compareInstructionOrder(user, latest) > 0) latest = user;
  }
  if (first) *first = earliest;
  if (last) *last = latest;
  // Definition and uses all lie in one instruction, or there are no uses, so nothing stands
  // between them to examine.
  if (earliest == latest) return 1;
  if (hasOrderingEffect(earliest)) return 0;
  // The interior may hold neither kind of instruction. The last one is tested only for the
  // gradient restriction, so an ordering effect there does not refuse the temporary.
  for (const HwInstruction* inst = earliest->blockNext; inst != nullptr && inst != latest; inst = inst->blockNext)
    if (isRestrictedGradientInstruction(state, inst) || hasOrderingEffect(inst)) return 0;
  return isRestrictedGradientInstruction(state, latest) ? 0 : 1;
}

// The limit is inclusive and applies in both directions, with all bits set meaning no limit. The
// subtraction is done in 64 bits so that it cannot wrap: record[1] = -5 and position 10 give -15,
// which passes a limit of 15 and fails one of 14.
std::uint32_t isWithinDistanceLimit(BackendState* state, const std::uint32_t* record, const HwInstruction* inst) {
  const std::uint32_t limit = state->descriptionParameterA;
  if (limit == 0xFFFFFFFFu) return 1;
  const std::int64_t difference =
      static_cast<std::int64_t>(static_cast<std::int32_t>(record[1])) - static_cast<std::int64_t>(instructionPosition(inst));
  return (difference < 0 ? -difference : difference) <= static_cast<std::int64_t>(limit) ? 1 : 0;
}

// The flag stands for membership in the worklist: while it is set, further requests are dropped,
// so an instruction can be queued again only after the flag has been cleared.
void queueInstructionOnce(BackendState* state, InstructionWorklist* worklist, HwInstruction* inst) {
  if (inst->flags & INST_QUEUED) return;
  inst->flags |= INST_QUEUED;
  pushInstructionWorklist(state, worklist, inst);
}

// Returns null for uses that have no instruction operand to replace. That is a valid answer only
// while checking; in the rewriting pass it is an internal error, because the check should already
// have refused the chain.
HwInstruction* substitutableUser(BackendState* state, const ChainEntry* entry, std::uint32_t check) {
  if (entry->kind == ENTRY_IMPLICIT_USE || entry->kind == ENTRY_FUNCTION_OUTPUT ||
      entry->kind == ENTRY_SWITCH_SELECTOR) {
    checkBackend(state, check != 0);
    return nullptr;
  }
  checkBackend(state, entry->kind >= ENTRY_PRESERVED_SOURCE && entry->kind <= ENTRY_SOURCE_INDEX);
  return static_cast<HwInstruction*>(entry->owner);
}

// Runs in two modes over the same chain: with check set it only asks whether every use can take
// the value, with check zero it carries the replacement out. Adjacent entries of one instruction
// are gathered into a single UseSet, so the callback sees them together. A chain without uses
// succeeds.
std::uint32_t substituteValueThroughCallback(BackendState* state, const HwArgument* value, const HwArgument* reg,
                                             ValueUseCallback callback, void* context, std::uint32_t check,
                                             RegisterChain* chain) {
  ChainEntry* entry = chain->firstEntry;
  while (entry != nullptr) {
    if (entry == chain->definition) {
      entry = entry->next;
      continue;
    }
    HwInstruction* user = substitutableUser(state, entry, check);
    if (user == nullptr) return 0;
    UseSet uses;
    initSourceSlotSet(state, &uses.sources, user->sourceCount);
    bool possible = true;
    while (entry != nullptr && entry->owner == user) {
      // The successor is read first so that the walk does not depend on the links of an entry that
      // is about to be rewritten.
      ChainEntry* next = entry->next;
      if (entry == chain->definition) {
        entry = next;
        continue;
      }
      switch (entry->kind) {
        case ENTRY_SOURCE: addSourceSlot(&uses.sources, entry->index); break;
        case ENTRY_PRESERVED_SOURCE: uses.preservedUse = 1; break;
        case ENTRY_PRESERVED_SOURCE_INDEX:
        case ENTRY_DESTINATION_INDEX:
        case ENTRY_SOURCE_INDEX:
          if (!canServeAsIndex(state, value)) {
            possible = false;
          } else {
            // Index uses are rewritten right here; source uses are only recorded, and replacing
            // them is left to the callback.
            if (!check) rewriteArgumentRegister(state, chain, entry, value);
            uses.indexUse = 1;
          }
          break;
        default: raiseBackendErrorInCore(state);
      }
      entry = next;
    }
    if (possible) possible = callback(state, user->block, user, &uses, value, reg, context, check) != 0;
    releaseSourceSlotSet(state, &uses.sources);
    if (!possible) {
      // A refusal while rewriting would leave earlier uses already changed, so it is an internal
      // error there instead of an ordinary result.
      checkBackend(state, check != 0);
      return 0;
    }
  }
  return 1;
}

// Replaces every use of the register with the value and then deletes its definition. On success
// inst has been freed, so callers must not touch it or keep an iterator on it.
std::uint32_t forwardValueThroughCallback(BackendState* state, HwBlock* block, HwInstruction* inst,
                                          const HwArgument* value, const HwArgument* reg, ValueUseCallback callback,
                                          void* context) {
  if (reg->registerType != REG_TEMPORARY) return 0;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, chainRegisterNumber(state, reg));
  checkBackend(state, chain != nullptr && chain->definition != nullptr);
  const ChainEntry* definition = chain->definition;
  checkBackend(state, definition->kind == ENTRY_DESTINATION && definition->owner == inst && definition->index == 0);
  if (value->registerType == REG_HARDWARE_9 || isArrayWithBackingNumber0Or4(state, value)) return 0;
  // The full dry run comes first because the rewriting pass cannot be undone; a single refused use
  // ends the attempt before this function changes anything.
  if (!substituteValueThroughCallback(state, value, reg, callback, context, 1, chain)) return 0;
  substituteValueThroughCallback(state, value, reg, callback, context, 0, chain);
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
  return 1;
}

std::uint32_t isIndexRegisterOf(std::uint32_t type, std::uint32_t number, const HwArgument* argument) {
  return argument->indexType == type && argument->indexNumber == number ? 1 : 0;
}

// An immediate keeps its bits in the register number field, while a hardware constant has to be
// looked up by number. On failure the output is set to 0, so only the return value tells a real
// zero from an unknown one.
std::uint32_t getImmediateValue(BackendState* state, const HwArgument* argument, std::uint32_t* value) {
  switch (argument->registerType) {
    case REG_HARDWARE_CONSTANT: *value = getHardwareConstantValue(state, argument->registerNumber); return 1;
    case REG_IMMEDIATE: *value = argument->registerNumber; return 1;
    default: *value = 0; return 0;
  }
}

void copyVectorSourceGroup(BackendState* state, HwInstruction* to, std::uint32_t i, const HwInstruction* from,
                           std::uint32_t j) {
  // Five records per source; per source s a swizzle word s, negate and absolute words
  // 4 + 2s and 5 + 2s, a format word 12 + s.
  constexpr std::uint32_t RECORDS = 5;
  // The limit of four keeps the word groups apart: swizzles in 0 to 3, modifiers in 4 to 11,
  // formats in 12 to 15. Copying j = 3 to i = 2 moves records 15-19 to 10-14, word 3 to 2, words
  // 10 and 11 to 8 and 9, and word 15 to 14.
  checkBackend(state, to->params != nullptr && from->params != nullptr && i < 4 && j < 4);
  // A copy within one instruction from a later source reads each record before it is
  // overwritten, since the records are taken in order.
  for (std::uint32_t r = 0; r < RECORDS; ++r) copySourceArgument(state, to, RECORDS * i + r, from, RECORDS * j + r);
  std::uint32_t* t = paramWords(to);
  const std::uint32_t* f = paramWords(from);
  t[i] = f[j];
  t[4 + 2 * i] = f[4 + 2 * j];
  t[5 + 2 * i] = f[5 + 2 * j];
  t[12 + i] = f[12 + j];
}

}  // namespace vorna
