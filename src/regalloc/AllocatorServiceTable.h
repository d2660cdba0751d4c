// Register allocation's side of the services the machine core's chain and operand layers
// reach through the back-end state.
#pragma once

namespace vorna {

struct BackendState;

// Points the state at the constant bank and register-group services of this layer.
void installAllocatorServices(BackendState* state);

}  // namespace vorna
