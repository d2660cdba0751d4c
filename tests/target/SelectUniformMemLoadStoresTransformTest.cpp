// "select uniform mem loads/stores (t)": uniform loads and stores of buffers in memory
// become target loads and stores on the buffer's base-address register.
#include <gtest/gtest.h>

#include <string>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/UniformBindingResources.h"
#include "target/SelectUniformMemLoadStoresTransform.h"
#include "target/TargetAluNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Both the amount and the result are i16. The amount's immediate is created before the shift, so
// it has the lower id in the expected dumps.
BitwiseNode* shift(NodeGraphBuilder& b, NodeRef value, std::int64_t amount) {
  auto* imm = b.intImm(T::I16, {amount});
  return b.with(BitwiseNode::create(b.graph(), NodeOp::ISHL, T::I16), {value, imm});
}

// A test builds loads and stores on `g` with the helpers, calls `select()` once, and compares the
// dump it returns. Uniforms have to come from `resources`, since the transform looks up their
// bindings there.
class SelectUniformMemLoadStoresTest : public NodeGraphTest {
public:
  // The table cases build through these.
  using NodeGraphTest::g;
  using IrTest::module;

  // Expects the transform to report a change, so it suits only graphs with at least one access to
  // select. The dump is taken from the rewritten graph even when that check fails.
  std::string select() {
    NodeTransformRef transform;
    createSelectUniformMemLoadStoresTransform(transform, &resources);
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  // A uniform in a memory buffer (storage class 2) bound to constant buffer 3.
  IrGlobalConstant* inMemory(std::uint32_t bufferOffset = 16, IrType* type = nullptr) {
    // The uniform's place in the buffer is `bufferOffset`; the transform adds a load's own byte
    // offset to it. A null `type` means four f32 lanes.
    return resources.addUniform(module(), 2, 3, bufferOffset, type ? type : f32(4));
  }
  // Three parts make up the address: the uniform's buffer offset, the constant `byteOffset` and
  // the run-time `offset` operand. The load takes the entry chain and needs a reader, which `use`
  // supplies.
  LoadUniform* load(IrGlobalConstant* variable, T type, std::uint32_t byteOffset,
                    std::uint32_t size, NodeRef offset) {
    return g->with(LoadUniform::create(graph(), type, variable, byteOffset, size),
                   {offset, g->entryChain()});
  }
  StoreUniform* store(IrGlobalConstant* variable, NodeRef value, std::uint32_t size,
                      NodeRef offset) {
    StoreUniform* node = g->with(StoreUniform::create(graph(), variable, 0, size),
                                 {value, offset, g->entryChain()});
    // A store has no value to read, so the exit's chain keeps it in the graph. The store itself
    // starts from the entry chain, so a second call would point the exit at the later store and
    // drop the first from the chain.
    g->exit()->setChainInput(node->getChainOutput());
    return node;
  }
  void use(NodeRef value, std::uint32_t reg = 9) {
    g->with(WriteRegNode::create(graph(), reg), {value, g->entryChain()});
  }

  // Starts over on an empty graph.
  void fresh() {
    // Node pointers from the old graph are invalid after this. The module and `resources` are not
    // reset, so a case must make its own nodes but may go on adding uniforms.
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
  }

  // Passed to the transform by address, so it must live as long as the transform does. GoogleTest
  // makes a new fixture object for each test, which gives each test its own set.
  UniformBindingResources resources;
};

TEST_F(SelectUniformMemLoadStoresTest, ComputedWideOffsetIsAddedToTheBase) {
  // Buffer offset 16 and byte offset 8 make the operand 24 | 0x10000.
  use(load(inMemory(16), T::V4F32, 8, 16, g->reg(T::I32, 1)));
  // The offset register is i32, so it is added to the base with iAdd and 24 = 0x18 stays in the
  // operand's low half. Ldad.fetch4 has four separate f32 results, and PackVec joins them again
  // for the register write.
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : i32, ch\n"
            "%4 = write reg 9(%9, %0) : ch\n"
            "%5 = read 'constantBuffer3EA'() : i32\n"
            "%6 = iAdd(%5 xyzw, %2 xyzw, _) : i32.x\n"
            "%7 = imm: 0x10018() : i32\n"
            "%8 = Ldad.fetch4(%6, %7, %0) : f32, f32, f32, f32\n"
            "%9 = PackVec(%8, %8.1, %8.2, %8.3) : v4f32\n");
}

TEST_F(SelectUniformMemLoadStoresTest, WideOffsetBeyondTheLowHalfMovesIntoTheAddress) {
  // 0xFFF0 + 0x20 = 0x10010 no longer fits in sixteen bits. The whole sum is added to the address
  // in %8 and the operand falls back to 0x10000, with a low half of zero. A scalar f32 still goes
  // through PackVec, with three inputs open.
  use(load(inMemory(0xFFF0), T::F32, 0x20, 4, g->reg(T::I32, 1)));
  EXPECT_EQ(select(),
            "%2 = read reg 1(%0) : i32, ch\n"
            "%4 = write reg 9(%11, %0) : ch\n"
            "%5 = read 'constantBuffer3EA'() : i32\n"
            "%6 = iAdd(%5 xyzw, %2 xyzw, _) : i32.x\n"
            "%7 = imm: 0x10010() : i32\n"
            "%8 = iAdd(%6 xyzw, %7 xyzw, _) : i32.x\n"
            "%9 = imm: 0x10000() : i32\n"
            "%10 = Ldad.fetch1(%8, %9, %0) : f32\n"
            "%11 = PackVec(%10, _, _, _) : f32\n");
}

TEST_F(SelectUniformMemLoadStoresTest, LargeImmediateOffsetFoldsIntoTheWideOperand) {
  // The immediate, the byte offset and the buffer offset are added up first: 0x20000 + 4 + 16 =
  // 0x20014. The base then needs one iAdd instead of two. An i32 result goes to its reader without
  // PackVec.
  use(load(inMemory(16), T::I32, 4, 4, g->intImm(T::I32, {0x20000})));
  EXPECT_EQ(select(),
            "%4 = write reg 9(%9, %0) : ch\n"
            "%5 = read 'constantBuffer3EA'() : i32\n"
            "%6 = imm: 0x20014() : i32\n"
            "%7 = iAdd(%5 xyzw, %6 xyzw, _) : i32.x\n"
            "%8 = imm: 0x10000() : i32\n"
            "%9 = Ldad.fetch1(%7, %8, %0) : i32\n");
}

TEST_F(SelectUniformMemLoadStoresTest, OnlyBuffersInMemoryAreSelected) {
  // The default buffer's register part (kind 14) stays; its memory part (kind 15) is read
  // through the default buffer's base address.
  IrGlobalConstant* registers = resources.addUniform(module(), 0, 14, 0, f32(4));
  // Buffer offset 32 with a zero byte offset gives the operand 0x10020. The base is read under the
  // default buffer's own name, not a numbered one.
  IrGlobalConstant* spilled = resources.addUniform(module(), 0, 15, 32, f32(4));
  // This load must come out as it went in, with its offset immediate %2 still connected. The
  // second load is what makes the run report a change, as `select()` expects.
  use(load(registers, T::V4F32, 0, 16, g->intImm(T::I32, {0})), 1);
  use(load(spilled, T::V4F32, 0, 16, g->intImm(T::I32, {0})), 2);
  EXPECT_EQ(select(),
            "%2 = imm: 0x0() : i32\n"
            "%3 = LoadUniform:u buf:0 offset:0x0 size:16(%2, %0) : v4f32\n"
            "%4 = write reg 1(%3, %0) : ch\n"
            "%7 = write reg 2(%12, %0) : ch\n"
            "%9 = imm: 0x10020() : i32\n"
            "%10 = read 'constantBufferDefaultEA'() : i32\n"
            "%11 = Ldad.fetch4(%10, %9, %0) : f32, f32, f32, f32\n"
            "%12 = PackVec(%11, %11.1, %11.2, %11.3) : v4f32\n");
}

// The number of words fetched reaches from lane x up to the highest lane a reader uses. It is not
// a count of the lanes in use, as the swizzle case shows.
TEST_F(SelectUniformMemLoadStoresTest, WordCountFollowsTheLanesConsumersRead) {
  struct Case {
    const char* title;
    // Builds the consumers of the load.
    void (*consume)(SelectUniformMemLoadStoresTest&, LoadUniform*);
    const char* fetch;
  };
  const Case cases[] = {
      {"an add writing x and y", [](SelectUniformMemLoadStoresTest& t, LoadUniform* l) {
         // Swizzle and mask together decide what is read: lanes x and y are written from lanes x
         // and y, so two words are enough for this 16-byte load.
         BinaryNode* add = t.g->binary(NodeOp::FADD, T::V4F32, l, t.g->reg(T::V4F32, 2));
         setMask(add, "xy--");
         t.use(add);
       }, "Ldad.fetch2"},
      {"a swizzle reading z", [](SelectUniformMemLoadStoresTest& t, LoadUniform* l) {
         BinaryNode* add = t.g->binary(NodeOp::FADD, T::V4F32, l, t.g->reg(T::V4F32, 2));
         setMask(add, "x---");
         // The add writes only lane x but takes it from z. Three words are fetched, x and y
         // included, because a fetch starts at the first word.
         setSwizzle(add, 0, "zzzz");
         t.use(add);
       }, "Ldad.fetch3"},
      {"a register write", [](SelectUniformMemLoadStoresTest& t, LoadUniform* l) {
         t.use(l);
       }, "Ldad.fetch4"},
      {"a pass-through", [](SelectUniformMemLoadStoresTest& t, LoadUniform* l) {
         ReadRegNode* reg3 = t.g->reg(T::V4F32, 3);
         BinaryNode* add = t.g->binary(NodeOp::FADD, T::V4F32, t.g->reg(T::V4F32, 2), reg3);
         setMask(add, "x---");
         // Here the load is not an operand but supplies the lanes the add leaves unwritten. With
         // mask x--- those are y, z and w, so the fourth word is needed.
         add->setInput(add->getPassThroughIndex(), l);
         t.use(add);
       }, "Ldad.fetch4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fresh();
    c.consume(*this, load(inMemory(0), T::V4F32, 0, 16, g->intImm(T::I32, {0})));
    // Only the mnemonic with its width is looked for, so ids and operands are free to change here.
    // The dump after `<<` is printed on a mismatch.
    EXPECT_NE(select().find(c.fetch), std::string::npos) << g->dumpBody();
  }
}

TEST_F(SelectUniformMemLoadStoresTest, NarrowOffsetsBecomeOneImaeOrAnImmediate) {
  // c = byte offset 4 + buffer offset 16 = 20. Offset nodes that fall free only when a
  // later node of the clean-up goes stay for the dead-node removal.
  struct Case {
    const char* title;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they build on
    // the graph passed in.
    NodeRef (*offset)(NodeGraphBuilder&);
    const char* dump;
  };
  // An i16 offset is brought to the form x * m + c and computed by one Imae, whose third input
  // holds c with 0x10000 set. Plain `x` uses m = 1. The immediate 12 needs no Imae: 12 + 20 = 32
  // gives the operand 0x10020.
  const Case cases[] = {
      {"x << 2", [](NodeGraphBuilder& b) -> NodeRef {
         // A shift by 2 becomes the factor 1 << 2 = 4 in the new immediate %7, and c stays 20 =
         // 0x14. The shift is gone, while its amount %3 remains without a reader.
         return shift(b, b.reg(T::I16, 1), 2);
       },
       "%2 = read reg 1(%0) : i16, ch\n"
       "%3 = imm: 0x2() : i16\n"
       "%6 = write reg 9(%11, %0) : ch\n"
       "%7 = imm: 0x4() : i16\n"
       "%8 = Imae.sgn(%2 lo, %7 lo, %9 u32) : i32\n"
       "%9 = imm: 0x10014() : i32\n"
       "%10 = read 'constantBuffer3EA'() : i32\n"
       "%11 = Ldad.fetch1(%10, %8, %0) : i32\n"},
      {"(x + 3) * 8", [](NodeGraphBuilder& b) -> NodeRef {
         // The addend is multiplied out: (x + 3) * 8 = x * 8 + 24, and 24 + 20 = 44 = 0x2C. Imae
         // therefore reads x (%3) directly and reuses the 8, leaving the iAdd without a reader.
         auto* imm = b.intImm(T::I16, {3});
         BinaryNode* add = b.binary(NodeOp::IADD, T::I16, b.reg(T::I16, 1), imm);
         return b.binary(NodeOp::ISMUL, T::I16, add, b.intImm(T::I16, {8}));
       },
       "%2 = imm: 0x3() : i16\n"
       "%3 = read reg 1(%0) : i16, ch\n"
       "%4 = iAdd(%3 xyzw, %2 xyzw, _) : i16.x\n"
       "%5 = imm: 0x8() : i16\n"
       "%8 = write reg 9(%12, %0) : ch\n"
       "%9 = Imae.sgn(%3 lo, %5 lo, %10 u32) : i32\n"
       "%10 = imm: 0x1002C() : i32\n"
       "%11 = read 'constantBuffer3EA'() : i32\n"
       "%12 = Ldad.fetch1(%11, %9, %0) : i32\n"},
      {"x * y", [](NodeGraphBuilder& b) -> NodeRef {
         // Register 2 is held in a local so that it is created before register 1. C++ does not fix
         // the order of calls inside one argument list, and the expected ids depend on it. Both
         // factors go into Imae as they are.
         auto* reg2 = b.reg(T::I16, 2);
         return b.binary(NodeOp::IUMUL, T::I16, b.reg(T::I16, 1), reg2);
       },
       "%2 = read reg 2(%0) : i16, ch\n"
       "%3 = read reg 1(%0) : i16, ch\n"
       "%6 = write reg 9(%10, %0) : ch\n"
       "%7 = Imae.sgn(%3 lo, %2 lo, %8 u32) : i32\n"
       "%8 = imm: 0x10014() : i32\n"
       "%9 = read 'constantBuffer3EA'() : i32\n"
       "%10 = Ldad.fetch1(%9, %7, %0) : i32\n"},
      {"x", [](NodeGraphBuilder& b) -> NodeRef { return b.reg(T::I16, 1); },
       "%2 = read reg 1(%0) : i16, ch\n"
       "%4 = write reg 9(%9, %0) : ch\n"
       "%5 = imm: 0x1() : i16\n"
       "%6 = Imae.sgn(%2 lo, %5 lo, %7 u32) : i32\n"
       "%7 = imm: 0x10014() : i32\n"
       "%8 = read 'constantBuffer3EA'() : i32\n"
       "%9 = Ldad.fetch1(%8, %6, %0) : i32\n"},
      {"12", [](NodeGraphBuilder& b) -> NodeRef { return b.intImm(T::I32, {12}); },
       "%4 = write reg 9(%8, %0) : ch\n"
       "%6 = imm: 0x10020() : i32\n"
       "%7 = read 'constantBuffer3EA'() : i32\n"
       "%8 = Ldad.fetch1(%7, %6, %0) : i32\n"},
      {"(3 + 5) << 1", [](NodeGraphBuilder& b) -> NodeRef {
         // The whole expression is constant: (3 + 5) << 1 = 16, and 16 + 20 = 36 = 0x24. The load
         // gets an immediate operand and no Imae, although the expression was built from i16
         // nodes.
         auto* imm = b.intImm(T::I16, {5});
         BinaryNode* add =
             b.binary(NodeOp::IADD, T::I16, b.intImm(T::I16, {3}), imm);
         return shift(b, add, 1);
       },
       "%2 = imm: 0x5() : i16\n"
       "%3 = imm: 0x3() : i16\n"
       "%4 = iAdd(%3 xyzw, %2 xyzw, _) : i16.x\n"
       "%5 = imm: 0x1() : i16\n"
       "%8 = write reg 9(%12, %0) : ch\n"
       "%10 = imm: 0x10024() : i32\n"
       "%11 = read 'constantBuffer3EA'() : i32\n"
       "%12 = Ldad.fetch1(%11, %10, %0) : i32\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fresh();
    use(load(inMemory(16), T::I32, 4, 4, c.offset(*g)));
    EXPECT_EQ(select(), c.dump);
  }
}

TEST_F(SelectUniformMemLoadStoresTest, FloatStoresSplitIntoDisplacedWordStores) {
  // Each piece gets its own displaced operand; the selected one (%6) is left to the
  // dead-node removal, and the block's chain goes on from the last piece.
  IrGlobalConstant* u = inMemory(0);
  // Created before the stored register so that the ids are fixed; both calls in one argument list
  // would have no set order.
  auto* imm = g->intImm(T::I32, {0});
  // Twelve bytes of a v4f32 make three word stores, for lanes x, y and z; lane w is not written.
  // UnpackVec takes out one lane for each store, and the operands rise by 4 from piece to piece.
  // Each store takes the chain of the one before it.
  store(u, g->reg(T::V4F32, 1), 12, imm);
  EXPECT_EQ(select(),
            "%3 = read reg 1(%0) : v4f32, ch\n"
            "%6 = imm: 0x10000() : i32\n"
            "%7 = read 'constantBuffer3EA'() : i32\n"
            "%8 = UnpackVec(%3 x) : v4f32\n"
            "%9 = Stad.fetch1(%8, %7, %10, %0) : ch\n"
            "%10 = imm: 0x10004() : i32\n"
            "%11 = UnpackVec(%3 y) : v4f32\n"
            "%12 = Stad.fetch1(%11, %7, %13, %9) : ch\n"
            "%13 = imm: 0x10008() : i32\n"
            "%14 = UnpackVec(%3 z) : v4f32\n"
            "%15 = Stad.fetch1(%14, %7, %16, %12) : ch\n"
            "%16 = imm: 0x1000C() : i32\n");
  // The body dump does not show the exit, so its chain is checked separately. If the exit took an
  // earlier piece's chain, the later stores would have no reader.
  EXPECT_EQ(g->exit()->getChainInput().node->getId(), 15u);
}

TEST_F(SelectUniformMemLoadStoresTest, HalfFloatStoreEndsInAHalfWordPiece) {
  IrGlobalConstant* u = inMemory(0);
  auto* imm = g->intImm(T::I32, {0});
  // Six bytes are one word and one half-word. Two f16 lanes fill a word, so xy go out with Stad,
  // and the rest comes from the unpacked zw pair through Staw, which writes only half a word.
  store(u, g->reg(T::V4F16, 1), 6, imm);
  EXPECT_EQ(select(),
            "%3 = read reg 1(%0) : v4f16, ch\n"
            "%6 = imm: 0x10000() : i32\n"
            "%7 = read 'constantBuffer3EA'() : i32\n"
            "%8 = UnpackVec(%3 xy) : v4f16\n"
            "%9 = Stad.fetch1(%8, %7, %10, %0) : ch\n"
            "%10 = imm: 0x10004() : i32\n"
            "%11 = UnpackVec(%3 zw) : v4f16\n"
            "%12 = Staw.fetch1(%11, %7, %13, %9) : ch\n"
            "%13 = imm: 0x10008() : i32\n");
}

TEST_F(SelectUniformMemLoadStoresTest, ThreeByteIntegerStoreWritesLaneZAsAByte) {
  IrGlobalConstant* u = inMemory(0);
  auto* imm = g->intImm(T::I32, {0});
  // Three bytes split into 2 + 1. Staw takes the vector itself, whose low half holds lanes x and
  // y. The last byte needs lane z moved down to x before Stab can store it, and its operand is 2
  // higher than the half-word's.
  store(u, g->reg(T::V4I8, 1), 3, imm);
  EXPECT_EQ(select(),
            "%3 = read reg 1(%0) : v4i8, ch\n"
            "%6 = imm: 0x10000() : i32\n"
            "%7 = read 'constantBuffer3EA'() : i32\n"
            "%8 = Staw.fetch1(%3, %7, %9, %0) : ch\n"
            "%9 = imm: 0x10004() : i32\n"
            "%10 = iMov(%3 zzzz, _) : v4i8.x---\n"
            "%11 = Stab.fetch1(%10, %7, %12, %8) : ch\n"
            "%12 = imm: 0x10006() : i32\n");
}

TEST_F(SelectUniformMemLoadStoresTest, DisplacementThatLeavesTheLowHalfGoesToTheBase) {
  IrGlobalConstant* u = inMemory(0xFFFC);
  auto* imm = g->intImm(T::I32, {0});
  // 0xFFFC + 4 = 0x10000 would carry into the upper half of the operand. So the operand stays
  // 0x1FFFC and the 4 is added to the base in %10. An i32 value is stored without UnpackVec.
  store(u, g->reg(T::I32, 1), 4, imm);
  EXPECT_EQ(select(),
            "%3 = read reg 1(%0) : i32, ch\n"
            "%6 = imm: 0x1FFFC() : i32\n"
            "%7 = read 'constantBuffer3EA'() : i32\n"
            "%8 = Stad.fetch1(%3, %10, %6, %0) : ch\n"
            "%9 = imm: 0x4() : i32\n"
            "%10 = iAdd(%7 xyzw, %9 xyzw, _) : i32.x\n");
}

TEST_F(SelectUniformMemLoadStoresTest, UniformLoadFeedingAnotherOffsetIsSelectedAfterIt) {
  // The outer load has the lower id, so it is rewritten first, around the inner load,
  // which is then rewritten in its turn.
  LoadUniform* outer = LoadUniform::create(graph(), T::I32, inMemory(0), 0, 4);
  LoadUniform* inner = load(inMemory(0), T::I16, 0, 2, g->intImm(T::I32, {0}));
  // Connected only now. When the inner load is replaced in its turn, the Imae built for the outer
  // one must follow to the new result: it reads %14, a v2i16 word, through its low half.
  g->with(outer, {inner, g->entryChain()});
  use(outer);
  EXPECT_EQ(select(),
            "%5 = write reg 9(%10, %0) : ch\n"
            "%6 = imm: 0x1() : i16\n"
            "%7 = Imae.sgn(%14 lo, %6 lo, %8 u32) : i32\n"
            "%8 = imm: 0x10000() : i32\n"
            "%9 = read 'constantBuffer3EA'() : i32\n"
            "%10 = Ldad.fetch1(%9, %7, %0) : i32\n"
            "%12 = imm: 0x10000() : i32\n"
            "%13 = read 'constantBuffer3EA'() : i32\n"
            "%14 = Ldad.fetch1(%13, %12, %0) : v2i16\n");
}

// Each case is an access the transform refuses with an internal error instead of skipping it. The
// cases use bindings in a memory buffer, except the last, which has none.
TEST_F(SelectUniformMemLoadStoresTest, BrokenAccessesAreInternalErrors) {
  struct Case {
    const char* title;
    void (*build)(SelectUniformMemLoadStoresTest&);
  };
  const Case cases[] = {
      {"float offset", [](SelectUniformMemLoadStoresTest& t) {
         t.use(t.load(t.inMemory(), T::F32, 0, 4, t.g->reg(T::F32, 1)));
       }},
      {"unconnected offset", [](SelectUniformMemLoadStoresTest& t) {
         // The null reference leaves the offset input open, so there is no node whose type or
         // value could be examined.
         t.use(t.load(t.inMemory(), T::F32, 0, 4, nullptr));
       }},
      {"wide immediate offset of type i8", [](SelectUniformMemLoadStoresTest& t) {
         // The offset built here is a register read of type v4i8, which is neither the i32 nor the
         // i16 form used in the tests above.
         t.use(t.load(t.inMemory(), T::F32, 0, 4, t.g->reg(T::V4I8, 1)));
       }},
      {"f64 load", [](SelectUniformMemLoadStoresTest& t) {
         t.use(t.load(t.inMemory(), T::F64, 0, 8, t.g->intImm(T::I32, {0})));
       }},
      {"eight-byte integer store", [](SelectUniformMemLoadStoresTest& t) {
         // Float stores may be longer than a word and are split, as tested above. An eight-byte
         // store of integer lanes has no such split and is an error.
         auto* t2 = t.g->intImm(T::I32, {0});
         t.store(t.inMemory(), t.g->reg(T::V4I16, 1), 8, t2);
       }},
      {"uniform without a binding", [](SelectUniformMemLoadStoresTest& t) {
         // Buffer and uniform are made straight in the module, without `resources.addUniform`. The
         // load is well formed, but the lookup of its binding finds nothing.
         IrConstantBuffer* buffer = IrConstantBuffer::create(t.module(), 0, 2, 1, 0, 1);
         IrGlobalConstant* u = IrGlobalConstant::create(
             buffer, IrPointerType::get(f32(4), 1, 0), "u", SourceLocation());
         t.use(t.load(u, T::V4F32, 0, 16, t.g->intImm(T::I32, {0})));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fresh();
    c.build(*this);
    // The transform is run by hand because `select()` expects success. `fresh()` at the top of the
    // loop keeps a graph left over from an aborted run out of the next case.
    NodeTransformRef transform;
    createSelectUniformMemLoadStoresTransform(transform, &resources);
    EXPECT_INTERNAL_ERROR(transform->run(*graph()));
  }
}

}  // namespace
}  // namespace vorna::testing
