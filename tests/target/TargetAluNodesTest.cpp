// The GPU's ALU node classes and special-register reads: opcode and register names,
// creation ranges, printed forms, equality, output-type rules and cloning.
#include <gtest/gtest.h>

#include <string>

#include "support/InternalError.h"
#include "support/OutputStream.h"
#include "support/NodeGraphBuilder.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// The printed line of the node with this id. Built by appending: GCC 12 warns falsely
// (-Wrestrict) about the string that "%" + std::to_string(...) inserts into.
std::string nodeLine(std::uint32_t id, const std::string& rest) {
  // Only the number and the tail vary: id 7 with " = Mov(_) : i32" gives "%7 = Mov(_) : i32".
  // Callers take the id from the node itself, so they hold however many nodes the graph has
  // already made.
  std::string line = "%";
  line += std::to_string(id);
  line += rest;
  return line;
}

// Nodes made with graph() alone keep empty inputs, which print as "_", while g->with() links the
// listed inputs to a new node and hands that node back. Ids run on within a test, so a node added
// early shifts the numbers in an expected dump.
class TargetAluNodesTest : public NodeGraphTest {};

// The names are joined in opcode order, so one string checks each name and its place at once. Its
// 59 entries fill 89 to 147 inclusive, and an opcode inserted in the middle shifts all that
// follow. Entries such as "Sop2 " and "read '" end in a blank or an open quote because the printer
// appends the node's own text directly.
TEST_F(TargetAluNodesTest, OpcodeNamesRunFrom89To147) {
  std::string names;
  for (NodeOpcode op = FIRST_TARGET_NODE_OPCODE; op <= LAST_TARGET_NODE_OPCODE; ++op)
    names += std::string(getTargetNodeOpcodeName(op)) + "|";
  EXPECT_EQ(names,
            "VMov|VRsq|VRcp|VLog2|VExp2|VPck|VDsx|VDsy|VAdd|VMul|VFrc|VDp|VDp3|VDp2|VDpClip|"
            "VDp3Clip|VDp2Clip|VMin|VMax|VMad|VMovc|VTest|VTestMask|VTestByteMask|UnpackVec|"
            "PackVec|SopWM |Sop2 |Sop3 |And|Or|Xor|Shl|Asr|Shr|Rlp|Not|Ima8|Ima16|Ima32|Imae|"
            "Smp|SmpBias|SmpReplace|SmpGrad|LoadTexCtrlWordComponent |KestMakeSamplerNode|Mov|"
            "Sub32|Subu32|Sub16|Subu16|FpSub|FloatToInt|Ld|St|read '|RegAlias|mov.special|");
  // The loop alone would still pass if the whole range moved, so both ends are pinned to their
  // numbers.
  EXPECT_EQ(TargetOp::VMOV, 89);
  EXPECT_EQ(TargetOp::MOV_SPECIAL, 147);
  EXPECT_INTERNAL_ERROR(getTargetNodeOpcodeName(88));
  EXPECT_INTERNAL_ERROR(getTargetNodeOpcodeName(148));
}

TEST_F(TargetAluNodesTest, SpecialRegistersPrintTheirNames) {
  // The position in this list is the register's numeric value: tileXY stands at 3, and RESERVED0
  // holds place 28 so that the last name falls on 29.
  const char* const names[] = {
      "coreNumber",         "pipeNumber",         "batchNumber",        "tileXY",
      "inTileX",            "inTileY",            "edgeMask0",          "edgeMask1",
      "edgeMask2",          "edgeMask3",          "backfaceControl",    "instanceValidMask",
      "indexableTempsEA",   "scratchMemoryEA",    "constantBuffer0EA",  "constantBuffer1EA",
      "constantBuffer2EA",  "constantBuffer3EA",  "constantBuffer4EA",  "constantBuffer5EA",
      "constantBuffer6EA",  "constantBuffer7EA",  "constantBuffer8EA",  "constantBuffer9EA",
      "constantBuffer10EA", "constantBuffer11EA", "constantBuffer12EA", "constantBuffer13EA",
      "RESERVED0",          "constantBufferDefaultEA",
  };
  // The array takes its length from its initialiser, so raising the register count without adding
  // a name stops the build instead of letting the loop read past the end.
  static_assert(sizeof(names) / sizeof(names[0]) == SPECIAL_REGISTER_COUNT);
  for (std::uint32_t i = 0; i < SPECIAL_REGISTER_COUNT; ++i) {
    auto* read = SpecialRegisterReadNode::create(graph(), static_cast<SpecialRegister>(i), T::I32);
    EXPECT_EQ(printNodeLine(*read),
              nodeLine(read->getId(), std::string(" = read '") + names[i] + "'() : i32"));
  }
  // 30 is one past the last register. Creating the node accepts it, and the error comes when the
  // name is printed.
  auto* bad = SpecialRegisterReadNode::create(graph(), static_cast<SpecialRegister>(30), T::I32);
  EXPECT_INTERNAL_ERROR(printNodeName(*bad));
}

TEST_F(TargetAluNodesTest, SpecialRegisterReadsCompareTheRegisterOnly) {
  // The two reads differ in output type but name the same register, so they are equal, and equal
  // nodes need equal hashes for a hash lookup to bring them together.
  auto* a = SpecialRegisterReadNode::create(graph(), SpecialRegister::TILE_XY, T::I32);
  auto* b = SpecialRegisterReadNode::create(graph(), SpecialRegister::TILE_XY, T::V2I16);
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->equals(SpecialRegisterReadNode::create(graph(), SpecialRegister::IN_TILE_X,
                                                         T::I32)));
  // The node has one output, and the index does not select it: 5 is accepted as mutable and a
  // write to index 3 lands in output 0. The vector ALU and bitwise nodes are stricter and raise
  // for index 1.
  EXPECT_TRUE(a->isOutputTypeMutable(5));
  a->setOutputType(3, T::F32);
  EXPECT_EQ(a->getOutputType(0), T::F32);
}

TEST_F(TargetAluNodesTest, VectorAluCreatorsKeepToTheirOperandCounts) {
  for (NodeOpcode op = TargetOp::VMOV; op <= TargetOp::VMOVC; ++op) {
    SCOPED_TRACE(getTargetNodeOpcodeName(op));
    VectorAluNode* node = VectorAluNode::createUniform(graph(), op, T::V4F32);
    // Operand counts follow the opcode order: VMOV to VDSY take one, the next group up to VMAX
    // takes two, clip forms included, and VMAD and VMOVC take three. An opcode moved across one of
    // these borders changes which creator accepts it.
    std::uint32_t operands = op <= TargetOp::VDSY ? 1 : op <= TargetOp::VMAX ? 2 : 3;
    EXPECT_EQ(node->getOperandCount(), operands);
    // Behind the operands sits one more input, the last one in a printed node, so a two-operand
    // opcode has three inputs.
    EXPECT_EQ(node->getInputCount(), operands + 1);
    // Each opcode is tried with all three creators. The one that matches its count must succeed
    // and the other two must raise, so the operand types given always match the opcode.
    if (operands == 1)
      VectorAluNode::create1(graph(), op, T::F32, T::F32);
    else
      EXPECT_INTERNAL_ERROR(VectorAluNode::create1(graph(), op, T::F32, T::F32));
    if (operands == 2)
      VectorAluNode::create2(graph(), op, T::F32, T::F32, T::F32);
    else
      EXPECT_INTERNAL_ERROR(VectorAluNode::create2(graph(), op, T::F32, T::F32, T::F32));
    if (operands == 3)
      VectorAluNode::create3(graph(), op, T::F32, T::F32, T::F32, T::F32);
    else
      EXPECT_INTERNAL_ERROR(VectorAluNode::create3(graph(), op, T::F32, T::F32, T::F32, T::F32));
  }
  // VTEST comes straight after VMOVC and 88 straight before VMOV, so these calls probe both
  // borders of the vector ALU range.
  EXPECT_INTERNAL_ERROR(VectorAluNode::createUniform(graph(), TargetOp::VTEST, T::F32));
  EXPECT_INTERNAL_ERROR(VectorAluNode::createUniform(graph(), 88, T::F32));
}

TEST_F(TargetAluNodesTest, ClipTurnsTheDotProductsIntoTheirClipForms) {
  const NodeOpcode dots[][2] = {{TargetOp::VDP, TargetOp::VDP_CLIP},
                                {TargetOp::VDP3, TargetOp::VDP3_CLIP},
                                {TargetOp::VDP2, TargetOp::VDP2_CLIP}};
  for (const auto& dot : dots) {
    VectorAluNode* node = VectorAluNode::createUniform(graph(), dot[0], T::V4F32);
    // setClip rewrites the opcode of this same node rather than making a new one, so code that
    // remembered the opcode from before the call holds a stale value. VDP with 5 becomes VDP_CLIP
    // and prints "VDpClip clip:5".
    node->setClip(5);
    EXPECT_EQ(node->getOpcode(), dot[1]);
    EXPECT_EQ(printNodeName(*node), std::string(getTargetNodeOpcodeName(dot[1])) + " clip:5");
    EXPECT_INTERNAL_ERROR(node->setClip(1));  // already a clip form
  }
  // The opcode decides here and not the value: even 0 is refused when the opcode has no clip form.
  EXPECT_INTERNAL_ERROR(VectorAluNode::createUniform(graph(), TargetOp::VADD, T::F32)->setClip(0));
}

TEST_F(TargetAluNodesTest, VectorNodesPrintTheirFieldsAndOperands) {
  ReadRegNode* r = g->reg(T::V4F32, 1);
  ReadRegNode* p = g->reg(T::PRED, 2);
  // The destination sign is left at its default and prints as dst:usgn. The mask shows on the
  // output as xy--, while the operand keeps the swizzle xyzw.
  VectorAluNode* pck =
      g->with(VectorAluNode::create1(graph(), TargetOp::VPCK, T::V4F32, T::V4F16), {r});
  pck->setNormalizing(true);
  pck->setSourceSigned(true);
  setMask(pck, "xy--");
  VectorAluNode* movc =
      g->with(VectorAluNode::create3(graph(), TargetOp::VMOVC, T::V4F32, T::V4F32, T::V4F32,
                                     T::V4F32),
              {r, r, r, r});
  movc->setRel(TestCondition::GTE);
  // With both modifiers set, a VMovc operand prints the negation outside, -abs(...), whereas the
  // VTest below prints it inside, abs(-...). For an operand of 3 the first text reads as -3 and
  // the second as 3, so the two forms are not interchangeable.
  movc->setNegate(1, true);
  movc->setAbsolute(1, true);
  setSwizzle(movc, 1, "xxyz");
  VectorTestNode* test = g->with(
      VectorTestNode::create(graph(), TargetOp::VTEST, T::F32, MACHINE_VADD_OPCODE,
                             TestCondition::LT),
      {r, r, p});
  // This flag shows as "!" behind the third input, the predicate %3.
  test->setCombineWithOr(true);
  test->setNegate(0, true);
  test->setAbsolute(0, true);
  // The result type depends on the opcode: VTEST yields pred, while the two mask tests yield their
  // operand type, here v4i32 and v4i8. Machine opcode 0 is accepted and prints as op:invalid.
  VectorTestNode* mask = VectorTestNode::create(graph(), TargetOp::VTEST_MASK, T::V4I32, 0,
                                                TestCondition::NEQ);
  VectorTestNode::create(graph(), TargetOp::VTEST_BYTE_MASK, T::V4I8, 0, TestCondition::EQ);
  MovSpecialNode* special = g->with(MovSpecialNode::create(graph(), T::V4F32, T::V4F32), {r});
  // Lane x keeps its register source and the other lanes take constants. With the swizzle "wzyx"
  // the operand prints w for lane x, then 1 and h. TWO does not show, because the mask drops lane
  // w and leaves "-" in its place.
  special->setLaneSource(1, MovSpecialLane::ONE);
  special->setLaneSource(2, MovSpecialLane::HALF);
  special->setLaneSource(3, MovSpecialLane::TWO);
  setSwizzle(special, 0, "wzyx");
  setMask(special, "xyz-");
  special->setNegate(0, true);
  EXPECT_EQ(mask->getOutputType(0), T::V4I32);
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : v4f32, ch\n"
            "%3 = read reg 2(%0) : pred, ch\n"
            "%4 = VPck.norm src:sgn dst:usgn(%2 v4f32.xyzw, _) : v4f16.xy--\n"
            "%5 = VMovc rel:gte(%2 v4f32.xyzw, %2 -abs(v4f32.xxyz), %2 v4f32.xyzw, %2) : "
            "v4f32.xyzw\n"
            "%6 = VTest op:vadd rel:lt(%2 abs(-f32.xyzw), %2 f32.xyzw, %3 !) : pred.x\n"
            "%7 = VTestMask op:invalid rel:neq(_ v4i32.xyzw, _ v4i32.xyzw, _) : v4i32.xyzw\n"
            "%8 = VTestByteMask op:invalid rel:eq(_ v4i8.xyzw, _ v4i8.xyzw, _) : v4i8.xyzw\n"
            "%9 = mov.special(%2 -v4f32.w1h-, _) : v4f32.xyz-\n");
  // The machine opcode is not checked at creation, so a number without a name, such as 154, raises
  // only once the node is printed. The node opcode is checked at once, which is why VMOV is
  // refused below.
  VectorTestNode* odd =
      VectorTestNode::create(graph(), TargetOp::VTEST, T::F32, 154, TestCondition::LT);
  EXPECT_INTERNAL_ERROR(printNodeName(*odd));
  EXPECT_INTERNAL_ERROR(
      VectorTestNode::create(graph(), TargetOp::VMOV, T::F32, 0, TestCondition::LT));
}

TEST_F(TargetAluNodesTest, LanesReadFollowTheOpcode) {
  struct Case {
    NodeOpcode opcode;
    const char* read;  // lanes read of operand 0 with the mask "x-z-"
  };
  // There are three patterns. VRSQ and VEXP2 read lane w whatever the mask says, the dot products
  // read the lanes they sum, and the per-lane operations read just the lanes they write. So with
  // "x-z-" VDP3 still needs y, and clearing y in its operand would change the result.
  const Case cases[] = {
      {TargetOp::VRSQ, "---w"}, {TargetOp::VEXP2, "---w"},   {TargetOp::VDP, "xyzw"},
      {TargetOp::VDP3, "xyz-"}, {TargetOp::VDP2, "xy--"},    {TargetOp::VADD, "x-z-"},
      {TargetOp::VMOV, "x-z-"}, {TargetOp::VMOVC, "x-z-"},
  };
  for (const Case& c : cases) {
    VectorAluNode* node = VectorAluNode::createUniform(graph(), c.opcode, T::V4F32);
    setMask(node, "x-z-");
    std::string read;
    for (std::uint32_t l = 0; l < 4; ++l)
      read += node->isOperandLaneRead(0, l) ? LANE_LETTERS[l] : '-';
    EXPECT_EQ(read, c.read) << getTargetNodeOpcodeName(c.opcode);
  }
  // VTest writes one predicate in lane x, so lane x is all it reads, although the operands are
  // v4f32.
  VectorTestNode* test =
      VectorTestNode::create(graph(), TargetOp::VTEST, T::V4F32, 0, TestCondition::EQ);
  EXPECT_TRUE(test->isOperandLaneRead(1, 0));
  EXPECT_FALSE(test->isOperandLaneRead(1, 1));

  // VRsq reads lane w only: swizzles differing in x, y, z leave two nodes equal.
  ReadRegNode* r = g->reg(T::V4F32, 1);
  VectorAluNode* a = g->with(VectorAluNode::create1(graph(), TargetOp::VRSQ, T::F32, T::F32), {r});
  VectorAluNode* b = g->with(VectorAluNode::create1(graph(), TargetOp::VRSQ, T::F32, T::F32), {r});
  // This swizzle changes what the three unread lanes pick and still takes w for lane w, as b does.
  setSwizzle(a, 0, "yzxw");
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_TRUE(Node::isStructurallyEqual(a, b));
  // Lane w now picks x, so the value actually used differs.
  setSwizzle(a, 0, "yzxx");
  EXPECT_FALSE(a->equals(b));
}

TEST_F(TargetAluNodesTest, UnpackNamesItsPartByTheInputLaneType) {
  ReadRegNode* halves = g->reg(T::V4F16, 1);
  ReadRegNode* floats = g->reg(T::V4F32, 2);
  ReadRegNode* ints = g->reg(T::V4I32, 3);
  struct Case {
    ReadRegNode* input;
    std::uint32_t index;
    const char* text;
  };
  // An input with 16-bit lanes is split into halves: index 0 names xy, and 1 or 3 names zw. With
  // 32-bit lanes the index names a single lane, so 2 is z. The output type is v2f16 in each row,
  // which shows that the input decides.
  const Case cases[] = {{halves, 0, "xy"}, {halves, 1, "zw"}, {halves, 3, "zw"},
                        {floats, 2, "z"},  {floats, 0, "x"}};
  for (const Case& c : cases) {
    VectorPackNode* unpack =
        g->with(VectorPackNode::create(graph(), TargetOp::UNPACK_VEC, T::V2F16), {c.input});
    unpack->setLaneIndex(c.index);
    StringOutputStream text;
    unpack->printOperand(0, text);
    EXPECT_EQ(text.str(), c.text);
  }
  // A v4i32 input has no part name. Creating and linking the node is accepted, and printing the
  // operand raises.
  VectorPackNode* bad =
      g->with(VectorPackNode::create(graph(), TargetOp::UNPACK_VEC, T::I32), {ints});
  StringOutputStream text;
  EXPECT_INTERNAL_ERROR(bad->printOperand(0, text));
  // A pack has its four inputs from the start. While they are empty they can be printed but not
  // validated, so linking must come before validate().
  VectorPackNode* pack = VectorPackNode::create(graph(), TargetOp::PACK_VEC, T::V4F32);
  EXPECT_EQ(pack->getInputCount(), 4u);
  EXPECT_EQ(printNodeLine(*pack), nodeLine(pack->getId(), " = PackVec(_, _, _, _) : v4f32"));
  EXPECT_INTERNAL_ERROR(pack->validate());
  EXPECT_INTERNAL_ERROR(VectorPackNode::create(graph(), TargetOp::VMOV, T::F32));
}

TEST_F(TargetAluNodesTest, ScalarNodesPrintTheirFlags) {
  ReadRegNode* r = g->reg(T::I32, 1);
  TargetBitwiseNode* andNode =
      g->with(TargetBitwiseNode::create(graph(), TargetOp::AND, T::I32), {r, r});
  andNode->setInvertSecondInput(true);
  andNode->setPartial(true);
  TargetBitwiseNode* notNode = g->with(TargetBitwiseNode::create(graph(), TargetOp::NOT, T::I32),
                                       {r});
  Ima16* ima16 = g->with(Ima16::create(graph()), {r, r, r});
  // Each source prints its own format, u16 by default. Source 1 becomes s8 with byte select 2
  // printed as .hi, and the negation follows the format of source 2 as u16neg.
  ima16->setNegateSource2(true);
  ima16->setFormat(1, Ima16::S8);
  ima16->setByteSelect(1, 2);
  Ima32* ima32 = g->with(Ima32::create(graph(), true, false), {r, r, r});
  ima32->setNegateSource(1, true);
  Imae* imae = g->with(Imae::create(graph(), true, Imae::Z16), {r, r, r});
  // The first two sources print their half as lo or hi. The third prints its format, with the half
  // behind it for Z16, giving z16hi, but without one for U32 in the node created next.
  imae->setHalfSelect(1, Imae::HIGH_HALF);
  imae->setHalfSelect(2, Imae::HIGH_HALF);
  Imae::create(graph(), false, Imae::U32);
  // The f32 operand type leaves no trace in the printed line, so two such nodes can look alike and
  // still be unequal.
  g->with(Mov::create(graph(), TargetOp::MOV, T::F32, T::I32), {r});
  g->with(TargetSubtractNode::create(graph(), TargetOp::SUB32, TestCondition::INVALID, T::I32),
          {r, r});
  // The subtractions here yield pred whatever their operand type is. The condition is part of the
  // name, and "!" prints even behind an empty third input.
  TargetSubtractNode* fpSub =
      TargetSubtractNode::create(graph(), TargetOp::FP_SUB, TestCondition::SGNSET, T::F32);
  fpSub->setCombineWithOr(true);
  FloatToInt::create(graph(), true);
  FloatToInt::create(graph(), false);
  RegAlias::create(graph(), T::V2I16);
  notNode->validate();  // one input is all Not needs
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 1(%0) : i32, ch\n"
            "%3 = And.partial(%2, %2 invert) : i32\n"
            "%4 = Not(%2) : i32\n"
            "%5 = Ima16(%2 u16, %2 s8.hi, %2 u16neg) : v2i16\n"
            "%6 = Ima32.step2 usgn(%2, %2 neg, %2) : i32\n"
            "%7 = Imae.sgn(%2 lo, %2 hi, %2 z16hi) : i32\n"
            "%8 = Imae.usgn(_ lo, _ lo, _ u32) : i32\n"
            "%9 = Mov(%2) : i32\n"
            "%10 = Sub32.invalid(%2, %2, _) : pred\n"
            "%11 = FpSub.sgnset(_, _, _ !) : pred\n"
            "%12 = FloatToInt.sgn(_) : i32\n"
            "%13 = FloatToInt.usgn(_) : i32\n"
            "%14 = RegAlias(_) : v2i16\n");
  EXPECT_INTERNAL_ERROR(TargetBitwiseNode::create(graph(), TargetOp::VMOV, T::I32));
  // FLOAT_TO_INT comes directly after FP_SUB, so this probes the upper border of the subtract
  // opcodes.
  EXPECT_INTERNAL_ERROR(
      TargetSubtractNode::create(graph(), TargetOp::FLOAT_TO_INT, TestCondition::EQ, T::I32));
  EXPECT_INTERNAL_ERROR(Mov::create(graph(), TargetOp::REG_ALIAS, T::I32, T::I32));
}

TEST_F(TargetAluNodesTest, EqualityComparesTheFieldsTheClassNames) {
  // Ima16 compares its negate flag only; formats and selects stay with the creators.
  Ima16* a = Ima16::create(graph());
  Ima16* b = Ima16::create(graph());
  b->setFormat(2, Ima16::O8);
  b->setByteSelect(2, 2);
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->hash(), b->hash());
  b->setNegateSource2(true);
  EXPECT_FALSE(a->equals(b));

  EXPECT_TRUE(FloatToInt::create(graph(), true)->equals(FloatToInt::create(graph(), true)));
  EXPECT_FALSE(FloatToInt::create(graph(), true)->equals(FloatToInt::create(graph(), false)));
  // The output types agree and the operand types do not, which is enough to keep the nodes apart.
  EXPECT_FALSE(Mov::create(graph(), TargetOp::MOV, T::F32, T::I32)
                   ->equals(Mov::create(graph(), TargetOp::MOV, T::I32, T::I32)));
  // The class test walks the parents: a RegAlias is not a Mov.
  EXPECT_FALSE(RegAlias::create(graph(), T::I32)
                   ->equals(Mov::create(graph(), TargetOp::MOV, T::I32, T::I32)));
  // isa follows the class tree: a vector ALU node counts as an OperationNode, while Ima32 is no
  // WriteMaskNode and so must not be cast to one for a lane mask.
  EXPECT_TRUE(isa<OperationNode>(VectorAluNode::createUniform(graph(), TargetOp::VMOV, T::F32)));
  EXPECT_FALSE(isa<WriteMaskNode>(Ima32::create(graph(), false, false)));

  VectorAluNode* pck1 = VectorAluNode::create1(graph(), TargetOp::VPCK, T::V4F32, T::V4I8);
  VectorAluNode* pck2 = VectorAluNode::create1(graph(), TargetOp::VPCK, T::V4F32, T::V4I8);
  EXPECT_TRUE(pck1->equals(pck2));
  // The destination sign changes what the pack produces, so it enters both the comparison and the
  // hash.
  pck2->setDestinationSigned(true);
  EXPECT_FALSE(pck1->equals(pck2));
  EXPECT_NE(pck1->hash(), pck2->hash());

  MovSpecialNode* m1 = MovSpecialNode::create(graph(), T::V4F32, T::V4F32);
  MovSpecialNode* m2 = MovSpecialNode::create(graph(), T::V4F32, T::V4F32);
  m2->setLaneSource(0, MovSpecialLane::ZERO);
  // Lane x weighs 0 in the hash, but equality still tells the two apart.
  EXPECT_EQ(m1->hash(), m2->hash());
  // A shared hash is only a hint that equals() has to confirm. The reverse is strict: equal nodes
  // may not differ in their hash.
  EXPECT_FALSE(m1->equals(m2));
}

TEST_F(TargetAluNodesTest, OutputTypesChangeOnlyWhereTheClassAllows) {
  VectorAluNode* alu = VectorAluNode::createUniform(graph(), TargetOp::VADD, T::F32);
  MovSpecialNode* special = MovSpecialNode::create(graph(), T::F32, T::F32);
  TargetBitwiseNode* bitwise = TargetBitwiseNode::create(graph(), TargetOp::XOR, T::I32);
  // The three pointers have different types, so the list type is spelled out; a plain braced list
  // would not deduce Node*.
  for (Node* node : std::initializer_list<Node*>{alu, special, bitwise}) {
    SCOPED_TRACE(printNodeName(*node));
    EXPECT_TRUE(node->isOutputTypeMutable(0));
    node->setOutputType(0, T::V4I32);
    EXPECT_EQ(node->getOutputType(0), T::V4I32);
    EXPECT_INTERNAL_ERROR(node->setOutputType(1, T::I32));
  }
  // These classes settle their output type at creation, so a later change raises even for output
  // 0. A different type needs a new node.
  Node* fixed[] = {
      VectorTestNode::create(graph(), TargetOp::VTEST, T::F32, 0, TestCondition::EQ),
      VectorPackNode::create(graph(), TargetOp::PACK_VEC, T::V4F32),
      Ima16::create(graph()),
      Ima32::create(graph(), false, false),
      Imae::create(graph(), false, 0),
      Mov::create(graph(), TargetOp::MOV, T::I32, T::I32),
      TargetSubtractNode::create(graph(), TargetOp::SUBU16, TestCondition::EQ, T::V2I16),
      FloatToInt::create(graph(), false),
      RegAlias::create(graph(), T::I32),
  };
  for (Node* node : fixed) {
    SCOPED_TRACE(printNodeName(*node));
    EXPECT_FALSE(node->isOutputTypeMutable(0));
    EXPECT_INTERNAL_ERROR(node->setOutputType(0, T::F32));
  }
}

TEST_F(TargetAluNodesTest, ClonesEqualTheirOriginals) {
  SourceLocation at{2, 7};
  VectorAluNode* alu = VectorAluNode::create2(graph(), TargetOp::VDP3, T::V4F32, T::V4F32,
                                              T::F32, at);
  // By now VDP3 has become VDP3_CLIP, so the clone has to copy the present opcode and not the one
  // given to create2.
  alu->setClip(2);
  alu->setNegate(1, true);
  setMask(alu, "x---");
  VectorTestNode* test =
      VectorTestNode::create(graph(), TargetOp::VTEST_MASK, T::V4F32, 155, TestCondition::GT, at);
  // The nodes get values other than their defaults, since a field lost in cloning would otherwise
  // go unnoticed.
  test->setCombineWithOr(true);
  MovSpecialNode* special = MovSpecialNode::create(graph(), T::V4F16, T::V4F16, at);
  special->setLaneSource(3, MovSpecialLane::HALF);
  VectorPackNode* unpack = VectorPackNode::create(graph(), TargetOp::UNPACK_VEC, T::F32, at);
  unpack->setLaneIndex(3);
  TargetBitwiseNode* shl = TargetBitwiseNode::create(graph(), TargetOp::SHL, T::I32, at);
  shl->setPartial(true);
  Ima16* ima16 = Ima16::create(graph(), at);
  ima16->setNegateSource2(true);
  Ima32* ima32 = Ima32::create(graph(), true, true, at);
  ima32->setNegateSource(2, true);
  Imae* imae = Imae::create(graph(), true, Imae::S16, at);
  imae->setHalfSelect(0, Imae::HIGH_HALF);
  TargetSubtractNode* sub =
      TargetSubtractNode::create(graph(), TargetOp::SUB16, TestCondition::LTE, T::V2I16, at);
  sub->setCombineWithOr(true);
  Node* originals[] = {alu,
                       test,
                       special,
                       unpack,
                       shl,
                       ima16,
                       ima32,
                       imae,
                       sub,
                       Mov::create(graph(), TargetOp::MOV, T::F16, T::F32, at),
                       FloatToInt::create(graph(), true, at),
                       RegAlias::create(graph(), T::F32, at),
                       SpecialRegisterReadNode::create(graph(), SpecialRegister::EDGE_MASK2,
                                                       T::I32, at)};
  for (Node* original : originals) {
    SCOPED_TRACE(printNodeName(*original));
    Node* copy = original->clone();
    // Equality covers only the fields a class compares, so the opcode, input count and location
    // are checked separately. The printed name adds details such as "VDp3Clip clip:2".
    EXPECT_TRUE(original->equals(copy));
    EXPECT_EQ(original->hash(), copy->hash());
    EXPECT_EQ(copy->getOpcode(), original->getOpcode());
    EXPECT_EQ(copy->getInputCount(), original->getInputCount());
    EXPECT_TRUE(copy->getLocation() == at);
    if (original != unpack) {
      EXPECT_EQ(printNodeName(*copy), printNodeName(*original));
    }
  }
}

}  // namespace
}  // namespace vorna::testing
