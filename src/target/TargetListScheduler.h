// The list scheduler the code generator uses at the higher optimisation levels: sampler
// set-up nodes weigh nothing, and four-lane f32 vector work can be put last.
#pragma once

#include "nodes/ListScheduler.h"

namespace vorna {

class TargetListScheduler final : public ListScheduler {
public:
  // `vectorLast` is set on the code generator's first attempt at a program.
  static void create(NodeOrdererRef& out, NodeGraph& graph, bool vectorLast);

  std::uint32_t computePriority(const Node* node, const ScheduleLabelList& labels) override;
  void sortByPriority(const Node* node, ScheduleCandidateList& list) override;

  bool isVectorLast() const { return vectorLast_ != 0; }

  // A v4f32 result of an immediate or of one of the vector ALU operations.
  static bool isFourLaneFloatVectorOperation(const Node* node);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  TargetListScheduler(NodeGraph& graph, bool vectorLast)
      : ListScheduler(graph), vectorLast_(vectorLast ? 1 : 0) {}

  std::uint8_t vectorLast_;
};

}  // namespace vorna
