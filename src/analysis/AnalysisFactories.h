// The factories of the compiler's analyses, by id, and their registration with a pass
// manager.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class PassManager;

// Null for an id that is not one of the analyses.
AnalysisFactory findAnalysisFactory(AnalysisId id);
// Registers the factory of one analysis (internal error for an unknown id).
void registerAnalysisFactory(PassManager& manager, AnalysisId id);
// Registers all of them.
void registerAllAnalysisFactories(PassManager& manager);

// The work item that owns an analysis still built as a stand-in, or null.
const char* findAnalysisPlaceholderOwner(AnalysisId id);

}  // namespace vorna
