// The list scheduler's grouping, labelling, ordering inside groups and choice of groups.
#include "nodes/ListScheduler.h"

#include "nodes/Node.h"
#include "nodes/NodeGraph.h"
#include "support/FatalError.h"

namespace vorna {

// Turns the graph reachable from the exit into a linear node order. Starting the scheduler splits
// the graph into groups, labels and orders the nodes inside each one, and then appends whole
// groups to the order, a group only after all the groups it reads. Stepping through the result
// afterwards just advances a cursor, so the start call has to come first. The group map is shared
// by all these phases and owns its groups until destruction.
ListScheduler::~ListScheduler() {
  for (auto& entry : groups_) destroyObject(entry.second);
}

// Uses are compared by consumer, not counted: a value read twice by one multiply stays inside that
// multiply's group, while a value read once by each of two nodes heads its own.
bool ListScheduler::isGroupRoot(const Node* node) {
  const NodeInput* use = node->getFirstUse();
  if (use == nullptr) return true;
  const Node* consumer = use->getOwner();
  for (use = use->getNextUse(); use != nullptr; use = use->getNextUse())
    if (use->getOwner() != consumer) return true;
  return false;
}

// Null for a node inside another node's group as well as for one that the walk from the exit did
// not reach. Once start has finished, the children sets of the groups are empty, because
// scheduling consumes them.
const ScheduleGroup* ListScheduler::findGroup(const Node* root) const {
  auto found = groups_.find(root->getId());
  return found == groups_.end() ? nullptr : found->second;
}

void ListScheduler::start() {
  prepareGroups();
  scheduleGroups();
}

Node* ListScheduler::next() {
  if (cursor_ >= order_.size()) return nullptr;
  return order_[cursor_++];
}

void ListScheduler::prepareGroups() {
  buildGroups(getGraph().getExit());
  for (auto& entry : groups_) {
    Node* root = getGraph().findNode(entry.first);
    checkInternal(root != nullptr);
    prepareGroup(root, *entry.second);
  }
}

void ListScheduler::buildGroups(Node* exit) {
  // Walks from the exit over every input, on an explicit stack (side-effect chains are as
  // long as the block). A group is walked again only when met at a greater depth, so each
  // ends with its longest distance from the exit.
  struct Item {
    Node* node;
    ScheduleGroup* parent;
    std::uint32_t parentId;
    std::int32_t depth;
  };
  Vector<Item> work;
  work.push_back({exit, nullptr, 0, 0});
  // No path from the exit is longer than the graph; a deeper one runs round a cycle.
  const std::int32_t depthLimit = static_cast<std::int32_t>(getGraph().getNodeCount());
  auto pushInputs = [&work](Node* node, ScheduleGroup* parent, std::uint32_t parentId,
                            std::int32_t depth) {
    // Reversed, so that the producers are taken in input order.
    for (std::uint32_t i = node->getInputCount(); i-- > 0;)
      if (Node* producer = node->getInputNode(i))
        work.push_back({producer, parent, parentId, depth + 1});
  };
  while (!work.empty()) {
    // Going round a cycle raises the depth on each lap, so this check is what ends the walk on a
    // cyclic graph.
    Item item = work.back();
    work.pop_back();
    checkInternal(item.depth <= depthLimit);
    if (!isGroupRoot(item.node)) {
      // A node inside a group passes its group's parent on unchanged, but its depth still grows by
      // one per edge.
      pushInputs(item.node, item.parent, item.parentId, item.depth);
      continue;
    }
    std::uint32_t id = item.node->getId();
    auto [slot, created] = groups_.try_emplace(id, nullptr);
    if (created) slot->second = makeObject<ScheduleGroup>();
    ScheduleGroup* group = slot->second;
    // The edge is recorded before the depth test below, since a group met again by a shorter path
    // still gains a new parent. Repeated edges collapse in the sets.
    if (item.parent != nullptr) {
      item.parent->children.insert(id);
      group->parents.insert(item.parentId);
    }
    if (!created && group->depth >= item.depth) continue;
    group->depth = item.depth;
    pushInputs(item.node, group, id, item.depth);
  }
}

void ListScheduler::prepareGroup(Node* root, ScheduleGroup& group) {
  ScheduleLabelMap labels;
  group.priority = static_cast<std::int32_t>(labelGroup(root, labels));
  orderGroup(root, labels, group);
  // Labelling and ordering walk the group separately, and each must visit a node exactly once. A
  // mismatch means that a node was lost or emitted twice.
  checkInternal(labels.size() == group.nodes.size());
}

// Equal needs cost one more register, unequal ones can reuse what the larger leaves free: labels 1
// and 1 give 2, labels 2 and 1 give 2, and a single label is passed up as it is. The list is also
// empty when the operands are all in other groups or carry no value, so such a node counts as a
// leaf.
std::uint32_t ListScheduler::computePriority(const Node* node, const ScheduleLabelList& labels) {
  if (labels.empty()) {
    NodeOpcode opcode = node->getOpcode();
    return opcode == NodeOp::INT_IMMEDIATE || opcode == NodeOp::FLOAT_IMMEDIATE ? 0 : 1;
  }
  std::uint32_t highest = labels[0];
  bool allEqual = true;
  for (std::uint32_t label : labels) {
    if (label != labels[0]) allEqual = false;
    if (label > highest) highest = label;
  }
  return labels.size() >= 2 && allEqual ? highest + 1 : highest;
}

std::uint32_t ListScheduler::labelGroup(Node* root, ScheduleLabelMap& labels) {
  // Post-order over the group's tree on an explicit stack; each frame gathers the labels
  // of its value operands. A producer read through two inputs counts twice.
  struct Frame {
    Node* node;
    std::uint32_t nextInput;
    ScheduleLabelList operandLabels;
  };
  Vector<Frame> stack;
  stack.push_back({root, 0, {}});
  std::uint32_t result = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.nextInput < frame.node->getInputCount()) {
      std::uint32_t input = frame.nextInput++;
      Node* producer = frame.node->getInputNode(input);
      if (producer == nullptr || isGroupRoot(producer)) continue;
      auto known = labels.find(producer->getId());
      if (known == labels.end()) {
        // Label the producer first, then come back to this input.
        --frame.nextInput;
        // The push may move the frames and leave the reference dangling, so the input index is
        // stepped back first and the frame is fetched again on the next turn.
        stack.push_back({producer, 0, {}});
        continue;
      }
      // A void input adds no label, yet its producer has been labelled above because it is still a
      // member of the group to be ordered.
      if (frame.node->getInput(input).getType() != NodeValueType::VOID)
        frame.operandLabels.push_back(known->second);
      continue;
    }
    std::uint32_t label = computePriority(frame.node, frame.operandLabels);
    labels[frame.node->getId()] = label;
    result = label;
    stack.pop_back();
  }
  return result;
}

void ListScheduler::gatherOperands(const Node* node, const ScheduleLabelMap& labels,
                                   ScheduleCandidateList& list) const {
  for (std::uint32_t i = 0; i < node->getInputCount(); ++i) {
    Node* producer = node->getInputNode(i);
    if (producer == nullptr || isGroupRoot(producer)) continue;
    bool seen = false;
    for (const ScheduleCandidate& candidate : list)
      if (candidate.node == producer) seen = true;
    if (seen) continue;
    auto known = labels.find(producer->getId());
    checkInternal(known != labels.end());
    list.push_back({producer, known->second});
  }
}

void ListScheduler::sortByPriority(const Node*, ScheduleCandidateList& list) {
  checkInternal(!list.empty());
  stableSort(list, [](const ScheduleCandidate& a, const ScheduleCandidate& b) {
    return a.label > b.label;
  });
}

void ListScheduler::orderGroup(Node* root, const ScheduleLabelMap& labels, ScheduleGroup& group) {
  struct Frame {
    Node* node;
    ScheduleCandidateList operands;
    std::uint32_t nextOperand;
  };
  Vector<Frame> stack;
  auto enter = [&](Node* node) {
    stack.push_back({node, {}, 0});
    Frame& frame = stack.back();
    gatherOperands(node, labels, frame.operands);
    // Sorting rejects an empty list, so leaves skip it and an override can count on at least one
    // operand. Labels 1, 2, 1 become 2, 1, 1, with the two equal ones still in input order.
    if (!frame.operands.empty()) sortByPriority(node, frame.operands);
  };
  enter(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.nextOperand < frame.operands.size()) {
      Node* operand = frame.operands[frame.nextOperand++].node;
      enter(operand);
      continue;
    }
    // A node is emitted only after its operand subtrees, which puts the root last.
    group.nodes.push_back(frame.node);
    stack.pop_back();
  }
}

void ListScheduler::scheduleGroups() {
  Vector<std::uint32_t> candidates;
  for (const auto& entry : groups_) candidates.push_back(entry.first);
  // Each round places exactly one group, so as many rounds as groups place them all.
  for (std::size_t round = 0; round < candidates.size(); ++round) {
    ScheduleGroup* chosen = nullptr;
    std::uint32_t chosenId = 0;
    for (std::uint32_t id : candidates) {
      ScheduleGroup* group = groups_[id];
      if (group->scheduled != 0 || !group->children.empty()) continue;
      // The highest root label wins, then the greatest distance from the exit; on a full tie the
      // earlier candidate stays.
      if (chosen == nullptr || group->priority > chosen->priority ||
          (group->priority == chosen->priority && group->depth > chosen->depth)) {
        chosen = group;
        chosenId = id;
      }
    }
    // With groups left but none ready, the groups depend on each other in a cycle.
    checkInternal(chosen != nullptr);
    // Removing the group from its parents' children is what makes a parent ready once its last
    // input is placed.
    for (std::uint32_t parent : chosen->parents) groups_[parent]->children.erase(chosenId);
    chosen->scheduled = 1;
    order_.insert(order_.end(), chosen->nodes.begin(), chosen->nodes.end());
  }
}

}  // namespace vorna
