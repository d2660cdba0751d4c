// The matcher of the pairing pass: replaces pairs of scalar instructions of one block by
// dual instructions (table pairs, chain rewrites, producer pairs) and records in chain groups
// which duals hand values to each other through the internal registers.
#pragma once

namespace vorna {

struct BackendState;
struct HwBlock;
struct PairingContext;

// Sweeps the block until nothing more pairs. 1 when it formed at least one dual. The block's
// dependency graph and every instruction's pairing record must exist.
bool matchPairsInBlock(BackendState* state, HwBlock* block, PairingContext* context);

}  // namespace vorna
