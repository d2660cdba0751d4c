// Builders that write a replacement sequence as a chain of calls, each inserting one
// instruction before a carried insertion point, and the flattening of an associative
// expression into its leaves with the rebuilding of a chain from them.
#pragma once

#include <cstdint>

#include "ir/IrInstruction.h"
#include "ir/IrVocabulary.h"
#include "support/InlineVector.h"

namespace vorna {

class IrType;
class IrValue;

// A value and the instruction before which the next instruction of the chain goes.
struct BuilderValue {
  IrValue* value = nullptr;
  IrInstruction* insertionPoint = nullptr;
};

using OperandLeafList = InlineVector<IrValue*, 8>;

void makeBuilderValue(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint);
// The uniqued constant of the vector type with the number in every component: floats in the
// type's precision, integers converted toward zero, saturated to 0..2^32-1 and masked.
void makeSplatConstantAt(BuilderValue& out, IrType* vectorType, IrInstruction* insertionPoint,
                         double number);
// a.value `opcode` b, with a's type and location, before a's insertion point.
void buildBinaryAt(BuilderValue& out, const BuilderValue& a, IrOpcode opcode, IrValue* b);
void buildUnaryAt(BuilderValue& out, const BuilderValue& a, IrOpcode opcode);
void buildAbsAt(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint);
void buildFrcAt(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint);
void buildRcpAt(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint);
// A CMOV yielding c when a compared with b satisfies the condition, else d; of c's type and
// location, before d's insertion point. a and b, and c and d, must have equal types.
void buildCmovAt(BuilderValue& out, IrCompareCondition condition, const BuilderValue& a,
                 const BuilderValue& b, const BuilderValue& c, const BuilderValue& d);

// Appends the leaves of the tree of the root's opcode under the root, right to left:
// ((a + b) + c) + d gives d, c, b, a. An inner node is expanded when it has fewer than two
// uses and lies in the root's block (any block with `acrossBlocks`).
void collectOperandTree(IrInstruction* root, OperandLeafList& leaves, bool acrossBlocks);
// A left-leaning chain ((v0 op v1) op v2) ... before `where`; returns its last value (v0
// alone when there is only one).
IrValue* buildBinaryChain(IrInstruction* where, IrOpcode opcode, IrType* type,
                          const OperandLeafList& values);

}  // namespace vorna
