// What the colouring and the move coalescing apply once decided: coloured registers into
// instructions, identity copies removed, the spill list, and the checks and live-channel
// updates that let two temporaries share one register.
#pragma once

#include <cstdint>

#include "regalloc/AllocatorState.h"

namespace vorna {

struct HwBlock;
struct HwArgument;
struct HwInstruction;
struct RegisterChain;

// Per-block callbacks in the block walkers' shape; the context is named after each.

// Context: the AllocatorState. Every temporary operand of the block becomes the hardware
// register of its colour; partial writes keep their register's other channels, group starts
// are fixed, and copies that became identities are removed or shrunk.
void applyColoursInBlock(BackendState* state, HwBlock* block, void* allocator);
// Context: the AllocatorState. The channels of every node on the spill list leave the
// block's live-out set.
void dropSpilledFromLiveOut(BackendState* state, HwBlock* block, void* allocator);

// The context of transferLiveOutChannels: register a's live-out channels move to register
// b in every block the filter (when given) accepts.
struct LiveOutRename {
  std::uint32_t typeA;
  std::uint32_t numberA;
  std::uint32_t typeB;
  std::uint32_t numberB;
  std::uint32_t (*filter)(BackendState* state, HwBlock* block, LiveOutRename* rename);
};
void transferLiveOutChannels(BackendState* state, HwBlock* block, void* rename);

// A vector copy of 32-bit parts whose other written destinations became identities keeps
// only destination `kept`: the new one-destination move, or null when the copy stays and
// only the identity destinations' live masks are cleared.
HwInstruction* replaceChannelCopyByMove(BackendState* state, HwInstruction* inst, std::uint32_t kept);
// Moves the node from the uncoloured list (if there) to the spill list.
void markSpillChosen(BackendState* state, AllocatorState* allocator, std::uint32_t node);
// Whether node b may merge into node a, runs included; bIsBoundOut tells whether b's run
// is bound to a register array while a's is not.
bool canMergeGroupedNodes(BackendState* state, AllocatorState* allocator, std::uint32_t a, std::uint32_t b,
                          std::uint32_t* bIsBoundOut);
// Before x and y share a register: every definition of x keeps the channels of y still
// live after it, reading them through `merged` as its preserved source.
void preserveOtherChannelsAtDefinitions(BackendState* state, const RegisterChain* x, const RegisterChain* y,
                                        const HwArgument* merged);

}  // namespace vorna
