// Alias removal: register aliases per 32-bit register, with unpacks and packs for the
// types that span several registers.
#include "target/RemoveAliasesTransform.h"

#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

namespace {

// The float vectors that take more than one register.
bool isWideAliasType(NodeValueType type) {
  return type == NodeValueType::V4F16 || type == NodeValueType::V4F32;
}

std::uint32_t getRegisterCount(NodeValueType type) {
  // Rounds up to whole registers: v4f16 has 64 bits and gives 95 / 32 = 2, v4f32 has 128 and gives
  // 159 / 32 = 4.
  return (getNodeTypeBitWidth(type) + 31) / 32;
}

Node* makeRegAlias(NodeGraph* graph, NodeValueType type, NodeRef source, SourceLocation location) {
  RegAlias* alias = RegAlias::create(graph, type, location);
  alias->setInput(0, source);
  return alias;
}

Node* makeUnpack(NodeGraph* graph, NodeValueType type, NodeRef source, std::uint32_t index,
                 SourceLocation location) {
  // `type` is the type of the vector being unpacked, and `index` picks which of its registers is
  // read.
  VectorPackNode* unpack = VectorPackNode::create(graph, TargetOp::UNPACK_VEC, type, location);
  unpack->setLaneIndex(index);
  unpack->setInput(0, source);
  return unpack;
}

}  // namespace

void createRemoveAliasesTransform(NodeTransformRef& out) {
  out.reset(makeObject<RemoveAliasesTransform>());
}

bool RemoveAliasesTransform::run(NodeGraph& graph) {
  // Collected before any lowering, since lowerAlias adds nodes to the graph and destroys the
  // alias.
  InlineVector<AliasNode*, 16> aliases;
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry)
    if (entry->second->getOpcode() == NodeOp::ALIAS)
      aliases.push_back(cast<AliasNode>(entry->second));
  for (AliasNode* alias : aliases) lowerAlias(*alias);
  return true;
}

// The shape depends on which sides are wide. Narrow to narrow is a single register alias; a wide
// result is packed register by register; a wide source is unpacked first. The new nodes read the
// alias's source directly, so the alias itself can go at the end.
void RemoveAliasesTransform::lowerAlias(AliasNode& alias) {
  NodeGraph* graph = alias.getGraph();
  SourceLocation location = alias.getLocation();
  NodeRef source = alias.getInputRef(0);
  NodeValueType sourceType = source.getType();
  NodeValueType resultType = alias.getOutputType(0);
  bool wideSource = isWideAliasType(sourceType);
  bool wideResult = isWideAliasType(resultType);

  Node* result;
  if (!wideSource && !wideResult) {
    result = makeRegAlias(graph, resultType, source, location);
  } else if (!wideSource) {
    // The value fills the first register; the others read as zero.
    Node* first = makeRegAlias(graph, resultType, source, location);
    VectorPackNode* pack = VectorPackNode::create(graph, TargetOp::PACK_VEC, resultType, location);
    pack->setInput(0, first);
    std::uint32_t registers = getRegisterCount(resultType);
    if (registers != 1) {
      // The zero is made as a 32-bit integer, the size of one register, and then needs a register
      // alias of its own to match the type of the pack's first input.
      IntImmediateNode* zero = IntImmediateNode::create(graph, NodeValueType::I32, location);
      IntegerConstant zeroLane;
      zeroLane.assign(32, 0);
      zero->setAllLanes(zeroLane);
      Node* zeroRegister = makeRegAlias(graph, pack->getInputRef(0).getType(), zero, location);
      // One zero node serves all remaining inputs: input 1 for v4f16, inputs 1 to 3 for v4f32.
      for (std::uint32_t i = 1; i < registers; ++i) pack->setInput(i, zeroRegister);
    }
    result = pack;
  } else if (wideResult) {
    VectorPackNode* pack = VectorPackNode::create(graph, TargetOp::PACK_VEC, resultType, location);
    std::uint32_t registers = getRegisterCount(resultType);
    std::uint32_t sourceRegisters = getRegisterCount(sourceType);
    // Only registers that both sides have are carried over. From v4f32 to v4f16 the counts are 4
    // and 2, so registers 0 and 1 are taken.
    if (sourceRegisters < registers) registers = sourceRegisters;
    for (std::uint32_t i = 0; i < registers; ++i) {
      // Each register is unpacked under the source type, reinterpreted as the result type, and
      // packed at the same index.
      Node* unpack = makeUnpack(graph, sourceType, source, i, location);
      pack->setInput(i, makeRegAlias(graph, resultType, unpack, location));
    }
    result = pack;
  } else {
    // A narrow result takes just register 0 of the wide source.
    Node* unpack = makeUnpack(graph, sourceType, source, 0, location);
    result = makeRegAlias(graph, resultType, unpack, location);
  }
  // Uses move to the replacement before the alias is destroyed, so no reader is left pointing at
  // it.
  alias.replaceUsesOfOutput(0, NodeRef(result, 0));
  alias.destroy();
}

}  // namespace vorna
