// Passes reach the analyses they require through the maps the pass manager gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/AnalysisAccess.h"
#include "analysis/AnalysisIds.h"
#include "ir/PassManager.h"
#include "ir/PassOptions.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Checks how passes reach required analyses, with mock analyses that do nothing but look up what
// they require. The mocks and the user passes append one line per run to this shared log, naming
// themselves and the analyses they reached, so it shows both run order and access. The manager
// tests add passes, register the mocks and call prepare, which settles the schedule and each
// pass's map; only then do they run the module or inspect the maps. The last test fills a map by
// hand, with no manager.
std::vector<std::string> runLog;

// Stands in for the analysis of one id: declares that analysis's usage and, when it runs,
// reaches each analysis it requires.
template <std::uint32_t ORDER>
class MockAnalysis final : public ModulePass {
public:
  static constexpr AnalysisId ID{ORDER};

  // ORDER must be the id of an entry in the analysis table: the lookup gives null for an unknown
  // id, and its result is dereferenced here unchecked.
  MockAnalysis() : ModulePass(findAnalysisDescription(ID)->passName) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { declareAnalysisUsage(ID, usage); }
  bool runOnModule(IrModule&) override {
    AnalysisUsage usage;
    declareAnalysisUsage(ID, usage);
    std::string line = getName();
    // Required ids come in id order, so the derivative mock logs divergence before dominance
    // although dominance runs first.
    for (AnalysisId id : usage.getRequired())
      line += std::string(" uses ") + getRequiredAnalysis(*this, id).getName();
    runLog.push_back(line);
    return true;
  }
};

using MockDivergence = MockAnalysis<DIVERGENCE_ANALYSIS_ID.getOrder()>;
using MockDominance = MockAnalysis<DOMINANCE_ANALYSIS_ID.getOrder()>;
using MockTrivialAlias = MockAnalysis<TRIVIAL_ALIAS_ANALYSIS_ID.getOrder()>;
using MockLoop = MockAnalysis<LOOP_ANALYSIS_ID.getOrder()>;
using MockCallGraph = MockAnalysis<CALL_GRAPH_ANALYSIS_ID.getOrder()>;
using MockMatrixOps = MockAnalysis<MATRIX_OPS_ANALYSIS_ID.getOrder()>;
using MockDerivative = MockAnalysis<DERIVATIVE_ANALYSIS_ID.getOrder()>;

// Has the shape registerAnalysis takes: the new mock is handed over through the caller's
// reference.
template <typename T>
void createMock(PassRef& out) {
  out.reset(makeObject<T>());
}

// A transformation pass that requires analyses and reads the derivative analysis as its class.
class UserPass final : public ModulePass {
public:
  UserPass(const char* name, std::vector<AnalysisId> required, bool preservesAll = false)
      : ModulePass(name), required_(std::move(required)), preservesAll_(preservesAll) {}
  // Without preservesAll the pass makes no promise about what it keeps, so an analysis needed
  // after it could not count on surviving.
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    if (preservesAll_) usage.setPreservesAll();
    for (AnalysisId id : required_) usage.addRequired(id);
  }
  bool runOnModule(IrModule&) override {
    std::string line = getName();
    for (AnalysisId id : required_) {
      // The derivative analysis goes through the typed access, which also checks the class of what
      // it finds; other ids use the access by id alone.
      if (id == MockDerivative::ID)
        line += std::string(" uses ") + getRequiredAnalysis<MockDerivative>(*this).getName();
      else
        line += std::string(" uses ") + getRequiredAnalysis(*this, id).getName();
    }
    runLog.push_back(line);
    return true;
  }

private:
  std::vector<AnalysisId> required_;
  bool preservesAll_;
};

class AnalysisAccessTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    // The log is a global that outlives each test; lines left by an earlier test would break the
    // exact comparison of its contents.
    runLog.clear();
  }

  static void registerAll(PassManager& manager) {
    manager.registerAnalysis(MockDivergence::ID, createMock<MockDivergence>);
    manager.registerAnalysis(MockDominance::ID, createMock<MockDominance>);
    manager.registerAnalysis(MockTrivialAlias::ID, createMock<MockTrivialAlias>);
    manager.registerAnalysis(MockLoop::ID, createMock<MockLoop>);
    manager.registerAnalysis(MockCallGraph::ID, createMock<MockCallGraph>);
    manager.registerAnalysis(MockMatrixOps::ID, createMock<MockMatrixOps>);
    manager.registerAnalysis(MockDerivative::ID, createMock<MockDerivative>);
  }
};

TEST_F(AnalysisAccessTest, DerivativeUserHasItsChainRunAheadOfIt) {
  PassOptions options;
  PassManagerRef manager = PassManager::create(&options, nullptr);
  // The temporary PassRef is gone after this statement, so the manager has to hold its own
  // reference to the pass.
  manager->addPass(PassRef(makeObject<UserPass>("user", std::vector{DERIVATIVE_ANALYSIS_ID})).get());
  registerAll(*manager);
  manager->prepare();
  EXPECT_TRUE(manager->run(*module()));
  // The user names only the derivative analysis; dominance and divergence are scheduled because
  // the derivative analysis requires them, and dominance leads because divergence needs it too.
  EXPECT_EQ(runLog, (std::vector<std::string>{
                        "dominance analysis",
                        "divergence analysis uses dominance analysis",
                        "derivative analysis uses divergence analysis uses dominance analysis",
                        "user uses derivative analysis",
                    }));
}

TEST_F(AnalysisAccessTest, AnalysesKeepEveryOtherAnalysis) {
  std::vector<AnalysisId> all;
  for (std::uint32_t i = 0; i < ANALYSIS_COUNT; ++i) all.push_back(getAnalysisDescriptions()[i].id);
  PassOptions options;
  PassManagerRef manager = PassManager::create(&options, nullptr);
  // The first user preserves everything, so that only the listed analyses could make the second
  // user's requirements stale.
  manager->addPass(PassRef(makeObject<UserPass>("first", all, true)).get());
  // Listed like ordinary passes, the analyses are asked what they keep.
  PassRef listed[] = {PassRef(makeObject<MockDivergence>()), PassRef(makeObject<MockDominance>()),
                      PassRef(makeObject<MockTrivialAlias>()), PassRef(makeObject<MockLoop>()),
                      PassRef(makeObject<MockCallGraph>()), PassRef(makeObject<MockMatrixOps>()),
                      PassRef(makeObject<MockDerivative>())};
  for (const PassRef& analysis : listed) manager->addPass(analysis.get());
  manager->addPass(PassRef(makeObject<UserPass>("second", all)).get());
  registerAll(*manager);
  manager->prepare();
  // The seven scheduled for the first user serve the second one too.
  EXPECT_EQ(manager->getPreparedPassCount(), 2 * ANALYSIS_COUNT + 2);
  // The seven scheduled analyses take positions 0 to 6, which puts the first user at index
  // ANALYSIS_COUNT.
  const Pass& first = **std::next(manager->getPasses().begin(), ANALYSIS_COUNT);
  const Pass& second = *manager->getPasses().back();
  EXPECT_STREQ(first.getName(), "first");
  EXPECT_EQ(second.getAvailableAnalyses(), first.getAvailableAnalyses());
  EXPECT_EQ(second.getAvailableAnalyses().size(), ANALYSIS_COUNT);
}

TEST_F(AnalysisAccessTest, MissingOrMismatchedAnalysisIsAnInternalError) {
  PassRef loop(makeObject<MockLoop>());
  PassRef lone(makeObject<UserPass>("lone", std::vector<AnalysisId>{}));
  // No manager has prepared this pass and no map was set, so the lookup finds nothing under the
  // id.
  EXPECT_INTERNAL_ERROR(getRequiredAnalysis(*lone, DOMINANCE_ANALYSIS_ID));
  // A loop analysis given under the derivative id is not the derivative analysis.
  AnalysisMap misfiled;
  misfiled.emplace(DERIVATIVE_ANALYSIS_ID, loop);
  lone->setAvailableAnalyses(misfiled);
  // Access by id returns whatever the map holds under that id, without looking at its class; the
  // typed access below is the one that refuses the loop mock.
  EXPECT_EQ(&getRequiredAnalysis(*lone, DERIVATIVE_ANALYSIS_ID), loop.get());
  EXPECT_THROW(getRequiredAnalysis<MockDerivative>(*lone), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
