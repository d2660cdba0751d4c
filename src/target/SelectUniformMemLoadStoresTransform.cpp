// Uniform accesses in memory: collection by binding, the 32-bit and 16-bit offset
// rewrites, word counting, and the target loads and chained stores that replace them.
#include "target/SelectUniformMemLoadStoresTransform.h"

#include "ir/IrModule.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/ProgramResourceQueries.h"
#include "target/SelectionHelpers.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"
#include "target/UniformBinding.h"

namespace vorna {

namespace {

// Replaces uniform loads and stores that live in memory with target accesses built from a
// base-address register and an offset operand. The run method first records the qualifying
// accesses by node id, then hands each to the narrow or wide offset rewrite. Those fold constants,
// build base and offset, and pass them to emit, which creates the replacement nodes before
// finishRewrite destroys the old one. The clean-up set is filled during one rewrite and emptied at
// its end, so candidates must be added before emit is called.
constexpr std::uint32_t STORAGE_CLASS_MEMORY = 2;
// The high half of every offset operand made here.
constexpr std::uint32_t OFFSET_OPERAND_FLAG = 0x10000;

IntImmediateNode* getImmediate(NodeRef ref) { return dyn_cast<IntImmediateNode>(ref.node); }

// The offset input comes last before the chain input.
std::uint32_t getOffsetInput(const Node& node) { return node.getChainInputIndex() - 1; }

// The binding's range kind picks the register by a fixed distance of 14, so kind 3 reads special
// register 17.
Node* readBaseAddress(NodeGraph* graph, std::uint32_t kind, SourceLocation location) {
  // Kinds 16 to 19 would name registers the core does not have.
  checkInternal(kind + 14 < SPECIAL_REGISTER_COUNT);
  return SpecialRegisterReadNode::create(graph, static_cast<SpecialRegister>(kind + 14),
                                         NodeValueType::I32, location);
}

Node* makeI32(NodeGraph* graph, std::uint32_t value, SourceLocation location) {
  return makeIntImmediate(*graph, NodeValueType::I32, 32, value, location);
}

Node* makeAdd(NodeGraph* graph, NodeRef a, NodeRef b, SourceLocation location) {
  BinaryNode* add = BinaryNode::create(graph, NodeOp::IADD, NodeValueType::I32, location);
  add->setInput(0, a);
  add->setInput(1, b);
  return add;
}

// The element type of each word of a uniform load, and whether the words are packed
// back into one vector; false for a lane type a uniform cannot have.
bool getWordLayout(NodeValueType laneType, NodeValueType& wordType, bool& packed) {
  packed = false;
  // Narrow lanes share a word, so four I8 lanes arrive as one V4I8. Only the float types set
  // `packed`; for the others emitLoad hands on output 0 of the target load as it is.
  switch (laneType) {
    case NodeValueType::I8: wordType = NodeValueType::V4I8; return true;
    case NodeValueType::I16: wordType = NodeValueType::V2I16; return true;
    case NodeValueType::I32: wordType = NodeValueType::I32; return true;
    case NodeValueType::X10: wordType = NodeValueType::V3X10; return true;
    case NodeValueType::F16: wordType = NodeValueType::V2F16; packed = true; return true;
    case NodeValueType::F32: wordType = NodeValueType::F32; packed = true; return true;
    default: return false;
  }
}

// What the second pass of run needs from the binding, copied while the variable is at hand.
struct UniformAccess {
  std::uint32_t kind;
  std::uint32_t bufferOffset;
};

}  // namespace

void createSelectUniformMemLoadStoresTransform(NodeTransformRef& out,
                                               const ProgramResourceQueries* properties) {
  out.reset(makeObject<SelectUniformMemLoadStoresTransform>(properties));
}

bool SelectUniformMemLoadStoresTransform::run(NodeGraph& graph) {
  // Collected first and rewritten afterwards, because a rewrite creates and destroys nodes of the
  // graph that the first loop walks. Ids are kept instead of pointers so that a node destroyed in
  // between can be noticed.
  Map<std::uint32_t, UniformAccess> accesses;
  for (const auto& [id, node] : graph.getNodes()) {
    IrGlobalConstant* variable;
    if (auto* load = dyn_cast<LoadUniform>(node))
      variable = load->getVariable();
    else if (auto* store = dyn_cast<StoreUniform>(node))
      variable = store->getVariable();
    else
      continue;
    // Checked only once a uniform access turns up, so a graph without any runs with null
    // properties.
    checkInternal(properties_ != nullptr);
    const UniformBinding& binding = properties_->getUniformBinding(variable);
    // Either the buffer itself is declared in memory or the binding placed the default buffer
    // there. Other uniform accesses stay as they are.
    bool inMemory = variable->getBuffer()->getStorageClass() == STORAGE_CLASS_MEMORY ||
                    binding.rangeKind == UniformBinding::DEFAULT_BUFFER_IN_MEMORY;
    if (inMemory)
      accesses.emplace(id, UniformAccess{binding.rangeKind, binding.offset});
  }
  for (const auto& [id, access] : accesses) {
    // An earlier rewrite may have removed an access that only fed another's offset.
    Node* found = graph.findNode(id);
    if (found == nullptr) continue;
    MemoryNode& node = *cast<MemoryNode>(found);
    NodeRef offset = node.getInputRef(getOffsetInput(node));
    checkInternal(static_cast<bool>(offset));
    IntImmediateNode* immediate = getImmediate(offset);
    NodeValueType laneType = getScalarNodeType(offset.getType());
    // A constant up to 0xFFFF takes the narrow path whatever its type, and so does any 16-bit
    // offset. A 32-bit immediate of 0x12000 goes to the wide path.
    if ((immediate != nullptr && immediate->getLane(0).value <= 0xFFFF) ||
        laneType == NodeValueType::I16)
      selectWithNarrowOffset(node, access.kind, access.bufferOffset);
    else if (laneType == NodeValueType::I32)
      selectWithWideOffset(node, access.kind, access.bufferOffset);
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return true;
}

// Null is ignored, and keying by id keeps a node that is added twice from being destroyed twice.
void SelectUniformMemLoadStoresTransform::addToCleanUp(Node* node) {
  if (node != nullptr) cleanUp_.emplace(node->getId(), node);
}

void SelectUniformMemLoadStoresTransform::finishRewrite(MemoryNode& node) {
  // The old node goes first, since it still uses its offset and would keep the candidates alive.
  node.destroy();
  for (const auto& [id, candidate] : cleanUp_)
    if (candidate->isRemovable()) candidate->destroy();
  // Emptied so that pointers to destroyed nodes do not reach the next rewrite.
  cleanUp_.clear();
}

void SelectUniformMemLoadStoresTransform::emit(MemoryNode& node, NodeRef base, NodeRef offset) {
  if (auto* load = dyn_cast<LoadUniform>(&node))
    emitLoad(*load, base, offset);
  else if (auto* store = dyn_cast<StoreUniform>(&node))
    emitStore(*store, base, offset);
  else
    raiseFatalError(FATAL_INTERNAL_ERROR);
  finishRewrite(node);
}

// Gathers all constant parts in `total` and adds a computed offset to the base register. With a
// byte offset of 8 and a buffer offset of 0x100 the total is 0x108 and the operand 0x10108.
void SelectUniformMemLoadStoresTransform::selectWithWideOffset(MemoryNode& node,
                                                               std::uint32_t kind,
                                                               std::uint32_t bufferOffset) {
  NodeGraph* graph = node.getGraph();
  SourceLocation location = node.getLocation();
  Node* base = readBaseAddress(graph, kind, location);
  std::uint32_t total = node.getByteOffset() + bufferOffset;
  NodeRef offsetInput = node.getInputRef(getOffsetInput(node));
  Node* address = base;
  if (IntImmediateNode* immediate = getImmediate(offsetInput)) {
    // The unsigned sum wraps at 32 bits, as address arithmetic does: 0xFFFFFFF0 plus 0x20 gives
    // 0x10, which fits the operand again.
    total += immediate->getLane(0).value;
    addToCleanUp(immediate);
  } else {
    address = makeAdd(graph, base, offsetInput, location);
  }
  Node* offset;
  if (total < OFFSET_OPERAND_FLAG) {
    offset = makeI32(graph, total | OFFSET_OPERAND_FLAG, location);
  } else {
    // The operand's low half cannot hold it: the whole offset goes into the address.
    address = makeAdd(graph, address, makeI32(graph, total, location), location);
    offset = makeI32(graph, OFFSET_OPERAND_FLAG, location);
  }
  emit(node, address, offset);
}

// Leaves the base register unchanged and puts the whole offset into the operand, either as one
// immediate or as a multiply-add whose addend carries the flag.
void SelectUniformMemLoadStoresTransform::selectWithNarrowOffset(MemoryNode& node,
                                                                 std::uint32_t kind,
                                                                 std::uint32_t bufferOffset) {
  NodeGraph* graph = node.getGraph();
  SourceLocation location = node.getLocation();
  NodeRef offsetInput = node.getInputRef(getOffsetInput(node));
  Node* producer = offsetInput.node;
  addToCleanUp(producer);

  // The offset as x * s + c.
  NodeRef x = offsetInput;
  NodeRef s;
  // The producer may be taken apart only if lane 0 of its result comes from lane 0 of its operands
  // alone. A connected pass-through value or another swizzle would make the factors read below the
  // wrong ones.
  bool qualifies = true;
  if (const auto* masked = dyn_cast<WriteMaskNode>(producer)) {
    // The pass-through is the last input, or the one before the chain input when there is one.
    std::uint32_t passThrough =
        producer->getInputCount() - (producer->hasChainInput() ? 2 : 1);
    qualifies = !masked->isInputConnected(passThrough);
  }
  if (const auto* operation = dyn_cast<OperationNode>(producer))
    for (std::uint32_t operand = 0; operand < operation->getOperandCount(); ++operand)
      if (operation->getSwizzleLane(operand, 0) != 0) qualifies = false;
  if (qualifies) {
    switch (producer->getOpcode()) {
      case NodeOp::ISHL:
        if (IntImmediateNode* amount = getImmediate(producer->getInputRef(1))) {
          // A shift by 3 becomes a factor of 8. When the amount is not constant, x remains the
          // shift itself and the factor becomes 1 further down.
          s = makeIntImmediate(*graph, amount->getResultType(), 16,
                               1u << (amount->getLane(0).value & 31), location);
          x = producer->getInputRef(0);
          addToCleanUp(amount);
        }
        break;
      case NodeOp::IUMUL:
      case NodeOp::ISMUL:
        x = producer->getInputRef(0);
        s = producer->getInputRef(1);
        break;
      default:
        break;
    }
  }
  if (!s) s = makeIntImmediate(*graph, NodeValueType::I16, 16, 1, location);

  std::uint32_t constant = node.getByteOffset() + bufferOffset;
  Node* offset = nullptr;
  if (IntImmediateNode* scale = getImmediate(s)) {
    // Folding needs a known factor, because a term inside x is multiplied on its way into c: (y +
    // 4) * 8 leaves x = y and adds 32.
    std::uint32_t scaleValue = scale->getLane(0).value;
    // Constant terms of additions move into c.
    while (x.node != nullptr && x.node->getOpcode() == NodeOp::IADD) {
      Node* add = x.node;
      std::uint32_t term = 0;
      NodeRef other;
      for (std::uint32_t operand = 0; operand < 2 && !other; ++operand) {
        IntImmediateNode* immediate = getImmediate(add->getInputRef(operand));
        // Terms enter an unsigned sum, so only non-negative ones are folded. An addition whose
        // only constant is negative ends the loop and stays in x.
        if (immediate != nullptr && immediate->getLane(0).getSignExtended() >= 0) {
          term = immediate->getLane(0).value;
          other = add->getInputRef(1 - operand);
        }
      }
      if (!other) break;
      constant += term * scaleValue;
      addToCleanUp(add);
      // Going on with the other operand folds nested additions too: ((y + 4) + 2) * 8 adds 16,
      // then 32.
      x = other;
    }
    // With x constant as well, no multiply-add is needed. For x = 0x20, factor 1, byte offset 4
    // and buffer offset 0x100 the operand is 0x10124.
    if (IntImmediateNode* immediate = getImmediate(x)) {
      constant += immediate->getLane(0).value * scaleValue;
      addToCleanUp(immediate);
      addToCleanUp(scale);
      offset = makeI32(graph, constant | OFFSET_OPERAND_FLAG, location);
    }
  }
  if (offset == nullptr) {
    // The flag sits in the addend, so the result is a finished operand as long as x * s + c stays
    // within the low half.
    Imae* multiplyAdd = Imae::create(graph, true, Imae::U32, location);
    multiplyAdd->setInput(0, x);
    multiplyAdd->setInput(1, s);
    multiplyAdd->setInput(2, makeI32(graph, constant | OFFSET_OPERAND_FLAG, location));
    offset = multiplyAdd;
  }
  emit(node, readBaseAddress(graph, kind, location), offset);
}

// Rounds the size up to words, then cuts the count after the highest lane read. Words are fetched
// contiguously, so a 16-byte F32 vector of which only x and z are read still needs three. A load
// whose lanes nobody reads keeps one word. Lanes are counted as if each filled a word, so for
// narrower lanes the size is often the limit.
std::uint32_t SelectUniformMemLoadStoresTransform::countLoadWords(const LoadUniform& load) const {
  std::uint32_t words = (load.getSize() + 3) / 4;
  bool marked[4] = {};
  for (NodeInput* use = load.getFirstUse(); use != nullptr; use = use->getNextUse()) {
    const auto* consumer = dyn_cast<OperationNode>(use->getOwner());
    // A user without operand swizzles cannot tell which lanes it needs, so everything is fetched.
    if (consumer == nullptr) return words;
    for (std::uint32_t input = 0; input < consumer->getInputCount(); ++input) {
      if (consumer->getInputNode(input) != &load) continue;
      // An input beyond the operands, such as a pass-through, has no swizzle either and counts as
      // reading all lanes.
      if (input >= consumer->getOperandCount()) return words;
      for (std::uint32_t lane = 0; lane < 4; ++lane)
        if (consumer->isOperandLaneRead(input, lane))
          marked[consumer->getSwizzleLane(input, lane) & 3] = true;
    }
  }
  std::uint32_t highest = 0;
  for (std::uint32_t lane = 1; lane < 4; ++lane)
    if (marked[lane]) highest = lane;
  NodeValueType wordType;
  bool packed;
  if (!getWordLayout(getScalarNodeType(load.getResultType()), wordType, packed))
    raiseFatalError(FATAL_INTERNAL_ERROR);
  return highest + 1 < words ? highest + 1 : words;
}

void SelectUniformMemLoadStoresTransform::emitLoad(LoadUniform& load, NodeRef base,
                                                   NodeRef offset) {
  NodeGraph* graph = load.getGraph();
  SourceLocation location = load.getLocation();
  NodeValueType wordType;
  bool packed;
  if (!getWordLayout(getScalarNodeType(load.getResultType()), wordType, packed))
    raiseFatalError(FATAL_INTERNAL_ERROR);
  std::uint32_t count = countLoadWords(load);
  TargetLoadNode* words = TargetLoadNode::create(graph, wordType, 4, MemoryAccessKind::ABSOLUTE,
                                                 count, 0, true, location);
  words->setInput(0, base);
  words->setInput(1, offset);
  words->setChainInput(load.getChainInput());
  NodeRef result(words, 0);
  if (packed) {
    VectorPackNode* pack =
        VectorPackNode::create(graph, TargetOp::PACK_VEC, load.getResultType(), location);
    // Only the fetched words are connected; the lanes above them have no reader, as countLoadWords
    // established.
    for (std::uint32_t i = 0; i < count; ++i) pack->setInput(i, NodeRef(words, i));
    result = pack;
  }
  load.replaceUsesOfOutput(0, result);
}

void SelectUniformMemLoadStoresTransform::emitStore(StoreUniform& store, NodeRef base,
                                                    NodeRef offset) {
  NodeGraph* graph = store.getGraph();
  SourceLocation location = store.getLocation();
  NodeRef value = store.getInputRef(0);
  checkInternal(static_cast<bool>(value));
  NodeValueType valueType = value.getType();
  NodeValueType laneType = getScalarNodeType(valueType);
  std::uint32_t size = store.getSize();
  // The pieces share the base and offset nodes, and displaceStore then gives each its own address.
  // Displacements start at 4 on every path below, so they must be changed together.
  auto makeStore = [&](std::uint32_t elementSize, NodeRef stored, NodeRef chain,
                       std::uint32_t displacement) {
    TargetStoreNode* piece = TargetStoreNode::create(graph, elementSize,
                                                     MemoryAccessKind::ABSOLUTE, 1, 8, location);
    piece->setInput(0, stored);
    piece->setInput(1, base);
    piece->setInput(2, offset);
    piece->setChainInput(chain);
    displaceStore(*piece, displacement);
    return piece;
  };

  NodeRef chain = store.getChainInput();
  if (laneType == NodeValueType::F16 || laneType == NodeValueType::F32) {
    std::uint32_t maxPieces = laneType == NodeValueType::F32 ? 4 : 2;
    std::uint32_t position = 0;
    for (std::uint32_t piece = 0; piece < maxPieces && position < size; ++piece) {
      // A remainder under four bytes is written as a half-word. An F16 value of size 6 becomes a
      // word at position 0 and a half-word at position 4.
      std::uint32_t elementSize = size - position > 3 ? 4 : 2;
      VectorPackNode* unpack =
          VectorPackNode::create(graph, TargetOp::UNPACK_VEC, valueType, location);
      unpack->setLaneIndex(piece);
      unpack->setInput(0, value);
      // Each store takes the chain output of the one before, which keeps the pieces in order.
      chain = makeStore(elementSize, unpack, chain, position + 4)->getChainOutput();
      position += elementSize;
    }
  } else if (size == 3) {
    // Lanes x and y as one half-word, then lane z as a byte.
    TargetStoreNode* low = makeStore(2, value, chain, 4);
    UnaryNode* move = UnaryNode::create(graph, NodeOp::IMOV, NodeValueType::V4I8, location);
    move->setInput(0, value);
    // Lane z is moved into lane x, the only one written, because the byte store takes its value
    // from there.
    move->setWriteMask(0, true, false, false, false);
    move->setSwizzle(0, 2, 2, 2, 2);
    chain = makeStore(1, move, low->getChainOutput(), 6)->getChainOutput();
  } else {
    checkInternal(size <= 4);
    // A size of 0 is stored as a full word; 1, 2 and 4 are used directly as the element size.
    chain = makeStore(size == 0 ? 4 : size, value, chain, 4)->getChainOutput();
  }
  // Later nodes in the chain now wait for the last piece, and through it for all earlier ones.
  store.replaceUsesOfOutput(store.getChainOutputIndex(), chain);
}

// Prefers to fold the displacement into an immediate operand: 0x10020 moved by 8 becomes 0x10028.
// With 0x1FFFC the low half would reach 0x10004, so the displacement is added to the address
// instead, as it is for a computed offset.
void SelectUniformMemLoadStoresTransform::displaceStore(TargetStoreNode& store,
                                                        std::uint32_t displacement) {
  NodeGraph* graph = store.getGraph();
  SourceLocation location = store.getLocation();
  std::uint32_t baseInput = store.getAddressInput();
  if (IntImmediateNode* offset = getImmediate(store.getInputRef(baseInput + 1))) {
    std::uint32_t low = displacement + (offset->getLane(0).value & 0xFFFF);
    if (low < OFFSET_OPERAND_FLAG) {
      // A new immediate is made because the old one is also the offset of the other pieces.
      store.setInput(baseInput + 1, makeI32(graph, low | OFFSET_OPERAND_FLAG, location));
      return;
    }
  }
  store.setInput(baseInput, makeAdd(graph, store.getInputRef(baseInput),
                                    makeI32(graph, displacement, location), location));
}

}  // namespace vorna
