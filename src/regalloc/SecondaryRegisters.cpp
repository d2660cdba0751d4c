// The secondary register file: free runs, the register cursor and the update program.
#include "regalloc/SecondaryRegisters.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/ChainEntry.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "regalloc/ConstantBindings.h"
#include "codegen/RegisterArray.h"

namespace vorna {
namespace {

// When set, all BACKEND_BINDING_COUNT records enter the layout; when clear, record 0 alone does.
constexpr std::uint32_t OPTION_ALL_BINDING_RECORDS = 1u << 14;
// The live-out sets keep four bits for each register, one per channel, so register n owns bits 4n
// to 4n + 3: register 5 has bits 20 to 23.
constexpr std::uint32_t REGISTER_SET_CHANNEL_BITS = 4;

// The update program's function with its one block (entry and exit).
HwBlock* makeUpdateFunction(BackendState* state) {
  HwFunction* function = createFunction(state, "SECONDARY UPDATE");
  state->secondaryUpdateFunction = function;
  return function->entryBlock;
}

// Temporaries and type-2 registers each have a live-out set of their own; asking for another
// register type is a backend error.
SparseBitSet* liveOutSetOf(BackendState* state, std::uint32_t registerType) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  if (registerType == REG_TEMPORARY) return &file->liveOutTemporaries;
  if (registerType == REG_HARDWARE_2) return &file->liveOutInputs;
  raiseBackendErrorInCore(state);
}

// Free runs between the driver-reserved records, sorted by first register.
void computeFreeRanges(BackendState* state, SecondaryRegisterFile* file, const SecondaryLayout& layout) {
  // The array has room for BACKEND_BINDING_COUNT records, so the count is checked before the loop
  // fills it.
  SecondaryReservation reserved[BACKEND_BINDING_COUNT];
  std::uint32_t reservedCount = 0;
  checkBackend(state, layout.recordCount <= BACKEND_BINDING_COUNT);
  for (std::uint32_t i = 0; i < layout.recordCount; ++i)
    if (layout.records[i].kind == BINDING_KIND_DRIVER_RESERVED) reserved[reservedCount++] = layout.records[i];

  // With nothing reserved the whole window is a single run, and the limit equals the window's
  // size.
  if (reservedCount == 0) {
    file->ranges = allocateBackendArray<SecondaryRange>(state, 1);
    file->ranges[0] = {layout.firstRegister, layout.registerCount};
    file->rangeCount = 1;
    file->limit = file->limitCopies[0] = file->limitCopies[1] = file->largestRange = layout.registerCount;
    return;
  }

  // Insertion sort: at most twenty records.
  for (std::uint32_t i = 1; i < reservedCount; ++i)
    for (std::uint32_t j = i; j > 0 && reserved[j].first < reserved[j - 1].first; --j) {
      SecondaryReservation swap = reserved[j];
      reserved[j] = reserved[j - 1];
      reserved[j - 1] = swap;
    }

  // Sorted records can cut the window into at most one run more than there are records; the block
  // is shrunk to the real count afterwards.
  auto* runs = allocateBackendArray<SecondaryRange>(state, reservedCount + 1);
  std::uint32_t runCount = 0;
  // The bounds are 64-bit so that a first register plus a count cannot wrap around.
  std::uint64_t cursor = layout.firstRegister;
  const std::uint64_t end = std::uint64_t{layout.firstRegister} + layout.registerCount;
  auto append = [&](std::uint64_t from, std::uint64_t to) {
    checkBackend(state, runCount < reservedCount + 1);
    runs[runCount++] = {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from)};
  };
  // The cursor is the first register not yet covered by a run or a record. With a window of 16
  // registers from 4 (end 20) and records 8 to 11 and 10 to 13, the first record yields run {4, 4}
  // and moves the cursor to 12. The second starts before the cursor, so it adds no run and moves
  // it to 14. The tail becomes {14, 6}, which gives a limit of 10 and a largest run of 6.
  for (std::uint32_t i = 0; i < reservedCount; ++i) {
    const std::uint64_t recordStart = reserved[i].first;
    const std::uint64_t recordEnd = recordStart + reserved[i].count;
    // A record that ends before the cursor lies below the window or inside an earlier record;
    // following it would move the cursor back and hand out reserved registers.
    if (recordEnd < cursor) continue;
    // The gap is clipped at the window's end, because a record may start beyond it.
    if (recordStart > cursor) append(cursor, recordStart < end ? recordStart : end);
    // Once a record reaches the window's end, moving the cursor there keeps the tail run after the
    // loop from being added.
    if (end <= recordEnd) {
      cursor = end;
      break;
    }
    cursor = recordEnd;
  }
  if (end > cursor) append(cursor, end);

  void* shrunk = nullptr;
  reallocateBuffer(state, runs, sizeof(SecondaryRange) * (reservedCount + 1), sizeof(SecondaryRange) * runCount,
                   &shrunk);
  file->ranges = static_cast<SecondaryRange*>(shrunk);
  file->rangeCount = runCount;
  // The limit counts only registers in free runs, so it can be compared with the number of
  // registers used; reserved ones inside the window do not count.
  std::uint32_t total = 0;
  std::uint32_t largest = 0;
  for (std::uint32_t i = 0; i < runCount; ++i) {
    total += file->ranges[i].size;
    if (file->ranges[i].size > largest) largest = file->ranges[i].size;
  }
  file->limit = file->limitCopies[0] = file->limitCopies[1] = total;
  file->largestRange = largest;
}

// Whether anything but the update program may read the temporary bound through `own`:
// an instruction elsewhere (or in no block), another array, or any entry of a kind that
// is neither an instruction's operand nor an array's implicit one.
bool isReadOutsideUpdateProgram(BackendState* state, const RegisterArray* own, std::uint32_t temporary) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
  // With no chain to inspect, the answer is the cautious one: the caller then keeps the value live
  // at the exit instead of giving its register up.
  if (chain == nullptr) return true;
  const HwFunction* update = state->secondaryUpdateFunction;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    // A destination entry is a write, which does not make the value needed elsewhere.
    if (entry->kind == ENTRY_DESTINATION) continue;
    if (entry->kind == ENTRY_IMPLICIT_USE || entry->kind == ENTRY_IMPLICIT_DEFINITION) {
      if (entry->owner != own) return true;
      continue;
    }
    if (!isInstructionEntryKind(entry->kind)) return true;
    const HwInstruction* inst = getChainEntryInstruction(entry);
    if (inst->block == nullptr || owningFunction(inst->block) != update) return true;
  }
  return false;
}

}  // namespace

// Creates the file on first use. The two bit sets are initialised only here, which is why a later
// reset of the file has to carry them over.
SecondaryRegisterFile* getSecondaryRegisterFile(BackendState* state) {
  if (!state->secondaryRegisterFile) {
    state->secondaryRegisterFile = allocateBackendArray<SecondaryRegisterFile>(state, 1);
    initSparseBitSet(&state->secondaryRegisterFile->liveOutTemporaries, REGISTER_SET_CHUNK_WORDS, 0);
    initSparseBitSet(&state->secondaryRegisterFile->liveOutInputs, REGISTER_SET_CHUNK_WORDS, 0);
  }
  return state->secondaryRegisterFile;
}

void readSecondaryLayout(BackendState* state, SecondaryLayout* layout) {
  const ProgramDescription* description = state->description;
  checkBackend(state, description != nullptr);
  *layout = SecondaryLayout{};
  layout->firstRegister = description->getFirstSecondaryRegister();
  layout->registerCount = description->getSecondaryRegisterCount();
  layout->recordCount = getBindingRecordsInUse(state);
  for (std::uint32_t i = 0; i < layout->recordCount; ++i) {
    const DescriptionBinding& record = description->binding(i);
    layout->records[i] = {record.storageClass, static_cast<std::uint32_t>(record.firstRegister),
                          record.sizeInWords};
  }
}

std::uint32_t getBindingRecordsInUse(const BackendState* state) {
  return (state->optionBits & OPTION_ALL_BINDING_RECORDS) ? BACKEND_BINDING_COUNT : 1;
}

void createSecondaryUpdateProgram(BackendState* state) {
  SecondaryLayout layout;
  readSecondaryLayout(state, &layout);
  createSecondaryUpdateProgramFrom(state, layout);
}

// Resets the file for the given layout but keeps its bit sets and update block. The free runs are
// computed after the reset, which would otherwise wipe them, and the live-out marks are made after
// the sets have been cleared.
void createSecondaryUpdateProgramFrom(BackendState* state, const SecondaryLayout& layout) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  clearSparseBitSet(state, &file->liveOutTemporaries);
  clearSparseBitSet(state, &file->liveOutInputs);
  // The reset below overwrites this pointer, so the old runs are released first.
  if (file->ranges) freeBackendBlock(state, file->ranges);
  const SparseBitSet temporaries = file->liveOutTemporaries;
  const SparseBitSet inputs = file->liveOutInputs;
  HwBlock* updateBlock = file->updateBlock;
  *file = SecondaryRegisterFile{};
  file->liveOutTemporaries = temporaries;
  file->liveOutInputs = inputs;
  file->layout = layout;
  // The count of used registers lives in the state, not in the file, so the reset of the file does
  // not cover it.
  state->secondaryRegistersUsed = 0;

  computeFreeRanges(state, file, layout);
  // A second set-up starts the same program afresh rather than adding another.
  file->updateBlock = updateBlock ? updateBlock : makeUpdateFunction(state);

  // The driver fills the registers below the window and its reserved runs, so the update
  // program must leave them as they are.
  for (std::uint32_t n = 0; n < layout.firstRegister; ++n)
    markUpdateProgramLiveOut(state, REG_HARDWARE_2, n, 0xF);
  for (std::uint32_t i = 0; i < layout.recordCount; ++i) {
    const SecondaryReservation& record = layout.records[i];
    if (record.kind != BINDING_KIND_DRIVER_RESERVED) continue;
    for (std::uint32_t k = 0; k < record.count; ++k)
      markUpdateProgramLiveOut(state, REG_HARDWARE_2, record.first + k, 0xF);
  }
  state->constantBindingsHead = state->constantBindingsTail = nullptr;
  state->constantGroupsHead = state->constantGroupsTail = nullptr;
}

// First fit from the cursor onwards: the request must lie whole within one run, and runs or run
// tails that are passed over are not revisited. An alignment of 0 means none. With a null `first`
// this is a query that leaves the cursor alone and returns 0 on failure; otherwise failure is a
// backend error. The state's count of used registers is not changed here.
std::uint32_t reserveSecondaryRegisters(BackendState* state, std::uint32_t count, std::uint32_t alignment,
                                        std::uint32_t* first, std::uint32_t* padding) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  std::uint32_t used = file->cursorUsed;
  for (std::uint32_t r = file->cursorRange; r < file->rangeCount; ++r, used = 0) {
    const SecondaryRange& range = file->ranges[r];
    const std::uint32_t position = range.start + used;
    // Position 5 with alignment 4 has remainder 1, so 3 registers of padding bring it to 8.
    const std::uint32_t pad = (alignment == 0 || position % alignment == 0) ? 0 : alignment - position % alignment;
    if (static_cast<std::uint64_t>(range.size) < std::uint64_t{used} + pad + count) continue;
    if (padding) *padding = pad;
    if (first) {
      *first = position + pad;
      file->cursorRange = r;
      file->cursorUsed = used + pad + count;
      // A full run is left at once, so the cursor does not rest at a run's end; placement takes
      // the room of the run at the cursor from these two fields. After the last run, cursorRange
      // equals rangeCount.
      if (file->cursorUsed == range.size) {
        ++file->cursorRange;
        file->cursorUsed = 0;
      }
    }
    return 1;
  }
  if (first) raiseBackendErrorInCore(state);
  return 0;
}

// Tells whether `count` more registers fit beside those in use; nothing is reserved. On cores with
// feature 14 the registers from reservedBase up to `end` count as well, where `end` is index + 5,
// or the highest end so far when index is 0xFFFFFFFF. A successful call raises that highest end
// unless noUpdate is set.
std::uint32_t hasSecondaryRegisterRoom(BackendState* state, std::uint32_t index, std::uint32_t count,
                                       std::uint32_t noUpdate) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  const bool reserved = hasCoreFeature(state->core, 14);
  std::uint64_t end = 0;
  std::uint64_t base = 0;
  std::uint64_t excess = 0;
  if (reserved) {
    end = index == 0xFFFFFFFFu ? file->highestInUse : std::uint64_t{index} + 5;
    base = file->reservedBase;
    // An end at or below the base costs nothing, and the test keeps the unsigned difference from
    // wrapping.
    excess = end > base ? end - base : 0;
  }
  // An exact fit passes. With base 8, limit 32, 20 used, count 4 and index 6, the end is 11 and
  // the excess 3, so 27 is compared with 40. Without the feature, base and excess are 0 and the
  // test is used + count against the limit.
  if (std::uint64_t{state->secondaryRegistersUsed} + count + excess > base + file->limit) return 0;
  if (reserved && !noUpdate && end > file->highestInUse) file->highestInUse = static_cast<std::uint32_t>(end);
  return 1;
}

std::uint32_t getUpdateProgramLiveOut(BackendState* state, std::uint32_t registerType, std::uint32_t number) {
  SparseBitSet* set = liveOutSetOf(state, registerType);
  const std::uint64_t low = std::uint64_t{number} * REGISTER_SET_CHANNEL_BITS;
  // The top bit must fit the 32-bit positions used below, so the highest register number accepted
  // is 1073741823.
  checkBackend(state, low + 3 <= UINT32_MAX);
  return extractBitRange(state, set, static_cast<std::uint32_t>(low + 3), static_cast<std::uint32_t>(low));
}

// A non-zero mask adds channels to those already marked, while a mask of 0 clears all four.
// Marking register 5 with 0x3 and then 0x4 leaves 0x7.
void markUpdateProgramLiveOut(BackendState* state, std::uint32_t registerType, std::uint32_t number,
                              std::uint32_t mask) {
  SparseBitSet* set = liveOutSetOf(state, registerType);
  const std::uint64_t low = std::uint64_t{number} * REGISTER_SET_CHANNEL_BITS;
  checkBackend(state, low + 3 <= UINT32_MAX);
  const auto high = static_cast<std::uint32_t>(low + 3);
  // Zero needs its own case, since combining with zero bits would change nothing.
  if (mask == 0) assignBitRange(state, set, high, static_cast<std::uint32_t>(low), 0);
  else orBitRange(state, set, high, static_cast<std::uint32_t>(low), mask & 0xF);
}

// The colouring of the update program knows only its exit block's set: without the
// driver's registers and the delivered values there, a computed value could be coloured
// over a secondary register the main program still reads. A register that a bound value
// already holds stands there as that value's temporary: as a register it would interfere
// with the temporary that holds it.
void addUpdateProgramLiveOutToExitBlock(BackendState* state) {
  HwFunction* update = state->secondaryUpdateFunction;
  SecondaryRegisterFile* file = state->secondaryRegisterFile;
  if (update == nullptr || update->exitBlock == nullptr || file == nullptr) return;
  HwBlock* exit = update->exitBlock;
  if (exit->registers == nullptr) exit->registers = createRegisterSet(state);
  RegisterSet* live = exit->registers;
  // The sets are combined rather than copied, so channels already live at the exit stay live.
  combineSparseBitSets(state, WORD_OP_OR, &live->type0Channels, &live->type0Channels, &file->liveOutTemporaries);
  // A bound value that nothing outside the update program reads is not delivered: its
  // register may take a computed value instead.
  for (ConstantBinding* binding = file->bindingHead; binding; binding = binding->next) {
    const RegisterArray* array = binding->array;
    // Only single-register values outside a constant range can be dropped; the others stay live as
    // marked.
    if (array == nullptr || array->count != 1 || binding->inRange != 0) continue;
    if (!isReadOutsideUpdateProgram(state, array, array->elementNumbers[0]))
      setRegisterChannels(state, live, REG_TEMPORARY, array->elementNumbers[0], 0, 0);
  }
  // This must come before the next loop, which reads the type-2 channels and trades them for
  // temporaries. That loop in turn must follow the one above: a value dropped there becomes live
  // again if its register is marked live.
  combineSparseBitSets(state, WORD_OP_OR, &live->type2Channels, &live->type2Channels, &file->liveOutInputs);
  for (ConstantBinding* binding = file->bindingHead; binding; binding = binding->next) {
    const RegisterArray* array = binding->array;
    if (array == nullptr || array->count != 1 || array->backing.registerType != REG_HARDWARE_3 ||
        array->backing.registerNumber == 0xFFFFFFFFu)
      continue;
    // The type-3 number of the backing register is looked up unchanged among the type-2 registers.
    const std::uint32_t number = array->backing.registerNumber;
    const std::uint32_t channels = getRegisterChannels(state, live, REG_HARDWARE_2, number, 0);
    // A register that is not live at the exit has no channels to hand over.
    if (channels == 0) continue;
    // The channels move rather than being copied: if register 12 is live with 0xF and temporary 40
    // holds it, register 12 ends with 0 and temporary 40 gains 0xF.
    setRegisterChannels(state, live, REG_HARDWARE_2, number, 0, 0);
    addRegisterChannels(state, live, REG_TEMPORARY, array->elementNumbers[0], 0, channels);
  }
}

}  // namespace vorna
