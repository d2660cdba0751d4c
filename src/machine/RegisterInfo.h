// The per-register information records of temporaries and predicates: their release when
// the back end frees its compile state.
#pragma once

namespace vorna {

struct BackendState;

// Frees every temporary's and predicate's record, then both maps, leaving the state's map
// fields null.
void destroyRegisterInfo(BackendState* state);

}  // namespace vorna
