// Lowering of per-channel predicates: only non-negated ones on the opcodes that carry them
// are left; every other per-channel predicated instruction becomes single-predicate copies.
#include "vector/passes/PerChannelPredicates.h"

#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RedBlackTree.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/simplify/PredicateMoves.h"
#include "vector/passes/FoldAndFormPasses.h"

namespace vorna {

namespace {

// Walks the blocks and rewrites instructions whose predicate has one slot per channel. Opcodes
// that can carry such a predicate lose only its negation, either by reading predicates from a
// negated copy of the defining comparison or by a following product. Comparisons and the remaining
// opcodes are cloned, one slot per clone, and the clones are chained through temporaries so that
// the last one writes the original destination. The word map is shared by the whole walk, so a
// comparison that was negated once serves later readers too. Clones take their operands and
// predicates from the original, which therefore has to stay intact until the last clone is placed.
constexpr std::uint32_t VECTOR_DESTINATIONS = 1u << 23;       // descriptor word 0
constexpr std::uint32_t KEEPS_CHANNEL_PREDICATE = 1u << 19;   // descriptor word 1
constexpr std::uint32_t WRITES_VECTOR_DESTINATION = 1u << 20;  // descriptor word 0
constexpr std::uint32_t ONE_SINGLE = 0x3F800000;
// Two half-precision ones in one word, so a single immediate covers two channels.
constexpr std::uint32_t ONE_HALF_PAIR = 0x3C003C00;
// Reported by getPredicate for a slot without a predicate; such a slot must not keep the negation
// flag.
constexpr std::uint32_t NO_PREDICATE = 0xFFFFFFFFu;

// The map holds, per predicate a comparison writes, the number of the predicate its
// negated copy writes, plus one (0 means absent).
std::uint32_t negatedPredicate(const WordMap* map, std::uint32_t predicate, bool* found) {
  // Zero marks an absent key, which is why numbers are stored plus one: predicate 0 is stored as
  // 1. On a miss the returned value wraps to 0xFFFFFFFF, so callers have to test found before they
  // use it.
  const std::uint32_t value = lookupWordMap(map, predicate);
  *found = value != 0;
  return value - 1;
}

// The opcodes whose non-negated per-channel predicate the hardware takes; the descriptor
// table marks only 186 so far, so the range is named as well.
bool keepsChannelPredicate(BackendState* state, std::uint32_t opcode) {
  return (getOpcodeDescriptor(state, opcode).flags1 & KEEPS_CHANNEL_PREDICATE) != 0 ||
         (opcode >= HwOpcode::VECTOR_MULTIPLY_ADD && opcode <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT);
}

void removeAndFree(BackendState* state, HwInstruction* inst) {
  // The block pointer is read from the instruction, so unlinking has to come before freeing.
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// The write-mask enforcement a new copy would have had if it had existed when that pass ran.
void enforceWriteMask(BackendState* state, HwInstruction* copy) {
  if (!(getOpcodeDescriptor(state, copy->opcode).flags0 & WRITES_VECTOR_DESTINATION)) return;
  if (copy->destinationCount == 0) return;
  // The first four destinations of these tests are predicates, so only a fifth one, at index 4, is
  // a vector write to isolate. Other opcodes have theirs at index 0.
  if (copy->opcode == HwOpcode::VECTOR_TEST || copy->opcode == HwOpcode::VECTOR_TEST_BYTE_MASK) {
    if (copy->destinationCount > 4) isolateWideWrite(state, copy->block, copy, 4);
    return;
  }
  isolateWideWrite(state, copy->block, copy, 0);
}

// The copy runs under slot c of the instruction's predicate alone.
void takeChannelPredicate(BackendState* state, HwInstruction* copy, const HwInstruction* inst, std::uint32_t c) {
  // The clone arrives with all four slots and the per-channel flag. Both are dropped first, and
  // the slot is then read from inst, not from the copy, so inst must still hold its predicates
  // here.
  clearPredicates(state, copy);
  copy->flags &= ~std::uint32_t{INST_PREDICATE_PER_CHANNEL};
  std::uint32_t predicate = 0;
  bool negate = false;
  bool perChannel = false;
  getPredicate(inst, &predicate, &negate, &perChannel, c);
  // An empty slot means the channel is written unconditionally, and a leftover negation flag would
  // have no predicate to apply to.
  if (predicate == NO_PREDICATE) copy->flags &= ~std::uint32_t{INST_PREDICATE_NEGATED};
  setScalarPredicate(state, copy, predicate, negate);
}

// Callers check isPredicateSlotUsed first; a used slot that holds anything but a predicate
// register is an internal error.
const HwArgument& slotPredicate(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  const HwArgument* argument = inst->predicates[k];
  if (argument == nullptr || argument->registerType != REG_PREDICATE) raiseVectorInternalError(state);
  return *argument;
}

// Checks all used slots without changing anything, so foldNegation starts only when it can finish
// and never leaves an instruction with some slots rewritten. A slot passes if its predicate
// already has a negated twin in the map, or if its definer is an unpredicated comparison that can
// be cloned.
bool canFoldNegation(BackendState* state, const HwInstruction* inst, const WordMap* map) {
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (!isPredicateSlotUsed(state, inst, k)) continue;
    const HwArgument& predicate = slotPredicate(state, inst, k);
    bool found = false;
    negatedPredicate(map, predicate.registerNumber, &found);
    if (found) continue;
    std::uint32_t index = 0;
    const HwInstruction* definer = findDefiningInstruction(state, REG_PREDICATE, predicate.registerNumber, &index);
    if (definer == nullptr) raiseVectorInternalError(state);
    // A predicated comparison may leave its predicate unwritten, and then a negated clone would
    // not hold the opposite value.
    if ((definer->opcode != HwOpcode::VECTOR_TEST && definer->opcode != HwOpcode::TEST) || !isUnpredicated(definer))
      return false;
  }
  return true;
}

// Places the negated copy of the comparison right after it and records its predicates.
void makeNegatedComparison(BackendState* state, HwInstruction* definer, WordMap* map) {
  if (!isUnpredicated(definer)) raiseVectorInternalError(state);
  HwInstruction* copy = cloneInstruction(state, definer);
  // Directly behind the definer, the copy sees the same operand values, and its predicates are
  // available to the readers that follow.
  insertInstructionAfter(state, definer->block, copy, definer);
  const std::uint32_t count = copy->destinationCount;
  // The copy is wanted for its predicates alone, so the extra last destination (the fifth of a
  // vector test, the second of a scalar one) is cut off and stays with the original comparison.
  if (definer->opcode == HwOpcode::VECTOR_TEST && (count == 4 || count == 5)) {
    if (count == 5) setDestinationCount(state, copy, 4);
  } else if (definer->opcode == HwOpcode::TEST && (count == 1 || count == 2)) {
    if (count == 2) setDestinationCount(state, copy, 1);
  } else {
    raiseVectorInternalError(state);
  }
  // All destinations are recorded at once, so one copy serves up to four slots. If the definer
  // writes predicates 8 to 11 and the copy gets 20 to 23, the map receives 8 to 21, 9 to 22, 10 to
  // 23 and 11 to 24, each value being the new number plus one.
  for (std::uint32_t j = 0; j < copy->destinationCount; ++j) {
    const std::uint32_t predicate = newPredicateRegister(state);
    setDestinationRegister(state, copy, j, REG_PREDICATE, predicate, FORMAT_WORD);
    insertIntoWordMap(state, map, definer->destinations[j].registerNumber, predicate + 1);
  }
  // Only the copy's condition is inverted; other readers of the original predicates are
  // unaffected.
  negateTestCondition(state, copy);
}

void foldNegation(BackendState* state, HwInstruction* inst, WordMap* map) {
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (!isPredicateSlotUsed(state, inst, k)) continue;
    const std::uint32_t number = slotPredicate(state, inst, k).registerNumber;
    bool found = false;
    std::uint32_t negated = negatedPredicate(map, number, &found);
    // The first slot that misses creates the copy; later slots fed by the same comparison then
    // find their entries in the map.
    if (!found) {
      std::uint32_t index = 0;
      HwInstruction* definer = findDefiningInstruction(state, REG_PREDICATE, number, &index);
      if (definer == nullptr) raiseVectorInternalError(state);
      makeNegatedComparison(state, definer, map);
      negated = negatedPredicate(map, number, &found);
      if (!found) raiseVectorInternalError(state);
    }
    setPredicate(state, inst, negated, false, k);
  }
  // One flag covers all four slots, so it may go only after the loop has renamed each used slot to
  // its negated twin.
  inst->flags &= ~std::uint32_t{INST_PREDICATE_NEGATED};
}

// The instruction computes its result everywhere into a new temporary; a product by one
// under the non-negated predicates then puts the old value back where the negated
// predicates were false.
void rewriteAroundProduct(BackendState* state, HwInstruction* inst) {
  if (inst->preservedSources == nullptr || inst->preservedSources[0] == nullptr) {
    // No value to put back: the channels the predicate would have skipped were not live.
    clearPredicates(state, inst);
    inst->flags &= ~std::uint32_t{INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL};
    return;
  }
  HwInstruction* move = nullptr;
  // The split leaves a move right behind inst, which is fetched through blockNext and turned into
  // the product below.
  splitDestinationWrite(state, inst, 0, false, nullptr, nullptr);
  move = inst->blockNext;
  if (move == nullptr) raiseVectorInternalError(state);
  // The product has to cover exactly the channels that inst wrote.
  move->writeMasks[0] = inst->writeMasks[0];
  changeOpcodeKeepingParams(state, move, HwOpcode::VECTOR_MULTIPLY);
  std::uint32_t* p = vectorParams(state, move);
  // The second factor takes over the format and swizzle of the first, and its argument group is
  // then reset and filled with ones.
  p[VP_FORMAT + 1] = p[VP_FORMAT];
  p[VP_SWIZZLE + 1] = p[VP_SWIZZLE];
  const std::uint32_t format = p[VP_FORMAT + 1];
  // Only formats 0 and 1 have an encoding of one here.
  if (format > 1) raiseVectorInternalError(state);
  resetSourceArgument(state, move, VECTOR_SOURCE_ARGUMENTS);
  // Four channels are filled either way: four words of one single each, or two words of two halves
  // each.
  const std::uint32_t records = format == 0 ? 4 : 2;
  for (std::uint32_t r = 0; r < records; ++r)
    setSourceRegister(state, move, VECTOR_SOURCE_ARGUMENTS + 1 + r, REG_IMMEDIATE,
                      format == 0 ? ONE_SINGLE : ONE_HALF_PAIR, format);
  clearPredicates(state, inst);
  inst->flags &= ~std::uint32_t{INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL};
}

// One copy per predicate destination of a four-predicate comparison, each under its own
// slot; a fifth destination is gathered through the copies.
void splitComparisonPerDestination(BackendState* state, HwInstruction* inst) {
  // A fifth destination accumulates over all four copies, so none may be skipped then, not even
  // one whose predicate destination has an empty write mask.
  const bool withFifth = inst->destinationCount != 4;
  HwArgument previous;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!withFifth && inst->writeMasks[c] == 0) continue;
    HwInstruction* copy = cloneInstruction(state, inst);
    transferDestinationArgument(state, copy, 0, inst, c);
    copyPreservedSource(state, copy, 0, inst, c);
    // Copy 0 already has the right masks from cloning; the others move theirs from index c to
    // index 0.
    if (c > 0) {
      copy->writeMasks[0] = inst->writeMasks[c];
      copy->liveMasks[0] = inst->liveMasks[c];
    }
    // Each copy writes one predicate, so the destinations it inherited at 1 to 3 are emptied, or
    // several copies would write the same register.
    for (std::uint32_t d = 1; d < 4 && d < copy->destinationCount; ++d) {
      clearDestination(state, copy, d);
      setPreservedSource(state, copy, d, nullptr);
      copy->liveMasks[d] = 0;
    }
    if (withFifth && copy->destinationCount > 4) {
      // The old temporary must be attached before previous is overwritten with the new one. Copy 0
      // writes T0, copy 1 keeps T0 and writes T1, copy 2 keeps T1 and writes T2, and copy 3 keeps
      // T2 and writes the original fifth destination.
      if (c > 0) setPreservedSource(state, copy, 4, &previous);
      if (c < 3) {
        makeTemporaryArgument(state, inst->destinations[4].dataFormat, &previous);
        setDestination(state, copy, 4, &previous);
      } else {
        transferDestinationArgument(state, copy, 4, inst, 4);
      }
    }
    takeChannelPredicate(state, copy, inst, c);
    insertInstructionBefore(state, inst->block, copy, inst);
    // The isolation works on copy->block, so the copy has to be placed first.
    enforceWriteMask(state, copy);
  }
  removeAndFree(state, inst);
}

void lowerComparison(BackendState* state, HwInstruction* inst) {
  // Form 1 is handled in place under slot 0 alone, while form 2 needs one copy per predicate
  // destination.
  const std::uint32_t form = vectorParams(state, inst)[VP_FORM];
  if (form == 1) {
    std::uint32_t predicate = 0;
    bool negate = false;
    bool perChannel = false;
    // Here the predicate is read and rewritten on the same instruction, so it has to be fetched
    // before the slots are cleared.
    getPredicate(inst, &predicate, &negate, &perChannel, 0);
    clearPredicates(state, inst);
    inst->flags &= ~std::uint32_t{INST_PREDICATE_PER_CHANNEL};
    if (predicate == NO_PREDICATE) inst->flags &= ~std::uint32_t{INST_PREDICATE_NEGATED};
    setScalarPredicate(state, inst, predicate, negate);
    return;
  }
  if (form != 2) raiseVectorInternalError(state);
  splitComparisonPerDestination(state, inst);
}

// One copy per written channel, each keeping the previous copy's channels.
void splitPerChannel(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  // With mask 1010 the copy for channel 1 has no lower written channel and keeps the preserved
  // source it was cloned with, writing a temporary because 1010 >> 2 is not zero. The copy for
  // channel 3 preserves that temporary and, with nothing left above it, takes the original
  // destination.
  const ChannelMask write = inst->writeMasks[0] & 15;
  HwArgument previous;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((write >> c) & 1)) continue;
    HwInstruction* copy = cloneInstruction(state, inst);
    copy->writeMasks[0] = 1u << c;
    if (write & ((1u << c) - 1)) setPreservedSource(state, copy, 0, &previous);
    if (write >> (c + 1)) {
      makeTemporaryArgument(state, inst->destinations[0].dataFormat, &previous);
      setDestination(state, copy, 0, &previous);
    } else {
      transferDestinationArgument(state, copy, 0, inst, 0);
    }
    takeChannelPredicate(state, copy, inst, c);
    insertInstructionBefore(state, inst->block, copy, inst);
    enforceWriteMask(state, copy);
  }
  removeAndFree(state, inst);
}

// Chooses the lowering. Unpredicated and single-predicate instructions are left alone, as are
// non-negated ones on opcodes that carry the per-channel form; the comparison case is tested
// before the general split because its slots belong to destinations, not to channels of one
// destination.
void lowerInstruction(BackendState* state, HwInstruction* inst, WordMap* map) {
  if (isUnpredicated(inst) || !(inst->flags & INST_PREDICATE_PER_CHANNEL)) return;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (inst->predicateCount != 4 || !(descriptor.flags0 & VECTOR_DESTINATIONS)) raiseVectorInternalError(state);
  if (keepsChannelPredicate(state, inst->opcode)) {
    if (!(inst->flags & INST_PREDICATE_NEGATED)) return;
    if (canFoldNegation(state, inst, map))
      foldNegation(state, inst, map);
    else
      rewriteAroundProduct(state, inst);
    return;
  }
  if (inst->opcode == HwOpcode::VECTOR_TEST) {
    lowerComparison(state, inst);
    return;
  }
  splitPerChannel(state, inst);
}

void lowerPerChannelPredicatesInBlock(BackendState* state, HwBlock* block, void* context) {
  auto* map = static_cast<WordMap*>(context);
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = next) {
    // Fetched before lowering, which may free inst. Instructions placed directly before or after
    // inst are therefore not visited by this walk.
    next = inst->blockNext;
    lowerInstruction(state, inst, map);
  }
}

}  // namespace

// The map outlives single blocks, so a negated comparison made for a reader in one block is found
// again from another.
std::uint32_t lowerPerChannelPredicates(BackendState* state) {
  WordMap* map = createWordMap(state);
  forEachBlock(state, nullptr, lowerPerChannelPredicatesInBlock, 0, map);
  destroyWordMap(state, map);
  return 0;
}

}  // namespace vorna
