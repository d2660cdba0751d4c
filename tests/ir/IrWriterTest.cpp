// The IR writer: functions written and read back into a second module print as they did
// (hand-built corpora and functions from Cg), the packing of fields, strings and
// references, deterministic output, and what the reader could not take back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ir/IrAnnotation.h"
#include "ir/IrBitStream.h"
#include "ir/IrReader.h"
#include "ir/IrWriter.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "ir/IrEditFixture.h"

namespace vorna {
namespace {

using testing::IrEditTest;

constexpr std::uint32_t LIBRARY_WIDTH = 12;

Vector<std::uint8_t> bytesOf(const BitWriter& writer) {
  Vector<std::uint8_t> bytes;
  writer.appendBytes(bytes);
  return bytes;
}

class IrWriterTest : public IrEditTest {
protected:
  void TearDown() override {
    if (second_ != nullptr) second_->release();
    second_ = nullptr;
    IrEditTest::TearDown();
  }

  // The module functions are read back into; it has a default buffer of its own.
  IrModule* second() {
    if (second_ == nullptr) {
      second_ = IrModule::create(&target_, 0, nullptr);
      IrConstantBuffer::create(second_, IrConstantBuffer::DEFAULT_INDEX, 0, 0, 0, 0);
    }
    return second_;
  }

  static Vector<std::uint8_t> write(const IrFunction* function, std::uint32_t flags = 0,
                                    std::uint32_t width = LIBRARY_WIDTH) {
    BitWriter writer;
    writeFunctionStream(*function, flags, width, writer);
    return bytesOf(writer);
  }

  IrFunction* read(const Vector<std::uint8_t>& bytes, std::uint32_t flags = 0,
                   std::uint32_t width = LIBRARY_WIDTH) {
    IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), width);
    IrReader reader(stream, flags);
    return cast<IrFunction>(reader.readValue(second(), false));
  }

  // Names read from a stream are interned even when empty, so an unnamed value comes back
  // named "" and prints apart from an unnamed one: the comparison unnames them again.
  static void forgetEmptyNames(IrFunction* function) {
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
      for (IrInstruction* instruction : *block) {
        for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
          IrValue* operand = instruction->getOperand(i);
          if (operand != nullptr && !operand->isInstruction()) forget(operand);
        }
      }
    }
  }

  // The function written and read back prints as the original.
  IrFunction* expectRoundTrip(const IrFunction* function, std::uint32_t flags = 0) {
    IrFunction* copy = read(write(function, flags), flags);
    forgetEmptyNames(copy);
    EXPECT_EQ(dump(copy), dump(function));
    return copy;
  }

  IrModule* second_ = nullptr;
};

// A counting loop: the loop's PHI names the ADD after it and the exit block, written
// first, stores that ADD.
IrFunction* buildLoop(IrFunction* function, IrType* scalar, IrType* pointer) {
  SourceLocation none;
  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* exit = function->getExitBlock();
  IrBasicBlock* loop = IrBasicBlock::create(function, "loop", none);
  IrArgument* x = function->addArgument(pointer, "x", ARGUMENT_IN | ARGUMENT_OUT, none);
  IrLdInstruction* load = IrLdInstruction::create(entry, scalar, none);
  load->setOperand(0, x);
  IrBrInstruction::create(entry, none);
  IrPhiInstruction* phi = IrPhiInstruction::create(loop, scalar, 2, none);
  IrBinaryInstruction* add = IrBinaryInstruction::create(loop, IrOpcode::ADD, scalar, none);
  add->setName("n");
  add->setOperand(0, phi);
  add->setOperand(1, IrVectorConstant::getSplatOfType(scalar, 0, 0, 1.0));
  phi->setOperand(0, load);
  phi->setOperand(1, add);
  IrCmpInstruction* cmp = IrCmpInstruction::create(loop, IrCompareCondition::LT, none);
  cmp->setOperand(0, add);
  cmp->setOperand(1, IrVectorConstant::getSplatOfType(scalar, 0, 0, 10.0));
  cmp->setCombineOperation(CompareCombine::OR);
  cmp->setOperandCount(2);
  IrBrcInstruction* brc = IrBrcInstruction::create(loop, none);
  brc->setOperand(0, cmp);
  IrStInstruction* store = IrStInstruction::create(exit, none);
  store->setOperand(0, add);
  store->setOperand(1, x);
  IrRetInstruction::create(exit, none);
  entry->addSuccessor(loop);
  loop->addPredecessor(entry);
  loop->addSuccessor(loop);
  loop->addPredecessor(loop);
  loop->addSuccessor(exit);
  exit->addPredecessor(loop);
  LoopUnrollAnnotation::create(loop)->setPolicy(PragmaPolicy::NEVER);
  BranchFlattenAnnotation::create(brc)->setPolicy(PragmaPolicy::ALWAYS);
  return function;
}

TEST_F(IrWriterTest, ALoopWithForwardOperandsComesBack) {
  IrFunction* function = buildLoop(makeFunction("loop"), f32(1), ptr(f32(1)));
  IrFunction* copy = expectRoundTrip(function);
  EXPECT_EQ(copy->getModule(), second());
  EXPECT_EQ(copy->getLinkage(), 1u);
  auto* cmp = cast<IrCmpInstruction>(
      copy->getEntryBlock()->getNext()->getFirstInstruction()->getNext()->getNext());
  EXPECT_EQ(cmp->getOperandCount(), 2u);
  EXPECT_EQ(cmp->getCombineOperation(), CompareCombine::OR);
  auto* flatten = dyn_cast<BranchFlattenAnnotation>(
      copy->getEntryBlock()->getNext()->getLastInstruction()->findAnnotation(
          IrAnnotationKind::BRANCH_FLATTEN));
  ASSERT_NE(flatten, nullptr);
  EXPECT_EQ(flatten->getPolicy(), PragmaPolicy::ALWAYS);
}


// One instruction of every kind the reader takes, over five blocks.
IrFunction* buildEveryKind(IrModule* module, IrFunction* function) {
  SourceLocation none;
  IrType* f1 = IrVectorType::get(IrScalarKind::FP32, 1);
  IrType* f2 = IrVectorType::get(IrScalarKind::FP32, 2);
  IrType* f3 = IrVectorType::get(IrScalarKind::FP32, 3);
  IrType* f4 = IrVectorType::get(IrScalarKind::FP32, 4);
  IrType* i1 = IrVectorType::get(IrScalarKind::INT32, 1);
  IrType* i4 = IrVectorType::get(IrScalarKind::INT32, 4);
  IrType* samplerType = IrSamplerType::get(SamplerDimension::DIM_2D);
  IrType* array = IrArrayType::get(3, f4, ArrayLayout::ROW_MAJOR);
  auto f = [&](double value, IrType* type) {
    return IrVectorConstant::getSplatOfType(type, 0, 0, value);
  };
  auto index = [&](std::int32_t value) { return IrVectorConstant::getOfTypeFromInt(i1, value); };

  IrArgument* a = function->addArgument(IrPointerType::get(f4, 0), "a", ARGUMENT_IN, none);
  IrArgument* texture =
      function->addArgument(IrPointerType::get(samplerType, 0), "texture", ARGUMENT_IN, none);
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
  for (int i = 0; i < 4; ++i) weights[i].initFromDouble(FloatKind::FLOAT, 0.25 * (i + 1));
  product->setOperand(1, IrFloatVectorConstant::get(weights, 4));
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
  combined->setCombine(less, CompareCombine::OR);
  IrConvInstruction* conv = IrConvInstruction::create(entry, i4, none);
  conv->setOperand(0, product);
  conv->setReinterpret(true);
  IrCmovInstruction* cmov = IrCmovInstruction::create(entry, f4, IrCompareCondition::EQ, none);
  cmov->setOperand(0, extracted);
  cmov->setOperand(1, f(0.0, f1));
  cmov->setOperand(2, v);
  cmov->setOperand(3, getElem);
  IrIntrinInstruction* intrin =
      IrIntrinInstruction::create(entry, 42, "sincos", 1, 0, 2, f2, none);
  intrin->setOperand(0, extracted);
  intrin->setOperand(1, extracted);
  IrLdInstruction* sampler = IrLdInstruction::create(entry, samplerType, none);
  sampler->setOperand(0, texture);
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
  IrPhiInstruction* phi = IrPhiInstruction::create(exit, f4, 2, none);
  phi->setOperand(0, gradient);
  phi->setOperand(1, projected);
  IrRetInstruction::create(exit, none);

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
  EXPECT_EQ(second()->getFunctionCount(), 2u);
}

TEST_F(IrWriterTest, ConstantsOfEveryPrecisionComeBackBitForBit) {
  auto floats = [](FloatKind kind, std::vector<double> values) {
    FloatConstant components[4];
    for (std::size_t i = 0; i < values.size(); ++i) components[i].initFromDouble(kind, values[i]);
    return IrFloatVectorConstant::get(components, static_cast<std::uint32_t>(values.size()));
  };
  auto integer = [](std::uint32_t width, bool isSigned, std::uint32_t value) {
    IntegerConstant component;
    if (isSigned)
      component.initSigned(width, value);
    else
      component.initUnsigned(width, value);
    return IrIntVectorConstant::get(&component, 1);
  };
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

}  // namespace
}  // namespace vorna
