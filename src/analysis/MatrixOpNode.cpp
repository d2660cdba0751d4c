// Matrix operation graphs: value lists, nodes and their editing, and the per-block holder.
#include "analysis/MatrixOpNode.h"

#include <algorithm>

#include "ir/IrInstruction.h"
#include "ir/IrValue.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

void MatrixValueList::create(MatrixValueListRef& result) {
  result.reset(makeObject<MatrixValueList>());
}

// The decrement and the zero test share one atomic result, so only the caller that drops the last
// reference destroys the list.
void MatrixValueList::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

IrValue* MatrixValueList::getAt(std::uint32_t index) const {
  checkInternal(index < values_.size());
  return values_[index];
}

// Only the first append can set the scalar kind, and only when that value has a vector type. After
// a null or scalar first value the kind stays 0, even if vectors follow.
void MatrixValueList::append(IrValue* value) {
  if (values_.empty() && value != nullptr)
    if (const auto* vector = dyn_cast<IrVectorType>(value->getType()))
      scalarKind_ = vector->getScalarKind();
  values_.push_back(value);
}

void MatrixValueList::setAt(std::uint32_t index, IrValue* value) {
  checkInternal(index < values_.size());
  values_[index] = value;
}

// A count equal to the size is allowed and empties the list. The kind then returns to 0, so the
// next append chooses it afresh.
void MatrixValueList::eraseFront(std::uint32_t count) {
  checkInternal(count <= values_.size());
  values_.erase(values_.begin(), values_.begin() + count);
  if (values_.empty()) scalarKind_ = static_cast<IrScalarKind>(0);
}

// Compares the value pointers, so two lists are equal only when they name the same IR values;
// different instructions computing the same rows do not match.
bool MatrixValueList::equals(const MatrixValueList& other) const {
  return values_ == other.values_;
}

MatrixOpNode::MatrixOpNode(MatrixOpNodeKind kind, std::uint32_t inputCount,
                           IrInstruction* position, SourceLocation location)
    : kind_(kind), inputs_(inputCount), position_(position), location_(location) {}

// Each slot takes one entry out of its node's user list, so a node held in two slots loses both.
// This happens while the slots still hold their references: an input released first would find
// this node among its users and fail the check in release().
MatrixOpNode::~MatrixOpNode() {
  for (MatrixOpInput& input : inputs_)
    if (input.node) input.node->removeUser(this);
  // The slots' references go with the vector.
}

// Every user holds a reference through its slot, so a count of zero with users left means that
// slots and user lists have come apart.
void MatrixOpNode::release() {
  if (decrementRefCount(&refCount_) != 0) return;
  checkInternal(users_.empty());
  destroyObject(this);
}

// The width stays 0 until setWidth() is called, and linkChainedProduct() rejects a leaf without
// one.
void MatrixOpNode::createLeaf(MatrixOpNodeRef& result, const MatrixValueListRef& list,
                              SourceLocation location) {
  result.reset(makeObject<MatrixLeafNode>(list, location));
}

void MatrixOpNode::createList(MatrixOpNodeRef& result, const MatrixValueListRef& list,
                              const MatrixOpNodeRef& input, SourceLocation location) {
  checkInternal(input && input->getWidth() != 0);
  // The node is completed in a local before the result is touched, so the caller may pass one
  // reference as both result and input. Resetting the result first could destroy the input.
  MatrixOpNodeRef node(makeObject<MatrixListNode>(list, location));
  node->setInput(0, input.get(), input->getWidth());
  result = std::move(node);
}

void MatrixOpNode::createUnary(MatrixOpNodeRef& result, std::uint32_t operation,
                               IrInstruction* position, SourceLocation location) {
  result.reset(makeObject<MatrixUnaryNode>(operation, position, location));
}

void MatrixOpNode::createBinary(MatrixOpNodeRef& result, std::uint32_t operation,
                                IrInstruction* position, SourceLocation location) {
  result.reset(makeObject<MatrixBinaryNode>(operation, position, location));
}

const MatrixOpInput& MatrixOpNode::getInput(std::uint32_t slot) const {
  checkInternal(slot < inputs_.size());
  return inputs_[slot];
}

// The downcasts rest on the kind alone, which each subclass constructor passes to the base and
// nothing changes later.
MatrixValueList& MatrixOpNode::getValueList() const {
  if (kind_ == MatrixOpNodeKind::LEAF) return static_cast<const MatrixLeafNode*>(this)->getList();
  checkInternal(kind_ == MatrixOpNodeKind::LIST);
  return static_cast<const MatrixListNode*>(this)->getList();
}

std::uint32_t MatrixOpNode::getOperation() const {
  if (kind_ == MatrixOpNodeKind::UNARY)
    return static_cast<const MatrixUnaryNode*>(this)->getOperation();
  checkInternal(kind_ == MatrixOpNodeKind::BINARY);
  return static_cast<const MatrixBinaryNode*>(this)->getOperation();
}

// An empty slot counts as a non-leaf input. A LIST node is refused even when its one input is a
// leaf, because it names results and computes nothing.
bool MatrixOpNode::hasOnlyLeafInputs() const {
  if (kind_ == MatrixOpNodeKind::LEAF || kind_ == MatrixOpNodeKind::LIST) return false;
  checkInternal(!inputs_.empty());
  for (const MatrixOpInput& input : inputs_)
    if (!input.node || !input.node->isLeafNode()) return false;
  return true;
}

// The result is emptied before the node is read, so something else must keep the node alive. For a
// list over (A x B) x C, the list and the outer product fail the test, the search enters slot 0,
// and A x B is returned. If no node qualifies, the result stays empty.
void MatrixOpNode::findInnermostOperation(MatrixOpNodeRef& result, MatrixOpNode* node) {
  result.reset();
  if (node == nullptr) return;
  if (node->hasOnlyLeafInputs()) {
    result.reset(node);
    return;
  }
  for (const MatrixOpInput& input : node->inputs_) {
    findInnermostOperation(result, input.node.get());
    if (result) return;
  }
}

// Removes one entry, not all of them, because a user appears once for each slot that refers to
// this node.
void MatrixOpNode::removeUser(MatrixOpNode* user) {
  auto found = std::find(users_.begin(), users_.end(), user);
  checkInternal(found != users_.end());
  users_.erase(found);
}

void MatrixOpNode::setInput(std::uint32_t slot, MatrixOpNode* node, std::uint32_t width) {
  checkInternal(slot < inputs_.size());
  MatrixOpInput& input = inputs_[slot];
  // The new node is held before the old one goes, in case it is the same node. Its user
  // entry is added first: growing the list may fail, and a slot must never hold a node
  // that does not list this one as a user, or tearing the graph down would find it lost.
  MatrixOpNodeRef incoming(node);
  if (node != nullptr) node->addUser(this);
  if (input.node) input.node->removeUser(this);
  input.node = std::move(incoming);
  input.width = width;
}

// The old node must not be null, since a null would match an empty slot and then be dereferenced.
// For a product of A by A both slots match, so two user entries move from A to the new node.
void MatrixOpNode::replaceInput(MatrixOpNode* oldNode, MatrixOpNode* newNode) {
  checkInternal(!inputs_.empty());
  MatrixOpNodeRef keepNew(newNode);
  bool replaced = false;
  for (MatrixOpInput& input : inputs_) {
    if (input.node.get() != oldNode) continue;
    if (newNode != nullptr) newNode->addUser(this);  // may fail: nothing has changed yet
    oldNode->removeUser(this);
    input.node = keepNew;
    replaced = true;
  }
  // A caller that names a node which no slot holds has a stale view of the graph.
  checkInternal(replaced);
}

// Each call takes at least one entry off the front of the user list, which is what ends the loop.
// The replacement must therefore be another node: replacing a node by itself would add back each
// entry it removes.
void MatrixOpNode::replaceAllUsesWith(MatrixOpNode* replacement) {
  // The users' slots may hold the last references to this node.
  MatrixOpNodeRef self(this);
  while (!users_.empty()) users_.front()->replaceInput(this, replacement);
}

MatrixLeafNode::MatrixLeafNode(const MatrixValueListRef& list, SourceLocation location)
    : MatrixOpNode(MatrixOpNodeKind::LEAF, 0, nullptr, location), list_(list) {
  checkInternal(static_cast<bool>(list_));
}

// An empty list passes, as no value in it fails.
bool MatrixLeafNode::isFromConstantBuffers() const {
  for (IrValue* value : list_->getValues())
    if (!isConstantBufferValue(value)) return false;
  return true;
}

bool MatrixLeafNode::isSingleVector() const { return list_->size() == 1; }

MatrixListNode::MatrixListNode(const MatrixValueListRef& list, SourceLocation location)
    : MatrixOpNode(MatrixOpNodeKind::LIST, 1, nullptr, location), list_(list) {
  checkInternal(static_cast<bool>(list_));
}

bool MatrixListNode::isFromConstantBuffers() const {
  return getInputNode(0)->isFromConstantBuffers();
}

bool MatrixListNode::isSingleVector() const { return getInputNode(0)->isSingleVector(); }

MatrixUnaryNode::MatrixUnaryNode(std::uint32_t operation, IrInstruction* position,
                                 SourceLocation location)
    : MatrixOpNode(MatrixOpNodeKind::UNARY, 1, position, location), operation_(operation) {}

bool MatrixUnaryNode::isFromConstantBuffers() const {
  return getInputNode(0)->isFromConstantBuffers();
}

// A transposition does not change the answer, so a one-row leaf still counts as a single vector
// after it is turned into a column.
bool MatrixUnaryNode::isSingleVector() const { return getInputNode(0)->isSingleVector(); }

MatrixBinaryNode::MatrixBinaryNode(std::uint32_t operation, IrInstruction* position,
                                   SourceLocation location)
    : MatrixOpNode(MatrixOpNodeKind::BINARY, 2, position, location), operation_(operation) {}

bool MatrixBinaryNode::isFromConstantBuffers() const {
  return getInputNode(0)->isFromConstantBuffers() && getInputNode(1)->isFromConstantBuffers();
}

// One vector operand is enough: a one-row matrix times a 4x4 matrix gives one row, and a matrix
// times a column gives one column.
bool MatrixBinaryNode::isSingleVector() const {
  return getInputNode(0)->isSingleVector() || getInputNode(1)->isSingleVector();
}

// Follows operand 0, the address side, through loads and element pointers. A different instruction
// on the way, or a null, ends the walk with false.
bool isConstantBufferValue(const IrValue* value) {
  while (value != nullptr) {
    if (value->isGlobalConstant()) return true;
    if (!value->isLdInstruction() && !value->isGetElemPtrInstruction()) return false;
    value = cast<IrInstruction>(value)->getOperand(0);
  }
  return false;
}

void MatrixOpBlockInfo::create(MatrixOpBlockInfoRef& result) {
  result.reset(makeObject<MatrixOpBlockInfo>());
}

void MatrixOpBlockInfo::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

void MatrixOpBlockInfo::findInnermostOperation(MatrixOpNodeRef& result,
                                               std::uint32_t index) const {
  checkInternal(index < roots_.size());
  MatrixOpNode::findInnermostOperation(result, roots_[index].get());
}

// Both directions are searched in step, so the answer costs twice the distance between
// the two, not a walk to the end of the block.
bool followsInBlock(const IrInstruction* earlier, const IrInstruction* later) {
  // The scan starts at the neighbours, so an instruction does not follow itself. One that is not
  // in the block is met in neither direction and also gives false.
  const IrInstruction* forward = earlier->getNext();
  const IrInstruction* backward = earlier->getPrevious();
  while (forward != nullptr || backward != nullptr) {
    if (forward == later) return true;
    if (backward == later) return false;
    if (forward != nullptr) forward = forward->getNext();
    if (backward != nullptr) backward = backward->getPrevious();
  }
  return false;
}

namespace {

// Visits the whole graph. Leaf and list nodes have no position and leave the candidate as it is.
void findLatestPosition(const MatrixOpNode* node, IrInstruction*& candidate) {
  if (node == nullptr) return;
  IrInstruction* position = node->getPosition();
  if (position != nullptr && (candidate == nullptr || followsInBlock(candidate, position)))
    candidate = position;
  for (std::uint32_t slot = 0; slot < node->getInputCount(); ++slot)
    findLatestPosition(node->getInputNode(slot), candidate);
}

// A leaf shared by several slots is collected once per slot. The references keep a leaf alive
// after its last user has been pointed elsewhere.
void collectLeafNodes(MatrixOpNode* node, Vector<MatrixOpNodeRef>& leaves) {
  for (std::uint32_t slot = 0; slot < node->getInputCount(); ++slot) {
    MatrixOpNode* input = node->getInputNode(slot);
    if (input == nullptr) continue;
    if (input->isLeafNode())
      leaves.emplace_back(input);
    else
      collectLeafNodes(input, leaves);
  }
}

}  // namespace

// With a latest node position at 7 and results at 3, 5 and 6, the candidate moves from 7 to 3 and
// stays there. With results at 9 and 10 it remains 7.
IrInstruction* MatrixOpBlockInfo::getInsertionPoint(std::uint32_t index) const {
  checkInternal(index < roots_.size());
  const MatrixOpNode* root = roots_[index].get();
  IrInstruction* candidate = nullptr;
  findLatestPosition(root, candidate);
  for (IrValue* value : root->getValueList().getValues()) {
    auto* instruction = dyn_cast<IrInstruction>(value);
    checkInternal(instruction != nullptr);
    // Without any position the first result is the only place there is.
    if (candidate == nullptr || followsInBlock(instruction, candidate)) candidate = instruction;
  }
  return candidate;
}

// If one root lists rows r0 to r3 and a leaf of another graph holds the same four at the same
// width, the leaf's users are pointed at the first root's input.
bool MatrixOpBlockInfo::linkChainedProduct() {
  Vector<MatrixOpNodeRef> leaves;
  for (const MatrixOpNodeRef& root : roots_) {
    if (root->isLeafNode())
      leaves.push_back(root);
    else
      collectLeafNodes(root.get(), leaves);
  }
  for (auto root = roots_.begin(); root != roots_.end(); ++root) {
    MatrixOpNode& list = **root;
    checkInternal(list.isListNode());
    const std::uint32_t rowWidth = list.getInputWidth(0);
    checkInternal(rowWidth != 0);
    bool linked = false;
    MatrixOpNodeRef product(list.getInputNode(0));
    for (const MatrixOpNodeRef& leaf : leaves) {
      checkInternal(leaf->getWidth() != 0);
      // The widths must agree because replaceInput() keeps the width stored in the user's slot,
      // which would otherwise not fit the new input.
      if (leaf->getWidth() != rowWidth || !leaf->getValueList().equals(list.getValueList()))
        continue;
      linked = true;
      while (!leaf->getUsers().empty())
        leaf->getUsers().front()->replaceInput(leaf.get(), product.get());
    }
    if (linked) {
      // The erase invalidates the iterator, and the collected leaves no longer match the graphs.
      // The search therefore stops after one root, and the caller repeats it until it returns
      // false.
      roots_.erase(root);
      return true;
    }
  }
  return false;
}

}  // namespace vorna
