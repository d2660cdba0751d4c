// The dependency graph of one block: a node per instruction, the direct edges that keep
// an instruction after another, their transitive closure, the ready list of instructions
// whose predecessors are all placed, and the edits scheduling and pairing make to it.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct BitMatrix;
struct HwBlock;
struct HwInstruction;
struct SparseArray;
struct WordBlockList;

// The last writer of one register and the nodes that read it since (newest first).
struct RegisterReaderCell {
  std::uint32_t node;
  RegisterReaderCell* next;
};
struct RegisterAccessRecord {
  std::int32_t lastWriter;  // -1 while none
  RegisterReaderCell* readers;
};

// The register types whose accesses the graph records, in the order of `accessRecords`.
inline constexpr std::uint32_t DEPENDENCY_ACCESS_TYPE_COUNT = 6;

// Node b depends on node a (b must stay after a) when entry (row b, column a) of
// `directEdges` is set; `closureEdges` holds the same relation through chains of edges.
// A node keeps its number for the life of the graph; a retired node (scheduled, merged
// or split) has no instruction.
struct DependencyGraph {
  BackendState* state;
  std::uint32_t nodeCount;
  SparseArray* nodeInstructions;  // node -> HwInstruction*, null once retired
  SparseArray* accessRecords[DEPENDENCY_ACCESS_TYPE_COUNT];  // number -> RegisterAccessRecord*
  std::uint32_t arrayWriterCount;
  SparseArray** arrayWriters;   // per indexable array: element -> last writing node, -1 none
  SparseArray* singleSuccessor;  // node -> the one direct successor, -1 none, -2 several
  BitMatrix* directEdges;
  BitMatrix* closureEdges;
  SparseArray* predecessorCounts;
  SparseArray* satisfiedCounts;
  std::uint32_t readyCount;
  std::uint32_t retiredCount;
  SparseArray* successors;  // node -> WordBlockList* of its direct successors, in edge order
  HwInstruction* readyHead;
  HwInstruction* readyTail;
  // Set while only the direct edges are gathered (see buildDependencyEdges): each edge goes
  // to this log of (a, b) pairs instead of the matrices, counts and successor lists.
  std::uint32_t* edgeLog;
  std::uint32_t edgeLogCount;  // pairs
  std::uint32_t edgeLogCapacity;
  std::uint32_t logsEdges;
};

inline constexpr std::uint32_t NO_SINGLE_SUCCESSOR = 0xFFFFFFFFu;
inline constexpr std::uint32_t SEVERAL_SUCCESSORS = 0xFFFFFFFEu;

// The three lock-section messages of a block (opcode 273 locks, 274 releases).
inline constexpr const char* LOCK_RELEASE_WITHOUT_ACQUIRE = "Cannot release an unacquired lock";
inline constexpr const char* LOCK_NESTED = "Nested mutex locks not allowed";
inline constexpr const char* LOCK_NOT_RELEASED = "Block ended with unreleased lock";

DependencyGraph* createDependencyGraph(BackendState* state);
// The graph of the block's instructions; mode 0 also orders the internal registers.
DependencyGraph* buildDependencyGraph(BackendState* state, HwBlock* block, std::uint32_t mode);
void destroyDependencyGraph(BackendState* state, DependencyGraph** slot);

HwInstruction* getDependencyNodeInstruction(DependencyGraph* graph, std::uint32_t node);
std::uint32_t getPredecessorCount(DependencyGraph* graph, std::uint32_t node);
std::uint32_t getSatisfiedCount(DependencyGraph* graph, std::uint32_t node);
std::uint32_t getSingleSuccessor(DependencyGraph* graph, std::uint32_t node);
// 1 when b depends directly (or, with `closure`, through the closure) on a.
std::uint32_t dependsOn(DependencyGraph* graph, std::uint32_t b, std::uint32_t a, std::uint32_t closure);
// The nodes b depends on directly (or, with `closure`, through the closure), ascending, read
// from b's row in one pass; returns how many there are and writes at most `capacity`.
std::uint32_t getDependencies(DependencyGraph* graph, std::uint32_t b, std::uint32_t closure, std::uint32_t* out,
                              std::uint32_t capacity);
// The direct successors of a node in edge order; returns how many there are and writes
// at most `capacity` of them.
std::uint32_t getDependencySuccessors(DependencyGraph* graph, std::uint32_t node, std::uint32_t* out,
                                      std::uint32_t capacity);
// The list of a node's direct successors in edge order, null while it has none; walked in
// place with a WordBlockCursor.
const WordBlockList* getDependencySuccessorList(DependencyGraph* graph, std::uint32_t node);

std::uint32_t addDependencyNode(DependencyGraph* graph, HwInstruction* instruction);
std::uint32_t addDirectDependency(DependencyGraph* graph, std::uint32_t a, std::uint32_t b);
std::uint32_t addDependency(BackendState* state, DependencyGraph* graph, std::uint32_t a, std::uint32_t b);
void removeDependency(DependencyGraph* graph, std::uint32_t a, HwInstruction* instruction);
HwInstruction* nextReadyInstruction(DependencyGraph* graph, HwInstruction* instruction);
void markInstructionScheduled(DependencyGraph* graph, HwInstruction* instruction);
void mergeDependencyNodes(DependencyGraph* graph, std::uint32_t a, std::uint32_t b, std::uint32_t retire);
void splitDependencyNode(DependencyGraph* graph, const std::uint32_t* pair, std::uint32_t n);
void rebuildDependencyClosure(DependencyGraph* graph, std::uint32_t onlyReachable);

// The direct dependencies of a block's instructions alone, by the rules of the graph: for a
// pass that only asks whether an instruction depends on another, which needs neither the
// closure nor the ready list. Nodes are numbered as buildDependencyGraph numbers them.
struct DependencyEdges {
  std::uint32_t nodeCount;
  std::uint32_t* firstPredecessor;  // node -> its first entry in `predecessors`; nodeCount + 1 entries
  std::uint32_t* predecessors;
  std::uint32_t* visitStamps;  // node -> the search that last reached it
  std::uint32_t* pending;      // the search's stack
  std::uint32_t searches;
};
DependencyEdges* buildDependencyEdges(BackendState* state, HwBlock* block, std::uint32_t mode);
void destroyDependencyEdges(BackendState* state, DependencyEdges** slot);
// 1 when node b depends on node a through a chain of direct edges (dependsOn with the
// closure); the search visits only the nodes between the two.
std::uint32_t dependsThroughEdges(DependencyEdges* edges, std::uint32_t b, std::uint32_t a);

// Whether two accesses through immediate offsets over one base cannot touch the same
// bytes. Each offset holds a 16-bit element offset in its low half and a 16-bit byte
// displacement in its high half; an access covers (repeat + 1) elements of `size` bytes.
std::uint32_t areMemoryAccessesSeparate(std::uint32_t offsetA, std::uint32_t sizeA, std::uint32_t repeatA,
                                        std::uint32_t offsetB, std::uint32_t sizeB, std::uint32_t repeatB);

}  // namespace vorna

namespace vorna {

// A new graph of the block for `mode`. Each graph handed out is released before the next
// is asked for.
DependencyGraph* getBlockDependencyGraph(BackendState* state, HwBlock* block, std::uint32_t mode);
// Frees the block's graph. None is kept for a later request: a graph of an unchanged
// block is asked for again too seldom to pay for holding one per block of a long program.
void releaseBlockDependencyGraph(BackendState* state, HwBlock* block);
// Marks the block's instructions changed since its last graph was built.
void markBlockInstructionsChanged(BackendState* state, HwBlock* block);

}  // namespace vorna
