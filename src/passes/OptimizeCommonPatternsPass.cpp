// "optimize common patterns": the per-opcode rules and the block walk that repeats them
// until a walk changes nothing.
#include "passes/OptimizeCommonPatternsPass.h"

#include "ir/ConstantFolding.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Bits.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Simplifies arithmetic, bit operations, PHIs and cube lookups with local identities. The walk
// hands each instruction to the rule for its opcode; a rule inspects operands through the small
// predicates here and, on a match, builds what it needs ahead of the instruction, redirects the
// uses and erases it, or just rewires its operands. A rule answers true only after changing the
// IR, because that answer triggers another walk, and a rule that reported a change without making
// one would loop forever. Operands that lose their last user mostly stay in the block.
std::uint32_t componentCountOf(const IrValue* value) {
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  return type != nullptr ? type->getComponentCount() : 0;
}

bool hasOpcode(const IrValue* value, IrOpcode opcode) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  return instruction != nullptr && instruction->getOpcode() == opcode;
}

// Every one of the first n components equals the special value.
bool isSpecialOver(const IrValue* value, SpecialConstant special, std::uint32_t n) {
  const auto* constant = dyn_cast<IrVectorConstant>(value);
  // A constant narrower than n fails, since it says nothing about the missing lanes; a wider one
  // is judged by its first n lanes only.
  if (constant == nullptr || constant->getComponentCount() < n) return false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!constant->isComponent(i, special)) return false;
  return true;
}

// Stricter than isSpecialOver: every component counts, so a nonzero one beyond the lanes in use
// also makes this false. A value that is not a vector constant answers false, which lets callers
// pass in an operand they have not checked.
bool isAllZero(const IrValue* value) {
  const auto* constant = dyn_cast<IrVectorConstant>(value);
  return constant != nullptr && constant->allComponentsAre(SpecialConstant::ZERO);
}

// The uses have to move before the erase. After this call the instruction must not be touched, so
// callers read its operands, type and location first.
void replaceInstruction(IrInstruction* instruction, IrValue* replacement) {
  instruction->replaceAllUsesWith(replacement);
  instruction->eraseFromBlock();
}

// Proves the sign from the shape of the expression alone. False means "not proven", not
// "negative", so callers may act only on true.
bool isKnownNonNegative(const IrValue* value) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr) return false;
  switch (instruction->getOpcode()) {
  case IrOpcode::ABS:
  case IrOpcode::RSQ:
    return true;
  case IrOpcode::MUL:
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
    // x·x and dot(x, x) cannot be negative. Both operands must be the same value object; two
    // separate instructions that compute equal results do not match.
    return instruction->getOperand(0) == instruction->getOperand(1);
  case IrOpcode::ADD:
    // A sum is proven only when both terms are, so ADD(ABS(a), MUL(b, b)) passes and ADD(ABS(a),
    // b) does not.
    return isKnownNonNegative(instruction->getOperand(0)) &&
           isKnownNonNegative(instruction->getOperand(1));
  case IrOpcode::MAX: {
    // MAX(x, 0) is at least 0 whatever x is. If neither operand is a constant, operand 1 is picked
    // and isAllZero turns it down.
    IrValue* constant = instruction->getOperand(0)->isVectorConstant() ? instruction->getOperand(0)
                                                                       : instruction->getOperand(1);
    return isAllZero(constant);
  }
  default:
    return false;
  }
}

// A signed integer dividend that cannot be negative: a constant without a negative
// component, or an AND with such a constant.
bool isKnownNonNegativeInteger(const IrValue* value) {
  if (const auto* constant = dyn_cast<IrIntVectorConstant>(value)) {
    for (std::uint32_t i = 0; i < constant->getComponentCount(); ++i) {
      const IntegerConstant* component = constant->getComponent(i);
      // Tests the sign bit at the component's own width: 0xF9 at width 8 gives (0xF9 >> 7) & 1 =
      // 1, so it counts as negative. The zero-width check keeps width - 1 from wrapping into an
      // invalid shift amount. Unsigned components always pass.
      if (component->isSigned != 0 && component->width != 0 &&
          ((component->value >> (component->width - 1)) & 1) != 0)
        return false;
    }
    return true;
  }
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr || instruction->getOpcode() != IrOpcode::AND) return false;
  // A mask with a clear sign bit clears it in the result too: x & 0x7F is never negative. The
  // constant checks stop the recursion after one level, so an AND whose mask is itself an AND is
  // not recognised.
  return (instruction->getOperand(0)->isIntVectorConstant() &&
          isKnownNonNegativeInteger(instruction->getOperand(0))) ||
         (instruction->getOperand(1)->isIntVectorConstant() &&
          isKnownNonNegativeInteger(instruction->getOperand(1)));
}

// A SHUF that broadcasts RSQ(DOT3(w, w)) over its first three lanes.
bool isNormalizingFactorOf(const IrValue* candidate, const IrValue* w) {
  const auto* shuf = dyn_cast<IrShufInstruction>(candidate);
  if (shuf == nullptr || shuf->getOperandCount() == 0) return false;
  // Selector {0, 0} reads lane 0 of the first operand. A fourth lane is not examined, which is
  // enough for the three-component coordinate that simplifyCubeLookup passes in.
  for (std::uint32_t lane = 0; lane < 3; ++lane)
    if (!(shuf->getSelector(lane) == ShufSelector{0, 0})) return false;
  const auto* rsq = dyn_cast<IrInstruction>(shuf->getOperand(0));
  if (rsq == nullptr || !rsq->isUnaryInstruction() || rsq->getOpcode() != IrOpcode::RSQ)
    return false;
  const auto* dot = dyn_cast<IrInstruction>(rsq->getOperand(0));
  // Both DOT3 operands must be the very value being scaled; the reciprocal length of another
  // vector would not normalise w.
  return dot != nullptr && dot->getOpcode() == IrOpcode::DOT3 && dot->getOperand(0) == w &&
         dot->getOperand(1) == w;
}

}  // namespace

void createOptimizeCommonPatternsPass(PassRef& out, std::uint32_t optimizeIntegerDivide) {
  out = PassRef(makeObject<OptimizeCommonPatternsPass>(optimizeIntegerDivide));
}

// Only the low byte of the argument is kept, so 0x100 counts as off.
OptimizeCommonPatternsPass::OptimizeCommonPatternsPass(std::uint32_t optimizeIntegerDivide)
    : BasicBlockPass("optimize common patterns"),
      optimizeIntegerDivide_(static_cast<std::uint8_t>(optimizeIntegerDivide)) {}

bool OptimizeCommonPatternsPass::runOnBasicBlock(IrBasicBlock& block) {
  bool changed = block.getFirstInstruction() != nullptr;
  // One rewrite can enable another on an instruction already passed, so the block is walked again
  // from the top after any change. Termination relies on the rules never undoing each other; a new
  // rule must keep to that.
  while (changed) {
    changed = false;
    IrInstruction* next = nullptr;
    for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;
         instruction = next) {
      // The successor is read first because the rule may erase the current instruction. New
      // instructions are inserted ahead of the cursor, so they are first examined on the next
      // walk.
      next = instruction->getNext();
      if (simplifyInstruction(instruction)) changed = true;
    }
  }
  // True even when no rule fired, so the answer does not tell whether the block changed.
  return true;
}

bool OptimizeCommonPatternsPass::simplifyInstruction(IrInstruction* instruction) {
  if (instruction->isTexLdInstruction()) return simplifyCubeLookup(instruction);
  switch (instruction->getOpcode()) {
  case IrOpcode::MUL:
    return simplifyMul(instruction);
  case IrOpcode::DIV: {
    const auto* type = dyn_cast<IrVectorType>(instruction->getType());
    // Floating-point division has its own rule that always runs; other divisions are touched only
    // when the pass was created with the integer switch on. A type that is not a vector reaches
    // the integer rule and is refused there.
    if (type != nullptr && type->isFloat()) return simplifyFloatDiv(instruction);
    return optimizeIntegerDivide_ != 0 && simplifyIntegerDiv(instruction);
  }
  case IrOpcode::ADD:
    return simplifyAdd(instruction);
  case IrOpcode::SUB:
    return simplifySub(instruction);
  case IrOpcode::NEG:
    return simplifyNeg(instruction);
  case IrOpcode::FLR:
  case IrOpcode::FRC: {
    // Both operations are idempotent: the floor of a whole number is that number, and a fraction
    // already in [0, 1) is its own fraction. The inner result can therefore stand in for the outer
    // one.
    IrValue* operand = instruction->getOperand(0);
    if (!operand->isUnaryInstruction() || !hasOpcode(operand, instruction->getOpcode()))
      return false;
    replaceInstruction(instruction, operand);
    return true;
  }
  case IrOpcode::SHL:
  case IrOpcode::SHR:
    if (!isAllZero(instruction->getOperand(1))) return false;
    replaceInstruction(instruction, instruction->getOperand(0));
    return true;
  case IrOpcode::AND:
    return simplifyAnd(instruction);
  case IrOpcode::OR:
    return simplifyOr(instruction);
  case IrOpcode::PHI:
    return simplifyPhi(instruction);
  case IrOpcode::RCP:
    return simplifyRcp(instruction);
  case IrOpcode::ABS:
    if (!isKnownNonNegative(instruction->getOperand(0))) return false;
    replaceInstruction(instruction, instruction->getOperand(0));
    return true;
  case IrOpcode::MAX:
    return simplifyMax(instruction);
  case IrOpcode::EXP2:
    return simplifyExp2(instruction);
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
    return simplifyDot(instruction);
  default:
    return false;
  }
}

// Handles the identities x·1 and x·0 with the constant on either side. For zero, the constant
// operand itself becomes the result, so no new constant is made.
bool OptimizeCommonPatternsPass::simplifyMul(IrInstruction* instruction) {
  const std::uint32_t n = componentCountOf(instruction);
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  if (isSpecialOver(a, SpecialConstant::ONE, n)) {
    replaceInstruction(instruction, b);
    return true;
  }
  if (isSpecialOver(a, SpecialConstant::ZERO, n)) {
    replaceInstruction(instruction, a);
    return true;
  }
  if (isSpecialOver(b, SpecialConstant::ONE, n)) {
    replaceInstruction(instruction, a);
    return true;
  }
  if (isSpecialOver(b, SpecialConstant::ZERO, n)) {
    replaceInstruction(instruction, b);
    return true;
  }
  // |x|·|x| is x·x.
  if (a != b || !hasOpcode(a, IrOpcode::ABS)) return false;
  // Both operands are the same ABS here, so rewiring them removes two of its uses. It is erased
  // only if nobody else reads it. The MUL stays in place and keeps its own users.
  auto* abs = cast<IrInstruction>(a);
  IrValue* x = abs->getOperand(0);
  instruction->setOperand(0, x);
  instruction->setOperand(1, x);
  if (!abs->hasUses()) abs->eraseFromBlock();
  return true;
}

// Turns 1 / y into RCP(y). Other numerators are left alone, since they would need a multiplication
// on top of the reciprocal.
bool OptimizeCommonPatternsPass::simplifyFloatDiv(IrInstruction* instruction) {
  IrValue* a = instruction->getOperand(0);
  if (!a->isFloatVectorConstant() ||
      !isSpecialOver(a, SpecialConstant::ONE, componentCountOf(instruction)))
    return false;
  IrInstruction* rcp = IrUnaryInstruction::createBefore(
      instruction, IrOpcode::RCP, instruction->getType(), instruction->getLocation());
  rcp->setOperand(0, instruction->getOperand(1));
  replaceInstruction(instruction, rcp);
  return true;
}

// Turns division by powers of two into a right shift, with a separate amount for each lane: a
// divisor of (2, 4, 8) gives shifts (1, 2, 3). All lanes are checked before anything is built, so
// a refusal leaves the IR untouched.
bool OptimizeCommonPatternsPass::simplifyIntegerDiv(IrInstruction* instruction) {
  const auto* divisor = dyn_cast<IrIntVectorConstant>(instruction->getOperand(1));
  const auto* type = dyn_cast<IrVectorType>(instruction->getType());
  if (divisor == nullptr || type == nullptr) return false;
  const std::uint32_t n = type->getComponentCount();
  // The limit of four matches the size of the shifts array below.
  if (n > 4 || divisor->getComponentCount() < n) return false;
  // A shift rounds toward minus infinity, a division toward zero: -7 / 2 is -3, not
  // -7 >> 1 = -4. Signed dividends are shifted only when they cannot be negative.
  if (isSignedScalarKind(type->getScalarKind()) &&
      !isKnownNonNegativeInteger(instruction->getOperand(0)))
    return false;
  IntegerConstant shifts[4];
  for (std::uint32_t i = 0; i < n; ++i) {
    const IntegerConstant* component = divisor->getComponent(i);
    const std::uint32_t width = component->width;
    if (width == 0) return false;
    const std::uint32_t value = component->value;
    // A signed divisor with its top bit set is negative even when only that bit is set: 0x80000000
    // at width 32 would pass the power-of-two test but stands for -2^31.
    if (component->isSigned != 0 && ((value >> (width - 1)) & 1) != 0) return false;
    // Zero needs its own check, because 0 & (0 - 1) is 0 as well. For others the mask finds a
    // second set bit: 8 & 7 = 0 passes, 6 & 5 = 4 fails.
    if (value == 0 || (value & (value - 1)) != 0) return false;
    // The position of the single set bit: 8 has 28 leading zeros, so the shift is 31 - 28 = 3. A
    // divisor of 1 gives 0, and when all lanes do so the SHR rule removes the shift on the next
    // walk.
    const std::uint32_t shift = 31 - countLeadingZeros(value);
    if (component->isSigned != 0)
      shifts[i].initSigned(width, shift);
    else
      shifts[i].initUnsigned(width, shift);
  }
  IrInstruction* shr = IrBinaryInstruction::createBefore(
      instruction, IrOpcode::SHR, instruction->getType(), instruction->getLocation());
  shr->setOperand(0, instruction->getOperand(0));
  shr->setOperand(1, IrIntVectorConstant::get(shifts, n));
  replaceInstruction(instruction, shr);
  return true;
}

bool OptimizeCommonPatternsPass::simplifyAdd(IrInstruction* instruction) {
  const std::uint32_t n = componentCountOf(instruction);
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  if (isSpecialOver(a, SpecialConstant::ZERO, n)) {
    replaceInstruction(instruction, b);
    return true;
  }
  if (isSpecialOver(b, SpecialConstant::ZERO, n)) {
    replaceInstruction(instruction, a);
    return true;
  }
  return false;
}

// Only the right operand is tested, because 0 - x is not x.
bool OptimizeCommonPatternsPass::simplifySub(IrInstruction* instruction) {
  if (!isSpecialOver(instruction->getOperand(1), SpecialConstant::ZERO,
                     componentCountOf(instruction)))
    return false;
  replaceInstruction(instruction, instruction->getOperand(0));
  return true;
}

bool OptimizeCommonPatternsPass::simplifyNeg(IrInstruction* instruction) {
  IrValue* x = instruction->getOperand(0);
  // A NEG read only by ABS users, or by nothing, is dropped.
  bool onlyAbsUsers = true;
  // With no uses at all the loop never clears the flag, which is how an unread NEG gets dropped.
  // For ABS readers the sign makes no difference: |-x| = |x|.
  for (IrUse* use : instruction->uses()) {
    IrInstruction* user = use->getUser();
    if (user == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    if (user->getOpcode() != IrOpcode::ABS) onlyAbsUsers = false;
  }
  if (onlyAbsUsers) {
    replaceInstruction(instruction, x);
    return true;
  }
  auto* source = dyn_cast<IrInstruction>(x);
  if (source == nullptr) return false;
  // -(-x) is x. The inner NEG stays, as it may have other readers.
  if (source->getOpcode() == IrOpcode::NEG) {
    replaceInstruction(instruction, source->getOperand(0));
    return true;
  }
  // The steps below change what the source computes. That is allowed only while this NEG is its
  // sole reader; any other user would suddenly see the negated value.
  if (source->getUseCount() > 1) return false;
  std::uint32_t chosen = 0;
  if (source->getOpcode() == IrOpcode::MUL) {
    // -(a·b) is (-a)·b or a·(-b), so one factor is enough. A factor that is already a NEG is
    // preferred: NEG(MUL(a, NEG(b))) becomes MUL(a, NEG(NEG(b))), and the next walk cancels the
    // pair. For RCP, -(1/x) equals 1/(-x) and operand 0 is the only choice.
    chosen = hasOpcode(source->getOperand(1), IrOpcode::NEG) ? 1 : 0;
  } else if (source->getOpcode() != IrOpcode::RCP) {
    return false;
  }
  // Created ahead of the source rather than ahead of the old NEG, because the source is going to
  // read it and a value must be defined before its use.
  IrInstruction* negated = IrUnaryInstruction::createBefore(
      source, IrOpcode::NEG, source->getType(), instruction->getLocation());
  negated->setOperand(0, source->getOperand(chosen));
  source->setOperand(chosen, negated);
  replaceInstruction(instruction, source);
  return true;
}

bool OptimizeCommonPatternsPass::simplifyAnd(IrInstruction* instruction) {
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  // The constant may be on either side. When both operands are constants, only operand 0 is tested
  // as the mask.
  IrValue* constant = a->isIntVectorConstant() ? a : b->isIntVectorConstant() ? b : nullptr;
  if (constant == nullptr) return false;
  IrValue* other = constant == a ? b : a;
  if (isAllZero(constant)) {
    replaceInstruction(instruction, constant);
    return true;
  }
  // x & ~0 is x. Any mask other than all zeros or all ones leaves the instruction as it is.
  if (cast<IrIntVectorConstant>(constant)->isAllOnes()) {
    replaceInstruction(instruction, other);
    return true;
  }
  return false;
}

// The mirror image of simplifyAnd: here zero is the neutral mask and gives way to the other
// operand, while all ones absorbs the other operand and becomes the result.
bool OptimizeCommonPatternsPass::simplifyOr(IrInstruction* instruction) {
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  IrValue* constant = a->isIntVectorConstant() ? a : b->isIntVectorConstant() ? b : nullptr;
  if (constant == nullptr) return false;
  IrValue* other = constant == a ? b : a;
  if (isAllZero(constant)) {
    replaceInstruction(instruction, other);
    return true;
  }
  if (cast<IrIntVectorConstant>(constant)->isAllOnes()) {
    replaceInstruction(instruction, constant);
    return true;
  }
  return false;
}

bool OptimizeCommonPatternsPass::simplifyPhi(IrInstruction* instruction) {
  // An empty operand is an undefined edge: such a PHI is not the value of its other edges.
  if (instruction->getOperandCount() == 0) return false;
  IrValue* value = instruction->getOperand(0);
  // Checking operand 0 for null covers the later edges too, since a null there differs from value
  // and fails the comparison. A PHI that refers to itself on any edge is kept.
  if (value == nullptr || value == instruction) return false;
  for (std::uint32_t i = 1; i < instruction->getOperandCount(); ++i)
    if (instruction->getOperand(i) != value) return false;
  replaceInstruction(instruction, value);
  return true;
}

// 1 / (1 / x) becomes x. The inner RCP is not erased, so its other readers are unaffected.
bool OptimizeCommonPatternsPass::simplifyRcp(IrInstruction* instruction) {
  IrValue* x = instruction->getOperand(0);
  if (!x->isUnaryInstruction() || !hasOpcode(x, IrOpcode::RCP)) return false;
  replaceInstruction(instruction, cast<IrInstruction>(x)->getOperand(0));
  return true;
}

bool OptimizeCommonPatternsPass::simplifyMax(IrInstruction* instruction) {
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  // If operand 0 is not a constant, operand 1 is taken unchecked and isAllZero rejects it when it
  // is not one either. MAX(ABS(y), 0) thus becomes ABS(y).
  IrValue* constant = a->isVectorConstant() ? a : b;
  IrValue* x = constant == a ? b : a;
  if (!isAllZero(constant) || !isKnownNonNegative(x)) return false;
  replaceInstruction(instruction, x);
  return true;
}

// Recognises a power written as EXP2(LOG2(x)·k) and, for k of 2 or 3, multiplies directly: k = 2
// gives x·x and k = 3 gives (x·x)·x. The old LOG2 and MUL remain in the block for whoever else
// reads them.
bool OptimizeCommonPatternsPass::simplifyExp2(IrInstruction* instruction) {
  auto* product = dyn_cast<IrInstruction>(instruction->getOperand(0));
  if (product == nullptr || product->getOpcode() != IrOpcode::MUL) return false;
  std::uint32_t logPosition = 0;
  if (!hasOpcode(product->getOperand(0), IrOpcode::LOG2)) {
    if (!hasOpcode(product->getOperand(1), IrOpcode::LOG2)) return false;
    logPosition = 1;
  }
  auto* log = cast<IrInstruction>(product->getOperand(logPosition));
  // The factor is whichever operand is not the logarithm. If both are LOG2 instructions, the cast
  // yields null and the rule gives up.
  const auto* factor = dyn_cast<IrFloatVectorConstant>(product->getOperand(1 - logPosition));
  if (factor == nullptr) return false;
  const std::uint32_t n = componentCountOf(instruction);
  if (factor->getComponentCount() < n) return false;
  const FloatConstant* first = factor->getComponent(0);
  const float v = first->toFloat();
  // One chain of multiplications serves every lane, so the exponent must be uniform: (2, 2, 3) is
  // refused. Lanes beyond the result's width are ignored.
  for (std::uint32_t i = 1; i < n; ++i) {
    const FloatConstant* component = factor->getComponent(i);
    if (component->kind != first->kind) raiseFatalError(FATAL_INTERNAL_ERROR);
    if (component->toDouble() != first->toDouble()) return false;
  }
  // Exact comparison is fine here, as 2 and 3 are represented exactly in floating point.
  if (v != 2.0f && v != 3.0f) return false;
  IrValue* x = log->getOperand(0);
  IrInstruction* square = IrBinaryInstruction::createBefore(
      instruction, IrOpcode::MUL, instruction->getType(), instruction->getLocation());
  square->setOperand(0, x);
  square->setOperand(1, x);
  IrInstruction* result = square;
  if (v == 3.0f) {
    result = IrBinaryInstruction::createBefore(instruction, IrOpcode::MUL, instruction->getType(),
                                               instruction->getLocation());
    result->setOperand(0, square);
    result->setOperand(1, x);
  }
  replaceInstruction(instruction, result);
  return true;
}

// Removes the terms of a dot product that are known to be zero. Depending on how many lanes
// remain, the result is a zero constant, a broadcast product of one lane, or a DOT3 in place of a
// DOT4.
bool OptimizeCommonPatternsPass::simplifyDot(IrInstruction* instruction) {
  const std::uint32_t k = instruction->getOpcode() == IrOpcode::DOT2   ? 2
                          : instruction->getOpcode() == IrOpcode::DOT3 ? 3
                                                                       : 4;
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  ConstEvalMemo memo;
  ConstEvalVector left;
  ConstEvalVector right;
  // Both operands are evaluated lane by lane, so one that is only partly constant can still
  // contribute known lanes.
  evaluateConstant(left, memo, a, true);
  evaluateConstant(right, memo, b, true);
  bool zeroLane[4] = {};
  bool leftOne[4] = {};
  bool rightOne[4] = {};
  std::uint32_t zeroCount = 0;
  for (std::uint32_t j = 0; j < k; ++j) {
    // A lane's product vanishes when either side is zero there, so the other side need not be
    // known.
    zeroLane[j] = left.lanesKnownZero(j, 1) || right.lanesKnownZero(j, 1);
    leftOne[j] = left.lanesKnownOne(j, 1);
    rightOne[j] = right.lanesKnownOne(j, 1);
    if (zeroLane[j]) ++zeroCount;
  }
  if (zeroCount == 0) return false;
  const std::uint32_t remaining = k - zeroCount;
  IrType* type = instruction->getType();
  const SourceLocation location = instruction->getLocation();
  if (remaining == 0) {
    replaceInstruction(instruction,
                       IrVectorConstant::getSpecialOfType(type, SpecialConstant::ZERO));
    return true;
  }
  if (remaining == 1) {
    // Finds the surviving lane; remaining == 1 guarantees that the search stops before k. For
    // DOT3(a, (0, 1, 0)), lanes 0 and 2 are zero, j is 1 and rightOne holds, so the result is lane
    // 1 of a broadcast over the result type.
    std::uint32_t j = 0;
    while (zeroLane[j]) ++j;
    IrValue* result = nullptr;
    if (leftOne[j]) {
      result = IrShufInstruction::createSplatBefore(instruction, type, {b, j}, location);
    } else if (rightOne[j]) {
      result = IrShufInstruction::createSplatBefore(instruction, type, {a, j}, location);
    } else {
      // With neither factor known to be one, both lanes are broadcast first and then multiplied,
      // which gives every result lane the same product.
      IrInstruction* x = IrShufInstruction::createSplatBefore(instruction, type, {a, j}, location);
      IrInstruction* y = IrShufInstruction::createSplatBefore(instruction, type, {b, j}, location);
      IrInstruction* product =
          IrBinaryInstruction::createBefore(instruction, IrOpcode::MUL, type, location);
      product->setOperand(0, x);
      product->setOperand(1, y);
      result = product;
    }
    replaceInstruction(instruction, result);
    return true;
  }
  // Two or more lanes remain here. Only a zero last lane of a DOT4 can be dropped without
  // rearranging the operands, because DOT3 reads the first three lanes. DOT4(a, (x, y, z, 0))
  // becomes DOT3 on the same operands; a zero in another position alone changes nothing.
  if (k != 4 || !zeroLane[3]) return false;
  IrInstruction* dot3 =
      IrBinaryInstruction::createBefore(instruction, IrOpcode::DOT3, type, location);
  dot3->setOperand(0, a);
  dot3->setOperand(1, b);
  replaceInstruction(instruction, dot3);
  return true;
}

// A cube map is addressed by direction, so scaling the coordinate by a positive factor does not
// change the lookup. When the coordinate is w·(1/|w|), w is used directly. The multiplication
// itself is left in place, as others may read it.
bool OptimizeCommonPatternsPass::simplifyCubeLookup(IrInstruction* instruction) {
  if (instruction->getOperandCount() < 2) return false;
  const auto* samplerType = dyn_cast<IrSamplerType>(instruction->getOperand(0)->getType());
  if (samplerType == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (samplerType->getDimension() != SamplerDimension::CUBE) return false;
  auto* coordinate = dyn_cast<IrInstruction>(instruction->getOperand(1));
  if (coordinate == nullptr || coordinate->getOpcode() != IrOpcode::MUL) return false;
  const auto* type = dyn_cast<IrVectorType>(coordinate->getType());
  if (type == nullptr || type->getComponentCount() != 3 || !type->isFloat()) return false;
  IrValue* p = coordinate->getOperand(0);
  IrValue* q = coordinate->getOperand(1);
  // MUL is commutative, so the factor may be on either side; each order is tried, and the other
  // operand becomes the coordinate.
  if (isNormalizingFactorOf(p, q)) {
    instruction->setOperand(1, q);
    return true;
  }
  if (isNormalizingFactorOf(q, p)) {
    instruction->setOperand(1, p);
    return true;
  }
  return false;
}

}  // namespace vorna
