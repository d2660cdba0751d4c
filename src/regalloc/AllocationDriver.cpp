// The register allocation driver: preparation passes, the two colourings and the layout
// of the spill area.
#include "regalloc/AllocationDriver.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionWorklist.h"
#include "machine/Liveness.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "machine/SparseBitSet.h"
#include "machine/SwitchLowering.h"
#include "machineopt/phases/GradientLiveness.h"
#include "machineopt/ssa/CallArguments.h"
#include "machineopt/structure/PhaseSplit.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/ColouringIterations.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/GradientControlFlow.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/MoveCoalescing.h"
#include "regalloc/OutputPlacement.h"
#include "regalloc/PartialWriteFixup.h"
#include "regalloc/PredicateAllocation.h"
#include "regalloc/SecondaryRegisters.h"
#include "regalloc/SpillCode.h"

namespace vorna {

namespace {

constexpr std::uint32_t UNSET_IMMEDIATE = 0xFFFFFFFFu;

// First option word: destination 1 tied to source 0.
constexpr std::uint32_t OPTION_UNTIE_SOURCE_AND_DESTINATION = 1u << 23;
// Second option word: phase-split coalescing.
constexpr std::uint32_t OPTION2_PHASE_SPLIT_COALESCING = 1u << 0;
// Flag word A: per-instance memory requested. Flag word C: multi-way branches to lower.
constexpr std::uint32_t STATE_PER_INSTANCE_MEMORY = 1u << 2;
constexpr std::uint32_t STATE3_LOWER_MULTI_WAY_BRANCHES = 1u << 3;

void copyGroupedOperandOf(BackendState* state, HwInstruction* inst, void*) { copyGroupedOperand(state, inst); }
void untieInBlock(BackendState* state, HwBlock* block, void*) { untieSourceAndDestination(state, block); }
void lowerJoin(BackendState* state, HwInstruction* inst, void*) { lowerJoinToEdgeMoves(state, inst); }
void lowerMultiWayBranchOf(BackendState* state, HwBlock* block, void*) { lowerSwitchBlock(state, block, nullptr); }
void encodeAccess(BackendState* state, HwInstruction* inst, void*) {
  encodeSpillAccessAddress(state, inst, state->spillSlotCount);
}

void writeSlotAddress(BackendState* state, HwInstruction* inst, std::uint32_t sourceIndex, std::uint32_t n) {
  checkBackend(state, inst->sourceCount > sourceIndex && inst->sources[sourceIndex].registerType == REG_IMMEDIATE);
  HwArgument& slot = inst->sources[sourceIndex];
  slot.registerNumber = encodeSpillSlotAddress(n, slot.registerNumber);
}

std::uint32_t answerAfterSplitPoint(BackendState* state, const HwBlock* block) {
  return isBlockAfterSplitPoint(state, block) ? 1 : 0;
}

// The record of the fragment program's kill list is not kept by the state: a program
// that holds a kill lists it first, which is all the check reads.
constexpr std::uint32_t KILL_LIST_FIRST_WORD = 1;

void checkSampleRatePhase(BackendState* state) {
  GradientLivenessServices services{};
  services.isBlockAfterSplitPoint = answerAfterSplitPoint;
  services.arrayElementCount = state->indexableArrayCount;
  // The areas memory instructions name are the state's: the code generator adds its own
  // local-memory area to the description's (which lists none), so the description's
  // count alone would refuse area 0.
  services.memoryAreaCount = state->bufferCount;
  services.killListFirstWord = KILL_LIST_FIRST_WORD;
  computeGradientLiveness(state, &services);
}

// A mode-0 allocator state without a spill area, rebuilt after each pass that changed
// something, and freed at the end.
void coalesceBeforePhaseSplit(BackendState* state) {
  AllocatorState* allocator = nullptr;
  for (CoalescingContext context{nullptr, 1}; context.changed;) {
    prepareAllocatorState(state, &allocator, 0, readAllocatorBankInputs(state));
    allocator->result = nullptr;
    buildInterferenceGraph(state, allocator, 0);
    context.allocator = allocator;
    context.changed = 0;
    forEachAllocationBlock(state, 0, &coalesceBlockMoves, &context);
  }
  destroyAllocatorState(state, &allocator);
}

}  // namespace

void recomputeLivenessAfterColouring(BackendState* state, SpillArea* area) {
  // The deleted loads are freed, so the list is rebuilt from the surviving opcode-4
  // instructions by id rather than walked afterwards.
  SparseBitSet addressLoads;
  initSparseBitSet(&addressLoads, REGISTER_SET_CHUNK_WORDS, 0);
  for (HwInstruction* load = area->addressHead; load; load = static_cast<HwInstruction*>(load->worklistLink))
    assignSparseBit(state, &addressLoads, load->id, 1);
  const bool hadAddressLoads = area->addressHead != nullptr;
  area->addressHead = area->addressTail = nullptr;

  computeProgramLiveness(state, true);
  // The program-wide walk leaves the update program out, and colouring may have put two
  // values in the channels of one of its registers: the live masks of its instructions
  // must describe the registers now, or a later lowering widens a write over the other.
  computeSecondaryUpdateLiveness(state);

  if (hadAddressLoads) {
    struct Survivors {
      SpillArea* area;
      SparseBitSet* ids;
    } survivors{area, &addressLoads};
    forEachInstructionOfOpcode(
        state, HwOpcode::IMMEDIATE_LOAD,
        [](BackendState* s, HwInstruction* inst, void* data) {
          auto* context = static_cast<Survivors*>(data);
          if (!testSparseBit(s, context->ids, inst->id)) return;
          inst->worklistLink = nullptr;
          if (context->area->addressTail != nullptr) context->area->addressTail->worklistLink = inst;
          else context->area->addressHead = inst;
          context->area->addressTail = inst;
        },
        &survivors);
  }
  clearSparseBitSet(state, &addressLoads);
}

void layOutSpillArea(BackendState* state, SpillArea* area) {
  std::uint32_t n = state->spillSlotCount;
  if (n == 0) {
    state->flags2 |= STATE2_REGISTERS_ALLOCATED;
    return;
  }
  const std::uint32_t errata = state->coreErrata != nullptr ? state->coreErrata[0] : 0;
  if (area->immediateAddressing) {
    checkBackend(state, n <= MAX_IMMEDIATE_SPILL_SLOTS && (errata & ERRATA_NO_IMMEDIATE_SPILL_ADDRESSES) == 0);
    n = (n + 1) & ~1u;
    state->spillSlotCount = n;
  }
  if (area->slotConstantCount != 0) {
    checkBackend(state, area->immediateAddressing == 0);
    for (std::uint32_t i = 0; i < area->slotConstantCount; ++i)
      setChannelLiteral(state, area->slotConstants[i], encodeSpillSlotAddress(n, i));
  }
  freeBackendBlock(state, area->slotConstants);
  area->slotConstantCount = 0;
  forEachInstructionOfOpcode(state, HwOpcode::SPILL_LOAD, &encodeAccess, nullptr);
  forEachInstructionOfOpcode(state, HwOpcode::SPILL_STORE, &encodeAccess, nullptr);
  for (HwInstruction* load = area->addressHead; load; load = static_cast<HwInstruction*>(load->worklistLink)) {
    checkBackend(state, load->opcode == HwOpcode::IMMEDIATE_LOAD);
    writeSlotAddress(state, load, 0, n);
  }
  if (HwInstruction* size = area->sizeInstruction) {
    const std::uint32_t bytes = n << 8;
    checkBackend(state, area->sizeFitsSixteenBits == (bytes < 0x10000 ? 1u : 0u) &&
                            size->opcode == HwOpcode::IMMEDIATE_LOAD && size->sourceCount > 0 &&
                            size->sources[0].registerType == REG_IMMEDIATE &&
                            size->sources[0].registerNumber == UNSET_IMMEDIATE);
    size->sources[0].registerNumber = bytes;
  }
  state->flags2 |= STATE2_REGISTERS_ALLOCATED;
}

void allocateRegisters(BackendState* state) {
  checkBackend(state, state->description != nullptr);
  // 1. Out of single-definition form.
  state->flags2 &= ~STATE2_SINGLE_DEFINITION;
  leaveSingleDefinitionForm(state);

  // 2. Values handed to register arrays, partial writes, tied operands.
  forEachInstructionOfOpcode(state, HwOpcode::GROUPED_OUTPUT, &copyGroupedOperandOf, nullptr);
  forEachBlock(state, nullptr, &fixPartialWritesInBlock, 0, nullptr);
  if (state->optionBits & OPTION_UNTIE_SOURCE_AND_DESTINATION) forEachBlock(state, nullptr, &untieInBlock, 0, nullptr);

  // 3. Joins become edge moves: the allocator colours no join, so every one left by the
  // single-definition form is lowered here, whether or not the join flag asked for it.
  while (state->opcodeLists[HwOpcode::JOIN].head != nullptr) {
    forEachInstructionOfOpcode(state, HwOpcode::JOIN, &lowerJoin, nullptr);
    simplifyAllControlFlow(state);
  }

  // 4. Gradient restructuring of fragment programs with predicated branches.
  if (state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT && state->divergentBranchCount != 0)
    restructureGradientControlFlow(state);

  // 5. Multi-way branches become chains of two-way branches.
  if (state->flags3 & STATE3_LOWER_MULTI_WAY_BRANCHES) {
    forEachBlock(state, nullptr, &lowerMultiWayBranchOf, 0, nullptr);
    simplifyAllControlFlow(state);
  }

  // 6. Copies are coalesced before the program phases are split, when asked for.
  const std::uint32_t errata = state->coreErrata != nullptr ? state->coreErrata[0] : 0;
  if ((state->optionBits2 & OPTION2_PHASE_SPLIT_COALESCING) && hasCoreFeature1(state->core, 27) &&
      !(errata & (1u << 22))) {
    computeProgramLiveness(state, true);
    coalesceBeforePhaseSplit(state);
    simplifyAllControlFlow(state);
    splitProgramPhases(state, &getConstantRegisterOfKey);
    simplifyAllControlFlow(state);
  }

  // 7. Liveness, predicates, then the gradient liveness with its sample-rate check.
  computeProgramLiveness(state, true);
  allocatePredicateRegisters(state);
  checkSampleRatePhase(state);

  // 8.
  state->spillSlotCount = 0;
  SpillArea area{};
  area.immediateAddressing = (errata & ERRATA_NO_IMMEDIATE_SPILL_ADDRESSES) == 0 ? 1 : 0;

  // 9. The code generator's per-instance memory gets its base address.
  if ((state->optionBits & OPTION_SECONDARY_HOISTING) && (state->flags & STATE_PER_INSTANCE_MEMORY) &&
      state->instanceMemorySize != 0) {
    const std::uint64_t bytes = std::uint64_t{state->instanceMemorySize} << 6;
    HwInstruction* size =
        emitPerInstanceAddressSetup(state, state->description->getMemoryBaseRegister(), bytes <= 0xFFFF ? 1 : 0);
    checkBackend(state, size->sourceCount > 0 && size->sources[0].registerType == REG_IMMEDIATE);
    size->sources[0].registerNumber = static_cast<std::uint32_t>(bytes);
  }

  // 10. Every function but the secondary update program, then that program.
  colourProgram(state, &area, 0);
  addUpdateProgramLiveOutToExitBlock(state);
  colourProgram(state, &area, 1);

  // 11.
  recomputeLivenessAfterColouring(state, &area);

  // 12 to 18.
  layOutSpillArea(state, &area);
}

}  // namespace vorna
