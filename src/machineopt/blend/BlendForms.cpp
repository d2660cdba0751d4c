// Recognisers of blend forms and the source exchange of three-source blends.

#include "machineopt/blend/BlendForms.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"
#include "machine/AllocatorServices.h"
#include "machine/ArgumentQueries.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterSet.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// Recognises blends whose parameter words amount to a copy, a product or a sum, and rewrites
// blends into three-source forms. The matchers test the words by position and do not alter the
// instruction. The merge functions check both instructions first, then overwrite one of them,
// which also takes the other's destination. The source exchange has two steps:
// matchThreeSourceExchange reports a kind, and applyThreeSourceExchange must get that kind for the
// same instruction. When source 0 is used through its channel 3, both steps call
// hoistConstantChannel3, first as a test and then to do the work.
constexpr std::uint32_t THREE_SOURCE_CLASS = 5;
// Adding a zero term changes nothing, so a plain add in an operation word counts as no operation
// in the copy and product forms.
constexpr std::uint32_t OPERATION_NONE = BLEND_ADD;
constexpr std::uint32_t STATE_FLAG_PACKED_ALPHA_FIRST = 1u << 8;

// Null means that there are no parameter words. The matchers take that as no match, whereas
// threeSourceWords raises an error.
const std::uint32_t* blendWords(const HwInstruction* inst) {
  return inst->params != nullptr ? paramWords(inst) : nullptr;
}

const std::uint32_t* threeSourceWords(BackendState* state, const HwInstruction* inst) {
  if (getOpcodeDescriptor(state, inst->opcode).paramClass != THREE_SOURCE_CLASS || inst->params == nullptr)
    raiseBackendErrorInCore(state);
  return paramWords(inst);
}

// The channels the hoisted channel 3 of source 0 must fill: those the blend keeps live. A
// core without vector forms whose packed values hold channel 3 first reads it as channel 0.
std::uint32_t exchangeHoistMask(BackendState* state, const HwInstruction* inst) {
  std::uint32_t mask = inst->liveMasks[0];
  if (!hasCoreFeature(state->core, 27) && (state->flags & STATE_FLAG_PACKED_ALPHA_FIRST) != 0 && (mask & 8) != 0)
    mask = (mask & ~8u) | 1u;
  return mask;
}

}  // namespace

bool isOpcode119CopyForm(const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::MASKED_MOVE && inst->opcode != HwOpcode::PAIR_MASKED_MOVE) return false;
  const std::uint32_t* w = blendWords(inst);
  // Words 0 and 1 choose the factors of the two sources, and nonzero words 2 and 3 complement
  // them. A zero factor with word 2 set is 1 - 0, so source 0 passes unchanged and source 1
  // contributes nothing.
  return w != nullptr && w[4] == OPERATION_NONE && w[5] == OPERATION_NONE && w[0] == 0 && w[2] != 0 && w[1] == 0 &&
         w[3] == 0;
}

bool matchOpcode119ConstantForm(const HwInstruction* inst, std::uint32_t* valueOut) {
  if (inst->opcode != HwOpcode::MASKED_MOVE) return false;
  const std::uint32_t* w = blendWords(inst);
  if (w == nullptr || w[4] != OPERATION_NONE || w[5] != OPERATION_NONE || w[1] != 0 || w[2] != 0 || w[3] != 0)
    return false;
  // Word 0 alone tells the two forms apart. mergeProductWithChannel3Value turns a reported 0 into
  // BLEND_SOURCE1 and a reported 1 into BLEND_SOURCE1_ALPHA.
  if (w[0] == 6) {
    if (valueOut != nullptr) *valueOut = 0;
    return true;
  }
  if (w[0] == 9 && valueOut != nullptr) {
    *valueOut = 1;
    return true;
  }
  return false;
}

bool isTwoGroupCopyForm(BackendState*, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::TWO_SOURCE_BLEND && inst->opcode != HwOpcode::PAIR_TWO_SOURCE_BLEND) return false;
  // A predicated instruction may leave its destination unwritten, so it is no plain copy.
  if (!isUnpredicated(inst)) return false;
  const std::uint32_t* w = blendWords(inst);
  return w != nullptr && w[0] == 0 && w[1] == 0 && w[2] != 0 && w[3] == 0 && w[4] == 0 && w[5] == OPERATION_NONE &&
         w[6] == 0 && w[7] == 0 && w[8] == 0 && w[9] != 0 && w[10] == OPERATION_NONE && w[11] == 0;
}

bool isZeroColourPack(const HwInstruction* inst, const HwInstruction* other) {
  if (inst->opcode != HwOpcode::OPCODE_70_UNNAMED && inst->opcode != HwOpcode::OPCODE_71_UNNAMED) return false;
  if (inst->destinationCount == 0 || inst->sourceCount < 2) return false;
  std::uint32_t mask = inst->writeMasks[0];
  // Channels that `other` writes are discounted. A pack writing 15 beside one writing 8 leaves 15
  // & ~8 = 7 and passes this test.
  if (other != nullptr && other->destinationCount != 0) mask &= ~other->writeMasks[0];
  if (mask != 7) return false;
  for (std::uint32_t s = 0; s < 2; ++s) {
    const HwArgument& source = inst->sources[s];
    if (source.registerType != REG_HARDWARE_CONSTANT || source.registerNumber != HARDWARE_CONSTANT_ZERO) return false;
  }
  return true;
}

bool isByteReplicatedImmediate(const HwArgument* argument) {
  if (argument->registerType != REG_IMMEDIATE) return false;
  const std::uint32_t v = argument->registerNumber;
  // The product repeats the low byte in all four places: 0x3F3F3F3F is reproduced and accepted,
  // while 0x3F3F3F00 gives 0 and is refused.
  return (v & 0xFF) * 0x01010101u == v;
}

bool isChannel3ProductOfRegister(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::MASKED_MOVE || inst->destinationCount == 0 || inst->writeMasks[0] != 8) return false;
  const std::uint32_t* w = blendWords(inst);
  // Source 0 times source 1 with nothing added: the factors may trade places, so a direct register
  // in either position is enough.
  if (w == nullptr || w[0] != BLEND_SOURCE1 || w[1] != 0 || w[2] != 0 || w[3] != 0 || w[4] != OPERATION_NONE ||
      w[5] != OPERATION_NONE)
    return false;
  return isDirectRegisterOperand(state, inst, &inst->sources[0]) ||
         isDirectRegisterOperand(state, inst, &inst->sources[1]);
}

bool isSingleChannelSelect(const HwInstruction* inst) {
  const auto single = [inst] {
    if (inst->destinationCount == 0) return false;
    const std::uint32_t m = inst->writeMasks[0];
    // m & (m - 1) clears the lowest set bit: 8 & 7 = 0 passes, 6 & 5 = 4 does not. An empty mask
    // would also give 0 and is refused separately.
    return m != 0 && (m & (m - 1)) == 0;
  };
  switch (inst->opcode) {
    case HwOpcode::CHANNEL_MOVE:
    case HwOpcode::PACKED_CHANNEL_MOVE:
    case HwOpcode::VECTOR_MOVE: return single();
    case HwOpcode::SWIZZLED_MOVE: return true;
    default: return false;
  }
}

bool matchSumWithConstant(BackendState*, const HwInstruction* inst, std::uint32_t operation, std::uint32_t wantOnes,
                          std::uint32_t* otherOut) {
  if (inst->opcode != HwOpcode::MASKED_MOVE || !isUnpredicated(inst) || inst->destinationCount == 0) return false;
  if (inst->destinations[0].dataFormat != FORMAT_PACKED) return false;
  const std::uint32_t* w = blendWords(inst);
  // Both zero factors are complemented, so each source enters with weight one.
  if (w == nullptr || w[4] != operation || w[5] != operation || w[0] != 0 || w[1] != 0 || w[2] == 0 || w[3] == 0)
    return false;
  const std::uint32_t wanted = wantOnes != 0 ? ALL_ONES : 0;
  for (std::uint32_t s = 0; s < 2; ++s) {
    const HwArgument& source = inst->sources[s];
    // Only an immediate counts, not a hardware constant of equal value. A match in source 0
    // reports operand 1 as the other; if both sources match, source 0 is taken as the constant.
    if (source.registerType == REG_IMMEDIATE && source.registerNumber == wanted) {
      *otherOut = 1 - s;
      return true;
    }
  }
  return false;
}

void oneConstantForConversion(BackendState* state, const HwInstruction* inst, HwArgument* out) {
  switch (inst->opcode) {
    case HwOpcode::MOVE:
    case HwOpcode::CHANNEL_MOVE: makeRegisterArgument(state, REG_IMMEDIATE, ALL_ONES, FORMAT_WHOLE, out); return;
    case HwOpcode::OPCODE_70_UNNAMED:
    case HwOpcode::OPCODE_91_UNNAMED:
      makeRegisterArgument(state, REG_HARDWARE_CONSTANT, HARDWARE_CONSTANT_HALF_ONES, FORMAT_HALF, out);
      return;
    case HwOpcode::OPCODE_71_UNNAMED:
    case HwOpcode::OPCODE_75_UNNAMED:
      makeRegisterArgument(state, REG_HARDWARE_CONSTANT, HARDWARE_CONSTANT_ONE, FORMAT_WORD, out);
      return;
    default: raiseBackendErrorInCore(state);
  }
}

// Renames a selector for a blend whose sources 0 and 1 trade places; applying it twice gives back
// the original. Selectors outside the five listed raise an error.
std::uint32_t swapBlendSelector(BackendState* state, std::uint32_t selector) {
  switch (selector) {
    case BLEND_ZERO: return BLEND_ZERO;
    case BLEND_SOURCE0: return BLEND_SOURCE1;
    case BLEND_SOURCE1: return BLEND_SOURCE0;
    case BLEND_SOURCE0_ALPHA: return BLEND_SOURCE1_ALPHA;
    case BLEND_SOURCE1_ALPHA: return BLEND_SOURCE0_ALPHA;
    default: raiseBackendErrorInCore(state);
  }
}

// On channel 3 a source and its alpha are the same value, so both spellings fold into the alpha
// one.
std::uint32_t channel3BlendSelector(BackendState* state, std::uint32_t selector) {
  switch (selector) {
    case BLEND_ZERO: return BLEND_ZERO;
    case BLEND_SOURCE0:
    case BLEND_SOURCE0_ALPHA: return BLEND_SOURCE0_ALPHA;
    case BLEND_SOURCE1:
    case BLEND_SOURCE1_ALPHA: return BLEND_SOURCE1_ALPHA;
    default: raiseBackendErrorInCore(state);
  }
}

bool matchThreeSourceExchange(BackendState* state, HwInstruction* inst, std::uint32_t* kindOut,
                              std::uint32_t* pairOut) {
  const std::uint32_t* w = threeSourceWords(state, inst);
  if (w[0] != SELECT_SOURCE_0 && w[0] != SELECT_SOURCE_0_ALPHA) return false;
  std::uint32_t kind = 0;
  // Kind 1 is source 1 * (1 - f) + source 2 * f, where f comes from source 0: the same selector in
  // both factor words, with a complement on the first only. Kind 2 is source 1 * f + source 2, its
  // second factor being a complemented zero, that is, one.
  if (w[2] != 0 && w[1] == w[0] && w[3] == 0 && w[4] == 0 && w[6] == FORM_CHANNEL_3 && w[7] == 8 && w[8] == 9 &&
      w[9] == 0 && w[10] == 0 && w[11] == 0 && w[12] == OPERATION_NONE)
    kind = 1;
  else if (w[2] == 0 && w[1] == 0 && w[3] != 0 && w[4] == 0 && w[6] == FORM_PRODUCT_SUM &&
           (w[7] == SELECT_SOURCE_0 || w[7] == SELECT_SOURCE_0_ALPHA) && w[8] == 0 && w[9] == 0 && w[10] != 0 &&
           w[11] == 0)
    kind = 2;
  if (kind == 0) return false;
  // Once exchanged, the blend selects all channels of the source that held channel 3 of
  // source 0: that channel must first be spread over secondary registers, and the room for
  // them is taken as soon as the answer is yes.
  if (w[0] == SELECT_SOURCE_0_ALPHA && hoistConstantChannel3(state, inst, 0, exchangeHoistMask(state, inst), 1) == 0)
    return false;
  const bool paired = inst->opcode == HwOpcode::PAIR_THREE_SOURCE_BLEND;
  *kindOut = kind;
  // These are the argument records to exchange: source 0 with source 2 for kind 1, with source 1
  // for kind 2. Paired blends use two records per source, which puts source 1 at record 2 and
  // source 2 at record 4. applyThreeSourceExchange derives the same positions itself, so the two
  // must change together.
  pairOut[0] = 0;
  pairOut[1] = kind == 1 ? (paired ? 4 : 2) : (paired ? 2 : 1);
  return true;
}

void applyThreeSourceExchange(BackendState* state, HwInstruction* inst, std::uint32_t kind) {
  if (kind != 1 && kind != 2) raiseBackendErrorInCore(state);
  threeSourceWords(state, inst);
  std::uint32_t* w = paramWords(inst);
  // Must precede the edits below: the test needs the old word 0, and hoisting replaces source 0
  // while it is still in place. Here a failure raises an error, as the match has already promised
  // success.
  if (w[0] == SELECT_SOURCE_0_ALPHA) hoistConstantChannel3(state, inst, 0, exchangeHoistMask(state, inst), 0);
  const bool paired = inst->opcode == HwOpcode::PAIR_THREE_SOURCE_BLEND;
  std::uint32_t other = 0;
  if (kind == 2) {
    // The former source 1 becomes the factor and is used in full. A hoisted alpha needs no alpha
    // selector any more, since it fills the channels of its temporary.
    w[0] = SELECT_SOURCE_0;
    other = paired ? 2 : 1;
  } else {
    if (w[2] == 0 || w[3] != 0) raiseBackendErrorInCore(state);
    const std::uint32_t oldComplement = w[2];
    // Source 1 * (1 - s0) + source 2 * s0 becomes source 1 * (1 - s2) + source 2 * s0. With
    // sources 0 and 2 swapped below, both terms keep their value. Word 2 stays set for the
    // complement, and word 9 repeats it for the alpha selectors.
    w[0] = SELECT_SOURCE_2;
    w[1] = SELECT_SOURCE_0;
    w[6] = FORM_PRODUCT_SUM;
    w[7] = SELECT_SOURCE_2_ALPHA;
    w[8] = SELECT_SOURCE_0_ALPHA;
    w[9] = oldComplement;
    w[10] = 0;
    other = paired ? 4 : 2;
  }
  // Kind 1 on a paired blend touches records 4 and 5, so it needs at least six sources.
  if (other + (paired ? 1 : 0) >= inst->sourceCount) raiseBackendErrorInCore(state);
  swapSourceArguments(state, inst, 0, inst, other);
  if (paired) swapSourceArguments(state, inst, 1, inst, other + 1);
}

namespace {

// Hoisting asks the allocator's room at secondary register 2 for two registers.
constexpr std::uint32_t HOIST_ROOM_INDEX = 2;
constexpr std::uint32_t HOIST_ROOM_COUNT = 2;
// Channel 3 in all four swizzle selectors.
constexpr std::uint32_t SWIZZLE_CHANNEL_3 = 0x6DB;
constexpr std::uint32_t SWIZZLE_WORD = 0;
constexpr std::uint32_t SWIZZLE_FORMAT_WORD = 12;

bool isProductWithPlainOperand(BackendState* state, const HwInstruction* inst, std::uint32_t* selector) {
  if (!matchOpcode119ConstantForm(inst, selector) || inst->writeMasks[0] != 7) return false;
  // For selector 1, buildThreeSourceProduct takes source 1 as the plain operand without a choice,
  // so only that one may qualify. For 0 either can fill the position.
  if (*selector == 1) return isDirectRegisterOperand(state, inst, &inst->sources[1]);
  return isDirectRegisterOperand(state, inst, &inst->sources[0]) ||
         isDirectRegisterOperand(state, inst, &inst->sources[1]);
}

// A value whose channel 3 is the channel-3 operand a three-source blend can read: a pack
// broadcasting channel 3 (in the format of `format`), a copy or a move.
bool deliversChannel3(BackendState* state, const HwInstruction* inst, std::uint32_t format) {
  if (inst->opcode == HwOpcode::MOVE || isOpcode119CopyForm(inst)) return true;
  const bool wholePack = inst->opcode == HwOpcode::CHANNEL_MOVE && format == FORMAT_WHOLE;
  const bool packedPack = inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE && format == FORMAT_PACKED;
  if (!wholePack && !packedPack) return false;
  // With four equal bytes it makes no difference which component the pack picks.
  if (isByteReplicatedImmediate(&inst->sources[0])) return true;
  const std::uint32_t component = getPairedOperandWord(state, inst, 0);
  if (packedPack && inst->sources[0].registerType != REG_TEMPORARY) return component == 0;
  return component == 3;
}

// The merged instruction `target` takes `other`'s destination, every channel and other's
// live mask.
void takeDestination(BackendState* state, HwInstruction* target, HwInstruction* other) {
  const std::uint32_t live = other->liveMasks[0];
  // The merged instruction writes all four channels, so no earlier value has to be kept for
  // unwritten ones.
  if (target->preservedSources != nullptr && target->preservedSources[0] != nullptr)
    setPreservedSource(state, target, 0, nullptr);
  transferDestinationArgument(state, target, 0, other, 0);
  target->writeMasks[0] = 15;
  target->liveMasks[0] = live;
}

void setWords(HwInstruction* inst, std::initializer_list<std::uint32_t> words) {
  std::uint32_t w = 0;
  for (std::uint32_t value : words) paramWords(inst)[w++] = value;
}

}  // namespace

// A nonzero `order` rewrites `first` as the merged instruction, zero rewrites `second`. The one
// not rewritten gives up its destination but is not removed here.
void buildThreeSourceProduct(BackendState* state, HwInstruction* first, HwInstruction* second, std::uint32_t order,
                             std::uint32_t selector, const HwArgument* channel3) {
  HwInstruction* target = order != 0 ? first : second;
  HwInstruction* other = order != 0 ? second : first;
  if (selector != BLEND_SOURCE1 && selector != BLEND_SOURCE1_ALPHA) raiseBackendErrorInCore(state);
  const bool plainFirst = selector == BLEND_SOURCE1 && isDirectRegisterOperand(state, first, &first->sources[0]);
  // Operands are copied by value because the target's sources are overwritten below, and
  // `channel3` may point into them.
  const HwArgument plain = first->sources[plainFirst ? 0 : 1];
  const HwArgument rest = first->sources[plainFirst ? 1 : 0];
  const HwArgument alpha = *channel3;
  takeDestination(state, target, other);
  setOpcode(state, target, HwOpcode::THREE_SOURCE_PRODUCT);
  setWords(target, {0, 0, BLEND_SOURCE1, 0, selector == BLEND_SOURCE1 ? 4u : 7u, 0, 1, 0, 0, BLEND_ADD});
  setSourceArgument(state, target, 0, &plain);
  setSourceArgument(state, target, 1, &alpha);
  setSourceArgument(state, target, 2, &rest);
}

std::uint32_t mergeProductWithChannel3Value(BackendState* state, HwInstruction* first, HwInstruction* second,
                                            std::uint32_t order) {
  std::uint32_t value = 0;
  if (!isProductWithPlainOperand(state, first, &value)) return 0;
  if (order != 0 && second->writeMasks[0] != 8) return 0;
  if (!deliversChannel3(state, second, first->destinations[0].dataFormat)) return 0;
  const HwArgument alpha = second->sources[0];
  buildThreeSourceProduct(state, first, second, order, value == 0 ? BLEND_SOURCE1 : BLEND_SOURCE1_ALPHA, &alpha);
  return 1;
}

std::uint32_t mergeSumWithChannel3Value(BackendState* state, HwInstruction* first, HwInstruction* second,
                                        std::uint32_t order) {
  if (first->opcode != HwOpcode::MASKED_MOVE || first->writeMasks[0] != 7) return 0;
  const std::uint32_t* w = paramWords(first);
  if (w[0] != 0 || w[1] != 0 || w[2] == 0 || w[3] == 0 || w[4] != BLEND_ADD || w[5] != BLEND_ADD) return 0;
  if (order != 0 && second->writeMasks[0] != 8) return 0;
  // This operand becomes source 0 of the blend and has to be a direct register, like the plain
  // operand that buildThreeSourceProduct puts there.
  if (!isDirectRegisterOperand(state, second, &second->sources[0])) return 0;
  if (!deliversChannel3(state, second, first->destinations[0].dataFormat)) return 0;
  HwInstruction* target = order != 0 ? first : second;
  HwInstruction* other = order != 0 ? second : first;
  const HwArgument a = first->sources[0];
  const HwArgument b = first->sources[1];
  const HwArgument alpha = second->sources[0];
  // Read before the rewrite, because w points into `first`, whose words are overwritten when it is
  // the target.
  const std::uint32_t operation = w[4];
  takeDestination(state, target, other);
  setOpcode(state, target, HwOpcode::THREE_SOURCE_BLEND);
  // Words 2 and 3 complement the zero selectors in words 0 and 1, so a and b, placed in sources 1
  // and 2, both enter with weight one.
  setWords(target, {0, 0, 1, 1, 0, operation, 224, 0, 0, 0, 1, 0, BLEND_ADD});
  setSourceArgument(state, target, 0, &alpha);
  setSourceArgument(state, target, 1, &a);
  setSourceArgument(state, target, 2, &b);
  return 1;
}

// With testOnly set, answers 0 or 1 and takes the register room on 1, leaving the instruction as
// it is. Otherwise builds the move, redirects source i to a new temporary, and raises an error
// where the test would answer 0.
std::uint32_t hoistConstantChannel3(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t mask,
                                    std::uint32_t testOnly) {
  const std::uint32_t format = inst->sources[i].dataFormat;
  if (format != FORMAT_PACKED && format != FORMAT_WHOLE) raiseBackendErrorInCore(state);
  const AllocatorServices* services = getAllocatorServices(state, false);
  // The service pointers are tested before one is called. The source must be a program constant
  // because its channel 3 is computed in the secondary update function, away from this
  // instruction.
  const bool possible = services != nullptr && services->hasSecondaryRegisterRoom != nullptr &&
                        services->createValueBinding != nullptr &&
                        isProgramConstantOperand(state, &inst->sources[i]) &&
                        services->hasSecondaryRegisterRoom(state, HOIST_ROOM_INDEX, HOIST_ROOM_COUNT, 1) != 0 &&
                        (state->optionBits & OPTION_SECONDARY_HOISTING) != 0;
  if (!possible) {
    if (testOnly != 0) return 0;
    raiseBackendErrorInCore(state);
  }
  if (testOnly != 0) {
    services->hasSecondaryRegisterRoom(state, HOIST_ROOM_INDEX, HOIST_ROOM_COUNT, 0);
    return 1;
  }
  HwFunction* update = state->secondaryUpdateFunction;
  if (update == nullptr || update->exitBlock == nullptr) raiseBackendErrorInCore(state);
  const bool swizzled = (state->flags & STATE_REGISTER_WIDTH) != 0;
  const bool vectorCore = hasCoreFeature(state->core, 27);
  HwInstruction* hoisted = createInstruction(state);
  std::uint32_t destinations = 1;
  if (swizzled) {
    if (format == FORMAT_PACKED) {
      destinations = vectorCore ? 2 : 1;
      setOpcodeWithDestinations(state, hoisted, HwOpcode::SELECTOR_MOVE, destinations);
      copySourceArgument(state, hoisted, 0, inst, i);
      if (i + 1 < inst->sourceCount && hoisted->sourceCount > 1) copySourceArgument(state, hoisted, 1, inst, i + 1);
    } else {
      setOpcode(state, hoisted, HwOpcode::SWIZZLED_MOVE);
      copySourceArgument(state, hoisted, 0, inst, i);
    }
    // Four three-bit selectors, each 3: 3 + 24 + 192 + 1536 = 0x6DB.
    paramWords(hoisted)[SWIZZLE_WORD] = SWIZZLE_CHANNEL_3;
    paramWords(hoisted)[SWIZZLE_FORMAT_WORD] = format;
  } else {
    setOpcode(state, hoisted, format == FORMAT_PACKED ? HwOpcode::PACKED_CHANNEL_MOVE : HwOpcode::CHANNEL_MOVE);
    const std::uint32_t component =
        format == FORMAT_PACKED && (state->flags & STATE_FLAG_PACKED_ALPHA_FIRST) != 0 ? 0 : 3;
    for (std::uint32_t s = 0; s < 2; ++s) {
      copySourceArgument(state, hoisted, s, inst, i);
      setPairedOperandWord(state, hoisted, s, component);
    }
  }
  appendInstruction(state, update->exitBlock, hoisted);
  std::uint32_t size = 2;
  // Two registers are asked for only when a packed value is bound through a single destination.
  // Without feature 27, mask 7 needs one and mask 15 needs two.
  if (format == FORMAT_WHOLE || (vectorCore && swizzled) || (!vectorCore && (mask & 8) == 0)) size = 1;
  for (std::uint32_t k = 0; k < destinations; ++k) {
    // The second destination carries channel 3 as its own channel 0: mask 15 gives live masks 15
    // and 1, mask 7 gives 7 and 0.
    const std::uint32_t live = k == 0 ? mask : ((mask & 8) != 0 ? 1u : 0u);
    const std::uint32_t t = newTemporary(state);
    services->createValueBinding(state, static_cast<std::int32_t>(format), 0, size, t, live);
    setDestinationRegister(state, hoisted, k, REG_TEMPORARY, t, format);
    hoisted->liveMasks[k] = live;
    // Has to follow the copies above, since the hoisted move must read the original constant and
    // not its own result.
    setSourceRegister(state, inst, i + k, REG_TEMPORARY, t, format);
    HwFunction* updateFunction = state->secondaryUpdateFunction;
    // The temporary is read outside the block that writes it, so its live channels are entered in
    // the exit block's register set.
    if (updateFunction->exitBlock != nullptr && updateFunction->exitBlock->registers != nullptr)
      addRegisterChannels(state, updateFunction->exitBlock->registers, REG_TEMPORARY, t, 0, live);
  }
  // The pair move names each pair by its first register: both of its pairs must stand in
  // consecutive registers.
  if (destinations == 2 && swizzled && services->groupOperandRegisters != nullptr) {
    services->groupOperandRegisters(state, hoisted->destinations, 2, 0);
    services->groupOperandRegisters(state, hoisted->sources, 2, 0);
  }
  services->hasSecondaryRegisterRoom(state, HOIST_ROOM_INDEX, HOIST_ROOM_COUNT, 0);
  return 1;
}

}  // namespace vorna
