// "optimize NRM instructions": peephole walks over one block, repeated until nothing
// changes, built on normalize(b - a) = -normalize(a - b).
#include "passes/OptimizeNrmInstructionsPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Removes redundant normalizations and negations from a block by three replacements: a NEG of a
// NEG by the inner value, an ADD whose sides cancel by zero, and a normalized difference met
// before by the earlier NRM or its negation. For the ADD, matchChain runs on both operands with
// one shared NrmMatchState: the first operand fills in the captures and wrappers, and the second
// must agree with them. The records of earlier NRMs live for one walk, which goes forward, so a
// recorded NRM comes before the instruction that reuses it. Only the replaced instruction is
// erased; its operands stay in the block.
bool isUnary(const IrValue* value, IrOpcode opcode) {
  const auto* unary = dyn_cast<IrUnaryInstruction>(value);
  return unary != nullptr && unary->getOpcode() == opcode;
}

IrInstruction* asSub(IrValue* value) {
  auto* binary = dyn_cast<IrBinaryInstruction>(value);
  return binary != nullptr && binary->getOpcode() == IrOpcode::SUB ? binary : nullptr;
}

// The SUB under a normalized difference, or null.
IrInstruction* normalizedDifference(IrValue* value) {
  if (!isUnary(value, IrOpcode::NRM)) return nullptr;
  return asSub(static_cast<IrInstruction*>(value)->getOperand(0));
}

// Only operations that commute with negation may wrap both sides of a cancelling sum:
// -f(v) must equal f(-v), or the sum is not zero.
bool isWrapper(const IrValue* value) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr || instruction->getOperandCount() != 1 ||
      instruction->getOperand(0) == nullptr)
    return false;
  if (instruction->isShufInstruction()) return true;
  if (const auto* conv = dyn_cast<IrConvInstruction>(instruction)) {
    // Truncation toward zero is odd; a bit reinterpretation, an unsigned saturation or a
    // test against zero is not.
    const auto* type = dyn_cast<IrVectorType>(conv->getType());
    // Converted to a signed integer, 1.5 and -1.5 give 1 and -1, which still cancel. Saturated to
    // unsigned they give 1 and 0, and the sum would be 1.
    return !conv->isReinterpret() && type != nullptr &&
           (type->isFloat() || isSignedScalarKind(type->getScalarKind()));
  }
  if (!instruction->isUnaryInstruction()) return false;
  // COS must stay out: cos(-x) equals cos(x), so the two sides would add up instead of cancelling.
  switch (instruction->getOpcode()) {
  case IrOpcode::NEG:
  case IrOpcode::NRM:
  case IrOpcode::RCP:
  case IrOpcode::SIN:
  case IrOpcode::DDX:
  case IrOpcode::DDY: return true;
  default: return false;
  }
}

// Vector types are uniqued; other types count as equal.
bool sameVectorType(const IrType* a, const IrType* b) {
  if (a == nullptr || b == nullptr || !a->isVector() || !b->isVector()) return true;
  return a == b;
}

bool sameWrapper(const IrInstruction* a, const IrInstruction* b) {
  // The casts below rely on the opcodes being equal. Operand types are compared too, as two
  // conversions can share a result type and start from different ones.
  if (a->getOpcode() != b->getOpcode() || !sameVectorType(a->getType(), b->getType()) ||
      !sameVectorType(a->getOperand(0)->getType(), b->getOperand(0)->getType()))
    return false;
  if (const auto* shuf = dyn_cast<IrShufInstruction>(a)) {
    const auto* other = static_cast<const IrShufInstruction*>(b);
    const auto* type = dyn_cast<IrVectorType>(a->getType());
    // Only lanes that the result has are compared, so a three-component shuffle ignores its fourth
    // selector; without a vector type all four count.
    const std::uint32_t count = type != nullptr ? type->getComponentCount() : 4;
    for (std::uint32_t lane = 0; lane < count && lane < 4; ++lane)
      if (!(shuf->getSelector(lane) == other->getSelector(lane))) return false;
  }
  if (const auto* conv = dyn_cast<IrConvInstruction>(a))
    return conv->isReinterpret() == static_cast<const IrConvInstruction*>(b)->isReinterpret();
  return true;
}

// The first value binds the role and later ones must be the very same IR value; equal but separate
// computations do not match.
bool capture(IrValue*& slot, IrValue* value) {
  if (slot == nullptr) {
    slot = value;
    return true;
  }
  return slot == value;
}

// Walks down single-operand instructions from the value to a terminal. The first successful call
// records its wrappers and captures and fixes the chain; a later call must meet matching wrappers
// at the same depths. For SHUF(NRM(SUB(a, b))) the first call records SHUF, a and b, and
// SHUF(NRM(SUB(b, a))) then matches with `swapped` set.
bool matchChain(IrValue* value, NrmMatchState& state, bool negatedTerminal, bool swapped) {
  WrapperChain& chain = state.chains[0];
  const bool wasFixed = chain.fixed != 0;
  std::uint32_t depth = 0;
  IrValue* current = value;
  for (;;) {
    if (current == nullptr) break;
    IrValue* terminal = current;
    // With a negated terminal, a NEG counts only if it sits directly on the normalized difference.
    // Any other NEG is walked through as an ordinary wrapper.
    if (negatedTerminal)
      terminal = isUnary(current, IrOpcode::NEG)
                     ? static_cast<IrInstruction*>(current)->getOperand(0)
                     : nullptr;
    // The terminal test comes before the wrapper test because NRM and NEG are also wrappers and
    // would otherwise be walked past.
    if (IrInstruction* sub = normalizedDifference(terminal)) {
      IrValue*& x = state.captures[swapped ? 1 : 0];
      IrValue*& y = state.captures[swapped ? 0 : 1];
      const bool agreeX = capture(x, sub->getOperand(0));
      const bool agreeY = capture(y, sub->getOperand(1));
      // In a fixed chain the terminal must lie exactly as deep as the first one, or one side would
      // have a wrapper that the other lacks.
      if (agreeX && agreeY && (chain.fixed == 0 || depth == chain.wrappers.size())) {
        chain.fixed = 1;
        return true;
      }
    }
    if (!isWrapper(current)) break;
    auto* wrapper = static_cast<IrInstruction*>(current);
    if (chain.fixed == 0) {
      chain.wrappers.push_back(wrapper);
    } else if (depth >= chain.wrappers.size() || !sameWrapper(chain.wrappers[depth], wrapper)) {
      break;
    }
    current = wrapper->getOperand(0);
    ++depth;
  }
  // A failed first match leaves no wrappers behind, while a failed later match keeps the chain
  // recorded by the first.
  if (!wasFixed) chain.wrappers.clear();
  return false;
}

// The two sides of an ADD that cancel: rows of (first terminal, first roles, second
// terminal, second roles), tried in order.
struct CancellingSum {
  bool firstNegated;
  bool secondNegated;
  bool secondSwapped;
};
constexpr CancellingSum CANCELLING_SUMS[] = {
    {false, false, true},  // n(a-b) + n(b-a)
    {false, true, false},  // n(a-b) + -n(a-b)
    {true, false, false},  // -n(a-b) + n(a-b)
};

bool isCancellingSum(IrInstruction* add) {
  for (const CancellingSum& sum : CANCELLING_SUMS) {
    // Each row starts from a fresh state, since a failed row may leave captures and a fixed chain.
    // For -n(a-b) + n(a-b) the first two rows take the NEG as a wrapper and fail on the second
    // operand; the third takes it as part of the terminal and matches.
    NrmMatchState state;
    if (matchChain(add->getOperand(0), state, sum.firstNegated, false) &&
        matchChain(add->getOperand(1), state, sum.secondNegated, sum.secondSwapped))
      return true;
  }
  return false;
}

// An NRM is recorded only if it was not replaced, and the walk erases nothing but the instruction
// it stands on, so the pointer stays valid for the whole walk.
struct NrmRecord {
  IrValue* a;
  IrValue* b;
  IrInstruction* nrm;
};

}  // namespace

bool matchNrmOfSubChain(IrValue* value, NrmMatchState& state, bool swapped) {
  return matchChain(value, state, false, swapped);
}

bool matchNegNrmOfSubChain(IrValue* value, NrmMatchState& state, bool swapped) {
  return matchChain(value, state, true, swapped);
}

void createOptimizeNrmInstructionsPass(PassRef& out) {
  out = PassRef(makeObject<OptimizeNrmInstructionsPass>());
}

OptimizeNrmInstructionsPass::OptimizeNrmInstructionsPass()
    : BasicBlockPass("optimize NRM instructions") {}

bool OptimizeNrmInstructionsPass::runOnBasicBlock(IrBasicBlock& block) {
  // The loop ends because every change erases a NEG, an ADD or an NRM, and the only instruction
  // ever added is a NEG in place of an erased NRM.
  while (walkBlock(block)) {
  }
  return true;
}

bool OptimizeNrmInstructionsPass::walkBlock(IrBasicBlock& block) {
  Vector<NrmRecord> records;
  bool changed = false;
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;) {
    // The successor is read first, as the instruction may be erased below.
    IrInstruction* next = instruction->getNext();
    IrValue* replacement = nullptr;
    if (isUnary(instruction, IrOpcode::NEG)) {
      IrValue* operand = instruction->getOperand(0);
      if (isUnary(operand, IrOpcode::NEG))
        replacement = static_cast<IrInstruction*>(operand)->getOperand(0);
    } else if (instruction->getOpcode() == IrOpcode::ADD && instruction->isBinaryInstruction()) {
      if (isCancellingSum(instruction))
        replacement = IrVectorConstant::getSpecialOfType(instruction->getType(), SpecialConstant::ZERO);
    } else if (IrInstruction* sub = normalizedDifference(instruction)) {
      IrValue* a = sub->getOperand(0);
      IrValue* b = sub->getOperand(1);
      for (const NrmRecord& record : records) {
        // After n(a-b) is recorded, another n(a-b) reuses it and n(b-a) becomes its negation.
        // Testing the same order first lets n(a-a) reuse its record without a NEG.
        if (record.a == a && record.b == b) {
          replacement = record.nrm;
          break;
        }
        if (record.a == b && record.b == a) {
          // The negation is placed before the replaced instruction, so it is defined ahead of the
          // users it takes over.
          IrInstruction* negation = IrUnaryInstruction::createBefore(
              instruction, IrOpcode::NEG, record.nrm->getType(), instruction->getLocation());
          negation->setOperand(0, record.nrm);
          replacement = negation;
          break;
        }
      }
      if (replacement == nullptr) records.push_back({a, b, instruction});
    }
    if (replacement != nullptr) {
      // The uses must move to the replacement before the instruction is erased.
      instruction->replaceAllUsesWith(replacement);
      instruction->eraseFromBlock();
      changed = true;
    }
    instruction = next;
  }
  return changed;
}

}  // namespace vorna
