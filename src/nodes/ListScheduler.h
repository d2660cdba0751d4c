// The list scheduler: schedule groups of single-use operand trees, ordered inside by
// register-need labels and emitted group by group as their inputs become ready.
#pragma once

#include <cstdint>

#include "nodes/NodeOrderer.h"
#include "support/Containers.h"
#include "support/InlineVector.h"

namespace vorna {

// One operand subtree of a node with its label.
struct ScheduleCandidate {
  Node* node;
  std::uint32_t label;
};

using ScheduleLabelList = InlineVector<std::uint32_t, 16>;
using ScheduleCandidateList = InlineVector<ScheduleCandidate, 16>;
// Labels of one group's nodes, by node id.
using ScheduleLabelMap = Map<std::uint32_t, std::uint32_t>;

// A tree of single-use nodes below its root. Children and parents are groups named by
// their roots' ids.
struct ScheduleGroup {
  Set<std::uint32_t> children;  // groups read by this one and not yet scheduled
  Set<std::uint32_t> parents;   // groups that read this group's root
  std::int32_t priority = 0;
  std::int32_t depth = 0;  // longest distance from the exit to the root, in input edges
  Vector<Node*> nodes;     // in emission order, the root last
  std::uint8_t scheduled = 0;
};

class ListScheduler : public NodeOrderer {
public:
  ~ListScheduler() override;

  void start() override;
  Node* next() override;

  // A node's label from the labels of its value operands inside its group.
  virtual std::uint32_t computePriority(const Node* node, const ScheduleLabelList& labels);
  // Orders a node's operand subtrees in place, stably, by descending label.
  virtual void sortByPriority(const Node* node, ScheduleCandidateList& list);

  // A node with no uses or with uses by two or more consumers heads a group.
  static bool isGroupRoot(const Node* node);

  const Vector<Node*>& getOrder() const { return order_; }
  // The group headed by the node, or null.
  const ScheduleGroup* findGroup(const Node* root) const;

protected:
  explicit ListScheduler(NodeGraph& graph) : NodeOrderer(graph) {}

  // A stable insertion sort; `before(a, b)` says a must go before b. No heap is needed
  // for the short lists of operands.
  template <typename Before>
  static void stableSort(ScheduleCandidateList& list, Before before) {
    for (std::size_t i = 1; i < list.size(); ++i) {
      ScheduleCandidate item = list[i];
      std::size_t j = i;
      while (j > 0 && before(item, list[j - 1])) {
        list[j] = list[j - 1];
        --j;
      }
      list[j] = item;
    }
  }

private:
  void prepareGroups();
  void buildGroups(Node* exit);
  void prepareGroup(Node* root, ScheduleGroup& group);
  std::uint32_t labelGroup(Node* root, ScheduleLabelMap& labels);
  void orderGroup(Node* root, const ScheduleLabelMap& labels, ScheduleGroup& group);
  void scheduleGroups();
  // The producers of a node's connected inputs that are inside its group, each once, in
  // input order, with their labels.
  void gatherOperands(const Node* node, const ScheduleLabelMap& labels,
                      ScheduleCandidateList& list) const;

  Vector<Node*> order_;
  std::uint32_t cursor_ = 0;
  // By root id; each group is owned here.
  Map<std::uint32_t, ScheduleGroup*> groups_;
};

}  // namespace vorna
