// "lower types (t)": the type rules, the retyping of outputs, the splitting of v4i16 and
// v4i32 nodes into register-sized parts, the lane-by-lane wiring of the parts and of
// their readers, and the removal of what they replace.
#include <gtest/gtest.h>

#include <string>

#include "ir/ProgramBinding.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/LowerTypesTransform.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Most tests build a graph, lower it and compare the printed text. Ids follow creation order, with
// %0 the entry and %1 the exit. A number missing from an expected text therefore belonged to a
// node the pass replaced or removed, and the highest numbers are the moves and chain joins it
// added last.
class LowerTypesTest : public NodeGraphTest {
protected:
  // Runs a new instance of the transform on the fixture's current graph, which it changes in
  // place. Split nodes are gone from the graph afterwards, so a test may go on using only its
  // pointers to nodes that are not split.
  bool lower() {
    NodeTransformRef transform;
    createLowerTypesTransform(transform);
    EXPECT_STREQ(transform->getDisplayName(), "lower types (t)");
    EXPECT_STREQ(transform->getKey(), "lowertypes");
    return transform->run(*graph());
  }

  // The nodes of the graph that still carry a v4i16 or v4i32 value, except the
  // uninitialized value a consumer gets when none of its lanes is left.
  std::string wideValues() const {
    std::string text;
    for (const auto& [id, node] : graph()->getNodes()) {
      if (node->getOpcode() == NodeOp::UNINITIALIZED) continue;
      bool wide = false;
      for (std::uint32_t o = 0; o < node->getOutputCount(); ++o)
        wide = wide || isWideNodeType(node->getOutputType(o));
      // Inputs are checked as well as outputs, because a node without a wide result of its own,
      // such as a register write, still counts while it reads a wide value.
      for (std::uint32_t k = 0; k < node->getInputCount(); ++k) {
        const Node* producer = node->getInputNode(k);
        // An operand slot can be empty, for example a pass-through that prints as _, so the null
        // test has to come before the opcode is read.
        if (producer != nullptr && producer->getOpcode() != NodeOp::UNINITIALIZED)
          wide = wide || isWideNodeType(node->getInputRef(k).getType());
      }
      // The whole line is kept, so a failed comparison with the empty string shows which nodes are
      // still wide.
      if (wide) text.append(printNodeLine(*node)).append("\n");
    }
    return text;
  }

  ProgramBinding* varying(const char* name) {
    // One function owns all the varyings of a test. The first call makes it and later calls only
    // add another argument, so two bindings in one graph belong to the same function.
    if (function_ == nullptr) function_ = makeFunction("helper");
    IrArgument* arg = function_->addArgument(ptr(f32(4)), name, 1, SourceLocation());
    auto* list = BindingListAnnotation::create(arg, BindingCategory::VARYING);
    SourceLocation none;
    return VaryingBinding::create(list, VaryingSemantic(0), 0, 0, none, 0, 0, 0, name, none);
  }

  // A write of a register at the end of the block's chain.
  WriteRegNode* writeReg(std::uint32_t number, NodeRef value, NodeRef chain) {
    WriteRegNode* write = g->with(WriteRegNode::create(graph(), number), {value, chain});
    // This replaces the chain input of the exit. A second write must take the chain output of the
    // first, as the alias test does, or the exit no longer reaches the first write.
    g->exit()->setChainInput(write->getChainOutput());
    return write;
  }

  SamplerBinding* samplerBinding() {
    IrSampler* value = IrSampler::create(
        module(), ptr(IrSamplerType::get(SamplerDimension::DIM_2D), 1), "tex", SourceLocation());
    auto* list = BindingListAnnotation::create(value, BindingCategory::SAMPLER);
    return SamplerBinding::create(list, 0, "tex", SourceLocation());
  }

  // Stays null in tests that use no variables; varying() fills it on its first call.
  IrFunction* function_ = nullptr;
};

// Only v4i16 and v4i32 count as wide: the first makes two v2i16 parts, the second four i32 parts.
// In the other rows the part type is the type itself or the fuller vector that a narrow type grows
// to.
TEST_F(LowerTypesTest, TypeRules) {
  struct Case {
    T type;
    bool wide;
    T part;
  };
  // For integers up to 32 bits a part is 32 bits: four i8, two i16 or one i32. The 64-bit, x10 and
  // floating-point types go to four lanes whatever their width.
  const Case cases[] = {
      {T::INVALID, false, T::INVALID}, {T::VOID, false, T::VOID},   {T::PRED, false, T::PRED},
      {T::SAMPLER, false, T::SAMPLER}, {T::I8, false, T::V4I8},     {T::V4I8, false, T::V4I8},
      {T::I16, false, T::V2I16},       {T::V2I16, false, T::V2I16}, {T::V4I16, true, T::V2I16},
      {T::I32, false, T::I32},         {T::V4I32, true, T::I32},    {T::I64, false, T::V4I64},
      {T::V2I64, false, T::V4I64},     {T::V4I64, false, T::V4I64}, {T::X10, false, T::V4X10},
      {T::V3X10, false, T::V4X10},     {T::V4X10, false, T::V4X10}, {T::F16, false, T::V4F16},
      {T::V2F16, false, T::V4F16},     {T::V4F16, false, T::V4F16}, {T::F32, false, T::V4F32},
      {T::V4F32, false, T::V4F32},     {T::F64, false, T::V4F64},   {T::V2F64, false, T::V4F64},
      {T::V4F64, false, T::V4F64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(getNodeTypeName(c.type));
    EXPECT_EQ(isWideNodeType(c.type), c.wide);
    EXPECT_EQ(getPartNodeType(c.type), c.part);
  }
}


// Each node here already has a part type, so there is nothing to retype or split and the printed
// graph must come out identical, ids included.
TEST_F(LowerTypesTest, RegisterTypesKeepTheirNodesAndOnlyLoseMaskLanesBeyondTheirType) {
  auto* reg1 = g->reg(T::I32, 1);
  BinaryNode* word = g->binary(NodeOp::IADD, T::I32, g->reg(T::I32, 1), reg1);
  auto* imm = g->intImm(T::V2I16, {1});
  BinaryNode* pair =
      g->binary(NodeOp::IADD, T::V2I16, g->reg(T::V2I16, 2), imm);
  UnaryNode* bytes = g->unary(NodeOp::IMOV, T::V4I8, g->intImm(T::V4I8, {7}));
  UnaryNode* wide64 = g->unary(NodeOp::IMOV, T::V4I64, g->reg(T::V4I64, 3));
  UnaryNode* fixed = g->unary(NodeOp::FMOV, T::V4X10, g->reg(T::V4X10, 4));
  auto* imm2 = g->floatImm(T::V4F16, {1});
  BinaryNode* half =
      g->binary(NodeOp::FADD, T::V4F16, g->reg(T::V4F16, 5), imm2);
  auto* addend = g->reg(T::V4F32, 6);
  auto* factor = g->reg(T::V4F32, 6);
  MadNode* single = g->mad(NodeOp::FMAD, T::V4F32, g->reg(T::V4F32, 6), factor, addend);
  UnaryNode* doubled = g->unary(NodeOp::FMOV, T::V4F64, g->reg(T::V4F64, 7));
  std::string before = g->dump();
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dump(), before);
  for (const OperationNode* node :
       std::initializer_list<const OperationNode*>{bytes, wide64, fixed, half, single, doubled})
    EXPECT_TRUE(node->isLaneWritten(0, 3));
  // The text prints an i32 result as .x alone, so an equal dump cannot tell whether mask lanes y
  // to w were cleared. The mask is therefore asked directly, here for one lane and below for the
  // two lanes of v2i16.
  EXPECT_TRUE(word->isLaneWritten(0, 0));
  EXPECT_FALSE(word->isLaneWritten(0, 1) || word->isLaneWritten(0, 2) || word->isLaneWritten(0, 3));
  EXPECT_TRUE(pair->isLaneWritten(0, 1));
  EXPECT_FALSE(pair->isLaneWritten(0, 2) || pair->isLaneWritten(0, 3));
}

// Nodes are retyped in place and keep their ids. The mask keeps the lanes of the narrow type: the
// f32 add becomes v4f32.x--- and the v3x10 move v4x10.xyz-, so the lanes gained by widening are
// not marked as written.
TEST_F(LowerTypesTest, NarrowTypesWidenToTheirFullVector) {
  ReadRegNode* scalar = g->reg(T::F32, 1);
  g->binary(NodeOp::FADD, T::F32, scalar, scalar);
  g->unary(NodeOp::FMOV, T::V3X10, g->reg(T::V3X10, 2));
  ReadRegNode* pair = g->reg(T::I16, 3);
  // An i16 grows to a pair only. The immediate 2 fills both lanes and prints as 0x2 0x2, while the
  // add still writes just lane x.
  g->binary(NodeOp::IADD, T::I16, pair, g->intImm(T::I16, {2}));
  ReadRegNode* word = g->reg(T::I32, 4);
  g->binary(NodeOp::IADD, T::I32, word, word);
  auto* reg5 = g->reg(T::F16, 5);
  // A conversion carries a source type besides its output type, and both have to follow the
  // widening: f16 to f32 becomes v4f16 to v4f32.
  g->with(ConvertNode::create(graph(), NodeOp::CONV_FLT_FLT, T::F16, T::F32), {reg5});
  auto* reg6 = g->reg(T::I16, 6);
  g->with(ConvertNode::create(graph(), NodeOp::CONV_SINT_FLT, T::I16, T::F32), {reg6});
  auto* reg7 = g->reg(T::I8, 7);
  // Unlike the i16 source above, an i8 source does widen, to v4i8.
  g->with(ConvertNode::create(graph(), NodeOp::CONV_UINT_FLT, T::I8, T::F16), {reg7});
  ReadRegNode* compared = g->reg(T::I16, 8);
  // The output of a compare is a pred, which does not change. What widens is the operand type held
  // in the node, from i16 to v2i16, so retyping the outputs alone would miss it.
  g->with(CompareNode::create(graph(), NodeOp::CMP_INT, IrCompareCondition::LT, T::I16),
          {compared, compared});
  g->with(CompareNode::create(graph(), NodeOp::CMP_FLT, IrCompareCondition::EQ, T::F32),
          {scalar, scalar});
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%3 = fAdd(%2 xyzw, %2 xyzw, _) : v4f32.x---\n"
            "%4 = read reg 2(%0) : v4x10, ch\n"
            "%5 = fMov(%4 xyzw, _) : v4x10.xyz-\n"
            "%6 = read reg 3(%0) : v2i16, ch\n"
            "%7 = imm: 0x2 0x2() : v2i16\n"
            "%8 = iAdd(%6 xyzw, %7 xyzw, _) : v2i16.x-\n"
            "%9 = read reg 4(%0) : i32, ch\n"
            "%10 = iAdd(%9 xyzw, %9 xyzw, _) : i32.x\n"
            "%11 = read reg 5(%0) : v4f16, ch\n"
            "%12 = convFltFlt (v4f16 -> v4f32)(%11 xyzw, _) : v4f32.x---\n"
            // A 16-bit source keeps its type; the register holds a pair.
            "%13 = read reg 6(%0) : v2i16, ch\n"
            "%14 = convSintFlt (i16 -> v4f32)(%13 xyzw, _) : v4f32.x---\n"
            "%15 = read reg 7(%0) : v4i8, ch\n"
            "%16 = convUintFlt (v4i8 -> v4f16)(%15 xyzw, _) : v4f16.x---\n"
            "%17 = read reg 8(%0) : v2i16, ch\n"
            "%18 = cmpInt.lt v2i16(%17, %17, _) : pred\n"
            "%19 = cmpFlt.eq v4f32(%2, %2, _) : pred\n");
  // A lowered compare still copies.
  EXPECT_EQ(printNodeName(*graph()->findNode(18)->clone()), "cmpInt.lt v2i16");
}

// Part k of a split v4i32 operation reads, from each operand, the part named by position k of that
// operand's swizzle. With one lane per part the wiring alone expresses the swizzle and no moves
// are needed.
TEST_F(LowerTypesTest, SplitOperationReadsThePartsItsSwizzlesName) {
  ReadRegNode* a = g->reg(T::V4I32, 4);
  ReadRegNode* b = g->reg(T::V4I32, 8);
  BinaryNode* add = g->binary(NodeOp::IADD, T::V4I32, a, b);
  // Over registers 4 to 7, wzyx gives the four parts registers 7, 6, 5 and 4.
  setSwizzle(add, 0, "wzyx");
  // Over registers 8 to 11, xxyy gives registers 8, 8, 9 and 9. Nothing reads the values of
  // registers 10 and 11, but their reads stay because their chain outputs feed the join %22.
  setSwizzle(add, 1, "xxyy");
  // The wide write becomes writes of registers 0 to 3. Each one waits for the join of all four
  // chains that replace b's chain, and a second join, %23, passes their own chains to the exit.
  writeReg(0, add, b->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dump(),
            "%0 = entry() : ch\n"
            "%1 = exit(%23)\n"
            "%6 = read reg 4(%0) : i32, ch\n"
            "%7 = read reg 5(%0) : i32, ch\n"
            "%8 = read reg 6(%0) : i32, ch\n"
            "%9 = read reg 7(%0) : i32, ch\n"
            "%10 = read reg 8(%0) : i32, ch\n"
            "%11 = read reg 9(%0) : i32, ch\n"
            "%12 = read reg 10(%0) : i32, ch\n"
            "%13 = read reg 11(%0) : i32, ch\n"
            "%14 = iAdd(%9 xyzw, %10 xyzw, _) : i32.x\n"
            "%15 = iAdd(%8 xyzw, %10 xyzw, _) : i32.x\n"
            "%16 = iAdd(%7 xyzw, %11 xyzw, _) : i32.x\n"
            "%17 = iAdd(%6 xyzw, %11 xyzw, _) : i32.x\n"
            "%18 = write reg 0(%14, %22) : ch\n"
            "%19 = write reg 1(%15, %22) : ch\n"
            "%20 = write reg 2(%16, %22) : ch\n"
            "%21 = write reg 3(%17, %22) : ch\n"
            "%22 = multi(%10.1, %11.1, %12.1, %13.1) : ch\n"
            "%23 = multi(%18, %19, %20, %21) : ch\n");
  EXPECT_EQ(wideValues(), "");
}

// Here a part holds two lanes: x and y go to part 0, z and w to part 1. An order inside a pair
// cannot be expressed by picking a part, so it takes a move.
TEST_F(LowerTypesTest, SixteenBitSplitMakesPairs) {
  ReadRegNode* a = g->reg(T::V4I16, 4);
  // The immediate splits by lanes as well, into 0x1 0x2 for the first pair and 0x3 0x4 for the
  // second.
  BinaryNode* add = g->binary(NodeOp::IADD, T::V4I16, a, g->intImm(T::V4I16, {1, 2, 3, 4}));
  // yxwz swaps the lanes within each pair, so each half of the add gets an iMov with yxxx in front
  // of it and then reads that move straight, as xyzw.
  setSwizzle(add, 0, "yxwz");
  // The mask xyz- becomes xy for part 0 and x- for part 1. The move that feeds part 1 is cut to x-
  // too, since the add uses no other lane of it.
  setMask(add, "xyz-");
  writeReg(0, add, a->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dump(),
            "%0 = entry() : ch\n"
            "%1 = exit(%17)\n"
            "%6 = read reg 4(%0) : v2i16, ch\n"
            "%7 = read reg 5(%0) : v2i16, ch\n"
            "%8 = imm: 0x1 0x2() : v2i16\n"
            "%9 = imm: 0x3 0x4() : v2i16\n"
            "%10 = iAdd(%14 xyzw, %8 xyzw, _) : v2i16.xy\n"
            "%11 = iAdd(%15 xyzw, %9 xyzw, _) : v2i16.x-\n"
            "%12 = write reg 0(%10, %16) : ch\n"
            "%13 = write reg 1(%11, %16) : ch\n"
            "%14 = iMov(%6 yxxx, _) : v2i16.xy\n"
            "%15 = iMov(%7 yxxx, _) : v2i16.x-\n"
            "%16 = multi(%6.1, %7.1) : ch\n"
            "%17 = multi(%12, %13) : ch\n");
  EXPECT_EQ(wideValues(), "");
}

// Part k of an access covers the four bytes at offset + 4k and exists only while they lie inside
// the access size. The parts share the one address operand.
TEST_F(LowerTypesTest, MemoryAccessesSplitIntoWordsInsideTheirSize) {
  // Twelve bytes at offset 16: three word loads and no memory for lane w.
  auto* imm = g->intImm(T::I32, {64});
  // The parts load at 16, 20 and 24, printed as 0x10, 0x14 and 0x18. Lane w would start at byte
  // 12, where the access ends, so its reader gets an uninitialized i32.
  MemLoadNode* load =
      g->with(MemLoadNode::create(graph(), NodeOp::LOAD_THREAD_MEM, T::V4I32, 16, 12), {imm, g->entryChain()});
  // Eight bytes: two word stores and no part for lanes z and w.
  auto* imm2 = g->intImm(T::I32, {128});
  // The stores go to 32 and 36, printed as 0x20 and 0x24. Lane z of the load is not stored, yet
  // its load stays because the register write below reads it.
  MemStoreNode* store = g->with(MemStoreNode::create(graph(), NodeOp::STORE_THREAD_MEM, 32, 8),
                                {load, imm2, g->entryChain()});
  // The register writes follow the store on the chain, so after the split they wait for a join of
  // both word stores.
  writeReg(0, load, store->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dump(),
            "%0 = entry() : ch\n"
            "%1 = exit(%18)\n"
            "%2 = imm: 0x40() : i32\n"
            "%4 = imm: 0x80() : i32\n"
            "%7 = ld thread-mem offset:0x10 x4(%2, %0) : i32\n"
            "%8 = ld thread-mem offset:0x14 x4(%2, %0) : i32\n"
            "%9 = ld thread-mem offset:0x18 x4(%2, %0) : i32\n"
            "%10 = uninitialized() : i32\n"
            "%11 = st thread-mem offset:0x20 x4(%7, %4, %0) : ch\n"
            "%12 = st thread-mem offset:0x24 x4(%8, %4, %0) : ch\n"
            "%13 = write reg 0(%7, %17) : ch\n"
            "%14 = write reg 1(%8, %17) : ch\n"
            "%15 = write reg 2(%9, %17) : ch\n"
            "%16 = write reg 3(%10, %17) : ch\n"
            "%17 = multi(%11, %12) : ch\n"
            "%18 = multi(%13, %14, %15, %16) : ch\n");
  EXPECT_EQ(wideValues(), "");
}

// In the lane masks bit 0 stands for lane x, so 0xC means z and w. That is the second pair alone,
// and it prints as 'v'.zw.
TEST_F(LowerTypesTest, VariableAccessesSplitByTheLanesTheyTouch) {
  // The read has no lanes x and y, so its first part has no node; the write touches only
  // lane x, so it keeps the whole first pair and loses the second.
  ReadVariableNode* read =
      g->with(ReadVariableNode::create(graph(), T::V4I16, varying("v"), 0xC), {g->entryChain()});
  UnaryNode* move = g->unary(NodeOp::IMOV, T::V4I16, read);
  // Lanes x and y of the move ask for z and w of the read, so its first part reads the one
  // remaining read part unchanged. Its second part loses its reader along with the second half of
  // the variable write and is removed.
  setSwizzle(move, 0, "zwzw");
  UnaryNode* lost = g->unary(NodeOp::IMOV, T::V4I16, read);
  // Lane x of this move wants lane x of the variable, which was not read, so it gets an
  // uninitialized input. The second part has no written lane and therefore no node, and register 1
  // is written from an uninitialized value as well.
  setMask(lost, "x---");
  WriteVariableNode* write = g->with(WriteVariableNode::create(graph(), varying("o"), 0x1),
                                     {move, g->entryChain()});
  writeReg(0, lost, write->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dump(),
            "%0 = entry() : ch\n"
            "%1 = exit(%18)\n"
            "%7 = read 'v'.zw(%0) : v2i16\n"
            "%8 = iMov(%7 xyzw, _) : v2i16.xy\n"
            "%10 = iMov(%15 xyzw, _) : v2i16.x-\n"
            "%12 = write 'o'.xy(%8, %0) : ch\n"
            "%13 = write reg 0(%10, %12) : ch\n"
            "%14 = write reg 1(%17, %12) : ch\n"
            "%15 = uninitialized() : v4i16\n"
            "%17 = uninitialized() : v4i16\n"
            "%18 = multi(%13, %14) : ch\n");
  // The two uninitialized nodes in the text are still typed v4i16. wideValues() skips that opcode,
  // so the check passes with them present.
  EXPECT_EQ(wideValues(), "");
}

// A texture read is not copied once per part as an addition is. One node keeps the coordinate and
// the sampler and gives each part as an output of its own.
TEST_F(LowerTypesTest, WideTextureReadBecomesOneNodeWithAnOutputPerPart) {
  ReadRegNode* coordinate = g->reg(T::V4F32, 2);
  ReadSamplerNode* sampler = ReadSamplerNode::create(graph(), samplerBinding());
  // The node starts with a single v4i32 output and ends with four i32 outputs, each writing lane
  // x.
  TextureNode* texture =
      g->with(TextureNode::create(graph(), NodeOp::TEXLD, T::V4I32, T::V4F32,
                                  IrSamplerType::get(SamplerDimension::DIM_2D), nullptr, false,
                                  SourceLocation(), 1),
              {coordinate, nullptr, nullptr, sampler});
  // Part k is output k, so registers 0 to 3 take %6, %6.1, %6.2 and %6.3. The chain comes from the
  // coordinate's register read, because the texture read has no chain output to offer.
  writeReg(0, texture, coordinate->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dump(),
            "%0 = entry() : ch\n"
            "%1 = exit(%11)\n"
            "%2 = read reg 2(%0) : v4f32, ch\n"
            "%3 = read sampler 2D tex0() : sampler\n"
            "%6 = texld 2D(%2 f32, _ f32, _ f32, %3 sampler, _) : i32.x, i32.x, i32.x, i32.x\n"
            "%7 = write reg 0(%6, %2.1) : ch\n"
            "%8 = write reg 1(%6.1, %2.1) : ch\n"
            "%9 = write reg 2(%6.2, %2.1) : ch\n"
            "%10 = write reg 3(%6.3, %2.1) : ch\n"
            "%11 = multi(%7, %8, %9, %10) : ch\n");
  EXPECT_EQ(wideValues(), "");
}

// A wide source type is enough to split a conversion, even though its v4f32 result is not wide. A
// reader that needs the result as one vector then has to gather it from the four parts.
TEST_F(LowerTypesTest, ReaderOfASplitConversionGathersItsLanesByMoves) {
  ReadRegNode* source = g->reg(T::V4I32, 4);
  ConvertNode* convert = g->with(
      ConvertNode::create(graph(), NodeOp::CONV_SINT_FLT, T::V4I32, T::V4F32), {source});
  // Each converted part holds its value in lane x. Four moves put them together, each writing one
  // lane and passing the earlier ones through: %17 writes lane y from %12 and takes lane x from
  // %16. The add reads only the last move, %19.
  BinaryNode* add = g->binary(NodeOp::FADD, T::V4F32, convert, g->reg(T::V4F32, 1));
  writeReg(0, add, source->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dumpBody(),
            "%4 = read reg 1(%0) : v4f32, ch\n"
            "%5 = fAdd(%19 xyzw, %4 xyzw, _) : v4f32.xyzw\n"
            "%6 = write reg 0(%5, %15) : ch\n"
            "%7 = read reg 4(%0) : i32, ch\n"
            "%8 = read reg 5(%0) : i32, ch\n"
            "%9 = read reg 6(%0) : i32, ch\n"
            "%10 = read reg 7(%0) : i32, ch\n"
            "%11 = convSintFlt (i32 -> v4f32)(%7 xyzw, _) : v4f32.x---\n"
            "%12 = convSintFlt (i32 -> v4f32)(%8 xyzw, _) : v4f32.x---\n"
            "%13 = convSintFlt (i32 -> v4f32)(%9 xyzw, _) : v4f32.x---\n"
            "%14 = convSintFlt (i32 -> v4f32)(%10 xyzw, _) : v4f32.x---\n"
            "%15 = multi(%7.1, %8.1, %9.1, %10.1) : ch\n"
            "%16 = fMov(%11 xxxx, _) : v4f32.x---\n"
            "%17 = fMov(%12 xxxx, %16) : v4f32.-y--\n"
            "%18 = fMov(%13 xxxx, %17) : v4f32.--z-\n"
            "%19 = fMov(%14 xxxx, %18) : v4f32.---w\n");
  EXPECT_EQ(wideValues(), "");
}

// A lane that the mask leaves out has the value of the pass-through operand. After the split no
// part is needed for it, since readers can be wired straight to the matching part of the
// pass-through.
TEST_F(LowerTypesTest, UnwrittenLanesComeFromThePassThrough) {
  ReadRegNode* source = g->reg(T::V4I32, 4);
  UnaryNode* partial = g->unary(NodeOp::IMOV, T::V4I32, g->intImm(T::V4I32, {5}));
  // Lanes x and z become moves of 5 into registers 0 and 2. Lanes y and w come from the source, so
  // registers 1 and 3 are written directly from the reads of registers 5 and 7.
  setMask(partial, "x-z-");
  partial->setInput(1, source);
  // A reader that is not split takes one move per lane source (only lane x counts for
  // an i32 compare).
  g->with(CompareNode::create(graph(), NodeOp::CMP_INT, IrCompareCondition::GT, T::I32),
          {partial, source});
  // Every lane of an i32 written: its pass-through is never read.
  UnaryNode* full = g->unary(NodeOp::IMOV, T::I32, g->intImm(T::I32, {6}));
  // Input 1 of a move is its pass-through. This one holds a wide value and would keep a reference
  // to the split source alive, so it is cleared and the move prints _ in its place.
  full->setInput(1, source);
  writeReg(0, partial, source->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dumpBody(),
            "%5 = cmpInt.gt i32(%30, %25, _) : pred\n"
            "%6 = imm: 0x6() : i32\n"
            "%7 = iMov(%6 xyzw, _) : i32.x\n"
            "%9 = read reg 4(%0) : i32, ch\n"
            "%10 = read reg 5(%0) : i32, ch\n"
            "%11 = read reg 6(%0) : i32, ch\n"
            "%12 = read reg 7(%0) : i32, ch\n"
            "%13 = imm: 0x5() : i32\n"
            "%15 = imm: 0x5() : i32\n"
            "%17 = iMov(%13 xyzw, _) : i32.x\n"
            "%19 = iMov(%15 xyzw, _) : i32.x\n"
            "%21 = write reg 0(%17, %31) : ch\n"
            "%22 = write reg 1(%10, %31) : ch\n"
            "%23 = write reg 2(%19, %31) : ch\n"
            "%24 = write reg 3(%12, %31) : ch\n"
            "%25 = iMov(%9 xxxx, _) : i32.x\n"
            "%30 = iMov(%17 xxxx, _) : i32.x\n"
            "%31 = multi(%9.1, %10.1, %11.1, %12.1) : ch\n"
            "%32 = multi(%21, %22, %23, %24) : ch\n");
}

// Removal works backwards: nothing reads the parts of the addition, so they go, and then the parts
// of the copy, which only the addition read. The four register reads that replace the base stay in
// the graph.
TEST_F(LowerTypesTest, UnusedPartsGoWithTheProducersOnlyTheyKeptAlive) {
  ReadRegNode* base = g->reg(T::V4I32, 4);
  UnaryNode* copy = g->unary(NodeOp::IMOV, T::V4I32, base);
  BinaryNode* dead = g->binary(NodeOp::IADD, T::V4I32, copy, copy);
  // Read only by the wide node's never-read pass-through: it stays for a later dead-node
  // removal.
  UnaryNode* kept = g->unary(NodeOp::FMOV, T::V4F32, g->reg(T::V4F32, 1));
  // The addition writes all its lanes, so this operand has no effect on the result. It is not wide
  // and is not split, which is why it survives when its only reader goes.
  dead->setInput(dead->getPassThroughIndex(), kept);
  // With no register write in the graph the exit takes the entry chain directly, so none of the
  // results above has a use.
  g->exit()->setChainInput(g->entryChain());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dumpBody(),
            "%5 = read reg 1(%0) : v4f32, ch\n"
            "%6 = fMov(%5 xyzw, _) : v4f32.xyzw\n"
            "%7 = read reg 4(%0) : i32, ch\n"
            "%8 = read reg 5(%0) : i32, ch\n"
            "%9 = read reg 6(%0) : i32, ch\n"
            "%10 = read reg 7(%0) : i32, ch\n");
}

// An alias prints no swizzle or mask, so it cannot pick lanes itself. Moves in front of it bring
// the wanted lanes to the start of a register, and moves behind it gather its parts for a reader
// that needs one vector.
TEST_F(LowerTypesTest, AliasPartsReinterpretWholeRegisters) {
  ReadRegNode* words = g->reg(T::V4I32, 4);
  AliasNode* asFloat = g->with(AliasNode::create(graph(), T::V4F32, SourceLocation()), {words});
  // The addition reads the alias twice and each operand is gathered on its own, which gives two
  // separate chains of four moves, %34 to %37 and %38 to %41.
  BinaryNode* add = g->binary(NodeOp::FADD, T::V4F32, asFloat, asFloat);
  // In the other direction one v4f32 gives four i32 parts. Part 0 reads the addition itself, while
  // parts 1 to 3 read moves that shift lanes y, z and w down to x, with yzwx, zwxx and wxxx.
  AliasNode* asInt = g->with(AliasNode::create(graph(), T::V4I32, SourceLocation()), {add});
  ReadRegNode* pairs = g->reg(T::V4I16, 8);
  // Pairs map to pairs: each v2i16 part becomes a v4f16 alias with two useful lanes, and two moves
  // gather them, the first writing xy and the second zw.
  AliasNode* asHalf = g->with(AliasNode::create(graph(), T::V4F16, SourceLocation()), {pairs});
  WriteRegNode* first = writeReg(0, asInt, words->getChainOutput());
  // A v4f16 value is not wide, so this write stays one node. Its chain input was the wide write
  // before it and becomes the join of the four writes that replace that one.
  writeReg(4, asHalf, first->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dumpBody(),
            "%4 = fAdd(%37 xyzw, %41 xyzw, _) : v4f32.xyzw\n"
            "%9 = write reg 4(%48, %50) : ch\n"
            "%10 = read reg 4(%0) : i32, ch\n"
            "%11 = read reg 5(%0) : i32, ch\n"
            "%12 = read reg 6(%0) : i32, ch\n"
            "%13 = read reg 7(%0) : i32, ch\n"
            "%14 = alias(%30) : v4f32\n"
            "%15 = alias(%31) : v4f32\n"
            "%16 = alias(%32) : v4f32\n"
            "%17 = alias(%33) : v4f32\n"
            "%18 = alias(%4) : i32\n"
            "%19 = alias(%42) : i32\n"
            "%20 = alias(%43) : i32\n"
            "%21 = alias(%44) : i32\n"
            "%22 = read reg 8(%0) : v2i16, ch\n"
            "%23 = read reg 9(%0) : v2i16, ch\n"
            "%24 = alias(%45) : v4f16\n"
            "%25 = alias(%46) : v4f16\n"
            "%26 = write reg 0(%18, %49) : ch\n"
            "%27 = write reg 1(%19, %49) : ch\n"
            "%28 = write reg 2(%20, %49) : ch\n"
            "%29 = write reg 3(%21, %49) : ch\n"
            "%30 = iMov(%10 xxxx, _) : i32.x\n"
            "%31 = iMov(%11 xxxx, _) : i32.x\n"
            "%32 = iMov(%12 xxxx, _) : i32.x\n"
            "%33 = iMov(%13 xxxx, _) : i32.x\n"
            "%34 = fMov(%14 xxxx, _) : v4f32.x---\n"
            "%35 = fMov(%15 xxxx, %34) : v4f32.-y--\n"
            "%36 = fMov(%16 xxxx, %35) : v4f32.--z-\n"
            "%37 = fMov(%17 xxxx, %36) : v4f32.---w\n"
            "%38 = fMov(%14 xxxx, _) : v4f32.x---\n"
            "%39 = fMov(%15 xxxx, %38) : v4f32.-y--\n"
            "%40 = fMov(%16 xxxx, %39) : v4f32.--z-\n"
            "%41 = fMov(%17 xxxx, %40) : v4f32.---w\n"
            "%42 = fMov(%4 yzwx, _) : v4f32.xyzw\n"
            "%43 = fMov(%4 zwxx, _) : v4f32.xyzw\n"
            "%44 = fMov(%4 wxxx, _) : v4f32.xyzw\n"
            "%45 = iMov(%22 xyxx, _) : v2i16.xy\n"
            "%46 = iMov(%23 xyxx, _) : v2i16.xy\n"
            "%47 = fMov(%24 xyxx, _) : v4f16.xy--\n"
            "%48 = fMov(%25 xxxy, %47) : v4f16.--zw\n"
            "%49 = multi(%10.1, %11.1, %12.1, %13.1) : ch\n"
            "%50 = multi(%26, %27, %28, %29) : ch\n");
  EXPECT_EQ(wideValues(), "");
}

// The texture result is wide but its coordinate is not. The coordinate is still resolved lane by
// lane, and a 2D read needs x and y, so both must be found even though they come from different
// nodes.
TEST_F(LowerTypesTest, TextureCoordinatesKeepEveryLaneTheyRead) {
  // Lane x of the coordinate comes through the move's pass-through, lane y from the move.
  ReadRegNode* base = g->reg(T::V4F32, 2);
  UnaryNode* coordinate = g->unary(NodeOp::FMOV, T::V4F32, g->reg(T::V4F32, 3));
  setMask(coordinate, "-y--");
  // The gathered coordinate therefore takes lane x from register 2 through %13 and lane y from the
  // masked move through %14. Looking only at the lanes the move writes would lose x.
  coordinate->setInput(1, base);
  auto* readSampler = ReadSamplerNode::create(graph(), samplerBinding());
  TextureNode* texture =
      g->with(TextureNode::create(graph(), NodeOp::TEXLD, T::V4I32, T::V4F32,
                                  IrSamplerType::get(SamplerDimension::DIM_2D), nullptr, false,
                                  SourceLocation(), 1), {coordinate, nullptr, nullptr, readSampler});
  writeReg(0, texture, base->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 2(%0) : v4f32, ch\n"
            "%3 = read reg 3(%0) : v4f32, ch\n"
            "%4 = fMov(%3 xyzw, %2) : v4f32.-y--\n"
            "%5 = read sampler 2D tex0() : sampler\n"
            "%8 = texld 2D(%14 f32, _ f32, _ f32, %5 sampler, _) : i32.x, i32.x, i32.x, i32.x\n"
            "%9 = write reg 0(%8, %2.1) : ch\n"
            "%10 = write reg 1(%8.1, %2.1) : ch\n"
            "%11 = write reg 2(%8.2, %2.1) : ch\n"
            "%12 = write reg 3(%8.3, %2.1) : ch\n"
            "%13 = fMov(%2 xxxx, _) : v4f32.x---\n"
            "%14 = fMov(%4 xyxx, %13) : v4f32.-y--\n"
            "%15 = multi(%9, %10, %11, %12) : ch\n");
}

// Each case holds one construct that the pass must reject with an internal error instead of
// leaving a wide or wrongly typed value in the graph.
TEST_F(LowerTypesTest, WhatCannotBeLoweredIsAnInternalError) {
  struct Case {
    const char* title;
    void (*build)(NodeGraphBuilder& g);
  };
  const Case cases[] = {
      {"wide uninitialized value",
       [](NodeGraphBuilder& g) { UninitializedNode::create(g.graph(), T::V4I32); }},
      {"wide target node",
       [](NodeGraphBuilder& g) {
         auto* reg1 = g.reg(T::V4F32, 1);
         g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VMOV, T::V4I32), {reg1});
       }},
      {"wide value in a class that cannot split",
       [](NodeGraphBuilder& g) {
         // The wide value is an input here. The register read could be split, but the bundle that
         // reads it cannot.
         auto* reg2 = g.reg(T::V4I16, 2);
         g.with(BundleNode::create(g.graph(), 1), {reg2});
       }},
      {"two output types",
       [](NodeGraphBuilder& g) {
         TextureNode* texture = TextureNode::create(
             g.graph(), NodeOp::TEXLD, T::F32, T::V4F32,
             IrSamplerType::get(SamplerDimension::DIM_2D), nullptr, false, SourceLocation(), 2);
         // The outputs now ask for different part types, v4f32 for the first and v4f16 for the
         // second.
         texture->setOutputType(1, T::F16);
       }},
      {"fixed output type to widen",
       [](NodeGraphBuilder& g) {
         // By the type table f32 has to become v4f32, but this node does not let its output type
         // change.
         Mov::create(g.graph(), TargetOp::MOV, T::F32, T::F32);
       }},
      {"alias to a part narrower than a byte",
       [](NodeGraphBuilder& g) {
         auto* reg1 = g.reg(T::V4I32, 1);
         g.with(AliasNode::create(g.graph(), T::PRED, SourceLocation()), {reg1});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    g->release();
    destroyObject(g);
    // Each case gets a builder of its own, so nodes left by the case before it cannot cause the
    // error this one expects.
    g = makeObject<NodeGraphBuilder>();
    c.build(*g);
    EXPECT_INTERNAL_ERROR(lower());
  }
}

// The source has two lanes per part and the result one. The split follows the smaller count, so
// each source pair feeds two conversions.
TEST_F(LowerTypesTest, ConversionBetweenPartSizesTakesOneLanePerPart) {
  // v4i16 to v4i32: four conversions of one lane each; the odd lanes are moved to lane x
  // of their pair first, and the unwritten lane z reads as uninitialized.
  ReadRegNode* pairs = g->reg(T::V4I16, 4);
  ConvertNode* widen = g->with(
      ConvertNode::create(graph(), NodeOp::CONV_SINT_SINT, T::V4I16, T::V4I32), {pairs});
  // Lane z has no conversion, and its number %9 is missing from the text. Lane w is lane y of the
  // second pair, so %17 moves it to x before %10 converts it.
  setMask(widen, "xy-w");
  writeReg(0, widen, pairs->getChainOutput());
  ASSERT_TRUE(lower());
  EXPECT_EQ(g->dumpBody(),
            "%5 = read reg 4(%0) : v2i16, ch\n"
            "%6 = read reg 5(%0) : v2i16, ch\n"
            "%7 = convSintSint (v2i16 -> i32)(%5 xyzw, _) : i32.x\n"
            "%8 = convSintSint (v2i16 -> i32)(%15 xyzw, _) : i32.x\n"
            "%10 = convSintSint (v2i16 -> i32)(%17 xyzw, _) : i32.x\n"
            "%11 = write reg 0(%7, %19) : ch\n"
            "%12 = write reg 1(%8, %19) : ch\n"
            "%13 = write reg 2(%18, %19) : ch\n"
            "%14 = write reg 3(%10, %19) : ch\n"
            "%15 = iMov(%5 yxxx, _) : v2i16.x-\n"
            "%17 = iMov(%6 yxxx, _) : v2i16.x-\n"
            "%18 = uninitialized() : v4i32\n"
            "%19 = multi(%5.1, %6.1) : ch\n"
            "%20 = multi(%11, %12, %13, %14) : ch\n");
  EXPECT_EQ(wideValues(), "");
}

// A record lists the parts that stand for one value. An empty reference is allowed and takes a
// place in the list, as it does for a part without a node.
TEST_F(LowerTypesTest, PartRecordsRefuseAFifthPartAndAMovedPart) {
  PartRecord record;
  Node* node = g->reg(T::I32, 1);
  record.addPart(NodeRef(node, 0), 0);
  record.addPart(NodeRef(node, 1), 0);
  // Both parts are outputs of one node, the shape that a split texture read leaves behind.
  EXPECT_TRUE(record.sameNode);
  // The refused part must not be counted. The two empty parts added below are then the third and
  // fourth, and the call after them is the fifth.
  EXPECT_INTERNAL_ERROR(record.addPart(NodeRef(node, 0), 2));
  record.addPart(NodeRef(), 0);
  EXPECT_FALSE(record.sameNode);
  record.addPart(NodeRef(), 0);
  EXPECT_INTERNAL_ERROR(record.addPart(NodeRef(), 0));
  NodeRef part;
  // Starts at a value that is no lane, so the check below fails if findLane() returns true without
  // setting it.
  std::uint32_t lane = 9;
  // Four parts share four lanes, one each, so lane 1 of the value is lane 0 of part 1.
  ASSERT_TRUE(record.findLane(1, part, lane));
  EXPECT_EQ(part, NodeRef(node, 1));
  EXPECT_EQ(lane, 0u);
  PartRecord pairs;
  pairs.addPart(NodeRef(node, 0), 0);
  ASSERT_TRUE(pairs.findLane(3, part, lane));  // one part covers all four lanes
  EXPECT_EQ(lane, 3u);
  // Clearing the record by hand gives a value with no parts at all, for which findLane() has to
  // return false.
  pairs.parts[0] = NodeRef();
  pairs.partCount = 0;
  EXPECT_FALSE(pairs.findLane(0, part, lane));
}

}  // namespace
}  // namespace vorna::testing
