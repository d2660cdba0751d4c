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

// The vector subsystem's part of an interface rewrite: interface slots with a group word
// and the call arguments they stand for. A layer above the machine core installs them;
// without them a grouped slot stops the back end.
struct VectorInterfaceHooks {
  // Adds the slot's new entries to `target` (when given) from position `count`; the new count.
  std::uint32_t (*expandInterfaceEntry)(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* slot,
                                        HwInterfaceSlot* target, std::uint32_t count, std::uint32_t keepMask);
  // Fills the call's arguments at and below `position` for old argument `oldIndex`; the
  // new current position.
  std::int32_t (*expandCallArgument)(BackendState* state, TemporaryMap* map, std::uint32_t isDestination,
                                     HwInstruction* call, std::int32_t position, const HwInterfaceSlot* slot,
                                     std::uint32_t oldIndex, std::uint32_t keepMask);
};
void setVectorInterfaceHooks(const VectorInterfaceHooks* hooks);

// Number of entries the old interface list becomes (written to `target` when given).
std::uint32_t collectInterfaceEntries(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* oldList,
                                      std::uint32_t oldCount, HwInterfaceSlot* target, std::uint32_t keepMask);
// Rewrites every function's inputs and outputs and every call's arguments: a packed
// (format 2) slot keeps the channels in `keepMask` and moves its fourth channel to the
// mapped temporary.
void remapFunctionInterfaces(BackendState* state, TemporaryMap* map, std::uint32_t keepMask);

}  // namespace vorna
