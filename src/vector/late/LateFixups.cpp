// The late vector fix-up pass: hardware forms, merges and partial writes, the register
// snapshot and unit conversion, repeat modes, base offsets and operand modes, in order.
#include "vector/late/LateFixups.h"

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BlockWalkers.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/vector/VectorModel.h"
#include "vector/late/BaseOffsets.h"
#include "vector/late/HardwareForms.h"
#include "vector/late/OperandModes.h"
#include "vector/late/PartialVectorWrites.h"
#include "vector/late/PartialWriteMerges.h"
#include "vector/late/RepeatModes.h"

namespace vorna {

namespace {

// An instruction carrying this bit is passed over by convertRegisterNumberUnits, so its operands
// keep plain register numbers.
constexpr std::uint32_t FLAG_REGISTER_UNITS_KEPT = 1u << 11;
constexpr std::uint32_t INCLUDE_CALL_BLOCKS = 1;

// Both the pair merges and the partial-write fix-up depend on this one core feature; the other
// steps run on every core.
bool vectorCore(const BackendState* state) { return hasCoreFeature(state->core, 27); }

// These small adapters only restore the type of the untyped argument that the walkers hand
// through, so each must be paired with a pointer of exactly that type at its forEachBlock or
// forEachInstructionOfOpcode call.
void mergeBlock(BackendState* state, HwBlock* block, void* changed) {
  mergeVectorPairsInBlock(state, block, static_cast<std::uint32_t*>(changed));
}

void fixPartialWrite(BackendState* state, HwInstruction* inst, void* changed) {
  fixPartialVectorWrite(state, inst, static_cast<std::uint32_t*>(changed));
}

void repeatBlock(BackendState* state, HwBlock* block, void* workspace) {
  insertRepeatModeInstructions(state, block, static_cast<LateFixupWorkspace*>(workspace));
}

void collectNeeds(BackendState* state, HwBlock* block, void* needs) {
  collectOperandModeNeeds(state, block, static_cast<OperandModeNeeds*>(needs));
}

void placeSwitches(BackendState* state, HwBlock* block, void* pair) {
  insertOperandModeSwitches(state, block, static_cast<const OperandModePair*>(pair));
}

// Only the group's first argument is converted; the numbers of the group's other arguments stay as
// allocated.
void convertSourceGroup(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group, void*) {
  convertGroupRegisterNumbers(state, inst, false, group->firstArgument);
}

void convertDestinationGroup(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group, void*) {
  convertGroupRegisterNumbers(state, inst, true, group->firstArgument);
}

// Gives the void pass the signature of a callee slot that returns a number; the result is 0 on
// each run.
std::uint32_t runAsProgramStep(BackendState* state) {
  runLateVectorFixups(state);
  return 0;
}

}  // namespace

// The order is fixed. Lowering, merging and partial-write repair work on allocated register
// numbers, the snapshot then saves those numbers, and the unit conversion overwrites them. Operand
// modes come last because their limits are compared with the converted numbers.
void runLateVectorFixups(BackendState* state) {
  LateFixupWorkspace* workspace = allocateBackendArray<LateFixupWorkspace>(state, 1);
  initReadWriteUseSets(&workspace->useSets);

  forEachBlock(state, nullptr, &lowerToHardwareForms, INCLUDE_CALL_BLOCKS, nullptr);
  if (vectorCore(state)) {
    std::uint32_t changed = 0;
    forEachBlock(state, nullptr, &mergeBlock, INCLUDE_CALL_BLOCKS, &changed);
  }
  // A core without an errata table skips the repair, as does one whose second errata word has bit
  // 1 clear.
  const bool partialWrites = state->coreErrata != nullptr && (state->coreErrata[1] & 2) != 0;
  if (partialWrites && vectorCore(state)) {
    std::uint32_t changed = 0;
    // The range is inclusive, and each opcode gets a walk of its own, so all instructions of one
    // opcode are handled before the next opcode starts.
    for (std::uint32_t opcode = HwOpcode::OPCODE_191_UNNAMED; opcode <= HwOpcode::OPCODE_201_UNNAMED; ++opcode)
      forEachInstructionOfOpcode(state, opcode, &fixPartialWrite, &changed);
  }
  state->flags |= STATE_ALTERNATE_NUMBERS;
  // This must run before the conversion below, which rewrites registerNumber in place; afterwards
  // alternateNumber is what still holds the allocated number.
  forEachBlock(state, nullptr, &snapshotRegisterNumbers, INCLUDE_CALL_BLOCKS, nullptr);
  forEachBlock(state, nullptr, &convertRegisterNumberUnits, INCLUDE_CALL_BLOCKS, nullptr);
  forEachBlock(state, nullptr, &repeatBlock, INCLUDE_CALL_BLOCKS, workspace);
  forEachBlock(state, nullptr, &insertBaseOffsetInstructions, INCLUDE_CALL_BLOCKS, nullptr);

  // Needs are gathered over all blocks before any switch is placed, since the pair chosen from
  // them is the state that blocks agree on at their borders.
  OperandModeNeeds needs{{0, 0, 0, 0, 0}};
  forEachBlock(state, nullptr, &collectNeeds, INCLUDE_CALL_BLOCKS, &needs);
  // A group leaves its default only if the other mode is needed, the default mode is not, and
  // nothing is needed after the feedback point. If group 1 needs full range alone, the pair
  // becomes {1, 1} and its instructions need no switches. If it needs both modes, the pair stays
  // {1, 0} and switches are placed inside the blocks.
  OperandModePair pair = DEFAULT_OPERAND_MODES;
  if (needs.need[1] && !needs.need[0] && !needs.need[4]) pair.mode[0] = 0;
  if (needs.need[2] && !needs.need[3] && !needs.need[4]) pair.mode[1] = 1;
  forEachBlock(state, nullptr, &placeSwitches, INCLUDE_CALL_BLOCKS, &pair);
  // The default pair needs no instruction at the start. Any other pair is set ahead of everything
  // in the entry block, including a switch placed there by the walk above.
  if (pair.mode[0] != DEFAULT_OPERAND_MODES.mode[0] || pair.mode[1] != DEFAULT_OPERAND_MODES.mode[1]) {
    if (state->mainFunction == nullptr || state->mainFunction->entryBlock == nullptr) raiseVectorInternalError(state);
    HwBlock* entry = state->mainFunction->entryBlock;
    insertOperandModeInstruction(state, entry, entry->firstInstruction, &pair);
  }

  // The use sets live inside the workspace, so they have to be cleared before its memory is
  // released.
  clearReadWriteUseSets(state, &workspace->useSets);
  freeBackendBlock(state, workspace);
}

void snapshotRegisterNumbers(BackendState*, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      inst->destinations[d].alternateNumber = inst->destinations[d].registerNumber;
      // Preserved sources are indexed like the destinations, and an entry is null where the
      // destination has none.
      if (HwArgument* preserved = inst->preservedSources[d]) preserved->alternateNumber = preserved->registerNumber;
    }
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
      inst->sources[s].alternateNumber = inst->sources[s].registerNumber;
    // The predicates too: the reads and writes gathered from here on name every register by
    // its snapshot, and a predicate left without one would hide its readers from a move.
    for (std::uint32_t n = 0; n < inst->predicateCount; ++n)
      if (HwArgument* predicate = inst->predicates[n]) predicate->alternateNumber = predicate->registerNumber;
  }
}

// Numbers are divided or doubled in place, so this may run only once per instruction; a second run
// would scale them again.
void convertRegisterNumberUnits(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (inst->flags & FLAG_REGISTER_UNITS_KEPT) continue;
    forEachSourceRegisterGroup(state, inst, &convertSourceGroup, nullptr);
    forEachDestinationRegisterGroup(state, inst, &convertDestinationGroup, nullptr);
  }
}

// Turns a number counted in whole registers into one counted in operand units, where the unit size
// is a power of two and 2 stands for one register. A unit that no case below covers raises an
// internal error.
void convertGroupRegisterNumbers(BackendState* state, HwInstruction* inst, bool isDestination,
                                 std::uint32_t firstArgument) {
  HwArgument* argument = isDestination ? &inst->destinations[firstArgument] : &inst->sources[firstArgument];
  const std::uint32_t type = argument->registerType;
  // Hardware constants already carry the encoder's numbers.
  if (type == REG_INDEX || type == REG_IMMEDIATE || type == REG_PREDICATE || type == REG_HARDWARE_CONSTANT ||
      type == REG_NONE || type == REG_NO_CHANNELS || type == REG_IMMEDIATE_VECTOR)
    return;
  const std::uint32_t unit = argumentUnitSizeLog2(state, inst, isDestination, firstArgument);
  if (unit == 2) return;
  if (unit == 3 || unit == 4) {
    // A unit of 3 spans two registers and a unit of 4 spans four, so register 8 becomes 4 or 2. A
    // number that is not a multiple of the step has no encoding and raises an error.
    const std::uint32_t step = 1u << (unit - 2);
    if (argument->registerNumber % step != 0) raiseVectorInternalError(state);
    argument->registerNumber /= step;
    return;
  }
  // Half-register sources count two units per register, and the selector picks the half: register
  // 5 with selector 0 gives 10, with selector 2 gives 11. An odd selector would start inside a
  // half, so it raises an error. Destinations of this size are not accepted.
  if (unit == 1 && !isDestination) {
    const std::uint32_t selector = getSourceComponent(state, inst, firstArgument);
    if (selector & 1) raiseVectorInternalError(state);
    argument->registerNumber = 2 * argument->registerNumber + (selector >> 1);
    return;
  }
  raiseVectorInternalError(state);
}

void installLateVectorCallees(BackendCallees& callees) { callees.runLateVectorFixups = &runAsProgramStep; }

}  // namespace vorna
