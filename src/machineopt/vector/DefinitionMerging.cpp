// The catalogue of definitions merged into the one instruction that reads them: products
// and sums into multiply-add and three-source blends, conversion round trips into packs,
// clamps into saturating copies, and colour and channel-3 parts into two-group blends.
#include "machineopt/vector/DefinitionMerging.h"

#include "machine/AllocatorServices.h"
#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/blend/BlendForms.h"
#include "machineopt/vector/PackChannels.h"

namespace vorna {

namespace {


bool hasConversionFlag(const HwInstruction* inst) { return paramWords(inst)[2] != 0; }

bool isSumForm(const std::uint32_t* w) { return w[0] == 0 && w[1] == 0 && w[2] != 0 && w[3] != 0; }

bool isProductForm(const HwInstruction* inst, std::uint32_t* selector) {
  std::uint32_t value = 0;
  if (!matchOpcode119ConstantForm(inst, &value)) return false;
  *selector = value == 0 ? BLEND_SOURCE1 : BLEND_SOURCE1_ALPHA;
  return true;
}

// A blend writing a format-3 value from a format-2 source converts as it goes; the richer
// forms do not.
bool narrowsFormat(const HwInstruction* inst) {
  if (inst->destinations[0].dataFormat != FORMAT_WHOLE) return false;
  for (std::uint32_t s = 0; s < inst->sourceCount && s < 2; ++s)
    if (inst->sources[s].dataFormat == FORMAT_PACKED) return true;
  return false;
}

bool isPlain(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  return isDirectRegisterOperand(state, inst, &inst->sources[s]);
}

// Whether the encoder can write an instruction of the opcode a merge would make. The two
// products summed (11), the pack with zero (83), the blend with a product of its own (123,
// and 228 it becomes at register width) and the signed expansions (77, 85) reach the
// encoder as the merge makes them; while the descriptor names no assembler opcode for one,
// the merge that would make it leaves the pair as it was.
bool isEncodable(BackendState* state, std::uint32_t opcode) {
  return getOpcodeDescriptor(state, opcode).asmOpcode >= 0;
}

// The index of the single source in a set; 32 when the set does not hold exactly one.
std::uint32_t singleSource(std::uint32_t sources) {
  if (sources == 0 || (sources & (sources - 1)) != 0) return 32;
  std::uint32_t s = 0;
  while ((sources >> s & 1u) == 0) ++s;
  return s;
}

struct Merge {
  BackendState* state;
  HwInstruction* inst;  // I
  HwInstruction* user;  // P
  std::uint32_t sources;
  std::uint32_t kept;
  std::uint32_t* replacePartner;
  std::uint32_t* copies;
};

// I takes P's destination, predicate, write mask and live mask; P's old value comes along
// when P keeps one a live channel needs, and I's own goes.
void takeUser(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t writeMask) {
  const std::uint32_t live = user->liveMasks[0];
  const HwArgument* old = preservedSourceOf(user);
  replacePreservedSource(state, inst, (live & ~writeMask) != 0 ? old : nullptr);
  transferDestinationArgument(state, inst, 0, user, 0);
  copyPredicate(state, inst, user);
  inst->writeMasks[0] = writeMask;
  inst->liveMasks[0] = live;
}

// 1 and 2.
bool mergeConversionRoundTrip(const Merge& m) {
  HwInstruction* inst = m.inst;
  HwInstruction* user = m.user;
  const bool bytes = inst->opcode == HwOpcode::UNPACK_ZERO_KEEPING && user->opcode == HwOpcode::OPCODE_71_UNNAMED;
  const bool packed = inst->opcode == HwOpcode::OPCODE_84_UNNAMED && user->opcode == HwOpcode::OPCODE_75_UNNAMED;
  if ((!bytes && !packed) || !hasConversionFlag(inst) || !hasConversionFlag(user) || !isUnpredicated(user) ||
      m.kept != 0 || channelCount(inst->writeMasks[0]) != 1)
    return false;
  // Every slot the pack reads must read the conversion; a channel it reads that the
  // conversion does not write has no value to carry over.
  const std::uint32_t used = channelCount(user->writeMasks[0]) < 2 ? channelCount(user->writeMasks[0]) : 2;
  for (std::uint32_t s = 0; s < used; ++s) {
    if ((m.sources >> s & 1u) == 0) return false;
    if ((inst->writeMasks[0] >> getPairedOperandWord(m.state, user, s) & 1u) == 0) return false;
  }
  foldConversionPair(m.state, inst, user, m.sources);
  return true;
}

// 3: a half pair split into channels 1 and 2 and joined back in the same order.
bool mergeHalfRoundTrip(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  if (inst->opcode != HwOpcode::OPCODE_91_UNNAMED || user->opcode != HwOpcode::HALF_SELECT ||
      !hasConversionFlag(inst) || !hasConversionFlag(user) || !isUnpredicated(user) || m.kept != 0 ||
      m.sources != 3u)
    return false;
  if (!isSameArgument(&inst->sources[0], &inst->sources[1]) || inst->writeMasks[0] != 6 ||
      getPairedOperandWord(state, inst, 0) != 2 || getPairedOperandWord(state, inst, 1) != 0)
    return false;
  if (user->writeMasks[0] != ALL_CHANNELS || user->liveMasks[0] != ALL_CHANNELS ||
      getPairedOperandWord(state, user, 0) != 2 || getPairedOperandWord(state, user, 1) != 1)
    return false;
  setOpcode(state, inst, HwOpcode::MOVE);
  takeUser(state, inst, user, ALL_CHANNELS);
  *m.copies = 1;
  return true;
}

// 4: the squared length of a half vector assembled from three halves, converted to a
// half pair, is computed on the halves themselves: a x a + b x b, then c x c added.
bool mergeHalfSquaredLength(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  const std::uint32_t* w = paramWords(inst);
  if (inst->opcode != HwOpcode::OPCODE_129_UNNAMED || inst->destinations[0].dataFormat != FORMAT_PACKED ||
      w[0] != 0 || w[1] != 3 || w[2] != 0 || !isSameArgument(&inst->sources[0], &inst->sources[1]) ||
      user->opcode != HwOpcode::HALF_SELECT || m.sources != 1u || m.kept != 0 ||
      !isEncodable(state, HwOpcode::OPCODE_11_UNNAMED) || !isEncodable(state, HwOpcode::PACK_WITH_ZERO))
    return false;
  std::uint32_t index = 0;
  const HwInstruction* first = getSourceDefinition(state, inst, 0, &index);
  if (first == nullptr || index != 0 || first->opcode != HwOpcode::OPCODE_91_UNNAMED || first->liveMasks[0] != 7 ||
      first->writeMasks[0] != 1 || paramWords(first)[0] != 0 || !isImmediateValue(first->sources[1], 0))
    return false;
  const HwArgument* rest = preservedSourceOf(first);
  if (rest == nullptr || rest->registerType != REG_TEMPORARY || rest->isIndexed()) return false;
  const HwInstruction* second = findDefiningInstruction(state, REG_TEMPORARY, rest->registerNumber, &index);
  if (second == nullptr || index != 0 || second->opcode != HwOpcode::OPCODE_91_UNNAMED ||
      second->liveMasks[0] != 6 || second->writeMasks[0] != 6 ||
      !isSameArgument(&second->sources[0], &second->sources[1]))
    return false;
  // The halves are read again here, after the conversions that read them: only values no
  // write can change in between may be.
  for (const HwArgument* half : {&first->sources[0], &second->sources[0]})
    if (!isStableOperand(*half)) return false;
  const HwArgument a = second->sources[0];
  const HwArgument b = first->sources[0];
  const std::uint32_t aComponent = getPairedOperandWord(state, second, 0);
  const std::uint32_t bComponent = getPairedOperandWord(state, first, 0);
  const std::uint32_t cComponent = getPairedOperandWord(state, second, 1);
  const std::uint32_t partial = newTemporary(state);
  const std::uint32_t sum = newTemporary(state);

  setOpcode(state, inst, HwOpcode::OPCODE_11_UNNAMED);
  removePreservedSource(state, inst);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, partial, FORMAT_WORD);
  inst->writeMasks[0] = ALL_CHANNELS;
  inst->liveMasks[0] = ALL_CHANNELS;
  const HwArgument* squares[3] = {&a, &b, &b};
  const std::uint32_t components[3] = {aComponent, bComponent, bComponent};
  for (std::uint32_t s = 0; s < 3; ++s) {
    setSourceArgument(state, inst, s, squares[s]);
    setSourceComponent(state, inst, s, components[s]);
  }

  HwInstruction* add = createInstruction(state);
  setOpcode(state, add, HwOpcode::MULTIPLY_ADD);
  setDestinationRegister(state, add, 0, REG_TEMPORARY, sum, FORMAT_WORD);
  for (std::uint32_t s = 0; s < 2; ++s) {
    setSourceArgument(state, add, s, &second->sources[1]);
    setSourceComponent(state, add, s, cComponent);
  }
  setSourceRegister(state, add, 2, REG_TEMPORARY, partial, FORMAT_WORD);
  insertInstructionAfter(state, user->block, add, user);

  HwInstruction* pack = createInstruction(state);
  setOpcode(state, pack, HwOpcode::PACK_WITH_ZERO);
  transferDestinationArgument(state, pack, 0, user, 0);
  if (preservedSourceOf(user) != nullptr) movePreservedSource(state, pack, 0, user, 0);
  copyPredicate(state, pack, user);
  pack->writeMasks[0] = user->writeMasks[0];
  pack->liveMasks[0] = user->liveMasks[0];
  setSourceRegister(state, pack, 0, REG_TEMPORARY, sum, FORMAT_WORD);
  copySourceWithComponent(state, pack, 1, user, 1);
  setPairedOperandWord(state, pack, 0, 0);
  paramWords(pack)[2] = 0;
  insertInstructionAfter(state, user->block, pack, add);
  return true;
}

// 5: a blend-family result copied into a format-3 register is written there directly.
// Returns true when the pair merged; a retargeted I falls through to the later rules.
bool mergeIntoNarrowingCopy(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_FLAG3) == 0 ||
      inst->destinations[0].dataFormat != FORMAT_PACKED || !isOpcode119CopyForm(user) ||
      user->destinations[0].dataFormat != FORMAT_WHOLE || !isUnpredicated(user) || m.kept != 0 || m.sources != 1u ||
      (user->writeMasks[0] & ~inst->writeMasks[0]) != 0)
    return false;
  if (inst->opcode == HwOpcode::MASKED_MOVE || user->writeMasks[0] == user->liveMasks[0]) {
    const std::uint32_t write = inst->opcode == HwOpcode::MASKED_MOVE ? user->writeMasks[0] : inst->writeMasks[0];
    removePreservedSource(state, inst);
    takeUser(state, inst, user, write);
    return true;
  }
  // The old value of a format-2 register cannot stand in a format-3 one.
  if (preservedSourceOf(inst) != nullptr) return false;
  const std::uint32_t t = newTemporary(state);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_WHOLE);
  setSourceRegister(state, user, 0, REG_TEMPORARY, t, FORMAT_WHOLE);
  return false;
}

// 6 and 7: a product read by an addition or subtraction.
bool mergeProductIntoSum(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  if (inst->opcode != HwOpcode::MASKED_MOVE || user->opcode != HwOpcode::MASKED_MOVE || !isUnpredicated(user))
    return false;
  std::uint32_t* a = paramWords(inst);
  const std::uint32_t* b = paramWords(user);
  const std::uint32_t mask = inst->writeMasks[0];
  const bool alpha = (mask & CHANNEL_3) != 0;
  if (mask != inst->liveMasks[0] || a[4] == BLEND_MINIMUM || a[4] == BLEND_MAXIMUM || (alpha && a[5] != a[4]) ||
      (a[0] != BLEND_SOURCE1 && a[0] != BLEND_SOURCE1_ALPHA) || a[1] != 0 || a[3] != 0 || narrowsFormat(inst))
    return false;
  if (user->writeMasks[0] != mask || user->liveMasks[0] != mask || !isSumForm(b) ||
      (b[4] != BLEND_ADD && b[4] != BLEND_SUBTRACT) || (alpha && b[5] != b[4]) || m.kept != 0)
    return false;
  const std::uint32_t s = singleSource(m.sources);
  if (s > 1) return false;
  const std::uint32_t other = 1 - s;
  const bool subtracted = s == 1 && b[4] == BLEND_SUBTRACT;
  const HwArgument userOther = user->sources[other];
  if (isPlain(state, user, other) && !subtracted && isEncodable(state, HwOpcode::OPCODE_123_UNNAMED) &&
      isEncodable(state, HwOpcode::OPCODE_228_UNNAMED)) {
    const std::uint32_t w0 = a[0], w2 = a[2];
    const HwArgument x = inst->sources[0];
    const HwArgument y = inst->sources[1];
    rebuildInstruction(
        state, inst, HwOpcode::OPCODE_123_UNNAMED,
        {SELECT_SOURCE_0, 5, w0, SELECT_SOURCE_0_ALPHA, 0, 0, w2, 0, 0, w2, b[4] == BLEND_SUBTRACT ? 1u : 0u},
        {userOther, x, y});
    takeUser(state, inst, user, ALL_CHANNELS);
    return true;
  }
  if (a[2] != 0) return false;
  if (a[0] == BLEND_SOURCE1_ALPHA && isPlain(state, inst, 0) && isProgramConstantOperand(state, &inst->sources[1]) &&
      (inst->sources[1].dataFormat == FORMAT_PACKED || inst->sources[1].dataFormat == FORMAT_WHOLE) &&
      hoistConstantChannel3(state, inst, 1, mask, 1) != 0) {
    hoistConstantChannel3(state, inst, 1, mask, 0);
    a[0] = BLEND_SOURCE1;
  }
  std::uint32_t plain = 2;
  if (a[0] == BLEND_SOURCE1 && isPlain(state, inst, 0))
    plain = 0;
  else if (isPlain(state, inst, 1))
    plain = 1;
  if (plain == 2) return false;
  const std::uint32_t selector = a[0] == BLEND_SOURCE1 ? SELECT_SOURCE_0 : SELECT_SOURCE_0_ALPHA;
  const HwArgument plainValue = inst->sources[plain];
  const HwArgument rest = inst->sources[1 - plain];
  const std::uint32_t operation = b[4];
  if (s == 1)
    rebuildInstruction(
        state, inst, HwOpcode::THREE_SOURCE_BLEND,
        {0, selector, 1, 0, 0, operation, FORM_PRODUCT_SUM, 0, SELECT_SOURCE_0_ALPHA, 1, 0, 0, operation},
        {rest, userOther, plainValue});
  else
    rebuildInstruction(
        state, inst, HwOpcode::THREE_SOURCE_BLEND,
        {selector, 0, 0, 1, 0, operation, FORM_PRODUCT_SUM, SELECT_SOURCE_0_ALPHA, 0, 0, 1, 0, operation},
        {plainValue, rest, userOther});
  takeUser(state, inst, user, ALL_CHANNELS);
  return true;
}

// 8: a product added to itself.
bool mergeDoubledProduct(const Merge& m) {
  HwInstruction* inst = m.inst;
  HwInstruction* user = m.user;
  std::uint32_t selector = 0;
  if (!isProductForm(inst, &selector) || selector != BLEND_SOURCE1 || narrowsFormat(inst)) return false;
  if (user->opcode != HwOpcode::MASKED_MOVE) return false;
  const std::uint32_t* b = paramWords(user);
  if (!isSumForm(b) || b[4] != BLEND_ADD || b[5] != BLEND_ADD || m.sources != 3u ||
      user->writeMasks[0] != inst->writeMasks[0])
    return false;
  const std::uint32_t write = user->writeMasks[0];
  const std::uint32_t live = user->liveMasks[0];
  // A user keeping the product's result keeps what the product itself kept.
  if (m.kept == 0) replacePreservedSource(m.state, inst, preservedSourceOf(user));
  transferDestinationArgument(m.state, inst, 0, user, 0);
  copyPredicate(m.state, inst, user);
  inst->writeMasks[0] = write;
  inst->liveMasks[0] = live;
  paramWords(inst)[1] = BLEND_SOURCE0;
  return true;
}

// Whether the argument holds 2.0 in every channel of the mask.
bool holdsTwo(BackendState* state, const HwArgument& argument, std::uint32_t mask) {
  const AllocatorServices* services = getAllocatorServices(state, false);
  return services != nullptr && services->knownBufferValue != nullptr &&
         services->knownBufferValue(state, &argument, mask, 2.0f) != 0;
}

// A doubling of a format-3 value into a format-2 result.
bool isDoublingOfBytes(BackendState* state, const HwInstruction* inst) {
  if (inst->sources[0].dataFormat != FORMAT_WHOLE) return false;
  if (inst->opcode == HwOpcode::THREE_SOURCE_BLEND) {
    static constexpr std::uint32_t WORDS[13] = {SELECT_SOURCE_0, 0, 0, 0, 0, BLEND_ADD, FORM_CHANNEL_3, 0,
                                                 SELECT_SOURCE_2_ALPHA, 0, 0, 0, BLEND_ADD};
    for (std::uint32_t w = 0; w < 13; ++w)
      if (paramWords(inst)[w] != WORDS[w]) return false;
    return holdsTwo(state, inst->sources[1], COLOUR_CHANNELS) && holdsTwo(state, inst->sources[2], CHANNEL_3);
  }
  std::uint32_t selector = 0;
  if (!isProductForm(inst, &selector)) return false;
  return holdsTwo(state, inst->sources[1], selector == BLEND_SOURCE1 ? inst->writeMasks[0] : CHANNEL_3);
}

// 9: twice a 0..1 value less one, read only by conversions that can expand their source to
// -1..1 themselves.
bool mergeSignedExpansion(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  if (user->opcode != HwOpcode::MASKED_MOVE || !isDoublingOfBytes(state, inst)) return false;
  const std::uint32_t* b = paramWords(user);
  if (!isSumForm(b) || b[4] != BLEND_SUBTRACT || b[5] != BLEND_SUBTRACT ||
      user->destinations[0].dataFormat != FORMAT_PACKED || user->writeMasks[0] != inst->writeMasks[0] ||
      !isUnpredicated(user) || m.sources != 1u || m.kept != 0 || !isImmediateValue(user->sources[1], ALL_ONES))
    return false;
  // The readers see only the channels the subtraction computes.
  if ((user->liveMasks[0] & ~user->writeMasks[0]) != 0) return false;
  if (rewriteAllUsesAsSignedExpansion(state, user, nullptr, 1) == 0) return false;
  HwArgument copy;
  makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), FORMAT_WHOLE, &copy);
  rewriteAllUsesAsSignedExpansion(state, user, &copy, 0);
  const HwArgument value = inst->sources[0];
  setOpcode(state, inst, HwOpcode::MOVE);
  setSourceArgument(state, inst, 0, &value);
  removePreservedSource(state, inst);
  setDestination(state, inst, 0, &copy);
  inst->writeMasks[0] = ALL_CHANNELS;
  inst->liveMasks[0] = ALL_CHANNELS;
  *m.copies = 1;
  return true;
}

// Rules 11 and 18: I becomes a register times a value whose colour channels come from
// `colour` and whose channel 3 comes from `alpha`, multiplied by that value (selector 6) or
// by its channel 3 (selector 9), and takes P's place.
void becomeProductWithChannel3(BackendState* state, HwInstruction* inst, HwInstruction* user,
                               std::uint32_t selector, const HwArgument& other, const HwArgument& colour,
                               const HwArgument& alpha, std::uint32_t writeMask) {
  rebuildInstruction(state, inst, HwOpcode::THREE_SOURCE_BLEND,
                     {selector == BLEND_SOURCE1 ? SELECT_SOURCE_0 : SELECT_SOURCE_0_ALPHA, 0, 0, 0, 0, BLEND_ADD,
                      FORM_CHANNEL_3, 0, SELECT_SOURCE_2_ALPHA, 0, 0, 0, BLEND_ADD},
                     {other, colour, alpha});
  takeUser(state, inst, user, writeMask);
}

// 10 and 11: an assembly of colour and a channel-3 register, copied or multiplied.
bool mergeAssembly(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  if (inst->opcode != HwOpcode::PACKED_COMBINE || inst->writeMasks[0] != ALL_CHANNELS ||
      inst->sources[1].registerType == REG_TEMPORARY || user->opcode != HwOpcode::MASKED_MOVE ||
      user->writeMasks[0] != user->liveMasks[0] || m.kept != 0)
    return false;
  const std::uint32_t write = user->writeMasks[0];
  if (isOpcode119CopyForm(user) && user->destinations[0].dataFormat == FORMAT_WHOLE) {
    // The copy reads its source 0 only.
    if (m.sources != 1u) return false;
    setOpcode(state, inst, HwOpcode::TWO_SOURCE_BLEND);
    setParamWords(inst, {0, 0, 1, 0, 0, BLEND_ADD, 0, 0, 0, 1, BLEND_ADD, 0});
    takeUser(state, inst, user, write);
    return true;
  }
  std::uint32_t selector = 0;
  if (!isProductForm(user, &selector)) return false;
  const std::uint32_t s = singleSource(m.sources);
  // With a channel-3 factor the assembly must be the multiplied operand.
  if (s > 1 || (selector == BLEND_SOURCE1_ALPHA && s != 0) || !isPlain(state, user, 1 - s)) return false;
  const HwArgument colour = inst->sources[0];
  const HwArgument alpha = inst->sources[1];
  const HwArgument other = user->sources[1 - s];
  becomeProductWithChannel3(state, inst, user, selector, other, colour, alpha, write);
  return true;
}

// 12: a two-group copy multiplied by a register.
bool mergeTwoGroupCopyIntoProduct(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  std::uint32_t selector = 0;
  if (!isTwoGroupCopyForm(state, inst) ||
      (inst->destinations[0].dataFormat == FORMAT_WHOLE && inst->sources[0].dataFormat == FORMAT_PACKED) ||
      !isProductForm(user, &selector) || selector != BLEND_SOURCE1 || user->writeMasks[0] != user->liveMasks[0] ||
      m.kept != 0)
    return false;
  const std::uint32_t s = singleSource(m.sources);
  if (s > 1) return false;
  const bool plainFirst = isPlain(state, inst, 0);
  if (!plainFirst && !isPlain(state, inst, 1)) return false;
  const HwArgument colour = inst->sources[0];
  const HwArgument alpha = inst->sources[1];
  const HwArgument other = user->sources[1 - s];
  const std::uint32_t write = user->writeMasks[0];
  rebuildInstruction(state, inst, HwOpcode::THREE_SOURCE_BLEND,
                     {plainFirst ? SELECT_SOURCE_0 : 6u, 0, 0, 0, 0, BLEND_ADD, FORM_PRODUCT_SUM,
                      plainFirst ? SELECT_SOURCE_2_ALPHA : SELECT_SOURCE_0_ALPHA, 0, 0, 0, 0, BLEND_ADD},
                     {plainFirst ? colour : alpha, other, plainFirst ? alpha : colour});
  takeUser(state, inst, user, write);
  return true;
}

// 13: one group of a two-group copy computed by a blend of the copy's other operand.
bool mergeBlendIntoTwoGroupCopy(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  if (inst->opcode != HwOpcode::MASKED_MOVE || !isTwoGroupCopyForm(state, user) || m.kept != 0) return false;
  if (inst->destinations[0].dataFormat == FORMAT_WHOLE &&
      (inst->sources[0].dataFormat == FORMAT_PACKED || inst->sources[1].dataFormat == FORMAT_PACKED))
    return false;
  const std::uint32_t s = singleSource(m.sources);
  if (s > 1 || inst->writeMasks[0] != (s == 0 ? COLOUR_CHANNELS : CHANNEL_3)) return false;
  const HwArgument& rest = user->sources[1 - s];
  std::uint32_t k = 0;
  while (k < 2 && !(isSameArgument(&rest, &inst->sources[k]) && rest.dataFormat == inst->sources[k].dataFormat)) ++k;
  if (k == 2) return false;
  std::uint32_t a[6];
  for (std::uint32_t w = 0; w < 6; ++w) a[w] = paramWords(inst)[w];
  const auto known = [](std::uint32_t selector) {
    return selector == BLEND_ZERO || selector == BLEND_SOURCE0 || selector == BLEND_SOURCE1 ||
           selector == BLEND_SOURCE0_ALPHA || selector == BLEND_SOURCE1_ALPHA;
  };
  if (s == 1 && (!known(a[0]) || !known(a[1]))) return false;
  const std::uint32_t first = k == 0 ? 1u : 0u;
  const std::uint32_t second = k == 1 ? 1u : 0u;
  const std::uint32_t alphaA = s == 1 ? channel3BlendSelector(state, a[0]) : 0;
  const std::uint32_t alphaB = s == 1 ? channel3BlendSelector(state, a[1]) : 0;
  setOpcode(state, inst, HwOpcode::TWO_SOURCE_BLEND);
  if (s == 0)
    setParamWords(inst, {a[0], a[1], a[2], a[3], 0, a[4], 0, 0, first, second, BLEND_ADD, 0});
  else
    setParamWords(inst, {0, 0, first, second, 0, BLEND_ADD, alphaA, alphaB, a[2], a[3], a[5], 0});
  takeUser(state, inst, user, ALL_CHANNELS);
  return true;
}

// 14: a clamp to 0..1 written as maximum with zero then minimum with ones is a round trip
// through a format-3 register.
bool mergeClamp(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  std::uint32_t x = 0, y = 0;
  if (!matchSumWithConstant(state, inst, BLEND_MAXIMUM, 0, &x) ||
      !matchSumWithConstant(state, user, BLEND_MINIMUM, 1, &y) || m.sources != 1u << y ||
      user->writeMasks[0] != inst->writeMasks[0])
    return false;
  // The user's kept old value goes; it may not carry a live channel.
  if (m.kept != 0 && (user->liveMasks[0] & ~user->writeMasks[0]) != 0) return false;
  const std::uint32_t t = newTemporary(state);
  if (x != 0) transferSourceArgument(state, inst, 0, inst, 1);
  setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  setParamWords(inst, {0, 0, 1, 0, BLEND_ADD, BLEND_ADD});
  removePreservedSource(state, inst);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_WHOLE);
  inst->liveMasks[0] = inst->writeMasks[0];
  if (m.kept != 0) removePreservedSource(state, user);
  setSourceRegister(state, user, 0, REG_TEMPORARY, t, FORMAT_WHOLE);
  setSourceRegister(state, user, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  setParamWords(user, {0, 0, 1, 0, BLEND_ADD, BLEND_ADD});
  *m.replacePartner = 0;
  return true;
}

// 15: a single-channel conversion copied with a constant fourth channel.
bool mergeConversionIntoCopy(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  const std::uint32_t op = inst->opcode;
  if ((op != HwOpcode::OPCODE_70_UNNAMED && op != HwOpcode::OPCODE_71_UNNAMED && op != HwOpcode::OPCODE_75_UNNAMED &&
       op != HwOpcode::OPCODE_91_UNNAMED) ||
      !hasConversionFlag(inst) || channelCount(inst->writeMasks[0]) != 1)
    return false;
  if (!isOpcode119CopyForm(user) || user->sources[0].dataFormat != user->destinations[0].dataFormat ||
      m.sources != 1u || m.kept != 0 || channelCount(user->writeMasks[0]) != 3)
    return false;
  const HwArgument* old = preservedSourceOf(user);
  if (old == nullptr || old->registerType != REG_IMMEDIATE) return false;
  const std::uint32_t u = lowestChannel(ALL_CHANNELS & ~user->writeMasks[0]);
  const std::uint32_t byte = old->registerNumber >> (8 * u) & 0xFFu;
  if (byte != 0 && byte != 0xFF) return false;
  const std::uint32_t c = lowestChannel(inst->writeMasks[0]);
  ChannelValue values[4];
  values[c] = packChannelValue(state, inst, c);
  HwArgument constant;
  if (byte == 0)
    makeRegisterArgument(state, REG_IMMEDIATE, 0, inst->sources[0].dataFormat, &constant);
  else
    oneConstantForConversion(state, inst, &constant);
  values[u] = {constant, 0, true};
  const std::uint32_t mask = (1u << c) | (1u << u);
  if (!fillPackSlots(state, inst, mask, values)) return false;
  const std::uint32_t live = user->liveMasks[0] | 1u << u;
  transferDestinationArgument(state, inst, 0, user, 0);
  inst->writeMasks[0] = mask;
  inst->liveMasks[0] = live;
  if ((live & ~mask) == 0) removePreservedSource(state, inst);
  return true;
}

// The channel a single-channel select (63 or 74) reads.
bool selectedChannel(BackendState* state, const HwInstruction* inst, std::uint32_t* channel) {
  if ((inst->opcode != HwOpcode::CHANNEL_MOVE && inst->opcode != HwOpcode::PACKED_CHANNEL_MOVE) ||
      !isSingleChannelSelect(inst) || preservedSourceOf(inst) != nullptr)
    return false;
  *channel = getPairedOperandWord(state, inst, 0);
  return *channel < 4;
}

// 16: a test of single-channel selects reads the selected channel where the selects put
// it.
bool mergeSelectsIntoTest(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  std::uint32_t channel = 0;
  if (user->opcode != HwOpcode::TEST || paramWords(user)[4] >= 4 || !selectedChannel(state, inst, &channel))
    return false;
  HwInstruction* definitions[2] = {};
  const std::uint32_t count = user->sourceCount < 2 ? user->sourceCount : 2;
  for (std::uint32_t s = 0; s < count; ++s) {
    if (isLastUseOfSource(state, user, s) == 0) return false;
    if ((m.sources >> s & 1u) != 0) {
      definitions[s] = inst;
      continue;
    }
    std::uint32_t index = 0;
    HwInstruction* definition = getSourceDefinition(state, user, s, &index);
    std::uint32_t ignored = 0;
    // Moving another select's channel is sound only when the test is its one reader.
    if (definition == nullptr || index != 0 || !selectedChannel(state, definition, &ignored) ||
        isSoleUseBySource(state, user, s, &definition->destinations[0]) == 0)
      return false;
    definitions[s] = definition;
  }
  bool settled = paramWords(user)[4] == channel;
  for (HwInstruction* definition : definitions) {
    if (definition == nullptr) continue;
    if (definition->writeMasks[0] != definition->liveMasks[0]) return false;
    settled = settled && definition->writeMasks[0] == 1u << channel;
  }
  // Already reading the selected channel: nothing to merge.
  if (settled) return false;
  paramWords(user)[4] = channel;
  for (HwInstruction* definition : definitions) {
    if (definition == nullptr) continue;
    definition->writeMasks[0] = 1u << channel;
    definition->liveMasks[0] = 1u << channel;
  }
  *m.replacePartner = 0;
  return true;
}

// 17: a product of colour channels copied over a kept channel 3.
bool mergeProductIntoCopy(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  std::uint32_t selector = 0;
  if (!isProductForm(inst, &selector) || inst->writeMasks[0] != COLOUR_CHANNELS) return false;
  if (!isPlain(state, inst, 1) && !(selector == BLEND_SOURCE1 && isPlain(state, inst, 0))) return false;
  const HwArgument* old = preservedSourceOf(user);
  if (!isOpcode119CopyForm(user) || user->opcode != HwOpcode::MASKED_MOVE || user->writeMasks[0] != COLOUR_CHANNELS ||
      old == nullptr || m.sources != 1u || user->sources[0].dataFormat != user->destinations[0].dataFormat)
    return false;
  const HwArgument alpha = *old;
  buildThreeSourceProduct(state, inst, user, 1, selector, &alpha);
  copyPredicate(state, inst, user);
  return true;
}

// 18: a product of a value whose channel 3 a pack replaced.
bool mergeChannel3PackIntoProduct(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  const HwArgument* old = preservedSourceOf(inst);
  if (inst->opcode != HwOpcode::CHANNEL_MOVE || inst->writeMasks[0] != CHANNEL_3 || old == nullptr) return false;
  if (!isByteReplicatedImmediate(&inst->sources[0]) && getPairedOperandWord(state, inst, 0) != 3) return false;
  std::uint32_t selector = 0;
  if (!isProductForm(user, &selector) || (user->liveMasks[0] & ~user->writeMasks[0]) != 0) return false;
  const std::uint32_t s = singleSource(m.sources);
  if (s > 1 || (s == 1 && selector != BLEND_SOURCE1) || !isPlain(state, user, 1 - s)) return false;
  const HwArgument colour = *old;
  const HwArgument alpha = inst->sources[0];
  const HwArgument other = user->sources[1 - s];
  becomeProductWithChannel3(state, inst, user, selector, other, colour, alpha, ALL_CHANNELS);
  return true;
}

// 19: a product whose channel 3 a three-source product took from the same product.
bool mergeProductIntoThreeSourceProduct(const Merge& m) {
  HwInstruction* inst = m.inst;
  HwInstruction* user = m.user;
  std::uint32_t selector = 0;
  if (!isProductForm(inst, &selector) || (inst->writeMasks[0] & CHANNEL_3) == 0 ||
      user->opcode != HwOpcode::THREE_SOURCE_PRODUCT || !isUnpredicated(user) || m.sources != 2u)
    return false;
  const std::uint32_t* b = paramWords(user);
  if (b[0] != 0 || b[1] != 0 || b[2] != BLEND_SOURCE1 || b[3] != 0 ||
      (b[4] != SELECT_SOURCE_0 && b[4] != SELECT_SOURCE_0_ALPHA) || b[5] != 0 || b[6] == 0 || b[7] != 0 ||
      b[8] != 0 || b[9] != BLEND_ADD)
    return false;
  const bool matching = (selector == BLEND_SOURCE1) == (b[4] == SELECT_SOURCE_0);
  const bool straight = matching && isSameArgument(&inst->sources[0], &user->sources[0]) &&
                        isSameArgument(&inst->sources[1], &user->sources[2]);
  const bool crossed = selector == BLEND_SOURCE1 && b[4] == SELECT_SOURCE_0 &&
                       isSameArgument(&inst->sources[0], &user->sources[2]) &&
                       isSameArgument(&inst->sources[1], &user->sources[0]);
  if (!straight && !crossed) return false;
  takeUser(m.state, inst, user, ALL_CHANNELS);
  return true;
}

// 20: a single-channel conversion packed with a constant.
bool mergeConversionIntoPack(const Merge& m) {
  const auto& [state, inst, user, sources, kept, replacePartner, copies] = m;
  const std::uint32_t op = inst->opcode;
  if (op != HwOpcode::OPCODE_70_UNNAMED && op != HwOpcode::OPCODE_71_UNNAMED && op != HwOpcode::OPCODE_75_UNNAMED &&
      op != HwOpcode::OPCODE_91_UNNAMED)
    return false;
  // The pack of the conversion's destination format.
  const bool bytes = op == HwOpcode::OPCODE_70_UNNAMED || op == HwOpcode::OPCODE_71_UNNAMED;
  if (user->opcode != (bytes ? HwOpcode::CHANNEL_MOVE : HwOpcode::PACKED_CHANNEL_MOVE)) return false;
  const std::uint32_t s = singleSource(m.sources);
  if (channelCount(user->writeMasks[0]) != 2 || s > 1 || channelCount(inst->writeMasks[0]) != 1) return false;
  const HwArgument& constantSource = user->sources[1 - s];
  const bool zero = isImmediateValue(constantSource, 0);
  if (!zero && !isImmediateValue(constantSource, ALL_ONES)) return false;
  // The pack must read the channel the conversion writes.
  const std::uint32_t c = lowestChannel(inst->writeMasks[0]);
  if (getPairedOperandWord(state, user, s) != c) return false;
  std::uint32_t channels[2];
  std::uint32_t n = 0;
  for (std::uint32_t k = 0; k < 4; ++k)
    if ((user->writeMasks[0] >> k & 1u) != 0) channels[n++] = k;
  ChannelValue values[4];
  values[channels[s]] = packChannelValue(state, inst, c);
  HwArgument constant;
  if (zero)
    makeRegisterArgument(state, REG_IMMEDIATE, 0, inst->destinations[0].dataFormat, &constant);
  else
    oneConstantForConversion(state, inst, &constant);
  values[channels[1 - s]] = {constant, 0, true};
  if (!fillPackSlots(state, inst, user->writeMasks[0], values)) return false;
  takeUser(state, inst, user, user->writeMasks[0]);
  return true;
}

bool applyCatalogue(const Merge& m) {
  if (mergeConversionRoundTrip(m) || mergeHalfRoundTrip(m) || mergeHalfSquaredLength(m)) return true;
  if (mergeIntoNarrowingCopy(m) || mergeProductIntoSum(m) || mergeDoubledProduct(m) || mergeSignedExpansion(m) ||
      mergeAssembly(m) ||
      mergeTwoGroupCopyIntoProduct(m) || mergeBlendIntoTwoGroupCopy(m) || mergeClamp(m) ||
      mergeConversionIntoCopy(m) || mergeSelectsIntoTest(m))
    return true;
  if (m.kept != 0) return false;
  if (mergeProductIntoCopy(m) || mergeChannel3PackIntoProduct(m) || mergeProductIntoThreeSourceProduct(m))
    return true;
  return mergeConversionIntoPack(m);
}

}  // namespace

void foldConversionPair(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t sources) {
  const std::uint32_t opcode =
      inst->opcode == HwOpcode::UNPACK_ZERO_KEEPING ? HwOpcode::CHANNEL_MOVE : HwOpcode::PACKED_CHANNEL_MOVE;
  const std::uint32_t written = user->writeMasks[0];
  ChannelValue values[4];
  for (std::uint32_t k = 0; k < 4; ++k) {
    const ChannelValue read = packChannelValue(state, user, k);
    if (!read.present) continue;
    const std::uint32_t slot = channelCount(written & ((1u << k) - 1)) & 1u;
    if ((sources >> slot & 1u) == 0) raiseBackendErrorInCore(state);
    // The conversion writes one channel, converted from its source's selected channel.
    if ((inst->writeMasks[0] >> read.component & 1u) == 0) raiseBackendErrorInCore(state);
    values[k] = {inst->sources[0], getPairedOperandWord(state, inst, 0), true};
  }
  const HwArgument source = inst->sources[0];
  setOpcode(state, inst, opcode);
  setSourceArgument(state, inst, 0, &source);
  paramWords(inst)[2] = 0;
  if (!fillPackSlots(state, inst, written, values)) {
    // Two channels of one slot read different channels: each gets its own slot only
    // when the pack writes one channel per slot.
    raiseBackendErrorInCore(state);
  }
  takeUser(state, inst, user, written);
}

namespace {

// Whether a reader of `value` can read `replacement` (a 0..1 value) expanded to -1..1
// instead: a conversion to a half pair or to 32 bits whose every read source is the value.
std::uint32_t rewriteUseAsSignedExpansion(BackendState* state, HwInstruction* user, const HwArgument* value,
                                          const HwArgument* replacement, std::uint32_t test) {
  std::uint32_t expanded = 0;
  if (user->opcode == HwOpcode::HALF_SELECT)
    expanded = HwOpcode::OPCODE_77_UNNAMED;
  else if (user->opcode == HwOpcode::OPCODE_84_UNNAMED)
    expanded = HwOpcode::OPCODE_85_UNNAMED;
  else
    return 0;
  if (!isEncodable(state, expanded)) return 0;
  // Every source takes the replacement: one reading something else must be unread.
  for (std::uint32_t s = 0; s < user->sourceCount; ++s) {
    const HwArgument& read = user->sources[s];
    const bool isValue = read.registerType == value->registerType && read.registerNumber == value->registerNumber &&
                         !read.isIndexed();
    if (!isValue && getSourceReadMask(state, user, s) != 0) return 0;
  }
  if (test != 0) return 1;
  for (std::uint32_t s = 0; s < user->sourceCount; ++s) setSourceArgument(state, user, s, replacement);
  changeOpcodeKeepingParams(state, user, expanded);
  return 1;
}

}  // namespace

std::uint32_t rewriteAllUsesAsSignedExpansion(BackendState* state, HwInstruction* inst, const HwArgument* replacement,
                                              std::uint32_t test) {
  const auto refuse = [&]() -> std::uint32_t {
    if (test == 0) raiseBackendErrorInCore(state);
    return 0;
  };
  const HwArgument value = inst->destinations[0];
  if (value.registerType != REG_TEMPORARY || value.isIndexed()) return refuse();
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, value.registerNumber);
  if (chain == nullptr) return refuse();
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr;) {
    if (entry->owner == inst && entry->kind == ENTRY_DESTINATION) {
      entry = entry->next;
      continue;
    }
    if (entry->kind != ENTRY_SOURCE) return refuse();
    auto* user = static_cast<HwInstruction*>(entry->owner);
    if (rewriteUseAsSignedExpansion(state, user, &value, replacement, test) == 0) return refuse();
    // A rewritten reader has left the chain: start again from its head.
    entry = test != 0 ? entry->next : chain->firstEntry;
  }
  return 1;
}

std::uint32_t mergeDefinitionIntoUser(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                      std::uint32_t sources, std::uint32_t kept, std::uint32_t* replacePartner,
                                      std::uint32_t* needsCopyPropagation) {
  std::uint32_t copies = 0;
  if (!applyCatalogue({state, inst, user, sources, kept, replacePartner, &copies})) return 0;
  if (copies != 0) *needsCopyPropagation = 1;
  return 1;
}

}  // namespace vorna
