// Legalisation of the agnostic memory nodes left after the uniform selection: per-thread
// address operands, word splits of float accesses, and uniform offsets in register units.
#include "target/LegalizeMemAccessTransform.h"

#include "ir/IrModule.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ProgramVariableTable.h"
#include "nodes/ValueNodes.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/ProgramResourceQueries.h"
#include "target/SelectionHelpers.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/UniformBinding.h"

namespace vorna {

namespace {

// Brings generic memory accesses into the address forms the machine takes. The run method lists
// the nodes by id and treats them by opcode. Per-thread float loads and float stores are split
// into word accesses, other per-thread accesses go straight to legalizeThreadMemoryAddress, and
// uniform loads get their byte offset divided by the unit of their binding. Pieces of per-thread
// accesses pass through legalizeThreadMemoryAddress as they are made. The division tries an
// immediate offset first, then absorbDivision on the producer, and adds a shift when neither
// works.
constexpr std::uint32_t STORAGE_CLASS_MEMORY = 2;
constexpr std::uint32_t THREAD_MEMORY_SPACE = 3;
// The per-thread size goes into the high half of the address operand.
constexpr std::uint32_t THREAD_MEMORY_LIMIT = 0x40000;

// The address comes last before the chain input.
std::uint32_t getAddressInput(const Node& node) { return node.getChainInputIndex() - 1; }

// Decides in run whether an access is split into words or just gets its address operand.
bool isFloatLane(NodeValueType type) {
  NodeValueType lane = getScalarNodeType(type);
  return lane == NodeValueType::F16 || lane == NodeValueType::F32;
}

// The immediate that feeds operand `operand` of `node`, and the lane its swizzle reads.
IntImmediateNode* getOperandImmediate(const OperationNode& node, std::uint32_t operand,
                                      std::uint32_t& lane) {
  // The result is masked to 0..3 so that it can index the immediate's lanes. The lane is set even
  // when null is returned.
  lane = node.getSwizzleLane(operand, 0) & 3;
  return dyn_cast<IntImmediateNode>(node.getInputNode(operand));
}

bool isImmediateOperand(const OperationNode& node, std::uint32_t operand) {
  return isa<IntImmediateNode>(node.getInputNode(operand));
}

// Gives operand `operand` the value `value`, in a copy of its immediate when others read it.
void setOperandValue(OperationNode& node, std::uint32_t operand, std::uint32_t value) {
  // The operand must already be known to be an immediate, since the pointer is used without a
  // test; absorbDivision checks this first.
  std::uint32_t lane;
  IntImmediateNode* immediate = getOperandImmediate(node, operand, lane);
  // Writing into a shared immediate would change the value its other readers see.
  if (immediate->getUseCount() > 1) {
    immediate = cast<IntImmediateNode>(immediate->clone());
    node.setInput(operand, immediate);
  }
  IntegerConstant& constant = immediate->getLane(lane);
  // The lane keeps its width; a width of 0, meaning not yet set, becomes 32.
  constant.assign(constant.width == 0 ? 32 : constant.width, value);
}

// On success `value` holds the undivided immediate; without an immediate it is left untouched.
// Zero counts as a multiple of any unit.
bool isMultipleOperand(const OperationNode& node, std::uint32_t operand, std::uint32_t unit,
                       std::uint32_t& value) {
  std::uint32_t lane;
  IntImmediateNode* immediate = getOperandImmediate(node, operand, lane);
  if (immediate == nullptr) return false;
  value = immediate->getLane(lane).value;
  return value % unit == 0;
}

}  // namespace

void createLegalizeMemAccessTransform(NodeTransformRef& out, ProgramVariableTable* variables,
                                      const ProgramResourceQueries* properties) {
  out.reset(makeObject<LegalizeMemAccessTransform>(variables, properties));
}

bool LegalizeMemAccessTransform::run(NodeGraph& graph) {
  // Ids are collected before any rewrite because the rewrites add and destroy nodes. The word
  // accesses made by the splits are not in the list, so they are not processed a second time.
  Vector<std::uint32_t> ids;
  for (const auto& [id, node] : graph.getNodes()) {
    if (!isa<MemoryNode>(node)) continue;
    switch (node->getOpcode()) {
      case NodeOp::LOAD_THREAD_MEM:
      case NodeOp::LOAD_SHARED_MEM:
      case NodeOp::LOAD_UNIFORM:
      case NodeOp::STORE_THREAD_MEM:
      case NodeOp::STORE_SHARED_MEM:
        ids.push_back(id);
        break;
      default:
        break;
    }
  }
  for (std::uint32_t id : ids) {
    Node* node = graph.findNode(id);
    // An id whose node has gone in the meantime is skipped.
    if (node == nullptr) continue;
    switch (node->getOpcode()) {
      case NodeOp::LOAD_THREAD_MEM:
        if (isFloatLane(node->getOutputType(0)))
          splitFloatLoad(*cast<MemLoadNode>(node));
        else
          legalizeThreadMemoryAddress(*cast<MemoryNode>(node));
        break;
      case NodeOp::STORE_THREAD_MEM:
      case NodeOp::STORE_SHARED_MEM: {
        NodeRef value = node->getInputRef(0);
        checkInternal(static_cast<bool>(value));
        if (isFloatLane(value.getType()))
          splitFloatStore(*cast<MemStoreNode>(node));
        else if (node->getOpcode() == NodeOp::STORE_THREAD_MEM)
          legalizeThreadMemoryAddress(*cast<MemoryNode>(node));
        break;
      }
      case NodeOp::LOAD_UNIFORM:
        legalizeUniformLoad(*cast<LoadUniform>(node));
        break;
      default:
        break;
    }
  }
  return true;
}

// Must run once per node: the size becomes part of the address input, so a second call would add
// it again.
void LegalizeMemAccessTransform::legalizeThreadMemoryAddress(MemoryNode& node) {
  checkInternal(variables_ != nullptr);
  // The operand's upper half holds the slice in bytes, which the machine reads as a count
  // of words from bit 18 on: bits 16 and 17 belong to the byte offset, so the slice is
  // rounded to whole words (six bytes of halves take two).
  std::uint32_t threadMemorySize = (variables_->getNextOffset(THREAD_MEMORY_SPACE) + 3) & ~3u;
  checkInternal(threadMemorySize < THREAD_MEMORY_LIMIT);
  NodeGraph* graph = node.getGraph();
  SourceLocation location = node.getLocation();
  // The offset takes the low bits and the size starts at bit 16: offset 4 with 32 bytes of
  // per-thread memory gives 0x00200004.
  IntImmediateNode* operand = makeIntImmediate(
      *graph, NodeValueType::I32, 32, node.getByteOffset() | (threadMemorySize << 16), location);
  std::uint32_t addressInput = getAddressInput(node);
  NodeRef address = node.getInputRef(addressInput);
  Node* result;
  // A constant address is added at once: 16 plus 0x00200004 gives 0x00200014, and no instruction
  // is needed.
  if (auto* immediate = dyn_cast<IntImmediateNode>(address.node)) {
    IntegerConstant sum;
    sum.assign(32, immediate->getLane(0).value + operand->getLane(0).value);
    operand->setAllLanes(sum);
    result = operand;
  } else {
    checkInternal(static_cast<bool>(address));
    NodeValueType lane = getScalarNodeType(address.getType());
    checkInternal(lane == NodeValueType::I32 || lane == NodeValueType::I16);
    // The multiplier is 1 in lane 0 and 0 in lane 1, so the Imae computes address * 1 + operand, a
    // plain addition that also brings in the size.
    IntImmediateNode* one = makeIntImmediate(*graph, NodeValueType::V2I16, 16, 0, location);
    one->getLane(0).assign(16, 1);
    Imae* multiplyAdd = Imae::create(graph, false, Imae::U32, location);
    multiplyAdd->setInput(0, address);
    multiplyAdd->setInput(1, one);
    multiplyAdd->setInput(2, operand);
    result = multiplyAdd;
  }
  // The offset now lives in the address operand; leaving it in the node would count it twice.
  node.setByteOffset(0);
  node.setInput(addressInput, result);
}

void LegalizeMemAccessTransform::splitFloatLoad(MemLoadNode& load) {
  NodeGraph* graph = load.getGraph();
  VectorPackNode* pack =
      VectorPackNode::create(graph, TargetOp::PACK_VEC, load.getResultType(), load.getLocation());
  // Rounded up: 12 bytes give three loads at offsets 0, 4 and 8, and 6 bytes give two.
  std::uint32_t words = (load.getSize() + 3) / 4;
  for (std::uint32_t i = 0; i < words; ++i) {
    auto* word = cast<MemLoadNode>(load.clone());
    word->setByteOffset(word->getByteOffset() + 4 * i);
    word->setSize(4);
    // The words take the original load's inputs, chain included, so they are not ordered among
    // themselves.
    for (std::uint32_t input = 0; input < load.getInputCount(); ++input)
      word->setInput(input, load.getInputRef(input));
    // Called after the offset has been set, because it moves the word's offset into the address
    // operand.
    legalizeThreadMemoryAddress(*word);
    pack->setInput(i, word);
  }
  // Users are moved to the pack before the load goes away.
  load.replaceUsesOfOutput(0, pack);
  load.destroy();
}

void LegalizeMemAccessTransform::splitFloatStore(MemStoreNode& store) {
  NodeGraph* graph = store.getGraph();
  NodeRef value = store.getInputRef(0);
  // Read from the original store, so that each piece starts from the unmodified address and
  // legalizeThreadMemoryAddress adds the size once per piece.
  NodeRef address = store.getInputRef(getAddressInput(store));
  NodeRef chain = store.getChainInput();
  std::uint32_t size = store.getSize();
  // The last piece of a size that is no multiple of 4 keeps the full piece size.
  std::uint32_t pieceSize = size < 4 ? size : 4;
  std::uint32_t pieces = (size + 3) / 4;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    VectorPackNode* unpack = VectorPackNode::create(graph, TargetOp::UNPACK_VEC, value.getType(),
                                                    store.getLocation());
    // Piece i stores the i-th word of the value: a 12-byte store unpacks lanes 0, 1 and 2 and
    // writes them at offsets 0, 4 and 8.
    unpack->setLaneIndex(i);
    unpack->setInput(0, value);
    auto* piece = cast<MemStoreNode>(store.clone());
    piece->setByteOffset(piece->getByteOffset() + 4 * i);
    piece->setSize(pieceSize);
    piece->setInput(0, unpack);
    piece->setInput(1, address);
    piece->setChainInput(chain);
    // Pieces in shared memory keep their byte offset in the node; just the per-thread ones need
    // the packed operand.
    if (piece->getOpcode() == NodeOp::STORE_THREAD_MEM) legalizeThreadMemoryAddress(*piece);
    // The next piece waits on this one, which keeps the writes in ascending address order.
    chain = piece->getChainOutput();
  }
  // Whatever followed the store now follows the last piece. With a size of 0 there are no pieces,
  // and it follows the store's own chain input.
  store.replaceUsesOfOutput(store.getChainOutputIndex(), chain);
  store.destroy();
}

void LegalizeMemAccessTransform::legalizeUniformLoad(LoadUniform& load) {
  checkInternal(properties_ != nullptr);
  const UniformBinding& binding = properties_->getUniformBinding(load.getVariable());
  // The binding must have been given its range before this transform runs.
  checkInternal(binding.rangeKind != UniformBinding::UNSET_RANGE);
  // Either the buffer's storage class or the way the variable is bound can place it in memory;
  // this affects the width of the offset, not the unit.
  bool inMemory = load.getVariable()->getBuffer()->getStorageClass() == STORAGE_CLASS_MEMORY ||
                  binding.rangeKind == UniformBinding::DEFAULT_BUFFER_IN_MEMORY ||
                  binding.rangeKind == UniformBinding::LITERAL_BUFFER;
  scaleUniformOffset(load, binding.layout, inMemory);
}

void LegalizeMemAccessTransform::scaleUniformOffset(LoadUniform& load, std::uint32_t unit,
                                                    bool inMemory) {
  // This check has to come before the loop below, which finds the exponent by equality and would
  // find none for 0 or for 12. For 16 it stops at 4.
  checkInternal(unit != 0 && (unit & (unit - 1)) == 0);
  std::uint32_t log2Unit = 0;
  while ((1u << log2Unit) != unit) ++log2Unit;
  NodeGraph* graph = load.getGraph();
  SourceLocation location = load.getLocation();
  Node* producer = load.getInputNode(0);

  auto* immediate = dyn_cast<IntImmediateNode>(producer);
  // An offset of 48 with a unit of 16 becomes 3. One that is no multiple, such as 20, goes on to
  // the shift.
  if (immediate != nullptr && immediate->getLane(0).value % unit == 0) {
    std::uint32_t value = immediate->getLane(0).value;
    // Other readers still need the byte value, so the division is done in a private copy.
    if (immediate->getUseCount() > 1) {
      immediate = cast<IntImmediateNode>(immediate->clone());
      load.setInput(0, immediate);
    }
    immediate->getLane(0).assign(32, value / unit);
    return;
  }

  // absorbDivision edits the producer in place, so the load has to be its sole reader.
  bool absorbed = producer != nullptr && producer->getUseCount() == 1 &&
                  absorbDivision(load, unit, log2Unit);
  if (!absorbed) {
    NodeRef offset = load.getInputRef(0);
    checkInternal(static_cast<bool>(offset));
    NodeValueType lane = getScalarNodeType(offset.getType());
    checkInternal(lane == NodeValueType::I32 || lane == NodeValueType::I16);
    // The general case divides at run time: with a unit of 16 the offset is shifted right by 4,
    // which rounds down.
    TargetBitwiseNode* shift = TargetBitwiseNode::create(graph, TargetOp::SHR, lane, location);
    shift->setInput(0, offset);
    shift->setInput(1, makeIntImmediate(*graph, lane, getNodeTypeBitWidth(lane), log2Unit,
                                        location));
    if (lane == NodeValueType::I16) shift->setPartial(true);
    load.setInput(0, shift);
  }

  // Read again because both the absorbed division and the new shift may have replaced the input.
  NodeRef offset = load.getInputRef(0);
  if (inMemory && getScalarNodeType(offset.getType()) == NodeValueType::I16) {
    AliasNode* alias = AliasNode::create(graph, NodeValueType::I32, location);
    alias->setInput(0, offset);
    // The i32 view of a 16-bit value has an upper half that is not part of the offset, so it is
    // cleared before the offset is used as 32 bits.
    BitwiseNode* mask = BitwiseNode::create(graph, NodeOp::IAND, NodeValueType::I32, location);
    mask->setInput(0, alias);
    mask->setInput(1, makeIntImmediate(*graph, NodeValueType::I32, 32, 0xFFFF, location));
    load.setInput(0, mask);
  }
}

// A false return leaves the producer unchanged: the operands are tested before the first one is
// written.
bool LegalizeMemAccessTransform::absorbDivision(LoadUniform& load, std::uint32_t unit,
                                                std::uint32_t log2Unit) {
  auto* operation = dyn_cast<OperationNode>(load.getInputNode(0));
  if (operation == nullptr) return false;
  std::uint32_t value;
  switch (operation->getOpcode()) {
    case NodeOp::IUMUL:
    case NodeOp::ISMUL:
      for (std::uint32_t factor = 0; factor < 2; ++factor) {
        // One factor has to be an immediate multiple of the unit and the other must not be an
        // immediate. With a unit of 16, x * 48 becomes x * 3; two constant factors are left to the
        // shift.
        if (!isMultipleOperand(*operation, factor, unit, value) ||
            isImmediateOperand(*operation, 1 - factor))
          continue;
        setOperandValue(*operation, factor, value / unit);
        return true;
      }
      return false;
    case NodeOp::IUMAD:
    case NodeOp::ISMAD: {
      std::uint32_t addend;
      // Both terms of the sum have to divide evenly: with a unit of 16, x * 32 + 48 becomes x * 2
      // + 3, while x * 32 + 8 is refused.
      if (!isMultipleOperand(*operation, 2, unit, addend)) return false;
      for (std::uint32_t factor = 0; factor < 2; ++factor) {
        if (!isMultipleOperand(*operation, factor, unit, value) ||
            isImmediateOperand(*operation, 1 - factor))
          continue;
        setOperandValue(*operation, factor, value / unit);
        setOperandValue(*operation, 2, addend / unit);
        return true;
      }
      return false;
    }
    case NodeOp::ISHL: {
      std::uint32_t lane;
      IntImmediateNode* amount = getOperandImmediate(*operation, 1, lane);
      if (amount == nullptr) return false;
      std::uint32_t shift = amount->getLane(lane).value;
      // A smaller left shift would leave a right shift to do: x << 3 divided by 16 is x >> 1,
      // which this operand cannot express.
      if (shift < log2Unit) return false;
      if (shift > log2Unit) {
        // With a unit of 16, x << 6 becomes x << 2.
        setOperandValue(*operation, 1, shift - log2Unit);
        return true;
      }
      // Equal amounts cancel, so the load reads x directly. It is redirected first so that the
      // shift can lose its last reader, and the amount can be removed once the shift is gone.
      load.setInput(0, operation->getInputRef(0));
      if (operation->isRemovable()) {
        operation->destroy();
        if (amount->isRemovable()) amount->destroy();
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace vorna
