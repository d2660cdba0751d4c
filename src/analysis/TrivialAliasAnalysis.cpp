// The trivial alias analysis.
#include "analysis/TrivialAliasAnalysis.h"

#include <algorithm>

#include "ir/AggregateAddressing.h"
#include "ir/IrConstant.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

const IrPointerType& requirePointerType(const IrValue* value) {
  checkInternal(value != nullptr);
  return *cast<IrPointerType>(value->getType());
}

}  // namespace

TrivialAliasAnalysis::TrivialAliasAnalysis() : ModulePass("trivial alias analysis") {}

void TrivialAliasAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

bool TrivialAliasAnalysis::runOnModule(IrModule& module) {
  module_ = &module;
  return true;
}

AliasResult TrivialAliasAnalysis::alias(IrValue* a, IrValue* b) {
  // Both types are fetched before the equality test, so two null pointers fail the check instead
  // of comparing as the same address.
  const IrPointerType& typeA = requirePointerType(a);
  const IrPointerType& typeB = requirePointerType(b);
  if (a == b) return AliasResult::MUST_ALIAS;
  // This comes before the roots are compared, so the aliasing marks play no part for pointers in
  // different address spaces.
  if (typeA.getAddressSpace() != typeB.getAddressSpace()) return AliasResult::NO_ALIAS;
  // Distinct variables overlap only when both pointers are marked as possibly aliasing.
  if (getPointerRoot(a) != getPointerRoot(b))
    return mayAliasOtherRoots(a) && mayAliasOtherRoots(b) ? AliasResult::MAY_ALIAS
                                                          : AliasResult::NO_ALIAS;
  // Both index lists start with the same 0, which decides nothing.
  IrValueList indicesA;
  IrValueList indicesB;
  getAddressIndicesPastFirst(a, indicesA);
  getAddressIndicesPastFirst(b, indicesB);
  bool match = true;
  const std::size_t shared = std::min(indicesA.size(), indicesB.size());
  // One pair of differing constants settles the answer, even after an undecided pair: {x, 1} and
  // {y, 2} give NO_ALIAS.
  for (std::size_t i = 0; i < shared; ++i) {
    IrValue* x = indicesA[i];
    IrValue* y = indicesB[i];
    // Constant indices compare by value, so equal constants of different objects match.
    if (x->isVectorConstant() && y->isVectorConstant()) {
      if (!cast<IrVectorConstant>(x)->equalsPrefix(cast<IrVectorConstant>(y), 1))
        return AliasResult::NO_ALIAS;
    } else if (x != y) {
      // Two different values may still be equal at run time, so this only rules out MUST_ALIAS and
      // the loop goes on looking for constants that differ.
      match = false;
    }
  }
  // One address stops at an aggregate and the other goes on inside it, as with {1} and {1, 2}.
  // They may overlap without being the same address, even if all shared indices match.
  if (indicesA.size() != indicesB.size()) return AliasResult::MAY_ALIAS;
  return match ? AliasResult::MUST_ALIAS : AliasResult::MAY_ALIAS;
}

bool TrivialAliasAnalysis::mayAliasOtherRoots(const IrValue* pointer) {
  // Any nonzero mark counts; alias needs it on both pointers before it lets different roots
  // overlap.
  return requirePointerType(pointer).getAliasing() != 0;
}

bool TrivialAliasAnalysis::pointsToConstantMemory(IrValue* pointer) {
  return requirePointerType(pointer).getAddressSpace() == 1;
}

void createTrivialAliasAnalysis(PassRef& out) { out.reset(makeObject<TrivialAliasAnalysis>()); }

}  // namespace vorna
