// Indexed operands: preserved-source splits, shared index computations with their
// rebased operands, and the assignment of the two index registers.
//
// Built for operands of temporaries and of register-array elements, indexed by a temporary
// or by an element of an indexable array, with units of 2, 4 and 8 bytes, and for
// unaligned reads by half loads or bit shifts. The allocator's layer answers where an
// array's registers start and takes the grouping and alignment requests. A base term
// relative to an array that is not placed yet is an entry of the array's offset table;
// one that would need a base binding of the constant bank, and a read of whole registers
// at a stride its unit does not divide (a scalar move feeding a vector reader), stop the
// back end when met.
#include <initializer_list>

#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "machineopt/structure/BlockCollections.h"

namespace vorna {

namespace {

// The bytes a half load reaches past its base.
constexpr std::int32_t HALF_LOAD_REACH = 508;
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t NO_WORD = 0xFFFFFFFFu;
constexpr std::uint32_t INDEX_REGISTER_COUNT = 2;

// One indexed operand (groups are single operands here).
struct Access {
  HwInstruction* inst;
  std::uint32_t isSource;
  std::uint32_t operand;
};

// An index value: a temporary, or an element of an indexable array.
struct IndexValue {
  std::uint32_t type;  // REG_TEMPORARY or REG_ARRAY_ELEMENT
  std::uint32_t number;
  std::uint32_t element;  // the array's element; 0 for a temporary
  bool operator==(const IndexValue&) const = default;
};

IndexValue indexValueOf(const HwArgument& argument) {
  const bool array = argument.indexType == REG_ARRAY_ELEMENT;
  return IndexValue{argument.indexType, argument.indexNumber, array ? argument.indexWord0 : 0};
}

struct IndexComputation {
  std::uint32_t valueType;    // REG_TEMPORARY or REG_ARRAY_ELEMENT
  std::uint32_t valueNumber;  // the temporary or the array that holds the index
  std::uint32_t element;
  HwBlock* block;
  HwInstruction* earliest;
  std::int32_t low;
  std::int32_t high;
  std::uint32_t unit;
  std::uint32_t scale;  // stride / unit; the stride in bytes for a packed read
  std::uint32_t result;
  std::int32_t discriminator;  // -1 for none
  bool packed;
  bool twoRegister;
  std::int64_t bitOffset;   // temporaries of a packed read, -1 until needed
  std::int64_t complement;
  std::int64_t array;  // the register array the bases count from, -1 when absolute
};

HwArgument& operandOf(const Access& access) {
  return access.isSource ? access.inst->sources[access.operand] : access.inst->destinations[access.operand];
}

// Arrays whose indexed elements stay relative to the array, and arrays of fixed secondary
// registers (driver-filled uniform arrays), whose registers the colouring adds to every
// element offset when it rewrites their uses, indexed or not.
constexpr std::uint32_t KIND_REGISTER_RUN = 0;
constexpr std::uint32_t KIND_CONSTANT_RANGE = 5;
constexpr std::uint32_t KIND_FIXED_SECONDARY = 6;

// The register array an indexed element operand names.
const IndexableArray* elementArray(BackendState* state, const HwArgument& argument) {
  const IndexableArray* array = argument.registerNumber < state->indexableArrayCount && state->indexableArrays
                                    ? state->indexableArrays[argument.registerNumber]
                                    : nullptr;
  if (array == nullptr || (array->backingKind != KIND_REGISTER_RUN && array->backingKind != KIND_CONSTANT_RANGE &&
                           array->backingKind != KIND_FIXED_SECONDARY))
    raiseBackendErrorInCore(state);
  return array;
}

// The secondary register an element of a driver-placed uniform array is bound to, when
// the bindings say; such an element is then addressed like any secondary register.
bool fixedSecondaryRegister(BackendState* state, const HwArgument& argument, std::uint32_t* number) {
  if (argument.registerType != REG_ARRAY_ELEMENT || elementArray(state, argument)->backingKind != KIND_FIXED_SECONDARY)
    return false;
  std::uint32_t first = 0;
  const AllocatorServices* services = getAllocatorServices(state, false);
  if (services == nullptr || services->arrayFirstRegister == nullptr ||
      !services->arrayFirstRegister(state, argument.registerNumber, &first))
    return false;
  *number = first + argument.elementOffset;
  return true;
}

// An operand's base in registers, and the array it counts from (-1 when absolute): an
// array element counts from its array unless the array is placed (and not of kind 0).
// An element of fixed secondary registers counts from its bound register, so that the
// index carries all but the last few registers of a high one; without a known binding it
// takes its array's first register only when the colouring resolves it.
std::int32_t baseOf(BackendState* state, const HwArgument& argument, std::int64_t* array) {
  *array = -1;
  if (argument.registerType != REG_ARRAY_ELEMENT) return static_cast<std::int32_t>(argument.registerNumber);
  const IndexableArray* record = elementArray(state, argument);
  if (record->backingKind == KIND_FIXED_SECONDARY) {
    std::uint32_t bound = 0;
    return static_cast<std::int32_t>(fixedSecondaryRegister(state, argument, &bound) ? bound : argument.elementOffset);
  }
  std::uint32_t first = 0;
  const AllocatorServices* services = getAllocatorServices(state, false);
  const bool placed = record->backingKind != KIND_REGISTER_RUN && services && services->arrayFirstRegister &&
                      services->arrayFirstRegister(state, argument.registerNumber, &first);
  if (!placed) {
    *array = argument.registerNumber;
    first = 0;
  }
  return static_cast<std::int32_t>(argument.elementOffset + first);
}

// The operand moved by `registers` registers.
void moveOperand(HwArgument* argument, std::int32_t registers) {
  if (argument->registerType == REG_ARRAY_ELEMENT)
    argument->elementOffset += static_cast<std::uint32_t>(registers);
  else
    argument->registerNumber += static_cast<std::uint32_t>(registers);
  argument->registerInfo = nullptr;
}

// Indexed temporaries and array elements are built, and secondary registers once their
// driver-placed array is rebased; the index value is a temporary or an array's element.
void checkIndexedOperand(BackendState* state, const HwArgument& argument) {
  if (argument.registerType == REG_ARRAY_ELEMENT)
    elementArray(state, argument);
  else if (argument.registerType != REG_TEMPORARY && argument.registerType != REG_HARDWARE_3)
    raiseBackendErrorInCore(state);
  if (argument.indexType == REG_ARRAY_ELEMENT) {
    if (argument.indexNumber >= state->indexableArrayCount || state->indexableArrays[argument.indexNumber] == nullptr)
      raiseBackendErrorInCore(state);
    return;
  }
  if (argument.indexType != REG_TEMPORARY) raiseBackendErrorInCore(state);
}

// Every indexed operand of the program in program order, destinations before sources.
void collectAccesses(BackendState* state, ArenaVector<Access>* accesses) {
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    for (std::uint32_t b = 0; b < function->blockCount; ++b) {
      for (HwInstruction* inst = function->blocks[b]->firstInstruction; inst; inst = inst->blockNext) {
        for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
          const HwArgument& a = inst->destinations[d];
          if (!a.isIndexed()) continue;
          checkIndexedOperand(state, a);
          accesses->push(state, Access{inst, 0, d});
        }
        for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
          const HwArgument& a = inst->sources[i];
          if (!a.isIndexed()) continue;
          checkIndexedOperand(state, a);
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
  setOpcode(state, move, HwOpcode::MOVE);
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
    if (access.inst->opcode == HwOpcode::JOIN) {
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
      setOpcode(state, move, HwOpcode::MOVE);
      setDestinationRegister(state, move, 0, REG_TEMPORARY, t, destination.dataFormat);
      const HwArgument old = *preserved;
      setSourceArgument(state, move, 0, &old);
      insertInstructionBefore(state, inst->block, move, inst);
      HwArgument replacement;
      makeRegisterArgument(state, REG_TEMPORARY, t, destination.dataFormat, &replacement);
      setPreservedSource(state, inst, d, &replacement);
    }
    HwInstruction* move = createInstruction(state);
    setOpcode(state, move, HwOpcode::MOVE);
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

bool isHalfLoad(const HwInstruction* inst) {
  return inst->opcode == HwOpcode::INDEXED_HALF_LOAD || inst->opcode == HwOpcode::INDEXED_HALF_STORE;
}

// The byte within its register at which a source starts.
std::uint32_t componentOf(BackendState* state, const Access& access) {
  if (!access.isSource) return 0;
  if (isHalfLoad(access.inst)) return paramWords(access.inst)[1];
  return getSourceComponent(state, access.inst, access.operand);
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
  return (flags0 & (access.isSource ? OPCODE_VECTOR_SOURCE_GROUPS : OPCODE_VECTOR_FORMAT)) ? 120 : 60;
}

IndexComputation* findOrAddIndexComputation(BackendState* state, ArenaVector<IndexComputation>* list,
                                            const IndexComputation& wanted) {
  for (std::uint32_t n = 0; n < list->count; ++n) {
    IndexComputation& r = list->items[n];
    if (r.valueType != wanted.valueType || r.valueNumber != wanted.valueNumber || r.element != wanted.element ||
        r.block != wanted.block ||
        r.array != wanted.array || r.unit != wanted.unit || r.scale != wanted.scale || r.packed != wanted.packed)
      continue;
    if (wanted.discriminator >= 0 && r.discriminator >= 0 && r.discriminator != wanted.discriminator) continue;
    if (wanted.high < r.low || wanted.low > r.high) continue;
    if (wanted.low > r.low) r.low = wanted.low;
    if (wanted.high < r.high) r.high = wanted.high;
    if (r.discriminator < 0) r.discriminator = wanted.discriminator;
    if (wanted.twoRegister) r.twoRegister = true;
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

// An indexed operand and the computation that indexes it.
struct SharedAccess {
  Access access;
  std::uint32_t record;
};

// A computation for an operand indexed by `operand`'s index value at `inst`, covering the
// bases low to high (in units).
IndexComputation wantedFor(const HwArgument& operand, HwInstruction* inst, std::uint32_t unit, std::uint32_t scale,
                           std::int32_t low, std::int32_t high, std::int64_t array) {
  IndexComputation wanted{};
  wanted.valueType = operand.indexType;
  wanted.valueNumber = operand.indexNumber;
  wanted.element = operand.indexWord0;
  wanted.block = inst->block;
  wanted.earliest = inst;
  wanted.low = low;
  wanted.high = high;
  wanted.unit = unit;
  wanted.scale = scale;
  wanted.discriminator = -1;
  wanted.bitOffset = -1;
  wanted.complement = -1;
  wanted.array = array;
  return wanted;
}

// The operand takes the index of the computation it shares; answers that computation.
IndexComputation* indexThrough(BackendState* state, ArenaVector<IndexComputation>* list, const Access& access,
                               const IndexComputation& wanted, ArenaVector<SharedAccess>* shared) {
  IndexComputation* record = findOrAddIndexComputation(state, list, wanted);
  if (instructionPosition(record->earliest) > instructionPosition(access.inst)) record->earliest = access.inst;
  shared->push(state, SharedAccess{access, static_cast<std::uint32_t>(record - list->items)});
  HwArgument replacement = operandOf(access);
  if (replacement.indexType == REG_ARRAY_ELEMENT) {
    replacement.indexType = REG_TEMPORARY;
    replacement.indexWord0 = 0;
  }
  replacement.indexNumber = record->result;
  replacement.indexRegisterInfo = nullptr;
  setOperandIndex(state, access, replacement);
  return record;
}

// Step 2 for one operand whose stride its unit divides: the computation it shares, and
// the operand indexed by it.
void shareIndexComputation(BackendState* state, ArenaVector<IndexComputation>* list, const Access& access,
                           std::uint32_t unit, ArenaVector<SharedAccess>* shared) {
  const HwArgument& operand = operandOf(access);
  const std::uint32_t stride = operand.indexWord1;
  if (stride < unit || stride % unit != 0) raiseBackendErrorInCore(state);
  if (!access.isSource && access.inst->preservedSources && access.inst->preservedSources[access.operand] &&
      !isSameArgument(access.inst->preservedSources[access.operand], &operand))
    raiseBackendErrorInCore(state);
  std::int64_t array = -1;
  std::int32_t position = 4 * baseOf(state, operand, &array);
  if (access.isSource && hasOpcodeFlag0(access.inst))
    position += static_cast<std::int32_t>(componentOf(state, access));
  const std::int32_t range = encodableRange(state, access);
  const std::int32_t low = (position - range > 0 ? position - range : 0) / static_cast<std::int32_t>(unit);
  indexThrough(state, list, access,
               wantedFor(operand, access.inst, unit, stride / unit, low, position / static_cast<std::int32_t>(unit), array),
               shared);
}

// An instruction of `opcode` before `before` writing a new temporary; answers it.
HwInstruction* insertComputation(BackendState* state, HwInstruction* before, std::uint32_t opcode,
                                 std::uint32_t format) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, newTemporary(state), format);
  insertInstructionBefore(state, before->block, inst, before);
  return inst;
}

std::uint32_t resultOf(const HwInstruction* inst) { return inst->destinations[0].registerNumber; }

// A 16-bit-stride read: each half the instruction reads is loaded on its own, through a
// computation in 2-byte units, and the halves are joined; answers the temporary that
// holds the value.
std::uint32_t readHalves(BackendState* state, ArenaVector<IndexComputation>* list, const Access& access,
                         ArenaVector<SharedAccess>* shared) {
  HwInstruction* inst = access.inst;
  const HwArgument operand = operandOf(access);
  const std::uint32_t format = operand.dataFormat;
  const std::uint32_t read = getSourceReadMask(state, inst, access.operand);
  const bool needsHigh = (read & 0xC) != 0;
  const bool needsLow = (read & 3) != 0 || !needsHigh;
  std::int64_t array = -1;
  const std::int32_t b = baseOf(state, operand, &array);
  HwInstruction* loads[2] = {nullptr, nullptr};
  for (std::uint32_t half = 0; half < 2; ++half) {
    if (!(half == 0 ? needsLow : needsHigh)) continue;
    HwInstruction* load = insertComputation(state, inst, HwOpcode::INDEXED_HALF_LOAD, format);
    copySourceArgument(state, load, 0, inst, access.operand);
    paramWords(load)[0] = 2;
    paramWords(load)[1] = 2 * half;
    const auto h = static_cast<std::int32_t>(half);
    IndexComputation wanted = wantedFor(operand, load, 2, operand.indexWord1 / 2,
                                        (4 * b >= HALF_LOAD_REACH ? (4 * b - HALF_LOAD_REACH) / 2 : 0) + h,
                                        2 * b + h, array);
    wanted.discriminator = h;
    indexThrough(state, list, Access{load, 1, 0}, wanted, shared);
    loads[half] = load;
  }
  if (loads[1] == nullptr) return resultOf(loads[0]);
  if (loads[0] == nullptr) {
    HwInstruction* shift = insertComputation(state, inst, HwOpcode::SHIFT_LEFT, format);
    setSourceRegister(state, shift, 0, REG_TEMPORARY, resultOf(loads[1]), format);
    setSourceRegister(state, shift, 1, REG_IMMEDIATE, 16, FORMAT_WORD);
    return resultOf(shift);
  }
  HwInstruction* join = insertComputation(state, inst, HwOpcode::OPCODE_207_UNNAMED, format);
  join->writeMasks[0] = 0xC;
  HwArgument low;
  makeRegisterArgument(state, REG_TEMPORARY, resultOf(loads[0]), format, &low);
  setPreservedSource(state, join, 0, &low);
  setSourceRegister(state, join, 0, REG_TEMPORARY, resultOf(loads[1]), format);
  paramWords(join)[12] = 8;
  return resultOf(join);
}

// A read that straddles registers: the register that holds its first bit is shifted down
// by the bit offset, and, when the value may reach into the next register, that one is
// shifted up by the complement and the two are combined; answers the result temporary.
std::uint32_t readPacked(BackendState* state, ArenaVector<IndexComputation>* list, const Access& access,
                         ArenaVector<SharedAccess>* shared) {
  HwInstruction* inst = access.inst;
  const HwArgument operand = operandOf(access);
  const std::uint32_t format = operand.dataFormat;
  const std::uint32_t stride = operand.indexWord1;
  const std::uint32_t read = getSourceReadMask(state, inst, access.operand);
  const bool oneRegister = read == 1 || (read == 3 && stride % 2 == 0);
  std::int64_t array = -1;
  const std::int32_t b = baseOf(state, operand, &array);
  const std::int32_t span = oneRegister ? 15 : 14;
  IndexComputation wanted = wantedFor(operand, inst, 4, stride, b > span ? b - span : 0, b, array);
  wanted.packed = true;
  wanted.twoRegister = !oneRegister;

  HwInstruction* down = insertComputation(state, inst, HwOpcode::SHIFT_RIGHT, format);
  copySourceArgument(state, down, 0, inst, access.operand);
  IndexComputation* record = indexThrough(state, list, Access{down, 1, 0}, wanted, shared);
  if (record->bitOffset < 0) record->bitOffset = newTemporary(state);
  setSourceRegister(state, down, 1, REG_TEMPORARY, static_cast<std::uint32_t>(record->bitOffset), FORMAT_WORD);
  if (oneRegister) return resultOf(down);

  if (record->complement < 0) record->complement = newTemporary(state);
  const auto complement = static_cast<std::uint32_t>(record->complement);
  HwInstruction* up = insertComputation(state, inst, HwOpcode::SHIFT_LEFT, format);
  copySourceArgument(state, up, 0, inst, access.operand);
  HwArgument next = up->sources[0];
  moveOperand(&next, 1);
  setSourceArgument(state, up, 0, &next);
  indexThrough(state, list, Access{up, 1, 0}, wanted, shared);
  setSourceRegister(state, up, 1, REG_TEMPORARY, complement, FORMAT_WORD);
  HwInstruction* combine = insertComputation(state, inst, HwOpcode::OR, format);
  setSourceRegister(state, combine, 0, REG_TEMPORARY, resultOf(down), format);
  setSourceRegister(state, combine, 1, REG_TEMPORARY, resultOf(up), format);
  return resultOf(combine);
}

HwInstruction* splitIndexedOperand(BackendState* state, const Access& access, HwInstruction* after,
                                   std::uint32_t unit);

// Step 2 for one operand: a computation shared by its unit, or the reads that take an
// unaligned element apart.
void computeIndex(BackendState* state, ArenaVector<IndexComputation>* list, const Access& access,
                   ArenaVector<SharedAccess>* shared) {
  const std::uint32_t unit = unitOf(state, access);
  if (unit > 8) raiseBackendErrorInCore(state);
  const std::uint32_t stride = operandOf(access).indexWord1;
  if (stride >= unit && stride % unit == 0) {
    std::int64_t array = -1;
    baseOf(state, operandOf(access), &array);
    // Pairs of registers are addressed from even registers only.
    if (unit == 8 && array >= 0) {
      const AllocatorServices* services = getAllocatorServices(state, true);
      checkBackend(state, services->alignArrayEven != nullptr);
      services->alignArrayEven(state, static_cast<std::uint32_t>(array));
      getIndexableArray(state, static_cast<std::uint32_t>(array))->pairAddressed = 1;
    }
    shareIndexComputation(state, list, access, unit, shared);
    return;
  }
  // An unaligned element: only reads can be taken apart.
  if (!access.isSource) raiseBackendErrorInCore(state);
  // Elements of whole registers (a scalar array read by a reader of register pairs) are
  // read through a move of one register, which the index reaches in its own unit.
  if (stride % 4 == 0) {
    HwInstruction* move = splitIndexedOperand(state, access, nullptr, 4);
    if (move != nullptr) shareIndexComputation(state, list, Access{move, 1, 0}, 4, shared);
    return;
  }
  const bool halfLoads = stride % 2 == 0 && hasCoreFeature1(state->core, 2) &&
                         (state->coreErrata == nullptr || (state->coreErrata[0] & (1u << 25)) == 0);
  const std::uint32_t result = halfLoads ? readHalves(state, list, access, shared) : readPacked(state, list, access, shared);
  setSourceRegister(state, access.inst, access.operand, REG_TEMPORARY, result, operandOf(access).dataFormat);
}

// Step 2d: the temporaries of a register group's operands indexed alike must stand in
// consecutive registers, so that one index reaches them all.
void groupIndexedRuns(BackendState* state, HwInstruction* inst, bool sources) {
  RegisterGroupList groups;
  if (sources)
    listMultiRegisterSources(state, inst, &groups);
  else
    listMultiRegisterDestinations(state, inst, &groups);
  const HwArgument* operands = sources ? inst->sources : inst->destinations;
  const std::uint32_t count = sources ? inst->sourceCount : inst->destinationCount;
  for (std::uint32_t g = 0; g < groups.count; ++g) {
    const RegisterGroupEntry& group = groups.groups[g];
    if (group.firstArgument + group.registerCount > count) raiseBackendErrorInCore(state);
    std::uint32_t first = group.firstArgument;
    const std::uint32_t end = group.firstArgument + group.registerCount;
    while (first < end) {
      const HwArgument& head = operands[first];
      std::uint32_t last = first + 1;
      if (head.isIndexed())
        while (last < end && operands[last].isIndexed() && operands[last].indexType == head.indexType &&
               operands[last].indexNumber == head.indexNumber && operands[last].indexWord0 == head.indexWord0)
          ++last;
      const std::uint32_t run = last - first;
      // Array elements stand in their array's run already.
      bool temporaries = head.isIndexed();
      for (std::uint32_t k = first; k < last; ++k) temporaries = temporaries && operands[k].registerType == REG_TEMPORARY;
      if (temporaries && (run > 1 || group.flag != 0)) {
        const AllocatorServices* services = getAllocatorServices(state, true);
        checkBackend(state, services->groupOperandRegisters != nullptr);
        services->groupOperandRegisters(state, operands + first, run, first == group.firstArgument ? group.flag : 0);
      }
      first = last;
    }
  }
}

// The base term of a computation whose bases count from an array not placed yet: the
// array's first register in units, plus the lowest base, times the factor (32 for a bit
// address). A kind-0 array (placed among the temporaries) or a kind-5 array (a constant
// range, placed in the secondary window) takes it as an entry of its offset table that
// resolves to that immediate once the array is placed, when every place the array can
// take keeps it encodable; a unit of 8 counts in register pairs, from the even start the
// array was asked for. Other kinds, and arrays without that room, need a base binding of
// the constant bank, which is not made.
void setArrayRelativeBase(BackendState* state, HwInstruction* inst, const IndexComputation& record) {
  constexpr std::int64_t MAX_IMMEDIATE = 127;
  if (record.array >= static_cast<std::int64_t>(state->indexableArrayCount) || state->indexableArrays == nullptr)
    raiseBackendErrorInCore(state);
  const auto index = static_cast<std::uint32_t>(record.array);
  const IndexableArray* array = state->indexableArrays[index];
  if (array == nullptr || state->description == nullptr ||
      (array->backingKind != KIND_REGISTER_RUN && array->backingKind != KIND_CONSTANT_RANGE))
    raiseBackendErrorInCore(state);
  const ProgramDescription& description = *state->description;
  const std::int64_t factor = record.packed ? 32 : 1;
  const std::int64_t low = record.low;
  const std::int64_t limit =
      array->backingKind == KIND_REGISTER_RUN
          ? std::int64_t{description.getTemporaryRegisterCount()}
          : std::int64_t{description.getFirstSecondaryRegister()} + description.getSecondaryRegisterCount();
  const bool room = low <= MAX_IMMEDIATE / factor &&
                    (limit - array->elementCount) * 4 <= std::int64_t{record.unit} * (MAX_IMMEDIATE / factor - low);
  if (!room) raiseBackendErrorInCore(state);
  const std::uint32_t entry = findOrAddArrayOffset(state, index, record.unit, static_cast<std::uint32_t>(low),
                                                   static_cast<std::uint32_t>(factor));
  setSourceArrayImmediate(state, inst, 2, index, entry);
}

// Step 3 for one record: the multiply-add, or the index value itself, and the operands
// rebased to the record's lowest base.
void materialise(BackendState* state, const IndexComputation& record, const ArenaVector<SharedAccess>& shared,
                 std::uint32_t index) {
  const bool direct = !record.packed && record.scale == 1 && record.low == 0 && record.array < 0;
  // A temporary holds its index in its first element.
  const bool arrayValue = record.valueType == REG_ARRAY_ELEMENT;
  if (!direct && !arrayValue && record.element != NO_WORD && record.element != 0) raiseBackendErrorInCore(state);
  HwInstruction* before = record.earliest;
  auto compute = [&](std::uint32_t opcode, std::uint32_t destination, std::initializer_list<HwArgument> sources) {
    HwInstruction* inst = createInstruction(state);
    setOpcode(state, inst, opcode);
    setDestinationRegister(state, inst, 0, REG_TEMPORARY, destination, FORMAT_WORD);
    std::uint32_t i = 0;
    for (const HwArgument& source : sources) setSourceArgument(state, inst, i++, &source);
    insertInstructionBefore(state, before->block, inst, before);
    if (inst->sources[0].registerType == REG_ARRAY_ELEMENT &&
        !isSourceOperandAllowed(state, inst, 0, REG_ARRAY_ELEMENT, NO_INDEX_REGISTER)) {
      // The instruction cannot read the array: a move brings the index value to it.
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::MOVE);
      const std::uint32_t t = newTemporary(state);
      setDestinationRegister(state, move, 0, REG_TEMPORARY, t, FORMAT_WORD);
      transferSourceArgument(state, move, 0, inst, 0);
      insertInstructionBefore(state, inst->block, move, inst);
      setSourceRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_WORD);
    }
    return inst;
  };
  auto value = [&](std::uint32_t type, std::uint32_t number) {
    HwArgument argument;
    makeRegisterArgument(state, type, number, FORMAT_WORD, &argument);
    return argument;
  };
  HwArgument indexValue;
  if (arrayValue) {
    initArgument(&indexValue);
    indexValue.registerType = REG_ARRAY_ELEMENT;
    indexValue.registerNumber = record.valueNumber;
    indexValue.elementOffset = record.element;
    indexValue.dataFormat = FORMAT_WORD;
  } else {
    indexValue = value(REG_TEMPORARY, record.valueNumber);
  }
  const auto low = static_cast<std::uint32_t>(record.low);
  if (record.packed) {
    // A bit address: the register is its top bits, the offset within it the low five.
    const std::uint32_t bits = newTemporary(state);
    HwInstruction* address = compute(HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED, bits,
                                     {indexValue, value(REG_IMMEDIATE, 8 * record.scale), value(REG_IMMEDIATE, 32 * low)});
    if (record.array >= 0) setArrayRelativeBase(state, address, record);
    compute(HwOpcode::SHIFT_RIGHT, record.result, {value(REG_TEMPORARY, bits), value(REG_IMMEDIATE, 5)});
    if (record.bitOffset < 0) raiseBackendErrorInCore(state);
    const auto offset = static_cast<std::uint32_t>(record.bitOffset);
    compute(HwOpcode::AND, offset, {value(REG_TEMPORARY, bits), value(REG_IMMEDIATE, 31)});
    if (record.twoRegister) {
      if (record.complement < 0) raiseBackendErrorInCore(state);
      compute(HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED, static_cast<std::uint32_t>(record.complement),
              {value(REG_TEMPORARY, offset), value(REG_IMMEDIATE, 0xFFFFFFFFu), value(REG_IMMEDIATE, 32)});
    }
  } else if (!direct) {
    HwInstruction* multiplyAdd = compute(HwOpcode::INTEGER_MULTIPLY_ADD_16, record.result,
                                         {indexValue, value(REG_IMMEDIATE, record.scale), value(REG_IMMEDIATE, low)});
    multiplyAdd->liveMasks[0] = 3;
    if (record.array >= 0) setArrayRelativeBase(state, multiplyAdd, record);
  }
  const std::int32_t q = record.low * static_cast<std::int32_t>(record.unit);
  for (std::uint32_t n = 0; n < shared.count; ++n) {
    if (shared.items[n].record != index) continue;
    const Access& access = shared.items[n].access;
    const std::uint32_t unit = unitOf(state, access);
    HwArgument replacement = operandOf(access);
    std::int64_t array = -1;
    std::int32_t position = 4 * baseOf(state, replacement, &array);
    if (unit < 4) position += static_cast<std::int32_t>(componentOf(state, access));
    if (position < q || array != record.array) raiseBackendErrorInCore(state);
    const std::uint32_t rebased = static_cast<std::uint32_t>(position - q);
    const std::uint32_t component = rebased % 4;
    // A whole-register unit has no byte to start at, nor has a destination.
    if (component != 0 && (unit >= 4 || !access.isSource || isHalfLoad(access.inst)))
      raiseBackendErrorInCore(state);
    std::uint32_t bound = 0;
    if (fixedSecondaryRegister(state, replacement, &bound)) {
      // Its register is final: the rebased operand names it directly.
      replacement.registerType = REG_HARDWARE_3;
      replacement.registerNumber = rebased / 4;
      replacement.elementOffset = 0;
    } else if (replacement.registerType == REG_ARRAY_ELEMENT) {
      replacement.elementOffset = rebased / 4;
    } else {
      replacement.registerNumber = rebased / 4;
    }
    if (direct) {
      replacement.indexType = record.valueType;
      replacement.indexNumber = record.valueNumber;
      replacement.indexWord0 = record.element;
    }
    replacement.registerInfo = nullptr;
    replacement.indexRegisterInfo = nullptr;
    setOperandIndex(state, access, replacement);
    if (unit < 4 && access.isSource) {
      if (isHalfLoad(access.inst))
        paramWords(access.inst)[1] = 0;
      else
        setSourceComponent(state, access.inst, access.operand, component);
    }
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
  bool held;
  IndexValue value;
};

bool isIndexedBy(const Access& access, const IndexValue& value) {
  const HwArgument& operand = operandOf(access);
  return (operand.indexType == REG_TEMPORARY || operand.indexType == REG_ARRAY_ELEMENT) &&
         indexValueOf(operand) == value;
}

std::int64_t nextUse(const ArenaVector<Access>& accesses, std::uint32_t from, const HwBlock* block,
                     const IndexValue& value) {
  for (std::uint32_t n = from; n < accesses.count; ++n) {
    const Access& access = accesses.items[n];
    if (access.inst->block != block) break;
    if (isIndexedBy(access, value)) return instructionPosition(access.inst);
  }
  return -1;
}

HwInstruction* loadIndexRegister(BackendState* state, HwInstruction* before, std::uint32_t r,
                                 const IndexValue& value) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::MOVE);
  setDestinationRegister(state, move, 0, REG_INDEX, r, FORMAT_WORD);
  if (value.type == REG_ARRAY_ELEMENT)
    setDestinationOrSourceArrayElement(state, move, false, 0, value.number, value.element, FORMAT_WORD);
  else
    setSourceRegister(state, move, 0, REG_TEMPORARY, value.number, FORMAT_WORD);
  insertInstructionBefore(state, before->block, move, before);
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

// Step 7: the operand leaves its instruction through a new temporary, by a move of the
// unit placed before the instruction (a source) or after `after` (a destination); answers
// the move, which holds the indexed operand now, or null when the instruction neither
// reads nor keeps the operand and it simply becomes the temporary.
HwInstruction* splitIndexedOperand(BackendState* state, const Access& access, HwInstruction* after,
                                   std::uint32_t unit) {
  HwInstruction* inst = access.inst;
  const std::uint32_t k = access.operand;
  std::uint32_t format = operandOf(access).dataFormat;
  const std::uint32_t t = newTemporary(state);
  if (access.isSource ? getSourceReadMask(state, inst, k) == 0 : inst->liveMasks[k] == 0) {
    setDestinationOrSourceRegister(state, inst, !access.isSource, k, REG_TEMPORARY, t, format);
    return nullptr;
  }
  std::uint32_t opcode = HwOpcode::MOVE;
  switch (unit) {
    case 4: break;
    case 8: opcode = HwOpcode::VECTOR_MOVE; break;
    case 2:
      if (!access.isSource || !hasOpcodeFlag0(inst) || format != FORMAT_HALF) raiseBackendErrorInCore(state);
      opcode = HwOpcode::SINGLE_SOURCE;
      format = FORMAT_WORD;
      break;
    default: raiseBackendErrorInCore(state);
  }
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, opcode);
  if (opcode == HwOpcode::VECTOR_MOVE) {
    paramWords(move)[0] = IDENTITY_SWIZZLE;
    paramWords(move)[12] = format;
    for (std::uint32_t r = 1; r <= 4; ++r) setSourceRegister(state, move, r, REG_IMMEDIATE_VECTOR, 0, format);
  }
  if (access.isSource) {
    setDestinationRegister(state, move, 0, REG_TEMPORARY, t, format);
    transferSourceArgument(state, move, 0, inst, k);
    move->sources[0].dataFormat = format;
    insertInstructionBefore(state, inst->block, move, inst);
    setSourceRegister(state, inst, k, REG_TEMPORARY, t, format);
    return move;
  }
  if (inst->writeMasks[k] != 0xF) raiseBackendErrorInCore(state);
  HwArgument destination = inst->destinations[k];
  destination.registerInfo = nullptr;
  destination.indexRegisterInfo = nullptr;
  setSourceRegister(state, move, 0, REG_TEMPORARY, t, format);
  setDestination(state, move, 0, &destination);
  move->liveMasks[0] = inst->liveMasks[k];
  copyPredicate(state, move, inst);
  insertInstructionAfter(state, inst->block, move, after);
  // The whole register is written through the temporary; nothing of the old value stays.
  if (inst->preservedSources && inst->preservedSources[k]) setPreservedSource(state, inst, k, nullptr);
  const std::uint32_t liveMask = inst->liveMasks[k];
  setDestinationRegister(state, inst, k, REG_TEMPORARY, t, format);
  inst->writeMasks[k] = 0xF;
  inst->liveMasks[k] = liveMask;
  return move;
}

// The register to load for a value: an empty one first; else, without splitting, one
// whose value the instruction does not use, preferring a value not used again in the
// block, then the later next use; with splitting, the same preference over both.
template <typename NextUse>
std::int32_t chooseIndexRegister(BackendState* state, const IndexRegister* registers, bool splitting,
                                 const IndexValue* values, const bool* split, std::uint32_t count,
                                 NextUse next) {
  // A value read through a temporary has been moved out already.
  auto usedByInstruction = [&](const IndexValue& held) {
    for (std::uint32_t m = 0; m < count; ++m)
      if (!split[m] && values[m] == held) return true;
    return false;
  };
  if (splitting) {
    if (!registers[0].held || next(registers[0].value) < 0) return 0;
    if (!registers[1].held || next(registers[1].value) < 0) return 1;
    return next(registers[0].value) < next(registers[1].value) ? 1 : 0;
  }
  if (!registers[0].held) return 0;
  if (!registers[1].held) return 1;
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
  IndexRegister registers[INDEX_REGISTER_COUNT] = {};
  HwInstruction* lastUse[INDEX_REGISTER_COUNT] = {nullptr, nullptr};
  const HwBlock* block = nullptr;
  std::uint32_t n = 0;
  while (n < accesses.count) {
    HwInstruction* inst = accesses.items[n].inst;
    if (inst->block != block) {
      block = inst->block;
      registers[0].held = registers[1].held = false;
      lastUse[0] = lastUse[1] = nullptr;
    }
    std::uint32_t end = n;
    while (end < accesses.count && accesses.items[end].inst == inst) ++end;
    // The distinct index values of the instruction, in the order first met.
    IndexValue values[8];
    std::uint32_t count = 0;
    for (std::uint32_t k = n; k < end; ++k) {
      const IndexValue v = indexValueOf(operandOf(accesses.items[k]));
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
    // The register that holds value `v` for an access at `before`, loaded there when none
    // holds it yet.
    auto holdValue = [&](std::uint32_t j, HwInstruction* before) {
      const IndexValue v = values[j];
      for (std::uint32_t k = 0; k < INDEX_REGISTER_COUNT; ++k)
        if (registers[k].held && registers[k].value == v) return k;
      const auto r = static_cast<std::uint32_t>(chooseIndexRegister(
          state, registers, split[j], values, split, count,
          [&](const IndexValue& held) { return nextUse(accesses, end, block, held); }));
      const bool wasEmpty = !registers[r].held;
      registers[r] = IndexRegister{true, v};
      HwInstruction* load = loadIndexRegister(state, before, r, v);
      // Only a temporary's definition can write the index register itself.
      if (v.type != REG_TEMPORARY) return r;
      std::uint32_t slot = 0;
      const HwInstruction* definition = findDefinition(state, v.number, &slot);
      if (definition && definition->block == inst->block &&
          (wasEmpty || lastUse[r] == nullptr || instructionPosition(definition) > instructionPosition(lastUse[r])) &&
          !(definition->preservedSources && definition->preservedSources[slot]))
        directCandidates->push(state, load);
      return r;
    };
    auto indexedBy = [&](const Access& access, const IndexValue& v) { return isIndexedBy(access, v); };
    // Split values' sources first, then the values kept in registers, then the split
    // values' destinations, which are written after the instruction.
    for (std::uint32_t pass = 0; pass < 3; ++pass) {
      for (std::uint32_t j = 0; j < count; ++j) {
        if (split[j] != (pass != 1)) continue;
        const IndexValue v = values[j];
        if (pass == 1) {
          std::int64_t r = -1;
          for (std::uint32_t k = n; k < end; ++k) {
            const Access& access = accesses.items[k];
            if (!indexedBy(access, v)) continue;
            if (r < 0) r = holdValue(j, inst);
            useIndexRegister(state, access, static_cast<std::uint32_t>(r));
            lastUse[r] = inst;
          }
          continue;
        }
        ArenaVector<HwInstruction*> moves;
        HwInstruction* place = inst;
        for (std::uint32_t k = n; k < end; ++k) {
          const Access& access = accesses.items[k];
          if (!indexedBy(access, v) || access.isSource != (pass == 0)) continue;
          if (pass == 0 && getSourceReadMask(state, access.inst, access.operand) == 0) {
            splitIndexedOperand(state, access, nullptr, unitOf(state, access));
            continue;
          }
          // A source's register is loaded ahead of the move that reads through it.
          if (pass == 0) holdValue(j, inst);
          HwInstruction* move = splitIndexedOperand(state, access, place, unitOf(state, access));
          if (move == nullptr) continue;
          moves.push(state, move);
          if (pass == 2) place = move;
        }
        if (moves.count != 0) {
          const std::uint32_t r = holdValue(j, moves.items[0]);
          for (std::uint32_t m = 0; m < moves.count; ++m)
            useIndexRegister(state, Access{moves.items[m], pass == 0 ? 1u : 0u, 0}, r);
          lastUse[r] = moves.back();
        }
        moves.release(state);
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
  ArenaVector<SharedAccess> shared;
  for (std::uint32_t n = 0; n < accesses.count; ++n) computeIndex(state, &computations, accesses.items[n], &shared);
  for (std::uint32_t r = 0; r < computations.count; ++r) materialise(state, computations.items[r], shared, r);
  // Grouped once the operands stand at their rebased registers.
  for (std::uint32_t n = 0; n < accesses.count; ++n) {
    HwInstruction* inst = accesses.items[n].inst;
    // Once per instruction and side: the accesses come in program order.
    if (n > 0 && accesses.items[n - 1].inst == inst && accesses.items[n - 1].isSource == accesses.items[n].isSource)
      continue;
    groupIndexedRuns(state, inst, accesses.items[n].isSource != 0);
  }
  computations.release(state);
  shared.release(state);
  accesses.release(state);
  collectAccesses(state, &accesses);
  ArenaVector<HwInstruction*> directCandidates;
  assignIndexRegisters(state, accesses, &directCandidates);
  accesses.release(state);
  writeIndexRegistersDirectly(state, directCandidates);
  directCandidates.release(state);
}

}  // namespace vorna
