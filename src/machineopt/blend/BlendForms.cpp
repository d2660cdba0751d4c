// Recognisers of blend forms and the source exchange of three-source blends.

#include "machineopt/blend/BlendForms.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

constexpr std::uint32_t THREE_SOURCE_CLASS = 5;
constexpr std::uint32_t OPERATION_NONE = 18;

const std::uint32_t* blendWords(const HwInstruction* inst) {
  return inst->params != nullptr ? paramWords(inst) : nullptr;
}

const std::uint32_t* threeSourceWords(BackendState* state, const HwInstruction* inst) {
  if (getOpcodeDescriptor(state, inst->opcode).paramClass != THREE_SOURCE_CLASS || inst->params == nullptr)
    raiseBackendErrorInCore(state);
  return paramWords(inst);
}

}  // namespace

bool isOpcode119CopyForm(const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::MASKED_MOVE && inst->opcode != HwOpcode::PAIR_MASKED_MOVE) return false;
  const std::uint32_t* w = blendWords(inst);
  return w != nullptr && w[4] == OPERATION_NONE && w[5] == OPERATION_NONE && w[0] == 0 && w[2] != 0 && w[1] == 0 &&
         w[3] == 0;
}

bool matchOpcode119ConstantForm(const HwInstruction* inst, std::uint32_t* valueOut) {
  if (inst->opcode != HwOpcode::MASKED_MOVE) return false;
  const std::uint32_t* w = blendWords(inst);
  if (w == nullptr || w[4] != OPERATION_NONE || w[5] != OPERATION_NONE || w[1] != 0 || w[2] != 0 || w[3] != 0)
    return false;
  if (w[0] == 6) {
    if (valueOut != nullptr) *valueOut = 0;
    return true;
  }
  if (w[0] == 9 && valueOut != nullptr) {
    *valueOut = 1;
    return true;
  }
  return false;
}

bool matchThreeSourceExchange(BackendState* state, const HwInstruction* inst, std::uint32_t* kindOut,
                              std::uint32_t* pairOut) {
  const std::uint32_t* w = threeSourceWords(state, inst);
  if (w[0] != 4 && w[0] != 7) return false;
  std::uint32_t kind = 0;
  if (w[2] != 0 && w[1] == w[0] && w[3] == 0 && w[4] == 0 && w[6] == 224 && w[7] == 8 && w[8] == 9 && w[9] == 0 &&
      w[10] == 0 && w[11] == 0 && w[12] == OPERATION_NONE)
    kind = 1;
  else if (w[2] == 0 && w[1] == 0 && w[3] != 0 && w[4] == 0 && w[6] == 222 && (w[7] == 4 || w[7] == 7) &&
           w[8] == 0 && w[9] == 0 && w[10] != 0 && w[11] == 0)
    kind = 2;
  if (kind == 0) return false;
  // Channel 3 of source 0 would have to move into secondary registers first; that hoist
  // is not available here, so such a blend keeps its layout.
  if (w[0] == 7) return false;
  const bool paired = inst->opcode == HwOpcode::PAIR_THREE_SOURCE_BLEND;
  *kindOut = kind;
  pairOut[0] = 0;
  pairOut[1] = kind == 1 ? (paired ? 4 : 2) : (paired ? 2 : 1);
  return true;
}

void applyThreeSourceExchange(BackendState* state, HwInstruction* inst, std::uint32_t kind) {
  if (kind != 1 && kind != 2) raiseBackendErrorInCore(state);
  std::uint32_t* w = const_cast<std::uint32_t*>(threeSourceWords(state, inst));
  if (w[0] == 7) raiseBackendErrorInCore(state);
  const bool paired = inst->opcode == HwOpcode::PAIR_THREE_SOURCE_BLEND;
  std::uint32_t other = 0;
  if (kind == 2) {
    w[0] = 4;
    other = paired ? 2 : 1;
  } else {
    if (w[2] == 0 || w[3] != 0) raiseBackendErrorInCore(state);
    const std::uint32_t oldComplement = w[2];
    w[0] = 6;
    w[1] = 4;
    w[6] = 222;
    w[7] = 9;
    w[8] = 7;
    w[9] = oldComplement;
    w[10] = 0;
    other = paired ? 4 : 2;
  }
  if (other + (paired ? 1 : 0) >= inst->sourceCount) raiseBackendErrorInCore(state);
  swapSourceArguments(state, inst, 0, inst, other);
  if (paired) swapSourceArguments(state, inst, 1, inst, other + 1);
}

}  // namespace vorna
