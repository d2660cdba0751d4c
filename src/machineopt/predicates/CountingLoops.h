// Counting loops turned into count-down loops whose exit test also steps the counter.
#pragma once

namespace vorna {

struct BackendState;

void convertCountingLoops(BackendState* state);

}  // namespace vorna
