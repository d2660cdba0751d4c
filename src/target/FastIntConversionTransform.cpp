// Fast integer addresses: a 16-bit signed conversion widened without sign replaces the
// full-precision conversion of a value that only addresses memory.
#include "target/FastIntConversionTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/CoalesceStaticMemoryOffsetsTransform.h"
#include "target/SelectionHelpers.h"

namespace vorna {

// Replaces float-to-i32 conversions whose results end only in memory addresses with a signed
// 16-bit conversion and an unsigned widening. feedsOnlyMemory picks them by following value uses
// forward with a worklist, and one use that stores the value or leads nowhere rejects the
// conversion. The transform first collects all matches in workSet_ and then drains it, so nodes
// are created and destroyed only after the walk over the graph's map has ended.
bool feedsOnlyMemory(const Node& node) {
  // Every node reached must have value uses, each the address of a memory access or
  // owned by a node that itself only feeds addresses.
  Set<std::uint32_t> visited;
  InlineVector<const Node*, 16> pending;
  pending.push_back(&node);
  // Marking a node when it is queued means that one reached over several paths is examined once.
  visited.insert(node.getId());
  while (!pending.empty()) {
    const Node* current = pending.back();
    pending.pop_back();
    bool hasValueUse = false;
    for (const NodeInput* use = current->getFirstUse(); use != nullptr; use = use->getNextUse()) {
      // VOID uses carry no value, so they neither reject the node nor count as a value use.
      if (use->getType() == NodeValueType::VOID) continue;
      hasValueUse = true;
      const Node* owner = use->getOwner();
      // The path ends at the memory node; what is done with a loaded value does not matter.
      if (isa<MemoryNode>(owner)) {
        // A stored value keeps its full range.
        if (use != &owner->getInput(getMemoryAddressInput(*owner))) return false;
        continue;
      }
      if (visited.insert(owner->getId()).second) pending.push_back(owner);
    }
    if (!hasValueUse) return false;
  }
  return true;
}

FastIntConversionTransform::~FastIntConversionTransform() = default;

void createFastIntConversionTransform(NodeTransformRef& out) {
  out.reset(makeObject<FastIntConversionTransform>());
}

bool FastIntConversionTransform::run(NodeGraph& graph) {
  for (const auto& entry : graph.getNodes()) {
    const auto* conversion = dyn_cast<ConvertNode>(entry.second);
    if (conversion != nullptr &&
        getScalarNodeType(conversion->getOutputType(0)) == NodeValueType::I32 &&
        getScalarNodeType(conversion->getSourceType()) == NodeValueType::F32 &&
        feedsOnlyMemory(*conversion))
      workSet_.emplace(entry.first, entry.second);
  }
  while (!workSet_.empty()) {
    auto* conversion = cast<ConvertNode>(workSet_.begin()->second);
    workSet_.erase(workSet_.begin());
    NodeValueType resultType = conversion->getOutputType(0);
    // The lane count is kept, so a V4I32 result goes through V4I16.
    NodeValueType narrowType =
        getVectorNodeType(NodeValueType::I16, getNodeTypeLaneCount(resultType));
    SourceLocation location = conversion->getLocation();

    ConvertNode* narrow = ConvertNode::create(&graph, NodeOp::CONV_FLT_SINT,
                                              conversion->getSourceType(), narrowType, location);
    // Source modifiers belong on the narrow conversion, because it is the one that reads the
    // original operand.
    narrow->setModifiers(0, conversion->getModifiers(0));
    narrow->setInput(0, conversion->getInputRef(0));
    copyWriteMask(narrow, conversion);

    ConvertNode* widen =
        ConvertNode::create(&graph, NodeOp::CONV_UINT_UINT, narrowType, resultType, location);
    widen->setInput(0, narrow);
    copyWriteMask(widen, conversion);
    // The pass-through has the 32-bit result type, so it goes to the widening, whose output
    // replaces the old result.
    widen->setInput(widen->getPassThroughIndex(), getPassThrough(conversion));

    // Uses must move to the widening before the old conversion is destroyed.
    conversion->replaceUsesOfOutput(0, widen);
    conversion->destroy();
  }
  return true;
}

}  // namespace vorna
