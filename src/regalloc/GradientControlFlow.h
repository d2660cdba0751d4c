// Restructuring of control flow so that every region holding gradient instructions is
// entered through one dispatch block, and the marking of the edges where such regions meet.
#pragma once

namespace vorna {

struct BackendState;
struct HwBlockGraph;

void restructureGradientControlFlow(BackendState* state);
// Children at least as deep in loops as their parent come first, keeping their order.
void sortDominatorChildren(HwBlockGraph* function);

}  // namespace vorna
