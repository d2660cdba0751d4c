// The scalar-core variant of the block-local allocation's transfers: a core without vector
// instructions moves channels x, y, z of a four-channel value by a masked move and channel
// w by a single-channel pack.
#pragma once

#include <cstdint>

#include "regalloc/BlockLocalCandidates.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

extern const BlockLocalVariant SCALAR_BLOCK_LOCAL_VARIANT;

// The chain filter of the scalar core: every temporary chain.
RegisterChain* isScalarCandidateChain(BackendState* state, RegisterChain* chain);

// Callback A of the scalar core: whether the instruction can read the value in the masked
// source slots from a block-local register. Channels x, y, z read freely; w beside them
// only through the copy and product forms of the masked move, which become two-group
// blends (commit mode); w alone only where the opcode reads it as a component of its own.
bool checkScalarInstructionOperands(BackendState* state, BlockLocalAllocationContext* context,
                                    BlockLocalBlockLists* lists, std::uint32_t* reservation, HwInstruction* inst,
                                    std::uint32_t sourceMask, bool checkOnly);
// Callback B of the scalar core: whether the definition can write the value into a
// block-local register. A write of w beside x, y, z is split in commit mode so that w is
// written by an instruction of its own; `bothGroups` counts such writes.
bool fitScalarCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                        std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                        std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups);

// Callback C of the scalar core, on the retry of a group of load markers read by one
// masked move: a copy of the move writes channel w of its result apart, keeping what the
// move now writes into a new temporary, and both read what the markers load directly.
bool tryScalarMarkerPairing(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                            HwInstruction* inst, std::uint32_t sourceMask, bool firstAttempt);

// What the scalar core needs after the per-block allocation: a move to or from a
// block-local four-channel value becomes a copy-form masked move, or goes when it copies
// the register onto itself.
void finishScalarBlockLocalAllocation(BackendState* state);

// A masked move of the three-source blend's second selection words (7 to 10, and 12 for
// both operations) and its sources other than the immediate 8; not placed.
HwInstruction* convertToOpcode119(BackendState* state, const HwInstruction* inst);
// `split` takes over the instruction's destination for channel w alone, after it; the
// instruction writes x, y, z into a new temporary that `split` keeps, or goes when it
// wrote nothing else.
void splitOffChannelW(BackendState* state, HwInstruction* inst, HwInstruction* split);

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
