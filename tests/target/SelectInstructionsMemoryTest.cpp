// "select instructions (t)" on texture reads, clip-distance outputs and memory accesses.
#include <gtest/gtest.h>

#include <string>

#include "ir/ProgramBinding.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/ProgramResourceQueries.h"
#include "target/SelectInstructionsTransform.h"
#include "target/TargetAluNodes.h"
#include "target/TargetMemoryNodes.h"
#include "target/UniformBinding.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Every texture read is read 7, on the sampler type the test sets.
class TestResources final : public ProgramResourceQueries {
public:
  std::uint32_t getTextureReadIndex(const IrInstruction* instruction) const override {
    // The fixture makes one IR read and gives it to each texture node, so another pointer here
    // means the transform asked about the wrong instruction.
    checkInternal(instruction == read);
    return 7;
  }
  IrType* getTextureReadSamplerType(std::uint32_t index) const override {
    // Accepts only the index handed out above, which ties the two queries together.
    checkInternal(index == 7);
    return samplerType;
  }
  const UniformBinding& getUniformBinding(const IrValue*) const override {
    // The graphs in these tests need no uniform binding, so reaching this query is an error.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  const IrInstruction* read = nullptr;
  // One slot for the whole graph: texture() overwrites it, so reads of different dimensions cannot
  // be mixed in a single test.
  IrType* samplerType = nullptr;
};

// Adds texture, varying and write helpers to the node graph fixture. A test wires up its nodes
// first and then calls select(), which runs the transform with these resources and returns the
// dump.
class SelectInstructionsMemoryTest : public NodeGraphTest {
protected:
  void SetUp() override {
    NodeGraphTest::SetUp();
    block = makeFunction("main")->getEntryBlock();
    // Texture nodes need an IR instruction to point back to; this one serves them all and is
    // registered with the resources.
    read = IrTexLdInstruction::create(block, IrOpcode::TEXLD, f32(4), 0, 0, SourceLocation());
    resources.read = read;
  }

  // Selects the graph in place, so a later call in the same test sees the nodes that the earlier
  // call produced.
  std::string select() {
    NodeTransformRef transform;
    createSelectInstructionsTransform(transform, &resources, false);
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  // Writes are chained to the entry, not to one another. Tests with several results pass different
  // registers to tell them apart in the dump.
  void use(NodeRef value, std::uint32_t reg = 9) {
    g->with(WriteRegNode::create(graph(), reg), {value, g->entryChain()});
  }
  // A texture read of the sampler dimension through a sampler variable's record.
  TextureNode* texture(NodeOpcode opcode, SamplerDimension dimension, NodeRef coordinate,
                       bool pcf = false) {
    auto* type = IrSamplerType::get(dimension);
    // The sampler type reaches the transform through the resource queries, so it must match the
    // type given to the node below.
    resources.samplerType = type;
    IrSampler* variable = IrSampler::create(module(), ptr(type, 1), "tex", SourceLocation());
    // The binding supplies the name tex0 that the dumps show for the sampler read.
    SamplerBinding* binding = SamplerBinding::create(
        BindingListAnnotation::create(variable, BindingCategory::SAMPLER), 0, "tex", SourceLocation());
    TextureNode* node =
        TextureNode::create(graph(), opcode, T::V4F32, T::F32, type, read, pcf, SourceLocation(), 1);
    // The coordinate may be an empty ref, in which case the test sets input 0 itself before
    // selecting.
    node->setInput(0, coordinate);
    // Created after the texture node, so in a dump the sampler's number is one above that of the
    // texture read it belongs to.
    node->setInput(TextureNode::SAMPLER_INPUT, ReadSamplerNode::create(graph(), binding));
    return node;
  }
  // Makes a fresh v4f32 variable per call; the semantic and index give the printed name, such as
  // clip2 or texcoord0.
  ProgramBinding* varying(VaryingSemantic semantic, std::uint32_t index) {
    auto* variable = IrTemp::create(module(), ptr(f32(4)), "v", SourceLocation());
    auto* list = BindingListAnnotation::create(variable, BindingCategory::VARYING);
    return VaryingBinding::create(list, semantic, index, 0, SourceLocation(), 0, 0, 0, "v",
                                  SourceLocation());
  }
  void write(ProgramBinding* binding, NodeRef value) {
    // Mask 15 has the four lane bits set, printed as .xyzw.
    g->with(WriteVariableNode::create(graph(), binding, 15), {value, g->entryChain()});
  }

  IrBasicBlock* block = nullptr;
  IrInstruction* read = nullptr;
  TestResources resources;
};

TEST_F(SelectInstructionsMemoryTest, PlainReadSamplesTheLanesUpToTheLastWritten) {
  TextureNode* node = texture(NodeOp::TEXLD, SamplerDimension::DIM_2D, g->reg(T::V4F32, 1));
  // The last written lane is y, so the sample returns two f32 values and the pack leaves its upper
  // two inputs empty.
  setMask(node, "xy--");
  use(node);
  // The sampler variable turns into four control words, index 0 to 3, passed as the last four
  // sample operands. The projection, level and gradient operands are empty.
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%4 = read sampler 2D tex0() : sampler\n"
            "%5 = write reg 9(%11, %0) : ch\n"
            "%6 = LoadTexCtrlWordComponent 2D index:0() : i32\n"
            "%7 = LoadTexCtrlWordComponent 2D index:1() : i32\n"
            "%8 = LoadTexCtrlWordComponent 2D index:2() : i32\n"
            "%9 = LoadTexCtrlWordComponent 2D index:3() : i32\n"
            "%10 = Smp2D coord:f32(%2 c, _ p.x, _ l, _ g, _ g, %6, %7, %8, %9) : f32, f32\n"
            "%11 = PackVec(%10, %10.1, _, _) : v4f32\n");
}

TEST_F(SelectInstructionsMemoryTest, ProjectedReadTakesItsDivisorThroughAMove) {
  UnaryNode* move = g->unary(NodeOp::FMOV, T::V4F32, g->reg(T::V4F32, 1));
  // For a 2D read the divisor is lane z of the coordinate. Position 2 of xywz is w, so the divisor
  // can be read from lane w of the move's own operand.
  setSwizzle(move, 0, "xywz");
  use(texture(NodeOp::TEXLDP, SamplerDimension::DIM_2D, move));
  // The coordinate still goes through the move, %7, while the divisor p.w comes straight from
  // register 1, %2.
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%5 = read sampler 2D tex0() : sampler\n"
            "%6 = write reg 9(%13, %0) : ch\n"
            "%7 = VMov(%2 v4f32.xywz, _) : v4f32.xyzw\n"
            "%8 = LoadTexCtrlWordComponent 2D index:0() : i32\n"
            "%9 = LoadTexCtrlWordComponent 2D index:1() : i32\n"
            "%10 = LoadTexCtrlWordComponent 2D index:2() : i32\n"
            "%11 = LoadTexCtrlWordComponent 2D index:3() : i32\n"
            "%12 = Smp.proj2D coord:f32(%7 c, %2 p.w, _ l, _ g, _ g, %8, %9, %10, %11) : f32, f32, f32, f32\n"
            "%13 = PackVec(%12, %12.1, %12.2, %12.3) : v4f32\n");
}

TEST_F(SelectInstructionsMemoryTest, ProjectedReadSeesThroughAnUnselectedMove) {
  // The move comes after the read, so it is still an fMov when the read is selected.
  TextureNode* node = texture(NodeOp::TEXLDP, SamplerDimension::DIM_2D, NodeRef());
  UnaryNode* move = g->unary(NodeOp::FMOV, T::V4F32, g->reg(T::V4F32, 1));
  // Position 2 of xyxx is x, so the divisor is expected as %4 p.x.
  setSwizzle(move, 0, "xyxx");
  // Setting the input late gives the move a higher number than the texture node. Its VMov, %13, is
  // accordingly created after the sample %11 that reads it.
  node->setInput(0, move);
  use(node);
  EXPECT_EQ(select(),
            "%3 = read sampler 2D tex0() : sampler\n"
            "%4 = read reg 1(%0) : v4f32, ch\n"
            "%6 = write reg 9(%12, %0) : ch\n"
            "%7 = LoadTexCtrlWordComponent 2D index:0() : i32\n"
            "%8 = LoadTexCtrlWordComponent 2D index:1() : i32\n"
            "%9 = LoadTexCtrlWordComponent 2D index:2() : i32\n"
            "%10 = LoadTexCtrlWordComponent 2D index:3() : i32\n"
            "%11 = Smp.proj2D coord:f32(%13 c, %4 p.x, _ l, _ g, _ g, %7, %8, %9, %10) : f32, f32, f32, f32\n"
            "%12 = PackVec(%11, %11.1, %11.2, %11.3) : v4f32\n"
            "%13 = VMov(%4 v4f32.xyxx, _) : v4f32.xyzw\n");
}

// A move that negates or takes the magnitude of its operand, or leaves the divisor's lane to
// its pass-through, holds another divisor than its operand does.
struct DivisorMoveCase {
  // Also used as the test name suffix, so it has to be unique and limited to letters, digits and
  // underscores.
  const char* name;
  bool negate;
  bool absolute;
  // Leaving out z is what matters, as that is the divisor's lane in a 2D read.
  const char* mask;
};

// Joins the texture helpers with googletest's parameter interface, so each case runs on its own
// freshly set up graph.
class ProjectedReadThroughAChangingMoveTest : public SelectInstructionsMemoryTest,
                                              public ::testing::WithParamInterface<DivisorMoveCase> {};

TEST_P(ProjectedReadThroughAChangingMoveTest, DividesByTheMove) {
  const DivisorMoveCase& c = GetParam();
  UnaryNode* move = g->unary(NodeOp::FMOV, T::V4F32, g->reg(T::V4F32, 1));
  // The same swizzle as in the plain projected read, where the divisor was taken from the
  // operand's lane w. Only the modifiers or the mask differ here.
  setSwizzle(move, 0, "xywz");
  move->setNegate(0, c.negate);
  move->setAbsolute(0, c.absolute);
  setMask(move, c.mask);
  use(texture(NodeOp::TEXLDP, SamplerDimension::DIM_2D, move));
  const std::string dump = select();
  // Coordinate and divisor must both come from the move, %7, with the divisor in its own lane z.
  // Only this part is searched for, because the printed move differs from case to case.
  EXPECT_NE(dump.find("= Smp.proj2D coord:f32(%7 c, %7 p.z,"), std::string::npos) << dump;
}

INSTANTIATE_TEST_SUITE_P(Moves, ProjectedReadThroughAChangingMoveTest,
                         ::testing::Values(DivisorMoveCase{"Negated", true, false, "xyzw"},
                                           DivisorMoveCase{"Magnitude", false, true, "xyzw"},
                                           DivisorMoveCase{"DivisorLanePassedThrough", false, false, "xy-w"}),
                         [](const ::testing::TestParamInfo<DivisorMoveCase>& info) { return info.param.name; });

TEST_F(SelectInstructionsMemoryTest, BiasAndGradientReadsMoveTheirExtraOperands) {
  // One sampler type answers for every read of the test.
  use(texture(NodeOp::TEXLDB, SamplerDimension::CUBE, g->reg(T::V4F32, 1)), 8);
  TextureNode* gradient = texture(NodeOp::TEXLDG, SamplerDimension::CUBE, g->reg(T::V4F32, 2));
  // Inputs 1 and 2 carry the two gradients, and input 0 stays the coordinate.
  gradient->setInput(1, g->reg(T::V4F32, 3));
  gradient->setInput(2, g->reg(T::V4F32, 4));
  use(gradient);
  // The bias sits in w of the coordinate, so %17 copies it to lane x for the l operand. The
  // gradients are copied as xyz by %24 and %25, matching the three coordinates of a cube. The
  // control words are loaded once per read, even though both reads use the same kind of sampler.
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%4 = read sampler cube tex0() : sampler\n"
            "%5 = write reg 8(%18, %0) : ch\n"
            "%6 = read reg 2(%0) : v4f32, ch\n"
            "%8 = read sampler cube tex0() : sampler\n"
            "%9 = read reg 3(%0) : v4f32, ch\n"
            "%10 = read reg 4(%0) : v4f32, ch\n"
            "%11 = write reg 9(%26, %0) : ch\n"
            "%12 = LoadTexCtrlWordComponent cube index:0() : i32\n"
            "%13 = LoadTexCtrlWordComponent cube index:1() : i32\n"
            "%14 = LoadTexCtrlWordComponent cube index:2() : i32\n"
            "%15 = LoadTexCtrlWordComponent cube index:3() : i32\n"
            "%16 = SmpBiasCUBE coord:f32(%2 c, _ p.x, %17 l, _ g, _ g, %12, %13, %14, %15) : f32, f32, f32, f32\n"
            "%17 = VMov(%2 v4f32.wwww, _) : v4f32.x---\n"
            "%18 = PackVec(%16, %16.1, %16.2, %16.3) : v4f32\n"
            "%19 = LoadTexCtrlWordComponent cube index:0() : i32\n"
            "%20 = LoadTexCtrlWordComponent cube index:1() : i32\n"
            "%21 = LoadTexCtrlWordComponent cube index:2() : i32\n"
            "%22 = LoadTexCtrlWordComponent cube index:3() : i32\n"
            "%23 = SmpGradCUBE coord:f32(%6 c, _ p.x, _ l, %24 g, %25 g, %19, %20, %21, %22) : f32, f32, f32, f32\n"
            "%24 = VMov(%9 v4f32.xyzx, _) : v4f32.xyz-\n"
            "%25 = VMov(%10 v4f32.xyzx, _) : v4f32.xyz-\n"
            "%26 = PackVec(%23, %23.1, %23.2, %23.3) : v4f32\n");
}

TEST_F(SelectInstructionsMemoryTest, PercentageCloserReadComparesAgainstTheReferenceDepth) {
  // 2D: the reference in z, projected by w first.
  use(texture(NodeOp::TEXLDP, SamplerDimension::DIM_2D, g->reg(T::V4F32, 1), true));
  // %10 is the reciprocal of w and %11 scales xyz by it, so the reference in z is divided along
  // with the coordinate and the sample needs no projection operand. The sample returns four f32
  // values and two v2f16 pairs, which are packed separately. %15 compares the four values with the
  // negated z, and %16 combines the outcome, in wzyx order, with the packed pairs as a dot
  // product.
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%4 = read sampler 2D tex0() : sampler\n"
            "%5 = write reg 9(%16, %0) : ch\n"
            "%6 = LoadTexCtrlWordComponent 2D index:0() : i32\n"
            "%7 = LoadTexCtrlWordComponent 2D index:1() : i32\n"
            "%8 = LoadTexCtrlWordComponent 2D index:2() : i32\n"
            "%9 = LoadTexCtrlWordComponent 2D index:3() : i32\n"
            "%10 = VRcp(%2 v4f32.wwww, _) : v4f32.x---\n"
            "%11 = VMul(%10 v4f32.xxxx, %2 v4f32.xyzw, _) : v4f32.xyz-\n"
            "%12 = Smp.irsd2D coord:f32(%11 c, _ p.x, _ l, _ g, _ g, %6, %7, %8, %9) : f32, f32, f32, f32, v2f16, v2f16\n"
            "%13 = PackVec(%12, %12.1, %12.2, %12.3) : v4f32\n"
            "%14 = PackVec(%12.4, %12.5, _, _) : v4f16\n"
            "%15 = VTestMask op:vadd rel:gt(%13 v4f32.xyzw, %11 -v4f32.zzzz, _) : v4f32.xyzw\n"
            "%16 = VDp(%15 v4f32.wzyx, %14 v4f16.xyzw, _) : v4f32.xyzw\n");
}

TEST_F(SelectInstructionsMemoryTest, ReadsFromAMadeSamplerTakeItsWords) {
  TextureNode* node = texture(NodeOp::TEXLD, SamplerDimension::DIM_1D, g->reg(T::V4F32, 1));
  KestMakeSamplerNode* sampler = KestMakeSamplerNode::create(graph());
  // The four words come from registers 10 to 13, in operand order.
  for (std::uint32_t k = 0; k < 4; ++k) sampler->setInput(k, g->reg(T::I32, 10 + k));
  // Replaces the sampler read that texture() had put in. That node stays in the dump as %4, but
  // nothing reads it any more.
  node->setInput(TextureNode::SAMPLER_INPUT, sampler);
  setMask(node, "x---");
  use(node);
  // The sample takes %6 to %9 directly and no control word is loaded. With only x written, it
  // returns a single f32.
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%4 = read sampler 1D tex0() : sampler\n"
            "%5 = KestMakeSamplerNode(%6, %7, %8, %9) : sampler\n"
            "%6 = read reg 10(%0) : i32, ch\n"
            "%7 = read reg 11(%0) : i32, ch\n"
            "%8 = read reg 12(%0) : i32, ch\n"
            "%9 = read reg 13(%0) : i32, ch\n"
            "%10 = write reg 9(%12, %0) : ch\n"
            "%11 = Smp1D coord:f32(%2 c, _ p.x, _ l, _ g, _ g, %6, %7, %8, %9) : f32\n"
            "%12 = PackVec(%11, _, _, _) : v4f32\n");
}

TEST_F(SelectInstructionsMemoryTest, UnsupportedTextureReadsAreInternalErrors) {
  {
    TextureNode* node = texture(NodeOp::TEXLD, SamplerDimension::DIM_2D, g->reg(T::V4F32, 1));
    // The sampler comes from a plain register, so there is neither a sampler variable nor a made
    // sampler to take control words from.
    node->setInput(TextureNode::SAMPLER_INPUT, g->reg(T::SAMPLER, 2));
    EXPECT_INTERNAL_ERROR(select());
  }
  g->release();
  destroyObject(g);
  // The transform works on the whole graph, so a node left over from the previous case could raise
  // the error in place of the one under test. A new builder rules that out.
  g = makeObject<NodeGraphBuilder>();
  {
    // A 3D sampler type. The read has no user, and the error is expected all the same.
    texture(NodeOp::TEXLD, SamplerDimension::DIM_3D, g->reg(T::V4F32, 1));
    EXPECT_INTERNAL_ERROR(select());
  }
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  {
    // A percentage-closer read whose coordinate is v4f16 instead of v4f32.
    texture(NodeOp::TEXLD, SamplerDimension::DIM_2D, g->reg(T::V4F16, 1), true);
    EXPECT_INTERNAL_ERROR(select());
  }
}

TEST_F(SelectInstructionsMemoryTest, ClipDistanceOutputs) {
  // A dot product read only by the clip output becomes its clip form; any other value is
  // dotted with zero; other outputs are left alone.
  auto* reg2 = g->reg(T::V4F32, 2);
  BinaryNode* dot = g->binary(NodeOp::FDOT3, T::V4F32, g->reg(T::V4F32, 1), reg2);
  // This write is the only user of the dot product, so the product itself can turn into the clip
  // form with the output's index, 2.
  write(varying(VaryingSemantic::CLIP, 2), dot);
  UnaryNode* move = g->unary(NodeOp::FMOV, T::V4F32, g->reg(T::V4F32, 3));
  // The moved value goes to a clip output and to an ordinary one. The clip write therefore gets a
  // separate node, %13, and the texcoord write keeps reading the move, %11.
  write(varying(VaryingSemantic::CLIP, 5), move);
  write(varying(VaryingSemantic::TEXCOORD, 0), move);
  // %13 dots lane x of the move with a zero vector, which makes it a clip instruction for output 5
  // without needing a second factor.
  EXPECT_EQ(select(),
            "%2 = read reg 2(%0) : v4f32, ch\n"
            "%3 = read reg 1(%0) : v4f32, ch\n"
            "%5 = write 'clip2'.xyzw(%10, %0) : ch\n"
            "%6 = read reg 3(%0) : v4f32, ch\n"
            "%8 = write 'clip5'.xyzw(%13, %0) : ch\n"
            "%9 = write 'texcoord0'.xyzw(%11, %0) : ch\n"
            "%10 = VDp3Clip clip:2(%3 v4f32.xyzw, %2 v4f32.xyzw, _) : v4f32.xyzw\n"
            "%11 = VMov(%6 v4f32.xyzw, _) : v4f32.xyzw\n"
            "%12 = imm: 0.0 0.0 0.0 0.0() : v4f32\n"
            "%13 = VDpClip clip:5(%11 v4f32.xxxx, %12 v4f32.xxxx, _) : v4f32.xyzw\n");

  auto* input = IrTemp::create(module(), ptr(f32(4)), "a", SourceLocation());
  auto* list = BindingListAnnotation::create(input, BindingCategory::ATTRIBUTE);
  auto* reg4 = g->reg(T::V4F32, 4);
  // A write whose binding is an attribute. It joins the graph that the first select() has already
  // rewritten, and the second run is expected to raise an error on it.
  write(AttributeBinding::create(list, AttributeSemantic::POSITION, 0, 0, SourceLocation(), "a",
                                 SourceLocation()), reg4);
  EXPECT_INTERNAL_ERROR(select());
}

TEST_F(SelectInstructionsMemoryTest, SharedMemoryOffsetsAndThreadMemoryBases) {
  // The arguments after the type are the offset and the alignment. With 16 for both, the vector is
  // fetched by one fetch4 and packed from its four results.
  MemLoadNode* near = MemLoadNode::create(graph(), NodeOp::LOAD_SHARED_MEM, T::V4F32, 16, 16);
  g->with(near, {g->reg(T::I32, 1), g->entryChain()});
  // An offset of 70000 does not fit in 16 bits, so it cannot be treated like the 16 above.
  MemLoadNode* far = MemLoadNode::create(graph(), NodeOp::LOAD_SHARED_MEM, T::I32, 70000, 4);
  g->with(far, {g->reg(T::I32, 2), g->entryChain()});
  // A v2i16 takes a single register, so a fetch1 delivers it without a pack.
  MemLoadNode* local = MemLoadNode::create(graph(), NodeOp::LOAD_THREAD_MEM, T::V2I16, 0, 4);
  local->setFlag(1);
  g->with(local, {g->reg(T::I32, 3), g->entryChain()});
  MemStoreNode* store = MemStoreNode::create(graph(), NodeOp::STORE_THREAD_MEM, 8, 2);
  // The inputs are the value, the address and the chain; the value is the one just loaded from
  // thread memory.
  g->with(store, {local, g->reg(T::I32, 4), g->entryChain()});
  use(near, 6);
  use(far, 7);
  // A store yields only a chain, so the exit's chain input is what gives it a user.
  g->exit()->setChainInput(store->getChainOutput());
  // The near load keeps its address, and its immediate 0x10010 holds the offset 16 in the low 16
  // bits. For the far load, %24 and %25 compute 1 * %5 + 0x445C0, where 0x445C0 is 280000, or 4 *
  // 70000, and the fetch then uses a zero offset immediate. The thread memory accesses put a read
  // of 'indexableTempsEA' in front of their address register, one read per access.
  EXPECT_EQ(select(),
            "%3 = read reg 1(%0) : i32, ch\n"
            "%5 = read reg 2(%0) : i32, ch\n"
            "%7 = read reg 3(%0) : i32, ch\n"
            "%9 = read reg 4(%0) : i32, ch\n"
            "%10 = write reg 6(%14, %0) : ch\n"
            "%11 = write reg 7(%15, %0) : ch\n"
            "%12 = Ldad.fetch4(%3, %13, %0) : v4f32, v4f32, v4f32, v4f32\n"
            "%13 = imm: 0x10010() : i32\n"
            "%14 = PackVec(%12, %12.1, %12.2, %12.3) : v4f32\n"
            "%15 = Ldad.fetch1(%25, %18, %0) : i32\n"
            "%17 = imm: 0x445C0() : i32\n"
            "%18 = imm: 0x0() : i32\n"
            "%19 = Ldld.fetch1(%20, %7, %0) : v2i16\n"
            "%20 = read 'indexableTempsEA'() : i32\n"
            "%21 = Stlw.fetch1(%19, %22, %9, %0) : ch\n"
            "%22 = read 'indexableTempsEA'() : i32\n"
            "%23 = imm: 0x1() : i32\n"
            "%24 = Ima32.step1 usgn(%23, %5, %17) : i32\n"
            "%25 = Ima32.step2 usgn(%23, %5, %24) : i32\n");
}

}  // namespace
}  // namespace vorna::testing
