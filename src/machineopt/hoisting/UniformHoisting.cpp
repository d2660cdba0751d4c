// Hoisting of program-uniform instructions into the secondary update program. A hoisted
// instruction keeps its destination temporary: the temporary is bound to secondary
// registers, so its readers in the main program read what the update program left there.
// A repeat of an instruction hoisted before is not hoisted again: its readers take the
// first one's result and it goes.
#include "machineopt/hoisting/UniformHoisting.h"

#include "machine/AllocatorServices.h"
#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/SecondaryRegisterFile.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/hoisting/SecondaryHoisting.h"
#include "machineopt/redundancy/RedundantInstructions.h"
#include "machineopt/simplify/VectorMoveFolding.h"
#include "target/FeatureRegistry.h"

namespace vorna {

namespace {

[[noreturn]] void fail(BackendState* state, const char* message) {
  raiseBackendError(state, 8, message, __FILE__, __LINE__);
}

constexpr std::uint32_t MAX_HOISTED_DESTINATIONS = 64;
constexpr std::uint32_t ALL_CHANNELS = 0xF;
constexpr std::uint32_t ANY_SECONDARY_INDEX = 0xFFFFFFFFu;
// Descriptor word 1: an opcode whose parameter block holds an opcode of its own (bit 12),
// and bit 16, set for opcodes that keep their place.
constexpr std::uint32_t NOT_HOISTED_FLAGS1 = OPCODE1_COMMUTES_AS_PARAM_OPCODE | (1u << 16);

// The product moves as a whole vector, in the bound form the vector passes after this one
// read, which sizes 32-bit and 16-bit values only; other vector instructions, and products
// of packed or whole-register values, move as any other instruction does.
bool isHoistedAsVector(const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::VECTOR_MULTIPLY) return false;
  const std::uint32_t format = inst->destinationCount == 1 ? inst->destinations[0].dataFormat : FORMAT_WORD;
  return format == FORMAT_WORD || format == FORMAT_HALF;
}

bool isUpdateProgramBlock(const BackendState* state, const HwBlock* block) {
  return owningFunction(block) == state->secondaryUpdateFunction;
}

bool readsOnlyProgramConstants(BackendState* state, const HwInstruction* inst) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const HwArgument& source = inst->sources[i];
    if (source.registerType == REG_NONE) continue;
    if (!isProgramConstantOperand(state, &source)) return false;
  }
  // A partial write reads the channels it keeps.
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument* kept = inst->preservedSources ? inst->preservedSources[d] : nullptr;
    if (kept != nullptr && !isProgramConstantOperand(state, kept)) return false;
  }
  return true;
}

bool hasNoDestinationRegister(const HwArgument& destination) {
  return destination.registerType == REG_NONE || destination.registerType == REG_NO_CHANNELS;
}

// Whether the value's binding is a vector one: as its register is accessed, or, while
// that is not settled, as its instruction writes it.
bool isVectorValue(BackendState* state, const HwInstruction* inst, const RegisterChain* chain) {
  if (chain->accessKind == VECTOR_ACCESS || chain->accessKind == SCALAR_ACCESS) return chain->accessKind == VECTOR_ACCESS;
  return (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0;
}

// The destination is a temporary that this instruction alone defines and that only
// instruction operands read: binding it to secondary registers leaves every reader reading
// the same value. Readers through an index, a register group or a function slot keep it
// in the main program.
bool canBindDestination(BackendState* state, const HwInstruction* inst, std::uint32_t d) {
  const HwArgument& destination = inst->destinations[d];
  if (destination.registerType != REG_TEMPORARY || destination.isIndexed()) return false;
  if (inst->liveMasks[d] == 0) return false;
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, destination.registerNumber);
  if (info == nullptr || info->chain == nullptr || info->binding != nullptr) return false;
  const RegisterChain* chain = info->chain;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (isDefinitionEntry(entry)) {
      if (entry->kind != ENTRY_DESTINATION || entry->owner != inst) return false;
      continue;
    }
    if (entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_PRESERVED_SOURCE) return false;
    if (getChainEntryInstruction(entry)->block == nullptr) return false;
  }
  // A vector value takes four 32-bit, two 16-bit or two packed registers, or the one
  // register of a whole-register value; a scalar takes one register (two when packed).
  (void)chain;
  return destination.dataFormat == FORMAT_WORD || destination.dataFormat == FORMAT_HALF ||
         destination.dataFormat == FORMAT_PACKED || destination.dataFormat == FORMAT_WHOLE;
}

// Whether a 32-bit source is read from channel x up to channel z, not w: for the channels of
// one register pair of a 32-bit result (the conversion to 32-bit registers halves such a
// result by pairs), or for all the channels of a result of another format, which is not
// halved. The grouping of sources reads a whole vector as a run of four registers and a
// pair as one, but x to z through a slot that reaches one pair only from a block-local
// register or from a copy the update program makes for the main program; neither serves an
// instruction of the update program itself. Slots that reach both pairs count too: the
// legalisation of sources may exchange a source into a narrower slot.
bool readsThreeChannelRunOfWord(BackendState* state, const HwInstruction* inst) {
  if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) == 0 || inst->params == nullptr)
    return false;
  const std::uint32_t* words = paramWords(inst);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  constexpr std::uint32_t MAX_DESTINATIONS = 4;
  if (inst->destinationCount == 0 || inst->destinationCount > MAX_DESTINATIONS) return true;
  const bool halved = inst->destinationCount == 1 && inst->destinations[0].dataFormat == FORMAT_WORD;
  for (std::uint32_t k = 0; k < count && k < 4; ++k) {
    if (words[VP_FORMAT + k] != FORMAT_WORD) continue;
    for (const std::uint32_t pair : {0x3u, 0xCu, ALL_CHANNELS}) {
      if (halved == (pair == ALL_CHANNELS)) continue;
      std::uint32_t needed[MAX_DESTINATIONS] = {};
      bool any = false;
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
        needed[d] = inst->writeMasks[d] & inst->liveMasks[d] & pair;
        any = any || needed[d] != 0;
      }
      if (!any) continue;
      // The lanes the source supplies, through its swizzle: an immediate vector's channel
      // records are registers of their own, read where the swizzle selects them.
      std::uint32_t lanes = 0;
      getSourceReadChannelsForMask(state, inst, VECTOR_SOURCE_ARGUMENTS * k, needed, &lanes, nullptr);
      std::uint32_t read = 0;
      const bool upper = ((words[VP_UPPER_PAIR] >> k) & 1) != 0;
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (((lanes >> c) & 1) == 0) continue;
        std::uint32_t selector = swizzleSelector(words[VP_SWIZZLE + k], c);
        if (selector > 3) continue;
        if (upper && selector < 2) selector += 2;
        read |= 1u << selector;
      }
      if ((read & 1u) != 0 && (read & 4u) != 0 && (read & 8u) == 0) return true;
    }
  }
  return false;
}

std::uint32_t secondaryRegistersNeeded(BackendState* state, const HwInstruction* inst) {
  std::uint32_t total = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& destination = inst->destinations[d];
    if (hasNoDestinationRegister(destination)) continue;
    std::uint32_t size = 0;
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, destination.registerNumber);
    rebindSecondaryRegister(state, &destination, isVectorValue(state, inst, chain) ? 1 : 0, inst->liveMasks[d], 1,
                            &size);
    total += size;
  }
  return total;
}

bool hasRoomFor(BackendState* state, std::uint32_t count) {
  const AllocatorServices* services = getAllocatorServices(state, true);
  checkBackend(state, services->hasSecondaryRegisterRoom != nullptr);
  return services->hasSecondaryRegisterRoom(state, ANY_SECONDARY_INDEX, count, 1) != 0;
}

bool isSecondaryRegisterLeft(BackendState* state) {
  return state->secondaryRegistersUsed < getSecondaryRegisterFile(state)->limit;
}

void moveToUpdateProgram(BackendState* state, HwBlock* secondaryBlock, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  insertInstructionBefore(state, secondaryBlock, inst, nullptr);
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument destination = inst->destinations[d];
    if (hasNoDestinationRegister(destination)) continue;
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, destination.registerNumber);
    if (!rebindSecondaryRegister(state, &destination, isVectorValue(state, inst, chain) ? 1 : 0,
                                 inst->liveMasks[d], 0, nullptr))
      fail(state, "hoisted destination finds no secondary register");
  }
}

// A vector value's binding keeps the channels it was made with: a repeat stands in for the
// earlier value only when that binding delivers every channel the repeat's readers read.
bool repeatsVectorValue(const HwInstruction* inst, const HwInstruction* earlier) {
  return earlier->block != nullptr && earlier->destinations[0].registerType == REG_TEMPORARY &&
         (inst->liveMasks[0] & ~earlier->liveMasks[0]) == 0;
}

bool isBoundTemporary(BackendState* state, std::uint32_t number) {
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, number);
  return info != nullptr && info->binding != nullptr;
}

// Binds the channels `channels` of a hoisted result for readers in the main program: an
// existing binding is widened, and a result that lost its binding gets one again (the
// binding of a result goes when the one instruction reading it is hoisted after it, and a
// repeat met later hands its own readers over to that result). With `checkOnly` nothing
// changes; `size` receives the registers a new binding takes.
std::uint32_t bindForMainProgram(BackendState* state, const HwInstruction* inst, std::uint32_t d,
                                 std::uint32_t channels, bool checkOnly, std::uint32_t* size) {
  const HwArgument& result = inst->destinations[d];
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, result.registerNumber);
  checkBackend(state, chain != nullptr);
  return rebindSecondaryRegister(state, &result, isVectorValue(state, inst, chain) ? 1 : 0, channels,
                                 checkOnly ? 1 : 0, size);
}

// The readers of `inst`'s results read those of `earlier`, an equal instruction hoisted
// before; 1 when they could and `inst` was removed.
std::uint32_t replaceByEarlier(BackendState* state, HwInstruction* inst, HwInstruction* earlier) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (hasNoDestinationRegister(inst->destinations[d])) continue;
    if (earlier->destinations[d].registerType != REG_TEMPORARY) return 0;
  }
  // Both write and keep the same channels; the earlier binding must deliver the channels
  // either one's readers read. Every binding is priced before anything changes: a repeat
  // whose readers the earlier result cannot reach stays to be hoisted on its own.
  auto rebound = [&](std::uint32_t d) {
    return (inst->liveMasks[d] & ~earlier->liveMasks[d]) != 0 ||
           !isBoundTemporary(state, earlier->destinations[d].registerNumber);
  };
  {
    const std::uint32_t used = state->secondaryRegistersUsed;
    bool fits = true;
    for (std::uint32_t d = 0; d < inst->destinationCount && fits; ++d) {
      if (hasNoDestinationRegister(inst->destinations[d]) || !rebound(d)) continue;
      std::uint32_t size = 0;
      fits = bindForMainProgram(state, earlier, d, earlier->liveMasks[d] | inst->liveMasks[d], true, &size) != 0;
      state->secondaryRegistersUsed += size;
    }
    state->secondaryRegistersUsed = used;
    if (!fits) return 0;
  }
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& mine = inst->destinations[d];
    if (hasNoDestinationRegister(mine)) continue;
    if (rebound(d)) {
      earlier->liveMasks[d] |= inst->liveMasks[d];
      if (!bindForMainProgram(state, earlier, d, earlier->liveMasks[d], false, nullptr))
        fail(state, "the binding of a hoisted result cannot take the channels of its repeat");
    }
    if (substituteRegisterUses(state, &mine, &earlier->destinations[d], true, false, false) == 0)
      fail(state, "the readers of a repeated hoisted result cannot read the first result");
  }
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
  return 1;
}

// The channels of a temporary that anything outside the update program reads; a reader
// whose channels are not known counts as reading all of them.
std::uint32_t channelsReadOutsideUpdateProgram(BackendState* state, const RegisterChain* chain,
                                               const void* bindingGroup) {
  std::uint32_t mask = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (isDefinitionEntry(entry)) {
      if (entry->kind == ENTRY_IMPLICIT_DEFINITION && entry->owner == bindingGroup) continue;
      if (entry->kind != ENTRY_DESTINATION) return ALL_CHANNELS;
      const HwInstruction* definer = getChainEntryInstruction(entry);
      if (definer->block == nullptr || !isUpdateProgramBlock(state, definer->block))
        fail(state, "bound register defined outside the update program");
      continue;
    }
    if (entry->kind == ENTRY_IMPLICIT_USE && entry->owner == bindingGroup) continue;
    if (!isInstructionEntryKind(entry->kind)) return ALL_CHANNELS;
    const HwInstruction* reader = getChainEntryInstruction(entry);
    if (reader->block != nullptr && isUpdateProgramBlock(state, reader->block)) continue;
    mask |= getChainEntryReadMask(state, entry);
  }
  return mask & ALL_CHANNELS;
}

// A computed value that only the update program reads needs no secondary register: its
// binding goes. Loaded values stay bound whoever reads them (the update program reads
// them through their binding too), and so do computed values read outside in part.
void dropUndeliveredBindings(BackendState* state) {
  SecondaryRegisterFile* file = state->secondaryRegisterFile;
  if (file == nullptr) return;
  const AllocatorServices* services = getAllocatorServices(state, true);
  checkBackend(state, services->prune != nullptr && services->setUpdateProgramLiveOut != nullptr);
  HwBlock* exit = state->secondaryUpdateFunction ? state->secondaryUpdateFunction->exitBlock : nullptr;
  for (ConstantBinding* binding = file->bindingHead; binding;) {
    ConstantBinding* next = binding->next;
    const RegisterArray* array = binding->array;
    if (binding->kind == BINDING_COMPUTED && binding->inRange == 0 && array != nullptr && array->count == 1) {
      const std::uint32_t temporary = array->elementNumbers[0];
      const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
      if (chain != nullptr && channelsReadOutsideUpdateProgram(state, chain, array) == 0) {
        services->setUpdateProgramLiveOut(state, REG_TEMPORARY, temporary, 0);
        if (exit != nullptr && exit->registers != nullptr)
          setRegisterChannels(state, exit->registers, REG_TEMPORARY, temporary, 0, 0);
        services->prune(state, binding);
      }
    }
    binding = next;
  }
}

bool isUnexportOptionOn(const BackendState* state) {
  return state->hostCallbacks != nullptr &&
         state->hostCallbacks->isOptionEnabled(state->host, UNEXPORT_SECONDARY_ATTRIBUTES) != 0;
}

// The values hoisted before that only `inst` read, which now reads them inside the update
// program, need no secondary register any more: their bindings go.
void unexportSoleReadSources(BackendState* state, const HwInstruction* inst) {
  const AllocatorServices* services = getAllocatorServices(state, true);
  checkBackend(state, services->setUpdateProgramLiveOut != nullptr);
  HwBlock* exit = state->secondaryUpdateFunction->exitBlock;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const HwArgument& source = inst->sources[i];
    if (source.registerType != REG_TEMPORARY || source.isIndexed()) continue;
    RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, source.registerNumber);
    if (info == nullptr || info->chain == nullptr || info->binding == nullptr) continue;
    ConstantBinding* binding = info->binding;
    if (binding->kind != BINDING_COMPUTED) continue;
    bool onlyThisReader = true;
    for (const ChainEntry* entry = info->chain->firstEntry; entry && onlyThisReader; entry = entry->next) {
      if (isDefinitionEntry(entry)) continue;
      // The binding's own group entries are not readers.
      if ((entry->kind == ENTRY_IMPLICIT_USE || entry->kind == ENTRY_IMPLICIT_DEFINITION) &&
          entry->owner == binding->array)
        continue;
      onlyThisReader = isInstructionEntryKind(entry->kind) && getChainEntryInstruction(entry) == inst;
    }
    if (!onlyThisReader) continue;
    services->setUpdateProgramLiveOut(state, REG_TEMPORARY, source.registerNumber, 0);
    if (exit->registers != nullptr) setRegisterChannels(state, exit->registers, REG_TEMPORARY, source.registerNumber, 0, 0);
    removeConstantBinding(state, binding);
  }
}

// A multiply-add whose factors are fixed for the program and whose addend is not: the
// update program computes the product once, into a secondary register, and the main
// program adds the addend to it. An equal product hoisted before serves again.
std::uint32_t hoistProductOfMultiplyAdd(BackendState* state, HwBlock* secondaryBlock, HwInstruction* inst,
                                        IntrusiveList* hoisted) {
  if (inst->destinationCount != 1 || inst->sourceCount != 3) return 0;
  if (inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr) return 0;
  for (std::uint32_t i = 0; i < 3; ++i)
    if (hasSourceModifier(state, inst, i)) return 0;
  const std::uint32_t format = inst->destinations[0].dataFormat;
  const std::uint32_t written = inst->writeMasks[0];
  // A 32-bit value or 16-bit values: one secondary register either way.
  if ((format != FORMAT_WORD && format != FORMAT_HALF) || written == 0) return 0;
  const bool halves = inst->opcode == HwOpcode::HALF_MULTIPLY_ADD;
  // The product lies where the multiply-add wrote: a pair operation reads it in place; a
  // single 16-bit result is read from the half it took (component 2 the high half).
  std::uint32_t productComponent = 0;
  if (!halves && format == FORMAT_HALF) {
    if (written != 0x3 && written != 0xC) return 0;
    productComponent = written == 0xC ? 2 : 0;
  }

  HwInstruction* product = createInstruction(state);
  setOpcodeWithDestinations(state, product, halves ? HwOpcode::HALF_MULTIPLY : HwOpcode::MULTIPLY, 1);
  for (std::uint32_t i = 0; i < 2; ++i) {
    setSourceArgument(state, product, i, &inst->sources[i]);
    copySourceParams(state, product, i, inst, i);
  }
  const std::uint32_t value = newTemporary(state);
  setDestinationRegister(state, product, 0, REG_TEMPORARY, value, format);
  product->writeMasks[0] = written;
  product->liveMasks[0] = written;

  IntrusiveList* list = &hoisted[product->opcode];
  HwArgument result = product->destinations[0];
  HwInstruction* earlier = findOrInsertEqualInstruction(state, list, product, false);
  HwInstruction* added = nullptr;
  // An equal product whose binding went still serves once it is bound again.
  if (earlier != nullptr && earlier->destinations[0].registerType == REG_TEMPORARY &&
      (earlier->liveMasks[0] & written) == written &&
      (isBoundTemporary(state, earlier->destinations[0].registerNumber) ||
       bindForMainProgram(state, earlier, 0, earlier->liveMasks[0], false, nullptr))) {
    result = earlier->destinations[0];
    freeInstruction(state, product);
  } else {
    if (!hasRoomFor(state, 1)) {
      freeInstruction(state, product);
      return 0;
    }
    appendInstruction(state, secondaryBlock, product);
    if (!rebindSecondaryRegister(state, &product->destinations[0], 0, written, 0, nullptr))
      fail(state, "hoisted product finds no secondary register");
    if (earlier == nullptr) findOrInsertEqualInstruction(state, list, product, true);
    added = product;
  }

  // The addend reads as it did; the product where the multiply-add wrote its result.
  copySourceWithModifiers(state, inst, 0, inst, 2);
  setSourceRegister(state, inst, 1, REG_TEMPORARY, result.registerNumber, format);
  setSourceComponent(state, inst, 1, productComponent);
  changeOpcodeKeepingParams(state, inst, halves ? HwOpcode::HALF_ADD : HwOpcode::ADD);
  // Now that the product alone reads the factors, values hoisted before may go unexported.
  if (added != nullptr && isUnexportOptionOn(state)) unexportSoleReadSources(state, added);
  return 1;
}

// On cores that keep secondary registers above a reserved base, the indices the hoisted
// values reached past that base move from the free count into the reservation.
void reserveIndicesInUse(BackendState* state) {
  if (!hasCoreFeature(state->core, 14)) return;
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  if (file->highestInUse <= file->reservedBase) return;
  const std::uint32_t excess = file->highestInUse - file->reservedBase;
  if (excess > file->limit) fail(state, "secondary indices in use exceed the limit");
  file->limit -= excess;
  file->reservedBase += excess;
}

}  // namespace

bool isNeverHoisted(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode == HwOpcode::OPCODE_127_UNNAMED) return true;
  if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_SCALED_OFFSET_PAIR) != 0) return true;
  return touchesSpecialRegisters(state, inst);
}

std::uint32_t tryHoistInstruction(BackendState* state, HwBlock* secondaryBlock, HwInstruction* inst,
                                  IntrusiveList* hoisted) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if ((descriptor.flags1 & NOT_HOISTED_FLAGS1) != 0 || inst->predicateCount != 0) return 0;
  switch (inst->opcode) {
    case HwOpcode::JOIN:
    case HwOpcode::LOCK:
    case HwOpcode::RELEASE:
    case HwOpcode::OPCODE_127_UNNAMED:
    case HwOpcode::VECTOR_CLIP_DOT_PRODUCT: return 0;
    default: break;
  }
  if (inst->opcode == HwOpcode::MULTIPLY_ADD || inst->opcode == HwOpcode::HALF_MULTIPLY_ADD) {
    if (inst->sourceCount == 3 && isProgramConstantOperand(state, &inst->sources[0]) &&
        isProgramConstantOperand(state, &inst->sources[1]) && !isProgramConstantOperand(state, &inst->sources[2])) {
      return hoistProductOfMultiplyAdd(state, secondaryBlock, inst, hoisted);
    }
  }
  if (inst->destinationCount > MAX_HOISTED_DESTINATIONS) fail(state, "too many destinations to hoist");
  // A member of a group of instructions moves with its group only.
  if ((inst->groupLeader != nullptr && inst->groupLeader != inst) || inst->chainedNext != nullptr) return 0;
  bool writesRegister = false;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (hasNoDestinationRegister(inst->destinations[d])) continue;
    if (!canBindDestination(state, inst, d)) return 0;
    writesRegister = true;
  }
  if (!writesRegister || !readsOnlyProgramConstants(state, inst)) return 0;

  if (isHoistedAsVector(inst)) {
    if (inst->destinationCount != 1 || isNeverHoisted(state, inst)) return 0;
    IntrusiveList* list = inst->opcode == HwOpcode::VECTOR_MULTIPLY ? nullptr : &hoisted[inst->opcode];
    if (list != nullptr)
      if (HwInstruction* earlier = findOrInsertEqualInstruction(state, list, inst, false))
        if (repeatsVectorValue(inst, earlier) && replaceByEarlier(state, inst, earlier)) return 1;
    if (!tryHoistToSecondaryProgram(state, inst, false, true)) return 0;
    if (list != nullptr) findOrInsertEqualInstruction(state, list, inst, true);
    if (isUnexportOptionOn(state)) unexportSoleReadSources(state, inst);
    return 1;
  }

  const std::uint32_t flags0 = descriptor.flags0;
  if (readsThreeChannelRunOfWord(state, inst)) return 0;
  if (!hasRoomFor(state, secondaryRegistersNeeded(state, inst))) return 0;
  if (inst->sourceCount >= 2 && hasCommutativeFirstSources(state, inst) && (flags0 & OPCODE_VECTOR_SOURCE_GROUPS) == 0 &&
      canUseSourceModifiers(state, inst, 0, isSourceNegated(state, inst, 1) != 0, isSourceAbsolute(state, inst, 1) != 0))
    canonicaliseSourceOrder(state, inst);
  if (isNeverHoisted(state, inst)) return 0;

  // From here the instruction leaves the main program, moved or replaced.
  if (isUnexportOptionOn(state)) unexportSoleReadSources(state, inst);
  IntrusiveList* list = &hoisted[inst->opcode];
  if (HwInstruction* earlier = findOrInsertEqualInstruction(state, list, inst, false))
    if (replaceByEarlier(state, inst, earlier)) return 1;
  moveToUpdateProgram(state, secondaryBlock, inst);
  findOrInsertEqualInstruction(state, list, inst, true);
  return 1;
}

void hoistInstructionsOfBlock(BackendState* state, HwBlock* block, IntrusiveList* hoisted) {
  HwFunction* update = state->secondaryUpdateFunction;
  if (update == nullptr || update->exitBlock == nullptr || update->blockCount > 1) return;
  if (isUpdateProgramBlock(state, block) || block->firstInstruction == nullptr) return;
  if (!isSecondaryRegisterLeft(state)) return;
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = next) {
    next = inst->blockNext;
    tryHoistInstruction(state, update->exitBlock, inst, hoisted);
    // Appending may have given the update program a block of its own in front.
    if (update->blockCount > 1) return;
  }
}

void hoistToSecondaryProgram(BackendState* state) {
  if (state->secondaryUpdateFunction == nullptr) return;
  IntrusiveList* hoisted = allocateBackendArray<IntrusiveList>(state, HW_OPCODE_COUNT);
  forEachBlock(
      state, nullptr,
      [](BackendState* s, HwBlock* block, void* lists) {
        hoistInstructionsOfBlock(s, block, static_cast<IntrusiveList*>(lists));
      },
      0, hoisted);
  // The listed instructions leave the lists' links behind as they were.
  for (std::uint32_t op = 0; op < HW_OPCODE_COUNT; ++op)
    for (ListLink* link = hoisted[op].head; link;) {
      ListLink* following = link->next;
      *link = ListLink();
      link = following;
    }
  freeBackendBlock(state, hoisted);
  dropUndeliveredBindings(state);
  reserveIndicesInUse(state);
}

}  // namespace vorna
