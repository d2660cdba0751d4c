// Small tests and rewrites the optimiser's passes share: queueing an instruction once,
// forwarding a value through a per-instruction callback, and reading constant operands.
#pragma once

#include <cstdint>

#include "machineopt/simplify/MoveSimplification.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct InstructionWorklist;
struct RegisterChain;

// Instruction flag: the instruction stands on a simplification worklist.
inline constexpr std::uint32_t INST_QUEUED = 1u << 14;

// Pushes the instruction unless its queued flag says it is on the worklist already.
void queueInstructionOnce(BackendState* state, InstructionWorklist* worklist, HwInstruction* inst);

// What one instruction does with a register whose uses are being rewritten.
struct UseSet {
  SourceSlotSet sources;
  std::uint32_t indexUse = 0;
  std::uint32_t preservedUse = 0;
};

// Rewrites (or, with `check`, only judges) one using instruction; 0 refuses.
using ValueUseCallback = std::uint32_t (*)(BackendState* state, HwBlock* block, HwInstruction* user,
                                           const UseSet* uses, const HwArgument* value, const HwArgument* reg,
                                           void* context, std::uint32_t check);

// Replaces every use of the temporary `reg`, which destination 0 of `inst` alone defines,
// by `value` through the callback and deletes `inst`; 1 on success, 0 with nothing changed.
std::uint32_t forwardValueThroughCallback(BackendState* state, HwBlock* block, HwInstruction* inst,
                                          const HwArgument* value, const HwArgument* reg, ValueUseCallback callback,
                                          void* context);
std::uint32_t substituteValueThroughCallback(BackendState* state, const HwArgument* value, const HwArgument* reg,
                                             ValueUseCallback callback, void* context, std::uint32_t check,
                                             RegisterChain* chain);

// Whether the argument's index register is register (type, number).
std::uint32_t isIndexRegisterOf(std::uint32_t type, std::uint32_t number, const HwArgument* argument);
// The value of a hardware constant or an immediate: 1 and the value, else 0 and 0.
std::uint32_t getImmediateValue(BackendState* state, const HwArgument* argument, std::uint32_t* value);

}  // namespace vorna
