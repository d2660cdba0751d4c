// The table of the compiler's analyses: ids, order, names, kinds and usage declarations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/AnalysisIds.h"
#include "support/CountingAllocator.h"

namespace vorna {
namespace {

using testing::RuntimeTest;

// Pins down the table of analyses row by row, together with the lookup by id, the usage each
// analysis declares and the ordering of id sets. The expected rows stand in the same order as the
// table, so one index walks both. Unknown ids are tried as well: the lookup answers null, while
// declaring a usage throws.
class AnalysisIdsTest : public RuntimeTest {};

TEST_F(AnalysisIdsTest, TableHoldsTheSevenAnalysesInIdOrder) {
  struct Expected {
    AnalysisId id;
    const char* name;
    PassKind kind;
    // Must be written in id order, since it is compared element by element with a set that
    // iterates that way.
    std::vector<AnalysisId> required;
  };
  const Expected expected[] = {
      {DIVERGENCE_ANALYSIS_ID, "divergence analysis", PassKind::MODULE, {DOMINANCE_ANALYSIS_ID}},
      {DOMINANCE_ANALYSIS_ID, "dominance analysis", PassKind::FUNCTION, {}},
      {TRIVIAL_ALIAS_ANALYSIS_ID, "trivial alias analysis", PassKind::MODULE, {}},
      {LOOP_ANALYSIS_ID, "loop analysis", PassKind::FUNCTION, {DOMINANCE_ANALYSIS_ID}},
      {CALL_GRAPH_ANALYSIS_ID, "call graph analysis", PassKind::MODULE, {}},
      {MATRIX_OPS_ANALYSIS_ID, "matrix ops analysis", PassKind::BASIC_BLOCK, {}},
      {DERIVATIVE_ANALYSIS_ID,
       "derivative analysis",
       PassKind::MODULE,
       {DIVERGENCE_ANALYSIS_ID, DOMINANCE_ANALYSIS_ID}},
  };
  // Keeps the loop below within the expected rows: a change in the number of analyses stops the
  // build until the rows match.
  static_assert(sizeof(expected) / sizeof(expected[0]) == ANALYSIS_COUNT);
  const AnalysisDescription* table = getAnalysisDescriptions();
  for (std::uint32_t i = 0; i < ANALYSIS_COUNT; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(table[i].id, e.id);
    // Strictly rising ids also rule out duplicates; the first row has no predecessor to compare
    // with.
    if (i > 0) {
      EXPECT_LT(table[i - 1].id, table[i].id);
    }
    EXPECT_STREQ(table[i].passName, e.name);
    EXPECT_EQ(table[i].passKind, e.kind);
    EXPECT_EQ(findAnalysisDescription(e.id), &table[i]);

    AnalysisUsage usage;
    declareAnalysisUsage(e.id, usage);
    EXPECT_TRUE(usage.getPreservesAll());
    EXPECT_EQ(std::vector<AnalysisId>(usage.getRequired().begin(), usage.getRequired().end()),
              e.required);
    // Preserving everything is a flag of its own and adds no ids to the preserved set.
    EXPECT_TRUE(usage.getPreserved().empty());
  }
  EXPECT_EQ(findAnalysisDescription(AnalysisId(0)), nullptr);
  EXPECT_EQ(findAnalysisDescription(AnalysisId(8)), nullptr);
}

TEST_F(AnalysisIdsTest, CollectionsOfIdsIterateInIdOrder) {
  // Inserted with the derivative id first, yet expected last: the order follows the ids, not the
  // insertions.
  AnalysisIdSet ids;
  ids.insert(DERIVATIVE_ANALYSIS_ID);
  ids.insert(MATRIX_OPS_ANALYSIS_ID);
  ids.insert(DIVERGENCE_ANALYSIS_ID);
  ids.insert(DOMINANCE_ANALYSIS_ID);
  EXPECT_EQ(std::vector<AnalysisId>(ids.begin(), ids.end()),
            (std::vector<AnalysisId>{DIVERGENCE_ANALYSIS_ID, DOMINANCE_ANALYSIS_ID,
                                     MATRIX_OPS_ANALYSIS_ID, DERIVATIVE_ANALYSIS_ID}));
}

TEST_F(AnalysisIdsTest, UsageOfAnotherIdIsAnInternalError) {
  AnalysisUsage usage;
  EXPECT_THROW(declareAnalysisUsage(AnalysisId(100), usage), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
