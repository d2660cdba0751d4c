// Small tests and rewrites the optimiser's passes share: queueing an instruction once,
// forwarding a value through a per-instruction callback, and reading constant operands.
#pragma once

#include <cstdint>

#include "machineopt/simplify/MoveSimplification.h"

namespace vorna {

struct BackendState;
struct ChainEntry;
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

// The instruction using the register through a non-definition chain entry; null (only
// while judging, else an internal error) for a use no value can replace: an implicit use,
// a function output or a switch selector.
HwInstruction* substitutableUser(BackendState* state, const ChainEntry* entry, std::uint32_t check);

// Replaces every use of the temporary `reg`, which destination 0 of `inst` alone defines,
// by `value` through the callback and deletes `inst`; 1 on success, 0 with nothing changed.
std::uint32_t forwardValueThroughCallback(BackendState* state, HwBlock* block, HwInstruction* inst,
                                          const HwArgument* value, const HwArgument* reg, ValueUseCallback callback,
                                          void* context);
std::uint32_t substituteValueThroughCallback(BackendState* state, const HwArgument* value, const HwArgument* reg,
                                             ValueUseCallback callback, void* context, std::uint32_t check,
                                             RegisterChain* chain);

// What the layers above answer for the block-local bank tests. A null table, or a null
// entry, answers conservatively: no encodable swizzle, every temporary in a linked group.
struct BlockLocalServices {
  // 1 when vector source k of the instruction can encode the swizzle for the channels it reads.
  std::uint32_t (*isSwizzleSupported)(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                      std::uint32_t swizzle);
  // 1 when the temporary belongs to a register group node linked to another.
  std::uint32_t (*isInLinkedGroup)(BackendState* state, std::uint32_t temporary);
};

// Whether source argument `argument` (or destination `d`) may be a block-local register.
std::uint32_t canSourceUseBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t argument,
                                             const BlockLocalServices* services);
std::uint32_t canDestinationUseBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t d);
// Whether the temporary may move into the block-local bank; gives the first and last
// instruction of its live range.
std::uint32_t canUseBlockLocalRegister(BackendState* state, std::uint32_t temporary, HwInstruction** first,
                                       HwInstruction** last, std::uint32_t skipGroup,
                                       const BlockLocalServices* services);
// Whether the position in the record's second word and the instruction's position lie
// within the state's distance limit (all ones: no limit).
std::uint32_t isWithinDistanceLimit(BackendState* state, const std::uint32_t* record, const HwInstruction* inst);

// Whether the argument's index register is register (type, number).
std::uint32_t isIndexRegisterOf(std::uint32_t type, std::uint32_t number, const HwArgument* argument);
// The value of a hardware constant or an immediate: 1 and the value, else 0 and 0.
std::uint32_t getImmediateValue(BackendState* state, const HwArgument* argument, std::uint32_t* value);

// Vector source j of `from` (its five argument records, swizzle, modifier and format
// words) becomes vector source i of `to`; both of the vector parameter class.
void copyVectorSourceGroup(BackendState* state, HwInstruction* to, std::uint32_t i, const HwInstruction* from,
                           std::uint32_t j);

}  // namespace vorna
