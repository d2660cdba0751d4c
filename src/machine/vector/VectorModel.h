// The vector instruction model: swizzles and their algebra, the constant selectors,
// source modifiers, the parameter block layout of vector opcodes, per-opcode facts and
// the lookups over the five-record vector sources.
#pragma once

#include <cstdint>

#include "machine/ChannelUsage.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/Swizzle.h"

namespace vorna {

struct BackendState;
struct HwInstruction;

inline constexpr std::uint32_t SWIZZLE_SELECTOR_COUNT = 8;
inline constexpr std::uint32_t VECTOR_SOURCE_ARGUMENTS = 5;  // head and four channel records

struct SwizzleSelectorInfo {
  std::uint32_t isConstant;
  std::int32_t channel;        // -1 for a constant
  std::uint32_t singleBits;    // the constant in single precision
  std::uint32_t halfBits;      // and in half precision
};
extern const SwizzleSelectorInfo SWIZZLE_SELECTOR_TABLE[SWIZZLE_SELECTOR_COUNT];

inline bool isConstantSelector(SwizzleSelector s) { return SWIZZLE_SELECTOR_TABLE[s & 7].isConstant != 0; }
inline bool isNonZeroConstantSelector(SwizzleSelector s) {
  return isConstantSelector(s) && SWIZZLE_SELECTOR_TABLE[s & 7].singleBits != 0;
}

// Words of the vector parameter block (class 18).
enum VectorParamWord : std::uint32_t {
  VP_SWIZZLE = 0,        // + k
  VP_NEGATE = 4,         // + 2k
  VP_ABSOLUTE = 5,       // + 2k
  VP_FORMAT = 12,        // + k
  VP_UPPER_PAIR = 16,    // bit k
  VP_CHANNEL_OFFSET = 17,
  VP_INNER_OPCODE = 19,
  VP_COMPARISON = 20,
  VP_MODE = 21,
  VP_FORM = 22,
  VP_SELECT_MODE = 23,
  VP_TABLE_CHOICE_1 = 27,
  VP_TABLE_CHOICE_2 = 28,
  VP_RESULT_CHANNELS = 45,
  VP_PART_SELECTORS = 46,
  VECTOR_PARAM_WORDS = 47,
};

// The parameter-block class of vector instructions.
inline constexpr std::uint32_t VECTOR_PARAM_CLASS = 18;

// The parameter words of a class-18 instruction; another class stops the back end.
std::uint32_t* vectorParams(BackendState* state, const HwInstruction* inst);
std::uint32_t getSourceSwizzle(BackendState* state, const HwInstruction* inst, std::uint32_t k);
std::uint32_t getSourceFormat(BackendState* state, const HwInstruction* inst, std::uint32_t k);
bool isUpperPairSource(BackendState* state, const HwInstruction* inst, std::uint32_t k);
// Whether the instruction is issued in the 16-bit form of its opcode: a source read as
// 16-bit values or a 16-bit destination takes the whole instruction there, and that form
// writes whole registers (channel pairs of a 32-bit result).
bool takesHalfVectorForm(BackendState* state, const HwInstruction* inst);
// Source k of `inst` reads the register `reg` through `swizzle` as `format`, unmodified,
// from its lower register pair.
void setVectorRegisterSource(BackendState* state, HwInstruction* inst, std::uint32_t k, const HwArgument* reg,
                             Swizzle swizzle, std::uint32_t format);

// Swizzle algebra.
bool swizzlesEqualUnderMask(Swizzle a, Swizzle b, ChannelMask mask);
bool maskSwizzleWithoutConstants(Swizzle swizzle, ChannelMask mask, Swizzle* out);
bool maskSwizzleWithoutNonZeroConstants(Swizzle swizzle, ChannelMask mask, Swizzle* out);
Swizzle offsetSwizzleChannels(BackendState* state, ChannelMask mask, std::uint32_t d, Swizzle swizzle);

struct VectorSourceModifiers {
  std::uint32_t negate;
  std::uint32_t absolute;
};
// Reading through outer a value read through inner; out may be inner.
void composeVectorSourceModifiers(const VectorSourceModifiers* inner, const VectorSourceModifiers* outer,
                                  VectorSourceModifiers* out);

// Per-opcode facts (getVectorSourceCount lives with the opcode descriptors).
std::uint32_t getResultChannelLimit(BackendState* state, const HwInstruction* inst);
bool hasDescriptorFlag24Or25(std::uint32_t opcode);
std::uint32_t getVectorOpcodeSourceMask(std::uint32_t opcode);
std::uint32_t getVectorOpcodeTrailingSourceMask(std::uint32_t opcode);
[[noreturn]] void raiseVectorInternalError(BackendState* state);
// The inner opcode of opcodes 183-185 (parameter word 19), checked against the table.
std::uint32_t getInnerOpcode(BackendState* state, const HwInstruction* inst);

// Records of vector sources.
std::int32_t decodeSourcePartSelector(BackendState* state, const HwInstruction* inst, std::uint32_t n);
// The argument that holds what result register n of a move-like instruction receives:
// a channel record index, -1 when none does, 0 when register n is neither written nor live.
std::int32_t findCopiedSourceRecord(BackendState* state, const HwInstruction* inst, std::uint32_t n);
// The source argument that destination n copies unchanged, or -1 (the allocator's view of
// findCopiedSourceRecord, where a register that is not written copies nothing).
std::int32_t getCopiedSourceOfDestination(BackendState* state, const HwInstruction* inst, std::uint32_t n);
// The source argument that feeds part 0-2 of an instruction: the head of source group
// `part` of a vector instruction, source `part` of any other; NO_PART_SOURCE when the part
// reads no source.
inline constexpr std::uint32_t NO_PART_SOURCE = 0x80000000u;
std::uint32_t getInstructionPartSource(BackendState* state, const HwInstruction* inst, std::uint32_t part);
void clearUnreadTrailingChannels(BackendState* state, HwInstruction* inst, std::uint32_t k);
void fillUnsetChannelArguments(BackendState* state, HwInstruction* inst, std::uint32_t k);

}  // namespace vorna
