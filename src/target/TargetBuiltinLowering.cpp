// The target built-in lowering object: pointer and type sizes, and the resolution of a
// variable address into a constant byte offset and a node for its variable part.
#include "target/TargetBuiltinLowering.h"

#include "ir/IrConstant.h"
#include "ir/IrType.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/NodeGraphBuilder.h"
#include "nodes/ProgramVariableTable.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "target/SelectionHelpers.h"

namespace vorna {

namespace {

// An empty struct has no alignment and moves nothing, as in the data layout.
std::uint32_t roundUp(std::uint32_t value, std::uint32_t alignment) {
  if (alignment == 0) return value;
  // The division works for any alignment, not just powers of two. A value of 10 with alignment 4
  // gives 13 / 4 x 4 = 12.
  return (value + alignment - 1) / alignment * alignment;
}

// Float constants count as constant indices too, so they add to the byte offset and need no node.
bool isConstantIndex(const IrValue* index) {
  return index->isIntVectorConstant() || index->isFloatVectorConstant();
}

// Zero needs its own test, since the bit trick alone would accept it.
bool isPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Rounds down, so the result is exact only for powers of two; the caller tests for that first. A
// value of 16 gives 4, and 1 gives 0.
std::uint32_t log2Of(std::uint32_t value) {
  std::uint32_t bits = 0;
  while (value > 1) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

}  // namespace

TargetBuiltinLowering* createTargetBuiltinLowering(IrModule* module,
                                                   const ProgramResourceQueries* properties,
                                                   BackendState* state) {
  return makeObject<TargetBuiltinLowering>(module, properties, state);
}

TargetBuiltinLowering::TargetBuiltinLowering(IrModule* module,
                                             const ProgramResourceQueries* properties,
                                             BackendState* state)
    : module_(module), properties_(properties), state_(state) {
  // Only the state is required here. The properties may be null until a texture sample is lowered,
  // which checks for them.
  checkInternal(state != nullptr);
}

std::uint32_t TargetBuiltinLowering::getTypeSize(const IrType* type) const {
  return layout_.getTypeSize(type);
}

std::uint32_t TargetBuiltinLowering::getTypeAlignment(const IrType* type) const {
  return layout_.getTypeAlignment(type);
}

// Walks the indices from the root's type down to a scalar or vector. Constant steps add up in
// `offset` and variable ones in the node `dynamic`, which stays empty if there are none. With an
// outer stride of 64 and an inner one of 16, a[i][2] gives offset 32 and the node i << 6.
void TargetBuiltinLowering::lowerValue(LoweredAddress& out, NodeGraph& graph, IrValue* root,
                                       const IrValueList& indices, ValueNodeMap& values,
                                       ProgramVariableTable& variables, SourceLocation location) {
  checkInternal(root != nullptr && !indices.empty());
  // A root without a memory variable starts at 0, which makes the offset relative to the root.
  std::uint32_t offset =
      variables.hasMemoryVariable(root) ? variables.getMemoryVariableOffset(root) : 0;
  NodeRef dynamic;
  IrType* type = root->getType();
  for (std::uint32_t i = 0; i < indices.size(); ++i) {
    IrValue* index = indices[i];
    checkInternal(index != nullptr);
    if (auto* pointer = dyn_cast<IrPointerType>(type)) {
      // A pointer can only be the first step and only with index 0. It is seen through without
      // moving the address.
      checkInternal(i == 0 && isConstantIndex(index) && getConstantIndexValue(index) == 0);
      type = pointer->getPointee();
    } else if (auto* array = dyn_cast<IrArrayType>(type)) {
      IrType* element = array->getElement();
      std::uint32_t alignment = layout_.getTypeAlignment(element);
      // Elements stand a whole number of alignments apart: size 12 with alignment 16 gives a
      // stride of 16.
      std::uint32_t stride = roundUp(layout_.getTypeSize(element), alignment);
      offset = roundUp(offset, alignment);
      if (isConstantIndex(index)) {
        offset += getConstantIndexValue(index) * stride;
      } else {
        NodeRef position = lookupValueNode(*this, index, graph, values, variables);
        checkInternal(static_cast<bool>(position));
        // The arithmetic is done in the index's own scalar type, so the stride immediate takes the
        // same bit width.
        NodeValueType lane = getScalarNodeType(position.getType());
        std::uint32_t width = getNodeTypeBitWidth(lane);
        IntImmediateNode* scale = makeIntImmediate(graph, NodeValueType::I32, width, stride, location);
        ArithmeticNode* step;
        // A later variable index is multiplied by its stride and added to the earlier part in one
        // node. Testing this first means a shift is only ever used for the first variable index.
        if (dynamic) {
          step = MadNode::create(&graph, NodeOp::IUMAD, lane, location);
          step->setInput(2, dynamic);
        } else if (isPowerOfTwo(stride)) {
          IntegerConstant shift;
          shift.assign(width, log2Of(stride));
          // The immediate was made with the stride and now gets the shift count instead: a stride
          // of 16 becomes 4.
          scale->setAllLanes(shift);
          step = BitwiseNode::create(&graph, NodeOp::ISHL, lane, location);
        } else {
          step = BinaryNode::create(&graph, NodeOp::IUMUL, lane, location);
        }
        step->setInput(0, position);
        step->setInput(1, NodeRef(scale, 0));
        // An address is a single number, so only the first lane is written.
        step->setWriteMask(0, true, false, false, false);
        dynamic = NodeRef(step, 0);
      }
      type = element;
    } else if (auto* structure = dyn_cast<IrStructType>(type)) {
      // Members differ in type and size, so no stride could serve a variable index.
      checkInternal(isConstantIndex(index));
      std::uint32_t member = getConstantIndexValue(index);
      checkInternal(member < structure->getMemberCount());
      // Steps over every earlier member, aligning each before adding its size. For a 4-byte member
      // followed by one of alignment 16, member 1 reaches 4 here and 16 after the rounding below.
      for (std::uint32_t m = 0; m < member; ++m) {
        IrType* before = structure->getMemberType(m);
        offset = roundUp(offset, layout_.getTypeAlignment(before)) + layout_.getTypeSize(before);
      }
      type = structure->getMemberType(member);
      // The member starts where the data layout puts it: a member struct is aligned as a
      // whole, which its first member alone may not be.
      offset = roundUp(offset, layout_.getTypeAlignment(type));
    } else {
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  // The indices must lead all the way to a scalar or vector; stopping at an aggregate is an
  // internal error.
  checkInternal(!type->isStruct() && !type->isArray() && !type->isPointer());
  out.init(type, roundUp(offset, layout_.getTypeAlignment(type)), dynamic);
}

}  // namespace vorna
