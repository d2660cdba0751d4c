// Known-bits analysis of the target bitwise nodes and removal of the And and Or nodes it
// proves redundant.
#include "target/OptimizeBitwiseOpsTransform.h"

#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna {
namespace {

// The low bits a special register can set; every other bit reads as zero.
std::uint32_t getSpecialRegisterWidth(SpecialRegister reg) {
  // A width of 64 means that nothing is known; knownBitsOfLeaf then leaves every bit open.
  switch (reg) {
    case SpecialRegister::CORE_NUMBER:
    case SpecialRegister::PIPE_NUMBER: return 2;
    case SpecialRegister::TILE_XY: return 16;
    case SpecialRegister::IN_TILE_X:
    case SpecialRegister::IN_TILE_Y: return 5;
    case SpecialRegister::BACKFACE_CONTROL: return 1;
    default: return 64;
  }
}

KnownBits knownBitsOfImmediate(const IntImmediateNode& immediate) {
  // Bits start open and are closed one at a time, so those past the type's width, or past bit 31,
  // stay open. With 16-bit lanes, bit 17 of the packed value is bit 1 of lane 1.
  KnownBits bits = KnownBits::allOpen();
  NodeValueType type = immediate.getOutputType(0);
  std::uint32_t width = getNodeTypeBitWidth(type);
  std::uint32_t laneWidth = getNodeTypeBitWidth(getScalarNodeType(type));
  if (width == 0 || laneWidth == 0) return bits;
  if (width > 32) width = 32;
  for (std::uint32_t bit = 0; bit < width; ++bit) {
    std::uint32_t lane = bit / laneWidth;
    if (lane >= 4) break;
    std::uint64_t mask = std::uint64_t{1} << bit;
    bits.openMask &= ~mask;
    if ((immediate.getLane(lane).value >> (bit % laneWidth)) & 1) bits.value |= mask;
  }
  return bits;
}

KnownBits combineBitwise(const TargetBitwiseNode& node, KnownBits a, KnownBits b) {
  // Only the value is inverted, since an unknown bit is just as unknown after inversion. The
  // operands are copies, so the memo's entries keep the bits of the node itself.
  if (node.invertsSecondInput()) b.value = ~b.value;
  KnownBits result;
  switch (node.getOpcode()) {
    case TargetOp::AND:
      result.value = a.value & b.value;
      // A known zero on either side settles an And bit whatever the other side holds. If the low
      // four bits of a are open and those of b are known to be 0011, only the low two stay open
      // and the next two are known zero. For Or, a known one settles the bit in the same way.
      result.openMask = (b.openMask & a.value) | (a.openMask & b.value) | (a.openMask & b.openMask);
      return result;
    case TargetOp::OR:
      result.value = a.value | b.value;
      result.openMask =
          (b.openMask & ~a.value) | (a.openMask & ~b.value) | (a.openMask & b.openMask);
      return result;
    case TargetOp::XOR:
      result.value = a.value ^ b.value;
      result.openMask = a.openMask | b.openMask;
      return result;
    // Nothing is carried through these four, even when both operands are fully known.
    case TargetOp::SHL:
    case TargetOp::ASR:
    case TargetOp::SHR:
    case TargetOp::RLP: return KnownBits::allOpen();
    case TargetOp::NOT:
      result.value = ~a.value;
      result.openMask = a.openMask;
      return result;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The inputs whose bits a node's bits are made of: both inputs of a bitwise operation
// (one for Not), the one input of an alias, none for anything else.
std::uint32_t countBitSources(const Node& node) {
  if (isa<TargetBitwiseNode>(&node)) return node.getInputCount() >= 2 ? 2 : 1;
  if (isa<RegAlias>(&node) || isa<AliasNode>(&node)) return 1;
  return 0;
}

KnownBits knownBitsOfLeaf(const Node& node) {
  if (const auto* read = dyn_cast<SpecialRegisterReadNode>(&node)) {
    std::uint32_t width = getSpecialRegisterWidth(read->getRegister());
    KnownBits bits;
    bits.value = 0;
    // A width of 5 gives the open mask 0x1F with all higher bits known zero. Width 64 is handled
    // apart because shifting a 64-bit value by 64 is undefined.
    bits.openMask = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    return bits;
  }
  if (const auto* immediate = dyn_cast<IntImmediateNode>(&node)) return knownBitsOfImmediate(*immediate);
  return KnownBits::allOpen();
}

}  // namespace

void createOptimizeBitwiseOpsTransform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeBitwiseOpsTransform>());
}

KnownBits computeKnownBits(NodeRef ref, KnownBitsMemo* memo) {
  checkInternal(ref.node != nullptr);
  KnownBitsMemo local;
  if (memo == nullptr) memo = &local;
  // Long chains of bitwise operations are walked with a stack of their own; a node is
  // finished once the bits of all its sources are known.
  InlineVector<Node*, 16> stack;
  stack.push_back(ref.node);
  while (!stack.empty()) {
    Node* node = stack.back();
    // A node can be on the stack twice when two consumers share it; the later visit finds the
    // answer in the memo and just drops the entry.
    if (memo->count(node->getId()) != 0) {
      stack.pop_back();
      continue;
    }
    std::uint32_t sources = countBitSources(*node);
    bool ready = true;
    // A node with an unfinished source stays on the stack below it and is looked at again later.
    // This ends only if the chain of bitwise nodes and aliases has no cycle.
    for (std::uint32_t i = 0; i < sources; ++i) {
      Node* producer = node->getInputNode(i);
      if (producer != nullptr && memo->count(producer->getId()) == 0) {
        stack.push_back(producer);
        ready = false;
      }
    }
    if (!ready) continue;
    stack.pop_back();
    // Both operands start fully open, which is what remains for a missing input and for the second
    // operand of a one-input node.
    KnownBits operands[2];
    for (std::uint32_t i = 0; i < sources; ++i)
      if (Node* producer = node->getInputNode(i)) operands[i] = memo->find(producer->getId())->second;
    KnownBits bits;
    if (const auto* bitwise = dyn_cast<TargetBitwiseNode>(node))
      bits = combineBitwise(*bitwise, operands[0], operands[1]);
    else if (sources == 1)
      bits = operands[0];
    else
      bits = knownBitsOfLeaf(*node);
    memo->emplace(node->getId(), bits);
  }
  return memo->find(ref.node->getId())->second;
}

bool OptimizeBitwiseOpsTransform::run(NodeGraph& graph) {
  // The nodes are collected before any is simplified, because simplifyAndOr destroys the node it
  // replaces and so changes the map walked here.
  InlineVector<TargetBitwiseNode*, 16> nodes;
  for (const auto& entry : graph.getNodes())
    if (auto* bitwise = dyn_cast<TargetBitwiseNode>(entry.second)) nodes.push_back(bitwise);
  // Removing a node hands its users bits equal to those of the input that replaces it,
  // so the answers stay good for the whole run.
  KnownBitsMemo memo;
  for (TargetBitwiseNode* node : nodes)
    if (node->getOpcode() == TargetOp::AND || node->getOpcode() == TargetOp::OR)
      simplifyAndOr(*node, &memo);
  return true;
}

bool OptimizeBitwiseOpsTransform::simplifyAndOr(TargetBitwiseNode& node, KnownBitsMemo* memo) {
  if (node.getInputCount() < 2) return false;
  NodeRef first = node.getInputRef(0);
  NodeRef second = node.getInputRef(1);
  KnownBits a = first ? computeKnownBits(first, memo) : KnownBits::allOpen();
  KnownBits b = second ? computeKnownBits(second, memo) : KnownBits::allOpen();
  if (node.invertsSecondInput()) b.value = ~b.value;
  // Each bit must be known on at least one side. This is why the open masks below need no term for
  // bits open in both, and why a missing input can pass only if the other one is fully known.
  if ((a.openMask & b.openMask) != 0) return false;

  KnownBits result;
  if (node.getOpcode() == TargetOp::AND) {
    result.value = a.value & b.value;
    result.openMask = (a.value & b.openMask) | (b.value & a.openMask);
  } else {
    result.value = a.value | b.value;
    result.openMask = (b.openMask & ~a.value) | (a.openMask & ~b.value);
  }

  // Equal open masks do prove equality here: where an input is open the other is known, and the
  // result stays open only if that known bit is 1 for And or 0 for Or, which passes the input
  // through. TILE_XY And 0xFFFF leaves mask 0xFFFF and value 0, the same as the register, so the
  // read replaces the And. With 0x00FF the mask shrinks to 0xFF and the node stays.
  NodeRef replacement;
  if (first && result.openMask == a.openMask && ((result.value ^ a.value) & ~a.openMask) == 0)
    replacement = first;
  else if (second && !node.invertsSecondInput() && result.openMask == b.openMask &&
           ((result.value ^ b.value) & ~b.openMask) == 0)
    replacement = second;
  if (!replacement) return false;
  // The users have to be moved to the replacement before the node is destroyed.
  node.replaceUsesOfOutput(0, replacement);
  node.destroy();
  return true;
}

}  // namespace vorna
