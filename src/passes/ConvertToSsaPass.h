// "convert to SSA": loads and stores of a function's variables become SSA values joined
// by PHIs where different stored values meet.
#pragma once

#include <cstdint>

#include "analysis/BlockOrder.h"
#include "analysis/DominatorInfo.h"
#include "ir/Pass.h"
#include "support/Containers.h"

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
  void renameFrom(SsaVariable& variable, IrBasicBlock* entry);
  void eraseDeadInstructions();

  List<SsaVariable> variables_;
  BlockSet indeterminateBlocks_;
  BlockSet liveInBlocks_;
  BlockSet knownReachBlocks_;
  DominatorInfoRef dominators_;
  TrivialAliasAnalysis* aliases_ = nullptr;
  LoopAnalysis* loops_ = nullptr;
  Set<IrInstruction*, ValueIdLess> deadInstructions_;
  // The PHIs of the variable being renamed, by block id.
  Map<std::uint32_t, IrPhiInstruction*> phis_;
};

void createConvertToSsaPass(PassRef& out);

}  // namespace vorna
