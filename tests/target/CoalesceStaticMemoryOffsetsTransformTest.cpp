// "coalesce static memory offsets": constants added to a memory address move into the
// access's byte offset; additions and immediates left without uses disappear.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/CoalesceStaticMemoryOffsetsTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// The address goes in as operand 0 and the entry chain as operand 1, so a dumped load reads
// "(address, %0)". Hanging each load on the entry chain keeps several loads in one graph
// independent of each other. A nonzero offset is a byte offset the access already has, which the
// transform must add to and not overwrite.
MemLoadNode* load(B& g, NodeRef address, std::uint32_t offset = 0) {
  MemLoadNode* node = MemLoadNode::create(g.graph(), NodeOp::LOAD_SHARED_MEM, T::I32, offset, 4);
  return g.with(node, {address, g.entryChain()});
}

BinaryNode* add(B& g, NodeRef a, NodeRef b) { return g.binary(NodeOp::IADD, T::I32, a, b); }

struct Case {
  const char* title;
  // Fills an empty graph. Node ids are handed out in creation order and survive the transform, so
  // the gaps in an expected dump are the nodes that were removed.
  std::function<void(B&)> build;
  const char* expected;
};

class CoalesceStaticMemoryOffsetsTest : public TransformCaseTest {};

TEST_F(CoalesceStaticMemoryOffsetsTest, ConstantsMoveIntoTheByteOffset) {
  const Case cases[] = {
      {"two additions in two steps", [](B& g) {
         // The ids run base %2, 16 as %3, the inner sum %4, 4 as %5, the outer sum %6 and the load
         // %7. Folding 4 and then 16 gives 20, or 0x14, and leaves only %2 and %7.
         ReadRegNode* base = g.reg(T::I32, 1);
         BinaryNode* inner = add(g, base, g.intImm(T::I32, {16}));
         load(g, add(g, inner, g.intImm(T::I32, {4})));
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%7 = ld shared-mem offset:0x14 x4(%2, %0) : i32\n"},
      {"the immediate first", [](B& g) {
         // Created in its own statement because C++ does not fix the order in which call arguments
         // are evaluated; nesting both operands would leave their ids open. The constant is
         // operand 0 here, and 4 + 8 gives 0xc.
         IntImmediateNode* eight = g.intImm(T::I32, {8});
         load(g, add(g, eight, g.reg(T::I32, 1)), 4);
       },
       "%3 = read reg 1(%0) : i32, ch\n"
       "%5 = ld shared-mem offset:0xc x4(%3, %0) : i32\n"},
      {"a negative constant", [](B& g) {
         ReadRegNode* base = g.reg(T::I32, 1);
         // The constant is added as a signed value: 16 - 4 = 12, or 0xc.
         load(g, add(g, base, g.intImm(T::I32, {-4})), 16);
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%5 = ld shared-mem offset:0xc x4(%2, %0) : i32\n"},
      // A store's address follows the stored value.
      {"a store", [](B& g) {
         ReadRegNode* value = g.reg(T::I32, 1);
         ReadRegNode* base = g.reg(T::I32, 2);
         // The address is operand 1 of a store, so a transform that looked at operand 0 would
         // examine the stored value in register 1 instead.
         BinaryNode* address = add(g, base, g.intImm(T::I32, {32}));
         g.with(MemStoreNode::create(g.graph(), NodeOp::STORE_SHARED_MEM, 0, 4),
                {value, address, g.entryChain()});
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%3 = read reg 2(%0) : i32, ch\n"
       "%6 = st shared-mem offset:0x20 x4(%2, %3, %0) : ch\n"},
      // Each access folds; the addition goes once the second one has let go of it.
      {"an addition shared by two accesses", [](B& g) {
         ReadRegNode* base = g.reg(T::I32, 1);
         BinaryNode* address = add(g, base, g.intImm(T::I32, {8}));
         load(g, address);
         // This load starts at 4, so the same addition gives 4 + 8 = 0xc here and 0x8 in the load
         // above.
         load(g, address, 4);
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%5 = ld shared-mem offset:0x8 x4(%2, %0) : i32\n"
       "%6 = ld shared-mem offset:0xc x4(%2, %0) : i32\n"},
      // Operand 0's value folds; the address becomes the other immediate and stays.
      {"two immediates", [](B& g) {
         IntImmediateNode* four = g.intImm(T::I32, {4});
         // After 4 has moved into the offset, the address is the immediate 8 itself and no longer
         // an addition, so folding ends there.
         load(g, add(g, four, g.intImm(T::I32, {8})));
       },
       "%3 = imm: 0x8() : i32\n"
       "%5 = ld shared-mem offset:0x4 x4(%3, %0) : i32\n"},
  };
  runTransformCases(
      cases, std::size(cases), [](NodeTransformRef& t, const Case&) { createCoalesceStaticMemoryOffsetsTransform(t); }, "coalesce static memory offsets",
      "coalescestaticmemoffsets");
}

TEST_F(CoalesceStaticMemoryOffsetsTest, AddressesNotOfAPlainAdditionStay) {
  ReadRegNode* base = g->reg(T::I32, 1);
  const char* modifiers[] = {"negate", "absolute", "lane y"};
  for (const char* modifier : modifiers) {
    // A new addition for each modifier keeps the cases apart. A modifier on operand 0 changes what
    // is added: with negate the address is 16 - base, which no byte offset on the plain base can
    // express.
    BinaryNode* address = add(*g, base, g->intImm(T::I32, {16}));
    if (modifier[0] == 'n') address->setNegate(0, true);
    if (modifier[0] == 'a') address->setAbsolute(0, true);
    // Lane x of the operand now reads lane y of the register, so the register alone would be the
    // wrong base.
    if (modifier[0] == 'l') setSwizzle(address, 0, "yyzw");
    load(*g, address);
  }
  // A constant operand is not enough: base * 16 has no constant part to move.
  load(*g, g->binary(NodeOp::IUMUL, T::I32, base, g->intImm(T::I32, {16})));
  std::string before = g->dumpBody();
  NodeTransformRef transform;
  createCoalesceStaticMemoryOffsetsTransform(transform);
  // The run returns true even though it changes nothing, so the result does not tell whether a
  // fold took place; the dumps do.
  EXPECT_TRUE(transform->run(*graph()));
  EXPECT_EQ(g->dumpBody(), before);
}

}  // namespace
}  // namespace vorna::testing
