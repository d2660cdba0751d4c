// The checks that keep the order of pairing groups acyclic when two instructions become one
// dual instruction, and the deletion of an instruction a pairing absorbed.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
struct PairingContext;

// Whether some group must come after one of the nodes and before the other (or the same).
bool pairStraddlesGroup(BackendState* state, const PairingContext* context, std::uint32_t a, std::uint32_t b);
// Whether nodes a and b (b -1: none) may join group g without following a group that
// itself follows g.
bool nodesAvoidLaterGroups(BackendState* state, const PairingContext* context, std::uint32_t g, std::uint32_t a,
                           std::int32_t b);
// Whether no group must come both after and before the pair (and group g, when not -1).
// Overwrites word 0 of every group.
bool pairKeepsGroupsAcyclic(BackendState* state, PairingContext* context, std::uint32_t a, std::uint32_t b,
                            std::int32_t g);
// Frees the instruction's pairing record, then removes the instruction and frees it.
void deleteInstructionWithInfo(BackendState* state, HwInstruction* inst);

}  // namespace vorna
