// The blend nodes: factor and source names, printed forms, equality and hashing.
#include <gtest/gtest.h>

#include <string>

#include "support/Checksum.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/BlendNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using Op = BlendOperation;

// Builds blend nodes directly in a graph and checks how they print, compare, hash and validate.
// The name tables turn factor and source codes into text, and the printed forms are put together
// from those names. Equality and hash must cover the same fields, and a clone must carry them
// over, so several tests change one field and expect both answers to change. Inputs start out
// unset and print as an underscore until a test fills them.
class BlendNodesTest : public NodeGraphTest {};

// The name functions return null for a code without a name, and a std::string must not be built
// from null.
std::string orNone(const char* name) { return name ? name : "<none>"; }

TEST_F(BlendNodesTest, FactorAndSourceNames) {
  const char* const blend[][2] = {
      {"0", "1"},          {"minColOneAlpha", "<none>"},         {"src1", "(1-src1)"},
      {"src1Alpha", "(1-src1Alpha)"}, {"<none>", "<none>"},     {"<none>", "<none>"},
      {"src2", "(1-src2)"}, {"src2Alpha", "(1-src2Alpha)"},     {"<none>", "<none>"},
  };
  for (std::uint32_t code = 0; code < 9; ++code) {
    EXPECT_EQ(orNone(getBlendFactorName(code, false)), blend[code][0]) << code;
    EXPECT_EQ(orNone(getBlendFactorName(code, true)), blend[code][1]) << code;
  }
  // The numbering differs from the table above: code 1 is ASAT here but minColOneAlpha there, and
  // src1 is 3 instead of 2. A factor code therefore has meaning only together with its node kind.
  const char* const sop3[][2] = {
      {"0", "1"},           {"ASAT", "<none>"},       {"RASAT", "<none>"},
      {"src1", "(1-src1)"}, {"src1Alpha", "(1-src1Alpha)"}, {"src2", "(1-src2)"},
      {"src2Alpha", "(1-src2Alpha)"}, {"src3", "(1-src3)"}, {"src3Alpha", "(1-src3Alpha)"},
      {"<none>", "<none>"},
  };
  for (std::uint32_t code = 0; code < 10; ++code) {
    EXPECT_EQ(orNone(getSop3FactorName(code, false)), sop3[code][0]) << code;
    EXPECT_EQ(orNone(getSop3FactorName(code, true)), sop3[code][1]) << code;
  }
  const char* const sources[] = {"src0", "src0.a", "src1", "src1.a", "src2", "src2.a", "<none>"};
  for (std::uint32_t code = 0; code < 7; ++code)
    EXPECT_EQ(orNone(getIma8SourceName(code)), sources[code]) << code;
}

// The alpha operation starts equal to the rgb one, and while they agree a single part is printed.
// Both parts use the same factors, so after the change to MAXIMUM the complemented second factor
// shows up in each.
TEST_F(BlendNodesTest, SopWMPrintsOnePartUntilItsOperationsDiffer) {
  ReadRegNode* r = g->reg(T::V4F32, 1);
  SopWM* blend = g->with(SopWM::create(graph(), T::V4F32, T::V4F16, 3, 3, Op::SUBTRACT,
                                       T::V4F32),
                         {r, r});
  blend->setComplementFactor2(true);
  setMask(blend, "xyz-");
  EXPECT_EQ(blend->getAlphaOperation(), Op::SUBTRACT);
  EXPECT_EQ(printNodeLine(*blend),
            "%3 = SopWM src1*src1Alpha-src2*(1-src1Alpha)(%2 v4f32, %2 v4f16, _) : v4f32.xyz-");
  blend->setAlphaOperation(Op::MAXIMUM);
  EXPECT_EQ(printNodeName(*blend),
            "SopWM rgb: src1*src1Alpha-src2*(1-src1Alpha) alpha: "
            "max(src1*src1Alpha,src2*(1-src1Alpha))");
}

TEST_F(BlendNodesTest, SopPrintedForms) {
  Sop2* sop2 = Sop2::create(graph(), T::V4F16, T::V4F32, Op::ADD, 2, 7, Op::MINIMUM, 0, 6,
                            T::V4F16);
  // Complementing factor code 0 gives 1, which prints as src1*1 in the alpha part.
  sop2->alpha().complement1 = 1;
  // Both parts add, so only the rgb factors are printed although the alpha factors differ.
  Sop2* single = Sop2::create(graph(), T::V4F16, T::V4F16, Op::ADD, 1, 6, Op::ADD, 0, 0,
                              T::V4F16);
  single->rgb().complement1 = 1;  // minColOneAlpha has no complemented name
  Sop3* sop3 = Sop3::create(graph(), T::V4I8, T::V4I8, T::V4I8, Op::SUBTRACT, 1, 8, Op::ADD, 7,
                            2, T::V4I8);
  sop3->rgb().complement2 = 1;
  EXPECT_EQ(g->dumpBody(),
            "%2 = Sop2 rgb: src1*src1+src2*src2Alpha alpha: min(src1*1,src2*src2)(_ v4f16, "
            "_ v4f32) : v4f16\n"
            "%3 = Sop2 src1*+src2*src2(_ v4f16, _ v4f16) : v4f16\n"
            "%4 = Sop3 rgb: src1*ASAT-src2*(1-src3Alpha) alpha: src1*src3+src2*RASAT(_ v4i8, "
            "_ v4i8, _ v4i8) : v4i8\n");
}

// The first three selectors name the terms of a + b * c; the fourth does not appear in the text.
// For the full node, selectors 1, 2 and 5 read src0.a, src1 and src2.a, and complements 0 and 2
// wrap the first and third of them.
TEST_F(BlendNodesTest, Ima8PrintsItsThreeTerms) {
  Ima8* plain = Ima8::create(graph(), 0, 3, 4, 5);
  Ima8* full = Ima8::create(graph(), 1, 2, 5, 0);
  full->setSaturating(true);
  full->setNegateTerm0(true);
  full->setComplemented(0, true);
  full->setComplemented(2, true);
  full->setComplemented(4, true);  // carried to the machine, not printed
  EXPECT_EQ(printNodeLine(*plain), "%2 = Ima8 src0 + src1.a * src2(_ v4i8, _ v4i8, _ v4i8) : v4i8");
  EXPECT_EQ(printNodeName(*full), "Ima8.sat -(1 - src0.a) + src1 * (1 - src2.a)");
}

TEST_F(BlendNodesTest, EqualityAndHashFollowTheFields) {
  Ima8* a = Ima8::create(graph(), 0, 2, 4, 1);
  Ima8* b = Ima8::create(graph(), 0, 2, 4, 3);
  EXPECT_FALSE(a->equals(b));  // only the fourth selector differs
  EXPECT_TRUE(a->equals(Ima8::create(graph(), 0, 2, 4, 1)));
  a->setComplemented(5, true);
  a->setNegateTerm0(true);
  // Rebuilds the hash by hand: opcode, six complement words, negate, saturate, then the four
  // selectors. A set flag enters as its own bit, 64 for complement 5 and 32 for negate, not as 1.
  // The order of the words is part of the result.
  std::uint32_t h = TargetOp::IMA8;
  for (std::uint32_t i = 0; i < 5; ++i) h = fletcher32AddWord(h, 0);
  h = fletcher32AddWord(h, 1u << 6);  // complement 5
  h = fletcher32AddWord(h, 1u << 5);  // negate
  h = fletcher32AddWord(h, 0);        // saturate
  for (std::uint32_t selector : {0u, 2u, 4u, 1u}) h = fletcher32AddWord(h, selector);
  EXPECT_EQ(a->hash(), h);

  SopWM* w1 = SopWM::create(graph(), T::V4F32, T::V4F32, 2, 6, Op::ADD, T::V4F32);
  SopWM* w2 = SopWM::create(graph(), T::V4F32, T::V4F32, 2, 6, Op::ADD, T::V4F32);
  EXPECT_TRUE(w1->equals(w2));
  EXPECT_EQ(w1->hash(), w2->hash());
  // The write mask takes part in both equality and hash, so nodes that write different components
  // are not merged as equal.
  setMask(w2, "xyz-");
  EXPECT_FALSE(w1->equals(w2));
  EXPECT_NE(w1->hash(), w2->hash());

  Sop2* s1 = Sop2::create(graph(), T::V4F16, T::V4F16, Op::ADD, 2, 6, Op::ADD, 3, 7, T::V4F16);
  Sop2* s2 = Sop2::create(graph(), T::V4F16, T::V4F16, Op::ADD, 2, 6, Op::ADD, 3, 7, T::V4F16);
  EXPECT_TRUE(s1->equals(s2));
  s2->setAlphaExtraFlag(1);
  EXPECT_FALSE(s1->equals(s2));
  EXPECT_NE(s1->hash(), s2->hash());
  Sop3* t1 = Sop3::create(graph(), T::V4F16, T::V4F16, T::V4F16, Op::ADD, 3, 5, Op::ADD, 4, 6,
                          T::V4F16);
  // The clone equals its source at first, so the mode set below is the only difference.
  Sop3* t2 = static_cast<Sop3*>(t1->clone());
  EXPECT_TRUE(t1->equals(t2));
  t2->setMode(2);
  EXPECT_FALSE(t1->equals(t2));
  EXPECT_FALSE(t1->equals(s1));

  // Node a carries flags that are off by default, so a clone that dropped them would fail here.
  for (Node* node : std::initializer_list<Node*>{a, w1, s1, t1}) {
    Node* copy = node->clone();
    EXPECT_TRUE(node->equals(copy)) << printNodeName(*node);
    EXPECT_EQ(node->hash(), copy->hash());
  }
}

// Only output 0 exists and its type may be changed; index 1 is an internal error. Validation fails
// while required inputs are unset and must then return normally.
TEST_F(BlendNodesTest, OutputTypeAndValidation) {
  ReadRegNode* r = g->reg(T::V4F16, 1);
  Node* nodes[] = {
      Sop2::create(graph(), T::V4F16, T::V4F16, Op::ADD, 2, 6, Op::ADD, 3, 7, T::V4F16),
      Sop3::create(graph(), T::V4F16, T::V4F16, T::V4F16, Op::ADD, 3, 5, Op::ADD, 4, 6, T::V4F16),
      SopWM::create(graph(), T::V4F16, T::V4F16, 2, 6, Op::ADD, T::V4F16),
      Ima8::create(graph(), 0, 2, 4, 0),
  };
  for (Node* node : nodes) {
    SCOPED_TRACE(printNodeName(*node));
    EXPECT_TRUE(node->isOutputTypeMutable(0));
    node->setOutputType(0, T::V4I8);
    EXPECT_EQ(node->getOutputType(0), T::V4I8);
    EXPECT_INTERNAL_ERROR(node->setOutputType(1, T::V4I8));
    EXPECT_INTERNAL_ERROR(node->validate());
    // Sop2 and SopWM need two inputs, Sop3 and Ima8 three. SopWM prints a third input, but it may
    // stay unset.
    std::uint32_t required = node->getOpcode() == TargetOp::SOP2 ||
                                     node->getOpcode() == TargetOp::SOP_WM
                                 ? 2
                                 : 3;
    for (std::uint32_t i = 0; i < required; ++i) node->setInput(i, r);
    node->validate();
  }
}

}  // namespace
}  // namespace vorna::testing
