// Placement of secondary registers.
#include "regalloc/SecondaryPlacement.h"

#include <algorithm>
#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/ChainQueries.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/IndexableArray.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "regalloc/SecondaryRegisters.h"
#include "vector/late/OperandModes.h"

namespace vorna {
namespace {

constexpr std::uint32_t STATE_SECONDARY_PLACED = 1u << 31;
// Flag word A bit 30: opcode-26 reads count as half-precision reads.
constexpr std::uint32_t STATE_OPCODE_26_HALF_READS = 1u << 30;
constexpr std::uint32_t MAX_ELEMENT_IMMEDIATE = 127;
constexpr std::uint32_t CLASS_DEFAULT = 2;
constexpr std::uint32_t CLASS_RANGE_HEAD = 3;
constexpr std::uint32_t CLASS_COUNT = 4;
constexpr std::uint32_t ALIGNMENT_COUNT = 3;
constexpr std::uint32_t BUCKET_COUNT = ALIGNMENT_COUNT * CLASS_COUNT * 2;
constexpr std::uint32_t NO_BUFFER = 0xFFFFFFFFu;

struct PlacementRecord {
  RegisterGroup* groupHead;
  std::uint32_t placementClass;
  PlacementRecord* bucketPrevious;
  PlacementRecord* bucketNext;
  PlacementRecord* splitPrevious;
  PlacementRecord* splitNext;
  std::uint32_t length;
  ConstantChannel* channel;
  ConstantBinding* binding;
  std::uint32_t inBucket;
  std::uint32_t placed;
  // The highest register the group's first may take so that every read of it through a
  // capped source field fits the field; NO_SOURCE_FIELD_CAP when none is read there.
  std::uint32_t firstCap;
  std::uint32_t alignedAtStart;  // the group had an alignment when placement began
};

struct Bucket {
  PlacementRecord* head;
  PlacementRecord* tail;
};

struct Placement {
  BackendState* state;
  SecondaryRegisterFile* file;
  Bucket buckets[BUCKET_COUNT];
  PlacementRecord* splitHead;
  PlacementRecord* splitTail;
  RegisterGroup* lastPlaced;
  std::uint32_t placedRecords;
  // Records read through a capped source field still to place (their count and registers),
  // and the lowest register their firsts may take.
  std::uint32_t cappedRecords;
  std::uint32_t cappedRegisters;
  std::uint32_t cappedAligned;  // of them, those with an alignment: each may need padding
  std::uint32_t lowestCap;
};

ConstantBinding* bindingOfNode(BackendState* state, const RegisterGroup* node) {
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, node->registerNumber);
  checkBackend(state, info != nullptr && info->binding != nullptr && info->binding->kind == BINDING_LOADED);
  return info->binding;
}

PlacementRecord* recordOfNode(BackendState* state, const RegisterGroup* node) {
  auto* record = static_cast<PlacementRecord*>(bindingOfNode(state, node)->workWord);
  checkBackend(state, record != nullptr);
  return record;
}

Bucket& bucketOf(Placement& p, const PlacementRecord* record) {
  const std::uint32_t alignment = getGroupNodeAlignment(record->groupHead);
  checkBackend(p.state, alignment < ALIGNMENT_COUNT && record->placementClass < CLASS_COUNT);
  return p.buckets[alignment * CLASS_COUNT * 2 + record->placementClass + CLASS_COUNT * (record->length % 2)];
}

Bucket& bucketAt(Placement& p, std::uint32_t alignment, std::uint32_t placementClass, std::uint32_t parity) {
  return p.buckets[alignment * CLASS_COUNT * 2 + placementClass + CLASS_COUNT * parity];
}

// Longest first; a record of equal length goes after those already there.
void insertIntoBucket(Placement& p, PlacementRecord* record) {
  Bucket& bucket = bucketOf(p, record);
  PlacementRecord* before = bucket.head;
  while (before && before->length >= record->length) before = before->bucketNext;
  record->bucketNext = before;
  record->bucketPrevious = before ? before->bucketPrevious : bucket.tail;
  if (record->bucketPrevious) record->bucketPrevious->bucketNext = record;
  else bucket.head = record;
  if (before) before->bucketPrevious = record;
  else bucket.tail = record;
  record->inBucket = 1;
}

void removeFromBucket(Placement& p, PlacementRecord* record) {
  Bucket& bucket = bucketOf(p, record);
  if (record->bucketPrevious) record->bucketPrevious->bucketNext = record->bucketNext;
  else bucket.head = record->bucketNext;
  if (record->bucketNext) record->bucketNext->bucketPrevious = record->bucketPrevious;
  else bucket.tail = record->bucketPrevious;
  record->bucketPrevious = record->bucketNext = nullptr;
  record->inBucket = 0;
}

constexpr std::uint32_t NO_BUDGET = 0xFFFFFFFFu;

bool isReadThroughCappedField(const PlacementRecord* record) { return record->firstCap != NO_SOURCE_FIELD_CAP; }

// The first record of the bucket that fits `room`; one not read through a capped field must
// also fit `budget`.
PlacementRecord* takeFirstFitting(Placement& p, Bucket& bucket, std::uint32_t room, std::uint32_t budget) {
  for (PlacementRecord* r = bucket.head; r; r = r->bucketNext)
    if (r->length <= room && (isReadThroughCappedField(r) || r->length <= budget)) {
      removeFromBucket(p, r);
      return r;
    }
  return nullptr;
}

// The registers other records may take from `start` on while the records read through a
// capped field still fit below the cap after them, with one register of padding for each
// that has an alignment; NO_BUDGET when none is left to place.
std::uint32_t budgetBesideCappedReads(const Placement& p, std::uint32_t start) {
  if (p.cappedRecords == 0) return NO_BUDGET;
  const std::uint64_t needed = std::uint64_t{start} + p.cappedRegisters + p.cappedAligned;
  return needed > std::uint64_t{p.lowestCap} + 1 ? 0 : static_cast<std::uint32_t>(p.lowestCap + 1 - needed);
}

PlacementRecord* rangeHeadRecord(Placement& p, const ConstantRange* range) {
  checkBackend(p.state, range->firstBinding != nullptr);
  auto* record = static_cast<PlacementRecord*>(range->firstBinding->workWord);
  checkBackend(p.state, record != nullptr);
  return record;
}

// The head of a constant range whose index counts its registers in pairs. Split out of its
// alignment, its base terms would count pairs from an odd register, which no regrouping of
// its readers mends.
bool isPairAddressedHead(BackendState* state, const PlacementRecord* record) {
  const ConstantBinding* binding = record->binding;
  if (!binding->inRange || binding->range == nullptr || binding->range->firstBinding != binding) return false;
  checkBackend(state, binding->range->indexableArrayIndex >= 0);
  return getIndexableArray(state, static_cast<std::uint32_t>(binding->range->indexableArrayIndex))->pairAddressed != 0;
}

// Whether the record may start at `first`: a range head addressed in pairs only at an even
// register.
bool mayStartAt(BackendState* state, const PlacementRecord* record, std::uint32_t first) {
  return first % 2 == 0 || !isPairAddressedHead(state, record);
}

// The usual order: a record of the run's alignment or none, then one of the other alignment
// after one register of padding, then a constant range that keeps registers reserved.
PlacementRecord* pickInUsualOrder(Placement& p, std::uint32_t skipped, std::uint32_t start, std::uint32_t length,
                                  std::uint32_t budget, std::uint32_t* padding) {
  *padding = 0;
  const std::uint32_t matching = start % 2 == 0 ? GROUP_ALIGN_EVEN : GROUP_ALIGN_ODD;
  for (std::uint32_t c = 0; c < CLASS_COUNT; ++c)
    for (std::uint32_t alignment : {matching, static_cast<std::uint32_t>(GROUP_ALIGN_NONE)})
      for (std::uint32_t parity : {0u, 1u})
        if (PlacementRecord* r = takeFirstFitting(p, bucketAt(p, alignment, c, parity), length, budget)) return r;
  const std::uint32_t opposite = GROUP_ALIGNMENT_FLIP[matching];
  const std::uint32_t paddedBudget = budget == NO_BUDGET ? NO_BUDGET : budget - 1;
  if (length >= 2 && std::uint64_t{skipped} + p.state->secondaryRegistersUsed < p.file->limit) {
    for (std::uint32_t c = 0; c < CLASS_COUNT; ++c)
      for (std::uint32_t parity : {0u, 1u})
        if (PlacementRecord* r = takeFirstFitting(p, bucketAt(p, opposite, c, parity), length - 1, paddedBudget)) {
          *padding = 1;
          return r;
        }
  }
  // A constant range that still keeps registers reserved fits with one of them as padding.
  for (ConstantRange* range = p.file->rangeHead; range; range = range->next) {
    PlacementRecord* head = rangeHeadRecord(p, range);
    if (head->placed || range->reservedRegisters == 0 || head->length > length || !head->inBucket) continue;
    if (!isReadThroughCappedField(head) && head->length > paddedBudget) continue;
    if (!mayStartAt(p.state, head, start + 1)) continue;
    removeFromBucket(p, head);
    *padding = 1;
    return head;
  }
  return nullptr;
}

// A record read through a capped field whose first may take `start`, in the usual order of
// the run's alignment or none.
PlacementRecord* pickCappedRead(Placement& p, std::uint32_t start, std::uint32_t length) {
  if (p.cappedRecords == 0) return nullptr;
  const std::uint32_t matching = start % 2 == 0 ? GROUP_ALIGN_EVEN : GROUP_ALIGN_ODD;
  for (std::uint32_t c = 0; c < CLASS_COUNT; ++c)
    for (std::uint32_t alignment : {matching, static_cast<std::uint32_t>(GROUP_ALIGN_NONE)})
      for (std::uint32_t parity : {0u, 1u})
        for (PlacementRecord* r = bucketAt(p, alignment, c, parity).head; r; r = r->bucketNext)
          if (isReadThroughCappedField(r) && r->length <= length && start <= r->firstCap) {
            removeFromBucket(p, r);
            return r;
          }
  return nullptr;
}

// Records read through a capped field take their turn in the usual order until the rest of
// them would no longer fit below the cap; from then on they go first.
PlacementRecord* pickRecordForRun(Placement& p, std::uint32_t skipped, std::uint32_t start, std::uint32_t length,
                                  std::uint32_t* padding) {
  const std::uint32_t budget = budgetBesideCappedReads(p, start);
  if (budget != 0)
    if (PlacementRecord* r = pickInUsualOrder(p, skipped, start, length, budget, padding)) return r;
  *padding = 0;
  if (PlacementRecord* r = pickCappedRead(p, start, length)) return r;
  return budget == NO_BUDGET ? nullptr : pickInUsualOrder(p, skipped, start, length, NO_BUDGET, padding);
}

// The longest constant range whose head is unplaced and fits in `room` at `start`, the first
// on a tie.
PlacementRecord* pickConstantRange(Placement& p, std::uint32_t start, std::uint32_t room) {
  PlacementRecord* best = nullptr;
  for (ConstantRange* range = p.file->rangeHead; range; range = range->next) {
    PlacementRecord* head = rangeHeadRecord(p, range);
    if (head->placed || !head->inBucket || head->length > room) continue;
    if (!mayStartAt(p.state, head, start)) continue;
    if (!best || head->length > best->length) best = head;
  }
  if (best) removeFromBucket(p, best);
  return best;
}

// Constant ranges addressed in pairs take their turn while the spare registers still cover
// a register of padding for each of them; from then on each goes first where the run starts
// even, since it can be placed nowhere else.
PlacementRecord* pickPairAddressedRange(Placement& p, std::uint32_t start, std::uint32_t room) {
  const std::uint32_t budget = budgetBesideCappedReads(p, start);
  std::uint32_t pending = 0;
  PlacementRecord* candidate = nullptr;
  for (ConstantRange* range = p.file->rangeHead; range; range = range->next) {
    PlacementRecord* head = rangeHeadRecord(p, range);
    if (head->placed || !head->inBucket || !isPairAddressedHead(p.state, head)) continue;
    ++pending;
    if (candidate == nullptr && head->length <= room && start % 2 == 0 &&
        (isReadThroughCappedField(head) || budget == NO_BUDGET || head->length <= budget))
      candidate = head;
  }
  const std::uint32_t used = p.state->secondaryRegistersUsed;
  const std::uint32_t spare = p.file->limit > used ? p.file->limit - used : 0;
  if (candidate == nullptr || spare >= pending) return nullptr;
  removeFromBucket(p, candidate);
  return candidate;
}

// When ranges are exhausted: the shortest group of the first non-empty bucket of each
// alignment, the lower alignment on a tie.
PlacementRecord* pickFallback(Placement& p) {
  PlacementRecord* best = nullptr;
  for (std::uint32_t alignment = 0; alignment < ALIGNMENT_COUNT; ++alignment) {
    PlacementRecord* candidate = nullptr;
    for (std::uint32_t c = 0; c < CLASS_COUNT && !candidate; ++c)
      for (std::uint32_t parity : {1u, 0u})
        if (Bucket& bucket = bucketAt(p, alignment, c, parity); bucket.tail) {
          candidate = bucket.tail;
          break;
        }
    if (candidate && (!best || candidate->length < best->length)) best = candidate;
  }
  checkBackend(p.state, best != nullptr);
  removeFromBucket(p, best);
  return best;
}

void linkPlacedNode(Placement& p, RegisterGroup* node) {
  if (RegisterGroup* last = p.lastPlaced) {
    checkBackend(p.state, last->arrayIndex == 0 && last->array != nullptr && last->array->count == 1);
    checkBackend(p.state, node->array != nullptr);
    if (last->array->backing.registerNumber + 1 == node->array->backing.registerNumber)
      checkBackend(p.state, tryLinkGroupNodes(p.state, last->registerNumber, last, node->registerNumber, node,
                                              false, false));
  }
  p.lastPlaced = node;
}

bool isDriverReservedBuffer(const SecondaryRegisterFile* file, std::uint32_t buffer) {
  return buffer != NO_BUFFER && buffer < file->layout.recordCount &&
         file->layout.records[buffer].kind == BINDING_KIND_DRIVER_RESERVED;
}

void appendChannels(SecondaryRegisterFile* file, ConstantBinding* binding) {
  for (ConstantChannel* channel : binding->channels) {
    if (!channel) continue;
    channel->previous = file->channelTail;
    channel->next = nullptr;
    if (file->channelTail) file->channelTail->next = channel;
    else file->channelHead = channel;
    file->channelTail = channel;
    ++file->channelCount;
  }
}

void placeFiller(Placement& p) {
  BackendState* state = p.state;
  std::uint32_t number = 0;
  reserveSecondaryRegisters(state, 1, 0, &number, nullptr);
  // The filler is not one of the records; the channel list gets it in placement order.
  ConstantChannel* channel = nullptr;
  ConstantBinding* filler = createChannelBinding(state, -1, CHANNEL_LITERAL, NO_BUFFER, 0, 0, 1, 0xF, -1, nullptr,
                                                 &channel, nullptr);
  rebindRegisterArray(state, getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM), filler->array,
                      REG_HARDWARE_3, number);
  RegisterGroup* node = findOrCreateRegisterGroupNode(state, filler->array->elementNumbers[0]);
  node->array = filler->array;
  node->arrayIndex = 0;
  setGroupAlignment(state, node, number % 2 == 0 ? GROUP_ALIGN_EVEN : GROUP_ALIGN_ODD, true);
  linkPlacedNode(p, node);
}

void placeRecord(Placement& p, PlacementRecord* record, std::uint32_t padding, bool split) {
  BackendState* state = p.state;
  SecondaryRegisterFile* file = p.file;
  if (record->binding->inRange) {
    ConstantRange* range = record->binding->range;
    checkBackend(state, record->binding->kind == BINDING_LOADED && range != nullptr);
    if (range->firstBinding == record->binding) {
      checkBackend(state, state->secondaryRegistersUsed >= range->reservedRegisters);
      state->secondaryRegistersUsed -= range->reservedRegisters;
      range->reservedRegisters = 0;
    }
  }
  std::uint32_t first = 0;
  const std::uint32_t buffer = record->channel ? record->channel->buffer : NO_BUFFER;
  if (!isDriverReservedBuffer(file, buffer)) {
    for (std::uint32_t i = 0; i < padding; ++i) placeFiller(p);
    reserveSecondaryRegisters(state, record->length, 0, &first, nullptr);
  } else {
    checkBackend(state, (state->optionBits & (1u << 18)) != 0 && record->channel->element >= 0);
    first = file->layout.records[buffer].first + static_cast<std::uint32_t>(record->channel->element) / 4;
  }
  RegisterGroup* node = record->groupHead;
  checkBackend(state, node->previous == nullptr);
  for (std::uint32_t i = 0; node; ++i) {
    RegisterGroup* next = node->next;
    ConstantBinding* binding = bindingOfNode(state, node);
    PlacementRecord* own = recordOfNode(state, node);
    checkBackend(state, !own->placed);
    detachGroupNode(state, node);
    appendChannels(file, binding);
    rebindRegisterArray(state, getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM), binding->array,
                        REG_HARDWARE_3, first + i);
    setAlignmentFromArrayPlacement(state, node, split);
    linkPlacedNode(p, node);
    if (split) {
      own->splitPrevious = p.splitTail;
      if (p.splitTail) p.splitTail->splitNext = own;
      else p.splitHead = own;
      p.splitTail = own;
    }
    if (own->channel && own->channel->format == CHANNEL_BUFFER_BASE) {
      checkBackend(state, own->channel->buffer < BACKEND_BINDING_COUNT);
      HwArgument& base = state->bindings[own->channel->buffer].registerArgument;
      initArgument(&base);
      base.registerType = REG_HARDWARE_3;
      base.registerNumber = first + i;
    }
    own->placed = 1;
    ++p.placedRecords;
    node = next;
  }
}

// A single-register value read by an instruction that writes half precision goes first
// among its alignment: class 0 when its channel holds half precision itself, else 1.
void classifyHalfPrecisionReads(Placement& p, PlacementRecord* record) {
  BackendState* state = p.state;
  if (record->groupHead->previous != nullptr) return;
  const ConstantBinding* binding = record->binding;
  checkBackend(state, binding->array != nullptr && binding->array->count == 1);
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, binding->array->elementNumbers[0]);
  for (const ChainEntry* entry = chain ? chain->firstEntry : nullptr; entry; entry = entry->next) {
    if (!isUseEntry(entry) || !isInstructionEntryKind(entry->kind)) continue;
    const HwInstruction* reader = getChainEntryInstruction(entry);
    if (reader == nullptr) continue;
    bool halfWrite = false;
    if (hasDescriptorFlag9(reader))
      for (std::uint32_t d = 0; d < reader->destinationCount; ++d)
        halfWrite = halfWrite || reader->destinations[d].dataFormat == FORMAT_HALF;
    if (!(reader->opcode == HwOpcode::OPCODE_26_UNNAMED && (state->flags & STATE_OPCODE_26_HALF_READS)) && !halfWrite)
      continue;
    const std::uint32_t placementClass = record->channel && record->channel->format == FORMAT_HALF ? 0 : 1;
    if (placementClass != record->placementClass) {
      removeFromBucket(p, record);
      record->placementClass = placementClass;
      insertIntoBucket(p, record);
    }
    return;
  }
}

// Vector source fields that name fewer registers than the secondary file holds: a group read
// there must start low enough for each read member to fit.
void findCappedReads(BackendState* state, PlacementRecord* record) {
  record->firstCap = NO_SOURCE_FIELD_CAP;
  std::uint32_t offset = 0;
  for (const RegisterGroup* node = record->groupHead; node; node = node->next, ++offset) {
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, node->registerNumber);
    for (const ChainEntry* entry = chain ? chain->firstEntry : nullptr; entry; entry = entry->next) {
      if (entry->kind != ENTRY_SOURCE) continue;
      const HwInstruction* reader = getChainEntryInstruction(entry);
      if (reader == nullptr) continue;
      std::uint32_t cap = getSourceFieldCap(state, reader, entry->index);
      if (cap == NO_SOURCE_FIELD_CAP) continue;
      // The field counts in the operand's units; placement counts 32-bit registers.
      const std::uint32_t unit = argumentUnitSizeLog2(state, reader, false, entry->index);
      if (unit > 2) cap <<= unit - 2;
      record->firstCap = std::min(record->firstCap, cap > offset ? cap - offset : 0);
    }
  }
}

// A record placed away from its alignment changes the registers its users' operands
// name: their groups are formed again.
void regroupSplitRecord(Placement& p, const PlacementRecord* record, GroupCopyMap* map) {
  BackendState* state = p.state;
  const ConstantBinding* binding = record->binding;
  const RegisterChain* chain = nullptr;
  if (binding->inRange) {
    checkBackend(state, binding->range != nullptr && binding->range->indexableArrayIndex >= 0);
    chain = getIndexableArray(state, static_cast<std::uint32_t>(binding->range->indexableArrayIndex))->elementChain;
  } else {
    chain = findRegisterChainOrNone(state, REG_TEMPORARY, binding->array->elementNumbers[0]);
  }
  checkBackend(state, chain != nullptr);
  // Grouping may split an instruction; the chain changes under the walk, so the
  // instructions are collected first.
  std::uint32_t count = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
    count += entry->kind == ENTRY_SOURCE || entry->kind == ENTRY_DESTINATION;
  auto* users = allocateBackendArray<HwInstruction*>(state, count + 1);
  std::uint32_t n = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_DESTINATION) continue;
    HwInstruction* inst = getChainEntryInstruction(entry);
    bool seen = false;
    for (std::uint32_t k = 0; k < n; ++k) seen = seen || users[k] == inst;
    if (!seen) users[n++] = inst;
  }
  for (std::uint32_t k = 0; k < n; ++k) groupInstructionOperands(state, map, users[k]);
  freeBackendBlock(state, users);
}

// Once the range's first register r is known: pending channels become literals, pending
// index computations moves of immediates, and immediate reads of the range's elements
// their position, each a multiple of a scale of r x 4 / a divisor.
void resolveConstantRange(BackendState* state, ConstantRange* range) {
  checkBackend(state, range->firstBinding != nullptr && range->indexableArrayIndex >= 0);
  const std::uint32_t first = range->firstBinding->array->backing.registerNumber;
  auto valueOf = [&](std::uint32_t scale, std::uint32_t divisor, std::uint32_t offset) {
    checkBackend(state, divisor != 0 && (first * 4) % divisor == 0);
    return scale * (first * 4 / divisor + offset);
  };
  for (ConstantRangePending* pending = range->pendingHead; pending;) {
    ConstantRangePending* next = pending->next;
    const std::uint32_t value = valueOf(pending->scale, pending->divisor, pending->offset);
    if (pending->channel) {
      checkBackend(state, pending->channel->format == CHANNEL_PLACEHOLDER);
      pending->channel->format = CHANNEL_UNSET;
      setChannelLiteral(state, pending->channel, value);
    } else {
      HwInstruction* computation = pending->computation;
      setOpcode(state, computation, HwOpcode::IMMEDIATE_LOAD);
      setSourceRegister(state, computation, 0, REG_IMMEDIATE, value, FORMAT_WORD);
    }
    freeBackendBlock(state, pending);
    pending = next;
  }
  range->pendingHead = nullptr;
  // An immediate read of the array names a base term of its offset table.
  IndexableArray* array = getIndexableArray(state, static_cast<std::uint32_t>(range->indexableArrayIndex));
  const RegisterChain* chain = array->immediateChain;
  for (const ChainEntry* entry = chain ? chain->firstEntry : nullptr; entry;) {
    const ChainEntry* next = entry->next;
    if (entry->kind == ENTRY_SOURCE) {
      HwInstruction* inst = getChainEntryInstruction(entry);
      const std::uint32_t i = entry->index;
      const std::uint32_t value = resolveArrayOffset(state, *array, inst->sources[i].elementOffset, first);
      checkBackend(state, value <= MAX_ELEMENT_IMMEDIATE);
      setSourceRegister(state, inst, i, REG_IMMEDIATE, value, FORMAT_WORD);
    }
    entry = next;
  }
}

}  // namespace

void addExtraSecondaryRun(BackendState* state, std::uint32_t first, std::uint32_t end) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  checkBackend(state, first <= end);
  void* block = file->extraRuns;
  resizeBufferInPlace(state, sizeof(SecondaryRange) * file->extraRunCount,
                      sizeof(SecondaryRange) * (file->extraRunCount + 1), &block);
  file->extraRuns = static_cast<SecondaryRange*>(block);
  file->extraRuns[file->extraRunCount++] = SecondaryRange{first, end - first};
}

void placeSecondaryRegisters(BackendState* state) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  Placement p{};
  p.state = state;
  p.file = file;

  std::uint32_t total = 0;
  for (ConstantBinding* b = file->kind2Head; b; b = b->kind2Next) ++total;
  auto* records = allocateBackendArray<PlacementRecord>(state, total);
  std::uint32_t i = 0;
  for (ConstantBinding* b = file->kind2Head; b; b = b->kind2Next, ++i) {
    PlacementRecord* record = &records[i];
    checkBackend(state, b->array != nullptr && b->array->count == 1);
    record->groupHead = findRegisterGroupNode(state, b->array->elementNumbers[0]);
    checkBackend(state, record->groupHead != nullptr);
    record->placementClass = CLASS_DEFAULT;
    record->firstCap = NO_SOURCE_FIELD_CAP;
    record->binding = b;
    for (ConstantChannel* channel : b->channels)
      if (channel && !record->channel) record->channel = channel;
    b->workWord = record;
  }
  for (i = 0; i < total; ++i) {
    PlacementRecord* record = &records[i];
    record->length = 1;
    if (record->groupHead->previous != nullptr) continue;
    record->length = countGroupSuccessors(record->groupHead) + 1;
    insertIntoBucket(p, record);
  }
  for (ConstantRange* range = file->rangeHead; range; range = range->next) {
    PlacementRecord* head = rangeHeadRecord(p, range);
    if (head->inBucket) removeFromBucket(p, head);
    head->placementClass = CLASS_RANGE_HEAD;
    if (head->groupHead->previous == nullptr) insertIntoBucket(p, head);
  }
  for (i = 0; i < total; ++i) classifyHalfPrecisionReads(p, &records[i]);
  p.lowestCap = NO_SOURCE_FIELD_CAP;
  for (i = 0; i < total; ++i)
    if (records[i].inBucket) {
      findCappedReads(state, &records[i]);
      if (records[i].firstCap == NO_SOURCE_FIELD_CAP) continue;
      p.lowestCap = std::min(p.lowestCap, records[i].firstCap);
      ++p.cappedRecords;
      records[i].alignedAtStart = getGroupNodeAlignment(records[i].groupHead) != GROUP_ALIGN_NONE;
      p.cappedAligned += records[i].alignedAtStart;
      p.cappedRegisters += records[i].length;
    }

  file->channelHead = file->channelTail = nullptr;
  file->channelCount = 0;
  file->cursorRange = 0;
  file->cursorUsed = 0;

  while (p.placedRecords < total) {
    const std::uint32_t r = file->cursorRange;
    checkBackend(state, r < file->rangeCount);
    const SecondaryRange& range = file->ranges[r];
    const std::uint32_t room = range.size - file->cursorUsed;
    std::uint32_t padding = 0;
    bool split = false;
    PlacementRecord* record = nullptr;
    const std::uint32_t start = range.start + file->cursorUsed;
    if (file->rangeHead) record = pickPairAddressedRange(p, start, room);
    if (!record && file->rangeCount >= 2 && file->rangeHead) record = pickConstantRange(p, start, room);
    if (!record) record = pickRecordForRun(p, 0, start, room, &padding);
    if (!record) {
      std::uint32_t skipped = room;
      const std::uint32_t usedAtStart = file->cursorUsed;
      for (std::uint32_t q = r;; ++q) {
        if (file->limit <= std::uint64_t{skipped} + state->secondaryRegistersUsed || q + 1 >= file->rangeCount) break;
        const SecondaryRange& nextRange = file->ranges[q + 1];
        std::uint32_t ownPadding = 0;
        record = pickRecordForRun(p, skipped, nextRange.start, nextRange.size, &ownPadding);
        if (record) {
          padding = skipped + ownPadding;
          break;
        }
        skipped += nextRange.size - usedAtStart;
      }
    }
    if (!record) {
      record = pickFallback(p);
      padding = 0;
      split = true;
    }
    placeRecord(p, record, padding, split);
    if (isReadThroughCappedField(record)) {
      --p.cappedRecords;
      p.cappedAligned -= record->alignedAtStart;
      p.cappedRegisters -= record->length;
    }
  }

  for (const Bucket& bucket : p.buckets) checkBackend(state, bucket.head == nullptr);
  if (p.splitHead) {
    GroupCopyMap* map = createGroupCopyMap(state);
    for (PlacementRecord* record = p.splitHead; record; record = record->splitNext)
      regroupSplitRecord(p, record, map);
    destroyGroupCopyMap(state, map);
  }
  for (std::uint32_t k = 0; k < file->extraRunCount; ++k) {
    const SecondaryRange& run = file->extraRuns[k];
    for (std::uint32_t n = run.start; n < run.start + run.size; ++n) markUpdateProgramLiveOut(state, REG_HARDWARE_2, n, 0xF);
  }
  for (ConstantBinding* b = file->kind2Head; b; b = b->kind2Next) b->workWord = nullptr;
  freeBackendBlock(state, records);
  for (ConstantRange* range = file->rangeHead; range; range = range->next) resolveConstantRange(state, range);

  RegisterArrayList list = getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM);
  for (ConstantBinding* b = file->bindingHead; b; b = b->next) {
    if (b->kind != BINDING_COMPUTED) continue;
    checkBackend(state, b->array->backing.registerType == REG_COMMON_29);
    rebindRegisterArray(state, list, b->array, REG_HARDWARE_3, b->array->backing.registerNumber);
  }
  state->flags |= STATE_SECONDARY_PLACED;
}

}  // namespace vorna
