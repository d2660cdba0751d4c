// The scalar-core variant of the block-local allocation's transfers: a core without vector
// instructions moves channels x, y, z of a four-channel value by a masked move and channel
// w by a single-channel pack.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

// The instructions of one transfer into `destination`, placed before `position` with its
// predicate: a copy-form masked move of `source` for the channels of `mask` among x, y, z,
// and a pack of `wSource`'s paired channel `pairedWord` for w. With both, the first writes
// a new temporary that the second keeps; `preserved` (may be null) is what the first of
// them keeps.
void emitScalarTransfer(BackendState* state, HwInstruction* position, const HwArgument& destination,
                        std::uint32_t mask, const HwArgument* preserved, const HwArgument& source,
                        const HwArgument& wSource, std::uint32_t pairedWord);
// A store marker becomes the transfer of its live written channels; the marker goes.
void lowerScalarStoreMarker(BackendState* state, HwInstruction* marker);
// A load marker becomes a combine with zero, or with its own source when w is live.
void lowerScalarLoadMarker(BackendState* state, HwInstruction* marker);

}  // namespace vorna
