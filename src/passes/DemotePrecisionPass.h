// "demote precision (fp32 -> fp16)": computation whose every result is narrowed anyway is
// done in the narrow float kind.
#pragma once

#include <cstdint>

#include "analysis/BlockOrder.h"
#include "ir/IrVocabulary.h"
#include "ir/Pass.h"

namespace vorna {

class IrInstruction;
class IrValue;

class DemotePrecisionPass final : public FunctionPass {
public:
  // Values to narrow, or waiting to be, with the kind they narrow to; ordered by id.
  using KindMap = Map<IrValue*, IrScalarKind, ValueIdLess>;

  DemotePrecisionPass(bool admitFragmentVaryings, bool admitVertexInputs);

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

  // Stores a value that may narrow with the kind into the candidate map.
  void noteCandidate(IrValue* value, IrScalarKind kind, KindMap& candidates) const;
  // A local variable, or an input of the entry function that the flags admit.
  bool isDemotableRoot(const IrValue* value) const;
  // Grows the demotion map from its seed conversions and drops what must keep its type.
  void expandDemotionSet(KindMap& demotion) const;
  // Puts a CONV to the kind between the user's operand and the user.
  static void insertNarrowingConv(IrInstruction* user, std::uint32_t operand, IrScalarKind kind);

private:
  std::uint8_t admitFragmentVaryings_;
  std::uint8_t admitVertexInputs_;
};

void createDemotePrecisionPass(PassRef& out, std::uint32_t admitFragmentVaryings, std::uint32_t admitVertexInputs);

}  // namespace vorna
