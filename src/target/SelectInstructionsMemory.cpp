// "select instructions (t)" for texture reads, clip-distance outputs and memory loads and
// stores.
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/TextureNode.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/FatalError.h"
#include "target/ProgramResourceQueries.h"
#include "target/SelectInstructionsTransform.h"
#include "target/SelectionHelpers.h"
#include "target/TargetAluNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna {

using T = NodeValueType;

namespace {

// Lane numbers used as swizzle entries: {W, W, W, W} spreads a source's fourth lane over all four
// output lanes.
constexpr std::uint8_t X = 0;
constexpr std::uint8_t Y = 1;
constexpr std::uint8_t Z = 2;
constexpr std::uint8_t W = 3;

// Shared-memory offsets below this go into the offset operand as they are.
constexpr std::uint32_t DIRECT_OFFSET_LIMIT = 65536;
// Bit 16, one above the highest bit an offset under the limit can use, so a plain OR joins the
// two: offset 16 becomes 0x10010 and 65535 becomes 0x1FFFF. With a higher DIRECT_OFFSET_LIMIT,
// offset bits would run into the flag.
constexpr std::uint32_t DIRECT_OFFSET_FLAG = 0x10000;
// Loads and stores both pair this attribute with LOCAL access and the shared one with ABSOLUTE. A
// change to the pairing has to be made in selectMemoryLoad and selectMemoryStore together.
constexpr std::uint8_t THREAD_MEMORY_ATTRIBUTE = 4;
constexpr std::uint8_t SHARED_MEMORY_ATTRIBUTE = 8;

// Input 1, the pass-through, is left unconnected. A caller that needs values in the lanes outside
// the mask connects it afterwards, as the gradient moves in connectSampleInputs do.
VectorAluNode* makeMove(NodeGraph& graph, NodeValueType type, NodeRef operand,
                        const std::uint8_t (&swizzle)[4], const bool (&mask)[4],
                        SourceLocation location) {
  VectorAluNode* move = VectorAluNode::createUniform(&graph, TargetOp::VMOV, type, location);
  move->setInput(0, operand);
  move->setSwizzle(0, swizzle[0], swizzle[1], swizzle[2], swizzle[3]);
  move->setWriteMask(0, mask[0], mask[1], mask[2], mask[3]);
  return move;
}

// The coordinate count of a sample node's dimension.
std::uint32_t getCoordinateCount(std::uint32_t dimension) { return dimension + 1; }

// A move whose operand reaches its output unchanged in type.
bool isPlainMove(const Node* node) {
  if (node->getOpcode() == NodeOp::FMOV) return isa<UnaryNode>(node);
  const auto* move = dyn_cast<VectorAluNode>(node);
  // A VMOV can also convert, as the one selectConversion builds between V4F32 and V4F16 does.
  // Looking through such a move would hand the reader a value of another type, hence the
  // comparison of operand and output type.
  return move != nullptr && move->getOpcode() == TargetOp::VMOV &&
         move->getOperandType(0) == move->getOutputTypeField();
}

// Gives the kind of constant that fits one lane of the type. Everything but half, fixed and double
// falls to FLOAT, integers included, so this is meant for float types only.
FloatKind getFloatKind(NodeValueType type) {
  switch (getScalarNodeType(type)) {
    case T::F16: return FloatKind::HALF;
    case T::X10: return FloatKind::FIXED;
    case T::F64: return FloatKind::DOUBLE;
    default: return FloatKind::FLOAT;
  }
}

// An access split into count elements of size bytes each; size x count is the whole byte size.
struct ElementShape {
  std::uint32_t size;
  std::uint32_t count;
};

// Picks the widest of 4, 2 and 1 bytes that divides the size: 16 gives 4 x 4, 6 gives 2 x 3 and 3
// gives 1 x 3. Where a caller insists on a single element, only sizes 1, 2 and 4 get through.
ElementShape getElementShape(std::uint32_t byteSize) {
  if (byteSize % 4 == 0) return {4, byteSize / 4};
  if (byteSize % 2 != 0) return {1, byteSize};
  return {2, byteSize / 2};
}

}  // namespace

// ---- Texture reads ----

void SelectInstructionsTransform::selectTextureRead(TextureNode* node) {
  // Projection has no opcode of its own. TEXLDP shares SMP with TEXLD and differs by the flag,
  // which the plain path passes to the sample node and the PCF path turns into an explicit
  // division.
  NodeOpcode opcode = 0;
  bool projected = false;
  switch (node->getOpcode()) {
    case NodeOp::TEXLD: opcode = TargetOp::SMP; break;
    case NodeOp::TEXLDB: opcode = TargetOp::SMP_BIAS; break;
    case NodeOp::TEXLDR: opcode = TargetOp::SMP_REPLACE; break;
    case NodeOp::TEXLDG: opcode = TargetOp::SMP_GRAD; break;
    case NodeOp::TEXLDP: opcode = TargetOp::SMP; projected = true; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The resource queries are needed for texture reads alone within this file, so their absence is
  // reported here and not when the transform is created. The read index is looked up through the
  // IR instruction the node came from.
  checkInternal(resources_ != nullptr);
  std::uint32_t readIndex = resources_->getTextureReadIndex(node->getInstruction());

  // The four sampler control words. A sampler read from a binding gets one load per word, created
  // here, while a sampler made in the program already carries its words as inputs 0 to 3. Any
  // other producer is fatal.
  NodeRef words[4];
  Node* sampler = node->getInputNode(TextureNode::SAMPLER_INPUT);
  if (auto* read = dyn_cast<ReadSamplerNode>(sampler)) {
    for (std::uint32_t c = 0; c < 4; ++c)
      words[c] = NodeRef(
          LoadTexCtrlWordComponent::create(&graph(), read->getBinding(), c, node->getLocation()), 0);
  } else if (auto* make = dyn_cast<KestMakeSamplerNode>(sampler)) {
    for (std::uint32_t c = 0; c < 4; ++c) words[c] = make->getInputRef(c);
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  // The dimension comes from the sampler type recorded for this read. getCoordinateCount derives
  // the number of coordinates from it, so it also decides which lane holds the PCF reference depth
  // and how the gradients are laid out.
  auto* samplerType = dyn_cast<IrSamplerType>(resources_->getTextureReadSamplerType(readIndex));
  checkInternal(samplerType != nullptr);
  std::uint32_t dimension = 0;
  switch (samplerType->getDimension()) {
    case SamplerDimension::DIM_1D: dimension = TargetTextureSampleNode::DIM_1D; break;
    case SamplerDimension::DIM_2D: dimension = TargetTextureSampleNode::DIM_2D; break;
    case SamplerDimension::CUBE: dimension = TargetTextureSampleNode::DIM_CUBE; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  TargetTextureSampleNode* sample =
      node->isPcf() ? selectPcfTextureRead(node, opcode, readIndex, projected, dimension)
                    : selectPlainTextureRead(node, opcode, readIndex, projected, dimension);
  // Inputs 0 to 4 belong to connectSampleInputs: coordinate, divisor, the w operand and two
  // gradient registers. The control words follow at 5 to 8. Both paths have already redirected the
  // readers of the old node, so it can go.
  for (std::uint32_t c = 0; c < 4; ++c) sample->setInput(5 + c, words[c]);
  node->destroy();
}

TargetTextureSampleNode* SelectInstructionsTransform::selectPlainTextureRead(
    TextureNode* node, NodeOpcode opcode, std::uint32_t readIndex, bool projected,
    std::uint32_t dimension) {
  // Counts up to the highest written lane, so gaps are included: y alone gives 2, y and w give 4.
  // It stays at 1 when no lane is written.
  std::uint32_t laneCount = 1;
  for (std::uint32_t l = 0; l < 4; ++l)
    if (node->isLaneWritten(0, l)) laneCount = l + 1;
  T type = node->getOutputType(0);
  TargetTextureSampleNode* sample = TargetTextureSampleNode::createPlain(
      &graph(), opcode, readIndex, projected, type, laneCount, node->getCoordinateLaneType(),
      static_cast<TargetTextureSampleNode::Dimension>(dimension), node->getLocation());
  connectSampleInputs(sample, node);
  switch (getScalarNodeType(type)) {
    case T::I8:
    case T::I16:
    case T::I32:
      // Integer reads have one output per lane on both nodes, so readers are moved over index by
      // index. That is only right while the two counts agree.
      checkInternal(sample->getOutputCount() == node->getOutputCount());
      for (std::uint32_t i = 0; i < node->getOutputCount(); ++i)
        node->replaceUsesOfOutput(i, NodeRef(sample, i));
      break;
    case T::F16:
    case T::F32: {
      // A float read has a single vector output, but the sample node delivers its lanes as
      // separate outputs. The pack joins them again for the old readers; its inputs past laneCount
      // stay unconnected, and those are lanes the node does not write.
      checkInternal(node->getOutputCount() == 1);
      VectorPackNode* pack =
          VectorPackNode::create(&graph(), TargetOp::PACK_VEC,
                                 getFullVectorNodeType(sample->getOutputType(0)), node->getLocation());
      for (std::uint32_t i = 0; i < sample->getOutputCount(); ++i)
        pack->setInput(i, NodeRef(sample, i));
      node->replaceUsesOfOutput(0, NodeRef(pack, 0));
      break;
    }
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return sample;
}

TargetTextureSampleNode* SelectInstructionsTransform::selectPcfTextureRead(
    TextureNode* node, NodeOpcode opcode, std::uint32_t readIndex, bool projected,
    std::uint32_t dimension) {
  SourceLocation location = node->getLocation();
  // n is the coordinate count and also the lane of the reference depth, which follows the
  // coordinates. With two coordinates the position is in x and y, the reference in z (lane 2) and,
  // for a projected read, the divisor in w (lane 3).
  auto n = static_cast<std::uint8_t>(getCoordinateCount(dimension));
  NodeRef coordinate = node->getInputRef(TextureNode::COORDINATE_INPUT);
  checkInternal(coordinate && coordinate.getType() == T::V4F32);
  if (projected) {
    // The divisor sits after the reference depth.
    checkInternal(n + 1 < 4);
    // Three coordinates leave no lane for a divisor, since 3 + 1 is already 4; the check above
    // stops that case.
    auto divisor = static_cast<std::uint8_t>(n + 1);
    // One reciprocal is computed into x and then multiplied into lanes 0 to n. With n = 2 this
    // gives x/w, y/w and z/w. The reference depth in lane n has to be divided as well, because the
    // test below reads it from the scaled coordinate.
    VectorAluNode* reciprocal =
        VectorAluNode::createUniform(&graph(), TargetOp::VRCP, T::V4F32, location);
    reciprocal->setInput(0, coordinate);
    reciprocal->setSwizzle(0, divisor, divisor, divisor, divisor);
    reciprocal->setWriteMask(0, true, false, false, false);
    VectorAluNode* scaled = VectorAluNode::createUniform(&graph(), TargetOp::VMUL, T::V4F32, location);
    scaled->setInput(0, NodeRef(reciprocal, 0));
    scaled->setSwizzle(0, X, X, X, X);
    scaled->setInput(1, coordinate);
    for (std::uint32_t l = 0; l < 4; ++l) scaled->setLaneWritten(0, l, l <= n);
    coordinate = NodeRef(scaled, 0);
  }
  // Created as not projected even for TEXLDP: the division is done above, and the sample must not
  // divide a second time. The six outputs are four texels followed by two that hold the weights.
  TargetTextureSampleNode* sample = TargetTextureSampleNode::createWithMode(
      &graph(), opcode, readIndex, false, false, TargetTextureSampleNode::INTEGER_RAW, T::F32, 6,
      node->getCoordinateLaneType(), static_cast<TargetTextureSampleNode::Dimension>(dimension),
      location);
  connectSampleInputs(sample, node);
  // connectSampleInputs has just connected the node's own coordinate, so the divided one must be
  // set after that call or it would be overwritten.
  sample->setInput(0, coordinate);

  VectorPackNode* texels = VectorPackNode::create(&graph(), TargetOp::PACK_VEC, T::V4F32, location);
  for (std::uint32_t i = 0; i < 4; ++i) texels->setInput(i, NodeRef(sample, i));
  // Two 32-bit outputs supply the 64 bits of a V4F16, which gives four weights, one for each
  // texel.
  VectorPackNode* weights = VectorPackNode::create(&graph(), TargetOp::PACK_VEC, T::V4F16, location);
  weights->setInput(0, NodeRef(sample, 4));
  weights->setInput(1, NodeRef(sample, 5));
  // Each texel against the reference depth, then the passing ones weighted.
  VectorTestNode* test = VectorTestNode::create(&graph(), TargetOp::VTEST_MASK, T::V4F32,
                                                MACHINE_VADD_OPCODE, TestCondition::GT, location);
  // The test adds its operands, so with the reference negated a lane passes when texel - reference
  // > 0: a texel of 0.75 against 0.5 leaves 0.25 and passes. Lane n is spread so that all four
  // texels meet the same reference.
  test->setInput(0, NodeRef(texels, 0));
  test->setInput(1, coordinate);
  test->setNegate(1, true);
  test->setSwizzle(1, n, n, n, n);
  VectorAluNode* dot =
      VectorAluNode::create2(&graph(), TargetOp::VDP, T::V4F32, T::V4F16, T::V4F32, location);
  dot->setInput(0, NodeRef(test, 0));
  // The test results are read in reverse order, so the sum is t3 x w0 + t2 x w1 + t1 x w2 + t0 x
  // w3. Reordering the texels or the weights above would pair them wrongly.
  dot->setSwizzle(0, W, Z, Y, X);
  dot->setInput(1, NodeRef(weights, 0));
  node->replaceUsesOfOutput(0, NodeRef(dot, 0));
  return sample;
}

void SelectInstructionsTransform::connectSampleInputs(TargetTextureSampleNode* sample,
                                                      TextureNode* node) {
  SourceLocation location = node->getLocation();
  NodeRef coordinate = node->getInputRef(TextureNode::COORDINATE_INPUT);
  sample->setInput(0, coordinate);
  if (sample->isProjected()) {
    // The divisor is the last lane of the coordinate, for example lane 3 of four.
    std::uint32_t lane = node->getCoordinateLaneCount() - 1;
    NodeRef divisor = coordinate;
    // Read the divisor from behind a plain move, through its swizzle. A move that negates
    // or takes the magnitude of its operand, or leaves the divisor's lane to its
    // pass-through, has another divisor than its operand: the sample reads the move.
    if (coordinate && isPlainMove(coordinate.node) && coordinate.node->isInputConnected(0)) {
      auto* move = cast<OperationNode>(coordinate.node);
      if (move->isLaneWritten(0, lane) && !move->isNegated(0) && !move->isAbsolute(0)) {
        // The lane has to be translated along with the source: if the move's swizzle is (x, y, z,
        // z), its lane 3 is lane 2 of the operand. Input 0 keeps reading the move; only the
        // divisor bypasses it.
        divisor = move->getInputRef(0);
        lane = move->getSwizzleLane(0, lane) & 3;
      }
    }
    sample->setInput(1, divisor);
    sample->setProjectionLane(lane);
  }
  T type = coordinate.getType();
  switch (sample->getOpcode()) {
    case TargetOp::SMP_BIAS:
    case TargetOp::SMP_REPLACE:
      // The extra operand of these reads travels in the coordinate's w. It gets a register of its
      // own, with the value in x.
      sample->setInput(2, NodeRef(makeMove(graph(), type, coordinate, {W, W, W, W},
                                           {true, false, false, false}, location),
                                  0));
      break;
    case TargetOp::SMP_GRAD: {
      NodeRef gradientX = node->getInputRef(TextureNode::GRADIENT_X_INPUT);
      NodeRef gradientY = node->getInputRef(TextureNode::GRADIENT_Y_INPUT);
      switch (getCoordinateCount(sample->getDimension())) {
        case 1: {
          // Both derivatives share one register. b writes only y and receives x from a through its
          // pass-through, which gives (dX.x, dY.x).
          VectorAluNode* a = makeMove(graph(), type, gradientX, {X, X, X, X},
                                      {true, false, false, false}, location);
          VectorAluNode* b = makeMove(graph(), type, gradientY, {X, X, X, X},
                                      {false, true, false, false}, location);
          b->setInput(1, NodeRef(a, 0));
          sample->setInput(3, NodeRef(b, 0));
          break;
        }
        case 2: {
          // The same merge with two lanes each gives (dX.x, dX.y, dY.x, dY.y). The swizzle repeats
          // x and y because b's upper lanes read the lower lanes of gradientY.
          VectorAluNode* a = makeMove(graph(), type, gradientX, {X, Y, X, Y},
                                      {true, true, false, false}, location);
          VectorAluNode* b = makeMove(graph(), type, gradientY, {X, Y, X, Y},
                                      {false, false, true, true}, location);
          b->setInput(1, NodeRef(a, 0));
          sample->setInput(3, NodeRef(b, 0));
          break;
        }
        case 3: {
          // Six derivatives do not fit in four lanes, so the two gradients stay in separate
          // registers at inputs 3 and 4 and need no merge.
          VectorAluNode* a = makeMove(graph(), type, gradientX, {X, Y, Z, X},
                                      {true, true, true, false}, location);
          VectorAluNode* b = makeMove(graph(), type, gradientY, {X, Y, Z, X},
                                      {true, true, true, false}, location);
          sample->setInput(3, NodeRef(a, 0));
          sample->setInput(4, NodeRef(b, 0));
          break;
        }
        default:
          raiseFatalError(FATAL_INTERNAL_ERROR);
      }
      break;
    }
    default:
      break;
  }
}

// ---- Clip-distance outputs ----

void SelectInstructionsTransform::selectClipDistanceWrite(WriteVariableNode* node) {
  ProgramBinding* binding = node->getBinding();
  checkInternal(binding != nullptr);
  // The worklist holds every variable write, so fragment outputs, and below them varyings of
  // another semantic, leave here unchanged.
  if (binding->isFragmentOutput()) return;
  auto* varying = dyn_cast<VaryingBinding>(binding);
  checkInternal(varying != nullptr);
  if (varying->getSemantic() != VaryingSemantic::CLIP) return;
  std::uint32_t plane = varying->getIndex();
  NodeRef value = node->getInputRef(0);
  checkInternal(static_cast<bool>(value));
  if (auto* dot = dyn_cast<VectorAluNode>(value.node)) {
    NodeOpcode opcode = dot->getOpcode();
    // setClip changes the dot product itself. It may be marked only if no other node reads it; a
    // shared one is left alone and takes the path below.
    bool onlyThisWrite = true;
    for (NodeInput* use = dot->getFirstUse(); use != nullptr; use = use->getNextUse())
      if (use->getOwner() != node) onlyThisWrite = false;
    if ((opcode == TargetOp::VDP || opcode == TargetOp::VDP3 || opcode == TargetOp::VDP2) &&
        onlyThisWrite) {
      // The write stays in the graph and goes on reading the dot product, which now also carries
      // the plane number.
      dot->setClip(plane);
      return;
    }
  }
  // Otherwise the value itself is the distance: its x against zero.
  T type = value.getType();
  SourceLocation location = node->getLocation();
  FloatImmediateNode* zero = FloatImmediateNode::create(&graph(), type, location);
  FloatConstant lane;
  lane.initFromDouble(getFloatKind(type), 0.0);
  zero->setAllLanes(lane);
  VectorAluNode* clip = VectorAluNode::createUniform(&graph(), TargetOp::VDP, type, location);
  clip->setInput(0, value);
  clip->setSwizzle(0, X, X, X, X);
  clip->setInput(1, NodeRef(zero, 0));
  clip->setSwizzle(1, X, X, X, X);
  clip->setClip(plane);
  node->setInput(0, NodeRef(clip, 0));
}

// ---- Memory ----

void SelectInstructionsTransform::connectMemoryAddress(Node* target, std::uint32_t first,
                                                       NodeRef address, std::uint32_t byteOffset,
                                                       bool threadMemory) {
  SourceLocation location = target->getLocation();
  if (threadMemory) {
    target->setInput(first, NodeRef(SpecialRegisterReadNode::create(
                                         &graph(), SpecialRegister::INDEXABLE_TEMPS_EA, T::I32,
                                         location),
                                     0));
    target->setInput(first + 1, address);
    return;
  }
  // A small offset needs no addition: the address is used as it is and the flagged offset sits
  // beside it, so offset 32 becomes 0x10020.
  if (byteOffset < DIRECT_OFFSET_LIMIT) {
    target->setInput(first, address);
    target->setInput(first + 1, NodeRef(makeIntImmediate(graph(), T::I32, 32,
                                                         byteOffset | DIRECT_OFFSET_FLAG, location),
                                        0));
    return;
  }
  BinaryNode* add = BinaryNode::create(&graph(), NodeOp::IADD, T::I32, location);
  add->setInput(0, address);
  add->setInput(1, NodeRef(makeIntImmediate(graph(), T::I32, 32, byteOffset * 4, location), 0));
  enqueue(add);
  target->setInput(first, NodeRef(add, 0));
  target->setInput(first + 1, NodeRef(makeIntImmediate(graph(), T::I32, 32, 0, location), 0));
}

void SelectInstructionsTransform::selectMemoryLoad(MemLoadNode* node) {
  // Uniform loads reach this method because the worklist takes every memory node. They are left as
  // they are.
  if (isa<LoadUniform>(node)) return;
  bool threadMemory = false;
  switch (node->getOpcode()) {
    case NodeOp::LOAD_THREAD_MEM: threadMemory = true; break;
    case NodeOp::LOAD_SHARED_MEM: break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  ElementShape shape = getElementShape(node->getSize());
  T type = node->getOutputType(0);
  TargetLoadNode* load = TargetLoadNode::create(
      &graph(), type, shape.size, threadMemory ? MemoryAccessKind::LOCAL : MemoryAccessKind::ABSOLUTE,
      shape.count, threadMemory ? THREAD_MEMORY_ATTRIBUTE : SHARED_MEMORY_ATTRIBUTE, false,
      node->getLocation());
  load->setLoadFlag(node->getFlag());
  connectMemoryAddress(load, 0, node->getInputRef(0), node->getByteOffset(), threadMemory);
  load->setChainInput(node->getChainInput());
  T lane = getScalarNodeType(type);
  NodeRef result(load, 0);
  // A shared-memory load has one output per element, while float readers expect one vector. A
  // 16-byte V4F32 load has four 4-byte outputs, which the pack puts into lanes 0 to 3.
  if (!threadMemory && (lane == T::F16 || lane == T::F32)) {
    VectorPackNode* pack =
        VectorPackNode::create(&graph(), TargetOp::PACK_VEC, type, node->getLocation());
    for (std::uint32_t i = 0; i < shape.count; ++i) pack->setInput(i, NodeRef(load, i));
    result = NodeRef(pack, 0);
  } else {
    // Without a pack the readers see output 0 only, so a second element would be lost. Thread
    // memory and integer loads must therefore be 1, 2 or 4 bytes.
    checkInternal(shape.count == 1);
  }
  replace(node, result);
}

void SelectInstructionsTransform::selectMemoryStore(MemStoreNode* node) {
  bool threadMemory = false;
  switch (node->getOpcode()) {
    case NodeOp::STORE_THREAD_MEM: threadMemory = true; break;
    case NodeOp::STORE_SHARED_MEM: break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  checkInternal(!isa<StoreUniform>(node));
  ElementShape shape = getElementShape(node->getSize());
  // The store has a single value input for a single element, so 1, 2 and 4 bytes are accepted and
  // an 8-byte store stops here.
  checkInternal(shape.count == 1);
  TargetStoreNode* store = TargetStoreNode::create(
      &graph(), shape.size, threadMemory ? MemoryAccessKind::LOCAL : MemoryAccessKind::ABSOLUTE, 1,
      threadMemory ? THREAD_MEMORY_ATTRIBUTE : SHARED_MEMORY_ATTRIBUTE, node->getLocation());
  store->setInput(0, node->getInputRef(0));
  // The value takes input 0, and the store node itself tells where its two address operands begin.
  connectMemoryAddress(store, store->getAddressInput(), node->getInputRef(1), node->getByteOffset(),
                       threadMemory);
  store->setChainInput(node->getChainInput());
  // Nodes ordered after this store hang on its chain output. They must be moved to the new store
  // before the old one is destroyed, or the order of memory accesses would be lost.
  node->replaceUsesOfOutput(node->getChainOutputIndex(), store->getChainOutput());
  node->destroy();
}

}  // namespace vorna
