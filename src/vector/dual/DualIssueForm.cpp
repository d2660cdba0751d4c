// Dual issue: choosing the concrete VDUAL form of a pair that stands within reach: which
// instruction is the primary operation, which dual operation codes and width, which slot
// configuration, which destination comes first, and which values must travel through
// internal registers. The renamings of the chosen form are applied at once.
#include <cstdint>
#include <initializer_list>

#include "machine/BackendMemory.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionLinks.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterUseSet.h"
#include "vector/dual/DualIssue.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

constexpr std::uint32_t FOUR_CHANNEL_SETS = 1u << 0 | 1u << 4 | 1u << 5 | 1u << 6;
constexpr std::uint32_t THREE_CHANNEL_SETS = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3;
constexpr std::uint32_t SCALAR_SLOT2_SETS = 1u << 3 | 1u << 6;
constexpr std::uint32_t NO_GROUP = 0xFFFFFFFFu;

constexpr DualReassignCallbacks CHECK_CALLBACKS{&canReassignUse, &canReassignDefinition, nullptr, nullptr, nullptr};
constexpr DualReassignCallbacks APPLY_CALLBACKS{&canReassignUse, &canReassignDefinition, &reassignSourceArgument,
                                                &reassignDestinationArgument, &reclassifyDualIssueOperation};

struct Candidate {
  bool threeChannelWidth;
  DualIssueOperation* primary;
  DualIssueOperation* secondary;
  bool primaryIsFirst;
  std::uint32_t destinationOrder;
  std::uint32_t primaryCode;
  std::uint32_t secondaryCode;
};

// What step 4 decided for one source of the pair.
struct SourcePlacement {
  DualIssueOperation* record;
  std::uint32_t argument;  // the source's register argument
  std::uint32_t group;     // the internal register (group) it reads, NO_GROUP when none
  bool renumber;           // the value in the fixed slot-2 group moves to `renumberTo`
  std::int32_t renumberTo;
  HwInstruction* producer;
  HwInstruction* lastReader;
};

std::uint32_t positionOf(const HwInstruction* inst) { return static_cast<std::uint32_t>(instructionPosition(inst)); }
HwInstruction* earlierOf(HwInstruction* a, HwInstruction* b) { return positionOf(a) <= positionOf(b) ? a : b; }
HwInstruction* laterOf(HwInstruction* a, HwInstruction* b) { return positionOf(a) >= positionOf(b) ? a : b; }

// The argument of vector source k that names its register (the first channel record in
// the wide form); a load marker's one argument in either form.
std::uint32_t sourceArgument(const HwInstruction* inst, std::uint32_t k, bool wide) {
  if (inst->opcode == HwOpcode::LOAD_MARKER) return 0;
  return VECTOR_SOURCE_ARGUMENTS * k + (wide ? 1 : 0);
}

// Whether the instruction's destination can be destination 0 of the VDUAL instruction: the
// write mask the VDUAL form grants for it must cover its own and reach no other live
// channel, and a destination offset names the one channel it writes.
bool canProvideDestinationZero(BackendState* state, HwInstruction* inst, std::uint32_t dualCode, bool sixteenBit) {
  if (inst->destinationCount == 0) return false;
  const std::uint32_t own = inst->writeMasks[0];
  const std::uint32_t live = inst->liveMasks[0];
  const std::int32_t reported = getVectorOperandChannelMask(state, inst, 0, own);
  const std::uint32_t granted = reported < 0 ? own : static_cast<std::uint32_t>(reported);
  if ((granted & own) != own || (granted & ~own & live) != 0) return false;
  const std::uint32_t offset = inst->opcode == HwOpcode::LOAD_MARKER ? 0 : vectorParams(state, inst)[VP_CHANNEL_OFFSET];
  if (offset > 3 || dualCode >= DUAL_OPCODE_COUNT) return false;
  if (offset != 0 && (granted & live & ~(1u << offset) & 0xFu) != 0) return false;
  // Destination 0 of the VDUAL instruction writes through the lane window of its operation's
  // layout row: an ordinary register takes one lane at the destination offset (a register
  // pair when the row's word 2 is set), an internal register every lane from offset 0.
  const bool pairRow = VECTOR_LAYOUT_TABLE[dualCode][2] != 0;
  const HwArgument& destination = inst->destinations[0];
  const std::uint32_t lanes = own & live & 0xFu;
  const bool singleLane = lanes != 0 && (lanes & (lanes - 1)) == 0;
  const std::uint32_t lane = singleLane ? static_cast<std::uint32_t>(__builtin_ctz(lanes)) : 0;
  if (destination.registerType == REG_BLOCK_LOCAL)
    return destination.dataFormat == FORMAT_WORD && offset == 0 && (pairRow || !singleLane || lane == 0);
  // The 16-bit form writes from lane 0: the register pair of all four lanes, or, for an
  // operation with one result, the register of lanes 0 and 1, of which the result is lane 0.
  if (sixteenBit) return offset == 0 && (pairRow || (lanes & ~1u) == 0);
  if (pairRow) return (offset == 0 || offset == 2) && (lanes & ~(3u << offset)) == 0;
  if (!singleLane) return lanes == 0 && offset == 0;
  return offset == (lane < 2 ? 0u : 2u);
}

// Slot 3 of a VDUAL instruction names its register in a field without the bank extension:
// a hardware constant or an immediate cannot stand there.
bool isSlot3Encodable(const HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t argument = sourceArgument(inst, k, false);
  if (argument >= inst->sourceCount) return false;
  const std::uint32_t type = inst->sources[argument].registerType;
  if (type == REG_HARDWARE_CONSTANT || type == REG_IMMEDIATE) return false;
  if (type != REG_IMMEDIATE_VECTOR) return true;
  // An immediate vector's channel records name where its channels come from.
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS && argument + r < inst->sourceCount; ++r) {
    const std::uint32_t channel = inst->sources[argument + r].registerType;
    if (channel == REG_HARDWARE_CONSTANT || channel == REG_IMMEDIATE || channel == REG_IMMEDIATE_VECTOR) return false;
  }
  return true;
}

// The register groups place an ordinary slot-3 source from the first channel it reads,
// while its 32-bit registers are numbered from channel x: the source must read channel x.
// An operation on one channel reads the selector of its channel w, which the VDUAL form
// moves to channel x; that selector must then name channel x itself.
bool readsChannelX(BackendState* state, HwInstruction* inst, std::uint32_t k, bool singleChannel) {
  if (inst->opcode == HwOpcode::LOAD_MARKER) return true;
  if (singleChannel) return ((vectorParams(state, inst)[VP_SWIZZLE + k] >> 9) & 7u) == 0;
  std::uint32_t channels = 0;
  getSourceReadChannels(state, inst, k, nullptr, &channels);
  return (channels & 0xFu) == 0 || (channels & 1u) != 0;
}

class FormChooser {
public:
  FormChooser(BackendState* state, DualIssuePlan* plan) : state_(state), plan_(plan), wide_(plan->wide != 0) {}

  std::uint32_t choose(DualIssueOperation* first, DualIssueOperation* second) {
    const bool threeShared =
        (first->scalarForm || first->threeChannelForm) && (second->scalarForm || second->threeChannelForm);
    const bool fourShared =
        (first->scalarForm || first->fourChannelForm) && (second->scalarForm || second->fourChannelForm);
    if (!threeShared && !fourShared) raiseVectorInternalError(state_);
    const bool internalFeed = first->internalSourceFeed || second->internalSourceFeed;
    Candidate candidates[16];
    std::uint32_t count = 0;
    addCandidates(first, second, threeShared, candidates, &count);
    if (threeShared && fourShared && internalFeed) addCandidates(first, second, false, candidates, &count);
    bool anyConfiguration = false;
    for (std::uint32_t i = 0; i < count; ++i) anyConfiguration |= commonConfigurations(candidates[i]) != 0;
    if (!anyConfiguration) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const Candidate& c = candidates[i];
      plan_->threeChannelWidth = c.threeChannelWidth ? 1 : 0;
      plan_->primaryIsFirst = c.primaryIsFirst ? 1 : 0;
      plan_->destinationOrder = c.destinationOrder;
      if (c.primaryCode >= DUAL_OPCODE_COUNT || c.secondaryCode >= DUAL_OPCODE_COUNT) raiseVectorInternalError(state_);
      c.primary->dualOpcode = c.primaryCode;
      c.secondary->dualOpcode = c.secondaryCode;
      plan_->primaryIsEarlier = c.primary->instruction == plan_->earlier ? 1 : 0;
      const std::uint32_t configurations = commonConfigurations(c);
      for (std::uint32_t configuration = 0; configuration < DUAL_CONFIGURATION_COUNT; ++configuration)
        if ((configurations & (1u << configuration)) != 0 && tryConfiguration(c, configuration)) return 1;
    }
    return 0;
  }

private:
  static constexpr std::uint32_t MAX_REMEMBERED_MARKS = 8;
  static constexpr std::uint32_t MAX_REMEMBERED_CHECKS = 16;

  struct MoveMark {
    DualIssueInfo* info;
    HwInstruction* anchor;
    std::uint32_t kind;
  };
  struct RememberedCheck {
    HwInstruction* inst;
    std::uint32_t argument;
    std::uint32_t internalFeed;
    HwInstruction* savedEarlier;
    HwInstruction* savedLater;
    std::uint32_t rangeGeneration;
    bool result;
    std::uint32_t beforeCount;
    std::uint32_t afterCount;
    MoveMark before[MAX_REMEMBERED_MARKS];
    MoveMark after[MAX_REMEMBERED_MARKS];
  };

  static std::uint32_t scalarCode(const DualIssueOperation* r) {
    return r->scalarForm ? dualOpcodeOfClass(r->operationClass, DUAL_COLUMN_SCALAR) : DUAL_OPCODE_NONE;
  }

  // The eight primary/secondary combinations in one width, the valid ones kept in order.
  void addCandidates(DualIssueOperation* a, DualIssueOperation* b, bool three, Candidate* out, std::uint32_t* count) {
    const DualWidthColumn column = three ? DUAL_COLUMN_THREE_CHANNEL : DUAL_COLUMN_FOUR_CHANNEL;
    const std::uint32_t aScalar = scalarCode(a), bScalar = scalarCode(b);
    const std::uint32_t aWidth = dualOpcodeOfClass(a->operationClass, column);
    const std::uint32_t bWidth = dualOpcodeOfClass(b->operationClass, column);
    struct Combination {
      DualIssueOperation* primary;
      std::uint32_t primaryCode;
      DualIssueOperation* secondary;
      std::uint32_t secondaryCode;
    };
    const Combination combinations[] = {
        {a, aScalar, b, bScalar}, {a, aScalar, b, bWidth}, {a, aWidth, b, bScalar}, {a, aWidth, b, bWidth},
        {b, bScalar, a, aScalar}, {b, bWidth, a, aScalar}, {b, bScalar, a, aWidth}, {b, bWidth, a, aWidth},
    };
    for (const Combination& c : combinations) {
      if (!c.primary->layout->canBePrimary || !c.secondary->layout->canBeSecondary) continue;
      if (c.primaryCode == DUAL_OPCODE_NONE || c.secondaryCode == DUAL_OPCODE_NONE) continue;
      if (!isDualPairAllowed(c.primaryCode, c.secondaryCode)) continue;
      if (!three && !getDualOpcodeInfo(c.primaryCode).fourChannelPrimary) continue;
      std::uint32_t order = 2;
      if (c.primary->highDestination || c.secondary->partialWrite) order = 0;
      else if (c.primary->partialWrite || c.secondary->highDestination) order = 1;
      out[(*count)++] = Candidate{three, c.primary, c.secondary, c.primary == a, order, c.primaryCode, c.secondaryCode};
    }
  }

  static std::uint32_t commonConfigurations(const Candidate& c) {
    const std::uint32_t n = c.primary->sourceCount;
    if (n < 1 || n > DUAL_MAX_OPERATION_SOURCES) return 0;
    return c.secondary->layout->secondaryConfigurations[n - 1] & c.primary->layout->primaryConfigurations;
  }

  std::uint32_t groupPattern() const { return wide_ ? 0xFu : 1u; }
  std::uint32_t groupBits(std::uint32_t group) const { return groupPattern() << group; }

  // The free internal registers between two instructions, each in the pair's own order.
  std::uint32_t freeBetween(HwInstruction* from, HwInstruction* to) {
    if (positionOf(from) > positionOf(to)) return 0;
    return freeInternalRegistersBetween(state_, plan_, from, to);
  }

  bool tryConfiguration(const Candidate& c, std::uint32_t configuration) {
    plan_->configuration = configuration;
    if ((plan_->insertBefore != plan_->earlier && plan_->insertBefore != plan_->later) ||
        (plan_->insertAfter != plan_->earlier && plan_->insertAfter != plan_->later))
      raiseVectorInternalError(state_);
    plan_->savedEarlier = plan_->earlier;
    plan_->savedLater = plan_->later;
    plan_->savedInsertBefore = plan_->insertBefore;
    const std::uint32_t primarySources = c.primary->sourceCount;
    const std::uint8_t* primaryList = primarySlotList(primarySources, configuration);
    const std::uint8_t* secondaryList = secondarySlotList(primarySources, c.secondary->sourceCount, configuration);
    if (primaryList == nullptr || secondaryList == nullptr) raiseVectorInternalError(state_);
    clearMoveMarks(plan_);
    if (DualIssueInfo* info = getDualIssueInfo(c.primary->instruction)) {
      info->moveKind = DUAL_MOVE_STAYS;
      noteMoveMark(plan_, info);
    }

    if (!choosePrecision(c)) return false;
    fixedGroupRequired_ = false;
    fixedGroup_ = 0;
    if (primarySources == 1)
      for (const std::uint8_t* list : {primaryList, secondaryList})
        for (std::uint32_t k = 0; k < DUAL_MAX_OPERATION_SOURCES && list[k] != DUAL_SLOT_END; ++k)
          if (list[k] == 2) {
            fixedGroupRequired_ = true;
            fixedGroup_ = wide_ ? 8 : 2;
          }
    taken_ = 0;
    liveAfter_ = 0;
    placementCount_ = 0;
    if (!placeSources(c.primary, primaryList, c.threeChannelWidth) ||
        !placeSources(c.secondary, secondaryList, c.threeChannelWidth))
      return false;
    if (!placeDestinations(c)) return false;
    apply();
    return true;
  }

  // The precision of the form: a 16-bit form reads its ordinary source (slot 3) and writes
  // its ordinary destination (destination 0) as 16-bit values, a 32-bit form as 32-bit
  // ones, while the internal registers hold 32-bit values in either. So the destination
  // that is not internal decides, and each operation's own precision must agree with it.
  bool choosePrecision(const Candidate& c) {
    sixteenBit_ = false;
    for (const DualIssueOperation* record : {c.primary, c.secondary}) {
      const HwArgument& destination = record->instruction->destinations[0];
      if (destination.registerType == REG_BLOCK_LOCAL) continue;
      if (destination.dataFormat == FORMAT_HALF) sixteenBit_ = true;
      else if (destination.dataFormat != FORMAT_WORD) raiseVectorInternalError(state_);
    }
    const std::uint32_t refused = sixteenBit_ ? DUAL_PRECISION_32 : DUAL_PRECISION_16;
    return c.primary->precision != refused && c.secondary->precision != refused;
  }

  // The format of an operation's source k as the VDUAL form reads it.
  std::uint32_t sourceFormat(const HwInstruction* inst, std::uint32_t k) const {
    if (inst->opcode == HwOpcode::LOAD_MARKER) return inst->sources[sourceArgument(inst, k, false)].dataFormat;
    return vectorParams(state_, inst)[VP_FORMAT + k];
  }

  bool placeSources(DualIssueOperation* record, const std::uint8_t* list, bool three) {
    for (std::uint32_t k = 0; k < record->sourceCount; ++k) {
      if (k >= DUAL_MAX_OPERATION_SOURCES || list[k] == DUAL_SLOT_END) raiseVectorInternalError(state_);
      const std::uint32_t slot = list[k];
      const std::uint32_t sets = record->layout->swizzleSets[k];
      if ((sets & (three ? THREE_CHANNEL_SETS : FOUR_CHANNEL_SETS)) == 0) return false;
      if (slot == 3) {
        if (!isSlot3Encodable(record->instruction, k)) return false;
        if (sourceFormat(record->instruction, k) != (sixteenBit_ ? FORMAT_HALF : FORMAT_WORD)) return false;
        if (!readsChannelX(state_, record->instruction, k, record->singleSourceChannel != 0)) return false;
        continue;
      }
      if (slot == 2 && (sets & (record->scalarForm ? SCALAR_SLOT2_SETS : 1u)) == 0) return false;
      if (!placeInternalSource(record, k, slot == 2 && fixedGroupRequired_)) return false;
    }
    return true;
  }

  // A source in slot 0, 1 or 2 reads an internal register.
  bool placeInternalSource(DualIssueOperation* record, std::uint32_t k, bool fixed) {
    HwInstruction* inst = record->instruction;
    const std::uint32_t argument = sourceArgument(inst, k, wide_);
    if (argument >= inst->sourceCount) raiseVectorInternalError(state_);
    const HwArgument& source = inst->sources[argument];
    SourcePlacement placement{record, argument, NO_GROUP, false, -1, nullptr, nullptr};
    HwInstruction* chainStart = nullptr;
    auto findValue = [&]() {
      HwInstruction* latest = nullptr;
      if (!findSourceProducer(state_, inst, argument, &placement.producer, &chainStart, &latest) ||
          placement.producer == nullptr || latest == nullptr ||
          (chainStart != nullptr && chainStart->block != placement.producer->block)) {
        record->layout->sourceMask &= ~(1u << k);
        return false;
      }
      placement.lastReader = latest;
      return true;
    };
    // The fixed group is occupied once another source of the pair has been placed in it:
    // that value stays there until the paired instruction reads it.
    const bool fixedGroupTaken = fixed && (taken_ & groupBits(fixedGroup_)) != 0;
    if (source.registerType == REG_BLOCK_LOCAL) {
      if (!fixed || source.registerNumber == fixedGroup_) return true;
      if (fixedGroupTaken) return false;
      plan_->usesInternalFeed = 1;
      if (!findValue()) return false;
      HwInstruction* from = chainStart != nullptr ? chainStart : placement.producer;
      const std::uint32_t free = freeBetween(from, placement.lastReader);
      if ((free & groupBits(fixedGroup_)) != groupBits(fixedGroup_)) {
        // The value that holds the fixed group moves to another group.
        const std::uint32_t allowed = free & ~groupBits(fixedGroup_) & ~taken_;
        if (!renumberInternalRegister(state_, plan_, placement.producer, placement.lastReader, allowed,
                                      &placement.renumberTo, fixedGroup_, true))
          return false;
        placement.renumber = true;
      }
      placement.group = fixedGroup_;
      return take(placement);
    }
    if ((record->layout->sourceMask & (1u << k)) == 0 || !record->internalSourceFeed) return false;
    // Internal registers hold 32-bit values: the register numbering would give a 16-bit
    // value in one register numbers that no vector operand field can name.
    if (sourceFormat(inst, k) != FORMAT_WORD) return false;
    if (!checkSourceReassignment(inst, argument)) return false;
    for (std::uint32_t i = 0; i < placementCount_; ++i) {
      const SourcePlacement& other = placements_[i];
      if (compareArguments(&other.record->instruction->sources[other.argument], &source) != 0) continue;
      if (fixed && other.group != fixedGroup_) return false;
      placement.group = other.group;
      placements_[placementCount_++] = placement;
      return true;
    }
    plan_->usesInternalFeed = 1;
    if (!findValue()) return false;
    HwInstruction* from = chainStart != nullptr ? chainStart : earlierOf(placement.producer, plan_->insertBefore);
    HwInstruction* to = laterOf(placement.lastReader, plan_->insertBefore);
    const std::uint32_t free = freeBetween(from, to);
    if (fixed) {
      if (fixedGroupTaken || (free & groupBits(fixedGroup_)) != groupBits(fixedGroup_)) return false;
      placement.group = fixedGroup_;
    } else {
      std::uint32_t shift = 0;
      if (!findFittingShift(free & ~taken_, groupPattern(), &shift)) return false;
      placement.group = shift;
    }
    return take(placement);
  }

  // The move marks of the plan, in a canonical order; false when there are more than a
  // remembered check keeps.
  bool snapshotMarks(MoveMark* marks, std::uint32_t* count) const {
    std::uint32_t n = 0;
    for (DualIssueInfo* info = plan_->markedHead; info; info = info->nextMarked) {
      if (n == MAX_REMEMBERED_MARKS) return false;
      const auto key = reinterpret_cast<std::uintptr_t>(info);
      std::uint32_t at = n++;
      for (; at > 0 && reinterpret_cast<std::uintptr_t>(marks[at - 1].info) > key; --at) marks[at] = marks[at - 1];
      marks[at] = MoveMark{info, info->moveAnchor, info->moveKind};
    }
    *count = n;
    return true;
  }

  static bool sameMarks(const MoveMark* a, const MoveMark* b, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (a[i].info != b[i].info || a[i].anchor != b[i].anchor || a[i].kind != b[i].kind) return false;
    return true;
  }

  // The check run of moving a source's value into an internal register. Every candidate
  // form and slot configuration of the pair asks it again for the same sources, while
  // nothing in the block changes until a form is applied: its answer and the move marks it
  // leaves depend only on the source, the plan and the marks it finds, so an answer given
  // for the same marks is given again, with the marks it left.
  bool checkSourceReassignment(HwInstruction* inst, std::uint32_t argument) {
    MoveMark before[MAX_REMEMBERED_MARKS];
    std::uint32_t beforeCount = 0;
    const bool remembered = snapshotMarks(before, &beforeCount);
    if (remembered)
      for (std::uint32_t i = 0; i < checkCount_; ++i) {
        const RememberedCheck& check = checks_[i];
        if (check.inst != inst || check.argument != argument || check.internalFeed != plan_->usesInternalFeed ||
            check.savedEarlier != plan_->savedEarlier || check.savedLater != plan_->savedLater ||
            check.rangeGeneration != plan_->rangeGeneration || check.beforeCount != beforeCount ||
            !sameMarks(check.before, before, beforeCount))
          continue;
        clearMoveMarks(plan_);
        for (std::uint32_t m = 0; m < check.afterCount; ++m) {
          const MoveMark& mark = check.after[m];
          mark.info->moveAnchor = mark.anchor;
          mark.info->moveKind = mark.kind;
          noteMoveMark(plan_, mark.info);
        }
        return check.result;
      }
    const bool result = reassignSourceRegister(state_, inst, argument, CHECK_CALLBACKS, true, nullptr, plan_) != 0;
    if (!remembered || checkCount_ == MAX_REMEMBERED_CHECKS) return result;
    RememberedCheck& check = checks_[checkCount_];
    if (!snapshotMarks(check.after, &check.afterCount)) return result;
    check.inst = inst;
    check.argument = argument;
    check.internalFeed = plan_->usesInternalFeed;
    check.savedEarlier = plan_->savedEarlier;
    check.savedLater = plan_->savedLater;
    check.rangeGeneration = plan_->rangeGeneration;
    check.result = result;
    check.beforeCount = beforeCount;
    for (std::uint32_t m = 0; m < beforeCount; ++m) check.before[m] = before[m];
    ++checkCount_;
    return result;
  }

  bool take(const SourcePlacement& placement) {
    if (placementCount_ == MAX_PLACEMENTS) raiseVectorInternalError(state_);
    taken_ |= groupBits(placement.group);
    if (placement.lastReader != nullptr && positionOf(placement.lastReader) > positionOf(plan_->insertBefore))
      liveAfter_ |= groupBits(placement.group);
    placements_[placementCount_++] = placement;
    return true;
  }

  // The internal registers an instruction writes (each a group of four in the wide form).
  std::uint32_t internalWrites(const HwInstruction* inst) const {
    std::uint32_t mask = 0;
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument& destination = inst->destinations[d];
      if (destination.registerType != REG_BLOCK_LOCAL || destination.registerNumber >= 32) continue;
      mask |= wide_ ? groupBits(destination.registerNumber & ~3u) : 1u << destination.registerNumber;
    }
    return mask;
  }

  bool placeDestinations(const Candidate& c) {
    plan_->sixteenBit = sixteenBit_ ? 1 : 0;
    for (std::uint32_t order : {1u, 0u}) {
      if (c.destinationOrder != 2 && c.destinationOrder != order) continue;
      const DualIssueOperation* provider = order == 0 ? c.primary : c.secondary;
      if (!canProvideDestinationZero(state_, provider->instruction, provider->dualOpcode, sixteenBit_)) continue;
      if (placeSecondDestination(c, order == 0 ? c.secondary : c.primary)) {
        plan_->destinationOrder = order;
        return true;
      }
    }
    return false;
  }

  // Destination 1 of the VDUAL instruction is written to an internal register.
  bool placeSecondDestination(const Candidate& c, DualIssueOperation* provider) {
    if (provider->highDestination) return false;
    HwInstruction* inst = provider->instruction;
    // An operation with one result (its layout row has no second lane) writes it into the
    // first lane of the internal register: a value it keeps in another lane stays an
    // instruction of its own.
    if (provider->dualOpcode >= DUAL_OPCODE_COUNT) raiseVectorInternalError(state_);
    if (VECTOR_LAYOUT_TABLE[provider->dualOpcode][2] == 0 && (inst->writeMasks[0] & inst->liveMasks[0] & 0xEu) != 0)
      return false;
    if (inst->destinations[0].registerType == REG_BLOCK_LOCAL) return true;
    // Nor does a 16-bit result move into one (see placeInternalSource).
    if (inst->destinations[0].dataFormat != FORMAT_WORD) return false;
    HwInstruction* chainStart = nullptr;
    HwInstruction* last = nullptr;
    if (!findDestinationOrigin(state_, inst, 0, &chainStart, &last) || chainStart == nullptr ||
        chainStart->block != plan_->block || last == nullptr)
      return false;
    std::uint32_t candidates = freeBetween(chainStart, last);
    candidates &= ~internalWrites(c.primary->instruction) & ~internalWrites(c.secondary->instruction) & ~liveAfter_;
    if (positionOf(chainStart) < positionOf(plan_->insertBefore)) candidates &= ~taken_;
    const std::uint32_t count = state_->internalRegisterCount;
    if (count < 32) candidates &= (1u << count) - 1;
    std::uint32_t shift = 0;
    if (!findFittingShift(candidates, groupPattern(), &shift)) return false;
    HwArgument target;
    makeRegisterArgument(state_, REG_BLOCK_LOCAL, shift, inst->destinations[0].dataFormat, &target);
    if (!reassignDestinationRegister(state_, inst, 0, CHECK_CALLBACKS, true, nullptr, plan_)) return false;
    reassignDestinationRegister(state_, inst, 0, APPLY_CALLBACKS, false, &target, plan_);
    return true;
  }

  void apply() {
    for (std::uint32_t i = 0; i < placementCount_; ++i) {
      SourcePlacement& p = placements_[i];
      if (!p.renumber) continue;
      if (p.producer == nullptr) raiseVectorInternalError(state_);
      renumberInternalRegister(state_, plan_, p.producer, p.lastReader, 0, &p.renumberTo, fixedGroup_, false);
      plan_->freeCacheStale = 1;
    }
    for (std::uint32_t i = 0; i < placementCount_; ++i) {
      const SourcePlacement& p = placements_[i];
      HwInstruction* inst = p.record->instruction;
      const std::uint32_t records = wide_ ? 4 : 1;
      for (std::uint32_t r = 0; r < records; ++r) {
        const std::uint32_t argument = p.argument + r;
        const HwArgument& source = inst->sources[argument];
        const std::uint32_t number = p.group + r;
        if (source.registerType == REG_BLOCK_LOCAL && source.registerNumber == number) continue;
        if (wide_ && source.registerType != REG_TEMPORARY) continue;
        HwArgument target;
        makeRegisterArgument(state_, REG_BLOCK_LOCAL, number, source.dataFormat, &target);
        if (!reassignSourceRegister(state_, inst, argument, APPLY_CALLBACKS, false, &target, plan_))
          raiseVectorInternalError(state_);
      }
    }
  }

  static constexpr std::uint32_t MAX_PLACEMENTS = 2 * DUAL_MAX_OPERATION_SOURCES;

  BackendState* state_;
  DualIssuePlan* plan_;
  bool wide_;
  bool sixteenBit_ = false;
  bool fixedGroupRequired_ = false;
  std::uint32_t fixedGroup_ = 0;
  std::uint32_t taken_ = 0;
  std::uint32_t liveAfter_ = 0;
  SourcePlacement placements_[MAX_PLACEMENTS]{};
  std::uint32_t placementCount_ = 0;
  RememberedCheck checks_[MAX_REMEMBERED_CHECKS];
  std::uint32_t checkCount_ = 0;
};

}  // namespace

std::uint32_t chooseDualIssueForm(BackendState* state, DualIssueOperation* first, DualIssueOperation* second,
                                  DualIssuePlan* plan) {
  FormChooser chooser(state, plan);
  return chooser.choose(first, second);
}

}  // namespace vorna
