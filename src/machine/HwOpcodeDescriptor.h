// The per-opcode descriptor table of machine instructions, the operand validators its
// rows name, and the queries over descriptor flags.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"

namespace vorna {

struct HwInstruction;

// The rules an operand validator applies (one per source of a validator table, or the
// destination rule of an opcode).
enum OperandRule : std::uint8_t {
  ANY_0_OR_2,
  UNINDEXED_0_OR_2,
  UNINDEXED_COMMON,
  UNINDEXED_COMMON_NOT_PAST_GROUP,
  UNINDEXED_COMMON_OR_CONSTANT,
  NO_7_UNINDEXED_COMMON,
  UNINDEXED_PLAIN,
  UNINDEXED_PLAIN_NO_7,
  ONLY_TYPE_7,
  ONLY_TYPE_8,
  ONLY_TYPE_9,
  ONLY_TYPE_10,
  IMMEDIATE_OR_PREDICATE,
  TYPE_7_OR_IMMEDIATE_VECTOR,
  NOT_INDEX_REGISTER,
  REGISTER_OR_IMMEDIATE_BY_CLASS,
  FIRST_SOURCE_OF_1_110,
  FIRST_SOURCE_OF_22_23,
  WRAPPER_SOURCE_0,
  WRAPPER_SOURCE_1,
  SOURCE_OF_186,
  DESTINATION_OF_3,
  DESTINATION_OF_26,
  DESTINATION_OF_52,
  DESTINATION_OF_111,
  DESTINATION_OF_140,
  DESTINATION_OF_185,
  DESTINATION_0_OR_2,
  NO_DESTINATION_VALIDATOR,
};

// Marker of a source slot that names no source.
inline constexpr std::uint32_t SLOT_NONE = 0x80000000u;

// The channel-usage rule of an opcode (descriptor word 19).
enum ChannelUseRule : std::uint32_t {
  CHANNEL_USE_NONE,
  CHANNEL_USE_MOVE,
  CHANNEL_USE_ALL,
  CHANNEL_USE_ELEMENT,
  CHANNEL_USE_OPCODE_26,
  CHANNEL_USE_WRAPPER,
  CHANNEL_USE_STORE,
  CHANNEL_USE_OPCODE_48,
  CHANNEL_USE_OPCODE_51,
  CHANNEL_USE_OPCODE_52,
  CHANNEL_USE_ELEMENT_PACK,
  CHANNEL_USE_SPLIT_ALPHA,
  CHANNEL_USE_TEXTURE_SAMPLE,
  CHANNEL_USE_SHIFT,
  CHANNEL_USE_OPCODE_99,
  CHANNEL_USE_SELECTOR,
  CHANNEL_USE_NEEDED,
  CHANNEL_USE_OPCODE_126,
  CHANNEL_USE_BIT_COUNT,
  CHANNEL_USE_OPCODE_134,
  CHANNEL_USE_HALF_SELECTOR,
  CHANNEL_USE_VECTOR,
  CHANNEL_USE_SWIZZLE,
  CHANNEL_USE_SWIZZLED_VECTOR,
  CHANNEL_USE_PASS,
};

struct HwOpcodeDescriptor {
  std::uint32_t flags0;
  std::uint32_t flags1;
  std::uint32_t sourceCount;        // vector opcodes count five records per vector source
  std::uint32_t secondSourceCount;  // read by the register-set and encoding code
  std::uint32_t writesDestination;
  std::uint32_t allowedOnTarget;
  std::uint32_t groupingLimit;
  std::uint32_t groupingAllowed;
  std::uint32_t sourceSlots[3];
  std::uint32_t operandFlag;
  std::int32_t asmOpcode;  // -1 when none
  std::uint32_t paramClass;
  std::uint32_t category;
  std::int32_t destinationNumberBits;  // -1 when the field does not exist
  std::int32_t sourceNumberBits;
  const std::uint32_t* commutablePair;  // null, or the pair {0, 1}
  std::uint32_t channelFlags;
  std::uint32_t channelUse;
  const OperandRule* sourceValidators;  // null when every source is accepted
  std::uint32_t sourceValidatorCount;
  OperandRule destinationValidator;
};

extern const HwOpcodeDescriptor HW_OPCODE_DESCRIPTORS[HW_OPCODE_COUNT];
// The commutable pair every commutative opcode points to.
extern const std::uint32_t COMMUTABLE_FIRST_SOURCES[2];

[[noreturn]] void raiseOpcodePastTable(BackendState* state);
// The descriptor of an opcode; an opcode past the table is an internal error. Inline: the
// liveness and channel-use walks ask it several times per instruction.
inline const HwOpcodeDescriptor& getOpcodeDescriptor(BackendState* state, std::uint32_t opcode) {
  if (opcode >= HW_OPCODE_COUNT) raiseOpcodePastTable(state);
  return HW_OPCODE_DESCRIPTORS[opcode];
}

// Descriptor flag bits the machine core reads.
enum HwOpcodeFlag0 : std::uint32_t {
  OPCODE_HALF_SOURCES = 1u << 0,
  OPCODE_SOURCE_MODIFIERS = 1u << 2,
  OPCODE_FLAG3 = 1u << 3,
  OPCODE_ORDERING_EFFECT = 1u << 4,
  OPCODE_CORE_GROUPING = 1u << 6,
  OPCODE_GRADIENT = 1u << 7,
  OPCODE_FLAG9 = 1u << 9,
  OPCODE_SAMPLING_GROUPS = 1u << 11,
  OPCODE_SCALED_OFFSET_PAIR = 1u << 19,
  OPCODE_VECTOR_SOURCE_GROUPS = 1u << 22,
  OPCODE_VECTOR_FORMAT = 1u << 23,
  OPCODE_SOURCE_PAIRS = 1u << 26,
};
enum HwOpcodeFlag1 : std::uint32_t {
  OPCODE1_EXACT_DESTINATION_MASK = 1u << 0,
  OPCODE1_NO_GROUPING_ON_CORE = 1u << 1,
  OPCODE1_WIDE_DESTINATIONS = 1u << 5,
  OPCODE1_WIDE_SOURCES = 1u << 6,
  OPCODE1_FLAG8 = 1u << 8,
  OPCODE1_SINGLE_VECTOR_DESTINATION = 1u << 10,
  OPCODE1_COMMUTES_AS_PARAM_OPCODE = 1u << 12,
  OPCODE1_FLAG13 = 1u << 13,
  OPCODE1_SCALED_PRODUCT = 1u << 14,
  // Stays first in its block: nothing is placed in front of it (262-272).
  OPCODE1_STAND_ALONE = 1u << 15,
  OPCODE1_ORDERING_EFFECT = 1u << 18,
};

// The wrappers 27 and 28 carry the opcode they wrap in parameter word 0.
std::uint32_t getWrappedOpcode(const HwInstruction* inst);

bool hasOpcodeFlag0(const HwInstruction* inst);
bool hasDescriptorFlag3(const HwInstruction* inst);
bool isGradientInstruction(const HwInstruction* inst);
bool isRestrictedGradientInstruction(const BackendState* state, const HwInstruction* inst);
bool hasOrderingEffect(const HwInstruction* inst);
bool mustKeepOrder(const BackendState* state, const HwInstruction* inst);
bool hasDescriptorFlag9(const HwInstruction* inst);
std::uint32_t getOpcodeCategory(const HwInstruction* inst);
std::uint32_t isOpcodeAllowedOnTarget(const BackendState* state, const HwInstruction* inst);
bool isSourceOperandAllowed(BackendState* state, const HwInstruction* inst, std::uint32_t n,
                            std::uint32_t registerType, std::uint32_t indexType);
bool isDestinationOperandAllowed(BackendState* state, const HwInstruction* inst, std::uint32_t n,
                                 std::uint32_t registerType, std::uint32_t indexType);
bool canUseSourceModifiers(const BackendState* state, const HwInstruction* inst, std::uint32_t i,
                           bool negate, bool absolute);
bool targetLacksFeature29(const BackendState* state);
bool lacksDescriptorFlag1Bit8(BackendState* state, const HwInstruction* inst);
bool hasFlag1Bit13OnScalarCore(const BackendState* state, const HwInstruction* inst);
std::uint32_t getGroupingAllowed(const BackendState* state, const HwInstruction* inst);
std::uint32_t getGroupingLimit(const BackendState* state, const HwInstruction* inst);
std::uint32_t argumentUnitSizeLog2(BackendState* state, const HwInstruction* inst, bool isDestination,
                                   std::uint32_t n);
std::uint32_t argumentUnitSizeLog2ForIndexing(BackendState* state, const HwInstruction* inst,
                                              bool isDestination, std::uint32_t n);

// The number of vector sources of a vector opcode; any other opcode is an internal error.
std::uint32_t getVectorSourceCount(BackendState* state, const HwInstruction* inst);
// The same without the internal error: false for an opcode without vector sources.
bool findVectorSourceCount(const HwInstruction* inst, std::uint32_t* count);
// 1 for the register types whose operands may keep two 16-bit values per register.
bool registerTypeAllowsHalfFormat(std::uint32_t registerType);

}  // namespace vorna
