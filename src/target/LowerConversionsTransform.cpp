// Conversion lowering between 32-bit integers and floats.
#include "target/LowerConversionsTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/SelectionHelpers.h"

namespace vorna {
namespace {

// Replaces conversions between 32-bit integers and floats that need more than one step. The run
// method fills workSet_ with them and picks a lowering by lane type, leaving F32 to I32 as it is.
// Most lowerings chain two conversions through an intermediate type, while lowerIntToFloatFull
// builds an F32 from two 16-bit halves. lowerIntToHalf can queue a new conversion, so the set is
// worked until empty. The original conversion is destroyed once its users have been redirected.
std::uint32_t resultLaneCount(const ConvertNode& node) {
  std::uint32_t lanes = getNodeTypeLaneCount(node.getOutputType(0));
  return lanes < 4 ? lanes : 4;
}

// A conversion that reads the operand of `from` with its modifiers and writes its lanes.
ConvertNode* copyConversion(const ConvertNode& from, NodeOpcode opcode, NodeValueType source,
                            NodeValueType result) {
  ConvertNode* node =
      ConvertNode::create(from.getGraph(), opcode, source, result, from.getLocation());
  node->setInput(0, from.getInputRef(0));
  // The modifiers belong to the original operand, so the first step applies them and the second
  // reads a plain result.
  node->setModifiers(0, from.getModifiers(0));
  copyWriteMask(node, &from);
  return node;
}

// A second conversion reading `first`, writing the lanes of `from` over its pass-through.
ConvertNode* chainConversion(const ConvertNode& from, NodeOpcode opcode, ConvertNode* first) {
  ConvertNode* node = ConvertNode::create(from.getGraph(), opcode, first->getOutputType(0),
                                          from.getOutputType(0), from.getLocation());
  node->setInput(0, first);
  copyWriteMask(node, &from);
  // The pass-through has the final result type, so it can join at the second step but not at the
  // intermediate one.
  NodeRef passThrough = getPassThrough(&from);
  if (passThrough) node->setInput(node->getPassThroughIndex(), passThrough);
  return node;
}

void replaceConversion(ConvertNode& conversion, NodeRef replacement) {
  // The users have to be moved first, as the conversion is destroyed right after.
  conversion.replaceUsesOfOutput(0, replacement);
  conversion.destroy();
}

BitwiseNode* makeBitwise(NodeGraph* graph, NodeOpcode opcode, NodeRef a, NodeRef b,
                         SourceLocation location) {
  BitwiseNode* node = BitwiseNode::create(graph, opcode, NodeValueType::I32, location);
  node->setInput(0, a);
  node->setInput(1, b);
  return node;
}

AliasNode* makeAlias(NodeGraph* graph, NodeValueType type, NodeRef value,
                     SourceLocation location) {
  AliasNode* alias = AliasNode::create(graph, type, location);
  alias->setInput(0, value);
  return alias;
}

}  // namespace

LowerConversionsTransform::~LowerConversionsTransform() = default;

void createLowerConversionsTransform(NodeTransformRef& out) {
  out.reset(makeObject<LowerConversionsTransform>());
}

bool LowerConversionsTransform::run(NodeGraph& graph) {
  // The lowerings create and destroy conversions, so the candidates are collected before the first
  // rewrite.
  for (const auto& entry : graph.getNodes()) {
    auto* conversion = dyn_cast<ConvertNode>(entry.second);
    if (conversion == nullptr) continue;
    NodeValueType source = conversion->getSourceType();
    NodeValueType result = conversion->getOutputType(0);
    if ((getScalarNodeType(result) == NodeValueType::I32 && isFloatNodeType(source)) ||
        (getScalarNodeType(source) == NodeValueType::I32 && isFloatNodeType(result)))
      workSet_.emplace(entry.first, conversion);
  }
  while (!workSet_.empty()) {
    ConvertNode* conversion = workSet_.begin()->second;
    // Removed before lowering, because the pointer is dead afterwards and lowerIntToHalf may
    // insert a new entry.
    workSet_.erase(workSet_.begin());
    NodeValueType resultLane = getScalarNodeType(conversion->getOutputType(0));
    NodeValueType sourceLane = getScalarNodeType(conversion->getSourceType());
    // F32 to I32 needs no rewrite and merely leaves the set; a float source other than X10, F16 or
    // F32 is a fatal error.
    if (resultLane == NodeValueType::I32) {
      if (sourceLane == NodeValueType::X10 || sourceLane == NodeValueType::F16)
        lowerFloatToInt(*conversion);
      else if (sourceLane != NodeValueType::F32)
        raiseFatalError(FATAL_INTERNAL_ERROR);
      continue;
    }
    switch (resultLane) {
      case NodeValueType::F16: lowerIntToHalf(*conversion); break;
      case NodeValueType::F32: lowerIntToFloatFull(*conversion); break;
      case NodeValueType::X10: lowerIntToFloatViaI16(*conversion); break;
      default: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  return true;
}

// Goes through i16 with the same signedness in both steps, so that the widening fills the upper
// half correctly: -3 becomes 0xFFFD and then 0xFFFFFFFD, while an unsigned 65000 is 0xFDE8 and
// stays 0x0000FDE8.
void LowerConversionsTransform::lowerFloatToInt(ConvertNode& conversion) {
  checkInternal(!conversion.isNormalized());
  bool isSigned = conversion.isResultSigned();
  NodeValueType narrow = getVectorNodeType(NodeValueType::I16, resultLaneCount(conversion));
  ConvertNode* first =
      copyConversion(conversion, isSigned ? NodeOp::CONV_FLT_SINT : NodeOp::CONV_FLT_UINT,
                     conversion.getSourceType(), narrow);
  ConvertNode* second = chainConversion(
      conversion, isSigned ? NodeOp::CONV_SINT_SINT : NodeOp::CONV_UINT_UINT, first);
  replaceConversion(conversion, second);
}

// Narrows to i16 first and converts that as a signed value: -3 becomes 0xFFFD and then -3.0. It
// serves X10 results and, through lowerIntToHalf, signed sources of F16 results.
void LowerConversionsTransform::lowerIntToFloatViaI16(ConvertNode& conversion) {
  checkInternal(!conversion.isNormalized());
  NodeValueType narrow = getVectorNodeType(NodeValueType::I16, resultLaneCount(conversion));
  ConvertNode* first =
      copyConversion(conversion, NodeOp::CONV_SINT_SINT, conversion.getSourceType(), narrow);
  ConvertNode* second = chainConversion(conversion, NodeOp::CONV_SINT_FLT, first);
  replaceConversion(conversion, second);
}

void LowerConversionsTransform::lowerIntToHalf(ConvertNode& conversion) {
  checkInternal(!conversion.isNormalized());
  if (conversion.isSourceSigned()) {
    lowerIntToFloatViaI16(conversion);
    return;
  }
  // Unsigned sources take the longer way through F32, so the 32-bit value is not cut to 16 bits
  // before it is converted.
  NodeValueType wide = getVectorNodeType(NodeValueType::F32, resultLaneCount(conversion));
  ConvertNode* first =
      copyConversion(conversion, NodeOp::CONV_UINT_FLT, conversion.getSourceType(), wide);
  // The first step is itself a 32-bit integer to F32 conversion. It is queued so that run passes
  // it to lowerIntToFloatFull, whose replacement then feeds the second step.
  workSet_.emplace(first->getId(), first);
  ConvertNode* second = chainConversion(conversion, NodeOp::CONV_FLT_FLT, first);
  replaceConversion(conversion, second);
}

// Works lane by lane: the word is split into 16-bit halves, both are converted as unsigned, and
// the result is high * 65536 + low. Signed values are converted as a magnitude, with the sign bit
// put back at the end.
void LowerConversionsTransform::lowerIntToFloatFull(ConvertNode& conversion) {
  checkInternal(!conversion.isNormalized());
  NodeGraph* graph = conversion.getGraph();
  SourceLocation location = conversion.getLocation();
  bool isSigned = conversion.getOpcode() == NodeOp::CONV_SINT_FLT;
  // Folded before the input is read, because the moves below take the bare value with swizzles of
  // their own.
  if (!conversion.isOperandUnmodified(0)) conversion.foldOperandModifiers(0, true, true, true);
  NodeRef value = conversion.getInputRef(0);

  // The scale and the two sign constants are created once and shared by the lanes.
  FloatImmediateNode* halfScale = FloatImmediateNode::create(graph, NodeValueType::F32, location);
  FloatConstant scale;
  scale.initFromDouble(FloatKind::FLOAT, 65536.0);
  halfScale->setAllLanes(scale);
  IntImmediateNode* signMask = nullptr;
  IntImmediateNode* signShift = nullptr;
  if (isSigned) {
    signMask = makeIntImmediate(*graph, NodeValueType::I32, 32, 0x80000000u, location);
    signShift = makeIntImmediate(*graph, NodeValueType::I32, 32, 31, location);
  }

  // Starts with the conversion's pass-through, so lanes that are not written keep their old
  // values.
  NodeRef merged = getPassThrough(&conversion);
  for (std::uint32_t l = 0; l < resultLaneCount(conversion); ++l) {
    if (!conversion.isLaneWritten(0, l)) continue;
    std::uint8_t lane = static_cast<std::uint8_t>(l);
    // Brings the lane into x, where the scalar steps that follow expect it.
    UnaryNode* pick = UnaryNode::create(graph, NodeOp::IMOV, NodeValueType::I32, location);
    pick->setInput(0, value);
    pick->setSwizzle(0, lane, lane, lane, lane);
    pick->setWriteMask(0, true, false, false, false);
    NodeRef magnitude(pick, 0);
    NodeRef sign;
    if (isSigned) {
      // Two's complement magnitude: (v + (v >> 31)) ^ (v >> 31).
      sign = makeBitwise(graph, NodeOp::IAND, magnitude, signMask, location);
      // The spread is all ones for a negative value and 0 otherwise. For -5 the sum is -6, or
      // 0xFFFFFFFA, and the XOR gives 5; a positive value passes unchanged.
      BitwiseNode* spread = makeBitwise(graph, NodeOp::ISRA, magnitude, signShift, location);
      BinaryNode* sum = BinaryNode::create(graph, NodeOp::IADD, NodeValueType::I32, location);
      sum->setInput(0, magnitude);
      sum->setInput(1, spread);
      magnitude = makeBitwise(graph, NodeOp::IXOR, sum, spread, location);
    }
    // Half 0 is the low 16 bits and half 1 the high 16 bits of the word.
    AliasNode* halves = makeAlias(graph, NodeValueType::V2I16, magnitude, location);
    ConvertNode* halfConversions[2];
    for (std::uint8_t half = 0; half < 2; ++half) {
      // Unsigned even for signed sources, since the magnitude of 0x80000000 is again 0x80000000
      // and its high half must count as 32768.
      ConvertNode* part = ConvertNode::create(graph, NodeOp::CONV_UINT_FLT, NodeValueType::I16,
                                              NodeValueType::F32, location);
      part->setInput(0, halves);
      part->setSwizzle(0, half, half, half, half);
      part->setWriteMask(0, true, false, false, false);
      halfConversions[half] = part;
    }
    // For 0x00030005 this is 3 * 65536 + 5 = 196613. A 16-bit half fits an F32 exactly and so does
    // its product with 65536, so rounding happens in the final sum alone.
    MadNode* combined = MadNode::create(graph, NodeOp::FMAD, NodeValueType::F32, location);
    combined->setInput(0, halfConversions[1]);
    combined->setInput(1, halfScale);
    combined->setInput(2, halfConversions[0]);
    NodeRef result(combined, 0);
    // The sign is set by OR on the raw bits, which works because the magnitude's float has a clear
    // sign bit: 5.0 becomes -5.0, and zero stays +0.0.
    if (isSigned) {
      AliasNode* bits = makeAlias(graph, NodeValueType::I32, result, location);
      BitwiseNode* withSign = makeBitwise(graph, NodeOp::IOR, bits, sign, location);
      result = makeAlias(graph, NodeValueType::F32, withSign, location);
    }
    UnaryNode* place =
        UnaryNode::create(graph, NodeOp::FMOV, conversion.getOutputType(0), location);
    place->setInput(0, result);
    place->setSwizzle(0, 0, 0, 0, 0);
    place->setWriteMask(0, false, false, false, false);
    place->setLaneWritten(0, l, true);
    // Each placing move keeps the earlier lanes through its pass-through, so the last one carries
    // the whole vector.
    if (merged) place->setInput(place->getPassThroughIndex(), merged);
    merged = NodeRef(place, 0);
  }
  // With no written lane, this hands the users the pass-through itself.
  replaceConversion(conversion, merged);
}

}  // namespace vorna
