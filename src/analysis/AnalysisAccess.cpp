// Access to required analyses.
#include "analysis/AnalysisAccess.h"

namespace vorna {

Pass& getRequiredAnalysis(const Pass& user, AnalysisId id) {
  Pass* analysis = user.findAvailableAnalysis(id);
  checkInternal(analysis != nullptr);
  return *analysis;
}

}  // namespace vorna
