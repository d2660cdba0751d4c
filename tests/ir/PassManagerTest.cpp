// Scheduling and running of pass lists, with mock passes and mock analyses that log what runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/PassManager.h"
#include "ir/PassOptions.h"
#include "support/Checksum.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Shared by every mock, because the manager creates analyses through factories that receive only
// an output reference and so cannot be handed a log. It outlives a single test, which is why SetUp
// clears it and why tests that run several managers clear it again before each run.
std::vector<std::string> runLog;

// Mock analysis ids, ordered like the compiler's own so that the expected lists read alike.
constexpr AnalysisId DIVERGENCE{1};
constexpr AnalysisId DOMINANCE{2};
constexpr AnalysisId LOOP{4};
constexpr AnalysisId DERIVATIVE{7};
// An analysis that keeps nothing: a manager that asked it would drop what others need.
constexpr AnalysisId GREEDY{9};
// Left out of makeManager's registrations, so a pass that requires it cannot be prepared.
constexpr AnalysisId UNREGISTERED{12};

// MockAnalysis refers to its spec instead of copying it, so a spec handed to a factory needs
// static storage.
struct AnalysisSpec {
  AnalysisId id;
  const char* name;
  std::vector<AnalysisId> required;
  bool preservesAll;
};

// The position of an entry is the INDEX given to createMockAnalysis, so reordering the table means
// changing the registrations in makeManager too. Divergence has id 1 but requires id 2, so
// scheduling by id order alone would put it ahead of what it needs.
const AnalysisSpec ANALYSES[] = {
    {DIVERGENCE, "divergence analysis", {DOMINANCE}, true},
    {DOMINANCE, "dominance analysis", {}, true},
    {LOOP, "loop analysis", {DOMINANCE}, true},
    {DERIVATIVE, "derivative analysis", {DOMINANCE, DIVERGENCE}, true},
    {GREEDY, "greedy analysis", {}, false},
};

// Logs its name when it runs, and every required analysis its own map lacks.
class MockAnalysis final : public ModulePass {
public:
  // Keeps a reference to the argument. Both sources used here, the ANALYSES table and the static
  // in createOtherDominance, live until the program ends.
  explicit MockAnalysis(const AnalysisSpec& declSpec) : ModulePass(declSpec.name), declSpec_(declSpec) {}

  void getAnalysisUsage(AnalysisUsage& usage) const override {
    if (declSpec_.preservesAll) usage.setPreservesAll();
    for (AnalysisId id : declSpec_.required) usage.addRequired(id);
  }
  // A missing requirement does not fail the run. It adds an entry such as "loop analysis misses
  // 2", and the mismatch with the expected log is what makes the test fail.
  bool runOnModule(IrModule&) override {
    runLog.push_back(getName());
    for (AnalysisId id : declSpec_.required)
      if (findAvailableAnalysis(id) == nullptr)
        runLog.push_back(std::string(getName()) + " misses " + std::to_string(id.getOrder()));
    return true;
  }

private:
  const AnalysisSpec& declSpec_;
};

// Each instantiation is a plain function with the table entry fixed at compile time, so the entry
// needs no extra factory parameter.
template <std::size_t INDEX>
void createMockAnalysis(PassRef& out) {
  out.reset(makeObject<MockAnalysis>(ANALYSES[INDEX]));
}

// Answers for the same id as createMockAnalysis<1> but under another name, so the prepared list
// shows which of the two factories was used. The spec is static because the analysis still refers
// to it after this function returns.
void createOtherDominance(PassRef& out) {
  static const AnalysisSpec OTHER{DOMINANCE, "other dominance analysis", {}, true};
  out.reset(makeObject<MockAnalysis>(OTHER));
}

enum class MockKind { MODULE, READ_ONLY, FUNCTION, BASIC_BLOCK, BAD_KIND };

// What a mock pass declares and where it fails: the event whose name equals `failOn`
// returns false.
struct PassSpec {
  const char* name;
  MockKind kind = MockKind::MODULE;
  std::vector<AnalysisId> required = {};
  std::vector<AnalysisId> preserved = {};
  bool preservesAll = false;
  std::string failOn = "";
};

// The events of one mock pass; true unless the event is the one to fail on.
bool logEvent(const PassSpec& declSpec, const std::string& event) {
  // The event is logged before it is compared, so a failing event is itself the last entry of the
  // log. FailingPassStopsItsList counts on that.
  runLog.push_back(event);
  return event != declSpec.failOn;
}

// Only adds to the usage: a false preservesAll withdraws nothing, so whatever a base class
// declared beforehand stays in force.
void declareUsage(const PassSpec& declSpec, AnalysisUsage& usage) {
  if (declSpec.preservesAll) usage.setPreservesAll();
  for (AnalysisId id : declSpec.required) usage.addRequired(id);
  for (AnalysisId id : declSpec.preserved) usage.addPreserved(id);
}

std::string functionName(const IrFunction& function) { return function.getName(); }

class MockModulePass final : public ModulePass {
public:
  explicit MockModulePass(PassSpec declSpec) : ModulePass(declSpec.name), declSpec_(std::move(declSpec)) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { declareUsage(declSpec_, usage); }
  bool runOnModule(IrModule&) override { return logEvent(declSpec_, declSpec_.name); }

private:
  PassSpec declSpec_;
};

class MockReadOnlyPass final : public ReadOnlyModulePass {
public:
  explicit MockReadOnlyPass(PassSpec declSpec) : ReadOnlyModulePass(declSpec.name), declSpec_(std::move(declSpec)) {}
  // The base class declares first and the spec adds to it. The read-only scheduling case leaves
  // preservesAll false and still expects dominance to survive, so that promise comes from the base
  // call; without it the case would schedule dominance twice.
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    ReadOnlyModulePass::getAnalysisUsage(usage);
    declareUsage(declSpec_, usage);
  }
  // Overrides inspectModule where MockModulePass overrides runOnModule, so the event appears only
  // if the base class leads a run here.
  bool inspectModule(IrModule&) override { return logEvent(declSpec_, declSpec_.name); }

private:
  PassSpec declSpec_;
};

class MockFunctionPass final : public FunctionPass {
public:
  explicit MockFunctionPass(PassSpec declSpec) : FunctionPass(declSpec.name), declSpec_(std::move(declSpec)) {}
  // No base call here, unlike the read-only and block mocks: with a default spec this pass
  // declares nothing, which the "keeps nothing by default" case needs.
  void getAnalysisUsage(AnalysisUsage& usage) const override { declareUsage(declSpec_, usage); }
  bool doInitialization(IrModule&) override { return logEvent(declSpec_, event("init")); }
  bool doFinalization(IrModule&) override { return logEvent(declSpec_, event("fini")); }
  // For a pass F and a function f the event reads "F @f".
  bool runOnFunction(IrFunction& function) override {
    return logEvent(declSpec_, event(std::string("@").append(functionName(function))));
  }

private:
  // The pass name and a space lead each event. This keeps events of different passes distinct, so
  // one failOn text can be given to several passes, and it lets the scheduling test filter on "F "
  // and "B ".
  std::string event(const std::string& what) const { return std::string(declSpec_.name) + " " + what; }
  PassSpec declSpec_;
};

// Has two levels of hooks, told apart by parameter type: the module pair encloses the whole pass,
// and the function pair encloses the blocks of one function. For B over a function f with the
// blocks entry and exit, the log reads "B init", "B init @f", "B @f/entry", "B @f/exit", "B fini
// @f", "B fini".
class MockBlockPass final : public BasicBlockPass {
public:
  explicit MockBlockPass(PassSpec declSpec) : BasicBlockPass(declSpec.name), declSpec_(std::move(declSpec)) {}
  // As in the read-only mock, the promise to keep every analysis comes from the base class and has
  // to be declared before the spec adds its own ids.
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    BasicBlockPass::getAnalysisUsage(usage);
    declareUsage(declSpec_, usage);
  }
  bool doInitialization(IrModule&) override { return logEvent(declSpec_, event("init")); }
  bool doFinalization(IrModule&) override { return logEvent(declSpec_, event("fini")); }
  bool doInitialization(IrFunction& function) override {
    return logEvent(declSpec_, event("init @" + functionName(function)));
  }
  bool doFinalization(IrFunction& function) override {
    return logEvent(declSpec_, event("fini @" + functionName(function)));
  }
  // The function name is part of the event because block names repeat between functions: "B
  // @f/entry" and "B @g/entry" must stay different.
  bool runOnBasicBlock(IrBasicBlock& block) override {
    return logEvent(declSpec_, event(std::string("@")
                                         .append(functionName(*block.getFunction()))
                                         .append("/")
                                         .append(block.getName())));
  }

private:
  std::string event(const std::string& what) const { return std::string(declSpec_.name) + " " + what; }
  PassSpec declSpec_;
};

// A pass whose kind is outside the three the manager knows.
class BadKindPass final : public Pass {
public:
  explicit BadKindPass(const char* name) : Pass(name) {}
  PassKind getPassKind() const override { return static_cast<PassKind>(3); }
};

// The returned reference is the owner. Callers pass its raw pointer to addPass and let the
// temporary go at the end of that statement, so from then on the pass lives through the reference
// the manager took.
PassRef makeMockPass(const PassSpec& declSpec) {
  switch (declSpec.kind) {
  case MockKind::MODULE: return PassRef(makeObject<MockModulePass>(declSpec));
  case MockKind::READ_ONLY: return PassRef(makeObject<MockReadOnlyPass>(declSpec));
  case MockKind::FUNCTION: return PassRef(makeObject<MockFunctionPass>(declSpec));
  case MockKind::BASIC_BLOCK: return PassRef(makeObject<MockBlockPass>(declSpec));
  case MockKind::BAD_KIND: return PassRef(makeObject<BadKindPass>(declSpec.name));
  }
  // Reached only with a value outside the enumerators, since each of them returns above.
  return PassRef();
}

class PassManagerTest : public IrTest {
protected:
  // The base fixture is set up first; the log may still hold entries from an earlier test in the
  // same process.
  void SetUp() override {
    IrTest::SetUp();
    runLog.clear();
  }

  // A manager with the given passes and every mock analysis registered.
  static PassManagerRef makeManager(PassOptions* options, const std::vector<PassSpec>& passes) {
    // Options reach the manager by pointer, and a test may still change them after this call, as
    // SkippedPassDoesNotRunNorStopTheList does. They must therefore outlive the manager, so tests
    // declare them before it.
    PassManagerRef manager = PassManager::create(options, nullptr);
    for (const PassSpec& declSpec : passes) manager->addPass(makeMockPass(declSpec).get());
    // Each id is paired by hand with its index in ANALYSES. A wrong pair would supply a different
    // analysis under the requested id.
    manager->registerAnalysis(DIVERGENCE, createMockAnalysis<0>);
    manager->registerAnalysis(DOMINANCE, createMockAnalysis<1>);
    manager->registerAnalysis(LOOP, createMockAnalysis<2>);
    manager->registerAnalysis(DERIVATIVE, createMockAnalysis<3>);
    manager->registerAnalysis(GREEDY, createMockAnalysis<4>);
    return manager;
  }

  // The pointers are borrowed from the manager's list and hold no reference. After prepare the
  // inserted analyses are in the list too, so an index is a position in the full schedule.
  static std::vector<Pass*> listOf(const PassManager& manager) {
    std::vector<Pass*> passes;
    for (const PassRef& pass : manager.getPasses()) passes.push_back(pass.get());
    return passes;
  }

  static std::vector<std::string> namesOf(const PassManager& manager) {
    std::vector<std::string> names;
    for (const PassRef& pass : manager.getPasses()) names.push_back(pass->getName());
    return names;
  }

  // Orders come out in the map's iteration order, and the tests compare them with ascending lists,
  // so this also checks that iteration follows the ids.
  static std::vector<std::uint32_t> availableOrders(const Pass& pass) {
    std::vector<std::uint32_t> orders;
    for (const auto& entry : pass.getAvailableAnalyses()) orders.push_back(entry.first.getOrder());
    return orders;
  }
};

// Each case gives the passes added and the names expected in the list after prepare. The same list
// is then run, so that a schedule which looks right but leaves an analysis without its
// requirements is caught as well.
TEST_F(PassManagerTest, SchedulesRequiredAnalysesWhereTheyAreMissing) {
  struct Case {
    const char* title;
    std::vector<PassSpec> passes;
    std::vector<std::string> expected;
  };
  // Traces for the less obvious cases: with {LOOP, DOMINANCE}, dominance goes in first and also
  // serves loop, so it appears once. When P1 preserves only LOOP, dominance is lost and made again
  // for P2 while loop is reused. The greedy analysis declares that it keeps nothing, yet P3 still
  // reuses the first dominance. S is skipped at run time, but preparation still lets it drop
  // dominance, so P gets a second one.
  const Case cases[] = {
      {"requirements in id order, a shared one once",
       {{"P", MockKind::MODULE, {LOOP, DOMINANCE}}},
       {"dominance analysis", "loop analysis", "P"}},
      {"requirements of a requirement in front of it",
       {{"P", MockKind::MODULE, {DERIVATIVE}}},
       {"dominance analysis", "divergence analysis", "derivative analysis", "P"}},
      {"a preserved analysis is reused",
       {{"P1", MockKind::MODULE, {DOMINANCE}, {DOMINANCE}}, {"P2", MockKind::MODULE, {DOMINANCE}}},
       {"dominance analysis", "P1", "P2"}},
      {"an analysis that was not preserved is made again",
       {{"P1", MockKind::MODULE, {DOMINANCE}}, {"P2", MockKind::MODULE, {DOMINANCE}}},
       {"dominance analysis", "P1", "dominance analysis", "P2"}},
      {"a read-only module pass keeps every analysis",
       {{"P1", MockKind::MODULE, {DOMINANCE}, {}, true},
        {"R", MockKind::READ_ONLY},
        {"P2", MockKind::MODULE, {DOMINANCE}}},
       {"dominance analysis", "P1", "R", "P2"}},
      {"a block pass keeps every analysis",
       {{"P1", MockKind::MODULE, {DOMINANCE}, {}, true},
        {"B", MockKind::BASIC_BLOCK},
        {"P2", MockKind::MODULE, {DOMINANCE}}},
       {"dominance analysis", "P1", "B", "P2"}},
      {"a function pass keeps nothing by default",
       {{"P1", MockKind::MODULE, {DOMINANCE}, {}, true},
        {"F", MockKind::FUNCTION},
        {"P2", MockKind::MODULE, {DOMINANCE}}},
       {"dominance analysis", "P1", "F", "dominance analysis", "P2"}},
      {"only the preserved ids survive",
       {{"P1", MockKind::MODULE, {DOMINANCE, LOOP}, {LOOP}}, {"P2", MockKind::MODULE, {LOOP, DOMINANCE}}},
       {"dominance analysis", "loop analysis", "P1", "dominance analysis", "P2"}},
      {"inserted analyses are not asked what they keep",
       {{"P1", MockKind::MODULE, {DOMINANCE}, {}, true},
        {"P2", MockKind::MODULE, {GREEDY}, {}, true},
        {"P3", MockKind::MODULE, {DOMINANCE}}},
       {"dominance analysis", "P1", "greedy analysis", "P2", "P3"}},
      {"the skip list plays no part in preparation",
       {{"S", MockKind::MODULE, {DOMINANCE}}, {"P", MockKind::MODULE, {DOMINANCE}}},
       {"dominance analysis", "S", "dominance analysis", "P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    PassOptions options;
    // Disabling S is harmless in the other cases, because only the last one has a pass of that
    // name.
    options.disableId(nameChecksum("S", 1));
    PassManagerRef manager = makeManager(&options, c.passes);
    manager->prepare();
    EXPECT_EQ(namesOf(*manager), c.expected);
    // The count covers inserted analyses and skipped passes as well as those that will run.
    EXPECT_EQ(manager->getPreparedPassCount(), c.expected.size());

    // Every analysis finds its own requirements when it runs, and the skipped pass alone
    // stays out of the run.
    runLog.clear();
    EXPECT_TRUE(manager->run(*module()));
    std::vector<std::string> expectedRun;
    for (const std::string& name : c.expected)
      if (name != "S") expectedRun.push_back(name);
    // The function and block passes log their steps under their own names.
    std::erase_if(runLog, [](const std::string& event) {
      return event.starts_with("F ") || event.starts_with("B ");
    });
    // F and B log no event equal to their bare name, so their entries must leave the expected list
    // as their events left the log.
    std::erase(expectedRun, "F");
    std::erase(expectedRun, "B");
    // Also proves that requirements were met, since a "misses" entry would make the two lists
    // differ.
    EXPECT_EQ(runLog, expectedRun);
  }
}

TEST_F(PassManagerTest, PassesReceiveTheAnalysesAvailableToThem) {
  PassOptions options;
  PassManagerRef manager = makeManager(&options, {{"P1", MockKind::MODULE, {DOMINANCE}, {DOMINANCE}},
                                                  {"P2", MockKind::MODULE, {DOMINANCE, LOOP}},
                                                  {"P3", MockKind::MODULE, {DOMINANCE}}});
  // P1 preserves dominance, so P2 reuses it and only loop is added. P2 preserves nothing, so a
  // second dominance is put in front of P3.
  manager->prepare();
  // dominance, P1, loop, P2, dominance, P3
  std::vector<Pass*> list = listOf(*manager);
  ASSERT_EQ(list.size(), 6u);
  Pass* firstDominance = list[0];
  EXPECT_EQ(list[1]->findAvailableAnalysis(DOMINANCE), firstDominance);
  EXPECT_EQ(list[3]->findAvailableAnalysis(DOMINANCE), firstDominance);
  EXPECT_EQ(list[3]->findAvailableAnalysis(LOOP), list[2]);
  // An inserted analysis receives a map too, not just the passes that were added by hand.
  EXPECT_EQ(list[2]->findAvailableAnalysis(DOMINANCE), firstDominance);
  EXPECT_EQ(availableOrders(*list[3]), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(list[5]->findAvailableAnalysis(DOMINANCE), list[4]);
  // Dominance was created anew for P3; the earlier object was not scheduled a second time.
  EXPECT_NE(list[4], firstDominance);
  // P2 dropped the loop analysis too.
  EXPECT_EQ(availableOrders(*list[5]), (std::vector<std::uint32_t>{2}));
  // The list entry and the maps of P1, P2 and the loop analysis hold the first dominance.
  EXPECT_EQ(firstDominance->getRefCount(), 4u);
  // P1 is not an analysis, so no map refers to it and the list holds its only reference.
  EXPECT_EQ(list[1]->getRefCount(), 1u);
}

// Derivative requires dominance and divergence, and divergence requires dominance, so one required
// id brings in a chain of three.
TEST_F(PassManagerTest, ChainedAnalysesFindTheirRequirementsWithoutHoldingTheirUsers) {
  PassOptions options;
  PassManagerRef manager = makeManager(&options, {{"P", MockKind::MODULE, {DERIVATIVE}}});
  manager->prepare();
  std::vector<Pass*> list = listOf(*manager);
  ASSERT_EQ(list.size(), 4u);
  Pass* dominance = list[0];
  Pass* divergence = list[1];
  Pass* derivative = list[2];
  // A map holds what was available before its pass, and nothing comes before dominance.
  EXPECT_EQ(availableOrders(*dominance), std::vector<std::uint32_t>{});
  EXPECT_EQ(availableOrders(*divergence), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(divergence->findAvailableAnalysis(DOMINANCE), dominance);
  EXPECT_EQ(availableOrders(*derivative), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(derivative->findAvailableAnalysis(DIVERGENCE), divergence);
  // P requires only the derivative analysis but sees all three: the map holds everything available
  // at that point, not just the declared requirements.
  EXPECT_EQ(availableOrders(*list[3]), (std::vector<std::uint32_t>{1, 2, 7}));
  // Held by the list and by the maps of the passes after it only: nothing keeps a cycle.
  EXPECT_EQ(dominance->getRefCount(), 4u);
  // Divergence counts the list, derivative and P. Derivative counts the list and P. Dominance has
  // one more than divergence, because divergence itself refers to it.
  EXPECT_EQ(divergence->getRefCount(), 3u);
  EXPECT_EQ(derivative->getRefCount(), 2u);
}

// Builds its manager directly, because makeManager registers a dominance factory of its own that
// would come first.
TEST_F(PassManagerTest, RegisteredAnalysisKeepsItsFirstFactory) {
  PassOptions options;
  PassManagerRef manager = PassManager::create(&options, nullptr);
  manager->addPass(makeMockPass({"P", MockKind::MODULE, {DOMINANCE}}).get());
  manager->registerAnalysis(DOMINANCE, createOtherDominance);
  manager->registerAnalysis(DOMINANCE, createMockAnalysis<1>);
  manager->prepare();
  EXPECT_EQ(namesOf(*manager), (std::vector<std::string>{"other dominance analysis", "P"}));
}

TEST_F(PassManagerTest, FailingPassStopsItsList) {
  // Each mock event of a full run, failed in turn: the log stops at that event.
  makeFunction("f");
  makeFunction("g");
  makeFunction("h");
  // F visits all functions between one init and one fini, while B nests a function init and fini
  // around the two blocks of each function. The texts are all different, so each names exactly one
  // point of the run.
  const std::vector<std::string> fullRun = {
      "M",        "F init",     "F @f",         "F @g",          "F @h",
      "F fini",   "B init",     "B init @f",    "B @f/entry",    "B @f/exit",
      "B fini @f", "B init @g", "B @g/entry",   "B @g/exit",     "B fini @g",
      "B init @h", "B @h/entry", "B @h/exit",   "B fini @h",     "B fini",
      "R"};
  // The last round uses an index one past the end, where no event is chosen to fail and the run
  // must succeed.
  for (std::size_t failing = 0; failing <= fullRun.size(); ++failing) {
    std::string failOn = failing < fullRun.size() ? fullRun[failing] : "";
    SCOPED_TRACE("failing at '" + failOn + "'");
    PassOptions options;
    // All four passes get the same failOn; only the pass whose event matches it will fail.
    PassManagerRef manager = makeManager(&options, {{"M", MockKind::MODULE, {}, {}, false, failOn},
                                                    {"F", MockKind::FUNCTION, {}, {}, false, failOn},
                                                    {"B", MockKind::BASIC_BLOCK, {}, {}, false, failOn},
                                                    {"R", MockKind::READ_ONLY, {}, {}, false, failOn}});
    manager->prepare();
    runLog.clear();
    bool succeeded = manager->run(*module());
    EXPECT_EQ(succeeded, failing == fullRun.size());
    // The failing event is logged too, hence the extra one. Failing at index 1 expects "M", "F
    // init": neither the functions nor "F fini" follow a failed init. The minimum keeps the last
    // round from reading past the end.
    std::vector<std::string> expected(fullRun.begin(),
                                      fullRun.begin() + std::min(failing + 1, fullRun.size()));
    EXPECT_EQ(runLog, expected);
  }
}

// The module hooks run once even when there is nothing to visit between them.
TEST_F(PassManagerTest, FunctionPassOverModuleWithoutFunctions) {
  PassOptions options;
  PassManagerRef manager = makeManager(&options, {{"F", MockKind::FUNCTION}, {"B", MockKind::BASIC_BLOCK}});
  manager->prepare();
  EXPECT_TRUE(manager->run(*module()));
  EXPECT_EQ(runLog, (std::vector<std::string>{"F init", "F fini", "B init", "B fini"}));
}

TEST_F(PassManagerTest, SkippedPassDoesNotRunNorStopTheList) {
  PassOptions options;
  // A would fail if it ran, so reaching B shows that it was skipped and not run with its result
  // ignored. C does fail, which makes the whole run return false.
  PassManagerRef manager = makeManager(&options, {{"A", MockKind::MODULE, {}, {}, false, "A"},
                                                  {"B", MockKind::MODULE},
                                                  {"C", MockKind::MODULE, {}, {}, false, "C"}});
  // Set after the manager was created, so this also relies on the manager reading the options
  // later through its pointer.
  options.disableId(nameChecksum("A", 1));
  manager->prepare();
  // A measured time cannot be negative, so a -1.0 left afterwards means that no time was stored.
  for (const PassRef& pass : manager->getPasses()) pass->setElapsedTime(-1.0);
  EXPECT_FALSE(manager->run(*module()));
  EXPECT_EQ(runLog, (std::vector<std::string>{"B", "C"}));
  // Only a pass that ran to success has its time taken.
  std::vector<Pass*> list = listOf(*manager);
  EXPECT_EQ(list[0]->getElapsedTime(), -1.0);
  EXPECT_GE(list[1]->getElapsedTime(), 0.0);
  EXPECT_EQ(list[2]->getElapsedTime(), -1.0);
}

// One preparation serves both runs. The analyses run again in the second, as their results
// describe the module at the time of the first.
TEST_F(PassManagerTest, EachRunStartsOverWithTheAnalyses) {
  PassOptions options;
  PassManagerRef manager = makeManager(&options, {{"P", MockKind::MODULE, {LOOP}}});
  manager->prepare();
  EXPECT_TRUE(manager->run(*module()));
  EXPECT_TRUE(manager->run(*module()));
  EXPECT_EQ(runLog, (std::vector<std::string>{"dominance analysis", "loop analysis", "P",
                                              "dominance analysis", "loop analysis", "P"}));
}

// The header is expected even for an empty list, and just once however many passes there are.
TEST_F(PassManagerTest, VerboseRunPrintsThePassListHeaderOnce) {
  struct Case {
    bool verbose;
    std::vector<PassSpec> passes;
    const char* printed;
  };
  const Case cases[] = {
      {true, {}, "\nPass List:\n"},
      {true, {{"A"}, {"B", MockKind::FUNCTION}}, "\nPass List:\n"},
      {false, {{"A"}}, ""},
  };
  for (const Case& c : cases) {
    PassOptions options;
    options.setVerbose(c.verbose);
    PassManagerRef manager = makeManager(&options, c.passes);
    manager->prepare();
    ::testing::internal::CaptureStdout();
    // The result is kept and checked only after the capture has ended, so that a failure message
    // cannot end up in the captured text.
    bool succeeded = manager->run(*module());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_TRUE(succeeded);
  }
}

TEST_F(PassManagerTest, BrokenUseIsAnInternalError) {
  struct Case {
    const char* title;
    std::function<void(PassManager&)> misuse;
  };
  // Each misuse gets a fresh manager that already holds pass A and the registered mock analyses,
  // so one case cannot disturb the next. The entries that run capture the fixture for its module.
  const Case cases[] = {
      {"null pass", [](PassManager& manager) { manager.addPass(nullptr); }},
      {"second preparation",
       [](PassManager& manager) {
         manager.prepare();
         manager.prepare();
       }},
      {"run without preparation", [this](PassManager& manager) { manager.run(*module()); }},
      {"required analysis without factory (during preparation)",
       [](PassManager& manager) {
         manager.addPass(makeMockPass({"P", MockKind::MODULE, {UNREGISTERED}}).get());
         manager.prepare();
       }},
      {"pass kind outside the three",
       [this](PassManager& manager) {
         // Prepares and then runs, so the case accepts the error from either step.
         manager.addPass(makeMockPass({"X", MockKind::BAD_KIND}).get());
         manager.prepare();
         manager.run(*module());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    PassOptions options;
    PassManagerRef manager = makeManager(&options, {{"A"}});
    EXPECT_INTERNAL_ERROR(c.misuse(*manager));
  }
}

// The id collections the manager prepares with: dropping entries while walking, finding
// one in the middle, a second emplace of an id, and ids past the capacity.
TEST_F(PassManagerTest, IdCollectionsKeepMapSemantics) {
  PassRef first = makeMockPass({"first"});
  PassRef second = makeMockPass({"second"});
  AnalysisMap map;
  // The first emplace of an id wins. The second returns false and leaves the entry alone, so LOOP
  // still leads to the first pass below.
  EXPECT_TRUE(map.emplace(LOOP, first));
  EXPECT_FALSE(map.emplace(LOOP, second));
  map.emplace(DIVERGENCE, second);
  map.emplace(DERIVATIVE, first);
  EXPECT_EQ(map.find(LOOP)->second.get(), first.get());
  EXPECT_EQ((*map.find(LOOP)).first, LOOP);
  EXPECT_EQ(map.find(DOMINANCE), map.end());
  // The local reference plus the LOOP and DERIVATIVE entries; the refused emplace took no
  // reference to either pass.
  EXPECT_EQ(first->getRefCount(), 3u);
  // Erasing gives back the iterator to the next entry, so the loop steps forward only when it kept
  // one. Advancing after an erase as well would skip an entry.
  for (auto it = map.begin(); it != map.end();) {
    if (it->first == LOOP)
      it = map.erase(it);
    else
      ++it;
  }
  std::vector<std::uint32_t> orders;
  for (const auto& [id, pass] : map) orders.push_back(id.getOrder());
  EXPECT_EQ(orders, (std::vector<std::uint32_t>{1, 7}));
  // Erasing LOOP released its reference, leaving the local one and the DERIVATIVE entry.
  EXPECT_EQ(first->getRefCount(), 2u);
  AnalysisMap copy = map;
  EXPECT_EQ(copy, map);
  copy.erase(copy.find(DIVERGENCE));
  EXPECT_FALSE(copy == map);
  // Assigning over a map with other ids drops the references the source does not hold.
  AnalysisMap other;
  other.emplace(LOOP, second);
  // Both counts are 3 here: first is held by its local, map and copy; second by its local, map and
  // other. The assignment then replaces the DERIVATIVE entry of copy with LOOP, giving 2 and 4.
  const std::uint32_t firstCount = first->getRefCount();
  const std::uint32_t secondCount = second->getRefCount();
  copy = other;
  EXPECT_EQ(copy, other);
  EXPECT_EQ(copy.count(DERIVATIVE), 0u);
  EXPECT_EQ(first->getRefCount(), firstCount - 1);
  EXPECT_EQ(second->getRefCount(), secondCount + 1);

  AnalysisIdSet ids;
  EXPECT_TRUE(ids.insert(GREEDY));
  EXPECT_FALSE(ids.insert(GREEDY));
  EXPECT_EQ(ids.erase(GREEDY), 1u);
  EXPECT_TRUE(ids.empty());
  // The capacity itself is the first id out of range. Look-ups answer 0 for such an id, while
  // adding it to either collection is an internal error.
  const AnalysisId beyond(ANALYSIS_ID_CAPACITY);
  EXPECT_EQ(ids.count(beyond), 0u);
  EXPECT_EQ(map.count(beyond), 0u);
  EXPECT_INTERNAL_ERROR(ids.insert(beyond));
  EXPECT_INTERNAL_ERROR(map.emplace(beyond, first));
}

}  // namespace
}  // namespace vorna
