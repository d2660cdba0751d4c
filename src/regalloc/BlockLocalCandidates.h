// The program-wide candidates of the block-local register allocation: one record per
// temporary that may move into the block-local bank, the set of block-local registers it
// may take, and the operand constraints that narrow that set or require a candidate.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"
#include "machine/RedBlackTree.h"
#include "support/InlineVector.h"

namespace vorna {

struct BackendState;
struct BlockLocalAllocationContext;
struct ChainEntry;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct RegisterChain;

enum BlockLocalCandidateKind : std::uint32_t {
  CANDIDATE_OPTIONAL = 0,
  CANDIDATE_ALREADY_BLOCK_LOCAL = 1,
  CANDIDATE_REQUIRED = 2,
};

enum BlockLocalCandidateState : std::uint32_t {
  CANDIDATE_UNLISTED = 0,
  CANDIDATE_PENDING = 1,
  CANDIDATE_ASSIGNED = 2,
  CANDIDATE_DECLINED = 3,
};

struct BlockLocalCandidate {
  std::int32_t assignedRegister;  // -1 none
  std::uint32_t state;
  std::uint32_t kind;
  RegisterChain* chain;
  RegisterChain* origin;  // the register whose value the candidate carries
  // The first use or destination definition of the chain; null when it has none, which
  // keeps the candidate out of the sorted order.
  ChainEntry* sortEntry;
  std::uint32_t allowedRegisters;
  std::int32_t copyTemporary;  // -1 none
  bool loadFed;
  bool partial;
  // The store marker that writes the value back to its program-wide register; a load
  // marker is the value's defining instruction instead.
  HwInstruction* marker;
  BlockLocalCandidate* nextCreated;  // the context's list, or the block's, in creation order
  // The block's pending list (by first chain entry) or, once assigned, its assigned list.
  BlockLocalCandidate* pendingPrevious;
  BlockLocalCandidate* pendingNext;
  BlockLocalCandidate* registerNext;  // the candidates given the same register in the block
  // A block candidate's place in the context's candidate map (0 none), and the entry it
  // hides there until the block is done.
  std::uint32_t mapSlot;
  std::uint32_t mapKey;
  const HwBlock* gatheredIn;  // the block whose gathering took the candidate last
  std::uint32_t shadowedSlot;
  // An operand load (no origin register): the vector source's five argument records as
  // its reader had them, how many operands they hold (1, 2 or 4), and whether that is
  // the head argument alone (1) or the channels of an immediate vector (0).
  std::uint32_t operandCount;
  std::uint32_t operandForm;
  HwArgument operands[5];
};

// The candidates of one block: those made for it (freed with the block) and those
// waiting for a register, in the order of their first chain entries.
struct BlockLocalBlockLists {
  BlockLocalCandidate* firstCreated;
  BlockLocalCandidate* lastCreated;
  BlockLocalCandidate* firstPending;
  BlockLocalCandidate* lastPending;
  BlockLocalCandidate* firstAssigned;
  BlockLocalCandidate* lastAssigned;
  bool assignmentDone;
  // Set by the first block candidate; its map entries go when the lists are released.
  BlockLocalAllocationContext* context;
};

// What the allocation asks of the core it runs for: whether instructions can read (A)
// and write (B) block-local registers in given slots, rewriting them in commit mode,
// how to split an instruction so that a group of loads is read directly (C), and how
// the transfer markers become real moves (D store, E load).
struct BlockLocalVariant {
  bool (*checkInstructionOperands)(BackendState* state, BlockLocalAllocationContext* context,
                                   BlockLocalBlockLists* lists, std::uint32_t* reservation, HwInstruction* inst,
                                   std::uint32_t sourceMask, bool checkOnly);
  bool (*fitCandidate)(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                       std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                       std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups);
  bool (*tryMarkerPairing)(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                           HwInstruction* inst, std::uint32_t sourceMask, bool firstAttempt);
  void (*lowerStoreMarker)(BackendState* state, HwInstruction* marker);
  void (*lowerLoadMarker)(BackendState* state, HwInstruction* marker);
  // A transfer moves at most one of these channel groups per instruction.
  std::uint32_t channelGroups[2];
  std::uint32_t moveOpcode;
  bool vectorCore;
  // The chains that may become candidates, and the move of `moveOpcode` that copies its
  // source unchanged.
  RegisterChain* (*candidateChain)(BackendState* state, RegisterChain* chain);
  bool (*isIdentityCopy)(BackendState* state, const HwInstruction* move);
};

struct BlockLocalAllocationContext {
  std::uint32_t registerCount;
  std::uint32_t fullMask;
  BlockLocalCandidate* firstCandidate;
  BlockLocalCandidate* lastCandidate;
  std::uint32_t candidateCount;
  // Temporary number to the position + 1 of its candidate in creation order.
  WordMap* candidateMap;
  BlockLocalCandidate** byPosition;
  std::uint32_t byPositionCapacity;
  // Per block-local register: the candidates given it in the current block, in order.
  BlockLocalCandidate* registerLists[8];
  // The candidate holding each block-local register at the current point of a block's
  // scan.
  BlockLocalCandidate* occupants[8];
  const BlockLocalVariant* variant;
  // Temporaries whose 16-bit value has a 32-bit copy in a secondary register: the position
  // + 1 of the copy's move in `createdMoves`; created on first use.
  WordMap* secondMap;
  // The vector moves the allocation made; they keep only their live channels at the end.
  InlineVector<HwInstruction*, 4> createdMoves;
};

// Where an instruction argument is named by getInstructionArgument.
enum BlockLocalArgumentKind : std::uint32_t {
  ARGUMENT_DESTINATION = 0,
  ARGUMENT_PRESERVED_SOURCE = 1,
  ARGUMENT_SOURCE = 2,
};

// `registerCount` block-local registers may be used (the core's count on the vector core).
void initBlockLocalContext(BlockLocalAllocationContext* context, std::uint32_t registerCount);
void releaseBlockLocalContext(BackendState* state, BlockLocalAllocationContext* context);

// The chain filter of the vector core: a temporary chain of format 0 or 1 is a candidate
// chain; one of no known format (9) or of another register type is not. Any other format
// on the vector chain list breaks the list's invariant.
RegisterChain* isVectorCandidateChain(BackendState* state, RegisterChain* chain);

BlockLocalCandidate* createCandidate(BackendState* state, BlockLocalAllocationContext* context, std::uint32_t kind,
                                     RegisterChain* chain);
// The candidate of a temporary (program-wide, or of the block being allocated), or null.
BlockLocalCandidate* findCandidate(const BlockLocalAllocationContext* context, std::uint32_t temporary);
// Recomputes the candidate's sort entry after its chain changed.
void updateCandidateSortEntry(BlockLocalCandidate* candidate);

// The argument record of destination, preserved source or source `index` (a preserved
// source may be null).
HwArgument* getInstructionArgument(BackendState* state, HwInstruction* inst, std::uint32_t kind,
                                   std::uint32_t index);
// Puts a copy between the argument and a new temporary of `temporaryFormat`: a copy
// after the instruction for a destination, before it for a source or preserved source.
// A vector copy is a vector move of the copied channels, else a move. Gives the new
// temporary's argument.
HwArgument* insertFormatCopy(BackendState* state, HwInstruction* inst, std::uint32_t kind, std::uint32_t index,
                             std::uint32_t fromFormat, std::uint32_t temporaryFormat, bool vector);
// Narrows the registers the argument's candidate may take to `mask`. Constraints that
// share no register put the argument behind a copy whose temporary is a new candidate
// of the same kind, restricted to `mask`.
void restrictCandidateRegisters(BackendState* state, BlockLocalAllocationContext* context, HwInstruction* inst,
                                std::uint32_t kind, std::uint32_t index, std::uint32_t mask);
// Makes the argument a required candidate limited to the first `width` registers (a
// value that is no temporary is copied into one first); for a source, the values its
// partial writes keep become required candidates too.
void requireBlockLocalOperand(BackendState* state, BlockLocalAllocationContext* context, HwInstruction* inst,
                              std::uint32_t kind, std::uint32_t index, std::uint32_t width);

// A candidate of the block for the chain, carrying `origin`'s value; not yet pending.
BlockLocalCandidate* createBlockCandidate(BackendState* state, BlockLocalAllocationContext* context,
                                          BlockLocalBlockLists* lists, RegisterChain* chain, RegisterChain* origin);
// Puts an unlisted candidate on the pending list, in the order of first chain entries. A
// pending candidate `near` that sorts no later than it, when given, is where its place is
// sought from (else from the end of the list).
void addPendingCandidate(BackendState* state, BlockLocalBlockLists* lists, BlockLocalCandidate* candidate,
                         BlockLocalCandidate* near = nullptr);
void releaseBlockLists(BackendState* state, BlockLocalBlockLists* lists);

// Cuts the value of `chain` at a store marker: the entries from `first` to `last` (all
// in `block`) move to a new temporary, and a store marker (opcode 257 for an optional
// value, 259 for a required one), before or after the last entry's instruction, copies it
// back. Gives the new temporary's block candidate.
BlockLocalCandidate* createStoreMarker(BackendState* state, BlockLocalAllocationContext* context,
                                       BlockLocalBlockLists* lists, HwBlock* block, RegisterChain* chain,
                                       std::uint32_t kind, ChainEntry* first, ChainEntry* last, bool insertBefore);
// Serves the uses from `first` to `last` (all in `block`) of a program-wide candidate
// from a new temporary that a load marker (258 optional, 260 required) fills before the
// first of them. Gives the new temporary's block candidate, pending (its place sought from
// `near` as addPendingCandidate does).
BlockLocalCandidate* createLoadMarker(BackendState* state, BlockLocalAllocationContext* context,
                                      BlockLocalBlockLists* lists, HwBlock* block, BlockLocalCandidate* candidate,
                                      ChainEntry* first, ChainEntry* last, BlockLocalCandidate* near = nullptr);

// The operand load marker reads the candidate's copied operands: the head argument alone,
// or an immediate vector of its copied channels with the others reset.
void setMarkerOperandSources(BackendState* state, HwInstruction* marker, const BlockLocalCandidate* candidate);

// Moves the channels destination d of `inst` keeps from its preserved source into a copy
// of their own (before the instruction with `splitFlag`). With block lists, each new
// temporary becomes a pending piece of a value; with `splitFlag` and `narrow` the first
// may take only registers the destination's candidate may take.
void splitPartialWriteForCandidate(BackendState* state, BlockLocalAllocationContext* context,
                                   BlockLocalBlockLists* lists, HwInstruction* inst, std::uint32_t d, bool splitFlag,
                                   bool narrow);

// Gives the candidate register r (state assigned): it joins the assigned list and the
// register's list, at its end or just before `before`.
void assignBlockCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                          BlockLocalCandidate* candidate, std::uint32_t r, BlockLocalCandidate* before = nullptr);
// Takes the candidate out of whichever list its state puts it in; it is then unlisted.
void detachBlockCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                          BlockLocalCandidate* candidate);

struct PartialDefinitionRoot {
  RegisterChain* chain;
  HwInstruction* definition;  // null when the value is defined before `inst`
  std::int32_t destination;
};
// Follows the partial writes of the value in `chain` back to the write that starts it in
// `block`; a value defined before `inst` is its own root.
PartialDefinitionRoot findRootPartialDefinition(BackendState* state, HwBlock* block, RegisterChain* chain,
                                                const HwInstruction* inst);
// The reads of the value (through the partial writes that keep it), store markers aside.
std::uint32_t countValueUses(BackendState* state, RegisterChain* chain);
// The sources among `mask` that read a load marker's value (opcode 258, and the operand
// loads 261 with `withOperandLoads`); each such marker must be unpredicated and write every
// channel the source reads.
std::uint32_t getMarkerFedSourceMask(BackendState* state, const HwInstruction* inst, bool withOperandLoads,
                                     std::uint32_t mask);
// Each masked source, fed by a load marker, reads what the marker loads: a load's
// register, or (for the head argument of a vector instruction) an operand load's copied
// operands. The markers stay, for the caller to drop.
void readMarkerOperandsDirectly(BackendState* state, HwInstruction* inst, std::uint32_t mask);

// The set-up over the whole program: a candidate for every chain of the variant's chain
// list that its filter accepts, then the operand constraints of the second destinations and of
// the instructions that read fixed block-local registers.
void createProgramCandidates(BackendState* state, BlockLocalAllocationContext* context);

// The chains the variant walks for candidates: the vector chain list on the vector core,
// the list of four-channel values on the scalar core. Null after the last.
RegisterChain* firstVariantChain(const BackendState* state, const BlockLocalVariant* variant);
RegisterChain* nextVariantChain(const BlockLocalVariant* variant, const RegisterChain* chain);

}  // namespace vorna
