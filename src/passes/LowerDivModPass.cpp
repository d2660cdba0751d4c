// "lower DIV/MOD instructions": DIV and MOD of float vectors rewritten with RCP, FRC, ABS
// and a CMOV, in place, block by block.
#include "passes/LowerDivModPass.h"

#include "ir/InstructionBuilders.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Rewrites float vector DIV and MOD into simpler instructions, as chosen by four independent
// flags. runOnBasicBlock passes each instruction to lowerInstruction, which picks the rewrite by
// opcode and element type. New instructions go in front of the old one, whose uses are redirected
// before it is erased. An integer DIV or MOD is never rewritten: it stays, or raises a fatal error
// when its flag is set.
void createLowerDivModPass(PassRef& out, std::uint32_t lowerFloatDiv, std::uint32_t lowerFloatMod,
                           std::uint32_t failOnIntegerDiv, std::uint32_t failOnIntegerMod) {
  // Only the low byte of each flag counts: 0x01 is on, while 0x100 is off.
  out = PassRef(makeObject<LowerDivModPass>((lowerFloatDiv & 0xFF) != 0,
                                            (lowerFloatMod & 0xFF) != 0,
                                            (failOnIntegerDiv & 0xFF) != 0,
                                            (failOnIntegerMod & 0xFF) != 0));
}

LowerDivModPass::LowerDivModPass(bool lowerFloatDiv, bool lowerFloatMod, bool failOnIntegerDiv,
                                 bool failOnIntegerMod)
    : BasicBlockPass("lower DIV/MOD instructions"),
      lowerFloatDiv_(lowerFloatDiv ? 1 : 0),
      lowerFloatMod_(lowerFloatMod ? 1 : 0),
      failOnIntegerDiv_(failOnIntegerDiv ? 1 : 0),
      failOnIntegerMod_(failOnIntegerMod ? 1 : 0) {}

bool LowerDivModPass::runOnBasicBlock(IrBasicBlock& block) {
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;) {
    // Read first because a lowered instruction is erased. The replacements lie before this
    // successor and are not visited again.
    IrInstruction* next = instruction->getNext();
    if (!lowerInstruction(instruction)) return false;
    instruction = next;
  }
  return true;
}

bool LowerDivModPass::lowerInstruction(IrInstruction* instruction) {
  const auto* type = dyn_cast<IrVectorType>(instruction->getType());
  // Results that are no vectors pass through untouched, whatever the opcode.
  if (type == nullptr) return true;
  switch (instruction->getOpcode()) {
  case IrOpcode::MOD:
    if (!type->isFloat()) {
      if (failOnIntegerMod_ != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
    } else if (lowerFloatMod_ != 0) {
      lowerFloatRemainder(instruction);
    }
    break;
  case IrOpcode::DIV:
    if (!type->isFloat()) {
      if (failOnIntegerDiv_ != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
    } else if (lowerFloatDiv_ != 0) {
      lowerFloatDivision(instruction);
    }
    break;
  default: break;
  }
  return true;
}

// The remainder of a truncating division: frac(|a/b|) * |b| with the sign of a.
void LowerDivModPass::lowerFloatRemainder(IrInstruction* instruction) {
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  checkInternal(a != nullptr && b != nullptr);
  IrValue* zero = IrVectorConstant::getSpecialOfType(instruction->getType(), SpecialConstant::ZERO);

  BuilderValue left;
  makeBuilderValue(left, a, instruction);
  BuilderValue quotient;
  // The walk does not return to instructions created here, so a DIV emitted at this point would
  // remain. The quotient therefore follows the division flag itself.
  if (lowerFloatDiv_ != 0) {
    BuilderValue reciprocal;
    buildRcpAt(reciprocal, b, instruction);
    buildBinaryAt(quotient, left, IrOpcode::MUL, reciprocal.value);
  } else {
    buildBinaryAt(quotient, left, IrOpcode::DIV, b);
  }
  // For a = -7 and b = 2 the quotient is -3.5, its absolute value 3.5, the fraction 0.5 and the
  // magnitude 0.5 * 2 = 1. As a is not above zero, the negated value -1 is selected. With a = 7
  // and b = -2 the magnitude is again 1 and is taken as it is.
  BuilderValue absQuotient;
  buildAbsAt(absQuotient, quotient.value, instruction);
  BuilderValue fraction;
  buildFrcAt(fraction, absQuotient.value, instruction);
  BuilderValue absDivisor;
  buildAbsAt(absDivisor, b, instruction);
  BuilderValue magnitude;
  buildBinaryAt(magnitude, fraction, IrOpcode::MUL, absDivisor.value);
  BuilderValue negated;
  buildUnaryAt(negated, magnitude, IrOpcode::NEG);

  BuilderValue zeroValue;
  makeBuilderValue(zeroValue, zero, instruction);
  BuilderValue result;
  buildCmovAt(result, IrCompareCondition::GT, left, zeroValue, magnitude, negated);

  instruction->replaceAllUsesWith(result.value);
  instruction->eraseFromBlock();
}

// a / b becomes a * RCP(b): 6 / 4 is computed as 6 * 0.25 = 1.5. Both new instructions keep the
// type and source location of the division, and the reciprocal comes first because the product
// reads it.
void LowerDivModPass::lowerFloatDivision(IrInstruction* instruction) {
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  checkInternal(a != nullptr && b != nullptr);
  IrType* type = instruction->getType();
  const SourceLocation location = instruction->getLocation();
  IrInstruction* reciprocal =
      IrUnaryInstruction::createBefore(instruction, IrOpcode::RCP, type, location);
  reciprocal->setOperand(0, b);
  IrInstruction* product =
      IrBinaryInstruction::createBefore(instruction, IrOpcode::MUL, type, location);
  product->setOperand(0, a);
  product->setOperand(1, reciprocal);
  instruction->replaceAllUsesWith(product);
  instruction->eraseFromBlock();
}

}  // namespace vorna
