// Special moves in place of constant lanes of float vector moves, adds and multiplies.
#include "target/SwizzleMoveNodesTransform.h"

#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/TargetAluNodes.h"

namespace vorna {
namespace {

// Rewrites target nodes so that lanes holding 0, 1, 2 or one half come from a special move instead
// of a loaded constant or a pass-through value. run first turns moves with constant pass-through
// lanes into special moves, then puts a neutral element into the unwritten lanes of masked adds
// and multiplies. Both steps work lane by lane through write masks, swizzles and modifiers, and
// the lane classification behind the first step recurses through chains of moves. Only nodes whose
// result has one of the float vector types accepted here are considered.
bool hasSpecialSwizzleType(const Node& node) {
  NodeValueType type = node.getOutputType(0);
  return type == NodeValueType::V2F16 || type == NodeValueType::V4F16 ||
         type == NodeValueType::V4F32;
}

std::uint32_t getLaneCount(const Node& node) {
  return node.getOutputType(0) == NodeValueType::V2F16 ? 2 : 4;
}

bool isVMov(const Node* node) {
  return node != nullptr && node->getOpcode() == TargetOp::VMOV && isa<OperationNode>(node);
}

bool isOperandInput(const Node& node, std::uint32_t input) {
  const auto* operation = dyn_cast<OperationNode>(&node);
  return operation != nullptr && input < operation->getOperandCount();
}

// Each candidate is converted to the constant's own float kind first, so both sides of the
// comparison have gone through the same format. Minus zero compares equal to 0.0 and gives ZERO;
// NaN, 3.0 or -1.0 match nothing and give OPERAND.
MovSpecialLane classifyConstant(const FloatConstant& value) {
  struct Candidate {
    double number;
    MovSpecialLane code;
  };
  static constexpr Candidate CANDIDATES[] = {{0.0, MovSpecialLane::ZERO},
                                             {1.0, MovSpecialLane::ONE},
                                             {0.5, MovSpecialLane::HALF},
                                             {2.0, MovSpecialLane::TWO}};
  double number = value.toDouble();
  for (const Candidate& candidate : CANDIDATES) {
    FloatConstant constant;
    constant.initFromDouble(value.kind, candidate.number);
    if (number == constant.toDouble()) return candidate.code;
  }
  return MovSpecialLane::OPERAND;
}

// The machine applies an operand's negation to the constant lanes too: only zero keeps
// its value under it.
MovSpecialLane negateConstant(MovSpecialLane code, bool negate) {
  // ONE under a negation would be -1, which has no code, so it becomes OPERAND. OPERAND stays
  // OPERAND, even where a second negation would turn -1 back into 1.
  return negate && code != MovSpecialLane::ZERO ? MovSpecialLane::OPERAND : code;
}

}  // namespace

void createGenerateSpecialSwizzleTransform(NodeTransformRef& out) {
  out.reset(makeObject<GenerateSpecialSwizzleTransform>());
}

// Walks up the producers of a connected input until it meets an immediate or a producer it can't
// see through. The caller passes the lane after applying its own swizzle; the input's modifiers
// are applied here. Only negation has to be carried through nested moves, because the four
// constants are zero or positive and an absolute value leaves them alone.
MovSpecialLane classifySpecialLane(const Node& node, std::uint32_t input, std::uint32_t lane) {
  const Node* producer = node.getInputNode(input);
  checkInternal(producer != nullptr);
  lane &= 3;
  bool operand = isOperandInput(node, input);
  // What a nested move holds is read through this node's modifiers as well.
  bool negate = operand && cast<OperationNode>(&node)->isNegated(input);
  if (const auto* immediate = dyn_cast<FloatImmediateNode>(producer)) {
    FloatConstant value = immediate->getLane(lane);
    if (operand) {
      const auto* reader = cast<OperationNode>(&node);
      // The absolute value comes before the negation: an immediate of -2 with both set becomes 2,
      // then -2, and ends as OPERAND, while -2 with the negation alone becomes 2 and gives TWO.
      if (reader->isAbsolute(input) && value.isNegative())
        value.initFromDouble(value.kind, -value.toDouble());
      if (reader->isNegated(input)) value.initFromDouble(value.kind, -value.toDouble());
    }
    return classifyConstant(value);
  }
  if (isVMov(producer) && isa<VectorAluNode>(producer)) {
    const auto* move = cast<OperationNode>(producer);
    // A written lane reads the move's operand through its swizzle; an unwritten one keeps the same
    // lane of the pass-through, and without a pass-through nothing is known about it.
    if (move->isLaneWritten(0, lane))
      return negateConstant(classifySpecialLane(*move, 0, move->getSwizzleLane(0, lane)), negate);
    if (move->isInputConnected(move->getPassThroughIndex()))
      return negateConstant(classifySpecialLane(*move, move->getPassThroughIndex(), lane), negate);
    return MovSpecialLane::OPERAND;
  }
  if (const auto* special = dyn_cast<MovSpecialNode>(producer)) {
    if (special->isLaneWritten(0, lane)) {
      MovSpecialLane code = special->getLaneSource(lane);
      // For OPERAND the recursive call already applies this special move's own negation, so it is
      // applied by hand only to a constant held in the node.
      if (code == MovSpecialLane::OPERAND)
        code = classifySpecialLane(*special, 0, special->getSwizzleLane(0, lane));
      else
        code = negateConstant(code, special->isNegated(0));
      return negateConstant(code, negate);
    }
    if (special->isInputConnected(special->getPassThroughIndex()))
      return negateConstant(
          classifySpecialLane(*special, special->getPassThroughIndex(), lane), negate);
    return MovSpecialLane::OPERAND;
  }
  return MovSpecialLane::OPERAND;
}

NodeRef skipPlainVMov(NodeRef ref) {
  while (isVMov(ref.node)) {
    auto* move = cast<OperationNode>(ref.node);
    // A connected pass-through ends the walk because some lanes may then come from a value other
    // than the operand.
    if (!move->isOperandUnmodified(0) || move->isInputConnected(move->getPassThroughIndex()))
      break;
    ref = move->getInputRef(0);
  }
  return ref;
}

bool GenerateSpecialSwizzleTransform::run(NodeGraph& graph) {
  // Ids are collected before any rewriting because merging creates and destroys nodes, which must
  // not happen while the graph's nodes are being walked. Each id is looked up again in case its
  // node is gone by then.
  Vector<std::uint32_t> moves;
  for (const auto& [id, node] : graph.getNodes())
    if (isVMov(node) && hasSpecialSwizzleType(*node)) moves.push_back(id);
  for (std::uint32_t id : moves)
    if (Node* node = graph.findNode(id)) mergeSpecialLanes(*cast<OperationNode>(node));

  Vector<std::uint32_t> arithmetic;
  for (const auto& [id, node] : graph.getNodes())
    if ((node->getOpcode() == TargetOp::VADD || node->getOpcode() == TargetOp::VMUL) &&
        isa<OperationNode>(node) && hasSpecialSwizzleType(*node))
      arithmetic.push_back(id);
  for (std::uint32_t id : arithmetic)
    if (Node* node = graph.findNode(id)) fillIdentityLanes(*cast<OperationNode>(node));
  return true;
}

bool GenerateSpecialSwizzleTransform::mergeSpecialLanes(OperationNode& node) {
  // The special move copies float lanes; a VMov that converts integers or normalises
  // does more than that.
  if (auto* vector = dyn_cast<VectorAluNode>(&node))
    if (vector->isNormalizing() || !isFloatNodeType(vector->getOperandType(0))) return false;
  const std::uint32_t passThrough = node.getPassThroughIndex();
  const std::uint32_t laneCount = getLaneCount(node);
  auto comesFrom = [&](std::uint32_t lane) -> std::uint32_t {
    return node.isLaneWritten(0, lane) ? 0 : passThrough;
  };

  std::uint32_t side = 0;
  bool chosen = false;
  MovSpecialLane codes[4] = {};
  // The operand is tried first, so a move whose written lanes are all constants selects it and is
  // then left alone, even if its pass-through is constant too.
  for (std::uint32_t candidate : {0u, passThrough}) {
    if (!node.isInputConnected(candidate)) continue;
    // Without this flag an input that supplies no lane at all would pass as all constants.
    bool any = false;
    bool all = true;
    for (std::uint32_t lane = 0; lane < laneCount; ++lane) {
      if (comesFrom(lane) != candidate) continue;
      any = true;
      std::uint32_t read = candidate == 0 ? node.getSwizzleLane(0, lane) : lane;
      codes[lane] = classifySpecialLane(node, candidate, read);
      if (codes[lane] == MovSpecialLane::OPERAND) {
        all = false;
        break;
      }
    }
    if (any && all) {
      side = candidate;
      chosen = true;
      break;
    }
  }
  if (!chosen) return false;
  // Constants written through the operand stay a move of constants into the pass-through
  // value: the back end folds such writes into the value's readers, where a special move
  // would be one more whole-vector copy of the value (measured: never smaller code).
  if (side == 0) return false;
  const std::uint32_t other = side == 0 ? passThrough : 0;
  // The operand's negation would reach the constant lanes as well.
  if (other == 0 && node.isNegated(0))
    for (std::uint32_t lane = 0; lane < laneCount; ++lane)
      if (comesFrom(lane) == side && codes[lane] != MovSpecialLane::ZERO) return false;

  NodeGraph* graph = node.getGraph();
  MovSpecialNode* special = MovSpecialNode::create(graph, node.getInputType(0),
                                                   node.getOutputType(0), node.getLocation());
  // Starting with no lane written keeps z and w of a V2F16 off, as well as lanes whose source
  // isn't connected. For example, a four-lane move that writes x and y with swizzle y, x over a
  // pass-through of (5, 5, 0, 1) gives a special move of y, x, 0, 1.
  special->setWriteMask(0, false, false, false, false);
  for (std::uint32_t lane = 0; lane < laneCount; ++lane) {
    if (comesFrom(lane) == side) {
      special->setLaneWritten(0, lane, true);
      special->setLaneSource(lane, codes[lane]);
      continue;
    }
    if (!node.isInputConnected(other)) continue;
    special->setLaneWritten(0, lane, true);
    if (other == 0) special->setSwizzleLane(0, lane, node.getSwizzleLane(0, lane));
  }
  special->setInput(0, node.getInputRef(other));
  if (other == 0) {
    special->setAbsolute(0, node.isAbsolute(0));
    special->setNegate(0, node.isNegated(0));
  }
  node.replaceUsesOfOutput(0, special);

  // The constant is fetched while the node still has its inputs, and tested for removal only after
  // the node, one of its readers, is destroyed.
  Node* constant = node.getInputNode(side);
  if (!isa<FloatImmediateNode>(constant)) constant = node.getInputNode(passThrough);
  if (!isa<FloatImmediateNode>(constant)) constant = nullptr;
  node.destroy();
  if (constant != nullptr && constant->isRemovable()) constant->destroy();

  // MovSpecialNode::validate requires a connected operand even when no lane takes its value from
  // one.
  if (!special->isInputConnected(0))
    special->setInput(0, UninitializedNode::create(graph, special->getOutputType(0)));
  return true;
}

// A VADD writing x and y of a + b, with a as pass-through too, becomes a + m where m is (b.x, b.y,
// 0, 0). Lanes z and w then compute a.z + 0 and a.w + 0, so the pass-through can go. The checks
// that return false come before the first change to the node.
bool GenerateSpecialSwizzleTransform::fillIdentityLanes(OperationNode& node) {
  const std::uint32_t passThrough = node.getPassThroughIndex();
  NodeRef kept = skipPlainVMov(node.getInputRef(passThrough));
  if (!kept) return false;
  std::uint32_t k;
  if (node.getInputRef(0) == kept)
    k = 0;
  else if (node.getInputRef(1) == kept)
    k = 1;
  else
    return false;
  const std::uint32_t j = 1 - k;
  const bool multiply = node.getOpcode() == TargetOp::VMUL;
  // The kept lanes must arrive unchanged, so operand k may carry no absolute value or negation;
  // its swizzle doesn't matter because it is rewritten below. A negation on the other operand of a
  // multiply would suggest a neutral lane of -1, while an add's 0 is unaffected.
  if (node.isAbsolute(k) || node.isNegated(k) || (multiply && node.isNegated(j))) return false;

  const std::uint32_t laneCount = getLaneCount(node);
  NodeValueType resultType = node.getOutputType(0);
  if (j == 1) {
    if (auto* vector = dyn_cast<VectorAluNode>(&node)) resultType = vector->getOperandType(0);
  }
  MovSpecialNode* special =
      MovSpecialNode::create(node.getGraph(), node.getInputType(j), resultType, node.getLocation());
  if (laneCount == 2) special->setWriteMask(0, true, true, false, false);
  const MovSpecialLane neutral = multiply ? MovSpecialLane::ONE : MovSpecialLane::ZERO;
  for (std::uint32_t lane = 0; lane < laneCount; ++lane)
    special->setLaneSource(lane, node.isLaneWritten(0, lane) ? MovSpecialLane::OPERAND : neutral);
  special->setInput(0, node.getInputRef(j));
  // The modifiers travel with the input to the special move. Resetting them on the node afterwards
  // keeps a swizzle or negation from being applied twice.
  special->setModifiers(0, node.getModifiers(j));

  node.setModifiers(j, OperandModifiers());
  node.setInput(j, special);
  node.setInput(passThrough, nullptr);
  for (std::uint32_t lane = 0; lane < laneCount; ++lane) {
    if (node.isLaneWritten(0, lane)) continue;
    node.setLaneWritten(0, lane, true);
    // A pass-through lane keeps its position, so operand k has to read that same lane here,
    // whatever its swizzle held before.
    node.setSwizzleLane(k, lane, static_cast<std::uint8_t>(lane));
  }
  return true;
}

}  // namespace vorna
