// The state's program interface record.
#include "machine/ProgramInterface.h"

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"

namespace vorna {

// Creates the record on first use and returns the same one afterwards. Both array indices start at
// -1 because 0 would name a real array.
ProgramInterface* getProgramInterface(BackendState* state) {
  if (!state->programInterface) {
    ProgramInterface* interface = allocateBackendArray<ProgramInterface>(state, 1);
    interface->outputArrayIndex = -1;
    interface->inputArrayIndex = -1;
    state->programInterface = interface;
  }
  return state->programInterface;
}

}  // namespace vorna
