// The table of analysis factories.
#include "analysis/AnalysisFactories.h"

#include "analysis/AnalysisIds.h"
#include "analysis/CallGraphAnalysis.h"
#include "analysis/DerivativeAnalysis.h"
#include "analysis/DivergenceAnalysis.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/LoopAnalysis.h"
#include "analysis/MatrixOpsAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/PassManager.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Maps analysis ids to the functions that create them and passes those functions to a pass
// manager. Both tables are expanded from Analyses.def, so lookup and registration follow its rows.
// Lookups scan a table and give null for an unknown id; registering a single analysis goes through
// the same lookup but turns that null into an internal error.
struct FactoryEntry {
  AnalysisId id;
  AnalysisFactory factory;
};

// Each factory is named after its class.
const FactoryEntry FACTORIES[] = {
#define ANALYSIS(CLASS, ID, ORDER, NAME, KIND) {ID, create##CLASS},
#include "analysis/Analyses.def"
};
// An ANALYSIS row added or removed without changing ANALYSIS_COUNT stops the build here.
static_assert(sizeof(FACTORIES) / sizeof(FACTORIES[0]) == ANALYSIS_COUNT);

struct PlaceholderEntry {
  AnalysisId id;
  const char* owner;
};

const PlaceholderEntry PLACEHOLDERS[] = {
#define ANALYSIS_PLACEHOLDER(ID, OWNER) {ID, OWNER},
#include "analysis/Analyses.def"
    // Closes the table, which is empty once every analysis is built; id 0 is no analysis.
    {AnalysisId(0), nullptr},
};

}  // namespace

AnalysisFactory findAnalysisFactory(AnalysisId id) {
  for (const FactoryEntry& entry : FACTORIES)
    if (entry.id == id) return entry.factory;
  return nullptr;
}

void registerAnalysisFactory(PassManager& manager, AnalysisId id) {
  AnalysisFactory factory = findAnalysisFactory(id);
  checkInternal(factory != nullptr);
  manager.registerAnalysis(id, factory);
}

void registerAllAnalysisFactories(PassManager& manager) {
  for (const FactoryEntry& entry : FACTORIES) manager.registerAnalysis(entry.id, entry.factory);
}

// Id 0 matches the closing row, whose owner is null, so it gets the same answer as an id without a
// placeholder.
const char* findAnalysisPlaceholderOwner(AnalysisId id) {
  for (const PlaceholderEntry& entry : PLACEHOLDERS)
    if (entry.id == id) return entry.owner;
  return nullptr;
}

}  // namespace vorna
