// The target list scheduler's labels and operand order.
#include "target/TargetListScheduler.h"

#include "support/FatalError.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

// Steers list scheduling through two overrides: one sets the label of a node, the other sorts
// candidates by descending label. The vector-last flag given here is fixed for the scheduler's
// life and adds a first sort key that puts v4f32 work behind everything else.
void TargetListScheduler::create(NodeOrdererRef& out, NodeGraph& graph, bool vectorLast) {
  out.reset(makeObject<TargetListScheduler>(graph, vectorLast));
}

bool TargetListScheduler::isFourLaneFloatVectorOperation(const Node* node) {
  // The output count is tested first, so that output 0 is asked for its type only when it exists.
  if (node->getValueOutputCount() == 0 || node->getOutputType(0) != NodeValueType::V4F32)
    return false;
  switch (node->getOpcode()) {
    case NodeOp::FLOAT_IMMEDIATE:
    case TargetOp::VMOV:
    case TargetOp::VRSQ:
    case TargetOp::VRCP:
    case TargetOp::VLOG2:
    case TargetOp::VEXP2:
    case TargetOp::VADD:
    case TargetOp::VMUL:
    case TargetOp::VDP:
    case TargetOp::VDP3:
    case TargetOp::VDP2:
    case TargetOp::VDP_CLIP:
    case TargetOp::VDP3_CLIP:
    case TargetOp::VDP2_CLIP:
    case TargetOp::VMIN:
    case TargetOp::VMAX:
    case TargetOp::VMAD:
    case TargetOp::MOV_SPECIAL:
      return true;
    default:
      return false;
  }
}

std::uint32_t TargetListScheduler::computePriority(const Node* node,
                                                   const ScheduleLabelList& labels) {
  NodeOpcode opcode = node->getOpcode();
  if (opcode == TargetOp::LOAD_TEX_CTRL_WORD_COMPONENT || opcode == TargetOp::KEST_MAKE_SAMPLER)
    return 0;
  return ListScheduler::computePriority(node, labels);
}

void TargetListScheduler::sortByPriority(const Node*, ScheduleCandidateList& list) {
  checkInternal(!list.empty());
  if (vectorLast_ == 0) {
    stableSort(list, [](const ScheduleCandidate& a, const ScheduleCandidate& b) {
      return a.label > b.label;
    });
    return;
  }
  stableSort(list, [](const ScheduleCandidate& a, const ScheduleCandidate& b) {
    bool aVector = isFourLaneFloatVectorOperation(a.node);
    bool bVector = isFourLaneFloatVectorOperation(b.node);
    // The vector test outranks the label: vector 9, scalar 2 and scalar 5 sort to scalar 5, scalar
    // 2, vector 9. Labels count only between two candidates of the same kind.
    if (aVector != bVector) return bVector;
    return a.label > b.label;
  });
}

}  // namespace vorna
