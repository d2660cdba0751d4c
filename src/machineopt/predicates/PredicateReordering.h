// Reordering of every block so that instructions under a predicate follow the test that
// writes it as closely as their dependencies allow.
#pragma once

namespace vorna {

struct BackendState;
struct HwBlock;

void reorderBlockForPredicates(BackendState* state, HwBlock* block);
void reorderBlocksForPredicates(BackendState* state);

}  // namespace vorna
