// The node base: construction into a graph, input slots and use lists, chain edits,
// structural equality and hashing.
#include "nodes/Node.h"

#include <new>
#include <utility>

#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "support/Checksum.h"
#include "support/InlineVector.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Keeps the links between the nodes of a graph and walks along them. A node owns its input slots
// in one block, and each connected slot is also threaded into its producer's use list, so
// NodeInput::set edits both ends together. Construction takes an id and registers the node in its
// graph; destruction releases the inputs, then the consumers, then the graph entry. Redirecting
// uses and merging chains go through setInput, which applies the chain check, while equality and
// hashing follow the inputs with explicit stacks.
constexpr const char* OPCODE_NAMES[] = {
#define NODE_OPCODE(NAME, CODE, TEXT) TEXT,
#include "nodes/NodeOpcodes.def"
};
// The table is filled by position and ignores CODE, so the entries must be listed in opcode order
// from 0 without gaps. This check catches a wrong count, not two swapped entries.
static_assert(sizeof(OPCODE_NAMES) / sizeof(OPCODE_NAMES[0]) == LAST_AGNOSTIC_NODE_OPCODE + 1);

}  // namespace

// The null parent makes this the root, where the walk in isA ends.
const NodeClassId Node::ID{nullptr};

const char* getNodeOpcodeName(NodeOpcode opcode) {
  checkInternal(opcode <= LAST_AGNOSTIC_NODE_OPCODE);
  return OPCODE_NAMES[opcode];
}

// Takes the word first and the state second, the reverse of fletcher32AddWord. Both are plain
// 32-bit integers, so a call with the two swapped still compiles.
std::uint32_t foldNodeHash(std::uint32_t word, std::uint32_t state) {
  return fletcher32AddWord(state, word);
}

HexadecimalScope::HexadecimalScope(OutputStream& stream) : stream_(stream) {
  stream_.applyManipulator(OutputStream::setHexadecimal);
}

HexadecimalScope::~HexadecimalScope() { stream_.applyManipulator(OutputStream::setDecimal); }

// ---- References and input slots ----

NodeValueType NodeRef::getType() const {
  return node == nullptr ? NodeValueType::INVALID : node->getOutputType(index);
}

bool NodeRef::lessThan(const NodeRef& a, const NodeRef& b) {
  if (a.node == b.node) return a.index < b.index;
  // The null reference sorts first.
  if (a.node == nullptr || b.node == nullptr) return a.node == nullptr;
  // Ids follow creation order within a graph, so the result does not depend on addresses.
  return a.node->getId() < b.node->getId();
}

// Unlinks the slot from its old producer, then pushes it at the head of the new producer's list,
// so the latest connection is met first. nextUse_ belongs to the new list afterwards: a loop over
// uses must not step on from a slot it has just reconnected.
void NodeInput::set(NodeRef ref) {
  checkInternal(owner_ != nullptr);
  if (producer_ != nullptr) {
    // Holding the address of the link lets the head and a middle entry be removed the same way.
    // The search is linear in the producer's uses; reaching the end means that slot and list
    // disagree.
    NodeInput** link = &producer_->firstUse_;
    while (*link != this) {
      checkInternal(*link != nullptr);
      link = &(*link)->nextUse_;
    }
    *link = nextUse_;
  }
  producer_ = ref.node;
  outputIndex_ = ref.index;
  if (producer_ != nullptr) {
    nextUse_ = producer_->firstUse_;
    producer_->firstUse_ = this;
  } else {
    nextUse_ = nullptr;
  }
}

NodeValueType NodeInput::getType() const {
  checkInternal(owner_ != nullptr && producer_ != nullptr);
  return producer_->getOutputType(outputIndex_);
}

// ---- Construction and destruction ----

Node::Node(NodeGraph* graph, NodeOpcode opcode, SourceLocation location, std::uint32_t inputCount,
           std::uint32_t outputCount, const NodeValueType* outputTypes, bool chainInput,
           bool chainOutput)
    : opcode_(opcode),
      chainInput_(chainInput ? 1 : 0),
      chainOutput_(chainOutput ? 1 : 0),
      location_(location),
      graph_(graph),
      inputCount_(inputCount),
      outputCount_(outputCount),
      outputTypes_(outputTypes) {
  checkInternal(graph != nullptr);
  checkInternal(outputCount == 0 || outputTypes != nullptr);
  // The chain takes the last input and the last output, found as count minus one, which would wrap
  // around at a count of 0.
  checkInternal(!chainInput || inputCount > 0);
  checkInternal(!chainOutput || outputCount > 0);
  // Runs before any allocation or id, so refusing a second entry or exit leaves the graph as it
  // was.
  graph->checkCanAdd(opcode);

  // Until the node is in its graph no destructor runs, so the slots are guarded here.
  struct Guard {
    void* block = nullptr;
    ~Guard() {
      if (block != nullptr) freeMemory(block);
    }
  } guard;
  NodeInput* inputs = nullptr;
  if (inputCount != 0) {
    // Counted in size_t, so that the guard also holds where size_t is no wider than the count.
    const std::size_t slots = inputCount;
    if (slots > SIZE_MAX / sizeof(NodeInput)) raiseFatalError(FATAL_OUT_OF_MEMORY);
    guard.block = allocate(slots * sizeof(NodeInput));
    inputs = static_cast<NodeInput*>(guard.block);
    for (std::uint32_t i = 0; i < inputCount; ++i) {
      NodeInput* slot = ::new (&inputs[i]) NodeInput();
      slot->owner_ = this;
    }
  }
  // Taken after the allocation, so a failed one uses up no id. The guard lets go only once addNode
  // has returned; if that throws, the slots are still freed.
  id_ = graph->takeId();
  graph->addNode(this);
  inputs_ = inputs;
  guard.block = nullptr;
}

Node::~Node() {
  // Clearing the inputs takes this node out of its producers' use lists. The loop that follows
  // clears the consumers: each pass disconnects every slot of one owner that reads this node, so
  // the list shrinks until it is empty.
  for (std::uint32_t i = 0; i < inputCount_; ++i) inputs_[i].set(nullptr);
  while (firstUse_ != nullptr) firstUse_->owner_->disconnectInputsFrom(this);
  graph_->removeNode(this);
  if (inputs_ != nullptr) freeMemory(inputs_);
}

void Node::destroy() {
  // removeNode quietly passes over a node it does not find, so a mismatch has to be caught here,
  // before deletion.
  checkInternal(graph_->contains(this));
  destroyObject(this);
}

void Node::disconnectInputsFrom(const Node* producer) {
  for (std::uint32_t i = 0; i < inputCount_; ++i)
    if (inputs_[i].producer_ == producer) inputs_[i].set(nullptr);
}

// ---- Class identity and the default virtual operations ----

bool Node::isOutputTypeMutable(std::uint32_t) const { return false; }

void Node::setOutputType(std::uint32_t, NodeValueType) { raiseFatalError(FATAL_INTERNAL_ERROR); }

void Node::printOperand(std::uint32_t, OutputStream&) const {}

void Node::printOutputType(std::uint32_t output, OutputStream& stream) const {
  NodeValueType type = getOutputType(output);
  if (type != NodeValueType::VOID) stream << getNodeTypeName(type);
}

// ---- Inputs, outputs and chains ----

NodeInput& Node::getInput(std::uint32_t input) {
  checkInternal(input < inputCount_);
  return inputs_[input];
}

const NodeInput& Node::getInput(std::uint32_t input) const {
  checkInternal(input < inputCount_);
  return inputs_[input];
}

void Node::checkOutputIndex(std::uint32_t output) const { checkInternal(output < outputCount_); }

NodeValueType Node::getOutputType(std::uint32_t output) const {
  checkOutputIndex(output);
  return outputTypes_[output];
}

// Slots other than the chain input pass unchecked, and so does a null reference, which
// disconnects.
void Node::checkChainValue(std::uint32_t input, NodeRef ref) const {
  if (chainInput_ && input == inputCount_ - 1 && ref.node != nullptr)
    checkInternal(ref.getType() == NodeValueType::VOID);
}

void Node::setInput(std::uint32_t input, NodeRef ref) {
  NodeInput& slot = getInput(input);
  checkChainValue(input, ref);
  slot.set(ref);
}

std::uint32_t Node::getChainInputIndex() const {
  checkInternal(chainInput_ != 0);
  return inputCount_ - 1;
}

NodeRef Node::getChainInput() const { return inputs_[getChainInputIndex()].get(); }

void Node::setChainInput(NodeRef ref) { setInput(getChainInputIndex(), ref); }

// The new dependency goes first in a fresh MultiNode. With A on the chain, adding B gives a merge
// of B, A; adding C then dissolves that merge and builds C, B, A, so repeated calls stay one level
// deep.
void Node::addChainInput(NodeRef ref) {
  std::uint32_t chainIndex = getChainInputIndex();
  NodeInput& slot = inputs_[chainIndex];
  if (!slot.isConnected()) {
    setInput(chainIndex, ref);
    return;
  }
  checkChainValue(chainIndex, ref);
  InlineVector<NodeRef, 16> gathered;
  gathered.push_back(ref);
  Node* previous = slot.getProducer();
  if (auto* multi = dyn_cast<MultiNode>(previous)) {
    // The references are copied out before the merge is destroyed, because its destructor clears
    // its slots.
    for (std::uint32_t i = 0; i < multi->getInputCount(); ++i)
      gathered.push_back(multi->getInputRef(i));
    // Its destructor also disconnects this node's chain input.
    multi->destroy();
  } else {
    gathered.push_back(slot.get());
  }
  MultiNode* merged =
      MultiNode::create(graph_, static_cast<std::uint32_t>(gathered.size()));
  for (std::uint32_t i = 0; i < gathered.size(); ++i) merged->setInput(i, gathered[i]);
  setInput(chainIndex, merged->getChainOutput());
}

std::uint32_t Node::getChainOutputIndex() const {
  checkInternal(chainOutput_ != 0);
  return outputCount_ - 1;
}

NodeRef Node::getChainOutput() const {
  return NodeRef(const_cast<Node*>(this), getChainOutputIndex());
}

// ---- Uses ----

std::uint32_t Node::getUseCount() const {
  // Counts slots, not nodes: a consumer that reads this node through two inputs adds 2.
  std::uint32_t count = 0;
  for (const NodeInput* use = firstUse_; use != nullptr; use = use->nextUse_) ++count;
  return count;
}

std::uint32_t Node::getUseCountOfOutput(std::uint32_t output) const {
  std::uint32_t count = 0;
  for (const NodeInput* use = firstUse_; use != nullptr; use = use->nextUse_)
    if (use->outputIndex_ == output) ++count;
  return count;
}

void Node::replaceUsesOfOutput(std::uint32_t output, NodeRef ref) {
  // Redirecting an output to itself would leave its uses matching forever, and the loop below
  // would not end.
  if (firstUse_ == nullptr || (ref.node == this && ref.index == output)) return;
  for (;;) {
    // The search restarts at the head because setInput moves slots to another list or clears their
    // link. Each round redirects all matching slots of one owner, so it removes at least the use
    // it found.
    NodeInput* use = firstUse_;
    while (use != nullptr && use->outputIndex_ != output) use = use->nextUse_;
    if (use == nullptr) return;
    Node* owner = use->owner_;
    for (std::uint32_t i = 0; i < owner->inputCount_; ++i) {
      const NodeInput& slot = owner->inputs_[i];
      if (slot.producer_ == this && slot.outputIndex_ == output) owner->setInput(i, ref);
    }
  }
}

bool Node::isRemovable() const {
  return firstUse_ == nullptr && !chainOutput_ && opcode_ != NodeOp::ENTRY &&
         opcode_ != NodeOp::EXIT;
}

// ---- Structural equality and hashing ----

bool Node::isStructurallyEqual(const Node* a, const Node* b) {
  // Pairs still to compare, with those already taken so that shared producers are
  // compared once; node graphs are deep, so no recursion.
  Vector<std::pair<const Node*, const Node*>> pending;
  // Keyed by the pair, since one node can meet several different partners, and each such pairing
  // needs its own comparison.
  Set<std::pair<std::uint32_t, std::uint32_t>> seen;
  pending.emplace_back(a, b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Only the starting pair can hold a null, and two nulls count as unequal too.
    if (x == nullptr || y == nullptr) return false;
    if (!seen.emplace(x->id_, y->id_).second) continue;
    if (x->opcode_ != y->opcode_ || x->inputCount_ != y->inputCount_ ||
        x->outputCount_ != y->outputCount_)
      return false;
    for (std::uint32_t i = 0; i < x->outputCount_; ++i)
      if (x->outputTypes_[i] != y->outputTypes_[i]) return false;
    if (!x->equals(y)) return false;
    for (std::uint32_t k = 0; k < x->inputCount_; ++k) {
      const NodeInput& p = x->inputs_[k];
      const NodeInput& q = y->inputs_[k];
      if (!p.isConnected() && !q.isConnected()) continue;
      if (!p.isConnected() || !q.isConnected()) return false;
      if (p.outputIndex_ != q.outputIndex_) return false;
      // A producer common to both sides equals itself, so everything above it is skipped.
      if (p.producer_ == q.producer_) continue;
      if (p.producer_->opcode_ != q.producer_->opcode_) return false;
      pending.emplace_back(p.producer_, q.producer_);
    }
  }
  return true;
}

// Computes the hash in post-order: a frame waits until its producer's hash is known, then folds it
// in. The memo is keyed by id alone and is not refreshed here, so it must serve one graph only and
// be dropped once hashed nodes change.
std::uint32_t Node::computeHash(const Node* node, NodeHashMemo* memo) {
  NodeHashMemo local;
  NodeHashMemo& known = memo != nullptr ? *memo : local;
  if (auto found = known.find(node->id_); found != known.end()) return found->second;

  struct Frame {
    const Node* node;
    std::uint32_t hash;
    std::uint32_t nextInput;
  };
  Vector<Frame> stack;
  stack.push_back({node, node->hash(), 0});
  // A graph is acyclic; a longer path than it has nodes means a cycle.
  const std::uint32_t depthLimit = node->graph_->getNodeCount();
  for (;;) {
    Frame& frame = stack.back();
    if (frame.nextInput < frame.node->inputCount_) {
      const NodeInput& slot = frame.node->inputs_[frame.nextInput];
      // An open slot adds nothing to the hash, not even its position.
      if (!slot.isConnected()) {
        ++frame.nextInput;
        continue;
      }
      auto found = known.find(slot.producer_->id_);
      if (found == known.end()) {
        // With 3 nodes the stack may grow to 3 frames; a fourth would have to repeat a node on the
        // current path.
        checkInternal(stack.size() < depthLimit);
        const Node* producer = slot.producer_;
        // The push may move the stack's storage and leave `frame` dangling, so the loop goes round
        // and fetches it again. nextInput is unchanged, and the same slot then finds its producer
        // in `known`.
        stack.push_back({producer, producer->hash(), 0});
        continue;
      }
      frame.hash = foldNodeHash(found->second, frame.hash);
      // Folding the output index keeps apart readers of different outputs of one producer.
      frame.hash = foldNodeHash(slot.outputIndex_, frame.hash);
      ++frame.nextInput;
      continue;
    }
    std::uint32_t result = frame.hash;
    known[frame.node->id_] = result;
    stack.pop_back();
    if (stack.empty()) return result;
  }
}

}  // namespace vorna
