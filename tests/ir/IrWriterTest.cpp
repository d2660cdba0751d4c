// The IR writer: functions written and read back into a second module print as they did
// (hand-built corpora and functions from Cg), the packing of fields, strings and
// references, deterministic output, and what the reader could not take back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ir/IrAnnotation.h"
#include "ir/IrBitStream.h"
#include "ir/IrReader.h"
#include "ir/IrWriter.h"
#include "ir/LibraryImporter.h"
#include "ir/SerializedLibrary.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "support/IrStreamWriter.h"
#include "ir/IrEditFixture.h"
#include "passes/CgPipelineFixture.h"
#include "passes/ConstantPropagationPass.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/CreateLiteralBufferPass.h"
#include "passes/InlineFunctionCallsPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"
#include "passes/SimplifyControlFlowGraphPass.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrEditTest;

// The index width, in bits, that both sides must be given. Twelve bits number 4096 words, and a
// reference can only name a record that starts within them.
constexpr std::uint32_t LIBRARY_WIDTH = 12;

// The bytes always make up whole words, so a stream that ends inside a word is padded: 67 bits
// written come out as 12 bytes.
Vector<std::uint8_t> bytesOf(const BitWriter& writer) {
  Vector<std::uint8_t> bytes;
  writer.appendBytes(bytes);
  return bytes;
}

// Names read from a stream are interned even when empty, so an unnamed value comes back
// named "" and prints apart from an unnamed one: the comparison unnames them again.
void forgetEmptyNames(IrFunction* function) {
  // A name that came back empty is present but starts with the terminator, so hasName() alone
  // cannot tell it from a real one. Setting "" takes the name away again.
  auto forget = [](IrValue* value) {
    if (value->hasName() && value->getName()[0] == '\0') value->setName("");
  };
  forget(function);
  for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    forget(argument);
  for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
       block = block->getNext()) {
    forget(block);
    // Instructions need no such treatment, because an unnamed one comes back without a name. Their
    // operands do: module values, callees and constants are reached only from here. An operand met
    // twice is harmless, as the second visit finds no name left.
    for (IrInstruction* instruction : *block) {
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        // An empty slot is skipped, and an operand that is itself an instruction is left as it is.
        if (operand != nullptr && !operand->isInstruction()) forget(operand);
      }
    }
  }
}

class IrWriterTest : public IrEditTest {
protected:
  // The second module was made over the fixture's target_, so it is released before the base class
  // tears down its own state.
  void TearDown() override {
    if (second_ != nullptr) second_->release();
    second_ = nullptr;
    IrEditTest::TearDown();
  }

  // The module functions are read back into (with a default buffer of its own, as every
  // module).
  IrModule* second() {
    // Made on first use, so a test that only writes never has one. Every later read of the same
    // test lands in this same module, which matters wherever a test counts functions, buffers or
    // samplers.
    if (second_ == nullptr) second_ = IrModule::create(&target_, 0, nullptr);
    return second_;
  }

  // Each call starts from a fresh writer, so positions inside the stream count from word 0 and two
  // results can be compared byte for byte.
  static Vector<std::uint8_t> write(const IrFunction* function, std::uint32_t flags = 0,
                                    std::uint32_t width = LIBRARY_WIDTH) {
    BitWriter writer;
    writeFunctionStream(*function, flags, width, writer);
    return bytesOf(writer);
  }

  // The flags and the width are handed in by the caller and must equal those given to write(). The
  // cast holds only for a stream whose outermost value is a function.
  IrFunction* read(const Vector<std::uint8_t>& bytes, std::uint32_t flags = 0,
                   std::uint32_t width = LIBRARY_WIDTH) {
    IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), width);
    IrReader reader(stream, flags);
    return cast<IrFunction>(reader.readValue(second(), false));
  }

  // The function written and read back prints as the original.
  IrFunction* expectRoundTrip(const IrFunction* function, std::uint32_t flags = 0) {
    // The copy is returned after its empty names were taken away, so callers see it in that state.
    // Only what dump() prints is compared here; fields it leaves out must be checked by the test
    // itself.
    IrFunction* copy = read(write(function, flags), flags);
    forgetEmptyNames(copy);
    EXPECT_EQ(dump(copy), dump(function));
    return copy;
  }

  // Null until second() is first called; owned by the fixture and released in TearDown().
  IrModule* second_ = nullptr;
};

// A counting loop: the loop's PHI names the ADD after it and the exit block, written
// first, stores that ADD.
IrFunction* buildLoop(IrFunction* function, IrType* scalar, IrType* pointer) {
  // Expects a function that already has its entry and exit blocks, and builds entry, loop and exit
  // around them: load x, count up by 1.0 while below 10.0, store the last sum to x.
  SourceLocation none;
  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* exit = function->getExitBlock();
  IrBasicBlock* loop = IrBasicBlock::create(function, "loop", none);
  IrArgument* x = function->addArgument(pointer, "x", ARGUMENT_IN | ARGUMENT_OUT, none);
  IrLdInstruction* load = IrLdInstruction::create(entry, scalar, none);
  load->setOperand(0, x);
  IrBrInstruction::create(entry, none);
  // Two slots, one for each way into the loop: slot 0 belongs to the entry block and slot 1 to the
  // loop's own back edge.
  IrPhiInstruction* phi = IrPhiInstruction::create(loop, scalar, 2, none);
  IrBinaryInstruction* add = IrBinaryInstruction::create(loop, IrOpcode::ADD, scalar, none);
  add->setName("n");
  add->setOperand(0, phi);
  add->setOperand(1, IrVectorConstant::getSplatOfType(scalar, 0, 0, 1.0));
  phi->setOperand(0, load);
  // The ADD stands after the PHI in the same block, so this operand is not yet written when the
  // PHI is. The writer has to fill in the reference later.
  phi->setOperand(1, add);
  IrCmpInstruction* cmp = IrCmpInstruction::create(loop, IrCompareCondition::LT, none);
  cmp->setOperand(0, add);
  cmp->setOperand(1, IrVectorConstant::getSplatOfType(scalar, 0, 0, 10.0));
  // The combine operation is set although no further comparison is attached, and the count is held
  // at two. The test can then see that the operation and the operand count travel independently.
  cmp->setCombineOperation(CompareCombine::OR);
  cmp->setOperandCount(2);
  IrBrcInstruction* brc = IrBrcInstruction::create(loop, none);
  brc->setOperand(0, cmp);
  IrStInstruction* store = IrStInstruction::create(exit, none);
  // The exit block goes into the stream before the loop, so this is a forward reference across
  // blocks, while the PHI's is one within a block.
  store->setOperand(0, add);
  store->setOperand(1, x);
  IrRetInstruction::create(exit, none);
  // Edges are kept by hand at both ends. The loop's predecessors are added as entry, then loop, in
  // the same order as the PHI's operands.
  entry->addSuccessor(loop);
  loop->addPredecessor(entry);
  loop->addSuccessor(loop);
  loop->addPredecessor(loop);
  loop->addSuccessor(exit);
  exit->addPredecessor(loop);
  // One annotation sits on a block and the other on an instruction, with different policies, so
  // both kinds of owner are covered.
  LoopUnrollAnnotation::create(loop)->setPolicy(PragmaPolicy::NEVER);
  BranchFlattenAnnotation::create(brc)->setPolicy(PragmaPolicy::ALWAYS);
  return function;
}

TEST_F(IrWriterTest, ALoopWithForwardOperandsComesBack) {
  IrFunction* function = buildLoop(makeFunction("loop"), f32(1), ptr(f32(1)));
  IrFunction* copy = expectRoundTrip(function);
  // The copy must belong to the module it was read into, not to the one it was written from.
  EXPECT_EQ(copy->getModule(), second());
  EXPECT_EQ(copy->getLinkage(), 1u);
  // The block after the entry is the loop, and it holds PHI, ADD and CMP in that order, so two
  // steps from its first instruction reach the comparison.
  auto* cmp = cast<IrCmpInstruction>(
      copy->getEntryBlock()->getNext()->getFirstInstruction()->getNext()->getNext());
  EXPECT_EQ(cmp->getOperandCount(), 2u);
  EXPECT_EQ(cmp->getCombineOperation(), CompareCombine::OR);
  auto* flatten = dyn_cast<BranchFlattenAnnotation>(
      copy->getEntryBlock()->getNext()->getLastInstruction()->findAnnotation(
          IrAnnotationKind::BRANCH_FLATTEN));
  // A missing annotation ends the test here, before the next line would go through a null pointer.
  ASSERT_NE(flatten, nullptr);
  EXPECT_EQ(flatten->getPolicy(), PragmaPolicy::ALWAYS);
}


// One instruction of every kind the reader takes, over five blocks.
IrFunction* buildEveryKind(IrModule* module, IrFunction* function) {
  // Each instruction's result feeds a later one where it can, so that most operands are references
  // to earlier records. The caller's function must already have its entry and exit blocks.
  SourceLocation none;
  IrType* f1 = IrVectorType::get(IrScalarKind::FP32, 1);
  IrType* f2 = IrVectorType::get(IrScalarKind::FP32, 2);
  IrType* f3 = IrVectorType::get(IrScalarKind::FP32, 3);
  IrType* f4 = IrVectorType::get(IrScalarKind::FP32, 4);
  IrType* i1 = IrVectorType::get(IrScalarKind::INT32, 1);
  IrType* i4 = IrVectorType::get(IrScalarKind::INT32, 4);
  IrType* samplerType = IrSamplerType::get(SamplerDimension::DIM_2D);
  IrType* array = IrArrayType::get(3, f4, ArrayLayout::ROW_MAJOR);
  // Splats one number over all components of the given type; used with the one-component float
  // type for scalar operands.
  auto f = [&](double value, IrType* type) {
    return IrVectorConstant::getSplatOfType(type, 0, 0, value);
  };
  auto index = [&](std::int32_t value) { return IrVectorConstant::getOfTypeFromInt(i1, value); };

  IrArgument* a = function->addArgument(IrPointerType::get(f4, 0), "a", ARGUMENT_IN, none);
  IrArgument* texture =
      function->addArgument(IrPointerType::get(samplerType, 0), "texture", ARGUMENT_IN, none);
  // The helper gets arguments but no blocks, so the stream holds it as a bare declaration. Its two
  // pointer parameters fit the operands of the calls further down.
  IrFunction* helper = IrFunction::create(module, "helper", 0, nullptr, none);
  helper->addArgument(IrPointerType::get(f4, 0), "p", ARGUMENT_IN, none);
  helper->addArgument(IrPointerType::get(f4, 0), "q", ARGUMENT_OUT, none);

  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* exit = function->getExitBlock();
  IrBasicBlock* conditional = IrBasicBlock::create(function, "conditional", none);
  IrBasicBlock* discard = IrBasicBlock::create(function, "discard", none);
  IrBasicBlock* join = IrBasicBlock::create(function, "join", none);

  IrLdInstruction* v = IrLdInstruction::create(entry, f4, none);
  v->setOperand(0, a);
  IrUnaryInstruction* negated = IrUnaryInstruction::create(entry, IrOpcode::NEG, f4, none);
  negated->setOperand(0, v);
  IrBinaryInstruction* product = IrBinaryInstruction::create(entry, IrOpcode::MUL, f4, none);
  product->setOperand(0, negated);
  FloatConstant weights[4];
  // The weights are 0.25, 0.5, 0.75 and 1.0, all different, so a component that was lost or moved
  // would show.
  for (int i = 0; i < 4; ++i) weights[i].initFromDouble(FloatKind::FLOAT, 0.25 * (i + 1));
  product->setOperand(1, IrFloatVectorConstant::get(weights, 4));
  // Three selectors are set, one for each component of the result. The fourth stays untouched, and
  // the test expects it to come back as {0, 0}.
  IrShufInstruction* shuf = IrShufInstruction::create(entry, f3, 2, none);
  shuf->setOperand(0, v);
  shuf->setOperand(1, product);
  shuf->setSelector(0, {0, 3});
  shuf->setSelector(1, {1, 0});
  shuf->setSelector(2, {1, 2});
  IrInsCoeffInstruction* inserted = IrInsCoeffInstruction::create(entry, f4, none);
  inserted->setOperand(0, v);
  inserted->setOperand(1, f(2.0, f1));
  inserted->setOperand(2, index(1));
  IrExtrCoeffInstruction* extracted = IrExtrCoeffInstruction::create(entry, f1, none);
  extracted->setOperand(0, product);
  extracted->setOperand(1, index(2));
  // A local array of three vectors; the next instructions take the address of its element 1 and
  // store through it, which exercises pointer types to an array and to its element.
  IrInstaInstruction* local = IrInstaInstruction::create(entry, IrPointerType::get(array, 0), none);
  IrGetElemPtrInstruction* element =
      IrGetElemPtrInstruction::create(entry, IrPointerType::get(f4, 0), 1, none);
  element->setOperand(0, local);
  element->setOperand(1, index(1));
  IrStInstruction* store = IrStInstruction::create(entry, none);
  store->setOperand(0, inserted);
  store->setOperand(1, element);
  IrInsElemInstruction* insElem = IrInsElemInstruction::create(entry, array, 1, none);
  insElem->setOperand(0, local);
  insElem->setOperand(1, v);
  insElem->setOperand(2, index(0));
  IrGetElemInstruction* getElem = IrGetElemInstruction::create(entry, f4, 1, none);
  getElem->setOperand(0, insElem);
  getElem->setOperand(1, index(2));
  IrCmpInstruction* less = IrCmpInstruction::create(entry, IrCompareCondition::LT, none);
  less->setOperand(0, extracted);
  less->setOperand(1, f(1.0, f1));
  IrCmpInstruction* combined = IrCmpInstruction::create(entry, IrCompareCondition::GE, none);
  combined->setOperand(0, extracted);
  combined->setOperand(1, f(0.5, f1));
  // The earlier comparison becomes an extra input of this one, joined by OR. The same comparison
  // is used again by the conditional kill in another block.
  combined->setCombine(less, CompareCombine::OR);
  IrConvInstruction* conv = IrConvInstruction::create(entry, i4, none);
  conv->setOperand(0, product);
  // The reinterpret mark is what separates this conversion from an ordinary one between the same
  // two types, so it has to travel as well.
  conv->setReinterpret(true);
  // Four operands: the first two are compared with EQ, and the last two are the values to choose
  // from.
  IrCmovInstruction* cmov = IrCmovInstruction::create(entry, f4, IrCompareCondition::EQ, none);
  cmov->setOperand(0, extracted);
  cmov->setOperand(1, f(0.0, f1));
  cmov->setOperand(2, v);
  cmov->setOperand(3, getElem);
  // The 1 and the 0 are deliberately unlike: the test expects side effects to come back true and
  // the ordering constraint false, so one flag cannot stand in for the other.
  IrIntrinInstruction* intrin =
      IrIntrinInstruction::create(entry, 42, "sincos", 1, 0, 2, f2, none);
  intrin->setOperand(0, extracted);
  intrin->setOperand(1, extracted);
  IrLdInstruction* sampler = IrLdInstruction::create(entry, samplerType, none);
  sampler->setOperand(0, texture);
  // This lookup has both of its flags set and the projected one below has neither, so the test can
  // derive the expected flags from the opcode alone.
  IrTexLdInstruction* gradient =
      IrTexLdInstruction::create(entry, IrOpcode::TEXLDG, f4, 1, 1, none);
  gradient->setOperand(0, sampler);
  gradient->setOperand(1, intrin);
  gradient->setOperand(2, intrin);
  gradient->setOperand(3, intrin);
  IrTexLdInstruction* projected =
      IrTexLdInstruction::create(entry, IrOpcode::TEXLDP, f4, 0, 0, none);
  projected->setOperand(0, sampler);
  projected->setOperand(1, cmov);
  // Two calls of one function: the first brings the helper's declaration into the stream and the
  // second has to refer back to it, rather than make a second helper.
  for (int i = 0; i < 2; ++i) {
    IrCallInstruction* call = IrCallInstruction::create(entry, helper, none);
    call->setOperand(0, a);
    call->setOperand(1, element);
  }
  IrBrcInstruction* branch = IrBrcInstruction::create(entry, none);
  branch->setOperand(0, combined);

  IrKillcInstruction* killc = IrKillcInstruction::create(conditional, none);
  killc->setOperand(0, less);
  IrKillInstruction::create(discard, none);
  IrBrInstruction::create(join, none);
  // The exit block is written first, so both operands name lookups in the entry block that have
  // not been written yet.
  IrPhiInstruction* phi = IrPhiInstruction::create(exit, f4, 2, none);
  phi->setOperand(0, gradient);
  phi->setOperand(1, projected);
  IrRetInstruction::create(exit, none);

  // Enters an edge in both lists, so the successors of one block and the predecessors of the other
  // cannot drift apart.
  auto link = [](IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  };
  link(entry, conditional);
  link(entry, discard);
  link(conditional, exit);
  link(conditional, join);
  link(discard, exit);
  link(join, exit);
  return function;
}

TEST_F(IrWriterTest, EveryInstructionKindComesBack) {
  // The helper is created in the first module along with the function, and the reader has to make
  // its own declaration in the second.
  IrFunction* function = buildEveryKind(module(), makeFunction("kinds"));
  IrFunction* copy = expectRoundTrip(function);
  // Fields the dump leaves out.
  auto* shuf = cast<IrShufInstruction>(copy->getEntryBlock()->getFirstInstruction()->getNext()
                                           ->getNext()->getNext());
  EXPECT_EQ(shuf->getSelector(0), (ShufSelector{0, 3}));
  EXPECT_EQ(shuf->getSelector(2), (ShufSelector{1, 2}));
  EXPECT_EQ(shuf->getSelector(3), (ShufSelector{0, 0}));
  std::uint32_t seen = 0;
  for (IrBasicBlock* block = copy->getFirstBlock(); block != nullptr; block = block->getNext()) {
    for (IrInstruction* instruction : *block) {
      // Collects the kinds met as a bit set: kind 10 sets bit 0 and kind 33 sets bit 23.
      seen |= 1u << (static_cast<std::uint32_t>(instruction->getKind()) - 10);
      if (const auto* texld = dyn_cast<IrTexLdInstruction>(instruction)) {
        bool gradient = texld->getOpcode() == IrOpcode::TEXLDG;
        EXPECT_EQ(texld->isPcf(), gradient);
        EXPECT_EQ(texld->isExplicit(), gradient);
      }
      if (const auto* intrin = dyn_cast<IrIntrinInstruction>(instruction)) {
        EXPECT_EQ(intrin->getIntrinsicId(), 42u);
        EXPECT_TRUE(intrin->hasSideEffects());
        EXPECT_FALSE(intrin->hasOrderingConstraint());
      }
      if (const auto* call = dyn_cast<IrCallInstruction>(instruction)) {
        // Both calls name the one declaration the stream holds, made in the second module.
        EXPECT_EQ(call->getCallee()->getModule(), second());
        EXPECT_EQ(call->getCallee()->getBlockCount(), 0u);
        // The two calls are neighbours, so from the first the other one is the next instruction
        // and from the second it is the previous one. The branch behind them guarantees that there
        // is a next instruction to ask.
        EXPECT_EQ(call->getCallee(), cast<IrCallInstruction>(instruction->getNext()->getKind() ==
                                                                     IrValueKind::CALL
                                                                 ? instruction->getNext()
                                                                 : instruction->getPrevious())
                                         ->getCallee());
      }
    }
  }
  // Kinds 10 to 33 but INSTRM.
  EXPECT_EQ(seen, 0xFFFFFFu & ~(1u << 15));
  // The copy and one helper; a declaration made once per call would give three.
  EXPECT_EQ(second()->getFunctionCount(), 2u);
}

TEST_F(IrWriterTest, TypesOfEveryKindComeBackAsTheSameUniquedTypes) {
  IrContext& context = IrContext::getCurrent();
  // The members mix vectors, an array of a different layout, a sampler, a predicate and a small
  // integer, so one structure makes the writer descend into several kinds of type.
  IrType* members[] = {f32(4),
                       IrArrayType::get(2, vec(IrScalarKind::FP16, 3), ArrayLayout::COLUMN_MAJOR),
                       IrSamplerType::get(SamplerDimension::CUBE), IrPredType::get(),
                       vec(IrScalarKind::UINT8, 2)};
  // The structure type is handed plain character pointers, so the names are interned in the
  // context first and stay valid after these statements.
  const char* names[] = {context.internString("a").data(), context.internString("b").data(),
                         context.internString("c").data(), context.internString("d").data(),
                         context.internString("e").data()};
  IrType* record = IrStructType::get(5, members, names);
  // The first and last entries wrap the same structure, built twice, in pointers that differ only
  // in their last number. The third is a pointer to a pointer.
  IrType* types[] = {
      IrPointerType::get(record, 0, 1),
      IrPointerType::get(IrArrayType::get(3, f32(4), ArrayLayout::ROW_MAJOR), 0, 0),
      IrPointerType::get(IrPointerType::get(vec(IrScalarKind::FP64, 1), 4, 0), 0, 0),
      IrPointerType::get(IrStructType::get(5, members, names), 0, 0),
  };
  IrFunction* function = makeFunction("types");
  // All arguments share one name; the test tells them apart by position only.
  for (IrType* type : types) function->addArgument(type, "t", ARGUMENT_IN, SourceLocation());
  // By now this type has been written for the first argument, so here it is a repeated use and
  // must resolve to the same type.
  IrInstaInstruction::create(function->getEntryBlock(), types[0], SourceLocation());
  IrBrInstruction::create(function->getEntryBlock(), SourceLocation());
  IrRetInstruction::create(function->getExitBlock(), SourceLocation());
  IrFunction* copy = expectRoundTrip(function);
  IrArgument* argument = copy->getFirstArgument();
  for (IrType* type : types) {
    SCOPED_TRACE(printed(type));
    // Types are uniqued in the context that both modules share, so comparing the pointers is
    // enough: a type rebuilt with any difference would be another object.
    EXPECT_EQ(argument->getType(), type);
    argument = argument->getNext();
  }
  EXPECT_EQ(copy->getEntryBlock()->getFirstInstruction()->getType(), types[0]);
}

TEST_F(IrWriterTest, ConstantsOfEveryPrecisionComeBackBitForBit) {
  // Takes one to four values, the size of the component array, and makes a vector of as many
  // components. Rounding to the kind happens here, before anything is written.
  auto floats = [](FloatKind kind, std::vector<double> values) {
    FloatConstant components[4];
    for (std::size_t i = 0; i < values.size(); ++i) components[i].initFromDouble(kind, values[i]);
    return IrFloatVectorConstant::get(components, static_cast<std::uint32_t>(values.size()));
  };
  // The value is given as a bit pattern even for signed widths: 0xFFFFFFF9 at 32 bits is -7, and
  // 0x80 at 8 bits is -128.
  auto integer = [](std::uint32_t width, bool isSigned, std::uint32_t value) {
    IntegerConstant component;
    if (isSigned)
      component.initSigned(width, value);
    else
      component.initUnsigned(width, value);
    return IrIntVectorConstant::get(&component, 1);
  };
  // Values at the edges of each kind: negative zero, the largest float, a float too small to be
  // normal (1e-40), and the largest half (65504) with its smallest normal value (2 to the power
  // -14).
  IrValue* constants[] = {
      floats(FloatKind::DOUBLE, {0.1, -1e300}),
      floats(FloatKind::FLOAT, {1.5, -0.0, static_cast<double>(FLOAT_MAX), 1e-40}),
      floats(FloatKind::HALF, {65504.0, 0.00006103515625, -2.5}),
      floats(FloatKind::FIXED, {-2.0, 1.0, 127.0 / 255.0, 1.99}),
      integer(1, false, 1),
      integer(32, true, 0xFFFFFFF9u),
      integer(32, false, 0xFFFFFFFFu),
      integer(16, false, 0xFFFF),
      integer(8, true, 0x80),
  };
  constexpr std::uint32_t COUNT = sizeof(constants) / sizeof(constants[0]);
  IrFunction* function = makeFunction("constants");
  // An intrinsic serves as a sink because its operand count is free and one instruction can then
  // hold all nine constants, whatever their types.
  IrIntrinInstruction* intrin = IrIntrinInstruction::create(
      function->getEntryBlock(), 1, "use", 1, 1, COUNT,
      IrVectorType::get(IrScalarKind::FP32, 1), SourceLocation());
  for (std::uint32_t i = 0; i < COUNT; ++i) intrin->setOperand(i, constants[i]);
  IrBrInstruction::create(function->getEntryBlock(), SourceLocation());
  IrRetInstruction::create(function->getExitBlock(), SourceLocation());
  IrFunction* copy = expectRoundTrip(function);
  // Vector constants are uniqued by value: the same object means every bit came back.
  IrInstruction* read = copy->getEntryBlock()->getFirstInstruction();
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read->getOperand(i), constants[i]);
  }
}


// Operand `i` of the `n`-th instruction of the entry block.
IrValue* entryOperand(const IrFunction* function, std::uint32_t n, std::uint32_t i) {
  // Counting starts at 0, so n = 2 and i = 1 is the second operand of the third instruction.
  // Nothing checks the range: the block must have more than n instructions.
  IrInstruction* instruction = function->getEntryBlock()->getFirstInstruction();
  while (n-- != 0) instruction = instruction->getNext();
  return instruction->getOperand(i);
}

TEST_F(IrWriterTest, ModuleValuesComeBackWithTheirAnnotationsAndBindings) {
  SourceLocation none;
  IrType* f4 = f32(4);
  IrType* samplerType = IrSamplerType::get(SamplerDimension::CUBE);
  IrSampler* sampler = IrSampler::create(module(), ptr(samplerType, 1), "environment", none);
  SamplerBinding::create(BindingListAnnotation::create(sampler, BindingCategory::SAMPLER), 3,
                         "environment", none);
  IrTemp* temp = IrTemp::create(module(), ptr(f4, 3), "scratch", none);
  // The numbers are, in order, the index 3, then storage class, read-write and strip, all 1, and
  // symbols 0, as the checks on the copy below confirm.
  IrConstantBuffer* buffer = IrConstantBuffer::create(module(), 3, 1, 1, 1, 0);
  // No instruction refers to this member, so it must not appear in the copy: the buffer there is
  // expected to have one member, not two.
  IrGlobalConstant::create(buffer, ptr(f4, 1), "unused", none);
  IrGlobalConstant* scale = IrGlobalConstant::create(buffer, ptr(f4, 1), "scale", none);
  // A new module already has its default buffer, and it is the first one in the list, so the
  // literal is added to it instead of to a buffer made here.
  IrConstantBuffer* defaults = module()->getFirstConstantBuffer();
  ASSERT_EQ(defaults->getIndex(), IrConstantBuffer::DEFAULT_INDEX);
  IrGlobalConstant* literal = IrGlobalConstant::create(defaults, ptr(f4, 1), "literals", none);
  LiteralBufferAnnotation* literals = LiteralBufferAnnotation::create(literal);
  // Entries of one record differ in width and sign, as those of the float record below differ in
  // kind, so each entry must carry its own format.
  IntegerConstant integers[2];
  integers[0].initSigned(32, 0xFFFFFFFE);
  integers[1].initUnsigned(8, 200);
  IntLiteralRecord::create(integers, 2, literals);
  FloatConstant floats[3];
  floats[0].initFromDouble(FloatKind::FLOAT, 0.5);
  floats[1].initFromDouble(FloatKind::HALF, -3.0);
  floats[2].initFromDouble(FloatKind::DOUBLE, 1e-3);
  FloatLiteralRecord::create(floats, 3, literals);
  NoStripAnnotation::create(literal, none);

  IrFunction* function = makeFunction("shade");
  IrArgument* position = function->addArgument(ptr(f4), "position", ARGUMENT_IN, none);
  // The three arguments carry one binding category each: attribute, varying and fragment output.
  // These bindings are covered by the comparison of the printed function.
  AttributeBinding::create(BindingListAnnotation::create(position, BindingCategory::ATTRIBUTE),
                           AttributeSemantic::POSITION, 0, 1, none, "position", none);
  IrArgument* uv = function->addArgument(ptr(f4), "uv", ARGUMENT_IN, none);
  VaryingBinding::create(BindingListAnnotation::create(uv, BindingCategory::VARYING),
                         VaryingSemantic::TEXCOORD, 2, 0, none, 1, 1, 0, "uv", none);
  IrArgument* color = function->addArgument(ptr(f4), "color", ARGUMENT_OUT, none);
  FragmentOutputBinding::create(
      BindingListAnnotation::create(color, BindingCategory::FRAGMENT_OUTPUT),
      FragmentOutputSemantic::COLOR, 1, 0, none, 1, "color", none);
  IrBasicBlock* entry = function->getEntryBlock();
  // The order of the instructions from here on matters, because the checks below find the module
  // values by instruction number: 0 loads scale, 1 loads the literal, 2 stores to the temporary, 3
  // loads the sampler and 6 loads scale again.
  IrLdInstruction* scaled = IrLdInstruction::create(entry, f4, none);
  scaled->setOperand(0, scale);
  IrLdInstruction* fixed = IrLdInstruction::create(entry, f4, none);
  fixed->setOperand(0, literal);
  IrStInstruction* spill = IrStInstruction::create(entry, none);
  spill->setOperand(0, fixed);
  spill->setOperand(1, temp);
  IrLdInstruction* loaded = IrLdInstruction::create(entry, samplerType, none);
  loaded->setOperand(0, sampler);
  IrTexLdInstruction* sample = IrTexLdInstruction::create(entry, IrOpcode::TEXLD, f4, 0, 0, none);
  sample->setOperand(0, loaded);
  sample->setOperand(1, scaled);
  IrStInstruction* output = IrStInstruction::create(entry, none);
  output->setOperand(0, sample);
  output->setOperand(1, color);
  // A second use of scale, which must resolve to the object made for the first use and not to a
  // new global.
  IrLdInstruction* again = IrLdInstruction::create(entry, f4, none);
  again->setOperand(0, scale);
  IrBrInstruction::create(entry, none);
  IrRetInstruction::create(function->getExitBlock(), none);

  IrFunction* copy = expectRoundTrip(function);
  // The module-level values, their bindings included, print as the originals.
  const IrValue* originals[] = {scale, literal, temp, sampler};
  const IrValue* read[] = {entryOperand(copy, 0, 0), entryOperand(copy, 1, 0),
                           entryOperand(copy, 2, 1), entryOperand(copy, 3, 0)};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(renumbered(printed(read[i])), renumbered(printed(originals[i])));
  }
  // Instruction 6 is the second load of scale, and the comparison is one of pointers.
  EXPECT_EQ(entryOperand(copy, 6, 0), read[0]);
  // A numbered buffer is made with its fields and the members used; the default buffer's
  // members join the reading module's own.
  IrConstantBuffer* defaultCopy = second()->getFirstConstantBuffer();
  ASSERT_EQ(defaultCopy->getIndex(), IrConstantBuffer::DEFAULT_INDEX);
  EXPECT_EQ(cast<IrGlobalConstant>(read[1])->getBuffer(), defaultCopy);
  IrConstantBuffer* bufferCopy = cast<IrGlobalConstant>(read[0])->getBuffer();
  EXPECT_EQ(bufferCopy->getIndex(), 3);
  EXPECT_EQ(bufferCopy->getStorageClass(), 1u);
  EXPECT_EQ(bufferCopy->getReadWrite(), 1u);
  EXPECT_EQ(bufferCopy->getStrip(), 1u);
  EXPECT_EQ(bufferCopy->getSymbols(), 0u);
  EXPECT_EQ(bufferCopy->getMemberCount(), 1u);
  // The default buffer, which the module had from the start, and number 3.
  EXPECT_EQ(second()->getConstantBufferCount(), 2u);
  EXPECT_EQ(second()->getSamplerCount(), 1u);
  EXPECT_EQ(second()->getTempCount(), 1u);
  // The literal buffer and the no-strip mark.
  EXPECT_NE(read[1]->findAnnotation(IrAnnotationKind::NO_STRIP), nullptr);
  auto* literalsCopy = cast<LiteralBufferAnnotation>(
      read[1]->findAnnotation(IrAnnotationKind::LITERAL_BUFFER));
  ASSERT_EQ(literalsCopy->getRecordCount(), 2u);
  auto* integersCopy = cast<IntLiteralRecord>(literalsCopy->getFirstRecord());
  ASSERT_EQ(integersCopy->getCount(), 2u);
  // 0xFFFFFFFE at 32 signed bits is -2, which shows that both the pattern and the sign survive.
  EXPECT_EQ(integersCopy->getValue(0).getSignExtended(), -2);
  EXPECT_EQ(integersCopy->getValue(1).width, 8u);
  // 200 has the top bit of its 8 bits set, and it must stay 200 rather than turn negative.
  EXPECT_EQ(integersCopy->getValue(1).value, 200u);
  auto* floatsCopy = cast<FloatLiteralRecord>(integersCopy->getNext());
  ASSERT_EQ(floatsCopy->getCount(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The kind is checked apart from the number because a value such as 0.5 converts to the same
    // double from every kind.
    EXPECT_EQ(floatsCopy->getValue(i).kind, floats[i].kind);
    EXPECT_EQ(floatsCopy->getValue(i).toDouble(), floats[i].toDouble());
  }
}

// The values of a function in a fixed order: the function, arguments, then per block the
// block and its instructions.
std::vector<const IrValue*> valuesOf(const IrFunction* function) {
  // Two functions of the same shape give lists that match index by index, which is how the
  // location test pairs originals with copies.
  std::vector<const IrValue*> values{function};
  for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    values.push_back(argument);
  for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext()) {
    values.push_back(block);
    for (IrInstruction* instruction : *block) values.push_back(instruction);
  }
  return values;
}

TEST_F(IrWriterTest, LocationsTravelOnlyWhenTheFlagAsksForThem) {
  // One location of each form. The expansion has a negative part, so the sign has to survive the
  // packing too.
  SourceLocation file = SourceLocation::makeFileLocation(2, 1234);
  SourceLocation expansion = SourceLocation::makeExpansionLocation(5, -3);
  IrFunction* function = buildLoop(makeFunction("loop"), f32(1), ptr(f32(1)));
  std::uint32_t n = 0;
  // Values at even positions get the file location and those at odd positions the expansion, so
  // neighbours differ and a location that slipped by one value would be noticed.
  for (const IrValue* value : valuesOf(function))
    const_cast<IrValue*>(value)->setLocation(n++ % 2 == 0 ? file : expansion);
  IrArgument* x = function->getFirstArgument();
  NoStripAnnotation::create(x, expansion);
  // A binding holds two locations of its own; they are given different values so that an exchange
  // of the two would show.
  VaryingBinding::create(BindingListAnnotation::create(x, BindingCategory::VARYING),
                         VaryingSemantic::FOG, 0, 1, file, 0, 0, 1, "x", expansion);

  IrFunction* located = expectRoundTrip(function, IrReader::FLAG_LOCATIONS);
  // This passes even though the copy has lost its locations, because the dump does not show them.
  // That is why they are compared one by one below.
  IrFunction* bare = expectRoundTrip(function, 0);
  std::vector<const IrValue*> originals = valuesOf(function);
  std::vector<const IrValue*> withLocations = valuesOf(located);
  std::vector<const IrValue*> without = valuesOf(bare);
  ASSERT_EQ(withLocations.size(), originals.size());
  for (std::size_t i = 0; i < originals.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(withLocations[i]->getLocation(), originals[i]->getLocation());
    // Without the flag no location is made up: every value of the copy reports an invalid one.
    EXPECT_FALSE(without[i]->getLocation().isValid());
  }
  const IrArgument* xCopy = located->getFirstArgument();
  EXPECT_EQ(cast<NoStripAnnotation>(xCopy->findAnnotation(IrAnnotationKind::NO_STRIP))
                ->getLocation(),
            expansion);
  auto* binding = cast<ProgramBinding>(
      cast<BindingListAnnotation>(xCopy->findAnnotation(IrAnnotationKind::BINDING_LIST))
          ->getFirstRecord());
  EXPECT_EQ(binding->getFirstLocation(), file);
  EXPECT_EQ(binding->getBindingLocation(), expansion);
}

TEST_F(IrWriterTest, UnnamedValuesComeBackNamedEmpty) {
  IrFunction* function = makeFunction("f");
  // The argument and the extra block are the two unnamed values here, and the load inside the
  // block is an unnamed instruction.
  IrArgument* argument = function->addArgument(ptr(f32(1)), "", ARGUMENT_IN, SourceLocation());
  IrBasicBlock* block = IrBasicBlock::create(function, "", SourceLocation());
  IrLdInstruction::create(block, f32(1), SourceLocation())->setOperand(0, argument);
  IrBrInstruction::create(block, SourceLocation());
  IrBrInstruction::create(function->getEntryBlock(), SourceLocation());
  IrRetInstruction::create(function->getExitBlock(), SourceLocation());
  // The bytes are kept so that they can be compared with the stream written from the copy at the
  // end.
  Vector<std::uint8_t> bytes = write(function);
  // read() is called directly, because expectRoundTrip() would take the empty names away before
  // they could be looked at.
  IrFunction* copy = read(bytes);
  // Faithful to the stream: "" is a name, so the block prints its separator.
  EXPECT_STREQ(copy->getFirstArgument()->getName(), "");
  EXPECT_NE(dump(copy), dump(function));
  EXPECT_NE(dump(copy).find(" - \n"), std::string::npos) << dump(copy);
  // Instructions differ from arguments and blocks: an unnamed one has no name at all after
  // reading.
  EXPECT_FALSE(copy->getEntryBlock()->getNext()->getFirstInstruction()->hasName());
  forgetEmptyNames(copy);
  EXPECT_EQ(dump(copy), dump(function));
  // Written again, the named-empty copy gives the same stream.
  EXPECT_EQ(write(copy), bytes);
}

TEST_F(IrWriterTest, WritingIsDeterministicAndReadingBackIsAFixedPoint) {
  IrFunction* function = buildEveryKind(module(), makeFunction("kinds"));
  Vector<std::uint8_t> first = write(function);
  // Writing must leave the function as it was and must not depend on anything kept between calls.
  EXPECT_EQ(write(function), first);
  IrFunction* copy = expectRoundTrip(function);
  // The copy lives in another module and at other addresses, so equal bytes show that neither
  // finds its way into the stream.
  EXPECT_EQ(write(copy), first);
  IrFunction* loop = buildLoop(makeFunction("loop"), f32(4), ptr(f32(4)));
  Vector<std::uint8_t> located = write(loop, IrReader::FLAG_LOCATIONS);
  // Here the copy is written again directly, without forgetEmptyNames() in between.
  EXPECT_EQ(write(read(located, IrReader::FLAG_LOCATIONS), IrReader::FLAG_LOCATIONS), located);
}

// Reads as the standard library's importer does: no locations, 12-bit indices.
class LibraryReader final : public LibraryImporter {
public:
  using LibraryImporter::LibraryImporter;
  // The flags given to the reader must be those the body was written with; the body below is
  // written with the default of 0.
  UniquePtr<IrReader> createReader(IrBitStream& stream) override {
    return makeUnique<IrReader>(stream, 0);
  }
  // The importer asks for the width here, and it must equal the one used by write().
  std::uint32_t getIndexBitWidth() const override { return LIBRARY_WIDTH; }
};

TEST_F(IrWriterTest, AWrittenBodyIsImportedInPlaceOfADeclaration) {
  // The same name labels the body, its entry in the library image and the declaration in the
  // second module; that is how the importer brings them together.
  const char* name = "_F_v_count_f";
  IrFunction* body = buildLoop(makeFunction(name), f32(1), ptr(f32(1)));
  Vector<std::uint8_t> stream = write(body);
  std::vector<std::uint8_t> image = testing::buildLibraryImage(
      {{name, std::vector<std::uint8_t>(stream.begin(), stream.end())}});

  // Created without blocks, so it is a declaration only, with the same parameter as the body that
  // is to replace it.
  IrFunction* declaration = IrFunction::create(second(), name, 1, nullptr, SourceLocation());
  declaration->addArgument(ptr(f32(1)), "x", ARGUMENT_IN | ARGUMENT_OUT, SourceLocation());
  IrFunction* caller = IrFunction::create(second(), "main", 1, nullptr, SourceLocation());
  caller->createEntryAndExitBlocks();
  // The call gives the declaration a user, through which the test can later see what took its
  // place.
  IrCallInstruction* call =
      IrCallInstruction::create(caller->getEntryBlock(), declaration, SourceLocation());
  call->setOperand(0, IrInstaInstruction::create(caller->getEntryBlock(), ptr(f32(1)),
                                                 SourceLocation()));
  LibraryReader importer(second());
  importer.importLibrary(
      SerializedLibrary(image.data(), static_cast<std::uint32_t>(image.size())));
  // The callee is asked of the call again, since the import may have put another function in place
  // of the one that `declaration` points to.
  IrFunction* imported = call->getCallee();
  ASSERT_NE(imported, nullptr);
  // Still only main and the imported function: the body replaced the declaration and was not added
  // next to it.
  EXPECT_EQ(second()->getFunctionCount(), 2u);
  EXPECT_EQ(dump(imported), dump(body));
}

TEST_F(IrWriterTest, FieldsPackFromTheLowBitAndStraddleWords) {
  BitWriter writer;
  writer.writeBits(0, 20);
  // Twelve bits are left in word 0 and take the low part 0xEEF, as 0xEEF00000. The remaining
  // twenty, 0xDEADB, start at bit 0 of word 1, and the position ends at bit 20 there.
  writer.writeBits(0xDEADBEEF, 32);
  EXPECT_EQ(writer.getPosition(), (StreamPosition{1, 20}));
  ASSERT_EQ(writer.getWords().size(), 2u);
  EXPECT_EQ(writer.getWords()[0], 0xEEF00000u);
  EXPECT_EQ(writer.getWords()[1], 0x000DEADBu);
  // These 12 bits fill word 1 exactly. The position moves on to word 2, but that word is not added
  // until something is written to it.
  writer.writeBits(0xABC, 12);
  EXPECT_EQ(writer.getPosition(), (StreamPosition{2, 0}));
  EXPECT_EQ(writer.getWords().size(), 2u);
  writer.writeBits(5, 3);
  // Words go out with their low byte first: 0xEEF00000 becomes 00 00 F0 EE, so bytes 2 and 3 are
  // 0xF0 and 0xEE, and the third word begins at byte 8.
  Vector<std::uint8_t> bytes = bytesOf(writer);
  EXPECT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes[2], 0xF0u);
  EXPECT_EQ(bytes[3], 0xEEu);
  EXPECT_EQ(bytes[8], 5u);
  BitReader reader(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  // The stream records no field widths, so the reads must repeat the widths of the writes in the
  // same order.
  EXPECT_EQ(reader.readBits(20), 0u);
  EXPECT_EQ(reader.readBits(32), 0xDEADBEEFu);
  EXPECT_EQ(reader.readBits(12), 0xABCu);
  EXPECT_EQ(reader.readBits(3), 5u);
  // A value wider than its field is refused, not cut.
  EXPECT_INTERNAL_ERROR(writer.writeBits(4, 2));
}

TEST_F(IrWriterTest, StringsCarryTheirLengthInSevenBitGroups) {
  // After the flag bit come groups of eight bits, seven of length and a top bit that says another
  // follows, low group first. For 200 that is 0x48 with the top bit set, 0xC8, and then 200 >> 7 =
  // 0x01. The characters follow without a terminator: 1 + 16 + 1600 = 1617 bits.
  struct Case {
    std::uint32_t length;
    std::uint32_t bits;
    std::uint32_t headerBits;  // the flag and the groups
    std::uint32_t header;
  } cases[] = {
      {0, 1, 1, 0x1},                                          // flag 1 alone
      {5, 1 + 8 + 5 * 8, 9, 0x05 << 1},                        // one group
      {200, 1 + 16 + 200 * 8, 17, (0xC8 << 1) | (0x01 << 9)},  // groups 0xC8 0x01
      {255, 1 + 16 + 255 * 8, 17, (0xFF << 1) | (0x01 << 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'q');
    BitWriter writer;
    writer.writeString(StringRef(text.data(), c.length));
    StreamPosition end = writer.getPosition();
    EXPECT_EQ(end.word * 32 + end.bit, c.bits);
    // The longest header tested is 17 bits, so it lies wholly in the first word, and the mask cuts
    // off the characters that follow it.
    EXPECT_EQ(writer.getWords()[0] & ((1u << c.headerBits) - 1), c.header);
    Vector<std::uint8_t> bytes = bytesOf(writer);
    BitReader reader(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    char buffer[BitReader::STRING_CAPACITY];
    ASSERT_EQ(reader.readString(buffer, BitReader::STRING_CAPACITY), c.length);
    // The text is compared up to its terminator, which the reader has to add because the stream
    // holds none.
    EXPECT_EQ(std::string(buffer), text);
  }
  // One character more than the longest string in the table above.
  std::string tooLong(256, 'q');
  BitWriter writer;
  EXPECT_INTERNAL_ERROR(writer.writeString(StringRef(tooLong.data(), 256)));
}

TEST_F(IrWriterTest, ASecondUseOfATypeIsANineteenBitReference) {
  IrFunction* function = makeFunction("f");
  IrBrInstruction::create(function->getEntryBlock(), SourceLocation());
  IrRetInstruction::create(function->getExitBlock(), SourceLocation());
  Vector<std::uint8_t> bytes = write(function);
  // The stream is taken apart field by field from here on, so every read must have exactly the
  // width the writer used, or all later ones shift.
  IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), LIBRARY_WIDTH);
  EXPECT_EQ(stream.readBits(1), 0u);   // reference flag
  EXPECT_EQ(stream.readBits(6), 3u);   // FUNCTION
  EXPECT_EQ(stream.readBits(1), 0u);   // the void type in full, its kind at (0, 8)
  EXPECT_EQ(stream.readBits(3), 0u);
  // The string flag, one length group and one character, 17 bits in all, which are skipped.
  stream.readBits(1 + 8 + 8);          // the name "f"
  EXPECT_EQ(stream.readBits(2), 1u);   // linkage
  EXPECT_EQ(stream.readBits(8), 0u);   // no arguments
  EXPECT_EQ(stream.readBits(1), 0u);   // a definition
  EXPECT_EQ(stream.readBits(8), 2u);   // two blocks, the exit block first
  EXPECT_EQ(stream.readBits(1), 0u);
  EXPECT_EQ(stream.readBits(6), 1u);   // BASIC_BLOCK
  // The block has the void type that the function's own record already spelled out, so it is not
  // spelled out again.
  EXPECT_EQ(stream.readBits(1), 1u);   // its type: a reference
  StreamPosition before = stream.getPosition();
  std::uint32_t kind = 0;
  StreamRef ref;
  // Returns two things, the kind of what is referred to and its position in the stream.
  stream.readRef(kind, ref);
  StreamPosition after = stream.getPosition();
  // Both positions are turned into bit counts, since the reference crosses a word boundary: it
  // starts at bit 55, which is (1, 23), and ends at bit 74, which is (2, 10).
  EXPECT_EQ(after.word * 32 + after.bit - (before.word * 32 + before.bit), 19u);
  EXPECT_EQ(kind, 1u);
  // The reference names the place of the type's kind field at bit 8, not the flag bit before it at
  // bit 7.
  EXPECT_EQ(ref, StreamRef(StreamPosition{0, 8}));
}

// An attachment of the back end, which no stream can hold.
class TargetAnnotation final : public IrAnnotation {
public:
  // The kind is the first one of the back end's range, which the writer has to refuse.
  explicit TargetAnnotation(IrValue* owner)
      : IrAnnotation(static_cast<IrAnnotationKind>(FIRST_BACKEND_ANNOTATION_KIND), owner) {}
  // The clone differs from this object only in its owner, as the class has no data of its own.
  IrAnnotation* clone(IrValue* newOwner) const override {
    return makeObject<TargetAnnotation>(newOwner);
  }
};

TEST_F(IrWriterTest, WhatTheReaderCouldNotTakeBackIsAnInternalError) {
  SourceLocation none;
  // Each case edits a fresh function so that it holds one thing that cannot be written. The width
  // is part of the case because the last one fails only through a narrow index.
  struct Case {
    const char* what;
    std::uint32_t width;
    std::function<void(IrFunction*)> build;
  } cases[] = {
      {"a name of 256 characters", LIBRARY_WIDTH,
       [](IrFunction* f) { f->getEntryBlock()->setName(std::string(256, 'n').c_str()); }},
      {"an annotation of the back end", LIBRARY_WIDTH,
       [](IrFunction* f) { makeObject<TargetAnnotation>(f->getEntryBlock()); }},
      {"INSTRM", LIBRARY_WIDTH,
       [&](IrFunction* f) { IrInstrmInstruction::create(f->getEntryBlock(), 3, 7, none); }},
      {"an operand slot left empty", LIBRARY_WIDTH,
       [&](IrFunction* f) { IrLdInstruction::create(f->getEntryBlock(), f32(1), none); }},
      {"an instruction of another function", LIBRARY_WIDTH,
       [&](IrFunction* f) {
         // The other function is made in the same module, so being in one module is not enough:
         // the operand must belong to the function being written.
         IrFunction* other = makeFunction("other");
         IrInstaInstruction* local = IrInstaInstruction::create(other->getEntryBlock(),
                                                                ptr(f32(1)), none);
         IrLdInstruction::create(f->getEntryBlock(), f32(1), none)->setOperand(0, local);
       }},
      {"a call of the function itself", LIBRARY_WIDTH,
       [&](IrFunction* f) { IrCallInstruction::create(f->getEntryBlock(), f, none); }},
      {"a block of another function as an operand", LIBRARY_WIDTH,
       [&](IrFunction* f) {
         IrPhiInstruction::create(f->getExitBlock(), f32(1), 1, none)
             ->setOperand(0, makeFunction("other")->getEntryBlock());
       }},
      // Records beyond word 7 cannot be named with three bits: the forward operands of the
      // loop are patched too late, the reused types too far.
      {"references beyond the index width", 3,
       [&](IrFunction* f) { buildLoop(f, f32(4), ptr(f32(4))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IrFunction* function = makeFunction("f");
    // Building happens outside the check, so only an error raised by the writing itself counts as
    // the expected one.
    c.build(function);
    EXPECT_INTERNAL_ERROR(write(function, 0, c.width));
  }
  // The widest field values that still fit pass.
  IrFunction* function = makeFunction(std::string(255, 'n').c_str());
  buildLoop(function, f32(4), ptr(f32(4)));
  expectRoundTrip(function);
}

// Functions of real programs: as IR generation makes them, and in SSA form with a literal
// buffer. (Later passes attach back-end annotations, which no stream holds.)
class IrWriterProgramTest : public testing::CgPipelineTest {
protected:
  // Only dead code is removed, so the functions keep the form in which IR generation left them.
  static std::vector<PassMaker> asGenerated() {
    return {[](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); }};
  }
  static std::vector<PassMaker> inSsaForm() {
    return ssaAndLiteralBufferPasses();
  }

  // Never instantiated: it only makes the inherited static helper reachable from this fixture,
  // which does not derive from IrEditTest.
  struct Renumbering : IrEditTest {
    using IrEditTest::renumbered;
  };

  // This fixture has another base than the tests above, so it needs its own printing of a function
  // with renumbered values.
  static std::string dump(const IrFunction* function) {
    StringOutputStream stream;
    function->print(stream, 0, false);
    return Renumbering::renumbered(std::string(stream.str()));
  }

  // Writes every function with a body, reads it into a module of its own and compares;
  // the number of functions checked.
  static std::uint32_t expectRoundTrips(IrModule& module) {
    std::uint32_t checked = 0;
    for (IrFunction* function = module.getFirstFunction(); function != nullptr;
         function = function->getNext()) {
      // Declarations have nothing to compare beyond their signature, and they are not counted.
      if (function->getBlockCount() == 0) continue;
      SCOPED_TRACE(function->getName());
      for (std::uint32_t flags : {0u, IrReader::FLAG_LOCATIONS}) {
        BitWriter writer;
        writeFunctionStream(*function, flags, LIBRARY_WIDTH, writer);
        Vector<std::uint8_t> bytes = bytesOf(writer);
        // A new module for each read, so that nothing left by an earlier function or flag setting
        // can be found and reused.
        IrModule* target = IrModule::create(module.getTarget(), 0, nullptr);
        {
          // The inner block ends the lives of the reader and the stream before the module they
          // worked on is released.
          IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                             LIBRARY_WIDTH);
          IrReader reader(stream, flags);
          auto* copy = cast<IrFunction>(reader.readValue(target, false));
          forgetEmptyNames(copy);
          EXPECT_EQ(dump(copy), dump(function));
        }
        target->release();
      }
      // Counts functions, not reads: each one has been through both flag settings by now.
      ++checked;
    }
    return checked;
  }
};

TEST_F(IrWriterProgramTest, FunctionsOfCgProgramsComeBack) {
  // The sources are chosen for different content: the first has uniforms, a texture, a loop and a
  // discard; the second an array of literals with a variable index and a half conversion; the
  // third a structure result, a called function and a while loop.
  struct Case {
    const char* source;
    bool fragment;
  } cases[] = {
      {"uniform float4 tint;\n"
       "uniform float bias;\n"
       "sampler2D tex;\n"
       "float4 main(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR {\n"
       "  float4 acc = tex2D(tex, uv) * tint;\n"
       "  for (int i = 0; i < 4; i++) acc += c * bias;\n"
       "  if (acc.x < 0.0) discard;\n"
       "  return acc.zyxw;\n"
       "}\n",
       true},
      {"float4 main(float4 c : COLOR0) : COLOR {\n"
       "  float4 t[4];\n"
       "  t[0] = float4(1, 0, 0, 1);\n"
       "  t[1] = float4(0, 1, 0, 1);\n"
       "  t[2] = float4(0, 0, 1, 1);\n"
       "  t[3] = float4(0.5, 0.25, 2, 1);\n"
       "  half4 h = (half4)c;\n"
       "  return t[(int)c.x] + (float4)h;\n"
       "}\n",
       true},
      {"struct Out {\n"
       "  float4 position : POSITION;\n"
       "  float4 color : COLOR0;\n"
       "  float2 uv : TEXCOORD0;\n"
       "};\n"
       "uniform float4 rows[4];\n"
       "float scale(float x) { float r = x; int n = 3; while (n > 0) { r *= 2.0; n--; } return r; }\n"
       "Out main(float4 p : POSITION, float4 c : COLOR0) {\n"
       "  Out o;\n"
       "  o.position = float4(dot(rows[0], p), dot(rows[1], p), dot(rows[2], p), 1);\n"
       "  o.color = c.x > 0.5 ? c : c.wzyx;\n"
       "  o.uv = float2(scale(p.x), p.y);\n"
       "  return o;\n"
       "}\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The level also selects the passes: 0 checks the generated form, 1 the SSA form with a
    // literal buffer.
    for (std::uint32_t level : {0u, 1u}) {
      SCOPED_TRACE(level);
      std::uint32_t checked = 0;
      // The round trips run inside the callback, which is handed the module, and the count comes
      // out through the captured variable.
      const testing::OptimisedProgram result =
          optimise(c.source, level, c.fragment, level == 0 ? asGenerated() : inSsaForm(),
                   [&](IrModule& module) { checked = expectRoundTrips(module); });
      EXPECT_TRUE(result.succeeded);
      EXPECT_TRUE(result.diagnostics.empty());
      // Guards against an empty success: with no function visited, none of the comparisons would
      // have run.
      EXPECT_NE(checked, 0u);
    }
  }
}

}  // namespace
}  // namespace vorna
