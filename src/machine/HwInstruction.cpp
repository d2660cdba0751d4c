// Machine instructions: creation, opcodes, argument arrays, clone, free and comparisons.
#include "machine/HwInstruction.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// The descriptor row's paramClass picks the callbacks, so opcodes of one class share init, free
// and compare. An instruction must go through the callbacks of the opcode it holds at that moment,
// which is why setOpcodeWithDestinations looks them up once for the old opcode and once for the
// new.
const HwOpcodeClassOps& classOps(BackendState* state, std::uint32_t opcode) {
  return HW_OPCODE_CLASS_OPS[getOpcodeDescriptor(state, opcode).paramClass];
}

// An instruction's operand arrays share blocks: the sources with their entry pairs, and
// the six per-destination arrays. One block costs one tag and one pool call where separate
// arrays cost six, and an instruction's parts stay together. Every record size is a
// multiple of 8, so each array starts 8-aligned.
static_assert(sizeof(HwArgument) % 8 == 0 && sizeof(ChainEntryPair) % 8 == 0);
constexpr std::size_t SOURCE_SPAN = sizeof(HwArgument) + sizeof(ChainEntryPair);
// Must add up to the six arrays that setDestinationCount carves out of one block, in the same
// order; an array added there needs its size added here.
constexpr std::size_t DESTINATION_SPAN = sizeof(HwArgument) + sizeof(ChainEntryPair) + sizeof(HwArgument*) +
                                         sizeof(ChainEntryPair*) + 2 * sizeof(std::uint32_t);

// Moves the kept pairs (their chains follow them; an index entry stays where it is) and
// gives the new ones their slots.
void fillEntryPairs(ChainEntryPair* from, ChainEntryPair* to, std::uint32_t kept, std::uint32_t count, void* owner,
                    std::uint32_t registerKind) {
  // A chain entry is linked by address, so a plain byte copy would leave its neighbours pointing
  // into the block that is about to be freed. The arguments have no such links and are copied with
  // memcpy by the callers.
  for (std::uint32_t i = 0; i < kept; ++i) {
    moveChainEntryRecord(&from[i].registerEntry, &to[i].registerEntry);
    // The index entry is a separate record, so handing over the pointer is enough; the old array
    // is then freed without releasing it.
    to[i].indexEntry = from[i].indexEntry;
  }
  // Each new entry is given its instruction and slot number, which tie it to the operand it stands
  // for.
  for (std::uint32_t i = kept; i < count; ++i) {
    initChainEntry(&to[i].registerEntry, owner, registerKind, i);
    to[i].indexEntry = nullptr;
  }
}

}  // namespace

HwInstruction* createInstruction(BackendState* state) {
  HwInstruction* inst = allocateBackendArray<HwInstruction>(state, 1);
  // The counts, array pointers and opcode are not set here and must come out of the allocation as
  // zero: setSourceCount and setDestinationCount read the old count and arrays, and
  // setOpcodeWithDestinations takes opcode 0 to mean that nothing has to be undone.
  inst->flags = INST_NEW;
  inst->passWord1 = 1;
  inst->dependencyNode = -1;
  inst->cachedPosition = -1;
  // A new instruction leads itself, so the leader can be followed without a null test.
  inst->groupLeader = inst;
  inst->id = state->instructionCounter++;
  return inst;
}

void setOpcode(BackendState* state, HwInstruction* inst, std::uint32_t opcode) {
  // These are the usual counts by opcode. cloneInstruction passes the original's own count to
  // setOpcodeWithDestinations instead, since that one may differ.
  std::uint32_t destinations = 1;
  if (opcode == HwOpcode::OPCODE_26_UNNAMED)
    destinations = 5;
  else if (opcode == HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED || opcode == HwOpcode::VECTOR_TEST_BYTE_MASK)
    destinations = 2;
  else if (opcode == HwOpcode::INTEGER_MULTIPLY_ADD_32)
    destinations = hasCoreFeature1(state->core, 12) ? 1 : 2;
  setOpcodeWithDestinations(state, inst, opcode, destinations);
}

void setOpcodeWithDestinations(BackendState* state, HwInstruction* inst, std::uint32_t opcode,
                               std::uint32_t destinationCount) {
  // Looked up before anything is changed, so a bad opcode is caught while the instruction is still
  // whole.
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, opcode);
  // Operands that fit the new count survive a change of opcode: going from three sources to two
  // keeps sources 0 and 1 and releases source 2.
  setSourceCount(state, inst, descriptor.sourceCount);
  const std::uint32_t old = inst->opcode;
  // An instruction without a first opcode is in no opcode list and has no parameter block. A
  // parked one is in no list either, but its class's free callback still runs.
  if (old != HwOpcode::UNSET) {
    if (old != HW_OPCODE_NONE) removeFromList(&state->opcodeLists[old], &inst->opcodeLink);
    classOps(state, old).free(state, inst);
  }
  // Stored after the old parameters are freed, since both the list removal and the free callback
  // go by the old opcode.
  inst->opcode = opcode;
  setDestinationCount(state, inst, destinationCount);
  // Parking stops here: the instruction joins no opcode list and gets no parameter block until a
  // real opcode is set.
  if (opcode == HW_OPCODE_NONE) return;
  appendToList(&state->opcodeLists[opcode], &inst->opcodeLink);
  classOps(state, opcode).init(state, inst);
}

void setSourceCount(BackendState* state, HwInstruction* inst, std::uint32_t n) {
  const std::uint32_t old = inst->sourceCount;
  // With an unchanged count the arrays stay where they are. Any other count moves the operands to
  // a new block, even when shrinking, so pointers into the old arrays go stale.
  if (n == old) return;
  // Dropped operands must leave their chains before the block that holds their entries is freed.
  for (std::uint32_t i = n; i < old; ++i) releaseEntryPair(state, &inst->sourceEntries[i]);
  HwArgument* sources = nullptr;
  ChainEntryPair* entries = nullptr;
  if (n != 0) {
    auto* block = static_cast<unsigned char*>(allocateBackendMemory(state, n * SOURCE_SPAN));
    sources = reinterpret_cast<HwArgument*>(block);
    entries = reinterpret_cast<ChainEntryPair*>(sources + n);
    const std::uint32_t kept = old < n ? old : n;
    // With nothing kept the old array may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (kept) std::memcpy(static_cast<void*>(sources), inst->sources, kept * sizeof(HwArgument));
    for (std::uint32_t i = kept; i < n; ++i) initArgument(&sources[i]);
    // Has to run before the old block is freed, because the moves read the old entries.
    fillEntryPairs(inst->sourceEntries, entries, kept, n, inst, ENTRY_SOURCE);
  }
  // The entries lie in the same block as the sources, so this one call frees both arrays. With n
  // at 0 the instruction is left with null arrays, which is how freeInstruction tears it down.
  freeBackendBlock(state, inst->sources);
  inst->sources = sources;
  inst->sourceEntries = entries;
  inst->sourceCount = n;
}

void setDestinationCount(BackendState* state, HwInstruction* inst, std::uint32_t n) {
  const std::uint32_t old = inst->destinationCount;
  if (n == old) return;
  for (std::uint32_t i = n; i < old; ++i) {
    // The entries of a preserved source are released first, while the source still exists. The
    // source and its entry pair are present or absent together; a pair without a source raises an
    // error.
    if (inst->preservedSources[i]) releaseEntryPair(state, inst->preservedSourceEntries[i]);
    releaseEntryPair(state, &inst->destinationEntries[i]);
    if (inst->preservedSources[i])
      freePreservedSource(state, inst, i);
    else if (inst->preservedSourceEntries[i])
      raiseBackendErrorInCore(state);
  }
  HwArgument* destinations = nullptr;
  ChainEntryPair* entries = nullptr;
  HwArgument** preserved = nullptr;
  ChainEntryPair** preservedEntries = nullptr;
  std::uint32_t* writeMasks = nullptr;
  std::uint32_t* liveMasks = nullptr;
  if (n != 0) {
    auto* block = static_cast<unsigned char*>(allocateBackendMemory(state, n * DESTINATION_SPAN));
    destinations = reinterpret_cast<HwArgument*>(block);
    entries = reinterpret_cast<ChainEntryPair*>(destinations + n);
    preserved = reinterpret_cast<HwArgument**>(entries + n);
    preservedEntries = reinterpret_cast<ChainEntryPair**>(preserved + n);
    writeMasks = reinterpret_cast<std::uint32_t*>(preservedEntries + n);
    liveMasks = writeMasks + n;
    const std::uint32_t kept = old < n ? old : n;
    if (kept) {
      std::memcpy(static_cast<void*>(destinations), inst->destinations, kept * sizeof(HwArgument));
      // Preserved sources and their entry pairs are separate records, so copying the pointers
      // moves ownership and leaves their chain links valid, unlike the destination entries, which
      // are moved one by one.
      std::memcpy(preserved, inst->preservedSources, kept * sizeof(HwArgument*));
      std::memcpy(preservedEntries, inst->preservedSourceEntries, kept * sizeof(ChainEntryPair*));
      std::memcpy(writeMasks, inst->writeMasks, kept * sizeof(std::uint32_t));
      std::memcpy(liveMasks, inst->liveMasks, kept * sizeof(std::uint32_t));
    }
    fillEntryPairs(inst->destinationEntries, entries, kept, n, inst, ENTRY_DESTINATION);
    for (std::uint32_t i = kept; i < n; ++i) {
      initArgument(&destinations[i]);
      preserved[i] = nullptr;
      preservedEntries[i] = nullptr;
      // New slots start with the low four bits set in both masks; kept slots carry over the masks
      // they had.
      writeMasks[i] = 15;
      liveMasks[i] = 15;
    }
  }
  // The destinations pointer is the start of the shared block, so this frees all six old arrays.
  freeBackendBlock(state, inst->destinations);
  inst->destinations = destinations;
  inst->destinationEntries = entries;
  inst->preservedSources = preserved;
  inst->preservedSourceEntries = preservedEntries;
  inst->writeMasks = writeMasks;
  inst->liveMasks = liveMasks;
  inst->destinationCount = n;
}

void freeInstruction(BackendState* state, HwInstruction* inst) {
  // The caller must take the instruction out of its block first.
  if (inst->block != nullptr) raiseBackendErrorInCore(state);
  // Worklist entries refer to the instruction, so they have to go before its memory does.
  dropWorklistEntriesOf(state, inst);
  const std::uint32_t opcode = inst->opcode;
  // Opcode 0 reaches the free callback of the no-opcode class, which refuses it before
  // anything is unlinked.
  if (opcode != HW_OPCODE_NONE && opcode != HwOpcode::UNSET)
    removeFromList(&state->opcodeLists[opcode], &inst->opcodeLink);
  // The parameter block is freed while the opcode still tells its class and the operands are still
  // in place.
  classOps(state, opcode).free(state, inst);
  freeBackendMemory(state, &inst->groupData);
  // Setting a count to 0 releases each entry pair from its chains and then frees the shared block.
  // The record itself is freed last, as these steps read their pointers from it.
  setSourceCount(state, inst, 0);
  resizePredicateSlots(state, inst, 0);
  freeBackendBlock(state, inst->extraEntries);
  setDestinationCount(state, inst, 0);
  freeBackendBlock(state, inst);
}

HwInstruction* cloneInstruction(BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  // Instructions of parameter class 32 cannot be cloned, and the error comes before anything is
  // created.
  if (descriptor.paramClass == 32) raiseBackendErrorInCore(state);
  HwInstruction* clone = createInstruction(state);
  setOpcodeWithDestinations(state, clone, inst->opcode, inst->destinationCount);
  // The descriptor's count is just the starting point; an instruction whose source count was
  // changed later keeps its own count in the clone.
  if (clone->sourceCount != inst->sourceCount) setSourceCount(state, clone, inst->sourceCount);
  // Operands are set one at a time, not copied as bytes, because the clone has chain entries of
  // its own that belong to the clone's slots.
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) setSourceArgument(state, clone, i, &inst->sources[i]);
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    // With this state flag the clone's destinations stay as initArgument left them, for the caller
    // to fill in, while preserved sources and masks are still copied.
    if ((state->flags2 & STATE2_CLONE_WITHOUT_DESTINATIONS) == 0)
      setDestination(state, clone, i, &inst->destinations[i]);
    setPreservedSource(state, clone, i, inst->preservedSources[i]);
    clone->writeMasks[i] = inst->writeMasks[i];
    clone->liveMasks[i] = inst->liveMasks[i];
  }
  if (inst->extraEntries) {
    // Room for one entry per destination, and never less than the entries copied.
    std::uint32_t room = inst->destinationCount > inst->extraEntryCount ? inst->destinationCount : inst->extraEntryCount;
    // With two destinations and one extra entry, room is made for two, while extraEntryCount below
    // stays 1.
    clone->extraEntries = allocateBackendArray<std::uint32_t[2]>(state, room);
    if (inst->extraEntryCount)
      std::memcpy(clone->extraEntries, inst->extraEntries, sizeof(std::uint32_t[2]) * inst->extraEntryCount);
  }
  clone->extraEntryCount = inst->extraEntryCount;
  clone->passWord0 = inst->passWord0;
  clone->passWord1 = inst->passWord1;
  std::memcpy(clone->passBytes, inst->passBytes, sizeof clone->passBytes);
  // Replaces the INST_NEW that createInstruction set, so the clone has that bit just when the
  // original has it.
  clone->flags = inst->flags;
  copyPredicate(state, clone, inst);
  // Block membership, group leader, group data and worklist entries are not carried over: the
  // clone comes back in no block, with its own id and as its own group leader.
  copyParamBlockForClone(state, clone, inst);
  return clone;
}

HwInstruction* createMoveInstruction(BackendState* state, const HwArgument* destination, const HwArgument* source) {
  HwInstruction* move = createInstruction(state);
  setOpcodeWithDestinations(state, move, 1, 1);
  // Copies which register is meant and how it is indexed. Other fields, such as dataFormat, keep
  // their initial values, and a null operand leaves its whole slot that way. The chain entries are
  // not touched by these assignments.
  auto copyIdentity = [](HwArgument* to, const HwArgument* from) {
    to->registerType = from->registerType;
    to->registerNumber = from->registerNumber;
    to->indexType = from->indexType;
    to->indexNumber = from->indexNumber;
    to->indexWord0 = from->indexWord0;
    to->indexWord1 = from->indexWord1;
    to->elementOffset = from->elementOffset;
  };
  if (destination) copyIdentity(&move->destinations[0], destination);
  if (source) copyIdentity(&move->sources[0], source);
  return move;
}

int compareInstructionParams(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  // The class is taken from a alone, so both instructions should have the same opcode;
  // isSameOperation makes sure of that first.
  return classOps(state, a->opcode).compare(state, a, b);
}

bool haveSameDestinationShape(const HwInstruction* a, const HwInstruction* b) {
  // Registers are left out on purpose of the word shape: two instructions that write different
  // registers with equal masks and formats match. Sources and predicates are not compared either.
  if (a->opcode != b->opcode || (a->flags & INST_FLAG3) != (b->flags & INST_FLAG3) ||
      a->destinationCount != b->destinationCount)
    return false;
  for (std::uint32_t i = 0; i < a->destinationCount; ++i) {
    if (a->writeMasks[i] != b->writeMasks[i] || a->destinations[i].dataFormat != b->destinations[i].dataFormat)
      return false;
  }
  return true;
}

bool isSameOperation(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  // The order matters: the parameter comparison runs after the opcodes were found equal, so both
  // blocks have the same layout.
  return haveSameDestinationShape(a, b) && compareInstructionParams(state, a, b) == 0;
}

std::uint32_t findDestinationWriteMask(const HwInstruction* inst, const HwArgument* operand) {
  // The first matching destination wins, and indexing is ignored. A result of 0 can mean no match
  // or a match whose write mask is empty.
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& d = inst->destinations[i];
    if (d.registerType == operand->registerType && d.registerNumber == operand->registerNumber)
      return inst->writeMasks[i];
  }
  return 0;
}

void resolveArrayElementArgument(BackendState* state, HwArgument* argument) {
  // Other register types pass through unchanged, so callers need not test the type first.
  if (argument->registerType != REG_ARRAY_ELEMENT && argument->registerType != REG_ARRAY_IMMEDIATE) return;
  if (argument->registerNumber >= state->indexableArrayCount || state->indexableArrays == nullptr)
    raiseBackendErrorInCore(state);
  const IndexableArray* array = state->indexableArrays[argument->registerNumber];
  if (array == nullptr) raiseBackendErrorInCore(state);
  // The immediate form turns into a plain immediate whose registerNumber holds the resolved value.
  if (argument->registerType == REG_ARRAY_IMMEDIATE) {
    argument->registerType = REG_IMMEDIATE;
    argument->registerNumber = resolveArrayOffset(state, *array, argument->elementOffset, array->baseNumber);
  } else {
    argument->registerType = array->backingType;
    // Indexed access to backing kinds 0 and 5 keeps the bare offset and leaves the base out.
    // Otherwise the base is added: offset 3 in an array based at 16 gives register 19.
    if (argument->isIndexed() && (array->backingKind == 0 || array->backingKind == 5))
      argument->registerNumber = argument->elementOffset;
    else
      argument->registerNumber = argument->elementOffset + array->baseNumber;
  }
  // The offset is now part of registerNumber; left in place, it would be counted twice by code
  // that adds the two.
  argument->elementOffset = 0;
}

}  // namespace vorna
