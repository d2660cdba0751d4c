// Expansion of buffer accesses: accesses to ranges kept in memory become one hardware load
// or store per channel with its address, accesses to promoted ranges become register moves.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

// The parameter words of an access instruction (opcodes 142 to 149).
enum MemoryAccessParam : std::uint32_t {
  ACCESS_CHANNEL_MASK = 0,
  ACCESS_VECTOR_OFFSET = 1,
  ACCESS_RANGE_INDEX = 2,
  ACCESS_FORMAT_KIND = 3,
  ACCESS_INDEX_STRIDE = 4,
};

// The temporary that holds the per-instance base address under option bit 4.
inline constexpr std::uint32_t INSTANCE_BASE_TEMPORARY = 67;

void expandMemoryAccesses(BackendState* state, HwBlock* block, void* context);
void rewritePromotedMemoryAccesses(BackendState* state, HwBlock* block, void* context);
// 1 when the access was replaced (the caller removes and frees it); 0 when the
// instruction is no access or its range is promoted.
std::uint32_t expandMemoryAccess(BackendState* state, HwBlock* block, HwInstruction* access);
void copyPromotedChannel(BackendState* state, HwBlock* block, HwInstruction* access, std::uint32_t formatKind,
                         std::uint32_t isLoad, std::uint32_t channel, std::int32_t predicate,
                         const HwArgument* destination, const HwArgument* source);

}  // namespace vorna
