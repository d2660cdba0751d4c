// "convert cmovs": a backward walk over the inner blocks collects the non-float CMOVs,
// which are then expanded into branches in id order; one that compares constants becomes
// the lanes it picks.
#include "passes/ConvertCmovsPass.h"

#include "ir/AnalysisUsage.h"
#include "ir/CfgEditing.h"
#include "ir/IrConstant.h"
#include "ir/ConstantEvaluation.h"
#include "ir/ConstantFolding.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ValueQueries.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// fp64, fp32 and fp16 only: fx10 selects like an integer.
int floatRank(IrScalarKind kind) {
  // The rank falls as the kind gets wider, so the larger of two nonzero ranks belongs to the
  // narrower kind. Zero marks every other kind.
  switch (kind) {
  case IrScalarKind::FP64: return 1;
  case IrScalarKind::FP32: return 2;
  case IrScalarKind::FP16: return 3;
  default: return 0;
  }
}

IrVectorType* vectorTypeOf(const IrValue* value) {
  auto* type = dyn_cast<IrVectorType>(value->getType());
  if (type == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return type;
}

// A CONV of the value to `kind` before `position`, or the constant it folds to.
IrValue* convertBefore(IrInstruction* position, IrValue* value, IrScalarKind kind,
                       ConstEvalMemo& memo) {
  // Only the scalar kind changes; the lane count is kept.
  IrVectorType* type = IrVectorType::get(kind, vectorTypeOf(value)->getComponentCount());
  IrConvInstruction* conv = IrConvInstruction::createBefore(position, type, position->getLocation());
  conv->setOperand(0, value);
  if (IrVectorConstant* constant = foldToConstant(memo, conv, true)) {
    // The memo is shared by successive conversions, so the entry for the CONV has to go before the
    // CONV is erased, or it would refer to a dead instruction.
    memo.erase(conv);
    conv->eraseFromBlock();
    return constant;
  }
  return conv;
}

}  // namespace

// As with the other flags of this kind, only the low byte of each argument is tested.
void createConvertCmovsPass(PassRef& out, std::uint32_t expandNonFloatCmovs,
                            std::uint32_t widenFloatCmovs) {
  out = PassRef(makeObject<ConvertCmovsPass>((expandNonFloatCmovs & 0xFF) != 0,
                                             (widenFloatCmovs & 0xFF) != 0));
}

ConvertCmovsPass::ConvertCmovsPass(bool expandNonFloatCmovs, bool widenFloatCmovs)
    : FunctionPass("convert cmovs"),
      expandNonFloatCmovs_(expandNonFloatCmovs),
      widenFloatCmovs_(widenFloatCmovs) {}

void ConvertCmovsPass::getAnalysisUsage(AnalysisUsage&) const {}

bool ConvertCmovsPass::runOnFunction(IrFunction& function) {
  // Expansion adds blocks, so the CMOVs are gathered here and expanded only after the walk over
  // the block list has ended.
  Set<IrCmovInstruction*, IrValueIdLess> toExpand;
  IrBasicBlock* entry = function.getEntryBlock();
  IrBasicBlock* exit = function.getExitBlock();
  if (entry == nullptr || entry == exit) return true;
  for (IrBasicBlock* block = exit->getPrevious(); block != nullptr && block != entry;
       block = block->getPrevious()) {
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;) {
      // Saved first, because widening or deciding the CMOV erases it.
      IrInstruction* next = instruction->getNext();
      if (auto* cmov = dyn_cast<IrCmovInstruction>(instruction)) {
        IrValue* compared = cmov->getOperand(0);
        if (compared == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
        const int comparedRank = floatRank(vectorTypeOf(compared)->getScalarKind());
        const int resultRank = floatRank(vectorTypeOf(cmov)->getScalarKind());
        // Both sides must be floats for the CMOV to stay a select. An fp32 comparison that picks
        // integers has ranks 2 and 0 and goes to the expansion branch.
        if (comparedRank != 0 && resultRank != 0) {
          // Equal ranks, such as fp32 compared and fp32 selected, need no conversion.
          if (widenFloatCmovs_ && comparedRank != resultRank) widenFloatCmov(cmov);
        } else if (expandNonFloatCmovs_ && !replaceDecidedSelect(cmov)) {
          // Reached only when replaceDecidedSelect returned false and so left the CMOV in the
          // block; the set never holds an erased one.
          toExpand.insert(cmov);
        }
      }
      instruction = next;
    }
  }
  for (IrCmovInstruction* cmov : toExpand) expandCmovToBranches(cmov);
  return true;
}

// A select whose compared values are constants picks its lanes at compile time: a branch
// on them would keep both candidates and their copies live across its arms, and only an
// optimising back end folds a branch on constants.
bool ConvertCmovsPass::replaceDecidedSelect(IrCmovInstruction* cmov) {
  // Operands 0 and 1 are compared lane by lane; operand 2 supplies a lane where the condition
  // holds and operand 3 where it does not.
  const IrValue* left = cmov->getOperand(0);
  const IrValue* right = cmov->getOperand(1);
  if (!isa<IrVectorConstant>(left) || !isa<IrVectorConstant>(right)) return false;
  const std::uint32_t count = vectorTypeOf(cmov)->getComponentCount();
  ConstEvalVector a, b, outcome;
  constEvalVectorFromConstant(a, left);
  constEvalVectorFromConstant(b, right);
  evaluateCompare(outcome, cmov->getCondition(), static_cast<std::int32_t>(count), a, b);
  ShufComponent lanes[ConstEvalVector::MAX_LANES];
  for (std::uint32_t i = 0; i < count; ++i) {
    // One undecided lane gives up the whole select. Nothing has been created by then, so the CMOV
    // can still be expanded.
    if (!outcome.lane(i).isKnown()) return false;
    // For a less-than over the constants (1, 5) and (2, 2), lane 0 holds and lane 1 does not,
    // giving lane 0 of operand 2 and lane 1 of operand 3.
    IrValue* chosen = cmov->getOperand(outcome.lane(i).flag != 0 ? 2 : 3);
    if (chosen == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    lanes[i] = {chosen, i};
  }
  // Built before the CMOV, where both candidates are already available, and with its type, so that
  // users can switch over unchanged.
  IrShufInstruction* picked =
      IrShufInstruction::createFromComponents(cmov, cmov->getType(), lanes, cmov->getLocation());
  cmov->replaceAllUsesWith(picked);
  cmov->eraseFromBlock();
  return true;
}

// Expects two float kinds that differ, as runOnFunction has checked; equal kinds would fall into
// the second branch and gain needless CONVs.
void ConvertCmovsPass::widenFloatCmov(IrCmovInstruction* cmov) {
  IrVectorType* comparedType = vectorTypeOf(cmov->getOperand(0));
  IrVectorType* resultType = vectorTypeOf(cmov);
  // All four operands are checked before the first CONV is made.
  for (std::uint32_t i = 0; i < 4; ++i)
    if (cmov->getOperand(i) == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  ConstEvalMemo memo;
  IrValue* replacement = nullptr;
  const SourceLocation location = cmov->getLocation();
  // The compared values are the narrower side. With fp16 compared and fp32 selected the ranks are
  // 3 > 2, so both compared values are converted to fp32 and the candidates are used as they are.
  if (floatRank(comparedType->getScalarKind()) > floatRank(resultType->getScalarKind())) {
    IrScalarKind kind = resultType->getScalarKind();
    IrValue* a = convertBefore(cmov, cmov->getOperand(0), kind, memo);
    IrValue* b = convertBefore(cmov, cmov->getOperand(1), kind, memo);
    IrCmovInstruction* wide =
        IrCmovInstruction::createBefore(cmov, resultType, cmov->getCondition(), location);
    wide->setOperand(0, a);
    wide->setOperand(1, b);
    wide->setOperand(2, cmov->getOperand(2));
    wide->setOperand(3, cmov->getOperand(3));
    replacement = wide;
  } else {
    // Here the result is the narrower side. With fp32 compared and fp16 selected, the candidates
    // are converted to fp32 and the comparison keeps its operands.
    IrScalarKind kind = comparedType->getScalarKind();
    IrValue* c = convertBefore(cmov, cmov->getOperand(2), kind, memo);
    IrValue* d = convertBefore(cmov, cmov->getOperand(3), kind, memo);
    IrCmovInstruction* wide = IrCmovInstruction::createBefore(
        cmov, IrVectorType::get(kind, resultType->getComponentCount()), cmov->getCondition(),
        location);
    wide->setOperand(0, cmov->getOperand(0));
    wide->setOperand(1, cmov->getOperand(1));
    wide->setOperand(2, c);
    wide->setOperand(3, d);
    // The select now yields the wider kind, so a CONV brings it back to the type that the users of
    // the old CMOV expect.
    IrConvInstruction* conv = IrConvInstruction::createBefore(cmov, resultType, location);
    conv->setOperand(0, wide);
    replacement = conv;
  }
  // Users move to the replacement first; erasing the CMOV comes last because the new instructions
  // were placed relative to it and took their operands from it.
  cmov->replaceAllUsesWith(replacement);
  cmov->eraseFromBlock();
}

}  // namespace vorna
