// Flow-control instructions and the block edits the structuring passes share.
#include "machineopt/structure/FlowControl.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {

// Builds the flow-control instructions in one fixed operand layout and edits block terminators and
// first instructions for the structuring passes. The full instructions read and write one shared
// temporary held in the state, while the markers are bare opcodes that later passes recognise
// through firstOpcode. The branch helpers adjust the divergent-branch count together with a
// block's sense flag, so a change of sense has to go through them.
HwInstruction* emitFlowControlInstruction(BackendState* state, HwBlock* block, std::uint32_t opcode,
                                          std::int32_t predicate, std::uint32_t flag,
                                          std::int32_t predicateDestination, std::uint32_t level) {
  if (opcode < HwOpcode::FLOW_IF || (opcode > HwOpcode::FLOW_CONTINUE_POINT && opcode != HwOpcode::FLOW_EXIT_JOIN))
    raiseBackendErrorInCore(state);
  // The register number is kept in the state, so later calls chain through the same temporary
  // instead of making one each.
  if (!state->flowControlTemporaryMade) {
    state->flowControlTemporary = newTemporary(state);
    state->flowControlTemporaryMade = 1;
  }
  const std::uint32_t t = state->flowControlTemporary;
  const bool twoDestinations =
      opcode == HwOpcode::FLOW_LOOP_END || opcode == HwOpcode::FLOW_END_IF || opcode == HwOpcode::FLOW_EXIT_JOIN;
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, opcode, twoDestinations ? 2 : 1);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_WORD);
  if (opcode == HwOpcode::FLOW_LOOP_END) {
    // The second destination of a loop end is a real predicate register, so a negative number has
    // no valid encoding here.
    if (predicateDestination < 0) raiseBackendErrorInCore(state);
    setDestinationRegister(state, inst, 1, REG_PREDICATE, static_cast<std::uint32_t>(predicateDestination),
                           FORMAT_WORD);
  } else if (twoDestinations) {
    // The second destination slot exists for these opcodes too but names no register, so it is
    // only initialised.
    initArgument(&inst->destinations[1]);
  }
  setSourceRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_WORD);
  if (opcode == HwOpcode::FLOW_END_IF || opcode == HwOpcode::FLOW_EXIT_JOIN) {
    setSourceRegister(state, inst, 1, REG_IMMEDIATE, 1, FORMAT_WORD);
  } else {
    // Without a predicate an immediate 0 fills slot 1, which keeps the flag in slot 2 and the
    // level in slot 3.
    if (predicate >= 0)
      setSourceRegister(state, inst, 1, REG_PREDICATE, static_cast<std::uint32_t>(predicate), FORMAT_WORD);
    else
      setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
    setSourceRegister(state, inst, 2, REG_IMMEDIATE, flag != 0 ? 1 : 0, FORMAT_WORD);
    // The caller's level counts for these four opcodes alone; a FLOW_IF passed level 3 still gets
    // 1.
    const bool levelled = opcode == HwOpcode::FLOW_EXIT_LEVELS || opcode == HwOpcode::FLOW_LOOP_END ||
                          opcode == HwOpcode::FLOW_LOOP_START || opcode == HwOpcode::FLOW_CONTINUE_POINT;
    setSourceRegister(state, inst, 3, REG_IMMEDIATE, levelled ? level : 1, FORMAT_WORD);
  }
  appendInstruction(state, block, inst);
  return inst;
}

HwInstruction* appendFlowMarker(BackendState* state, HwBlock* block, std::uint32_t opcode) {
  if (opcode < HwOpcode::FLOW_BREAK_MARKER || opcode > HwOpcode::FLOW_EXIT_MARKER) raiseBackendErrorInCore(state);
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, opcode, 0);
  appendInstruction(state, block, inst);
  return inst;
}

std::uint32_t firstOpcode(const HwBlock* block) {
  return block->firstInstruction ? block->firstInstruction->opcode : HW_OPCODE_NONE;
}

void setBranchSense(BackendState* state, HwBlock* block, std::uint32_t sense) {
  if (block->terminatorKind != TERMINATOR_BRANCH) raiseBackendErrorInCore(state);
  sense = sense != 0 ? 1 : 0;
  // An unchanged sense must leave before the count is touched, or setting 0 twice would count one
  // branch twice.
  if (block->isUniform == sense) return;
  // A branch without sense counts as divergent; the count follows the flag so that a
  // later reset of the terminator takes back exactly what was added.
  if (divergentBranchesCounted(state)) {
    // Going from sense 1 to 0 adds one divergent branch and going from 0 to 1 takes one back, so a
    // count of zero in the second case means flag and count have drifted apart.
    if (sense == 0) {
      ++state->divergentBranchCount;
    } else {
      if (state->divergentBranchCount == 0) raiseBackendErrorInCore(state);
      --state->divergentBranchCount;
    }
  }
  block->isUniform = sense;
}

void setTwoWayBranch(BackendState* state, HwBlock* block, std::int32_t predicate, HwBlock* target0,
                     HwBlock* target1, std::uint32_t sense) {
  if (target0 == nullptr || target1 == nullptr) raiseBackendErrorInCore(state);
  // A negative predicate such as NO_PREDICATE selects the branch without a register, and only that
  // path adjusts the count in this function.
  if (predicate >= 0) {
    setBlockPredicatedBranch(state, block, static_cast<std::uint32_t>(predicate), target0, target1, sense);
  } else {
    // Counted like a predicated branch, so that resetting the terminator stays balanced.
    setBlockConditional(state, block, target0, target1, sense != 0 ? 1 : 0);
    if (block->terminatorKind == TERMINATOR_BRANCH && sense == 0 && divergentBranchesCounted(state))
      ++state->divergentBranchCount;
  }
}

void removeFirstInstruction(BackendState* state, HwBlock* block) {
  HwInstruction* inst = block->firstInstruction;
  if (inst == nullptr) raiseBackendErrorInCore(state);
  // The instruction is unlinked before it is freed, so the block's list does not keep a pointer to
  // released memory.
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
}

}  // namespace vorna
