// The target built-in lowering object: pointer and type sizes, the required compile state,
// the resolution of variable addresses, and the nodes of target built-in calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/ProgramBinding.h"
#include "nodes/ProgramVariableTable.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/ProgramResourceQueries.h"
#include "target/TargetBuiltinLowering.h"
#include "target/TargetNodeVocabulary.h"
#include "target/UniformBinding.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Every texture read is read 3.
class TestResources final : public ProgramResourceQueries {
public:
  std::uint32_t getTextureReadIndex(const IrInstruction*) const override { return 3; }
  IrType* getTextureReadSamplerType(std::uint32_t) const override { return nullptr; }
  // The expected results here need no uniform binding, so reaching this is an error. It relies on
  // raiseFatalError not returning, as there is no value to hand back.
  const UniformBinding& getUniformBinding(const IrValue*) const override {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
};

// One lowering and one variable table serve a whole test, while the graph g is replaced within it
// whenever a fresh dump is wanted. Because the table outlives those graphs, node ids restart at %2
// but register numbers go on: the second saturating call reads registers 8 and 12, not 0 and 4.
class TargetBuiltinLoweringTest : public NodeGraphTest {
protected:
  void SetUp() override {
    // The base set-up runs first because the steps below use module(). The table comes last
    // because it is built from the finished lowering.
    NodeGraphTest::SetUp();
    block = makeFunction("main")->getEntryBlock();
    // Only the pointer's presence is checked.
    lowering = createTargetBuiltinLowering(module(), &resources, reinterpret_cast<BackendState*>(this));
    table = createProgramVariableTable(module(), lowering);
  }
  void TearDown() override {
    // Teardown reverses the set-up: the table was made from the lowering, so it goes first, and
    // the base class goes last.
    destroyObject(table);
    destroyObject(lowering);
    NodeGraphTest::TearDown();
  }

  // A value of another block: the lowering reads it from its register.
  IrValue* computed(IrType* type) { return IrLdInstruction::create(block, type, SourceLocation()); }
  // A constant index can be folded into the byte offset, whereas one from computed() is known only
  // at run time and needs nodes.
  static IrValue* index(std::int32_t value) { return i32Splat(value, 1); }
  static IrStructType* structure(std::vector<IrType*> members) {
    // All members share the name "m", since the tests select them by position. The list must be as
    // long as the member list, because get() receives a single count for both arrays.
    std::vector<const char*> names(members.size(), "m");
    return IrStructType::get(static_cast<std::uint32_t>(members.size()), members.data(), names.data());
  }

  // "<leaf type> +<offset>" and the dump of the nodes made.
  std::string resolve(IrType* rootType, std::vector<IrValue*> steps) {
    // The root is a pointer to the type, so the first step goes through the pointer and has to be
    // 0. The second step selects inside the type: {0, 3} on an array reaches its element 3.
    IrValue* root = IrTemp::create(module(), ptr(rootType), "t", SourceLocation());
    IrValueList indices;
    for (IrValue* step : steps) indices.push_back(step);
    LoweredAddress address;
    ValueNodeMap values;
    lowering->lowerValue(address, *graph(), root, indices, values, *table, SourceLocation());
    std::string text = printed(address.leafType);
    text.append(" +").append(std::to_string(address.byteOffset));
    // The full address is byteOffset plus the value of this node. With constant indices the
    // reference is empty and no nodes are made, so the dump behind the first line is empty too.
    if (address.dynamicOffset)
      text.append(" dynamic %").append(std::to_string(address.dynamicOffset.node->getId()));
    return text.append("\n").append(g->dumpBody());
  }

  // Lowers a call of the built-in with the arguments and dumps the graph.
  std::string call(TargetBuiltinIndex builtin, IrType* type, std::vector<IrValue*> arguments) {
    IrIntrinInstruction* instruction = makeCall(builtin, type, arguments);
    ValueNodeMap values;
    // The result's id is printed in front because its place in the dump varies: the saturating
    // operations make it first, as %2, while the eight-sample read makes it last, as %20.
    NodeRef result = lowering->lowerBuiltinCall(*graph(), instruction, values, *table);
    std::string text = "result %";
    return text.append(std::to_string(result.node->getId())).append("\n").append(g->dumpBody());
  }
  // Kept apart from call() so that the error tests can build an instruction outside the assertion
  // and let only the lowering raise.
  IrIntrinInstruction* makeCall(TargetBuiltinIndex builtin, IrType* type,
                                std::vector<IrValue*> arguments) {
    // getId() turns the target's own index into the id the instruction carries. The operand count
    // is settled here, before the loop fills the operands in.
    IrIntrinInstruction* instruction = IrIntrinInstruction::create(
        block, lowering->getBuiltinTable().getId(builtin), "builtin", 0, 0,
        static_cast<std::uint32_t>(arguments.size()), type, SourceLocation());
    for (std::uint32_t k = 0; k < arguments.size(); ++k) instruction->setOperand(k, arguments[k]);
    return instruction;
  }
  // A load of a sampler variable with its binding record.
  IrValue* samplerAccess(SamplerDimension dimension) {
    auto* type = IrSamplerType::get(dimension);
    // The variable carries the binding record, and operand 0 of the load leads back to the
    // variable. Given this one argument, the raw reads emit four LoadTexCtrlWordComponent nodes,
    // index 0 to 3, whereas the sample-info read is handed its four words as separate arguments.
    IrSampler* variable = IrSampler::create(module(), ptr(type, 1), "tex", SourceLocation());
    SamplerBinding::create(BindingListAnnotation::create(variable, BindingCategory::SAMPLER), 2,
                           "tex", SourceLocation());
    IrInstruction* load = IrLdInstruction::create(block, type, SourceLocation());
    load->setOperand(0, variable);
    return load;
  }

  IrBasicBlock* block = nullptr;
  // The lowering receives the address of this member, which lives on until after TearDown has
  // destroyed the lowering.
  TestResources resources;
  TargetBuiltinLowering* lowering = nullptr;
  ProgramVariableTable* table = nullptr;
};

TEST_F(TargetBuiltinLoweringTest, SizesAndTheRequiredCompileState) {
  // Both pointers are missing here, and creation itself raises, so the error does not wait for the
  // first use.
  EXPECT_INTERNAL_ERROR(createTargetBuiltinLowering(module(), nullptr, nullptr));
  EXPECT_EQ(lowering->getPointerNodeType(), T::I32);
  EXPECT_EQ(lowering->getPointerSize(), 4u);
  EXPECT_EQ(lowering->getTypeSize(f32(4)), 16u);
  // Three float2 elements of 8 bytes each give 24, so this array has no padding between its
  // elements.
  EXPECT_EQ(lowering->getTypeSize(IrArrayType::get(3, f32(2))), 24u);
}

TEST_F(TargetBuiltinLoweringTest, ConstantAddresses) {
  // A float3 element takes a stride of 16 bytes and not 12, so element 3 lies at 3 x 16 = 48.
  IrType* float3s = IrArrayType::get(4, f32(3));
  EXPECT_EQ(resolve(float3s, {index(0), index(3)}),
            "3/fp32 +48\n");
  // The member's own alignment applies only once it is the leaf.
  IrType* pair = structure({f32(1), f32(4)});
  // The float ends at 4 and the float4 aligns to 8, so the float4 begins at 8 and not at 16.
  EXPECT_EQ(resolve(pair, {index(0), index(1)}),
            "4/fp32 +8\n");
  // A member struct starts at its own alignment, as the data layout places it, although
  // its first member needs less.
  IrType* inner = structure({f32(1), f32(4)});
  IrType* outer = structure({f32(1), inner});
  // The inner struct takes its alignment of 8 from its float4. It therefore begins at 8 and not at
  // 4, where the outer float ends, and its first member adds 0.
  EXPECT_EQ(resolve(outer, {index(0), index(1), index(0)}),
            "1/fp32 +8\n");
  IrType* nested = structure({f32(1), IrArrayType::get(2, structure({f32(1), f32(2)}))});
  // The element struct puts its float2 at 8 and is 16 bytes long. The array begins at 8, element 1
  // at 8 + 16 = 24, and its second member at 24 + 8 = 32.
  EXPECT_EQ(resolve(nested, {index(0), index(1), index(1), index(1)}),
            "2/fp32 +32\n");
}

// A stride of 16 becomes a shift by 4, so index 3 gives 3 << 4 = 48, the same offset as the
// constant index 3 in the test above.
TEST_F(TargetBuiltinLoweringTest, VariableIndicesScaleByTheStride) {
  // Power-of-two strides shift, others multiply, and a second variable index adds to the
  // first by a multiply-add.
  EXPECT_EQ(resolve(IrArrayType::get(4, f32(3)), {index(0), computed(i32(1))}),
            "3/fp32 +0 dynamic %4\n"
            "%2 = read reg 0(%0) : i32, ch\n"
            "%3 = imm: 0x4() : i32\n"
            "%4 = iShl(%2 xyzw, %3 xyzw, _) : i32.x\n");
  // A new builder restarts the ids at %2, so the next dump stands on its own. The graph is
  // released before its builder is destroyed.
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // Three floats make 12 bytes, which no single shift can express, so the index is multiplied by
  // 0xC. The constant step to member 1 makes no node and stays in byteOffset as 4.
  IrType* twelve = structure({f32(1), f32(1), f32(1)});
  EXPECT_EQ(resolve(IrArrayType::get(4, twelve), {index(0), computed(i32(1)), index(1)}),
            "1/fp32 +4 dynamic %4\n"
            "%2 = read reg 4(%0) : i32, ch\n"
            "%3 = imm: 0xC() : i32\n"
            "%4 = iuMul(%2 xyzw, %3 xyzw, _) : i32.x\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // One row is 3 x 12 = 36 bytes, or 0x24. The row product %4 becomes the addend of the
  // multiply-add for the column. With row 1 and column 2 the node yields 36 + 24 = 60, and the
  // constant 8 for member 2 brings the address to 68.
  IrType* grid = IrArrayType::get(2, IrArrayType::get(3, twelve));
  EXPECT_EQ(resolve(grid, {index(0), computed(i32(1)), computed(i32(1)), index(2)}),
            "1/fp32 +8 dynamic %7\n"
            "%2 = read reg 8(%0) : i32, ch\n"
            "%3 = imm: 0x24() : i32\n"
            "%4 = iuMul(%2 xyzw, %3 xyzw, _) : i32.x\n"
            "%5 = read reg 12(%0) : i32, ch\n"
            "%6 = imm: 0xC() : i32\n"
            "%7 = iuMad(%5 xyzw, %6 xyzw, %4 xyzw, _) : i32.x\n");
}

TEST_F(TargetBuiltinLoweringTest, MemoryVariablesStartAtTheirOffset) {
  IrTemp* first = IrTemp::create(module(), ptr(f32(4), 3), "a", SourceLocation());
  IrTemp* second = IrTemp::create(module(), ptr(IrArrayType::get(2, f32(4)), 3), "b", SourceLocation());
  // fill() gives out the offsets, so both variables are created before it and the lowering runs
  // after it.
  table->fill();
  // Without an entry in the table the offset read next would mean nothing, so the test stops here
  // on failure.
  ASSERT_TRUE(table->hasMemoryVariable(second));
  std::uint32_t base = table->getMemoryVariableOffset(second);
  EXPECT_NE(base, table->getMemoryVariableOffset(first));
  IrValueList indices;
  indices.push_back(index(0));
  indices.push_back(index(1));
  LoweredAddress address;
  ValueNodeMap values;
  lowering->lowerValue(address, *graph(), second, indices, values, *table, SourceLocation());
  // Element 1 of a float4 array lies 16 bytes in, counted from the variable's own start. The roots
  // in resolve() have no such start, so their offsets count from 0.
  EXPECT_EQ(address.byteOffset, base + 16);
}

// A float4 array laid after nine floats: each element the lowering reaches must lie inside
// the array's own bytes, and so inside the area whose size the slice is made from.
TEST_F(TargetBuiltinLoweringTest, AMemoryVariableAfterAnOddOneKeepsItsElementsInside) {
  // Nine floats end at 36, which is no multiple of 8. The float4 array behind them aligns to 8, so
  // it cannot follow directly.
  IrTemp* weights = IrTemp::create(module(), ptr(IrArrayType::get(9, f32(1)), 3), "w", SourceLocation());
  IrTemp* rows = IrTemp::create(module(), ptr(IrArrayType::get(4, f32(4)), 3), "r", SourceLocation());
  table->fill();
  const std::uint32_t base = table->getMemoryVariableOffset(rows);
  // The bound is a minimum, which leaves the amount of padding to the table but rules out an
  // overlap.
  EXPECT_GE(base, table->getMemoryVariableOffset(weights) + 36);
  IrValueList indices;
  indices.push_back(index(0));
  indices.push_back(index(3));
  LoweredAddress address;
  ValueNodeMap values;
  lowering->lowerValue(address, *graph(), rows, indices, values, *table, SourceLocation());
  EXPECT_EQ(address.byteOffset, base + 48);
  // Element 3 covers the bytes from base + 48 to base + 63. Its end, base + 64, may not pass the
  // next free offset of space 3, the one both pointers name.
  EXPECT_LE(address.byteOffset + 16, table->getNextOffset(3));
}

TEST_F(TargetBuiltinLoweringTest, AddressesThatCannotBeResolved) {
  IrType* array = IrArrayType::get(4, f32(4));
  IrType* pair = structure({f32(1), f32(4)});
  struct Case {
    const char* title;
    IrType* root;
    std::vector<IrValue*> steps;
  };
  // A resolved address is one byte offset with one leaf type. A variable member index leaves both
  // open, since the members differ in place and type. A path that stops at the array has no scalar
  // or vector leaf, and one that goes on into a vector asks for a lane, which has no address here.
  const Case cases[] = {
      {"no index", array, {}},
      {"pointer index not 0", array, {index(1), index(0)}},
      {"variable struct member", pair, {index(0), computed(i32(1))}},
      {"ends at an aggregate", array, {index(0)}},
      {"indexes into a vector", array, {index(0), index(1), index(2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Nodes made before the error may stay in the graph. That does not matter here, because no
    // dump is compared.
    EXPECT_INTERNAL_ERROR(resolve(c.root, c.steps));
  }
}

// Both operations use the same multiply-add with a neutral constant: addition is a + b x 1, so 5
// and 7 give 12, and multiplication is 0 + a x b, which gives 35. The result node is created
// before its operands, so it is %2 and they follow it.
TEST_F(TargetBuiltinLoweringTest, SaturatingByteArithmetic) {
  IrType* bytes = vec(IrScalarKind::UINT8, 4);
  EXPECT_EQ(call(BUILTIN_ADDSAT, bytes, {computed(bytes), computed(bytes)}),
            "result %2\n"
            "%2 = Ima8.sat src0 + src1 * src2(%3 v4i8, %4 v4i8, %5 v4i8) : v4i8\n"
            "%3 = read reg 0(%0) : v4i8, ch\n"
            "%4 = read reg 4(%0) : v4i8, ch\n"
            "%5 = imm: 0x1() : i8\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  EXPECT_EQ(call(BUILTIN_MULSAT, bytes, {computed(bytes), computed(bytes)}),
            "result %2\n"
            "%2 = Ima8.sat src0 + src1 * src2(%3 v4i8, %4 v4i8, %5 v4i8) : v4i8\n"
            "%3 = imm: 0x0() : i8\n"
            "%4 = read reg 8(%0) : v4i8, ch\n"
            "%5 = read reg 12(%0) : v4i8, ch\n");
}

// The codes after the colours are folded into the node and do not appear as inputs. As an
// operation, 1 is add, 2 subtract, 3 min and 4 max. Factors are numbered separately, so 2 as a
// factor means the constant 1. In the first call 2, 7, 4 gives src1*src3-src2*(1-src1), then 1, 13
// gives the alpha sum with src3Alpha.
TEST_F(TargetBuiltinLoweringTest, BlendsTakeTheirCodes) {
  IrType* color = vec(IrScalarKind::FP16, 4);
  // FBLEND3: argument 5 is the second factor of rgb and alpha.
  EXPECT_EQ(call(BUILTIN_FBLEND3, color,
                 {computed(color), computed(color), computed(color), index(2), index(7),
                  index(4), index(1), index(13)}),
            "result %2\n"
            "%2 = Sop3 rgb: src1*src3-src2*(1-src1) alpha: src1*src3Alpha+src2*(1-src1)(%3 v4f16, %4 v4f16, %5 v4f16) : v4f16\n"
            "%3 = read reg 0(%0) : v4f16, ch\n"
            "%4 = read reg 4(%0) : v4f16, ch\n"
            "%5 = read reg 8(%0) : v4f16, ch\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // Here rgb and alpha each have a full set of operation and two factors: 1, 9, 2 is the rgb sum,
  // and 3, 11, 12 is the alpha minimum.
  EXPECT_EQ(call(BUILTIN_FBLEND, color,
                 {computed(color), computed(color), index(1), index(9), index(2), index(3),
                  index(11), index(12)}),
            "result %2\n"
            "%2 = Sop2 rgb: src1*src1Alpha+src2*1 alpha: min(src1*src2Alpha,src2*(1-src2Alpha))(%3 v4f16, %4 v4f16) : v4f16\n"
            "%3 = read reg 12(%0) : v4f16, ch\n"
            "%4 = read reg 16(%0) : v4f16, ch\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // One pair of factors, 5 and 6, serves both halves, with operation 4 for rgb and 1 for alpha.
  // Argument 6 is a third input colour, and the last argument is a lane mask: 5 is binary 0101, so
  // lanes x and z are written.
  EXPECT_EQ(call(BUILTIN_FWBLEND, color,
                 {computed(color), computed(color), index(4), index(5), index(6), index(1),
                  computed(color), index(5)}),
            "result %2\n"
            "%2 = SopWM rgb: max(src1*src2,src2*(1-src2)) alpha: src1*src2+src2*(1-src2)(%3 v4f16, %4 v4f16, %5) : v4f16.x-z-\n"
            "%3 = read reg 20(%0) : v4f16, ch\n"
            "%4 = read reg 24(%0) : v4f16, ch\n"
            "%5 = read reg 28(%0) : v4f16, ch\n");
}

TEST_F(TargetBuiltinLoweringTest, UnknownBlendCodesAreInternalErrors) {
  IrType* color = vec(IrScalarKind::FP16, 4);
  struct Case {
    TargetBuiltinIndex builtin;
    std::int32_t codes[6];
  };
  // Operation, factor, factor, operation, factor, factor.
  const Case cases[] = {
      {BUILTIN_FBLEND, {1, 7, 1, 1, 1, 1}},   // src3 has no two-source factor
      {BUILTIN_FBLEND, {1, 1, 1, 1, 1, 14}},  // nor src3Alpha
      {BUILTIN_FBLEND, {5, 1, 1, 1, 1, 1}},
      {BUILTIN_FBLEND, {1, 0, 1, 1, 1, 1}},
      {BUILTIN_FBLEND3, {3, 1, 1, 1, 1, 1}},  // only add and subtract
      {BUILTIN_FBLEND3, {1, 1, 15, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes[0]);
    std::vector<IrValue*> arguments;
    if (c.builtin == BUILTIN_FBLEND) {
      arguments = {computed(color), computed(color)};
    } else {
      arguments = {computed(color), computed(color), computed(color)};
    }
    for (std::int32_t code : c.codes) arguments.push_back(index(code));
    // FBLEND fills its eight arguments exactly, with two colours and six codes. FBLEND3 comes to
    // nine, and the cut drops the last code, which it does not need because rgb and alpha share
    // their second factor.
    arguments.resize(8, index(1));
    ValueNodeMap values;
    IrIntrinInstruction* instruction = makeCall(c.builtin, color, arguments);
    EXPECT_INTERNAL_ERROR(lowering->lowerBuiltinCall(*graph(), instruction, values, *table));
  }
  // A code that is not a constant.
  ValueNodeMap values;
  // The operation code comes from computed(), so there is no number to fold into the node, and the
  // lowering raises.
  IrIntrinInstruction* instruction = makeCall(
      BUILTIN_FBLEND, color,
      {computed(color), computed(color), computed(i32(1)), index(1), index(1), index(1), index(1),
       index(1)});
  EXPECT_INTERNAL_ERROR(lowering->lowerBuiltinCall(*graph(), instruction, values, *table));
}

TEST_F(TargetBuiltinLoweringTest, RegistersConversionsAndSamplerSetUp) {
  // The conversion's types come from the IR types: a short argument, a float3 result.
  EXPECT_EQ(call(BUILTIN_PIXEL_X, vec(IrScalarKind::UINT16, 1), {}),
            "result %2\n"
            "%2 = read 'inTileX'() : i16\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // The float3 result is held in a four-lane node type, and the mask xyz- leaves the fourth lane
  // unwritten. The INT16 argument selects the signed conversion from v4i16, although the
  // built-in's name speaks of U8.
  EXPECT_EQ(call(BUILTIN_U8TOFLT_SCL, f32(3), {computed(vec(IrScalarKind::INT16, 4))}),
            "result %2\n"
            "%2 = convSintFlt.norm (v4i16 -> v4f32)(%3 xyzw, _) : v4f32.xyz-\n"
            "%3 = read reg 0(%0) : v4i16, ch\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // The dimension and the constant index become fields of the node, which therefore has no inputs
  // and leaves the sampler load out of the graph.
  EXPECT_EQ(call(BUILTIN_GETTEXCTRLWORD, i32(1), {samplerAccess(SamplerDimension::DIM_2D), index(2)}),
            "result %2\n"
            "%2 = LoadTexCtrlWordComponent 2D index:2() : i32\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // The four words become the node's inputs in argument order, so swapping two of them would
  // change the sampler.
  EXPECT_EQ(call(BUILTIN_CREATESAMPLERCUBE, IrSamplerType::get(SamplerDimension::CUBE),
                 {computed(i32(1)), computed(i32(1)), computed(i32(1)), computed(i32(1))}),
            "result %2\n"
            "%2 = KestMakeSamplerNode(%3, %4, %5, %6) : sampler\n"
            "%3 = read reg 4(%0) : i32, ch\n"
            "%4 = read reg 8(%0) : i32, ch\n"
            "%5 = read reg 12(%0) : i32, ch\n"
            "%6 = read reg 16(%0) : i32, ch\n");
}

TEST_F(TargetBuiltinLoweringTest, SampleInfoLodReadTakesTheLevelFromTheCoordinatesW) {
  // The words come first among the arguments but last among the node's inputs, behind the
  // coordinate. The level is moved from lane w into lane x by %8, so a coordinate of (0.5, 0.5, 0,
  // 3) asks for level 3.
  EXPECT_EQ(call(BUILTIN_TEX2DLOD_SINF, vec(IrScalarKind::UINT8, 4),
                 {computed(i32(1)), computed(i32(1)), computed(i32(1)), computed(i32(1)),
                  computed(f32(4))}),
            "result %2\n"
            "%2 = SmpReplace.sinf2D coord:f32(%7 c, _ p.x, %8 l, _ g, _ g, %3, %4, %5, %6) : v4i8\n"
            "%3 = read reg 0(%0) : i32, ch\n"
            "%4 = read reg 4(%0) : i32, ch\n"
            "%5 = read reg 8(%0) : i32, ch\n"
            "%6 = read reg 12(%0) : i32, ch\n"
            "%7 = read reg 16(%0) : v4f32, ch\n"
            "%8 = VMov(%7 v4f32.wwww, _) : v4f32.x---\n");
}

TEST_F(TargetBuiltinLoweringTest, EightSampleIntegerRawReadOfFloat4s) {
  // 2 x (16 + 2) outputs: samples 4 to 7 from output 18, extra words 16, 17, 34 and 35.
  IrType* result = IrArrayType::get(8, f32(4));
  // Component c of sample s is output 4s + c for the first four samples and 4(s - 4) + c + 18 for
  // the others: z of sample 5 is 4 + 2 + 18 = 24. The samples and the extra words are bundled
  // separately, as %8 and %17, and the result %20 joins the two.
  EXPECT_EQ(call(BUILTIN_TEX2D_IRSD, result, {samplerAccess(SamplerDimension::DIM_2D), computed(f32(4))}),
            "result %20\n"
            "%2 = LoadTexCtrlWordComponent 2D index:0() : i32\n"
            "%3 = LoadTexCtrlWordComponent 2D index:1() : i32\n"
            "%4 = LoadTexCtrlWordComponent 2D index:2() : i32\n"
            "%5 = LoadTexCtrlWordComponent 2D index:3() : i32\n"
            "%6 = Smp.irsd2D coord:f32(%7 c, _ p.x, _ l, _ g, _ g, %2, %3, %4, %5) : f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, v2f16, v2f16, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32, v2f16, v2f16\n"
            "%7 = read reg 0(%0) : v4f32, ch\n"
            "%8 = bundle(%9, %10, %11, %12, %13, %14, %15, %16) : ch\n"
            "%9 = PackVec(%6, %6.1, %6.2, %6.3) : v4f32\n"
            "%10 = PackVec(%6.4, %6.5, %6.6, %6.7) : v4f32\n"
            "%11 = PackVec(%6.8, %6.9, %6.10, %6.11) : v4f32\n"
            "%12 = PackVec(%6.12, %6.13, %6.14, %6.15) : v4f32\n"
            "%13 = PackVec(%6.18, %6.19, %6.20, %6.21) : v4f32\n"
            "%14 = PackVec(%6.22, %6.23, %6.24, %6.25) : v4f32\n"
            "%15 = PackVec(%6.26, %6.27, %6.28, %6.29) : v4f32\n"
            "%16 = PackVec(%6.30, %6.31, %6.32, %6.33) : v4f32\n"
            "%17 = bundle(%18, %19) : ch\n"
            "%18 = PackVec(%6.16, %6.17, _, _) : v4f16\n"
            "%19 = PackVec(%6.34, %6.35, _, _) : v4f16\n"
            "%20 = bundle(%8, %17) : ch\n");
}

TEST_F(TargetBuiltinLoweringTest, RawReadsOfWordsAndShorts) {
  // Sample s takes outputs 2s and 2s + 1. Each is first spread over all lanes, then a masked move
  // writes only y from the second and lets the first show through elsewhere. For sample 1, x comes
  // from %6.2 and y from %6.3, while z and w merely repeat x.
  EXPECT_EQ(call(BUILTIN_TEX2D_RSD, IrArrayType::get(4, i32(2)),
                 {samplerAccess(SamplerDimension::DIM_2D), computed(f32(4))}),
            "result %8\n"
            "%2 = LoadTexCtrlWordComponent 2D index:0() : i32\n"
            "%3 = LoadTexCtrlWordComponent 2D index:1() : i32\n"
            "%4 = LoadTexCtrlWordComponent 2D index:2() : i32\n"
            "%5 = LoadTexCtrlWordComponent 2D index:3() : i32\n"
            "%6 = Smp.rsd2D coord:f32(%7 c, _ p.x, _ l, _ g, _ g, %2, %3, %4, %5) : i32, i32, i32, i32, i32, i32, i32, i32\n"
            "%7 = read reg 0(%0) : v4f32, ch\n"
            "%8 = bundle(%11, %14, %17, %20) : ch\n"
            "%9 = iMov(%6 xxxx, _) : v4i32.xyzw\n"
            "%10 = iMov(%6.1 xxxx, _) : v4i32.xyzw\n"
            "%11 = iMov(%10 xyzw, %9) : v4i32.-y--\n"
            "%12 = iMov(%6.2 xxxx, _) : v4i32.xyzw\n"
            "%13 = iMov(%6.3 xxxx, _) : v4i32.xyzw\n"
            "%14 = iMov(%13 xyzw, %12) : v4i32.-y--\n"
            "%15 = iMov(%6.4 xxxx, _) : v4i32.xyzw\n"
            "%16 = iMov(%6.5 xxxx, _) : v4i32.xyzw\n"
            "%17 = iMov(%16 xyzw, %15) : v4i32.-y--\n"
            "%18 = iMov(%6.6 xxxx, _) : v4i32.xyzw\n"
            "%19 = iMov(%6.7 xxxx, _) : v4i32.xyzw\n"
            "%20 = iMov(%19 xyzw, %18) : v4i32.-y--\n");
  g->release();
  destroyObject(g);
  g = makeObject<NodeGraphBuilder>();
  // Each output holds two shorts, so a sample needs two outputs. The first passes through as lanes
  // x and y, and the masked move puts x and y of the second into z and w. The two further float4
  // arguments become the gradient inputs and turn the read into SmpGrad.
  EXPECT_EQ(call(BUILTIN_TEXCUBE_RSD, IrArrayType::get(4, vec(IrScalarKind::UINT16, 3)),
                 {samplerAccess(SamplerDimension::CUBE), computed(f32(4)), computed(f32(4)),
                  computed(f32(4))}),
            "result %10\n"
            "%2 = LoadTexCtrlWordComponent cube index:0() : i32\n"
            "%3 = LoadTexCtrlWordComponent cube index:1() : i32\n"
            "%4 = LoadTexCtrlWordComponent cube index:2() : i32\n"
            "%5 = LoadTexCtrlWordComponent cube index:3() : i32\n"
            "%6 = SmpGrad.rsdCUBE coord:f32(%7 c, _ p.x, _ l, %8 g, %9 g, %2, %3, %4, %5) : v2i16, v2i16, v2i16, v2i16, v2i16, v2i16, v2i16, v2i16\n"
            "%7 = read reg 4(%0) : v4f32, ch\n"
            "%8 = read reg 8(%0) : v4f32, ch\n"
            "%9 = read reg 12(%0) : v4f32, ch\n"
            "%10 = bundle(%11, %12, %13, %14) : ch\n"
            "%11 = iMov(%6.1 xyxy, %6) : v4i16.--zw\n"
            "%12 = iMov(%6.3 xyxy, %6.2) : v4i16.--zw\n"
            "%13 = iMov(%6.5 xyxy, %6.4) : v4i16.--zw\n"
            "%14 = iMov(%6.7 xyxy, %6.6) : v4i16.--zw\n");
}

TEST_F(TargetBuiltinLoweringTest, CallsThatCannotBeLowered) {
  struct Case {
    const char* title;
    // Building is put off until the loop, so each instruction is made under its own trace title.
    std::function<IrIntrinInstruction*()> build;
  };
  // The sample-info row has one argument more than the four words and a coordinate that this read
  // takes. The last two rows keep valid arguments and differ only in the result type: its
  // components may not be doubles, and five samples match neither the four nor the eight the raw
  // reads above return.
  const Case cases[] = {
      {"MIN", [&] { return makeCall(BUILTIN_MIN, f32(4), {computed(f32(4)), computed(f32(4))}); }},
      {"expression barrier",
       [&] { return makeCall(BUILTIN_EXPR_OPT_BARRIER, f32(4), {computed(f32(4))}); }},
      {"sinf read with 6 arguments",
       [&] {
         return makeCall(BUILTIN_TEX2D_SINF, i32(1),
                         {computed(i32(1)), computed(i32(1)), computed(i32(1)), computed(i32(1)),
                          computed(f32(4)), computed(f32(4))});
       }},
      {"control word of a value that is no memory access",
       [&] { return makeCall(BUILTIN_GETTEXCTRLWORD, i32(1), {computed(i32(1)), index(0)}); }},
      {"raw read of doubles",
       [&] {
         return makeCall(BUILTIN_TEX2D_RSD, IrArrayType::get(4, vec(IrScalarKind::FP64, 2)),
                         {samplerAccess(SamplerDimension::DIM_2D), computed(f32(4))});
       }},
      {"raw read of five samples",
       [&] {
         return makeCall(BUILTIN_TEX2D_RSD, IrArrayType::get(5, f32(4)),
                         {samplerAccess(SamplerDimension::DIM_2D), computed(f32(4))});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Built before the assertion, so an error in making the instruction cannot pass for the
    // expected one from the lowering.
    IrIntrinInstruction* instruction = c.build();
    ValueNodeMap values;
    EXPECT_INTERNAL_ERROR(lowering->lowerBuiltinCall(*graph(), instruction, values, *table));
  }
}

}  // namespace
}  // namespace vorna::testing
