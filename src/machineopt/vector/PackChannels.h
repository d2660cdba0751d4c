// The channel-by-channel view of pack instructions that the pair mergers share: which
// operand channel a pack writes into each destination channel, and the source slots of a
// pack built from such values.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "machine/HardwareConstantBank.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"

namespace vorna {

struct BackendState;

inline constexpr std::uint32_t CHANNEL_3 = 8;
inline constexpr std::uint32_t COLOUR_CHANNELS = 7;
inline constexpr std::uint32_t ALL_CHANNELS = 15;

inline std::uint32_t channelCount(std::uint32_t mask) {
  std::uint32_t n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

// The lowest channel of a mask (4 for none).
inline std::uint32_t lowestChannel(std::uint32_t mask) {
  std::uint32_t c = 0;
  while (c < 4 && (mask >> c & 1u) == 0) ++c;
  return c;
}

// The packs: moves that gather channels, converting or not.
inline bool isPackOpcode(std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::CHANNEL_MOVE:
    case HwOpcode::OPCODE_70_UNNAMED:
    case HwOpcode::OPCODE_71_UNNAMED:
    case HwOpcode::PACKED_CHANNEL_MOVE:
    case HwOpcode::OPCODE_75_UNNAMED:
    case HwOpcode::OPCODE_91_UNNAMED: return true;
    default: return false;
  }
}

inline bool isImmediateValue(const HwArgument& argument, std::uint32_t value) {
  return argument.registerType == REG_IMMEDIATE && argument.registerNumber == value;
}

inline const HwArgument* preservedSourceOf(const HwInstruction* inst) {
  return inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
}

inline void setParamWords(HwInstruction* inst, std::initializer_list<std::uint32_t> words) {
  std::uint32_t w = 0;
  for (std::uint32_t value : words) paramWords(inst)[w++] = value;
}

// An operand that reads the same value wherever it is read: a temporary has one definition
// and constants do not change.
inline bool isStableOperand(const HwArgument& a) {
  return !a.isIndexed() && (a.registerType == REG_TEMPORARY || a.registerType == REG_IMMEDIATE ||
                            a.registerType == REG_HARDWARE_CONSTANT || a.registerType == REG_IMMEDIATE_VECTOR ||
                            a.registerType == REG_NONE);
}

// `inst` becomes a fresh `opcode` with these leading parameter words and these sources
// (copies, so they may be the instruction's own old operands).
void rebuildInstruction(BackendState* state, HwInstruction* inst, std::uint32_t opcode,
                        std::initializer_list<std::uint32_t> words, std::initializer_list<HwArgument> sources);

void removePreservedSource(BackendState* state, HwInstruction* inst);
// Destination 0 keeps `argument` (null: nothing) in the channels it does not write.
void replacePreservedSource(BackendState* state, HwInstruction* inst, const HwArgument* argument);

// One channel's value: an operand and the channel of it.
struct ChannelValue {
  HwArgument argument;
  std::uint32_t component = 0;
  bool present = false;
};

// The value a pack writes into channel k (the written channels take the source slots in
// turn); absent when k is not written.
ChannelValue packChannelValue(BackendState* state, const HwInstruction* pack, std::uint32_t k);
// Fills the two source slots of a pack writing `mask` from the values of its channels;
// false (nothing changed) when two channels of one slot disagree. A slot that the mask
// uses but no value fills is an internal error; an unused second slot reads the
// immediate 0.
bool fillPackSlots(BackendState* state, HwInstruction* pack, std::uint32_t mask, const ChannelValue* values);

}  // namespace vorna
