// The memoising constant evaluator and folding to uniqued IR constants.
#include "ir/ConstantFolding.h"

#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

// ---- ConstEvalMemo ----------------------------------------------------------------------

const ConstEvalVector* ConstEvalMemo::find(const IrValue* value) const {
  // The result points into vectors_, so an assign that adds a vector may move it; read or copy it
  // before then.
  checkInternal(value != nullptr);
  const std::uint32_t found = index_.find(value->getId());
  return found == IdIndex::NOT_FOUND ? nullptr : &vectors_[found];
}

// The index maps a value's id to a place in vectors_. A known id is overwritten where it stands,
// and a new one takes a place given back by erase before the storage grows.
void ConstEvalMemo::assign(const IrValue* value, const ConstEvalVector& vector) {
  checkInternal(value != nullptr);
  const std::uint32_t found = index_.find(value->getId());
  if (found != IdIndex::NOT_FOUND) {
    vectors_[found] = vector;
    return;
  }
  std::uint32_t place;
  if (!freeVectors_.empty()) {
    place = freeVectors_.back();
    freeVectors_.pop_back();
    vectors_[place] = vector;
  } else {
    place = static_cast<std::uint32_t>(vectors_.size());
    // The argument may live in vectors_ itself, which the push may move.
    const ConstEvalVector copy = vector;
    vectors_.push_back(copy);
  }
  // Indexed only once the place holds its vector; the overwrite path above returns early because
  // its entry already exists.
  index_.insert(value->getId(), place);
}

// Only the index entry goes. The old vector stays in vectors_ until assign reuses its place, so
// the other places keep their numbers. A value without an entry is ignored.
void ConstEvalMemo::erase(const IrValue* value) {
  checkInternal(value != nullptr);
  const std::uint32_t place = index_.erase(value->getId());
  if (place != IdIndex::NOT_FOUND) freeVectors_.push_back(place);
}

void ConstEvalMemo::clear() {
  index_.clear();
  vectors_.clear();
  // The free places must go along with the vectors: one left over would make the next assign write
  // past the end of the emptied storage.
  freeVectors_.clear();
}

// ---- The walk ---------------------------------------------------------------------------

namespace {

// Decides whether a non-recursive request may be computed at all. An empty operand or a value that
// is not an instruction answers false; an instruction without operands answers true.
bool hasOnlyConstantOperands(const IrValue* value) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr) return false;
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    const IrValue* operand = instruction->getOperand(i);
    if (operand == nullptr || !operand->isVectorConstant()) return false;
  }
  return true;
}

// How many leading operands the value's rule reads. A PHI reads up to its first empty
// operand: an undefined edge leaves the PHI undetermined.
std::uint32_t getEvaluatedOperandCount(const IrValue* value) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr) return 0;
  const std::uint32_t count = instruction->getOperandCount();
  switch (value->getKind()) {
  case IrValueKind::UNARY:
  case IrValueKind::CONV: return 1;
  case IrValueKind::BINARY:
  case IrValueKind::EXTRCOEFF: return 2;
  case IrValueKind::INSCOEFF: return 3;
  case IrValueKind::CMOV: return 4;
  // The third operand is a value to combine with the comparison, and it counts only when there are
  // exactly three.
  case IrValueKind::CMP: return count == 3 ? 3 : 2;
  case IrValueKind::SHUF:
    checkInternal(count >= 1 && count <= 4);
    return count;
  case IrValueKind::PHI: {
    checkInternal(count != 0);
    std::uint32_t collected = 0;
    while (collected < count && instruction->getOperand(collected) != nullptr) ++collected;
    return collected;
  }
  default: return 0;
  }
}

// The lane count of a unary or binary result; such an instruction of another type has none
// and answers undetermined.
bool getResultLaneCount(const IrValue* value, std::int32_t& laneCount) {
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  if (type == nullptr) return false;
  laneCount = static_cast<std::int32_t>(type->getComponentCount());
  return true;
}

// Depth-first evaluation in which each value is framed twice: the first visit records a
// placeholder and schedules the operands, the second computes from their memo entries. Results
// travel between frames only through the memo.
class ConstantWalker {
public:
  explicit ConstantWalker(ConstEvalMemo& memo) : memo_(memo) {}

  // Evaluates the value and everything it reads that the memo does not know yet. Operands
  // are finished in operand order before their user, as a recursive walk would do it, but
  // on an explicit stack so that long chains cannot exhaust the native one.
  void run(const IrValue* root) {
    stack_.push_back({root, false});
    while (!stack_.empty()) {
      Frame frame = stack_.back();
      stack_.pop_back();
      // Second visit: the operand frames pushed above this one have been popped, so each operand
      // has an entry, final or, on a cycle, still the placeholder.
      if (frame.operandsDone) {
        ConstEvalVector result;
        compute(result, frame.value);
        memo_.assign(frame.value, result);
        continue;
      }
      checkInternal(frame.value != nullptr);
      // Also catches an operand that is used twice or shared by several users, so it is computed
      // once.
      if (memo_.find(frame.value) != nullptr) continue;
      // Recorded before the operands, so that a cycle back to this value stops here.
      ConstEvalVector unknown;
      // For a loop such as p = PHI(0, q), q = p + 1, q is computed while p is still undetermined;
      // the PHI rule then gets 0 and that q. Neither is revisited afterwards.
      makeUnknownConstEvalVector(unknown, frame.value);
      memo_.assign(frame.value, unknown);
      // Pushed below its operands, so it is popped after them. For a + b the stack is then sum, b,
      // a with a on top.
      stack_.push_back({frame.value, true});
      const auto* instruction = dyn_cast<IrInstruction>(frame.value);
      // Counts down so that operand 0 ends on top. The count is 0 for a value that is not an
      // instruction, so the null pointer is not used.
      for (std::uint32_t i = getEvaluatedOperandCount(frame.value); i-- > 0;)
        stack_.push_back({instruction->getOperand(i), false});
    }
  }

private:
  struct Frame {
    const IrValue* value;
    bool operandsDone;
  };

  // The reference leads into the memo's storage. It stays good during compute because the walk
  // assigns only after compute has returned.
  const ConstEvalVector& operandVector(const IrInstruction* instruction, std::uint32_t index) {
    const ConstEvalVector* vector = memo_.find(instruction->getOperand(index));
    checkInternal(vector != nullptr);
    return *vector;
  }

  // Every case that finishes a result returns; a break leads to the undetermined vector at the
  // end.
  void compute(ConstEvalVector& out, const IrValue* value) {
    if (value->isVectorConstant()) {
      constEvalVectorFromConstant(out, value);
      return;
    }
    const auto* instruction = dyn_cast<IrInstruction>(value);
    std::int32_t laneCount = 0;
    switch (value->getKind()) {
    case IrValueKind::UNARY:
      if (!getResultLaneCount(value, laneCount)) break;
      evaluateUnary(out, instruction->getOpcode(), laneCount, operandVector(instruction, 0));
      return;
    case IrValueKind::BINARY:
      if (!getResultLaneCount(value, laneCount)) break;
      evaluateBinary(out, instruction->getOpcode(), laneCount, operandVector(instruction, 0),
                     operandVector(instruction, 1));
      return;
    case IrValueKind::CMP: {
      const auto* cmp = cast<IrCmpInstruction>(instruction);
      // A CMP compares the first lanes of its operands only.
      ConstEvalVector comparison;
      evaluateCompare(comparison, cmp->getCondition(), 1, operandVector(cmp, 0),
                      operandVector(cmp, 1));
      if (cmp->getOperandCount() != 3) {
        out = comparison;
        return;
      }
      // Any combine operation other than OR is taken as AND. The combination works on one lane, as
      // the comparison does.
      IrOpcode combine =
          cmp->getCombineOperation() == CompareCombine::OR ? IrOpcode::OR : IrOpcode::AND;
      evaluateBinary(out, combine, 1, comparison, operandVector(cmp, 2));
      return;
    }
    case IrValueKind::SHUF: {
      // Four places are enough: getEvaluatedOperandCount checked the operand count on the first
      // visit.
      ConstEvalVector operands[4];
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
        operands[i] = operandVector(instruction, i);
      evaluateShuf(out, *cast<IrShufInstruction>(instruction), operands);
      return;
    }
    case IrValueKind::INSCOEFF:
      evaluateInsCoeff(out, *cast<IrInsCoeffInstruction>(instruction),
                       operandVector(instruction, 0), operandVector(instruction, 1),
                       operandVector(instruction, 2));
      return;
    case IrValueKind::EXTRCOEFF:
      evaluateExtrCoeff(out, *cast<IrExtrCoeffInstruction>(instruction),
                        operandVector(instruction, 0), operandVector(instruction, 1));
      return;
    case IrValueKind::CMOV:
      evaluateCmov(out, *cast<IrCmovInstruction>(instruction), operandVector(instruction, 0),
                   operandVector(instruction, 1), operandVector(instruction, 2),
                   operandVector(instruction, 3));
      return;
    case IrValueKind::CONV:
      evaluateConv(out, *cast<IrConvInstruction>(instruction), operandVector(instruction, 0));
      return;
    case IrValueKind::PHI: {
      const std::uint32_t collected = getEvaluatedOperandCount(instruction);
      // Fewer collected than present means an empty operand, and the PHI stays undetermined
      // whatever its other edges hold.
      if (collected != instruction->getOperandCount()) break;
      // The rule takes a contiguous array, so the vectors are copied out of their scattered places
      // in the memo.
      InlineVector<ConstEvalVector, 4> incoming;
      for (std::uint32_t i = 0; i < collected; ++i)
        incoming.push_back(operandVector(instruction, i));
      evaluatePhi(out, *cast<IrPhiInstruction>(instruction), incoming.data(), collected);
      return;
    }
    default: break;
    }
    makeUnknownConstEvalVector(out, value);
  }

  ConstEvalMemo& memo_;
  InlineVector<Frame, 32> stack_;
};

}  // namespace

// Answers from the memo if it can, even when not recursive, and otherwise walks. The result is
// copied out, so it outlives later changes to the memo.
void evaluateConstant(ConstEvalVector& out, ConstEvalMemo& memo, const IrValue* value,
                      bool recursive) {
  checkInternal(value != nullptr);
  if (const ConstEvalVector* known = memo.find(value)) {
    out = *known;
    return;
  }
  if (!recursive && !hasOnlyConstantOperands(value)) {
    // This answer is not recorded, so a later recursive request can still compute the value.
    makeUnknownConstEvalVector(out, value);
    return;
  }
  ConstantWalker(memo).run(value);
  const ConstEvalVector* result = memo.find(value);
  checkInternal(result != nullptr);
  out = *result;
}

// Returns null unless the value is an instruction whose lanes are all determined with kind INT or
// FLOAT. The evaluation stays in the memo even when no constant results.
IrVectorConstant* foldToConstant(ConstEvalMemo& memo, const IrValue* value, bool recursive) {
  ConstEvalVector answer;
  evaluateConstant(answer, memo, value, recursive);
  const ConstEvalKind kind = answer.getKind();
  if (!answer.allLanesKnown() || !value->isInstruction() ||
      (kind != ConstEvalKind::INT && kind != ConstEvalKind::FLOAT))
    return nullptr;
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr);
  const std::uint32_t count = type->getComponentCount();
  // The count sizes the loops over the fixed component arrays, so it must agree with the lanes
  // that were computed.
  checkInternal(static_cast<std::int32_t>(count) == answer.getLaneCount());
  if (kind == ConstEvalKind::FLOAT) {
    FloatConstant components[ConstEvalVector::MAX_LANES];
    for (std::uint32_t i = 0; i < count; ++i) components[i] = answer.lane(i).real;
    return IrFloatVectorConstant::get(components, count);
  }
  IntegerConstant components[ConstEvalVector::MAX_LANES];
  for (std::uint32_t i = 0; i < count; ++i) components[i] = answer.lane(i).integer;
  // Bool lanes were computed 8 bits wide. Two true comparisons added give 2, which returns null,
  // while 0 or 1 is rebuilt as a 1-bit unsigned component.
  if (type->getScalarKind() == IrScalarKind::BOOL) {
    // A bool constant holds one bit; a count of two or more stays computed.
    for (std::uint32_t i = 0; i < count; ++i) {
      if (components[i].value > 1) return nullptr;
      components[i].initUnsigned(1, components[i].value);
    }
  }
  return IrIntVectorConstant::get(components, count);
}

// Neither reads nor fills the memo, so an entry already there for the value is ignored and kept.
void evaluateAsUnknown(ConstEvalVector& out, ConstEvalMemo&, const IrValue* value) {
  checkInternal(value != nullptr);
  makeUnknownConstEvalVector(out, value);
}

// Forgets the value and everything reached from it through uses, since those results may have been
// computed from it. Entries of its operands stay.
void eraseValueAndUsersFromSet(ConstEvalMemo& memo, const IrValue* value) {
  checkInternal(value != nullptr);
  InlineVector<const IrValue*, 16> worklist;
  WalkMarks& walked = memo.walkMarks();
  walked.startWalk();
  worklist.push_back(value);
  // Once the memo is empty nothing is left to forget, and the rest of the walk is skipped.
  while (!worklist.empty() && !memo.empty()) {
    const IrValue* current = worklist.back();
    worklist.pop_back();
    // Users can be reached along several paths, or again through a PHI cycle; the mark lets each
    // be expanded once.
    if (!walked.mark(current->getId())) continue;
    memo.erase(current);
    // Users are followed even if the current value had no entry, because one further on may still
    // have one.
    for (IrUse* use : current->uses()) worklist.push_back(use->getUser());
  }
}

}  // namespace vorna
