// The agnostic node classes: printed forms, creation checks, equality and hashing,
// output-type rules, cloning and validation.
#include <gtest/gtest.h>

#include <bit>

#include "ir/ProgramBinding.h"
#include "support/Checksum.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// These tests pin down the behaviour that the node classes share: printing, checks at creation,
// equality and hashing, changes of output type, cloning and validation. The fixture supplies the
// IR objects that some nodes must refer to, such as constant buffers, arguments with binding
// records, samplers and block terminators. The helper function is made on first use and then
// shared by arguments, calls and terminators within one test. Nodes are built through the graph
// builder or the classes' create functions and then questioned directly. Refusals are expected as
// internal errors, while a bare validate() call states that the node is accepted.
class NodeClassesTest : public NodeGraphTest {
protected:
  // Makes a new buffer on each call, so two uniforms never share one. The index decides how the
  // buffer prints: -2 gives "literals", -1 gives "default", and 3 gives "3".
  IrGlobalConstant* uniform(std::int32_t bufferIndex, const char* name) {
    IrConstantBuffer* buffer = IrConstantBuffer::create(module(), bufferIndex, 2, 0, 0, 1);
    return IrGlobalConstant::create(buffer, ptr(f32(4), 1), name, SourceLocation());
  }
  // Created lazily so that tests needing no function leave the module without one. GoogleTest
  // builds a new fixture object for each test, so the cached pointer starts out null every time.
  IrFunction* function() {
    if (function_ == nullptr) function_ = makeFunction("helper");
    return function_;
  }
  // The semantic is a raw number whose meaning depends on the category, since it is cast to that
  // category's own enum. Categories other than ATTRIBUTE and VARYING fall through to a fragment
  // output record, so a new category needs a branch here.
  IrArgument* argument(BindingCategory category, std::uint32_t semantic, std::uint32_t index,
                       const char* name) {
    IrArgument* arg = function()->addArgument(ptr(f32(4)), name, 1, SourceLocation());
    auto* list = BindingListAnnotation::create(arg, category);
    SourceLocation none;
    if (category == BindingCategory::ATTRIBUTE)
      AttributeBinding::create(list, static_cast<AttributeSemantic>(semantic), index, 0, none,
                               name, none);
    else if (category == BindingCategory::VARYING)
      VaryingBinding::create(list, static_cast<VaryingSemantic>(semantic), index, 0, none, 0, 0,
                             0, name, none);
    else
      FragmentOutputBinding::create(list, static_cast<FragmentOutputSemantic>(semantic), index, 0,
                                    none, 0, name, none);
    return arg;
  }
  // Expects an argument made by argument(), which attaches the binding list that is looked up
  // here. That helper puts exactly one record in the list, so the first record is the binding.
  ProgramBinding* bindingOf(IrArgument* arg) {
    auto* list = cast<BindingListAnnotation>(arg->findAnnotation(IrAnnotationKind::BINDING_LIST));
    return static_cast<ProgramBinding*>(list->getFirstRecord());
  }
  SamplerBinding* sampler(SamplerDimension dimension, std::uint32_t unit) {
    IrSampler* value = IrSampler::create(module(), ptr(IrSamplerType::get(dimension), 1), "tex",
                                         SourceLocation());
    auto* list = BindingListAnnotation::create(value, BindingCategory::SAMPLER);
    return SamplerBinding::create(list, unit, "tex", SourceLocation());
  }
  // Handles only two kinds: KILLC yields a conditional kill with its predicate operand set, and
  // every other opcode yields a return. Each call adds an instruction to the same entry block.
  IrInstruction* terminator(IrOpcode opcode) {
    IrBasicBlock* block = function()->getEntryBlock();
    switch (opcode) {
      case IrOpcode::KILLC: {
        IrInstruction* kill = IrKillcInstruction::create(block, SourceLocation());
        kill->setOperand(0, pred(block));
        return kill;
      }
      default:
        return IrRetInstruction::create(block, SourceLocation());
    }
  }

  IrFunction* function_ = nullptr;
};

// The graph starts with entry %0 and exit %1, so the first node made here is %2. Each further node
// takes the next number, and inserting one in the middle shifts the rest of the expected dump.
TEST_F(NodeClassesTest, EveryClassPrintsItsPieces) {
  SourceLocation none;
  ReadRegNode* r = g->reg(T::F32, 1);
  // Four lanes are given but i32 has one, so only 0x5 is printed.
  IntImmediateNode* five = g->intImm(T::I32, {5, 7, 9, 11});
  g->intImm(T::V2I16, {1, 0xFFFF});
  g->floatImm(T::V4F32, {1.5, -2.0, 0.25, 0.0});
  UninitializedNode::create(graph(), T::V4F32);
  g->with(AliasNode::create(graph(), T::I32, none), {r});
  CompareNode* cmp = g->with(CompareNode::create(graph(), NodeOp::CMP_FLT, IrCompareCondition::LT,
                                                 T::F32),
                             {r, r});
  // The flag shows as the "!" behind the third input, which is printed even though nothing is
  // connected there.
  cmp->setCombineWithOr(true);
  g->with(CmovNode::create(graph(), NodeOp::FCMOV, T::F32, IrCompareCondition::GE), {r, r, r});
  ConvertNode* conv = g->with(ConvertNode::create(graph(), NodeOp::CONV_FLT_UINT, T::F32, T::I32),
                              {r});
  conv->setNormalize(true);
  g->with(BitwiseNode::create(graph(), NodeOp::INOT, T::I32), {five});
  MadNode* mad = g->mad(NodeOp::FMAD, T::V4F32, r, r, r);
  // Both modifiers are set on operand 1 to show how they combine with the swizzle: the absolute
  // value wraps it and the sign stands outside, as -abs(xxyz).
  mad->setNegate(1, true);
  mad->setAbsolute(1, true);
  setSwizzle(mad, 1, "xxyz");
  setMask(mad, "xy--");
  g->binary(NodeOp::FDOT3, T::F32, r, r);
  MemLoadNode::create(graph(), NodeOp::LOAD_THREAD_MEM, T::F32, 16, 4);
  MemStoreNode::create(graph(), NodeOp::STORE_SHARED_MEM, 255, 16);
  LoadUniform::create(graph(), T::V4F32, uniform(-2, "lit"), 32, 16);
  StoreUniform::create(graph(), uniform(3, "u"), 4, 4);
  LoadUniform::create(graph(), T::F32, uniform(-1, "d"), 0, 4);
  CallNode::create(graph(), function(), none);
  // The last argument is a lane mask with bit 0 for x: 5 is binary 0101 and prints as .xz. The
  // writes below use 15 for .xyzw and 8 for .w alone.
  ReadVariableNode::create(graph(), T::V4F32,
                           bindingOf(argument(BindingCategory::ATTRIBUTE, 15, 2, "uv")), 5);
  WriteVariableNode::create(graph(), bindingOf(argument(BindingCategory::VARYING, 0, 0, "")), 15);
  WriteVariableNode::create(graph(),
                            bindingOf(argument(BindingCategory::FRAGMENT_OUTPUT, 1, 0, "c")), 8);
  ReadSamplerNode::create(graph(), sampler(SamplerDimension::DIM_2D, 3));
  WriteRegNode::create(graph(), 12);
  BundleNode::create(graph(), 2);
  KillNode::create(graph(), NodeOp::KILLC, terminator(IrOpcode::KILLC));
  TextureNode* tex =
      TextureNode::create(graph(), NodeOp::TEXLDP, T::V2F16, T::V4F32,
                          IrSamplerType::get(SamplerDimension::DIM_2D), nullptr, true, none, 2);
  // Masks are kept per output, so this changes output 1 and leaves output 0 at .xy. A v2f16 has
  // two lanes, so only the first two mask characters are printed, as "x-".
  setMask(tex, "x---", 1);

  EXPECT_EQ(g->dump(),
            "%0 = entry() : ch\n"
            "%1 = exit(_)\n"
            "%2 = read reg 1(%0) : f32, ch\n"
            "%3 = imm: 0x5() : i32\n"
            "%4 = imm: 0x1 0xFFFF() : v2i16\n"
            "%5 = imm: 1.5 -2.0 0.25 0.0() : v4f32\n"
            "%6 = uninitialized() : v4f32\n"
            "%7 = alias(%2) : i32\n"
            "%8 = cmpFlt.lt f32(%2, %2, _ !) : pred\n"
            "%9 = fCmov.ge(%2 xyzw, %2 xyzw, %2 xyzw, _) : f32.x\n"
            "%10 = convFltUint.norm (f32 -> i32)(%2 xyzw, _) : i32.x\n"
            "%11 = iNot(%3 xyzw, _) : i32.x\n"
            "%12 = fMad(%2 xyzw, %2 -abs(xxyz), %2 xyzw, _) : v4f32.xy--\n"
            "%13 = fDot3(%2 xyzw, %2 xyzw, _) : f32.x\n"
            "%14 = ld thread-mem offset:0x10 x4(_, _) : f32\n"
            "%15 = st shared-mem offset:0xff x16(_, _, _) : ch\n"
            "%16 = LoadUniform:lit buf:literals offset:0x20 size:16(_, _) : v4f32\n"
            "%17 = StoreUniform:u buf:3 offset:0x4 size:4(_, _, _) : ch\n"
            "%18 = LoadUniform:d buf:default offset:0x0 size:4(_, _) : f32\n"
            "%19 = call helper(_) : ch\n"
            "%20 = read 'texcoord2'.xz(_) : v4f32\n"
            "%21 = write 'unknown'.xyzw(_, _) : ch\n"
            "%22 = write 'color0'.w(_, _) : ch\n"
            "%23 = read sampler 2D tex3() : sampler\n"
            "%24 = write reg 12(_, _) : ch\n"
            "%25 = bundle(_, _) : ch\n"
            "%26 = killc(_, _) : ch\n"
            "%27 = texldp 2D pcf(_ f32, _ f32, _ f32, _ sampler, _) : v2f16.xy, v2f16.x-\n");
}

// Each call breaks one rule of its class: a foreign opcode, a type the class does not take, a
// count of zero, or a missing function or sampler type. The final count of two nodes, entry and
// exit, requires the checks to leave nothing in the graph when they fail.
TEST_F(NodeClassesTest, CreationRefusesOpcodesAndArgumentsOutsideTheClass) {
  SourceLocation none;
  auto* dim2 = IrSamplerType::get(SamplerDimension::DIM_2D);
  // Serves the projected lookup with pcf below. With a 2D sampler the same lookup needs four lanes
  // and is accepted, as TextureCoordinateLanesAndInputTypes shows; the third coordinate pushes it
  // past what a four-lane vector holds.
  auto* dim3 = IrSamplerType::get(SamplerDimension::DIM_3D);
  EXPECT_INTERNAL_ERROR(UnaryNode::create(graph(), NodeOp::FADD, T::F32));
  EXPECT_INTERNAL_ERROR(BinaryNode::create(graph(), NodeOp::IMOV, T::I32));
  EXPECT_INTERNAL_ERROR(MadNode::create(graph(), NodeOp::ISMAX, T::I32));
  EXPECT_INTERNAL_ERROR(BitwiseNode::create(graph(), NodeOp::FCMOV, T::I32));
  EXPECT_INTERNAL_ERROR(
      CmovNode::create(graph(), NodeOp::CONV_FLT_FLT, T::F32, IrCompareCondition::EQ));
  EXPECT_INTERNAL_ERROR(ConvertNode::create(graph(), NodeOp::FMOV, T::F32, T::F32));
  EXPECT_INTERNAL_ERROR(MemLoadNode::create(graph(), NodeOp::LOAD_UNIFORM, T::F32, 0, 4));
  EXPECT_INTERNAL_ERROR(MemStoreNode::create(graph(), NodeOp::STORE_UNIFORM, 0, 4));
  // The opcode is right here but the operand type is a vector, which a comparison refuses.
  EXPECT_INTERNAL_ERROR(
      CompareNode::create(graph(), NodeOp::CMP_INT, IrCompareCondition::EQ, T::V4I32));
  EXPECT_INTERNAL_ERROR(
      CompareNode::create(graph(), NodeOp::FMOV, IrCompareCondition::EQ, T::I32));
  EXPECT_INTERNAL_ERROR(IntImmediateNode::create(graph(), T::F32));
  EXPECT_INTERNAL_ERROR(FloatImmediateNode::create(graph(), T::V4I8));
  EXPECT_INTERNAL_ERROR(MultiNode::create(graph(), 0));
  EXPECT_INTERNAL_ERROR(BundleNode::create(graph(), 0));
  EXPECT_INTERNAL_ERROR(CallNode::create(graph(), nullptr, none));
  EXPECT_INTERNAL_ERROR(KillNode::create(graph(), NodeOp::LOAD_LDS, terminator(IrOpcode::RET)));
  EXPECT_INTERNAL_ERROR(
      TextureNode::create(graph(), NodeOp::TEXLD, T::F32, T::F32, nullptr, nullptr, 0, none, 1));
  EXPECT_INTERNAL_ERROR(
      TextureNode::create(graph(), NodeOp::TEXLD, T::F32, T::F32, dim2, nullptr, 0, none, 0));
  // texldp with pcf on a three-coordinate sampler needs five lanes.
  EXPECT_INTERNAL_ERROR(
      TextureNode::create(graph(), NodeOp::TEXLDP, T::F32, T::F32, dim3, nullptr, 1, none, 1));
  // Nothing half-made stays behind.
  EXPECT_EQ(graph()->getNodeCount(), 2u);
}

TEST_F(NodeClassesTest, IntImmediatesCompareTheLanesOfTheirTypeIgnoringSignedness) {
  // An i32 has a single lane, so the differing values behind the 5 must influence neither equality
  // nor the hash.
  IntImmediateNode* a = g->intImm(T::I32, {5, 7, 9, 11});
  IntImmediateNode* b = g->intImm(T::I32, {5, 0});
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  // Changing only the sign flag keeps both nodes equal, and the hash has to agree, because equal
  // nodes must hash alike for hashed lookup to work. The width changed below does count, even with
  // the value still 5.
  b->getLane(0).isSigned = 1;
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  b->getLane(0).width = 16;
  EXPECT_FALSE(a->equals(b));

  // The v4i32 type makes all four lanes count, so a difference in the last one alone, 4 against 5,
  // separates the nodes.
  IntImmediateNode* v = g->intImm(T::V4I32, {1, 2, 3, 4});
  IntImmediateNode* w = g->intImm(T::V4I32, {1, 2, 3, 5});
  EXPECT_FALSE(v->equals(w));
  EXPECT_NE(v->hash(), w->hash());
  EXPECT_FALSE(v->equals(g->floatImm(T::V4F32, {1, 2, 3, 4})));

  // The hash folds width and value per lane, then the type.
  std::uint32_t expected = NodeOp::INT_IMMEDIATE;
  // The sum starts from the opcode. One lane gives one pair of words, width 32 and then value 5,
  // and the output type comes last; changing this order changes the hash.
  expected = fletcher32AddWord(expected, 32);
  expected = fletcher32AddWord(expected, 5);
  expected = fletcher32AddWord(expected, static_cast<std::uint32_t>(T::I32));
  EXPECT_EQ(a->hash(), expected);
}

TEST_F(NodeClassesTest, FloatImmediatesCompareKindAndValue) {
  FloatImmediateNode* a = g->floatImm(T::F32, {2.5, 1});
  FloatImmediateNode* b = g->floatImm(T::F32, {2.5, 3});
  FloatImmediateNode* half = g->floatImm(T::F16, {2.5});
  EXPECT_TRUE(a->equals(b));
  EXPECT_FALSE(a->equals(g->floatImm(T::F32, {2.0})));
  // The kind takes part; the type check alone would not tell them apart.
  half->setOutputType(0, T::F32);
  // Both nodes now report f32 and hold 2.5, so the lane's HALF against FLOAT kind is the only
  // difference left.
  EXPECT_FALSE(a->equals(half));
  std::uint32_t expected = NodeOp::FLOAT_IMMEDIATE;
  expected = fletcher32AddWord(expected, static_cast<std::uint32_t>(FloatKind::FLOAT));
  // The bits of the 32-bit float are folded, not a converted number: 2.5f goes in as 0x40200000,
  // where a plain cast to an integer would give 2.
  expected = fletcher32AddWord(expected, std::bit_cast<std::uint32_t>(2.5f));
  expected = fletcher32AddWord(expected, static_cast<std::uint32_t>(T::F32));
  EXPECT_EQ(a->hash(), expected);
}

TEST_F(NodeClassesTest, OperandLanesReadDecideEqualityOfSwizzles) {
  ReadRegNode* r = g->reg(T::V4F32, 1);
  // fDot3 reads lanes x, y, z whatever its mask; its operands are vectors of three lanes.
  BinaryNode* dot = g->binary(NodeOp::FDOT3, T::F32, r, r);
  // The mask describes the result, while a dot product combines several operand lanes into it.
  // Writing only x therefore still reads z, and w stays unread because fDot3 stops after three
  // lanes.
  setMask(dot, "x---");
  EXPECT_TRUE(dot->isOperandLaneRead(0, 2));
  EXPECT_FALSE(dot->isOperandLaneRead(0, 3));
  // Three lanes are reported as a four-lane vector. Input 2, the pass-through, stands in for the
  // result and so has the scalar result type.
  EXPECT_EQ(dot->getInputType(0), T::V4F32);
  EXPECT_EQ(dot->getInputType(2), T::F32);
  // The input type comes from the node's opcode and its own type, not from the connected value: r
  // is v4f32, yet operand 1 is expected as v2f16.
  BinaryNode* dot2 = g->binary(NodeOp::FDOT2, T::F16, r, r);
  EXPECT_EQ(dot2->getInputType(1), T::V2F16);

  // fAdd with mask xy reads x and y only, so swizzles of z and w do not matter.
  BinaryNode* a = g->binary(NodeOp::FADD, T::V4F32, r, r);
  BinaryNode* b = g->binary(NodeOp::FADD, T::V4F32, r, r);
  setMask(a, "xy--");
  setMask(b, "xy--");
  // Under mask xy only the first two selectors count. Both swizzles start with xy, so the nodes
  // are equal and hash alike, and xyxx even passes as the identity.
  setSwizzle(a, 0, "xyxx");
  setSwizzle(b, 0, "xyww");
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_TRUE(a->hasIdentitySwizzle(0));
  // Now lane x, which is read, selects y instead of x, so the swizzles differ where it matters.
  setSwizzle(b, 0, "yyww");
  EXPECT_FALSE(a->equals(b));
  // Restores the matching swizzle so that the negation set next is the only difference between the
  // two nodes.
  setSwizzle(b, 0, "xyww");
  b->setNegate(1, true);
  EXPECT_FALSE(a->equals(b));
  EXPECT_FALSE(b->isOperandUnmodified(1));
  setMask(b, "xyz-");
  EXPECT_FALSE(a->equals(b));
  EXPECT_FALSE(a->equals(g->binary(NodeOp::FMUL, T::V4F32, r, r)));
  // Modifiers stop at the operands: the pass-through answers the identity.
  EXPECT_INTERNAL_ERROR(a->setNegate(2, true));
  EXPECT_FALSE(a->isNegated(2));
}

TEST_F(NodeClassesTest, OperationHashFoldsModifiersThenMasksThenType) {
  ReadRegNode* r = g->reg(T::V4F32, 1);
  UnaryNode* mov = g->unary(NodeOp::FMOV, T::V4F32, r);
  setMask(mov, "x-z-");
  setSwizzle(mov, 0, "wzyx");
  mov->setAbsolute(0, true);
  std::uint32_t h = NodeOp::FMOV;
  h = fletcher32AddWord(h, 0);      // 2 x negate
  h = fletcher32AddWord(h, 4);      // 4 x absolute
  // One word is folded per operand lane that is read, as (201527 + lane) times the selector. Mask
  // x-z- reads lanes 0 and 2, and wzyx gives them selectors 3 and 1. Lanes y and w add no word, so
  // swizzles that differ only in unread lanes hash alike.
  h = fletcher32AddWord(h, 201527 * 3);
  h = fletcher32AddWord(h, (201527 + 2) * 1);
  // The output mask folds a word for each of the four lanes, using the same weight when the lane
  // is written and 0 when it is not: x-z- gives weight, 0, weight, 0.
  h = fletcher32AddWord(h, 201527 * 1);
  h = fletcher32AddWord(h, 0);
  h = fletcher32AddWord(h, (201527 + 2) * 1);
  h = fletcher32AddWord(h, 0);
  h = fletcher32AddWord(h, static_cast<std::uint32_t>(T::V4F32));
  EXPECT_EQ(mov->hash(), h);
}

TEST_F(NodeClassesTest, ConversionFlagsAndSignedness) {
  struct Case {
    NodeOpcode opcode;
    bool mayNormalize;
    bool sourceSigned;
    bool resultSigned;
  };
  // Floats count as signed on either side. Normalizing is allowed only between a float and an
  // integer, in both directions; float to float and integer to integer refuse it.
  const Case cases[] = {
      {NodeOp::CONV_FLT_FLT, false, true, true},   {NodeOp::CONV_FLT_UINT, true, true, false},
      {NodeOp::CONV_FLT_SINT, true, true, true},   {NodeOp::CONV_UINT_FLT, true, false, true},
      {NodeOp::CONV_SINT_FLT, true, true, true},   {NodeOp::CONV_UINT_SINT, false, false, true},
      {NodeOp::CONV_SINT_UINT, false, true, false}, {NodeOp::CONV_UINT_UINT, false, false, false},
      {NodeOp::CONV_SINT_SINT, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(getNodeOpcodeName(c.opcode));
    // The same f32 to i32 pair is used for every opcode, including the integer to integer ones, so
    // the signedness answers must come from the opcode and not from the types.
    ConvertNode* conv = ConvertNode::create(graph(), c.opcode, T::F32, T::I32);
    EXPECT_EQ(conv->isSourceSigned(), c.sourceSigned);
    EXPECT_EQ(conv->isResultSigned(), c.resultSigned);
    if (c.mayNormalize) {
      conv->setNormalize(true);
      EXPECT_TRUE(conv->isNormalized());
    } else {
      EXPECT_INTERNAL_ERROR(conv->setNormalize(true));
    }
    conv->setNormalize(false);  // clearing is always allowed
    EXPECT_EQ(conv->getInputType(0), T::F32);
    // Input 1 has the result type, unlike the source in input 0. There is no third input, so
    // asking for index 2 is an error.
    EXPECT_EQ(conv->getInputType(1), T::I32);
    EXPECT_INTERNAL_ERROR(conv->getInputType(2));
  }
}

TEST_F(NodeClassesTest, OutputTypeChangesFollowTheClass) {
  SourceLocation none;
  ReadRegNode* reg = g->reg(T::F32, 1);
  TextureNode* tex =
      TextureNode::create(graph(), NodeOp::TEXLD, T::F32, T::V4F32,
                          IrSamplerType::get(SamplerDimension::DIM_2D), nullptr, false, none, 3);
  // Output 0 of these nodes may be retyped, and output 1 never: for the register read it is the
  // chain, and the immediate and the fAdd have a single output.
  Node* mutableOutput0[] = {
      reg,
      AliasNode::create(graph(), T::F32, none),
      MemLoadNode::create(graph(), NodeOp::LOAD_LDS, T::F32, 0, 4),
      g->intImm(T::I32, {1}),
      g->binary(NodeOp::FADD, T::F32, nullptr, nullptr),
  };
  for (Node* node : mutableOutput0) {
    SCOPED_TRACE(printNodeName(*node));
    EXPECT_TRUE(node->isOutputTypeMutable(0));
    EXPECT_FALSE(node->isOutputTypeMutable(1));
    node->setOutputType(0, T::V4I32);
    EXPECT_EQ(node->getOutputType(0), T::V4I32);
    EXPECT_INTERNAL_ERROR(node->setOutputType(1, T::F32));
  }
  // The uninitialized value keeps its type although it is an ordinary value, the comparison's
  // result stays a predicate, and the register write and the entry produce only chains.
  Node* fixed[] = {
      UninitializedNode::create(graph(), T::F32),
      g->with(CompareNode::create(graph(), NodeOp::CMP_INT, IrCompareCondition::EQ, T::I32), {}),
      WriteRegNode::create(graph(), 1),
      graph()->getEntry(),
  };
  for (Node* node : fixed) {
    SCOPED_TRACE(printNodeName(*node));
    EXPECT_FALSE(node->isOutputTypeMutable(0));
    EXPECT_INTERNAL_ERROR(node->setOutputType(0, T::F32));
  }
  // A texture node's outputs are typed separately: with three outputs, retyping the last leaves
  // output 1 at f32, and index 3 is already out of range.
  tex->setOutputType(2, T::F16);
  EXPECT_EQ(tex->getOutputType(2), T::F16);
  EXPECT_EQ(tex->getOutputType(1), T::F32);
  EXPECT_INTERNAL_ERROR(tex->setOutputType(3, T::F16));
}

TEST_F(NodeClassesTest, ClonesCopyFieldsButNotInputs) {
  // A location other than the default, so that a clone which loses it can be told from one that
  // keeps it.
  SourceLocation at{1, 20};
  // The first node after entry and exit, hence %2. The text comparison at the end of the loop
  // searches for that number, so no node may be created before this one.
  ReadRegNode* r = g->reg(T::V4F32, 1);
  MadNode* mad = g->with(MadNode::create(graph(), NodeOp::FMAD, T::V4F32, at), {r, r, r});
  setMask(mad, "-y-w");
  setSwizzle(mad, 2, "zzzz");
  mad->setNegate(0, true);
  ConvertNode* conv = ConvertNode::create(graph(), NodeOp::CONV_SINT_FLT, T::I32, T::F32, at);
  conv->setNormalize(true);
  MemLoadNode* load = MemLoadNode::create(graph(), NodeOp::LOAD_SHARED_MEM, T::F32, 8, 4, at);
  load->setFlag(1);
  TextureNode* tex =
      TextureNode::create(graph(), NodeOp::TEXLDB, T::F16, T::V4F32,
                          IrSamplerType::get(SamplerDimension::CUBE), nullptr, false, at, 2);
  setMask(tex, "--z-", 1);
  UninitializedNode* undefined = UninitializedNode::create(graph(), T::PRED);
  undefined->setLocation(at);
  // The nodes carry settings away from their defaults, such as masks, a swizzle, a negation, a
  // normalize flag and a load flag, so that a field dropped by clone() shows up in equality, hash
  // or printed line.
  Node* originals[] = {mad, conv, load, tex, g->intImm(T::V4I8, {1, 2, 3, 4}), undefined};
  for (Node* original : originals) {
    SCOPED_TRACE(printNodeName(*original));
    Node* copy = original->clone();
    // The original mad reads r three times while its copy has no inputs, so equality and hash here
    // cover a node's own fields and leave its inputs out.
    EXPECT_TRUE(original->equals(copy));
    EXPECT_EQ(original->hash(), copy->hash());
    EXPECT_EQ(copy->getGraph(), graph());
    for (std::uint32_t i = 0; i < copy->getInputCount(); ++i)
      EXPECT_FALSE(copy->isInputConnected(i));
    std::string line = printNodeLine(*copy);
    // Cutting at the first space removes the node's own number, which has to differ. The
    // references to %2 in the original become "_", as unconnected inputs print in the copy.
    EXPECT_EQ(line.substr(line.find(' ')), [&] {
      std::string text = printNodeLine(*original);
      // The character after the 2 is part of each pattern, so a reference such as %20 is not
      // mistaken for %2.
      for (std::string from : {"%2 ", "%2,", "%2)"}) {
        // "%2" becomes "_": drop one character and overwrite the other (a two-for-one
        // replace trips a false -Wrestrict in optimised builds).
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) {
          text.erase(at, 1);
          text[at] = '_';
        }
      }
      return text.substr(text.find(' '));
    }());
    // Cloning an uninitialized value drops its location; the other classes in the list carry
    // theirs over.
    bool keepsLocation = !isa<UninitializedNode>(original);
    EXPECT_EQ(copy->getLocation() == original->getLocation(), keepsLocation);
  }
  // Entry, exit and terminators refuse to be cloned, unlike the value and memory nodes above.
  EXPECT_INTERNAL_ERROR(graph()->getEntry()->clone());
  EXPECT_INTERNAL_ERROR(graph()->getExit()->clone());
  EXPECT_INTERNAL_ERROR(KillNode::create(graph(), NodeOp::RET, terminator(IrOpcode::RET))->clone());
}

TEST_F(NodeClassesTest, TextureCoordinateLanesAndInputTypes) {
  SourceLocation none;
  struct Case {
    NodeOpcode opcode;
    SamplerDimension dimension;
    bool pcf;
    std::uint32_t lanes;
    T coordinates;
  };
  // The coordinate type follows the lane count: one lane is a plain f32, even though creation is
  // handed v4f32, and two, three or four lanes are all reported as v4f32. The sampler's dimension
  // alone does not settle the count, as a 1D texldb takes four lanes.
  const Case cases[] = {
      {NodeOp::TEXLD, SamplerDimension::DIM_2D, false, 2, T::V4F32},
      {NodeOp::TEXLD, SamplerDimension::DIM_1D, false, 1, T::F32},
      {NodeOp::TEXLDP, SamplerDimension::DIM_2D, true, 4, T::V4F32},
      {NodeOp::TEXLDB, SamplerDimension::DIM_1D, false, 4, T::V4F32},
      {NodeOp::TEXLDG, SamplerDimension::CUBE, false, 3, T::V4F32},
  };
  for (const Case& c : cases) {
    TextureNode* tex = TextureNode::create(graph(), c.opcode, T::F32, T::V4F32,
                                           IrSamplerType::get(c.dimension), nullptr, c.pcf, none, 1);
    SCOPED_TRACE(printNodeName(*tex));
    EXPECT_EQ(tex->getCoordinateLaneCount(), c.lanes);
    EXPECT_EQ(tex->getInputType(0), c.coordinates);
    EXPECT_EQ(tex->getInputType(3), T::SAMPLER);
    EXPECT_EQ(tex->getInputType(4), T::VOID);
    EXPECT_TRUE(tex->isOperandLaneRead(3, 3));
    // Checks both sides of the boundary: lane count - 1 is the last one read and lane count the
    // first one not read. With four lanes the second question is about lane 4, which must also be
    // answered with false.
    EXPECT_EQ(tex->isOperandLaneRead(0, c.lanes - 1), true);
    EXPECT_EQ(tex->isOperandLaneRead(1, c.lanes), false);
    // Only texldg uses input 1, so for the other opcodes asking for its type is an error and not
    // some default type.
    if (c.opcode == NodeOp::TEXLDG)
      EXPECT_EQ(tex->getInputType(1), T::V4F32);
    else
      EXPECT_INTERNAL_ERROR(tex->getInputType(1));
  }
}

TEST_F(NodeClassesTest, ValidationNamesTheRequiredInputs) {
  SourceLocation none;
  ReadRegNode* r = g->reg(T::F32, 1);
  // The second operand is left out on purpose; validate() refuses the node until it is connected
  // below.
  BinaryNode* add = g->binary(NodeOp::FADD, T::F32, r, nullptr);
  EXPECT_INTERNAL_ERROR(add->validate());
  add->setInput(1, r);
  add->validate();  // the pass-through may stay unconnected
  // A bitwise not needs one operand, so a single connected input is enough. The f32 register
  // feeding an i32 operation is accepted, which shows that validate() does not compare types here.
  BitwiseNode* inot = g->with(BitwiseNode::create(graph(), NodeOp::INOT, T::I32), {r});
  inot->validate();
  MemStoreNode* store = g->with(MemStoreNode::create(graph(), NodeOp::STORE_LDS, 0, 4), {r});
  EXPECT_INTERNAL_ERROR(store->validate());
  // The gap is input 2, which a gradient lookup requires along with input 1. Filling it is the
  // only change before validate() passes.
  TextureNode* grad =
      g->with(TextureNode::create(graph(), NodeOp::TEXLDG, T::F32, T::V4F32,
                                  IrSamplerType::get(SamplerDimension::DIM_2D), nullptr, false,
                                  none, 1),
              {r, r, nullptr, r});
  EXPECT_INTERNAL_ERROR(grad->validate());
  grad->setInput(2, r);
  grad->validate();
  // A terminator must feed the exit and nothing else.
  KillNode* ret = KillNode::create(graph(), NodeOp::RET, terminator(IrOpcode::RET));
  EXPECT_INTERNAL_ERROR(ret->validate());
  // Connecting the return's chain to the exit is what turns the refusal above into acceptance, so
  // a terminator has to be wired up before it is validated.
  g->exit()->setChainInput(ret->getChainOutput());
  ret->validate();
  WriteVariableNode* write = g->with(
      WriteVariableNode::create(graph(), bindingOf(argument(BindingCategory::VARYING, 3, 0, "c")),
                                15),
      {r});
  EXPECT_INTERNAL_ERROR(write->validate());  // unused
}

}  // namespace
}  // namespace vorna::testing
