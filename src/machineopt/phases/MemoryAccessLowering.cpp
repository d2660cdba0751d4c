// Generic memory accesses become sized ones: the offset bias, folding through the index
// producers, the general address computation, and the chaining of large read offsets.
#include "machineopt/phases/MemoryAccessLowering.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/structure/BlockCollections.h"

namespace vorna {

namespace {

// Turns generic memory accesses into instructions whose opcode fixes the element size. The driver
// first settles the offset bias in the shared state, because later steps add four times that bias
// to source 1 of an access. It then tries to push the stride into the instruction that computes
// the index, keeping a cache of base-plus-offset sums across producers, and sends the accesses
// still left through the general path. Both routes end in one rewrite that frees the generic
// access. Chaining is a separate pass over one block's asynchronous reads with large offsets.
constexpr std::uint32_t OPCODE_DATA_FENCE_REGISTER = 10;
constexpr std::uint32_t INST_REMOVAL_MARK = 1u << 11;
constexpr std::uint32_t BLOCK_OFFSET_CHAINING = 1u << 20;
constexpr std::uint32_t STATE3_SIZED_ACCESS = 1u << 2;  // flag word 2 bit 2
constexpr std::uint32_t OPTION_NO_SHARED_BASE = 1u << 12;
constexpr std::uint32_t OPTION_BIAS_FIXED = 1u << 23;

// Tells how a producer can take over the stride: strideSource is the source slot of the producer
// that receives it, and convertsStride asks for the float bit pattern instead of the integer.
struct ScaleRow {
  std::uint32_t opcode;
  bool convertsStride;
  std::uint32_t strideSource;
};
constexpr ScaleRow SCALE_ROWS[] = {
    {HwOpcode::OPCODE_62_UNNAMED, true, 1}, {HwOpcode::JOIN_HALVES, false, 1}, {HwOpcode::OPCODE_205_UNNAMED, true, 6}};

// Also called with the result discarded, purely as a check that a source is an immediate before
// its registerNumber is read directly.
std::uint32_t immediateOf(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (i >= inst->sourceCount || inst->sources[i].registerType != REG_IMMEDIATE) raiseBackendErrorInCore(state);
  return inst->sources[i].registerNumber;
}

std::uint32_t word(const HwInstruction* inst, std::uint32_t n) { return paramWords(inst)[n]; }

bool hasWideAccesses(const BackendState* state) { return hasCoreFeature1(state->core, 1); }

// Copies the bits instead of converting back, so 16 gives 0x41800000. A nonzero integer therefore
// yields a pattern far above 127, which matters for the immediate limit in foldIntoSingleUser.
std::uint32_t floatBits(std::uint32_t integer) {
  const float value = static_cast<float>(integer);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The null test keeps a block without an owner from matching a state that has no secondary
// program.
bool inSecondaryProgram(const BackendState* state, const HwInstruction* inst) {
  return inst->block && owningFunction(inst->block) == state->secondaryUpdateFunction &&
         state->secondaryUpdateFunction != nullptr;
}

// The uses of the producer's temporary, read from its chain: answers whether every use is
// source 2 of a later opcode-33 instruction of the producer's block and nothing else
// writes it, and collects those users.
bool collectAccessUsers(BackendState* state, HwInstruction* producer, ArenaVector<HwInstruction*>* users) {
  // The scan below trusts the chain to name the readers and writers of the temporary, so chains
  // for temporaries must be in force.
  checkBackend(state, chainsKeptForType(state, REG_TEMPORARY));
  const RegisterChain* chain =
      findRegisterChainOrNone(state, REG_TEMPORARY, producer->destinations[0].registerNumber);
  if (chain == nullptr) raiseBackendErrorInCore(state);
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (isDefinitionEntry(entry)) {
      // A second writer would let a user read a value that the producer, and so the folded stride,
      // did not make.
      if (entry->kind != ENTRY_DESTINATION || entry->owner != producer) return false;
      continue;
    }
    // Folding changes what the temporary holds, so a reader in another role, even one in an
    // access's data or base slot, rules it out.
    if (entry->kind != ENTRY_SOURCE || entry->index != 2) return false;
    HwInstruction* inst = static_cast<HwInstruction*>(entry->owner);
    if (inst->opcode != HwOpcode::MEMORY_ACCESS || inst->sources[2].indexType == REG_TEMPORARY) return false;
    // A user at or above the producer would read the temporary before this execution of the
    // producer has written it. On a refusal the vector may already hold some users, so the answer
    // has to be tested before the count.
    if (inst->block != producer->block || instructionPosition(inst) <= instructionPosition(producer)) return false;
    users->push(state, inst);
  }
  return true;
}

struct Lowering {
  BackendState* state;
  const MemoryLoweringServices* services;
  ArenaVector<OffsetCacheRecord> cache;
};

// Matches base and offset together; the null computation in the key takes no part in the
// comparison.
OffsetCacheRecord* findCached(Lowering& lowering, const HwArgument& base, std::uint32_t offset) {
  OffsetCacheRecord key{base, offset, nullptr};
  for (std::uint32_t n = 0; n < lowering.cache.count; ++n)
    if (compareOffsetKeys(&lowering.cache.items[n], &key) == 0) return &lowering.cache.items[n];
  return nullptr;
}

// noUpdate is 1 while the fold is still being weighed and 0 once the register is really wanted.
bool hasRoom(Lowering& lowering, std::uint32_t noUpdate) {
  const MemoryLoweringServices* services = lowering.services;
  return services && services->hasSecondaryRegisterRoom &&
         services->hasSecondaryRegisterRoom(lowering.state, 1, 1, noUpdate) != 0;
}

// Step 2b: the single user takes the producer's scale and, for a constant offset, a
// base-plus-offset value of the secondary-update program. False sends it to step 2c.
bool foldIntoSingleUser(Lowering& lowering, HwInstruction* producer, const ScaleRow& row, HwInstruction* user) {
  BackendState* state = lowering.state;
  std::uint32_t size = word(user, 4);
  // An even count of 4-byte elements can be read as half as many 8-byte ones: a count of 4 becomes
  // 2, the halving being done in rewriteAsSizedMemoryAccess.
  if (hasWideAccesses(state) && (word(user, 2) & 1) == 0 && size == 4) size = 8;
  std::uint32_t offset = immediateOf(state, user, 1) + 4 * state->registerBaseOffset;
  // With word 8 set, one element is taken off the offset. For source 1 of 0, a bias of 2 and size
  // 8 this gives 0 + 8 - 8 = 0. A smaller offset is refused here because the unsigned subtraction
  // would wrap.
  if (word(user, 8) != 0) {
    if (offset < size) return false;
    offset -= size;
  }
  OffsetCacheRecord* cached = nullptr;
  // A zero offset needs no extra value. Any other offset needs a sum that is appended to the end
  // of the secondary program, which would be too late for a user inside that same program.
  if (offset != 0) {
    if (hasCoreFeature(state->core, 9) || inSecondaryProgram(state, user)) return false;
    cached = findCached(lowering, user->sources[0], offset);
    if (cached == nullptr && (!(state->optionBits & OPTION_SECONDARY_HOISTING) || !hasRoom(lowering, 1))) return false;
  }
  std::uint32_t stride = immediateOf(state, user, 3);
  if (row.convertsStride) stride = floatBits(stride);
  std::uint32_t type = REG_IMMEDIATE;
  std::uint32_t number = stride;
  // Strides below 128 go in as plain immediates. Larger values, which include the float pattern of
  // a nonzero stride, need a hardware constant or a constant register.
  if (stride >= 128) {
    const std::int32_t index = findHardwareConstantIndex(state, stride, false);
    if (isEncodableHardwareConstant(index)) {
      type = REG_HARDWARE_CONSTANT;
      number = static_cast<std::uint32_t>(index);
    } else if (lowering.services && lowering.services->constantRegister &&
               lowering.services->constantRegister(state, stride, nullptr, nullptr) != 0) {
      // The call above passed null outputs and just asked whether the value can be had; this one
      // fetches the register.
      lowering.services->constantRegister(state, stride, &type, &number);
    } else {
      return false;
    }
  }
  // Each return of false lies above this point, before producer and user have been changed, so
  // shareScaledBase still finds them intact. From here on a failure has to raise.
  if (row.strideSource >= producer->sourceCount) raiseBackendErrorInCore(state);
  // The producer now yields index × stride itself. That is sound because collectAccessUsers found
  // this user to be the temporary's one reader.
  setSourceRegister(state, producer, row.strideSource, type, number, FORMAT_WORD);
  if (offset != 0 && cached == nullptr) {
    HwFunction* secondary = state->secondaryUpdateFunction;
    if (secondary == nullptr || secondary->exitBlock == nullptr) raiseBackendErrorInCore(state);
    HwInstruction* sum = createInstruction(state);
    setOpcode(state, sum, HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED);
    const std::uint32_t t = newTemporary(state);
    setDestinationRegister(state, sum, 0, REG_TEMPORARY, t, FORMAT_WORD);
    // Multiplying by 1 turns the multiply-add into 1 × offset + base.
    setSourceRegister(state, sum, 0, REG_IMMEDIATE, 1, FORMAT_WORD);
    setSourceRegister(state, sum, 1, REG_IMMEDIATE, offset, FORMAT_WORD);
    copySourceArgument(state, sum, 2, user, 0);
    // Room was queried earlier without updating. A refusal now is an internal error, since the
    // producer already carries the stride.
    if (!hasRoom(lowering, 0)) raiseBackendErrorInCore(state);
    appendInstruction(state, secondary->exitBlock, sum);
    if (lowering.services->bindSecondaryTemporary == nullptr) raiseBackendErrorInCore(state);
    lowering.services->bindSecondaryTemporary(state, t);
    // The key must be the user's original base, so the record is stored before source 0 is
    // replaced below. Later users with the same base and offset then reuse this sum.
    lowering.cache.push(state, OffsetCacheRecord{user->sources[0], offset, sum});
    cached = &lowering.cache.back();
  }
  if (cached != nullptr) {
    const HwArgument base = cached->computation->destinations[0];
    setSourceArgument(state, user, 0, &base);
  }
  // The producer's temporary, already scaled, becomes the offset of the sized access; the constant
  // part now sits in the base.
  const HwArgument index = user->sources[2];
  rewriteAsSizedMemoryAccess(state, size, user->block, user, &index);
  return true;
}

// Step 2c: users sharing one secondary base and a small stride read index × stride +
// base from one computation after the producer.
void shareScaledBase(Lowering& lowering, HwInstruction* producer, ArenaVector<HwInstruction*>& users) {
  BackendState* state = lowering.state;
  // Run for the check alone: the stride comparisons below read registerNumber directly and would
  // otherwise compare register numbers as if they were strides.
  for (std::uint32_t n = 0; n < users.count; ++n) {
    immediateOf(state, users.items[n], 1);
    immediateOf(state, users.items[n], 3);
  }
  const HwArgument& base = users.items[0]->sources[0];
  const std::uint32_t stride = users.items[0]->sources[3].registerNumber;
  if (base.registerType != REG_HARDWARE_3 || stride >= 64 || (state->optionBits & OPTION_NO_SHARED_BASE)) return;
  // One user with another base or stride leaves the whole group unchanged for the general path,
  // because a single computation has to serve them all.
  for (std::uint32_t n = 1; n < users.count; ++n) {
    if (!isSameArgument(&users.items[n]->sources[0], &base) || users.items[n]->sources[3].registerNumber != stride)
      return;
  }
  HwInstruction* scaled = createInstruction(state);
  setOpcode(state, scaled, HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED);
  // The new instruction takes over the producer's old temporary, so the users' existing index
  // arguments come to name the full address. The producer writes a fresh temporary that feeds it.
  // With index 3 and stride 16 the old temporary then holds base + 48.
  const HwArgument destination = producer->destinations[0];
  setDestination(state, scaled, 0, &destination);
  scaled->writeMasks[0] = producer->writeMasks[0];
  scaled->liveMasks[0] = producer->liveMasks[0];
  const std::uint32_t t = newTemporary(state);
  setDestinationRegister(state, producer, 0, REG_TEMPORARY, t, destination.dataFormat);
  setSourceRegister(state, scaled, 0, REG_TEMPORARY, t, destination.dataFormat);
  setSourceRegister(state, scaled, 1, REG_IMMEDIATE, stride, FORMAT_WORD);
  // Copied because the first user's source 0, which the reference points at, is overwritten in the
  // loop below.
  const HwArgument sharedBase = base;
  setSourceArgument(state, scaled, 2, &sharedBase);
  insertInstructionAfter(state, producer->block, scaled, producer);
  for (std::uint32_t n = 0; n < users.count; ++n) {
    HwInstruction* user = users.items[n];
    const HwArgument index = user->sources[2];
    // The scaled address moves into the base slot and the index becomes 0, so lowerGeneralAccess
    // takes its constant branch and needs no address instruction per user. Their own offsets stay
    // in source 1: with a bias of 2 and word 8 clear, offsets 0 and 4 become 8 and 12.
    setSourceArgument(state, user, 0, &index);
    setSourceRegister(state, user, 2, REG_IMMEDIATE, 0, FORMAT_WORD);
  }
}

void foldThroughProducer(Lowering& lowering, HwInstruction* producer, const ScaleRow& row) {
  BackendState* state = lowering.state;
  // A predicated or partly masked producer might leave old contents in the temporary, so it is
  // passed over without an error.
  if (producer->predicateCount != 0 || producer->destinationCount == 0 || producer->writeMasks[0] != 15) return;
  if (producer->destinationCount != 1 || producer->destinations[0].isIndexed() ||
      producer->destinations[0].registerType != REG_TEMPORARY)
    raiseBackendErrorInCore(state);
  ArenaVector<HwInstruction*> users;
  if (collectAccessUsers(state, producer, &users) && users.count != 0) {
    // A single user that cannot be folded still gets a try at the shared form; several users go
    // straight to it.
    if (users.count != 1 || !foldIntoSingleUser(lowering, producer, row, users.items[0]))
      shareScaledBase(lowering, producer, users);
  }
  users.release(state);
}

struct ProducerWalk {
  Lowering* lowering;
  const ScaleRow* row;
};

void foldProducerCallback(BackendState*, HwInstruction* inst, void* data) {
  ProducerWalk* walk = static_cast<ProducerWalk*>(data);
  foldThroughProducer(*walk->lowering, inst, *walk->row);
}

void lowerGeneralAccess(BackendState* state, HwInstruction* access, void*) {
  std::uint32_t size = word(access, 4);
  std::uint32_t offset = immediateOf(state, access, 1) + 4 * state->registerBaseOffset;
  const std::uint32_t stride = immediateOf(state, access, 3);
  if (hasWideAccesses(state) && (word(access, 2) & 1) == 0 && (word(access, 8) == 0 || offset > 7)) size = 8;
  if (word(access, 8) != 0) {
    // Raises where foldIntoSingleUser merely declines, as there is no later step to fall back on.
    if (offset < size) raiseBackendErrorInCore(state);
    offset -= size;
  }
  const HwArgument& index = access->sources[2];
  // A constant zero index removes the product, so the offset alone can be the operand and no
  // address instruction is made. A zero offset stays a plain immediate. Others carry the flag, so
  // 12 becomes 0x1000C, which reads as 1 × 12 when the two halves are multiplied.
  if (index.registerType == REG_IMMEDIATE && index.registerNumber == 0 && !index.isIndexed()) {
    HwArgument immediate;
    if (offset == 0)
      makeRegisterArgument(state, REG_IMMEDIATE, 0, FORMAT_WORD, &immediate);
    else
      makeRegisterArgument(state, REG_IMMEDIATE, offset | ENCODED_OFFSET_FLAG, FORMAT_UNSETTLED, &immediate);
    rewriteAsSizedMemoryAccess(state, size, access->block, access, &immediate);
    return;
  }
  HwInstruction* address = createInstruction(state);
  setOpcode(state, address, HwOpcode::INTEGER_MULTIPLY_ADD_16);
  const std::uint32_t t = newTemporary(state);
  setDestinationRegister(state, address, 0, REG_TEMPORARY, t, FORMAT_WORD);
  // Computes index × stride + offset; index 3, stride 16 and offset 8 give 56. The index must be
  // copied here, before source 2 of the access is overwritten below. The base stays a separate
  // operand.
  copySourceArgument(state, address, 0, access, 2);
  setSourceRegister(state, address, 1, REG_IMMEDIATE, stride, FORMAT_WORD);
  setSourceRegister(state, address, 2, REG_IMMEDIATE, offset | ENCODED_OFFSET_FLAG, FORMAT_UNSETTLED);
  insertInstructionBefore(state, access->block, address, access);
  setSourceRegister(state, access, 2, REG_TEMPORARY, t, FORMAT_WORD);
  const HwArgument offsetArgument = access->sources[2];
  rewriteAsSizedMemoryAccess(state, size, access->block, access, &offsetArgument);
}

}  // namespace

// Orders by base, then by offset, and ignores the computation. Offsets are compared instead of
// subtracted because an unsigned difference would lose its sign.
int compareOffsetKeys(const OffsetCacheRecord* a, const OffsetCacheRecord* b) {
  const int byBase = compareArguments(&a->base, &b->base);
  if (byBase != 0) return byBase < 0 ? -1 : 1;
  if (a->offset != b->offset) return a->offset < b->offset ? -1 : 1;
  return 0;
}

// The caller's access pointer is dead after this call; the returned instruction stands at the same
// position. The offset is dereferenced, so it must not be null, and sizes other than 1, 2, 4 and 8
// raise.
HwInstruction* rewriteAsSizedMemoryAccess(BackendState* state, std::uint32_t elementSize, HwBlock* block,
                                          HwInstruction* access, const HwArgument* offset) {
  std::uint32_t opcode = 0;
  switch (elementSize) {
    case 1: opcode = HwOpcode::ABSOLUTE_LOAD_1; break;
    case 2: opcode = HwOpcode::ABSOLUTE_LOAD_2; break;
    case 4: opcode = HwOpcode::ABSOLUTE_LOAD_4; break;
    case 8: opcode = HwOpcode::ABSOLUTE_LOAD_8; break;
    default: raiseBackendErrorInCore(state);
  }
  if (access->block != block) raiseBackendErrorInCore(state);
  HwInstruction* sized = createInstruction(state);
  setOpcodeWithDestinations(state, sized, opcode, access->destinationCount);
  // The destinations move rather than copy: a temporary under the single-definition rule may
  // not be defined by both instructions, even for the moment before the access is freed.
  for (std::uint32_t d = 0; d < access->destinationCount; ++d) {
    transferDestinationArgument(state, sized, d, access, d);
    if (access->preservedSources && access->preservedSources[d]) movePreservedSource(state, sized, d, access, d);
    sized->writeMasks[d] = access->writeMasks[d];
    sized->liveMasks[d] = access->liveMasks[d];
  }
  copyPredicate(state, sized, access);
  // Of the access's flags, the removal mark alone is carried over, so an instruction already due
  // for removal stays so.
  sized->flags |= access->flags & INST_REMOVAL_MARK;
  copySourceArgument(state, sized, 0, access, 0);
  // Taken before the access is freed, since the caller's argument may lie inside it.
  const HwArgument offsetCopy = *offset;
  setSourceArgument(state, sized, 1, &offsetCopy);
  // Source 4 of the access exists for this purpose just when word 3 is nonzero; otherwise slot 2
  // is not filled here.
  if (word(access, 3) != 0) copySourceArgument(state, sized, 2, access, 4);
  setSourceRegister(state, sized, 3, OPCODE_DATA_FENCE_REGISTER, 0, FORMAT_WORD);
  std::uint32_t* w = paramWords(sized);
  w[0] = word(access, 3);
  w[1] = word(access, 5);
  w[2] = word(access, 6);
  // Replaces the low byte and keeps the upper bits that the new instruction's word already had.
  w[3] = (w[3] & ~0xFFu) | (word(access, 7) & 0xFFu);
  w[6] = word(access, 8);
  // The dependency graph and the register-use sets read the count as the repeat count.
  sized->passWord0 = opcode == HwOpcode::ABSOLUTE_LOAD_8 ? word(access, 2) / 2 : word(access, 2);
  state->flags3 |= STATE3_SIZED_ACCESS;
  // The access serves as the anchor for the insertion, so it can be unlinked and freed only
  // afterwards.
  insertInstructionBefore(state, block, sized, access);
  removeInstruction(state, block, access);
  freeInstruction(state, access);
  return sized;
}

// Answers 1 once the biased offset reaches 4. With a bias of 1 that holds even for a source 1 of
// 0; with a bias of 0 source 1 must itself be at least 4.
std::uint32_t isWideOffsetAccess(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::MEMORY_ACCESS) return 0;
  const std::uint32_t offset = immediateOf(state, inst, 1);
  immediateOf(state, inst, 3);
  return offset + 4 * state->registerBaseOffset > 3 ? 1 : 0;
}

void lowerMemoryAccessOffsets(BackendState* state, const MemoryLoweringServices* services) {
  // 1. The offset bias.
  if (hasWideAccesses(state) && !(state->optionBits & OPTION_BIAS_FIXED)) {
    // One 4-byte access with an even count is enough to raise the bias for the whole program, so
    // the loop stops there.
    for (ListLink* link = state->opcodeLists[HwOpcode::MEMORY_ACCESS].head; link; link = link->next) {
      const HwInstruction* access = instructionOfOpcodeLink(link);
      if (word(access, 4) == 4 && (word(access, 2) & 1) == 0) {
        // The step from 1 to 2 happens at most once; any other starting value raises. It must
        // precede the folding, which reads the bias into its offsets and would otherwise mix 4 and
        // 8 bytes.
        if (state->registerBaseOffset != 1) raiseBackendErrorInCore(state);
        state->registerBaseOffset = 2;
        break;
      }
    }
  }
  // 2. Folding through the index producers.
  Lowering lowering{state, services, ArenaVector<OffsetCacheRecord>()};
  // An access folded for one row is no longer opcode 33, so later rows and the general path do not
  // meet it again.
  for (const ScaleRow& row : SCALE_ROWS) {
    ProducerWalk walk{&lowering, &row};
    forEachInstructionOfOpcode(state, row.opcode, foldProducerCallback, &walk);
  }
  // 3. The general path.
  forEachInstructionOfOpcode(state, HwOpcode::MEMORY_ACCESS, lowerGeneralAccess, nullptr);
  // Drops the records alone; the sums they point to remain in the secondary program.
  lowering.cache.release(state);
}

void chainLargeReadOffsets(BackendState* state, HwBlock* block) {
  if ((block->flags & BLOCK_OFFSET_CHAINING) == 0) return;
  // Remembers a chain of reads from one original base: advancedBase is the temporary that stands
  // for that base plus scaledOffset, as left by the latest read.
  struct ChainRecord {
    std::uint32_t opcode;
    std::uint32_t baseType;
    std::uint32_t baseNumber;
    std::int64_t scaledOffset;
    std::uint32_t advancedBase;
    bool open;
  };
  ArenaVector<ChainRecord> records;
  auto encodable = [&](const HwInstruction* inst, std::uint32_t value) {
    return canEncodeImmediateOperand(state, inst, 1, 0, value);
  };
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
    const bool asynchronousRead =
        (descriptor.flags0 & OPCODE_ORDERING_EFFECT) && (descriptor.flags1 & OPCODE1_SCALED_PRODUCT);
    // Immediates the encoder accepts are left as they are; the rewriting is for those it refuses.
    if (asynchronousRead && inst->sourceCount > 1 && inst->sources[1].registerType == REG_IMMEDIATE &&
        !encodable(inst, inst->sources[1].registerNumber)) {
      const std::uint32_t immediate = inst->sources[1].registerNumber;
      // The immediate packs two factors in its halves: 0x00100020 means 32 × 16 = 512. The 64-bit
      // type holds the largest product and lets differences go negative.
      const std::int64_t scaled = static_cast<std::int64_t>(immediate & 0xFFFF) * (immediate >> 16);
      // Kept by value because source 0 is moved away or replaced below, while the record must name
      // the original register.
      const HwArgument base = inst->sources[0];
      ChainRecord* found = nullptr;
      std::int64_t delta = 0;
      for (std::uint32_t n = 0; n < records.count && !found; ++n) {
        ChainRecord& record = records.items[n];
        if (!record.open || record.opcode != inst->opcode || record.baseType != base.registerType ||
            record.baseNumber != base.registerNumber)
          continue;
        const std::int64_t d = scaled - record.scaledOffset;
        const std::int64_t magnitude = d < 0 ? -d : d;
        // The distance from the last read must fit in the low half with a factor of 1 and be
        // encodable. The sign is left out because it travels in word 5.
        if (magnitude > 0xFFFE ||
            !encodable(inst, static_cast<std::uint32_t>(magnitude) | ENCODED_OFFSET_FLAG))
          continue;
        found = &record;
        delta = d;
      }
      if (found) {
        const std::uint32_t advanced = newTemporary(state);
        const std::uint32_t magnitude = static_cast<std::uint32_t>(delta < 0 ? -delta : delta);
        // Continues from the temporary the previous read advanced. After 512, an offset of 768
        // becomes +256, encoded 0x10100 with word 5 at 1; an offset of 256 becomes the same
        // magnitude with word 5 at 0.
        setSourceRegister(state, inst, 0, REG_TEMPORARY, found->advancedBase, FORMAT_WORD);
        setSourceRegister(state, inst, 1, REG_IMMEDIATE, magnitude | ENCODED_OFFSET_FLAG, FORMAT_UNSETTLED);
        setDestinationCount(state, inst, 2);
        setDestinationRegister(state, inst, 1, REG_TEMPORARY, advanced, FORMAT_WORD);
        paramWords(inst)[4] = 1;
        paramWords(inst)[5] = delta >= 0 ? 1 : 0;
        // The record moves on to the new temporary and offset together; updating one without the
        // other would make the next distance wrong.
        found->advancedBase = advanced;
        found->scaledOffset = scaled;
      } else {
        // The first read of a chain has no advanced base yet, so its base and its unencodable
        // offset are put in temporaries ahead of it. Its second destination starts the chain.
        HwInstruction* move = createInstruction(state);
        setOpcode(state, move, HwOpcode::MOVE);
        const std::uint32_t baseCopy = newTemporary(state);
        setDestinationRegister(state, move, 0, REG_TEMPORARY, baseCopy, FORMAT_WORD);
        transferSourceArgument(state, move, 0, inst, 0);
        insertInstructionBefore(state, block, move, inst);
        setSourceRegister(state, inst, 0, REG_TEMPORARY, baseCopy, FORMAT_WORD);
        HwInstruction* load = createInstruction(state);
        setOpcode(state, load, HwOpcode::IMMEDIATE_LOAD);
        const std::uint32_t offsetCopy = newTemporary(state);
        setDestinationRegister(state, load, 0, REG_TEMPORARY, offsetCopy, FORMAT_WORD);
        transferSourceArgument(state, load, 0, inst, 1);
        insertInstructionBefore(state, block, load, inst);
        setSourceRegister(state, inst, 1, REG_TEMPORARY, offsetCopy, FORMAT_WORD);
        const std::uint32_t advanced = newTemporary(state);
        setDestinationCount(state, inst, 2);
        setDestinationRegister(state, inst, 1, REG_TEMPORARY, advanced, FORMAT_WORD);
        paramWords(inst)[4] = 1;
        records.push(state, ChainRecord{inst->opcode, base.registerType, base.registerNumber, scaled, advanced, true});
      }
    }
    // Runs after the read itself is handled, so a read that overwrites its own base also closes
    // the record just made. A closed record is skipped from then on, because the register no
    // longer holds the value the chain started from; the next large read opens a new one.
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument& destination = inst->destinations[d];
      for (std::uint32_t n = 0; n < records.count; ++n) {
        ChainRecord& record = records.items[n];
        if (record.open && destination.registerType == record.baseType &&
            destination.registerNumber == record.baseNumber)
          record.open = false;
      }
    }
  }
  records.release(state);
}

}  // namespace vorna
