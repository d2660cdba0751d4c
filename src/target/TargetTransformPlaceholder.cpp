// What each unbuilt row of the target transform list looks for.
#include "target/TargetTransformPlaceholder.h"

#include "ir/IrModule.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {
namespace {

using T = NodeValueType;

// Finds the constructs that unbuilt rows of the transform list are meant to rewrite, and stops the
// compile when one is present. PlaceholderTransform::run hands its probe to
// findPlaceholderConstruct, which walks the graph's nodes and asks matches about each; matches
// picks the predicate that belongs to the probe. The predicates only read a node, its types and
// its inputs, so a placeholder leaves the graph as it was.
T laneOf(T type) { return getScalarNodeType(type); }

// The cast needs a conversion node, so each caller checks the opcode range before asking.
T convertSource(const Node* node) { return laneOf(cast<ConvertNode>(node)->getSourceType()); }
T convertResult(const Node* node) { return laneOf(node->getOutputType(0)); }

bool isFloatIntConversion(NodeOpcode opcode) {
  // Relies on the conversions between floats and integers, in both directions, having consecutive
  // opcodes.
  return opcode >= NodeOp::CONV_FLT_UINT && opcode <= NodeOp::CONV_SINT_FLT;
}

// Once the opcode is in range the lane types alone decide, so signed and unsigned conversions are
// treated alike: f32 to i32 and i32 to f32 match, f16 to i32 does not.
bool isSlowConversion(const Node* node) {
  if (!isFloatIntConversion(node->getOpcode())) return false;
  T source = convertSource(node);
  T result = convertResult(node);
  return (source == T::F32 && result == T::I32) || (source == T::I32 && result == T::F32);
}

// The lowering rows leave float-to-integer conversions from f32 to 32-bit lanes alone.
bool needsConversionLowering(const Node* node) {
  NodeOpcode opcode = node->getOpcode();
  if (!isFloatIntConversion(opcode)) return false;
  bool toInteger = opcode == NodeOp::CONV_FLT_UINT || opcode == NodeOp::CONV_FLT_SINT;
  // The exemption has a direction: f32 to i32 gives false, but i32 to f32 gives true because
  // toInteger is false.
  return !(toInteger && convertSource(node) == T::F32 && convertResult(node) == T::I32);
}

bool needsIntegerConversionLowering(const Node* node) {
  NodeOpcode opcode = node->getOpcode();
  if (opcode < NodeOp::CONV_UINT_SINT || opcode > NodeOp::CONV_SINT_SINT) return false;
  // i8 to i16 is let through, while the reverse, i16 to i8, is reported.
  return !(convertSource(node) == T::I8 && convertResult(node) == T::I16);
}

bool isPackedShift(const Node* node) {
  NodeOpcode opcode = node->getOpcode();
  // The lanes of the result decide, so the type of the shift amount plays no part.
  return opcode >= NodeOp::ISHL && opcode <= NodeOp::ISRL && laneOf(node->getOutputType(0)) == T::I8;
}

// i32 and v2i16 are held as they are, v4i8, v4x10, v4f16, v4f32 and v4i64 too; every
// other value type is retyped or split.
bool isRegisterType(T type) {
  switch (type) {
    case T::INVALID:
    case T::VOID:
    case T::PRED:
    case T::SAMPLER:
    case T::I32:
    case T::V2I16:
    case T::V4I8:
    case T::V4X10:
    case T::V4F16:
    case T::V4F32:
    case T::V4I64:
      return true;
    default:
      return false;
  }
}

// One output of an unsupported type is enough to match; a node without outputs gives false.
bool hasUnloweredType(const Node* node) {
  for (std::uint32_t i = 0; i < node->getOutputCount(); ++i)
    if (!isRegisterType(node->getOutputType(i))) return true;
  return false;
}

bool isUniformInMemory(const Node* node) {
  const IrGlobalConstant* variable = nullptr;
  if (const auto* load = dyn_cast<LoadUniform>(node)) variable = load->getVariable();
  else if (const auto* store = dyn_cast<StoreUniform>(node)) variable = store->getVariable();
  else return false;
  // An access without a variable, or a variable that belongs to no buffer, counts as not in
  // memory.
  return variable != nullptr && variable->getBuffer() != nullptr &&
         variable->getBuffer()->getStorageClass() == 2;
}

// An offset of constant 0 stays 0 whatever the register unit that divides it.
bool hasZeroWordOffset(const LoadUniform* load) {
  const Node* producer = load->getInputNode(0);
  const auto* offset = producer == nullptr ? nullptr : dyn_cast<IntImmediateNode>(producer);
  // Only an i32 immediate counts. A missing input or a computed offset gives false, so
  // isUnlegalisedMemory reports such a load.
  return offset != nullptr && offset->getOutputType(0) == T::I32 && offset->getLane(0).value == 0;
}

bool isUnlegalisedMemory(const Node* node) {
  switch (node->getOpcode()) {
    case NodeOp::LOAD_THREAD_MEM:
    case NodeOp::STORE_THREAD_MEM:
      return true;
    case NodeOp::STORE_SHARED_MEM: {
      NodeRef value = node->getInputRef(0);
      // Without a value there is no lane type to test, so the store is let through.
      if (!value) return false;
      T lane = laneOf(value.getType());
      // Lanes are compared, so a store of v4f32 matches like one of f32, while an integer store
      // passes.
      return lane == T::F16 || lane == T::F32;
    }
    case NodeOp::LOAD_UNIFORM:
      return !hasZeroWordOffset(cast<LoadUniform>(node));
    default:
      return false;
  }
}

bool isWideFloatUniformLoad(const Node* node) {
  if (node->getOpcode() != NodeOp::LOAD_UNIFORM) return false;
  // The whole type is compared here, not its lanes, so a load of a single f32 does not match.
  T type = node->getOutputType(0);
  return type == T::V4F16 || type == T::V4F32;
}

bool isAgnosticOperation(const Node* node) {
  NodeOpcode opcode = node->getOpcode();
  // Two opcode ranges are tested because the codes between CMP_INT and TEXLD must not be reported.
  return (opcode >= NodeOp::LOAD_LDS && opcode <= NodeOp::CMP_INT) ||
         (opcode >= NodeOp::TEXLD && opcode <= LAST_AGNOSTIC_NODE_OPCODE);
}

bool hasSharedPassThrough(const Node* node) {
  const auto* operation = dyn_cast<OperationNode>(node);
  if (operation == nullptr) return false;
  Node* producer = operation->getInputNode(operation->getPassThroughIndex());
  // Nothing is passed through, so there is nothing to share.
  if (producer == nullptr) return false;
  // Reads of variables and registers and immediates count as shared even with a single use. For
  // other producers the use count decides: one use means the node has the value to itself, two
  // mean it is shared.
  switch (producer->getOpcode()) {
    case NodeOp::READ_VARIABLE:
    case NodeOp::READ_REG:
    case NodeOp::INT_IMMEDIATE:
    case NodeOp::FLOAT_IMMEDIATE:
    case TargetOp::SPECIAL_REGISTER_READ:
      return true;
    default:
      return producer->getUseCount() > 1;
  }
}

// Uniform word loads of one element move up a word, other loads of several move down.
bool isUnadjustedWordLoad(const Node* node) {
  const auto* load = dyn_cast<TargetLoadNode>(node);
  if (load == nullptr || load->getAccessKind() != MemoryAccessKind::ABSOLUTE) return false;
  // The two kinds of load are tested in opposite ways: a uniform load matches with 1 element and
  // not with 4, another load matches with 4 and not with 1.
  return load->isUniformLoad() ? load->getElementCount() == 1 : load->getElementCount() > 1;
}

bool matches(PlaceholderProbe probe, const Node* node) {
  switch (probe) {
    case PlaceholderProbe::NONE: return false;
    case PlaceholderProbe::FLOOR: return node->getOpcode() == NodeOp::FFLR;
    case PlaceholderProbe::SLOW_CONVERSION: return isSlowConversion(node);
    case PlaceholderProbe::FLOAT_INT_CONVERSION: return needsConversionLowering(node);
    case PlaceholderProbe::INT_INT_CONVERSION: return needsIntegerConversionLowering(node);
    case PlaceholderProbe::PACKED_SHIFT: return isPackedShift(node);
    case PlaceholderProbe::UNLOWERED_TYPE: return hasUnloweredType(node);
    case PlaceholderProbe::UNIFORM_IN_MEMORY: return isUniformInMemory(node);
    case PlaceholderProbe::UNLEGALISED_MEMORY: return isUnlegalisedMemory(node);
    case PlaceholderProbe::WIDE_FLOAT_UNIFORM_LOAD: return isWideFloatUniformLoad(node);
    case PlaceholderProbe::AGNOSTIC_OPERATION: return isAgnosticOperation(node);
    case PlaceholderProbe::ALIAS: return node->getOpcode() == NodeOp::ALIAS;
    case PlaceholderProbe::SHARED_PASS_THROUGH: return hasSharedPassThrough(node);
    case PlaceholderProbe::UNADJUSTED_WORD_LOAD: return isUnadjustedWordLoad(node);
  }
  // Reached only by a value outside the enum, since each probe returns above.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace

Node* findPlaceholderConstruct(PlaceholderProbe probe, const NodeGraph& graph) {
  // matches would give false for each node, so the walk is skipped.
  if (probe == PlaceholderProbe::NONE) return nullptr;
  for (const auto& entry : graph.getNodes())
    if (matches(probe, entry.second)) return entry.second;
  return nullptr;
}

void PlaceholderTransform::create(NodeTransformRef& out, const char* displayName,
                                  const char* key, const char* owner, PlaceholderProbe probe) {
  // The owner text is kept as a pointer, not copied, so it must outlive the transform, as the
  // literals of the row table do.
  out.reset(makeObject<PlaceholderTransform>(displayName, key, owner, probe));
}

// The probe sees the graph as it stands at this row's place in the list, so a construct that an
// earlier row has already rewritten does not stop the compile.
bool PlaceholderTransform::run(NodeGraph& graph) {
  if (findPlaceholderConstruct(probe_, graph) != nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return true;
}

}  // namespace vorna
