// Maps from old temporaries to new ones made on first use, and the rewrite of every
// function's interface and call arguments through such a map.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwFunction;
struct HwInstruction;
struct HwInterfaceSlot;

struct TemporaryMap {
  std::uint32_t slotCount;  // the temporary count when the map was made
  std::uint32_t* slots;     // new temporary per old index, all ones while none
};

inline constexpr std::uint32_t UNMAPPED_TEMPORARY = 0xFFFFFFFFu;

void initTemporaryMap(BackendState* state, TemporaryMap* map);
// The temporary for old index `index`; n consecutive new ones are made on first use.
std::uint32_t getMappedTemporaryRange(BackendState* state, TemporaryMap* map, std::uint32_t index,
                                      std::uint32_t n);
std::uint32_t getMappedTemporary(BackendState* state, TemporaryMap* map, std::uint32_t index);
void freeTemporaryMap(BackendState* state, TemporaryMap* map);

// Number of entries the old interface list becomes (written to `target` when given).
// Slots with a group word are the vector subsystem's to expand.
std::uint32_t collectInterfaceEntries(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* oldList,
                                      std::uint32_t oldCount, HwInterfaceSlot* target, std::uint32_t keepMask);
// Rewrites every function's inputs and outputs and every call's arguments: a packed
// (format 2) slot keeps the channels in `keepMask` and moves its fourth channel to the
// mapped temporary.
void remapFunctionInterfaces(BackendState* state, TemporaryMap* map, std::uint32_t keepMask);

}  // namespace vorna
