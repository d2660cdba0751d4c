// How a pass reaches an analysis it required: through the analyses the pass manager gave it.
#pragma once

#include "ir/AnalysisUsage.h"
#include "ir/Pass.h"
#include "support/FatalError.h"

namespace vorna {

// The analysis given to the pass under the id; internal error when it has none.
Pass& getRequiredAnalysis(const Pass& user, AnalysisId id);

// The same, as the analysis class T of the id T::ID; an object of another class under that
// id is an internal error.
template <typename T>
T& getRequiredAnalysis(const Pass& user) {
  T* analysis = dynamic_cast<T*>(&getRequiredAnalysis(user, T::ID));
  checkInternal(analysis != nullptr);
  return *analysis;
}

}  // namespace vorna
