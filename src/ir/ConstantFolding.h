// The constant evaluator over IR values with its caller-owned memo, and folding of a fully
// determined result into the uniqued IR vector constant that can replace an instruction.
#pragma once

#include <cstdint>

#include "ir/ConstantEvaluation.h"
#include "support/Containers.h"
#include "support/IdIndex.h"
#include "support/WalkMarks.h"

namespace vorna {

class IrValue;
class IrVectorConstant;

// Answers by value id, so that no walk depends on addresses. A pass creates one, uses it
// for every query of one analysis, and forgets the entries an edit made stale with
// eraseValueAndUsersFromSet before the next query.
class ConstEvalMemo {
public:
  // The entry of the value, or null. The pointer lasts until the next assign or erase.
  const ConstEvalVector* find(const IrValue* value) const;
  // Makes the vector the value's entry, creating it when absent.
  void assign(const IrValue* value, const ConstEvalVector& vector);
  void erase(const IrValue* value);
  void clear();
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  // The values met by the walk over the users of an edited value, by id.
  WalkMarks& walkMarks() { return walkMarks_; }

private:
  // The walks look entries up for every operand and forget them for every user of a folded
  // value, so ids are hashed to the vectors' places; freed places are reused.
  IdIndex index_;
  Vector<ConstEvalVector> vectors_;
  Vector<std::uint32_t> freeVectors_;
  WalkMarks walkMarks_;
};

// What the value computes. With `recursive` clear only an instruction whose operands are
// all vector constants is evaluated (and recorded); anything else answers undetermined and
// leaves the memo alone. A value met again while it is being evaluated (a loop-carried PHI)
// answers undetermined; a PHI with an empty operand (an undefined edge) does too.
void evaluateConstant(ConstEvalVector& out, ConstEvalMemo& memo, const IrValue* value,
                      bool recursive);
// The uniqued constant of the instruction's type when the answer is a fully determined
// integer or float vector of an instruction; null otherwise (a CMP's BOOL answer included).
IrVectorConstant* foldToConstant(ConstEvalMemo& memo, const IrValue* value, bool recursive);
// The undetermined vector of the value's type; the memo is not used.
void evaluateAsUnknown(ConstEvalVector& out, ConstEvalMemo& memo, const IrValue* value);
// Forgets the entries of the value and of every value that uses it, directly or not.
void eraseValueAndUsersFromSet(ConstEvalMemo& memo, const IrValue* value);

}  // namespace vorna
