// The constant bank's services as the lower layers reach them.
#include "machine/AllocatorServices.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"

namespace vorna {

const AllocatorServices* getAllocatorServices(BackendState* state, bool required) {
  const AllocatorServices* services = state->allocatorServices;
  if (required && services == nullptr) raiseBackendErrorInCore(state);
  return services;
}

}  // namespace vorna
