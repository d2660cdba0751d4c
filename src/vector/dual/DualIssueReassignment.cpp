// Dual issue: moving a value into an internal register (register type 7) so that a VDUAL
// slot can read it or its destination 1 can write it. Every reassignment runs twice: a
// check run that asks each affected instruction and records the reorderings that
// instructions which must keep their order would need, then an apply run that rewrites.
// Also the renumbering of a value already held in an internal register, the cache of free
// internal registers and the recording of ordering moves.
#include "machine/ArgumentQueries.h"
#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BlockLocalRegisters.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionLinks.h"
#include "machine/InstructionPosition.h"
#include "machine/InternalRegisterLiveness.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterUseSet.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "vector/dual/DualIssue.h"

namespace vorna {

namespace {

constexpr std::uint32_t OPCODE_JOIN = 3;
// The values a VDUAL instruction reads or writes through internal registers are also named
// by their producers and readers, ordinary vector instructions whose operand fields count
// in register pairs: only the even internal registers can be named there (each a group of
// four 32-bit registers in the wide numbering).
constexpr std::uint32_t NAMEABLE_GROUPS_WIDE = 0x0F0F0F0Fu;
constexpr std::uint32_t OPCODE_FLAG0_BIT5 = 1u << 5;
constexpr std::uint32_t OPCODE_FLAG0_BIT6 = 1u << 6;
constexpr std::uint32_t FREE_CACHE_VALID = 0x80000000u;
constexpr SwizzleSelector CONSTANT_ZERO = 4;

const HwOpcodeDescriptor& descriptorOf(BackendState* state, const HwInstruction* inst) {
  return getOpcodeDescriptor(state, inst->opcode);
}

std::uint32_t positionOf(const HwInstruction* inst) { return static_cast<std::uint32_t>(instructionPosition(inst)); }

// The cached register sets of an instruction are rebuilt on their next use.
void dropSet(BackendState* state, RegisterUseSet** set) {
  if (*set == nullptr) return;
  clearRegisterUseSet(state, *set);
  freeBackendBlock(state, *set);
  *set = nullptr;
}
void dropReadSets(BackendState* state, HwInstruction* inst) {
  if (DualIssueInfo* info = getDualIssueInfo(inst)) {
    dropSet(state, &info->reads);
    dropSet(state, &info->compareSet);
  }
}
void dropWrittenSet(BackendState* state, HwInstruction* inst) {
  if (DualIssueInfo* info = getDualIssueInfo(inst)) dropSet(state, &info->writes);
}

// Whether vector source k can encode the swizzle for the channels it reads.
std::uint32_t swizzleEncodable(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t swizzle) {
  ChannelMask read = 0;
  getSourceReadChannels(state, inst, k, &read, nullptr);
  return findSupportedSwizzle(state, inst, inst->opcode, k, swizzle, read, nullptr) ? 1 : 0;
}
constexpr BlockLocalServices INTERNAL_REGISTER_SERVICES{&swizzleEncodable, nullptr};

// The position an instruction will stand at once its pending ordering move is carried out;
// false for a move that leaves it nowhere definite. `atEnd` marks a move to the block's end.
bool effectivePosition(const HwInstruction* inst, std::uint32_t* position, bool* atEnd) {
  *atEnd = false;
  const DualIssueInfo* info = getDualIssueInfo(inst);
  if (info == nullptr || info->moveAnchor == nullptr) {
    *position = positionOf(inst);
    return true;
  }
  switch (info->moveKind) {
    case DUAL_MOVE_AFTER_ANCHOR:
      if (info->moveAnchor == inst) return false;
      *position = positionOf(info->moveAnchor) + 1;
      return true;
    case DUAL_MOVE_BEFORE_ANCHOR:
      if (info->moveAnchor == inst) return false;
      *position = positionOf(info->moveAnchor);
      return true;
    case DUAL_MOVE_TO_START:
      if (info->moveAnchor != inst) return false;
      *position = 0;
      return true;
    case DUAL_MOVE_TO_END:
      if (info->moveAnchor != inst) return false;
      *atEnd = true;
      return true;
    default:
      return false;
  }
}

// Whether a pending ordering move leaves the instruction where it stands.
bool keepsItsPlace(const HwInstruction* inst) {
  const DualIssueInfo* info = getDualIssueInfo(inst);
  if (info == nullptr || info->moveAnchor == nullptr) return true;
  if (info->moveAnchor != inst)
    return info->moveKind == DUAL_MOVE_AFTER_ANCHOR && inst->blockPrevious == info->moveAnchor;
  return info->moveKind == DUAL_MOVE_TO_START && inst->blockPrevious == nullptr;
}

// Inline: the checks compare the value's register with every source of every reader, for
// every pair tried.
inline bool sameRegister(const HwArgument* a, const HwArgument* b) {
  return a->registerType == b->registerType && a->registerNumber == b->registerNumber &&
         a->elementOffset == b->elementOffset && a->indexType == b->indexType && a->indexNumber == b->indexNumber &&
         a->indexWord1 == b->indexWord1 && a->indexWord0 == b->indexWord0;
}

bool hasPreservedSource(const HwInstruction* inst, std::uint32_t d) {
  return inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr;
}

void requireApplyCallbacks(BackendState* state, const DualReassignCallbacks& callbacks) {
  if (callbacks.sourceApply == nullptr || callbacks.destinationApply == nullptr || callbacks.afterChange == nullptr)
    raiseVectorInternalError(state);
}

// A 32-bit source that reads channel x and channel z or w through a slot that reaches one
// register pair. An internal register is written whole by one instruction, with no
// destination offset, so such an instruction cannot be halved by register pairs as one that
// writes an ordinary register is: no encoding lets that slot reach both pairs.
bool readsPastOnePairInNarrowSlot(BackendState* state, HwInstruction* inst) {
  const std::uint32_t* params = vectorParams(state, inst);
  const std::uint32_t wholeSources = getVectorOpcodeSourceMask(inst->opcode);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  for (std::uint32_t k = 0; k < count && k < 4; ++k) {
    if (((wholeSources >> k) & 1) != 0 || params[VP_FORMAT + k] != FORMAT_WORD) continue;
    if (inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType == REG_BLOCK_LOCAL) continue;
    std::uint32_t read = 0;
    getSourceReadChannels(state, inst, k, nullptr, &read);
    if ((read & 1u) != 0 && (read & 0xCu) != 0) return true;
  }
  return false;
}

// An instruction that neither keeps its order nor reads an internal-only source: a value
// held in an internal register across it asks nothing of it. Most of a stretch is such
// instructions, and every pair tried walks its stretches, so the test reads the opcode's
// descriptor once instead of the queries' several look-ups.
inline bool staysOutOfStretchChecks(const BackendState* state, const HwInstruction* inst) {
  const std::uint32_t opcode = inst->opcode;
  if (opcode >= HW_OPCODE_COUNT || opcode == HwOpcode::DATA_FENCE) return false;
  const HwOpcodeDescriptor& descriptor = HW_OPCODE_DESCRIPTORS[opcode];
  if ((descriptor.flags0 & OPCODE_ORDERING_EFFECT) != 0 || (descriptor.flags1 & OPCODE1_ORDERING_EFFECT) != 0)
    return false;
  if (state->divergentBranchCount != 0 && isGradientInstruction(inst)) return false;
  return getVectorOpcodeTrailingSourceMask(opcode) == 0;
}

// Instructions of a block in its order.
struct StretchIndex {
  HwInstruction* const* instructions;
  std::uint32_t count;
};

// The most instructions with a pending move that the stretch walk orders among the others;
// with more, it walks the whole block.
constexpr std::uint32_t MAX_ORDERED_MOVES = 64;

// Gives `visit` every instruction that will stand after `first` and no later than `last`
// once the pending ordering moves are carried out, in the block's order as it stands; false
// as soon as `visit` refuses one or an instruction of the block has a move that leaves it
// nowhere definite. Only the instructions with a move can land in the stretch from
// elsewhere, and they are on the plan's list of marks: the walk covers the stretch and
// those, not the whole block.
template <typename Visit>
bool visitStretch(HwInstruction* first, HwInstruction* last, DualIssuePlan* plan, const StretchIndex* asked,
                  Visit&& visit) {
  const std::uint32_t from = positionOf(first), to = positionOf(last);
  // 1 visit, 0 pass over, -1 refuse.
  auto consider = [&](HwInstruction* x) {
    std::uint32_t position = 0;
    bool atEnd = false;
    if (!effectivePosition(x, &position, &atEnd)) return -1;
    if (atEnd || position <= from || position > to) return 0;
    return visit(x) ? 1 : -1;
  };
  HwInstruction* moved[MAX_ORDERED_MOVES];
  std::uint32_t movedCount = 0;
  bool wholeBlock = plan == nullptr;
  for (DualIssueInfo* info = plan != nullptr ? plan->markedHead : nullptr; info && !wholeBlock;
       info = info->nextMarked) {
    if (info->moveAnchor == nullptr) continue;
    HwInstruction* x = info->owner;
    if (x == nullptr || x->block != first->block || movedCount == MAX_ORDERED_MOVES) {
      wholeBlock = true;
      break;
    }
    std::uint32_t at = movedCount++;
    for (; at > 0 && positionOf(moved[at - 1]) > positionOf(x); --at) moved[at] = moved[at - 1];
    moved[at] = x;
  }
  if (wholeBlock) {
    for (HwInstruction* x = first->block->firstInstruction; x; x = x->blockNext)
      if (consider(x) < 0) return false;
    return true;
  }
  std::uint32_t next = 0;
  auto considerMovedBefore = [&](std::uint32_t position) {
    for (; next < movedCount && positionOf(moved[next]) < position; ++next)
      if (consider(moved[next]) < 0) return false;
    return true;
  };
  auto considerInPlace = [&](HwInstruction* x) {
    const DualIssueInfo* info = getDualIssueInfo(x);
    if (info != nullptr && info->moveAnchor != nullptr && info->onMarkedList != 0) return true;
    return considerMovedBefore(positionOf(x)) && consider(x) >= 0;
  };
  if (asked != nullptr && from < to) {
    // Only the listed instructions of the stretch can refuse or plan a move; the others
    // would be passed over.
    std::uint32_t low = 0, high = asked->count;
    while (low < high) {
      const std::uint32_t middle = (low + high) / 2;
      if (positionOf(asked->instructions[middle]) <= from) low = middle + 1;
      else high = middle;
    }
    for (std::uint32_t i = low; i < asked->count && positionOf(asked->instructions[i]) <= to; ++i)
      if (!considerInPlace(asked->instructions[i])) return false;
    return considerMovedBefore(0xFFFFFFFFu);
  }
  for (HwInstruction* x = from < to ? first->blockNext : nullptr; x && positionOf(x) <= to; x = x->blockNext)
    if (!considerInPlace(x)) return false;
  return considerMovedBefore(0xFFFFFFFFu);
}

// The plan's list of the instructions of its block that canReassignUse asks about as members
// of a stretch, for the block's order as it stands; null where the plan keeps no order.
const StretchIndex* stretchIndexOf(BackendState* state, DualIssuePlan* plan, StretchIndex* view) {
  HwBlock* block = plan->block;
  if (plan->rangeGeneration == 0 || block == nullptr) return nullptr;
  if (plan->askedGeneration != plan->rangeGeneration || plan->askedBlockLength != block->instructionCount) {
    if (plan->askedCapacity < block->instructionCount) {
      freeBackendBlock(state, plan->askedInstructions);
      plan->askedCapacity = block->instructionCount;
      plan->askedInstructions = allocateScratchArray<HwInstruction*>(state, plan->askedCapacity);
    }
    std::uint32_t count = 0;
    for (HwInstruction* x = block->firstInstruction; x; x = x->blockNext) {
      if (staysOutOfStretchChecks(state, x)) continue;
      if (count == plan->askedCapacity) raiseVectorInternalError(state);
      plan->askedInstructions[count++] = x;
    }
    plan->askedCount = count;
    plan->askedGeneration = plan->rangeGeneration;
    plan->askedBlockLength = block->instructionCount;
  }
  *view = StretchIndex{plan->askedInstructions, plan->askedCount};
  return view;
}

std::uint32_t askAboutUse(BackendState* state, HwInstruction* inst, std::int32_t argument, std::uint32_t isSource,
                          HwInstruction* producer, HwInstruction* last, DualIssuePlan* plan);

}  // namespace

std::uint32_t canReassignUse(BackendState* state, HwInstruction* inst, std::int32_t argument, std::uint32_t isSource,
                             HwInstruction* producer, HwInstruction* last, DualIssuePlan* plan) {
  if (isSource == 0 && argument < 0 && staysOutOfStretchChecks(state, inst)) return 1;
  return askAboutUse(state, inst, argument, isSource, producer, last, plan);
}

namespace {

[[gnu::noinline]] std::uint32_t askAboutUse(BackendState* state, HwInstruction* inst, std::int32_t argument,
                                            std::uint32_t isSource, HwInstruction* producer, HwInstruction* last,
                                            DualIssuePlan* plan) {
  if ((descriptorOf(state, inst).flags0 & OPCODE_ORDERING_EFFECT) != 0) return 0;
  if (mustKeepOrder(state, inst)) {
    if (isSource != 0) return 0;
    return planOrderingMove(state, inst, producer, last, plan->usesInternalFeed != 0 ? 2 : 0, plan);
  }
  if (isSource == 0) return 1;
  const auto j = static_cast<std::uint32_t>(argument);
  if (isProgramConstantOperand(state, &inst->sources[j]) || inst->opcode == OPCODE_JOIN) return 0;
  return canSourceUseBlockLocalRegister(state, inst, j, &INTERNAL_REGISTER_SERVICES);
}

}  // namespace

std::uint32_t canReassignDefinition(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t check,
                                    DualIssuePlan* plan) {
  const HwOpcodeDescriptor& descriptor = descriptorOf(state, inst);
  if ((descriptor.flags0 & OPCODE_ORDERING_EFFECT) != 0) return 0;
  if (mustKeepOrder(state, inst) || (descriptor.flags0 & (OPCODE_FLAG0_BIT5 | OPCODE_FLAG0_BIT6)) != 0) {
    if (check != 0) return 0;
    return planOrderingMove(state, inst, inst, inst, 0, plan);
  }
  if (check == 0) return 1;
  if (inst->opcode == OPCODE_JOIN || !canDestinationUseBlockLocalRegister(state, inst, d) ||
      isArgumentUsedOutsideBlock(state, &inst->destinations[d], inst->block))
    return 0;
  const bool scalarOnly = (inst->opcode >= 195 && inst->opcode <= 197) ||
                          (inst->opcode == 194 && vectorParams(state, inst)[VP_RESULT_CHANNELS] == 0);
  if (scalarOnly) {
    if (inst->destinationCount != 1) raiseVectorInternalError(state);
    if (inst->writeMasks[0] != 1) return 0;
  }
  if (hasPreservedSource(inst, d)) {
    // A chain of partial writes moves as a whole: its start must be a value of this block.
    const HwArgument* preserved = inst->preservedSources[d];
    std::uint32_t index = 0;
    if (backendCallees().getDefiningInstruction(state, preserved, &index) == nullptr ||
        isProgramConstantOperand(state, preserved) || isArgumentUsedOutsideBlock(state, preserved, inst->block))
      return 0;
  }
  if (descriptor.paramClass != VECTOR_PARAM_CLASS) raiseVectorInternalError(state);
  if (vectorParams(state, inst)[VP_CHANNEL_OFFSET] != 0 && !recheckVectorSources(state, inst, true)) return 0;
  if (readsPastOnePairInNarrowSlot(state, inst)) return 0;
  if (!isDualIssueWide(state)) return 1;
  return (inst->destinations[d].registerNumber & 1) == d ? 1 : 0;
}

void reassignSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t argument,
                            const HwArgument* newRegister) {
  setSourceRegister(state, inst, argument, newRegister->registerType, newRegister->registerNumber,
                    newRegister->dataFormat);
  const std::uint32_t k = argument / VECTOR_SOURCE_ARGUMENTS;
  std::uint32_t* params = vectorParams(state, inst);
  if (isUpperPairSource(state, inst, k)) {
    // The source read channels z and w of a register pair; the internal register holds
    // them in x and y.
    Swizzle swizzle = params[VP_SWIZZLE + k];
    Swizzle remapped = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      SwizzleSelector s = (swizzle >> (3 * c)) & 7;
      if (s < 4) s = s < 2 ? s + 2 : CONSTANT_ZERO;
      remapped |= static_cast<Swizzle>(s) << (3 * c);
    }
    ChannelMask read = 0;
    getSourceReadChannels(state, inst, k, &read, nullptr);
    Swizzle encodable = 0;
    if (!findSupportedSwizzle(state, inst, inst->opcode, k, remapped, read, &encodable))
      raiseVectorInternalError(state);
    params[VP_SWIZZLE + k] = encodable;
    params[VP_UPPER_PAIR + k / 32] &= ~(1u << (k % 32));
  }
  params[VP_FORMAT + k] = newRegister->dataFormat;
  dropReadSets(state, inst);
  markLinksStale(inst);
}

void reassignDestinationArgument(BackendState* state, HwInstruction* inst, std::uint32_t d,
                                 const HwArgument* newRegister) {
  if (descriptorOf(state, inst).paramClass != VECTOR_PARAM_CLASS) raiseVectorInternalError(state);
  if (vectorParams(state, inst)[VP_CHANNEL_OFFSET] != 0 && !recheckVectorSources(state, inst, false))
    raiseVectorInternalError(state);
  setDestinationRegister(state, inst, d, newRegister->registerType, newRegister->registerNumber,
                         newRegister->dataFormat);
  dropWrittenSet(state, inst);
  if (hasPreservedSource(inst, d)) dropReadSets(state, inst);
  markLinksStale(inst);
}

bool recheckVectorSources(BackendState* state, HwInstruction* inst, bool checkOnly) {
  std::uint32_t* params = vectorParams(state, inst);
  if ((descriptorOf(state, inst).flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) != 0) {
    if (!checkOnly) params[VP_CHANNEL_OFFSET] = 0;
    return true;
  }
  // The destination offset moves into the sources: each swizzle and each read mask moves up
  // by the offset.
  const std::uint32_t offset = params[VP_CHANNEL_OFFSET];
  if (offset > 3) return false;
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > 4) raiseVectorInternalError(state);
  Swizzle swizzles[4] = {0, 0, 0, 0};
  ChannelMask masks[4] = {0, 0, 0, 0};
  for (std::uint32_t k = 0; k < count; ++k) {
    swizzles[k] = (params[VP_SWIZZLE + k] << (3 * offset)) & 0xFFFu;
    ChannelMask read = 0;
    getSourceReadChannels(state, inst, k, &read, nullptr);
    masks[k] = (read << offset) & 0xFu;
  }
  if (!checkSwizzlesSupported(state, inst->opcode, inst, masks, swizzles)) return false;
  if (!checkOnly) {
    params[VP_CHANNEL_OFFSET] = 0;
    for (std::uint32_t k = 0; k < count; ++k) params[VP_SWIZZLE + k] = swizzles[k];
  }
  return true;
}

void releaseStretchIndex(BackendState* state, DualIssuePlan* plan) {
  freeBackendBlock(state, plan->askedInstructions);
  plan->askedCount = plan->askedCapacity = plan->askedGeneration = plan->askedBlockLength = 0;
}

void noteMoveMark(DualIssuePlan* plan, DualIssueInfo* info) {
  if (info->onMarkedList != 0) return;
  info->onMarkedList = 1;
  info->nextMarked = plan->markedHead;
  plan->markedHead = info;
}

void clearMoveMarks(DualIssuePlan* plan) {
  for (DualIssueInfo* info = plan->markedHead; info;) {
    DualIssueInfo* next = info->nextMarked;
    info->moveAnchor = nullptr;
    info->moveKind = DUAL_MOVE_NONE;
    info->onMarkedList = 0;
    info->nextMarked = nullptr;
    info = next;
  }
  plan->markedHead = nullptr;
}

void dropMoveMark(DualIssuePlan* plan, DualIssueInfo* info) {
  if (info->onMarkedList == 0) return;
  for (DualIssueInfo** at = &plan->markedHead; *at; at = &(*at)->nextMarked)
    if (*at == info) {
      *at = info->nextMarked;
      info->nextMarked = nullptr;
      info->onMarkedList = 0;
      return;
    }
}

std::uint32_t planOrderingMove(BackendState* state, HwInstruction* inst, HwInstruction* first, HwInstruction* last,
                               std::uint32_t direction, DualIssuePlan* plan) {
  DualIssueInfo* info = getDualIssueInfo(inst);
  HwBlock* block = inst->block;
  if (info == nullptr || block == nullptr || block->instructionCount == 0) return 0;
  const std::uint32_t lastPosition = block->instructionCount - 1;
  const std::uint32_t x = positionOf(inst);
  if (x == 0 || x == lastPosition || positionOf(first) == 0 || positionOf(last) == lastPosition ||
      inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS)
    return 0;
  std::uint32_t start = positionOf(first), end = positionOf(last);
  if (plan->savedEarlier != nullptr && positionOf(plan->savedEarlier) < start) start = positionOf(plan->savedEarlier);
  if (plan->savedLater != nullptr && positionOf(plan->savedLater) > end) end = positionOf(plan->savedLater);
  if ((direction == 1 && x < start) || (direction == 2 && x > end)) return 1;
  if (info->moveKind == DUAL_MOVE_STAYS) return 0;
  if ((direction == 1 && info->moveKind == DUAL_MOVE_BEFORE_ANCHOR) ||
      (direction == 2 && info->moveKind == DUAL_MOVE_AFTER_ANCHOR))
    return 0;
  const DualMovementRange& range = movementRangeOf(state, plan, inst);
  auto record = [&](HwInstruction* anchor, DualMoveKind kind) {
    info->moveAnchor = anchor;
    info->moveKind = kind;
    noteMoveMark(plan, info);
    return 1u;
  };
  // Upwards: X can reach every position of its range above it; it goes just after the
  // instruction that stops it, which must stand before the stretch.
  if ((direction == 1 || direction == 0) && x > start) {
    const std::uint32_t p = x - range.up;
    if (p <= start) {
      if (p == 0) return record(inst, DUAL_MOVE_TO_START);
      HwInstruction* anchor = range.upStop;
      if (anchor == nullptr) raiseVectorInternalError(state);
      if (anchor == inst->blockPrevious && positionOf(anchor) == start) return 0;
      return record(anchor, DUAL_MOVE_AFTER_ANCHOR);
    }
    if (direction == 1) return 0;
  }
  if ((direction == 2 || direction == 0) && x < end) {
    if (range.down < end - x) return 0;
    const std::uint32_t p = x + range.down;
    if (p == lastPosition) return record(inst, DUAL_MOVE_TO_END);
    HwInstruction* anchor = range.downStop;
    if (anchor == nullptr) raiseVectorInternalError(state);
    if (anchor == inst->blockNext && positionOf(anchor) == end) return 0;
    return record(anchor, DUAL_MOVE_BEFORE_ANCHOR);
  }
  return 0;
}

std::uint32_t reassignRegisterUses(BackendState* state, HwInstruction* inst, std::uint32_t d,
                                   const DualReassignCallbacks& callbacks, HwInstruction** lastOut, bool checkRun,
                                   const HwArgument* newRegister, DualIssuePlan* plan) {
  if (checkRun) {
    if (callbacks.definitionCheck != nullptr && !callbacks.definitionCheck(state, inst, d, 1, plan)) return 0;
    if (callbacks.useCheck == nullptr) {
      if (lastOut) *lastOut = nullptr;
      return 1;
    }
  } else {
    requireApplyCallbacks(state, callbacks);
  }
  // The register is compared through a copy: the apply run rewrites the destination last.
  const HwArgument written = inst->destinations[d];
  if (checkRun) {
    HwInstruction* latest = nullptr;
    HwInstruction* chained = nullptr;  // the consumer that continues the value
    HwInstruction* chainedLast = nullptr;
    for (InstructionLink* link = consumerLinksOf(inst); link; link = link->next) {
      HwInstruction* user = link->instruction;
      for (std::uint32_t j = 0; j < user->sourceCount; ++j)
        if (sameRegister(&user->sources[j], &written) &&
            !callbacks.useCheck(state, user, static_cast<std::int32_t>(j), 1, inst, latest, plan))
          return 0;
      if (latest == nullptr || positionOf(user) > positionOf(latest)) latest = user;
      if (user->preservedSources == nullptr) continue;
      for (std::uint32_t e = 0; e < user->destinationCount; ++e) {
        if (!hasPreservedSource(user, e) || !sameRegister(user->preservedSources[e], &written)) continue;
        if (chained != nullptr) return 0;
        chained = user;
        if (!reassignRegisterUses(state, user, e, callbacks, &chainedLast, true, newRegister, plan)) return 0;
      }
    }
    if (chained != nullptr && chained != latest) return 0;
    HwInstruction* last = latest;
    if (chainedLast != nullptr && (last == nullptr || positionOf(chainedLast) > positionOf(last))) last = chainedLast;
    if (!keepsItsPlace(inst) || (last != nullptr && !keepsItsPlace(last))) return 0;
    if (last != nullptr) {
      auto visit = [&](HwInstruction* x) {
        return callbacks.useCheck(state, x, -1, 0, inst, last, plan) != 0;
      };
      // Instructions that canReassignUse passes without a question need no visit.
      StretchIndex view{};
      const StretchIndex* asked = callbacks.useCheck == &canReassignUse && plan != nullptr &&
                                          inst->block == plan->block
                                      ? stretchIndexOf(state, plan, &view)
                                      : nullptr;
      if (!visitStretch(inst, last, plan, asked, visit)) return 0;
    }
    if (lastOut) *lastOut = last;
    return 1;
  }
  for (InstructionLink* link = consumerLinksOf(inst); link; link = link->next) {
    HwInstruction* user = link->instruction;
    bool changed = false;
    for (std::uint32_t j = 0; j < user->sourceCount; ++j) {
      if (j % VECTOR_SOURCE_ARGUMENTS == 0 && user->sources[j].registerType == REG_IMMEDIATE_VECTOR) continue;
      if (!sameRegister(&user->sources[j], &written)) continue;
      callbacks.sourceApply(state, user, j, newRegister);
      changed = true;
    }
    if (user->preservedSources != nullptr)
      for (std::uint32_t e = 0; e < user->destinationCount; ++e) {
        if (!hasPreservedSource(user, e) || !sameRegister(user->preservedSources[e], &written)) continue;
        if (!reassignRegisterUses(state, user, e, callbacks, nullptr, false, newRegister, plan))
          raiseVectorInternalError(state);
        const HwArgument rewritten = user->destinations[e];
        setPreservedSource(state, user, e, &rewritten);
        changed = true;
      }
    if (changed) callbacks.afterChange(state, user);
  }
  callbacks.destinationApply(state, inst, d, newRegister);
  if (hasPreservedSource(inst, d)) {
    const HwArgument rewritten = inst->destinations[d];
    setPreservedSource(state, inst, d, &rewritten);
  }
  callbacks.afterChange(state, inst);
  return 1;
}

std::uint32_t reassignDestinationRegister(BackendState* state, HwInstruction* inst, std::uint32_t d,
                                          const DualReassignCallbacks& callbacks, bool checkRun,
                                          const HwArgument* newRegister, DualIssuePlan* plan) {
  if (checkRun && callbacks.definitionCheck != nullptr && !callbacks.definitionCheck(state, inst, d, 1, plan))
    return 0;
  if (hasPreservedSource(inst, d)) {
    std::uint32_t index = 0;
    HwInstruction* definer = backendCallees().getDefiningInstruction(state, inst->preservedSources[d], &index);
    if (definer == nullptr) raiseVectorInternalError(state);
    if (!reassignDestinationRegister(state, definer, index, callbacks, checkRun, newRegister, plan)) {
      if (!checkRun) raiseVectorInternalError(state);
      return 0;
    }
    // The earlier definition's readers include this instruction; its preserved source now
    // names the new register.
    if (!checkRun) return 1;
  }
  const std::uint32_t result = reassignRegisterUses(state, inst, d, callbacks, nullptr, checkRun, newRegister, plan);
  if (!checkRun && result == 0) raiseVectorInternalError(state);
  return result;
}

std::uint32_t reassignSourceRegister(BackendState* state, HwInstruction* inst, std::uint32_t argument,
                                     const DualReassignCallbacks& callbacks, bool checkRun,
                                     const HwArgument* newRegister, DualIssuePlan* plan) {
  HwInstruction* producer = nullptr;
  HwInstruction* latest = nullptr;
  if (!findSourceProducer(state, inst, argument, &producer, nullptr, &latest) || producer == nullptr ||
      latest == nullptr)
    return 0;
  if (producer->destinationCount == 0) raiseVectorInternalError(state);
  const HwArgument read = inst->sources[argument];
  bool matched = false;
  for (std::uint32_t d = 0; d < producer->destinationCount; ++d) {
    if (!sameRegister(&producer->destinations[d], &read)) continue;
    matched = true;
    if (!reassignDestinationRegister(state, producer, d, callbacks, checkRun, newRegister, plan)) return 0;
  }
  if (!matched) raiseVectorInternalError(state);
  return 1;
}

std::uint32_t freeInternalRegistersBetween(BackendState* state, DualIssuePlan* plan, const HwInstruction* a,
                                           const HwInstruction* b) {
  if (plan->freeCacheStale != 0) {
    for (DualFreeCacheEntry& entry : plan->freeCache) entry.mask = 0;
    plan->freeCacheStale = 0;
  }
  const std::uint32_t nameable = plan->wide != 0 ? NAMEABLE_GROUPS_WIDE : WIDE_OPERAND_BLOCK_LOCAL_REGISTERS;
  const std::uint32_t pa = positionOf(a), pb = positionOf(b);
  const std::uint32_t count = plan->block->instructionCount;
  if (pa >= count || pb >= count) return getUnusedInternalRegisterMask(state, a, b) & nameable;
  DualFreeCacheEntry& entry = plan->freeCache[(pa * 31u + pb) % DUAL_FREE_CACHE_SIZE];
  if ((entry.mask & FREE_CACHE_VALID) == 0 || entry.from != pa || entry.to != pb)
    entry = DualFreeCacheEntry{pa, pb, FREE_CACHE_VALID | getUnusedInternalRegisterMask(state, a, b)};
  return entry.mask & ~FREE_CACHE_VALID & nameable;
}

std::uint32_t renumberInternalRegister(BackendState* state, DualIssuePlan* plan, HwInstruction* producer,
                                       HwInstruction* last, std::uint32_t allowed, std::int32_t* number,
                                       std::uint32_t old, bool checkRun) {
  const HwInstruction* first = nullptr;
  const HwInstruction* end = nullptr;
  findInternalRegisterLiveRange(state, producer, last, old, &first, &end);
  if (first == nullptr || end == nullptr) return 0;
  if (checkRun) {
    const std::uint32_t free = freeInternalRegistersBetween(state, plan, first, end) & allowed;
    const std::uint32_t group = plan->wide != 0 ? 0xFu : 1u;
    std::uint32_t shift = 0;
    if (!findFittingShift(free, group, &shift)) return 0;
    *number = static_cast<std::int32_t>(shift);
    return 1;
  }
  if (*number < 0) raiseVectorInternalError(state);
  const auto renumbered = static_cast<std::uint32_t>(*number);
  for (HwInstruction* inst = const_cast<HwInstruction*>(first); inst; inst = inst->blockNext) {
    bool touched = false;
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      HwArgument* destination = &inst->destinations[d];
      if (inst != end && destination->registerType == REG_BLOCK_LOCAL && destination->registerNumber == old) {
        setDestinationRegister(state, inst, d, REG_BLOCK_LOCAL, renumbered, destination->dataFormat);
        touched = true;
      }
      if (hasPreservedSource(inst, d) && inst->preservedSources[d]->registerType == REG_BLOCK_LOCAL &&
          inst->preservedSources[d]->registerNumber == old) {
        HwArgument preserved = *inst->preservedSources[d];
        preserved.registerNumber = renumbered;
        setPreservedSource(state, inst, d, &preserved);
        touched = true;
      }
    }
    if (inst != first)
      for (std::uint32_t j = 0; j < inst->sourceCount; ++j) {
        const HwArgument* source = &inst->sources[j];
        if (source->registerType != REG_BLOCK_LOCAL || source->registerNumber != old) continue;
        setSourceRegister(state, inst, j, REG_BLOCK_LOCAL, renumbered, source->dataFormat);
        touched = true;
      }
    if (touched) {
      dropReadSets(state, inst);
      dropWrittenSet(state, inst);
      markLinksStale(inst);
    }
    if (inst == end) break;
  }
  return 1;
}

}  // namespace vorna
