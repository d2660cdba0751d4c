// The table of the compiler's analyses.
#include "analysis/AnalysisIds.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Keeps the names, kinds and requirements of the analyses in constant tables expanded from
// Analyses.def and answers queries by scanning them. A dependency between analyses is a row of
// data, which declareAnalysisUsage copies into the usage record.
constexpr AnalysisDescription DESCRIPTIONS[] = {
#define ANALYSIS(CLASS, ID, ORDER, NAME, KIND) {ID, NAME, PassKind::KIND},
#include "analysis/Analyses.def"
};
// getAnalysisDescriptions returns a bare pointer, so a caller can bound its walk only by
// ANALYSIS_COUNT, which must match the table.
static_assert(sizeof(DESCRIPTIONS) / sizeof(DESCRIPTIONS[0]) == ANALYSIS_COUNT);

struct Requirement {
  AnalysisId user;
  AnalysisId required;
};

constexpr Requirement REQUIREMENTS[] = {
#define ANALYSIS_REQUIRES(ID, REQUIRED) {ID, REQUIRED},
#include "analysis/Analyses.def"
};

}  // namespace

const AnalysisDescription* getAnalysisDescriptions() { return DESCRIPTIONS; }

const AnalysisDescription* findAnalysisDescription(AnalysisId id) {
  for (const AnalysisDescription& description : DESCRIPTIONS)
    if (description.id == id) return &description;
  return nullptr;
}

void declareAnalysisUsage(AnalysisId id, AnalysisUsage& usage) {
  checkInternal(findAnalysisDescription(id) != nullptr);
  usage.setPreservesAll();
  for (const Requirement& requirement : REQUIREMENTS)
    if (requirement.user == id) usage.addRequired(requirement.required);
}

}  // namespace vorna
