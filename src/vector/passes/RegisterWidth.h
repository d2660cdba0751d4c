// Conversion of the program from channel-addressed vector registers to 32-bit registers:
// the pass, its per-block step and the operand services of both.
#pragma once

#include <cstdint>

#include "machine/TemporaryMap.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct HwInterfaceSlot;

// 32-bit registers per old register, by data format 0 to 8; -1 where a format cannot be
// converted.
// The flag of the state's second word that the conversion to 32-bit registers sets: vector
// results and internal registers then come in groups of four.
inline constexpr std::uint32_t STATE2_REGISTER_CLASS_CHAINS = 0x80;
inline constexpr std::int32_t REGISTERS_PER_FORMAT[9] = {4, 2, 2, -1, -1, -1, -1, -1, -1};
inline constexpr std::uint32_t REPLICATED_SWIZZLES[4] = {0x000, 0x249, 0x492, 0x6DB};

// The temporary map of the pass and the moves it made only to carry values between old and
// new registers, folded away at the end.
struct RegisterWidthMap {
  TemporaryMap temporaries;
  HwInstruction** moves;
  std::uint32_t moveCount;
  std::uint32_t moveCapacity;
};

// Sets the state's "registers are 32-bit" flag when done.
void convertToRegisterWidth(BackendState* state);
// The per-block step; `context` is the RegisterWidthMap.
void convertInstructionsInBlock(BackendState* state, HwBlock* block, void* context);
// The step before it: 32-bit vector results written in both register pairs, or in the upper
// one at offset 0, are halved into one instruction per pair.
void halveWideWordResultsInBlock(BackendState* state, HwBlock* block, void* unused);

// The number of registers one old register of the format takes; -1 formats stop the back end.
std::uint32_t registersPerFormat(BackendState* state, std::uint32_t format);
// The k-th register of the old operand under n registers per old register.
void mapArgument(BackendState* state, RegisterWidthMap* map, HwArgument* out, const HwArgument* old,
                 std::uint32_t k, std::uint32_t n);
// Destination or source `index` becomes register j of the old operand.
void setArgumentToMappedRegister(BackendState* state, RegisterWidthMap* map, HwInstruction* inst, bool isDestination,
                                 std::uint32_t index, const HwArgument* old, std::uint32_t j);
// Sources first + k take registers j0 + k of the operand while the mask reaches them.
void setSourcesToMappedRegisters(BackendState* state, RegisterWidthMap* map, HwInstruction* inst,
                                 const HwArgument* old, std::uint32_t first, std::uint32_t j0, std::uint32_t count,
                                 std::uint32_t mask);
void splitPackedDestination(BackendState* state, RegisterWidthMap* map, HwInstruction* inst);
void splitPackedPreservedSource(BackendState* state, RegisterWidthMap* map, HwInstruction* inst);
void placePackedSourceCompanion(BackendState* state, RegisterWidthMap* map, HwInstruction* inst, std::uint32_t s,
                                std::uint32_t to, std::uint32_t second, std::uint32_t readMask);

// The interface services the temporary-map rewrite asks of this layer.
std::int32_t expandCallArgument(BackendState* state, TemporaryMap* map, std::uint32_t isDestination,
                                HwInstruction* call, std::int32_t position, const HwInterfaceSlot* slot,
                                std::uint32_t oldIndex, std::uint32_t keepMask);
std::uint32_t expandFunctionSlot(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* slot,
                                 HwInterfaceSlot* target, std::uint32_t count, std::uint32_t keepMask);

}  // namespace vorna
