// Passes that change how vector instructions take their sources.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

struct BackendState;
struct HwInstruction;

// Moves the constant term of an index computed by a vector add into the offsets of the
// constant-buffer loads that the index addresses.
std::uint32_t foldIndexAddends(BackendState* state);
std::uint32_t clearUnreadSources(BackendState* state);
std::uint32_t useHardwareConstantsForImmediates(BackendState* state);
std::uint32_t convertMovesForVectorUses(BackendState* state);
// Whether the scalar move's result only feeds channel record 0 of vector sources 0; in
// apply mode it becomes a vector move into a new temporary that those sources read whole.
bool convertMoveToVectorMove(BackendState* state, HwInstruction* inst, bool checkOnly);
// The first usable bank row holding the one value that every channel with a non-zero mask
// holds (four words in format 0, four halves of the first two words in format 1), and the
// swizzle replicating its position in the row.
bool findHardwareConstantEntry(const std::uint32_t* values, const std::uint32_t* masks, std::uint32_t* row,
                               Swizzle* swizzle, std::uint32_t format);

}  // namespace vorna
