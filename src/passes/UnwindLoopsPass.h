// "unwind loops": a loop whose trip count works out with constants becomes the straight
// sequence of its iterations, within the size budget or as its unroll pragma demands.
#pragma once

#include <cstdint>

#include "analysis/Loop.h"
#include "ir/Pass.h"

namespace vorna {

class DiagnosticEngine;
class DominanceAnalysis;
struct SourceLocation;

class UnwindLoopsPass final : public FunctionPass {
public:
  UnwindLoopsPass(DiagnosticEngine* engine, std::int32_t tripCountLimit, std::uint32_t sizeFactor);

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnFunction(IrFunction& function) override;

  // The nested loops first; the loop only when every nested loop was unrolled.
  bool unwindLoopNest(const LoopRef& loop);
  // The loop must have no nested loop left.
  bool unwindLoop(const LoopRef& loop);

private:
  void reportNonConstantTripCount(SourceLocation location);
  DominanceAnalysis& getDominanceAnalysis() const;

  std::int32_t tripCountLimit_;
  std::uint32_t sizeFactor_;
  DiagnosticEngine* diagnosticEngine_;
  IrFunction* function_ = nullptr;
};

void createUnwindLoopsPass(PassRef& out, DiagnosticEngine* engine, std::uint32_t tripCountLimit,
                           std::uint32_t sizeFactor);

}  // namespace vorna
