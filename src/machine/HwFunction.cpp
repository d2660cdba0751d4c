// Functions of the machine IR.
#include "machine/HwFunction.h"

#include "machine/BackendError.h"

namespace vorna {

void deleteFunction(BackendState* state, HwFunction*) {
  // Deleting a function takes its blocks and instructions with it, which the block layer
  // owns; until it exists, reaching this is a compile the back end cannot finish.
  raiseBackendErrorInCore(state);
}

}  // namespace vorna
