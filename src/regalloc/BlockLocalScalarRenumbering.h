// The renumbering that ends the block-local allocation on a core without vector
// instructions: channel w of every four-channel temporary moves into channel x of a
// partner temporary of its own, and the forms the allocation left behind become ones
// the core can run.
#pragma once

namespace vorna {

struct BackendState;

void renumberScalarBlockLocalValues(BackendState* state);

}  // namespace vorna
