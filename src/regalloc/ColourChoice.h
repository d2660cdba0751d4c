// Colour choice: the registers a node's neighbours leave free, the colour of one node or of
// a whole run of consecutive registers, hints, and the order in which colouring simplifies.
#pragma once

#include <cstdint>

#include "regalloc/AllocatorState.h"

namespace vorna {

struct HwInstruction;
struct RegisterGroup;

// One bit per register of each bank kind 0-3 (set = free), and the banks still allowed.
// While a run is coloured, bit p of a bank stands for the run starting at
// (p << shift) + start offset.
struct AvailableColours {
  std::uint32_t bankMask;
  std::uint32_t* banks[4];
  std::uint32_t bitCounts[4];
  // Per temporary, the block-local registers found blocked so far (borrowed from the
  // allocator); null while the program may still change between choices.
  Type7Answers* type7Answers;
};

// What the choice of a block-local register reads of a temporary, and which registers it
// found blocked. Good while the program's instructions stay as they are.
struct Type7Answers {
  HwInstruction* definition;
  HwInstruction* lastUse;
  std::uint64_t known;  // registers asked about
  std::uint64_t blocked;
  std::uint32_t stepMask;
  bool checked;
  bool flaggedHalfUse;
};

// Sized by the allocator's bank counts; the caller keeps it for every node of a colouring.
AvailableColours* createAvailableColours(AllocatorState* allocator);
void destroyAvailableColours(BackendState* state, AvailableColours* available);
// Every register free, every bank allowed.
void resetAvailableColours(AvailableColours* available);
// Forgets what the allocator's answers hold, for a program that changed.
void clearType7Answers(AllocatorState* allocator);

// Simplify's order: nodes without NODE_SORT_LAST first, then higher priority, then higher
// degree, then the lower node index.
int simplifyOrderCompare(const AllocatorNode* a, const AllocatorNode* b);

// 1 when slot `slot` of the temporary node holds a colour on return, 0 when none was free.
// In hint mode a neighbour's hint blocks the hinted register instead of its colour.
std::uint32_t colourNode(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                         std::uint32_t slot, std::uint32_t hintMode, const BankTable* table);
// colourNode in hint mode, then, when it found no colour, without hints.
std::uint32_t colourNodeHintedFirst(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                                    std::uint32_t slot, const BankTable* table);
// Colours the whole run of `run` (the node's own record) with consecutive registers; a run
// that fits nowhere is cut at a soft link and tried again.
std::uint32_t colourGroup(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                          RegisterGroup* run, std::uint32_t slot, std::uint32_t hintMode, const BankTable* table);
// Clears every position a neighbour of the node blocks: register r clears bit
// (r - base) >> shift when (r - base) is a multiple of 1 << shift.
void collectAvailableColours(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                             std::uint32_t base, std::uint32_t shift, std::uint32_t hintMode);
// Neighbours hinted at the assignment lose their hint.
void clearNeighbourHints(AllocatorState* allocator, std::uint32_t node, RegisterAssignment assignment);

// The bits a block-local register's number must leave clear to suit the register steps of
// the temporary's definition and uses.
std::uint32_t type7RegisterStepMask(BackendState* state, std::uint32_t temporary);
// Whether block-local register r suits the register steps of the temporary's definition
// and uses.
bool isType7RegisterUsable(BackendState* state, std::uint32_t temporary, std::uint32_t r);
// 1 when an instruction whose opcode takes half sources reads the temporary as format 1.
std::uint32_t hasFlaggedFormat1Use(BackendState* state, std::uint32_t temporary);

}  // namespace vorna
