// The node graph builder's walk over a block: value lookup, constants, node types, the
// ordering of chained nodes, values leaving the block, PHI copies and the terminator.
#include "nodes/NodeGraphBuilder.h"

#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "ir/IrType.h"
#include "ir/IrVocabulary.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/ProgramVariableTable.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/FatalError.h"

namespace vorna {
namespace {

using T = NodeValueType;

// Rows of the scalar kinds, columns of 1 to 4 components.
struct KindTypes {
  IrScalarKind kind;
  // Indexed by component count minus one. Some counts have no type of their own and take a wider
  // one, so three FP32 components use V4F32. The last column also serves as the four-lane type of
  // the kind.
  T byCount[4];
};

// Signed and unsigned kinds share their node types, and BOOL shares those of the 8-bit integers,
// so a node type alone does not tell signedness; getNodeType reports that separately. A scalar
// kind without a row here ends in an internal error in typesOf.
constexpr KindTypes NODE_TYPES[] = {
    {IrScalarKind::BOOL, {T::I8, T::V4I8, T::V4I8, T::V4I8}},
    {IrScalarKind::INT8, {T::I8, T::V4I8, T::V4I8, T::V4I8}},
    {IrScalarKind::UINT8, {T::I8, T::V4I8, T::V4I8, T::V4I8}},
    {IrScalarKind::FP64, {T::F64, T::V2F64, T::V4F64, T::V4F64}},
    {IrScalarKind::FP32, {T::F32, T::V4F32, T::V4F32, T::V4F32}},
    {IrScalarKind::FP16, {T::F16, T::V2F16, T::V4F16, T::V4F16}},
    {IrScalarKind::FX10, {T::X10, T::V3X10, T::V3X10, T::V4X10}},
    {IrScalarKind::INT64, {T::I64, T::V2I64, T::V4I64, T::V4I64}},
    {IrScalarKind::UINT64, {T::I64, T::V2I64, T::V4I64, T::V4I64}},
    {IrScalarKind::INT32, {T::I32, T::V4I32, T::V4I32, T::V4I32}},
    {IrScalarKind::UINT32, {T::I32, T::V4I32, T::V4I32, T::V4I32}},
    {IrScalarKind::INT16, {T::I16, T::V2I16, T::V4I16, T::V4I16}},
    {IrScalarKind::UINT16, {T::I16, T::V2I16, T::V4I16, T::V4I16}},
};

const KindTypes& typesOf(const IrType* type) {
  checkInternal(type != nullptr && type->isVector());
  IrScalarKind kind = cast<IrVectorType>(type)->getScalarKind();
  for (const KindTypes& row : NODE_TYPES)
    if (row.kind == kind) return row;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The resource a chained node of the first three categories touches.
const void* getChainResource(const Node* node, ChainAccessCategory category,
                             std::uint32_t& reg) {
  // Registers are identified by number through `reg`, with a null result; variables and uniforms
  // by the returned pointer, with `reg` left untouched. The casts rely on getChainAccessCategory
  // putting just these opcodes into each category, so the two switches must change together.
  switch (category) {
    case ChainAccessCategory::REGISTER:
      if (const auto* read = dyn_cast<ReadRegNode>(node)) reg = read->getRegister();
      else reg = cast<WriteRegNode>(node)->getRegister();
      return nullptr;
    case ChainAccessCategory::BOUND_VARIABLE:
      if (const auto* read = dyn_cast<ReadVariableNode>(node)) return read->getBinding();
      return cast<WriteVariableNode>(node)->getBinding();
    case ChainAccessCategory::UNIFORM:
      if (const auto* load = dyn_cast<LoadUniform>(node)) return load->getVariable();
      return cast<StoreUniform>(node)->getVariable();
    case ChainAccessCategory::OTHER:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Both nodes of the same category below OTHER: do they touch one resource?
bool touchSameResource(const Node* a, const Node* b, ChainAccessCategory category) {
  // Both numbers start at 0 because only the REGISTER category sets them. For variables and
  // uniforms they compare equal and the pointers decide; for registers both pointers are null and
  // the numbers decide.
  std::uint32_t regA = 0;
  std::uint32_t regB = 0;
  const void* resourceA = getChainResource(a, category, regA);
  const void* resourceB = getChainResource(b, category, regB);
  return resourceA == resourceB && regA == regB;
}

// Reads have no chain output, so the chain alone leaves a later write free to move above
// them. Does `writer` (a store, a variable write or a call) overwrite what `reader` reads?
// A call may write any memory and any variable.
bool overwritesRead(const Node* writer, const Node* reader) {
  if (isa<CallNode>(writer))
    return isa<MemLoadNode>(reader) || isa<ReadVariableNode>(reader);
  if (const auto* store = dyn_cast<StoreUniform>(writer)) {
    const auto* load = dyn_cast<LoadUniform>(reader);
    return load != nullptr && load->getVariable() == store->getVariable();
  }
  // Uniform stores have returned above, so the opcode comparison sees only the other memory
  // stores. A load with opcode 18 pairs with store 22 and not with 21 or 23. Addresses are not
  // compared: any load of the same space counts as overwritten.
  if (isa<MemStoreNode>(writer)) {
    // Loads 17 to 19 and stores 21 to 23 name the same three spaces in the same order.
    return isa<MemLoadNode>(reader) && !isa<LoadUniform>(reader) &&
           reader->getOpcode() + 4 == writer->getOpcode();
  }
  if (const auto* write = dyn_cast<WriteVariableNode>(writer)) {
    const auto* read = dyn_cast<ReadVariableNode>(reader);
    return read != nullptr && read->getBinding() == write->getBinding();
  }
  // Register writes end here too: a register read is not reported as overwritten by any writer.
  return false;
}

// Whether `earlier`, a write older than `writer`, already comes after every read that
// `writer` could overwrite: it was ordered after the reads older than itself.
bool coversReadsOf(const Node* earlier, const Node* writer) {
  // A call counts as overwriting all the memory and variable reads before it, so it was placed
  // after them and covers whatever a later writer could touch. The reverse fails: an older store
  // covers just its own resource, so a call must keep looking past it.
  if (isa<CallNode>(earlier)) return true;
  if (isa<CallNode>(writer)) return false;
  if (earlier->getOpcode() != writer->getOpcode()) return false;
  if (const auto* store = dyn_cast<StoreUniform>(writer))
    return cast<StoreUniform>(earlier)->getVariable() == store->getVariable();
  if (const auto* write = dyn_cast<WriteVariableNode>(writer))
    return cast<WriteVariableNode>(earlier)->getBinding() == write->getBinding();
  // The opcodes are equal at this point, so both stores write the same memory space, and the older
  // one was already put after the earlier loads of that space.
  return isa<MemStoreNode>(writer);
}

}  // namespace

// An opcode that is not listed falls into OTHER and is ordered against every category, which is
// the conservative choice for a new node kind. Moving one into a narrower category also requires
// getChainResource to recognize its node class.
ChainAccessCategory getChainAccessCategory(const Node* node) {
  switch (node->getOpcode()) {
    case NodeOp::READ_REG:
    case NodeOp::WRITE_REG:
      return ChainAccessCategory::REGISTER;
    case NodeOp::READ_VARIABLE:
    case NodeOp::WRITE_VARIABLE:
      return ChainAccessCategory::BOUND_VARIABLE;
    case NodeOp::LOAD_UNIFORM:
    case NodeOp::STORE_UNIFORM:
      return ChainAccessCategory::UNIFORM;
    default:
      return ChainAccessCategory::OTHER;
  }
}

NodeValueType getNodeTypeForIrType(const IrType* type) {
  const KindTypes& row = typesOf(type);
  std::uint32_t count = cast<IrVectorType>(type)->getComponentCount();
  // Guards the table index: a count of 0 would wrap around in the unsigned subtraction and a count
  // of 5 would read past the row.
  checkInternal(count >= 1 && count <= 4);
  return row.byCount[count - 1];
}

// Differs from getNodeTypeForIrType for small counts: one FP32 component gives V4F32 here and F32
// there, and three FX10 components give V4X10 here and V3X10 there.
NodeValueType getVectorNodeTypeForIrType(const IrType* type) { return typesOf(type).byCount[3]; }

// Each call creates a new immediate node; equal constants are not shared. All four lanes are
// filled whatever the component count, so the constant (5, 7) is stored as 5, 7, 0, 0.
Node* materializeConstant(NodeGraphLowering&, IrVectorConstant* constant, NodeGraph& graph) {
  checkInternal(constant != nullptr);
  NodeValueType type = getNodeTypeForIrType(constant->getType());
  std::uint32_t count = constant->getComponentCount();
  checkInternal(count >= 1 && count <= 4);
  SourceLocation location = constant->getLocation();
  if (auto* floats = dyn_cast<IrFloatVectorConstant>(constant)) {
    FloatImmediateNode* node = FloatImmediateNode::create(&graph, type, location);
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      if (lane < count) {
        node->getLane(lane) = *floats->getComponent(lane);
      } else {
        FloatConstant zero;
        // The padding zero takes the float kind of the last real component, so that all four lanes
        // hold the same format. The integer path does the same with the bit width.
        zero.initFromDouble(floats->getComponent(count - 1)->kind, 0.0);
        node->getLane(lane) = zero;
      }
    }
    return node;
  }
  auto* integers = dyn_cast<IrIntVectorConstant>(constant);
  checkInternal(integers != nullptr);
  IntImmediateNode* node = IntImmediateNode::create(&graph, type, location);
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    if (lane < count) {
      node->getLane(lane) = *integers->getComponent(lane);
    } else {
      IntegerConstant zero;
      zero.assign(integers->getComponent(count - 1)->width, 0);
      node->getLane(lane) = zero;
    }
  }
  return node;
}

// Tries a constant first, then the map of translated instructions, then a register read. Neither
// the immediate nor the register read is entered in the map, so a second lookup of the same value
// makes another node.
NodeRef lookupValueNode(NodeGraphLowering& lowering, IrValue* value, NodeGraph& graph,
                        ValueNodeMap& values, ProgramVariableTable& variables) {
  checkInternal(value != nullptr);
  if (auto* constant = dyn_cast<IrVectorConstant>(value))
    return NodeRef(materializeConstant(lowering, constant, graph), 0);
  auto* instruction = dyn_cast<IrInstruction>(value);
  checkInternal(instruction != nullptr);
  auto found = values.find(value->getId());
  if (found != values.end()) return found->second;
  // What is left comes in through its register: a PHI, which the walk skips, or a result
  // of another block.
  const IrType* type = value->getType();
  NodeValueType nodeType;
  if (type != nullptr && type->isVector()) nodeType = getNodeTypeForIrType(type);
  else if (type != nullptr && type->isPred()) nodeType = T::PRED;
  else if (type != nullptr && type->isPointer()) nodeType = lowering.getPointerNodeType();
  else raiseFatalError(FATAL_INTERNAL_ERROR);
  // The register comes from the same table call that writeEscapingValue and emitPhiCopies use for
  // their writes; this is how a value written in one block meets its read in another.
  ReadRegNode* read =
      ReadRegNode::create(&graph, nodeType, variables.getValueRegister(value), value->getLocation());
  read->setChainInput(NodeRef(graph.getEntry(), 0));
  return NodeRef(read, 0);
}

// A node does not count as reachable from itself unless its consumers lead back to it, because the
// comparison is made on consumers and not on the start node.
bool isReachableThroughUses(const Node* from, const Node* to) {
  // Depth-first over consumers on an explicit stack; chains of side effects are as long as
  // the block.
  Set<std::uint32_t> visited;
  Vector<const Node*> work;
  work.push_back(from);
  while (!work.empty()) {
    const Node* node = work.back();
    work.pop_back();
    // A node with several paths to it is expanded once. Without this check, diamonds in the graph
    // would multiply the work at each level.
    if (!visited.insert(node->getId()).second) continue;
    for (const NodeInput* use = node->getFirstUse(); use != nullptr; use = use->getNextUse()) {
      const Node* consumer = use->getOwner();
      if (consumer == to) return true;
      work.push_back(consumer);
    }
  }
  return false;
}

// A value without users counts as local. An address computation is judged by its own users and not
// by the block it stands in, so it is followed instead of compared.
bool isValueLocalToBlock(const IrValue* value, const IrBasicBlock* block) {
  Vector<const IrValue*> work;
  work.push_back(value);
  while (!work.empty()) {
    const IrValue* current = work.back();
    work.pop_back();
    for (IrUse* use : current->uses()) {
      IrInstruction* user = use->getUser();
      checkInternal(user != nullptr);
      if (user->isGetElemPtrInstruction()) {
        work.push_back(user);
        continue;
      }
      // A PHI in another block does not make the value escape, because emitPhiCopies hands it over
      // through the incoming register of the operand.
      if (user->isPhiInstruction()) continue;
      if (user->getBlock() != block) return false;
    }
  }
  return true;
}

NodeGraphBuilder* createNodeGraphBuilder(IrModule* module, ProgramVariableTable* variables,
                                         NodeGraphLowering* lowering,
                                         DiagnosticEngine* diagnostics) {
  return makeObject<NodeGraphBuilder>(module, variables, lowering, diagnostics);
}

NodeGraphBuilder::NodeGraphBuilder(IrModule* module, ProgramVariableTable* variables,
                                   NodeGraphLowering* lowering, DiagnosticEngine* diagnostics)
    : module_(module), lowering_(lowering), variables_(variables), diagnostics_(diagnostics) {
  checkInternal(module != nullptr && lowering != nullptr && variables != nullptr);
}

NodeGraphBuilder::~NodeGraphBuilder() = default;

NodeRef NodeGraphBuilder::entryChain() const { return NodeRef(graph_->getEntry(), 0); }

NodeRef NodeGraphBuilder::lookupOperand(IrValue* value) {
  return lookupValueNode(*lowering_, value, *graph_, values_, *variables_);
}

NodeRef NodeGraphBuilder::makeZeroOffset(SourceLocation location) {
  IntImmediateNode* zero = IntImmediateNode::create(graph_.get(), lowering_->getPointerNodeType(),
                                                    location);
  IntegerConstant value;
  value.assign(32, 0);
  zero->setAllLanes(value);
  return NodeRef(zero, 0);
}

// The lane count is that of the IR type, not of the node type: three FP32 components give V4F32
// with a lane count of 3. Types that are neither pointers nor vectors, predicates among them, fail
// the check in typesOf.
NodeValueType NodeGraphBuilder::getNodeType(const IrType* type, bool& isSigned,
                                            std::uint32_t* byteSize,
                                            std::uint32_t* laneCount) const {
  checkInternal(type != nullptr);
  if (type->isPointer()) {
    isSigned = false;
    if (byteSize != nullptr) *byteSize = lowering_->getPointerSize();
    if (laneCount != nullptr) *laneCount = 1;
    return lowering_->getPointerNodeType();
  }
  NodeValueType nodeType = getNodeTypeForIrType(type);
  const auto* vector = cast<IrVectorType>(type);
  IrScalarKind kind = vector->getScalarKind();
  // Floating kinds count as signed.
  isSigned = isFloatScalarKind(kind) || isSignedScalarKind(kind);
  if (byteSize != nullptr) *byteSize = lowering_->getTypeSize(type);
  if (laneCount != nullptr) *laneCount = vector->getComponentCount();
  return nodeType;
}

// Gives the node a chain input from each conflicting node that does not lead to it yet. Each round
// adds one input and then restarts from the newest node, so no iterator is used after the graph
// has changed. It ends because an added candidate now reaches the node and is skipped in the next
// round.
void NodeGraphBuilder::orderChainedNode(Node* node, bool entryIsCandidate) {
  if (!node->hasChainInput()) return;
  ChainAccessCategory category = getChainAccessCategory(node);
  bool added = true;
  while (added) {
    added = false;
    const NodeGraph::NodeMap& nodes = graph_->getNodes();
    // Newest first, so that only the latest conflicting accesses become inputs; older ones
    // are reached through them.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      Node* candidate = it->second;
      if (candidate == node || !candidate->hasChainOutput()) continue;
      // Merges carry no effect of their own; the nodes they merge are candidates themselves. The
      // terminator must stay last: the PHI copies are created after it, and chaining one behind it
      // would close a cycle once connectTerminator puts the terminator after that copy.
      if (isa<MultiNode>(candidate) || isa<KillNode>(candidate)) continue;
      // The entry falls into OTHER and would therefore conflict with every node, so callers that
      // do not want this edge have to exclude it explicitly.
      if (candidate == graph_->getEntry() && !entryIsCandidate) continue;
      ChainAccessCategory other = getChainAccessCategory(candidate);
      // Two narrow accesses conflict only when category and resource both match. A write of
      // register 3 is ordered against another write of register 3, but not against one of register
      // 4 or of a variable; a call is ordered against all of them.
      if (category != ChainAccessCategory::OTHER && other != ChainAccessCategory::OTHER &&
          (category != other || !touchSameResource(node, candidate, category)))
        continue;
      if (isReachableThroughUses(candidate, node)) continue;
      node->addChainInput(candidate->getChainOutput());
      added = true;
      break;
    }
  }
}

// Expects orderChainedNode to have run on the writer, since stopping at a covering write relies on
// the writer already being chained after it. For load u, store u, load u, store u, the second
// store is tied to the second load and the walk stops at the first store, which already follows
// the first load.
void NodeGraphBuilder::orderAfterEarlierReads(Node* writer) {
  if (!writer->hasChainInput() || !writer->hasChainOutput()) return;
  const NodeGraph::NodeMap& nodes = graph_->getNodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    Node* candidate = it->second;
    if (candidate == writer) continue;
    if (candidate->hasChainOutput() && coversReadsOf(candidate, writer)) break;
    // Candidates with a chain output were dealt with by orderChainedNode; what remains are the
    // reads, which can be ordered only through their value.
    if (candidate->hasChainOutput() || !overwritesRead(writer, candidate)) continue;
    // A read the write already depends on (its value feeds the write) is ordered.
    if (isReachableThroughUses(candidate, writer)) continue;
    addOrderingInput(writer, NodeRef(candidate, 0));
  }
}

void NodeGraphBuilder::addOrderingInput(Node* node, NodeRef value) {
  // The value joins the chain's merge as one more input; the merge's last input stays a
  // chain, so a node without one is first put after the entry.
  const std::uint32_t chainIndex = node->getChainInputIndex();
  if (!node->isInputConnected(chainIndex)) node->setInput(chainIndex, entryChain());
  InlineVector<NodeRef, 16> gathered;
  gathered.push_back(value);
  Node* previous = node->getInputNode(chainIndex);
  if (auto* multi = dyn_cast<MultiNode>(previous)) {
    // The inputs have to be copied before the old merge is destroyed. With the new value in front,
    // a merge of (c1, c2) becomes (v, c1, c2), and a further call makes it (w, v, c1, c2), so the
    // last input is still a chain. The old merge must not feed any other node, since it is
    // removed.
    for (std::uint32_t i = 0; i < multi->getInputCount(); ++i) gathered.push_back(multi->getInputRef(i));
    // Its destructor also disconnects the node's chain input.
    multi->destroy();
  } else {
    gathered.push_back(node->getInputRef(chainIndex));
  }
  MultiNode* merged = MultiNode::create(graph_.get(), static_cast<std::uint32_t>(gathered.size()));
  for (std::uint32_t i = 0; i < gathered.size(); ++i) merged->setInput(i, gathered[i]);
  node->setInput(chainIndex, merged->getChainOutput());
}

// The root is the variable being accessed, or null if there is none. An access to an INSTA
// variable of the current block gets no edge from the entry; other accesses may get one.
void NodeGraphBuilder::addChainedNode(Node* node, IrValue* root) {
  bool entryIsCandidate = true;
  if (root != nullptr && root->isInstaInstruction())
    entryIsCandidate = cast<IrInstruction>(root)->getBlock() != currentBlock_;
  orderChainedNode(node, entryIsCandidate);
  orderAfterEarlierReads(node);
  // Code after the block cannot see a block-local variable, so its accesses need not be complete
  // before the terminator. A store to one that nothing later depends on has no path to the exit,
  // and an orderer walking inputs from the exit does not return it.
  if (root != nullptr && blockLocalVariables_.count(root->getId()) != 0) return;
  if (node->hasChainOutput()) chainTails_.insert(node->getId());
}

// The entry is not offered as a chain input, so a write without earlier conflicts depends on its
// value alone. Being a chain tail is what keeps it in the graph, as no other node may consume it.
void NodeGraphBuilder::writeRegisterTail(std::uint32_t reg, NodeRef value, SourceLocation location) {
  WriteRegNode* write = WriteRegNode::create(graph_.get(), reg, location);
  write->setInput(0, value);
  chainTails_.insert(write->getId());
  orderChainedNode(write, false);
}

bool NodeGraphBuilder::buildBlockGraph(NodeGraphRef& out, IrBasicBlock* block) {
  checkInternal(block != nullptr);
  out = nullptr;
  NodeGraphRef fresh;
  NodeGraph::create(fresh);
  values_.clear();
  chainTails_.clear();
  graph_ = fresh;
  currentBlock_ = block;
  // Must run before the walk, because addChainedNode consults the set when it decides whether an
  // access becomes a chain tail.
  collectBlockLocalVariables();
  for (IrInstruction* instruction : *block) {
    // These get no node of their own: a PHI's value arrives in its register, an address
    // computation is resolved by the accesses that use it, and an INSTA only names a variable.
    if (instruction->isPhiInstruction() || instruction->isGetElemPtrInstruction() ||
        instruction->isInstaInstruction())
      continue;
    if (instruction->getOpcode() == IrOpcode::LD && instruction->getType() != nullptr &&
        instruction->getType()->isSampler())
      continue;
    NodeRef ref = translateInstruction(instruction);
    // The caller gets a null graph. The partial one stays in `graph_` until the next build
    // replaces it.
    if (!ref) return false;
    values_[instruction->getId()] = ref;
    writeEscapingValue(instruction, ref);
  }
  // The order of these steps matters. PHI copies add chain tails, so they come before
  // connectTerminator, which collects the tails. Bundles go last, when `values_` is no longer
  // looked up.
  emitPhiCopies(block);
  connectTerminator(block);
  removeBundles();
  out = graph_;
  graph_ = nullptr;
  currentBlock_ = nullptr;
  return true;
}

void NodeGraphBuilder::collectBlockLocalVariables() {
  for (IrInstruction* instruction : *currentBlock_) {
    if (!instruction->isInstaInstruction()) continue;
    bool local = true;
    for (IrUse* use : instruction->uses()) {
      IrInstruction* user = use->getUser();
      checkInternal(user != nullptr);
      if (user->getBlock() != currentBlock_) local = false;
    }
    if (local) blockLocalVariables_.insert(instruction->getId());
  }
}

void NodeGraphBuilder::writeEscapingValue(IrInstruction* instruction, NodeRef ref) {
  if (isValueLocalToBlock(instruction, currentBlock_)) return;
  writeRegisterTail(variables_->getValueRegister(instruction), ref, instruction->getLocation());
}

// A PHI operand travels in two steps: the block that defines the value writes the incoming
// register, and the predecessor on that edge copies it to the PHI's register. The two may be
// different blocks, and when they are the same one, both steps happen here, in this order.
void NodeGraphBuilder::emitPhiCopies(IrBasicBlock* block) {
  // The defining block writes each value into the incoming register of every PHI operand
  // that names it.
  for (IrInstruction* value : *block) {
    // A PHI that names the value twice appears twice among the uses; the map keeps it once, so its
    // copies are not repeated. Keying by id instead of by pointer also keeps the order of the
    // copies reproducible.
    Map<std::uint32_t, IrInstruction*> phis;  // by IR value id
    for (IrUse* use : value->uses()) {
      IrInstruction* user = use->getUser();
      if (user != nullptr && user->isPhiInstruction()) phis[user->getId()] = user;
    }
    if (phis.empty()) continue;
    NodeRef ref = lookupOperand(value);
    for (const auto& entry : phis) {
      IrInstruction* phi = entry.second;
      // For a PHI with operands (v, w, v), the value v is written to the incoming registers of
      // operands 0 and 2, one for each edge it arrives on.
      for (std::uint32_t j = 0; j < phi->getOperandCount(); ++j)
        if (phi->getOperand(j) == value)
          writeRegisterTail(variables_->getIncomingRegister(phi, j), ref, phi->getLocation());
    }
  }
  // Each predecessor moves the incoming register of its edge into the PHI's register.
  for (std::uint32_t s = 0; s < block->getSuccessorCount(); ++s) {
    IrBasicBlock* successor = block->getSuccessor(s);
    std::uint32_t k = 0;
    while (k < successor->getPredecessorCount() && successor->getPredecessor(k) != block) ++k;
    // The position among the successor's predecessors doubles as the PHI's operand index, so the
    // two lists must stay in step whenever edges change.
    checkInternal(k < successor->getPredecessorCount());
    for (IrInstruction* phi : *successor) {
      // PHIs stand at the head of a block, so the first other instruction ends the scan.
      if (!phi->isPhiInstruction()) break;
      if (k >= phi->getOperandCount()) continue;
      IrValue* operand = phi->getOperand(k);
      // A missing operand is an undefined value: nothing to copy.
      if (operand == nullptr) continue;
      std::uint32_t phiRegister = variables_->getValueRegister(phi);
      // A constant has no defining block that could have filled the incoming register, so it is
      // written straight into the PHI's register.
      if (!isa<IrInstruction>(operand)) {
        checkInternal(isa<IrVectorConstant>(operand));
        writeRegisterTail(phiRegister, lookupOperand(operand), phi->getLocation());
        continue;
      }
      bool isSigned = false;
      NodeValueType type = getNodeType(operand->getType(), isSigned);
      ReadRegNode* read = ReadRegNode::create(graph_.get(), type,
                                              variables_->getIncomingRegister(phi, k),
                                              phi->getLocation());
      // If this block also defined the operand, the write of the incoming register made above
      // touches the same register, and the read is chained after it. Otherwise the value was there
      // on entry, and the entry can serve as the chain input.
      orderChainedNode(read, true);
      writeRegisterTail(phiRegister, NodeRef(read, 0), phi->getLocation());
    }
  }
}

void NodeGraphBuilder::connectTerminator(IrBasicBlock* block) {
  IrInstruction* last = block->getLastInstruction();
  checkInternal(last != nullptr);
  auto found = values_.find(last->getId());
  checkInternal(found != values_.end());
  auto* terminator = dyn_cast<KillNode>(found->second.node);
  checkInternal(terminator != nullptr);
  // Tails are kept by id, so a tail node must not be destroyed before this point, or the check
  // below fails. A tail that already leads to the terminator through one of its inputs gets no
  // second edge.
  for (std::uint32_t id : chainTails_) {
    Node* tail = graph_->findNode(id);
    checkInternal(tail != nullptr);
    if (!isReachableThroughUses(tail, terminator)) terminator->addChainInput(tail->getChainOutput());
  }
  // The exit depends on the terminator alone. DepthFirstOrderer starts at the exit and follows
  // inputs, so a node without a path to the terminator is not ordered.
  graph_->getExit()->setInput(0, terminator->getChainOutput());
}

void NodeGraphBuilder::removeBundles() {
  // Bundles are collected first and destroyed afterwards, so that the node map is not changed
  // while it is being iterated.
  Vector<Node*> bundles;
  for (const auto& entry : graph_->getNodes())
    if (isa<BundleNode>(entry.second)) bundles.push_back(entry.second);
  for (Node* bundle : bundles) bundle->destroy();
}

}  // namespace vorna
