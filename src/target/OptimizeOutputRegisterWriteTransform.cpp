// Completion of the lane pairs of half-precision colour writes.
#include "target/OptimizeOutputRegisterWriteTransform.h"

#include "ir/IrValue.h"
#include "ir/ProgramBinding.h"
#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "nodes/VariableNodes.h"
#include "support/Memory.h"
#include "target/ColorWriteAnnotation.h"
#include "target/OptimizeF16Transform.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {
namespace {

// The colour-write states of the colour output the write stores to, or null.
const ColorWriteAnnotation* getColorWrites(const WriteVariableNode& write) {
  const auto* binding = dyn_cast<FragmentOutputBinding>(write.getBinding());
  if (binding == nullptr || !binding->isFragmentOutput() ||
      binding->getSemantic() != FragmentOutputSemantic::COLOR)
    return nullptr;
  // The annotation hangs on the value that owns the binding's list, not on the binding itself.
  const IrValue* owner = binding->getList()->getOwner();
  if (owner == nullptr) return nullptr;
  return dyn_cast<ColorWriteAnnotation>(owner->findAnnotation(COLOR_WRITE_ANNOTATION));
}

}  // namespace

void createOptimizeOutputRegisterWriteTransform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeOutputRegisterWriteTransform>());
}

bool OptimizeOutputRegisterWriteTransform::run(NodeGraph& graph) {
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry)
    if (auto* write = dyn_cast<WriteVariableNode>(entry->second)) completeColorWrite(*write);
  return true;
}

void OptimizeOutputRegisterWriteTransform::completeColorWrite(WriteVariableNode& write) {
  const ColorWriteAnnotation* colorWrites = getColorWrites(write);
  if (colorWrites == nullptr) return;
  // Only an f16 multiply-add with no pass-through input qualifies. With one connected, an
  // unwritten lane would carry that input's value, and writing the lane would replace it.
  auto* mad = dyn_cast<OperationNode>(write.getInputNode(0));
  if (mad == nullptr || mad->getOpcode() != TargetOp::VMAD ||
      mad->isInputConnected(mad->getPassThroughIndex()) ||
      getScalarNodeType(mad->getOutputType(0)) != NodeValueType::F16)
    return;
  std::uint32_t dontCare = 0;
  for (std::uint32_t pair = 0; pair < 4; pair += 2) {
    // The pairs are lanes 0-1 and 2-3. A pair with both lanes written, or neither, is already
    // whole.
    if (mad->isLaneWritten(0, pair) == mad->isLaneWritten(0, pair + 1)) continue;
    for (std::uint32_t lane = pair; lane < pair + 2; ++lane) {
      // Component state 0 marks a lane the program leaves free; any other state keeps the lane
      // unwritten.
      if (mad->isLaneWritten(0, lane) || colorWrites->getComponent(lane) != 0) continue;
      mad->setLaneWritten(0, lane, true);
      // If the multiply-add writes lanes 0, 1 and 2 and component 3 is free, the first pair is
      // skipped and lane 3 gives 1 << 3 = 8. A write mask of 7 then becomes 15.
      dontCare |= 1u << lane;
    }
  }
  if (dontCare == 0) return;
  // The write's mask grows by the same lanes as the multiply-add's, so that the two keep matching;
  // the operands are refitted last, when the new lanes are already marked as written.
  write.setLaneMask(write.getLaneMask() | dontCare);
  refitF16Operands(*mad, dontCare);
}

}  // namespace vorna
