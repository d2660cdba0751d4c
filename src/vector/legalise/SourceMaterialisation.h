// Computing a vector source that an instruction cannot encode into a temporary by a
// separate move, which the instruction then reads plainly.
#pragma once

#include <cstdint>

#include "vector/model/VectorModel.h"

namespace vorna {

// Shared by the moves of one legalisation run.
struct MaterialisationContext {
  std::uint32_t movesCreated = 0;
};

// Source k of the instruction is computed under swizzle S (with its negate and absolute
// words when `withModifiers`) by a move placed just before it, and then read through V.
// Returns the move.
HwInstruction* materialiseVectorSource(BackendState* state, MaterialisationContext* context, HwInstruction* inst,
                                       std::uint32_t k, Swizzle s, Swizzle v, bool allowExtension,
                                       bool withModifiers);

}  // namespace vorna
