// Source operand legalisation: per block, a counting pass and, when constants must be
// copied, a second pass that shares one copy between their uses.
#include "machineopt/passes/SourceLegalisation.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machineopt/blend/BlendForms.h"

namespace vorna {

namespace {

// The class-18 parameter block: word 12 + s holds the format of vector source s, whose
// five argument records are arguments 5s to 5s + 4.
constexpr std::uint32_t VECTOR_SOURCE_FORMAT_WORD = 12;
constexpr std::uint32_t VECTOR_ARGUMENTS_PER_SOURCE = 5;

constexpr std::uint32_t PARAM_CLASS_THREE_SOURCE_BLEND = 5;
constexpr std::uint32_t PARAM_CLASS_PER_SOURCE_FORMAT = 18;
constexpr std::uint32_t DESCRIPTOR1_NEGATED_CONSTANTS = 1u << 3;
// Only records 0, 5, 10 and so on are tested for legality in a vector instruction. The four
// records after each of them are its channel records, which the legality mask skips.
constexpr std::uint32_t VECTOR_RECORDS_PER_SOURCE = 5;
constexpr std::uint32_t SIGN_BIT = 0x80000000u;

// The shift is done in 64 bits, so `i` must stay below 64. `illegalSourceMask` raises an internal
// error for a longer source list before a mask is used.
std::uint64_t bit(std::uint32_t i) { return std::uint64_t{1} << i; }

struct SourcePair {
  bool present;
  std::uint32_t first;
  std::uint32_t second;
  // A three-source blend exchanges its sources by rewriting its factors too: the kind of
  // that exchange, 0 for a plain exchange of two sources.
  std::uint32_t blendKind;
  // The blend's factor is channel 3 of its first source, which the exchange replaces by
  // secondary registers holding that channel.
  bool replacesFirst;
};

// The exchangeable pair. A three-source blend's is the one its factors allow, asked only
// when source 0 is illegal: every use of the pair wants its first source illegal, and asking
// may take secondary registers for the exchange.
SourcePair exchangeablePair(BackendState* state, HwInstruction* inst, std::uint64_t illegal) {
  // The descriptor's parameter class decides which rule applies. Blends ask the factor matcher,
  // and other instructions use the fixed pair in their descriptor. An empty result has `present`
  // false, and callers test that before they use the indices.
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.paramClass == PARAM_CLASS_THREE_SOURCE_BLEND) {
    std::uint32_t kind = 0;
    std::uint32_t pair[2] = {};
    if ((illegal & bit(0)) == 0 || !matchThreeSourceExchange(state, inst, &kind, pair)) return {};
    // Later steps compare the pair's first index with slot 0 and index `sources` with the second,
    // so a match outside these bounds is an internal error rather than a missing pair.
    if (pair[0] != 0 || pair[1] >= inst->sourceCount) raiseBackendErrorInCore(state);
    return {true, pair[0], pair[1], kind, paramWords(inst)[0] == SELECT_SOURCE_0_ALPHA};
  }
  if (descriptor.commutablePair == nullptr) return {};
  const std::uint32_t first = descriptor.commutablePair[0];
  const std::uint32_t second = descriptor.commutablePair[1];
  // The descriptor describes the opcode, not this instruction. An instruction that carries fewer
  // sources than the pair names has nothing to exchange.
  if (first >= inst->sourceCount || second >= inst->sourceCount) return {};
  return {true, first, second, 0, false};
}

// Exchanges must go through here. A blend with a nonzero kind needs its factors rewritten along
// with its sources, which a plain swap would leave out.
void exchangePair(BackendState* state, HwInstruction* inst, const SourcePair& pair) {
  if (pair.blendKind != 0) applyThreeSourceExchange(state, inst, pair.blendKind);
  else swapSourcesOfInstruction(state, inst, pair.first, pair.second);
}

// For example, source 7 of a grouped vector instruction gives 7 % 5 = 2 and is a channel record,
// while source 5 gives 0 and is the head of its group.
bool isVectorChannelRecord(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  return (descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0 && i % VECTOR_RECORDS_PER_SOURCE != 0;
}

// The validator is asked about the type returned here, which may differ from the one stored in the
// argument. Without the services or this hook, the stored type is used as it is.
std::uint32_t effectiveType(BackendState* state, const SourceLegalisationServices* services,
                            const HwInstruction* inst, const HwArgument& argument) {
  if (services && services->effectiveRegisterType)
    return services->effectiveRegisterType(state, inst, argument.registerType, argument.registerNumber);
  return argument.registerType;
}

// Builds one bit per source that cannot stay as it is in its own slot. Immediate vectors, channel
// records and members of operand groups never get a bit, so no later step rewrites them on their
// own account.
std::uint64_t illegalSourceMask(BackendState* state, const SourceLegalisationServices* services,
                                const HwInstruction* inst) {
  if (inst->sourceCount > 64) raiseBackendErrorInCore(state);
  std::uint64_t mask = 0;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    if (inst->sources[i].registerType == REG_IMMEDIATE_VECTOR || isVectorChannelRecord(state, inst, i)) continue;
    if (services && services->inOperandGroup && services->inOperandGroup(state, inst, i)) continue;
    if (!isSourceLegalInSlot(state, services, inst, i, inst, i)) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

// An immediate keeps its value in the register number, while another argument is looked up in the
// bank by that number. Call this only for immediates and bank constants, as step 4 does.
std::uint32_t bankValue(BackendState* state, const HwArgument& argument) {
  return argument.registerType == REG_IMMEDIATE ? argument.registerNumber
                                                : getHardwareConstantValue(state, argument.registerNumber);
}

void setBankConstant(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t index) {
  setSourceRegister(state, inst, i, REG_HARDWARE_CONSTANT, index, inst->sources[i].dataFormat);
}

// Step 3: an immediate that the bank holds, directly, negated, or through the pair.
bool useBankForImmediate(BackendState* state, const SourceLegalisationServices* services, HwInstruction* inst,
                         std::uint32_t i, const SourcePair& pair) {
  // The value is copied out first, because the rewrites below replace the register number that
  // holds it.
  const std::uint32_t value = inst->sources[i].registerNumber;
  const std::int32_t index = findHardwareConstantIndex(state, value, false);
  if (index >= 0 && canUseHardwareConstant(state, inst, i, i, static_cast<std::uint32_t>(index), 0)) {
    setBankConstant(state, inst, i, static_cast<std::uint32_t>(index));
    return true;
  }
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  // Tries the same number with its sign bit cleared. For 0xBF800000 (-1.0) the search is for
  // 0x3F800000 (1.0), and the source's negate is then toggled to restore the sign. The modifier
  // test is asked with the toggle already applied, so a source that was negated before needs no
  // negate afterwards.
  if ((descriptor.flags1 & DESCRIPTOR1_NEGATED_CONSTANTS) && (value & SIGN_BIT) &&
      !isSourceAbsolute(state, inst, i)) {
    const std::int32_t negated = findHardwareConstantIndex(state, value ^ SIGN_BIT, false);
    if (negated >= 0 && canUseHardwareConstant(state, inst, i, i, static_cast<std::uint32_t>(negated), 1)) {
      setBankConstant(state, inst, i, static_cast<std::uint32_t>(negated));
      toggleSourceNegate(state, inst, i);
      return true;
    }
  }
  // Here the constant fits only the pair's other slot. Both halves are checked before anything
  // changes: the bank constant in the second slot, and the second source in slot `i`. The constant
  // is written first, so the exchange carries it across.
  if (index >= 0 && pair.present && pair.first == i &&
      canUseHardwareConstant(state, inst, pair.second, i, static_cast<std::uint32_t>(index), 0) &&
      isSourceLegalInSlot(state, services, inst, i, inst, pair.second)) {
    setBankConstant(state, inst, i, static_cast<std::uint32_t>(index));
    exchangePair(state, inst, pair);
    return true;
  }
  return false;
}

// Step 4: a constant that a secondary register already holds.
bool useSecondaryRegister(BackendState* state, const SourceLegalisationServices* services, HwBlock* block,
                          HwInstruction* inst, std::uint32_t i, const SourcePair& pair) {
  // This is a reference into the instruction, not a copy. Everything needed from it must be read
  // before an exchange or a register change alters what it refers to.
  const HwArgument& argument = inst->sources[i];
  if (argument.isIndexed() || services == nullptr || services->constantRegister == nullptr) return false;
  // The secondary update function is checked against a different register bank from all other
  // functions. This type serves only for the slot test; the register written later comes from the
  // binding.
  const std::uint32_t secondary =
      owningFunction(block) == state->secondaryUpdateFunction ? REG_HARDWARE_2 : REG_HARDWARE_3;
  std::uint32_t slot = i;
  if (!isSourceOperandAllowed(state, inst, i, secondary, NO_INDEX_REGISTER)) {
    // The exchange moves the other source into slot 0, and nothing looks at it again: it
    // must be legal there, as for a bank constant, or this source is copied instead.
    if (!(pair.present && pair.first == i && i == 0 &&
          isSourceOperandAllowed(state, inst, pair.second, secondary, NO_INDEX_REGISTER) &&
          isSourceLegalInSlot(state, services, inst, 0, inst, pair.second)))
      return false;
    // The constant will end up in the pair's second slot, so the register, its format and the
    // parameter word below are all addressed by `slot` and no longer by `i`.
    slot = pair.second;
  }
  const std::uint32_t value = bankValue(state, argument);
  // The first call only asks whether some register holds the value. A zero answer leaves the
  // instruction untouched, so the caller can still fall through to a copy.
  if (services->constantRegister(state, value, nullptr, nullptr) == 0) return false;
  // The exchange itself puts secondary registers where the constant goes.
  if (slot != i && pair.replacesFirst) {
    exchangePair(state, inst, pair);
    return true;
  }
  std::uint32_t type = 0;
  std::uint32_t number = 0;
  services->constantRegister(state, value, &type, &number);
  // The format is settled in rising priority: the source's own, then the one recorded for the
  // register unless that is unsettled, then word format, then whole format. When both flag tests
  // hold, the whole format wins.
  std::uint32_t format = argument.dataFormat;
  if (services->chainFormat) {
    const std::int32_t recorded = services->chainFormat(state, type, number);
    if (recorded < 0) raiseBackendErrorInCore(state);
    if (recorded != FORMAT_UNSETTLED) format = static_cast<std::uint32_t>(recorded);
  }
  if (hasOpcodeFlag0(inst)) format = FORMAT_WORD;
  if (hasDescriptorFlag3(inst)) format = FORMAT_WHOLE;
  // The exchange comes before the register is written. In the other order, the swap would move the
  // new register out of the slot it was chosen for.
  if (slot != i) exchangePair(state, inst, pair);
  // The binding names the temporary that mirrors the value; its effective type is the
  // secondary bank the validator was asked about.
  setSourceRegister(state, inst, slot, type, number, format);
  // Vector instructions keep each source's format in their parameter block as well.
  if (getOpcodeDescriptor(state, inst->opcode).paramClass == PARAM_CLASS_PER_SOURCE_FORMAT) {
    std::uint32_t* words = paramWords(inst);
    if (words == nullptr) raiseBackendErrorInCore(state);
    // For example, slot 5 gives 12 + 5 / 5 = word 13, and slot 10 gives word 14.
    words[VECTOR_SOURCE_FORMAT_WORD + slot / VECTOR_ARGUMENTS_PER_SOURCE] = format;
  }
  return true;
}

// The types accepted here must stay within those `findOrAddConstantUse` takes, since that function
// raises an internal error for others. Indexed arguments are refused because a use entry has no
// field for an index.
bool isCopyableConstant(const HwArgument& argument) {
  if (argument.isIndexed()) return false;
  switch (argument.registerType) {
    case REG_HARDWARE_CONSTANT:
    case REG_HARDWARE_3:
    case REG_IMMEDIATE:
    case REG_TEMPORARY: return true;
    default: return false;
  }
}

// The service's answer comes first. Without it, only grouped vector instructions get a computed
// mask, and other instructions are taken to read all four channels (15). A result of 0 lets step 5
// skip the move.
std::uint32_t readMask(BackendState* state, const SourceLegalisationServices* services, const HwInstruction* inst,
                       std::uint32_t i) {
  if (services && services->sourceReadMask) return services->sourceReadMask(state, inst, i);
  if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS)
    return getSourceReadMask(state, inst, i);
  return 15;
}

// State shared by both passes over one block. The use counts gathered in pass 0 guide pass 1, so
// the list must survive between them, and it is released only at the end.
struct BlockPass {
  BackendState* state;
  const SourceLegalisationServices* services;
  HwBlock* block;
  ConstantUseList uses;
  std::uint32_t pass;
  bool needsSecondPass;
};

// Runs the steps from cheapest to dearest, clearing a source's bit once it is settled, so that
// only the remaining sources reach the copies. The mask is computed afresh in each pass, so an
// instruction fully settled in pass 0 returns at once in pass 1.
void legaliseInstruction(BlockPass& walk, HwInstruction* inst) {
  BackendState* state = walk.state;
  const SourceLegalisationServices* services = walk.services;
  std::uint64_t mask = illegalSourceMask(state, services, inst);
  if (mask == 0) return;
  const SourcePair pair = exchangeablePair(state, inst, mask);

  // 2. Exchange.
  if (pair.present && (mask & bit(pair.first)) && !(mask & bit(pair.second)) &&
      isSourceLegalInSlot(state, services, inst, pair.first, inst, pair.second) &&
      isSourceLegalInSlot(state, services, inst, pair.second, inst, pair.first)) {
    // Both sources were tested in each other's slots beforehand. The second bit was already clear,
    // so only the first needs clearing.
    exchangePair(state, inst, pair);
    mask &= ~bit(pair.first);
  }
  // 3. Immediates from the bank.
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    if (!(mask & bit(i)) || inst->sources[i].registerType != REG_IMMEDIATE) continue;
    if (useBankForImmediate(state, services, inst, i, pair)) mask &= ~bit(i);
  }
  // 4. Constants that a secondary register holds.
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    if (!(mask & bit(i))) continue;
    const std::uint32_t type = inst->sources[i].registerType;
    if (type != REG_IMMEDIATE && type != REG_HARDWARE_CONSTANT) continue;
    if (useSecondaryRegister(state, services, walk.block, inst, i, pair)) mask &= ~bit(i);
  }
  // 5. Copies.
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    if (!(mask & bit(i))) continue;
    // Each way out below puts a temporary in this slot, so a slot that refuses temporaries cannot
    // be legalised.
    if (!isSourceOperandAllowed(state, inst, i, REG_TEMPORARY, NO_INDEX_REGISTER)) raiseBackendErrorInCore(state);
    if (readMask(state, services, inst, i) == 0) {
      // No channel is read, so the contents do not matter: a fresh temporary satisfies the slot
      // without a move to fill it.
      setSourceRegister(state, inst, i, REG_TEMPORARY, newTemporary(state), inst->sources[i].dataFormat);
      continue;
    }
    if (!isCopyableConstant(inst->sources[i])) {
      // These sources are copied at once and not shared, hence the null entry. Pass 0 settles
      // them, so meeting one in pass 1 is an internal error.
      if (walk.pass != 0) raiseBackendErrorInCore(state);
      copySourceToTemporary(state, walk.block, inst, i, nullptr);
      continue;
    }
    // Entries are held as indices, because looking up the partner may add to the list. The
    // reference to an entry is taken only after both lookups.
    const std::uint32_t own = findOrAddConstantUse(state, &walk.uses, &inst->sources[i]);
    std::int32_t partner = -1;
    if (pair.present && i == pair.first && i == 0) {
      const std::uint32_t other = pair.second;
      const HwArgument& otherArgument = inst->sources[other];
      if (isSourceLegalInSlot(state, services, inst, 0, inst, other) &&
          canUseSourceModifiers(state, inst, pair.second, isSourceNegated(state, inst, 0) != 0,
                                isSourceAbsolute(state, inst, 0) != 0) &&
          isCopyableConstant(otherArgument))
        partner = static_cast<std::int32_t>(findOrAddConstantUse(state, &walk.uses, &otherArgument));
    }
    // Pass 0 only counts and leaves the source as it is. A constant used by three instructions
    // reaches a count of 3, and pass 1 then makes one move for it and points the other two uses at
    // the same temporary.
    if (walk.pass == 0) {
      ++walk.uses.items[own].useCount;
      if (partner >= 0) ++walk.uses.items[partner].useCount;
      walk.needsSecondPass = true;
      continue;
    }
    // The constant's own existing copy is preferred. Otherwise the partner is chosen if it already
    // has a copy or has strictly more uses: counts of 1 and 3 choose the partner, while 2 and 2
    // keep the constant itself.
    ConstantUse& entry = walk.uses.items[own];
    if (entry.copy == nullptr && partner >= 0 &&
        (walk.uses.items[partner].copy != nullptr || walk.uses.items[partner].useCount > entry.useCount)) {
      exchangePair(state, inst, pair);
      copySourceToTemporary(state, walk.block, inst, 0, &walk.uses.items[partner]);
    } else {
      copySourceToTemporary(state, walk.block, inst, i, &walk.uses.items[own]);
    }
  }
}

void legaliseBlockCallback(BackendState* state, HwBlock* block, void* context) {
  legaliseSourcesInBlock(state, block, static_cast<const SourceLegalisationServices*>(context));
}

}  // namespace

// `source` and `sourceIndex` say where the argument is now, and `slot` says where on `inst` it
// would go. Exchanges can therefore be tested before anything is moved. Register type and index,
// immediate encoding and modifiers must all pass.
std::uint32_t isSourceLegalInSlot(BackendState* state, const SourceLegalisationServices* services,
                                  const HwInstruction* inst, std::uint32_t slot, const HwInstruction* source,
                                  std::uint32_t sourceIndex) {
  const HwArgument& argument = source->sources[sourceIndex];
  const std::uint32_t type = effectiveType(state, services, source, argument);
  if (!isSourceOperandAllowed(state, inst, slot, type, argument.indexType)) return 0;
  // A slot that accepts immediates may still be unable to encode this particular value, so the
  // value is tested as well.
  if (argument.registerType == REG_IMMEDIATE) {
    const std::uint32_t component = getSourceComponent(state, source, sourceIndex);
    if (!canEncodeImmediateOperand(state, inst, slot, component, argument.registerNumber)) return 0;
  }
  const bool negate = isSourceNegated(state, source, sourceIndex) != 0;
  const bool absolute = isSourceAbsolute(state, source, sourceIndex) != 0;
  return canUseSourceModifiers(state, inst, slot, negate, absolute) ? 1 : 0;
}

// The modifiers come from `sourceIndex` and the limits from `slot`, which differ when an exchange
// is being considered. A nonzero `negate` flips the current negate: a source already negated is
// then tested as not negated.
std::uint32_t canUseHardwareConstant(BackendState* state, const HwInstruction* inst, std::uint32_t slot,
                                     std::uint32_t sourceIndex, std::uint32_t bankIndex, std::uint32_t negate) {
  if (!isEncodableHardwareConstant(static_cast<std::int32_t>(bankIndex))) return 0;
  if (!isSourceOperandAllowed(state, inst, slot, REG_HARDWARE_CONSTANT, NO_INDEX_REGISTER)) return 0;
  bool negated = isSourceNegated(state, inst, sourceIndex) != 0;
  if (negate) negated = !negated;
  return canUseSourceModifiers(state, inst, slot, negated, isSourceAbsolute(state, inst, sourceIndex) != 0) ? 1
                                                                                                             : 0;
}

// Type, number and format together form the key, so the same constant in two formats gets two
// entries and two copies. A new entry starts with no uses and no copy; counting is left to the
// caller.
std::uint32_t findOrAddConstantUse(BackendState* state, ConstantUseList* list, const HwArgument* argument) {
  const std::uint32_t type = argument->registerType;
  if (type != REG_TEMPORARY && type != REG_HARDWARE_3 && type != REG_HARDWARE_CONSTANT && type != REG_IMMEDIATE)
    raiseBackendErrorInCore(state);
  for (std::uint32_t n = 0; n < list->count; ++n)
    if (list->items[n].registerType == type && list->items[n].registerNumber == argument->registerNumber &&
        list->items[n].dataFormat == argument->dataFormat)
      return n;
  list->push(state, ConstantUse{type, argument->registerNumber, argument->dataFormat, 0, nullptr});
  return list->count - 1;
}

// With an entry, the first call creates the move and later calls reuse its temporary. This relies
// on the block being walked from first to last: the move stands before the first instruction that
// needed it, and so before the later ones. With a null entry the copy is private to this source.
void copySourceToTemporary(BackendState* state, HwBlock* block, HwInstruction* inst, std::uint32_t sourceIndex,
                           ConstantUse* entry) {
  // Taken by value, since the source is handed to the move below while its format is still needed
  // for the final rewrite.
  const HwArgument argument = inst->sources[sourceIndex];
  if (entry != nullptr && entry->copy != nullptr) {
    const HwArgument& copied = entry->copy->destinations[0];
    if (copied.registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    setSourceRegister(state, inst, sourceIndex, REG_TEMPORARY, copied.registerNumber, argument.dataFormat);
    return;
  }
  // On cores with this feature, such registers are not expected here. Bank constant 5 (5 & 1 = 1)
  // raises the error while 4 passes; block-local registers 2 and 3 raise it while 0 and 1 pass.
  if (hasCoreFeature(state->core, 27) &&
      ((argument.registerType == REG_BLOCK_LOCAL && (argument.registerNumber & 2)) ||
       (argument.registerType == REG_HARDWARE_CONSTANT && (argument.registerNumber & 1))))
    raiseBackendErrorInCore(state);
  const std::uint32_t t = newTemporary(state);
  // An immediate of 127 still goes through a plain move, and 128 or more needs the immediate load.
  // The comparison is on the raw bits, so a float such as 0x3F800000 is wide.
  const bool wide = argument.registerType == REG_IMMEDIATE && argument.registerNumber > 127;
  HwInstruction* move = createInstruction(state);
  setOpcodeWithDestinations(state, move, wide ? HwOpcode::IMMEDIATE_LOAD : HwOpcode::MOVE, 1);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, t, argument.dataFormat);
  transferSourceArgument(state, move, 0, inst, sourceIndex);
  insertInstructionBefore(state, block, move, inst);
  // The move's own source must be legal as it stands, because nothing legalises the move at this
  // point.
  if (!isSourceOperandAllowed(state, move, 0, move->sources[0].registerType, move->sources[0].indexType))
    raiseBackendErrorInCore(state);
  // Recorded for later uses of the same constant in this block.
  if (entry != nullptr) entry->copy = move;
  setSourceRegister(state, inst, sourceIndex, REG_TEMPORARY, t, argument.dataFormat);
}

// The use list lives for one block only, so a copy is never shared with another block, where its
// move might not have run.
void legaliseSourcesInBlock(BackendState* state, HwBlock* block, const SourceLegalisationServices* services) {
  BlockPass walk{state, services, block, ConstantUseList(), 0, false};
  for (walk.pass = 0; walk.pass < 2; ++walk.pass) {
    // Without a counted constant, pass 0 has already settled the block.
    if (walk.pass == 1 && !walk.needsSecondPass) break;
    for (HwInstruction* inst = block->firstInstruction; inst;) {
      // The successor is read before the instruction is changed. New moves go in front of `inst`,
      // so the current pass does not visit them.
      HwInstruction* next = inst->blockNext;
      legaliseInstruction(walk, inst);
      inst = next;
    }
  }
  walk.uses.release(state);
}

void legaliseSourceOperands(BackendState* state, const SourceLegalisationServices* services) {
  // The cast only fits the callback's untyped context; `legaliseBlockCallback` restores the const.
  // `services` may be null, and the helpers then use their defaults.
  forEachBlock(state, nullptr, legaliseBlockCallback, 0, const_cast<SourceLegalisationServices*>(services));
}

}  // namespace vorna
