// Leaving single-definition form: call arguments become moves around the call.
#include "machineopt/ssa/CallArguments.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"

namespace vorna {
namespace {

// The largest immediate a plain move carries.
constexpr std::uint32_t MOVE_IMMEDIATE_LIMIT = 127;

// Slots may only be predicates or temporaries; the check rejects every other register type. The
// move opcode follows the slot, not the call's own operand.
std::uint32_t moveOpcodeForSlot(BackendState* state, const HwInterfaceSlot& slot) {
  if (slot.registerType == REG_PREDICATE) return HwOpcode::PREDICATE_MOVE;
  checkBackend(state, slot.registerType == REG_TEMPORARY);
  return HwOpcode::MOVE;
}

// A new block in front of `block` whose live-out set starts as a copy of the block's.
HwBlock* insertBlockWithLiveOut(BackendState* state, HwBlock* block) {
  HwBlock* front = insertBlockBefore(state, block);
  if (block->registers != nullptr) {
    if (front->registers == nullptr) front->registers = createRegisterSet(state);
    copyRegisterSet(state, block->registers, front->registers);
  }
  return front;
}

// A mask of 0 takes the register out of the live-out set. A block without a register set is left
// as it is, so callers need not test for one.
void setLiveChannels(BackendState* state, HwBlock* block, std::uint32_t type, std::uint32_t number,
                     std::uint32_t mask) {
  if (block->registers != nullptr) setRegisterChannels(state, block->registers, type, number, 0, mask);
}

// The call moves into a new block in front and its old block receives the result moves, so each
// callee output register is read after the call has written it. Result j of the call pairs with
// output slot j of the callee.
void expandResults(BackendState* state, HwInstruction* call, HwFunction* callee) {
  HwBlock* block = call->block;
  HwBlock* callBlock = insertBlockWithLiveOut(state, block);
  removeInstruction(state, block, call);
  appendInstruction(state, callBlock, call);
  for (std::uint32_t j = 0; j < callee->outputCount; ++j) {
    const HwInterfaceSlot& slot = callee->outputRegisters[j];
    HwInstruction* move = createInstruction(state);
    setOpcode(state, move, moveOpcodeForSlot(state, slot));
    transferDestinationArgument(state, move, 0, call, j);
    setSourceRegister(state, move, 0, slot.registerType, slot.registerNumber, slot.dataFormat);
    appendInstruction(state, block, move);
    // The live-out set was copied from the block behind, where the call's results may be live. At
    // the end of the call block the value still sits in the callee's output register, and the
    // result is written only by the move that follows.
    setLiveChannels(state, callBlock, slot.registerType, slot.registerNumber, slot.channelMask);
    // The result is read from the move because the transfer above took it from the call.
    const HwArgument& result = move->destinations[0];
    setLiveChannels(state, callBlock, result.registerType, result.registerNumber, 0);
  }
}

// Puts the argument moves in a block in front of the one that holds the call at this point, which
// is why the results are expanded first.
void expandInputs(BackendState* state, HwInstruction* call, HwFunction* callee) {
  HwBlock* argumentBlock = insertBlockWithLiveOut(state, call->block);
  for (std::uint32_t j = 0; j < callee->outputCount; ++j) {
    const HwInterfaceSlot& slot = callee->outputRegisters[j];
    // The call writes the output registers, so they are not live before it. Clearing them ahead of
    // the input loop matters when a register serves as both output and input: the later step marks
    // it live again.
    setLiveChannels(state, argumentBlock, slot.registerType, slot.registerNumber, 0);
  }
  for (std::uint32_t i = 0; i < callee->inputCount; ++i) {
    const HwInterfaceSlot& slot = callee->inputRegisters[i];
    const HwArgument& argument = call->sources[i];
    std::uint32_t opcode;
    // For an immediate operand, registerNumber holds the value itself: 127 still fits a plain
    // move, 128 needs the immediate load.
    if (argument.registerType == REG_IMMEDIATE && argument.registerNumber > MOVE_IMMEDIATE_LIMIT) {
      opcode = HwOpcode::IMMEDIATE_LOAD;
    } else {
      opcode = moveOpcodeForSlot(state, slot);
    }
    HwInstruction* move = createInstruction(state);
    setOpcode(state, move, opcode);
    setDestinationRegister(state, move, 0, slot.registerType, slot.registerNumber, slot.dataFormat);
    transferSourceArgument(state, move, 0, call, i);
    appendInstruction(state, argumentBlock, move);
    setLiveChannels(state, argumentBlock, slot.registerType, slot.registerNumber, slot.channelMask);
  }
}

// The entries are removed while the arrays and counts still describe them; each count drops to
// zero only after the loop it bounds.
void dropFunctionSlots(BackendState* state, HwFunction* function) {
  for (std::uint32_t j = 0; j < function->outputCount; ++j) removeFunctionOutputEntry(state, function, j);
  freeBackendBlock(state, function->outputRegisters);
  freeBackendBlock(state, function->outputEntries);
  function->outputCount = 0;
  for (std::uint32_t i = 0; i < function->inputCount; ++i) removeFunctionInputEntry(state, function, i);
  freeBackendBlock(state, function->inputRegisters);
  freeBackendBlock(state, function->inputEntries);
  function->inputCount = 0;
}

}  // namespace

void expandCallArguments(BackendState* state, HwInstruction* call, void* /*unused*/) {
  checkBackend(state, call->opcode == HwOpcode::CALL && call->params != nullptr);
  HwFunction* callee = static_cast<CallParams*>(call->params)->callee;
  // The expansion loops run over the callee's slots and index the call's operands with the same
  // number, so the counts must agree.
  checkBackend(state, callee != nullptr && call->sourceCount == callee->inputCount &&
                          call->destinationCount == callee->outputCount);
  if (call->destinationCount != 0) expandResults(state, call, callee);
  if (callee->inputCount != 0) expandInputs(state, call, callee);
  // The operands now belong to the moves, and the call keeps only its parameters.
  setDestinationCount(state, call, 0);
  setSourceCount(state, call, 0);
}

void leaveSingleDefinitionForm(BackendState* state) {
  if (state->opcodeLists[HwOpcode::CALL].head == nullptr) return;
  // Every call must be expanded before any slots are dropped, since several calls can share one
  // callee and each reads its slot arrays.
  forEachInstructionOfOpcode(state, HwOpcode::CALL, &expandCallArguments, nullptr);
  simplifyAllControlFlow(state);
  for (HwFunction* function = state->firstFunction; function != nullptr; function = function->next) {
    dropFunctionSlots(state, function);
  }
}

}  // namespace vorna
