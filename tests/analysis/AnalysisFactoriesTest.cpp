// The seven analysis factories, the empty stand-in registry and the scheduling of the real
// analyses by a pass manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/AnalysisFactories.h"
#include "analysis/AnalysisIds.h"
#include "analysis/DerivativeAnalysis.h"
#include "CfgFixture.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::CfgTest;

// Checks the factories of the real analyses against the analysis table, then lets a pass manager
// schedule some of them for one requiring pass. The first two tests go through the table entry by
// entry and also try id 0, which names no analysis. The last one registers factories, prepares,
// compares the pass order and each pass's map, and queries the results only after a successful
// run.
class AnalysisFactoriesTest : public CfgTest {
protected:
  // The ids come in the map's own order, which is by id and not by schedule: divergence is listed
  // before dominance though it runs later.
  static std::vector<AnalysisId> keys(const AnalysisMap& map) {
    std::vector<AnalysisId> ids;
    for (const auto& entry : map) ids.push_back(entry.first);
    return ids;
  }
};

TEST_F(AnalysisFactoriesTest, EveryAnalysisHasAFactory) {
  for (std::uint32_t i = 0; i < ANALYSIS_COUNT; ++i) {
    const AnalysisDescription& description = getAnalysisDescriptions()[i];
    SCOPED_TRACE(description.passName);
    AnalysisFactory factory = findAnalysisFactory(description.id);
    ASSERT_NE(factory, nullptr);
    PassRef analysis;
    factory(analysis);
    ASSERT_TRUE(static_cast<bool>(analysis));
    // The caller's reference must be the only one; a factory that kept or leaked another would
    // show a count of 2.
    EXPECT_EQ(analysis->getRefCount(), 1u);
    EXPECT_STREQ(analysis->getName(), description.passName);
    EXPECT_EQ(analysis->getPassKind(), description.passKind);
    AnalysisUsage usage;
    analysis->getAnalysisUsage(usage);
    AnalysisUsage declared;
    declareAnalysisUsage(description.id, declared);
    EXPECT_TRUE(usage.getPreservesAll());
    EXPECT_EQ(usage.getRequired(), declared.getRequired());
  }
  EXPECT_EQ(findAnalysisFactory(AnalysisId(0)), nullptr);
  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  // Looking up an unknown id quietly gives null, but registering one is an internal error.
  EXPECT_INTERNAL_ERROR(registerAnalysisFactory(*manager, AnalysisId(0)));
}

TEST_F(AnalysisFactoriesTest, NoAnalysisIsAStandIn) {
  for (std::uint32_t i = 0; i < ANALYSIS_COUNT; ++i) {
    const AnalysisDescription& description = getAnalysisDescriptions()[i];
    EXPECT_EQ(findAnalysisPlaceholderOwner(description.id), nullptr) << description.passName;
  }
  // An id outside the table gives null as well, so null by itself does not show that the id names
  // an analysis.
  EXPECT_EQ(findAnalysisPlaceholderOwner(AnalysisId(0)), nullptr);
}

TEST_F(AnalysisFactoriesTest, DerivativeUserSchedulesItsChainWithEachRequirementAvailable) {
  // A diamond: E branches to T and F, which meet again in J, and J leads to X.
  makeCfg("E>T,F T>J F>J J>X X");
  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  // The raw pointer stays usable after the temporary PassRef below is gone because the manager
  // keeps the pass; it must not be used once the manager is destroyed.
  auto* user = makeObject<testing::RequiringPass>(DERIVATIVE_ANALYSIS_ID);
  manager->addPass(PassRef(user).get());
  registerAnalysisFactory(*manager, DERIVATIVE_ANALYSIS_ID);
  registerAnalysisFactory(*manager, DIVERGENCE_ANALYSIS_ID);
  registerAnalysisFactory(*manager, DOMINANCE_ANALYSIS_ID);
  manager->prepare();

  std::vector<std::string> order;
  std::vector<std::vector<AnalysisId>> maps;
  for (const PassRef& pass : manager->getPasses()) {
    order.push_back(pass->getName());
    maps.push_back(keys(pass->getAvailableAnalyses()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"dominance analysis", "divergence analysis",
                                             "derivative analysis", "requiring pass"}));
  // A map holds more than the pass's direct requirements: the user asks for the derivative
  // analysis alone but also sees the two analyses beneath it.
  EXPECT_EQ(maps, (std::vector<std::vector<AnalysisId>>{
                      {},
                      {DOMINANCE_ANALYSIS_ID},
                      {DIVERGENCE_ANALYSIS_ID, DOMINANCE_ANALYSIS_ID},
                      {DIVERGENCE_ANALYSIS_ID, DOMINANCE_ANALYSIS_ID, DERIVATIVE_ANALYSIS_ID},
                  }));
  // Each reaches what it requires while it runs and when it is asked.
  ASSERT_TRUE(manager->run(*module()));
  const auto& derivative = getRequiredAnalysis<DerivativeAnalysis>(*user);
  EXPECT_TRUE(derivative.hasDefinedDerivative(f32Splat(1.0, 1)));
  // Comparing addresses shows that both passes share one divergence analysis and that no second
  // one was created for the user.
  EXPECT_EQ(&getRequiredAnalysis(derivative, DIVERGENCE_ANALYSIS_ID),
            &getRequiredAnalysis(*user, DIVERGENCE_ANALYSIS_ID));
}

}  // namespace
}  // namespace vorna
