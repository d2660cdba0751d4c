// Materialisation of vector sources into temporaries.
#include "vector/legalise/SourceMaterialisation.h"

#include "machine/AllocatorServices.h"
#include "machine/ArgumentQueries.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwPredicates.h"
#include "machine/RegisterSet.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorSources.h"

namespace vorna {

namespace {

// The word constant is 1.0 in single precision; the other packs two half-precision 1.0 values,
// 0x3C00 each, since one immediate record holds two half channels.
constexpr std::uint32_t SINGLE_ONE = 0x3F800000;
constexpr std::uint32_t HALF_ONES = 0x3C003C00;
// Selectors 0 to 3 name a source channel. These two read a constant instead, with the same
// numbering as the table in selectorOfConstant.
constexpr SwizzleSelector SELECT_ZERO = 4;
constexpr SwizzleSelector SELECT_ONE = 5;

// Maps reader positions back to the channels they take through V. With V = yyyy and positions
// 0b0101 both positions select channel 1, so the result is 0b0010. Constant selectors read no
// channel and add nothing, so the result may be empty.
ChannelMask selectedChannels(Swizzle v, ChannelMask positions) {
  ChannelMask out = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((positions >> c) & 1)) continue;
    const SwizzleSelector s = swizzleSelector(v, c);
    if (!isConstantSelector(s)) out |= 1u << s;
  }
  return out;
}

// Bits above the four channels are masked off before counting, so the answer lies between 0 and 4.
std::uint32_t channelCount(ChannelMask m) { return static_cast<std::uint32_t>(__builtin_popcount(m & 15)); }

// A swizzle holds three bits per channel, x lowest. Replacing channel 2 clears bits 6 to 8 and
// puts the new selector there; the other channels keep theirs.
Swizzle withSelector(Swizzle s, std::uint32_t c, SwizzleSelector selector) {
  return (s & ~(7u << (3 * c))) | ((selector & 7) << (3 * c));
}

// Goes through the block to the function's owner, and raises if a link is null, so callers may
// pass only instructions already placed in a block. The results are compared by pointer to tell
// the main program from the secondary one.
HwFunction* functionOf(BackendState* state, const HwInstruction* inst) {
  if (inst->block == nullptr || inst->block->function == nullptr || inst->block->function->owner == nullptr)
    raiseVectorInternalError(state);
  return inst->block->function->owner;
}

// Source 1 of the move becomes an immediate 1.0 in the format, so that the multiplying
// form computes source 0 with its modifiers.
void setUnitSecondSource(BackendState* state, HwInstruction* move, std::uint32_t format) {
  std::uint32_t value;
  switch (format) {
    case FORMAT_WORD: value = SINGLE_ONE; break;
    case FORMAT_HALF: value = HALF_ONES; break;
    default: raiseVectorInternalError(state);
  }
  // Source k starts at argument VECTOR_SOURCE_ARGUMENTS * k, so this is the head of source 1; the
  // records after it carry the immediates.
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS;
  resetSourceArgument(state, move, head);
  // Every record gets the same value, so whichever channel xyzw picks reads 1.0.
  for (std::uint32_t c = 1; c < VECTOR_SOURCE_ARGUMENTS; ++c)
    setSourceRegister(state, move, head + c, REG_IMMEDIATE, value, format);
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE + 1] = SWIZZLE_XYZW;
  p[VP_FORMAT + 1] = format;
  // Formats and swizzles take one parameter word per source, but negate and absolute words are two
  // apart, so + 2 is source 1 here. Stale modifiers left in them would change the unit factor.
  p[VP_NEGATE + 2] = 0;
  p[VP_ABSOLUTE + 2] = 0;
}

// Safe to call twice: a move already in the multiplying form is left alone, and an opcode other
// than these two raises. The unit source takes the format of source 0, which is read after the
// opcode change and so must survive it.
void makeMultiplyingForm(BackendState* state, HwInstruction* move) {
  if (move->opcode == HwOpcode::VECTOR_MULTIPLY) return;
  if (move->opcode != HwOpcode::VECTOR_MOVE) raiseVectorInternalError(state);
  changeOpcodeKeepingParams(state, move, HwOpcode::VECTOR_MULTIPLY);
  setUnitSecondSource(state, move, vectorParams(state, move)[VP_FORMAT]);
}

// Builds a move that writes no channel yet. The caller must follow with readMaterialisedValue,
// which adds the channels its reader needs. The result is marked in place, so the first reader's
// channels land at their own positions. With a null list the move is not recorded and no later
// source can share it.
HwInstruction* createMaterialisingMove(BackendState* state, HwInstruction* inst, HwBlock* block,
                                       HwInstruction* before, Vector<HwInstruction*>* list, std::uint32_t k,
                                       Swizzle s, const MaterialisationKey& key, MaterialisationResult* out) {
  const std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t format = p[VP_FORMAT + k];
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
  // The pair flags are one bit per source. Source k becomes source 0 of the move, so its bit is
  // shifted down to bit 0.
  const std::uint32_t upper = (p[VP_UPPER_PAIR] >> k) & 1;
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::VECTOR_MOVE);
  const std::uint32_t temporary = newTemporary(state);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, temporary, format);
  move->writeMasks[0] = 0;
  move->liveMasks[0] = 0;
  copyVectorSource(state, move, 0, inst, k, false);
  std::uint32_t* m = vectorParams(state, move);
  m[VP_SWIZZLE] = s;
  // The modifiers come from the key, not from the copied source. A key built without modifiers
  // holds zeros, so the move yields the bare value and the reader goes on applying its own negate
  // and absolute.
  m[VP_NEGATE] = key.negate;
  m[VP_ABSOLUTE] = key.absolute;
  m[VP_UPPER_PAIR] = upper;
  // A modifier is computed by the product with 1.0, so the move leaves its plain form as soon as
  // one is set.
  if (key.negate != 0 || key.absolute != 0) makeMultiplyingForm(state, move);
  insertInstructionBefore(state, block, move, before);
  if (list != nullptr) list->push_back(move);
  *out = {move, true, static_cast<std::int32_t>(temporary)};
  return move;
}

// Adds the channels C to the move and redirects source k to its temporary. In place, the move
// computes channel c at position c and the reader keeps V. Otherwise the channels go to whatever
// positions are free and the reader gets a swizzle that finds them there.
void readMaterialisedValue(BackendState* state, const MaterialisationResult& result, HwInstruction* inst,
                           std::uint32_t k, ChannelMask c, Swizzle s, Swizzle v, bool allowExtension,
                           bool withModifiers) {
  HwInstruction* move = result.move;
  std::uint32_t* m = vectorParams(state, move);
  Swizzle read = v;
  ChannelMask added = c;
  // Channels the move already writes may be set again here. That changes nothing, because
  // findMaterialisingMove accepted the move in place only if both swizzles agree on the shared
  // channels.
  if (result.inPlace) {
    for (std::uint32_t ch = 0; ch < 4; ++ch)
      if ((c >> ch) & 1) m[VP_SWIZZLE] = withSelector(m[VP_SWIZZLE], ch, swizzleSelector(s, ch));
    move->writeMasks[0] |= c;
    move->liveMasks[0] = move->writeMasks[0];
  } else {
    // Both masks grow by the same bit below, so they must be equal on entry. A channel live but
    // not written would look free and be overwritten.
    if (!allowExtension || move->writeMasks[0] != move->liveMasks[0]) raiseVectorInternalError(state);
    read = SWIZZLE_XYZW;
    added = 0;
    for (std::uint32_t ch = 0; ch < 4; ++ch) {
      if (!((c >> ch) & 1)) continue;
      // Takes the lowest free position. If the move writes 0b0011 and the reader needs x and y,
      // they go to positions 2 and 3; the reader's swizzle becomes zwzw, and the move's selectors
      // 2 and 3 take what S had at x and y.
      const ChannelMask free = ~move->writeMasks[0] & 15;
      if (free == 0) raiseVectorInternalError(state);
      const std::uint32_t position = static_cast<std::uint32_t>(__builtin_ctz(free));
      move->writeMasks[0] |= 1u << position;
      move->liveMasks[0] |= 1u << position;
      added |= 1u << position;
      read = withSelector(read, ch, position);
      m[VP_SWIZZLE] = withSelector(m[VP_SWIZZLE], position, swizzleSelector(s, ch));
    }
  }
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t format = p[VP_FORMAT + k];
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  setSourceRegister(state, inst, head, REG_TEMPORARY, static_cast<std::uint32_t>(result.number), format);
  // The temporary is named by the head alone, so records left from an immediate vector are
  // cleared.
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, inst, head + r);
  p = vectorParams(state, inst);
  p[VP_SWIZZLE + k] = read;
  // The temporary is read from its start; the move took over the pair flag when it was created.
  p[VP_UPPER_PAIR] &= ~(1u << k);
  // The move has applied the modifiers already. Leaving them on the reader would apply them twice,
  // and a double negate would cancel out.
  if (withModifiers) {
    p[VP_NEGATE + 2 * k] = 0;
    p[VP_ABSOLUTE + 2 * k] = 0;
  }
  // A value of the secondary program read by the main program: the channels added are
  // provided by it, and its binding takes them.
  HwFunction* secondary = state->secondaryUpdateFunction;
  // The rest concerns a value that crosses from the secondary program to the main one. Readers
  // within the same program need no live-out record.
  if (secondary == nullptr || functionOf(state, move) != secondary || functionOf(state, inst) == secondary) return;
  HwBlock* exit = secondary->exitBlock;
  if (exit == nullptr) raiseVectorInternalError(state);
  // The update program's live-out set starts empty; the first value it leaves makes it.
  if (exit->registers == nullptr) exit->registers = createRegisterSet(state);
  const auto number = static_cast<std::uint32_t>(result.number);
  // Records the positions written in the temporary, which after an extension differ from the
  // reader's own channels C.
  addRegisterChannels(state, exit->registers, REG_TEMPORARY, number, 0, added);
  const AllocatorServices* services = getAllocatorServices(state, true);
  // The binding's own record of the delivered channels takes them too: the pruning below
  // reads that record, and would otherwise drop the binding as delivering nothing.
  if (services->setUpdateProgramLiveOut != nullptr)
    services->setUpdateProgramLiveOut(state, REG_TEMPORARY, number,
                                      getRegisterChannels(state, exit->registers, REG_TEMPORARY, number, 0));
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, number);
  if (info != nullptr && info->binding != nullptr && services->prune != nullptr) services->prune(state, info->binding);
}

// Moves the shared move so that it dominates the new user.
void placeToDominate(BackendState* state, HwInstruction* move, HwInstruction* inst) {
  // Earlier readers must stay dominated, so the move only goes upwards: to just before the new
  // user, or to a block that dominates both places. Moves are not shared across functions, hence
  // the check.
  if (functionOf(state, move) != functionOf(state, inst)) raiseVectorInternalError(state);
  HwBlock* block = inst->block;
  if (move->block == block) {
    // Walks forward from the move; meeting the user means the order is right already. Otherwise
    // the user stands earlier in the block, and the move goes in front of it, still ahead of its
    // former readers.
    for (const HwInstruction* i = move->blockNext; i != nullptr; i = i->blockNext)
      if (i == inst) return;
    removeInstruction(state, move->block, move);
    insertInstructionBefore(state, block, move, inst);
    return;
  }
  HwBlock* from = move->block;
  if (dominates(state, from, block)) return;
  // If the user's block dominates the move's, the move goes right before the user. If neither
  // dominates, as with the two arms of a branch, it goes to their common dominator, which reaches
  // both arms.
  HwBlock* common = dominates(state, block, from) ? block : findCommonDominator(state, from, block, 0);
  if (common == nullptr) raiseVectorInternalError(state);
  removeInstruction(state, from, move);
  if (common == block) {
    insertInstructionBefore(state, block, move, inst);
    return;
  }
  insertInstructionBefore(state, common, move, nullptr);
}

// The single source channel S selects at every channel of C, or -1.
std::int32_t singleSelectedChannel(Swizzle s, ChannelMask c) {
  std::int32_t channel = -1;
  for (std::uint32_t ch = 0; ch < 4; ++ch) {
    if (!((c >> ch) & 1)) continue;
    const SwizzleSelector d = swizzleSelector(s, ch);
    if (isConstantSelector(d) || (channel >= 0 && static_cast<std::uint32_t>(channel) != d)) return -1;
    channel = static_cast<std::int32_t>(d);
  }
  return channel;
}

// A source reading one channel of a value that its definition computes alike in every
// channel: the definition writes the channels C the reader takes through V instead, and no
// move is needed. The reader keeps V: the channels written are the ones V selects, which
// are the reader's own positions only when V is xyzw.
bool widenReplicatedDefinition(BackendState* state, HwInstruction* inst, std::uint32_t k, Swizzle s, Swizzle v,
                               ChannelMask c) {
  const std::int32_t channel = singleSelectedChannel(s, c);
  const HwArgument& head = inst->sources[VECTOR_SOURCE_ARGUMENTS * k];
  if (channel < 0 || head.registerType != REG_TEMPORARY) return false;
  std::uint32_t index = 0;
  HwInstruction* definition = findDefiningInstruction(state, REG_TEMPORARY, head.registerNumber, &index);
  // A predicated definition might not execute, so channels added to it could be left without a
  // value.
  if (definition == nullptr || definition->predicateCount != 0 || index >= definition->destinationCount) return false;
  if (!(getOpcodeDescriptor(state, definition->opcode).flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION)) return false;
  const ChannelMask written = definition->writeMasks[index];
  // The channel read must be one the definition writes. A wanted channel that is live but
  // unwritten carries an older value through the definition, and widening would overwrite it. For
  // xxxx needed at 0b0110, a definition writing 0b0001 becomes 0b0111, unless y or z is such a
  // channel.
  if (!((written >> channel) & 1) || (definition->liveMasks[index] & c & ~written) != 0) return false;
  definition->writeMasks[index] |= c;
  definition->liveMasks[index] |= c;
  // Only the swizzle changes: the reader keeps its register and its own modifiers, so
  // readMaterialisedValue must not run after this.
  vectorParams(state, inst)[VP_SWIZZLE + k] = v;
  return true;
}

// Such a source does not reuse a local move: materialiseVectorSource skips the lookup for it.
bool isSpecialKind(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  return vectorSourceUsesSpecialRegister(state, inst, k);
}

}  // namespace

// Gives the map its strict order; 0 means one move can serve both sources. The argument counts are
// compared before the arguments, so the loop stays within the filled entries of both keys.
int compareMaterialisationKeys(const MaterialisationKey& a, const MaterialisationKey& b) {
  if (a.functionIndex != b.functionIndex) return a.functionIndex < b.functionIndex ? -1 : 1;
  if (a.argumentCount != b.argumentCount) return a.argumentCount < b.argumentCount ? -1 : 1;
  for (std::uint32_t i = 0; i < a.argumentCount; ++i)
    if (int d = compareArguments(&a.arguments[i], &b.arguments[i]); d != 0) return d;
  if (a.negate != b.negate) return a.negate < b.negate ? -1 : 1;
  if (a.absolute != b.absolute) return a.absolute < b.absolute ? -1 : 1;
  return 0;
}

// The swizzle is left out of the key on purpose: moves with the same key may differ in it, and
// findMaterialisingMove checks that. Without modifiers their words stay 0, so sources that differ
// only in negate or absolute share one move.
void buildMaterialisationKey(BackendState* state, const HwInstruction* inst, std::uint32_t k, bool withModifiers,
                             MaterialisationKey* out) {
  *out = MaterialisationKey();
  const std::uint32_t* p = vectorParams(state, inst);
  if (withModifiers) {
    out->negate = p[VP_NEGATE + 2 * k];
    out->absolute = p[VP_ABSOLUTE + 2 * k];
  }
  out->functionIndex = functionOf(state, inst)->index;
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  // An ordinary operand is fully named by its head. An immediate vector is named by its values, so
  // two sources holding equal constants get the same key.
  if (inst->sources[head].registerType != REG_IMMEDIATE_VECTOR) {
    out->argumentCount = 1;
    out->arguments[0] = inst->sources[head];
    return;
  }
  // Four word channels fill four records, while half channels sit two to a record and fill two.
  switch (p[VP_FORMAT + k]) {
    case FORMAT_WORD: out->argumentCount = 4; break;
    case FORMAT_HALF: out->argumentCount = 2; break;
    default: raiseVectorInternalError(state);
  }
  for (std::uint32_t r = 0; r < out->argumentCount; ++r) out->arguments[r] = inst->sources[head + 1 + r];
}

// Returns the first move in creation order that fits. It changes nothing; the widening is done
// later by readMaterialisedValue according to inPlace.
bool findMaterialisingMove(BackendState* state, const MaterialisationMap& map, const MaterialisationKey& key,
                           Swizzle s, ChannelMask c, bool allowExtension, MaterialisationResult* out) {
  *out = MaterialisationResult();
  auto found = map.find(key);
  if (found == map.end()) return false;
  for (HwInstruction* move : found->second) {
    // Only channels both written by the move and wanted now can conflict. Those the move does not
    // write yet are free to take their selectors from S.
    const ChannelMask common = move->writeMasks[0] & c;
    const bool agrees = swizzlesEqualUnderMask(vectorParams(state, move)[VP_SWIZZLE], s, common);
    bool inPlace;
    // Without extension the reader's channel positions are fixed, so a move that disagrees on a
    // shared channel is passed over.
    if (!allowExtension) {
      if (!agrees) continue;
      inPlace = true;
    } else if (channelCount(move->writeMasks[0]) + channelCount(c) <= 4) {
      inPlace = false;
    } else if (agrees) {
      inPlace = true;
    } else {
      continue;
    }
    // The number handed back is that of destination 0, so a shared move must have one destination
    // and it must be a temporary.
    if (move->destinationCount != 1 || move->destinations[0].registerType != REG_TEMPORARY)
      raiseVectorInternalError(state);
    *out = {move, inPlace, static_cast<std::int32_t>(move->destinations[0].registerNumber)};
    return true;
  }
  return false;
}

namespace {

// An immediate vector counts only if every record after its head is constant; other operands are
// judged by the head.
bool isProgramConstantSource(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  if (inst->sources[head].registerType != REG_IMMEDIATE_VECTOR) return isProgramConstantOperand(state, &inst->sources[head]);
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r)
    if (!isProgramConstantOperand(state, &inst->sources[head + r])) return false;
  return true;
}

// A vector move that now copies its source unchanged, for the optimiser to forward.
bool isIdentityVectorMove(BackendState* state, const HwInstruction* inst) {
  // Only live channels matter. One that is live but unwritten comes from the preserved value, not
  // from the source, so the move is then no plain copy. A format change, a modifier or a predicate
  // also rules it out.
  const std::uint32_t* p = vectorParams(state, inst);
  if (inst->destinations[0].dataFormat != p[VP_FORMAT]) return false;
  const ChannelMask live = inst->liveMasks[0] & 15;
  if ((live & ~inst->writeMasks[0]) != 0 || p[VP_NEGATE] != 0 || p[VP_ABSOLUTE] != 0 || !isUnpredicated(inst))
    return false;
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((live >> c) & 1) && swizzleSelector(p[VP_SWIZZLE], c) != c) return false;
  return true;
}

// The flag keeps an instruction from entering the list twice when it is reached again in one run.
// It is cleared when finishMaterialisingMoves takes the instruction off.
void queueOnce(BackendState* state, InstructionWorklist* worklist, HwInstruction* inst) {
  if (inst->flags & INST_QUEUED) return;
  inst->flags |= INST_QUEUED;
  pushInstructionWorklist(state, worklist, inst);
}

// The constant selector for a value 0, 0.5, 1.0 or 2.0 in the format, or 0 for another.
SwizzleSelector selectorOfConstant(std::uint32_t bits, std::uint32_t format) {
  // The three tables run in step: entry 1 is 0.5, 0x3F000000 or 0x3800, and gives selector 7.
  // Values are compared as bits, so negative zero does not match. A result of 0 can mean "none"
  // because 0 selects channel x and is no constant selector.
  static constexpr std::uint32_t SINGLE[4] = {0, 0x3F000000, 0x3F800000, 0x40000000};
  static constexpr std::uint32_t HALF[4] = {0, 0x3800, 0x3C00, 0x4000};
  static constexpr SwizzleSelector SELECTORS[4] = {4, 7, 5, 6};
  for (std::uint32_t i = 0; i < 4; ++i)
    if (bits == (format == FORMAT_HALF ? HALF[i] : SINGLE[i])) return SELECTORS[i];
  return 0;
}

bool argumentConstantBits(BackendState* state, const HwArgument& argument, std::uint32_t* bits) {
  if (argument.registerType == REG_IMMEDIATE) {
    *bits = argument.registerNumber;
    return true;
  }
  if (argument.registerType == REG_HARDWARE_CONSTANT) {
    *bits = getHardwareConstantValue(state, argument.registerNumber);
    return true;
  }
  return false;
}

// The instruction of the move's block that defines the value the move copies: its
// preserved source first, then its source 0. `fromSource` tells which.
HwInstruction* foldTarget(BackendState* state, HwInstruction* move, bool* fromSource) {
  // A candidate that fails a test does not end the search; the next one is tried. The definer must
  // be unpredicated and in the move's block, so that it always runs before the move does.
  const HwArgument* candidates[2] = {
      move->preservedSources != nullptr ? move->preservedSources[0] : nullptr, &move->sources[0]};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const HwArgument* candidate = candidates[i];
    if (candidate == nullptr || candidate->registerType != REG_TEMPORARY) continue;
    std::uint32_t index = 0;
    HwInstruction* definer = findDefiningInstruction(state, REG_TEMPORARY, candidate->registerNumber, &index);
    if (definer == nullptr || !isUnpredicated(definer) || definer->block != move->block ||
        getOpcodeDescriptor(state, definer->opcode).paramClass != VECTOR_PARAM_CLASS)
      continue;
    *fromSource = i == 1;
    return definer;
  }
  return nullptr;
}

}  // namespace

bool materialiseInSecondaryProgram(BackendState* state, MaterialisationContext* context, HwInstruction* inst,
                                   std::uint32_t k, Swizzle s, Swizzle v, ChannelMask c, bool allowExtension,
                                   bool withModifiers, bool probe, HwInstruction** moveOut) {
  HwFunction* secondary = state->secondaryUpdateFunction;
  if (secondary == nullptr || !(state->optionBits & OPTION_SECONDARY_HOISTING)) return false;
  if (functionOf(state, inst) == secondary || !isProgramConstantSource(state, inst, k)) return false;
  MaterialisationKey key;
  buildMaterialisationKey(state, inst, k, withModifiers, &key);
  // The key was built for the reader's function, but the move will live in the secondary program,
  // so lookup and insertion both use that program's index.
  key.functionIndex = secondary->index;
  MaterialisationResult result;
  // A null context means no sharing: no existing move is looked for and a new one is not recorded.
  if (context != nullptr && findMaterialisingMove(state, context->secondary, key, s, c, allowExtension, &result)) {
    if (probe) return true;
    readMaterialisedValue(state, result, inst, k, c, s, v, allowExtension, withModifiers);
    if (moveOut) *moveOut = result.move;
    return true;
  }
  const std::uint32_t format = vectorParams(state, inst)[VP_FORMAT + k];
  // Room for all four channels is asked for, whatever C is: 4 for words, 2 for halves packed in
  // pairs. Later readers can then widen the move without asking again.
  std::uint32_t size = 0;
  switch (format) {
    case FORMAT_WORD: size = 4; break;
    case FORMAT_HALF: size = 2; break;
    default: raiseVectorInternalError(state);
  }
  // Without the secondary-register count there is no room to promise.
  const AllocatorServices* services = getAllocatorServices(state, false);
  if (services == nullptr || services->hasSecondaryRegisterRoom == nullptr || services->createValueBinding == nullptr)
    return false;
  if (!services->hasSecondaryRegisterRoom(state, size, size, probe ? 1 : 0)) return false;
  // A probe stops here, before any instruction, temporary or binding is made, so callers can still
  // back out.
  if (probe) return true;
  HwBlock* exit = secondary->exitBlock;
  if (exit == nullptr) raiseVectorInternalError(state);
  HwInstruction* move = createMaterialisingMove(state, inst, exit, nullptr,
                                                context != nullptr ? &context->secondary[key] : nullptr, k, s, key,
                                                &result);
  // The binding is made before the read below, because readMaterialisedValue looks up the
  // temporary's binding and passes it on for pruning.
  services->createValueBinding(state, static_cast<std::int32_t>(format), 1, size,
                               static_cast<std::uint32_t>(result.number), 0);
  readMaterialisedValue(state, result, inst, k, c, s, v, allowExtension, withModifiers);
  if (moveOut) *moveOut = move;
  return true;
}

// Tries the cheapest home first: the secondary program, then a move shared in this function, then
// widening the definition, and last a new move right before the instruction. The context must not
// be null here, though materialiseInSecondaryProgram accepts that.
void materialiseVectorSource(BackendState* state, MaterialisationContext* context, HwInstruction* inst,
                             std::uint32_t k, Swizzle s, Swizzle v, bool allowExtension, bool withModifiers) {
  if (inst->block == nullptr || k >= getVectorSourceCount(state, inst)) raiseVectorInternalError(state);
  std::uint32_t positions = 0;
  getSourceReadChannels(state, inst, k, &positions, nullptr);
  positions &= 15;
  // These are the channels the temporary must hold. With V = xxxx and three positions read, only
  // channel x has to be computed.
  const ChannelMask channels = v == SWIZZLE_XYZW ? positions : selectedChannels(v, positions);

  if (!materialiseInSecondaryProgram(state, context, inst, k, s, v, channels, allowExtension, withModifiers, false,
                                     nullptr)) {
    MaterialisationKey key;
    buildMaterialisationKey(state, inst, k, withModifiers, &key);
    MaterialisationResult result;
    // A shared move is placed first and widened afterwards, so the reader never refers to a
    // temporary whose move does not dominate it.
    if (!isSpecialKind(state, inst, k) &&
        findMaterialisingMove(state, context->local, key, s, channels, allowExtension, &result)) {
      placeToDominate(state, result.move, inst);
    } else if (key.negate == 0 && key.absolute == 0 && widenReplicatedDefinition(state, inst, k, s, v, channels)) {
      // A null move marks the widened case: the reader still names its old register and there is
      // no temporary to switch it to.
      result.move = nullptr;
    } else {
      createMaterialisingMove(state, inst, inst->block, inst, &context->local[key], k, s, key, &result);
    }
    if (result.move != nullptr)
      readMaterialisedValue(state, result, inst, k, channels, s, v, allowExtension, withModifiers);
  }
  // An instruction that is itself a move may have become a plain copy of the temporary, so it is
  // queued for simplification. A move has only source 0, hence the check on k.
  if (inst->opcode != HwOpcode::VECTOR_MOVE) return;
  if (k != 0) raiseVectorInternalError(state);
  if (isIdentityVectorMove(state, inst)) queueOnce(state, &context->worklist, inst);
}

HwInstruction* materialiseSourceInPlace(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  if (inst->block == nullptr || k >= getVectorSourceCount(state, inst)) raiseVectorInternalError(state);
  std::uint32_t positions = 0;
  getSourceReadChannels(state, inst, k, &positions, nullptr);
  positions &= 15;
  // Saved up front, because reading the temporary resets the instruction's swizzle to xyzw and the
  // constant test below needs the old one.
  const Swizzle s = vectorParams(state, inst)[VP_SWIZZLE + k];
  MaterialisationKey key;
  buildMaterialisationKey(state, inst, k, false, &key);
  MaterialisationResult result;
  HwInstruction* move = createMaterialisingMove(state, inst, inst->block, inst, nullptr, k, s, key, &result);
  readMaterialisedValue(state, result, inst, k, positions, s, SWIZZLE_XYZW, false, false);
  // The plain move takes no constant selector; the product with 1.0 takes any swizzle.
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((positions >> c) & 1) && isConstantSelector(swizzleSelector(s, c))) {
      makeMultiplyingForm(state, move);
      break;
    }
  return move;
}

// Finds constants by selector first, then by value. For a half immediate with selector 3, the
// record is 1 + 3 / 2 = 2 and the shift is 16, the upper half; a word immediate uses record 1 + 3
// = 4. The move's own modifiers are not applied, so callers must account for them.
bool getChannelConstantSelector(BackendState* state, const HwInstruction* move, std::uint32_t c,
                                SwizzleSelector* out) {
  const std::uint32_t* p = vectorParams(state, move);
  const SwizzleSelector s = swizzleSelector(p[VP_SWIZZLE], c);
  if (isConstantSelector(s)) {
    *out = s;
    return true;
  }
  if (move->sources[0].registerType != REG_IMMEDIATE_VECTOR) return false;
  const std::uint32_t format = p[VP_FORMAT];
  std::uint32_t bits = 0;
  if (format == FORMAT_HALF) {
    if (!argumentConstantBits(state, move->sources[1 + s / 2], &bits)) return false;
    bits = (bits >> (16 * (s % 2))) & 0xFFFF;
  } else if (!argumentConstantBits(state, move->sources[1 + s], &bits)) {
    return false;
  }
  const SwizzleSelector selector = selectorOfConstant(bits, format);
  if (selector == 0) return false;
  *out = selector;
  return true;
}

// Works on copies of the definer's swizzles and writes them back only after the last test that can
// fail, so a false result leaves both instructions as they were.
bool foldConstantChannelsIntoDefinition(BackendState* state, HwInstruction* move, bool allowHoisting) {
  bool fromSource = false;
  HwInstruction* definer = foldTarget(state, move, &fromSource);
  if (definer == nullptr) return false;
  const std::uint32_t sources = getVectorSourceCount(state, definer);
  if (sources > 4) raiseVectorInternalError(state);
  const std::uint32_t* d = vectorParams(state, definer);
  Swizzle swizzles[4] = {};
  for (std::uint32_t k = 0; k < sources; ++k) swizzles[k] = d[VP_SWIZZLE + k];
  ChannelMask folded = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    SwizzleSelector constant = 0;
    if (!((move->writeMasks[0] >> c) & 1) || !getChannelConstantSelector(state, move, c, &constant)) continue;
    // The definer must yield the constant by its own operation: a move selects it, a product uses
    // constant * 1.0, a sum uses constant + 0.
    SwizzleSelector chosen[4] = {};
    bool given[4] = {};
    const bool negated0 = sources > 0 && d[VP_NEGATE] != 0;
    const bool negated1 = sources > 1 && d[VP_NEGATE + 2] != 0;
    switch (definer->opcode) {
      case HwOpcode::VECTOR_MOVE:
        chosen[0] = constant;
        given[0] = true;
        break;
      case HwOpcode::VECTOR_MULTIPLY:
        // Leaves the switch and goes on to the next channel of the loop; this channel is not
        // folded, but others may be.
        if (negated0 || negated1) continue;
        chosen[0] = constant;
        chosen[1] = SELECT_ONE;
        given[0] = given[1] = true;
        break;
      case HwOpcode::VECTOR_ADD: {
        if (negated0 && negated1) return false;
        // The constant must go to a source that is not negated, and the zero takes the other. For
        // 2.0 with source 0 negated, source 1 selects 6 and source 0 selects 4: -0 + 2.0 = 2.0.
        // With no negation, 1.0 goes to source 1 and other constants to source 0.
        const bool toSecond = (constant == SELECT_ONE && !negated0 && !negated1) || (negated0 && !negated1);
        chosen[toSecond ? 1 : 0] = constant;
        chosen[toSecond ? 0 : 1] = SELECT_ZERO;
        given[0] = given[1] = true;
        break;
      }
      default: return false;
    }
    for (std::uint32_t k = 0; k < sources; ++k) {
      if (!given[k]) raiseVectorInternalError(state);
      // Zero may pass through a negate or absolute without harm to the sum. Another constant could
      // be changed by them, so the whole fold is given up.
      if (chosen[k] != SELECT_ZERO && (d[VP_NEGATE + 2 * k] != 0 || d[VP_ABSOLUTE + 2 * k] != 0)) return false;
    }
    for (std::uint32_t k = 0; k < sources; ++k) swizzles[k] = withSelector(swizzles[k], c, chosen[k]);
    folded |= 1u << c;
  }
  // The definer may take over only channels that hold nothing yet. If one folded channel is
  // written or live there, its value would be lost, so nothing is folded.
  if (folded == 0 || (folded & (definer->writeMasks[0] | definer->liveMasks[0])) != 0) return false;

  std::int32_t unsupported = -1;
  if (allowHoisting) {
    // Encodability is judged for the mask the definer will have after the fold, since the new
    // channels count as well.
    const ChannelMask written = (definer->writeMasks[0] | folded) & 15;
    for (std::uint32_t k = 0; k < sources; ++k) {
      Swizzle encodable = 0;
      if (findSupportedSwizzle(state, definer, definer->opcode, k, swizzles[k], written, &encodable)) continue;
      unsupported = static_cast<std::int32_t>(k);
      break;
    }
    if (unsupported >= 0) {
      // The source must then come plainly from the secondary program.
      const std::uint32_t k = static_cast<std::uint32_t>(unsupported);
      // A probe only, so that failure still leaves the definer unchanged; the real call comes
      // after the definer has been updated.
      if (!materialiseInSecondaryProgram(state, nullptr, definer, k, swizzles[k], SWIZZLE_XYZW, written, false, false,
                                         true, nullptr))
        return false;
    }
  }
  definer->writeMasks[0] |= folded;
  definer->liveMasks[0] |= folded;
  std::uint32_t* w = vectorParams(state, definer);
  // Must come before the hoisting below, which resets the hoisted source's swizzle to xyzw;
  // storing these afterwards would undo that.
  for (std::uint32_t k = 0; k < sources; ++k) w[VP_SWIZZLE + k] = swizzles[k];
  if (unsupported >= 0) {
    const std::uint32_t k = static_cast<std::uint32_t>(unsupported);
    HwInstruction* made = nullptr;
    materialiseInSecondaryProgram(state, nullptr, definer, k, swizzles[k], SWIZZLE_XYZW,
                                  definer->writeMasks[0] & 15, false, false, false, &made);
    // The hoisted swizzle now contains constant selectors, which the plain move cannot take.
    if (made != nullptr) makeMultiplyingForm(state, made);
  }
  std::uint32_t* m = vectorParams(state, move);
  // If the definer feeds source 0, the move copies the folded channel straight across: xyz1
  // becomes xyzw once the definer writes w = 1.0. If it feeds the preserved value, the constant
  // arrives that way and the move stops writing the channel.
  if (fromSource) {
    for (std::uint32_t c = 0; c < 4; ++c)
      if ((folded >> c) & 1) m[VP_SWIZZLE] = withSelector(m[VP_SWIZZLE], c, c);
  } else {
    move->writeMasks[0] &= ~folded;
  }
  return true;
}

namespace {

// Finishes one shared move; false when it was removed.
bool finishMove(BackendState* state, HwInstruction* move) {
  std::uint32_t* m = vectorParams(state, move);
  bool readsConstant = false;
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((move->writeMasks[0] >> c) & 1) && isConstantSelector(swizzleSelector(m[VP_SWIZZLE], c)))
      readsConstant = true;
  // Unwritten selectors may still hold constants copied from S. Setting them to x keeps them from
  // affecting how the plain move is encoded.
  if (!readsConstant) {
    for (std::uint32_t c = 0; c < 4; ++c)
      if (!((move->writeMasks[0] >> c) & 1)) m[VP_SWIZZLE] = withSelector(m[VP_SWIZZLE], c, 0);
    return true;
  }
  // The constants are read without the move's negate, so a negated move is not folded. Absolute
  // does no harm, as 0, 0.5, 1.0 and 2.0 are unchanged by it.
  if (m[VP_NEGATE] == 0 && foldConstantChannelsIntoDefinition(state, move, true)) {
    m = vectorParams(state, move);
    bool identity = m[VP_ABSOLUTE] == 0 && move->sources[0].registerType == REG_TEMPORARY;
    for (std::uint32_t c = 0; c < 4 && identity; ++c)
      if (((move->writeMasks[0] >> c) & 1) && swizzleSelector(m[VP_SWIZZLE], c) != c) identity = false;
    // Only a whole copy can give way to its source; a move that still merges its
    // preserved value, or runs under a predicate, stays a plain move.
    const bool whole = (move->preservedSources == nullptr || move->preservedSources[0] == nullptr) &&
                       isUnpredicated(move) && move->writeMasks[0] == move->liveMasks[0];
    if (identity && whole) {
      const HwArgument oldArgument = move->destinations[0];
      HwArgument newArgument = move->sources[0];
      // The uses keep the format they had for the move's destination; only the register they name
      // changes.
      newArgument.dataFormat = oldArgument.dataFormat;
      // The two calls differ only in the last flag. The second runs, and the move is freed, only
      // if the first one succeeds; otherwise the move stays as a plain copy.
      if (substituteRegisterUses(state, &oldArgument, &newArgument, false, false, true)) {
        substituteRegisterUses(state, &oldArgument, &newArgument, false, false, false);
        removeInstruction(state, move->block, move);
        freeInstruction(state, move);
        return false;
      }
    }
    return true;
  }
  // Nothing could be folded, so the move computes its constants itself through the product with
  // 1.0.
  makeMultiplyingForm(state, move);
  return true;
}

// The list entry is taken by reference, so a move freed by finishMove is nulled in place. Clearing
// the map ends sharing, and the context can serve another run.
void finishMap(BackendState* state, MaterialisationMap& map) {
  for (auto& [key, moves] : map)
    for (HwInstruction*& move : moves)
      if (move != nullptr && !finishMove(state, move)) move = nullptr;
  map.clear();
}

}  // namespace

void finishMaterialisingMoves(BackendState* state, MaterialisationContext* context) {
  // Both maps are finished before the queue is drained, so no recorded move is still awaiting its
  // final form when the queue flags are cleared.
  finishMap(state, context->local);
  finishMap(state, context->secondary);
  // The identity copies left for the optimiser's per-opcode simplification: until that is
  // installed they stay as they are, correct if redundant.
  while (HwInstruction* inst = popInstructionWorklist(state, &context->worklist)) inst->flags &= ~INST_QUEUED;
}

}  // namespace vorna
