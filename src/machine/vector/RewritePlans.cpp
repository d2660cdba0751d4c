// Rewrite plans of vector instructions and the halving into channel pairs.
#include "machine/vector/RewritePlans.h"

#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/vector/ChannelSplits.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorSources.h"

namespace vorna {

namespace {

// Decides how a vector instruction can be encoded when its sources must each be read from one
// register pair, and rewrites or halves it accordingly. tryVectorRewritePlan tests one combination
// of opcode and source order; the functions above it in the call chain vary that combination until
// one passes. Callers describe the register pairs in a RegisterPairUsage and receive a
// VectorRewritePlan, which stays a proposal until applyVectorRewritePlan writes it into the
// instruction. splitIntoChannelPairs plans both halves before it builds either, so a refused split
// leaves the instruction as it was.
constexpr std::uint32_t DESC1_NO_SINGLE_PAIR = 1u << 7;

// Selectors x and y become the constant 0, z becomes x, w becomes y.
Swizzle rebaseOntoUpperPair(Swizzle swizzle) {
  // A swizzle holds one 3-bit selector per channel in its low 12 bits. Selectors z, w, z, w (2, 3,
  // 2, 3) become x, y, x, y (0, 1, 0, 1), which name the same lanes once the source's upper-pair
  // flag is set.
  Swizzle out = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    SwizzleSelector s = swizzleSelector(swizzle, c);
    // The caller rebases a source only when no lane of the lower pair is read, so a selector x or
    // y here belongs to a channel outside the read mask and its value does not matter.
    if (s < 2) s = 4;
    else if (s < 4) s -= 2;
    out |= s << (3 * c);
  }
  // Bits above the four selectors are carried over unchanged.
  return out | (swizzle & ~0xFFFu);
}

bool hasLower(ChannelMask m) { return (m & 3) != 0; }
bool hasUpper(ChannelMask m) { return (m & 12) != 0; }

// Every opcode but the plain multiply-add maps to the plain one, so callers first check that they
// hold one of the two multiply-adds.
std::uint32_t otherMultiply(std::uint32_t opcode) {
  return opcode == HwOpcode::VECTOR_MULTIPLY_ADD ? HwOpcode::VECTOR_MULTIPLY_ADD_NARROW : HwOpcode::VECTOR_MULTIPLY_ADD;
}

// Instructions that get a second attempt with allowUpper set, which moves a source read from z and
// w alone to the upper-pair flag even where the opcode could read both pairs.
bool isReplicatedOrWide(BackendState* state, const HwInstruction* inst) {
  return (inst->opcode == HwOpcode::VECTOR_TEST && isReplicatedScalarForm(state, inst->opcode, inst)) ||
         inst->opcode == HwOpcode::VECTOR_TEST_MASK;
}

// Whether source k is a vector of 32-bit channel records held in registers and read, through
// `swizzle` under `mask`, in both register pairs. Its records are grouped into consecutive
// registers, and a position that does not read a source from both pairs reaches only the
// first two of them: such a source must not be planned there.
bool readsRecordRegistersOfBothPairs(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                     Swizzle swizzle, ChannelMask mask) {
  // The first argument of such a source is just a marker; the argument after it is the first
  // record, and its register type stands for the whole group.
  if (inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType != REG_IMMEDIATE_VECTOR) return false;
  if (vectorParams(state, inst)[VP_FORMAT + k] != FORMAT_WORD) return false;
  const std::uint32_t record = inst->sources[VECTOR_SOURCE_ARGUMENTS * k + 1].registerType;
  if (record == REG_BLOCK_LOCAL || record == REG_IMMEDIATE || record == REG_IMMEDIATE_VECTOR) return false;
  const ChannelMask m = getSwizzleSourceChannels(swizzle, mask);
  return hasLower(m) && hasUpper(m);
}

}  // namespace

// Tests one opcode and one source order. Masks, swizzles, upper flags and usage entries arrive in
// the instruction's current source order, while the plan holds them in the order after the
// exchange. The instruction is not changed, and the plan is written only on success, so callers
// can chain attempts on the same plan.
bool tryVectorRewritePlan(BackendState* state, const HwInstruction* inst, const ChannelMask* masks,
                          std::uint32_t opcode, bool allowUpper, bool exchange, const RegisterPairUsage* usage,
                          const Swizzle* swizzles, const Swizzle* producerSwizzles, const std::uint32_t* upperFlags,
                          VectorRewritePlan* plan) {
  if (inst->destinationCount > 5) raiseVectorInternalError(state);
  bool anyPlain = false;
  bool anyUpper = false;
  // The pairs demanded by destinations and sources are gathered in the same two flags, because the
  // check at the end compares them together.
  for (std::uint32_t d = 0; d < usage->count && d < 5; ++d) {
    if (usage->entries[d].exempt) continue;
    anyPlain = anyPlain || usage->entries[d].pair == 0;
    anyUpper = anyUpper || usage->entries[d].pair == 1;
  }
  if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    if (inst->destinationCount < 2) raiseVectorInternalError(state);
    // This opcode is accepted only when its second destination takes no part in the pair
    // constraints.
    if (usage->entries[1].exempt == 0) return false;
  }
  const std::uint32_t sourceCount = getVectorSourceCount(state, inst);
  if (sourceCount > 4) raiseVectorInternalError(state);
  // The descriptor and the source masks below belong to the candidate opcode, which may differ
  // from the one the instruction has now.
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, opcode);
  VectorRewritePlan out{};
  out.opcode = opcode;
  out.exchange = exchange ? 1 : 0;
  // Positions beyond the source count keep the identity swizzle and a zero flag.
  for (std::uint32_t k = 0; k < 4; ++k) {
    out.swizzles[k] = SWIZZLE_XYZW;
    out.producerSwizzles[k] = SWIZZLE_XYZW;
  }
  ChannelMask orderedMasks[4] = {};
  for (std::uint32_t k = 0; k < sourceCount; ++k) {
    // k is the position in the new order and from the position the source has now. With an
    // exchange, k = 0 takes source 1, k = 1 takes source 0, and sources 2 and 3 stay.
    const std::uint32_t from = exchange && k < 2 ? 1 - k : k;
    orderedMasks[k] = masks[from];
    out.swizzles[k] = swizzles[from];
    out.upperFlags[k] = upperFlags[from];
    out.producerSwizzles[k] = producerSwizzles[k];
    // A pair constraint belongs to the value and travels with it, whereas the opcode's source
    // masks are tested at the new position k.
    const RegisterPairUsage::Entry& e = usage->entries[5 + from];
    // The exchange may not move such a source to where it would be read from one pair.
    if (e.exempt != 0 && from != k && !((getVectorOpcodeSourceMask(opcode) >> k) & 1) &&
        readsRecordRegistersOfBothPairs(state, inst, from, out.swizzles[k], masks[from]))
      return false;
    if (e.exempt == 0) {
      // A trailing source of the candidate opcode cannot be one that is tied to a register pair.
      if ((getVectorOpcodeTrailingSourceMask(opcode) >> k) & 1) return false;
      if (e.pair == 0) {
        ChannelMask m = getSwizzleSourceChannels(out.swizzles[k], masks[from]);
        // A flagged source already names its lanes relative to the upper pair, so its swizzle may
        // reach x and y only. Shifting turns mask 3 (x, y) into 12 (z, w), the lanes really read.
        if (out.upperFlags[k]) {
          if (hasUpper(m)) raiseVectorInternalError(state);
          m <<= 2;
        }
        const bool bothPairsAllowed = (getVectorOpcodeSourceMask(opcode) >> k) & 1;
        // Pair 0 does not force the lower half of the register: it asks that one pair be enough.
        // Reads from both pairs need an opcode that allows them at this position. Reads from z and
        // w alone are rebased and flagged: selectors z, w with mask 12 become x, y with the flag
        // set. An opcode that can read both pairs keeps the original swizzle unless allowUpper is
        // set.
        if (hasLower(m) && hasUpper(m)) {
          if (out.upperFlags[k]) raiseVectorInternalError(state);
          if (!bothPairsAllowed) return false;
        } else if (hasUpper(m) && !out.upperFlags[k] && (allowUpper || !bothPairsAllowed)) {
          out.swizzles[k] = rebaseOntoUpperPair(out.swizzles[k]);
          out.upperFlags[k] = 1;
        }
        anyPlain = true;
      } else if (e.pair == 1) {
        anyUpper = true;
      }
      if ((d.flags1 & DESC1_NO_SINGLE_PAIR) && e.pair != 0) return false;
    }
  }

  // The instruction's own modifiers at their new positions.
  const std::uint32_t* p = vectorParams(state, inst);
  // The inner opcode is looked up just for the test opcodes; for others 0 is passed on.
  const std::uint32_t inner =
      opcode >= HwOpcode::VECTOR_TEST && opcode <= HwOpcode::VECTOR_TEST_BYTE_MASK ? getInnerOpcode(state, inst) : 0;
  const ModifierPositions allowed = modifierPositionsOf(opcode, inner);
  for (std::uint32_t k = 0; k < sourceCount; ++k) {
    const std::uint32_t from = exchange && k < 2 ? 1 - k : k;
    // Negate and absolute parameters alternate, hence the stride of two. A modifier moves with its
    // source, so an exchange fails if the new position cannot carry it.
    if (p[VP_NEGATE + 2 * from] && !((allowed.negate >> k) & 1)) return false;
    if (p[VP_ABSOLUTE + 2 * from] && !((allowed.absolute >> k) & 1)) return false;
  }
  // The masks were reordered along with the swizzles, so each swizzle is checked against the
  // channels its own source is read for.
  if (!checkSwizzlesSupported(state, opcode, inst, orderedMasks, out.swizzles)) return false;
  // Mixing operands of pair 0 and pair 1 in one instruction is left to moves and to opcodes with
  // one of these descriptor flags.
  if (!hasDescriptorFlag24Or25(opcode) && opcode != HwOpcode::VECTOR_MOVE && anyPlain && anyUpper) return false;
  *plan = out;
  return true;
}

// The current order is tried first, so sources are exchanged only when that is needed. Whether
// they may be exchanged is judged by the instruction's present opcode, not by the candidate.
bool tryPlanWithCommute(BackendState* state, const HwInstruction* inst, std::uint32_t opcode, bool allowUpper,
                        const ChannelMask* masks, const RegisterPairUsage* usage, const Swizzle* swizzles,
                        const Swizzle* producerSwizzles, const std::uint32_t* upperFlags, VectorRewritePlan* plan) {
  if (tryVectorRewritePlan(state, inst, masks, opcode, allowUpper, false, usage, swizzles, producerSwizzles,
                           upperFlags, plan))
    return true;
  return isCommutableVectorOpcode(inst) && tryVectorRewritePlan(state, inst, masks, opcode, allowUpper, true, usage,
                                                                swizzles, producerSwizzles, upperFlags, plan);
}

// Handles a source whose two needed lanes lie in different pairs by proposing a copy that gathers
// them at its start. The copy's swizzle goes to producerSwizzles and the matching read to
// swizzles; nothing is built here, so the plan is right only once the caller has made that copy.
bool tryPlanWithPackedProducers(BackendState* state, const HwInstruction* inst, std::uint32_t opcode, bool allowUpper,
                                const ChannelMask* masks, const RegisterPairUsage* usage, const Swizzle* swizzles,
                                const Swizzle* producerSwizzles, const std::uint32_t* upperFlags,
                                VectorRewritePlan* plan) {
  const std::uint32_t sourceCount = getVectorSourceCount(state, inst);
  Swizzle proposed[4] = {};
  Swizzle producers[4] = {};
  for (std::uint32_t k = 0; k < 4; ++k) {
    proposed[k] = k < sourceCount ? swizzles[k] : SWIZZLE_XYZW;
    producers[k] = k < sourceCount ? producerSwizzles[k] : SWIZZLE_XYZW;
  }
  const std::uint32_t* p = vectorParams(state, inst);
  for (std::uint32_t k = 0; k < sourceCount; ++k) {
    const RegisterPairUsage::Entry& e = usage->entries[5 + k];
    if (e.exempt != 0 || e.pair != 0) continue;
    ChannelMask m = getSwizzleSourceChannels(swizzles[k], masks[k]);
    if (upperFlags[k]) {
      if (hasUpper(m)) raiseVectorInternalError(state);
      m <<= 2;
    }
    // Just two lanes fit one register pair after packing; other counts keep their proposed
    // swizzle.
    if (__builtin_popcount(m) != 2) continue;
    const HwArgument& head = inst->sources[VECTOR_SOURCE_ARGUMENTS * k];
    if (head.registerType == REG_IMMEDIATE_VECTOR) continue;
    std::uint32_t index = 0;
    const HwInstruction* producer = findDefiningInstruction(state, head.registerType, head.registerNumber, &index);
    if (producer == nullptr || producer->opcode != HwOpcode::LOAD_MARKER) continue;
    Swizzle swizzle = SWIZZLE_XYZW;
    Swizzle produced = SWIZZLE_XYZW;
    std::uint32_t i = 0;
    // i numbers the reading channels in order. If channels y and w read lanes x and z, the copy
    // selects x into its lane 0 and z into its lane 1, and the instruction then reads lane 0 for y
    // and lane 1 for w: lanes 0 and 2 became 0 and 1, both in the lower pair.
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (!((masks[k] >> c) & 1)) continue;
      swizzle = (swizzle & ~(7u << (3 * c))) | (i << (3 * c));
      produced = (produced & ~(7u << (3 * i))) | (swizzleSelector(p[VP_SWIZZLE + k], c) << (3 * i));
      ++i;
    }
    proposed[k] = swizzle;
    producers[k] = produced;
  }
  return tryVectorRewritePlan(state, inst, masks, opcode, allowUpper, false, usage, proposed, producers, upperFlags,
                              plan);
}

// Packing comes last because it costs an extra copy, and it is skipped for callers that cannot
// make one.
bool tryPlanWithCommuteOrPacking(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                 bool allowUpper, bool allowPacking, const ChannelMask* masks,
                                 const RegisterPairUsage* usage, const Swizzle* swizzles,
                                 const Swizzle* producerSwizzles, const std::uint32_t* upperFlags,
                                 VectorRewritePlan* plan) {
  if (tryPlanWithCommute(state, inst, opcode, allowUpper, masks, usage, swizzles, producerSwizzles, upperFlags, plan))
    return true;
  return allowPacking && tryPlanWithPackedProducers(state, inst, opcode, allowUpper, masks, usage, swizzles,
                                                    producerSwizzles, upperFlags, plan);
}

bool findVectorRewritePlan(BackendState* state, bool allowOtherOpcodes, const HwInstruction* inst, bool allowPacking,
                           const ChannelMask* masks, const RegisterPairUsage* usage, const Swizzle* swizzles,
                           const Swizzle* producerSwizzles, const std::uint32_t* upperFlags, VectorRewritePlan* plan) {
  const std::uint32_t op = inst->opcode;
  auto attempt = [&](std::uint32_t opcode, bool allowUpper) {
    return tryPlanWithCommuteOrPacking(state, inst, opcode, allowUpper, allowPacking, masks, usage, swizzles,
                                       producerSwizzles, upperFlags, plan);
  };
  // The attempts run from the least to the most intrusive: the own opcode, the own opcode with
  // upper-pair reads, the other multiply-add, and finally the alternative opcodes. The first
  // success ends the search.
  if (attempt(op, false)) return true;
  if (isReplicatedOrWide(state, inst) && attempt(op, true)) return true;
  if ((op == HwOpcode::VECTOR_MULTIPLY_ADD || op == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW) &&
      attempt(otherMultiply(op), false))
    return true;
  if (!allowOtherOpcodes) return false;
  const ChannelMask written = inst->writeMasks[0];
  // The narrow form is considered only when channel w is not written: a write mask of 7 qualifies,
  // 8 or more does not.
  if (op == HwOpcode::VECTOR_DOT_PRODUCT_3 && (written & ~7u) == 0)
    return attempt(HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW, false);
  // Opcode 156 is tried in exchanged order alone: the negated source 0, which must be free of pair
  // constraints, moves to position 1, and the constrained source 1 moves to position 0.
  if (op == HwOpcode::VECTOR_ADD && (written & ~7u) == 0 && usage->entries[5].exempt != 0 &&
      usage->entries[6].exempt == 0 && vectorParams(state, inst)[VP_NEGATE] != 0)
    return tryVectorRewritePlan(state, inst, masks, 156, false, true, usage, swizzles, producerSwizzles, upperFlags,
                                plan);
  return false;
}

// Which register pair each source of a vector instruction beside block-local operands is
// read from. An instruction with a block-local result is issued whole, not halved by
// register pairs: a 32-bit source in an ordinary register is then read from one pair (the
// upper one through its upper-pair flag), unless the opcode reads that source from both.
// Otherwise the halving by register pairs after the allocation places the sources, and
// no source takes part here. Block-local sources and 16-bit sources, which fit one pair,
// never do; nor do destinations, whose channels the swizzles already name.
namespace {

// Everything starts exempt, and destinations stay so. Clearing both fields of a source's entry
// makes it take part with pair 0, which lets the planner choose either pair through the upper-pair
// flag.
RegisterPairUsage blockLocalPairUsage(const SlotFormatList* list) {
  RegisterPairUsage usage{};
  usage.count = list->destinationCount < 5 ? list->destinationCount : 5;
  for (RegisterPairUsage::Entry& e : usage.entries) e.exempt = 1;
  bool whole = false;
  for (std::uint32_t d = 0; d < list->destinationCount && d < SLOT_FORMAT_MAX; ++d)
    whole = whole || list->destinations[d].blockLocal;
  if (!whole) return usage;
  for (std::uint32_t k = 0; k < list->sourceCount && k < SLOT_FORMAT_MAX; ++k) {
    const SlotFormat& slot = list->sources[k];
    if (!slot.blockLocal && slot.format == FORMAT_WORD) usage.entries[5 + k] = {0, 0};
  }
  return usage;
}

}  // namespace

// The list must describe exactly the instruction's sources. The choice may be used only after a
// true result: when the fallback below fails, it still holds the opcode that was turned down.
bool findVectorEncoding(BackendState* state, bool alternativeForms, const HwInstruction* inst,
                        const ChannelMask* masks, const SlotFormatList* list, const Swizzle* swizzles,
                        VectorEncodingChoice* choice) {
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > 4 || list->sourceCount != count) raiseVectorInternalError(state);
  const RegisterPairUsage usage = blockLocalPairUsage(list);
  const std::uint32_t* p = vectorParams(state, inst);
  Swizzle proposed[4] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
  Swizzle producers[4] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
  std::uint32_t upper[4] = {};
  ChannelMask read[4] = {};
  for (std::uint32_t k = 0; k < count; ++k) {
    proposed[k] = swizzles[k];
    read[k] = masks[k];
    upper[k] = (p[VP_UPPER_PAIR] >> k) & 1;
  }
  if (!findVectorRewritePlan(state, alternativeForms, inst, true, read, &usage, proposed, producers, upper, choice))
    return false;
  // An opcode that reads sources from internal registers only is taken where those
  // sources are in block-local registers already: a value still waiting for one may not
  // get it.
  const std::uint32_t trailing = getVectorOpcodeTrailingSourceMask(choice->opcode);
  if (choice->opcode == inst->opcode || trailing == 0) return true;
  for (std::uint32_t k = 0; k < count; ++k) {
    // The choice is not applied yet, so a position in the new order is traced back to the source
    // that the instruction holds there now.
    const std::uint32_t from = choice->exchange != 0 && k < 2 ? 1 - k : k;
    if (((trailing >> k) & 1) != 0 && inst->sources[VECTOR_SOURCE_ARGUMENTS * from].registerType != REG_BLOCK_LOCAL)
      return tryPlanWithCommuteOrPacking(state, inst, inst->opcode, false, true, read, &usage, proposed, producers,
                                         upper, choice);
  }
  return true;
}

bool splitVectorInstructionByGroups(BackendState* state, HwInstruction* inst, const SlotFormatList* list,
                                    bool checkOnly, HwInstruction** first, HwInstruction** second) {
  // Each half writes one register pair, whatever its result: its 32-bit ordinary sources
  // are read from one pair each. Dot products and the replicated operations read their
  // sources whole in either half.
  RegisterPairUsage usage{};
  // The single destination is exempt as well; which pair a half writes follows from the split
  // itself.
  usage.count = 1;
  for (RegisterPairUsage::Entry& e : usage.entries) e.exempt = 1;
  if (!halvesKeepSources(inst->opcode))
    for (std::uint32_t k = 0; k < list->sourceCount && k < SLOT_FORMAT_MAX; ++k)
      if (!list->sources[k].blockLocal && list->sources[k].format == FORMAT_WORD) usage.entries[5 + k] = {0, 0};
  // The halves go through locals because first and second may be null here, while
  // splitIntoChannelPairs writes its outputs without a test. With checkOnly both outputs are set
  // to null.
  HwInstruction* a = nullptr;
  HwInstruction* b = nullptr;
  if (!splitIntoChannelPairs(state, inst, &usage, checkOnly, &a, &b)) return false;
  if (first != nullptr) *first = a;
  if (second != nullptr) *second = b;
  return true;
}

void applyVectorEncoding(BackendState* state, HwInstruction* inst, const VectorEncodingChoice* choice) {
  applyVectorRewritePlan(state, inst, choice);
}

// The order matters: the opcode comes first, then the exchange, and the swizzles last, since the
// plan lists them by new position and an exchange afterwards would undo the match.
void applyVectorRewritePlan(BackendState* state, HwInstruction* inst, const VectorRewritePlan* plan) {
  if (inst->opcode != plan->opcode) changeOpcodeKeepingParams(state, inst, plan->opcode);
  if (plan->exchange) swapVectorSources(state, inst, 0, inst, 1);
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  for (std::uint32_t k = 0; k < count && k < 4; ++k) {
    p[VP_SWIZZLE + k] = plan->swizzles[k];
    // The bit is cleared as well as set, so that a flag left from the old form or the old source
    // order does not survive.
    if (plan->upperFlags[k]) p[VP_UPPER_PAIR] |= 1u << k;
    else p[VP_UPPER_PAIR] &= ~(1u << k);
  }
}

bool planChannelPairRewrite(BackendState* state, const HwInstruction* inst, bool shiftSwizzles,
                            const RegisterPairUsage* usage, std::uint32_t c, VectorRewritePlan* plan,
                            bool sameOpcode) {
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  // With write mask 13 (x, z, w), c = 0 gives 1 and c = 2 gives 3. The result is always expressed
  // in lanes x and y, whichever pair is planned.
  const ChannelMask pair = (inst->writeMasks[0] >> c) & 3;
  if (pair == 0) return true;
  const std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > 4) raiseVectorInternalError(state);
  Swizzle swizzles[4] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
  Swizzle producers[4] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
  std::uint32_t upper[4] = {};
  ChannelMask masks[4] = {};
  std::uint32_t needed[5] = {pair, 0, 0, 0, 0};
  for (std::uint32_t k = 0; k < count; ++k) {
    // For c = 2 the shift by 6 bits brings the selectors of z and w down to x and y. The identity
    // swizzle then starts with z, w, which the planner can turn into x, y with the upper-pair
    // flag.
    swizzles[k] = shiftSwizzles ? p[VP_SWIZZLE + k] >> (3 * c) : p[VP_SWIZZLE + k];
    upper[k] = (p[VP_UPPER_PAIR] >> k) & 1;
    std::uint32_t lanes = 0;
    getSourceReadChannelsForMask(state, inst, VECTOR_SOURCE_ARGUMENTS * k, needed, &lanes, nullptr);
    masks[k] = lanes;
  }
  if (tryPlanWithCommute(state, inst, inst->opcode, false, masks, usage, swizzles, producers, upper, plan)) return true;
  if (isReplicatedOrWide(state, inst) &&
      tryPlanWithCommute(state, inst, inst->opcode, true, masks, usage, swizzles, producers, upper, plan))
    return true;
  if (sameOpcode ||
      (inst->opcode != HwOpcode::VECTOR_MULTIPLY_ADD && inst->opcode != HwOpcode::VECTOR_MULTIPLY_ADD_NARROW))
    return false;
  const std::uint32_t other = otherMultiply(inst->opcode);
  if (!tryPlanWithCommute(state, inst, other, false, masks, usage, swizzles, producers, upper, plan)) return false;
  // The halves are planned after the block-local allocation, which gave internal registers
  // only to the sources that needed them then: the narrow multiply-add, which reads its
  // trailing sources from internal registers alone, serves only where they already are.
  const std::uint32_t trailing = getVectorOpcodeTrailingSourceMask(other);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (((trailing >> k) & 1) == 0) continue;
    // The exchange is still pending, so the register type is looked up at the source's present
    // position. A false return here leaves the refused plan in place, and callers must ignore it.
    const std::uint32_t from = plan->exchange != 0 && k < 2 ? 1 - k : k;
    if (inst->sources[VECTOR_SOURCE_ARGUMENTS * from].registerType != REG_BLOCK_LOCAL) return false;
  }
  return true;
}

bool halvesKeepSources(std::uint32_t opcode) {
  // Both tests are inclusive ranges and depend on these opcodes being numbered consecutively.
  return (opcode >= HwOpcode::VECTOR_DOT_PRODUCT && opcode <= HwOpcode::VECTOR_DOT_PRODUCT_3) ||
         (opcode >= HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT && opcode <= HwOpcode::VECTOR_EXP2);
}

// Returns false for opcodes it does not know how to halve. A dry run answers the same question but
// leaves the output pointers untouched. After a real split the old instruction is no longer usable
// as it stands and the caller places the halves and removes it.
bool splitIntoChannelPairs(BackendState* state, HwInstruction* inst, const RegisterPairUsage* usage, bool dryRun,
                           HwInstruction** first, HwInstruction** second, bool sameOpcode) {
  const std::uint32_t op = inst->opcode;
  const ChannelMask w = inst->writeMasks[0];
  bool general = (op >= HwOpcode::VECTOR_MULTIPLY_ADD && op <= HwOpcode::VECTOR_FRACTION) ||
                 (op >= HwOpcode::VECTOR_GRADIENT_X && op <= HwOpcode::VECTOR_MAXIMUM) || op == HwOpcode::VECTOR_MOVE ||
                 op == HwOpcode::VECTOR_SELECT || op == HwOpcode::VECTOR_TEST_MASK ||
                 op == HwOpcode::OPCODE_194_UNNAMED || op == HwOpcode::OPCODE_198_UNNAMED ||
                 op == HwOpcode::OPCODE_200_UNNAMED || (op == HwOpcode::OPCODE_174_UNNAMED && (w & 12) == 0);
  const bool direct = halvesKeepSources(op);
  if (!general && !direct) return false;

  // One two-channel plan and a move that shifts its result into the upper pair. The move
  // keeps the upper lanes of the plan's temporary, which holds only the lower pair: not for a
  // result that keeps lanes of an older value.
  const bool keepsLanes = inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr;
  // Both pairs must write matching lanes: 15 (3 and 3) and 5 (1 and 1) qualify, 7 (3 and 1) does
  // not.
  if (general && !keepsLanes && (w & 3) != 0 && (w >> 2) != 0 && (w & 3) == (w >> 2)) {
    const std::uint32_t* p = vectorParams(state, inst);
    bool repeats = true;
    for (std::uint32_t k = 0; k < getVectorSourceCount(state, inst); ++k) {
      const Swizzle s = p[VP_SWIZZLE + k];
      // Each written upper channel must read what its lower partner reads. With mask 15, the
      // swizzle x, z, x, z passes, as z and w would only repeat the results of x and y.
      if ((w & 1) && swizzleSelector(s, 0) != swizzleSelector(s, 2)) repeats = false;
      if ((w & 2) && swizzleSelector(s, 1) != swizzleSelector(s, 3)) repeats = false;
    }
    VectorRewritePlan plan{};
    if (repeats && planChannelPairRewrite(state, inst, true, usage, 0, &plan, sameOpcode)) {
      if (dryRun) return true;
      HwInstruction* copy = nullptr;
      // The zero second mask asks for no second copy, so no output pointer is needed for it.
      splitInstructionByChannels(state, inst, w & 3, &copy, 0, nullptr);
      applyVectorRewritePlan(state, copy, &plan);
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::VECTOR_MOVE);
      copyPredicate(state, move, copy);
      // The final destination moves to the move instruction before the copy is redirected to a
      // temporary below; in the other order the destination would be lost.
      transferDestinationArgument(state, move, 0, copy, 0);
      move->writeMasks[0] = w & 12;
      move->liveMasks[0] = inst->liveMasks[0];
      std::uint32_t* q = vectorParams(state, move);
      q[VP_SWIZZLE] = SWIZZLE_XYZW;
      q[VP_FORMAT] = FORMAT_WORD;
      // With mask 15, the copy computes x and y into the temporary, and the move writes them again
      // as z and w while x and y come through its preserved source.
      q[VP_CHANNEL_OFFSET] = 2;
      const std::uint32_t t = newTemporary(state);
      setDestinationRegister(state, copy, 0, REG_TEMPORARY, t, FORMAT_WORD);
      HwArgument temp = copy->destinations[0];
      setPreservedSource(state, move, 0, &temp);
      setSourceArgument(state, move, 0, &temp);
      // Asked only after the move has its masks and its preserved source.
      copy->liveMasks[0] = getDestinationPassThroughChannels(state, move, 0);
      *first = copy;
      *second = move;
      return true;
    }
  }

  // Two plans, one per channel pair.
  const bool shift = general;
  VectorRewritePlan lower{};
  VectorRewritePlan upper{};
  // A pair that is not written counts as planned, yet its plan stays zero-filled. These flags keep
  // such an empty plan from being applied.
  bool hasLowerPlan = false;
  bool hasUpperPlan = false;
  if ((w & 3) != 0) hasLowerPlan = true;
  if ((w & 12) != 0) hasUpperPlan = true;
  if (!planChannelPairRewrite(state, inst, shift, usage, 0, &lower, sameOpcode)) return false;
  if (!planChannelPairRewrite(state, inst, shift, usage, 2, &upper, sameOpcode)) return false;
  if (dryRun) return true;
  HwInstruction* a = nullptr;
  HwInstruction* b = nullptr;
  splitInstructionByChannels(state, inst, w & 3, &a, w & 12, &b);
  if (a && hasLowerPlan) applyVectorRewritePlan(state, a, &lower);
  if (b && hasUpperPlan) {
    applyVectorRewritePlan(state, b, &upper);
    // The upper half was planned as if it wrote x and y, so the offset of 2 is what makes its
    // results match channels z and w.
    vectorParams(state, b)[VP_CHANNEL_OFFSET] = 2;
  }
  *first = a;
  *second = b;
  return true;
}

bool commuteFirstTwoSources(BackendState* state, HwInstruction* inst, bool checkSwizzles) {
  return commuteVectorSources(state, inst, 0, 1, checkSwizzles);
}

}  // namespace vorna
