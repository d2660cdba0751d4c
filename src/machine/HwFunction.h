// Functions, regions and blocks of the machine IR: the records, the edges that join
// blocks, and the operations that create, delete and splice them.
#pragma once

#include <cstdint>

#include "machine/ChainEntry.h"
#include "machine/HwArgument.h"
#include "machine/IntrusiveList.h"

namespace vorna {

struct BackendState;
struct DependencyGraph;
struct HwBlock;
struct HwBlockGraph;
struct HwFunction;
struct HwInstruction;
struct JoinParams;
struct RegisterChain;
struct RegisterSet;

// Rearranges a graph's `blocks` array and the blocks' positions; the walkers remember
// the last one run in `orderTag`.
using BlockOrdering = void (*)(BackendState* state, HwBlockGraph* graph);

// What functions and regions have in common: a control-flow graph of blocks. A block's
// `function` names the graph that holds it.
struct HwBlockGraph {
  HwBlock* entryBlock;
  HwBlock* exitBlock;  // terminator kind 0
  std::uint32_t blockCount;
  HwBlock** blocks;  // a block's position is its index here
  BlockOrdering orderTag;  // the ordering that last arranged `blocks`, null when none is current
  // Also says the dominators are out of date: cleared only by control-flow simplification.
  std::uint32_t cfgChanged;
  std::uint32_t blockEmptied;
  // The last dominator computation left the post-dominators out (computeForwardDominators).
  std::uint32_t postDominatorsLeftOut;
  HwFunction* owner;  // the function itself, or the function holding a region
  std::uint32_t singleBlock;  // the gradient restructuring takes an unreached exit when it is the entry
};

// A nested graph that one region block of its owner stands for.
struct HwRegion : HwBlockGraph {};

// One input or output slot of a function.
struct HwInterfaceSlot {
  std::uint32_t registerType;
  std::uint32_t registerNumber;
  std::uint32_t dataFormat;
  std::uint32_t channelMask;
  std::uint32_t groupWord;  // non-zero for slots handled by the vector subsystem
};

struct HwFunction : HwBlockGraph {
  HwInstruction* calls;  // first call of this function, chained through the call's params
  const char* name;      // null for a function made by the back end
  std::uint32_t index;
  std::uint32_t sortKey;
  std::uint32_t inputCount;
  HwInterfaceSlot* inputRegisters;
  ChainEntry* inputEntries;  // kind ENTRY_FUNCTION_INPUT
  std::uint32_t outputCount;
  HwInterfaceSlot* outputRegisters;
  ChainEntry* outputEntries;  // kind ENTRY_FUNCTION_OUTPUT
  std::uint32_t callCount;  // calls placed in the blocks this function owns, regions included
  HwFunction* previous;     // towards BackendState::firstFunction (the newest)
  HwFunction* next;
  RegisterSet* registers;
};

enum BlockTerminatorKind : std::uint32_t {
  TERMINATOR_EXIT = 0,
  TERMINATOR_JUMP = 1,
  TERMINATOR_BRANCH = 2,
  TERMINATOR_SWITCH = 3,
  TERMINATOR_BACK_EDGE = 4,  // the single back edge of a loop, to its loopHeader
  TERMINATOR_UNSET = 5,
};

enum HwBlockFlag : std::uint32_t {
  BLOCK_COPY_PROPAGATION = 1u << 0,
  BLOCK_INSTRUCTIONS_CHANGED = 1u << 2,
  BLOCK_REGION = 1u << 3,  // the block stands for the region in `region`
  // The block's last liveness transfer found nothing for the removing walk to change but
  // perhaps write masks: every instruction alive, no preserved source to drop.
  BLOCK_LIVENESS_SETTLED = 1u << 5,
};

enum GradientMark : std::uint32_t {
  MARK_HOLDS_GRADIENT = 0,  // the block, or one it dominates, holds a gradient instruction
  MARK_EXIT_MARKED = 1,     // edges out of the block's region were marked
  MARK_LOOP_OR_START = 2,   // a loop holding gradients, later the block start mark
};

// One end of an edge: in `predecessors`, {P, s} says successor slot s of P leads here;
// in `successors`, {T, p} says predecessor slot p of T is this edge.
struct BlockEdge {
  HwBlock* block;
  std::uint32_t slot;
};

inline constexpr std::uint32_t BLOCK_LOCAL_CHAIN_COUNT = 16;

struct HwBlock {
  std::uint32_t flags;
  std::uint32_t instructionCount;
  std::uint32_t blockCallCount;  // 0 or 1: a call stands alone in its block
  JoinParams* joinHead;          // the block's joins (opcode 3), through their params
  JoinParams* joinTail;
  RegisterChain* localChains[BLOCK_LOCAL_CHAIN_COUNT];  // register type 7, numbers 0 to 15
  ListLink allBlocksLink;  // in the state's list of all blocks, oldest first
  HwInstruction* firstInstruction;
  HwInstruction* lastInstruction;
  RegisterSet* registers;
  DependencyGraph* dependencyGraph;       // handed out by getBlockDependencyGraph
  HwBlockGraph* function;
  std::int32_t position;  // -1 after deletion; the top bit marks blocks in dominator walks
  // How many leading instructions hold their right cachedPosition (see InstructionPosition.h).
  mutable std::uint32_t numberedCount;
  mutable const HwInstruction* lastNumbered;  // the last of them, null for none
  std::uint32_t id;
  std::uint32_t predecessorCount;
  BlockEdge* predecessors;
  std::uint32_t predecessorCapacity;  // while predecessor lists are built: the counted size
  std::uint32_t successorCount;
  BlockEdge* successors;
  std::uint32_t terminatorKind;
  // Terminator data by kind. Jump: edgeMark. Two-way branch: branchClass, edgeMarks (bit i
  // marks edge i), the condition and its entry. Multi-way branch: edgeMarkTable, selector,
  // its entries, hasDefault (the last successor is the default) and caseValues.
  std::uint32_t edgeMark;
  std::uint32_t branchClass;
  std::uint32_t edgeMarks;
  HwArgument condition;
  ChainEntry conditionEntry;
  std::uint32_t* edgeMarkTable;
  HwArgument* selector;
  ChainEntryPair selectorEntries;
  std::uint32_t hasDefault;
  std::uint32_t* caseValues;
  HwRegion* region;  // with BLOCK_REGION
  std::uint32_t isUniform;
  std::uint32_t flattenMode;  // from the if's flatten pragma: 0 default, 1 flatten, 2 branch
  HwBlock* immediateDominator;
  HwBlock* immediatePostDominator;
  std::uint32_t dominatorChildCount;
  HwBlock** dominatorChildren;
  HwBlock* loopHeader;
  // Kept for the gradient restructuring, by GradientMark; control-flow simplification
  // passes them on when it merges blocks.
  std::uint32_t passMarks[3];
  HwBlock* regionExitBlock;
  std::uint32_t opcodeClassBits;  // OR of the channel flags of every instruction attached
  HwBlock* worklistNext;          // non-null while queued (the tail is queued too)
  // Set on blocks that end in a resolved exit, or a break or continue in the counted form.
  std::uint32_t exitBranch;
};

inline HwBlock* blockOfListLink(ListLink* link) { return VORNA_LINK_OWNER(link, HwBlock, allBlocksLink); }

// The function whose counts a block's calls go into.
inline HwFunction* owningFunction(const HwBlock* block) {
  return block->function ? block->function->owner : nullptr;
}

// Whether predecessor arrays are built (program preparation sets the state's flag once).
bool predecessorListsBuilt(const BackendState* state);

// A new function at the head of the function list, with one block that is entry and exit.
HwFunction* createFunction(BackendState* state, const char* name);
// 0 while something calls the function; else frees it with its blocks and answers 1.
std::uint32_t deleteFunction(BackendState* state, HwFunction* function);
// A region of `owner` with one exit block and no entry yet.
HwRegion* createRegion(BackendState* state, HwFunction* owner);

// A new empty block of kind 5 at the end of the owner's array and of the state's list.
HwBlock* createBlock(BackendState* state, HwBlockGraph* owner);
void addBlockToFunction(BackendState* state, HwBlock* block, HwBlockGraph* owner);
// The last block moves into the removed block's slot.
void removeBlockFromFunction(BackendState* state, HwBlock* block, HwBlockGraph* owner);
// Frees a block that is already out of its owner's array.
void deleteBlock(BackendState* state, HwBlock* block);
// Deletes a block without predecessors that is neither entry nor exit: 1, else 0.
std::uint32_t removeBlockIfUnreachable(BackendState* state, HwBlock* block);
// Splices every region into its container, innermost first.
void flattenRegions(BackendState* state, HwBlockGraph* container);

}  // namespace vorna
