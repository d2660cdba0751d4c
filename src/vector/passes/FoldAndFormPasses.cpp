// The fold and form passes of the vector instructions.
#include "vector/passes/FoldAndFormPasses.h"

#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainQueries.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/RegisterChain.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// Rewrites vector instructions into fewer instructions or into forms the hardware takes. The
// exported passes walk the instructions of one opcode, or the blocks, and hand them to a handler
// that returns early unless its whole pattern matches. The two folds start from an instruction
// whose result is used once, as the preserved source of a move, and merge that move back into it.
// Write and live masks belong to a destination, so whoever moves a destination between
// instructions must carry both along. Enforcing write masks widens them to what the hardware
// writes, and splits off a move where that would overwrite a live channel.
constexpr std::uint32_t USE_PRESERVED_SOURCE = 1;
constexpr std::uint32_t SELECT_ZERO = 4;
constexpr std::uint32_t SELECT_ONE = 5;
constexpr std::uint32_t STATE_HARDWARE_WRITE_MASKS = 1u << 26;
constexpr std::uint32_t WRITES_VECTOR_DESTINATION = 1u << 20;

// A swizzle holds a three-bit selector for channel c at bit 3 * c. The old field is cleared before
// the new one is put in: writing selector 5 to channel 2 clears bits 6 to 8 and then sets 5 << 6,
// which is 320.
Swizzle withSelector(Swizzle swizzle, std::uint32_t c, SwizzleSelector s) {
  return (swizzle & ~(7u << (3 * c))) | ((s & 7) << (3 * c));
}

// The instruction that keeps inst's result as the preserved source of its destination 0,
// when that is the result's only use.
HwInstruction* solePreservingUser(BackendState* state, const HwInstruction* inst, std::uint32_t* index) {
  void* owner = nullptr;
  std::uint32_t kind = 0;
  // The index is filled by the same query, so callers read it after a non-null result; both folds
  // go on with index 0 alone.
  if (!getSoleUseOfDestination(state, &inst->destinations[0], &owner, &kind, index)) return nullptr;
  if (kind != USE_PRESERVED_SOURCE || owner == nullptr) return nullptr;
  return static_cast<HwInstruction*>(owner);
}

// Whatever is still needed from inst, such as its masks, swizzle or destination, has to be taken
// over before this call.
void removeAndFree(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// The selector an immediate byte stands for: 0x00 the constant 0, 0xFF the constant 1.
bool constantByteSelector(const HwArgument& argument, std::uint32_t byte, SwizzleSelector* out) {
  // The byte index is bounded before it becomes a shift count. For the immediate 0x00FF0000, byte
  // 2 gives selector 5 and byte 0 gives selector 4; a byte such as 0x80 fails and leaves the
  // output untouched.
  if (argument.registerType != REG_IMMEDIATE || byte > 3) return false;
  const std::uint32_t value = (argument.registerNumber >> (8 * byte)) & 0xFF;
  if (value == 0x00) *out = SELECT_ZERO;
  else if (value == 0xFF) *out = SELECT_ONE;
  else return false;
  return true;
}

// Absorbs a channel move that adds constant channels to inst's result: inst then writes those
// channels itself, by selecting the constant 0 or 1 in its swizzle. Neither may be predicated,
// because the merged instruction writes all its channels under one condition.
void foldConstantChannelWrite(BackendState* state, HwInstruction* inst, void*) {
  if (inst->opcode != HwOpcode::OPCODE_188_UNNAMED) raiseVectorInternalError(state);
  if (!isUnpredicated(inst)) return;
  std::uint32_t index = 0;
  HwInstruction* user = solePreservingUser(state, inst, &index);
  if (user == nullptr || user->opcode != HwOpcode::CHANNEL_MOVE || index != 0 || !isUnpredicated(user)) return;
  const ChannelMask userWrite = user->writeMasks[0] & 15;
  SwizzleSelector selectors[2] = {};
  if (!constantByteSelector(user->sources[0], getPairedOperandWord(state, user, 0), &selectors[0])) return;
  // A move that writes one channel needs source 0 alone, so source 1 is tested for other masks
  // only. This is the last test that may give up quietly, and nothing has been edited before it.
  if (__builtin_popcount(userWrite) != 1 &&
      !constantByteSelector(user->sources[1], getPairedOperandWord(state, user, 1), &selectors[1]))
    return;
  // The move must fill channels inst does not write, and what is live after it must be its own
  // writes plus what was live after inst. If inst writes 3 and the move 12, the merged write mask
  // is 15.
  if ((userWrite & inst->writeMasks[0]) != 0 || user->liveMasks[0] != (user->writeMasks[0] | inst->liveMasks[0]))
    raiseVectorInternalError(state);
  inst->writeMasks[0] |= user->writeMasks[0];
  inst->liveMasks[0] = user->liveMasks[0];
  transferDestinationArgument(state, inst, 0, user, 0);
  std::uint32_t* p = vectorParams(state, inst);
  // The two selectors alternate over the written channels, not over channel numbers. With a write
  // mask of 10, y takes the first and w the second; with 15 the order is first, second, first,
  // second.
  std::uint32_t n = 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((userWrite >> c) & 1) p[VP_SWIZZLE] = withSelector(p[VP_SWIZZLE], c, selectors[n++ % 2]);
  removeAndFree(state, user);
}

// Absorbs a move that fills further channels from a value inst already reads. In those channels
// the matching source takes the move's selector and the other source reads the constant 0, so the
// addition passes the moved value on.
void foldCopyIntoOpcode155(BackendState* state, HwInstruction* inst, void*) {
  if (!isUnpredicated(inst)) return;
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  std::uint32_t index = 0;
  HwInstruction* user = solePreservingUser(state, inst, &index);
  if (user == nullptr || user->opcode != HwOpcode::VECTOR_MOVE) return;
  if (index != 0) raiseVectorInternalError(state);
  if (!isUnpredicated(user)) return;
  const ChannelMask userWrite = user->writeMasks[0] & 15;
  // An overlap here means the masks contradict each other, so it raises an internal error instead
  // of just skipping the fold.
  if ((userWrite & inst->liveMasks[0]) != 0 || (userWrite & inst->writeMasks[0]) != 0) raiseVectorInternalError(state);
  const HwArgument& head = user->sources[0];
  if (head.registerType != REG_TEMPORARY) return;
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t* q = vectorParams(state, user);
  // The value 2 stands for no match, and the first match ends the loop, so source 0 wins when both
  // fit. Negate and absolute must agree as well, since a source has one pair of these words for
  // all its channels.
  std::uint32_t taken = 2;
  for (std::uint32_t k = 0; k < 2 && taken == 2; ++k)
    if (isSameArgument(&head, &inst->sources[VECTOR_SOURCE_ARGUMENTS * k]) && p[VP_NEGATE + 2 * k] == q[VP_NEGATE] &&
        p[VP_ABSOLUTE + 2 * k] == q[VP_ABSOLUTE])
      taken = k;
  if (taken == 2) return;
  transferDestinationArgument(state, inst, 0, user, 0);
  inst->liveMasks[0] = user->liveMasks[0];
  inst->writeMasks[0] |= user->writeMasks[0];
  // If the move fills w from y of the value that is source 1, taken is 1: the w selector of the
  // second swizzle becomes 1 and that of the first becomes 4, the constant 0.
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((userWrite >> c) & 1)) continue;
    p[VP_SWIZZLE + taken] = withSelector(p[VP_SWIZZLE + taken], c, swizzleSelector(q[VP_SWIZZLE], c));
    p[VP_SWIZZLE + 1 - taken] = withSelector(p[VP_SWIZZLE + 1 - taken], c, SELECT_ZERO);
  }
  removeAndFree(state, user);
}

// Whether the entry is a use by an opcode-173 source 0 that reads each written channel
// from the same channel.
bool isStraightSelectUse(BackendState* state, const ChainEntry* entry) {
  if (entry->kind != ENTRY_SOURCE || entry->index != 0 || entry->owner == nullptr) return false;
  const auto* user = static_cast<const HwInstruction*>(entry->owner);
  if (user->opcode != HwOpcode::VECTOR_SELECT) return false;
  const Swizzle swizzle = vectorParams(state, user)[VP_SWIZZLE];
  // Channels the select does not write may carry another selector, as they do not reach its
  // result.
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((user->writeMasks[0] >> c) & 1) && swizzleSelector(swizzle, c) != c) return false;
  return true;
}

// Converts a mode 5 test together with the selects that read it. The first walk over the chain
// checks the uses before anything changes, because the test is about to define a new temporary and
// a reader left on the old register would lose its definition.
void convertOpcode184(BackendState* state, HwInstruction* inst, void* changed) {
  if (inst->opcode != HwOpcode::VECTOR_TEST_MASK || inst->destinationCount != 1) raiseVectorInternalError(state);
  if (vectorParams(state, inst)[VP_MODE] != 5) return;
  if (inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr) return;
  RegisterChain* chain = inst->destinationEntries[0].registerEntry.chain;
  if (chain == nullptr) return;
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next) {
    if (e->owner == inst && e->kind == ENTRY_DESTINATION) continue;
    if (!isStraightSelectUse(state, e)) return;
  }
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_TEST_BYTE_MASK);
  setDestinationCount(state, inst, 2);
  std::uint32_t* p = vectorParams(state, inst);
  p[VP_MODE] = 1;
  // Saved before destination 0 is replaced and put back afterwards, so the new temporary is live
  // in the same channels as the old result.
  const ChannelMask live = inst->liveMasks[0];
  HwArgument t;
  makeTemporaryArgument(state, FORMAT_WORD, &t);
  setDestination(state, inst, 0, &t);
  inst->writeMasks[0] = 15;
  inst->liveMasks[0] = live;
  // The second result gets a temporary of its own although nothing reads it, which its live mask
  // of 0 records.
  HwArgument unused;
  makeTemporaryArgument(state, FORMAT_WORD, &unused);
  setDestination(state, inst, 1, &unused);
  inst->writeMasks[1] = 15;
  inst->liveMasks[1] = 0;
  // Every remaining entry of the old chain is a select user; rewriting one takes it out.
  while (ChainEntry* e = chain->firstEntry) {
    if (!isStraightSelectUse(state, e)) raiseVectorInternalError(state);
    auto* user = static_cast<HwInstruction*>(e->owner);
    changeOpcodeKeepingParams(state, user, HwOpcode::OPCODE_174_UNNAMED);
    std::uint32_t* q = vectorParams(state, user);
    q[VP_SWIZZLE] = SWIZZLE_XYZW;
    q[VP_FORMAT] = 0;
    // Emptying slot 0 drops the use of the old register, and this is what lets the loop reach its
    // end. The new test result goes into slot 1, and the remaining slots of the group are emptied.
    resetSourceArgument(state, user, 0);
    setSourceArgument(state, user, 1, &t);
    for (std::uint32_t r = 2; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, user, r);
  }
  *static_cast<std::uint32_t*>(changed) = 1;
}

void convertHalfOpcode166Instruction(BackendState* state, HwInstruction* inst, void* changed) {
  const std::uint32_t count = getVectorSourceCount(state, inst);
  std::uint32_t* p = vectorParams(state, inst);
  for (std::uint32_t k = 0; k < count; ++k)
    if (p[VP_FORMAT + k] != 1) return;
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  if (inst->destinations[0].dataFormat != FORMAT_HALF) return;
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_DOT_PRODUCT_3);
  p = vectorParams(state, inst);
  // The third product has to leave the sum alone: source 0 reads its own z, selector 2, while
  // source 1 reads the constant 0, selector 4. For a finite z the result is still the sum of the x
  // and y products.
  p[VP_SWIZZLE] = withSelector(withSelector(p[VP_SWIZZLE], 2, 2), 3, SELECT_ONE);
  p[VP_SWIZZLE + 1] = withSelector(withSelector(p[VP_SWIZZLE + 1], 2, SELECT_ZERO), 3, SELECT_ZERO);
  *static_cast<std::uint32_t*>(changed) = 1;
}

// Destination d of inst goes to a new temporary that a move after it copies from.
void splitThroughMove(BackendState* state, HwBlock* block, HwInstruction* inst, std::uint32_t d, Swizzle swizzle) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::VECTOR_MOVE);
  insertInstructionAfter(state, block, move, inst);
  // The old destination leaves inst before inst gets its temporary. A preserved source goes with
  // it, so channels that keep an older value are merged at the move.
  transferDestinationArgument(state, move, 0, inst, d);
  if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr)
    movePreservedSource(state, move, 0, inst, d);
  move->writeMasks[0] = inst->writeMasks[d];
  move->liveMasks[0] = inst->liveMasks[d];
  // The move must run under inst's condition; otherwise it would copy an unwritten temporary over
  // the old destination when inst is skipped.
  copyPredicate(state, move, inst);
  HwArgument t;
  makeTemporaryArgument(state, move->destinations[0].dataFormat, &t);
  setDestination(state, inst, d, &t);
  setSourceArgument(state, move, 0, &t);
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, move, r);
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE] = swizzle;
  p[VP_FORMAT] = t.dataFormat;
}

void enforceInBlock(BackendState* state, HwBlock* block, void*) {
  // A move inserted after inst becomes its blockNext, so the walk visits it next.
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & WRITES_VECTOR_DESTINATION)) continue;
    if (inst->destinationCount == 0) continue;
    // For these two tests the destination to adjust is number 4, when there is one; the first four
    // are left as they are.
    if (inst->opcode == HwOpcode::VECTOR_TEST || inst->opcode == HwOpcode::VECTOR_TEST_BYTE_MASK) {
      if (inst->destinationCount > 4) isolateWideWrite(state, block, inst, 4);
      continue;
    }
    isolateWideWrite(state, block, inst, 0);
  }
}

}  // namespace

std::uint32_t foldConstantChannelWrites(BackendState* state) {
  forEachInstructionOfOpcode(state, HwOpcode::OPCODE_188_UNNAMED, foldConstantChannelWrite, nullptr);
  return 0;
}

std::uint32_t foldCopiesIntoOpcode155(BackendState* state) {
  forEachInstructionOfOpcode(state, HwOpcode::VECTOR_ADD, foldCopyIntoOpcode155, nullptr);
  return 0;
}

std::uint32_t convertOpcode184ForOpcode173Users(BackendState* state) {
  std::uint32_t changed = 0;
  forEachInstructionOfOpcode(state, HwOpcode::VECTOR_TEST_MASK, convertOpcode184, &changed);
  return 0;
}

std::uint32_t convertHalfOpcode166(BackendState* state) {
  std::uint32_t changed = 0;
  forEachInstructionOfOpcode(state, HwOpcode::VECTOR_DOT_PRODUCT_2, convertHalfOpcode166Instruction, &changed);
  return 0;
}

void isolateWideWrite(BackendState* state, HwBlock* block, HwInstruction* inst, std::uint32_t d) {
  if (d >= inst->destinationCount) raiseVectorInternalError(state);
  const ChannelMask write = inst->writeMasks[d];
  const ChannelMask live = inst->liveMasks[d];
  if (inst->opcode == HwOpcode::VECTOR_DOT_PRODUCT_2) {
    // Without w in the write mask the instruction stays as it is. With w, it writes x of a
    // temporary and the move spreads that x to the channels asked for.
    if (!(write & 8)) return;
    splitThroughMove(state, block, inst, d, replicateSwizzle(0));
    inst->writeMasks[d] = 1;
    inst->liveMasks[d] = 1;
    return;
  }
  // A negative answer gives no mask to use, so the requested one stands.
  const std::int32_t reported = getVectorOperandChannelMask(state, inst, d, write);
  const ChannelMask wide = reported < 0 ? write : static_cast<ChannelMask>(reported);
  // Looks for channels that would be written without being asked for while their old value is
  // still live. With write 1, wide 3 and live 3 this gives 2, so y needs the move; with live 1 it
  // gives 0 and the mask is simply widened to 3.
  if ((wide & live & ~write) == 0) {
    inst->writeMasks[d] = wide;
    return;
  }
  splitThroughMove(state, block, inst, d, SWIZZLE_XYZW);
  // The temporary may be written in full, but only the channels the move copies are live in it.
  inst->writeMasks[d] = wide;
  inst->liveMasks[d] = write;
}

std::uint32_t enforceHardwareWriteMasks(BackendState* state) {
  state->flags |= STATE_HARDWARE_WRITE_MASKS;
  forEachBlock(state, nullptr, enforceInBlock, 1, nullptr);
  return 0;
}

}  // namespace vorna
