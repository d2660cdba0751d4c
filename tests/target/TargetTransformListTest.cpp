// The code generator's target transform list: its rows, their conditions and ids, the
// registry of placeholder rows, and what each placeholder refuses to let through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ir/IrModule.h"
#include "nodes/NodeTransform.h"
#include "nodes/TransformOptions.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/OutputStream.h"
#include "support/UniformBindingResources.h"
#include "target/TargetAluNodes.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetTransformList.h"
#include "target/TargetTransformPlaceholder.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Builds the target transform list over a small hand-made node graph and checks which rows it
// holds, how they rewrite the graph and what the placeholder rows refuse. The list works on the
// base fixture's graph and on the options held here, so both must exist before build() runs and
// must outlast the list. Tests of a rewrite hook their nodes to the exit chain, run the list and
// compare the whole dump, node numbers included. The probe tests further down leave the list out
// and give each probe a graph of its own.
class TargetTransformListTest : public NodeGraphTest {
protected:
  void SetUp() override {
    NodeGraphTest::SetUp();
    options = makeUnique<TransformOptions>();
  }
  void TearDown() override {
    // The list was created over the graph and the options, so it goes first, then the options, and
    // the base fixture is torn down last.
    list = nullptr;
    options = nullptr;
    NodeGraphTest::TearDown();
  }

  // Each call puts a new list in the member, so a reference from an earlier call must not be used
  // after the next one. The graph is not renewed: a second list starts from whatever the first
  // one's run() left behind. Settings not named here, such as properties, keep their defaults.
  TransformList& build(std::uint32_t level, bool fastInt = false, bool retry = false) {
    TransformList::create(list, *graph(), *options);
    TargetTransformSettings settings;
    settings.optimizationLevel = level;
    settings.fastInt = fastInt;
    settings.retry = retry;
    appendTargetTransforms(*list, settings);
    return *list;
  }

  // The keys of the list, blank-separated.
  std::string keys() const {
    std::string text;
    for (const NodeTransformRef& transform : list->getTransforms()) {
      if (!text.empty()) text += ' ';
      text += transform->getKey();
    }
    return text;
  }

  UniquePtr<TransformOptions> options;
  TransformListRef list;
};

// The printout is one line per row: a number counted from one, the display name, the key in
// brackets and the id. Ids are computed from the display name, so renaming a row changes its id
// and breaks code that switches the row off by the old name. Rows 9 and 14 have the same name and
// therefore the same id.
TEST_F(TargetTransformListTest, RegistryPrintsEveryRowWithItsIdAndOwner) {
  StringOutputStream stream;
  printTargetTransformRegistry(stream);
  EXPECT_EQ(std::string(stream.str()),
            "1 select normalized packs [normpacks] 0xB69A3DD2\n"
            "2 lower FLR to FRC/SUB [lowerflrtofrcsub] 0xBF4AF059\n"
            "3 coalesce static memory offsets [coalescestaticmemoffsets] 0x79F30FB6\n"
            "4 fast int conversion (t) [fastint] 0x8C64620A\n"
            "5 emit performance warnings (t) [emitperfwarnings] 0xD864C415\n"
            "6 lower conversions (t) [lowerconversions] 0x5DA9BA34\n"
            "7 lower integer conversions [integerconvs] 0x8E507F9A\n"
            "8 legalize bitwiseops (t) [legalisebitwise] 0x5F934063\n"
            "9 select MAD [selectmad] 0xCC9ED0A4\n"
            "10 narrow immediates [narrowimmediates] 0x5F944D94\n"
            "11 lower types (t) [lowertypes] 0x432F68FF\n"
            "12 select uniform mem loads/stores (t) [selectuniformmemloadstores] 0x45C1F2FF\n"
            "13 fold load store offset (t) [foldloadstoreoffset] 0x203E68DE\n"
            "14 select MAD [selectmad] 0xCC9ED0A4\n"
            "15 legalize mem access (t) [legalisememaccess] 0x55F53CEE\n"
            "16 mad folding (t) [madfolding] 0x840158C6\n"
            "17 optimize load offsets (t) [optimizeloadoffsets] 0xA3FA79BF\n"
            "18 group loads (t) [grouploads] 0x945F70D9\n"
            "19 f16 texcoord selection (t) [f16texcoordselection] 0x5DFF5ACE\n"
            "20 remove redundant MOVs [removeredundantmovs] 0x7B06F906\n"
            "21 select IMAE (t) [selectimae] 0x68065E47\n"
            "22 select instructions (t) [selectinstructions] 0x7F515E64\n"
            "23 optimize IMAE (t) [optimizeimae] 0x3E8AC7CF\n"
            "24 expand const load (t) [expandconstload] 0x476BE68C\n"
            "25 optimize register bandwidth (t) [optimizeregisterbandwidth] 0x3084B407\n"
            "26 generate special swizzle nodes (t) [generatespecialswizzlenodes] 0x4FDB941A\n"
            "27 optimize output register write (t) [optimizeoutputregisterwrite] 0x90946F94\n"
            "28 optimize bitwise operations (t) [kestoptimizebitwiseops] 0x045DF0EB\n"
            "29 optimize f16 instructions (t) [optimizef16] 0xCEDE643E\n"
            "30 eliminate dead node [dce] 0x192079B9\n"
            "31 remove aliases (t) [removealiases] 0xC9F83D3E\n"
            "32 optimize vector unpack (t) [optimizevectorunpack] 0xA0AF9F15\n"
            "33 optimize reg alias (t) [kestoptimizeregalias] 0xBE7111D4\n"
            "34 legalize pass-thru [legalizepassthru] 0xABBC8496\n"
            "35 legalize memory loads (t) [legalizememloads] 0x63736BBB\n");
}

// Checks the conditions on the rows by counting them. A wrong condition shows up here as a count
// that is off, while the order of the rows is left to the next test.
TEST_F(TargetTransformListTest, RowCountsFollowLevelFastIntAndRetry) {
  struct Case {
    std::uint32_t level;
    bool fastInt;
    bool retry;
    std::uint32_t count;
  };
  // Without fastInt the levels give 21, 22, 28, 34 and 34 rows, and fastInt adds one wherever it
  // is set. Retry takes one row away at levels 3 and 4 but none at levels 0 and 2: level 2 with
  // both switches has 28 + 1 = 29 rows. Level 4 with fastInt and no retry is the full table of 35.
  const Case cases[] = {
      {0, false, false, 21}, {0, true, false, 22}, {1, false, false, 22}, {1, true, false, 23},
      {2, false, false, 28}, {2, true, true, 29},  {3, false, false, 34}, {3, false, true, 33},
      {4, false, false, 34}, {4, false, true, 33}, {4, true, false, 35},  {0, false, true, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " fastint " << c.fastInt
                                      << " retry " << c.retry);
    EXPECT_EQ(build(c.level, c.fastInt, c.retry).size(), c.count);
  }
}

// Order matters because each row works on what the rows before it left in the graph. Level 2 has
// the 21 rows of level 0 plus seven more, set in between at their table places: selectmad twice,
// narrowimmediates, f16texcoordselection, removeredundantmovs, generatespecialswizzlenodes and
// dce. That makes the 28 of the count test.
TEST_F(TargetTransformListTest, RowsComeInTableOrder) {
  build(0);
  EXPECT_EQ(keys(),
            "normpacks lowerflrtofrcsub coalescestaticmemoffsets emitperfwarnings lowerconversions "
            "integerconvs legalisebitwise lowertypes selectuniformmemloadstores "
            "foldloadstoreoffset legalisememaccess madfolding optimizeloadoffsets selectimae "
            "selectinstructions optimizeimae expandconstload optimizeregisterbandwidth "
            "removealiases legalizepassthru legalizememloads");
  build(2);
  EXPECT_EQ(keys(),
            "normpacks lowerflrtofrcsub coalescestaticmemoffsets emitperfwarnings lowerconversions "
            "integerconvs legalisebitwise selectmad narrowimmediates lowertypes "
            "selectuniformmemloadstores foldloadstoreoffset selectmad legalisememaccess "
            "madfolding optimizeloadoffsets f16texcoordselection removeredundantmovs selectimae "
            "selectinstructions optimizeimae expandconstload optimizeregisterbandwidth "
            "generatespecialswizzlenodes dce removealiases legalizepassthru legalizememloads");
}

// An id is the handle by which a row is disabled, so two rows with one id can only be switched
// together. The two rows stand on either side of type lowering.
TEST_F(TargetTransformListTest, BothSelectMadRowsShareOneIdAndOneSwitch) {
  TransformList& rows = build(2);
  std::string positions;
  // Positions in the built list start at zero and skip absent rows. Table rows 9 and 14 lose one
  // for the zero base and one for the missing fastint row, which gives 7 and 12. Each number is
  // followed by a blank, hence the trailing blank in the expected text.
  for (std::uint32_t i = 0; i < rows.size(); ++i)
    if (rows.getTransform(i)->getId() == 0xCC9ED0A4u) positions += std::to_string(i) + ' ';
  EXPECT_EQ(positions, "7 12 ");
  // Rows 7 and 34 keep the framework's names, without the target's suffix.
  EXPECT_EQ(getTransformNameId(getTargetTransformRow(11).displayName), 0x432F68FFu);
  EXPECT_STREQ(getTargetTransformRow(7).displayName, "lower integer conversions");
  EXPECT_STREQ(getTargetTransformRow(34).displayName, "legalize pass-thru");
  // Table rows are numbered from one to 35, unlike list positions, so zero and 36 are the first
  // numbers outside on each side.
  EXPECT_INTERNAL_ERROR(getTargetTransformRow(0));
  EXPECT_INTERNAL_ERROR(getTargetTransformRow(36));
}

// Wiring the entry chain straight to the exit gives the smallest complete graph. No row may raise
// an error on it or report failure.
TEST_F(TargetTransformListTest, PlaceholdersPassAGraphWithNothingToRewrite) {
  g->exit()->setChainInput(g->entryChain());
  // fastInt is on so that levels 3 and 4 build all 35 rows, and retry stays off because it would
  // drop one there. The same graph serves all five lists.
  for (std::uint32_t level = 0; level <= 4; ++level) EXPECT_TRUE(build(level, true).run());
}

TEST_F(TargetTransformListTest, TypeAndAliasRowsRewriteThroughTheList) {
  // A four-word register copy is split into words, and an alias becomes a register alias.
  ReadRegNode* words = g->reg(T::V4I32, 4);
  // The write takes the chain of the read, and after the split that order has to survive. In the
  // dump %15 joins the chains of the four reads of registers 4 to 7, each of the writes to
  // registers 0 to 3 waits on %15, and %16 joins the writes.
  WriteRegNode* copy =
      g->with(WriteRegNode::create(graph(), 0), {words, words->getChainOutput()});
  ReadRegNode* word = g->reg(T::I32, 8);
  AliasNode* bytes = g->with(AliasNode::create(graph(), T::V4I8, SourceLocation()), {word});
  // Chaining this write after the copy and leading the exit to it ties both halves of the test
  // into one graph. In the dump it waits on %16, the joined writes, instead of the single write it
  // was given, and its value is the register alias %17.
  WriteRegNode* last = g->with(WriteRegNode::create(graph(), 8), {bytes, copy->getChainOutput()});
  g->exit()->setChainInput(last->getChainOutput());
  EXPECT_TRUE(build(0).run());
  EXPECT_EQ(g->dumpBody(),
            "%4 = read reg 8(%0) : i32, ch\n"
            "%6 = write reg 8(%17, %16) : ch\n"
            "%7 = read reg 4(%0) : i32, ch\n"
            "%8 = read reg 5(%0) : i32, ch\n"
            "%9 = read reg 6(%0) : i32, ch\n"
            "%10 = read reg 7(%0) : i32, ch\n"
            "%11 = write reg 0(%7, %15) : ch\n"
            "%12 = write reg 1(%8, %15) : ch\n"
            "%13 = write reg 2(%9, %15) : ch\n"
            "%14 = write reg 3(%10, %15) : ch\n"
            "%15 = multi(%7.1, %8.1, %9.1, %10.1) : ch\n"
            "%16 = multi(%11, %12, %13, %14) : ch\n"
            "%17 = RegAlias(%4) : v4i8\n");
}

// Floor is rewritten as x minus its fraction: %7 is VFrc of x and %8 adds x and the negated %7.
// For 2.75 that is 2.75 - 0.75 = 2, and for -2.25 the fraction is 0.75, so the result is -3.
TEST_F(TargetTransformListTest, AFloorReachesSelectionAsFractionAndSubtraction) {
  ReadRegNode* x = g->reg(T::V4F32, 1);
  UnaryNode* floor = g->unary(NodeOp::FFLR, T::V4F32, x);
  WriteRegNode* first = g->with(WriteRegNode::create(graph(), 0), {floor, x->getChainOutput()});
  g->exit()->setChainInput(first->getChainOutput());
  EXPECT_TRUE(build(0).run());
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%4 = write reg 0(%8, %2.1) : ch\n"
            "%7 = VFrc(%2 v4f32.xyzw, %2 v4f32.xyzw, _) : v4f32.xyzw\n"
            "%8 = VAdd(%2 v4f32.xyzw, %7 -v4f32.xyzw, _) : v4f32.xyzw\n");
}

TEST_F(TargetTransformListTest, UniformInMemoryIsSelectedAndDisplacedThroughTheList) {
  // One word of a buffer in memory: selected at (16 | 0x10000), then moved up a word by
  // the last row; type lowering made the value a v4f32 first.
  UniformBindingResources resources;
  IrGlobalConstant* u =
      resources.addUniform(module(), 2, 0, 16, IrVectorType::get(IrScalarKind::FP32, 1));
  // The immediate gets its own statement because C++ leaves the evaluation order of function
  // arguments open. Made inside the call below, it could be numbered before or after the load, and
  // the dump compares node numbers.
  auto* imm = g->intImm(T::I32, {0});
  LoadUniform* load = g->with(LoadUniform::create(graph(), T::F32, u, 0, 4), {imm, g->entryChain()});
  WriteRegNode* use = g->with(WriteRegNode::create(graph(), 0), {load, g->entryChain()});
  g->exit()->setChainInput(use->getChainOutput());
  // The list is put together by hand here because build() has no way to pass properties, and the
  // uniform was registered in these resources. The remaining settings keep their defaults.
  TransformList::create(list, *graph(), *options);
  TargetTransformSettings settings;
  settings.properties = &resources;
  appendTargetTransforms(*list, settings);
  // The address ends as 16 | 0x10000 = 0x10010, plus four bytes for the word, which is the 0x10014
  // of %10. The fetch yields a single f32, and PackVec puts it in the first lane of the v4f32 that
  // type lowering asked for.
  EXPECT_TRUE(list->run());
  EXPECT_EQ(g->dumpBody(),
            "%4 = write reg 0(%9, %0) : ch\n"
            "%7 = read 'constantBuffer0EA'() : i32\n"
            "%8 = Ldad.fetch1(%7, %10, %0) : f32\n"
            "%9 = PackVec(%8, _, _, _) : v4f32\n"
            "%10 = imm: 0x10014() : i32\n");
}

// Four byte shifts become one word shift and a mask. Shifting the word left by 3 pushes the top
// three bits of each byte into the byte above, and 0xF8 in each byte clears them: a low byte of
// 0x81 becomes 0x408, whose 0x4 lands in the second byte and is masked off, leaving 0x08. The
// aliases %15 and %14 only change the type on the way in and out. The old immediate %3 still
// prints although no printed node reads it; a level 0 list has no dce row.
TEST_F(TargetTransformListTest, APackedShiftReachesSelectionAsAWordShiftAndMask) {
  ReadRegNode* x = g->reg(T::V4I8, 1);
  auto* imm = g->intImm(T::V4I8, {3});
  BitwiseNode* shift = g->with(BitwiseNode::create(graph(), NodeOp::ISHL, T::V4I8), {x, imm});
  WriteRegNode* write = g->with(WriteRegNode::create(graph(), 0), {shift, x->getChainOutput()});
  g->exit()->setChainInput(write->getChainOutput());
  EXPECT_TRUE(build(0).run());
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : v4i8, ch\n"
            "%3 = imm: 0x3 0x3 0x3 0x3() : v4i8\n"
            "%5 = write reg 0(%14, %2.1) : ch\n"
            "%7 = imm: 0x3() : i32\n"
            "%9 = imm: 0xF8F8F8F8() : i32\n"
            "%12 = Shl(%15, %7) : i32\n"
            "%13 = And(%12, %9) : i32\n"
            "%14 = RegAlias(%13) : v4i8\n"
            "%15 = RegAlias(%2) : i32\n");
}

// The integer is made positive, converted as two unsigned halves and given its sign back. With s =
// x >> 31, the magnitude is (x + s) ^ s, where the Ima32 pair does the addition as a multiply by
// one. For x = -65541 that is 65541, with halves 1 and 5; VMad makes 1 * 65536 + 5, and Or puts in
// the sign bit that %21 kept from x. The halves must be read as unsigned, since 0x80000000 is its
// own magnitude and has its top bit set.
TEST_F(TargetTransformListTest, ASignedIntegerReachesSelectionAsTwoHalvesAndASign) {
  ReadRegNode* x = g->reg(T::I32, 1);
  ConvertNode* conversion =
      g->with(ConvertNode::create(graph(), NodeOp::CONV_SINT_FLT, T::I32, T::F32), {x});
  WriteRegNode* write =
      g->with(WriteRegNode::create(graph(), 0), {conversion, x->getChainOutput()});
  g->exit()->setChainInput(write->getChainOutput());
  // The warning row needs a diagnostics engine this fixture does not make.
  options->disableTransform(getTransformNameId("emit performance warnings (t)"));
  EXPECT_TRUE(build(0).run());
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : i32, ch\n"
            "%4 = write reg 0(%31, %2.1) : ch\n"
            "%5 = imm: 65536.0 65536.0 65536.0 65536.0() : v4f32\n"
            "%6 = imm: 0x80000000() : i32\n"
            "%7 = imm: 0x1F() : i32\n"
            "%21 = And(%2, %6) : i32\n"
            "%22 = Asr(%2, %7) : i32\n"
            "%23 = imm: 0x1() : i32\n"
            "%24 = Ima32.step1 usgn(%23, %2, %22) : i32\n"
            "%25 = Ima32.step2 usgn(%23, %2, %24) : i32\n"
            "%26 = Xor(%25, %22) : i32\n"
            "%27 = VPck src:usgn dst:sgn(%38 i16.xxxx, _) : v4f32.x---\n"
            "%28 = VPck src:usgn dst:sgn(%38 i16.yyyy, _) : v4f32.x---\n"
            "%29 = VMad(%28 v4f32.xyzw, %5 v4f32.xyzw, %27 v4f32.xyzw, _) : v4f32.x---\n"
            "%30 = Or(%37, %21) : i32\n"
            "%31 = VMov(%33 v4f32.xxxx, _) : v4f32.x---\n"
            "%32 = RegAlias(%30) : v4f32\n"
            "%33 = PackVec(%32, %35, %35, %35) : v4f32\n"
            "%34 = imm: 0x0() : i32\n"
            "%35 = RegAlias(%34) : v4f32\n"
            "%36 = UnpackVec(%29 x) : v4f32\n"
            "%37 = RegAlias(%36) : i32\n"
            "%38 = RegAlias(%26) : v2i16\n");
}

TEST_F(TargetTransformListTest, PlaceholderFailsLoudOnWhatItsRowMustRewrite) {
  // Every probing row of the list is built now; a stand-in made as an unbuilt row would be
  // still fails on what it must rewrite and lets other graphs through.
  MemLoadNode* load = MemLoadNode::create(graph(), NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4);
  g->with(load, {g->intImm(T::I32, {0}), g->entryChain()});
  // The exit is never wired up in this test, so the probe has to find the load among the nodes of
  // the graph without following the exit chain.
  g->with(WriteRegNode::create(graph(), 0), {load, g->entryChain()});
  NodeTransformRef probing;
  PlaceholderTransform::create(probing, "legalize mem access (t)", "legalisememaccess", "W61",
                               PlaceholderProbe::UNLEGALISED_MEMORY);
  EXPECT_INTERNAL_ERROR(probing->run(*graph()));
  NodeTransformRef optimising;
  PlaceholderTransform::create(optimising, "select MAD", "selectmad", "W74",
                               PlaceholderProbe::NONE);
  EXPECT_TRUE(optimising->run(*graph()));
}

// One probe's find and near miss, each over its own graph.
struct ProbeCase {
  // Goes into the failure trace, as the cases share one loop and one set of expectations.
  const char* title;
  PlaceholderProbe probe;
  // Builds the graph and returns the node the probe must find, or null when none.
  std::function<Node*(NodeGraphBuilder&, IrModule*)> build;
};

class PlaceholderProbeTest : public NodeGraphTest {};

// The storage class decides which probe reacts: the cases use 2 for a uniform in memory and 0 for
// one in registers. The variable itself is the same four-lane float in both.
IrGlobalConstant* uniform(IrModule* module, std::uint32_t storageClass) {
  IrConstantBuffer* buffer = IrConstantBuffer::create(module, 0, storageClass, 1, 0, 1);
  return IrGlobalConstant::create(buffer, IrPointerType::get(IrVectorType::get(IrScalarKind::FP32, 4), 1, 0),
                                  "u", SourceLocation());
}

// The input is a register read of the source type, so the conversion is the one node in the graph
// that a conversion probe could find.
Node* convert(NodeGraphBuilder& g, NodeOpcode opcode, T source, T result) {
  ConvertNode* node = ConvertNode::create(g.graph(), opcode, source, result);
  node->setInput(0, g.reg(source, 1));
  return node;
}

// The offset goes in as an immediate input of the node. That lets a case choose between zero,
// which needs no scaling, and a nonzero offset, which does for a uniform in registers.
Node* loadUniform(NodeGraphBuilder& g, IrGlobalConstant* variable, T type, std::int64_t offset) {
  LoadUniform* load = LoadUniform::create(g.graph(), type, variable, 0, 16);
  return g.with(load, {g.intImm(T::I32, {offset}), g.entryChain()});
}

// Most probes get a pair of cases: a graph with the construct and a near miss that differs in as
// little as an opcode, a type or a lane count. The near miss guards against a probe that is too
// broad, which would make a placeholder refuse graphs its row has no need to change.
TEST_F(PlaceholderProbeTest, EachProbeFindsItsConstructAndNothingElse) {
  using P = PlaceholderProbe;
  using B = NodeGraphBuilder;
  const ProbeCase cases[] = {
      {"floor", P::FLOOR, [](B& g, IrModule*) -> Node* {
         return g.unary(NodeOp::FFLR, T::V4F32, g.reg(T::V4F32, 1));
       }},
      {"fraction is no floor", P::FLOOR, [](B& g, IrModule*) -> Node* {
         // The fraction is what floor lowering itself produces, so a probe that also caught FFRC
         // would refuse the output of a finished lowering.
         g.unary(NodeOp::FFRC, T::V4F32, g.reg(T::V4F32, 1));
         return nullptr;
       }},
      {"f32 to i32 is slow", P::SLOW_CONVERSION, [](B& g, IrModule*) {
         return convert(g, NodeOp::CONV_FLT_SINT, T::F32, T::I32);
       }},
      {"u32 to f32 is slow", P::SLOW_CONVERSION, [](B& g, IrModule*) {
         return convert(g, NodeOp::CONV_UINT_FLT, T::V4I32, T::V4F32);
       }},
      {"f16 to i32 is not", P::SLOW_CONVERSION, [](B& g, IrModule*) -> Node* {
         // The same conversion is used again below, where FLOAT_INT_CONVERSION must find it. The
         // two probes divide the work: f32 to i32 belongs to the slow ones, f16 to i32 to the
         // lowered ones.
         convert(g, NodeOp::CONV_FLT_SINT, T::F16, T::I32);
         return nullptr;
       }},
      {"f16 to i32 is lowered", P::FLOAT_INT_CONVERSION, [](B& g, IrModule*) {
         return convert(g, NodeOp::CONV_FLT_SINT, T::F16, T::I32);
       }},
      {"i32 to f32 is lowered", P::FLOAT_INT_CONVERSION, [](B& g, IrModule*) {
         return convert(g, NodeOp::CONV_SINT_FLT, T::I32, T::F32);
       }},
      {"f32 to i32 stays", P::FLOAT_INT_CONVERSION, [](B& g, IrModule*) -> Node* {
         convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I32);
         return nullptr;
       }},
      {"i16 to i32 is lowered", P::INT_INT_CONVERSION, [](B& g, IrModule*) {
         return convert(g, NodeOp::CONV_SINT_SINT, T::I16, T::I32);
       }},
      {"i8 to i16 stays", P::INT_INT_CONVERSION, [](B& g, IrModule*) -> Node* {
         // Only the widening to a full word counts: i16 to i32 is found above, while i8 to i16 is
         // left alone.
         convert(g, NodeOp::CONV_UINT_UINT, T::V4I8, T::V4I16);
         return nullptr;
       }},
      {"packed byte shift", P::PACKED_SHIFT, [](B& g, IrModule*) -> Node* {
         auto* reg1 = g.reg(T::V4I8, 1);
         auto* imm = g.intImm(T::V4I8, {1});
         return g.with(BitwiseNode::create(g.graph(), NodeOp::ISHL, T::V4I8), {reg1, imm});
       }},
      {"word shift", P::PACKED_SHIFT, [](B& g, IrModule*) -> Node* {
         auto* reg1 = g.reg(T::I32, 1);
         auto* imm = g.intImm(T::I32, {1});
         g.with(BitwiseNode::create(g.graph(), NodeOp::ISRA, T::I32), {reg1, imm});
         return nullptr;
       }},
      {"scalar float", P::UNLOWERED_TYPE, [](B& g, IrModule*) -> Node* {
         // The permitted v4f32 read comes first, so the probe has to pass over it and return the
         // scalar read, not just the first node it meets.
         g.reg(T::V4F32, 1);
         return g.reg(T::F32, 2);
       }},
      {"register types", P::UNLOWERED_TYPE, [](B& g, IrModule*) -> Node* {
         g.reg(T::V4F32, 1);
         g.reg(T::V2I16, 2);
         g.reg(T::I32, 3);
         return nullptr;
       }},
      {"uniform in memory", P::UNIFORM_IN_MEMORY, [](B& g, IrModule* m) {
         return loadUniform(g, uniform(m, 2), T::V4F32, 0);
       }},
      {"uniform in registers", P::UNIFORM_IN_MEMORY, [](B& g, IrModule* m) -> Node* {
         loadUniform(g, uniform(m, 0), T::V4F32, 0);
         return nullptr;
       }},
      {"thread-mem load", P::UNLEGALISED_MEMORY, [](B& g, IrModule*) -> Node* {
         MemLoadNode* load = MemLoadNode::create(g.graph(), NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4);
         return g.with(load, {g.intImm(T::I32, {0}), g.entryChain()});
       }},
      {"uniform offset to scale", P::UNLEGALISED_MEMORY, [](B& g, IrModule* m) {
         // This uniform is in registers and is reported only because its offset is not zero. The
         // next case loads the same kind of uniform at offset zero and expects nothing.
         return loadUniform(g, uniform(m, 0), T::V4F32, 16);
       }},
      {"shared-mem load and a zero uniform offset", P::UNLEGALISED_MEMORY,
       [](B& g, IrModule* m) -> Node* {
         MemLoadNode* load = MemLoadNode::create(g.graph(), NodeOp::LOAD_SHARED_MEM, T::V4F32, 0, 16);
         g.with(load, {g.intImm(T::I32, {0}), g.entryChain()});
         loadUniform(g, uniform(m, 0), T::V4F32, 0);
         return nullptr;
       }},
      {"four-lane float uniform", P::WIDE_FLOAT_UNIFORM_LOAD, [](B& g, IrModule* m) {
         return loadUniform(g, uniform(m, 0), T::V4F16, 0);
       }},
      {"two-lane float uniform", P::WIDE_FLOAT_UNIFORM_LOAD, [](B& g, IrModule* m) -> Node* {
         loadUniform(g, uniform(m, 0), T::V2F16, 0);
         return nullptr;
       }},
      {"agnostic add", P::AGNOSTIC_OPERATION, [](B& g, IrModule*) -> Node* {
         auto* reg2 = g.reg(T::V4F32, 2);
         return g.binary(NodeOp::FADD, T::V4F32, g.reg(T::V4F32, 1), reg2);
       }},
      {"target add and immediates", P::AGNOSTIC_OPERATION, [](B& g, IrModule*) -> Node* {
         // Immediates and register reads may stay as they are next to a target operation; only an
         // operation such as the FADD above still has to be selected.
         auto* imm = g.floatImm(T::V4F32, {1.0});
         auto* reg2 = g.reg(T::V4F32, 2);
         g.with(VectorAluNode::createUniform(g.graph(), TargetOp::VADD, T::V4F32), {imm, reg2});
         return nullptr;
       }},
      {"alias", P::ALIAS, [](B& g, IrModule*) -> Node* {
         auto* reg1 = g.reg(T::F32, 1);
         return g.with(AliasNode::create(g.graph(), T::I32, SourceLocation()), {reg1});
       }},
      {"pass-through from a read", P::SHARED_PASS_THROUGH, [](B& g, IrModule*) -> Node* {
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* add = g.binary(NodeOp::FADD, T::V4F32, g.reg(T::V4F32, 1), reg2);
         // The pass-through is a register read here and the add is reported. In the next case it
         // is a multiply with no other user, which may stay.
         add->setInput(add->getPassThroughIndex(), g.reg(T::V4F32, 3));
         return add;
       }},
      {"private pass-through", P::SHARED_PASS_THROUGH, [](B& g, IrModule*) -> Node* {
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* mul = g.binary(NodeOp::FMUL, T::V4F32, g.reg(T::V4F32, 1), reg2);
         auto* reg4 = g.reg(T::V4F32, 4);
         BinaryNode* add = g.binary(NodeOp::FADD, T::V4F32, g.reg(T::V4F32, 3), reg4);
         add->setInput(add->getPassThroughIndex(), mul);
         return nullptr;
       }},
      {"uniform load of one word", P::UNADJUSTED_WORD_LOAD, [](B& g, IrModule*) -> Node* {
         // One word is found when the last argument is true, and two words when it is false. The
         // loads that pass are the opposite pairings, four words with true and one word with
         // false, plus a LOCAL load that would be found if it were ABSOLUTE.
         return TargetLoadNode::create(g.graph(), T::I32, 4, MemoryAccessKind::ABSOLUTE, 1, 0, true);
       }},
      {"other load of two words", P::UNADJUSTED_WORD_LOAD, [](B& g, IrModule*) -> Node* {
         return TargetLoadNode::create(g.graph(), T::I32, 4, MemoryAccessKind::ABSOLUTE, 2, 0, false);
       }},
      {"loads that keep their address", P::UNADJUSTED_WORD_LOAD, [](B& g, IrModule*) -> Node* {
         TargetLoadNode::create(g.graph(), T::I32, 4, MemoryAccessKind::ABSOLUTE, 4, 0, true);
         TargetLoadNode::create(g.graph(), T::I32, 4, MemoryAccessKind::ABSOLUTE, 1, 0, false);
         TargetLoadNode::create(g.graph(), T::I32, 4, MemoryAccessKind::LOCAL, 1, 0, true);
         return nullptr;
       }},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.title);
    // A new builder for each case keeps the graphs apart. Otherwise the construct of an earlier
    // case would still be there and a near miss would find it.
    g->release();
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    Node* expected = c.build(*g, module());
    // Compares node pointers, so finding some other node of the right graph also fails.
    EXPECT_EQ(findPlaceholderConstruct(c.probe, *graph()), expected);
    // The optimising rows look at nothing.
    EXPECT_EQ(findPlaceholderConstruct(PlaceholderProbe::NONE, *graph()), nullptr);
    NodeTransformRef transform;
    PlaceholderTransform::create(transform, "lower types (t)", "lowertypes", "W18", c.probe);
    // run() must agree with the search: an internal error exactly when a construct was found, and
    // true otherwise.
    if (expected != nullptr)
      EXPECT_INTERNAL_ERROR(transform->run(*graph()));
    else
      EXPECT_TRUE(transform->run(*graph()));
  }
}

}  // namespace
}  // namespace vorna::testing
