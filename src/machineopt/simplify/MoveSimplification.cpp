// Removal of moves by forwarding their value into its uses or by retargeting the
// definition of the value they copy.
#include "machineopt/simplify/MoveSimplification.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/phases/ProgramPhases.h"
#include "machineopt/simplify/OptimiserHelpers.h"

namespace vorna {

namespace {

// Removes a move either by making the readers of its destination read the copied value directly,
// or by making the instruction that computes the value write the move's destination itself.
// simplifyMove tries forwarding first and retargeting second. Both routes walk register chains,
// which link a register's definition to its uses, and both run twice with the same code: a test
// pass that only answers, then a pass that edits. Once editing has begun a refusal is a backend
// error, because half the uses may already be changed. Forwarding also accepts single-source
// operations, whose negation, absolute value, half selection or conversion mode must then be
// absorbed by each reader.
constexpr std::uint32_t CONSTANT_ZERO = 48;
constexpr std::uint32_t CONSTANT_ONE = 52;
constexpr std::uint32_t CONSTANT_HALF_ONES = 45;
constexpr std::uint32_t FORBIDS_COMPONENTS = 1u << 18;

bool isMoveOpcode(std::uint32_t opcode) {
  return opcode == HwOpcode::MOVE || opcode == HwOpcode::OPCODE_110_UNNAMED || opcode == HwOpcode::OPCODE_111_UNNAMED;
}

// The preservedSources array is itself optional, so it is tested before being indexed. The index
// is a destination number, not a source slot.
bool hasPreservedSource(const HwInstruction* inst, std::uint32_t d) {
  return inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr;
}

RegisterChain* chainOf(BackendState* state, const HwArgument* argument) {
  return findRegisterChainOrNone(state, argument->registerType, chainRegisterNumber(state, argument));
}

// Unlinking comes first because it needs inst->block and the instruction's links. References into
// inst, such as its operands, dangle after this call.
void deleteInstruction(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// A plain move leaves every modifier at zero, so it forwards its source unchanged. The two
// single-source opcodes keep their modifiers at different places: words 0 to 2 for SINGLE_SOURCE,
// and words 3 to 5 for HALF_SINGLE_SOURCE, where word 0 is the conversion mode.
ForwardedValue describeForwardedValue(BackendState* state, const HwInstruction* definition,
                                      InstructionWorklist* worklist) {
  ForwardedValue value;
  value.worklist = worklist;
  const std::uint32_t* p = paramWords(definition);
  if (definition->opcode == HwOpcode::SINGLE_SOURCE && p != nullptr) {
    value.negate = p[0];
    value.absolute = p[1];
    value.third = p[2];
    // A component is recorded only for a half-format source; the half flag then makes
    // substituteValueInUse apply it to each reading slot.
    if (definition->sources[0].dataFormat == FORMAT_HALF) {
      value.half = 1;
      value.component = getSourceComponent(state, definition, 0);
    }
  } else if (definition->opcode == HwOpcode::HALF_SINGLE_SOURCE && p != nullptr) {
    value.negate = p[3];
    value.absolute = p[4];
    value.third = p[5];
    value.conversionMode = p[0];
  }
  return value;
}

// Decides whether a value may take the place of a register used as an index. A value that is
// indexed itself is refused, as that would need a second level of indexing within one operand.
bool indexValueAllowed(BackendState* state, const HwArgument* value) {
  if (value->isIndexed()) return false;
  const std::uint32_t type = value->registerType;
  return (type == REG_TEMPORARY || type == REG_ARRAY_ELEMENT || type == REG_IMMEDIATE) &&
         !isArrayWithBackingNumber0Or4(state, value);
}

// The negation of a forwarded value moves into the operation a test wraps, whose sources
// carry no modifiers.
void negateWrappedSource(BackendState* state, HwInstruction* test, std::uint32_t slot, std::uint32_t absolute) {
  std::uint32_t* p = paramWords(test);
  // An absolute value cannot be expressed by changing the wrapped operation.
  // canCombineSourceModifiers refuses it beforehand, so meeting one here is an error.
  checkBackend(state, p != nullptr && absolute == 0 && slot < 2);
  switch (p[0]) {
    case HwOpcode::SINGLE_SOURCE: {
      // A test of -x becomes a test of 0 - x: the operand moves to slot 1 and the zero constant
      // takes slot 0 in the same data format.
      checkBackend(state, slot == 0 && test->sourceCount >= 2);
      transferSourceArgument(state, test, 1, test, 0);
      setSourceRegister(state, test, 0, REG_HARDWARE_CONSTANT, CONSTANT_ZERO, test->sources[1].dataFormat);
      p[0] = HwOpcode::SUBTRACT;
      break;
    }
    case HwOpcode::ADD:
      // (-x) + b is rewritten as b - x, so the negated operand must first move to slot 1. For a +
      // (-x) it is already there and only the opcode changes.
      if (slot == 0) swapSourceArguments(state, test, 0, test, 1);
      p[0] = HwOpcode::SUBTRACT;
      break;
    case HwOpcode::SUBTRACT:
      p[0] = HwOpcode::ADD;
      // (-x) - b equals -(x + b), so the sum has the opposite sign and the test code is mirrored.
      // For a - (-x) the result is a + x with the sign unchanged, and the code stays.
      if (slot == 0) p[3] = mirrorTestCode(state, p[3]);
      break;
    default: raiseBackendErrorInCore(state);
  }
}

bool modifiersFitAt(BackendState* state, const HwInstruction* user, const std::uint32_t slots[2],
                    const SourceSlotSet* set, const ForwardedValue* forwarded) {
  // Checks each forwarded slot at the position it would have after the exchange. With the pair {0,
  // 1}, source 0 is judged at slot 1 and source 1 at slot 0; with two SLOT_NONE entries each
  // source is judged where it stands.
  for (std::uint32_t i = 0; i < user->sourceCount; ++i) {
    if (!set->has(i)) continue;
    std::uint32_t target = i;
    if (i == slots[0]) target = slots[1];
    else if (i == slots[1]) target = slots[0];
    if (!canCombineSourceModifiers(state, user, target, i, set, forwarded)) return false;
  }
  return true;
}

}  // namespace

// Scans whole words: a capacity of 64 gives two words, while the inline form is the single word
// inlineBits.
bool SourceSlotSet::empty() const {
  const std::uint32_t n = words ? (capacity + 31) / 32 : 1;
  for (std::uint32_t w = 0; w < n; ++w)
    if ((words ? words[w] : inlineBits) != 0) return false;
  return true;
}

void initSourceSlotSet(BackendState* state, SourceSlotSet* set, std::uint32_t sourceCount) {
  *set = SourceSlotSet();
  // Up to 32 sources fit in inlineBits and need no allocation. For 40 sources, two words are
  // allocated and the capacity becomes 64. The words are cleared by hand before use, and the set
  // must later go through releaseSourceSlotSet.
  if (sourceCount <= 32) return;
  const std::uint32_t n = (sourceCount + 31) / 32;
  set->words = static_cast<std::uint32_t*>(allocateBackendMemory(state, n * sizeof(std::uint32_t)));
  for (std::uint32_t w = 0; w < n; ++w) set->words[w] = 0;
  set->capacity = n * 32;
}

void addSourceSlot(SourceSlotSet* set, std::uint32_t slot) {
  // A slot beyond the capacity is ignored silently, so the set must have been initialised with the
  // source count of the instruction it describes.
  if (slot >= set->capacity) return;
  (set->words ? set->words[slot / 32] : set->inlineBits) |= 1u << (slot % 32);
}

// Resetting the set drops the pointer to the freed words, so a second release does nothing.
void releaseSourceSlotSet(BackendState* state, SourceSlotSet* set) {
  if (set->words) freeBackendBlock(state, set->words);
  *set = SourceSlotSet();
}

bool isArrayWithBackingNumber0Or4(BackendState* state, const HwArgument* argument) {
  // The type test has to come first, because registerNumber is used as an array number only for
  // these two types.
  if (argument->registerType != REG_ARRAY_ELEMENT && argument->registerType != REG_ARRAY_IMMEDIATE) return false;
  const std::uint32_t kind = getIndexableArray(state, argument->registerNumber)->backingKind;
  return kind == 0 || kind == 4;
}

// The mapping is its own inverse: 2 gives 5 and 5 gives 2, so two negations restore the code.
// Codes 4 and 7 map to themselves, and a code outside 2 to 7 raises a backend error.
std::uint32_t mirrorTestCode(BackendState* state, std::uint32_t code) {
  switch (code) {
    case 2: return 5;
    case 3: return 6;
    case 4: return 4;
    case 5: return 2;
    case 6: return 3;
    case 7: return 7;
    default: raiseBackendErrorInCore(state);
  }
}

// Returns 1 only when the move has been deleted, after which the caller must not touch it. The
// operand references taken here point into the move and die with it.
std::uint32_t simplifyMove(BackendState* state, HwInstruction* move, InstructionWorklist* worklist) {
  checkBackend(state, isMoveOpcode(move->opcode) && move->destinationCount == 1);
  const HwArgument& destination = move->destinations[0];
  const HwArgument& source = move->sources[0];
  if (destination.registerType == REG_BLOCK_LOCAL || source.registerType == REG_BLOCK_LOCAL) return 0;
  // When the predicate does not hold, the destination takes the preserved value, so the source
  // alone does not describe the result.
  if (!isUnpredicated(move) && hasPreservedSource(move, 0)) return 0;
  HwArgument value = source;
  if (source.dataFormat == FORMAT_WHOLE && destination.dataFormat == FORMAT_PACKED) {
    // Immediate zero is the one value accepted across the whole-to-packed format difference; the
    // forwarded copy is relabelled as packed so that it matches the slots reading the destination.
    if (source.registerType != REG_IMMEDIATE || source.registerNumber != 0) return 0;
    value.dataFormat = FORMAT_PACKED;
  } else if (source.dataFormat != destination.dataFormat) {
    return 0;
  }
  // Source and destination are the same, so the move changes nothing and can go without looking at
  // any use.
  if (isSameArgument(&destination, &source)) {
    deleteInstruction(state, move);
    return 1;
  }
  if (destination.registerType != REG_INDEX && destination.registerType != REG_ARRAY_ELEMENT) {
    const HwArgument reg = destination;
    if (forwardValueAndRemoveDefinition(state, move->block, move, &value, &reg, worklist)) return 1;
  }
  // The first call only asks. The second repeats the checks and then edits, so nothing may change
  // the block between them.
  if (!retargetDefinitionOfMove(state, move->block, move, 1)) return 0;
  retargetDefinitionOfMove(state, move->block, move, 0);
  return 1;
}

std::uint32_t forwardValueAndRemoveDefinition(BackendState* state, HwBlock* block, HwInstruction* definition,
                                              const HwArgument* value, const HwArgument* reg,
                                              InstructionWorklist* worklist) {
  const ForwardedValue forwarded = describeForwardedValue(state, definition, worklist);
  if (reg->registerType != REG_TEMPORARY) return 0;
  RegisterChain* chain = chainOf(state, reg);
  // The register must be defined by destination 0 of this very instruction. Otherwise deleting the
  // instruction would leave the uses tied to another definition.
  checkBackend(state, chain != nullptr && chain->definition != nullptr);
  const ChainEntry* entry = chain->definition;
  checkBackend(state, entry->kind == ENTRY_DESTINATION && entry->owner == definition && entry->index == 0);
  if (value->registerType == REG_HARDWARE_9 || isArrayWithBackingNumber0Or4(state, value)) return 0;
  // The operands may live in the instruction that is about to be freed.
  const HwArgument valueCopy = *value;
  const HwArgument regCopy = *reg;
  // All uses are tested before the first is edited, so a refusal by the last reader leaves the
  // earlier ones as they were. The definition is removed only once no use depends on it.
  if (!substituteValueInUses(state, &valueCopy, &regCopy, &forwarded, 1, chain)) return 0;
  substituteValueInUses(state, &valueCopy, &regCopy, &forwarded, 0, chain);
  removeInstruction(state, block, definition);
  freeInstruction(state, definition);
  return 1;
}

// Takes the chain in runs of neighbouring entries with the same owner, so that an instruction
// reading the register in several slots is judged once with all those slots together. For x + x,
// slots 0 and 1 form one set.
std::uint32_t substituteValueInUses(BackendState* state, const HwArgument* value, const HwArgument* reg,
                                    const ForwardedValue* forwarded, std::uint32_t test, RegisterChain* chain) {
  ChainEntry* entry = chain->firstEntry;
  while (entry != nullptr) {
    // The definition is linked in the same chain as the uses and must be stepped over, here and
    // inside the run.
    if (entry == chain->definition) {
      entry = entry->next;
      continue;
    }
    HwInstruction* user = substitutableUser(state, entry, test);
    if (user == nullptr) return 0;
    SourceSlotSet slots;
    initSourceSlotSet(state, &slots, user->sourceCount);
    bool otherUse = false;
    bool possible = true;
    while (entry != nullptr && entry->owner == user) {
      // The successor is taken before the entry can be rewritten, since rewriting moves the entry
      // to another register.
      ChainEntry* next = entry->next;
      if (entry == chain->definition) {
        entry = next;
        continue;
      }
      switch (entry->kind) {
        case ENTRY_SOURCE: addSourceSlot(&slots, entry->index); break;
        case ENTRY_PRESERVED_SOURCE: otherUse = true; break;
        case ENTRY_PRESERVED_SOURCE_INDEX:
        case ENTRY_DESTINATION_INDEX:
        case ENTRY_SOURCE_INDEX:
          otherUse = true;
          if (!indexValueAllowed(state, value)) possible = false;
          break;
        default: raiseBackendErrorInCore(state);
      }
      // The register is replaced here, before substituteValueInUse runs. In the editing pass that
      // function therefore sees the new register in the slot, with the old format and modifiers
      // still to be adjusted.
      if (!test && possible) rewriteArgumentRegister(state, chain, entry, value);
      entry = next;
    }
    // Preserved sources and index registers have no place for modifiers or a half selection, so
    // only an unmodified value can be forwarded into them.
    if (possible && otherUse &&
        (forwarded->half || forwarded->negate || forwarded->absolute || forwarded->third ||
         value->dataFormat == FORMAT_HALF))
      possible = false;
    if (possible && !slots.empty())
      possible = substituteValueInUse(state, user, &slots, value, reg, forwarded, test) != 0;
    releaseSourceSlotSet(state, &slots);
    if (!possible) {
      // The editing pass must not get here, as the test pass has already accepted the same uses.
      checkBackend(state, test != 0);
      return 0;
    }
  }
  return 1;
}

std::uint32_t substituteValueInUse(BackendState* state, HwInstruction* user, const SourceSlotSet* slots,
                                   const HwArgument* value, const HwArgument* reg, const ForwardedValue* forwarded,
                                   std::uint32_t test) {
  (void)reg;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, user->opcode);
  for (std::uint32_t i = 0; i < user->sourceCount; ++i) {
    if (!slots->has(i)) continue;
    // Reading a selected half requires the user to be able to select a component in its slot. The
    // selection is written only in the editing pass.
    if (forwarded->half) {
      if (!hasDescriptorFlag9(user)) return 0;
      if ((descriptor.flags0 & FORBIDS_COMPONENTS) && (user->flags & INST_FLAG7)) return 0;
      if (!test) setSourceComponent(state, user, i, forwarded->component);
    }
    if (forwarded->conversionMode != 0 && !setSourceConversionMode(state, user, i, forwarded->conversionMode, test))
      return 0;
    if (test) {
      // A selected 16-bit half brings its own format into the slot; any other value whose
      // format the slot does not read stays where it is.
      if (!forwarded->half && value->dataFormat != FORMAT_UNSETTLED &&
          value->dataFormat != user->sources[i].dataFormat)
        return 0;
    } else {
      HwArgument& slot = user->sources[i];
      // The slot may have read half of the old register, while the new register type has no half
      // format. The format is then changed to a word, and a component selection left behind would
      // no longer apply.
      if (slot.dataFormat == FORMAT_HALF && !registerTypeAllowsHalfFormat(slot.registerType)) {
        slot.dataFormat = FORMAT_WORD;
        if (getSourceModifiers(state, user, i) != nullptr) clearSourceComponent(state, user, i);
      }
      if (slot.registerType == REG_HARDWARE_CONSTANT && slot.registerNumber == CONSTANT_HALF_ONES)
        slot.registerNumber = CONSTANT_ONE;
    }
  }
  if (!forwarded->negate && !forwarded->absolute) {
    if (test) return 1;
    if (forwarded->worklist) queueInstructionOnce(state, forwarded->worklist, user);
    // Packing the same zero or one constant into both halves, with all four mask bits set, yields
    // just that constant, so the pack becomes a move that can be simplified in turn.
    if (user->opcode == HwOpcode::HALF_PACK && user->writeMasks && user->writeMasks[0] == 0xF) {
      const HwArgument& a = user->sources[0];
      const HwArgument& b = user->sources[1];
      if (a.registerType == REG_HARDWARE_CONSTANT && isSameArgument(&a, &b) &&
          (a.registerNumber == CONSTANT_ONE || a.registerNumber == CONSTANT_ZERO))
        setOpcode(state, user, HwOpcode::MOVE);
    }
    return 1;
  }
  // Modifiers: in place, or with the instruction's exchangeable pair exchanged.
  const std::uint32_t none[2] = {SLOT_NONE, SLOT_NONE};
  const std::uint32_t* pair = nullptr;
  bool exchange = false;
  // The sources are exchanged only if the modifiers do not fit where they are, and only if the
  // exchange moves at least one forwarded slot.
  if (!modifiersFitAt(state, user, none, slots, forwarded)) {
    if (!getCommutablePair(state, user, &pair) || pair == nullptr || !(slots->has(pair[0]) || slots->has(pair[1])))
      return 0;
    if (!modifiersFitAt(state, user, pair, slots, forwarded)) return 0;
    exchange = true;
  }
  if (test) return 1;
  // The set must follow the sources through the exchange. With pair {0, 1} and only slot 0
  // forwarded, placed changes from {0} to {1}; with both forwarded it stays {0, 1}.
  SourceSlotSet placed = *slots;
  if (exchange) {
    swapSourcesOfInstruction(state, user, pair[0], pair[1]);
    const bool first = slots->has(pair[0]);
    const bool second = slots->has(pair[1]);
    placed.inlineBits &= ~((1u << pair[0]) | (1u << pair[1]));
    if (first) addSourceSlot(&placed, pair[1]);
    if (second) addSourceSlot(&placed, pair[0]);
  }
  if (user->opcode == HwOpcode::TEST) {
    // A wrapped addition or subtraction may exchange its sources as the negation moves.
    std::uint32_t pending = placed.inlineBits & 3u;
    while (pending != 0) {
      const std::uint32_t slot = (pending & 1u) ? 0 : 1;
      pending &= ~(1u << slot);
      if (!forwarded->negate && !forwarded->absolute) continue;
      const std::uint32_t wrapped = paramWords(user)[0];
      negateWrappedSource(state, user, slot, forwarded->absolute);
      // Negating slot 0 of an addition swapped the sources, so the operand still waiting is now in
      // slot 0. For (-x) + (-y), the first step gives (-y) - x, and the second gives y + x with
      // the test code mirrored.
      if (wrapped == HwOpcode::ADD && slot == 0 && (pending & 2u)) pending = 1u;
    }
  } else {
    SourceModifiers outer{forwarded->negate, forwarded->absolute, 0};
    for (std::uint32_t i = 0; i < user->sourceCount; ++i)
      if (placed.has(i)) applySourceModifiers(state, user, i, &outer);
  }
  // With no modifier left and no half selected, the operation is a plain copy. Making it a move
  // before queueing lets the worklist treat it as one.
  if (user->opcode == HwOpcode::SINGLE_SOURCE && !hasSourceModifier(state, user, 0) &&
      user->sources[0].dataFormat != FORMAT_HALF)
    setOpcode(state, user, HwOpcode::MOVE);
  if (forwarded->worklist) queueInstructionOnce(state, forwarded->worklist, user);
  return 1;
}

// Merges the forwarded modifiers with those present at targetSlot and asks whether the result can
// be encoded there. sourceSlot only decides whether the forwarded ones take part.
std::uint32_t canCombineSourceModifiers(BackendState* state, const HwInstruction* user, std::uint32_t targetSlot,
                                        std::uint32_t sourceSlot, const SourceSlotSet* slots,
                                        const ForwardedValue* forwarded) {
  SourceModifiers combined{0, 0, 0};
  if (const SourceModifiers* own = getSourceModifiers(state, user, targetSlot)) combined = *own;
  if (slots->has(sourceSlot)) {
    const SourceModifiers outer{forwarded->negate, forwarded->absolute, 0};
    combineSourceModifiers(&combined, &outer);
  }
  if (user->opcode == HwOpcode::TEST) {
    if (combined.absolute) return 0;
    if (!combined.negate) return 1;
    const std::uint32_t wrapped = paramWords(user)[0];
    // These three opcodes are the ones negateWrappedSource can rewrite; any other raises an error
    // there, so the two lists must stay in step.
    return wrapped == HwOpcode::SINGLE_SOURCE || wrapped == HwOpcode::ADD || wrapped == HwOpcode::SUBTRACT ? 1 : 0;
  }
  return canUseSourceModifiers(state, user, targetSlot, combined.negate != 0, combined.absolute != 0) ? 1 : 0;
}

// Grows the range just enough to include inst. An empty range starts with inst at both ends, and
// after that all instructions must come from the same block, since order is compared within it.
void widenInstructionRange(BackendState* state, InstructionRange* range, HwInstruction* inst) {
  if (range->first == nullptr) {
    range->first = range->last = inst;
    return;
  }
  checkBackend(state, inst->block == range->first->block);
  if (compareInstructionOrder(inst, range->first) < 0) range->first = inst;
  if (compareInstructionOrder(inst, range->last) > 0) range->last = inst;
}

std::uint32_t retargetDefinitionOfMove(BackendState* state, HwBlock* block, HwInstruction* move,
                                       std::uint32_t test) {
  // Both operands are copied because d is still needed after the move has given up its
  // destination.
  const HwArgument d = move->destinations[0];
  const HwArgument t = move->sources[0];
  const bool fail = false;
  // Refusing is a normal answer in the test pass. In the editing pass it raises a backend error,
  // since the caller has already been told that the change is possible.
  auto refuse = [&]() -> std::uint32_t {
    checkBackend(state, test != 0);
    return 0;
  };
  (void)fail;
  if (!isUnpredicated(move) || hasPreservedSource(move, 0) || d.registerType == REG_BLOCK_LOCAL ||
      t.registerType != REG_TEMPORARY)
    return refuse();
  const bool dIsTemporary = d.registerType == REG_TEMPORARY;
  // Temporaries to rename, as register numbers; a small list kept in the arena.
  std::uint32_t capacity = 8;
  std::uint32_t count = 1;
  auto* pending = static_cast<std::uint32_t*>(allocateBackendMemory(state, capacity * sizeof(std::uint32_t)));
  pending[0] = t.registerNumber;
  // Numbers already listed are skipped, which also ends the search when preserved sources lead
  // back to a known temporary. The ninth distinct number moves the list to a block of 16. The
  // lambda captures pending by reference, so the outer loop sees the new block.
  auto push = [&](std::uint32_t number) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (pending[i] == number) return;
    if (count == capacity) {
      auto* grown =
          static_cast<std::uint32_t*>(allocateBackendMemory(state, 2 * capacity * sizeof(std::uint32_t)));
      for (std::uint32_t i = 0; i < count; ++i) grown[i] = pending[i];
      freeBackendBlock(state, pending);
      pending = grown;
      capacity *= 2;
    }
    pending[count++] = number;
  };
  InstructionRange range;
  std::uint32_t result = 1;
  // count can grow during the loop: a temporary tied to another through a preserved source is
  // added and then goes through the same checks.
  for (std::uint32_t k = 0; k < count && result; ++k) {
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, pending[k]);
    if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION) {
      result = 0;
      break;
    }
    ChainEntry* definition = chain->definition;
    auto* defining = static_cast<HwInstruction*>(definition->owner);
    const std::uint32_t di = definition->index;
    const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, defining->opcode);
    // The definition must lie in the move's block and its destination must accept d. Opcodes with
    // either of these descriptor flags need exactly one destination; for the others only
    // destination 0 can be retargeted.
    if (defining->block != block ||
        !isDestinationOperandAllowed(state, defining, di, d.registerType, d.indexType) ||
        ((descriptor.flags0 & 0x20040u) ? defining->destinationCount != 1 : di != 0)) {
      result = 0;
      break;
    }
    // An instruction that keeps part of an older value will find that value in d only if the older
    // value is written to d as well. The kept register therefore joins the list, and one that is
    // not a temporary cannot be renamed.
    if (!dIsTemporary && hasPreservedSource(defining, di)) {
      const HwArgument* kept = defining->preservedSources[di];
      if (kept->registerType != REG_TEMPORARY) {
        result = 0;
        break;
      }
      push(kept->registerNumber);
    }
    // Uses first: every one must lie in the block and accept d.
    for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (entry == definition) continue;
      if (entry->kind < ENTRY_PRESERVED_SOURCE || entry->kind > ENTRY_PREDICATE) {
        result = 0;
        break;
      }
      auto* user = static_cast<HwInstruction*>(entry->owner);
      if (user->block != block) {
        result = 0;
        break;
      }
      if (isIndexUseEntryKind(entry->kind)) {
        // The same limits as for forwarding into an index: d may not be indexed itself and must be
        // of a type usable as an index.
        if (d.isIndexed() || !(d.registerType == REG_TEMPORARY || d.registerType == REG_ARRAY_ELEMENT ||
                               d.registerType == REG_IMMEDIATE)) {
          result = 0;
          break;
        }
      } else if (entry->kind == ENTRY_SOURCE) {
        // The move's own read of t needs no check, because the move is deleted.
        if (user != move && !isSourceOperandAllowed(state, user, entry->index, d.registerType, d.indexType)) {
          result = 0;
          break;
        }
      } else if (entry->kind == ENTRY_PRESERVED_SOURCE) {
        // The user carries this value on into its own destination, so that temporary has to become
        // d too.
        const HwArgument& written = user->destinations[entry->index];
        if (written.registerType == REG_TEMPORARY) push(written.registerNumber);
      } else {
        result = 0;
        break;
      }
      // The move stays out of the range, so the range covers only the instructions that will write
      // or read d afterwards.
      if (user != move) widenInstructionRange(state, &range, user);
    }
    if (result) widenInstructionRange(state, &range, defining);
  }
  if (result && !dIsTemporary && test) {
    // Nothing else in the span may write d or its index register.
    for (HwInstruction* inst = range.first; inst != nullptr; inst = inst->blockNext) {
      if (inst != move) {
        if (findDestinationWriteMask(inst, &d) != 0) result = 0;
        // If the index register changed within the span, the same operand d would name different
        // elements at different instructions.
        if (d.isIndexed()) {
          HwArgument index;
          index.registerType = d.indexType;
          index.registerNumber = d.indexNumber;
          if (findDestinationWriteMask(inst, &index) != 0) result = 0;
        }
      }
      // The exit test follows the checks, so range.last is examined too.
      if (inst == range.last || !result) break;
    }
  }
  if (!result) {
    freeBackendBlock(state, pending);
    return refuse();
  }
  if (test) {
    freeBackendBlock(state, pending);
    return 1;
  }
  // The real pass: every definition writes d, every use reads it. The move gives up its
  // definition of d first: a temporary in single-definition form takes no second one.
  removeDestinationEntries(state, move, 0);
  for (std::uint32_t k = 0; k < count; ++k) {
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, pending[k]);
    checkBackend(state, chain != nullptr && chain->definition != nullptr);
    ChainEntry* definition = chain->definition;
    auto* defining = static_cast<HwInstruction*>(definition->owner);
    const std::uint32_t di = definition->index;
    // Uses are redirected while the definition is still linked, because the loop recognises it by
    // its pointer. The move's own read is left for its deletion to clear.
    for (ChainEntry* entry = chain->firstEntry; entry;) {
      ChainEntry* next = entry->next;
      if (entry != definition && entry->owner != move) rewriteArgumentRegister(state, chain, entry, &d);
      entry = next;
    }
    HwArgument written = d;
    // Only the register changes: the defining instruction keeps its own result format instead of
    // taking the move's.
    written.dataFormat = defining->destinations[di].dataFormat;
    setDestination(state, defining, di, &written);
  }
  freeBackendBlock(state, pending);
  deleteInstruction(state, move);
  return 1;
}

}  // namespace vorna
