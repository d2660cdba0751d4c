// The node graph builder's translation of loads, stores and calls: bound variables,
// register variables, uniforms and the three memory spaces, and the leaf-by-leaf copies
// of call arguments.
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraphBuilder.h"
#include "nodes/ProgramVariableTable.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/FatalError.h"

namespace vorna {
namespace {

// Turns IR loads, stores and calls into graph nodes. An access is first traced back to its root,
// and the root decides the path: variables with a binding list, global constants, register
// variables in space 0, or the memory spaces 2 to 4. Calls copy their arguments in and out one
// leaf at a time, through a load and a write helper that make a similar choice from the root's
// address space. Nodes are passed with their root to addChainedNode as they are created, so
// creation order matters; loads from space 1 take the entry chain instead.
std::uint32_t addressSpaceOf(const IrValue* pointer) {
  const IrType* type = pointer->getType();
  checkInternal(type != nullptr && type->isPointer());
  return cast<IrPointerType>(type)->getAddressSpace();
}

// Null when the root carries no bindings, which is how the callers tell bound variables from
// register variables. The cast relies on this annotation kind being stored as a list.
IrListAnnotation* bindingListOf(const IrValue* root) {
  return static_cast<IrListAnnotation*>(root->findAnnotation(IrAnnotationKind::BINDING_LIST));
}

// Reads the first component only. An index that is not an integer vector constant is an internal
// error, so callers may use this just where a constant index is required.
std::uint32_t constantIndex(const IrValue* value) {
  const auto* constant = dyn_cast<IrIntVectorConstant>(value);
  checkInternal(constant != nullptr);
  return constant->getComponent(0)->value;
}

// One bit per lane from the lowest up: 3 lanes give (1 << 3) - 1 = 7. The lane count must stay
// below 32, the width of the shifted value.
std::uint32_t lowLaneMask(std::uint32_t lanes) { return (1u << lanes) - 1; }

// Spaces 0 and 1 have no opcode here because register, bound and constant buffer accesses use
// other node classes; they end in the fatal error.
NodeOpcode loadOpcodeOf(std::uint32_t space) {
  switch (space) {
    case 2: return NodeOp::LOAD_LDS;
    case 3: return NodeOp::LOAD_THREAD_MEM;
    case 4: return NodeOp::LOAD_SHARED_MEM;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

NodeOpcode storeOpcodeOf(std::uint32_t space) {
  switch (space) {
    case 2: return NodeOp::STORE_LDS;
    case 3: return NodeOp::STORE_THREAD_MEM;
    case 4: return NodeOp::STORE_SHARED_MEM;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The single record of a bound variable that the copies read or write whole.
ProgramBinding* soleBinding(const IrValue* root) {
  IrListAnnotation* list = bindingListOf(root);
  // With more than one record the copy would need to pick one by index, which it does not do, so
  // such a variable is an internal error.
  checkInternal(list != nullptr && list->getRecordCount() == 1);
  return static_cast<ProgramBinding*>(list->getFirstRecord());
}

// A root with its parallel stacks of composite types and the indices into them.
struct AddressChain {
  IrValue* root = nullptr;
  // Both stacks have the same length, and indices[i] selects an element within types[i]. The last
  // pair therefore names the thing the address designates.
  IrTypeList types;
  IrValueList indices;
};

// Builds a one-component, 32-bit constant, the form that constantIndex can read back.
IrValue* makeIndexConstant(std::uint32_t value) {
  IntegerConstant component;
  component.initUnsigned(32, value);
  return IrIntVectorConstant::getSplat(component, 1);
}

// Flattens nested GETELEMPTRs into one path from the root. For a pointer to a struct whose member
// 1 is an array, the address of element 2 of that array gives the types pointer, struct, array and
// the indices 0, 1, 2.
void collectAddressChain(IrValue* address, AddressChain& chain) {
  // The GETELEMPTRs from the root to the address, root side first.
  InlineVector<IrInstruction*, 8> steps;
  IrValue* current = address;
  while (current->isGetElemPtrInstruction()) {
    auto* step = cast<IrInstruction>(current);
    steps.push_back(step);
    current = step->getOperand(0);
  }
  checkInternal(current->getType() != nullptr && current->getType()->isPointer());
  chain.root = current;
  // The path opens with the root pointer and index 0, so the first lookup yields the pointee.
  // computeLeafIndex expects this leading pointer step.
  chain.types.push_back(current->getType());
  chain.indices.push_back(makeIndexConstant(0));
  // The steps were gathered from the address towards the root, so they are replayed backwards to
  // make the path run from the root outwards.
  for (std::size_t s = steps.size(); s-- > 0;) {
    IrInstruction* step = steps[s];
    // Operand 0 is the base address and operand 1 does not enter the path; the indices into
    // composites start at operand 2.
    for (std::uint32_t i = 2; i < step->getOperandCount(); ++i) {
      // The type to be indexed is what the previous pair leads to. It must be composite, since
      // another index follows.
      IrType* type = chain.types.back()->getElementTypeForIndex(chain.indices.back());
      checkInternal(type != nullptr && type->isComposite());
      chain.types.push_back(type);
      chain.indices.push_back(step->getOperand(i));
    }
  }
}

}  // namespace

// Picks the translation for a load or store from the root of its address. Bindings are tested
// before the address space because bound variables and register variables both live in space 0.
// The reference returned is output 0 of the new node: the loaded value, or the void output of a
// store.
NodeRef NodeGraphBuilder::translateMemoryAccess(IrInstruction* instruction) {
  bool store = instruction->getOpcode() == IrOpcode::ST;
  IrValue* address = instruction->getOperand(store ? 1 : 0);
  checkInternal(address->getType() != nullptr && address->getType()->isPointer());
  IrValueList indices;
  IrValue* root = getAddressIndexList(address, indices);
  Node* node = nullptr;
  if (bindingListOf(root) != nullptr) {
    node = translateBoundVariableAccess(instruction, root, indices);
  } else if (root->isGlobalConstant()) {
    node = translateUniformAccess(instruction, root, indices);
  } else {
    // The paths below resolve the address again from the instruction, so the index list gathered
    // above is not handed on.
    switch (addressSpaceOf(address)) {
      case 0:
        checkInternal(variables_->hasRegisterVariable(root));
        node = translateRegisterAccess(instruction);
        break;
      case 2:
      case 3:
      case 4:
        node = translateMemorySpaceAccess(instruction);
        break;
      default:
        raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  return NodeRef(node, 0);
}

// Reads or writes one record of a bound variable. The second index, if present, chooses the record
// and must be constant; with fewer indices the first record is taken.
Node* NodeGraphBuilder::translateBoundVariableAccess(IrInstruction* instruction, IrValue* root,
                                                     const IrValueList& indices) {
  bool store = instruction->getOpcode() == IrOpcode::ST;
  checkInternal(addressSpaceOf(instruction->getOperand(store ? 1 : 0)) == 0);
  // A bound variable can be indexed one level deep below its pointer; a longer path is an internal
  // error.
  checkInternal(indices.size() <= 2);
  std::uint32_t position = 0;
  if (indices.size() == 2) {
    const IrValue* index = indices[1];
    checkInternal(index->isVectorConstant());
    position = constantIndex(index);
  }
  IrListAnnotation* list = bindingListOf(root);
  checkInternal(position < list->getRecordCount());
  auto* record = static_cast<ProgramBinding*>(list->getRecordAt(position));
  const IrType* leaf = record->getLeafType();
  checkInternal(leaf != nullptr);
  NodeValueType type;
  std::uint32_t mask;
  // A vector leaf covers its components, so four of them give mask 15; a pointer leaf takes a
  // single lane, mask 1. Other leaf types are not accepted.
  if (leaf->isVector()) {
    type = getVectorNodeTypeForIrType(leaf);
    mask = lowLaneMask(cast<IrVectorType>(leaf)->getComponentCount());
  } else if (leaf->isPointer()) {
    type = lowering_->getPointerNodeType();
    mask = 1;
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  Node* node = nullptr;
  if (store) {
    // The write node gets the record and mask but no type; the type worked out above serves the
    // read.
    node = WriteVariableNode::create(graph_.get(), record, mask);
    node->setInput(0, lookupOperand(instruction->getOperand(0)));
  } else {
    node = ReadVariableNode::create(graph_.get(), type, record, mask);
  }
  addChainedNode(node, root);
  return node;
}

// Translates an access to a global constant. The lowered address splits in two: the constant part
// is stored in the node and the dynamic part becomes its offset input.
Node* NodeGraphBuilder::translateUniformAccess(IrInstruction* instruction, IrValue* root,
                                               const IrValueList& indices) {
  bool store = instruction->getOpcode() == IrOpcode::ST;
  SourceLocation location = instruction->getLocation();
  LoweredAddress address;
  lowering_->lowerValue(address, *graph_, root, indices, values_, *variables_, location);
  // The offset input has to be connected for the node to validate, so an address without a dynamic
  // part gets an explicit zero.
  NodeRef offset = address.dynamicOffset ? address.dynamicOffset : makeZeroOffset(location);
  auto* variable = cast<IrGlobalConstant>(root);
  bool isSigned = false;
  std::uint32_t size = 0;
  Node* node = nullptr;
  if (store) {
    const auto* pointer = cast<IrPointerType>(instruction->getOperand(1)->getType());
    // Called for the size it writes through the pointer; the returned node type is not needed, as
    // a store produces no value. The size comes from the type pointed to by the address operand.
    getNodeType(pointer->getPointee(), isSigned, &size);
    node = StoreUniform::create(graph_.get(), variable, address.byteOffset, size, location);
    node->setInput(0, lookupOperand(instruction->getOperand(0)));
    node->setInput(1, offset);
  } else {
    NodeValueType type = getNodeType(instruction->getType(), isSigned, &size);
    node = LoadUniform::create(graph_.get(), type, variable, address.byteOffset, size, location);
    node->setInput(0, offset);
  }
  // The root's space decides the ordering. Variables in space 4 go through addChainedNode like
  // ordinary memory, while space 1 is tied to the start of the graph.
  switch (addressSpaceOf(root)) {
    case 4:
      addChainedNode(node, root);
      break;
    case 1:
      // Constant buffers are not written while the program runs: nothing to order against.
      node->setChainInput(entryChain());
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return node;
}

// Reaches a register variable whose path is constant down to one leaf, because a register number
// has to be known when the node is built.
Node* NodeGraphBuilder::translateRegisterAccess(IrInstruction* instruction) {
  std::uint32_t leaf = 0;
  IrType* leafType = nullptr;
  IrValue* root = resolveConstantLeafAccess(instruction, leaf, &leafType);
  checkInternal(root != nullptr && leafType != nullptr);
  // The register is the variable's first one plus the distance of the chosen leaf from it.
  std::uint32_t reg =
      variables_->getRegisterVariableBase(root) + variables_->getLeafRegisterOffset(root, leaf);
  bool isSigned = false;
  NodeValueType type = getNodeType(leafType, isSigned);
  SourceLocation location = instruction->getLocation();
  Node* node = nullptr;
  // The write takes its value as an input and is given no type; the leaf type is used by the read
  // alone.
  if (instruction->getOpcode() == IrOpcode::ST) {
    node = WriteRegNode::create(graph_.get(), reg, location);
    node->setInput(0, lookupOperand(instruction->getOperand(0)));
  } else {
    node = ReadRegNode::create(graph_.get(), type, reg, location);
  }
  addChainedNode(node, root);
  return node;
}

// Builds the access for spaces 2, 3 and 4. The constant part of the offset goes into the node in
// each case; what the offset input holds differs for space 4.
Node* NodeGraphBuilder::translateMemorySpaceAccess(IrInstruction* instruction) {
  bool store = instruction->getOpcode() == IrOpcode::ST;
  IrValue* address = instruction->getOperand(store ? 1 : 0);
  std::uint32_t space = addressSpaceOf(address);
  IrValueList indices;
  IrValue* root = getAddressIndexList(address, indices);
  SourceLocation location = instruction->getLocation();
  LoweredAddress lowered;
  lowering_->lowerValue(lowered, *graph_, root, indices, values_, *variables_, location);
  NodeRef offset;
  if (space == 4) {
    // Shared memory is reached through a pointer value: the offset adds to it.
    NodeRef base = lookupOperand(root);
    // Only the dynamic part is added to the pointer. The constant part is left out of the sum
    // because the node carries it as byteOffset, and adding it here would count it twice.
    if (lowered.dynamicOffset) {
      BinaryNode* sum =
          BinaryNode::create(graph_.get(), NodeOp::IADD, lowering_->getPointerNodeType(), location);
      sum->setInput(0, base);
      sum->setInput(1, lowered.dynamicOffset);
      offset = NodeRef(sum, 0);
    } else {
      offset = base;
    }
  } else {
    // Spaces 2 and 3 have no pointer value to start from, so the dynamic offset alone, or zero, is
    // the operand.
    offset = lowered.dynamicOffset ? lowered.dynamicOffset : makeZeroOffset(location);
  }
  Node* node = nullptr;
  if (store) {
    // A store has no result type to measure, so its size comes from the leaf the lowered address
    // reached: a vector or a pointer, nothing else.
    const IrType* leaf = lowered.leafType;
    checkInternal(leaf != nullptr);
    std::uint32_t size = 0;
    if (leaf->isVector()) size = lowering_->getTypeSize(leaf);
    else if (leaf->isPointer()) size = lowering_->getPointerSize();
    else raiseFatalError(FATAL_INTERNAL_ERROR);
    node = MemStoreNode::create(graph_.get(), storeOpcodeOf(space), lowered.byteOffset, size,
                                location);
    node->setInput(0, lookupOperand(instruction->getOperand(0)));
    node->setInput(1, offset);
  } else {
    bool isSigned = false;
    std::uint32_t size = 0;
    // A load takes its size from the instruction's own type, filled in by the same call that gives
    // the node type.
    NodeValueType type = getNodeType(instruction->getType(), isSigned, &size);
    node = MemLoadNode::create(graph_.get(), loadOpcodeOf(space), type, lowered.byteOffset, size,
                               location);
    node->setInput(0, offset);
  }
  addChainedNode(node, root);
  return node;
}

// Passes arguments by copying memory: operands go into the callee's argument variables before the
// call, and results come back after it. An argument that is both in and out is copied both ways.
NodeRef NodeGraphBuilder::translateCall(IrInstruction* instruction) {
  auto* call = cast<IrCallInstruction>(instruction);
  IrFunction* callee = call->getCallee();
  // The callee may declare more arguments than the call supplies; the loops run over the operands,
  // so the surplus arguments are not copied.
  checkInternal(callee != nullptr && callee->getArgumentCount() >= call->getOperandCount());
  SourceLocation location = call->getLocation();
  for (std::uint32_t i = 0; i < call->getOperandCount(); ++i) {
    IrArgument* argument = callee->getArgument(i);
    if (argument->isIn()) copyAggregate(call->getOperand(i), argument, location);
  }
  CallNode* node = CallNode::create(graph_.get(), callee, location);
  // This must stay between the two loops: the copies in already exist when the call is ordered,
  // and the copies out are created after it.
  orderChainedNode(node, true);
  orderAfterEarlierReads(node);
  for (std::uint32_t i = 0; i < call->getOperandCount(); ++i) {
    IrArgument* argument = callee->getArgument(i);
    if (argument->isOut()) copyAggregate(argument, call->getOperand(i), location);
  }
  return NodeRef(node, 0);
}

// Copies whatever the source address designates, one leaf at a time, by a depth-first walk that
// moves both paths in step. For a struct of a vector and an array of two vectors it copies member
// 0, then elements 0 and 1 of the array. A plain vector or pointer is one copy.
void NodeGraphBuilder::copyAggregate(IrValue* source, IrValue* destination,
                                     SourceLocation location) {
  AddressChain from;
  AddressChain to;
  collectAddressChain(source, from);
  collectAddressChain(destination, to);
  // The two addresses may lie at different depths (a member of a local handed to a
  // parameter); what they designate must be of one type.
  checkInternal(from.types.back()->getElementTypeForIndex(from.indices.back()) ==
                to.types.back()->getElementTypeForIndex(to.indices.back()));
  // Counts the levels the walk itself has added. The levels that came with the two addresses are
  // not popped or advanced, so the copy stays inside the designated object.
  std::uint32_t pushed = 0;
  for (;;) {
    // Down to the first leaf below the current position.
    IrType* element = from.types.back()->getElementTypeForIndex(from.indices.back());
    checkInternal(element != nullptr);
    // Structs and arrays are opened at element 0 until something else is reached; vectors and
    // pointers count as leaves.
    while (element->isStruct() || element->isArray()) {
      from.types.push_back(element);
      to.types.push_back(element);
      IrValue* zero = makeIndexConstant(0);
      from.indices.push_back(zero);
      to.indices.push_back(zero);
      ++pushed;
      element = element->getElementTypeForIndex(zero);
      checkInternal(element != nullptr);
    }
    bool isSigned = false;
    std::uint32_t size = 0;
    NodeValueType type = getNodeType(element, isSigned, &size);
    // The helpers receive the whole path from the root, since each leaf is addressed afresh. The
    // source and destination paths can differ in length here.
    NodeRef value = loadValue(from.root, from.indices, type, size, location);
    writeValue(to.root, to.indices, value, size, location);
    // On to the next leaf, or up when a level is exhausted.
    bool advanced = false;
    while (pushed > 0) {
      // Indices at the added levels were made by makeIndexConstant, so they can be read back.
      // Those in the starting path might not be constant, and the pushed test keeps them out.
      std::uint32_t next = constantIndex(from.indices.back()) + 1;
      // Both sides had the same type pushed at this level, so the source's element count bounds
      // the destination too.
      if (next < from.types.back()->getElementCount()) {
        IrValue* index = makeIndexConstant(next);
        from.indices.back() = index;
        to.indices.back() = index;
        advanced = true;
        break;
      }
      // The level is used up: drop it on both sides and try the next element one level higher.
      // With two members and index 1, next is 2, so the struct is left.
      from.types.pop_back();
      to.types.pop_back();
      from.indices.pop_back();
      to.indices.pop_back();
      --pushed;
    }
    // No added level has a further element, which is also the case at once when the copied object
    // was itself a leaf.
    if (!advanced) return;
  }
}

// Reads one leaf for copyAggregate, choosing the node class by the root's address space. The path
// must begin with the pointer step that collectAddressChain puts first.
NodeRef NodeGraphBuilder::loadValue(IrValue* root, const IrValueList& indices, NodeValueType type,
                                    std::uint32_t size, SourceLocation location) {
  std::uint32_t space = addressSpaceOf(root);
  Node* node = nullptr;
  switch (space) {
    case 0: {
      if (bindingListOf(root) != nullptr) {
        // The record is read whole and the path is not consulted, which is why exactly one record
        // is required.
        ProgramBinding* record = soleBinding(root);
        const IrType* leaf = record->getLeafType();
        std::uint32_t mask = leaf != nullptr && leaf->isVector()
                                 ? lowLaneMask(cast<IrVectorType>(leaf)->getComponentCount())
                                 : getNodeTypeLaneCount(type);
        node = ReadVariableNode::create(graph_.get(), type, record, mask);
      } else {
        checkInternal(variables_->hasRegisterVariable(root));
        // Leaves are spaced four register numbers apart: with base 8, leaf 3 starts at 8 + 4 * 3 =
        // 20. writeValue uses the same layout, and the two must agree.
        std::uint32_t reg =
            variables_->getRegisterVariableBase(root) + 4 * computeLeafIndex(root, indices);
        node = ReadRegNode::create(graph_.get(), type, reg, location);
      }
      addChainedNode(node, root);
      return NodeRef(node, 0);
    }
    case 1: {
      // In space 1 the node needs the variable itself, so a root that is not a global constant
      // cannot be read.
      checkInternal(root->isGlobalConstant());
      LoweredAddress lowered;
      lowering_->lowerValue(lowered, *graph_, root, indices, values_, *variables_, location);
      node = LoadUniform::create(graph_.get(), type, cast<IrGlobalConstant>(root),
                                 lowered.byteOffset, size, location);
      node->setInput(0, lowered.dynamicOffset ? lowered.dynamicOffset : makeZeroOffset(location));
      node->setChainInput(entryChain());
      return NodeRef(node, 0);
    }
    case 2:
    case 3:
    case 4: {
      LoweredAddress lowered;
      lowering_->lowerValue(lowered, *graph_, root, indices, values_, *variables_, location);
      node = MemLoadNode::create(graph_.get(), loadOpcodeOf(space), type, lowered.byteOffset, size,
                                 location);
      node->setInput(0, lowered.dynamicOffset ? lowered.dynamicOffset : makeZeroOffset(location));
      addChainedNode(node, root);
      return NodeRef(node, 0);
    }
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Writes one leaf for copyAggregate and mirrors loadValue, apart from space 1, which is not a
// legal destination.
void NodeGraphBuilder::writeValue(IrValue* root, const IrValueList& indices, NodeRef value,
                                  std::uint32_t size, SourceLocation location) {
  std::uint32_t space = addressSpaceOf(root);
  Node* node = nullptr;
  if (space == 0) {
    if (bindingListOf(root) != nullptr) {
      ProgramBinding* record = soleBinding(root);
      const IrType* leaf = record->getLeafType();
      // A vector record of three components is written with mask 7; anything else is treated as a
      // single lane.
      std::uint32_t mask = leaf != nullptr && leaf->isVector()
                               ? lowLaneMask(cast<IrVectorType>(leaf)->getComponentCount())
                               : 1;
      node = WriteVariableNode::create(graph_.get(), record, mask);
    } else {
      checkInternal(variables_->hasRegisterVariable(root));
      std::uint32_t reg =
          variables_->getRegisterVariableBase(root) + 4 * computeLeafIndex(root, indices);
      node = WriteRegNode::create(graph_.get(), reg, location);
    }
    node->setInput(0, value);
  } else {
    // Rejects space 1 and unknown spaces before an opcode is looked up.
    checkInternal(space >= 2 && space <= 4);
    LoweredAddress lowered;
    lowering_->lowerValue(lowered, *graph_, root, indices, values_, *variables_, location);
    node = MemStoreNode::create(graph_.get(), storeOpcodeOf(space), lowered.byteOffset, size,
                                location);
    node->setInput(0, value);
    node->setInput(1, lowered.dynamicOffset ? lowered.dynamicOffset : makeZeroOffset(location));
  }
  // Every branch ends here, so each write is passed to addChainedNode with its root.
  addChainedNode(node, root);
}

// Numbers a leaf by counting the leaves that come before it. In a struct of one vector, an array
// of two vectors and one more vector, the path 0, 1, 1 skips 1 leaf for the first member and 1 for
// the first array element, giving leaf 2.
std::uint32_t NodeGraphBuilder::computeLeafIndex(IrValue* root, const IrValueList& indices) const {
  const IrType* type = root->getType();
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // Every index on the path must be constant, as the result feeds a register number fixed at
    // build time.
    checkInternal(type != nullptr && indices[i]->isIntVectorConstant());
    std::uint32_t k = constantIndex(indices[i]);
    if (type->isArray()) {
      const IrType* element = cast<IrArrayType>(type)->getElement();
      // Array elements all have the same number of leaves, so the ones skipped can be multiplied
      // out.
      count += k * getLeafCount(element);
      type = element;
    } else if (type->isStruct()) {
      const auto* structure = cast<IrStructType>(type);
      checkInternal(k < structure->getMemberCount());
      // Members may differ in leaf count, so those before the chosen one are added up singly.
      for (std::uint32_t m = 0; m < k; ++m) count += getLeafCount(structure->getMemberType(m));
      type = structure->getMemberType(k);
    } else if (type->isPointer() && i == 0) {
      // The leading pointer step moves to the pointee and adds no leaves. A pointer met later on
      // the path is itself a leaf and cannot be indexed further.
      type = cast<IrPointerType>(type)->getPointee();
    } else {
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  // A path that stops at a composite yields the number of its first leaf, and an empty path yields
  // 0.
  return count;
}

}  // namespace vorna
