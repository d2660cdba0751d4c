// "remove redundancy": value numbering over the dominator tree. A later instruction that
// computes what a dominating one already computed gives its uses to that one; the hoisting
// form also copies expressions computed on every path out of a block into its end, so that
// the computations after it share the copy.
#pragma once

#include <cstdint>

#include "analysis/BlockOrder.h"
#include "analysis/DominatorInfo.h"
#include "ir/Pass.h"
#include "support/Containers.h"
#include "support/IdIndex.h"
#include "support/InlineVector.h"

namespace vorna {

class IrInstruction;
class IrType;
class IrValue;
class TrivialAliasAnalysis;

// The expression of one instruction: two instructions with equal keys compute one value.
struct ValueNumberKey {
  std::int32_t opcode = 0;
  std::uint32_t attribute = 0;
  const IrType* type = nullptr;
  InlineVector<std::uint32_t, 4> operandNumbers;
  std::uint32_t hash = 0;

  void computeHash();
  bool operator==(const ValueNumberKey& other) const;
};

struct ValueNumberKeyHash {
  std::size_t operator()(const ValueNumberKey& key) const { return key.hash; }
};

// Value number to the instruction that computes it.
using ExpressionTable = Map<std::uint32_t, IrInstruction*>;
// The same, as pairs in increasing order of number: cheap to copy and compare.
using SortedExpressionTable = Vector<std::pair<std::uint32_t, IrInstruction*>>;

struct BlockExpressionTables {
  // Computed on every path from the block's entry onwards before any clobbering store or call.
  SortedExpressionTable anticipated;
};

// A block's place in a depth-first walk of the dominator tree: a block dominates another
// when the other's entry and exit numbers lie inside its own.
struct DominatorScope {
  std::uint32_t entry = 0;
  std::uint32_t exit = 0;

  bool encloses(const DominatorScope& other) const { return entry <= other.entry && other.exit <= exit; }
};

// What one block did to a value number's availability: made it available as `instruction`,
// or (null) killed it.
struct AvailabilityEvent {
  DominatorScope scope;
  std::uint32_t number;
  IrInstruction* instruction;
  std::uint32_t previous;  // the number's event before this one
};

class RemoveRedundancyPass final : public FunctionPass {
public:
  // Hoisting 0: value numbering only; 1: also anticipation, hoisting and a second numbering.
  explicit RemoveRedundancyPass(std::uint8_t hoisting);

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

private:
  std::uint32_t getValueNumber(IrValue* value);
  // The number of an instruction whose operands are all numbered.
  std::uint32_t numberExpression(IrInstruction* instruction);
  std::uint32_t takeFreshNumber(const IrValue* value);
  void numberBlock(IrBasicBlock* block);
  void numberDominatorScopes();
  const DominatorScope& getScope(const IrBasicBlock* block) const;
  // The number's instruction available at the end of what has been numbered of the block
  // with this scope; null when none is.
  IrInstruction* findAvailable(std::uint32_t number, const DominatorScope& scope) const;
  void recordAvailability(std::uint32_t number, const DominatorScope& scope, IrInstruction* instruction);
  void collectAvailable(const DominatorScope& scope, ExpressionTable& table) const;
  void clearAvailability();
  void killClobberedLoads(IrInstruction* instruction, ExpressionTable& table);
  void killClobberedLoads(IrInstruction* instruction, SortedExpressionTable& table);
  void pruneDependentEntries(ExpressionTable& table);
  void computeAnticipatedTables();
  void hoistAnticipatedExpressions();
  BlockExpressionTables& getTables(const IrBasicBlock* block);
  std::uint32_t getRecordedNumber(const IrValue* value) const;

  void setValueNumber(std::uint32_t valueId, std::uint32_t number);

  // By value id.
  IdIndex valueNumbers_;
  UnorderedMap<ValueNumberKey, std::uint32_t, ValueNumberKeyHash> expressions_;
  std::uint32_t nextNumber_ = 1;
  IrFunction* function_ = nullptr;
  // Block id to the block's place in blockTables_ and in scopes_.
  IdIndex blockTableIndex_;
  Deque<BlockExpressionTables> blockTables_;  // references stay valid as it grows
  IdIndex scopeIndex_;
  Vector<DominatorScope> scopes_;
  // Every block's availability changes in the order the numbering made them; a block sees the
  // last change made by itself or a dominator, so no block copies its dominator's table.
  Vector<AvailabilityEvent> availabilityEvents_;
  // By value number: the index of its last event, or NO_EVENT.
  Vector<std::uint32_t> lastAvailabilityEvent_;
  DominatorInfoRef dominators_;
  BlockList blockOrder_;
  TrivialAliasAnalysis* aliasAnalysis_ = nullptr;
  std::uint8_t hoisting_;
};

void createRemoveRedundancyPass(PassRef& out, std::uint32_t hoisting);

}  // namespace vorna
