// Natural loops of every function, innermost first, with their back edges and exits, and
// the collapse of each loop into one block that carries its body as a nested graph.
#pragma once

#include <cstdint>

#include "machineopt/structure/BlockCollections.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwBlockGraph;
struct HwFunction;
struct HwRegion;

struct LoopEdge {
  HwBlock* block;
  std::uint32_t slot;
};

// `loopEdge` reaches the exit from the loop's own blocks; `leaving` is the edge that
// actually leaves (the same edge for a direct exit), the one collapsing redirects.
struct LoopExitEdge {
  LoopEdge loopEdge;
  LoopEdge leaving;
  LoopExitEdge* next;
};

struct LoopExitGroup {
  HwBlock* target;
  LoopExitEdge* first;
  LoopExitEdge* last;
  std::uint32_t count;
  LoopExitGroup* next;
};

struct LoopRecord {
  HwBlock* header;
  LoopExitGroup* firstGroup;
  LoopExitGroup* lastGroup;
  ArenaVector<LoopEdge> backEdges;
  LoopRecord* parent;
  std::uint32_t collapsed;
  LoopRecord* next;
};

struct LoopFunctionRecord {
  HwFunction* function;
  LoopRecord* firstLoop;
  LoopRecord* lastLoop;
  LoopFunctionRecord* next;
};

struct LoopList {
  LoopFunctionRecord* first;
  LoopFunctionRecord* last;
};

// What collapsing a loop tells the wrapping: how the loop end decides to repeat.
struct CollapsedLoop {
  HwRegion* body;
  std::uint32_t usesBreak;
  std::int32_t loopPredicate;
  std::uint32_t continueSense;
  std::uint32_t negated;
};

void buildLoopList(BackendState* state, LoopList* list);
void freeLoopList(BackendState* state, LoopList* list);

void collectLoopsInDominatorTree(BackendState* state, HwBlock* root, LoopFunctionRecord* record);
void countLoopExitEdges(BackendState* state, HwBlock* block, HwBlock* header, const LoopFunctionRecord* record,
                        std::uint32_t* counter);
void classifyLoopEdges(BackendState* state, HwBlock* block, LoopRecord* loop, const LoopFunctionRecord* record,
                       std::uint32_t exitEdgeCount);
void addLoopExitEdge(BackendState* state, LoopRecord* loop, LoopEdge loopEdge, LoopEdge leaving);
// 0 when the block and its successors stay inside the loop or its enclosing loop.
std::uint32_t staysInLoopNest(const HwBlock* block, const HwBlock* header);
void collapseLoop(BackendState* state, LoopRecord* loop, LoopFunctionRecord* record, CollapsedLoop* out);
// A block testing the selector temporary against k; the predicate it writes is returned.
HwBlock* createSelectorTestBlock(BackendState* state, std::uint32_t selector, std::uint32_t k,
                                 std::uint32_t* predicate, HwBlockGraph* function);

// 1 when `header` is the block itself or on its chain of enclosing loop headers.
std::uint32_t isInsideLoop(const HwBlock* block, const HwBlock* header);

}  // namespace vorna
