// Register groups of instruction operands (runs of consecutive registers read or written
// as one block) and the channels a destination really writes.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// A run of consecutive source or destination records read or written as one block; the
// flag asks for an even start (1), an odd start (2) or nothing (0).
struct RegisterGroupEntry {
  std::uint32_t firstArgument;
  std::uint32_t registerCount;
  std::uint32_t flag;
};

// Enough for every opcode's groups (sampling opcodes have the most).
inline constexpr std::uint32_t MAX_OPERAND_REGISTER_GROUPS = 16;

struct RegisterGroupList {
  std::uint32_t count;
  RegisterGroupEntry groups[MAX_OPERAND_REGISTER_GROUPS];
};

using RegisterGroupCallback = void (*)(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group,
                                       void* data);

struct HwArgument;

void listMultiRegisterSources(BackendState* state, const HwInstruction* inst, RegisterGroupList* out);
void listMultiRegisterDestinations(BackendState* state, const HwInstruction* inst, RegisterGroupList* out);
// The callback runs for each group, or once per single operand when there is none.
void forEachSourceRegisterGroup(BackendState* state, HwInstruction* inst, RegisterGroupCallback callback,
                                void* data);
void forEachDestinationRegisterGroup(BackendState* state, HwInstruction* inst, RegisterGroupCallback callback,
                                     void* data);

bool hasDestinationFormatConstraint(BackendState* state, const HwInstruction* inst, std::uint32_t i);
// Whether the instruction writes its 32-bit result registers two at a time: the
// three-source and selecting forms in their 16-bit form write whole channel pairs.
bool writesWordRegisterPairs(BackendState* state, const HwInstruction* inst);
// The channels destination n really writes when asked to write `mask`, or -1: keep the
// current channels.
std::int32_t getVectorOperandChannelMask(BackendState* state, HwInstruction* inst, std::uint32_t n,
                                         std::uint32_t mask);
// The write lanes of destination group g of opcode 186, or -1: keep the current lanes.
// May move the lane offset (parameter word 17).
std::int32_t narrowGroupWriteLanes(BackendState* state, HwInstruction* inst, std::uint32_t g,
                                   const HwArgument* destination, std::uint32_t lanes);
std::uint32_t findRegisterGroupOfArgument(BackendState* state, const HwInstruction* inst, bool isDestination,
                                          std::uint32_t n, RegisterGroupEntry* groupOut);

}  // namespace vorna
