// Type lowering: the type rules, the retyping of every output, and the splitting of the
// nodes that carry v4i16 or v4i32 values into parts.
#include "target/LowerTypesTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "nodes/TextureNode.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

// Tells whether a value needs more than one part: an i16 vector of more than two lanes or an i32
// vector. A v2i16 or a single i32 already fits one part, and floats are not wide at any lane
// count.
bool isWideNodeType(NodeValueType type) {
  switch (type) {
    case NodeValueType::INVALID:
    case NodeValueType::VOID:
    case NodeValueType::PRED:
    case NodeValueType::SAMPLER:
      return false;
    default:
      break;
  }
  NodeValueType lane = getScalarNodeType(type);
  if (lane == NodeValueType::I16) return getNodeTypeLaneCount(type) > 2;
  return lane == NodeValueType::I32 && type != lane;
}

// Gives the type a value has after lowering. Even a single i16 becomes v2i16, while types without
// i16 or i32 lanes are not split but widened to their full vector.
NodeValueType getPartNodeType(NodeValueType type) {
  switch (type) {
    case NodeValueType::I32:
    case NodeValueType::V4I32:
      return NodeValueType::I32;
    case NodeValueType::I16:
    case NodeValueType::V2I16:
    case NodeValueType::V4I16:
      return NodeValueType::V2I16;
    default:
      return getFullVectorNodeType(type);
  }
}

// ---- PartRecord ----

void PartRecord::addPart(NodeRef part, std::uint32_t lane) {
  checkInternal(partCount < MAX_PARTS && lane <= 0xFF);
  // A node that supplies several parts is wired once, from one first lane, so its entries must
  // agree on that lane. Null parts compare equal as well, which is why they are added with lane 0.
  for (std::uint32_t j = 0; j < partCount; ++j)
    if (parts[j].node == part.node) checkInternal(firstLane[j] == lane);
  parts[partCount] = part;
  firstLane[partCount] = static_cast<std::uint8_t>(lane);
  ++partCount;
  sameNode = true;
  for (std::uint32_t j = 1; j < partCount; ++j)
    if (parts[j].node != parts[0].node) sameNode = false;
}

// Spreads four lanes evenly over the parts. With two parts the span is 2, so lane 3 is lane 1 of
// the second part; with four parts lane 2 is lane 0 of the third. True may come with a null part
// where the split left one out, so callers must test the part too.
bool PartRecord::findLane(std::uint32_t lane, NodeRef& part, std::uint32_t& partLane) const {
  if (partCount == 0) return false;
  std::uint32_t span = 4 / partCount;
  std::uint32_t j = lane / span;
  if (j >= partCount) return false;
  part = parts[j];
  partLane = lane - j * span;
  return true;
}

// ---- The transform ----

LowerTypesTransform::LowerTypesTransform() : NodeTransform("lower types (t)", "lowertypes") {}

LowerTypesTransform::~LowerTypesTransform() = default;

void createLowerTypesTransform(NodeTransformRef& out) {
  out.reset(makeObject<LowerTypesTransform>());
}

bool LowerTypesTransform::run(NodeGraph& graph) {
  // An instance may serve more than one graph.
  workSet_.clear();
  replacements_.clear();
  graph_ = &graph;
  collectAndRetype();
  // All nodes are split before any is wired, because wiring a part looks up the records of its
  // producers, and a producer may be any other node of the set.
  for (const auto& [id, node] : workSet_) splitNode(*node);
  for (const auto& [id, node] : workSet_) {
    wireParts(*node);
    rewireUsers(*node);
  }
  // Comes last, since wiring reads the inputs, masks and use lists of the wide nodes.
  removeReplacedNodes();
  // The sets name deleted nodes now.
  workSet_.clear();
  replacements_.clear();
  graph_ = nullptr;
  return true;
}

// Only split nodes have a record. Callers take null to mean that the value stays as it is.
const PartRecord* LowerTypesTransform::findRecord(const Node* node) const {
  if (node == nullptr) return nullptr;
  auto found = replacements_.find(node->getId());
  return found == replacements_.end() ? nullptr : &found->second;
}

namespace {

NodeValueType inputType(const Node& node, std::uint32_t input) {
  return node.getInputRef(input).getType();
}

}  // namespace

// ---- Collecting and retyping ----

void LowerTypesTransform::collectAndRetype() {
  // Highest id first; new nodes are not made here, so the map may be walked directly.
  const NodeGraph::NodeMap& nodes = graph_->getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry) {
    Node& node = *entry->second;
    // Retyping turns no type into a wide one and leaves wide ones alone, so the answer does not
    // depend on which neighbours have been retyped already.
    if (isWideNode(node)) {
      checkInternal(node.getOpcode() <= LAST_AGNOSTIC_NODE_OPCODE);
      workSet_.emplace(node.getId(), &node);
    }
    retypeOutputs(node);
  }
}

// Decides which nodes are split. A conversion or an alias counts if either side is wide, since a
// v4i32 source needs parts even when the result is a float vector. Stores and writes are judged by
// the value they take, input 0.
bool LowerTypesTransform::isWideNode(const Node& node) const {
  if (const auto* convert = dyn_cast<ConvertNode>(&node))
    return isWideNodeType(convert->getOutputType(0)) || isWideNodeType(convert->getSourceType());
  // These are never split, even with a wide operand. As readers outside the set they get their
  // lanes from rewireUsers.
  if (isa<CompareNode>(&node) || isa<KestMakeSamplerNode>(&node)) return false;
  if (isa<AliasNode>(&node))
    return isWideNodeType(node.getOutputType(0)) || isWideNodeType(inputType(node, 0));
  if (isa<MemStoreNode>(&node) || isa<WriteRegNode>(&node) || isa<WriteVariableNode>(&node))
    return isWideNodeType(inputType(node, 0));
  if (isa<MemLoadNode>(&node) || isa<TextureNode>(&node) || isa<ReadRegNode>(&node) ||
      isa<ReadVariableNode>(&node) || isa<WriteMaskNode>(&node) || isa<ImmediateNode>(&node))
    return isWideNodeType(node.getOutputType(0));
  // No other class can be split.
  for (std::uint32_t o = 0; o < node.getOutputCount(); ++o)
    checkInternal(!isWideNodeType(node.getOutputType(o)));
  // An unexpected class with a wide value must stop here: it would get no parts, and its value
  // would stay wide.
  for (std::uint32_t k = 0; k < node.getInputCount(); ++k)
    checkInternal(!isWideNodeType(inputType(node, k)));
  return false;
}

// Changes narrow output types in place. Wide integer outputs keep their type here, because
// splitNode still needs it to work out the parts.
void LowerTypesTransform::retypeOutputs(Node& node) {
  if (const auto* sample = dyn_cast<TargetTextureSampleNode>(&node))
    if (sample->getSampleMode() != TargetTextureSampleNode::PLAIN) return;
  auto* masked = dyn_cast<WriteMaskNode>(&node);
  NodeValueType seen = NodeValueType::INVALID;
  for (std::uint32_t o = 0; o < node.getOutputCount(); ++o) {
    NodeValueType type = node.getOutputType(o);
    if (!isNumericNodeType(type)) continue;
    // The numeric outputs of such a node must share one type, compared as it was before retyping,
    // because splitOperation derives one shape from output 0 and applies it to all outputs.
    if (node.getOpcode() <= LAST_AGNOSTIC_NODE_OPCODE) {
      checkInternal(seen == NodeValueType::INVALID || seen == type);
      seen = type;
    }
    NodeValueType lane = getScalarNodeType(type);
    if (lane == NodeValueType::I16 || lane == NodeValueType::I32) {
      if (type == NodeValueType::I16) node.setOutputType(o, NodeValueType::V2I16);
    } else {
      NodeValueType full = getFullVectorNodeType(type);
      if (full != type) {
        checkInternal(node.isOutputTypeMutable(o));
        node.setOutputType(o, full);
      }
    }
    // The lane count is that of the old type, so the lanes gained by widening are marked
    // unwritten: a v2f32 that becomes v4f32 loses lanes 2 and 3 from its mask. Readers then do not
    // take them for computed values.
    if (masked != nullptr)
      for (std::uint32_t l = getNodeTypeLaneCount(type); l < 4; ++l)
        masked->setLaneWritten(o, l, false);
  }
  // The source type is widened like the value it describes, except where that would make it v4i16
  // or v4i32 and so turn a narrow source into one that needs splitting.
  if (auto* convert = dyn_cast<ConvertNode>(&node)) {
    NodeValueType full = getFullVectorNodeType(convert->getSourceType());
    if (full != NodeValueType::V4I16 && full != NodeValueType::V4I32)
      convert->setSourceType(full);
  }
  // A comparison keeps its operand type apart from its outputs, so it has to be brought in line
  // with the parts it will read.
  if (auto* compare = dyn_cast<CompareNode>(&node))
    compare->setOperandType(getPartNodeType(compare->getOperandType()));
}

// ---- Splitting ----

namespace {

// The shape of a split: the wide type, the part type and their lanes.
struct SplitShape {
  NodeValueType wide;
  NodeValueType part;
  std::uint32_t lanes;      // L
  std::uint32_t partLanes;  // K
  std::uint32_t partBytes;  // B

  explicit SplitShape(NodeValueType type, bool registerSized)
      : wide(type),
        part(getPartNodeType(type)),
        lanes(getNodeTypeLaneCount(type)),
        partLanes(getNodeTypeLaneCount(part)),
        partBytes((getNodeTypeBitWidth(part) + 7) / 8) {
    checkInternal(partLanes != 0);
    // The handlers that copy whole registers take one register per part.
    if (registerSized) checkInternal(partLanes == 1 || partLanes == 2);
  }
  // A v4i32 gives four i32 parts of one lane and 4 bytes each; a v4i16 gives two v2i16 parts of
  // two lanes and 4 bytes each.
  std::uint32_t partCount() const { return lanes / partLanes; }
};

// Clears the mask of an output and takes `count` lanes of the wide node's mask from
// lane `first` on.
void copyMaskLanes(WriteMaskNode& part, const WriteMaskNode& wide, std::uint32_t output,
                   std::uint32_t first, std::uint32_t count) {
  // The clone starts with the wide node's mask, which counts lanes from the wide lane 0, so it is
  // cleared first. If wide lanes 0 and 3 are written, the part for lanes 2 and 3 ends up writing
  // only its lane 1.
  part.setWriteMask(output, false, false, false, false);
  for (std::uint32_t l = 0; l < count && first + l < 4; ++l)
    part.setLaneWritten(output, l, wide.isLaneWritten(output, first + l));
}

}  // namespace

// The lane count stored here is what wireParts later asks of each lane-wise input.
PartRecord& LowerTypesTransform::startRecord(const Node& node, std::uint32_t lanesPerPart) {
  PartRecord& record = replacements_[node.getId()];
  record.lanesPerPart = lanesPerPart;
  return record;
}

void LowerTypesTransform::splitNode(Node& node) {
  // The more specific class wins.
  if (isa<ConvertNode>(&node)) return splitConvert(node);
  if (isa<AliasNode>(&node)) return splitAlias(node);
  if (isa<ImmediateNode>(&node)) return splitImmediate(node);
  if (isa<TextureNode>(&node)) return splitTexture(node);
  if (isa<MemLoadNode>(&node)) return splitMemLoad(node);
  if (isa<MemStoreNode>(&node)) return splitMemStore(node);
  if (isa<ReadRegNode>(&node)) return splitReadReg(node);
  if (isa<WriteRegNode>(&node)) return splitWriteReg(node);
  if (isa<WriteVariableNode>(&node)) return splitVariable(node, false);
  if (isa<ReadVariableNode>(&node)) return splitVariable(node, true);
  if (isa<WriteMaskNode>(&node)) return splitOperation(node);
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Source and result may split differently, so each part converts only as many lanes as the smaller
// part type holds. From v4i16 to v4f32 that is two: two conversions from v2i16, each writing lanes
// 0 and 1 of a v4f32. From v4i32 to v4i16 it is one, which makes four conversions.
void LowerTypesTransform::splitConvert(Node& node) {
  auto& convert = *cast<ConvertNode>(&node);
  NodeValueType sourcePart = getPartNodeType(convert.getSourceType());
  NodeValueType resultPart = getPartNodeType(convert.getOutputType(0));
  std::uint32_t partLanes = getNodeTypeLaneCount(sourcePart);
  if (getNodeTypeLaneCount(resultPart) < partLanes) partLanes = getNodeTypeLaneCount(resultPart);
  checkInternal(partLanes != 0);
  std::uint32_t lanes = getNodeTypeLaneCount(convert.getOutputType(0));
  PartRecord& record = startRecord(node, partLanes);
  for (std::uint32_t first = 0; first + partLanes <= lanes; first += partLanes) {
    auto* part = cast<ConvertNode>(convert.clone());
    part->setSourceType(sourcePart);
    part->setOutputType(0, resultPart);
    copyMaskLanes(*part, convert, 0, first, partLanes);
    record.addPart(NodeRef(part, 0), first);
  }
}

// Clones the operation once per part, with its swizzles, which rewireInput still needs in their
// wide form. The record names output 0 of each clone, though every value output is retyped and
// masked.
void LowerTypesTransform::splitOperation(Node& node) {
  auto& wide = *cast<WriteMaskNode>(&node);
  SplitShape shape(node.getOutputType(0), false);
  PartRecord& record = startRecord(node, shape.partLanes);
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) {
    std::uint32_t first = i * shape.partLanes;
    auto* part = cast<WriteMaskNode>(wide.clone());
    for (std::uint32_t o = 0; o < part->getValueOutputCount(); ++o) {
      part->setOutputType(o, shape.part);
      copyMaskLanes(*part, wide, o, first, shape.partLanes);
    }
    record.addPart(NodeRef(part, 0), first);
  }
}

// Cuts the bits into pieces as wide as the smaller of the two part types. From v4i16 to v4f16 the
// parts have 32 and 64 bits, so the piece is 32 bits and the 64-bit result takes two aliases,
// starting at source lanes 0 and 2.
void LowerTypesTransform::splitAlias(Node& node) {
  NodeValueType sourceType = inputType(node, 0);
  NodeValueType resultType = node.getOutputType(0);
  NodeValueType resultPart = getPartNodeType(resultType);
  std::uint32_t width = getNodeTypeBitWidth(getPartNodeType(sourceType));
  if (getNodeTypeBitWidth(resultPart) < width) width = getNodeTypeBitWidth(resultPart);
  checkInternal(width != 0 && width % 8 == 0);
  std::uint32_t sourceLaneWidth = getNodeTypeBitWidth(getScalarNodeType(sourceType));
  checkInternal(sourceLaneWidth != 0);
  std::uint32_t count = getNodeTypeBitWidth(resultType) / width;
  // What goes in as lanes per part is the number of pieces. rewireInput does not use that count
  // for an alias, which requests lanes by the width of its source.
  PartRecord& record = startRecord(node, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Node* part = node.clone();
    part->setOutputType(0, resultPart);
    // The first lane is counted in lanes of the source, not of the result, because wireParts
    // applies it to the input.
    record.addPart(NodeRef(part, 0), i * (width / sourceLaneWidth));
  }
}

void LowerTypesTransform::splitImmediate(Node& node) {
  auto& immediate = *cast<IntImmediateNode>(&node);
  SplitShape shape(node.getOutputType(0), true);
  PartRecord& record = startRecord(node, shape.partLanes);
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) {
    std::uint32_t first = i * shape.partLanes;
    auto* part = cast<IntImmediateNode>(immediate.clone());
    part->setOutputType(0, shape.part);
    for (std::uint32_t l = 0; l < shape.partLanes; ++l)
      part->getLane(l) = immediate.getLane(first + l);
    record.addPart(NodeRef(part, 0), first);
  }
}

// Makes a single new node with one output per part instead of several clones, so the texture is
// sampled once. All parts start at lane 0, as addPart demands of parts that share a node, and
// wireParts connects the inputs once.
void LowerTypesTransform::splitTexture(Node& node) {
  auto& texture = *cast<TextureNode>(&node);
  SplitShape shape(node.getOutputType(0), true);
  PartRecord& record = startRecord(node, shape.partLanes);
  TextureNode* part =
      TextureNode::create(graph_, texture.getOpcode(), shape.part,
                          texture.getCoordinateLaneType(), texture.getSamplerType(),
                          texture.getInstruction(), texture.isPcf(), texture.getLocation(),
                          shape.partCount());
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) record.addPart(NodeRef(part, i), 0);
}

void LowerTypesTransform::splitMemLoad(Node& node) {
  auto& load = *cast<MemLoadNode>(&node);
  SplitShape shape(node.getOutputType(0), true);
  PartRecord& record = startRecord(node, shape.partLanes);
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) {
    Node* part;
    // Only parts that lie wholly within the loaded size are read. A v4i32 load of 8 bytes gives
    // loads at offsets 0 and 4 from its own, and two uninitialized parts that keep the later lanes
    // in place for findLane.
    if ((i + 1) * shape.partBytes <= load.getSize()) {
      auto* copy = cast<MemLoadNode>(load.clone());
      copy->setOutputType(0, shape.part);
      copy->setSize(shape.partBytes);
      copy->setByteOffset(load.getByteOffset() + i * shape.partBytes);
      part = copy;
    } else {
      part = UninitializedNode::create(graph_, shape.part);
    }
    record.addPart(NodeRef(part, 0), 0);
  }
}

void LowerTypesTransform::splitMemStore(Node& node) {
  auto& store = *cast<MemStoreNode>(&node);
  SplitShape shape(inputType(node, 0), true);
  PartRecord& record = startRecord(node, shape.partLanes);
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) {
    // Parts past the stored size write nothing and are recorded as null, which the wiring skips.
    // With 8 bytes of a v4i32, lanes 0 and 1 are stored at offsets 0 and 4 and the other two parts
    // are null.
    if (i >= store.getSize() / shape.partBytes) {
      record.addPart(NodeRef(), 0);
      continue;
    }
    auto* copy = cast<MemStoreNode>(store.clone());
    copy->setSize(shape.partBytes);
    copy->setByteOffset(store.getByteOffset() + i * shape.partBytes);
    record.addPart(NodeRef(copy, 0), i * shape.partLanes);
  }
}

// Part i lives in the register i places after the first, so a v4i16 read from register 5 becomes
// v2i16 reads of registers 5 and 6. splitWriteReg numbers its registers the same way, and the two
// must agree.
void LowerTypesTransform::splitReadReg(Node& node) {
  auto& read = *cast<ReadRegNode>(&node);
  SplitShape shape(node.getOutputType(0), true);
  PartRecord& record = startRecord(node, shape.partLanes);
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) {
    ReadRegNode* part =
        ReadRegNode::create(graph_, shape.part, read.getRegister() + i, read.getLocation());
    record.addPart(NodeRef(part, 0), 0);
  }
}

void LowerTypesTransform::splitWriteReg(Node& node) {
  auto& write = *cast<WriteRegNode>(&node);
  SplitShape shape(inputType(node, 0), true);
  PartRecord& record = startRecord(node, shape.partLanes);
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) {
    WriteRegNode* part = WriteRegNode::create(graph_, write.getRegister() + i, write.getLocation());
    // Unlike a register read, a write takes lanes from its input, so the first lane must be the
    // part's place in the wide value.
    record.addPart(NodeRef(part, 0), i * shape.partLanes);
  }
}

// Handles reads and writes alike. They differ in where the wide type is found, the output of a
// read or input 0 of a write, and only a read has an output to retype.
void LowerTypesTransform::splitVariable(Node& node, bool isRead) {
  NodeValueType wideType = isRead ? node.getOutputType(0) : inputType(node, 0);
  SplitShape shape(wideType, true);
  std::uint32_t laneMask = isRead ? cast<ReadVariableNode>(&node)->getLaneMask()
                                  : cast<WriteVariableNode>(&node)->getLaneMask();
  PartRecord& record = startRecord(node, shape.partLanes);
  for (std::uint32_t i = 0; i < shape.partCount(); ++i) {
    std::uint32_t first = i * shape.partLanes;
    // The mask stays in lanes of the variable, not of the part: the second v2i16 part has (4 - 1)
    // << 2, which is 12, for lanes 2 and 3.
    std::uint32_t partMask = ((1u << shape.partLanes) - 1) << first;
    // A part whose lanes the access does not touch is left out. Its null entry keeps the later
    // parts at their index, and a reader that asks for its lanes finds them undefined.
    if ((laneMask & partMask) == 0) {
      record.addPart(NodeRef(), 0);
      continue;
    }
    Node* part = node.clone();
    if (isRead) {
      cast<ReadVariableNode>(part)->setLaneMask(partMask);
      part->setOutputType(0, shape.part);
    } else {
      cast<WriteVariableNode>(part)->setLaneMask(partMask);
    }
    record.addPart(NodeRef(part, 0), first);
  }
}

}  // namespace vorna
