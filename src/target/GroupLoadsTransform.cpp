// Merging of target loads of adjacent memory into one wider load.
#include "target/GroupLoadsTransform.h"

#include <algorithm>

#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/StableSort.h"
#include "target/TargetMemoryNodes.h"

namespace vorna {
namespace {

constexpr std::uint32_t MAX_GROUP_SIZE = 4;
// Loads whose closest common user lies further above either of them are not grouped.
constexpr std::uint32_t MAX_DEPTH_DISTANCE = 8;
// A tour of this many entries (1 MB of them) gives up grouping for the current base: a
// large graph costs at most one bounded walk per base and per merge.
constexpr std::size_t TOUR_LIMIT = 0x20000;

// One step of the walk from the exit node: the node and the number of input edges by
// which the walk reached it.
struct DepthTourEntry {
  Node* node;
  std::uint32_t depth;
};

struct LoadGroupingState {
  InlineVector<TargetLoadNode*, 4> group;
  NodeGraph* graph = nullptr;
  Vector<DepthTourEntry> tour;
  // The tour is walked when a nearness test first needs it after the start of a base or a
  // merge; the graph does not change in between, so it is the same tour, and bases whose
  // loads never continue each other cost no walk.
  bool tourCurrent = false;
};

IntImmediateNode* getOffsetImmediate(const TargetLoadNode& load) {
  return dyn_cast<IntImmediateNode>(load.getInputNode(1));
}

std::uint32_t getByteSize(const TargetLoadNode& load) {
  return load.getElementSize() * load.getElementCount();
}

// Appends to `producers` the distinct producers of the node's inputs, in ascending id
// order, so that the tour does not depend on where nodes were allocated.
void gatherProducers(const Node& node, Vector<Node*>& producers) {
  std::size_t first = producers.size();
  for (std::uint32_t i = 0; i < node.getInputCount(); ++i)
    if (Node* producer = node.getInputNode(i)) producers.push_back(producer);
  auto begin = producers.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(begin, producers.end(), [](const Node* a, const Node* b) { return a->getId() < b->getId(); });
  producers.erase(std::unique(begin, producers.end()), producers.end());
}

// The walk from the exit node down every path, each node entered once per path and
// written before and after each of its producers' parts. Explicit frames keep deep
// graphs off the call stack; a tour that reaches the limit is emptied.
void buildDepthTour(LoadGroupingState& state, Node* root) {
  struct Frame {
    Node* node;
    std::uint32_t depth;
    std::size_t begin;
    std::size_t next;
    std::size_t end;
  };
  Vector<DepthTourEntry>& tour = state.tour;
  tour.clear();
  Vector<Frame> frames;
  Vector<Node*> producers;
  // Records a leaf at once, or opens a frame over the node's producers; false when the
  // node's part of the tour is already complete.
  auto enter = [&](Node* node, std::uint32_t depth) -> bool {
    if (node->getInputCount() == 0) {
      tour.push_back({node, depth});
      return false;
    }
    std::size_t first = producers.size();
    gatherProducers(*node, producers);
    if (producers.size() == first) return false;
    frames.push_back({node, depth, first, first, producers.size()});
    return true;
  };
  enter(root, 0);
  while (!frames.empty() && tour.size() < TOUR_LIMIT) {
    Frame& frame = frames.back();
    if (frame.next == frame.end) {
      producers.resize(frame.begin);
      frames.pop_back();
      if (!frames.empty()) tour.push_back({frames.back().node, frames.back().depth});
      continue;
    }
    Node* producer = producers[frame.next++];
    Node* node = frame.node;
    std::uint32_t depth = frame.depth;
    tour.push_back({node, depth});
    if (!enter(producer, depth + 1)) tour.push_back({node, depth});
  }
  if (tour.size() >= TOUR_LIMIT) tour.clear();
}

// Whether the two loads lie close together below a common user other than themselves.
bool areLoadsNear(LoadGroupingState& state, const Node* a, const Node* b) {
  if (!state.tourCurrent) {
    buildDepthTour(state, state.graph->getExit());
    state.tourCurrent = true;
  }
  const Vector<DepthTourEntry>& tour = state.tour;
  std::size_t lastA = 0, lastB = 0;
  bool seenA = false, seenB = false;
  for (std::size_t i = 0; i < tour.size() && !(seenA && seenB); ++i) {
    if (tour[i].node == a) {
      lastA = i;
      seenA = true;
    } else if (tour[i].node == b) {
      lastB = i;
      seenB = true;
    }
  }
  if (!seenA || !seenB) return false;
  std::size_t low = lastA < lastB ? lastA : lastB;
  std::size_t high = lastA < lastB ? lastB : lastA;
  std::size_t common = low;
  for (std::size_t i = low + 1; i <= high; ++i)
    if (tour[i].depth < tour[common].depth) common = i;
  const Node* user = tour[common].node;
  if (user == a || user == b) return false;
  std::uint32_t commonDepth = tour[common].depth;
  checkInternal(commonDepth < tour[low].depth && commonDepth < tour[high].depth);
  std::uint32_t distance = tour[low].depth - commonDepth;
  if (tour[high].depth - commonDepth > distance) distance = tour[high].depth - commonDepth;
  return distance <= MAX_DEPTH_DISTANCE;
}

// One load in place of the group: the first load's address and shape with the summed
// element count; every output of the group moves to its place in the new load.
void mergeLoadGroup(TargetLoadNode* const* first, TargetLoadNode* const* end) {
  TargetLoadNode& lead = **first;
  std::uint32_t count = lead.getElementCount();
  std::uint32_t loads = static_cast<std::uint32_t>(end - first);
  TargetLoadNode* merged = TargetLoadNode::create(
      lead.getGraph(), lead.getOutputType(0), lead.getElementSize(), lead.getAccessKind(),
      count * loads, lead.getAttribute(), lead.isUniformLoad(), lead.getLocation());
  merged->setInput(0, lead.getInputRef(0));
  merged->setInput(1, lead.getInputRef(1));
  // Every load of a group hangs on the same chain (see canGroupLoads); keeping it keeps
  // the merged load behind the stores the loads were ordered after.
  merged->setChainInput(lead.getChainInput());
  for (std::uint32_t j = 0; j < loads; ++j) {
    TargetLoadNode* load = first[j];
    for (std::uint32_t o = 0; o < load->getElementCount(); ++o) {
      merged->setOutputType(j * count + o, load->getOutputType(o));
      load->replaceUsesOfOutput(o, NodeRef(merged, j * count + o));
    }
    load->destroy();
  }
}

void flushLoadGroup(LoadGroupingState& state) {
  checkInternal(state.group.size() <= MAX_GROUP_SIZE);
  if (state.group.size() >= 2) {
    mergeLoadGroup(state.group.begin(), state.group.end());
    state.tourCurrent = false;
  }
  state.group.clear();
}

// The grouping order of a load: the hash of its base, then its sign-extended offset.
struct GroupingKey {
  std::uint32_t baseHash;
  std::int32_t offset;

  bool operator<(const GroupingKey& other) const {
    if (baseHash != other.baseHash) return baseHash < other.baseHash;
    return offset < other.offset;
  }
};

GroupingKey getGroupingKey(const TargetLoadNode& load, NodeHashMemo* memo) {
  return {Node::computeHash(load.getInputNode(0), memo),
          getOffsetImmediate(load)->getLane(0).getSignExtended()};
}

struct Candidate {
  TargetLoadNode* load;
  GroupingKey key;
};

void groupRun(LoadGroupingState& state, const Candidate* first, const Candidate* end) {
  state.group.clear();
  state.tourCurrent = false;
  for (const Candidate* candidate = first; candidate != end; ++candidate) {
    TargetLoadNode* load = candidate->load;
    if (state.group.empty()) {
      state.group.push_back(load);
      continue;
    }
    TargetLoadNode& last = *state.group.back();
    // A merged load holds at most 16 elements.
    bool fits = (state.group.size() + 1) * last.getElementCount() <= TargetMemoryNode::MAX_ELEMENTS;
    if (!fits || !canGroupLoads(last, *load)) {
      flushLoadGroup(state);
      state.group.push_back(load);
      continue;
    }
    if (!areLoadsNear(state, &last, load)) {
      if (state.group.size() == 1)
        state.group.clear();
      else
        flushLoadGroup(state);
      state.group.push_back(load);
      continue;
    }
    state.group.push_back(load);
    if (state.group.size() == MAX_GROUP_SIZE) flushLoadGroup(state);
  }
  flushLoadGroup(state);
}

}  // namespace

void createGroupLoadsTransform(NodeTransformRef& out) {
  out.reset(makeObject<GroupLoadsTransform>());
}

bool compareLoadsForGrouping(const TargetLoadNode& a, const TargetLoadNode& b) {
  return getGroupingKey(a, nullptr) < getGroupingKey(b, nullptr);
}

bool canGroupLoads(const TargetLoadNode& a, const TargetLoadNode& b) {
  if (!Node::isStructurallyEqual(a.getInputNode(0), b.getInputNode(0))) return false;
  const IntImmediateNode* offsetA = getOffsetImmediate(a);
  const IntImmediateNode* offsetB = getOffsetImmediate(b);
  checkInternal(offsetA != nullptr && offsetB != nullptr);
  if (offsetA->getLane(0).value + getByteSize(a) != offsetB->getLane(0).value) return false;
  if (getByteSize(a) != getByteSize(b)) return false;
  if (a.getOutputType(0) != b.getOutputType(0)) return false;
  // The merged load takes the first load's element shape, memory and chain; loads that
  // differ in any of these would be read wrongly or out of order.
  return a.getElementSize() == b.getElementSize() && a.getAccessKind() == b.getAccessKind() &&
         a.isUniformLoad() == b.isUniformLoad() && a.getChainInput() == b.getChainInput();
}

bool GroupLoadsTransform::run(NodeGraph& graph) {
  Vector<Candidate> candidates;
  NodeHashMemo memo;
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry) {
    auto* load = dyn_cast<TargetLoadNode>(entry->second);
    if (load == nullptr || getOffsetImmediate(*load) == nullptr || !load->isInputConnected(0))
      continue;
    candidates.push_back({load, getGroupingKey(*load, &memo)});
  }
  if (candidates.size() < 2) return true;
  stableSort(candidates.begin(), candidates.end(),
             [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

  LoadGroupingState state;
  state.graph = &graph;
  const Candidate* begin = candidates.data();
  const Candidate* end = begin + candidates.size();
  while (begin != end) {
    const Candidate* runEnd = begin + 1;
    while (runEnd != end && runEnd->key.baseHash == begin->key.baseHash) ++runEnd;
    // A load alone under its base has nothing to join; its walk would be wasted.
    if (runEnd - begin >= 2) groupRun(state, begin, runEnd);
    begin = runEnd;
  }
  return true;
}

}  // namespace vorna
