// Dual issue: building the VDUAL instruction (opcode 186) of an accepted pair from the two
// instructions, their classification records and the plan.
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/vector/VectorSources.h"
#include "vector/dual/DualIssue.h"

namespace vorna {

namespace {

// Merges an accepted pair into one VDUAL instruction by moving operands out of the two
// instructions. buildDualIssueInstruction settles which is primary and which supplies the first
// destination, writes the parameter words, takes the destinations, then has placeDualIssueSources
// fill the sources of each role. That order matters: source placement reads parameter words
// written earlier and claims owner words that must start unassigned. There is no failure result,
// so a pair that does not fit the plan raises an internal error.
constexpr std::uint32_t GROUP_WIDTH = 4;
// Channel masks have one bit per channel with x lowest, so xyz is 7 and w alone is 8.
constexpr std::uint32_t CHANNEL_X = 1;
constexpr std::uint32_t CHANNEL_W = 8;

// Tests a range of opcode numbers, so an opcode numbered between these two is treated as reading a
// single channel as well.
bool isSingleSourceChannelOpcode(std::uint32_t op) {
  return op >= HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT && op <= HwOpcode::VECTOR_EXP2;
}

// The write mask the destination of the instruction is written with in the VDUAL form:
// what the hardware grants for its own mask, which must cover it and may not reach a live
// channel beyond it.
std::uint32_t grantedWriteMask(BackendState* state, HwInstruction* inst, std::uint32_t d) {
  const std::uint32_t own = inst->writeMasks[d];
  const std::int32_t reported = getVectorOperandChannelMask(state, inst, d, own);
  // A negative answer means no mask was reported, and the instruction's own mask stands.
  const std::uint32_t granted = reported < 0 ? own : static_cast<std::uint32_t>(reported);
  if ((granted & own) != own) raiseVectorInternalError(state);
  // With own mask 3 and granted mask 7, channel 4 gets overwritten too, which is acceptable only
  // while it is not live.
  if ((granted & ~own & inst->liveMasks[d]) != 0) raiseVectorInternalError(state);
  return granted;
}

// Destination `to` of the VDUAL instruction takes over destination `from` of the instruction.
void takeDestination(BackendState* state, HwInstruction* vdual, std::uint32_t to, HwInstruction* inst,
                     std::uint32_t from, std::uint32_t writeMask) {
  transferDestinationArgument(state, vdual, to, inst, from);
  // Either the array or its entry can be null; then no older value passes through the unwritten
  // channels and there is nothing to move.
  if (inst->preservedSources != nullptr && inst->preservedSources[from] != nullptr)
    movePreservedSource(state, vdual, to, inst, from);
  vdual->writeMasks[to] = writeMask;
  vdual->liveMasks[to] = inst->liveMasks[from];
}

// One group of four destinations of the wide form.
void takeDestinationGroup(BackendState* state, HwInstruction* vdual, std::uint32_t first, HwInstruction* inst,
                          bool granted) {
  // Always fills four places: an instruction with one destination and `first` 4 takes place 4 and
  // leaves 5, 6 and 7 cleared with zero masks.
  for (std::uint32_t d = 0; d < GROUP_WIDTH; ++d) {
    if (d >= inst->destinationCount) {
      clearDestination(state, vdual, first + d);
      vdual->writeMasks[first + d] = 0;
      vdual->liveMasks[first + d] = 0;
      continue;
    }
    const std::uint32_t mask = granted ? grantedWriteMask(state, inst, d) : inst->writeMasks[d];
    takeDestination(state, vdual, first + d, inst, d, mask);
  }
}

bool writesOnlyInternalRegisters(const HwInstruction* inst) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (inst->destinations[d].registerType != REG_BLOCK_LOCAL) return false;
  // An instruction without destinations does not qualify, although the loop found nothing against
  // it.
  return inst->destinationCount != 0;
}

}  // namespace

// Source k of the instruction goes to slot slotList[k], and dualSourceOfSlot turns that slot into
// the VDUAL source index i. The caller must have reset the owner words and set
// DP_PRIMARY_READS_MORE, since both are read here.
void placeDualIssueSources(BackendState* state, HwInstruction* vdual, HwInstruction* inst, const std::uint8_t* slotList,
                           bool threeChannelWidth, DualRole role, const DualIssueOperation* record) {
  if (slotList == nullptr) raiseVectorInternalError(state);
  std::uint32_t* p = vectorParams(state, vdual);
  const bool loadMarker = inst->opcode == HwOpcode::LOAD_MARKER;
  const bool primaryReadsOneSource = p[DP_PRIMARY_READS_MORE] == 0;
  const std::uint32_t code = record->dualOpcode;
  for (std::uint32_t k = 0; k < record->sourceCount && k < DUAL_MAX_OPERATION_SOURCES; ++k) {
    const std::uint32_t slot = slotList[k];
    if (slot == DUAL_SLOT_END) raiseVectorInternalError(state);
    const std::uint32_t i = dualSourceOfSlot(slot);
    // Each VDUAL source can be claimed once, by either role; a second claim would overwrite an
    // operand already moved in.
    if (p[DP_SOURCE_OWNER + i] != DUAL_OWNER_UNASSIGNED) raiseVectorInternalError(state);
    p[DP_SOURCE_OWNER + i] = role;
    // The reverse of the owner word: primary source 1 placed in VDUAL source 2 puts 2 in word 39
    // and the primary role in word 36.
    p[(role == DUAL_ROLE_PRIMARY ? DP_PRIMARY_SOURCE : DP_SECONDARY_SOURCE) + k] = i;

    // What the source reads and how, before its records move.
    // A load marker is a plain move of its one argument, with no vector channel rules.
    std::uint32_t reads = inst->writeMasks[0] & inst->liveMasks[0];
    // A load marker keeps the starting value, the channels it writes that are live.
    if (!loadMarker) getSourceReadChannels(state, inst, k, &reads, nullptr);
    Swizzle swizzle = SWIZZLE_XYZW;
    std::uint32_t upper = 0;
    if (!loadMarker) {
      const std::uint32_t* q = vectorParams(state, inst);
      swizzle = q[VP_SWIZZLE + k];
      upper = (q[VP_UPPER_PAIR] >> k) & 1;
    }
    // Under these two codes w does not count as read, so a mask of 15 becomes 7 and w puts no
    // demand on the swizzle search below.
    if (code == 3 || code == 5) reads &= ~CHANNEL_W;
    // The one channel read moves from w to x: the selector at index 3 becomes the swizzle, and the
    // mask goes from 8 to 1.
    if (isSingleSourceChannelOpcode(inst->opcode)) {
      if (reads != CHANNEL_W) raiseVectorInternalError(state);
      swizzle = swizzleSelector(swizzle, 3);
      reads = CHANNEL_X;
    }
    // The flag changes position with its source: bit k of the instruction becomes bit i here, and
    // the other sources' bits stay.
    p[VP_UPPER_PAIR] = (p[VP_UPPER_PAIR] & ~(1u << i)) | upper << i;

    if (loadMarker) {
      const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * i;
      transferSourceArgument(state, vdual, head, inst, 0);
      p[VP_FORMAT + i] = vdual->sources[head].dataFormat;
      p[VP_NEGATE + 2 * i] = 0;
      p[VP_ABSOLUTE + 2 * i] = 0;
    } else {
      copyVectorSource(state, vdual, i, inst, k, true);
    }
    Swizzle permitted = 0;
    // The encodable swizzles depend on the slot, the width and whether the primary reads one
    // source, so the search result replaces the source's own swizzle.
    if (!findPermittedDualSwizzle(slot, threeChannelWidth, primaryReadsOneSource, swizzle, reads, &permitted))
      raiseVectorInternalError(state);
    p[VP_SWIZZLE + i] = permitted;
  }
}

HwInstruction* buildDualIssueInstruction(BackendState* state, HwInstruction* first, HwInstruction* second,
                                         DualIssueOperation* firstRecord, DualIssueOperation* secondRecord,
                                         const DualIssuePlan* plan) {
  // 1. The roles.
  if (plan->destinationOrder > 1) raiseVectorInternalError(state);
  const bool firstIsPrimary = plan->primaryIsFirst != 0;
  HwInstruction* primary = firstIsPrimary ? first : second;
  HwInstruction* secondary = firstIsPrimary ? second : first;
  const DualIssueOperation* primaryRecord = firstIsPrimary ? firstRecord : secondRecord;
  const DualIssueOperation* secondaryRecord = firstIsPrimary ? secondRecord : firstRecord;
  // Order 2, either, was refused above, so it must be settled before the build. The provider fills
  // the first destination or group and supplies the channel offset. This choice is independent of
  // the roles: with primaryIsFirst 0 and order 1, the second instruction is primary and the first
  // is the provider.
  HwInstruction* provider = plan->destinationOrder == 0 ? primary : secondary;
  HwInstruction* other = plan->destinationOrder == 0 ? secondary : primary;

  // 2. The instruction.
  HwInstruction* vdual = createInstruction(state);
  const bool wide = plan->wide != 0;
  setOpcodeWithDestinations(state, vdual, HwOpcode::VECTOR_TWO_DESTINATION_GROUPS, wide ? 2 * GROUP_WIDTH : 2);
  // In the wide form the second destination group can only be block-local registers.
  if (wide && !writesOnlyInternalRegisters(other)) raiseVectorInternalError(state);
  // Only the first instruction's predicate is kept, so both must already run under the same one.
  copyPredicate(state, vdual, first);

  // 3. The dual-issue words.
  std::uint32_t* p = vectorParams(state, vdual);
  // Must precede source placement, which refuses a source that has an owner; step 6 also finds the
  // unused sources by this value.
  for (std::uint32_t i = 0; i < DUAL_SLOT_COUNT; ++i) p[DP_SOURCE_OWNER + i] = DUAL_OWNER_UNASSIGNED;
  p[DP_PRIMARY_CODE] = primaryRecord->dualOpcode;
  p[DP_PRIMARY_CODE + 1] = 0;
  p[DP_SECONDARY_CODE] = secondaryRecord->dualOpcode;
  p[DP_SECONDARY_CODE + 1] = 0;
  p[DP_SIXTEEN_BIT] = plan->sixteenBit != 0 ? 1 : 0;
  p[DP_THREE_CHANNEL] = plan->threeChannelWidth != 0 ? 1 : 0;
  p[DP_DESTINATION_ORDER] = plan->destinationOrder;
  p[DP_CONFIGURATION] = plan->configuration;
  // Taken from the primary alone, yet it steers the swizzle search for the secondary's sources
  // too.
  p[DP_PRIMARY_READS_MORE] = primaryRecord->sourceCount > 1 ? 1 : 0;
  // A load marker has no vector parameter words to read an offset from.
  if (provider->opcode == HwOpcode::LOAD_MARKER) {
    p[VP_CHANNEL_OFFSET] = 0;
  } else {
    if (getOpcodeDescriptor(state, provider->opcode).paramClass != VECTOR_PARAM_CLASS) raiseVectorInternalError(state);
    p[VP_CHANNEL_OFFSET] = vectorParams(state, provider)[VP_CHANNEL_OFFSET];
  }

  // 4. The destinations.
  if (!wide) {
    if (provider->destinationCount == 0 || other->destinationCount == 0) raiseVectorInternalError(state);
    takeDestination(state, vdual, 0, provider, 0, grantedWriteMask(state, provider, 0));
    // Only the provider's write mask is widened to what the hardware grants; the other instruction
    // keeps its own.
    takeDestination(state, vdual, 1, other, 0, other->writeMasks[0]);
  } else {
    takeDestinationGroup(state, vdual, 0, provider, true);
    takeDestinationGroup(state, vdual, GROUP_WIDTH, other, false);
  }

  // 5. The sources.
  const std::uint32_t primarySources = primaryRecord->sourceCount;
  placeDualIssueSources(state, vdual, primary, primarySlotList(primarySources, plan->configuration),
                        plan->threeChannelWidth != 0, DUAL_ROLE_PRIMARY, primaryRecord);
  // The secondary's slots depend on how many sources the primary reads as well as on its own
  // count.
  placeDualIssueSources(state, vdual, secondary,
                        secondarySlotList(primarySources, secondaryRecord->sourceCount, plan->configuration),
                        plan->threeChannelWidth != 0, DUAL_ROLE_SECONDARY, secondaryRecord);

  // 6. Sources no operation reads hold a constant.
  for (std::uint32_t i = 0; i < DUAL_SLOT_COUNT; ++i) {
    // Whatever neither role claimed gets an owner here, so no source leaves unassigned.
    if (p[DP_SOURCE_OWNER + i] != DUAL_OWNER_UNASSIGNED) continue;
    resetSourceArgument(state, vdual, VECTOR_SOURCE_ARGUMENTS * i);
    p[VP_SWIZZLE + i] = SWIZZLE_XYZW;
    p[VP_FORMAT + i] = 0;
    p[DP_SOURCE_OWNER + i] = DUAL_OWNER_CONSTANT;
  }
  return vdual;
}

}  // namespace vorna
