// The program-wide pass over 16-bit half conversions. A half web is the group of
// instructions that pass packed temporaries (two 16-bit values in one register) among
// themselves; when the 32-bit form needs fewer instructions, every packed temporary is
// replaced by one 32-bit temporary per live half and every member by its 32-bit form.
// Then packs are forwarded into their readers.
#include "machineopt/half/HalfConversionRewrites.h"

#include <cstring>

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/SparseArray.h"
#include "machineopt/half/HalfConversionForwarding.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/SimplificationEngine.h"

namespace vorna {

namespace {

// Hardware constants compared by register number. In mapHalfSource a packed 45 turns into 52 in
// the 32-bit form, while 48 stays 48.
constexpr std::uint32_t CONSTANT_HALF_ONES = 45;
constexpr std::uint32_t CONSTANT_ZERO = 48;
constexpr std::uint32_t CONSTANT_ONE = 52;
constexpr std::uint32_t ALL_CHANNELS = 0xF;
constexpr std::uint32_t INST_HALF_OPERATION = 1u << 7;  // opcodes 16-19 work on one 16-bit half
// Packs of program constants are left to the program-wide constant handling.
constexpr std::uint32_t OPTION_PROGRAM_CONSTANTS = 8;
// Marks a half that is not live and so has no 32-bit temporary. WebRecord::halves is signed to
// make room for it.
constexpr std::int32_t NO_TEMPORARY = -1;

// The parameter block is checked for presence first, as callers index the result directly.
std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->params != nullptr);
  return paramWords(inst);
}

bool isConstant(const HwArgument& a, std::uint32_t number) {
  return a.registerType == REG_HARDWARE_CONSTANT && !a.isIndexed() && a.registerNumber == number;
}
bool isHalfConstant(const HwArgument& a) { return isConstant(a, CONSTANT_HALF_ONES) || isConstant(a, CONSTANT_ZERO); }
// The two packs differ in what they read. HALF_PACK takes 16-bit halves picked by the component of
// each source, while PACK_WITH_ZERO takes values that a plain move can copy to a 32-bit temporary.
bool isPack(std::uint32_t opcode) { return opcode == HwOpcode::HALF_PACK || opcode == HwOpcode::PACK_WITH_ZERO; }
// Relies on the pair opcodes being contiguous. splitPairOperation uses the same range as a table
// index.
bool isHalfPairOperation(std::uint32_t opcode) {
  return opcode >= HwOpcode::HALF_SINGLE_SOURCE && opcode <= HwOpcode::HALF_MULTIPLY_ADD;
}
bool isOneSourceOperation(std::uint32_t opcode) { return opcode >= HwOpcode::RECIPROCAL && opcode <= HwOpcode::EXP2; }
bool isHalfWorking(const HwInstruction* inst) {
  return isOneSourceOperation(inst->opcode) && (inst->flags & INST_HALF_OPERATION) != 0;
}
bool isTextureSample(std::uint32_t opcode) {
  return opcode >= HwOpcode::TEXTURE_SAMPLE && opcode <= HwOpcode::TEXTURE_SAMPLE_GRADIENT;
}
// The instructions that produce a packed temporary a web can take in. A single-source
// operation only when it works on one half of a packed source: its 32-bit form is then
// the same operation on that half, which the split can build.
bool isHalfProducer(const HwInstruction* inst) {
  // Joins are not in this list, so a web operand defined by a join fails the checks that ask for a
  // half producer.
  if (isPack(inst->opcode) || isHalfPairOperation(inst->opcode)) return true;
  return isHalfWorking(inst) && inst->sourceCount != 0 && inst->sources[0].dataFormat == FORMAT_HALF;
}
// Counts halves touched, not channels: mask 0x1 gives 1, 0x6 gives 2, 0xF gives 2.
std::uint32_t halfCount(std::uint32_t mask) { return ((mask & 0x3) != 0 ? 1 : 0) + ((mask & 0xC) != 0 ? 1 : 0); }

// Makes room for one more element; the caller appends it and raises its own count. Capacity goes
// 8, 16, 32 and so on. The elements move to a new block when it grows, so a pointer or reference
// into the array must be fetched again afterwards. T has to survive a plain memcpy.
template <typename T>
void growArray(BackendState* state, T*& array, std::uint32_t count, std::uint32_t& capacity) {
  if (count < capacity) return;
  const std::uint32_t grown = capacity == 0 ? 8 : 2 * capacity;
  T* bigger = allocateBackendArray<T>(state, grown);
  if (count != 0) std::memcpy(bigger, array, count * sizeof(T));
  freeBackendBlock(state, array);
  array = bigger;
  capacity = grown;
}

struct WebRecord {
  std::uint32_t uses;     // every use was accepted: the uses are rewritten
  std::uint32_t rewrite;  // on the rewrite list
  std::uint32_t open;     // its definition's cost is still to be counted
  // Valid until rewriteWebDefinition, which frees the instruction.
  HwInstruction* definition;
  // A copy of the destination's register number, since rewriteWebUses needs it after the
  // definition has been freed.
  std::uint32_t temporary;
  std::int32_t halves[2];  // the 32-bit temporaries of the low and high half
};

struct HalfWeb {
  // Addressed by index rather than by pointer, because adding a record can move the whole array.
  WebRecord* records = nullptr;  // the web list, in creation order
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
  // Records before this index have been counted and had their boundary looked at. New records go
  // to the end, so advancing it works through the web breadth first.
  std::uint32_t webNext = 0;
  // Indices of records whose packs also need their own sources followed, in collectPackBoundary.
  // The rewrite field of a record keeps it from being listed twice.
  std::uint32_t* rewriteList = nullptr;
  std::uint32_t rewriteCount = 0;
  std::uint32_t rewriteCapacity = 0;
  std::uint32_t rewriteNext = 0;
  // The added 1 lets element 0 mean that the temporary has no record; recordOf turns it into -1.
  SparseArray* map = nullptr;  // temporary -> record index + 1
  // What the packed form has today: one for each record looked at, plus the unpredicated unpacks
  // of records whose uses were accepted.
  std::uint32_t instructions = 0;
  // What the 32-bit form is estimated to need. The web is rewritten only if this ends up strictly
  // below instructions.
  std::uint32_t cost = 0;
};

// The instructions met at a web's boundary while one record is looked at.
struct BoundaryEntry {
  // Becomes the rewrite argument of addWebRecord: 1 puts the record on the rewrite list.
  std::uint32_t userFlag;
  HwInstruction* inst;
};
// Kept apart from the web so that a failed check can drop everything it gathered without touching
// the records.
struct Collection {
  BoundaryEntry* entries = nullptr;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
};

BoundaryEntry* findEntry(Collection* collection, const HwInstruction* inst) {
  for (std::uint32_t k = 0; k < collection->count; ++k)
    if (collection->entries[k].inst == inst) return &collection->entries[k];
  return nullptr;
}

// Adds an instruction once, merging the flag if it is there already. A predicated instruction is
// refused, which makes the caller give up on the whole boundary.
bool collectWebInstruction(BackendState* state, Collection* collection, HwInstruction* inst, std::uint32_t userFlag) {
  if (!isUnpredicated(inst)) return false;
  if (BoundaryEntry* entry = findEntry(collection, inst)) {
    entry->userFlag |= userFlag;
    return true;
  }
  growArray(state, collection->entries, collection->count, collection->capacity);
  collection->entries[collection->count++] = BoundaryEntry{userFlag, inst};
  return true;
}

void releaseWebCollection(BackendState* state, Collection* collection) {
  freeBackendBlock(state, collection->entries);
  collection->count = 0;
  collection->capacity = 0;
}

// The halves (bit 0 low, bit 1 high) that a channel mask touches.
std::uint32_t halvesOf(std::uint32_t mask) { return ((mask & 0x3) != 0 ? 1u : 0u) | ((mask & 0xC) != 0 ? 2u : 0u); }

// One temporary destination, and a preserved source that is none or a temporary. The
// split rebuilds each live half from what the instruction writes or else from what it
// keeps, so a kept half must be a whole one (write mask 3 or 12), and without a kept
// value every live half must be written.
bool hasPlainResult(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->destinationCount == 1);
  if (inst->destinations[0].registerType != REG_TEMPORARY || inst->destinations[0].isIndexed()) return false;
  const std::uint32_t write = inst->writeMasks[0];
  const HwArgument* preserved = inst->preservedSources[0];
  // With nothing preserved, a live half that is never written could not be rebuilt. Live 0xF with
  // write 0x3 leaves bit 1 over and is refused; live 0x3 with write 0x1 passes, as the low half is
  // touched.
  if (preserved == nullptr) return (halvesOf(inst->liveMasks[0]) & ~halvesOf(write)) == 0;
  // A kept half is copied or unpacked as a whole, so a partial write such as 0x1 beside a
  // preserved source is refused.
  return preserved->registerType == REG_TEMPORARY && !preserved->isIndexed() && (write == 0x3 || write == 0xC);
}

// Collects an instruction that reads or writes the web's temporaries, unless it is.
bool collectMember(BackendState* state, Collection* collection, HwInstruction* inst, std::uint32_t userFlag) {
  // An instruction already collected came through hasPlainResult on its first visit, so only its
  // flag needs merging.
  if (BoundaryEntry* entry = findEntry(collection, inst)) {
    entry->userFlag |= userFlag;
    return true;
  }
  return hasPlainResult(state, inst) && collectWebInstruction(state, collection, inst, userFlag);
}

std::int32_t recordOf(BackendState* state, const HalfWeb* web, std::uint32_t temporary) {
  return static_cast<std::int32_t>(getSparseArrayElement(state, web->map, temporary)) - 1;
}

// Finds or creates the record of the instruction's destination temporary. There is one record per
// temporary, which is what ends the search when a web loops back on itself through a join. The
// rewrite mark can be raised later on an existing record but is never lowered.
void addWebRecord(BackendState* state, HalfWeb* web, HwInstruction* inst, std::uint32_t rewrite) {
  checkBackend(state, inst->destinationCount == 1 && inst->destinations[0].registerType == REG_TEMPORARY);
  const std::uint32_t temporary = inst->destinations[0].registerNumber;
  std::int32_t index = recordOf(state, web, temporary);
  if (index < 0) {
    growArray(state, web->records, web->count, web->capacity);
    index = static_cast<std::int32_t>(web->count);
    web->records[web->count++] = WebRecord{0, 0, 1, inst, temporary, {NO_TEMPORARY, NO_TEMPORARY}};
    web->map = setSparseArrayElement(state, web->map, temporary, static_cast<std::uint32_t>(index) + 1);
  }
  // Taken only now, since growing the records above may have moved them.
  WebRecord& record = web->records[index];
  if (rewrite != 0 && record.rewrite == 0) {
    record.rewrite = 1;
    growArray(state, web->rewriteList, web->rewriteCount, web->rewriteCapacity);
    web->rewriteList[web->rewriteCount++] = static_cast<std::uint32_t>(index);
  }
}

void enterCollection(BackendState* state, HalfWeb* web, Collection* collection) {
  for (std::uint32_t k = 0; k < collection->count; ++k)
    addWebRecord(state, web, collection->entries[k].inst, collection->entries[k].userFlag);
}

// Preserved sources may be temporaries one level deep: with follow set, the defining instruction
// is tested in turn, but with follow off, so a preserved temporary there answers false. That also
// bounds the recursion.
bool hasOnlyProgramConstantOperands(BackendState* state, const HwInstruction* inst, bool follow) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument* preserved = inst->preservedSources[d];
    if (preserved == nullptr || isProgramConstantOperand(state, preserved)) continue;
    if (!follow || preserved->registerType != REG_TEMPORARY) return false;
    std::uint32_t index = 0;
    const HwInstruction* definition =
        findDefiningInstruction(state, REG_TEMPORARY, preserved->registerNumber, &index);
    if (definition == nullptr || !isUnpredicated(definition) || !hasOnlyProgramConstantOperands(state, definition, false))
      return false;
  }
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
    if (!isProgramConstantOperand(state, &inst->sources[s])) return false;
  return true;
}

bool leftForConstantHandling(BackendState* state, const HwInstruction* inst) {
  // The shift binds tighter than the mask, so this tests bit 8 of the options. With the bit clear
  // no pack is held back.
  return (state->optionBits >> OPTION_PROGRAM_CONSTANTS & 1) != 0 && isUnpredicated(inst) &&
         hasOnlyProgramConstantOperands(state, inst, true);
}

// The definition of a temporary operand through destination 0, or null.
HwInstruction* definitionOf(BackendState* state, const HwArgument& a) {
  if (a.registerType != REG_TEMPORARY || a.isIndexed()) return nullptr;
  std::uint32_t index = 0;
  HwInstruction* definition = findDefiningInstruction(state, REG_TEMPORARY, a.registerNumber, &index);
  // Packed halves come from single-destination instructions; another definer is no member.
  return index == 0 ? definition : nullptr;
}

// Sources below `n` of an instruction at the web's edge must come from half producers.
bool checkWebBoundaryUse(BackendState* state, Collection* collection, HwInstruction* inst, std::uint32_t n) {
  for (std::uint32_t s = 0; s < n; ++s) {
    // A source that is not read puts no demand on the web, whatever it holds.
    if (getSourceReadMask(state, inst, s) == 0) continue;
    const HwArgument& a = inst->sources[s];
    // A 32-bit value or another constant beside the packed ones has no half to map.
    if (a.dataFormat != FORMAT_HALF) return false;
    if (a.registerType == REG_HARDWARE_CONSTANT) {
      if (!isHalfConstant(a)) return false;
      continue;
    }
    HwInstruction* definition = definitionOf(state, a);
    if (definition == nullptr || !isHalfProducer(definition)) return false;
    if (BoundaryEntry* entry = findEntry(collection, definition)) {
      // A HALF_PACK reads packed halves itself, so it is flagged to have its sources followed
      // later. A PACK_WITH_ZERO already reads values that can be moved, so its sources need no
      // such visit.
      if (definition->opcode == HwOpcode::HALF_PACK) entry->userFlag = 1;
      continue;
    }
    if (!collectMember(state, collection, definition, definition->opcode == HwOpcode::HALF_PACK ? 1 : 0)) return false;
  }
  return true;
}

// True when each reader of the pack writes a temporary that has a record, so taking the pack in
// leaves no reader outside the web. A pack without a register chain answers false.
bool everyUseHasRecord(BackendState* state, const HalfWeb* web, const HwInstruction* pack) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, pack->destinations[0].registerNumber);
  if (chain == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == chain->definition) continue;
    if (entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_PRESERVED_SOURCE) return false;
    const auto* user = static_cast<const HwInstruction*>(entry->owner);
    if (user->destinationCount != 1 || user->destinations[0].registerType != REG_TEMPORARY ||
        recordOf(state, web, user->destinations[0].registerNumber) < 0)
      return false;
  }
  return true;
}

// Step 4: what the definition costs in its 32-bit form.
void countDefinition(BackendState* state, HalfWeb* web, std::uint32_t r) {
  WebRecord& record = web->records[r];
  checkBackend(state, record.open != 0);
  record.open = 0;
  HwInstruction* d = record.definition;
  ++web->instructions;
  switch (d->opcode) {
    case HwOpcode::JOIN:
    case HwOpcode::RECIPROCAL: case HwOpcode::RECIPROCAL_SQUARE_ROOT: case HwOpcode::LOG2: case HwOpcode::EXP2:
      ++web->cost;
      return;
    case HwOpcode::HALF_PACK:
    case HwOpcode::PACK_WITH_ZERO:
      // A pack counts as an instruction but adds no cost. Its halves become moves or unpacks,
      // which rewriteWeb queues for forwarding.
      return;
    default:
      checkBackend(state, isHalfPairOperation(d->opcode));
  }
  bool full = false;
  for (std::uint32_t s = 0; s < d->sourceCount; ++s) {
    // From here on the loop uses d and not record, because addWebRecord below can move the
    // records.
    HwInstruction* p = definitionOf(state, d->sources[s]);
    if (p == nullptr || !isUnpredicated(p) || !isPack(p->opcode) || (p->liveMasks[0] & ~p->writeMasks[0]) != 0)
      continue;
    checkBackend(state, p->destinationCount == 1);
    // Set when a source reads all four channels of a pack with symmetric sources. A HALF_ADD or
    // HALF_MULTIPLY is then priced at one 32-bit instruction instead of one per live half.
    if (getSourceReadMask(state, d, s) == ALL_CHANNELS && hasSymmetricSources(state, p)) full = true;
    // A pack joins only if the split can rebuild its result, constant handling does not claim it,
    // and no reader is left behind on the packed value.
    if (recordOf(state, web, p->destinations[0].registerNumber) < 0 && hasPlainResult(state, p) &&
        !leftForConstantHandling(state, p) && everyUseHasRecord(state, web, p))
      addWebRecord(state, web, p, 0);
  }
  // Read afresh through the index, as the record reference taken at the top may be stale by now.
  const HwInstruction* definition = web->records[r].definition;
  if (full && (definition->opcode == HwOpcode::HALF_ADD || definition->opcode == HwOpcode::HALF_MULTIPLY))
    ++web->cost;
  else
    web->cost += halfCount(definition->liveMasks[0]);
}

// Steps 5 and 6: 1 when every reader and the preserved source's writer can follow.
bool collectBoundary(BackendState* state, HalfWeb* web, Collection* collection, std::uint32_t r) {
  HwInstruction* d = web->records[r].definition;
  checkBackend(state, d->destinationCount == 1);
  if (const HwArgument* preserved = d->preservedSources[0]) {
    checkBackend(state, preserved->registerType == REG_TEMPORARY);
    HwInstruction* p = definitionOf(state, *preserved);
    if (p == nullptr || !isUnpredicated(p) || !isHalfProducer(p)) return false;
    if (findEntry(collection, p) == nullptr && !collectMember(state, collection, p, 0)) return false;
  }
  checkBackend(state, d->destinations[0].registerType == REG_TEMPORARY);
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, d->destinations[0].registerNumber);
  if (chain == nullptr) return false;
  // An unpack is saved only when its use is rewritten, that is when every use passes: the
  // uses of a failed record stay on the rebuilt pack, unpacks included.
  std::uint32_t unpacks = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    // The chain lists the definition along with the uses; only the uses matter here.
    if (entry == chain->definition) continue;
    if (entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_PRESERVED_SOURCE) return false;
    auto* user = static_cast<HwInstruction*>(entry->owner);
    if (entry->kind == ENTRY_PRESERVED_SOURCE) {
      // Among the instructions that keep part of a packed value, only packs are accepted as
      // readers.
      if (!isPack(user->opcode)) return false;
      if (BoundaryEntry* collected = findEntry(collection, user)) {
        if (user->opcode == HwOpcode::HALF_PACK) collected->userFlag = 1;
      } else if (!collectMember(state, collection, user, 0)) {
        return false;
      }
      continue;
    }
    const std::uint32_t opcode = user->opcode;
    if (opcode == HwOpcode::UNPACK_HALF) {
      // A predicated unpack is still accepted and turned into a move later, but it is not counted
      // as a saving.
      if (isUnpredicated(user)) ++unpacks;
    } else if (isTextureSample(opcode)) {
      // Texture coordinates read through a packed register stay packed.
      return false;
    } else if (opcode == HwOpcode::JOIN) {
      // A join needs the 32-bit form of all its operands at once, so besides becoming a member it
      // has its other sources checked, which brings their producers into the web.
      if (!collectMember(state, collection, user, 0) || !checkWebBoundaryUse(state, collection, user, user->sourceCount))
        return false;
    } else if (opcode == HwOpcode::OPCODE_70_UNNAMED || opcode == HwOpcode::OPCODE_91_UNNAMED) {
      // These write no web temporary, so they get no record. Their sources are checked together
      // because rewriteWebUses replaces them all in one go.
      if (!checkWebBoundaryUse(state, collection, user, user->sourceCount)) return false;
    } else if (isHalfPairOperation(opcode) || opcode == HwOpcode::HALF_PACK || isHalfWorking(user)) {
      if (!collectMember(state, collection, user, 0)) return false;
    } else if (!hasDescriptorFlag9(user)) {
      return false;
    }
  }
  // Added only after the whole chain has passed, so a failed record contributes no savings.
  web->instructions += unpacks;
  return true;
}

// Step 8: a pack that keeps the other half of a packed value.
bool collectPackBoundary(BackendState* state, HalfWeb* web, Collection* collection, std::uint32_t r) {
  HwInstruction* p = web->records[r].definition;
  checkBackend(state, p->opcode == HwOpcode::HALF_PACK);
  if (const HwArgument* preserved = p->preservedSources[0]) {
    checkBackend(state, preserved->registerType == REG_TEMPORARY);
    HwInstruction* q = definitionOf(state, *preserved);
    if (q != nullptr && q->opcode == HwOpcode::HALF_PACK && !collectMember(state, collection, q, 1)) return false;
  }
  return checkWebBoundaryUse(state, collection, p, p->sourceCount);
}

// The 32-bit temporary (or constant) that holds half `half` of a web operand.
bool mapHalfSource(BackendState* state, const HalfWeb* web, const HwArgument& a, std::uint32_t half, HwArgument* out,
                   bool acceptUnsplit) {
  checkBackend(state, half <= 1);
  if (a.registerType == REG_TEMPORARY && !a.isIndexed()) {
    const std::int32_t r = recordOf(state, web, a.registerNumber);
    if (r < 0) return false;
    const WebRecord& record = web->records[r];
    // A record whose uses were refused still has its packed temporary after the rewrite, so most
    // callers leave the operand on it. Those that pass acceptUnsplit have no packed form to fall
    // back on.
    if (record.uses == 0 && !acceptUnsplit) return false;
    checkBackend(state, record.halves[half] != NO_TEMPORARY);
    makeRegisterArgument(state, REG_TEMPORARY, static_cast<std::uint32_t>(record.halves[half]), FORMAT_WORD, out);
    return true;
  }
  if (isConstant(a, CONSTANT_HALF_ONES) || isConstant(a, CONSTANT_ZERO)) {
    makeRegisterArgument(state, REG_HARDWARE_CONSTANT, isConstant(a, CONSTANT_ZERO) ? CONSTANT_ZERO : CONSTANT_ONE,
                         FORMAT_WORD, out);
    return true;
  }
  return false;
}

// Only live halves get a temporary. Live mask 0x3 fills halves[0] and leaves halves[1] at
// NO_TEMPORARY, which later checks rely on.
void allocateHalfTemporaries(BackendState* state, HalfWeb* web, WebRecord* record) {
  const HwInstruction* d = record->definition;
  checkBackend(state, d->destinationCount == 1 && d->destinations[0].registerType == REG_TEMPORARY &&
                          d->destinations[0].registerNumber == record->temporary);
  (void)web;
  if ((d->liveMasks[0] & 0x3) != 0) record->halves[0] = static_cast<std::int32_t>(newTemporary(state));
  if ((d->liveMasks[0] & 0xC) != 0) record->halves[1] = static_cast<std::int32_t>(newTemporary(state));
}

// A new instruction before `before` writing all of the 32-bit temporary `t`.
HwInstruction* newHalfWriter(BackendState* state, HwInstruction* before, std::uint32_t opcode, std::uint32_t t) {
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, opcode, 1);
  insertInstructionBefore(state, before->block, inst, before);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_WORD);
  inst->writeMasks[0] = ALL_CHANNELS;
  inst->liveMasks[0] = ALL_CHANNELS;
  return inst;
}

HwInstruction* newMove(BackendState* state, HwInstruction* before, std::uint32_t t, const HwArgument& value) {
  HwInstruction* move = newHalfWriter(state, before, HwOpcode::MOVE, t);
  setSourceArgument(state, move, 0, &value);
  return move;
}

// Component 0 reads the low half of the packed value and component 2 the high half.
HwInstruction* newUnpack(BackendState* state, HwInstruction* before, std::uint32_t t, const HwArgument& value,
                         std::uint32_t component) {
  HwInstruction* unpack = newHalfWriter(state, before, HwOpcode::UNPACK_HALF, t);
  setSourceArgument(state, unpack, 0, &value);
  setSourceComponent(state, unpack, 0, component);
  return unpack;
}

// The 32-bit form of a pair operation computing half h.
HwInstruction* splitPairOperation(BackendState* state, const HalfWeb* web, HwInstruction* d, std::uint32_t h,
                                  std::uint32_t t) {
  // Indexed by the opcode's distance from HALF_SINGLE_SOURCE, so the order must match that of the
  // pair opcodes.
  static constexpr std::uint32_t WIDE[4] = {HwOpcode::SINGLE_SOURCE, HwOpcode::ADD, HwOpcode::MULTIPLY,
                                            HwOpcode::MULTIPLY_ADD};
  HwInstruction* n = newHalfWriter(state, d, WIDE[d->opcode - HwOpcode::HALF_SINGLE_SOURCE], t);
  const std::uint32_t* p = words(state, d);
  std::uint32_t* q = words(state, n);
  for (std::uint32_t s = 0; s < d->sourceCount; ++s) {
    // In the pair form the first three words hold the source forms, and the three words of source
    // s start at 3 * s + 3. In the 32-bit form they start at 3 * s. For source 1, words 6 to 8
    // move to 3 to 5.
    for (std::uint32_t w = 0; w < 3; ++w) q[3 * s + w] = p[3 * s + 3 + w];
    const std::uint32_t form = p[s];
    checkBackend(state, form <= 3);
    // Form 3 does not select a half: the source is taken over as it stands, with its words.
    if (form == 3) {
      copySourceArgument(state, n, s, d, s);
      continue;
    }
    // Form 0 follows the half being computed, while forms 1 and 2 fix the low or the high half.
    // For h = 1, form 0 gives half 1, form 1 gives 0 and form 2 gives 1.
    const std::uint32_t half = form == 0 ? h : form - 1;
    HwArgument mapped;
    if (mapHalfSource(state, web, d->sources[s], half, &mapped, false)) {
      setSourceArgument(state, n, s, &mapped);
      // The 32-bit temporary holds the value in every channel, so the selection carried over from
      // the packed source is reset.
      q[3 * s + 2] = 0;
    } else {
      copySourceArgument(state, n, s, d, s);
      // The operand stays packed, so the word selects the half inside the register: 0 for low, 2
      // for high.
      q[3 * s + 2] = 2 * half;
    }
  }
  // A single-source operation on an unmodified 32-bit value is a plain copy. As a MOVE it can be
  // handled by simplifyMoveStep in rewriteWeb.
  if (n->opcode == HwOpcode::SINGLE_SOURCE && n->sources[0].dataFormat == FORMAT_WORD &&
      !hasSourceModifier(state, n, 0)) {
    const HwArgument value = n->sources[0];
    setOpcodeWithDestinations(state, n, HwOpcode::MOVE, 1);
    setSourceArgument(state, n, 0, &value);
  }
  return n;
}

// Writes one 32-bit instruction per live half before d, then, if readers remain on the packed
// temporary, a pack that rebuilds it, and finally frees d. Everything needed from d, including its
// preserved source, has to be used before that.
void rewriteWebDefinition(BackendState* state, HalfWeb* web, std::uint32_t r, InstructionWorklist* queue) {
  const WebRecord record = web->records[r];
  HwInstruction* d = record.definition;
  checkBackend(state, d->destinationCount == 1 && d->destinations[0].registerType == REG_TEMPORARY);
  const std::uint32_t write = d->writeMasks[0];
  const std::uint32_t live = d->liveMasks[0];
  const HwArgument* preserved = d->preservedSources[0];
  HwArgument keptHalf;
  bool keptMapped = false;
  if (preserved != nullptr) {
    checkBackend(state, isUnpredicated(d) && (write == 0x3 || write == 0xC) && preserved->registerType == REG_TEMPORARY);
    // The kept half is the one not written: write mask 0x3 keeps half 1, 0xC keeps half 0.
    keptMapped = mapHalfSource(state, web, *preserved, write == 0x3 ? 1 : 0, &keptHalf, false);
  }
  for (std::uint32_t h = 0; h < 2; ++h) {
    const std::uint32_t bits = h == 0 ? 0x3u : 0xCu;
    if ((live & bits) == 0) continue;
    checkBackend(state, record.halves[h] != NO_TEMPORARY);
    const std::uint32_t t = static_cast<std::uint32_t>(record.halves[h]);
    HwInstruction* n = nullptr;
    // The half is live but only passed through, so it comes from the preserved source.
    if ((write & bits) == 0) {
      checkBackend(state, preserved != nullptr);
      // If the kept value was split too, its 32-bit half is copied; otherwise it is unpacked from
      // the preserved register. With uses at 0 and no mapping nothing is written, because the pack
      // rebuilt below keeps this half through its own preserved source.
      if (keptMapped) n = newMove(state, d, t, keptHalf);
      else if (record.uses != 0) n = newUnpack(state, d, t, *preserved, 2 * h);
      if (n != nullptr) queueInstructionOnce(state, queue, n);
      continue;
    }
    HwArgument mapped;
    // A pack's sources serve the halves it writes in order, the low one first.
    const std::uint32_t served = h == 1 && (write & 0x3) != 0 ? 1 : 0;
    switch (d->opcode) {
      case HwOpcode::HALF_PACK: {
        const std::uint32_t s = served;
        // The component must be even, as 0 and 2 start the two halves; dividing it by 2 gives the
        // half index.
        const std::uint32_t w = getSourceComponent(state, d, s);
        checkBackend(state, (w & 1) == 0);
        if (mapHalfSource(state, web, d->sources[s], w / 2, &mapped, false)) n = newMove(state, d, t, mapped);
        else n = newUnpack(state, d, t, d->sources[s], w);
        queueInstructionOnce(state, queue, n);
        break;
      }
      case HwOpcode::PACK_WITH_ZERO:
        n = newMove(state, d, t, d->sources[served]);
        queueInstructionOnce(state, queue, n);
        break;
      case HwOpcode::JOIN: {
        n = newHalfWriter(state, d, HwOpcode::JOIN, t);
        setSourceCount(state, n, d->sourceCount);
        for (std::uint32_t s = 0; s < d->sourceCount; ++s) {
          // A join of 32-bit values cannot select a half of a packed register, so every source has
          // to map, even one whose record kept its packed uses.
          checkBackend(state, mapHalfSource(state, web, d->sources[s], h, &mapped, true));
          setSourceArgument(state, n, s, &mapped);
        }
        break;
      }
      default:
        if (isHalfPairOperation(d->opcode)) {
          n = splitPairOperation(state, web, d, h, t);
          if (n->opcode == HwOpcode::MOVE || n->opcode == HwOpcode::SINGLE_SOURCE) queueInstructionOnce(state, queue, n);
          break;
        }
        checkBackend(state, isHalfWorking(d) && d->sources[0].dataFormat == FORMAT_HALF);
        {
          const std::uint32_t c = getSourceComponent(state, d, 0);
          checkBackend(state, (c & 1) == 0);
          // Cloning keeps the operation's other settings. The copy then loses its preserved
          // source, since the other half gets its own writer, and its half flag, since it now
          // writes a full 32-bit value.
          n = cloneInstruction(state, d);
          insertInstructionBefore(state, d->block, n, d);
          setPreservedSource(state, n, 0, nullptr);
          setDestinationRegister(state, n, 0, REG_TEMPORARY, t, FORMAT_WORD);
          n->writeMasks[0] = ALL_CHANNELS;
          n->liveMasks[0] = ALL_CHANNELS;
          n->flags &= ~INST_HALF_OPERATION;
          if (mapHalfSource(state, web, d->sources[0], c / 2, &mapped, false)) {
            setSourceArgument(state, n, 0, &mapped);
            setSourceComponent(state, n, 0, 0);
          }
        }
    }
  }
  if (record.uses == 0) {
    // The readers that stay on the packed temporary get it rebuilt from the halves.
    HwInstruction* pack = createInstruction(state);
    setOpcodeWithDestinations(state, pack, HwOpcode::PACK_WITH_ZERO, 1);
    insertInstructionBefore(state, d->block, pack, d);
    // The packed temporary passes from d to the new pack, so the remaining readers need no edit.
    transferDestinationArgument(state, pack, 0, d, 0);
    pack->liveMasks[0] = live;
    if (keptMapped) {
      // Both halves are now in 32-bit temporaries, so the pack writes all that is live and
      // preserves nothing. With write 0x3 and live 0xF it writes 0xF.
      pack->writeMasks[0] = live;
    } else {
      // The kept half was not split, so the pack writes only d's part and takes over the preserved
      // source. With write 0x3 and live 0xF it writes 0x3 and keeps the high half.
      pack->writeMasks[0] = write & live;
      movePreservedSource(state, pack, 0, d, 0);
    }
    std::uint32_t s = 0;
    for (std::uint32_t h = 0; h < 2; ++h) {
      if ((pack->writeMasks[0] & (h == 0 ? 0x3u : 0xCu)) == 0) continue;
      checkBackend(state, record.halves[h] != NO_TEMPORARY);
      // Sources are filled in the order of the written halves. A pack of the high half alone
      // therefore has it in source 0.
      setSourceRegister(state, pack, s++, REG_TEMPORARY, static_cast<std::uint32_t>(record.halves[h]), FORMAT_WORD);
    }
    // A source without a half to serve is filled with immediate 0, so both sources are set.
    for (; s < 2; ++s) setSourceRegister(state, pack, s, REG_IMMEDIATE, 0, FORMAT_WORD);
  }
  removeInstruction(state, d->block, d);
  freeInstruction(state, d);
}

// Redirects the readers outside the web from the packed temporary to its halves. It must run after
// all definitions are rewritten: by then the old members and their uses are gone, so the temporary
// has no definition and only plain source uses are left, which the checks confirm.
void rewriteWebUses(BackendState* state, HalfWeb* web, std::uint32_t r, InstructionWorklist* queue) {
  const WebRecord record = web->records[r];
  if (record.uses == 0) return;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, record.temporary);
  if (chain == nullptr) return;
  checkBackend(state, chain->definition == nullptr);
  // The rewrites take entries out of the chain: the uses are listed first.
  struct Use {
    HwInstruction* user;
    std::uint32_t source;
  };
  Use* uses = allocateBackendArray<Use>(state, chain->entryCount);
  std::uint32_t count = 0;
  for (ChainEntry* entry = chain->firstEntry; entry != nullptr && count < chain->entryCount; entry = entry->next) {
    checkBackend(state, entry->kind == ENTRY_SOURCE);
    uses[count++] = Use{static_cast<HwInstruction*>(entry->owner), entry->index};
  }
  for (std::uint32_t u = 0; u < count; ++u) {
    HwInstruction* user = uses[u].user;
    const std::uint32_t s = uses[u].source;
    const HwArgument& a = user->sources[s];
    // An earlier use of the same instruction rewrote this source already.
    if (a.registerType != REG_TEMPORARY || a.registerNumber != record.temporary) continue;
    if (user->opcode == HwOpcode::OPCODE_70_UNNAMED || user->opcode == HwOpcode::OPCODE_91_UNNAMED) {
      // All read sources are converted at once, because the opcode change below applies to the
      // instruction as a whole. Uses of its other sources that come up later are skipped by the
      // register test above.
      for (std::uint32_t k = 0; k < user->sourceCount; ++k) {
        if (getSourceReadMask(state, user, k) == 0) continue;
        const std::uint32_t c = getSourceComponent(state, user, k);
        checkBackend(state, (c & 1) == 0);
        HwArgument mapped;
        checkBackend(state, mapHalfSource(state, web, user->sources[k], c / 2, &mapped, true));
        setSourceArgument(state, user, k, &mapped);
        setSourceComponent(state, user, k, 0);
      }
      changeOpcodeKeepingParams(state, user, user->opcode == HwOpcode::OPCODE_70_UNNAMED ? HwOpcode::OPCODE_71_UNNAMED
                                                                                        : HwOpcode::OPCODE_75_UNNAMED);
      continue;
    }
    const std::uint32_t read = getSourceReadMask(state, user, s);
    // The reader gets one 32-bit temporary in place of the packed one, so it may not read from
    // both halves. A read mask of 0x1 selects halves[0], 0xC selects halves[1].
    checkBackend(state, read == 0 || (read & 0x3) == 0 || (read & 0xC) == 0);
    const std::uint32_t h = (read & 0x3) != 0 ? 0 : 1;
    checkBackend(state, record.halves[h] != NO_TEMPORARY);
    setSourceRegister(state, user, s, REG_TEMPORARY, static_cast<std::uint32_t>(record.halves[h]), FORMAT_WORD);
    if (user->opcode == HwOpcode::UNPACK_HALF) {
      // Taken out before the opcode changes and set again afterwards. The source is already a full
      // 32-bit value, so the unpack is now a plain move.
      const HwArgument value = user->sources[0];
      setOpcodeWithDestinations(state, user, HwOpcode::MOVE, user->destinationCount);
      setSourceArgument(state, user, 0, &value);
      queueInstructionOnce(state, queue, user);
    } else {
      checkBackend(state, hasDescriptorFlag9(user));
      setSourceComponent(state, user, s, 0);
    }
  }
  freeBackendBlock(state, uses);
}

void rewriteWeb(BackendState* state, HalfWeb* web) {
  // Every record gets its temporaries before any definition is rewritten, since a definition may
  // read a record that comes later in the list, as happens with a join in a loop.
  for (std::uint32_t r = 0; r < web->count; ++r) allocateHalfTemporaries(state, web, &web->records[r]);
  InstructionWorklist queue;
  initInstructionWorklist(&queue);
  for (std::uint32_t r = 0; r < web->count; ++r) rewriteWebDefinition(state, web, r, &queue);
  for (std::uint32_t r = 0; r < web->count; ++r) rewriteWebUses(state, web, r, &queue);
  // Tidies up the moves, unpacks and single-source operations the rewrite produced. The queued
  // mark is cleared on removal, and the opcode is looked at only now because earlier steps can
  // change it.
  while (HwInstruction* inst = popInstructionWorklist(state, &queue)) {
    std::uint32_t changed = 0;
    inst->flags &= ~INST_QUEUED;
    switch (inst->opcode) {
      case HwOpcode::SINGLE_SOURCE: forwardConvertingMoveStep(state, inst, &changed); break;
      case HwOpcode::MOVE: simplifyMoveStep(state, inst, &changed); break;
      case HwOpcode::UNPACK_HALF: forwardHalfPack(state, inst, nullptr); break;
      // An earlier step in this queue may have rewritten it already.
      default: break;
    }
  }
}

// Grows a web from one instruction, totals both forms and rewrites it if that pays. Each record is
// counted once and each pack followed at most once, so the loops end when no new temporary turns
// up.
void splitHalfWeb(BackendState* state, HwInstruction* start) {
  checkBackend(state, start->destinationCount == 1);
  if (!isUnpredicated(start) || !hasPlainResult(state, start)) return;
  HalfWeb web;
  web.map = createSparseArray(state, 64, 0, sizeof(std::uint32_t));
  addWebRecord(state, &web, start, 0);
  while (web.webNext < web.count || web.rewriteNext < web.rewriteCount) {
    // New records are drained first, because following one pack can add several.
    while (web.webNext < web.count) {
      const std::uint32_t r = web.webNext++;
      countDefinition(state, &web, r);
      Collection collection;
      if (collectBoundary(state, &web, &collection, r)) {
        enterCollection(state, &web, &collection);
        // Accessed by index again, as enterCollection may have moved the records.
        web.records[r].uses = 1;
      } else {
        // The packed temporary must be rebuilt for its readers, which takes one pack.
        ++web.cost;
        web.records[r].uses = 0;
      }
      releaseWebCollection(state, &collection);
    }
    if (web.rewriteNext < web.rewriteCount) {
      const std::uint32_t r = web.rewriteList[web.rewriteNext++];
      Collection collection;
      if (collectPackBoundary(state, &web, &collection, r)) enterCollection(state, &web, &collection);
      else web.cost += halfCount(web.records[r].definition->writeMasks[0]);
      releaseWebCollection(state, &collection);
    }
  }
  // A tie leaves the program as it is. Up to this point only the web's own lists were filled, so
  // giving up needs no undoing.
  if (web.cost < web.instructions) rewriteWeb(state, &web);
  freeBackendBlock(state, web.records);
  freeBackendBlock(state, web.rewriteList);
  destroySparseArray(state, &web.map);
}

// Starts only where an unpack reads the result of a pair operation. Unpacks of packs are reached
// from the packs themselves.
void splitFromUnpack(BackendState* state, HwInstruction* inst, void*) {
  if (!isUnpredicated(inst)) return;
  HwInstruction* definition = definitionOf(state, inst->sources[0]);
  if (definition != nullptr && isHalfPairOperation(definition->opcode)) splitHalfWeb(state, definition);
}

void splitFromPack(BackendState* state, HwInstruction* inst, void*) {
  if (leftForConstantHandling(state, inst)) return;
  splitHalfWeb(state, inst);
}

// No result flag is passed, as this pass does not report whether a reader became a move.
void forwardCallback(BackendState* state, HwInstruction* inst, void*) { forwardConversionStep(state, inst, nullptr); }

}  // namespace

// Webs are split before packs are forwarded, so the cost comparison still sees the packs in place.
// A callback can free the instruction it was given and others of the same opcode, and can insert
// new PACK_WITH_ZERO instructions, so the walk over an opcode has to allow for both.
void runHalfConversionRewrites(BackendState* state) {
  forEachInstructionOfOpcode(state, HwOpcode::UNPACK_HALF, &splitFromUnpack, nullptr);
  forEachInstructionOfOpcode(state, HwOpcode::PACK_WITH_ZERO, &splitFromPack, nullptr);
  forEachInstructionOfOpcode(state, HwOpcode::HALF_PACK, &splitFromPack, nullptr);
  forEachInstructionOfOpcode(state, HwOpcode::PACK_WITH_ZERO, &forwardCallback, nullptr);
  forEachInstructionOfOpcode(state, HwOpcode::HALF_PACK, &forwardCallback, nullptr);
}

}  // namespace vorna
