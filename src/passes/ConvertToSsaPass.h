// "convert to SSA": loads and stores of a function's variables become SSA values joined
// by PHIs where different stored values meet.
#pragma once

#include <cstdint>

#include "analysis/BlockOrder.h"
#include "analysis/DominatorInfo.h"
#include "ir/Pass.h"
#include "support/Containers.h"
#include "support/IdIndex.h"

namespace vorna {

class IrInstruction;
class IrPhiInstruction;
class IrValue;
class LoopAnalysis;
class TrivialAliasAnalysis;

enum class SsaAccessKind : std::uint32_t { LOAD = 0, STORE = 1, CLOBBER = 2, MAY_READ = 3 };

// A CLOBBER with a null instruction stands for memory whose value flows in from outside
// the function. A MAY_READ is a load of memory that may be the variable's, after another
// access of the variable in the same block: the variable's value is not known to it, but
// a store before it is not overwritten unread. Only the in-block forwarding looks at it.
struct SsaAccess {
  SsaAccessKind kind;
  IrInstruction* instruction;
};

struct SsaVariable {
  explicit SsaVariable(IrValue* pointer) : pointer(pointer) {}

  IrValue* pointer;
  Map<IrBasicBlock*, Vector<SsaAccess>, ValueIdLess> accesses;
  BlockSet storeBlocks;
  BlockSet loadBlocks;
  BlockSet dynamicStoreBlocks;
};

enum class SsaValueKind : std::uint32_t { NONE = 0, KNOWN = 1, INDETERMINATE = 2 };

struct SsaValueState {
  SsaValueKind kind = SsaValueKind::NONE;
  IrValue* value = nullptr;
  IrBasicBlock* block = nullptr;
};

// A set of blocks filled and emptied once per variable: membership by id in an open table,
// and the members in the order they joined for the walks over them.
class SsaBlockMarks {
public:
  // False when the block is a member already.
  bool insert(IrBasicBlock* block) {
    if (index_.find(block->getId()) != IdIndex::NOT_FOUND) return false;
    index_.insert(block->getId(), static_cast<std::uint32_t>(members_.size()));
    members_.push_back(block);
    return true;
  }
  bool contains(const IrBasicBlock* block) const { return index_.find(block->getId()) != IdIndex::NOT_FOUND; }
  bool empty() const { return members_.empty(); }
  // In proportion to the members, not to the largest set the table once held.
  void clear() {
    for (const IrBasicBlock* block : members_) index_.erase(block->getId());
    members_.clear();
  }
  const Vector<IrBasicBlock*>& members() const { return members_; }

private:
  IdIndex index_;
  Vector<IrBasicBlock*> members_;
};

class ConvertToSsaPass final : public FunctionPass {
public:
  ConvertToSsaPass();

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

private:
  void collectVariables(IrFunction& function);
  void recordAccess(SsaVariable& variable, IrBasicBlock* block, IrInstruction* instruction,
                    bool dynamicInLoop, const BlockList* latches);
  void placePhis(SsaVariable& variable, IrFunction& function);
  // Returns the outgoing state of the block.
  SsaValueState forwardInBlock(SsaVariable& variable, IrBasicBlock* block, SsaValueState state);
  void computeArrivals(IrBasicBlock* entry);
  void renameFrom(SsaVariable& variable);
  void eraseDeadInstructions();

  // The renaming walk is a depth-first walk from the entry whose order depends only on the
  // graph: it is taken once per function as the sequence of edge arrivals, and each
  // variable replays it, so no visited set is built per variable.
  static constexpr std::uint32_t NO_BLOCK = ~std::uint32_t{0};
  struct SsaArrival {
    std::uint32_t block;        // by walk number
    std::uint32_t predecessor;  // by walk number; NO_BLOCK for the entry
    bool first;                 // the block's first arrival, which forwards its accesses
  };
  enum SsaBlockFlag : std::uint8_t { HAS_ACCESSES = 1, HAS_INDETERMINATE_PREDECESSOR = 2 };

  List<SsaVariable> variables_;
  SsaBlockMarks indeterminateBlocks_;
  SsaBlockMarks liveInBlocks_;
  SsaBlockMarks knownReachBlocks_;
  DominatorInfoRef dominators_;
  TrivialAliasAnalysis* aliases_ = nullptr;
  LoopAnalysis* loops_ = nullptr;
  Set<IrInstruction*, ValueIdLess> deadInstructions_;
  // The PHIs of the variable being renamed, by block id.
  Map<std::uint32_t, IrPhiInstruction*> phis_;
  Vector<SsaArrival> arrivals_;
  Vector<IrBasicBlock*> walkBlocks_;  // by walk number
  // By walk number: the positions in arrivals_ of the block's first and last arrivals.
  Vector<std::uint32_t> firstArrivals_;
  Vector<std::uint32_t> lastArrivals_;
  IdIndex walkNumbers_;               // block id to walk number
  // By walk number, for the variable being renamed.
  Vector<std::uint8_t> blockFlags_;
  Vector<IrPhiInstruction*> blockPhis_;
  Vector<SsaValueState> outgoing_;
  // By walk number: the walk number of the block that set the outgoing value, and the
  // block's dominator tree node, so that the join test needs no lookup by id.
  Vector<std::uint32_t> outgoingOrigins_;
  Vector<const DominatorTreeNode*> walkNodes_;
};

void createConvertToSsaPass(PassRef& out);

}  // namespace vorna
