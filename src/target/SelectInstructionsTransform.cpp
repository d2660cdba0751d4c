// "select instructions (t)": the worklist, and the selection of arithmetic, bitwise, move,
// conversion, compare and conditional-move nodes.
#include "target/SelectInstructionsTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/TextureNode.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/FatalError.h"
#include "target/BlendNodes.h"
#include "target/PackConversions.h"
#include "target/SelectionHelpers.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna {

using T = NodeValueType;

namespace {

// Returns 0 for an opcode without a float machine form. selectOperationNode tests for that before
// it calls selectFloatOperation. A new entry also needs a target node with the same number of
// operands, or a special case like the one for VFRC.
NodeOpcode getFloatTargetOpcode(NodeOpcode opcode) {
  switch (opcode) {
    case NodeOp::FMOV: return TargetOp::VMOV;
    case NodeOp::FDDX: return TargetOp::VDSX;
    case NodeOp::FDDY: return TargetOp::VDSY;
    case NodeOp::FEXP2: return TargetOp::VEXP2;
    case NodeOp::FFRC: return TargetOp::VFRC;
    case NodeOp::FLOG2: return TargetOp::VLOG2;
    case NodeOp::FRCP: return TargetOp::VRCP;
    case NodeOp::FRSQ: return TargetOp::VRSQ;
    case NodeOp::FADD: return TargetOp::VADD;
    case NodeOp::FMUL: return TargetOp::VMUL;
    case NodeOp::FMIN: return TargetOp::VMIN;
    case NodeOp::FMAX: return TargetOp::VMAX;
    case NodeOp::FDOT2: return TargetOp::VDP2;
    case NodeOp::FDOT3: return TargetOp::VDP3;
    case NodeOp::FDOT4: return TargetOp::VDP;
    case NodeOp::FMAD: return TargetOp::VMAD;
    default: return 0;
  }
}

// The operations whose machine form reads one source lane for every lane it writes.
bool readsOneSourceLane(NodeOpcode opcode) {
  return opcode == TargetOp::VEXP2 || opcode == TargetOp::VLOG2 || opcode == TargetOp::VRCP ||
         opcode == TargetOp::VRSQ;
}

// There is no default case: a value outside the enumeration runs past the switch into the fatal
// error.
TestCondition getTestCondition(IrCompareCondition condition) {
  switch (condition) {
    case IrCompareCondition::EQ: return TestCondition::EQ;
    case IrCompareCondition::NE: return TestCondition::NEQ;
    case IrCompareCondition::LT: return TestCondition::LT;
    case IrCompareCondition::GT: return TestCondition::GT;
    case IrCompareCondition::LE: return TestCondition::LTE;
    case IrCompareCondition::GE: return TestCondition::GTE;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

bool isFourLaneType(NodeValueType type) { return getNodeTypeLaneCount(type) == 4; }

}  // namespace

// ---- The transform ----

void createSelectInstructionsTransform(NodeTransformRef& out,
                                       const ProgramResourceQueries* resources,
                                       bool useVmovForF16ToF32) {
  out.reset(makeObject<SelectInstructionsTransform>(resources, useVmovForF16ToF32));
}

// The way into the worklist, both for the first walk over the graph and for generic nodes that
// selection creates. The node kinds accepted here must match those select() handles: one it does
// not know is fatal there, and one missing here would stay generic.
void SelectInstructionsTransform::enqueue(Node* node) {
  checkInternal(node != nullptr);
  NodeOpcode opcode = node->getOpcode();
  if (opcode == NodeOp::FMOV || opcode == NodeOp::IMOV) {
    T type = node->getOutputType(0);
    T widened;
    // Moves are widened to the type of a whole register, because the four-lane checks in the
    // selectors would reject a narrower one. A single I16 becomes V2I16, while I32 already fills
    // its register and stays. Four lanes of 16-bit or 32-bit integers are refused.
    switch (type) {
      case T::I16:
      case T::V2I16:
        widened = T::V2I16;
        break;
      case T::I32:
        widened = T::I32;
        break;
      case T::V4I16:
      case T::V4I32:
        raiseFatalError(FATAL_INTERNAL_ERROR);
      default:
        widened = getFullVectorNodeType(type);
        break;
    }
    if (widened != type) node->setOutputType(0, widened);
  }
  if (isa<UnaryNode>(node) || isa<BinaryNode>(node) || isa<MadNode>(node) ||
      isa<BitwiseNode>(node) || isa<CompareNode>(node) || isa<TextureNode>(node) ||
      isa<CmovNode>(node) || isa<ConvertNode>(node) || isa<WriteVariableNode>(node) ||
      isa<MemoryNode>(node))
    worklist_.insert(node->getId(), node->getId());
}

bool SelectInstructionsTransform::run(NodeGraph& graph) {
  graph_ = &graph;
  worklist_.clear();
  // Enqueueing only retypes moves, so the node set does not change under the walk.
  for (const auto& entry : graph.getNodes()) enqueue(entry.second);
  // Selecting a node may add others, such as folded modifiers or merges, so the loop runs until
  // the list is empty. The list keeps ids and not pointers, because a node may be destroyed while
  // its id still waits; findNode then finds nothing and the id is skipped.
  while (!worklist_.empty()) {
    std::uint32_t id = worklist_.takeFirst();
    if (Node* node = graph.findNode(id)) select(node);
  }
  // The graph is borrowed for one run, and the selectors reach it through graph(), so none of them
  // may be called outside this loop.
  graph_ = nullptr;
  return true;
}

void SelectInstructionsTransform::select(Node* node) {
  if (auto* arithmetic = dyn_cast<ArithmeticNode>(node);
      arithmetic != nullptr && (isa<UnaryNode>(node) || isa<BinaryNode>(node) || isa<MadNode>(node)))
    return selectOperationNode(arithmetic);
  if (auto* bitwise = dyn_cast<BitwiseNode>(node)) return selectBitwiseOperation(bitwise);
  if (auto* conversion = dyn_cast<ConvertNode>(node)) return selectConversion(conversion);
  // The type of the operands decides here, not that of the result. Fixed-point compares take the
  // integer path, since they use a subtract node like the bytes do.
  if (auto* compare = dyn_cast<CompareNode>(node)) {
    switch (getScalarNodeType(compare->getOperandType())) {
      case T::I8:
      case T::I16:
      case T::I32:
      case T::X10:
        return selectIntegerCompare(compare);
      case T::F16:
      case T::F32:
        return selectFloatCompare(compare);
      default:
        raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  if (auto* cmov = dyn_cast<CmovNode>(node)) {
    T lane = getScalarNodeType(cmov->getOutputType(0));
    checkInternal(lane == T::F16 || lane == T::F32);
    return selectFloatCmov(cmov);
  }
  if (auto* texture = dyn_cast<TextureNode>(node)) return selectTextureRead(texture);
  if (auto* write = dyn_cast<WriteVariableNode>(node)) return selectClipDistanceWrite(write);
  // Memory nodes are enqueued by their common base class, so one that is neither a load nor a
  // store falls through to the fatal error.
  if (auto* load = dyn_cast<MemLoadNode>(node)) return selectMemoryLoad(load);
  if (auto* store = dyn_cast<MemStoreNode>(node)) return selectMemoryStore(store);
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Redirects output 0 only; readers of another output have to be moved separately, as
// selectMemoryStore does for the chain. The node is gone afterwards, so whatever is still needed
// from it must be read before this call.
void SelectInstructionsTransform::replace(Node* node, NodeRef result) {
  node->replaceUsesOfOutput(0, result);
  node->destroy();
}

// Moves the operand's modifiers into a node of their own, which then goes through the worklist
// itself. Callers must fetch the operand with getInputRef after this call, or they would connect
// the value without its modifiers.
void SelectInstructionsTransform::foldOperand(OperationNode* node, std::uint32_t operand) {
  enqueue(node->foldOperandModifiers(operand, true, true, true));
}

// ---- Arithmetic ----

void SelectInstructionsTransform::selectOperationNode(ArithmeticNode* node) {
  // A local copy that may be changed below while the node keeps its own opcode. The integer
  // selectors therefore receive it as a parameter, whereas selectFloatOperation and
  // selectBlendArithmetic read the node.
  NodeOpcode opcode = node->getOpcode();
  T lane = getScalarNodeType(node->getOutputType(0));
  // The low half of a product does not depend on the signs, and only the low half is kept;
  // on bytes, which only the unsigned multiply-add computes, that holds for a sum with it too.
  if (opcode == NodeOp::ISMUL && (lane == T::I8 || lane == T::I16 || lane == T::I32))
    opcode = NodeOp::IUMUL;
  // For example, -1 x 2 + 5 on unsigned bytes is 255 x 2 + 5 = 515, whose low byte is 3, the
  // signed result. Wider lanes keep ISMAD, as their selectors accept it.
  if (opcode == NodeOp::ISMAD && lane == T::I8) opcode = NodeOp::IUMAD;
  // A break from this switch leads to the fatal error below, so an opcode that has no selection
  // for its lane type cannot stay in the graph unnoticed.
  switch (lane) {
    case T::F16:
    case T::F32:
      if (getFloatTargetOpcode(opcode) != 0) return selectFloatOperation(node);
      break;
    case T::I8:
      if (opcode == NodeOp::IUMIN || opcode == NodeOp::IUMAX) return selectBlendArithmetic(node);
      if (opcode == NodeOp::IADD || opcode == NodeOp::IUMUL || opcode == NodeOp::IUMAD)
        return selectByteArithmetic(node, opcode);
      if (opcode == NodeOp::IMOV) return selectByteOrFixedMove(cast<UnaryNode>(node));
      break;
    case T::I16:
    case T::I32:
      if (opcode == NodeOp::IADD || opcode == NodeOp::IUMUL || opcode == NodeOp::IUMAD ||
          opcode == NodeOp::ISMAD)
        return lane == T::I16 ? selectShortArithmetic(node, opcode)
                              : selectWordArithmetic(node, opcode);
      if (opcode == NodeOp::IMOV)
        return lane == T::I16 ? selectShortMove(cast<UnaryNode>(node))
                              : selectWordMove(cast<UnaryNode>(node));
      break;
    case T::X10:
      if (opcode == NodeOp::FMOV) return selectByteOrFixedMove(cast<UnaryNode>(node));
      // Fixed-point arithmetic is done by blend operations. These four are the ones
      // selectBlendArithmetic can express on X10; a multiply-add, for one, is not.
      if (opcode == NodeOp::FADD || opcode == NodeOp::FMUL || opcode == NodeOp::FMIN ||
          opcode == NodeOp::FMAX)
        return selectBlendArithmetic(node);
      break;
    default:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

void SelectInstructionsTransform::selectFloatOperation(ArithmeticNode* node) {
  NodeOpcode opcode = getFloatTargetOpcode(node->getOpcode());
  checkInternal(opcode != 0);
  T type = node->getOutputType(0);
  checkInternal(isFourLaneType(type));
  SourceLocation location = node->getLocation();
  NodeRef passThrough = getPassThrough(node);

  if (readsOneSourceLane(opcode)) {
    // One node per distinct source lane, each writing the lanes that read it.
    OperandModifiers modifiers = node->getModifiers(0);
    // The nodes form a chain through their pass-through inputs: the first takes the old node's
    // pass-through, each later one the result so far. An FRCP with swizzle (x, x, y, y) and a full
    // mask gives one node that writes lanes 0 and 1 from x, then one that writes lanes 2 and 3
    // from y and keeps the first two.
    NodeRef result = passThrough;
    bool made[4] = {false, false, false, false};
    for (std::uint32_t j = 0; j < 4; ++j) {
      if (!node->isLaneWritten(0, j)) continue;
      std::uint8_t source = modifiers.swizzle[j] & 3;
      if (made[source]) continue;
      // Marks the source lane, not the written one. The node made for it also covers the later
      // lanes that read the same source, so those are skipped when the loop reaches them.
      made[source] = true;
      VectorAluNode* alu = VectorAluNode::createUniform(&graph(), opcode, type, location);
      alu->setInput(0, node->getInputRef(0));
      alu->setModifiers(0, OperandModifiers{{source, source, source, source}, modifiers.negate,
                                            modifiers.absolute});
      for (std::uint32_t k = 0; k < 4; ++k)
        alu->setLaneWritten(0, k, node->isLaneWritten(0, k) && (modifiers.swizzle[k] & 3) == source);
      alu->setInput(alu->getPassThroughIndex(), result);
      result = NodeRef(alu, 0);
    }
    // If no lane is written, no node has been made and the readers get the pass-through itself.
    return replace(node, result);
  }

  VectorAluNode* alu = VectorAluNode::createUniform(&graph(), opcode, type, location);
  // VFRC has two operands where FFRC has one, so the same source goes to both, with the same
  // modifiers. The general path would stop at its check of the operand counts.
  if (opcode == TargetOp::VFRC) {
    for (std::uint32_t k = 0; k < 2; ++k) {
      alu->setInput(k, node->getInputRef(0));
      alu->setModifiers(k, node->getModifiers(0));
    }
  } else {
    checkInternal(alu->getOperandCount() == node->getOperandCount());
    for (std::uint32_t k = 0; k < node->getOperandCount(); ++k) {
      alu->setInput(k, node->getInputRef(k));
      alu->setModifiers(k, node->getModifiers(k));
    }
  }
  // Lanes outside the copied mask take their value from this input, so mask and pass-through have
  // to be carried over together.
  alu->setInput(alu->getPassThroughIndex(), passThrough);
  copyWriteMask(alu, node);
  replace(node, NodeRef(alu, 0));
}

void SelectInstructionsTransform::selectBlendArithmetic(ArithmeticNode* node) {
  NodeOpcode opcode = node->getOpcode();
  bool subtract = false;
  for (std::uint32_t k = 0; k < 2; ++k) {
    // a + (-b) becomes the blend's own subtraction and saves a node. This works for the second
    // operand only, as the blend computes a - b, and only for a bare negation: with a magnitude or
    // a swizzle on top, the operand has to be folded like any other.
    if (opcode == NodeOp::FADD && k == 1 && node->isNegated(1) && !node->isAbsolute(1) &&
        node->hasIdentitySwizzle(1)) {
      subtract = true;
      node->setNegate(1, false);
      continue;
    }
    if (!node->isOperandUnmodified(k)) foldOperand(node, k);
  }
  T type = node->getOutputType(0);
  checkInternal(isFourLaneType(type));
  // Factor 0 multiplies by zero and its complement by one. The default is thus a x 1 combined with
  // b x 1. For FMUL the factors become 0 and source 1, so 0.5 times 0.25 is computed as 0.5 x 0 +
  // 0.25 x 0.5 = 0.125.
  std::uint32_t factor2 = 0;
  bool complement = true;
  BlendOperation operation = BlendOperation::ADD;
  switch (opcode) {
    case NodeOp::FADD:
      operation = subtract ? BlendOperation::SUBTRACT : BlendOperation::ADD;
      break;
    case NodeOp::FMUL:
      factor2 = BLEND_FACTOR_SRC1;
      complement = false;
      break;
    case NodeOp::FMIN:
    case NodeOp::IUMIN:
      operation = BlendOperation::MINIMUM;
      break;
    case NodeOp::FMAX:
    case NodeOp::IUMAX:
      operation = BlendOperation::MAXIMUM;
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The inputs are read only now, after the folding above has replaced operands that had
  // modifiers.
  SopWM* blend =
      SopWM::create(&graph(), type, type, 0, factor2, operation, type, node->getLocation());
  blend->setComplementFactor1(complement);
  blend->setComplementFactor2(complement);
  blend->setInput(0, node->getInputRef(0));
  blend->setInput(1, node->getInputRef(1));
  // The blend has a write mask, so it keeps the unwritten lanes from input 2 without the separate
  // merge that selectByteArithmetic needs.
  blend->setInput(2, getPassThrough(node));
  copyWriteMask(blend, node);
  replace(node, NodeRef(blend, 0));
}

void SelectInstructionsTransform::selectByteArithmetic(ArithmeticNode* node, NodeOpcode opcode) {
  for (std::uint32_t k = 0; k < node->getOperandCount(); ++k)
    if (!node->isOperandUnmodified(k)) foldOperand(node, k);
  checkInternal(node->getOutputType(0) == T::V4I8);
  SourceLocation location = node->getLocation();
  Ima8* ima = Ima8::create(&graph(), IMA8_SRC0, IMA8_SRC1, IMA8_SRC2, IMA8_SRC0_ALPHA, location);
  // The byte multiply-add computes input 0 + input 1 x input 2. A sum is therefore a + b x 1, a
  // product 0 + a x b, and a multiply-add has its addend, operand 2, moved to the front.
  NodeRef inputs[3];
  switch (opcode) {
    case NodeOp::IADD:
      inputs[0] = node->getInputRef(0);
      inputs[1] = node->getInputRef(1);
      inputs[2] = makeIntImmediate(graph(), T::V4I8, 8, 1, location);
      break;
    case NodeOp::IUMUL:
      inputs[0] = makeIntImmediate(graph(), T::V4I8, 8, 0, location);
      inputs[1] = node->getInputRef(0);
      inputs[2] = node->getInputRef(1);
      break;
    case NodeOp::IUMAD:
      inputs[0] = node->getInputRef(2);
      inputs[1] = node->getInputRef(0);
      inputs[2] = node->getInputRef(1);
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  for (std::uint32_t i = 0; i < 3; ++i) ima->setInput(i, inputs[i]);
  NodeRef result(ima, 0);
  NodeRef passThrough = getPassThrough(node);
  // The multiply-add is given no write mask, so a partial write needs a blend behind it. Without a
  // pass-through there is nothing to keep in the other lanes, and the result is used directly.
  if (passThrough && !writesEveryLane(node)) {
    // source 1 x 1 + source 2 x 0, written where the node writes.
    SopWM* merge =
        SopWM::create(&graph(), T::V4I8, T::V4I8, 0, 0, BlendOperation::ADD, T::V4I8, location);
    merge->setComplementFactor1(true);
    merge->setInput(0, result);
    // Source 2 is multiplied by zero, so its value does not matter; the result is simply connected
    // twice.
    merge->setInput(1, result);
    merge->setInput(2, passThrough);
    copyWriteMask(merge, node);
    result = NodeRef(merge, 0);
  }
  replace(node, result);
}

void SelectInstructionsTransform::selectShortArithmetic(ArithmeticNode* node, NodeOpcode opcode) {
  // Only source 2 of the multiply-add can be negated.
  std::uint32_t absorbable = opcode == NodeOp::IADD ? 1 : opcode == NodeOp::IUMUL ? 3 : 2;
  // absorbable is the operand that ends up in source 2: b of a + b, or the addend of a
  // multiply-add. For a product it is 3, which is past both operands, so every negation there is
  // folded.
  bool negate = false;
  for (std::uint32_t k = 0; k < node->getOperandCount(); ++k) {
    checkInternal(!node->isAbsolute(k));
    // The swizzle is tested first because folding takes a negation along with it. Setting negate
    // for the same operand as well would apply the sign twice.
    if (!node->hasIdentitySwizzle(k)) {
      foldOperand(node, k);
    } else if (node->isNegated(k)) {
      if (k == absorbable)
        negate = true;
      else
        foldOperand(node, k);
    }
  }
  SourceLocation location = node->getLocation();
  // The 16-bit multiply-add computes source 0 x source 1 + source 2. This is another order than on
  // bytes, so the constants differ in place: a sum is a x 1 + b, and a - b is a x 1 - b with only
  // source 2 negated.
  NodeRef inputs[3];
  switch (opcode) {
    case NodeOp::IADD:
      inputs[0] = node->getInputRef(0);
      inputs[1] = makeIntImmediate(graph(), T::V2I16, 16, 1, location);
      inputs[2] = node->getInputRef(1);
      break;
    case NodeOp::IUMUL:
      inputs[0] = node->getInputRef(0);
      inputs[1] = node->getInputRef(1);
      inputs[2] = makeIntImmediate(graph(), T::V2I16, 16, 0, location);
      break;
    case NodeOp::IUMAD:
    case NodeOp::ISMAD:
      for (std::uint32_t i = 0; i < 3; ++i) inputs[i] = node->getInputRef(i);
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The multiply-add gets neither a mask nor a pass-through, so a partial write that has lanes to
  // keep cannot be expressed and stops here.
  if (getPassThrough(node)) checkInternal(writesEveryLane(node));
  Ima16* ima = Ima16::create(&graph(), location);
  for (std::uint32_t i = 0; i < 3; ++i) ima->setInput(i, inputs[i]);
  ima->setNegateSource2(negate);
  replace(node, NodeRef(ima, 0));
}

void SelectInstructionsTransform::selectWordArithmetic(ArithmeticNode* node, NodeOpcode opcode) {
  // Indexed by source of the multiply-add, not by operand of the node. Entry 0 stays false,
  // because a negation on source 0 is folded instead.
  bool negate[3] = {false, false, false};
  for (std::uint32_t k = 0; k < node->getOperandCount(); ++k) {
    checkInternal(!node->isAbsolute(k));
    if (!node->hasIdentitySwizzle(k)) {
      foldOperand(node, k);
      continue;
    }
    if (!node->isNegated(k)) continue;
    // The source the operand feeds, when that source can be negated.
    std::uint32_t source = 0;
    // A sum is built as 1 x a + b, so operand k feeds source k + 1 and both operands can be
    // negated in place. In products and multiply-adds operand k feeds source k, which leaves
    // operand 0 as the one to fold.
    if (opcode == NodeOp::IADD)
      source = k + 1;
    else if (k >= 1)
      source = k;
    if (source != 0)
      negate[source] = true;
    else
      foldOperand(node, k);
  }
  SourceLocation location = node->getLocation();
  NodeRef sources[3];
  switch (opcode) {
    case NodeOp::IADD:
      // The constant takes source 0 so that a lands in source 1, where it can be negated: -a + b
      // becomes 1 x (-a) + b without a further node.
      sources[0] = makeIntImmediate(graph(), T::I32, 32, 1, location);
      sources[1] = node->getInputRef(0);
      sources[2] = node->getInputRef(1);
      break;
    case NodeOp::IUMUL:
      sources[0] = node->getInputRef(0);
      sources[1] = node->getInputRef(1);
      sources[2] = makeIntImmediate(graph(), T::I32, 32, 0, location);
      break;
    case NodeOp::IUMAD:
    case NodeOp::ISMAD:
      for (std::uint32_t i = 0; i < 3; ++i) sources[i] = node->getInputRef(i);
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // As with 16-bit lanes, neither step gets a mask or a pass-through, so only a full write may
  // come with one.
  if (getPassThrough(node)) checkInternal(writesEveryLane(node));
  bool isSigned = opcode == NodeOp::ISMAD;
  // A 32-bit product takes two steps, each with one 16-bit half of source 1. For 3 x 0x20005, step
  // 1 gives 3 x 5 = 15 plus the addend, and step 2 adds 3 x 2 at bit 16, which makes 0x6000F when
  // the addend is 0.
  Ima32* step1 = Ima32::create(&graph(), false, isSigned, location);
  for (std::uint32_t i = 0; i < 3; ++i) step1->setInput(i, sources[i]);
  step1->setNegateSource(1, negate[1]);
  step1->setNegateSource(2, negate[2]);
  // Each step multiplies by its own part of source 1, so a negated source 1 negates both
  // products; the addend is added once, in step 1.
  Ima32* step2 = Ima32::create(&graph(), true, isSigned, location);
  step2->setInput(0, sources[0]);
  step2->setInput(1, sources[1]);
  // Source 2 is now the running sum, in which the addend already has its sign, so negate[2] must
  // not be applied to this step.
  step2->setInput(2, NodeRef(step1, 0));
  step2->setNegateSource(1, negate[1]);
  replace(node, NodeRef(step2, 0));
}

// ---- Moves ----

void SelectInstructionsTransform::selectByteOrFixedMove(UnaryNode* node) {
  checkInternal(!node->isAbsolute(0));
  NodeRef value = node->getInputRef(0);
  if (node->isNegated(0)) {
    T type = node->getOutputType(0);
    SourceLocation location = node->getLocation();
    if (getScalarNodeType(type) == T::I8) {
      // -v + v x 0 on the byte multiply-add, which wraps as integer arithmetic does; a blend
      // would hold the difference at 0 and make a - b of bytes a.
      Ima8* negation = Ima8::create(&graph(), IMA8_SRC0, IMA8_SRC1, IMA8_SRC2, IMA8_SRC0_ALPHA, location);
      // Source 0 is the term that is negated here, so the value goes there, and the product of
      // input 1 and 0 adds nothing. A byte of 1 becomes 255.
      negation->setNegateTerm0(true);
      negation->setInput(0, value);
      negation->setInput(1, value);
      negation->setInput(2, makeIntImmediate(graph(), T::V4I8, 8, 0, location));
      value = NodeRef(negation, 0);
    } else {
      // 0 x v - 1 x v.
      SopWM* negation = SopWM::create(&graph(), type, type, 0, 0, BlendOperation::SUBTRACT, type, location);
      negation->setComplementFactor2(true);
      negation->setInput(0, value);
      negation->setInput(1, value);
      value = NodeRef(negation, 0);
    }
    // The sign is now part of value. It has to be cleared on the node because finishPackedMove
    // hands the node's modifiers to buildPackChain, which refuses a negated one.
    node->setNegate(0, false);
  }
  replace(node, finishPackedMove(node, value));
}

void SelectInstructionsTransform::selectShortMove(UnaryNode* node) {
  checkInternal(!node->isAbsolute(0));
  NodeRef value = node->getInputRef(0);
  if (node->isNegated(0)) {
    // v x 0 - v.
    Ima16* negation = Ima16::create(&graph(), node->getLocation());
    // Any first factor would do, since it is multiplied by 0. The value that counts is in source
    // 2, the source this multiply-add can negate.
    negation->setInput(0, value);
    negation->setInput(1, makeIntImmediate(graph(), T::V2I16, 16, 0, node->getLocation()));
    negation->setInput(2, value);
    negation->setNegateSource2(true);
    value = NodeRef(negation, 0);
    node->setNegate(0, false);
  }
  replace(node, finishPackedMove(node, value));
}

NodeRef SelectInstructionsTransform::finishPackedMove(UnaryNode* node, NodeRef value) {
  // With nothing to reorder and nothing to merge, the value itself can replace the move. A mask
  // without a pass-through does not matter, because the unwritten lanes have no value to keep.
  if (node->hasIdentitySwizzle(0) && !getPassThrough(node)) return value;
  T type = node->getOutputType(0);
  auto lane = static_cast<std::uint32_t>(getScalarNodeType(type));
  std::uint32_t lanesPerPack = 0;
  // A reordering or merging move is built as a pack from the type to itself. The call inside this
  // check also fills in lanesPerPack, so the check cannot be removed on its own.
  checkInternal(selectConversionOpcode(lane, false, lane, false, false, &lanesPerPack) != 0);
  return buildPackChain(graph(), value, type, false, type, false, false, lanesPerPack,
                        node->getLocation(), node, node);
}

void SelectInstructionsTransform::selectWordMove(UnaryNode* node) {
  checkInternal(!node->isAbsolute(0));
  // A word has a single lane, so the mask is all or nothing and no merge is ever needed: either
  // the pass-through replaces the move, here, or the value does, at the end.
  if (!node->isLaneWritten(0, 0)) {
    // Writes nothing: its readers see the pass-through, and the move stays for later
    // transforms to drop.
    node->replaceUsesOfOutput(0, getPassThrough(node));
    return;
  }
  NodeRef value = node->getInputRef(0);
  if (node->isNegated(0)) {
    // v x 0 + (-v).
    Ima32* negation = Ima32::create(&graph(), false, true, node->getLocation());
    negation->setInput(0, value);
    negation->setInput(1, makeIntImmediate(graph(), T::I32, 32, 0, node->getLocation()));
    negation->setInput(2, value);
    negation->setNegateSource(2, true);
    value = NodeRef(negation, 0);
    node->setNegate(0, false);
  }
  checkInternal(node->hasIdentitySwizzle(0));
  replace(node, value);
}

// ---- Bitwise operations ----

void SelectInstructionsTransform::selectBitwiseOperation(BitwiseNode* node) {
  // The target node receives plain inputs without modifiers, so each modifier is folded into its
  // operand before the inputs are read below.
  for (std::uint32_t k = 0; k < node->getOperandCount(); ++k)
    if (!node->isOperandUnmodified(k)) foldOperand(node, k);
  NodeOpcode opcode = 0;
  bool shift = false;
  switch (node->getOpcode()) {
    case NodeOp::ISHL: opcode = TargetOp::SHL; shift = true; break;
    case NodeOp::ISRA: opcode = TargetOp::ASR; shift = true; break;
    case NodeOp::ISRL: opcode = TargetOp::SHR; shift = true; break;
    case NodeOp::IAND: opcode = TargetOp::AND; break;
    case NodeOp::IXOR: opcode = TargetOp::XOR; break;
    case NodeOp::IOR: opcode = TargetOp::OR; break;
    case NodeOp::INOT: opcode = TargetOp::NOT; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  T type = node->getOutputType(0);
  T lane = getScalarNodeType(type);
  // And, or, xor and not treat each bit alone and work on lanes of any width. A shift moves bits
  // within a lane, so its lane type has to be one of these three.
  if (shift) checkInternal(lane == T::I8 || lane == T::I16 || lane == T::I32);
  SourceLocation location = node->getLocation();
  TargetBitwiseNode* bitwise = TargetBitwiseNode::create(&graph(), opcode, type, location);
  bitwise->setPartial(shift && lane == T::I16);
  bitwise->setInput(0, node->getInputRef(0));
  if (opcode != TargetOp::NOT) bitwise->setInput(1, node->getInputRef(1));
  NodeRef result(bitwise, 0);
  NodeRef passThrough = getPassThrough(node);
  // The target node has no write mask, so a partial write goes through an IMOV that carries the
  // mask and the pass-through. This is a generic node again and is enqueued so that the move
  // selectors turn it into a machine form.
  if (passThrough && !writesEveryLane(node)) {
    UnaryNode* merge = UnaryNode::create(&graph(), NodeOp::IMOV, type, location);
    merge->setInput(0, result);
    merge->setInput(1, passThrough);
    copyWriteMask(merge, node);
    enqueue(merge);
    result = NodeRef(merge, 0);
  }
  replace(node, result);
}

// ---- Conversions ----

void SelectInstructionsTransform::selectConversion(ConvertNode* node) {
  T source = node->getSourceType();
  T destination = node->getOutputType(0);
  SourceLocation location = node->getLocation();
  if (source == destination) {
    // Nothing to convert; the node is left without readers.
    node->replaceUsesOfOutput(0, node->getInputRef(0));
    return;
  }

  // Conversions that involve 32-bit integers are limited to V4F32 to I32, one lane at a time. All
  // others are fatal, as are modifiers on the operand, which the unpack below would silently drop.
  if (getScalarNodeType(source) == T::I32 || getScalarNodeType(destination) == T::I32) {
    NodeOpcode opcode = node->getOpcode();
    checkInternal(destination == T::I32 && source == T::V4F32 &&
                  (opcode == NodeOp::CONV_FLT_UINT || opcode == NodeOp::CONV_FLT_SINT));
    checkInternal(node->isLaneWritten(0, 0) && !node->isNegated(0) && !node->isAbsolute(0));
    VectorPackNode* unpack = VectorPackNode::create(&graph(), TargetOp::UNPACK_VEC, T::F32, location);
    unpack->setInput(0, node->getInputRef(0));
    // The one result lane may come from any source lane: a swizzle that starts with z unpacks lane
    // 2.
    unpack->setLaneIndex(node->getSwizzleLane(0, 0) & 3);
    FloatToInt* convert = FloatToInt::create(&graph(), opcode == NodeOp::CONV_FLT_SINT, location);
    convert->setInput(0, NodeRef(unpack, 0));
    return replace(node, NodeRef(convert, 0));
  }

  bool floatPair = (source == T::V4F32 && destination == T::V4F16) ||
                   (source == T::V4F16 && destination == T::V4F32);
  // Despite the option's name this covers both directions between V4F16 and V4F32. It is tried
  // before the pack because a VMOV carries negation and magnitude itself, so nothing has to be
  // folded. A value built only from uniform leaves, or a result with several uses, goes on to the
  // pack.
  if (useVmovForF16ToF32_ && !node->isNormalized() && floatPair &&
      !isUniformLeafExpression(node->getInputNode(0), 4) && node->getUseCount() == 1) {
    checkInternal(isFloatNodeType(source) && isFloatNodeType(destination));
    VectorAluNode* move = VectorAluNode::create1(&graph(), TargetOp::VMOV, source, destination, location);
    move->setInput(0, node->getInputRef(0));
    move->setModifiers(0, node->getModifiers(0));
    move->setInput(move->getPassThroughIndex(), getPassThrough(node));
    copyWriteMask(move, node);
    return replace(node, NodeRef(move, 0));
  }

  // Packs cannot carry a negation or a magnitude, so these are folded first. The last flag differs
  // from the one in foldOperand: the swizzle may stay on the node, as buildPackChain copies it
  // into each pack.
  if (node->isNegated(0) || node->isAbsolute(0))
    enqueue(node->foldOperandModifiers(0, true, true, false));
  checkInternal(!node->isNegated(0) && !node->isAbsolute(0));
  bool sourceSigned = node->isSourceSigned();
  bool destinationSigned = node->isResultSigned();
  bool normalise = node->isNormalized();
  auto sourceLane = static_cast<std::uint32_t>(getScalarNodeType(source));
  auto destinationLane = static_cast<std::uint32_t>(getScalarNodeType(destination));
  NodeRef value = node->getInputRef(0);
  std::uint32_t lanesPerPack = 0;
  // If a single opcode covers the pair, the whole conversion is one chain of packs with the node's
  // own swizzle, mask and pass-through.
  if (selectConversionOpcode(sourceLane, sourceSigned, destinationLane, destinationSigned,
                             normalise, &lanesPerPack) != 0)
    return replace(node, buildPackChain(graph(), value, source, sourceSigned, destination,
                                        destinationSigned, normalise, lanesPerPack, location,
                                        node, node));

  // Two steps through 32-bit floats; each normalises on its integer side.
  bool normalise1 = normalise && isIntegerNodeType(source);
  // An integer-to-integer conversion normalises in both steps: an unsigned byte of 255 becomes 1.0
  // and is then scaled to the destination's range. A side that is not an integer has nothing to
  // normalise.
  bool normalise2 = normalise && isIntegerNodeType(destination);
  auto f32 = static_cast<std::uint32_t>(T::F32);
  std::uint32_t lanes1 = 0;
  std::uint32_t lanes2 = 0;
  checkInternal(selectConversionOpcode(sourceLane, sourceSigned, f32, true, normalise1, &lanes1) != 0);
  checkInternal(selectConversionOpcode(f32, true, destinationLane, destinationSigned, normalise2,
                                       &lanes2) != 0);
  // The swizzle belongs to the first step and the mask to the second. Applying the swizzle twice
  // would reorder the lanes twice, and the pass-through has the destination type, so it cannot be
  // merged into the intermediate floats.
  NodeRef first = buildPackChain(graph(), value, source, sourceSigned, T::V4F32, true, normalise1,
                                 lanes1, location, node, nullptr);
  replace(node, buildPackChain(graph(), first, T::V4F32, true, destination, destinationSigned,
                               normalise2, lanes2, location, nullptr, node));
}

// Converts lanesPerPack lanes at a time and links the packs through their pass-through inputs, so
// the last one holds the complete value. For four lanes, two per pack and the mask (x, y, z), the
// first pack writes lanes 0 and 1 over the mask node's pass-through, and the second writes lane 2
// over the first.
NodeRef buildPackChain(NodeGraph& graph, NodeRef value, NodeValueType sourceType,
                       bool sourceSigned, NodeValueType destinationType, bool destinationSigned,
                       bool normalise, std::uint32_t lanesPerPack, SourceLocation location,
                       const OperationNode* modifierNode, const OperationNode* maskNode) {
  checkInternal(lanesPerPack != 0);
  // Without a modifier node the default modifiers apply; the second step of a two-step conversion
  // counts on them leaving the lanes in order.
  OperandModifiers modifiers;
  if (modifierNode != nullptr) {
    modifiers = modifierNode->getModifiers(0);
    checkInternal(!modifiers.negate && !modifiers.absolute);
  }
  NodeRef result = maskNode != nullptr ? getPassThrough(maskNode) : NodeRef();
  std::uint32_t laneCount = getNodeTypeLaneCount(destinationType);
  for (std::uint32_t first = 0; first < laneCount; first += lanesPerPack) {
    // The last group is cut off at the lane count, in case the count is not a multiple of
    // lanesPerPack.
    std::uint32_t end = first + lanesPerPack < laneCount ? first + lanesPerPack : laneCount;
    bool written[4] = {false, false, false, false};
    bool any = false;
    for (std::uint32_t l = first; l < end && l < 4; ++l) {
      written[l] = maskNode == nullptr || maskNode->isLaneWritten(0, l);
      any = any || written[l];
    }
    // A group without written lanes needs no pack. If this holds for all groups, the pass-through
    // is returned unchanged.
    if (!any) continue;
    VectorAluNode* pack =
        VectorAluNode::create1(&graph, TargetOp::VPCK, sourceType, destinationType, location);
    pack->setInput(0, value);
    // Each pack gets the whole swizzle, indexed by destination lane; the write mask picks the
    // entries that count.
    pack->setSwizzle(0, modifiers.swizzle[0], modifiers.swizzle[1], modifiers.swizzle[2],
                     modifiers.swizzle[3]);
    pack->setWriteMask(0, written[0], written[1], written[2], written[3]);
    pack->setNormalizing(normalise);
    pack->setSourceSigned(sourceSigned);
    pack->setDestinationSigned(destinationSigned);
    pack->setInput(pack->getPassThroughIndex(), result);
    result = NodeRef(pack, 0);
  }
  return result;
}

// Tells whether the value depends on nothing but uniforms, immediates, entry nodes and special
// registers. Depth limits both the recursion and the answer: from a depth of 4, leaves up to three
// producers away are found, and a longer expression counts as not uniform.
bool isUniformLeafExpression(const Node* node, std::uint32_t depth) {
  if (node == nullptr || isa<ReadVariableNode>(node)) return false;
  if (isa<LoadUniform>(node) || isa<ImmediateNode>(node) || isa<EntryNode>(node) ||
      isa<SpecialRegisterReadNode>(node))
    return true;
  if (depth <= 1) return false;
  for (std::uint32_t i = 0; i < node->getInputCount(); ++i) {
    const Node* producer = node->getInputNode(i);
    // Unconnected inputs do not count against the node; one producer that is not uniform is enough
    // to reject it.
    if (producer != nullptr && !isUniformLeafExpression(producer, depth - 1)) return false;
  }
  return true;
}

// ---- Compares and conditional moves ----

void SelectInstructionsTransform::selectFloatCompare(CompareNode* node) {
  T type = node->getOperandType();
  checkInternal(isFourLaneType(type));
  // A compare of a and b becomes a test of their difference against zero: 1 < 3 is tested as 1 - 3
  // = -2 < 0.
  VectorTestNode* test =
      VectorTestNode::create(&graph(), TargetOp::VTEST, type, MACHINE_VADD_OPCODE,
                             getTestCondition(node->getCondition()), node->getLocation());
  for (std::uint32_t i = 0; i < 3; ++i) test->setInput(i, node->getInputRef(i));
  // The machine adds, so the test looks at a + (-b).
  test->setNegate(1, true);
  test->setCombineWithOr(node->combinesWithOr());
  replace(node, NodeRef(test, 0));
}

void SelectInstructionsTransform::selectIntegerCompare(CompareNode* node) {
  T type = node->getOperandType();
  bool isUnsigned = node->getOpcode() == NodeOp::CMP_UINT;
  bool bias = false;
  NodeOpcode opcode = 0;
  // The 16-bit and 32-bit subtractions exist in a signed and an unsigned form. Bytes share FP_SUB
  // with the fixed-point type, which has one form only, so signed bytes have to be shifted into
  // the unsigned range first.
  switch (getScalarNodeType(type)) {
    case T::I16: opcode = isUnsigned ? TargetOp::SUBU16 : TargetOp::SUB16; break;
    case T::I32: opcode = isUnsigned ? TargetOp::SUBU32 : TargetOp::SUB32; break;
    case T::X10: opcode = TargetOp::FP_SUB; break;
    case T::I8:
      opcode = TargetOp::FP_SUB;
      bias = !isUnsigned;
      break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  TestCondition condition = getTestCondition(node->getCondition());
  SourceLocation location = node->getLocation();
  NodeRef operands[2] = {node->getInputRef(0), node->getInputRef(1)};
  if (bias) {
    // Signed bytes compare as unsigned ones once 128 is taken off both.
    for (NodeRef& operand : operands) {
      // For example, -1 is the byte 255 and becomes 127, while 1 becomes 129 after wrapping; 127 <
      // 129 keeps the order of -1 and 1. Both operands need the same shift, or the comparison
      // would change.
      BinaryNode* add = BinaryNode::create(&graph(), NodeOp::IADD, T::V4I8, location);
      add->setInput(0, operand);
      add->setInput(1, makeIntImmediate(graph(), T::V4I8, 8, 128, location));
      add->setNegate(1, true);
      add->setWriteMask(0, true, false, false, false);
      // The addition is generic and still has a negated constant. When its turn comes,
      // selectByteArithmetic folds the negation and builds the multiply-add, and with no
      // pass-through connected the partial mask causes no merge there.
      enqueue(add);
      operand = NodeRef(add, 0);
    }
  }
  TargetSubtractNode* subtract =
      TargetSubtractNode::create(&graph(), opcode, condition, type, location);
  subtract->setInput(0, operands[0]);
  subtract->setInput(1, operands[1]);
  subtract->setInput(2, node->getInputRef(2));
  subtract->setCombineWithOr(node->combinesWithOr());
  replace(node, NodeRef(subtract, 0));
}

void SelectInstructionsTransform::selectFloatCmov(CmovNode* node) {
  T type = node->getOutputType(0);
  checkInternal(isFourLaneType(type) && node->isInputConnected(0));
  T conditionType = node->getInput(0).getType();
  checkInternal(isFourLaneType(conditionType));
  TestCondition rel = TestCondition::INVALID;
  bool exchange = false;
  switch (node->getCondition()) {
    case IrCompareCondition::EQ: rel = TestCondition::EQ; break;
    case IrCompareCondition::NE: rel = TestCondition::NEQ; break;
    case IrCompareCondition::LT: rel = TestCondition::LT; break;
    case IrCompareCondition::LE: rel = TestCondition::LTE; break;
    // a > 0 picks x exactly when a <= 0 picks y.
    case IrCompareCondition::GT: rel = TestCondition::LTE; exchange = true; break;
    case IrCompareCondition::GE: rel = TestCondition::LT; exchange = true; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The condition has a type of its own, separate from that of the two choices and the result: a
  // V4F16 condition can select between V4F32 values.
  VectorAluNode* select = VectorAluNode::create3(&graph(), TargetOp::VMOVC, conditionType, type,
                                                 type, type, node->getLocation());
  select->setRel(rel);
  // Maps the inputs of the new node to operands of the old one: 0, 1, 2, or 0, 2, 1 when the
  // choices are exchanged. The loop uses the same index for input and modifiers, so a negation
  // stays with the choice it belongs to.
  const std::uint32_t order[3] = {0, exchange ? 2u : 1u, exchange ? 1u : 2u};
  for (std::uint32_t k = 0; k < 3; ++k) {
    select->setInput(k, node->getInputRef(order[k]));
    select->setModifiers(k, node->getModifiers(order[k]));
  }
  select->setInput(select->getPassThroughIndex(), getPassThrough(node));
  copyWriteMask(select, node);
  replace(node, NodeRef(select, 0));
}

}  // namespace vorna
