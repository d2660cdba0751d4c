// Dominators by the simple Lengauer-Tarjan algorithm, the dominator tree and natural
// loops. Every walk keeps its own stack: graphs can be deep.
#include "machine/Dominators.h"

#include <algorithm>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BitMatrix.h"
#include "machine/HwFunction.h"
#include "machine/PagedStack.h"

namespace vorna {

namespace {

// Computes dominators and post-dominators of a function's flow graph, stores them as links on the
// blocks, and answers questions from those links. One Computation runs forward from the entry and,
// if asked, again backward from the exit with the same arrays. The forward links then give the
// dominator children arrays, which findNaturalLoops walks to set each visited block's loopHeader.
// So dominators must be computed before loops, and loops before the loop questions at the end.
// Broken links or unexpected graph shapes raise a backend error.
struct DominatorDfsEntry {
  HwBlock* block;
  std::uint32_t parent;
  // Link in the forest eval climbs; 0 until run has handled this number. Compression later moves
  // it nearer the forest root, so it stops matching `parent`.
  std::uint32_t ancestor;
  // The number with the smallest semidominator on the part of the path already compressed into
  // this entry; starts as the entry itself.
  std::uint32_t label;
  // Starts as the entry's own number and only falls while run visits the edges against the walk.
  std::uint32_t semidominator;
  // Next number in the bucket of the same semidominator, 0 at the end; an entry sits in one
  // bucket, so one link is enough.
  std::uint32_t bucketNext;
};

struct Pending {
  HwBlock* block;
  std::uint32_t parent;
};

struct Computation {
  BackendState* state;
  HwBlockGraph* function;
  std::uint32_t count;
  std::uint32_t* numbers;  // by position, 0 = not numbered
  DominatorDfsEntry* entries;  // by number, from 1
  std::uint32_t* bucketHeads;  // by number
  std::uint32_t* path;         // eval's compression path
  Pending* pending;            // the numbering walk's stack
  std::uint32_t pendingCapacity;
  bool forward;

  // Also the guard against foreign blocks: the position indexes `numbers`, so a block of another
  // function or with a position out of range stops here.
  std::uint32_t& numberOf(const HwBlock* block) {
    if (block->function != function || block->position < 0 || static_cast<std::uint32_t>(block->position) >= count)
      raiseBackendErrorInCore(state);
    return numbers[block->position];
  }
  // `alongWalk` is relative to the direction of the run: along a forward walk or against a
  // backward one gives successors, the other two cases give predecessors.
  const BlockEdge* edges(const HwBlock* block, bool alongWalk, std::uint32_t* n) {
    const bool successors = alongWalk == forward;
    *n = successors ? block->successorCount : block->predecessorCount;
    const BlockEdge* list = successors ? block->successors : block->predecessors;
    if (*n != 0 && list == nullptr) raiseBackendErrorInCore(state);
    return list;
  }
  HwBlock*& dominatorOf(HwBlock* block) { return forward ? block->immediateDominator : block->immediatePostDominator; }

  // Numbers blocks depth-first from the root, neighbours last edge first; marking on pop
  // with the neighbours pushed first edge first gives the recursive order. Every block
  // pushes its edges once, so the stack never holds more than the edges plus the root.
  std::uint32_t numberBlocks(HwBlock* root) {
    std::uint32_t depth = 0;
    pending[depth++] = Pending{root, 0};
    std::uint32_t next = 0;
    while (depth != 0) {
      const Pending current = pending[--depth];
      std::uint32_t& number = numberOf(current.block);
      // A block can be pushed once per edge that reaches it; the first pop numbers it and fixes
      // its parent, later pops are dropped.
      if (number != 0) continue;
      number = ++next;
      entries[next] = DominatorDfsEntry{current.block, current.parent, 0, next, next, 0};
      std::uint32_t n = 0;
      const BlockEdge* list = edges(current.block, true, &n);
      // Written as a subtraction because depth never exceeds the capacity, so it cannot wrap as
      // `depth + n` could.
      if (n > pendingCapacity - depth) raiseBackendErrorInCore(state);
      // With edges to A, B, C, C is on top afterwards and gets the next number.
      for (std::uint32_t i = 0; i < n; ++i) pending[depth++] = Pending{list[i].block, next};
    }
    return next;
  }

  // Returns the number with the smallest semidominator on the path from v up to, but not
  // including, its forest root. A v not yet linked is its own root and returns its own label.
  std::uint32_t eval(std::uint32_t v) {
    if (entries[v].ancestor == 0) return entries[v].label;
    // The path up to the vertex just below the forest root, compressed from the top down.
    std::uint32_t depth = 0;
    // With ancestors 4 to 3 to 2 to 1 and 1 the root, eval(4) pushes 4 and 3 and stops at 2. Then
    // 3 is handled first and 4 second, and both end up pointing at 1.
    for (std::uint32_t u = v; entries[entries[u].ancestor].ancestor != 0; u = entries[u].ancestor) path[depth++] = u;
    while (depth > 0) {
      const std::uint32_t u = path[--depth];
      const std::uint32_t a = entries[u].ancestor;
      // Going from the top down means a's label already covers everything above it, so one
      // comparison per entry is enough.
      if (entries[entries[a].label].semidominator < entries[entries[u].label].semidominator)
        entries[u].label = entries[a].label;
      entries[u].ancestor = entries[a].ancestor;
    }
    return entries[v].label;
  }

  void run(HwBlock* root) {
    // The array is shared by both runs, so the numbers of the forward walk must go before the
    // backward one starts.
    for (std::uint32_t i = 0; i < count; ++i) numbers[i] = 0;
    const std::uint32_t n = numberBlocks(root);
    HwBlock* exit = function->exitBlock;
    // A forward run tolerates a single unreached block, and only when the exit has no
    // predecessors, as in a function that never leaves a loop. A backward run from such an exit
    // returns with the post-dominator links still null. If the exit has predecessors, blocks that
    // cannot reach it are left out and keep a null link.
    if (n != count) {
      if (forward) {
        if (exit->predecessorCount != 0 || n != count - 1) raiseBackendErrorInCore(state);
      } else if (exit->predecessorCount == 0) {
        return;
      }
    }
    for (std::uint32_t i = 0; i <= n; ++i) bucketHeads[i] = 0;
    // Numbers fall from n to 1, so when w is reached each higher number is already linked and w
    // itself is still a forest root.
    for (std::uint32_t w = n; w >= 1; --w) {
      // The members of w's bucket lie below w in the walk, and w is not linked yet, so eval looks
      // at the path strictly between w and v.
      for (std::uint32_t v = bucketHeads[w]; v != 0; v = entries[v].bucketNext) {
        const std::uint32_t u = eval(v);
        if (entries[v].semidominator != w) raiseBackendErrorInCore(state);
        dominatorOf(entries[v].block) = entries[u].semidominator < w ? entries[u].block : entries[w].block;
      }
      std::uint32_t edgeCount = 0;
      const BlockEdge* list = edges(entries[w].block, false, &edgeCount);
      for (std::uint32_t i = edgeCount; i-- > 0;) {
        const std::uint32_t number = numberOf(list[i].block);
        // A neighbour the walk did not reach has no entry and cannot affect the result.
        if (number == 0) continue;
        const std::uint32_t u = eval(number);
        // Diamond with root 1, B = 2, the join = 3 and A = 4: through B the join's candidate is 2,
        // through A it is 1. The semidominator becomes 1, so the root and not B dominates the
        // join.
        if (entries[u].semidominator < entries[w].semidominator)
          entries[w].semidominator = entries[u].semidominator;
      }
      const std::uint32_t semi = entries[w].semidominator;
      entries[w].bucketNext = bucketHeads[semi];
      bucketHeads[semi] = w;
      // Linking comes last: from here on, evals for lower numbers see w as part of its parent's
      // tree.
      entries[w].ancestor = entries[w].parent;
    }
    if (forward) root->dominatorChildCount = 0;
    // Ascending order matters twice: a dominator has a lower number than its block, so its own
    // link is final before it is copied, and its child count is reset before children are added to
    // it.
    for (std::uint32_t i = 2; i <= n; ++i) {
      HwBlock* block = entries[i].block;
      HwBlock*& dominator = dominatorOf(block);
      if (dominator == nullptr) raiseBackendErrorInCore(state);
      if (dominator != entries[entries[i].semidominator].block) dominator = dominatorOf(dominator);
      if (forward) {
        block->dominatorChildCount = 0;
        ++dominator->dominatorChildCount;
      }
    }
  }
};

// Rebuilds every reachable block's children array; children fill it from the end. An array
// whose count is unchanged is refilled where it is.
void buildDominatorTree(BackendState* state, HwBlockGraph* function, const std::uint32_t* previousChildCounts) {
  const std::uint32_t count = function->blockCount;
  BitVector* visited = createBitVector(state, count);
  struct Frame {
    HwBlock* block;
    std::uint32_t cursor;
    std::uint32_t childCount;
  };
  // A block is entered once: the walk is never deeper than the block count.
  Frame* stack = allocateBackendArray<Frame>(state, count);
  std::uint32_t depth = 0;
  auto enter = [&](HwBlock* block) {
    const auto position = static_cast<std::uint32_t>(block->position);
    setBitVectorBit(visited, position);
    // The earlier count is 0 when there was no array, so a block gaining its first children gets
    // one here.
    if (block->dominatorChildCount == 0 || block->dominatorChildCount != previousChildCounts[position]) {
      freeBackendBlock(state, block->dominatorChildren);
      block->dominatorChildren = allocateBackendArray<HwBlock*>(state, block->dominatorChildCount);
    }
    if (depth == count) raiseBackendErrorInCore(state);
    stack[depth++] = Frame{block, 0, block->dominatorChildCount};
  };
  auto positionOf = [&](const HwBlock* block) {
    if (block->function != function || block->position < 0 || static_cast<std::uint32_t>(block->position) >= count)
      raiseBackendErrorInCore(state);
    return static_cast<std::uint32_t>(block->position);
  };
  enter(function->entryBlock);
  while (depth != 0) {
    Frame* frame = &stack[depth - 1];
    HwBlock* block = frame->block;
    if (frame->cursor < block->successorCount) {
      HwBlock* successor = block->successors[frame->cursor++].block;
      if (!testBitVector(visited, positionOf(successor))) enter(successor);
      continue;
    }
    // All children have finished by now and each took one off the count, so anything but 0 means
    // the links and the edges disagree. The saved count is then put back.
    if (block->dominatorChildCount != 0) raiseBackendErrorInCore(state);
    block->dominatorChildCount = frame->childCount;
    --depth;
    if (HwBlock* dominator = block->immediateDominator) {
      if (dominator->dominatorChildCount == 0) raiseBackendErrorInCore(state);
      // Children that finish in the order X, Y, Z are stored as Z, Y, X.
      dominator->dominatorChildren[--dominator->dominatorChildCount] = block;
    }
  }
  freeBackendBlock(state, stack);
  freeBackendBlock(state, visited);
}

// The stored links describe the graph as it was computed, so questions are refused while
// cfgChanged is set.
void checkGraphUnchanged(BackendState* state, const HwBlock* block) {
  if (block->function == nullptr || block->function->cfgChanged) raiseBackendErrorInCore(state);
}

// Walks from `from` up the chain; 1 when `target` is met. The chain is bounded by the
// block count, so a broken (cyclic) chain stops the compile instead of hanging it.
std::uint32_t onChain(BackendState* state, const HwBlock* from, const HwBlock* target, bool post) {
  std::uint32_t steps = from->function->blockCount + 1;
  for (const HwBlock* block = from; block; block = post ? block->immediatePostDominator : block->immediateDominator) {
    if (block == target) return 1;
    if (steps-- == 0) raiseBackendErrorInCore(state);
  }
  return 0;
}

// Borrows the top bit of a block's position as a visited mark. A marked position reads as negative
// and fails the range checks above, so marks must be gone before anything else uses the position.
constexpr std::uint32_t POSITION_MARK = 0x80000000u;

bool isMarked(const HwBlock* block) { return (static_cast<std::uint32_t>(block->position) & POSITION_MARK) != 0; }
void setMark(HwBlock* block, bool on) {
  std::uint32_t position = static_cast<std::uint32_t>(block->position);
  position = on ? position | POSITION_MARK : position & ~POSITION_MARK;
  block->position = static_cast<std::int32_t>(position);
}

// Walks backward from the source of a back edge to the header. A block already in an inner loop is
// represented by that loop's outermost header, so the inner loop is stepped over as one unit and
// only its header gets the new link.
void markLoopBody(BackendState* state, HwBlock* header, HwBlock* start) {
  PagedStack* stack = createStack(state, sizeof(HwBlock*));
  pushStack(state, stack, &start);
  while (!isStackEmpty(stack)) {
    HwBlock* block = *static_cast<HwBlock**>(peekStack(stack));
    popStack(state, stack);
    // The outermost loop found so far that holds the block; nothing when it is this one.
    HwBlock* outer = block;
    std::uint32_t steps = header->function->blockCount + 1;
    bool inside = false;
    while (true) {
      // Reaching the header means the block was claimed earlier, or is the header itself. A
      // self-loop ends here at once and marks no body.
      if (outer == header) {
        inside = true;
        break;
      }
      if (outer->loopHeader == nullptr) break;
      outer = outer->loopHeader;
      if (steps-- == 0) raiseBackendErrorInCore(state);
    }
    if (inside) continue;
    outer->loopHeader = header;
    // For an inner header this includes the inner back edges; their sources climb back to this
    // header and are dropped.
    for (std::uint32_t j = 0; j < outer->predecessorCount; ++j) {
      HwBlock* predecessor = outer->predecessors[j].block;
      if (predecessor->function != header->function) continue;
      pushStack(state, stack, &predecessor);
    }
  }
  destroyStack(state, stack);
}

}  // namespace

namespace {

void computeDominatorsOf(BackendState* state, HwBlockGraph* function, bool withPostDominators) {
  const std::uint32_t count = function->blockCount;
  if (count == 0 || function->entryBlock == nullptr || function->exitBlock == nullptr) raiseBackendErrorInCore(state);
  // The children counts of the last computation tell which children arrays can be refilled
  // in place.
  std::uint32_t* previousChildCounts = allocateScratchArray<std::uint32_t>(state, count);
  std::uint64_t edgeCount = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    HwBlock* block = function->blocks[i];
    block->immediateDominator = nullptr;
    block->immediatePostDominator = nullptr;
    // Saved by index and read back by position in buildDominatorTree, so a block's position must
    // equal its index in `blocks`. It has to happen before run, which resets the counts.
    previousChildCounts[i] = block->dominatorChildren != nullptr ? block->dominatorChildCount : 0;
    // The larger of the two counts makes one pending stack big enough for both directions.
    edgeCount += std::max(block->successorCount, block->predecessorCount);
  }
  // Leaves room for the root's extra slot without wrapping 32 bits.
  if (edgeCount >= UINT32_MAX) raiseBackendErrorInCore(state);
  const auto pendingCapacity = static_cast<std::uint32_t>(edgeCount + 1);
  // The walks fill every entry they read but the forest root's, entry 0.
  Computation computation{state,
                          function,
                          count,
                          allocateScratchArray<std::uint32_t>(state, count),
                          allocateScratchArray<DominatorDfsEntry>(state, count + 1),
                          allocateScratchArray<std::uint32_t>(state, count + 1),
                          allocateScratchArray<std::uint32_t>(state, count + 1),
                          allocateScratchArray<Pending>(state, pendingCapacity),
                          pendingCapacity,
                          true};
  computation.entries[0] = DominatorDfsEntry{};
  computation.run(function->entryBlock);
  if (withPostDominators) {
    computation.forward = false;
    computation.run(function->exitBlock);
  }
  function->postDominatorsLeftOut = withPostDominators ? 0 : 1;
  freeBackendBlock(state, computation.numbers);
  freeBackendBlock(state, computation.entries);
  freeBackendBlock(state, computation.bucketHeads);
  freeBackendBlock(state, computation.path);
  freeBackendBlock(state, computation.pending);
  buildDominatorTree(state, function, previousChildCounts);
  freeBackendBlock(state, previousChildCounts);
}

}  // namespace

void computeDominators(BackendState* state, HwBlockGraph* function) { computeDominatorsOf(state, function, true); }

// Leaves the post-dominator links null and sets postDominatorsLeftOut, so postDominates and a post
// findCommonDominator raise an error instead of answering from empty links.
void computeForwardDominators(BackendState* state, HwBlockGraph* function) {
  computeDominatorsOf(state, function, false);
}

// A block dominates itself. Blocks of different functions give 0, and a block the forward walk did
// not reach has no link, so only itself is found.
std::uint32_t dominates(BackendState* state, const HwBlock* a, const HwBlock* b) {
  if (a->function != b->function) return 0;
  checkGraphUnchanged(state, a);
  return onChain(state, b, a, false);
}

// The walk starts at a and looks for b, so 1 means b is a or lies on a's post-dominator chain; the
// arguments play the opposite roles from those in dominates.
std::uint32_t postDominates(BackendState* state, const HwBlock* a, const HwBlock* b) {
  if (a->function != b->function) return 0;
  checkGraphUnchanged(state, a);
  if (a->function->postDominatorsLeftOut) raiseBackendErrorInCore(state);
  return onChain(state, a, b, true);
}

// Marks a's whole chain, then climbs from b to the first marked block, which is the nearest one
// common to both. The result is a or b itself when one lies on the other's chain, and null when
// the chains never meet.
HwBlock* findCommonDominator(BackendState* state, HwBlock* a, HwBlock* b, std::uint32_t post) {
  if (a->function != b->function || a->function == nullptr) raiseBackendErrorInCore(state);
  if (post && a->function->postDominatorsLeftOut) raiseBackendErrorInCore(state);
  auto up = [post](HwBlock* block) { return post ? block->immediatePostDominator : block->immediateDominator; };
  HwBlock* result = nullptr;
  std::uint32_t steps = a->function->blockCount + 1;
  for (HwBlock* block = a; block && !isMarked(block); block = up(block)) {
    if (steps-- == 0) raiseBackendErrorInCore(state);
    setMark(block, true);
    if (block == b) result = b;
  }
  if (result == nullptr) {
    steps = a->function->blockCount + 1;
    for (HwBlock* block = b; block; block = up(block)) {
      if (isMarked(block)) {
        result = block;
        break;
      }
      if (steps-- == 0) raiseBackendErrorInCore(state);
    }
  }
  // The marked blocks form one unbroken run from a, so the same climb clears them all.
  for (HwBlock* block = a; block && isMarked(block); block = up(block)) setMark(block, false);
  return result;
}

// Needs the children arrays and an unchanged graph. Links are cleared on the way down and set on
// the way up, so by the time a block is tested as a header its whole dominator subtree has been
// cleared and searched.
void findNaturalLoops(BackendState* state, HwBlock* entry) {
  // Post-order over the dominator tree: inner loops are found before those around them.
  struct Frame {
    HwBlock* block;
    std::uint32_t child;
  };
  PagedStack* stack = createStack(state, sizeof(Frame));
  entry->loopHeader = nullptr;
  Frame first{entry, 0};
  pushStack(state, stack, &first);
  while (!isStackEmpty(stack)) {
    Frame* frame = static_cast<Frame*>(peekStack(stack));
    HwBlock* block = frame->block;
    if (frame->child < block->dominatorChildCount) {
      HwBlock* child = block->dominatorChildren[frame->child++];
      child->loopHeader = nullptr;
      Frame next{child, 0};
      pushStack(state, stack, &next);
      continue;
    }
    popStack(state, stack);
    block->loopHeader = block;
    for (std::uint32_t j = 0; j < block->predecessorCount; ++j) {
      HwBlock* predecessor = block->predecessors[j].block;
      if (predecessor->function != block->function) continue;
      checkGraphUnchanged(state, block);
      // An edge from a block this one dominates is a back edge. An edge that closes a cycle from a
      // block it does not dominate makes no loop here.
      if (predecessor == block || dominates(state, block, predecessor)) markLoopBody(state, block, predecessor);
    }
    // Null marks this header as outermost so far, which is where a later climb from an enclosing
    // loop stops. Left pointing at itself, that climb would circle until its step limit raised an
    // error.
    block->loopHeader = nullptr;
  }
  destroyStack(state, stack);
}

// A loop is entered through its header, so the header's successor inside it is either a direct
// member or an inner header, and both link straight to this block.
std::uint32_t isLoopHeader(const HwBlock* block) {
  for (std::uint32_t i = 0; i < block->successorCount; ++i) {
    const HwBlock* successor = block->successors[i].block;
    if (successor == block || successor->loopHeader == block) return 1;
  }
  return 0;
}

// Compares innermost loops, counting a header as part of the loop it heads. Two blocks outside all
// loops compare null with null and give 1.
std::uint32_t inSameLoop(const HwBlock* a, const HwBlock* b) {
  const HwBlock* loopA = isLoopHeader(a) ? a : a->loopHeader;
  const HwBlock* loopB = isLoopHeader(b) ? b : b->loopHeader;
  return loopA == loopB ? 1 : 0;
}

// With an outer header H and an inner header K, a block in the inner body gives 2 through K and H,
// K gives 1 for itself plus 1 for H, H gives 1, and a block outside loops gives 0.
std::uint32_t getLoopDepth(const HwBlock* block) {
  std::uint32_t depth = isLoopHeader(block);
  for (const HwBlock* header = block->loopHeader; header; header = header->loopHeader) ++depth;
  return depth;
}

}  // namespace vorna
