// The sole-user merger of fixed-point vector instructions and its catalogue of pairs whose
// user writes some channels over the instruction's result.
#include "machineopt/vector/SoleUserMerging.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/blend/BlendForms.h"
#include "machineopt/vector/DefinitionMerging.h"
#include "machineopt/vector/PackChannels.h"

namespace vorna {

namespace {

// The opcodes whose instructions may merge with their user.
bool isMergeableOpcode(std::uint32_t opcode) {
  // The two range tests rely on the numeric order of the opcodes, so an opcode added inside a
  // range becomes mergeable without being named here. The filter applies to the earlier
  // instruction of a pair; the user's opcode is tested by the individual cases.
  if (opcode >= HwOpcode::CHANNEL_MOVE && opcode <= HwOpcode::OPCODE_79_UNNAMED) return true;
  if (opcode >= HwOpcode::MASKED_MOVE && opcode <= HwOpcode::OPCODE_123_UNNAMED) return true;
  switch (opcode) {
    case HwOpcode::MOVE:
    case HwOpcode::OPCODE_84_UNNAMED:
    case HwOpcode::UNPACK_ZERO_KEEPING:
    case HwOpcode::UNPACK_HALF:
    case HwOpcode::OPCODE_91_UNNAMED:
    case HwOpcode::PACKED_COMBINE:
    case HwOpcode::OPCODE_129_UNNAMED:
    case HwOpcode::OPCODE_188_UNNAMED:
    case HwOpcode::OPCODE_191_UNNAMED: return true;
    default: return false;
  }
}

// The packs whose sources hold the destination's format, so that a kept old value can
// stand in a source slot.
bool isSameFormatPack(std::uint32_t opcode) {
  return opcode == HwOpcode::CHANNEL_MOVE || opcode == HwOpcode::PACKED_CHANNEL_MOVE;
}

bool isHardwareConstant(const HwArgument& argument, std::uint32_t number) {
  return argument.registerType == REG_HARDWARE_CONSTANT && argument.registerNumber == number;
}

// The merged instruction takes the user's destination and live mask.
void takeUserDestination(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t writeMask) {
  // The live mask is read before the destination moves, so it does not depend on what the transfer
  // leaves in the user.
  const std::uint32_t live = user->liveMasks[0];
  transferDestinationArgument(state, inst, 0, user, 0);
  inst->writeMasks[0] = writeMask;
  inst->liveMasks[0] = live;
  // A kept old value matters only for live channels the instruction does not write. With live 15
  // and writeMask 3, channels 2 and 3 still come from it; with writeMask 15 nothing does, and it
  // goes.
  if ((live & ~writeMask) == 0) removePreservedSource(state, inst);
}

// Whether a blend's parameter words read its source 1.
bool readsSource1(const std::uint32_t* w) {
  // Words 0 and 1 are the factors of sources 0 and 1, words 2 and 3 their complement flags. A zero
  // factor with its flag set is a factor of one, so w[3] alone makes source 1 count as read.
  // Source 1 also counts when it is the factor of source 0.
  return w[1] != BLEND_ZERO || w[3] != 0 || w[0] == BLEND_SOURCE1 || w[0] == BLEND_SOURCE1_ALPHA;
}

// The channel-3 group of a two-group blend computes (source 0 x A) op (source 1 x B); a
// part that moves from source 0 to source 1 keeps its value only when op is symmetric.
bool isSymmetricOperation(std::uint32_t operation) {
  return operation == BLEND_ADD || operation == BLEND_MINIMUM || operation == BLEND_MAXIMUM;
}

// A single-channel copy of a value: a move, a copy-form blend or a single-channel pack of
// a channel onto itself (or of a byte-replicated immediate).
bool isCopyLike(BackendState* state, const HwInstruction* inst, std::uint32_t channels) {
  // A move or copy-form blend is accepted whatever channels it covers; a pack needs exactly one
  // channel in the mask.
  if (inst->opcode == HwOpcode::MOVE || isOpcode119CopyForm(inst)) return true;
  if (!isSameFormatPack(inst->opcode) || channelCount(channels) != 1) return false;
  // A replicated immediate holds the same byte in every channel, so the component read does not
  // matter. Any other source must be read at the channel written, because the merged blend reads
  // its operands in place.
  return isByteReplicatedImmediate(&inst->sources[0]) ||
         getPairedOperandWord(state, inst, 0) == lowestChannel(inst->writeMasks[0]);
}

// The channel-3 factor selector that a channel-3 part's factor A becomes on source 1.
std::uint32_t selectorOnSource1(BackendState* state, std::uint32_t selector) {
  // Callers turn down parts that read source 1 first, so the factor here can only be zero or refer
  // to source 0. Another selector is a broken precondition and raises an error instead of refusing
  // the merge.
  switch (selector) {
    case BLEND_ZERO: return BLEND_ZERO;
    case BLEND_SOURCE0: return BLEND_SOURCE1;
    case BLEND_SOURCE0_ALPHA: return BLEND_SOURCE1_ALPHA;
    default: raiseBackendErrorInCore(state);
  }
}

struct Pair {
  BackendState* state;
  HwInstruction* inst;  // I
  HwInstruction* user;  // P
  std::uint32_t own;    // I's channels that P does not overwrite
  std::uint32_t* copies;
};

// 1 and 2: two packs of one opcode.
bool mergeSamePacks(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (!isPackOpcode(inst->opcode) || inst->opcode != user->opcode) return false;
  // Word 2 is a flag of the whole instruction, so one merged pack cannot honour two different
  // settings.
  if (paramWords(inst)[2] != paramWords(user)[2]) return false;
  const std::uint32_t userWritten = user->writeMasks[0];
  const std::uint32_t both = p.own | userWritten;
  const std::uint32_t live = user->liveMasks[0];
  ChannelValue values[4];
  for (std::uint32_t k = 0; k < 4; ++k)
    values[k] = (userWritten >> k & 1u) != 0 ? packChannelValue(state, user, k) : packChannelValue(state, inst, k);
  if (channelCount(both) == 2) {
    // A kept channel the pair does not write stays with I's kept value.
    ChannelValue ordered[4];
    // Entries outside the two channels stay absent, so the slot filling sees nothing but the
    // pair's own values.
    for (std::uint32_t k = 0; k < 4; ++k)
      if ((both >> k & 1u) != 0) ordered[k] = values[k];
    // The destination moves only after the slots could be filled; on refusal both instructions
    // still own their results.
    if (!fillPackSlots(state, inst, both, ordered)) return false;
    takeUserDestination(state, inst, user, both);
    return true;
  }
  // With more than two channels the merged pack writes all four, so a live channel that neither
  // instruction writes needs a value of its own, taken from I's kept operand.
  const HwArgument* kept = preservedSourceOf(inst);
  const std::uint32_t unwritten = live & ~both;
  if (inst->opcode == HwOpcode::OPCODE_71_UNNAMED && channelCount(both) == 3 && live == ALL_CHANNELS &&
      kept != nullptr && kept->registerType == REG_IMMEDIATE &&
      (channelCount(p.own) == 1 || channelCount(userWritten) == 1)) {
    // The kept immediate packs one byte per channel. With both = 7 the fourth channel is 3, the
    // shift is 24, and 0xFF000000 yields 0xFF, which becomes the word-format constant one. A byte
    // such as 0x80 has no such constant here, and the loop below then refuses the pair.
    const std::uint32_t fourth = lowestChannel(ALL_CHANNELS & ~both);
    const std::uint32_t byte = kept->registerNumber >> (8 * fourth) & 0xFFu;
    if (byte == 0 || byte == 0xFF) {
      HwArgument constant;
      makeRegisterArgument(state, REG_HARDWARE_CONSTANT, byte == 0 ? HARDWARE_CONSTANT_ZERO : HARDWARE_CONSTANT_ONE,
                           FORMAT_WORD, &constant);
      values[fourth] = {constant, 0, true};
    }
  }
  // Channels that are dead, written or already supplied need nothing. For live 15 and both 7,
  // channel 3 of the kept value becomes an ordinary source read at component 3.
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((both >> k & 1u) != 0 || values[k].present || (unwritten >> k & 1u) == 0) continue;
    // A conversion's sources hold another format than the kept value.
    if (kept == nullptr || !isSameFormatPack(inst->opcode)) return false;
    values[k] = {*kept, k, true};
  }
  if (!fillPackSlots(state, inst, ALL_CHANNELS, values)) return false;
  takeUserDestination(state, inst, user, ALL_CHANNELS);
  return true;
}

// 3: two swizzled conversions of one vector.
bool mergeSwizzledConversions(const Pair& p) {
  HwInstruction* inst = p.inst;
  HwInstruction* user = p.user;
  if ((inst->opcode != HwOpcode::OPCODE_188_UNNAMED && inst->opcode != HwOpcode::OPCODE_191_UNNAMED) ||
      inst->opcode != user->opcode || inst->sources[0].registerType == REG_IMMEDIATE_VECTOR)
    return false;
  // The merged conversion has a single set of operands, so every source must match, not just the
  // vector itself.
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
    if (!isSameArgument(&inst->sources[s], &user->sources[s])) return false;
  const std::uint32_t* a = paramWords(inst);
  const std::uint32_t* b = paramWords(user);
  // Negation (4), absolute value (5) and source format (12) act on the whole instruction and
  // cannot differ by channel; the swizzle can.
  if (a[4] != b[4] || a[5] != b[5] || a[12] != b[12]) return false;
  std::uint32_t swizzle = a[0];
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((user->writeMasks[0] >> k & 1u) == 0) continue;
    const std::uint32_t field = 7u << (3 * k);
    swizzle = (swizzle & ~field) | (b[0] & field);
  }
  paramWords(inst)[0] = swizzle;
  takeUserDestination(p.state, inst, user, p.own | user->writeMasks[0]);
  return true;
}

// 4: two half conversions, one of channels 0-1 and one of channels 2-3. Each reads its
// pair of channels through source 0; the merged one reads the low pair through source 0
// and the high pair through source 1.
bool mergeHalfConversions(const Pair& p) {
  HwInstruction* inst = p.inst;
  HwInstruction* user = p.user;
  // Comparing the opcodes for equality after the range test means both instructions lie in the
  // range. The shared word 2 must agree for the same reason as in a pack.
  if (inst->opcode < HwOpcode::HALF_SELECT || inst->opcode > HwOpcode::OPCODE_79_UNNAMED ||
      inst->opcode != user->opcode || paramWords(inst)[2] != paramWords(user)[2])
    return false;
  const std::uint32_t mine = inst->writeMasks[0];
  const std::uint32_t theirs = user->writeMasks[0];
  // The masks must be exactly the two halves. A partial or overlapping half would leave a channel
  // without a source in the merged instruction.
  if (!((mine == 3 && theirs == 12) || (mine == 12 && theirs == 3))) return false;
  HwInstruction* low = mine == 3 ? inst : user;
  HwInstruction* high = mine == 3 ? user : inst;
  if (low == inst) {
    copySourceWithComponent(p.state, inst, 1, high, 0);
  } else {
    copySourceWithComponent(p.state, inst, 1, inst, 0);
    copySourceWithComponent(p.state, inst, 0, low, 0);
  }
  takeUserDestination(p.state, inst, user, ALL_CHANNELS);
  return true;
}

// 6 and 7: a move and a pack.
bool mergeMoveAndPack(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (inst->opcode != HwOpcode::MOVE || !isSameFormatPack(user->opcode)) return false;
  const HwArgument& source = inst->sources[0];
  if (source.isIndexed()) return false;
  const std::uint32_t userWritten = user->writeMasks[0];
  const std::uint32_t count = channelCount(userWritten);
  // A pack reads its written channels from slots 0 and 1 in turn. With one or two channels each
  // has a slot to itself, so the loop can compare slot by slot.
  bool same = count == 1 || count == 2;
  std::uint32_t slot = 0;
  for (std::uint32_t k = 0; k < 4 && same; ++k) {
    if ((userWritten >> k & 1u) == 0) continue;
    const HwArgument& read = user->sources[slot];
    // The pack adds nothing to the move when it reads the same unindexed register in the same
    // format, each channel from its own position. Widening the move's write mask is then enough.
    same = read.registerType == source.registerType && read.registerNumber == source.registerNumber &&
           read.dataFormat == source.dataFormat && !read.isIndexed() && getPairedOperandWord(state, user, slot) == k;
    slot ^= 1u;
  }
  if (same) {
    // The move may have live channels of its own, so the live masks are united rather than
    // replaced by P's.
    const std::uint32_t live = user->liveMasks[0] | inst->liveMasks[0];
    const std::uint32_t written = inst->writeMasks[0] | userWritten;
    transferDestinationArgument(state, inst, 0, user, 0);
    inst->writeMasks[0] = written;
    inst->liveMasks[0] = live;
    if ((live & ~written) == 0) removePreservedSource(state, inst);
    *p.copies = 1;
    return true;
  }
  // Otherwise the move becomes a pack. It may write more channels, but just one may be live, since
  // the two-channel pack built here supplies one channel from the move and one from P.
  if (channelCount(inst->liveMasks[0]) != 1 || count != 1 || (inst->liveMasks[0] & userWritten) != 0) return false;
  // The move's value must read as the pack's source format; an immediate only as bytes.
  if (source.registerType == REG_IMMEDIATE ? user->opcode != HwOpcode::CHANNEL_MOVE
                                           : source.dataFormat != user->sources[0].dataFormat)
    return false;
  const std::uint32_t c = lowestChannel(inst->liveMasks[0]);
  const std::uint32_t d = lowestChannel(userWritten);
  ChannelValue values[4];
  values[c] = {source, c, true};
  values[d] = packChannelValue(state, user, d);
  setOpcode(state, inst, user->opcode);
  fillPackSlots(state, inst, (1u << c) | (1u << d), values);
  takeUserDestination(state, inst, user, (1u << c) | (1u << d));
  return true;
}

// 9: two packs that together copy one operand channel for channel.
bool mergePacksIntoMove(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (!isSameFormatPack(inst->opcode) || inst->opcode != user->opcode) return false;
  const std::uint32_t both = p.own | user->writeMasks[0];
  // The resulting move writes all four channels. A live channel outside the pair holds an older
  // value that the move would overwrite, so such pairs are refused.
  if (user->liveMasks[0] != both) return false;
  ChannelValue common;
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((both >> k & 1u) == 0) continue;
    const ChannelValue value = (user->writeMasks[0] >> k & 1u) != 0 ? packChannelValue(state, user, k)
                                                                     : packChannelValue(state, inst, k);
    // A move cannot rearrange channels, so any channel taken from another position rules it out.
    if (value.component != k) return false;
    // The first written channel sets the operand that the remaining ones must match.
    if (!common.present)
      common = value;
    else if (!isSameArgument(&common.argument, &value.argument))
      return false;
  }
  // The operand is copied out before the opcode changes, then installed as the move's one source.
  const HwArgument source = common.argument;
  setOpcode(state, inst, HwOpcode::MOVE);
  setSourceArgument(state, inst, 0, &source);
  takeUserDestination(state, inst, user, ALL_CHANNELS);
  return true;
}

// 10 and 11: two blends of one computation on different channels.
bool mergeEqualBlends(const Pair& p) {
  HwInstruction* inst = p.inst;
  HwInstruction* user = p.user;
  if (inst->opcode != HwOpcode::MASKED_MOVE || user->opcode != HwOpcode::MASKED_MOVE) return false;
  const std::uint32_t* a = paramWords(inst);
  const std::uint32_t* b = paramWords(user);
  bool equal = isSameArgument(&inst->sources[0], &user->sources[0]) &&
               isSameArgument(&inst->sources[1], &user->sources[1]);
  for (std::uint32_t w = 0; w < 6 && equal; ++w) equal = a[w] == b[w];
  // This form is source 0 times source 1 with a zero factor on source 1. The product does not
  // depend on operand order, so r0 x r1 on channels 0-2 and r1 x r0 on channel 3 can merge
  // although their slots are exchanged.
  const auto isProduct = [](const std::uint32_t* w) {
    return w[0] == BLEND_SOURCE1 && w[1] == 0 && w[2] == 0 && w[3] == 0;
  };
  const bool exchanged = isSameArgument(&inst->sources[0], &user->sources[1]) &&
                         isSameArgument(&inst->sources[1], &user->sources[0]) && isProduct(a) && isProduct(b) &&
                         a[4] == b[4] && a[5] == b[5];
  if (!equal && !exchanged) return false;
  takeUserDestination(p.state, inst, user, p.own | user->writeMasks[0]);
  return true;
}

// The colour and channel-3 parts of a pair writing complementary channel groups.
bool splitGroups(const Pair& p, HwInstruction** colour, HwInstruction** alpha) {
  const std::uint32_t userWritten = p.user->writeMasks[0];
  if (p.own == CHANNEL_3 && (userWritten & CHANNEL_3) == 0) {
    *colour = p.user;
    *alpha = p.inst;
    return true;
  }
  if (userWritten == CHANNEL_3 && (p.own & CHANNEL_3) == 0) {
    *colour = p.inst;
    *alpha = p.user;
    return true;
  }
  return false;
}

// 12: two blends, one on channel 3 alone, neither reading source 1.
bool mergeBlendGroups(const Pair& p) {
  HwInstruction* inst = p.inst;
  HwInstruction* user = p.user;
  if (inst->opcode != HwOpcode::MASKED_MOVE || user->opcode != HwOpcode::MASKED_MOVE) return false;
  // The merged blend writes every channel and drops the kept value, so the pair itself must cover
  // all live channels.
  if ((user->liveMasks[0] & ~(p.own | user->writeMasks[0])) != 0) return false;
  HwInstruction* colour = nullptr;
  HwInstruction* alpha = nullptr;
  if (!splitGroups(p, &colour, &alpha)) return false;
  // Each part needs just its source 0, which leaves room for both: the colour operand goes in slot
  // 0 and the channel-3 operand in slot 1.
  if (readsSource1(paramWords(colour)) || readsSource1(paramWords(alpha))) return false;
  if (!isSymmetricOperation(paramWords(alpha)[5])) return false;
  const std::uint32_t live = user->liveMasks[0];
  buildTwoGroupBlend(p.state, inst, colour, alpha, live);
  transferDestinationArgument(p.state, inst, 0, user, 0);
  return true;
}

// Just the channel-3 words are tested with this, because they get translated; the colour words are
// copied as they stand.
bool isKnownSelector(std::uint32_t selector) {
  return selector == BLEND_ZERO || selector == BLEND_SOURCE0 || selector == BLEND_SOURCE1 ||
         selector == BLEND_SOURCE0_ALPHA || selector == BLEND_SOURCE1_ALPHA;
}

// 13: two blends of one pair of registers, one on channel 3 alone.
bool mergeBlendGroupsOfPair(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (inst->opcode != HwOpcode::MASKED_MOVE || user->opcode != HwOpcode::MASKED_MOVE) return false;
  if ((user->liveMasks[0] & ~(p.own | user->writeMasks[0])) != 0) return false;
  HwInstruction* colour = nullptr;
  HwInstruction* alpha = nullptr;
  if (!splitGroups(p, &colour, &alpha)) return false;
  // The colour part fixes the operand order of the result. The channel-3 part may use the same two
  // operands in that order or exchanged.
  const bool equal = isSameArgument(&colour->sources[0], &alpha->sources[0]) &&
                     isSameArgument(&colour->sources[1], &alpha->sources[1]);
  const bool exchanged = isSameArgument(&colour->sources[0], &alpha->sources[1]) &&
                         isSameArgument(&colour->sources[1], &alpha->sources[0]);
  if (!equal && !exchanged) return false;
  std::uint32_t c[6], a[6];
  for (std::uint32_t k = 0; k < 6; ++k) {
    c[k] = paramWords(colour)[k];
    a[k] = paramWords(alpha)[k];
  }
  if (!isKnownSelector(a[0]) || !isKnownSelector(a[1])) return false;
  // Exchanged operands of a subtraction would change its sign.
  if (!equal && !isSymmetricOperation(a[5])) return false;
  std::uint32_t alphaWords[4] = {a[0], a[1], a[2], a[3]};
  if (!equal) {
    // With the operands exchanged, the factor of each source moves to the other side and the
    // sources it names are swapped as well. The complement flags move along with their factors.
    alphaWords[0] = swapBlendSelector(state, a[1]);
    alphaWords[1] = swapBlendSelector(state, a[0]);
    alphaWords[2] = a[3];
    alphaWords[3] = a[2];
  }
  const HwArgument first = colour->sources[0];
  const HwArgument second = colour->sources[1];
  // Words 0-3 and 5 are the colour factors, complement flags and operation; words 6-7, 8-9 and 10
  // are the same for channel 3.
  rebuildInstruction(state, inst, HwOpcode::TWO_SOURCE_BLEND,
                     {c[0], c[1], c[2], c[3], 0, c[4], channel3BlendSelector(state, alphaWords[0]),
                      channel3BlendSelector(state, alphaWords[1]), alphaWords[2], alphaWords[3], a[5], 0},
                     {first, second});
  takeUserDestination(state, inst, user, ALL_CHANNELS);
  return true;
}

// 16: a move with a blend of channels 0-2 or of channel 3 on top.
bool mergeMoveUnderBlend(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (inst->opcode != HwOpcode::MOVE || user->opcode != HwOpcode::MASKED_MOVE) return false;
  const std::uint32_t* w = paramWords(user);
  // P must write exactly one of the two groups and leave its source 1 unread, so that slot can
  // take part in holding the moved value for the other group.
  const std::uint32_t userWritten = user->writeMasks[0];
  if ((userWritten != COLOUR_CHANNELS && userWritten != CHANNEL_3) || readsSource1(w)) return false;
  const std::uint32_t format = user->destinations[0].dataFormat;
  // Both groups are read in P's destination format, so the moved value must already have it,
  // unless it is an immediate.
  const HwArgument moved = inst->sources[0];
  if ((format != FORMAT_PACKED && format != FORMAT_WHOLE) ||
      (moved.dataFormat != format && moved.registerType != REG_IMMEDIATE))
    return false;
  const HwArgument blended = user->sources[0];
  const std::uint32_t u[6] = {w[0], w[1], w[2], w[3], w[4], w[5]};
  if (userWritten == CHANNEL_3) {
    // The blend's operand moves to source 1, past the move's value.
    if (!isSymmetricOperation(u[5])) return false;
    // The colour words 0, 0, 1, 0 give the moved value a complemented zero, a factor of one, and
    // the blend's operand none. P's words go to the other side: a copying blend with words 0, 0,
    // 1, 0 ends with flags 0 and 1 in words 8 and 9, passing source 1 through in channel 3.
    rebuildInstruction(
        state, inst, HwOpcode::TWO_SOURCE_BLEND,
        {0, 0, 1, 0, 0, BLEND_ADD, swapBlendSelector(state, u[1]), swapBlendSelector(state, u[0]), u[3], u[2], u[5], 0},
        {moved, blended});
  } else {
    // P's operand stays in slot 0 with its colour words unchanged. In the channel-3 group the
    // single set flag, word 9, gives source 1 a factor of one, so the moved value comes through.
    rebuildInstruction(state, inst, HwOpcode::TWO_SOURCE_BLEND,
                       {u[0], u[1], u[2], u[3], 0, u[4], 0, 0, 0, 1, BLEND_ADD, 0}, {blended, moved});
  }
  takeUserDestination(state, inst, user, ALL_CHANNELS);
  return true;
}

// 19: a product of channels 0-2 and a product of channel 3 sharing an operand.
bool mergeProductGroups(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  std::uint32_t a = 0, b = 0;
  if (!matchOpcode119ConstantForm(inst, &a) || !matchOpcode119ConstantForm(user, &b) ||
      inst->writeMasks[0] != COLOUR_CHANNELS || user->writeMasks[0] != CHANNEL_3)
    return false;
  // With a = 0 either operand of the colour product may be the shared one. Otherwise j stays 0,
  // which makes `mine` source 1, the operand the product reads through its channel 3.
  for (std::uint32_t j = 0; j < (a == 0 ? 2u : 1u); ++j) {
    for (std::uint32_t m = 0; m < 2; ++m) {
      if (!isSameArgument(&inst->sources[j], &user->sources[m])) continue;
      const HwArgument shared = inst->sources[j];
      const HwArgument mine = inst->sources[1 - j];
      const HwArgument theirs = user->sources[1 - m];
      // Slot 0 has to hold a direct register operand. I's private operand is preferred there; if
      // it does not qualify, the alternative is tried, and a match that fits neither layout lets
      // the search go on.
      const bool layoutA = isDirectRegisterOperand(state, inst, &mine);
      if (!layoutA && !(isDirectRegisterOperand(state, inst, &shared) && m != j)) continue;
      // The selector follows `mine` to its slot: 4 or 7 when it lies in slot 0, 6 or 9 when it
      // lies in slot 2. The shared operand is in slot 1 either way.
      const std::uint32_t first = layoutA ? (a == 0 ? 4u : 7u) : (a == 0 ? 6u : 9u);
      rebuildInstruction(state, inst, HwOpcode::THREE_SOURCE_BLEND,
                         {first, 0, 0, 0, 0, BLEND_ADD, 222, layoutA ? 9u : 7u, 0, 0, 0, 0, BLEND_ADD},
                         {layoutA ? mine : theirs, shared, layoutA ? theirs : mine});
      takeUserDestination(state, inst, user, ALL_CHANNELS);
      return true;
    }
  }
  return false;
}

// 14: a blend of channels 0-2 and a pack putting channel 3 of one of its sources on top.
bool mergeBlendWithChannel3Copy(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (inst->opcode != HwOpcode::MASKED_MOVE || inst->writeMasks[0] != COLOUR_CHANNELS ||
      user->writeMasks[0] != CHANNEL_3)
    return false;
  const HwArgument& read = user->sources[0];
  bool copiesChannel3 = isByteReplicatedImmediate(&read);
  // The value 4 names no channel and stands for opcodes that have no component to compare; those
  // are refused below.
  const std::uint32_t component = isSameFormatPack(user->opcode) ? getPairedOperandWord(state, user, 0) : 4;
  if (user->opcode == HwOpcode::CHANNEL_MOVE)
    copiesChannel3 = copiesChannel3 || component == 3;
  else if (user->opcode == HwOpcode::PACKED_CHANNEL_MOVE)
    copiesChannel3 = copiesChannel3 || component == (read.registerType == REG_TEMPORARY ? 3u : 0u);
  else
    return false;
  if (!copiesChannel3) return false;
  std::uint32_t s = 0;
  while (s < 2 && !(isSameArgument(&read, &inst->sources[s]) && read.dataFormat == inst->sources[s].dataFormat)) ++s;
  // The copied value must already be an operand of the blend, in the same format, as the merged
  // form has no third slot for it.
  if (s == 2) return false;
  std::uint32_t w[6];
  for (std::uint32_t k = 0; k < 6; ++k) w[k] = paramWords(inst)[k];
  // Both channel-3 factors are zero and one complement flag is set, so source s passes with a
  // factor of one: s = 0 sets word 8, s = 1 sets word 9. No new operands are given, since the
  // words refer to I's own two.
  rebuildInstruction(state, inst, HwOpcode::TWO_SOURCE_BLEND,
                     {w[0], w[1], w[2], w[3], 0, w[4], 0, 0, s == 0 ? 1u : 0u, s == 1 ? 1u : 0u, BLEND_ADD, 0}, {});
  takeUserDestination(state, inst, user, ALL_CHANNELS);
  return true;
}

// 15: two copies, one of channel 3, one of colour channels.
bool mergeGroupCopies(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  HwInstruction* colour = nullptr;
  HwInstruction* alpha = nullptr;
  if (!splitGroups(p, &colour, &alpha)) return false;
  const std::uint32_t colourChannels = colour == inst ? p.own : colour->writeMasks[0];
  if ((colourChannels & ~COLOUR_CHANNELS) != 0) return false;
  if (!isCopyLike(state, colour, colourChannels) || !isCopyLike(state, alpha, CHANNEL_3)) return false;
  if ((user->liveMasks[0] & ~(p.own | user->writeMasks[0])) != 0) return false;
  const std::uint32_t format = user->destinations[0].dataFormat;
  if (format != FORMAT_PACKED && format != FORMAT_WHOLE) return false;
  // An immediate may differ in format, but a register must already hold the destination's format,
  // because a copy in a blend converts nothing.
  for (const HwInstruction* part : {colour, alpha})
    if (part->sources[0].dataFormat != format && part->sources[0].registerType != REG_IMMEDIATE) return false;
  const HwArgument colourValue = colour->sources[0];
  const HwArgument alphaValue = alpha->sources[0];
  // In each group one complemented zero serves as a factor of one: word 2 passes source 0 to the
  // colour channels and word 9 passes source 1 to channel 3.
  rebuildInstruction(state, inst, HwOpcode::TWO_SOURCE_BLEND, {0, 0, 1, 0, 0, BLEND_ADD, 0, 0, 0, 1, BLEND_ADD, 0},
                     {colourValue, alphaValue});
  takeUserDestination(state, inst, user, ALL_CHANNELS);
  return true;
}

// 17: a single-channel pack and a single-channel copy of a value of its format.
bool mergePackAndCopy(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (inst->opcode != HwOpcode::CHANNEL_MOVE || channelCount(inst->writeMasks[0]) != 1 || !isOpcode119CopyForm(user) ||
      user->opcode != HwOpcode::MASKED_MOVE || channelCount(user->writeMasks[0]) != 1 ||
      user->destinations[0].dataFormat != user->sources[0].dataFormat || p.own != inst->writeMasks[0])
    return false;
  const std::uint32_t c = lowestChannel(inst->writeMasks[0]);
  const std::uint32_t d = lowestChannel(user->writeMasks[0]);
  ChannelValue values[4];
  // The pack's value keeps the component it was read from, while the copy's is read in place at d.
  // The result is one pack writing channels c and d.
  values[c] = packChannelValue(state, inst, c);
  values[d] = {user->sources[0], d, true};
  fillPackSlots(state, inst, (1u << c) | (1u << d), values);
  takeUserDestination(state, inst, user, (1u << c) | (1u << d));
  return true;
}

// 18 and 20: a product or a sum of channels 0-2 with a channel-3 value, in either order.
bool mergeWithChannel3Value(const Pair& p, std::uint32_t (*merge)(BackendState*, HwInstruction*, HwInstruction*,
                                                                  std::uint32_t)) {
  HwInstruction* inst = p.inst;
  HwInstruction* user = p.user;
  if (inst->writeMasks[0] == COLOUR_CHANNELS && user->writeMasks[0] == CHANNEL_3)
    return merge(p.state, inst, user, 1) != 0;
  if (p.own == CHANNEL_3 && user->writeMasks[0] == COLOUR_CHANNELS) return merge(p.state, user, inst, 0) != 0;
  return false;
}

// 21: a channel-3 product of a register and a pack of zero colour channels.
bool mergeProductWithZeroColour(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  const HwInstruction* product = nullptr;
  if (isChannel3ProductOfRegister(state, inst) && isZeroColourPack(user, nullptr))
    product = inst;
  else if (isChannel3ProductOfRegister(state, user) && isZeroColourPack(inst, user))
    product = user;
  else
    return false;
  // The product's direct register operand must take slot 0, and its other operand goes to slot 2.
  // The zero in slot 1 has the plain operand's format and supplies the colour channels the pack
  // cleared.
  const bool plainFirst = isDirectRegisterOperand(state, product, &product->sources[0]);
  const HwArgument plain = product->sources[plainFirst ? 0 : 1];
  const HwArgument other = product->sources[plainFirst ? 1 : 0];
  HwArgument zero;
  makeRegisterArgument(state, REG_IMMEDIATE, 0, plain.dataFormat, &zero);
  rebuildInstruction(state, inst, HwOpcode::THREE_SOURCE_BLEND,
                     {0, 0, 1, 0, 0, BLEND_ADD, 224, 0, 9, 0, 0, 0, BLEND_ADD}, {plain, zero, other});
  takeUserDestination(state, inst, user, ALL_CHANNELS);
  return true;
}

// 22: a conversion of some channels whose other channels a copy fills.
bool mergeConversionUnderCopy(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if ((inst->opcode != HwOpcode::OPCODE_70_UNNAMED && inst->opcode != HwOpcode::OPCODE_71_UNNAMED) ||
      preservedSourceOf(inst) != nullptr || !isOpcode119CopyForm(user) || user->opcode != HwOpcode::MASKED_MOVE ||
      (inst->writeMasks[0] & user->writeMasks[0]) != 0 ||
      user->sources[0].dataFormat != user->destinations[0].dataFormat)
    return false;
  const HwArgument copied = user->sources[0];
  // The conversion keeps its own write mask, unlike the other merges. If it writes channels 0-2
  // and P copies r2 into channel 3, the result writes 7 with live mask 15 and keeps r2 for channel
  // 3. This needs disjoint masks, since a channel written by both would wrongly keep I's value,
  // and a copied value in the destination's format.
  const std::uint32_t written = inst->writeMasks[0];
  const std::uint32_t live = user->liveMasks[0];
  transferDestinationArgument(state, inst, 0, user, 0);
  inst->writeMasks[0] = written;
  inst->liveMasks[0] = live;
  setPreservedSource(state, inst, 0, &copied);
  return true;
}

// Tries the cases in a fixed order, which is not that of their numbers, and stops at the first
// that applies. A case that refuses must leave both instructions as they were, because the next
// one examines the same pair.
bool mergeComplementaryWrite(const Pair& p) {
  const auto& [state, inst, user, own, copies] = p;
  if (mergeSamePacks(p) || mergeSwizzledConversions(p) || mergeHalfConversions(p)) return true;
  // 5
  if (inst->opcode != user->opcode && channelCount(p.own) == 1 && channelCount(user->writeMasks[0]) == 1) {
    // For two of these three opcodes the answer of the mixed merge is final, and no later case is
    // tried.
    const auto mixed = [](std::uint32_t opcode) {
      return opcode == HwOpcode::CHANNEL_MOVE || opcode == HwOpcode::OPCODE_70_UNNAMED ||
             opcode == HwOpcode::OPCODE_71_UNNAMED;
    };
    if (mixed(inst->opcode) && mixed(user->opcode)) return mergeMixedSingleChannelPacks(state, inst, user) != 0;
  }
  if (mergeMoveAndPack(p)) return true;
  // 8
  if (inst->opcode == HwOpcode::MOVE && user->opcode == HwOpcode::OPCODE_71_UNNAMED &&
      channelCount(user->liveMasks[0]) == 2 && channelCount(user->writeMasks[0]) == 1)
    return mergeMixedSingleChannelPacks(state, inst, user) != 0;
  // Equal blends come before the group cases: a pair on channels 0-2 and 3 can satisfy both, and
  // this way it stays a MASKED_MOVE instead of growing into a TWO_SOURCE_BLEND.
  if (mergePacksIntoMove(p) || mergeEqualBlends(p) || mergeBlendGroups(p) || mergeBlendGroupsOfPair(p) ||
      mergeBlendWithChannel3Copy(p) || mergeGroupCopies(p) || mergeMoveUnderBlend(p) || mergePackAndCopy(p))
    return true;
  if (mergeWithChannel3Value(p, &mergeProductWithChannel3Value) || mergeProductGroups(p) ||
      mergeWithChannel3Value(p, &mergeSumWithChannel3Value))
    return true;
  return mergeProductWithZeroColour(p) || mergeConversionUnderCopy(p);
}

// Whether `inst` reads the same values at `later`'s place: its temporaries have one
// definition and constants do not change, but another register written in between would
// give it a new value.
bool keepsSourcesUntil(const HwInstruction* inst, const HwInstruction* later) {
  const auto stable = isStableOperand;
  bool allStable = true;
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s) allStable = allStable && stable(inst->sources[s]);
  const HwArgument* kept = preservedSourceOf(inst);
  if (kept != nullptr) allStable = allStable && stable(*kept);
  // With stable operands nothing written in between can matter, so the scan is skipped.
  if (allStable) return true;
  for (const HwInstruction* between = inst->blockNext; between != nullptr && between != later;
       between = between->blockNext) {
    for (std::uint32_t d = 0; d < between->destinationCount; ++d) {
      const HwArgument& written = between->destinations[d];
      for (std::uint32_t s = 0; s < inst->sourceCount; ++s) {
        const HwArgument& read = inst->sources[s];
        if (stable(read)) continue;
        // The test goes by register type, not number: reading register 4 of a type is taken as
        // disturbed by a write to register 7 of it. An indexed read may reach any register, so the
        // first write in between refuses it.
        if (read.registerType == written.registerType || read.isIndexed()) return false;
      }
      if (kept != nullptr && !stable(*kept) && (kept->registerType == written.registerType || kept->isIndexed()))
        return false;
    }
  }
  return true;
}

}  // namespace

// Builds a blend whose colour group reads source 0 and whose channel-3 group reads source 1.
// `target` may be either part, so words and operands are copied before it is changed. Neither part
// may read its own source 1, the channel-3 operation must be symmetric, and the live channels must
// be covered by the two parts; the caller has to check this.
void buildTwoGroupBlend(BackendState* state, HwInstruction* target, const HwInstruction* colour,
                        const HwInstruction* alpha, std::uint32_t live) {
  std::uint32_t c[6], a[6];
  for (std::uint32_t k = 0; k < 6; ++k) {
    c[k] = paramWords(colour)[k];
    a[k] = paramWords(alpha)[k];
  }
  const HwArgument colourValue = colour->sources[0];
  const HwArgument alphaValue = alpha->sources[0];
  const std::uint32_t alphaSelector = selectorOnSource1(state, a[0]);
  setOpcode(state, target, HwOpcode::TWO_SOURCE_BLEND);
  // The channel-3 operand now stands in slot 1, so its factor goes to word 7 and its flag to word
  // 9, while words 6 and 8 give source 0 no share. A plain copy, with factor 0 and flag 1, thus
  // passes source 1 unchanged.
  setParamWords(target, {c[0], c[1], c[2], c[3], 0, c[4], 0, alphaSelector, 0, a[2], a[5], 0});
  setSourceArgument(state, target, 0, &colourValue);
  setSourceArgument(state, target, 1, &alphaValue);
  target->writeMasks[0] = ALL_CHANNELS;
  target->liveMasks[0] = live;
  removePreservedSource(state, target);
}

// Joins two single-channel writes of different kinds when one writes zero or one, constants that
// can be restated in the other's source format. `first` is rewritten and takes over the
// destination of `second`. The result is 0, with both untouched, when the pair does not fit.
std::uint32_t mergeMixedSingleChannelPacks(BackendState* state, HwInstruction* first, HwInstruction* second) {
  // Zero is recognised under any opcode, while one looks different in each source format: all ones
  // for a move, and a separate hardware constant for halves and for words. `one` is reset on every
  // call, so it describes the instruction tested last.
  const auto constantOf = [](const HwInstruction* inst, bool* one) {
    const HwArgument& source = inst->sources[0];
    *one = false;
    if (isHardwareConstant(source, HARDWARE_CONSTANT_ZERO) || isImmediateValue(source, 0)) return true;
    switch (inst->opcode) {
      case HwOpcode::MOVE:
      case HwOpcode::CHANNEL_MOVE: *one = isImmediateValue(source, ALL_ONES); break;
      case HwOpcode::OPCODE_70_UNNAMED: *one = isHardwareConstant(source, HARDWARE_CONSTANT_HALF_ONES); break;
      case HwOpcode::OPCODE_71_UNNAMED: *one = isHardwareConstant(source, HARDWARE_CONSTANT_ONE); break;
      default: break;
    }
    return *one;
  };
  if (second->opcode == HwOpcode::MOVE) return 0;
  bool one = false;
  const bool firstIsConstant = constantOf(first, &one);
  // If `first` is constant, `second` is not tested and `one` still describes `first`; otherwise it
  // describes `second`.
  if (!firstIsConstant && !constantOf(second, &one)) return 0;
  const bool firstIsMove = first->opcode == HwOpcode::MOVE;
  // A move stands for the pack of the channels its user leaves live and unwritten.
  const std::uint32_t firstChannels = firstIsMove ? second->liveMasks[0] & ~second->writeMasks[0]
                                                  : first->writeMasks[0] & ~second->writeMasks[0];
  const std::uint32_t secondChannels = second->writeMasks[0];
  if (channelCount(firstChannels) != 1 || channelCount(secondChannels) != 1) return 0;
  // A move of a register turns into a CHANNEL_MOVE, so its value has to be in that pack's source
  // format.
  if (firstIsMove && !firstIsConstant && first->sources[0].dataFormat != FORMAT_WHOLE) return 0;
  HwInstruction* constant = firstIsConstant ? first : second;
  HwInstruction* other = firstIsConstant ? second : first;
  // c is the channel of the constant and d that of the other value. If `first` is an opcode 71
  // pack writing channel 0 and `second` a CHANNEL_MOVE of all ones into channel 3, then c = 3, d =
  // 0, the one is restated for opcode 71, and the result writes mask 9.
  const std::uint32_t c = lowestChannel(firstIsConstant ? firstChannels : secondChannels);
  const std::uint32_t d = lowestChannel(firstIsConstant ? secondChannels : firstChannels);
  HwArgument value = constant->sources[0];
  if (one) oneConstantForConversion(state, other, &value);
  ChannelValue values[4];
  // Component 0 will do because the constant is the same in every component.
  values[c] = {value, 0, true};
  values[d] = other->opcode == HwOpcode::MOVE ? ChannelValue{other->sources[0], d, true}
                                               : packChannelValue(state, other, d);
  // The non-constant side decides the opcode and flag, since its conversion must survive. Both are
  // read before `first` is altered, because `other` may be `first`.
  const std::uint32_t opcode = other->opcode == HwOpcode::MOVE ? HwOpcode::CHANNEL_MOVE : other->opcode;
  const std::uint32_t flag = other->opcode == HwOpcode::MOVE ? 0 : paramWords(other)[2];
  const std::uint32_t mask = firstChannels | secondChannels;
  const std::uint32_t live = second->liveMasks[0];
  if (first->opcode != opcode) setOpcode(state, first, opcode);
  paramWords(first)[2] = flag;
  fillPackSlots(state, first, mask, values);
  transferDestinationArgument(state, first, 0, second, 0);
  first->writeMasks[0] = mask;
  first->liveMasks[0] = live;
  if ((live & ~mask) == 0) removePreservedSource(state, first);
  return 1;
}

// Finds the one later instruction in the block that uses the result and merges the two. `partner`
// is set as soon as such a user is found, even if the merge is then refused, so callers must go by
// the return value.
std::uint32_t mergeWithSoleUser(BackendState* state, HwInstruction* inst, HwInstruction** partner,
                                std::uint32_t* replacePartner, std::uint32_t* needsCopyPropagation) {
  *partner = nullptr;
  if (inst->block == nullptr || !isMergeableOpcode(inst->opcode) || !isUnpredicated(inst) ||
      inst->destinationCount != 1)
    return 0;
  const HwArgument& result = inst->destinations[0];
  if (result.registerType != REG_TEMPORARY || result.isIndexed()) return 0;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, result.registerNumber);
  if (chain == nullptr) return 0;
  HwInstruction* user = nullptr;
  std::uint32_t sources = 0, kept = 0;
  // The chain lists definitions and uses alike. Apart from this instruction's own destination, any
  // entry that is not a source or a kept value, such as a second definition, ends the attempt. The
  // positions where the user reads the result are collected as bit masks, hence the limit of 32.
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry->owner == inst && entry->kind == ENTRY_DESTINATION && entry->index == 0) continue;
    if (entry->kind != ENTRY_SOURCE && entry->kind != ENTRY_PRESERVED_SOURCE) return 0;
    auto* owner = static_cast<HwInstruction*>(entry->owner);
    if (user != nullptr && owner != user) return 0;
    user = owner;
    if (entry->index >= 32) return 0;
    (entry->kind == ENTRY_SOURCE ? sources : kept) |= 1u << entry->index;
  }
  // A result without readers has no partner. The user must come later in the same block, which
  // also lets the scan of the instructions in between reach it.
  if (user == nullptr || user == inst || user->block != inst->block || compareInstructionOrder(inst, user) >= 0)
    return 0;
  if (!keepsSourcesUntil(inst, user)) return 0;
  *partner = user;
  // A result read as an ordinary source is substituted into the user. The catalogue of pairs
  // handles a result that is read purely as the kept value of destination 0.
  if (sources != 0)
    return mergeDefinitionIntoUser(state, inst, user, sources, kept, replacePartner, needsCopyPropagation);
  if (!isUnpredicated(user) || user->destinationCount != 1 || kept != 1u) return 0;
  // If the result covers channels 0-2 and the user writes channel 3, own is 7; if it covers all
  // four and the user writes 0-2, own is 8.
  const std::uint32_t own = inst->writeMasks[0] & ~user->writeMasks[0];
  // A user that overwrites every channel keeps nothing of the result.
  if (own == 0) return 0;
  std::uint32_t copies = 0;
  if (!mergeComplementaryWrite({state, inst, user, own, &copies})) return 0;
  // The caller's flag is raised but not cleared, so it can gather requests over many calls.
  if (copies != 0) *needsCopyPropagation = 1;
  return 1;
}

}  // namespace vorna
