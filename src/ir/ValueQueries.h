// Recursive questions that passes ask about IR values: whether a value holds only whole
// numbers, whether it is computed from constants alone, and which values feed the outputs
// whose binding carries the invariant flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir/IrInstruction.h"
#include "support/Containers.h"

namespace vorna {

class IrFunction;
class IrValue;

// Orders values by their ids, so that no walk over a set depends on addresses.
struct IrValueIdLess {
  bool operator()(const IrValue* a, const IrValue* b) const;
};
using IrValueSet = Set<IrValue*, IrValueIdLess>;
// Hashes values by their ids, for the same reason: a table's order, and the order its
// entries go back to the pool in, must not follow where the values were allocated.
struct IrValueIdHash {
  std::size_t operator()(const IrValue* value) const;
};
// The PHIs a query has entered, by id.
using VisitedValueSet = Set<std::uint32_t>;
// Answers of isConstantExpression by value id; the caller keeps it across the queries of
// one pass run, and an entry once made is never replaced.
using ConstantExpressionMemo = Map<std::uint32_t, bool>;

// Opcodes whose result is more than a function of its operands: derivatives, calls, memory
// and texture reads, control transfers and stores. Neither constant nor uniform.
bool dependsOnMoreThanOperands(IrOpcode opcode);

// Whether the value holds only whole numbers (every non-float value does). A PHI met a
// second time within one query is not integral.
bool isIntegralValue(IrValue* value);
bool isIntegralRecursive(IrValue* value, VisitedValueSet& visited);

// Whether the value is computed only from vector constants and global constants; a PHI met
// again on a cycle counts as constant. The memo may be null.
bool isConstantExpression(IrValue* value, ConstantExpressionMemo& memo);
bool isConstantExpressionRecursive(IrValue* value, VisitedValueSet& visited,
                                   ConstantExpressionMemo* memo);

// Empties the set and fills it with the values stored into the function's invariant varying
// outputs and every value they are computed from.
void collectInvariantOutputValues(IrFunction* function, IrValueSet& values);
// Adds the value and, through instruction operands, everything it is computed from.
void collectOperandClosure(IrValue* value, IrValueSet& values);

}  // namespace vorna
