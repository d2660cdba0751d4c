// The identities of the compiler's analyses, their pass names and kinds, and the usage
// declaration they all make.
#pragma once

#include <cstdint>

#include "ir/AnalysisUsage.h"
#include "ir/Pass.h"

namespace vorna {

// An analysis class names its id `ID`, as in `static constexpr AnalysisId ID =
// DOMINANCE_ANALYSIS_ID;`.
#define ANALYSIS(CLASS, ID, ORDER, NAME, KIND) inline constexpr AnalysisId ID{ORDER};
#include "analysis/Analyses.def"

inline constexpr std::uint32_t ANALYSIS_COUNT = 7;

struct AnalysisDescription {
  AnalysisId id;
  const char* passName;
  PassKind passKind;
};

// The ANALYSIS_COUNT descriptions, in ascending id order.
const AnalysisDescription* getAnalysisDescriptions();
// Null for an id that is not one of them.
const AnalysisDescription* findAnalysisDescription(AnalysisId id);

// Fills the usage declaration of one of these analyses: preserves-all and its required
// ids; the preserved set stays untouched. Internal error for any other id.
void declareAnalysisUsage(AnalysisId id, AnalysisUsage& usage);

}  // namespace vorna
