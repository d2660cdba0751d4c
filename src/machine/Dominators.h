// Dominators, post-dominators, the dominator tree and the natural loops of a machine
// function, and the queries passes ask of them.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwBlockGraph;

// Fills immediateDominator, immediatePostDominator and the dominator tree of every block.
void computeDominators(BackendState* state, HwBlockGraph* function);
// The same without post-dominators (all left null, postDominatorsLeftOut set), for a walk
// over the dominator tree that changes the graph between computations; computeDominators
// completes them.
void computeForwardDominators(BackendState* state, HwBlockGraph* function);
// 1 when a dominates b (a block dominates itself).
std::uint32_t dominates(BackendState* state, const HwBlock* a, const HwBlock* b);
// 1 when b post-dominates a.
std::uint32_t postDominates(BackendState* state, const HwBlock* a, const HwBlock* b);
// The closest block dominating (or, with `post`, post-dominating) both, or null.
HwBlock* findCommonDominator(BackendState* state, HwBlock* a, HwBlock* b, std::uint32_t post);
// Called with the entry block: fills loopHeader for the whole dominator tree.
void findNaturalLoops(BackendState* state, HwBlock* entry);
std::uint32_t isLoopHeader(const HwBlock* block);
std::uint32_t inSameLoop(const HwBlock* a, const HwBlock* b);
std::uint32_t getLoopDepth(const HwBlock* block);

}  // namespace vorna
