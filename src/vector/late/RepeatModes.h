// Repeated instructions: runs of equal instructions whose operand registers follow one
// pattern become repeat groups, with the mode instructions that set each operand's
// repeat mode.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"
#include "machine/RegisterUseSet.h"

namespace vorna {

struct HwArgument;
struct HwBlock;
struct HwInstruction;

// Set on the head of a repeat group.
inline constexpr std::uint32_t INST_REPEAT_HEAD = 1u << 10;
// Operands of the mode instruction that carry a slot's swizzle of offsets.
inline constexpr std::uint32_t REG_REPEAT_SWIZZLE = 15;

enum RepeatModeKind : std::uint32_t {
  REPEAT_INCREMENT = 0,
  REPEAT_SWIZZLE = 1,
};

// One operand slot's mode: an increment per repetition, or the register offsets of
// repetitions 0 to 3 (repeating after the fourth) with their largest.
struct OperandRepeatMode {
  std::uint32_t kind;
  std::int32_t value;  // the increment, or the offset of repetition 0
  std::int32_t offsets[3];
  std::int32_t largest;
};

struct RepeatModeState {
  OperandRepeatMode slot[4];
};

extern const RepeatModeState DEFAULT_REPEAT_MODES;

// The late fix-up pass's scratch: the heads of the candidate lists by key, then the
// use sets of the repeat-mode step.
struct LateFixupWorkspace {
  std::uint32_t listHeads[HW_OPCODE_COUNT];
  ReadWriteUseSets useSets;
};

// Per-block callback.
void insertRepeatModeInstructions(BackendState* state, HwBlock* block, LateFixupWorkspace* workspace);
// Whether the follower's register fits the slot's mode at `position` (1 for the first
// follower); the mode is updated when it does.
std::uint32_t extendRepeatMode(const HwArgument* first, const HwArgument* follower, std::uint32_t slot,
                               std::uint32_t position, OperandRepeatMode* mode);
std::uint32_t addSwizzleRepeat(std::int32_t first, std::int32_t follower, std::uint32_t position,
                               OperandRepeatMode* mode);
// 1 when the follower's predicate may repeat with the head's at `position`; *advancing
// tells whether the group's predicate moves on with each repetition.
std::uint32_t arePredicatesRepeatable(BackendState* state, const HwInstruction* head, const HwInstruction* follower,
                                      std::uint32_t position, bool* advancing);
HwInstruction* makeRepeatModeInstruction(BackendState* state, const RepeatModeState* modes);

}  // namespace vorna
