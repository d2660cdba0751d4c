// The colouring step of one allocation iteration: fixed register arrays, pre-coloured
// banks and values live across the split point first, then Chaitin-style simplify and
// optimistic select.
#pragma once

#include <cstdint>

namespace vorna {

struct AllocatorNode;
struct AllocatorState;
struct BackendState;

// Why colouring asks for another iteration: bits of its `retry` word.
inline constexpr std::uint32_t RETRY_TYPE2_RAISED = 1;  // the type-2 register count grew
inline constexpr std::uint32_t RETRY_PROGRAM_EDITED = 2;  // values were copied or split

// Gives every node that needs a register a colour or puts it on the uncoloured list.
// `retry` is set when counts or code changed and the iteration must be repeated;
// `type2Raised` (the caller's, for one whole colouring) is set when the type-2 register
// count was raised, which may happen once.
void colourNodes(BackendState* state, AllocatorState* allocator, std::uint32_t* retry, std::uint32_t* type2Raised);
// Moves one node of the sorted array (mode 0: the first of low degree, mode 1: the first
// of high degree) from the graph to the stack; 1 when it did.
std::uint32_t simplifyStep(AllocatorState* allocator, AllocatorNode* const* sortedNodes, std::uint32_t sortedCount,
                           std::uint32_t mode, std::uint32_t* stack, std::uint32_t* stackCount);
// What calling simplifyStep with the mode until it answers 0 does, without looking through
// the array from its start for each node; answers the number of nodes moved.
std::uint32_t simplifyWhilePossible(AllocatorState* allocator, AllocatorNode* const* sortedNodes,
                                    std::uint32_t sortedCount, std::uint32_t mode, std::uint32_t* stack,
                                    std::uint32_t* stackCount);

}  // namespace vorna
