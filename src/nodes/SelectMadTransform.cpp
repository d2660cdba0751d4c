// Multiply-add selection over one block's node graph.
#include "nodes/SelectMadTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {
namespace {

bool isAddition(NodeOpcode opcode) { return opcode == NodeOp::FADD || opcode == NodeOp::IADD; }

// A left shift by a constant is a multiplication by a power of two.
bool isMultiplication(NodeOpcode opcode) {
  return opcode == NodeOp::FMUL || opcode == NodeOp::IUMUL || opcode == NodeOp::ISMUL ||
         opcode == NodeOp::ISHL;
}

bool producerIs(const Node& node, std::uint32_t input, bool (*test)(NodeOpcode)) {
  const Node* producer = node.getInputNode(input);
  return producer != nullptr && test(producer->getOpcode());
}

NodeOpcode getMadOpcode(NodeOpcode multiplication) {
  switch (multiplication) {
    case NodeOp::FMUL: return NodeOp::FMAD;
    case NodeOp::IUMUL:
    case NodeOp::ISHL: return NodeOp::IUMAD;
    case NodeOp::ISMUL: return NodeOp::ISMAD;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

bool isPassThroughConnected(const OperationNode& node) {
  return node.isInputConnected(node.getPassThroughIndex());
}

// The multiplication at an operand of an addition that can be fused into it.
OperationNode* getFusableProduct(const OperationNode& add, std::uint32_t operand) {
  Node* producer = add.getInputNode(operand);
  if (producer == nullptr || !isMultiplication(producer->getOpcode())) return nullptr;
  auto* product = dyn_cast<OperationNode>(producer);
  if (product == nullptr || isPassThroughConnected(*product)) return nullptr;
  if (product->getOpcode() == NodeOp::ISHL && !isa<IntImmediateNode>(product->getInputNode(1)))
    return nullptr;
  return product;
}

void copyWriteMask(WriteMaskNode& to, const WriteMaskNode& from) {
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    to.setLaneWritten(0, lane, from.isLaneWritten(0, lane));
}

// Integer lanes are negative by their top bit and negate by two's complement, both at
// the lane's width.
bool isNegativeLane(const IntegerConstant& lane) {
  return lane.width != 0 && ((lane.value >> (lane.width - 1)) & 1) != 0;
}
void negateLane(IntegerConstant& lane) { lane.assign(lane.width, 0u - lane.value); }
void negateLane(FloatConstant& lane) { lane.initFromDouble(lane.kind, -lane.toDouble()); }

void applyModifiers(IntegerConstant& lane, bool absolute, bool negate) {
  if (absolute && isNegativeLane(lane)) negateLane(lane);
  if (negate) negateLane(lane);
}
void applyModifiers(FloatConstant& lane, bool absolute, bool negate) {
  if (absolute && lane.isNegative()) negateLane(lane);
  if (negate) negateLane(lane);
}

// Whether every lane of the two immediates pairs up: the same integer width, or the same
// float kind.
bool haveMatchingLanes(const Node& a, const Node& b, bool isFloat) {
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    if (isFloat) {
      if (cast<FloatImmediateNode>(&a)->getLane(lane).kind !=
          cast<FloatImmediateNode>(&b)->getLane(lane).kind)
        return false;
    } else if (cast<IntImmediateNode>(&a)->getLane(lane).width !=
               cast<IntImmediateNode>(&b)->getLane(lane).width) {
      return false;
    }
  }
  return true;
}

// The machine multiply-add reads a 32-bit source as whole register pairs: a source read
// in lanes x to z spans a run of three registers that its later sources cannot name, and
// the lanes a node writes are the lanes its sources are read in.
bool writesThreeWordLanes(const OperationNode& node) {
  if (getScalarNodeType(node.getOutputType(0)) != NodeValueType::F32) return false;
  return node.isLaneWritten(0, 0) && node.isLaneWritten(0, 1) && node.isLaneWritten(0, 2) &&
         !node.isLaneWritten(0, 3);
}

}  // namespace

void createSelectMadTransform(NodeTransformRef& out, bool skipFixedPoint, bool skipBytes) {
  out.reset(makeObject<SelectMadTransform>(skipFixedPoint, skipBytes));
}

void SelectMadTransform::retireNode(Node* node, WorkSet& work) {
  if (isa<OperationNode>(node)) work.erase(node->getId());
  if (node->isRemovable()) node->destroy();
}

bool SelectMadTransform::run(NodeGraph& graph) {
  WorkSet work;
  for (const auto& [id, node] : graph.getNodes()) {
    NodeOpcode opcode = node->getOpcode();
    bool (*other)(NodeOpcode) = nullptr;
    if (isAddition(opcode))
      other = isMultiplication;
    else if (isMultiplication(opcode))
      other = isAddition;
    else
      continue;
    auto* operation = dyn_cast<OperationNode>(node);
    if (operation == nullptr) continue;
    if (!producerIs(*node, 0, other) && !producerIs(*node, 1, other)) continue;
    NodeValueType lane = getScalarNodeType(node->getOutputType(0));
    if ((skipFixedPoint_ && lane == NodeValueType::X10) || (skipBytes_ && lane == NodeValueType::I8))
      continue;
    if (writesThreeWordLanes(*operation)) continue;
    work.emplace(id, operation);
  }
  while (!work.empty()) {
    OperationNode* node = work.begin()->second;
    work.erase(work.begin());
    if (isAddition(node->getOpcode()))
      rewriteAddition(*node, work);
    else if (isMultiplication(node->getOpcode()))
      rewriteMultiplication(*node, work);
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return true;
}

void SelectMadTransform::rewriteAddition(OperationNode& add, WorkSet& work) {
  // Operand 1 first; operand 0 only when that saves the product that operand 1's would
  // have to keep for its other readers.
  std::uint32_t u = 1;
  OperationNode* product = getFusableProduct(add, 1);
  OperationNode* other = getFusableProduct(add, 0);
  if (other != nullptr &&
      (product == nullptr || (product->getUseCount() > 1 && other->getUseCount() == 1))) {
    u = 0;
    product = other;
  }
  if (product == nullptr) return;
  // p - p (the difference a conditional move tests for step(v, v)) is 0. Fused, it is
  // the rounding error of p, of either sign, since the multiply-add rounds once where p
  // was rounded; a test of its sign then flips. The product stays for the other operand
  // anyway, so leaving the difference as it is costs nothing.
  if (add.getInputNode(1 - u) == product &&
      add.getModifiers(0).negate != add.getModifiers(1).negate)
    return;

  NodeGraph* graph = add.getGraph();
  MadNode* mad = MadNode::create(graph, getMadOpcode(product->getOpcode()), add.getOutputType(0),
                                 add.getLocation());
  copyWriteMask(*mad, add);
  mad->setInput(mad->getPassThroughIndex(), add.getInputRef(add.getPassThroughIndex()));

  if (product->getOpcode() == NodeOp::ISHL) {
    auto* amount = cast<IntImmediateNode>(product->getInputNode(1));
    IntImmediateNode* factor =
        IntImmediateNode::create(graph, amount->getResultType(), amount->getLocation());
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      const IntegerConstant& shift = amount->getLane(lane);
      std::uint32_t count = shift.value & 0xFF;
      factor->getLane(lane).assign(shift.width, count >= 32 ? 0u : 1u << count);
    }
    mad->setInput(1, factor);
  }

  OperandModifiers outer = add.getModifiers(u);
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (!mad->isInputConnected(k)) mad->setInput(k, product->getInputRef(k));
    OperandModifiers inner = product->getModifiers(k);
    OperandModifiers combined;
    for (std::uint32_t lane = 0; lane < 4; ++lane)
      combined.swizzle[lane] = inner.swizzle[outer.swizzle[lane] & 3];
    combined.absolute = outer.absolute != 0 ? 1 : inner.absolute;
    // |a * b| is |a| * |b|: the absolute value swallows the signs of both factors, so
    // only the outer negation is left.
    std::uint8_t innerNegate = outer.absolute != 0 ? 0 : inner.negate;
    combined.negate = k == 0 ? innerNegate ^ outer.negate : innerNegate;
    mad->setModifiers(k, combined);
  }
  mad->setInput(2, add.getInputRef(1 - u));
  mad->setModifiers(2, add.getModifiers(1 - u));

  Node* formerFactor = product->getInputNode(1);
  add.replaceUsesOfOutput(0, mad);
  retireNode(&add, work);
  retireNode(product, work);
  if (formerFactor != nullptr && formerFactor->isRemovable()) retireNode(formerFactor, work);

  if (isa<FloatImmediateNode>(mad->getInputNode(0))) swapOperands01(*mad);
}

void SelectMadTransform::rewriteMultiplication(OperationNode& mul, WorkSet& work) {
  std::uint32_t a = 0;
  if (!producerIs(mul, 0, isAddition)) {
    // A shift's amount is no factor: only the shifted value may be the sum.
    if (mul.getOpcode() == NodeOp::ISHL || !producerIs(mul, 1, isAddition)) return;
    a = 1;
  }
  auto* add = dyn_cast<OperationNode>(mul.getInputNode(a));
  Node* factor = mul.getInputNode(1 - a);
  if (add == nullptr || isPassThroughConnected(*add)) return;
  if (factor == nullptr || !isa<ImmediateNode>(factor)) return;
  std::uint32_t j = 0;
  if (!isa<ImmediateNode>(add->getInputNode(0))) {
    if (!isa<ImmediateNode>(add->getInputNode(1))) return;
    j = 1;
  }
  Node* term = add->getInputNode(j);
  // |x + c| * k does not split into two products.
  OperandModifiers sum = mul.getModifiers(a);
  if (sum.absolute != 0) return;

  NodeOpcode opcode = getMadOpcode(mul.getOpcode());
  bool shift = mul.getOpcode() == NodeOp::ISHL;
  bool isFloat = opcode == NodeOp::FMAD;
  // Both constants must be immediates of the mad's kind with lanes that pair up.
  if (isFloat ? !isa<FloatImmediateNode>(factor) || !isa<FloatImmediateNode>(term)
              : !isa<IntImmediateNode>(factor) || !isa<IntImmediateNode>(term))
    return;
  if (!haveMatchingLanes(*factor, *term, isFloat)) return;

  NodeGraph* graph = mul.getGraph();
  MadNode* mad = MadNode::create(graph, opcode, add->getOutputType(0), mul.getLocation());
  copyWriteMask(*mad, mul);
  mad->setInput(mad->getPassThroughIndex(), mul.getInputRef(mul.getPassThroughIndex()));
  mad->setInput(0, add->getInputRef(1 - j));
  OperandModifiers value = add->getModifiers(1 - j);
  OperandModifiers first;
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    first.swizzle[lane] = value.swizzle[sum.swizzle[lane] & 3];
  first.absolute = value.absolute;
  first.negate = value.negate ^ sum.negate;
  mad->setModifiers(0, first);

  OperandModifiers scale = mul.getModifiers(1 - a);
  OperandModifiers constant = add->getModifiers(j);
  SourceLocation location = factor->getLocation();
  Node* newFactor = nullptr;
  Node* newAddend = nullptr;
  if (isFloat) {
    auto* k = cast<FloatImmediateNode>(factor);
    auto* c = cast<FloatImmediateNode>(term);
    auto* kOut = FloatImmediateNode::create(graph, k->getResultType(), location);
    auto* pOut = FloatImmediateNode::create(graph, c->getResultType(), location);
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      FloatConstant kLane = k->getLane(scale.swizzle[lane] & 3);
      applyModifiers(kLane, scale.absolute != 0, scale.negate != 0);
      kOut->getLane(lane) = kLane;
      FloatConstant cLane = c->getLane(constant.swizzle[sum.swizzle[lane] & 3] & 3);
      applyModifiers(cLane, constant.absolute != 0, constant.negate != 0);
      FloatConstant product;
      product.initFromDouble(kLane.kind, kLane.toDouble() * cLane.toDouble());
      applyModifiers(product, false, sum.negate != 0);
      pOut->getLane(lane) = product;
    }
    newFactor = kOut;
    newAddend = pOut;
  } else {
    auto* k = cast<IntImmediateNode>(factor);
    auto* c = cast<IntImmediateNode>(term);
    auto* kOut = IntImmediateNode::create(graph, k->getResultType(), location);
    auto* pOut = IntImmediateNode::create(graph, c->getResultType(), location);
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      IntegerConstant kLane = k->getLane(scale.swizzle[lane] & 3);
      if (shift) kLane.assign(kLane.width, 1u << (kLane.value < 31 ? kLane.value : 31));
      applyModifiers(kLane, scale.absolute != 0, scale.negate != 0);
      kOut->getLane(lane) = kLane;
      IntegerConstant cLane = c->getLane(constant.swizzle[sum.swizzle[lane] & 3] & 3);
      applyModifiers(cLane, constant.absolute != 0, constant.negate != 0);
      IntegerConstant product;
      product.assign(kLane.width, kLane.value * cLane.value);
      applyModifiers(product, false, sum.negate != 0);
      pOut->getLane(lane) = product;
    }
    newFactor = kOut;
    newAddend = pOut;
  }
  mad->setInput(1, newFactor);
  mad->setInput(2, newAddend);

  mul.replaceUsesOfOutput(0, mad);
  retireNode(&mul, work);
  retireNode(add, work);
  // One immediate may be both the factor and the term; it goes once.
  bool same = factor == term;
  retireNode(factor, work);
  if (!same) retireNode(term, work);

  if (isa<FloatImmediateNode>(mad->getInputNode(0))) swapOperands01(*mad);
}

}  // namespace vorna
