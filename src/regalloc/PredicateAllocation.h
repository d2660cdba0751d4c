// Predicate register allocation: colouring the program's predicates onto the four
// hardware predicates, with move coalescing and lowering, instruction limits, and the
// builders of predicate tests and predicated moves that the spill code shares.
#pragma once

#include <cstdint>

#include "machine/SparseBitSet.h"

namespace vorna {

struct AdjacencyGraph;
struct BackendState;
struct HwBlock;
struct HwInstruction;

inline constexpr std::uint32_t HARDWARE_PREDICATE_COUNT = 4;
inline constexpr std::int32_t PREDICATE_UNCOLOURED = -1;
inline constexpr std::int32_t PREDICATE_TO_SPILL = -2;
// Flag word A: the program keeps a reserved predicate live to its end.
inline constexpr std::uint32_t STATE_RESERVED_PREDICATE = 1u << 14;

struct PredicateNode {
  std::uint32_t colourLimit;  // colours below it are allowed
  std::uint32_t colourFloor;  // colours from it on are allowed
  std::int32_t colour;
  std::int32_t preferredColour;
};

// Survives the iterations of one allocation.
struct SpillCreatedPredicates {
  SparseBitSet predicates;  // made by the spill code; never spilled again
  std::int32_t reserved;    // -1 when none
};

struct PredicateAllocation {
  std::uint32_t nodeCount;
  PredicateNode* nodes;
  AdjacencyGraph* graph;
  std::uint8_t* live;  // per predicate while a block is walked
  std::uint32_t* order;
  std::uint32_t* stack;
  std::uint32_t stackCount;
  std::uint32_t* spillList;
  std::uint32_t spillCount;
  SpillCreatedPredicates* spillCreated;
};

void allocatePredicateRegisters(BackendState* state);

// The limits one predicated instruction places on its predicates.
void applyPredicateConstraints(BackendState* state, PredicateAllocation* allocation, HwInstruction* inst);

// guard = -1 for none. The test sets `destination` to `value` (0 or 1); guarded, it keeps
// the old value where the guard is false.
HwInstruction* emitPredicateConstant(BackendState* state, PredicateAllocation* allocation, HwBlock* block,
                                     HwInstruction* before, std::uint32_t destination, std::int32_t guard,
                                     bool guardNegated, std::uint32_t value);
HwInstruction* emitPredicatedTemporaryMove(BackendState* state, PredicateAllocation* allocation,
                                           HwInstruction* before, std::int32_t guard, bool guardNegated,
                                           std::uint32_t temporary, std::uint32_t value);
// The move becomes t = 0, t = 1 under its source, then a test of t into its destination.
void lowerPredicateMove(BackendState* state, PredicateAllocation* allocation, HwInstruction* move);

// Per block (context: the PredicateAllocation).
void addPredicateInterference(BackendState* state, HwBlock* block, void* allocation);
void renamePredicatesInBlock(BackendState* state, HwBlock* block, void* allocation);

}  // namespace vorna
