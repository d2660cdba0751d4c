// "legalize mem access (t)": per-thread address operands, word splits of float accesses,
// and uniform offsets counted in register units.
#include <gtest/gtest.h>

#include <string>

#include "nodes/NodeGraphLowering.h"
#include "nodes/ProgramVariableTable.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/UniformBindingResources.h"
#include "target/LegalizeMemAccessTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Every per-thread variable takes `size` bytes; nothing else is asked.
class SizedLowering final : public NodeGraphLowering {
public:
  // Pointers are i32 and 4 bytes, in line with the i32 address operands in the expected dumps.
  NodeValueType getPointerNodeType() const override { return T::I32; }
  std::uint32_t getPointerSize() const override { return 4; }
  // The type is ignored. As the fixture makes a single per-thread variable, this size becomes the
  // size of the thread's memory.
  std::uint32_t getTypeSize(const IrType*) const override { return size; }
  void lowerValue(LoweredAddress&, NodeGraph&, IrValue*, const IrValueList&, ValueNodeMap&,
                  ProgramVariableTable&, SourceLocation) override {
    // Raising, where a dummy result could pass unseen, makes an unexpected call end the test.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  NodeRef lowerBuiltinCall(NodeGraph&, IrInstruction*, ValueNodeMap&,
                           ProgramVariableTable&) override {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  // 48 is 0x30, which shows up in the upper half of the thread-mem addresses in the dumps.
  std::uint32_t size = 48;
};

// Builds memory nodes, runs the transform over them and returns the dump. Several members are
// public because the error cases are lambdas that receive the fixture by reference: C++ does not
// let code of a test's derived class reach protected members through a reference to the base
// class.
class LegalizeMemAccessTest : public NodeGraphTest {
public:
  using NodeGraphTest::g;
  using IrTest::module;

protected:
  void TearDown() override {
    // The table was made from the base fixture's module, so it goes before the base tears down.
    destroyObject(table);
    NodeGraphTest::TearDown();
  }

  // The module's per-thread variables take `threadMemorySize` bytes.
  std::string legalize(std::uint32_t threadMemorySize = 48) {
    // Set before the table is filled, since filling is when the variables are measured.
    lowering.size = threadMemorySize;
    // The table is made at the first call and then kept, even when a test replaces its graph. A
    // test that wants another size has to drop the table first.
    if (table == nullptr) {
      // One temporary is enough: the lowering reports the full size for it whatever its type.
      IrTemp::create(module(), ptr(f32(4), 3), "t", SourceLocation());
      table = createProgramVariableTable(module(), &lowering);
      table->fill();
    }
    NodeTransformRef transform;
    createLegalizeMemAccessTransform(transform, table, &resources);
    // For broken input the raise leaves from this call, so no dump is made.
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
public:
  // The offset given here is a fixed part stored in the node, separate from the address input. For
  // thread-mem the transform adds the two; for shared-mem they stay apart.
  MemLoadNode* load(NodeOpcode opcode, T type, std::uint32_t offset, std::uint32_t size,
                    NodeRef address) {
    return g->with(MemLoadNode::create(graph(), opcode, type, offset, size),
                   {address, g->entryChain()});
  }
  MemStoreNode* store(NodeOpcode opcode, NodeRef value, std::uint32_t size) {
    // Address 8 and the fixed offset 4 are the same for each store. Thread-mem dumps therefore
    // show their sum 12 = 0xC, while shared-mem dumps show 0x4 in the node beside the immediate
    // 0x8.
    auto* imm = g->intImm(T::I32, {8});
    MemStoreNode* node = g->with(MemStoreNode::create(graph(), opcode, 4, size), {value, imm, g->entryChain()});
    // A store yields no value, so the exit's chain input becomes its user. When a test builds two
    // stores, the exit keeps the later one.
    g->exit()->setChainInput(node->getChainOutput());
    return node;
  }
  void use(NodeRef value, std::uint32_t reg = 9) {
    g->with(WriteRegNode::create(graph(), reg), {value, g->entryChain()});
  }
  // unit is the register size by which the byte offset will be divided. The load has no fixed
  // offset and reads 16 bytes as a v4f32.
  LoadUniform* uniformLoad(std::uint32_t storageClass, std::uint32_t kind, NodeRef offset,
                           std::uint32_t unit = 4) {
    IrGlobalConstant* u = resources.addUniform(module(), storageClass, kind, 0, f32(4), unit);
    LoadUniform* node =
        g->with(LoadUniform::create(graph(), T::V4F32, u, 0, 16), {offset, g->entryChain()});
    // Gives the load a reader, which appears in the dumps as the write to register 9.
    use(node);
    return node;
  }

  // The table is given this object's address when it is created and uses it when filled, so the
  // lowering has to outlive the table.
  SizedLowering lowering;
  // Owned by the fixture and null until legalize first needs it.
  ProgramVariableTable* table = nullptr;
  UniformBindingResources resources;
};

TEST_F(LegalizeMemAccessTest, ThreadMemoryAddressCarriesOffsetAndThreadMemorySize) {
  // 48 bytes of per-thread variables: (4 + 8) | 48 << 16, and for a computed address an
  // unsigned Imae of it, (1, 0) and 8 | 48 << 16.
  use(load(NodeOp::LOAD_THREAD_MEM, T::I32, 8, 4, g->intImm(T::I32, {4})), 1);
  // The load's own offset of 8 moves into the constant, which leaves offset:0x0 on the node. The
  // i16 register is multiplied by the low half of (1, 0), so the Imae widens it and adds 0x300008
  // in one step. With the immediate address 4, the sum is done in advance: 4 + 8 = 0xC, giving
  // 0x30000C.
  use(load(NodeOp::LOAD_THREAD_MEM, T::I32, 8, 4, g->reg(T::I16, 2)), 2);
  EXPECT_EQ(legalize(),
            "%2 = imm: 0x4() : i32\n"
            "%3 = ld thread-mem offset:0x0 x4(%8, %0) : i32\n"
            "%4 = write reg 1(%3, %0) : ch\n"
            "%5 = read reg 2(%0) : i16, ch\n"
            "%6 = ld thread-mem offset:0x0 x4(%11, %0) : i32\n"
            "%7 = write reg 2(%6, %0) : ch\n"
            "%8 = imm: 0x30000C() : i32\n"
            "%9 = imm: 0x300008() : i32\n"
            "%10 = imm: 0x1 0x0() : v2i16\n"
            "%11 = Imae.usgn(%5 lo, %10 lo, %9 u32) : i32\n");
}

TEST_F(LegalizeMemAccessTest, ThreadMemorySizeIsCarriedInWholeWords) {
  // Six bytes of halves: the slice is two words, and bits 16 and 17 (part of the byte
  // offset) stay clear.
  use(load(NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4, g->intImm(T::I32, {4})), 1);
  // Six bytes round up to 8, and 8 << 16 is 0x80000; with address 4 that makes 0x80004. An
  // unrounded 6 << 16 would be 0x60000, which has bit 17 set.
  EXPECT_EQ(legalize(6),
            "%2 = imm: 0x4() : i32\n"
            "%3 = ld thread-mem offset:0x0 x4(%5, %0) : i32\n"
            "%4 = write reg 1(%3, %0) : ch\n"
            "%5 = imm: 0x80004() : i32\n");
}

TEST_F(LegalizeMemAccessTest, FloatThreadMemoryLoadSplitsIntoWordLoads) {
  // Twelve bytes make three loads of 4, at addresses 0, 4 and 8, each with 48 << 16 added. Each
  // part keeps the type v4f32, and PackVec gathers them and leaves its fourth slot empty.
  use(load(NodeOp::LOAD_THREAD_MEM, T::V4F32, 0, 12, g->intImm(T::I32, {0})));
  EXPECT_EQ(legalize(),
            "%2 = imm: 0x0() : i32\n"
            "%4 = write reg 9(%5, %0) : ch\n"
            "%5 = PackVec(%6, %8, %10, _) : v4f32\n"
            "%6 = ld thread-mem offset:0x0 x4(%7, %0) : v4f32\n"
            "%7 = imm: 0x300000() : i32\n"
            "%8 = ld thread-mem offset:0x0 x4(%9, %0) : v4f32\n"
            "%9 = imm: 0x300004() : i32\n"
            "%10 = ld thread-mem offset:0x0 x4(%11, %0) : v4f32\n"
            "%11 = imm: 0x300008() : i32\n");
}

TEST_F(LegalizeMemAccessTest, FloatStoresSplitIntoChainedWordStores) {
  // size is the number of bytes stored, which can be less than the type holds: the v3f16 case
  // stores 6 bytes of a v4f16.
  struct Case {
    const char* title;
    NodeOpcode opcode;
    T type;
    std::uint32_t size;
    const char* dump;
  };
  // Each word gets an UnpackVec that picks its lanes, two halves or one float, and a store chained
  // to the one before: in the v4f16 case %8 takes %6 as its chain. Six bytes need two words, like
  // eight. The second word lies 4 further on, at node offset 0x8 for shared-mem and at address 12
  // + 4 = 0x10 for thread-mem.
  const Case cases[] = {
      {"shared v2f16", NodeOp::STORE_SHARED_MEM, T::V2F16, 4,
       "%2 = read reg 1(%0) : v2f16, ch\n"
       "%3 = imm: 0x8() : i32\n"
       "%5 = UnpackVec(%2 xy) : v2f16\n"
       "%6 = st shared-mem offset:0x4 x4(%5, %3, %0) : ch\n"},
      {"shared v4f16", NodeOp::STORE_SHARED_MEM, T::V4F16, 8,
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = imm: 0x8() : i32\n"
       "%5 = UnpackVec(%2 xy) : v4f16\n"
       "%6 = st shared-mem offset:0x4 x4(%5, %3, %0) : ch\n"
       "%7 = UnpackVec(%2 zw) : v4f16\n"
       "%8 = st shared-mem offset:0x8 x4(%7, %3, %6) : ch\n"},
      {"shared v3f16", NodeOp::STORE_SHARED_MEM, T::V4F16, 6,
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = imm: 0x8() : i32\n"
       "%5 = UnpackVec(%2 xy) : v4f16\n"
       "%6 = st shared-mem offset:0x4 x4(%5, %3, %0) : ch\n"
       "%7 = UnpackVec(%2 zw) : v4f16\n"
       "%8 = st shared-mem offset:0x8 x4(%7, %3, %6) : ch\n"},
      {"thread-mem f32 pair", NodeOp::STORE_THREAD_MEM, T::V4F32, 8,
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = imm: 0x8() : i32\n"
       "%5 = UnpackVec(%2 x) : v4f32\n"
       "%6 = st thread-mem offset:0x0 x4(%5, %7, %0) : ch\n"
       "%7 = imm: 0x30000C() : i32\n"
       "%8 = UnpackVec(%2 y) : v4f32\n"
       "%9 = st thread-mem offset:0x0 x4(%8, %10, %6) : ch\n"
       "%10 = imm: 0x300010() : i32\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new graph for each case restarts the node numbers, which the expected dumps rely on.
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    store(c.opcode, g->reg(c.type, 1), c.size);
    EXPECT_EQ(legalize(), c.dump);
  }
}

TEST_F(LegalizeMemAccessTest, IntegerAndSharedAccessesKeepTheirShape) {
  // A shared-mem load and an integer shared-mem store stay; an integer thread-mem store
  // only gets its address operand.
  use(load(NodeOp::LOAD_SHARED_MEM, T::V4F32, 4, 16, g->intImm(T::I32, {0})));
  store(NodeOp::STORE_SHARED_MEM, g->reg(T::I32, 1), 4);
  // The immediate %9 stays as built. The address goes into a new node, %11, which holds 8 + 4 =
  // 0xC with 48 << 16 added.
  store(NodeOp::STORE_THREAD_MEM, g->reg(T::I32, 2), 4);
  EXPECT_EQ(legalize(),
            "%2 = imm: 0x0() : i32\n"
            "%3 = ld shared-mem offset:0x4 x16(%2, %0) : v4f32\n"
            "%4 = write reg 9(%3, %0) : ch\n"
            "%5 = read reg 1(%0) : i32, ch\n"
            "%6 = imm: 0x8() : i32\n"
            "%7 = st shared-mem offset:0x4 x4(%5, %6, %0) : ch\n"
            "%8 = read reg 2(%0) : i32, ch\n"
            "%9 = imm: 0x8() : i32\n"
            "%10 = st thread-mem offset:0x0 x4(%8, %11, %0) : ch\n"
            "%11 = imm: 0x30000C() : i32\n");
}

TEST_F(LegalizeMemAccessTest, UniformOffsetsAreDividedByTheRegisterUnit) {
  // offset builds the byte offset in the case's own graph. The lambdas capture nothing, so a plain
  // function pointer can hold them.
  struct Case {
    const char* title;
    NodeRef (*offset)(NodeGraphBuilder&);
    const char* dump;
  };
  // Byte offsets are divided by the unit of 4. Where the constants allow it, the division is done
  // on them, so no instruction is added: 32 becomes 8. A 6 is not a multiple of 4, so the offset
  // is shifted right by 2 at run time.
  const Case cases[] = {
      {"immediate 32", [](NodeGraphBuilder& b) -> NodeRef { return b.intImm(T::I32, {32}); },
       "%2 = imm: 0x8() : i32\n"
       "%3 = LoadUniform:u buf:0 offset:0x0 size:16(%2, %0) : v4f32\n"
       "%4 = write reg 9(%3, %0) : ch\n"},
      {"immediate 6", [](NodeGraphBuilder& b) -> NodeRef { return b.intImm(T::I32, {6}); },
       "%2 = imm: 0x6() : i32\n"
       "%3 = LoadUniform:u buf:0 offset:0x0 size:16(%5, %0) : v4f32\n"
       "%4 = write reg 9(%3, %0) : ch\n"
       "%5 = Shr(%2, %6) : i32\n"
       "%6 = imm: 0x2() : i32\n"},
      {"i * 16", [](NodeGraphBuilder& b) -> NodeRef {
         // i * 16 / 4 is i * 4, so the factor is divided and the multiplication stays. Nothing
         // else reads the immediate, so %2 itself changes to 0x4.
         auto* imm = b.intImm(T::I32, {16});
         return b.binary(NodeOp::IUMUL, T::I32, b.reg(T::I32, 1), imm);
       },
       "%2 = imm: 0x4() : i32\n"
       "%3 = read reg 1(%0) : i32, ch\n"
       "%4 = iuMul(%3 xyzw, %2 xyzw, _) : i32.x\n"
       "%5 = LoadUniform:u buf:0 offset:0x0 size:16(%4, %0) : v4f32\n"
       "%6 = write reg 9(%5, %0) : ch\n"},
      {"16 * i with 16 read elsewhere", [](NodeGraphBuilder& b) -> NodeRef {
         IntImmediateNode* sixteen = b.intImm(T::I32, {16});
         // A second reader of the 16. It must still see 16 after the transform, so the divided
         // factor goes into a new immediate, %8, while %2 keeps its value. The constant is also
         // the first operand here, which shows that either side is recognised.
         b.with(WriteRegNode::create(b.graph(), 5), {sixteen, b.entryChain()});
         return b.binary(NodeOp::ISMUL, T::I32, sixteen, b.reg(T::I32, 1));
       },
       "%2 = imm: 0x10() : i32\n"
       "%3 = write reg 5(%2, %0) : ch\n"
       "%4 = read reg 1(%0) : i32, ch\n"
       "%5 = isMul(%8 xyzw, %4 xyzw, _) : i32.x\n"
       "%6 = LoadUniform:u buf:0 offset:0x0 size:16(%5, %0) : v4f32\n"
       "%7 = write reg 9(%6, %0) : ch\n"
       "%8 = imm: 0x4() : i32\n"},
      {"i * 8 + 12", [](NodeGraphBuilder& b) -> NodeRef {
         // Both constants divide by 4: i * 8 + 12 becomes i * 2 + 3, which is the same offset
         // counted in registers.
         auto* imm = b.intImm(T::I32, {12});
         auto* imm2 = b.intImm(T::I32, {8});
         return b.mad(NodeOp::IUMAD, T::I32, b.reg(T::I32, 1), imm2, imm);
       },
       "%2 = imm: 0x3() : i32\n"
       "%3 = imm: 0x2() : i32\n"
       "%4 = read reg 1(%0) : i32, ch\n"
       "%5 = iuMad(%4 xyzw, %3 xyzw, %2 xyzw, _) : i32.x\n"
       "%6 = LoadUniform:u buf:0 offset:0x0 size:16(%5, %0) : v4f32\n"
       "%7 = write reg 9(%6, %0) : ch\n"},
      {"i * 8 + 6", [](NodeGraphBuilder& b) -> NodeRef {
         // 8 divides by 4 but 6 does not. Changing the factor alone would give a wrong sum, so
         // both constants stay and the result is shifted as a whole.
         auto* imm = b.intImm(T::I32, {6});
         auto* imm2 = b.intImm(T::I32, {8});
         return b.mad(NodeOp::IUMAD, T::I32, b.reg(T::I32, 1), imm2, imm);
       },
       "%2 = imm: 0x6() : i32\n"
       "%3 = imm: 0x8() : i32\n"
       "%4 = read reg 1(%0) : i32, ch\n"
       "%5 = iuMad(%4 xyzw, %3 xyzw, %2 xyzw, _) : i32.x\n"
       "%6 = LoadUniform:u buf:0 offset:0x0 size:16(%8, %0) : v4f32\n"
       "%7 = write reg 9(%6, %0) : ch\n"
       "%8 = Shr(%5, %9) : i32\n"
       "%9 = imm: 0x2() : i32\n"},
      {"i << 2", [](NodeGraphBuilder& b) -> NodeRef {
         auto* reg1 = b.reg(T::I32, 1);
         // Dividing by 4 takes 2 off the shift amount. Nothing is left to shift, so the load reads
         // the register directly.
         auto* imm = b.intImm(T::I32, {2});
         return b.with(BitwiseNode::create(b.graph(), NodeOp::ISHL, T::I32), {reg1, imm});
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%5 = LoadUniform:u buf:0 offset:0x0 size:16(%2, %0) : v4f32\n"
       "%6 = write reg 9(%5, %0) : ch\n"},
      {"i << 3", [](NodeGraphBuilder& b) -> NodeRef {
         auto* reg1 = b.reg(T::I32, 1);
         // 3 - 2 = 1, so the shift stays with a smaller amount.
         auto* imm = b.intImm(T::I32, {3});
         return b.with(BitwiseNode::create(b.graph(), NodeOp::ISHL, T::I32), {reg1, imm});
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%3 = imm: 0x1() : i32\n"
       "%4 = iShl(%2 xyzw, %3 xyzw, _) : i32.x\n"
       "%5 = LoadUniform:u buf:0 offset:0x0 size:16(%4, %0) : v4f32\n"
       "%6 = write reg 9(%5, %0) : ch\n"},
      {"i << 1", [](NodeGraphBuilder& b) -> NodeRef {
         auto* reg1 = b.reg(T::I32, 1);
         // 1 is less than 2, so the amount cannot absorb the division, and a right shift by 2
         // follows the left shift.
         auto* imm = b.intImm(T::I32, {1});
         return b.with(BitwiseNode::create(b.graph(), NodeOp::ISHL, T::I32), {reg1, imm});
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%3 = imm: 0x1() : i32\n"
       "%4 = iShl(%2 xyzw, %3 xyzw, _) : i32.x\n"
       "%5 = LoadUniform:u buf:0 offset:0x0 size:16(%7, %0) : v4f32\n"
       "%6 = write reg 9(%5, %0) : ch\n"
       "%7 = Shr(%4, %8) : i32\n"
       "%8 = imm: 0x2() : i32\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    // The unit is left at its default of 4, hence the shift amount 2 in the cases that need a Shr.
    uniformLoad(0, 14, c.offset(*g));
    EXPECT_EQ(legalize(), c.dump);
  }
}

TEST_F(LegalizeMemAccessTest, SixteenBitOffsetIntoMemoryIsWidened) {
  // The literal buffer (kind 17) lives in memory; the default buffer's registers do not.
  uniformLoad(0, 17, g->reg(T::I16, 1));
  // The same i16 offset with the other kind: the load takes the 16-bit shift %13 directly, without
  // alias or And.
  uniformLoad(0, 14, g->reg(T::I16, 2));
  EXPECT_EQ(legalize(),
            "%2 = read reg 1(%0) : i16, ch\n"
            "%3 = LoadUniform:u buf:0 offset:0x0 size:16(%11, %0) : v4f32\n"
            "%4 = write reg 9(%3, %0) : ch\n"
            "%5 = read reg 2(%0) : i16, ch\n"
            "%6 = LoadUniform:u buf:0 offset:0x0 size:16(%13, %0) : v4f32\n"
            "%7 = write reg 9(%6, %0) : ch\n"
            "%8 = Shr.partial(%2, %9) : i16\n"
            "%9 = imm: 0x2() : i16\n"
            "%10 = alias(%8) : i32\n"
            "%11 = iAnd(%10 xyzw, %12 xyzw, _) : i32.x\n"
            "%12 = imm: 0xFFFF() : i32\n"
            "%13 = Shr.partial(%5, %14) : i16\n"
            "%14 = imm: 0x2() : i16\n");
}

TEST_F(LegalizeMemAccessTest, BrokenInputsAreInternalErrors) {
  // threadMemorySize is 48 where the size is not what the case is about.
  struct Case {
    const char* title;
    void (*build)(LegalizeMemAccessTest&);
    std::uint32_t threadMemorySize;
  };
  const Case cases[] = {
      {"thread memory of 0x40000 bytes", [](LegalizeMemAccessTest& t) {
         // The size is carried from bit 16 upwards, and 0x40000 << 16 is 2^34, which does not fit
         // a 32-bit address operand.
         t.use(t.load(NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4, t.g->intImm(T::I32, {0})));
       }, 0x40000},
      {"float address", [](LegalizeMemAccessTest& t) {
         // An address has to be an integer, either an immediate or a computed one.
         t.use(t.load(NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4, t.g->reg(T::F32, 1)));
       }, 48},
      {"register unit 3", [](LegalizeMemAccessTest& t) {
         // The division is a right shift, and 3 is no power of two, so no shift amount matches it.
         // The offset 6 is a multiple of 3, which leaves the unit as the cause.
         t.uniformLoad(0, 14, t.g->intImm(T::I32, {6}), 3);
       }, 48},
      {"register unit 0", [](LegalizeMemAccessTest& t) {
         // Zero is no power of two either, and nothing can be divided by it.
         t.uniformLoad(0, 14, t.g->intImm(T::I32, {6}), 0);
       }, 48},
      {"float uniform offset", [](LegalizeMemAccessTest& t) {
         // The run-time division shifts integer bits, which has no meaning for a float offset.
         t.uniformLoad(0, 14, t.g->reg(T::F32, 1));
       }, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    // The table must go too, since legalize would otherwise keep the one from the case before. The
    // 0x40000 bytes of the first case would then make the later ones fail for the wrong reason.
    destroyObject(table);
    table = nullptr;
    c.build(*this);
    EXPECT_INTERNAL_ERROR(legalize(c.threadMemorySize));
  }
}

}  // namespace
}  // namespace vorna::testing
