// The register-pressure orderer: reachability and depth-first positions, the registers of
// each node's read outputs, and the choice among ready nodes.
#include "nodes/PressureOrderer.h"

#include <algorithm>

#include "nodes/NodeGraph.h"
#include "nodes/NodeTypes.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

constexpr std::uint32_t NONE = ~0u;

bool isOperandImmediate(const Node* node) {
  return node->getOpcode() == NodeOp::INT_IMMEDIATE || node->getOpcode() == NodeOp::FLOAT_IMMEDIATE;
}

}  // namespace

void PressureOrderer::create(NodeOrdererRef& out, NodeGraph& graph) {
  out.reset(makeObject<PressureOrderer>(graph));
}

std::uint32_t PressureOrderer::registersOfType(NodeValueType type) {
  switch (type) {
    case NodeValueType::INVALID:
    case NodeValueType::VOID:
    case NodeValueType::PRED:
    case NodeValueType::SAMPLER:
      return 0;
    default:
      return std::max<std::uint32_t>(1, (getNodeTypeBitWidth(type) + 31) / 32);
  }
}

void PressureOrderer::start() {
  NodeGraph& graph = getGraph();
  Node* exit = graph.getExit();
  if (exit == nullptr) return;

  // The nodes the exit reaches through inputs, in depth-first post-order over inputs (the
  // depth-first orderer's order); a node's position there is its index below.
  Vector<std::uint32_t> indexOfId(graph.getNextId(), NONE);
  Vector<Node*> nodes;
  {
    struct Frame {
      Node* node;
      std::uint32_t nextInput;
    };
    constexpr std::uint32_t ON_STACK = NONE - 1;
    Vector<Frame> stack;
    stack.push_back({exit, 0});
    indexOfId[exit->getId()] = ON_STACK;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.nextInput == frame.node->getInputCount()) {
        indexOfId[frame.node->getId()] = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(frame.node);
        stack.pop_back();
        continue;
      }
      Node* producer = frame.node->getInputNode(frame.nextInput++);
      if (producer == nullptr) continue;
      std::uint32_t& slot = indexOfId[producer->getId()];
      // A producer met again while on the stack closes a cycle, which no graph may hold.
      checkInternal(slot != ON_STACK);
      if (slot != NONE) continue;
      slot = ON_STACK;
      stack.push_back({producer, 0});
    }
  }
  const std::uint32_t count = static_cast<std::uint32_t>(nodes.size());

  // Distinct producers of each node, the number of distinct readers of each node, and the
  // registers of the outputs that are read.
  Vector<std::uint32_t> producerStart(count + 1, 0);
  Vector<std::uint32_t> producers;
  Vector<std::uint32_t> pendingReaders(count, 0);
  Vector<std::uint32_t> registers(count, 0);
  Vector<std::uint64_t> countedOutputs(count, 0);
  for (std::uint32_t n = 0; n < count; ++n) {
    const Node* node = nodes[n];
    producerStart[n] = static_cast<std::uint32_t>(producers.size());
    for (std::uint32_t i = 0; i < node->getInputCount(); ++i) {
      const NodeInput& input = node->getInput(i);
      const Node* producer = input.getProducer();
      if (producer == nullptr) continue;
      const std::uint32_t p = indexOfId[producer->getId()];
      const std::uint32_t output = input.getOutputIndex();
      const std::uint64_t bit = output < 64 ? std::uint64_t{1} << output : 0;
      if (!isOperandImmediate(producer) && (bit == 0 || (countedOutputs[p] & bit) == 0)) {
        countedOutputs[p] |= bit;
        registers[p] += registersOfType(input.getType());
      }
      if (std::find(producers.begin() + producerStart[n], producers.end(), p) != producers.end()) continue;
      producers.push_back(p);
      ++pendingReaders[p];
    }
  }
  producerStart[count] = static_cast<std::uint32_t>(producers.size());

  // From the entry down; the score of a ready node is what it takes less what it frees.
  Vector<std::uint32_t> pendingProducers(count, 0);
  Vector<std::uint32_t> placedAt(count, 0);
  for (std::uint32_t n = 0; n < count; ++n) pendingProducers[n] = producerStart[n + 1] - producerStart[n];
  // Readers of each node, for releasing them as their producers are placed.
  Vector<std::uint32_t> readerStart(count + 1, 0);
  for (std::uint32_t p : producers) ++readerStart[p + 1];
  for (std::uint32_t n = 0; n < count; ++n) readerStart[n + 1] += readerStart[n];
  Vector<std::uint32_t> readers(producers.size(), 0);
  {
    Vector<std::uint32_t> fill(readerStart.begin(), readerStart.end() - 1);
    for (std::uint32_t n = 0; n < count; ++n)
      for (std::uint32_t k = producerStart[n]; k < producerStart[n + 1]; ++k) readers[fill[producers[k]]++] = n;
  }
  Vector<std::uint32_t> ready;
  for (std::uint32_t n = 0; n < count; ++n)
    if (pendingProducers[n] == 0) ready.push_back(n);
  order_.reserve(count);
  for (std::uint32_t step = 1; !ready.empty(); ++step) {
    std::size_t best = ready.size();
    std::int64_t bestScore = 0;
    std::uint32_t bestRecent = 0;
    std::size_t first = 0;
    for (std::size_t r = 0; r < ready.size(); ++r) {
      const std::uint32_t n = ready[r];
      if (ready[r] < ready[first]) first = r;
      std::int64_t score = registers[n];
      std::uint32_t recent = 0;
      for (std::uint32_t k = producerStart[n]; k < producerStart[n + 1]; ++k) {
        const std::uint32_t p = producers[k];
        if (pendingReaders[p] == 1) score -= registers[p];
        recent = std::max(recent, placedAt[p]);
      }
      if (score > 0) continue;
      if (best != ready.size()) {
        if (score > bestScore) continue;
        if (score == bestScore && (recent < bestRecent || (recent == bestRecent && n > ready[best]))) continue;
      }
      best = r;
      bestScore = score;
      bestRecent = recent;
    }
    if (best == ready.size()) best = first;
    const std::uint32_t chosen = ready[best];
    ready[best] = ready.back();
    ready.pop_back();
    order_.push_back(nodes[chosen]);
    placedAt[chosen] = step;
    for (std::uint32_t k = producerStart[chosen]; k < producerStart[chosen + 1]; ++k) --pendingReaders[producers[k]];
    for (std::uint32_t k = readerStart[chosen]; k < readerStart[chosen + 1]; ++k)
      if (--pendingProducers[readers[k]] == 0) ready.push_back(readers[k]);
  }
  checkInternal(order_.size() == count);
}

Node* PressureOrderer::next() {
  if (cursor_ >= order_.size()) return nullptr;
  return order_[cursor_++];
}

}  // namespace vorna
