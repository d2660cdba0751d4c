// The translation of calls of target built-ins into target nodes: blends, special
// registers, scaled conversions, saturating byte arithmetic, sampler set-up and the
// .sinf, .rsd and .irsd texture samples.
#include "ir/AggregateAddressing.h"
#include "ir/IrAnnotation.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/NodeGraphBuilder.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "target/BlendNodes.h"
#include "target/ProgramResourceQueries.h"
#include "target/SelectionHelpers.h"
#include "target/TargetAluNodes.h"
#include "target/TargetBuiltinLowering.h"
#include "target/TargetMemoryNodes.h"
#include "target/TextureResultFormat.h"

namespace vorna {

using T = NodeValueType;

// What the lowering functions share about one call. It lives on the stack of lowerBuiltinCall and
// holds references only, so it must not outlast that function. The accessors check as they read: a
// missing argument, an argument without a node or a code that is not an integer constant ends in
// an internal error, so the callers need no tests of their own.
struct TargetBuiltinLowering::CallContext {
  TargetBuiltinLowering& lowering;
  NodeGraph& graph;
  IrIntrinInstruction* call;
  ValueNodeMap& values;
  ProgramVariableTable& variables;

  SourceLocation location() const { return call->getLocation(); }
  std::uint32_t getArgumentCount() const { return call->getOperandCount(); }
  // The bound is checked on every access because the LOD and bias samples reach their operands
  // without a test of the argument count.
  IrValue* argument(std::uint32_t k) const {
    checkInternal(k < call->getOperandCount());
    return call->getOperand(k);
  }
  // The lookup may add nodes to the graph, so the order of these calls decides how nodes are
  // numbered. An argument that becomes part of a node's fixed settings is read with constant()
  // instead and gets no node here.
  NodeRef node(std::uint32_t k) const {
    NodeRef ref = lookupValueNode(lowering, argument(k), graph, values, variables);
    checkInternal(static_cast<bool>(ref));
    return ref;
  }
  // The blend codes and component indices arrive as integer constants.
  std::uint32_t constant(std::uint32_t k) const {
    // Only an integer constant is accepted, and only its first component is read. A value known at
    // run time alone cannot work, since the codes are built into the node when it is created.
    const auto* value = dyn_cast<IrIntVectorConstant>(argument(k));
    checkInternal(value != nullptr);
    return value->getComponent(0)->value;
  }
  NodeValueType argumentType(std::uint32_t k) const {
    return getNodeTypeForIrType(argument(k)->getType());
  }
  NodeValueType resultType() const { return getNodeTypeForIrType(call->getType()); }
  // The coordinate from argument `first`, and with gradients the two arguments after it.
  void connectSampleOperands(TargetTextureSampleNode* sample, std::uint32_t first,
                             bool gradients) const;
};

namespace {

// ---- Blend codes ----

BlendOperation getBlendOperation(std::uint32_t code, bool threeSources) {
  // Codes 3 and 4, minimum and maximum, exist for two sources only. With three sources they leave
  // the switch and end in the fatal error, as do 0 and everything above 4.
  switch (code) {
    case 1: return BlendOperation::ADD;
    case 2: return BlendOperation::SUBTRACT;
    case 3:
      if (!threeSources) return BlendOperation::MINIMUM;
      break;
    case 4:
      if (!threeSources) return BlendOperation::MAXIMUM;
      break;
    default:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// One row for each blend code. The two-source and three-source nodes number the same factor
// differently: code 3 is factor 2 for Sop2 and SopWM but factor 3 for Sop3.
struct BlendFactorCode {
  std::int32_t twoSourceFactor;  // -1: not a factor of Sop2 and SopWM
  std::uint32_t threeSourceFactor;
};

// Codes 1 to 14: odd codes take the factor, even ones its complement.
constexpr BlendFactorCode BLEND_FACTOR_CODES[14] = {
    {0, 0}, {0, 0}, {2, 3}, {2, 3}, {6, 5}, {6, 5}, {-1, 7},
    {-1, 7}, {3, 4}, {3, 4}, {7, 6}, {7, 6}, {-1, 8}, {-1, 8},
};

// A factor number in the numbering of the chosen node, and whether its complement is wanted. The
// two stay apart because the nodes take the complement through separate settings.
struct Factor {
  std::uint32_t factor;
  bool complement;
};

// Splits a code into its factor and complement flag. Code 10 reads row 9, {3, 4}, and is even, so
// two sources give factor 3 and three sources factor 4, both complemented.
Factor getBlendFactor(std::uint32_t code, bool threeSources) {
  // This must come before the table is read: code 0 would wrap around to a huge unsigned index.
  checkInternal(code >= 1 && code <= 14);
  const BlendFactorCode& row = BLEND_FACTOR_CODES[code - 1];
  bool complement = code % 2 == 0;
  if (threeSources) return {row.threeSourceFactor, complement};
  // Codes 7, 8, 13 and 14 have no two-source factor. Without this check the cast would turn -1
  // into 4294967295 and pass it on as a factor.
  checkInternal(row.twoSourceFactor >= 0);
  return {static_cast<std::uint32_t>(row.twoSourceFactor), complement};
}

// ---- Special registers ----

struct SpecialRegisterBuiltin {
  // Compared through builtins_.getId, since the table holds indices while a call carries an id.
  TargetBuiltinIndex builtin;
  SpecialRegister reg;
};

// lowerSpecialRegisterRead searches this table from the front. A built-in that
// isSpecialRegisterRead accepts but that has no row here ends in a fatal error, so a new register
// needs both.
constexpr SpecialRegisterBuiltin SPECIAL_REGISTER_BUILTINS[] = {
    {BUILTIN_PIXEL_X, SpecialRegister::IN_TILE_X},
    {BUILTIN_PIXEL_Y, SpecialRegister::IN_TILE_Y},
    {BUILTIN_TILE_XY, SpecialRegister::TILE_XY},
    {BUILTIN_BFACE_CTRL, SpecialRegister::BACKFACE_CONTROL},
    {BUILTIN_SCRATCH_MEM, SpecialRegister::SCRATCH_MEMORY_EA},
    {BUILTIN_PIPE_INDEX, SpecialRegister::PIPE_NUMBER},
    {BUILTIN_CORE_INDEX, SpecialRegister::CORE_NUMBER},
    {BUILTIN_EDGE_MASK0, SpecialRegister::EDGE_MASK0},
    {BUILTIN_EDGE_MASK1, SpecialRegister::EDGE_MASK1},
    {BUILTIN_EDGE_MASK2, SpecialRegister::EDGE_MASK2},
    {BUILTIN_EDGE_MASK3, SpecialRegister::EDGE_MASK3},
    {BUILTIN_INSTANCE_MASK, SpecialRegister::INSTANCE_VALID_MASK},
};

// ---- Samplers and texture samples ----

IrScalarKind getScalarKind(const IrType* type) {
  // The type must be a vector type, for any other ends in an internal error.
  const auto* vector = dyn_cast<IrVectorType>(type);
  checkInternal(vector != nullptr);
  return vector->getScalarKind();
}

// The sampler record that a memory instruction addressing a sampler reaches.
SamplerBinding* findSamplerBinding(IrValue* access) {
  // The access is not lowered to a load. It is traced back to its root variable and the number of
  // the sampler within it, and that number picks the record in the variable's binding list.
  auto* instruction = dyn_cast<IrInstruction>(access);
  checkInternal(instruction != nullptr && access->isMemoryInstruction());
  std::uint32_t leaf = 0;
  IrValue* root = resolveConstantLeafAccess(instruction, leaf, nullptr);
  checkInternal(root != nullptr);
  // The cast is unchecked: it relies on annotations of kind BINDING_LIST being list annotations.
  auto* list = static_cast<IrListAnnotation*>(root->findAnnotation(IrAnnotationKind::BINDING_LIST));
  checkInternal(list != nullptr);
  // The records are taken to stand in leaf order. Leaf 2 takes two steps and ends on the third
  // record; a list that is too short leaves a null record, which the check below stops.
  AnnotationRecord* record = list->getFirstRecord();
  for (std::uint32_t position = 0; record != nullptr && position < leaf; ++position)
    record = record->getNext();
  checkInternal(record != nullptr);
  auto* binding = dyn_cast<SamplerBinding>(record);
  checkInternal(binding != nullptr && binding->isSampler());
  return binding;
}

// Only these three dimensions have a sample form here, so any other code is a fatal error.
TargetTextureSampleNode::Dimension getSampleDimension(std::uint32_t code) {
  switch (code) {
    case TEXTURE_DIMENSION_1D: return TargetTextureSampleNode::DIM_1D;
    case TEXTURE_DIMENSION_2D: return TargetTextureSampleNode::DIM_2D;
    case TEXTURE_DIMENSION_CUBE: return TargetTextureSampleNode::DIM_CUBE;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Builds a move with a swizzle and a write mask. Input 1 is left unset; a caller that needs the
// masked-off lanes filled connects an earlier move there.
VectorAluNode* makeMove(NodeGraph& graph, NodeValueType type, NodeRef operand, std::uint8_t x,
                        std::uint8_t y, std::uint8_t z, std::uint8_t w, const bool (&mask)[4],
                        SourceLocation location) {
  VectorAluNode* move = VectorAluNode::createUniform(&graph, TargetOp::VMOV, type, location);
  move->setInput(0, operand);
  move->setSwizzle(0, x, y, z, w);
  move->setWriteMask(0, mask[0], mask[1], mask[2], mask[3]);
  return move;
}

// The coordinate, the gradients of SmpGrad and the level of detail or bias, which is the
// coordinate's w.
void connectSampleOperands(NodeGraph& graph, TargetTextureSampleNode* sample, NodeRef coordinate,
                           NodeRef gradientX, NodeRef gradientY, SourceLocation location) {
  // Input 0 is the coordinate in every form. The inputs added below depend on the opcode: 2 for
  // the level of detail or bias, 3 and 4 for gradients.
  sample->setInput(0, coordinate);
  // The helper moves below take the coordinate's type, for the gradients as well.
  T type = coordinate.getType();
  switch (sample->getOpcode()) {
    case TargetOp::SMP_GRAD:
      switch (sample->getDimension()) {
        // Both gradients are packed into one vector: x and y of gradientX in lanes 0 and 1, x and
        // y of gradientY in lanes 2 and 3. The swizzle 0, 1, 0, 1 repeats the pair so that the
        // upper lanes find it too.
        case TargetTextureSampleNode::DIM_2D: {
          VectorAluNode* first =
              makeMove(graph, type, gradientX, 0, 1, 0, 1, {true, true, false, false}, location);
          VectorAluNode* second =
              makeMove(graph, type, gradientY, 0, 1, 0, 1, {false, false, true, true}, location);
          // The first move supplies the two lanes that the second does not write. Without this
          // link the x gradient would be lost.
          second->setInput(1, NodeRef(first, 0));
          sample->setInput(3, NodeRef(second, 0));
          break;
        }
        // The same chain with one component for each gradient: gradientX in lane 0, gradientY in
        // lane 1.
        case TargetTextureSampleNode::DIM_1D: {
          VectorAluNode* first =
              makeMove(graph, type, gradientX, 0, 0, 0, 0, {true, false, false, false}, location);
          VectorAluNode* second =
              makeMove(graph, type, gradientY, 0, 0, 0, 0, {false, true, false, false}, location);
          second->setInput(1, NodeRef(first, 0));
          sample->setInput(3, NodeRef(second, 0));
          break;
        }
        // Cube gradients have three components each, six in all, which do not fit in one vector of
        // four lanes. They go in separately.
        case TargetTextureSampleNode::DIM_CUBE:
          sample->setInput(3, gradientX);
          sample->setInput(4, gradientY);
          break;
      }
      break;
    case TargetOp::SMP_REPLACE:
    case TargetOp::SMP_BIAS:
      // The swizzle 3, 3, 3, 3 brings w to the first lane, the only one written.
      sample->setInput(2, NodeRef(makeMove(graph, type, coordinate, 3, 3, 3, 3,
                                           {true, false, false, false}, location),
                                  0));
      break;
    // A plain Smp needs nothing beyond the coordinate.
    default:
      break;
  }
}

// Smp, SmpGrad, or the LOD and BIAS forms; `plainOperands` is the argument count of Smp.
NodeOpcode getSampleOpcode(const TargetBuiltinTable& builtins, TargetBuiltin id,
                           std::uint32_t argumentCount, std::uint32_t plainOperands) {
  // LOD and bias are settled by the id before the count is looked at, so their argument count is
  // not checked here. For the others two extra arguments mean gradients: with 5 plain operands, 5
  // gives SMP, 7 gives SMP_GRAD and 6 is a fatal error.
  if (builtins.isLodTexture(id)) return TargetOp::SMP_REPLACE;
  if (builtins.isBiasTexture(id)) return TargetOp::SMP_BIAS;
  if (argumentCount == plainOperands) return TargetOp::SMP;
  if (argumentCount == plainOperands + 2) return TargetOp::SMP_GRAD;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace

void TargetBuiltinLowering::CallContext::connectSampleOperands(TargetTextureSampleNode* sample,
                                                               std::uint32_t first,
                                                               bool gradients) const {
  // Looked up in argument order, so that the nodes are numbered alike on every compiler.
  NodeRef coordinate = node(first);
  // Without gradients the references stay empty. That does no harm, as they are read only for
  // SMP_GRAD, the opcode for which the callers pass true.
  NodeRef gradientX = gradients ? node(first + 1) : NodeRef();
  NodeRef gradientY = gradients ? node(first + 2) : NodeRef();
  // The qualifier is needed: inside this method the plain name would find the member and not the
  // free function.
  vorna::connectSampleOperands(graph, sample, coordinate, gradientX, gradientY, location());
}

// Finds the family of the call and passes it on. Each branch returns the node that stands for the
// call's result, and a built-in that belongs to no family is fatal.
NodeRef TargetBuiltinLowering::lowerBuiltinCall(NodeGraph& graph, IrInstruction* instruction,
                                                ValueNodeMap& values,
                                                ProgramVariableTable& variables) {
  auto* call = dyn_cast<IrIntrinInstruction>(instruction);
  checkInternal(call != nullptr);
  CallContext context{*this, graph, call, values, variables};
  TargetBuiltin id = call->getIntrinsicId();
  // The blends are matched by id, the other families by a query on the built-in table.
  if (id == builtins_.getId(BUILTIN_FWBLEND) || id == builtins_.getId(BUILTIN_FBLEND) ||
      id == builtins_.getId(BUILTIN_FBLEND3))
    return lowerBlend(context, id);
  if (builtins_.isSpecialRegisterRead(id)) return lowerSpecialRegisterRead(context, id);
  if (builtins_.isScaledConversion(id)) return lowerScaledConversion(context);
  if (builtins_.isSaturatingArithmetic(id)) return lowerSaturatingArithmetic(context, id);
  if (builtins_.isSamplerSetup(id)) return lowerSamplerSetup(context, id);
  if (builtins_.isSinfTexture(id)) return lowerSinfTexture(context, id);
  if (builtins_.isRsdOrIrsdTexture(id)) return lowerRawTexture(context, id);
  // MIN, MAX, LDAD, STAD and the expression barrier are removed before the graphs are built.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// All three blends take eight arguments but lay them out differently. Sources become node inputs,
// while operations, factors and masks must be constants because they are fixed in the node.
// Complement flags are set after creation, since the create calls take only factor numbers.
NodeRef TargetBuiltinLowering::lowerBlend(CallContext& call, TargetBuiltin id) {
  checkInternal(call.getArgumentCount() == 8);
  // FWBLEND: 0 and 1 are the sources, 2 the operation, 3 and 4 the factors, 5 the alpha operation,
  // 6 a third input and 7 the write mask. The factors have no separate alpha version.
  if (id == builtins_.getId(BUILTIN_FWBLEND)) {
    Factor factor1 = getBlendFactor(call.constant(3), false);
    Factor factor2 = getBlendFactor(call.constant(4), false);
    SopWM* blend = SopWM::create(&call.graph, call.argumentType(0), call.argumentType(1),
                                 factor1.factor, factor2.factor,
                                 getBlendOperation(call.constant(2), false), call.resultType(),
                                 call.location());
    blend->setComplementFactor1(factor1.complement);
    blend->setComplementFactor2(factor2.complement);
    blend->setAlphaOperation(getBlendOperation(call.constant(5), false));
    // Bit k of the mask enables lane k. A mask of 5, binary 0101, writes lanes 0 and 2.
    std::uint32_t mask = call.constant(7);
    blend->setWriteMask(0, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    blend->setInput(0, call.node(0));
    blend->setInput(1, call.node(1));
    blend->setInput(2, call.node(6));
    return NodeRef(blend, 0);
  }
  // FBLEND: 2 to 4 are the operation and factors of the colour channels, 5 to 7 the same for
  // alpha, so the two can differ entirely.
  if (id == builtins_.getId(BUILTIN_FBLEND)) {
    Factor rgb1 = getBlendFactor(call.constant(3), false);
    Factor rgb2 = getBlendFactor(call.constant(4), false);
    Factor alpha1 = getBlendFactor(call.constant(6), false);
    Factor alpha2 = getBlendFactor(call.constant(7), false);
    Sop2* blend = Sop2::create(&call.graph, call.argumentType(0), call.argumentType(1),
                               getBlendOperation(call.constant(2), false), rgb1.factor,
                               rgb2.factor, getBlendOperation(call.constant(5), false),
                               alpha1.factor, alpha2.factor, call.resultType(), call.location());
    blend->rgb().complement1 = rgb1.complement;
    blend->rgb().complement2 = rgb2.complement;
    blend->alpha().complement1 = alpha1.complement;
    blend->alpha().complement2 = alpha2.complement;
    blend->setInput(0, call.node(0));
    blend->setInput(1, call.node(1));
    return NodeRef(blend, 0);
  }
  // FBLEND3: argument 5 gives the second factor of both channels.
  Factor rgb1 = getBlendFactor(call.constant(4), true);
  // With three sources, two operations and two first factors, eight arguments leave one for the
  // second factor. It is therefore decoded once and its number and complement are used for both
  // channels.
  Factor second = getBlendFactor(call.constant(5), true);
  Factor alpha1 = getBlendFactor(call.constant(7), true);
  Sop3* blend = Sop3::create(&call.graph, call.argumentType(0), call.argumentType(1),
                             call.argumentType(2), getBlendOperation(call.constant(3), true),
                             rgb1.factor, second.factor, getBlendOperation(call.constant(6), true),
                             alpha1.factor, second.factor, call.resultType(), call.location());
  blend->rgb().complement1 = rgb1.complement;
  blend->rgb().complement2 = second.complement;
  blend->alpha().complement1 = alpha1.complement;
  blend->alpha().complement2 = second.complement;
  // The sources are looked up in argument order, which keeps the numbering of new nodes fixed.
  for (std::uint32_t k = 0; k < 3; ++k) blend->setInput(k, call.node(k));
  return NodeRef(blend, 0);
}

// Creates one read node for the register paired with this id in the table. The call's arguments
// play no part.
NodeRef TargetBuiltinLowering::lowerSpecialRegisterRead(CallContext& call, TargetBuiltin id) {
  for (const SpecialRegisterBuiltin& entry : SPECIAL_REGISTER_BUILTINS)
    if (builtins_.getId(entry.builtin) == id)
      return NodeRef(SpecialRegisterReadNode::create(&call.graph, entry.reg, call.resultType(),
                                                     call.location()),
                     0);
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

NodeRef TargetBuiltinLowering::lowerScaledConversion(CallContext& call) {
  checkInternal(call.getArgumentCount() == 1);
  // The IR types decide, whatever the built-in's name says.
  IrScalarKind source = getScalarKind(call.argument(0)->getType());
  // The result must be a vector type too, as its component count decides below which lanes are
  // written.
  const auto* result = dyn_cast<IrVectorType>(call.call->getType());
  checkInternal(result != nullptr);
  // Signedness comes from the source alone. A signed source read as unsigned would turn negative
  // values into large positive ones.
  NodeOpcode opcode = isSignedScalarKind(source) ? NodeOp::CONV_SINT_FLT : NodeOp::CONV_UINT_FLT;
  // Any source that is not 8 bits wide is taken as 16 bits, and below any result that is not FP32
  // is taken as FP16. Other kinds are not rejected, so the caller must not send them.
  T sourceType =
      source == IrScalarKind::INT8 || source == IrScalarKind::UINT8 ? T::V4I8 : T::V4I16;
  T resultType = result->getScalarKind() == IrScalarKind::FP32 ? T::V4F32 : T::V4F16;
  ConvertNode* convert =
      ConvertNode::create(&call.graph, opcode, sourceType, resultType, call.location());
  convert->setInput(0, call.node(0));
  convert->setNormalize(true);
  // The node is always four lanes wide. Lanes past the result's component count are marked
  // unwritten: for a result of two components these are lanes 2 and 3.
  for (std::uint32_t lane = result->getComponentCount(); lane < 4; ++lane)
    convert->setLaneWritten(0, lane, false);
  return NodeRef(convert, 0);
}

// Multiplication and addition share one multiply-add node, with input 0 as the addend and inputs 1
// and 2 as the factors. Anything other than MULSAT takes the addition branch, so a further
// saturating built-in would silently become an addition.
NodeRef TargetBuiltinLowering::lowerSaturatingArithmetic(CallContext& call, TargetBuiltin id) {
  checkInternal(call.getArgumentCount() == 2);
  Ima8* ima = Ima8::create(&call.graph, IMA8_SRC0, IMA8_SRC1, IMA8_SRC2, IMA8_SRC0_ALPHA,
                           call.location());
  // Set for both forms; the constants 0 and 1 below leave the other operands' values unchanged.
  ima->setSaturating(true);
  if (id == builtins_.getId(BUILTIN_MULSAT)) {
    // 0 + a x b.
    ima->setInput(0, NodeRef(makeIntImmediate(call.graph, T::I8, 8, 0, call.location()), 0));
    ima->setInput(1, call.node(0));
    ima->setInput(2, call.node(1));
  } else {
    // a + b x 1.
    ima->setInput(0, call.node(0));
    ima->setInput(1, call.node(1));
    ima->setInput(2, NodeRef(makeIntImmediate(call.graph, T::I8, 8, 1, call.location()), 0));
  }
  return NodeRef(ima, 0);
}

// Either reads one control word of a bound sampler or builds a sampler from four words given as
// arguments.
NodeRef TargetBuiltinLowering::lowerSamplerSetup(CallContext& call, TargetBuiltin id) {
  if (id == builtins_.getId(BUILTIN_GETTEXCTRLWORD)) {
    checkInternal(call.getArgumentCount() == 2);
    // Argument 0 is followed to its binding and never looked up as a node. Argument 1, the word
    // number, must be a constant.
    SamplerBinding* binding = findSamplerBinding(call.argument(0));
    return NodeRef(LoadTexCtrlWordComponent::create(&call.graph, binding, call.constant(1),
                                                    call.location()),
                   0);
  }
  checkInternal(call.getArgumentCount() == 4);
  KestMakeSamplerNode* sampler = KestMakeSamplerNode::create(&call.graph, call.location());
  for (std::uint32_t k = 0; k < 4; ++k) sampler->setInput(k, call.node(k));
  return NodeRef(sampler, 0);
}

// The arguments are four sampler values, then the coordinate, then the two gradients if there are
// any: 5 or 7 in all. Unlike the raw samples, the call supplies the sampler values itself, so no
// binding is searched.
NodeRef TargetBuiltinLowering::lowerSinfTexture(CallContext& call, TargetBuiltin id) {
  NodeOpcode opcode = getSampleOpcode(builtins_, id, call.getArgumentCount(), 5);
  TargetTextureSampleNode::Dimension dimension =
      getSampleDimension(builtins_.getTextureDimension(id));
  // The constructor accepts a null properties pointer, so it is checked here, where the texture
  // read index is first needed.
  checkInternal(properties_ != nullptr);
  TargetTextureSampleNode* sample = TargetTextureSampleNode::createWithMode(
      &call.graph, opcode, properties_->getTextureReadIndex(call.call), false, false,
      TargetTextureSampleNode::SAMPLE_INFO, T::V4I8, 1, T::F32, dimension, call.location());
  // Arguments 0 to 3 go to inputs 5 to 8, since the lower inputs belong to the coordinate, the
  // level of detail and the gradients.
  for (std::uint32_t k = 0; k < 4; ++k) sample->setInput(5 + k, call.node(k));
  call.connectSampleOperands(sample, 4, opcode == TargetOp::SMP_GRAD);
  return NodeRef(sample, 0);
}

// Lowers .rsd and .irsd in three stages: size the sample node's flat list of outputs, create the
// node, then regroup the outputs into one value for each sample. The sampler is argument 0, the
// coordinate argument 1 and the gradients, if any, arguments 2 and 3.
NodeRef TargetBuiltinLowering::lowerRawTexture(CallContext& call, TargetBuiltin id) {
  SourceLocation location = call.location();
  NodeGraph& graph = call.graph;
  bool integerRaw = builtins_.isIrsdTexture(id);
  SamplerBinding* binding = findSamplerBinding(call.argument(0));
  NodeRef words[4];
  // One load for each of the sampler's four control words. They are connected to inputs 5 to 8
  // once the sample node exists.
  for (std::uint32_t c = 0; c < 4; ++c)
    words[c] = NodeRef(LoadTexCtrlWordComponent::create(&graph, binding, c, location), 0);
  NodeOpcode opcode = getSampleOpcode(builtins_, id, call.getArgumentCount(), 2);
  TargetTextureSampleNode::Dimension dimension =
      getSampleDimension(builtins_.getTextureDimension(id));

  TextureResultShape shape = getTextureResultFormat(call.call);
  std::uint32_t n = shape.componentCount;
  // The number of outputs that four samples take, whatever the final sample count. Together with
  // elementType it fixes the layout that the loop below must read back in the same way.
  std::uint32_t words4 = 0;
  T elementType = T::INVALID;
  switch (shape.scalarKind) {
    case IrScalarKind::INT8:
    case IrScalarKind::UINT8:
      // One output for each sample, as its four 8-bit lanes hold every component.
      words4 = 4;
      elementType = T::V4I8;
      break;
    case IrScalarKind::FP16:
      // One output carries up to two 16-bit components, so three or four components need two
      // outputs for each sample.
      words4 = n <= 2 ? 4 : 8;
      elementType = T::F16;
      break;
    case IrScalarKind::INT16:
    case IrScalarKind::UINT16:
      words4 = n <= 2 ? 4 : 8;
      elementType = T::V2I16;
      break;
    case IrScalarKind::FP32:
      // One output for each component: three components give 12 outputs for four samples.
      words4 = 4 * n;
      elementType = T::F32;
      break;
    case IrScalarKind::INT32:
    case IrScalarKind::UINT32:
      words4 = 4 * n;
      elementType = T::I32;
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The two extra words must be added before the doubling, as each half of an eight-sample read
  // has its own pair. FP16 with four components gives 8 + 2 = 10, doubled to 20.
  std::uint32_t outputCount = words4 + (integerRaw ? 2 : 0);
  if (shape.eight) outputCount *= 2;

  checkInternal(properties_ != nullptr);
  TargetTextureSampleNode* sample = TargetTextureSampleNode::createWithMode(
      &graph, opcode, properties_->getTextureReadIndex(call.call), false, shape.eight,
      integerRaw ? TargetTextureSampleNode::INTEGER_RAW : TargetTextureSampleNode::RAW,
      elementType, outputCount, T::F32, dimension, location);
  for (std::uint32_t c = 0; c < 4; ++c) sample->setInput(5 + c, words[c]);
  call.connectSampleOperands(sample, 1, opcode == TargetOp::SMP_GRAD);

  std::uint32_t sampleCount = shape.eight ? 8 : 4;
  BundleNode* samples = BundleNode::create(&graph, sampleCount);
  // Catches any mismatch between the sizes worked out above and the indices computed below.
  auto output = [&](std::uint32_t index) {
    checkInternal(index < outputCount);
    return NodeRef(sample, index);
  };
  for (std::uint32_t t = 0; t < sampleCount; ++t) {
    // The second half of an .irsd read starts after the first half's two extra words.
    std::uint32_t b = integerRaw && t >= 4 ? 2 : 0;
    NodeRef value;
    switch (shape.scalarKind) {
      case IrScalarKind::FP32: {
        // The pack has four lanes, one for each component. With n = 3, sample 2 reads outputs 6, 7
        // and 8.
        checkInternal(n <= 4);
        VectorPackNode* pack = VectorPackNode::create(&graph, TargetOp::PACK_VEC, T::V4F32, location);
        for (std::uint32_t l = 0; l < n; ++l) pack->setInput(l, output(b + t * n + l));
        value = NodeRef(pack, 0);
        break;
      }
      case IrScalarKind::FP16: {
        // Outputs for each sample, matching the count chosen above. In an eight-sample .irsd read
        // with four components, sample 4 starts at 2 + 4 x 2 = 10, just past the first half's
        // eight data words and two extra words.
        std::uint32_t m = n > 2 ? 2 : 1;
        VectorPackNode* pack = VectorPackNode::create(&graph, TargetOp::PACK_VEC, T::V4F16, location);
        pack->setInput(0, output(b + t * m));
        if (n > 2) pack->setInput(1, output(b + t * m + 1));
        value = NodeRef(pack, 0);
        break;
      }
      case IrScalarKind::INT8:
      case IrScalarKind::UINT8:
        value = output(b + t);
        break;
      case IrScalarKind::INT32:
      case IrScalarKind::UINT32: {
        // Copies the first component of a word to all four lanes, so that the merge below can take
        // it from whichever lane it needs.
        auto spread = [&](NodeRef word) {
          UnaryNode* move = UnaryNode::create(&graph, NodeOp::IMOV, T::V4I32, location);
          move->setInput(0, word);
          move->setSwizzle(0, 0, 0, 0, 0);
          return move;
        };
        // The vector is built up as a chain, starting with the first word in every lane.
        value = NodeRef(spread(output(b + n * t)), 0);
        for (std::uint32_t l = 1; l < n; ++l) {
          UnaryNode* lane = spread(output(b + n * t + l));
          UnaryNode* merge = UnaryNode::create(&graph, NodeOp::IMOV, T::V4I32, location);
          merge->setInput(0, NodeRef(lane, 0));
          merge->setInput(1, value);
          // Each merge replaces lane l alone and takes the others from the value so far. With n =
          // 3 the lanes end as word 0, word 1, word 2 and word 0 again, so the unused lane still
          // has a defined value.
          for (std::uint32_t k = 0; k < 4; ++k) merge->setLaneWritten(0, k, k == l);
          value = NodeRef(merge, 0);
        }
        break;
      }
      case IrScalarKind::INT16:
      case IrScalarKind::UINT16:
        if (n <= 2) {
          value = output(b + t);
        } else {
          UnaryNode* move = UnaryNode::create(&graph, NodeOp::IMOV, T::V4I16, location);
          // The second output's pair is moved up to lanes 2 and 3, and the first output supplies
          // lanes 0 and 1 through input 1. Sample 3 of a plain .rsd read uses outputs 6 and 7.
          move->setInput(0, output(b + 2 * t + 1));
          move->setSwizzle(0, 0, 1, 0, 1);
          move->setWriteMask(0, false, false, true, true);
          move->setInput(1, output(b + 2 * t));
          value = NodeRef(move, 0);
        }
        break;
      default:
        raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    samples->setInput(t, value);
  }
  // An .rsd result is the bundle of samples itself, with no outer bundle around it.
  if (!integerRaw) return NodeRef(samples, 0);

  // The extra words of each half.
  auto extraWords = [&](std::uint32_t end) {
    // `end` is one past the last output of a half. For eight FP32 samples of one component there
    // are 12 outputs, and the pairs are 4 and 5, then 10 and 11.
    VectorPackNode* pack = VectorPackNode::create(&graph, TargetOp::PACK_VEC, T::V4F16, location);
    pack->setInput(0, output(end - 2));
    pack->setInput(1, output(end - 1));
    return NodeRef(pack, 0);
  };
  NodeRef extra;
  // Eight samples give a bundle of two packs, four samples a single pack, so users of the result
  // must know which shape was read.
  if (shape.eight) {
    BundleNode* halves = BundleNode::create(&graph, 2);
    halves->setInput(0, extraWords(outputCount / 2));
    halves->setInput(1, extraWords(outputCount));
    extra = NodeRef(halves, 0);
  } else {
    extra = extraWords(outputCount);
  }
  // The samples come first and the extra words second; whoever takes this bundle apart depends on
  // that order.
  BundleNode* result = BundleNode::create(&graph, 2);
  result->setInput(0, NodeRef(samples, 0));
  result->setInput(1, extra);
  return NodeRef(result, 0);
}

}  // namespace vorna
