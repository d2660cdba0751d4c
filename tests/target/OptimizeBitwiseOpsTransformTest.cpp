// "optimize bitwise operations (t)": And and Or nodes whose result the known bits of
// their inputs already give are replaced by the input.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/OptimizeBitwiseOpsTransform.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

// The second operand is optional because Not takes only one; its slot then stays empty.
TargetBitwiseNode* bitwise(B& g, NodeOpcode opcode, NodeRef a, NodeRef b = NodeRef()) {
  return g.with(TargetBitwiseNode::create(g.graph(), opcode, T::I32), {a, b});
}

SpecialRegisterReadNode* special(B& g, SpecialRegister reg) {
  return SpecialRegisterReadNode::create(g.graph(), reg, T::I32);
}

// Gives the value a reader. The printed write then shows directly which node took the place of a
// removed And or Or.
void writeReg(B& g, NodeRef value) {
  g.with(WriteRegNode::create(g.graph(), 0), {value, g.entryChain()});
}

class OptimizeBitwiseOpsTest : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    // The lambda makes a new transform for each case.
    runTransformCases(cases, count,
                      [](NodeTransformRef& out, const Case&) { createOptimizeBitwiseOpsTransform(out); },
                      "optimize bitwise operations (t)", "kestoptimizebitwiseops");
  }
};

// An And goes when the mask can only clear bits already known to be zero in the other input, and
// an Or when it can only set bits already known to be one. The immediate stays in the graph
// without a reader.
TEST_F(OptimizeBitwiseOpsTest, MasksOfNarrowValuesGo) {
  const Case cases[] = {
      {"And(coreNumber, 0xFF) is the read",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {0xFF});
         writeReg(g, bitwise(g, TargetOp::AND, special(g, SpecialRegister::CORE_NUMBER), imm));
       },
       "%2 = imm: 0xFF() : i32\n"
       "%3 = read 'coreNumber'() : i32\n"
       "%5 = write reg 0(%3, %0) : ch\n"},
      {"the mask first: the read is input 1",
       [](B& g) {
         auto* inTileX = special(g, SpecialRegister::IN_TILE_X);
         writeReg(g, bitwise(g, TargetOp::AND, g.intImm(T::I32, {0x1F}), inTileX));
       },
       "%2 = read 'inTileX'() : i32\n"
       "%3 = imm: 0x1F() : i32\n"
       "%5 = write reg 0(%2, %0) : ch\n"},
      {"And(backfaceControl, 1) through an alias and a Not of Not",
       [](B& g) {
         auto* backfaceControl = special(g, SpecialRegister::BACKFACE_CONTROL);
         Node* read = g.with(RegAlias::create(g.graph(), T::I32), {backfaceControl});
         // Known bits pass through the alias unchanged, and each Not swaps known zeros and known
         // ones. Two of them restore the bits of the read, so masking with 1 changes nothing.
         Node* twice = bitwise(g, TargetOp::NOT, bitwise(g, TargetOp::NOT, read));
         writeReg(g, bitwise(g, TargetOp::AND, twice, g.intImm(T::I32, {1})));
       },
       "%2 = read 'backfaceControl'() : i32\n"
       "%3 = RegAlias(%2) : i32\n"
       "%4 = Not(%3) : i32\n"
       "%5 = Not(%4) : i32\n"
       "%6 = imm: 0x1() : i32\n"
       "%8 = write reg 0(%5, %0) : ch\n"},
      {"Or(Not(coreNumber), 0): the high bits are known ones",
       [](B& g) {
         // The high word of the immediate 0 is unknown, so Or with 0 is not enough of a proof by
         // itself. Here Not has turned the known zeros above coreNumber into known ones, and an
         // unknown bit joined to a one still gives one.
         Node* inverted = bitwise(g, TargetOp::NOT, special(g, SpecialRegister::CORE_NUMBER));
         writeReg(g, bitwise(g, TargetOp::OR, inverted, g.intImm(T::I32, {0})));
       },
       "%2 = read 'coreNumber'() : i32\n"
       "%3 = Not(%2) : i32\n"
       "%4 = imm: 0x0() : i32\n"
       "%6 = write reg 0(%3, %0) : ch\n"},
      {"the inner And goes first, then the outer one sees the read",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {3});
         Node* inner = bitwise(g, TargetOp::AND, special(g, SpecialRegister::PIPE_NUMBER), imm);
         // After the inner And is replaced by the pipeNumber read, the outer one reads that node
         // directly and its mask of 7 is redundant too. Both go in the same run.
         writeReg(g, bitwise(g, TargetOp::AND, inner, g.intImm(T::I32, {7})));
       },
       "%2 = imm: 0x3() : i32\n"
       "%3 = read 'pipeNumber'() : i32\n"
       "%5 = imm: 0x7() : i32\n"
       "%7 = write reg 0(%3, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

// A node stays unless one input is proved equal to the result in every bit. Most of these cases
// differ from a removable one in a single detail.
TEST_F(OptimizeBitwiseOpsTest, UnprovenNodesStay) {
  const Case cases[] = {
      {"Or(x, 0) of a computed x: the immediate's high word is open",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {0});
         writeReg(g, bitwise(g, TargetOp::OR, g.reg(T::I32, 1), imm));
       },
       nullptr},
      {"And(tileXY, And(y, 0xFFFF)): the inner And leaves the high word open",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {0xFFFF});
         Node* inner = bitwise(g, TargetOp::AND, g.reg(T::I32, 1), imm);
         // y may hold zeros among the low sixteen bits, where tileXY may hold ones, so neither
         // input is sure to equal the result.
         writeReg(g, bitwise(g, TargetOp::AND, special(g, SpecialRegister::TILE_XY), inner));
       },
       nullptr},
      {"a mask that clears bits the register may set",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {0xFF});
         // tileXY may set its low sixteen bits, and 0xFF would clear bits 8 to 15 of them.
         writeReg(g, bitwise(g, TargetOp::AND, special(g, SpecialRegister::TILE_XY), imm));
       },
       nullptr},
      {"an inverted mask: the read's bits are cleared",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {0xFF});
         TargetBitwiseNode* node =
             bitwise(g, TargetOp::AND, special(g, SpecialRegister::CORE_NUMBER), imm);
         // The same operands without this flag form a removable And. Inverted, the mask keeps the
         // high bits and clears the low eight, where the value of coreNumber lies.
         node->setInvertSecondInput(true);
         writeReg(g, node);
       },
       nullptr},
      {"Xor, Shl and Not are never removed",
       [](B& g) {
         Node* read = special(g, SpecialRegister::CORE_NUMBER);
         Node* zero = g.intImm(T::I32, {0});
         // Xor and Shl with zero also return their input, but the pass replaces only And and Or.
         writeReg(g, bitwise(g, TargetOp::XOR, read, zero));
         writeReg(g, bitwise(g, TargetOp::SHL, read, zero));
         writeReg(g, bitwise(g, TargetOp::NOT, read));
       },
       nullptr},
      {"a register with no known width",
       [](B& g) {
         auto* imm = g.intImm(T::I32, {0xFF});
         writeReg(g, bitwise(g, TargetOp::AND, special(g, SpecialRegister::BATCH_NUMBER), imm));
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

// A set bit in openMask means that the bit is unknown. The matching bit of value has no meaning
// then and must not be relied on.
TEST_F(OptimizeBitwiseOpsTest, KnownBitsOfImmediatesAndReads) {
  struct BitsCase {
    const char* title;
    std::function<Node*(B&)> build;
    std::uint64_t value;
    std::uint64_t openMask;
  };
  const BitsCase cases[] = {
      {"i32 immediate: the high word open", [](B& g) -> Node* { return g.intImm(T::I32, {0x12345678}); },
       0x12345678, 0xFFFFFFFF00000000},
      {"v2i16 immediate: lane 0 lowest", [](B& g) -> Node* { return g.intImm(T::V2I16, {0x1234, 0xABCD}); },
       0xABCD1234, 0xFFFFFFFF00000000},
      {"v4i8 immediate", [](B& g) -> Node* { return g.intImm(T::V4I8, {1, 2, 3, 0xFF}); },
       0xFF030201, 0xFFFFFFFF00000000},
      {"tileXY", [](B& g) -> Node* { return special(g, SpecialRegister::TILE_XY); }, 0, 0xFFFF},
      {"Or of two reads", [](B& g) -> Node* {
         // inTileY leaves its low five bits open and the immediate its high word, so the open bits
         // are 0xFFFFFFFF0000001F and bit 8 is a known one.
         auto* imm = g.intImm(T::I32, {0x100});
         return bitwise(g, TargetOp::OR, special(g, SpecialRegister::IN_TILE_Y), imm);
       }, 0x100, 0xFFFFFFFF0000001F},
      {"Xor with an inverted immediate", [](B& g) -> Node* {
         auto* imm = g.intImm(T::I32, {0xFF});
         TargetBitwiseNode* node = bitwise(g, TargetOp::XOR, g.intImm(T::I32, {0xF0}), imm);
         // The low word is 0xF0 ^ ~0xFF = 0xF0 ^ 0xFFFFFF00 = 0xFFFFFFF0.
         node->setInvertSecondInput(true);
         return node;
       }, 0xFFFFFFF0, 0xFFFFFFFF00000000},
      {"Shl is all open", [](B& g) -> Node* {
         // Both operands are constants, and even so no bit of a shift is reported as known.
         auto* imm = g.intImm(T::I32, {1});
         return bitwise(g, TargetOp::SHL, g.intImm(T::I32, {1}), imm);
       }, 0, ~std::uint64_t{0}},
  };
  for (const BitsCase& c : cases) {
    SCOPED_TRACE(c.title);
    KnownBits bits = computeKnownBits(c.build(*g));
    EXPECT_EQ(bits.openMask, c.openMask);
    // Open bits are masked out on both sides, since the two values may differ there without being
    // wrong.
    EXPECT_EQ(bits.value & ~bits.openMask, c.value & ~c.openMask);
  }
}

TEST_F(OptimizeBitwiseOpsTest, LongChainsAreWalkedWithoutRecursion) {
  // Twenty thousand Not nodes over a coreNumber read, masked: the And goes.
  Node* value = special(*g, SpecialRegister::CORE_NUMBER);
  // The count has to be even. The chain then has the known bits of the read itself; after an odd
  // number the high bits would be known ones, which the mask clears, and the And would have to
  // stay.
  for (int i = 0; i < 20000; ++i) value = bitwise(*g, TargetOp::NOT, value);
  TargetBitwiseNode* mask = bitwise(*g, TargetOp::AND, value, g->intImm(T::I32, {0xFF}));
  writeReg(*g, mask);
  const auto maskId = mask->getId();  // the transform frees the node
  NodeTransformRef transform;
  createOptimizeBitwiseOpsTransform(transform);
  EXPECT_TRUE(transform->run(*graph()));
  EXPECT_EQ(graph()->findNode(maskId), nullptr);
}

}  // namespace
}  // namespace vorna::testing
