// Release of the per-register information records.
#include "machine/RegisterInfo.h"

#include <cstring>

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/SparseArray.h"

namespace vorna {

namespace {

// Releases the information records of temporaries and predicates, walking each map by register
// number, and then destroys the maps themselves; an absent map, slot or record is skipped.
void freeRecords(BackendState* state, SparseArray* map, std::uint32_t count) {
  if (map == nullptr) return;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint8_t* slot = getSparseArraySlot(state, map, n);
    if (slot == nullptr) continue;
    RegisterInfo* info = nullptr;
    // Slots are byte addresses, so memcpy moves the pointer out and back in.
    std::memcpy(&info, slot, sizeof info);
    if (info == nullptr) continue;
    freeBackendBlock(state, info);
    std::memcpy(slot, &info, sizeof info);
  }
}

}  // namespace

void destroyRegisterInfo(BackendState* state) {
  freeRecords(state, state->temporaryInfo, state->temporaryCount);
  freeRecords(state, state->predicateInfo, state->predicateCount);
  // The maps go last because the record pointers are read out of their slots.
  destroySparseArray(state, &state->predicateInfo);
  destroySparseArray(state, &state->temporaryInfo);
}

}  // namespace vorna
