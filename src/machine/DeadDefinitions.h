// Incremental dead-definition elimination over the chains queued as changed.
#pragma once

namespace vorna {

struct BackendState;

// Narrows the live masks of destinations to the channels still read and deletes the
// instructions whose results nobody reads, following each deletion to its operands.
void eliminateDeadDefinitions(BackendState* state);

}  // namespace vorna
