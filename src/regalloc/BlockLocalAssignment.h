// The per-block part of the block-local register allocation: what transfers a value's
// markers cost, which pending values are live at a point, the values a block already
// keeps in block-local registers, and the rewrite of assigned values into their registers.
#pragma once

#include <cstdint>

#include "regalloc/BlockLocalCandidates.h"

namespace vorna {

struct HwBlock;

// An entry's place in its block: reads at instruction p sit at 2p, writes at 2p + 1, so
// that a value written and read by one instruction starts after that read.
std::uint32_t getChainEntryPosition(const ChainEntry* entry);

// How many of the variant's channel groups the mask touches.
std::uint32_t countChannelGroups(const BlockLocalVariant* variant, std::uint32_t mask);
// The transfers a store marker costs: one per channel group it writes back (257), or one
// for a required value's plain move (259).
std::uint32_t getStoreMarkerCost(BackendState* state, const BlockLocalVariant* variant, const HwInstruction* marker);
// Whether the marker is a load marker (258, 260, 261), and then its cost: one transfer,
// none for a piece of a value fixed for the whole program that a function other than the
// main one loads.
bool getLoadMarkerCost(BackendState* state, const BlockLocalCandidate* candidate, const HwInstruction* marker,
                       std::uint32_t* cost);

// Whether the instruction can read the candidate's block-local register in the masked
// source slots: an optional value asks the core's variant, a required one the opcode's
// operand rules. Outside check-only mode the instruction is rewritten, and a refusal
// breaks the allocation's invariant.
bool checkInstructionOperands(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                              std::uint32_t* reservation, const BlockLocalCandidate* candidate, HwInstruction* inst,
                              std::uint32_t sourceMask, bool checkOnly);

// Where a value is served over a range.
struct CandidateRange {
  RegisterChain* chain;  // the value
  // The write that starts the value's partial writes (findRootPartialDefinition).
  RegisterChain* rootChain;
  HwInstruction* rootDefinition;  // null when the value comes from before the range
  std::int32_t rootDestination;
  HwInstruction* first;  // the range's first and last instruction, in one block
  HwInstruction* last;
};
// Whether the value, and the pieces of it its partial writes make, can do without its
// transfer markers over the range: each reader takes the program-wide register in the
// slots that read it, and each definition writes it. `*markers` is the transfers that
// needs less those the dropped markers save, with one more for each definition that must
// write both channel groups; the reservation of secondary-register channels starts at
// `reservation` and is given back when the answer is yes. Without `checkOnly` the
// markers go and the value's entries over the range read and write the program-wide
// register.
bool checkCandidateRange(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                         const CandidateRange& range, bool checkOnly, std::int32_t* markers,
                         std::uint32_t* reservationOut, std::uint32_t reservation);
// The transfers that serving the candidate's value without a block-local register costs
// from the block's start up to `last`: its load, or the channel groups its definition
// writes; less when the value can do without its markers there, which `*withoutMarkers`
// tells.
std::int32_t estimateMarkerSavings(BackendState* state, BlockLocalAllocationContext* context,
                                   BlockLocalBlockLists* lists, HwBlock* block, BlockLocalCandidate* candidate,
                                   HwInstruction* last, bool* withoutMarkers);

// Finds a block-local register for the pending candidate P from its definition on, making
// room by cutting an occupant's value (or P's own) where that costs fewest transfers.
// Gives 0 with the register in `*registerOut`, nonzero when P stays in its temporary.
std::uint32_t chooseBlockLocalRegister(BackendState* state, BlockLocalAllocationContext* context,
                                       BlockLocalBlockLists* lists, HwBlock* block, BlockLocalCandidate* candidate,
                                       std::int32_t* registerOut);
// Every program-wide value the block names, in the order of its first entry there, is
// cut at the block's borders: a value defined and used only here waits for a register
// itself; one defined here and read elsewhere gets a store marker after its last entry
// here; one defined elsewhere gets a load marker before its first. A block that only
// calls cuts nothing.
void gatherBlockCandidates(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                           HwBlock* block);
// Partial writes of pending values: a value whose last reader keeps it as the rest of a
// partial write flows on into that write's register; other such reads are split off.
// Then the registers each piece may take are narrowed to those the value it keeps may
// take, and pieces with no register in common are split apart.
void preparePartialWrites(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists);
// The linear scan: every pending candidate of the block, in order of its definition,
// takes a register or is declined.
void assignPendingCandidates(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                             HwBlock* block);

// The block's markers, fewest uses first, are dropped where their values can do without
// them; then each instruction that reads two or more loads is offered to the variant for
// a split that reads the loaded registers directly.
void orderAndAssignMarkers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                           HwBlock* block);
// The assigned values of optional candidates that need no more transfers in the register
// their markers connect them with stay there.
void releaseUnneededAssignments(BackendState* state, BlockLocalAllocationContext* context,
                                BlockLocalBlockLists* lists, HwBlock* block);

// The pending candidates whose range strictly contains `position` (with `inclusive`, ends
// at it too); without `counting`, 1 as soon as one is found. Candidates that start at
// `excluded` (may be null) do not count.
std::uint32_t countCandidatesLiveAcross(BackendState* state, std::uint32_t position, const BlockLocalBlockLists* lists,
                                        bool inclusive, bool counting, const HwInstruction* excluded);

// Each value the block already keeps in block-local register i gets a temporary of its
// own, from its definition on, with a pending required candidate that may take register
// i only.
void createAlreadyBlockLocalCandidates(BackendState* state, BlockLocalAllocationContext* context,
                                       BlockLocalBlockLists* lists, HwBlock* block);

// Every assigned candidate's temporary becomes its block-local register; the assigned
// list is emptied.
void rewriteAssignedCandidates(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                               HwBlock* block);

// The block's transfer markers become real instructions: stores and loads through the
// variant, required ones as moves, operand loads as vector moves.
void lowerBlockMarkers(BackendState* state, const BlockLocalVariant* variant, HwBlock* block);

}  // namespace vorna
