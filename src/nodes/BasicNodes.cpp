// The structural node classes.
#include "nodes/BasicNodes.h"

#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "nodes/NodeGraph.h"
#include "support/OutputStream.h"

namespace vorna {

// Each id points at Node::ID, so the eight classes are direct children of Node and a cast to one
// of them does not accept another.
const NodeClassId EntryNode::ID{&Node::ID};
const NodeClassId ExitNode::ID{&Node::ID};
const NodeClassId UninitializedNode::ID{&Node::ID};
const NodeClassId MultiNode::ID{&Node::ID};
const NodeClassId BundleNode::ID{&Node::ID};
const NodeClassId AliasNode::ID{&Node::ID};
const NodeClassId CallNode::ID{&Node::ID};
const NodeClassId KillNode::ID{&Node::ID};

// ---- EntryNode, ExitNode ----

EntryNode::EntryNode(NodeGraph* graph)
    : Node(graph, NodeOp::ENTRY, SourceLocation(), 0, 1, VOID_OUTPUT_TYPE, false, true) {}

EntryNode* EntryNode::create(NodeGraph* graph) { return makeObject<EntryNode>(graph); }

// Entry and exit are one per graph, so asking for a copy is an internal error and not a request to
// answer with a second one.
Node* EntryNode::clone() const { raiseFatalError(FATAL_INTERNAL_ERROR); }

void EntryNode::printName(OutputStream& stream) const { stream << "entry"; }

ExitNode::ExitNode(NodeGraph* graph)
    : Node(graph, NodeOp::EXIT, SourceLocation(), 1, 0, nullptr, true, false) {}

ExitNode* ExitNode::create(NodeGraph* graph) { return makeObject<ExitNode>(graph); }

Node* ExitNode::clone() const { raiseFatalError(FATAL_INTERNAL_ERROR); }

void ExitNode::printName(OutputStream& stream) const { stream << "exit"; }

// ---- UninitializedNode ----

UninitializedNode::UninitializedNode(NodeGraph* graph, NodeValueType type)
    : Node(graph, NodeOp::UNINITIALIZED, SourceLocation(), 0, 1, &resultType_, false, false),
      resultType_(type) {}

// The constructor hands the base the address of resultType_ before that member is initialised, so
// the base may keep the pointer but must not read through it during construction. AliasNode is
// built the same way.
UninitializedNode* UninitializedNode::create(NodeGraph* graph, NodeValueType type) {
  return makeObject<UninitializedNode>(graph, type);
}

Node* UninitializedNode::clone() const { return create(getGraph(), resultType_); }

// The type alone decides: two uninitialized values of the same type are interchangeable, and no
// input has to be compared because the node has none.
bool UninitializedNode::equals(const Node* other) const {
  const auto* that = dyn_cast<UninitializedNode>(other);
  return that != nullptr && that->resultType_ == resultType_;
}

// Folds the same field that equals() compares, so equal nodes hash alike. Whatever is added to one
// has to be added to the other.
std::uint32_t UninitializedNode::hash() const {
  return foldNodeHash(static_cast<std::uint32_t>(resultType_), getOpcode());
}

void UninitializedNode::printName(OutputStream& stream) const { stream << "uninitialized"; }

// ---- MultiNode, BundleNode ----

MultiNode::MultiNode(NodeGraph* graph, std::uint32_t inputCount)
    : Node(graph, NodeOp::MULTI, SourceLocation(), inputCount, 1, VOID_OUTPUT_TYPE, true, true) {}

MultiNode* MultiNode::create(NodeGraph* graph, std::uint32_t inputCount) {
  // The last input is the chain input, so a merge without inputs would have no place for it.
  checkInternal(inputCount >= 1);
  return makeObject<MultiNode>(graph, inputCount);
}

// The copy gets the same number of inputs, but nothing is connected here; that is left to the
// caller.
Node* MultiNode::clone() const { return create(getGraph(), getInputCount()); }

// Compares shape only. Two merges of three chains match here even if they merge different chains,
// so the connected inputs have to be compared separately.
bool MultiNode::equals(const Node* other) const {
  const auto* that = dyn_cast<MultiNode>(other);
  return that != nullptr && that->getInputCount() == getInputCount();
}

std::uint32_t MultiNode::hash() const { return foldNodeHash(getInputCount(), getOpcode()); }

void MultiNode::printName(OutputStream& stream) const { stream << "multi"; }

BundleNode::BundleNode(NodeGraph* graph, std::uint32_t inputCount)
    : Node(graph, NodeOp::BUNDLE, SourceLocation(), inputCount, 1, VOID_OUTPUT_TYPE, false,
           false) {}

BundleNode* BundleNode::create(NodeGraph* graph, std::uint32_t inputCount) {
  checkInternal(inputCount >= 1);
  return makeObject<BundleNode>(graph, inputCount);
}

Node* BundleNode::clone() const { return create(getGraph(), getInputCount()); }

bool BundleNode::equals(const Node* other) const {
  const auto* that = dyn_cast<BundleNode>(other);
  return that != nullptr && that->getInputCount() == getInputCount();
}

// The input count is the only field of its own that a bundle has. Folding in the opcode keeps it
// apart from a multi node of the same size.
std::uint32_t BundleNode::hash() const { return foldNodeHash(getInputCount(), getOpcode()); }

void BundleNode::printName(OutputStream& stream) const { stream << "bundle"; }

// ---- AliasNode ----

AliasNode::AliasNode(NodeGraph* graph, NodeValueType type, SourceLocation location)
    : Node(graph, NodeOp::ALIAS, location, 1, 1, &resultType_, false, false), resultType_(type) {}

AliasNode* AliasNode::create(NodeGraph* graph, NodeValueType type, SourceLocation location) {
  return makeObject<AliasNode>(graph, type, location);
}

Node* AliasNode::clone() const { return create(getGraph(), resultType_, getLocation()); }

// The source location is left out on purpose of matching: aliases from different places in the
// source are equal when their result types are.
bool AliasNode::equals(const Node* other) const {
  const auto* that = dyn_cast<AliasNode>(other);
  return that != nullptr && that->getOpcode() == getOpcode() && that->resultType_ == resultType_;
}

std::uint32_t AliasNode::hash() const {
  return foldNodeHash(static_cast<std::uint32_t>(resultType_), getOpcode());
}

// The base was given the address of resultType_, so assigning the member is all that is needed to
// retype output 0, the single output. The hash depends on this type and changes with it.
void AliasNode::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  resultType_ = type;
}

void AliasNode::printName(OutputStream& stream) const { stream << "alias"; }

void AliasNode::validate() const { checkInternal(isInputConnected(0)); }

// ---- CallNode ----

CallNode::CallNode(NodeGraph* graph, IrFunction* callee, SourceLocation location)
    : Node(graph, NodeOp::CALL, location, 1, 1, VOID_OUTPUT_TYPE, true, true), callee_(callee) {}

CallNode* CallNode::create(NodeGraph* graph, IrFunction* callee, SourceLocation location) {
  // hash() and printName() read through the callee without a test of their own, so null has to be
  // stopped here.
  checkInternal(callee != nullptr);
  return makeObject<CallNode>(graph, callee, location);
}

Node* CallNode::clone() const { return create(getGraph(), callee_, getLocation()); }

// Two calls of one function match whatever chain they hang on; the single input of a call is its
// chain, and it is not compared here.
bool CallNode::equals(const Node* other) const {
  const auto* that = dyn_cast<CallNode>(other);
  return that != nullptr && that->callee_ == callee_;
}

// Uses the callee's id where equals() compares pointers. The same callee gives the same id, so
// equal calls still hash alike.
std::uint32_t CallNode::hash() const { return foldNodeHash(callee_->getId(), getOpcode()); }

void CallNode::printName(OutputStream& stream) const {
  stream << "call ";
  // A function may have no name; the output is then just the word "call" and a space.
  if (callee_->getName() != nullptr) stream << callee_->getName();
}

void CallNode::validate() const { checkInternal(callee_ != nullptr); }

// ---- KillNode ----

KillNode::KillNode(NodeGraph* graph, NodeOpcode opcode, IrInstruction* instruction,
                   std::uint32_t inputCount)
    : Node(graph, opcode, instruction->getLocation(), inputCount, 1, VOID_OUTPUT_TYPE, true, true),
      instruction_(instruction) {}

KillNode* KillNode::create(NodeGraph* graph, NodeOpcode opcode, IrInstruction* instruction) {
  // The range test relies on the terminator opcodes lying between BR and RET in the numbering,
  // with no other opcode among them.
  checkInternal(opcode >= NodeOp::BR && opcode <= NodeOp::RET);
  // Has to come before the node is made, because the constructor takes the location from the
  // instruction.
  checkInternal(instruction != nullptr);
  // One input per IR operand plus one for the chain: a branch without operands gets 1, a
  // conditional one with its condition gets 2. More than one operand fails the next check.
  std::uint32_t inputCount = instruction->getOperandCount() + 1;
  checkInternal(inputCount <= 2);
  return makeObject<KillNode>(graph, opcode, instruction, inputCount);
}

// The node stands for one particular IR instruction, and a copy would stand for the same
// terminator twice.
Node* KillNode::clone() const { raiseFatalError(FATAL_INTERNAL_ERROR); }

bool KillNode::equals(const Node* other) const {
  const auto* that = dyn_cast<KillNode>(other);
  return that != nullptr && that->getOpcode() == getOpcode() &&
         that->instruction_ == instruction_;
}

std::uint32_t KillNode::hash() const { return foldNodeHash(instruction_->getId(), getOpcode()); }

void KillNode::printName(OutputStream& stream) const { stream << getNodeOpcodeName(getOpcode()); }

void KillNode::validate() const {
  // A terminator is used by the exit node alone.
  const NodeInput* use = getFirstUse();
  // Exactly one use, and its owner is the graph's exit. A newly created terminator has no use yet,
  // so this holds only once the exit has been connected to it.
  checkInternal(use != nullptr && use->getNextUse() == nullptr &&
                use->getOwner() == getGraph()->getExit());
}

}  // namespace vorna
