// "remove aliases (t)": every alias becomes register aliases, with unpacks and a pack
// where a side is a float vector of several registers.
#include <gtest/gtest.h>

#include "support/NodeGraphBuilder.h"
#include "target/RemoveAliasesTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Puts aliases between a register read and register writes, runs the transform and compares the
// whole dump. What an alias turns into depends on how many registers its two sides take: a v4f32
// takes four, a v4f16 two, and i32, f32, v4i8 and v2i16 one. Float vectors are taken apart with
// UnpackVec and put together with PackVec, one RegAlias per register in between.
class RemoveAliasesTest : public NodeGraphTest {};

TEST_F(RemoveAliasesTest, EachShapeOfAlias) {
  struct Case {
    T source;
    T result;
    const char* lowered;
  };
  // In the v4f16 to v4f32 row the source has two registers, xy and zw, so two unpacks feed the
  // first two pack inputs and the rest stay empty. A single-register source instead fills the
  // remaining registers from one shared zero, %8.
  const Case cases[] = {
      {T::V4I8, T::I32,
       "%2 = read reg 1(%0) : v4i8, ch\n"
       "%4 = write reg 0(%5, %2.1) : ch\n"
       "%5 = RegAlias(%2) : i32\n"},
      // The upper registers read as zero.
      {T::I32, T::V4F32,
       "%2 = read reg 1(%0) : i32, ch\n"
       "%4 = write reg 0(%6, %2.1) : ch\n"
       "%5 = RegAlias(%2) : v4f32\n"
       "%6 = PackVec(%5, %8, %8, %8) : v4f32\n"
       "%7 = imm: 0x0() : i32\n"
       "%8 = RegAlias(%7) : v4f32\n"},
      {T::I32, T::V4F16,
       "%2 = read reg 1(%0) : i32, ch\n"
       "%4 = write reg 0(%6, %2.1) : ch\n"
       "%5 = RegAlias(%2) : v4f16\n"
       "%6 = PackVec(%5, %8, _, _) : v4f16\n"
       "%7 = imm: 0x0() : i32\n"
       "%8 = RegAlias(%7) : v4f16\n"},
      // Only the registers both sides have.
      {T::V4F16, T::V4F32,
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%4 = write reg 0(%5, %2.1) : ch\n"
       "%5 = PackVec(%7, %9, _, _) : v4f32\n"
       "%6 = UnpackVec(%2 xy) : v4f16\n"
       "%7 = RegAlias(%6) : v4f32\n"
       "%8 = UnpackVec(%2 zw) : v4f16\n"
       "%9 = RegAlias(%8) : v4f32\n"},
      {T::V4F32, T::V4F16,
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%4 = write reg 0(%5, %2.1) : ch\n"
       "%5 = PackVec(%7, %9, _, _) : v4f16\n"
       "%6 = UnpackVec(%2 x) : v4f32\n"
       "%7 = RegAlias(%6) : v4f16\n"
       "%8 = UnpackVec(%2 y) : v4f32\n"
       "%9 = RegAlias(%8) : v4f16\n"},
      {T::V4F32, T::F32,
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%4 = write reg 0(%6, %2.1) : ch\n"
       "%5 = UnpackVec(%2 x) : v4f32\n"
       "%6 = RegAlias(%5) : f32\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << getNodeTypeName(c.source) << " to "
                                      << getNodeTypeName(c.result));
    g->release();
    destroyObject(g);
    // A new builder restarts the node numbers, so each row's dump begins at %2 whatever the rows
    // before it created.
    g = makeObject<NodeGraphBuilder>();
    ReadRegNode* value = g->reg(c.source, 1);
    // The alias takes number %3, which is missing from the expected dumps because the transform
    // removes it.
    AliasNode* alias = g->with(AliasNode::create(graph(), c.result, SourceLocation()), {value});
    // The write is chained to the read, shown as %2.1, and that chain input has to survive the
    // rewrite.
    g->with(WriteRegNode::create(graph(), 0), {alias, value->getChainOutput()});
    NodeTransformRef transform;
    createRemoveAliasesTransform(transform);
    EXPECT_STREQ(transform->getDisplayName(), "remove aliases (t)");
    EXPECT_STREQ(transform->getKey(), "removealiases");
    EXPECT_TRUE(transform->run(*graph()));
    EXPECT_EQ(g->dumpBody(), c.lowered);
  }
}

TEST_F(RemoveAliasesTest, NoAliasSurvivesEvenAnAliasOfAnAlias) {
  ReadRegNode* value = g->reg(T::V4F16, 1);
  AliasNode* inner = g->with(AliasNode::create(graph(), T::V2I16, SourceLocation()), {value});
  // The outer alias reads the inner one, so whichever is replaced first, the link between them
  // must be moved to the replacement: %7 ends up reading %12, the inner alias's RegAlias.
  AliasNode* outer = g->with(AliasNode::create(graph(), T::V4F32, SourceLocation()), {inner});
  g->with(WriteRegNode::create(graph(), 0), {outer, value->getChainOutput()});
  // A second user of the inner alias, which must be redirected to %12 too. The v2i16 takes one
  // register, so only the xy half of the v4f16 is unpacked.
  g->with(WriteRegNode::create(graph(), 4), {inner, value->getChainOutput()});
  NodeTransformRef transform;
  createRemoveAliasesTransform(transform);
  EXPECT_TRUE(transform->run(*graph()));
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : v4f16, ch\n"
            "%5 = write reg 0(%8, %2.1) : ch\n"
            "%6 = write reg 4(%12, %2.1) : ch\n"
            "%7 = RegAlias(%12) : v4f32\n"
            "%8 = PackVec(%7, %10, %10, %10) : v4f32\n"
            "%9 = imm: 0x0() : i32\n"
            "%10 = RegAlias(%9) : v4f32\n"
            "%11 = UnpackVec(%2 xy) : v4f16\n"
            "%12 = RegAlias(%11) : v2i16\n");
}

}  // namespace
}  // namespace vorna::testing
