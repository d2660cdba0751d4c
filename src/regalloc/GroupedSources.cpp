// Making grouped sources consecutive: each multi-register source of an instruction is
// read in place when its registers can form the run, and otherwise from fresh
// consecutive temporaries that copies fill right before the instruction.
#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ChannelUsage.h"
#include "regalloc/RegisterGroupBuilding.h"

namespace vorna {

namespace {

// The collector holds five groups; no descriptor lists more multi-register sources.
constexpr std::uint32_t MAX_COLLECTED_GROUPS = 5;
constexpr std::uint32_t VECTOR_MOVE = 171;
constexpr std::uint32_t VECTOR_COMBINE = 201;
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t PAIR_SELECTION = 0x690;
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
constexpr std::uint32_t OUTPUT_SELECTION_WORD = 46;
constexpr std::uint32_t LARGEST_SMALL_IMMEDIATE = 127;

struct SourceGroupCollector {
  RegisterGroupEntry groups[MAX_COLLECTED_GROUPS];
  std::uint32_t count;
};

void collectSourceGroup(BackendState* state, HwInstruction*, const RegisterGroupEntry* group, void* data) {
  auto* collector = static_cast<SourceGroupCollector*>(data);
  if (group->registerCount == 0 || (group->registerCount == 1 && group->flag == 0)) return;
  if (collector->count >= MAX_COLLECTED_GROUPS) raiseBackendErrorInCore(state);
  collector->groups[collector->count++] = *group;
}

std::uint32_t effectiveType(BackendState* state, const HwInstruction* inst, const HwArgument& argument) {
  return getEffectiveRegisterType(state, inst, argument.registerType, argument.registerNumber);
}

// The in-place test: whether the members can be linked (or already stand) as one run,
// and whether the slot reads them so.
bool canReadInPlace(BackendState* state, const HwInstruction* inst, const RegisterGroupEntry& group,
                    bool* linkableOut) {
  const HwArgument* members = &inst->sources[group.firstArgument];
  if (members[0].registerType == REG_TEMPORARY) {
    *linkableOut =
        canArgumentsFormGroupWithinLimit(state, inst, group.registerCount, members, group.flag, false);
    return *linkableOut && isSourceOperandAllowed(state, inst, group.firstArgument,
                                                  effectiveType(state, inst, members[0]), members[0].indexType);
  }
  bool consecutive = false;
  bool encodable = false;
  checkGroupSourceOperand(state, inst, group.firstArgument, members, group.registerCount, group.flag, &consecutive,
                          &encodable);
  *linkableOut = consecutive;
  return consecutive && encodable;
}

void linkSourceRun(BackendState* state, HwInstruction* inst, std::uint32_t first, std::uint32_t count,
                   std::uint32_t alignment) {
  groupSourceRun(state, inst, RegisterGroupEntry{first, count, alignment});
}

// A two-destination copy of members `member` and `member + 1` into newTemporary and the
// one after it, read through channel slots 1 and secondChannel + 1; false (and nothing
// made) when a slot refuses its member.
bool emitPairCopy(BackendState* state, GroupCopyMap* map, HwInstruction* inst, std::uint32_t opcode,
                  std::uint32_t selection, std::uint32_t first, std::uint32_t member, const std::uint32_t* readMasks,
                  std::uint32_t secondChannel, std::uint32_t format, std::uint32_t alignment,
                  std::uint32_t newTemporary) {
  HwInstruction* copy = createInstruction(state);
  setOpcodeWithDestinations(state, copy, opcode, 2);
  for (std::uint32_t s = 0; s < copy->sourceCount; ++s) resetSourceArgument(state, copy, s);
  const std::uint32_t slots[2] = {1, secondChannel + 1};
  const HwArgument members[2] = {inst->sources[first + member], inst->sources[first + member + 1]};
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (!isSourceOperandAllowed(state, copy, slots[k], effectiveType(state, inst, members[k]),
                                members[k].indexType)) {
      freeInstruction(state, copy);
      return false;
    }
  }
  for (std::uint32_t k = 0; k < 2; ++k) {
    insertGroupCopy(state, map, inst, copy, k, newTemporary + k, slots[k], &members[k], first + member + k);
    copy->writeMasks[k] = readMasks[k];
    copy->liveMasks[k] = readMasks[k];
  }
  for (std::uint32_t s = 0; s < copy->sourceCount / 5; ++s) {
    paramWords(copy)[s] = IDENTITY_SWIZZLE;
    paramWords(copy)[VECTOR_FORMAT_WORD + s] = format;
  }
  if (opcode == VECTOR_COMBINE) paramWords(copy)[OUTPUT_SELECTION_WORD] = selection;
  insertInstructionBefore(state, inst->block, copy, inst);
  if (opcode == VECTOR_MOVE && copy->sources[1].registerType == REG_TEMPORARY) {
    if (copy->sources[2].registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    const std::uint32_t numbers[2] = {copy->sources[1].registerNumber, copy->sources[2].registerNumber};
    linkRegisterRun(state, numbers, 2, alignment);
  }
  if (copy->destinations[0].registerType == REG_TEMPORARY) {
    if (copy->destinations[1].registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    const std::uint32_t numbers[2] = {copy->destinations[0].registerNumber, copy->destinations[1].registerNumber};
    linkRegisterRun(state, numbers, 2, GROUP_ALIGN_EVEN);
  }
  return true;
}

RegisterGroup* recordOfTemporary(BackendState* state, const HwArgument& argument) {
  return argument.registerType == REG_TEMPORARY ? findRegisterGroupNode(state, argument.registerNumber) : nullptr;
}

}  // namespace

void groupSourceOperands(BackendState* state, GroupCopyMap* map, HwInstruction* inst) {
  SourceGroupCollector collector{};
  forEachSourceRegisterGroup(state, inst, collectSourceGroup, &collector);
  for (std::uint32_t g = 0; g < collector.count; ++g) {
    const RegisterGroupEntry& group = collector.groups[g];
    if (group.firstArgument + group.registerCount > inst->sourceCount || group.registerCount > MAX_GROUP_ARGUMENTS)
      raiseBackendErrorInCore(state);
    bool linkable = false;
    if (canReadInPlace(state, inst, group, &linkable)) {
      groupSourceRun(state, inst, group);
      continue;
    }
    const std::uint64_t all =
        group.registerCount == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << group.registerCount) - 1;
    copySourceGroup(state, map, inst, group, all, linkable);
  }
}

void copySourceGroup(BackendState* state, GroupCopyMap* map, HwInstruction* inst, const RegisterGroupEntry& group,
                     std::uint64_t copyMask, bool) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  if (n == 0) return;
  if (n > MAX_GROUP_ARGUMENTS || f + n > inst->sourceCount) raiseBackendErrorInCore(state);
  if (inst->block == nullptr) raiseBackendErrorInCore(state);
  std::uint32_t readMasks[MAX_GROUP_ARGUMENTS] = {};
  std::uint64_t used = 0;
  bool largeImmediate = false;
  std::uint32_t usedCount = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!((copyMask >> i) & 1)) continue;
    readMasks[i] = getSourceReadMask(state, inst, f + i);
    if (readMasks[i] == 0) continue;
    used |= std::uint64_t{1} << i;
    ++usedCount;
    const HwArgument& member = inst->sources[f + i];
    if (member.registerType == REG_IMMEDIATE && member.registerNumber > LARGEST_SMALL_IMMEDIATE) largeImmediate = true;
  }
  const std::uint32_t t0 = newTemporaryRange(state, n);
  const std::uint32_t firstFormat = inst->sources[f].dataFormat;

  if (!largeImmediate && hasCoreFeature(state->core, 27) && usedCount > 1 && firstFormat <= FORMAT_HALF) {
    for (std::uint32_t k = 0; k < n / 2; ++k) {
      const std::uint32_t i = 2 * k;
      const std::uint64_t pair = std::uint64_t{3} << i;
      if ((used & pair) != pair) continue;
      RegisterGroup* records[2] = {recordOfTemporary(state, inst->sources[f + i]),
                                   recordOfTemporary(state, inst->sources[f + i + 1])};
      const std::uint32_t alignment = firstFormat == FORMAT_HALF ? GROUP_ALIGN_EVEN : GROUP_ALIGN_NONE;
      bool made = false;
      if (records[0] && records[1] && records[0] != records[1] && canFormGroupRun(records, 2, alignment))
        made = emitPairCopy(state, map, inst, VECTOR_MOVE, 0, f, i, &readMasks[i], 1, firstFormat, alignment, t0 + i);
      else if (firstFormat == FORMAT_WORD)
        made = emitPairCopy(state, map, inst, VECTOR_COMBINE, PAIR_SELECTION, f, i, &readMasks[i], 5, firstFormat,
                            alignment, t0 + i);
      if (made) copyMask &= ~pair;
    }
  }

  if (inst->sources[f].registerType == REG_BLOCK_LOCAL) raiseBackendErrorInCore(state);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!((copyMask >> i) & 1)) continue;
    if (!((used >> i) & 1)) {
      setSourceRegister(state, inst, f + i, REG_TEMPORARY, t0 + i, inst->sources[f + i].dataFormat);
      continue;
    }
    const HwArgument member = inst->sources[f + i];
    HwInstruction* move = createInstruction(state);
    setOpcodeWithDestinations(state, move, 1, 1);
    insertGroupCopy(state, map, inst, move, 0, t0 + i, 0, &member, f + i);
    if (member.registerType == REG_HARDWARE_CONSTANT && hasCoreFeature(state->core, 27))
      setSourceRegister(state, move, 0, REG_IMMEDIATE, getHardwareConstantValue(state, member.registerNumber),
                        member.dataFormat);
    insertInstructionBefore(state, inst->block, move, inst);
  }
  linkSourceRun(state, inst, f, n, group.flag);
}

}  // namespace vorna
