// The node translation: the handler table, the operand layer (temporaries, immediates and
// literal loads) and the handlers of register reads and writes, vector ALU operations,
// moves, uniform loads, branches and discards.
#include <gtest/gtest.h>

#include <string>

#include "CodeGenFixture.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "support/InternalError.h"
#include "support/MachineDump.h"
#include "support/NodeGraphBuilder.h"
#include "target/BlendNodes.h"
#include "target/TargetAluNodes.h"
#include "nodes/NodeOrderer.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetListScheduler.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {
namespace {

using T = NodeValueType;

// Drives the generator's node handlers one node at a time and checks the machine instructions they
// append. A test sets options, placements and callees first, calls start() to make the generator
// and the function skeleton, builds nodes with nodes_, and passes them to translate() or
// getOperand(). block_ is the block being filled; translating a call moves it on to a new block.
// The last instruction's opcode, operands and parameter words are then compared. Some tests skip
// start() and run translateIrToBackEnd() on a whole function instead.
class NodeTranslationTest : public testing::CodeGenTest {
protected:
  // The node builder is made after the base fixture is set up and destroyed before the base is
  // torn down, so it never outlives what the base provides.
  void SetUp() override {
    CodeGenTest::SetUp();
    nodes_ = makeObject<testing::NodeGraphBuilder>();
  }
  void TearDown() override {
    destroyObject(nodes_);
    CodeGenTest::TearDown();
  }

  // The generator with the skeleton made; the block the handlers append to.
  HwBlock* start() {
    UsseCodeGenerator& generator = make();
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(generator.createBackEndFunctions(), 1u);
    block_ = generator.getBlock(function_->getEntryBlock());
    return block_;
  }
  // The handler may replace block_, as a call does, so a test that needs the original block must
  // keep the result of start(). The false argument marks the node as not conditional; the texture
  // tests pass it themselves.
  void translate(Node* node) { generator_->translateInstruction(block_, node, false); }
  // A callee that only returns, with the tested function's entry falling through to its exit.
  IrFunction* makeCallee() {
    IrFunction* callee = makeFunction("f");
    // Both functions get the same entry-to-exit shape, so this also completes function_ itself. It
    // is called before start(), which makes the back-end functions.
    for (IrFunction* function : {callee, function_}) {
      IrBasicBlock* entry = function->getEntryBlock();
      IrBasicBlock* exit = function->getExitBlock();
      IrBrInstruction::create(entry, SourceLocation());
      entry->addSuccessor(exit);
      exit->addPredecessor(entry);
    }
    return callee;
  }
  // The block's instructions with their parameter words, one per line.
  std::string code() const {
    std::string out;
    for (HwInstruction* i = block_->firstInstruction; i != nullptr; i = i->blockNext)
      out += testing::dumpInstruction(i, true) + "\n";
    return out;
  }
  // A register read whose chain is used, so that it is copied into its own temporary.
  ReadRegNode* usedReg(T type, std::uint32_t number) {
    // Output 0 is the value and output 1 the chain. The write to register 99 exists only to use
    // them and is never translated, so it leaves no trace in the block.
    ReadRegNode* read = nodes_->reg(type, number);
    nodes_->with(WriteRegNode::create(nodes_->graph(), 99), {NodeRef(read, 0), NodeRef(read, 1)});
    return read;
  }

  testing::NodeGraphBuilder* nodes_ = nullptr;
  HwBlock* block_ = nullptr;
};

TEST_F(NodeTranslationTest, ImmediatesPackIntoWords) {
  start();
  // Two expected words are kept per case, so the third and fourth words of the four-word vector
  // are not compared. Element 0 goes into the lowest bits: {1, 2} as 16-bit values gives
  // 0x00020001.
  struct Case {
    Node* node;
    std::uint32_t count;
    std::uint32_t words[2];
  } cases[] = {
      {nodes_->intImm(T::V2I16, {1, 2}), 1, {0x00020001, 0}},
      {nodes_->intImm(T::V4I8, {1, 2, 3, 4}), 1, {0x04030201, 0}},
      {nodes_->intImm(T::V4I32, {7, 8}), 4, {7, 8}},
      {nodes_->floatImm(T::V2F16, {1.0, 2.0}), 1, {0x40003C00, 0}},
      {nodes_->floatImm(T::V4F16, {1.0, 2.0, 0.5}), 2, {0x40003C00, 0x38003800}},
      {nodes_->floatImm(T::F32, {1.0}), 1, {0x3F800000, 0}},
  };
  // A list shorter than its vector is continued with its last value. For the half floats 1.0, 2.0
  // and 0.5, which are 0x3C00, 0x4000 and 0x3800, the second word therefore holds 0x3800 twice.
  for (const Case& c : cases) {
    std::uint32_t words[4], count = 0;
    // Integer and float nodes have separate packers, and giving a node to the wrong one is an
    // internal error, as the last line of the test shows.
    if (isa<IntImmediateNode>(c.node))
      generator_->packIntImmediate(c.node, count, words);
    else
      generator_->packFloatImmediate(c.node, count, words);
    EXPECT_EQ(count, c.count) << c.node->getId();
    EXPECT_EQ(words[0], c.words[0]) << c.node->getId();
    // A one-word result leaves the second word of the array unset, so it must not be read.
    if (count > 1) {
      EXPECT_EQ(words[1], c.words[1]) << c.node->getId();
    }
  }
  std::uint32_t words[4], count = 0;
  EXPECT_INTERNAL_ERROR(generator_->packIntImmediate(nodes_->floatImm(T::F32, {1.0}), count, words));
}

// One word where immediates are allowed is an immediate; elsewhere, and for wider
// values, a load from the literal buffer, whose runs of equal words are shared.
TEST_F(NodeTranslationTest, ImmediatesBecomeOperandsOrLiteralLoads) {
  HwBlock* block = start();
  Node* one = nodes_->intImm(T::I32, {5});
  // The last argument says whether an immediate is allowed in this operand position. The value 5
  // fits one word, so it becomes the operand itself and no instruction is emitted.
  HwArgument a = generator_->getOperand(block, NodeRef(one), 0, true);
  EXPECT_EQ(a.registerType, REG_IMMEDIATE);
  EXPECT_EQ(a.registerNumber, 5u);
  EXPECT_EQ(block->firstInstruction, nullptr);
  // The same node without permission for an immediate: the word 5 is placed at offset 0 of the
  // literal buffer and loaded into a temporary.
  HwArgument b = generator_->getOperand(block, NodeRef(one), 0, false);
  Node* pair = nodes_->intImm(T::V4I32, {9, 5});
  generator_->getOperand(block, NodeRef(pair), 0, true);
  // Packs to the single word 5, so despite its different type it can share the word already stored
  // at offset 0.
  Node* tail = nodes_->intImm(T::V2I16, {5, 0});
  generator_->getOperand(block, NodeRef(tail), 0, false);
  EXPECT_EQ(b.registerType, REG_TEMPORARY);
  // Four bytes for the first 5 and sixteen for 9 5 5 5. The shared word adds nothing.
  EXPECT_EQ(generator_->getLiteralBufferSize(), 20u);
  // Offsets: 5 at 0; 9 5 5 5 at 4 (no run of them yet); the v2i16 word 5 again at 0.
  std::uint32_t offsets[3];
  std::uint32_t n = 0;
  for (HwInstruction* i = block->firstInstruction; i != nullptr; i = i->blockNext) {
    EXPECT_EQ(i->opcode, 31u);
    // Parameter word 6 of a load names its binding; 17 is the literal buffer.
    EXPECT_EQ(paramWords(i)[6], 17u);
    offsets[n++] = i->sources[0].registerNumber;
  }
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], 4u);
  EXPECT_EQ(offsets[2], 0u);
  // The size is counted here in units of 16 bytes: the load of bytes 4 to 19 reaches into unit 1.
  EXPECT_EQ(generator_->getBackendState()->bindings[17].lastWord, 1u);
}

// A fixed-point value of three lanes packs into one word, but its load reads two: the
// literal buffer holds a zero w after it, so that the load stays inside the buffer.
TEST_F(NodeTranslationTest, APackedLiteralOfOneWordHoldsItsWordOfW) {
  HwBlock* block = start();
  generator_->getOperand(block, NodeRef(nodes_->floatImm(T::V3X10, {0.25, 0.5, 0.75})), 2, false);
  ASSERT_NE(block->firstInstruction, nullptr);
  EXPECT_EQ(block->firstInstruction->destinations[0].dataFormat, static_cast<std::uint32_t>(FORMAT_PACKED));
  // The load writes all four lanes, w included, and so reads two words although the three values
  // fill just one.
  EXPECT_EQ(block->firstInstruction->writeMasks[0], 15u);
  // Eight bytes: the packed word and the zero word after it. With four, the load would run past
  // the end of the buffer.
  EXPECT_EQ(generator_->getLiteralBufferSize(), 8u);
}

// Every vector ALU row: its opcode and the lanes it reads as the constant 0.
TEST_F(NodeTranslationTest, VectorAluRowsGiveTheirOpcodes) {
  start();
  // A swizzle has three bits per lane, x lowest. 0x688 is 0, 1, 2, 3, the plain order; 4 selects
  // the constant 0, so 0x888 replaces w and 0x908 replaces z and w. That is how VDP2 shares opcode
  // 165 with VDP, and how the three clip forms share 170: the swizzle alone tells them apart.
  struct Row {
    NodeOpcode node;
    std::uint32_t operands;
    std::uint32_t opcode;
    std::uint32_t swizzle;
  } rows[] = {
      {TargetOp::VMOV, 1, 171, 0x688},      {TargetOp::VRSQ, 1, 179, 0x688},
      {TargetOp::VRCP, 1, 180, 0x688},      {TargetOp::VLOG2, 1, 181, 0x688},
      {TargetOp::VEXP2, 1, 182, 0x688},     {TargetOp::VDSX, 1, 159, 0x688},
      {TargetOp::VDSY, 1, 160, 0x688},      {TargetOp::VADD, 2, 155, 0x688},
      {TargetOp::VMUL, 2, 153, 0x688},      {TargetOp::VFRC, 2, 157, 0x688},
      {TargetOp::VDP, 2, 165, 0x688},       {TargetOp::VDP3, 2, 167, 0x688},
      {TargetOp::VDP2, 2, 165, 0x908},      {TargetOp::VDP_CLIP, 2, 170, 0x688},
      {TargetOp::VDP3_CLIP, 2, 170, 0x888}, {TargetOp::VDP2_CLIP, 2, 170, 0x908},
      {TargetOp::VMIN, 2, 163, 0x688},      {TargetOp::VMAX, 2, 164, 0x688},
      {TargetOp::VMAD, 3, 151, 0x688},      {TargetOp::VMOVC, 3, 173, 0x688},
  };
  for (const Row& row : rows) {
    NodeRef a(nodes_->reg(T::V4F32, 1)), b(nodes_->reg(T::V4F32, 2)), c(nodes_->reg(T::V4F32, 3));
    VectorAluNode* node = VectorAluNode::createUniform(nodes_->graph(), row.node, T::V4F32);
    const NodeRef operands[3] = {a, b, c};
    for (std::uint32_t i = 0; i < row.operands; ++i) node->setInput(i, operands[i]);
    // Makes sure the row connected every operand the node has; otherwise translation would meet an
    // unset input.
    ASSERT_EQ(node->getOperandCount(), row.operands) << getTargetNodeOpcodeName(row.node);
    translate(node);
    HwInstruction* instruction = block_->lastInstruction;
    ASSERT_NE(instruction, nullptr);
    EXPECT_EQ(instruction->opcode, row.opcode) << getTargetNodeOpcodeName(row.node);
    // The first parameter words hold one swizzle per operand, in operand order, and the unused
    // lanes must be zeroed in each of them.
    for (std::uint32_t i = 0; i < row.operands; ++i)
      EXPECT_EQ(paramWords(instruction)[i], row.swizzle) << getTargetNodeOpcodeName(row.node);
    // No mask was set on the node, so all four lanes are written.
    EXPECT_EQ(instruction->writeMasks[0], 15u);
    EXPECT_EQ(instruction->sources[0].registerType, REG_TEMPORARY);
  }
}

// The fixed-point pack takes one argument per source: its second source, the fixed-point
// immediate vector, is argument 1.
TEST_F(NodeTranslationTest, FixedPointPackNamesItsSecondSourceByOneArgument) {
  start();
  VectorAluNode* pack = nodes_->with(
      VectorAluNode::create1(nodes_->graph(), TargetOp::VPCK, T::V4X10, T::V4X10),
      {NodeRef(nodes_->reg(T::V4X10, 1))});
  translate(pack);
  HwInstruction* instruction = block_->lastInstruction;
  ASSERT_NE(instruction, nullptr);
  EXPECT_EQ(instruction->opcode, 193u);
  ASSERT_EQ(instruction->sourceCount, 2u);
  EXPECT_EQ(instruction->sources[1].registerType, REG_IMMEDIATE_VECTOR);
  // The immediate vector has no format of its own in the node; it must agree with the format in
  // parameter word 13.
  EXPECT_EQ(instruction->sources[1].dataFormat, paramWords(instruction)[13]);
  // Word 1 is the swizzle of source 1, which shows that the immediate vector is counted as one
  // argument.
  EXPECT_EQ(paramWords(instruction)[1], 0x688u);
}

// The destination of a masked operation is the register of its pass-through value, and
// its mask and operand modifiers reach the instruction.
TEST_F(NodeTranslationTest, MaskedVectorMoveWritesThePassThroughRegister) {
  start();
  // The pass-through value is translated first, so that it has a temporary of its own that the
  // move can then write into.
  ReadRegNode* old = usedReg(T::V4F32, 4);
  translate(old);
  ReadRegNode* value = nodes_->reg(T::V4F32, 5);
  // Input 0 is the moved value and input 1 the pass-through. Lanes outside the mask keep the
  // pass-through's contents, which works only because both use one register.
  VectorAluNode* move = nodes_->with(
      VectorAluNode::create1(nodes_->graph(), TargetOp::VMOV, T::V4F32, T::V4F32),
      {NodeRef(value), NodeRef(old)});
  testing::setMask(move, "x-z-");
  testing::setSwizzle(move, 0, "wzyx");
  move->setNegate(0, true);
  translate(move);
  HwInstruction* instruction = block_->lastInstruction;
  EXPECT_EQ(instruction->destinations[0].registerNumber,
            block_->firstInstruction->destinations[0].registerNumber);
  // Lanes x and z are bits 0 and 2, so the mask is 1 + 4 = 5.
  EXPECT_EQ(instruction->writeMasks[0], 5u);
  // The selection wzyx is 3, 2, 1, 0, packed three bits each from x upwards.
  EXPECT_EQ(paramWords(instruction)[0], 3u | 2u << 3 | 1u << 6 | 0u << 9);
  // Word 4 carries the negation of operand 0.
  EXPECT_EQ(paramWords(instruction)[4], 1u);
}

// A read whose chain is not used emits nothing and its readers take the register's own
// temporary; a used one is copied, with a vector move for full float vectors.
TEST_F(NodeTranslationTest, RegisterReadsAndWrites) {
  HwBlock* block = start();
  // Nothing uses this read's chain, so no copy is needed to keep its value apart from later
  // writes.
  ReadRegNode* unused = nodes_->reg(T::F32, 7);
  translate(unused);
  EXPECT_EQ(block->firstInstruction, nullptr);
  HwArgument direct = generator_->getOperand(block, NodeRef(unused), 0, false);
  EXPECT_EQ(direct.registerNumber, generator_->getRegisterTemporary(7));

  ReadRegNode* scalar = usedReg(T::F32, 8);
  translate(scalar);
  ReadRegNode* vector = usedReg(T::V4F32, 9);
  translate(vector);
  // The scalar read is copied with opcode 1, the full float vector with the vector move 171 in
  // plain lane order.
  EXPECT_EQ(block->firstInstruction->opcode, 1u);
  EXPECT_EQ(block->lastInstruction->opcode, 171u);
  EXPECT_EQ(paramWords(block->lastInstruction)[0], 0x688u);
  EXPECT_EQ(block->lastInstruction->sources[1].registerType, REG_IMMEDIATE_VECTOR);
  // After the copy, readers of the node get the copy's temporary and no longer the one belonging
  // to register 8, so a later write to that register does not change what they see.
  EXPECT_EQ(generator_->getOperand(block, NodeRef(scalar), 0, false).registerNumber,
            block->firstInstruction->destinations[0].registerNumber);

  // A write goes to the register's own temporary, the same one the uncopied read of register 7
  // above was given.
  WriteRegNode* write = nodes_->with(WriteRegNode::create(nodes_->graph(), 7),
                                     {NodeRef(scalar), nodes_->entryChain()});
  translate(write);
  EXPECT_EQ(block->lastInstruction->opcode, 1u);
  EXPECT_EQ(block->lastInstruction->destinations[0].registerNumber,
            generator_->getRegisterTemporary(7));

  // A predicate read with a used chain would have to be copied, and that is refused. Predicate
  // reads without such a user are accepted as operands, as the branch test shows.
  EXPECT_INTERNAL_ERROR(translate(usedReg(T::PRED, 3)));
}

TEST_F(NodeTranslationTest, MovAndRegAliasCopyTheirInput) {
  start();
  ReadRegNode* source = nodes_->reg(T::I32, 1);
  Node* mov = nodes_->with(Mov::create(nodes_->graph(), TargetOp::MOV, T::I32, T::I32),
                           {NodeRef(source)});
  translate(mov);
  // The alias has a float type over an integer source, yet the value is copied bit for bit with
  // the same opcode 1 and from the same temporary; no conversion is made.
  Node* alias = nodes_->with(RegAlias::create(nodes_->graph(), T::F32), {NodeRef(source)});
  translate(alias);
  EXPECT_EQ(block_->firstInstruction->opcode, 1u);
  EXPECT_EQ(block_->lastInstruction->opcode, 1u);
  EXPECT_EQ(block_->lastInstruction->sources[0].registerNumber,
            generator_->getRegisterTemporary(1));
  // The mask is full even though the value has one lane.
  EXPECT_EQ(block_->lastInstruction->writeMasks[0], 15u);
}

// A "kill" writes false into predicate 0 from a test of constants; a later "killc" leaves
// bit 13 as the "kill" set it from the conditional-discard fact.
TEST_F(NodeTranslationTest, KillAndConditionalKillFlags) {
  start();
  // The nodes need an IR instruction to refer to; this one serves the "kill" node and both "killc"
  // nodes.
  IrInstruction* ir = IrKillInstruction::create(function_->getEntryBlock(), SourceLocation());
  BackendState* state = generator_->getBackendState();
  // An unconditional kill has the chain as its only input, so the handler has to make up a test
  // whose result is known.
  translate(nodes_->with(KillNode::create(nodes_->graph(), NodeOp::KILL, ir), {nodes_->entryChain()}));
  HwInstruction* test = block_->lastInstruction;
  EXPECT_EQ(test->opcode, 183u);
  EXPECT_EQ(test->destinationCount, 4u);
  // Predicate 0 is the discard predicate; the other tests of this file keep ordinary results out
  // of it.
  EXPECT_EQ(test->destinations[0].registerType, REG_PREDICATE);
  EXPECT_EQ(test->destinations[0].registerNumber, 0u);
  // The bit pattern 0x3F800000 is the float 1.0, so the test works on constants and reads no
  // register.
  EXPECT_EQ(test->sources[1].registerNumber, 0x3F800000u);
  const std::uint32_t* p = paramWords(test);
  // Word 19 holds the operation inside the test; 155 is the opcode VADD has in the vector rows.
  EXPECT_EQ(p[19], 155u);
  EXPECT_EQ(p[20], 3u);
  EXPECT_EQ(p[22], 1u);
  EXPECT_EQ(p[4], 1u);
  EXPECT_EQ(p[6], 1u);
  // The program is marked as discarding, but predicate 0 has just been written here, so it is not
  // marked as needing an initial value.
  EXPECT_EQ(state->flags & (STATE_PROGRAM_DISCARDS | STATE_DISCARD_PREDICATE_INIT),
            STATE_PROGRAM_DISCARDS);
  // The program already counts as discarding, so this "killc" must not ask for the initial value
  // either.
  translate(nodes_->with(KillNode::create(nodes_->graph(), NodeOp::KILLC, ir),
                         {nodes_->entryChain()}));
  EXPECT_EQ(state->flags & STATE_DISCARD_PREDICATE_INIT, 0u);

  // With the flags cleared the "killc" is the first discard. Now both flags are set, because a
  // conditional kill relies on predicate 0 having started as true.
  state->flags = 0;
  translate(nodes_->with(KillNode::create(nodes_->graph(), NodeOp::KILLC, ir),
                         {nodes_->entryChain()}));
  EXPECT_EQ(state->flags & (STATE_PROGRAM_DISCARDS | STATE_DISCARD_PREDICATE_INIT),
            STATE_PROGRAM_DISCARDS | STATE_DISCARD_PREDICATE_INIT);
}

// "brc" replaces the placeholder predicate once; "br" and "ret" emit nothing.
TEST_F(NodeTranslationTest, BranchesSetTheBlockPredicate) {
  start();
  IrInstruction* ir = IrBrInstruction::create(function_->getEntryBlock(), SourceLocation());
  // A known number stands in the condition, so the test can see that the branch handler replaces
  // it.
  block_->condition.registerNumber = 0x12345678;
  ReadRegNode* flag = nodes_->reg(T::PRED, 3);
  // The operation here is the unconditional BR, which leaves the block empty.
  Node* brc = nodes_->with(KillNode::create(nodes_->graph(), NodeOp::BR, ir), {nodes_->entryChain()});
  translate(brc);
  EXPECT_EQ(block_->firstInstruction, nullptr);
  // The IR branch gets a condition of its own to be complete, but the block's predicate comes from
  // the node's input 0, the read of predicate register 3.
  IrValue* condition = value(f32(1), 1);
  IrBrcInstruction* irBrc = IrBrcInstruction::create(function_->getEntryBlock(), SourceLocation());
  irBrc->setOperand(0, condition);
  Node* branch = nodes_->with(KillNode::create(nodes_->graph(), NodeOp::BRC, irBrc),
                              {NodeRef(flag), nodes_->entryChain()});
  translate(branch);
  EXPECT_EQ(block_->condition.registerType, REG_PREDICATE);
  const std::uint32_t predicate = block_->condition.registerNumber;
  EXPECT_NE(predicate, 0x12345678u);
  // The placeholder is gone after the first translation, so a second conditional branch in the
  // same block is detected and refused.
  EXPECT_INTERNAL_ERROR(translate(branch));
}

TEST_F(NodeTranslationTest, LoadUniformReadsItsPlacement) {
  IrGlobalConstant* uniform = IrGlobalConstant::create(module()->getFirstConstantBuffer(),
                                                       ptr(f32(4)), "u", SourceLocation());
  UniformBinding placement;
  // Binding 3 at byte offset 16. The placement is stored before the load is translated, because
  // the handler looks it up in the properties.
  placement.init(3, 16);
  properties_->setUniformBinding(uniform, placement);
  start();
  // Loads 8 bytes starting 4 bytes into the uniform, so the address is 16 + 4 = 20.
  Node* load = nodes_->with(LoadUniform::create(nodes_->graph(), T::V4F32, uniform, 4, 8),
                            {NodeRef(nodes_->intImm(T::I32, {0})), nodes_->entryChain()});
  translate(load);
  HwInstruction* instruction = block_->lastInstruction;
  EXPECT_EQ(instruction->opcode, 31u);
  EXPECT_EQ(instruction->sources[0].registerNumber, 20u);
  EXPECT_EQ(instruction->sources[1].registerType, REG_IMMEDIATE);
  EXPECT_EQ(instruction->writeMasks[0], 3u);  // 8 bytes of a full float vector type
  const std::uint32_t* p = paramWords(instruction);
  // Word 0 says whether the index is dynamic and word 4 names a range record; a constant index
  // needs neither, so both are 0.
  EXPECT_EQ(p[0], 0u);
  EXPECT_EQ(p[4], 0u);
  EXPECT_EQ(p[5], UniformBinding::DEFAULT_LAYOUT);
  EXPECT_EQ(p[6], 3u);
  // As the first load of binding 3, it becomes the head of that binding's list.
  EXPECT_EQ(generator_->getBackendState()->bindings[3].listHead, instruction);

  // The binding's list keeps its loads in parameter order: a later static load goes ahead
  // of a dynamic one, after the equal static one.
  translate(nodes_->with(LoadUniform::create(nodes_->graph(), T::V4F32, uniform, 0, 8),
                         {NodeRef(nodes_->reg(T::I32, 1)), nodes_->entryChain()}));
  // Its index is in a register, which makes it dynamic. It is translated before the next static
  // load, so that the order of creation differs from the order in the list.
  HwInstruction* dynamic = block_->lastInstruction;
  translate(nodes_->with(LoadUniform::create(nodes_->graph(), T::V4F32, uniform, 0, 8),
                         {NodeRef(nodes_->intImm(T::I32, {1})), nodes_->entryChain()}));
  HwInstruction* later = block_->lastInstruction;
  std::vector<HwInstruction*> listed;
  const BackendBinding& slot = generator_->getBackendState()->bindings[3];
  // The links are kept in the parameter block of each load and not in the instruction, so the walk
  // goes through params.
  for (auto* i = static_cast<HwInstruction*>(slot.listHead); i != nullptr;
       i = static_cast<BindingSlotParams*>(i->params)->next)
    listed.push_back(i);
  EXPECT_EQ(listed, (std::vector<HwInstruction*>{instruction, later, dynamic}));
  EXPECT_EQ(slot.listTail, dynamic);
  // The list is linked both ways; inserting in the middle must also mend the backward link of the
  // load that follows.
  EXPECT_EQ(static_cast<BindingSlotParams*>(dynamic->params)->previous, later);

  // This uniform was never given a placement, so there is no address to load from.
  IrGlobalConstant* unset = IrGlobalConstant::create(module()->getFirstConstantBuffer(),
                                                     ptr(f32(4)), "v", SourceLocation());
  EXPECT_INTERNAL_ERROR(translate(nodes_->with(
      LoadUniform::create(nodes_->graph(), T::V4F32, unset, 0, 16),
      {NodeRef(nodes_->intImm(T::I32, {0})), nodes_->entryChain()})));
}

// The dispatch table: every handler is built, and an operation without a handler is an
// internal error.
TEST_F(NodeTranslationTest, HandlerTable) {
  // Joins the names of handlers that are not built. Comparing the text with an empty one, rather
  // than testing the count, makes a failure print the names.
  std::uint32_t count = 0;
  const char* const* names = getUnbuiltNodeHandlers(count);
  std::string text;
  for (std::uint32_t i = 0; i < count; ++i) text += std::string(names[i]) + " ";
  EXPECT_EQ(text, "");
  start();
  // An immediate is consumed as an operand of other nodes and has no handler of its own.
  EXPECT_INTERNAL_ERROR(translate(nodes_->intImm(T::I32, {1})));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Body blocks go through their graphs, the transforms and the orderer of the level; the
// entry block (only the branch into the body) is not translated.
TEST_F(NodeTranslationTest, BodyBlocksAreTranslatedAtEveryLevel) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  // Makes entry, body and exit a straight line. The edges are entered on both blocks each time,
  // and the kill gives the body one recognisable instruction.
  IrBasicBlock* body = IrBasicBlock::create(function_, "body", SourceLocation());
  entry->addSuccessor(body);
  body->addPredecessor(entry);
  IrBrInstruction::create(entry, SourceLocation());
  body->addSuccessor(exit);
  exit->addPredecessor(body);
  IrKillInstruction::create(body, SourceLocation());
  // Level 0 uses the depth-first order and level 3 the list scheduler, so both orderers are run.
  for (std::uint32_t level : {0u, 3u}) {
    // The previous generator must go before the next is made. Its back-end memory is freed first,
    // because the state is reached through the generator; the pointer is then cleared so that it
    // is not released twice.
    if (generator_ != nullptr) {
      freeAllBackendMemory(generator_->getBackendState());
      generator_->release();
      generator_ = nullptr;
    }
    options_.optimisationLevel = level;
    UsseCodeGenerator& generator = make();
    ASSERT_TRUE(generator.translateIrToBackEnd()) << level;
    HwBlock* hw = generator.getBlock(body);
    ASSERT_NE(hw->firstInstruction, nullptr) << level;
    // 183 is the test a "kill" turns into, so the body's instruction came through the whole path.
    EXPECT_EQ(hw->firstInstruction->opcode, 183u) << level;
    EXPECT_EQ(hw->successors[0].block, generator.getFunction(function_)->exitBlock);
    // The entry block holds nothing but its branch, and a branch emits no instruction.
    EXPECT_EQ(generator.getBlock(entry)->firstInstruction, nullptr);
  }
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Folding of an And/Or/Xor immediate: small values stay, equal halves become the low half
// with the partial flag, others and every "Rlp" stay ordinary operands.
TEST_F(NodeTranslationTest, BitwiseImmediatesFoldByTheirHalves) {
  start();
  // Example: 0x00FF00FF has the halves 0x00FF and 0x00FF, so the immediate becomes 0x00FF with the
  // partial flag 1. The halves of 0x12345678 differ, so it stays whole with the flag 0. RLP does
  // not take the immediate at all and reads it from a temporary.
  struct Case {
    NodeOpcode opcode;
    std::int64_t value;
    std::uint32_t machine;
    std::uint32_t sourceType;
    std::uint32_t number;  // for an immediate source
    std::uint32_t partial;
  } cases[] = {
      {TargetOp::AND, 0x00FF00FF, 101, REG_IMMEDIATE, 0x00FF, 1},
      {TargetOp::OR, 5, 103, REG_IMMEDIATE, 5, 0},
      {TargetOp::XOR, 0x12345678, 102, REG_IMMEDIATE, 0x12345678, 0},
      {TargetOp::SHL, 3, 98, REG_IMMEDIATE, 3, 0},
      {TargetOp::RLP, 3, 105, REG_TEMPORARY, 0, 0},
  };
  for (const Case& c : cases) {
    Node* node = nodes_->with(TargetBitwiseNode::create(nodes_->graph(), c.opcode, T::I32),
                              {NodeRef(nodes_->reg(T::I32, 1)),
                               NodeRef(nodes_->intImm(T::I32, {c.value}))});
    translate(node);
    HwInstruction* instruction = block_->lastInstruction;
    EXPECT_EQ(instruction->opcode, c.machine);
    EXPECT_EQ(instruction->sources[1].registerType, c.sourceType) << c.machine;
    // A temporary's number depends on what was allocated before, so the number is compared for
    // immediates only.
    if (c.sourceType == REG_IMMEDIATE) {
      EXPECT_EQ(instruction->sources[1].registerNumber, c.number) << c.machine;
    }
    // Not every instruction here carries parameter words; where they exist, word 1 is the partial
    // flag.
    if (paramWords(instruction) != nullptr) {
      EXPECT_EQ(paramWords(instruction)[1], c.partial) << c.machine;
    }
  }
  Node* inverted = nodes_->with(TargetBitwiseNode::create(nodes_->graph(), TargetOp::NOT, T::I32),
                                {NodeRef(nodes_->reg(T::I32, 1))});
  translate(inverted);
  EXPECT_EQ(block_->lastInstruction->opcode, 104u);
}

// A call in the middle of a block: the block jumps to a block holding only the call,
// which jumps to a new block with the old ending, where translation continues.
TEST_F(NodeTranslationTest, CallsSplitTheBlock) {
  IrFunction* callee = makeCallee();
  // Kept aside because translating the call below replaces block_.
  HwBlock* first = start();
  translate(nodes_->with(Mov::create(nodes_->graph(), TargetOp::MOV, T::I32, T::I32),
                         {NodeRef(nodes_->reg(T::I32, 1))}));
  translate(nodes_->with(CallNode::create(nodes_->graph(), callee, SourceLocation()),
                         {nodes_->entryChain()}));
  // block_ is now the block after the call, and the second move is meant to land there.
  HwBlock* rest = block_;
  ASSERT_NE(rest, first);
  translate(nodes_->with(Mov::create(nodes_->graph(), TargetOp::MOV, T::I32, T::I32),
                         {NodeRef(nodes_->reg(T::I32, 2))}));
  ASSERT_EQ(first->terminatorKind, TERMINATOR_JUMP);
  HwBlock* callBlock = first->successors[0].block;
  ASSERT_NE(callBlock->firstInstruction, nullptr);
  EXPECT_EQ(callBlock->firstInstruction->opcode, 107u);
  // The call is both first and last in its block: nothing may share a block with it.
  EXPECT_EQ(callBlock->firstInstruction, callBlock->lastInstruction);
  EXPECT_EQ(callBlock->successors[0].block, rest);
  // The old ending, the jump to the exit, has moved to the new block.
  EXPECT_EQ(rest->successors[0].block, generator_->getFunction(function_)->exitBlock);
  // The callee's function keeps a list of the calls to it, and this call is its head.
  EXPECT_EQ(generator_->getFunction(callee)->calls, callBlock->firstInstruction);
  // The first block still holds the one move translated before the call.
  EXPECT_EQ(first->firstInstruction, first->lastInstruction);
  EXPECT_EQ(rest->firstInstruction->opcode, 1u);
}

// A call in a block that ends in a divergent branch: the branch moves to the block after
// the call and is counted once, as before the split, so that taking it back later (a
// jump set over it, a collapse) finds it counted.
TEST_F(NodeTranslationTest, ACallMovesTheBlocksBranchCountedOnce) {
  IrFunction* callee = makeCallee();
  HwBlock* first = start();
  BackendState* state = generator_->getBackendState();
  HwBlock* hwExit = generator_->getFunction(function_)->exitBlock;
  // The branch needs a second target besides the exit; it gets a jump to the exit so that it is a
  // finished block.
  HwBlock* other = createBlock(state, first->function);
  setBlockJump(state, other, hwExit);
  // Remembered so that the checks below depend on the change alone and not on what start() may
  // have counted.
  const std::uint32_t counted = state->divergentBranchCount;
  setBlockPredicatedBranch(state, first, 3, hwExit, other, 0);
  ASSERT_EQ(state->divergentBranchCount, counted + 1);
  translate(nodes_->with(CallNode::create(nodes_->graph(), callee, SourceLocation()), {nodes_->entryChain()}));
  HwBlock* rest = block_;
  ASSERT_NE(rest, first);
  EXPECT_EQ(first->terminatorKind, TERMINATOR_JUMP);
  EXPECT_EQ(rest->terminatorKind, TERMINATOR_BRANCH);
  // Both targets must arrive in the same order, as swapping them would reverse the meaning of the
  // condition.
  EXPECT_EQ(rest->successors[0].block, hwExit);
  EXPECT_EQ(rest->successors[1].block, other);
  EXPECT_EQ(state->divergentBranchCount, counted + 1);
  // Replacing the branch by a jump takes it off the count. Had the split counted it twice, one
  // would be left over here; had it dropped it, the count would fall below the start.
  setBlockJump(state, rest, hwExit);
  EXPECT_EQ(state->divergentBranchCount, counted);
}

// A subtract test writes its own predicate, or predicate 0 when it feeds a "killc", in
// which case it runs only while the fragment is still kept.
TEST_F(NodeTranslationTest, SubtractTestsWriteTheirPredicate) {
  start();
  // All five operations become opcode 27, and the inner operation in word 0 tells them apart.
  struct Row {
    NodeOpcode opcode;
    std::uint32_t inner;
  } rows[] = {{TargetOp::SUB32, 239}, {TargetOp::SUBU32, 240}, {TargetOp::SUB16, 246},
              {TargetOp::SUBU16, 247}, {TargetOp::FP_SUB, 125}};
  for (const Row& row : rows) {
    // Every row is made with the same integer type, FP_SUB included, so the inner operation
    // follows from the node's opcode.
    Node* test = nodes_->with(
        TargetSubtractNode::create(nodes_->graph(), row.opcode, TestCondition::LT, T::I32),
        {NodeRef(nodes_->reg(T::I32, 1)), NodeRef(nodes_->reg(T::I32, 2))});
    translate(test);
    HwInstruction* instruction = block_->lastInstruction;
    EXPECT_EQ(instruction->opcode, 27u);
    EXPECT_EQ(paramWords(instruction)[0], row.inner);
    // The condition LT is 5 in word 3, whichever subtraction is used.
    EXPECT_EQ(paramWords(instruction)[3], 5u);
    EXPECT_EQ(instruction->destinations[0].registerType, REG_PREDICATE);
    // Predicate 0 is kept for discarding, so an ordinary test must be given a different one.
    EXPECT_NE(instruction->destinations[0].registerNumber, 0u);
    EXPECT_EQ(instruction->predicateCount, 0u);
  }
  IrInstruction* ir = IrKillcInstruction::create(function_->getEntryBlock(), SourceLocation());
  Node* test = nodes_->with(
      TargetSubtractNode::create(nodes_->graph(), TargetOp::FP_SUB, TestCondition::GT, T::F32),
      {NodeRef(nodes_->reg(T::F32, 1)), NodeRef(nodes_->reg(T::F32, 2))});
  // The "killc" must be attached before the test is translated, because the handler looks at the
  // test's users to choose predicate 0. The "killc" itself is not translated here.
  nodes_->with(KillNode::create(nodes_->graph(), NodeOp::KILLC, ir),
               {NodeRef(test), nodes_->entryChain()});
  translate(test);
  HwInstruction* instruction = block_->lastInstruction;
  EXPECT_EQ(instruction->destinations[0].registerNumber, 0u);
  // The instruction is predicated, so a fragment discarded by an earlier test cannot be brought
  // back by this one.
  EXPECT_NE(instruction->predicateCount, 0u);
}

TEST_F(NodeTranslationTest, SpecialMovesAndUnpacksChooseTheirLanes) {
  start();
  MovSpecialNode* move = nodes_->with(MovSpecialNode::create(nodes_->graph(), T::V4F32, T::V4F32),
                                      {NodeRef(nodes_->reg(T::V4F32, 1))});
  // Lane 0 is left alone and keeps reading x, while the other three take constants.
  move->setLaneSource(1, MovSpecialLane::ONE);
  move->setLaneSource(2, MovSpecialLane::ZERO);
  move->setLaneSource(3, MovSpecialLane::HALF);
  translate(move);
  EXPECT_EQ(block_->lastInstruction->opcode, 171u);
  // In a swizzle 4 reads as 0, 5 as 1 and 7 as one half, so the lanes x, 1, 0, 0.5 become 0, 5, 4,
  // 7.
  EXPECT_EQ(paramWords(block_->lastInstruction)[0], 0u | 5u << 3 | 4u << 6 | 7u << 9);

  VectorPackNode* unpack = nodes_->with(
      VectorPackNode::create(nodes_->graph(), TargetOp::UNPACK_VEC, T::V4F32),
      {NodeRef(nodes_->reg(T::V4F32, 2))});
  // For a four-float vector the index picks one lane, and 2 repeated in all four fields gives
  // 0x492.
  unpack->setLaneIndex(2);
  translate(unpack);
  EXPECT_EQ(block_->lastInstruction->opcode, 150u);
  EXPECT_EQ(paramWords(block_->lastInstruction)[0], 0x492u);
  VectorPackNode* halves = nodes_->with(
      VectorPackNode::create(nodes_->graph(), TargetOp::UNPACK_VEC, T::V4F16),
      {NodeRef(nodes_->reg(T::V4F16, 3))});
  // For half floats an index picks a pair of lanes. Index 1 is the pair z and w, so the fields are
  // 2, 3, 2, 3, which is 0x69A.
  halves->setLaneIndex(1);
  translate(halves);
  EXPECT_EQ(paramWords(block_->lastInstruction)[0], 0x69Au);
  // A vector of four half floats has two pairs, so index 2 is out of range.
  halves->setLaneIndex(2);
  EXPECT_INTERNAL_ERROR(translate(halves));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Extends the node translation fixture with a builder for sample nodes; start() and the inherited
// members are used as they are.
class TextureSampleTranslationTest : public NodeTranslationTest {
protected:
  // Builds a sample with a fixed input layout: coordinates in input 0, the two gradients in 3 and
  // 4, and the four control words in 5 to 8. With directWords the control words are loads from the
  // sampler's own slot; otherwise they are plain registers.
  TargetTextureSampleNode* sampleNode(NodeOpcode opcode, TargetTextureSampleNode::Dimension dim,
                                      bool directWords, bool gradients) {
    SamplerBinding* binding = sampler("s", 0);
    auto* node = TargetTextureSampleNode::createPlain(nodes_->graph(), opcode, 3, false, T::F32,
                                                      4, T::V4F32, dim);
    node->setInput(0, NodeRef(nodes_->reg(T::V4F32, 1)));
    if (gradients) {
      node->setInput(3, NodeRef(nodes_->reg(T::V4F32, 2)));
      node->setInput(4, NodeRef(nodes_->reg(T::V4F32, 3)));
    }
    for (std::uint32_t w = 0; w < 4; ++w) {
      Node* word = nodes_->reg(T::I32, 10 + w);
      if (directWords) word = LoadTexCtrlWordComponent::create(nodes_->graph(), binding, w);
      node->setInput(5 + w, NodeRef(word));
    }
    return node;
  }
};

TEST_F(TextureSampleTranslationTest, SampleOpcodesAndWords) {
  start();
  // The coordinate mask has one bit per coordinate: 1, 2 and 3 coordinates give 1, 3 and 7. Word
  // 42 is set when the control words come straight from the sampler and the sample is not
  // conditional, which is why the first two rows differ in that word alone.
  struct Case {
    NodeOpcode opcode;
    TargetTextureSampleNode::Dimension dim;
    bool direct, gradients, conditional;
    std::uint32_t machine, g, gradientMask, coordinates, mask, word42;
  } cases[] = {
      {TargetOp::SMP, TargetTextureSampleNode::DIM_2D, true, false, false, 94, 0, 0, 2, 3, 1},
      {TargetOp::SMP, TargetTextureSampleNode::DIM_2D, true, false, true, 94, 0, 0, 2, 3, 0},
      {TargetOp::SMP_BIAS, TargetTextureSampleNode::DIM_1D, false, false, false, 95, 0, 0, 1, 1, 0},
      {TargetOp::SMP_GRAD, TargetTextureSampleNode::DIM_CUBE, true, true, false, 97, 2, 7, 3, 7, 1},
      {TargetOp::SMP_GRAD, TargetTextureSampleNode::DIM_2D, true, true, false, 97, 2, 15, 2, 3, 1},
  };
  for (const Case& c : cases) {
    TargetTextureSampleNode* node = sampleNode(c.opcode, c.dim, c.direct, c.gradients);
    // Calls the generator directly, because translate() always passes false for the conditional
    // flag.
    generator_->translateInstruction(block_, node, c.conditional);
    HwInstruction* instruction = block_->lastInstruction;
    const std::uint32_t* p = paramWords(instruction);
    EXPECT_EQ(instruction->opcode, c.machine);
    EXPECT_EQ(instruction->destinationCount, node->getValueOutputCount());
    EXPECT_EQ(p[2], c.g) << c.machine;
    EXPECT_EQ(p[3], 3u);
    EXPECT_EQ(p[6], c.coordinates) << c.machine;
    EXPECT_EQ(p[7], c.mask) << c.machine;
    // The gradient masks matter only for samples with gradients. For the 2D case the mask is 15,
    // four lanes, and for the cube 7, three lanes.
    if (c.g != 0) {
      EXPECT_EQ(p[8], c.gradientMask);
      EXPECT_EQ(p[9], c.gradientMask);
    }
    EXPECT_EQ(p[27], 6u);
    EXPECT_EQ(p[42], c.word42) << c.machine;
    EXPECT_EQ(instruction->sources[10].registerType, 10u);
    EXPECT_EQ(instruction->sources[1].registerType, REG_IMMEDIATE);
  }
}

// The control words of the sampler in slot n lie at 16n in binding 16.
TEST_F(NodeTranslationTest, ControlWordsLoadFromTheSamplerSlot) {
  start();
  sampler("first", 0);
  SamplerBinding* second = sampler("second", 1);
  // A slot is asked for here before the load of "second" is translated; the check below still
  // expects "second" in slot 1.
  properties_->getOrAssignSamplerSlot(sampler("other", 2));
  translate(LoadTexCtrlWordComponent::create(nodes_->graph(), second, 2));
  HwInstruction* load = block_->lastInstruction;
  EXPECT_EQ(load->opcode, 31u);
  // Slot 1 starts at byte 16, and control word 2 lies 2 * 4 = 8 bytes further on.
  EXPECT_EQ(load->sources[0].registerNumber, 16u + 8u);
  EXPECT_EQ(paramWords(load)[6], 16u);
  // Counted in units of 16 bytes, the load at byte 24 falls into unit 1.
  EXPECT_EQ(generator_->getBackendState()->bindings[16].lastWord, 1u);
}

TEST_F(NodeTranslationTest, MemoryAccessOpcodesBySpaceAndSize) {
  start();
  // The opcode depends on direction, space and size together. A size of 8 works for an absolute
  // load but not for a local load or an absolute store, and the texture space has no plain load.
  struct Case {
    bool store;
    MemoryAccessKind space;
    std::uint32_t size;
    std::int32_t machine;  // -1: internal error
  } cases[] = {
      {false, MemoryAccessKind::ABSOLUTE, 1, 34}, {false, MemoryAccessKind::ABSOLUTE, 8, 222},
      {false, MemoryAccessKind::LOCAL, 4, 44},    {false, MemoryAccessKind::LOCAL, 8, -1},
      {false, MemoryAccessKind::TEXTURE, 4, -1},  {true, MemoryAccessKind::ABSOLUTE, 2, 39},
      {true, MemoryAccessKind::LOCAL, 1, 37},     {true, MemoryAccessKind::ABSOLUTE, 8, -1},
  };
  for (const Case& c : cases) {
    Node* node;
    if (c.store) {
      // A store takes the value, the address, the offset and the chain; a load takes the same
      // without the value, so its operand numbers are one lower.
      node = nodes_->with(TargetStoreNode::create(nodes_->graph(), c.size, c.space, 1, 0),
                          {NodeRef(nodes_->reg(T::I32, 1)), NodeRef(nodes_->reg(T::I32, 2)),
                           NodeRef(nodes_->intImm(T::I32, {8})), nodes_->entryChain()});
    } else {
      node = nodes_->with(TargetLoadNode::create(nodes_->graph(), T::I32, c.size, c.space, 1, 0,
                                                 false),
                          {NodeRef(nodes_->reg(T::I32, 2)), NodeRef(nodes_->intImm(T::I32, {8})),
                           nodes_->entryChain()});
    }
    // A refused access appends nothing worth checking, so the case ends here.
    if (c.machine < 0) {
      EXPECT_INTERNAL_ERROR(translate(node));
      continue;
    }
    translate(node);
    HwInstruction* instruction = block_->lastInstruction;
    EXPECT_EQ(instruction->opcode, static_cast<std::uint32_t>(c.machine));
    EXPECT_EQ(instruction->sources[1].registerType, REG_IMMEDIATE);
    EXPECT_EQ(instruction->sources[1].registerNumber, 8u);
    if (c.store) {
      // A store produces no value. Its first input, the value read from register 1, ends up as
      // source 2, behind the address and the offset.
      EXPECT_EQ(instruction->destinations[0].registerType, REG_NONE);
      EXPECT_EQ(instruction->sources[2].registerNumber, generator_->getRegisterTemporary(1));
    } else {
      EXPECT_EQ(instruction->sources[3].registerType, 10u);
      // A single fetch leaves this word at 0; the load of three below puts its count here.
      EXPECT_EQ(instruction->passWord0, 0u);
    }
  }
  // Several 4-byte fetches: one destination each, and the count in the instruction.
  translate(nodes_->with(TargetLoadNode::create(nodes_->graph(), T::I32, 4, MemoryAccessKind::ABSOLUTE, 3, 0, false),
                         {NodeRef(nodes_->reg(T::I32, 2)), NodeRef(nodes_->intImm(T::I32, {8})),
                          nodes_->entryChain()}));
  EXPECT_EQ(block_->lastInstruction->destinationCount, 3u);
  EXPECT_EQ(paramWords(block_->lastInstruction)[6], 1u);
  EXPECT_EQ(block_->lastInstruction->passWord0, 3u);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// The multiply-add and blend rows: opcode, destinations and the parameter words their
// node settings become.
TEST_F(NodeTranslationTest, MultiplyAddAndBlendRows) {
  start();
  // Input i reads register i + 1, so a check on a source's temporary shows which input it came
  // from.
  auto inputs = [&](Node* node, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) node->setInput(i, NodeRef(nodes_->reg(T::I32, i + 1)));
    return node;
  };
  // Each word is followed by a space, the last one included, so the expected texts end in a space.
  auto words = [&](std::uint32_t count) {
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i)
      out += std::to_string(paramWords(block_->lastInstruction)[i]) + " ";
    return out;
  };
  Imae* imae = Imae::create(nodes_->graph(), true, Imae::S16);
  imae->setHalfSelect(1, Imae::HIGH_HALF);
  translate(inputs(imae, 3));
  EXPECT_EQ(block_->lastInstruction->opcode, 52u);
  EXPECT_EQ(block_->lastInstruction->destinationCount, 2u);
  EXPECT_EQ(words(5), "40 1 0 2 0 ");

  Ima32* ima32 = Ima32::create(nodes_->graph(), true, false);
  ima32->setNegateSource(2, true);
  translate(inputs(ima32, 3));
  EXPECT_EQ(block_->lastInstruction->opcode, 140u);
  EXPECT_EQ(words(5), "0 2 0 0 1 ");

  Ima16* ima16 = Ima16::create(nodes_->graph());
  ima16->setFormat(1, Ima16::S8);
  ima16->setByteSelect(1, 2);
  ima16->setNegateSource2(true);
  translate(inputs(ima16, 3));
  EXPECT_EQ(block_->lastInstruction->opcode, 51u);
  EXPECT_EQ(words(5), "1 31 8192 44 4096 ");

  // The rgb and alpha halves are set up separately: an operation with two factors each. In the
  // words, 19 stands for SUBTRACT and 23 for MAXIMUM, the same codes the masked blend shows below.
  Sop2* sop2 = Sop2::create(nodes_->graph(), T::V4I8, T::V4I8, BlendOperation::SUBTRACT, 2, 7,
                            BlendOperation::MAXIMUM, 0, 3, T::V4I8);
  sop2->rgb().complement2 = 1;
  sop2->setAlphaExtraFlag(1);
  translate(inputs(sop2, 2));
  EXPECT_EQ(block_->lastInstruction->opcode, 120u);
  EXPECT_EQ(words(12), "5 9 0 1 0 19 0 8 0 0 23 1 ");

  Sop3* sop3 = Sop3::create(nodes_->graph(), T::V4I8, T::V4I8, T::V4I8, BlendOperation::ADD, 7,
                            8, BlendOperation::SUBTRACT, 1, 0, T::V4I8);
  sop3->setMode(2);
  // Register 9 lies outside the numbers inputs() uses, so the check below can show that the node's
  // third input becomes the instruction's first source.
  ReadRegNode* third = nodes_->reg(T::I32, 9);
  inputs(sop3, 2)->setInput(2, NodeRef(third));
  translate(sop3);
  EXPECT_EQ(block_->lastInstruction->opcode, 121u);
  EXPECT_EQ(words(13), "4 7 0 0 0 18 224 2 0 0 0 0 19 ");
  EXPECT_EQ(block_->lastInstruction->sources[0].registerNumber, generator_->getRegisterTemporary(9));

  // Mode 2 was accepted above; mode 3 is refused on the same node.
  sop3->setMode(3);
  EXPECT_INTERNAL_ERROR(translate(sop3));

  // The write-masked blend: one factor pair, rgb and alpha operations, the node's mask, and
  // the pass-through's register as destination.
  SopWM* masked = SopWM::create(nodes_->graph(), T::V4I8, T::V4I8, 3, 6, BlendOperation::SUBTRACT, T::V4I8);
  masked->setComplementFactor2(true);
  masked->setAlphaOperation(BlendOperation::MAXIMUM);
  testing::setMask(masked, "xy-w");
  // Translated first, so that the pass-through owns a temporary and its copy is the instruction
  // just before the blend.
  ReadRegNode* old = usedReg(T::V4I8, 4);
  translate(old);
  inputs(masked, 2)->setInput(2, NodeRef(old));
  translate(masked);
  EXPECT_EQ(block_->lastInstruction->opcode, 119u);
  // The pass-through is input 2 of the node but no source of the instruction; it shows up as the
  // destination instead.
  EXPECT_EQ(block_->lastInstruction->sourceCount, 2u);
  // Factor 3 becomes code 8 and factor 6 stays 6. Then come the complement flags, 0 for the first
  // factor and 1 for the second, and the operations 19 for rgb and 23 for alpha.
  EXPECT_EQ(words(6), "8 6 0 1 19 23 ");
  // Lanes x, y and w are bits 0, 1 and 3: 1 + 2 + 8 = 11.
  EXPECT_EQ(block_->lastInstruction->writeMasks[0], 11u);
  EXPECT_EQ(block_->lastInstruction->destinations[0].registerNumber,
            block_->lastInstruction->blockPrevious->destinations[0].registerNumber);
  SopWM* unused = SopWM::create(nodes_->graph(), T::V4I8, T::V4I8, 4, 0, BlendOperation::ADD, T::V4I8);
  EXPECT_INTERNAL_ERROR(translate(inputs(unused, 3)));  // factor 4 has no machine code

  // The byte multiply-add carries all four selectors and all six complement flags, then
  // the negation of term 0 and the saturation.
  Ima8* bytes = Ima8::create(nodes_->graph(), 0, 2, 4, 1);
  bytes->setComplemented(1, true);
  bytes->setComplemented(5, true);
  bytes->setNegateTerm0(true);
  bytes->setSaturating(true);
  translate(inputs(bytes, 3));
  EXPECT_EQ(block_->lastInstruction->opcode, 126u);
  EXPECT_EQ(block_->lastInstruction->sourceCount, 3u);
  EXPECT_EQ(words(12), "4 5 6 7 0 1 0 0 0 1 1 1 ");
  EXPECT_EQ(block_->lastInstruction->writeMasks[0], 15u);
  EXPECT_EQ(block_->lastInstruction->sources[2].registerNumber, generator_->getRegisterTemporary(3));
  // Selector 6 in the fourth place has no code and is refused.
  EXPECT_INTERNAL_ERROR(translate(inputs(Ima8::create(nodes_->graph(), 0, 2, 4, 6), 3)));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Each read of the face varying computes +1.0 or -1.0 from the backface control anew.
TEST_F(NodeTranslationTest, FaceReadsEmitThreeInstructionsEachTime) {
  // The argument and its binding must exist before start(), which sets up the entry interface from
  // them.
  IrArgument* arg = function_->addArgument(ptr(f32(1)), "face", 0, SourceLocation());
  auto* list = BindingListAnnotation::create(arg, BindingCategory::VARYING);
  VaryingBinding* face = VaryingBinding::create(list, VaryingSemantic::FACE, 0, 0, SourceLocation(),
                                                0, 0, 0, "face", SourceLocation());
  HwBlock* block = start();
  Node* read = ReadVariableNode::create(nodes_->graph(), T::F32, face, 1);
  // The reading node is never passed to translate(); asking for its operand is what emits the
  // instructions.
  HwArgument first = generator_->getOperand(block, NodeRef(read), 0, false);
  HwArgument second = generator_->getOperand(block, NodeRef(read), 0, false);
  // Nothing is cached: the second request repeats the work and returns a temporary of its own.
  EXPECT_NE(first.registerNumber, second.registerNumber);
  std::string opcodes;
  for (HwInstruction* i = block->firstInstruction; i != nullptr; i = i->blockNext)
    opcodes += std::to_string(i->opcode) + " ";
  EXPECT_EQ(opcodes, "27 171 171 27 171 171 ");
  HwInstruction* test = block->firstInstruction;
  // The test combines its sources with operation 101, the AND of the bitwise rows, and leaves its
  // result in predicate 1, since predicate 0 is the one for discards.
  EXPECT_EQ(paramWords(test)[0], 101u);
  EXPECT_EQ(paramWords(test)[3], 7u);
  // Register 16 of type 5 is also what the special register with index 10 reads in the next test.
  EXPECT_EQ(test->sources[0].registerType, 5u);
  EXPECT_EQ(test->sources[0].registerNumber, 16u);
  EXPECT_EQ(test->destinations[0].registerNumber, 1u);
  HwInstruction* one = test->blockNext;
  // 0xB6D is 5 in all four lanes, the constant 1, so the temporary first holds +1.0
  // unconditionally.
  EXPECT_EQ(paramWords(one)[0], 0xB6Du);
  HwInstruction* negate = one->blockNext;
  // Swizzle 0 reads lane x everywhere and word 4 negates it. The move runs under the predicate, so
  // 1.0 becomes -1.0 only where the test held.
  EXPECT_EQ(paramWords(negate)[0], 0u);
  EXPECT_EQ(paramWords(negate)[4], 1u);
  EXPECT_EQ(negate->predicateCount, 1u);
}

TEST_F(NodeTranslationTest, SpecialRegisterOperands) {
  HwBlock* block = start();
  ProgramDescription* description = generator_->getDescription();
  // Distinct numbers from 70 to 73 are planted so that a result shows which field of the
  // description it was read from.
  description->words[ProgramDescription::SPILL_REGISTER_WORD] = 70;
  description->words[ProgramDescription::BUDGET_REGISTER_WORD] = 71;
  description->binding(2).baseRegister = 72;
  description->binding(15).baseRegister = 73;
  // A base register of -1 means the binding has none; index 17, which reads binding 3, must
  // therefore fail.
  description->binding(3).baseRegister = -1;
  // Type 5 rows have fixed register numbers, while type 3 rows come from the description. Indices
  // from 16 on read the base register of binding index - 14: 16 reads binding 2 and 29 reads
  // binding 15. Index 28 would read binding 14, which this test does not fill in.
  struct Case {
    std::uint32_t index;
    std::int32_t type;  // -1: internal error
    std::uint32_t number;
  } cases[] = {{1, 5, 17}, {2, 5, 42}, {3, 5, 43}, {6, 5, 36}, {9, 5, 39}, {10, 5, 16},
               {11, 5, 20}, {12, 3, 71}, {13, 3, 70}, {16, 3, 72}, {29, 3, 73}, {17, -1, 0},
               {28, -1, 0}};
  for (const Case& c : cases) {
    Node* read = SpecialRegisterReadNode::create(nodes_->graph(),
                                                 static_cast<SpecialRegister>(c.index), T::I32);
    if (c.type < 0) {
      EXPECT_INTERNAL_ERROR(generator_->getOperand(block, NodeRef(read), 0, false));
      continue;
    }
    HwArgument a = generator_->getOperand(block, NodeRef(read), 0, false);
    EXPECT_EQ(a.registerType, static_cast<std::uint32_t>(c.type)) << c.index;
    EXPECT_EQ(a.registerNumber, c.number) << c.index;
  }
  // These operands name registers directly, so reading them adds no code to the block.
  EXPECT_EQ(block->firstInstruction, nullptr);
}

// An indexed uniform names its range record, made once per binding and range.
TEST_F(NodeTranslationTest, IndexedUniformsShareTheirRangeRecord) {
  IrGlobalConstant* a = IrGlobalConstant::create(module()->getFirstConstantBuffer(), ptr(f32(4)),
                                                 "a", SourceLocation());
  IrGlobalConstant* b = IrGlobalConstant::create(module()->getFirstConstantBuffer(), ptr(f32(4)),
                                                 "b", SourceLocation());
  UniformBinding placement;
  placement.init(4, 32);
  // Names entry 1 of the binding's range list, the one covering bytes 16 to 80.
  placement.elementIndex = 1;
  placement.layout = UniformBinding::FLOAT_LAYOUT;
  placement.floatFormat = 0;
  properties_->setUniformBinding(a, placement);
  // The second uniform differs in its offset alone. Both 32 and 48 lie in the same range, so the
  // two must share one record.
  placement.offset = 48;
  properties_->setUniformBinding(b, placement);
  start();
  IndexRangeList& list = generator_->getDescription()->indexRanges[4];
  // The list is filled by hand before the loads are translated. The second number of a range is
  // its exclusive end, so {16, 80} is recorded below as first 16 and last 79.
  list.ranges = static_cast<IndexRange*>(allocate(2 * sizeof(IndexRange)));
  list.ranges[0] = {0, 16};
  list.ranges[1] = {16, 80};
  list.count = list.capacity = 2;
  for (IrGlobalConstant* uniform : {a, b}) {
    translate(nodes_->with(LoadUniform::create(nodes_->graph(), T::V4F32, uniform, 0, 16),
                           {NodeRef(nodes_->reg(T::I32, 5)), nodes_->entryChain()}));
    const std::uint32_t* p = paramWords(block_->lastInstruction);
    EXPECT_EQ(p[0], 1u);  // the index is a register
    // The record's number counted from 1; the load with a constant index had 0 here, which stands
    // for no record.
    EXPECT_EQ(p[4], 1u);
    EXPECT_EQ(p[5], UniformBinding::FLOAT_LAYOUT);
  }
  // The record is the back end's range candidate, which constant-load promotion reads
  // through the load's word 4.
  BackendState* state = generator_->getBackendState();
  // Two loads through two uniforms, but a single record.
  EXPECT_EQ(state->rangeCandidates.count, 1u);
  const RangeCandidate* record = getRangeCandidateOfWord(state, 1);
  EXPECT_EQ(record->buffer, 4u);
  EXPECT_EQ(record->extentEntry, 1u);
  EXPECT_EQ(record->format, 0u);
  EXPECT_EQ(record->first, 16u);
  EXPECT_EQ(record->last, 79u);
  EXPECT_EQ(record->tag, 0u);
  EXPECT_EQ(record->isVector, 1u);
  // The numbers 4, 16, 80 and 1 match the record above, yet this request ends in an error and not
  // in a second record.
  EXPECT_INTERNAL_ERROR(generator_->findOrAddConstantRange(4, 16, 80, 1, false, 0));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Up to level 2 the depth-first order; above it the list scheduler, which puts vector work
// last on the first attempt and not on the retry.
TEST_F(NodeTranslationTest, OrdererFollowsTheLevelAndTheAttempt) {
  // Row {2, 1, 0} shows that a retry changes nothing while the depth-first order is in use; at
  // level 3 it switches off the vector-last rule.
  struct Case {
    std::uint32_t level;
    std::uint8_t retry;
    int kind;  // 0 depth first, 1 vector last, 2 scheduler without it
  } cases[] = {{0, 0, 0}, {2, 1, 0}, {3, 0, 1}, {3, 1, 2}, {4, 0, 1}};
  for (const Case& c : cases) {
    if (generator_ != nullptr) {
      freeAllBackendMemory(generator_->getBackendState());
      generator_->release();
      generator_ = nullptr;
    }
    // The level and the attempt are set before make(), so that the new generator is built with
    // them.
    options_.optimisationLevel = c.level;
    options_.secondAttempt = c.retry;
    make();
    // Declared inside the loop, so the orderer is gone before the next round releases the
    // generator that made it.
    NodeOrdererRef orderer;
    generator_->createBlockOrderer(orderer, *nodes_->graph());
    // The cast gives null for an orderer that is not the list scheduler, which is counted as kind
    // 0, depth first. Only a scheduler can then be asked whether it puts vector work last.
    auto* scheduler = dynamic_cast<TargetListScheduler*>(orderer.get());
    const int kind = scheduler == nullptr ? 0 : scheduler->isVectorLast() ? 1 : 2;
    EXPECT_EQ(kind, c.kind) << c.level << " " << int(c.retry);
  }
}

}  // namespace
}  // namespace vorna
