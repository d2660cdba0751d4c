// "lower SIN/COS instructions": both sine and cosine are built from the same half-angle
// series; the result the instruction does not ask for is left for dead-code removal.
#include "passes/LowerSinCosPass.h"

#include <bit>

#include "ir/InstructionBuilders.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The constants as single-precision bit patterns, so that every kind rounds from the same
// value. S(2k+1) and C(2k) are the Taylor coefficients of sin(y/2) and cos(y/2).
enum : std::uint32_t {
  INV_TWO_PI = 0x3E22F983,
  HALF = 0x3F000000,
  TWO_PI = 0x40C90FDB,
  NEG_PI = 0xC0490FDB,
  ONE = 0x3F800000,
  S11 = 0x2D57322B,
  C10 = 0x2F93F27E,
  S9 = 0x31B8EF1D,
  C8 = 0x33D00D01,
  S7 = 0x35D00D01,
  C6 = 0x37B60B61,
  S5 = 0x39888889,
  C4 = 0x3B2AAAAB,
  S3 = 0x3CAAAAAB,
  C2 = 0x3E000000,
};

bool isFloatVector(const IrValue* value) {
  const auto* type = value != nullptr ? dyn_cast<IrVectorType>(value->getType()) : nullptr;
  return type != nullptr && type->isFloat();
}

// Builds the expansion before one instruction; every step takes the type and location of
// its first operand.
class SeriesBuilder {
public:
  explicit SeriesBuilder(IrInstruction* instruction) : instruction_(instruction) {}

  IrValue* constant(std::uint32_t bits) {
    BuilderValue made;
    makeSplatConstantAt(made, instruction_->getType(), instruction_,
                        static_cast<double>(std::bit_cast<float>(bits)));
    return made.value;
  }
  IrValue* negatedConstant(std::uint32_t bits) { return unary(IrOpcode::NEG, constant(bits)); }
  IrValue* unary(IrOpcode opcode, IrValue* operand) {
    BuilderValue made;
    buildUnaryAt(made, BuilderValue{operand, instruction_}, opcode);
    return made.value;
  }
  IrValue* binary(IrValue* left, IrOpcode opcode, IrValue* right) {
    BuilderValue made;
    buildBinaryAt(made, BuilderValue{left, instruction_}, opcode, right);
    return made.value;
  }
  // MUL(z, NEG(k)) + c, the negation built first. Every step of the series makes its
  // constant before its product: a new constant takes the value number before it.
  IrValue* negatedHead(IrValue* z, std::uint32_t k, std::uint32_t c) {
    IrValue* negated = negatedConstant(k);
    IrValue* addend = constant(c);
    IrValue* product = binary(z, IrOpcode::MUL, negated);
    return binary(product, IrOpcode::ADD, addend);
  }
  // MUL(z, p) + NEG(k), the negation built after the product.
  IrValue* stepAddingNegated(IrValue* z, IrValue* p, std::uint32_t k) {
    IrValue* product = binary(z, IrOpcode::MUL, p);
    return binary(product, IrOpcode::ADD, negatedConstant(k));
  }
  IrValue* stepAdding(IrValue* z, IrValue* p, std::uint32_t k) {
    IrValue* addend = constant(k);
    IrValue* product = binary(z, IrOpcode::MUL, p);
    return binary(product, IrOpcode::ADD, addend);
  }
  // MUL(p, z) op k, the constant made first.
  IrValue* stepAfter(IrValue* p, IrValue* z, IrOpcode opcode, std::uint32_t k) {
    IrValue* operand = constant(k);
    IrValue* product = binary(p, IrOpcode::MUL, z);
    return binary(product, opcode, operand);
  }

private:
  IrInstruction* instruction_;
};

}  // namespace

void createLowerSinCosPass(PassRef& out, std::uint32_t useShortSeries) {
  out = PassRef(makeObject<LowerSinCosPass>((useShortSeries & 0xFF) != 0));
}

LowerSinCosPass::LowerSinCosPass(bool useShortSeries)
    : BasicBlockPass("lower SIN/COS instructions"), useShortSeries_(useShortSeries ? 1 : 0) {}

bool LowerSinCosPass::runOnBasicBlock(IrBasicBlock& block) {
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;) {
    IrInstruction* next = instruction->getNext();
    const IrOpcode opcode = instruction->getOpcode();
    if (opcode == IrOpcode::SIN || opcode == IrOpcode::COS) lowerInstruction(instruction);
    instruction = next;
  }
  return true;
}

IrValue* LowerSinCosPass::lowerInstruction(IrInstruction* instruction) {
  const IrOpcode opcode = instruction->getOpcode();
  if ((opcode != IrOpcode::SIN && opcode != IrOpcode::COS) || !isFloatVector(instruction) ||
      instruction->getOperandCount() != 1 || !isFloatVector(instruction->getOperand(0)))
    raiseFatalError(FATAL_INTERNAL_ERROR);
  auto* type = cast<IrVectorType>(instruction->getType());
  if (type->getScalarKind() == IrScalarKind::FX10) {
    // The fixed-point kind cannot hold pi (its range ends at 2): the series runs in fp16, as
    // a fixed-point normalize does.
    IrValue* source = instruction->getOperand(0);
    const SourceLocation location = instruction->getLocation();
    IrInstruction* widened = IrConvInstruction::createBefore(
        instruction,
        IrVectorType::get(IrScalarKind::FP16,
                          cast<IrVectorType>(source->getType())->getComponentCount()),
        location);
    widened->setOperand(0, source);
    IrInstruction* half = IrUnaryInstruction::createBefore(
        instruction, opcode, IrVectorType::get(IrScalarKind::FP16, type->getComponentCount()),
        location);
    half->setOperand(0, widened);
    IrInstruction* narrowed = IrConvInstruction::createBefore(instruction, type, location);
    narrowed->setOperand(0, half);
    instruction->replaceAllUsesWith(narrowed);
    instruction->eraseFromBlock();
    lowerInstruction(half);
    return narrowed;
  }
  IrValue* x = instruction->getOperand(0);
  SeriesBuilder build(instruction);

  // y = x reduced to [-pi, pi) by whole turns.
  IrValue* t0 = build.binary(build.constant(INV_TWO_PI), IrOpcode::MUL, x);
  IrValue* t1 = build.binary(t0, IrOpcode::ADD, build.constant(HALF));
  IrValue* t2 = build.unary(IrOpcode::FRC, t1);
  IrValue* t3 = build.binary(t2, IrOpcode::MUL, build.constant(TWO_PI));
  IrValue* y = build.binary(t3, IrOpcode::ADD, build.constant(NEG_PI));
  IrValue* z = build.binary(y, IrOpcode::MUL, y);

  // The sine and cosine of y/2, the two polynomials interleaved.
  IrValue* c;
  IrValue* s;
  if (useShortSeries_ == 0) {
    IrValue* p1 = build.negatedHead(z, S11, S9);
    IrValue* q1 = build.negatedHead(z, C10, C8);
    IrValue* p2 = build.stepAddingNegated(z, p1, S7);
    IrValue* q2 = build.stepAddingNegated(z, q1, C6);
    IrValue* p3 = build.stepAdding(z, p2, S5);
    IrValue* q3 = build.stepAdding(z, q2, C4);
    IrValue* p4 = build.stepAddingNegated(z, p3, S3);
    IrValue* q4 = build.stepAddingNegated(z, q3, C2);
    IrValue* p5 = build.stepAdding(z, p4, HALF);
    c = build.stepAdding(z, q4, ONE);
    s = build.binary(p5, IrOpcode::MUL, y);
  } else {
    IrValue* p1 = build.negatedHead(z, S7, S5);
    IrValue* q1 = build.negatedHead(z, C6, C4);
    IrValue* p2 = build.stepAfter(p1, z, IrOpcode::SUB, S3);
    IrValue* q2 = build.stepAfter(q1, z, IrOpcode::SUB, C2);
    IrValue* p3 = build.stepAfter(p2, z, IrOpcode::ADD, HALF);
    c = build.stepAfter(q2, z, IrOpcode::ADD, ONE);
    s = build.binary(p3, IrOpcode::MUL, y);
  }

  // sin y = 2 sin(y/2) cos(y/2); cos y = 1 - 2 sin^2(y/2).
  IrValue* cs = build.binary(c, IrOpcode::MUL, s);
  IrValue* ss = build.binary(s, IrOpcode::MUL, s);
  IrValue* ss2 = build.binary(ss, IrOpcode::ADD, ss);
  IrValue* sine = build.binary(cs, IrOpcode::ADD, cs);
  IrValue* nss2 = build.unary(IrOpcode::NEG, ss2);
  IrValue* cosine = build.binary(nss2, IrOpcode::ADD, build.constant(ONE));

  IrValue* replacement = opcode == IrOpcode::SIN ? sine : cosine;
  instruction->replaceAllUsesWith(replacement);
  instruction->eraseFromBlock();
  return replacement;
}

}  // namespace vorna
