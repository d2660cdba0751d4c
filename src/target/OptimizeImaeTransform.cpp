// IMAE half selects: packs that only swap 16-bit halves folded into the Imae's selects.
#include "target/OptimizeImaeTransform.h"

#include "nodes/NodeGraph.h"
#include "support/Containers.h"
#include "support/Memory.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"

namespace vorna {

namespace {

// A VPck that converts nothing: same signedness both sides, one type, no normalising.
const VectorAluNode* asLanePlacingPack(const Node* node) {
  // The opcode is tested before the cast, and null is accepted, so an unconnected Imae input needs
  // no test of its own in the caller.
  if (node == nullptr || node->getOpcode() != TargetOp::VPCK) return nullptr;
  const auto* pack = dyn_cast<VectorAluNode>(node);
  if (pack == nullptr || pack->isSourceSigned() != pack->isDestinationSigned() ||
      pack->getInputType(0) != pack->getOutputType(0) || pack->isNormalizing())
    return nullptr;
  return pack;
}

}  // namespace

void createOptimizeImaeTransform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeImaeTransform>());
}

bool OptimizeImaeTransform::run(NodeGraph& graph) {
  // The Imaes are listed first because a fold may destroy a pack, which would change the node map
  // during the walk.
  Vector<Imae*> imaes;
  for (const auto& entry : graph.getNodes())
    if (auto* imae = dyn_cast<Imae>(entry.second)) imaes.push_back(imae);
  for (Imae* imae : imaes) foldHalfSwapIntoImae(*imae);
  return true;
}

void OptimizeImaeTransform::foldHalfSwapIntoImae(Imae& imae) {
  for (std::uint32_t k = 0; k < 2; ++k) {
    Node* producer = imae.getInputNode(k);
    const VectorAluNode* pack = asLanePlacingPack(producer);
    if (pack == nullptr) continue;
    std::uint32_t half = imae.getHalfSelect(k) == Imae::HIGH_HALF ? 1 : 0;
    if (!pack->isLaneWritten(0, half)) continue;
    // The source half that the pack places in the lane being read. With `half` 0 and selector 1,
    // the Imae turns to the high half of the pack's own input; a selector equal to `half` swaps
    // nothing, so the pack stays.
    std::uint8_t selector = pack->getSwizzleLane(0, half);
    if (selector == 1 && half == 0)
      imae.setHalfSelect(k, Imae::HIGH_HALF);
    else if (selector == 0 && half == 1)
      imae.setHalfSelect(k, Imae::LOW_HALF);
    else
      continue;
    imae.setInput(k, pack->getInputRef(0));
    // A pack feeding both factors still has a use after the first round and goes in the second,
    // once both are rewired.
    if (producer->getUseCount() == 0) producer->destroy();
  }
}

}  // namespace vorna
