// Indexed operands: preserved-source splits, shared index computations with their
// rebased operands, and the assignment of the two index registers.
//
// Built for operands of register type 0 indexed by a temporary whose stride is a
// multiple of the unit, with units of 4 and 8 bytes. Register-array elements and array
// index values, joins with indexed operands, unaligned and packed reads, and 16-bit
// units need the register arrays, the use/definition chains and the channel rules of
// other layers; they stop the back end when met.
#include "machineopt/phases/IndexedArrayAccess.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/structure/BlockCollections.h"

namespace vorna {

namespace {

constexpr std::uint32_t OPCODE_MOVE = 1;
constexpr std::uint32_t OPCODE_JOIN = 3;
constexpr std::uint32_t OPCODE_INDEX_MULTIPLY_ADD = 51;
constexpr std::uint32_t NO_WORD = 0xFFFFFFFFu;
constexpr std::uint32_t INDEX_REGISTER_COUNT = 2;

// One indexed operand (groups are single operands here).
struct Access {
  HwInstruction* inst;
  std::uint32_t isSource;
  std::uint32_t operand;
};

struct IndexComputation {
  std::uint32_t valueNumber;  // the temporary that holds the index
  std::uint32_t element;
  HwBlock* block;
  HwInstruction* earliest;
  std::int32_t low;
  std::int32_t high;
  std::uint32_t unit;
  std::uint32_t scale;
  std::uint32_t result;
};

HwArgument& operandOf(const Access& access) {
  return access.isSource ? access.inst->sources[access.operand] : access.inst->destinations[access.operand];
}

// Every indexed operand of the program in program order, destinations before sources.
void collectAccesses(BackendState* state, ArenaVector<Access>* accesses) {
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    for (std::uint32_t b = 0; b < function->blockCount; ++b) {
      for (HwInstruction* inst = function->blocks[b]->firstInstruction; inst; inst = inst->blockNext) {
        for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
          const HwArgument& a = inst->destinations[d];
          if (!a.isIndexed()) continue;
          if (a.indexType != REG_TEMPORARY || a.registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
          accesses->push(state, Access{inst, 0, d});
        }
        for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
          const HwArgument& a = inst->sources[i];
          if (!a.isIndexed()) continue;
          if (a.indexType != REG_TEMPORARY || a.registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
          accesses->push(state, Access{inst, 1, i});
        }
      }
    }
  }
}

// Step 1b: a join keeps no indexed operand; its indexed destination is written by a move
// after it, its indexed source read by a move at the end of that source's predecessor.
void splitJoinOperand(BackendState* state, const Access& access) {
  HwInstruction* join = access.inst;
  const std::uint32_t t = newTemporary(state);
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, OPCODE_MOVE);
  if (!access.isSource) {
    const HwArgument destination = join->destinations[access.operand];
    setDestination(state, move, 0, &destination);
    setSourceRegister(state, move, 0, REG_TEMPORARY, t, destination.dataFormat);
    insertInstructionAfter(state, join->block, move, join);
    setDestinationRegister(state, join, access.operand, REG_TEMPORARY, t, destination.dataFormat);
    return;
  }
  HwBlock* block = join->block;
  if (access.operand >= block->predecessorCount || block->predecessors == nullptr) raiseBackendErrorInCore(state);
  HwBlock* predecessor = block->predecessors[access.operand].block;
  const std::uint32_t format = join->sources[access.operand].dataFormat;
  setDestinationRegister(state, move, 0, REG_TEMPORARY, t, format);
  transferSourceArgument(state, move, 0, join, access.operand);
  appendInstruction(state, predecessor, move);
  setSourceRegister(state, join, access.operand, REG_TEMPORARY, t, format);
}

// Step 1: joins, and indexed destinations whose preserved source differs, go through
// temporaries.
void splitPreservedSources(BackendState* state, const ArenaVector<Access>& accesses) {
  for (std::uint32_t n = accesses.count; n-- > 0;) {
    const Access& access = accesses.items[n];
    if (access.inst->opcode == OPCODE_JOIN) {
      splitJoinOperand(state, access);
      continue;
    }
    if (access.isSource) continue;
    HwInstruction* inst = access.inst;
    const std::uint32_t d = access.operand;
    const HwArgument* preserved = inst->preservedSources ? inst->preservedSources[d] : nullptr;
    if (preserved == nullptr || isSameArgument(preserved, &inst->destinations[d])) continue;
    const HwArgument destination = inst->destinations[d];
    if (preserved->registerType == REG_TEMPORARY && !preserved->isIndexed() &&
        destination.registerType == REG_TEMPORARY && !destination.isIndexed())
      continue;
    const std::uint32_t t = newTemporary(state);
    if (preserved->registerType != REG_TEMPORARY || preserved->isIndexed()) {
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, OPCODE_MOVE);
      setDestinationRegister(state, move, 0, REG_TEMPORARY, t, destination.dataFormat);
      const HwArgument old = *preserved;
      setSourceArgument(state, move, 0, &old);
      insertInstructionBefore(state, inst->block, move, inst);
      HwArgument replacement;
      makeRegisterArgument(state, REG_TEMPORARY, t, destination.dataFormat, &replacement);
      setPreservedSource(state, inst, d, &replacement);
    }
    HwInstruction* move = createInstruction(state);
    setOpcode(state, move, OPCODE_MOVE);
    setDestination(state, move, 0, &destination);
    move->writeMasks[0] = inst->writeMasks[d];
    setSourceRegister(state, move, 0, REG_TEMPORARY, t, destination.dataFormat);
    insertInstructionAfter(state, inst->block, move, inst);
    setDestinationRegister(state, inst, d, REG_TEMPORARY, t, destination.dataFormat);
  }
}

std::uint32_t unitOf(BackendState* state, const Access& access) {
  return 1u << argumentUnitSizeLog2ForIndexing(state, access.inst, access.isSource == 0, access.operand);
}

bool anyOperandHasFormat(const HwInstruction* inst, std::uint32_t format, bool sourcesOnly) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    if (inst->sources[i].dataFormat == format) return true;
  if (!sourcesOnly)
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (inst->destinations[d].dataFormat == format) return true;
  return false;
}

// The encodable offset range of an access group, in bytes.
std::int32_t encodableRange(BackendState* state, const Access& access) {
  const HwInstruction* inst = access.inst;
  const bool halfFirst = operandOf(access).dataFormat == FORMAT_HALF;
  if ((hasDescriptorFlag3(inst) && anyOperandHasFormat(inst, FORMAT_PACKED, false)) ||
      (access.isSource && hasOpcodeFlag0(inst) && anyOperandHasFormat(inst, FORMAT_HALF, true)))
    return halfFirst ? 14 : 28;
  const std::uint32_t flags0 = getOpcodeDescriptor(state, inst->opcode).flags0;
  return (flags0 & (OPCODE_VECTOR_SOURCE_GROUPS | OPCODE_VECTOR_FORMAT)) ? 120 : 60;
}

IndexComputation* findOrAddIndexComputation(BackendState* state, ArenaVector<IndexComputation>* list,
                                            const IndexComputation& wanted) {
  for (std::uint32_t n = 0; n < list->count; ++n) {
    IndexComputation& r = list->items[n];
    if (r.valueNumber != wanted.valueNumber || r.element != wanted.element || r.block != wanted.block ||
        r.unit != wanted.unit || r.scale != wanted.scale)
      continue;
    if (wanted.high < r.low || wanted.low > r.high) continue;
    if (wanted.low > r.low) r.low = wanted.low;
    if (wanted.high < r.high) r.high = wanted.high;
    return &r;
  }
  list->push(state, wanted);
  IndexComputation& added = list->back();
  added.result = newTemporary(state);
  return &added;
}

void setOperandIndex(BackendState* state, const Access& access, const HwArgument& replacement) {
  HwInstruction* inst = access.inst;
  if (access.isSource) {
    setSourceArgument(state, inst, access.operand, &replacement);
    return;
  }
  const std::uint32_t d = access.operand;
  const std::uint32_t writeMask = inst->writeMasks[d];
  const std::uint32_t liveMask = inst->liveMasks[d];
  setDestination(state, inst, d, &replacement);
  inst->writeMasks[d] = writeMask;
  inst->liveMasks[d] = liveMask;
  if (inst->preservedSources && inst->preservedSources[d]) setPreservedSource(state, inst, d, &replacement);
}

// Step 2 for one operand: the computation it shares, and the operand indexed by it.
void shareIndexComputation(BackendState* state, ArenaVector<IndexComputation>* list, const Access& access,
                           ArenaVector<std::uint32_t>* owners) {
  const HwArgument& operand = operandOf(access);
  const std::uint32_t unit = unitOf(state, access);
  const std::uint32_t stride = operand.indexWord1;
  if (unit < 4 || unit > 8) raiseBackendErrorInCore(state);  // 16-bit units are not built
  if (stride < unit || stride % unit != 0) raiseBackendErrorInCore(state);  // unaligned reads are not built
  if (!access.isSource && access.inst->preservedSources && access.inst->preservedSources[access.operand] &&
      !isSameArgument(access.inst->preservedSources[access.operand], &operand))
    raiseBackendErrorInCore(state);
  const std::int32_t position = static_cast<std::int32_t>(4 * operand.registerNumber);
  const std::int32_t range = encodableRange(state, access);
  IndexComputation wanted{};
  wanted.valueNumber = operand.indexNumber;
  wanted.element = operand.indexWord0;
  wanted.block = access.inst->block;
  wanted.earliest = access.inst;
  wanted.low = (position - range > 0 ? position - range : 0) / static_cast<std::int32_t>(unit);
  wanted.high = position / static_cast<std::int32_t>(unit);
  wanted.unit = unit;
  wanted.scale = stride / unit;
  IndexComputation* record = findOrAddIndexComputation(state, list, wanted);
  if (record->earliest->position > access.inst->position) record->earliest = access.inst;
  owners->push(state, static_cast<std::uint32_t>(record - list->items));
  HwArgument replacement = operand;
  replacement.indexNumber = record->result;
  replacement.indexRegisterInfo = nullptr;
  setOperandIndex(state, access, replacement);
}

// Step 3 for one record: the multiply-add, or the index value itself, and the operands
// rebased to the record's lowest base.
void materialise(BackendState* state, const IndexComputation& record, const ArenaVector<Access>& accesses,
                 const ArenaVector<std::uint32_t>& owners, std::uint32_t index) {
  const bool direct = record.scale == 1 && record.low == 0;
  if (!direct) {
    HwInstruction* compute = createInstruction(state);
    setOpcode(state, compute, OPCODE_INDEX_MULTIPLY_ADD);
    setDestinationRegister(state, compute, 0, REG_TEMPORARY, record.result, FORMAT_WORD);
    compute->liveMasks[0] = 3;
    // An index held in another element of its register needs the array forms.
    if (record.element != NO_WORD && record.element != 0) raiseBackendErrorInCore(state);
    setSourceRegister(state, compute, 0, REG_TEMPORARY, record.valueNumber, FORMAT_WORD);
    setSourceRegister(state, compute, 1, REG_IMMEDIATE, record.scale, FORMAT_WORD);
    setSourceRegister(state, compute, 2, REG_IMMEDIATE, static_cast<std::uint32_t>(record.low), FORMAT_WORD);
    insertInstructionBefore(state, record.earliest->block, compute, record.earliest);
  }
  const std::int32_t q = record.low * static_cast<std::int32_t>(record.unit);
  for (std::uint32_t n = 0; n < accesses.count; ++n) {
    if (owners.items[n] != index) continue;
    const Access& access = accesses.items[n];
    HwArgument replacement = operandOf(access);
    const std::int32_t position = static_cast<std::int32_t>(4 * replacement.registerNumber);
    if (position < q || (position - q) % 4 != 0) raiseBackendErrorInCore(state);
    replacement.registerNumber = static_cast<std::uint32_t>((position - q) / 4);
    if (direct) {
      replacement.indexNumber = record.valueNumber;
      replacement.indexWord0 = record.element;
    }
    replacement.registerInfo = nullptr;
    replacement.indexRegisterInfo = nullptr;
    setOperandIndex(state, access, replacement);
  }
}

// The instruction writing temporary t and the destination it writes it in, read from
// t's chain; null when none or several do.
HwInstruction* findDefinition(BackendState* state, std::uint32_t t, std::uint32_t* slot) {
  checkBackend(state, chainsKeptForType(state, REG_TEMPORARY));
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, t);
  HwInstruction* found = nullptr;
  for (const ChainEntry* entry = chain ? chain->firstEntry : nullptr; entry; entry = entry->next) {
    if (!isDefinitionEntry(entry)) continue;
    if (found || entry->kind != ENTRY_DESTINATION) return nullptr;
    found = static_cast<HwInstruction*>(entry->owner);
    *slot = entry->index;
  }
  return found;
}

// Every read of temporary t: sources, index registers, preserved sources, branch
// conditions and function outputs alike.
std::uint32_t countUses(BackendState* state, std::uint32_t t) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, t);
  std::uint32_t uses = 0;
  for (const ChainEntry* entry = chain ? chain->firstEntry : nullptr; entry; entry = entry->next)
    uses += isUseEntry(entry) ? 1 : 0;
  return uses;
}

// Step 8: a computation that only feeds its index register writes the register itself.
void writeIndexRegistersDirectly(BackendState* state, const ArenaVector<HwInstruction*>& loads) {
  for (std::uint32_t n = 0; n < loads.count; ++n) {
    HwInstruction* load = loads.items[n];
    if (load->destinations[0].registerType != REG_INDEX) raiseBackendErrorInCore(state);
    const HwArgument& source = load->sources[0];
    if (source.registerType != REG_TEMPORARY || source.isIndexed()) raiseBackendErrorInCore(state);
    std::uint32_t slot = 0;
    HwInstruction* definition = findDefinition(state, source.registerNumber, &slot);
    if (definition == nullptr) raiseBackendErrorInCore(state);
    if (!isDestinationOperandAllowed(state, definition, slot, REG_INDEX, NO_INDEX_REGISTER)) continue;
    if (definition->preservedSources && definition->preservedSources[slot]) continue;
    if (countUses(state, source.registerNumber) != 1) continue;
    setDestinationRegister(state, definition, slot, REG_INDEX, load->destinations[0].registerNumber, FORMAT_WORD);
    removeInstruction(state, load->block, load);
    freeInstruction(state, load);
  }
}

// Step 5 and 6: the two index registers, per block, loaded by moves before the
// instructions; an instruction with more than two index values reads the ones used
// furthest ahead through temporaries.
struct IndexRegister {
  std::int64_t value;  // the temporary it holds, -1 when empty
};

std::int64_t nextUse(const ArenaVector<Access>& accesses, std::uint32_t from, const HwBlock* block,
                     std::uint32_t value) {
  for (std::uint32_t n = from; n < accesses.count; ++n) {
    const Access& access = accesses.items[n];
    if (access.inst->block != block) break;
    if (operandOf(access).indexType == REG_TEMPORARY && operandOf(access).indexNumber == value)
      return access.inst->position;
  }
  return -1;
}

HwInstruction* loadIndexRegister(BackendState* state, HwInstruction* inst, std::uint32_t r, std::uint32_t value) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, OPCODE_MOVE);
  setDestinationRegister(state, move, 0, REG_INDEX, r, FORMAT_WORD);
  setSourceRegister(state, move, 0, REG_TEMPORARY, value, FORMAT_WORD);
  insertInstructionBefore(state, inst->block, move, inst);
  return move;
}

void useIndexRegister(BackendState* state, const Access& access, std::uint32_t r) {
  HwArgument replacement = operandOf(access);
  replacement.indexType = REG_INDEX;
  replacement.indexNumber = r;
  replacement.indexWord0 = NO_WORD;
  replacement.indexRegisterInfo = nullptr;
  setOperandIndex(state, access, replacement);
}

// Moves a source out through a temporary that a move loads before the instruction; the
// move reads it through index register r.
HwInstruction* splitSource(BackendState* state, const Access& access, std::uint32_t r) {
  if (unitOf(state, access) != 4 || !access.isSource) raiseBackendErrorInCore(state);
  HwInstruction* inst = access.inst;
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, OPCODE_MOVE);
  const std::uint32_t t = newTemporary(state);
  const std::uint32_t format = inst->sources[access.operand].dataFormat;
  setDestinationRegister(state, move, 0, REG_TEMPORARY, t, format);
  transferSourceArgument(state, move, 0, inst, access.operand);
  insertInstructionBefore(state, inst->block, move, inst);
  setSourceRegister(state, inst, access.operand, REG_TEMPORARY, t, format);
  useIndexRegister(state, Access{move, 1, 0}, r);
  return move;
}

// The register to load for a value: an empty one first; else, without splitting, one
// whose value the instruction does not use, preferring a value not used again in the
// block, then the later next use; with splitting, the same preference over both.
template <typename NextUse>
std::int32_t chooseIndexRegister(BackendState* state, const IndexRegister* registers, bool splitting,
                                 const std::uint32_t* values, const bool* split, std::uint32_t count,
                                 NextUse next) {
  // A value read through a temporary has been moved out already.
  auto usedByInstruction = [&](std::int64_t held) {
    for (std::uint32_t m = 0; m < count; ++m)
      if (!split[m] && static_cast<std::int64_t>(values[m]) == held) return true;
    return false;
  };
  if (splitting) {
    if (registers[0].value < 0 || next(registers[0].value) < 0) return 0;
    if (registers[1].value < 0 || next(registers[1].value) < 0) return 1;
    return next(registers[0].value) < next(registers[1].value) ? 1 : 0;
  }
  if (registers[0].value < 0) return 0;
  if (registers[1].value < 0) return 1;
  const bool used0 = usedByInstruction(registers[0].value);
  const bool used1 = usedByInstruction(registers[1].value);
  if (used0 && used1) raiseBackendErrorInCore(state);
  if (used0 != used1) return used0 ? 1 : 0;
  const std::int64_t next0 = next(registers[0].value);
  const std::int64_t next1 = next(registers[1].value);
  if (next0 < 0) return 0;
  if (next1 < 0) return 1;
  return next1 > next0 ? 1 : 0;
}

void assignIndexRegisters(BackendState* state, const ArenaVector<Access>& accesses,
                          ArenaVector<HwInstruction*>* directCandidates) {
  IndexRegister registers[INDEX_REGISTER_COUNT] = {{-1}, {-1}};
  HwInstruction* lastUse[INDEX_REGISTER_COUNT] = {nullptr, nullptr};
  const HwBlock* block = nullptr;
  std::uint32_t n = 0;
  while (n < accesses.count) {
    HwInstruction* inst = accesses.items[n].inst;
    if (inst->block != block) {
      block = inst->block;
      registers[0].value = registers[1].value = -1;
      lastUse[0] = lastUse[1] = nullptr;
    }
    std::uint32_t end = n;
    while (end < accesses.count && accesses.items[end].inst == inst) ++end;
    // The distinct index values of the instruction, in the order first met.
    std::uint32_t values[8];
    std::uint32_t count = 0;
    for (std::uint32_t k = n; k < end; ++k) {
      const std::uint32_t v = operandOf(accesses.items[k]).indexNumber;
      bool seen = false;
      for (std::uint32_t j = 0; j < count; ++j) seen = seen || values[j] == v;
      if (!seen) {
        if (count == 8) raiseBackendErrorInCore(state);
        values[count++] = v;
      }
    }
    // With more than two, the values used furthest ahead (or never again) go through
    // temporaries.
    std::uint32_t splitCount = count > 2 ? count - 2 : 0;
    bool split[8] = {};
    for (std::uint32_t s = 0; s < splitCount; ++s) {
      std::int32_t best = -1;
      std::int64_t bestUse = 0;
      for (std::uint32_t j = 0; j < count; ++j) {
        if (split[j]) continue;
        const std::int64_t use = nextUse(accesses, end, block, values[j]);
        if (best < 0 || (use < 0 && bestUse >= 0) || (use >= 0 && bestUse >= 0 && use > bestUse)) {
          best = static_cast<std::int32_t>(j);
          bestUse = use;
        }
      }
      split[best] = true;
    }
    for (std::uint32_t pass = 0; pass < 2; ++pass) {
      for (std::uint32_t j = 0; j < count; ++j) {
        if (split[j] != (pass == 0)) continue;
        const std::uint32_t v = values[j];
        std::int32_t r = -1;
        for (std::uint32_t k = 0; k < INDEX_REGISTER_COUNT; ++k)
          if (registers[k].value == static_cast<std::int64_t>(v)) r = static_cast<std::int32_t>(k);
        if (r < 0) {
          r = chooseIndexRegister(state, registers, split[j], values, split, count,
                                  [&](std::int64_t held) { return nextUse(accesses, end, block, static_cast<std::uint32_t>(held)); });
          const bool wasEmpty = registers[r].value < 0;
          registers[r].value = v;
          HwInstruction* load = loadIndexRegister(state, inst, static_cast<std::uint32_t>(r), v);
          std::uint32_t slot = 0;
          const HwInstruction* definition = findDefinition(state, v, &slot);
          if (definition && definition->block == inst->block &&
              (wasEmpty || lastUse[r] == nullptr || definition->position > lastUse[r]->position) &&
              !(definition->preservedSources && definition->preservedSources[slot]))
            directCandidates->push(state, load);
        }
        for (std::uint32_t k = n; k < end; ++k) {
          const Access& access = accesses.items[k];
          if (operandOf(access).indexNumber != v || operandOf(access).indexType != REG_TEMPORARY) continue;
          if (split[j]) {
            lastUse[r] = splitSource(state, access, static_cast<std::uint32_t>(r));
          } else {
            useIndexRegister(state, access, static_cast<std::uint32_t>(r));
            lastUse[r] = inst;
          }
        }
      }
    }
    n = end;
  }
}

}  // namespace

void setSourceTemporary(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t t) {
  setSourceRegister(state, inst, i, REG_TEMPORARY, t, FORMAT_WORD);
}

void setDestinationTemporary(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t t) {
  setDestinationRegister(state, inst, i, REG_TEMPORARY, t, FORMAT_WORD);
}

void lowerIndexedArrayAccesses(BackendState* state) {
  ArenaVector<Access> accesses;
  collectAccesses(state, &accesses);
  if (accesses.count == 0) return;
  splitPreservedSources(state, accesses);
  accesses.release(state);
  collectAccesses(state, &accesses);
  ArenaVector<IndexComputation> computations;
  ArenaVector<std::uint32_t> owners;
  for (std::uint32_t n = 0; n < accesses.count; ++n) shareIndexComputation(state, &computations, accesses.items[n], &owners);
  for (std::uint32_t r = 0; r < computations.count; ++r)
    materialise(state, computations.items[r], accesses, owners, r);
  computations.release(state);
  owners.release(state);
  accesses.release(state);
  collectAccesses(state, &accesses);
  ArenaVector<HwInstruction*> directCandidates;
  assignIndexRegisters(state, accesses, &directCandidates);
  accesses.release(state);
  writeIndexRegistersDirectly(state, directCandidates);
  directCandidates.release(state);
}

}  // namespace vorna
