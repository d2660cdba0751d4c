// Serving constant-buffer loads from secondary registers, or lowering them to memory loads.
#pragma once

namespace vorna {

struct BackendState;

// Pipeline entry: decides which constant-buffer loads become secondary registers and
// lowers the others; afterwards constant bindings may be created.
void promoteConstantLoads(BackendState* state);

}  // namespace vorna
