// The optimisation pass list: its rows at every level and switch, the driver's step sets
// it must equal, the factory registry and the placeholders' fail-loud behaviour.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ir/PassManager.h"
#include "passes/OptimizationPipeline.h"
#include "passes/PassFactories.h"
#include "passes/PassListFixture.h"
#include "passes/PlaceholderPass.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "target/DataLayout.h"

namespace vorna {
namespace {

using testing::IrTest;

// The cases below fill this by position, as in {3, true, true, false, 0}, so the field order is
// part of every table in the tests. Three neighbouring fields are bool, and swapping two of them
// would still compile while giving the rows another meaning.
struct Switches {
  std::int32_t level;
  bool fastmath;
  bool fastprecision;
  bool phaseSplit;
  // Zero leaves instrumentation out. The tests use modes 1 and 2, and both put one extra pass at
  // the front of the list.
  std::uint32_t instrumentation;
};

// Works on pass names alone: a list is built, its names are compared, and none of the listed
// passes is run. The placeholder test is the exception, as it runs two passes by hand on a small
// module.
class OptimizationPipelineTest : public testing::PassListTest {
protected:
  // Builds the list for one setting into a fresh manager and returns the pass names in list order,
  // repeats included. The builder takes the switches in another order than the struct holds them
  // (instrumentation, level, phase split, fastmath, fastprecision), so a new field has to be
  // matched by hand in the call.
  std::vector<std::string> build(const Switches& s) {
    PassManagerRef manager = PassManager::create(nullptr, nullptr);
    DataLayout layout;
    // No pass reports or reads the target while the list is only built.
    buildOptimizationPassList(*manager, &layout, engine_.get(), &context_, s.instrumentation, s.level,
                              s.phaseSplit, s.fastmath, s.fastprecision);
    std::vector<std::string> names;
    for (const PassRef& pass : manager->getPasses()) names.push_back(pass->getName());
    return names;
  }
};

// Repeated far more than the other names, so it is shared by the level 0 list and the step table.
const char* const RDC = "remove dead code";

// The counts differ by what a switch adds. At level 3, dropping fastmath takes away 5 passes (92
// to 87), dropping fastprecision takes away 1 (92 to 91), and dropping both gives 86. Phase
// splitting adds 6 (33 to 39 at level 0) and instrumentation adds 1, so level 3 with both has 92 +
// 6 + 1 = 99. At level 0 the two fast switches change nothing. A pass added to the pipeline must
// be added to the count of each row it appears in.
TEST_F(OptimizationPipelineTest, PassCountsOfEveryLevelAndSwitch) {
  struct Case {
    Switches switches;
    std::size_t count;
  } cases[] = {
      {{0, true, true, false, 0}, 33},  {{1, true, true, false, 0}, 49},
      {{2, true, true, false, 0}, 59},  {{3, true, true, false, 0}, 92},
      {{4, true, true, false, 0}, 92},  {{3, false, true, false, 0}, 87},
      {{3, true, false, false, 0}, 91}, {{3, false, false, false, 0}, 86},
      {{0, false, false, false, 0}, 33}, {{0, true, true, false, 2}, 34},
      {{3, true, true, false, 1}, 93},  {{0, true, true, true, 0}, 39},
      {{3, true, true, true, 2}, 99},
  };
  for (const Case& c : cases) {
    const Switches& s = c.switches;
    SCOPED_TRACE(::testing::Message() << "L" << s.level << (s.fastmath ? " F" : "")
                                      << (s.fastprecision ? " P" : "")
                                      << (s.phaseSplit ? " phase" : "") << " mode "
                                      << s.instrumentation);
    std::vector<std::string> names = build(s);
    EXPECT_EQ(names.size(), c.count);
    // Stops here on an empty list, because back() and front() below are undefined on an empty
    // vector.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "validate graph");
    // Comparing the two conditions checks both directions: the pass comes first when a mode is
    // set, and does not come first when the mode is 0.
    EXPECT_EQ(names.front() == "instrument values", s.instrumentation != 0);
  }
  // Level 4 must give the same names in the same order as level 3, which equal counts of 92 alone
  // would not show.
  EXPECT_EQ(build({3, true, true, false, 0}), build({4, true, true, false, 0}));
}

// Written out in full as a check that does not depend on the step table below. The two
// neighbouring dead code removals are intended: the passes that separate them belong to levels 2
// and up, so at level 0 they meet.
TEST_F(OptimizationPipelineTest, LevelZeroList) {
  const std::vector<std::string> expected = {
      "inline function calls", "simplify control flow graph", "convert complex load/store",
      "remove load stores", "convert to SSA", RDC, RDC, "constant propagation", "convert to SSA",
      "legalize constant writes", "legalize samplers", "legalize entry args", "lower intrinsics",
      "convert to SSA", "coalesce shuffle combine", "find undefined variable usage",
      "spill dynamic temp access", "lower SIN/COS instructions", "lower DIV/MOD instructions",
      "lower normalize", "legalize coefficient dynamic access", "legalize constant writes",
      "legalize texture loads", "optimize conversions", "legalize values", "convert cmovs",
      "legalize killc", RDC, "kest legalize derivatives", "kest classify branches",
      "legalize complex value", "kest legalize memory stores", "validate graph"};
  EXPECT_EQ(build({0, true, true, false, 0}), expected);
}

// The driver's step table: each step's condition and the passes it adds, in order. The
// pipeline must build exactly the concatenation of the steps that hold.
TEST_F(OptimizationPipelineTest, ListsEqualTheDriverStepSets) {
  using Condition = std::function<bool(const Switches&)>;
  auto always = [](const Switches&) { return true; };
  // The bound is strict: above(0) holds from level 1 and above(2) holds at levels 3 and 4. The
  // returned lambda keeps its own copy of n, since the parameter is gone by the time the condition
  // is called.
  auto above = [](std::int32_t n) { return [n](const Switches& s) { return s.level > n; }; };
  const std::string CSC = "coalesce shuffle combine";
  const std::string SSA = "convert to SSA";
  const std::string CFG = "simplify control flow graph";
  const std::string CONV = "optimize conversions";
  const std::string DIVMOD = "lower DIV/MOD instructions";
  // One row of the table. Rows are joined in table order, so moving a row changes the expected
  // list even when its condition stays the same.
  struct Step {
    Condition condition;
    std::vector<std::string> passes;
  } steps[] = {
      {[](const Switches& s) { return s.level == 0; }, {"inline function calls"}},
      {above(0), {"inline function calls"}},
      {always, {CFG}},
      {always, {"convert complex load/store"}},
      {always, {"remove load stores"}},
      {always, {SSA}},
      {always, {RDC}},
      {above(1), {CSC, "optimize NRM instructions", RDC, DIVMOD, "lower normalize", CSC}},
      {always, {RDC}},
      {above(1), {"optimize matrix operations", "rewrite matrix ops", RDC}},
      {always, {"constant propagation", SSA, "legalize constant writes", "legalize samplers",
                "legalize entry args", "lower intrinsics"}},
      {above(0), {CFG, "split getelemptr"}},
      {above(2), {"propagate conditionality"}},
      {above(0), {RDC}},
      {above(2), {"loop invariant code motion", "unwind loops", CFG, RDC}},
      {above(0), {"split aggregate into scalars"}},
      {always, {SSA}},
      {above(2), {"constant propagation", CSC, RDC, "remove redundancy", RDC}},
      {[](const Switches& s) { return s.level > 2 && s.fastmath; },
       {"insert expression barriers", "simplify math expression trees",
        "cleanup expression barriers"}},
      {above(2), {RDC}},
      {[](const Switches& s) { return s.level > 2 && s.fastprecision; },
       {"demote precision (fp32 -> fp16)"}},
      {above(1), {"demote index computation"}},
      {above(2), {"straight line vectorizer", RDC, "demote vector operations to scalar",
                  "reduce operation vector width", CSC, CONV}},
      {[](const Switches& s) { return s.level > 2 && s.fastmath; },
       {RDC, "promote fp16 to fp32 "}},
      {above(2), {"remove redundancy", SSA, "optimize logical operations", "delete dead loops",
                  CFG, RDC}},
      {above(0), {"merge getelemptr"}},
      {always, {CSC}},
      {above(0), {"optimize common patterns", "convert dot products", CONV, CSC,
                  "create literal buffer", RDC}},
      {above(2), {"optimize secondary program", "optimize face binding"}},
      {always, {"find undefined variable usage"}},
      {above(2), {"schedule inter block"}},
      {always, {"spill dynamic temp access", "lower SIN/COS instructions", DIVMOD,
                "lower normalize", "legalize coefficient dynamic access"}},
      {above(0), {"constant propagation", CONV, RDC, "select normalized packs"}},
      {above(2), {"optimize color write"}},
      {[](const Switches& s) { return s.phaseSplit; },
       {"break critical edges", "insert phase split", SSA, CFG, "optimize selective phase",
        "validate phase split"}},
      {always, {"legalize constant writes"}},
      {above(0), {CFG}},
      {always, {"legalize texture loads", CONV, "legalize values", "convert cmovs",
                "legalize killc", RDC, "kest legalize derivatives", "kest classify branches",
                "legalize complex value", "kest legalize memory stores", "validate graph"}},
  };
  // Catches a row lost, added or split while the table is edited, before the comparisons below
  // report the same slip for many settings at once.
  ASSERT_EQ(std::size(steps), 38u);
  // Five levels times eight switch combinations give 40 lists. Instrumentation stays 0 throughout
  // because the table has no row for its pass.
  for (std::int32_t level = 0; level <= 4; ++level) {
    for (int bits = 0; bits < 8; ++bits) {
      // Bit 0 is fastmath, bit 1 fastprecision and bit 2 the phase split, so "switches 5" in a
      // failure message means fastmath and phase split without fastprecision.
      Switches s{level, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, 0};
      SCOPED_TRACE(::testing::Message() << "L" << level << " switches " << bits);
      std::vector<std::string> expected;
      for (const Step& step : steps)
        if (step.condition(s)) expected.insert(expected.end(), step.passes.begin(), step.passes.end());
      // Vector equality covers order and repeats as well as membership, so a pass in the wrong
      // place fails here even if the total is right.
      EXPECT_EQ(build(s), expected);
    }
  }
}

// The registry lists each factory once with the name its pass carries; the printout shows
// every placeholder under the work item that owns it.
TEST_F(OptimizationPipelineTest, FactoryRegistry) {
  // Counts records by subsystem number. Reading a missing key below yields 0, so a subsystem that
  // vanished fails its count check like a wrong total does.
  std::map<std::uint32_t, int> perSubsystem;
  std::set<std::string> factories;
  std::map<std::string, std::vector<std::string>> placeholdersByOwner;
  for (std::uint32_t i = 0; i < getPassFactoryRecordCount(); ++i) {
    const PassFactoryRecord& record = getPassFactoryRecords()[i];
    ++perSubsystem[record.subsystem];
    // insert() reports false in second when the factory name is already in the set, which is how a
    // duplicate record is found.
    EXPECT_TRUE(factories.insert(record.factory).second) << record.factory;
    // A record marked built has a real pass, so it is left out of the printout and its owner gains
    // no entry from it.
    if (!record.built)
      placeholdersByOwner[record.owner].push_back(std::string(record.factory) + " \"" +
                                                  record.passName + "\" " +
                                                  getPlaceholderBehaviourName(record.behaviour));
  }
  EXPECT_EQ(perSubsystem[7], 43);
  EXPECT_EQ(perSubsystem[10], 20);
  // An owner appears in the map once it has a record that is not built, so a count of 0 means that
  // this owner has no placeholder left.
  EXPECT_EQ(placeholdersByOwner.count("W08"), 0u);
  EXPECT_EQ(placeholdersByOwner.count("W09"), 0u);
  EXPECT_EQ(placeholdersByOwner.count("W10"), 0u);
  EXPECT_EQ(placeholdersByOwner.count("W56"), 0u);
  std::string printout;
  for (const auto& [owner, rows] : placeholdersByOwner) {
    printout += owner + ":\n";
    for (const std::string& row : rows) printout += "  " + row + "\n";
  }
  // For the reader of the test log; no expectation depends on this text. The map keeps the owners
  // sorted, so the printout is stable as long as the records are.
  std::cout << printout;

  // Every name in the registry is the name of a pass the pipeline builds at some setting.
  std::set<std::string> built;
  // Level 3 with all switches on covers every conditional step except the one for level 0, which
  // the second build brings in. A set is enough, since here a name has to appear but its position
  // does not matter.
  for (const std::string& name : build({3, true, true, true, 2})) built.insert(name);
  for (const std::string& name : build({0, true, true, true, 2})) built.insert(name);
  // The check runs from registry to pipeline: a record whose pass name differs from the name its
  // built pass reports has a count of 0 and fails with its factory named.
  for (std::uint32_t i = 0; i < getPassFactoryRecordCount(); ++i)
    EXPECT_EQ(built.count(getPassFactoryRecords()[i].passName), 1u)
        << getPassFactoryRecords()[i].factory;
}

// Starts from a module that needs none of the listed passes, then adds one construct at a time.
// The constructs pile up in the same module, so a check that expects false has to stand before the
// construct that would turn it true.
TEST_F(OptimizationPipelineTest, PlaceholdersFailOnlyWhenTheModuleNeedsTheirPass) {
  IrFunction* main = makeFunction("main");
  IrBasicBlock* entry = main->getEntryBlock();
  // The branch is created without a target, so both ends of the edge from entry to exit are linked
  // by hand. The result is a single unconditional path, with no critical edge and no conditional
  // branch.
  IrBrInstruction::create(entry, SourceLocation());
  entry->addSuccessor(main->getExitBlock());
  main->getExitBlock()->addPredecessor(entry);
  const PlaceholderBehaviour behaviours[] = {
      PlaceholderBehaviour::NO_CHANGE,         PlaceholderBehaviour::FAIL_ON_CALL,
      PlaceholderBehaviour::FAIL_ON_INSTA,     PlaceholderBehaviour::FAIL_ON_DIV_MOD,
      PlaceholderBehaviour::FAIL_ON_ENTRY_ARGUMENTS, PlaceholderBehaviour::FAIL_ON_CRITICAL_EDGE,
      PlaceholderBehaviour::FAIL_ON_CONDITIONAL_BRANCH, PlaceholderBehaviour::FAIL_ON_SAMPLER,
  };
  for (PlaceholderBehaviour behaviour : behaviours) {
    SCOPED_TRACE(getPlaceholderBehaviourName(behaviour));
    EXPECT_FALSE(PlaceholderPass::needsRealPass(behaviour, *module()));
  }
  // Kept out of the list above because it demands the real pass even for this minimal module.
  EXPECT_TRUE(PlaceholderPass::needsRealPass(PlaceholderBehaviour::FAIL_ALWAYS, *module()));

  // Each construct wakes its placeholder and no other of the list above.
  IrFunction* callee = makeFunction("callee");
  // Despite its name, callee holds the call and main is passed as the target. The instructions
  // that follow also go into callee's entry block, so the check has to look beyond main.
  IrCallInstruction::create(callee->getEntryBlock(), main, SourceLocation());
  EXPECT_TRUE(PlaceholderPass::needsRealPass(PlaceholderBehaviour::FAIL_ON_CALL, *module()));
  EXPECT_FALSE(PlaceholderPass::needsRealPass(PlaceholderBehaviour::FAIL_ON_INSTA, *module()));
  IrInstaInstruction::create(callee->getEntryBlock(), ptr(f32(4)), SourceLocation());
  EXPECT_TRUE(PlaceholderPass::needsRealPass(PlaceholderBehaviour::FAIL_ON_INSTA, *module()));
  // A one-component float division is enough to wake the DIV and MOD placeholder; it does not wait
  // for an integer one. The operands are set after creation.
  IrInstruction* divide =
      IrBinaryInstruction::create(callee->getEntryBlock(), IrOpcode::DIV, f32(1), SourceLocation());
  divide->setOperand(0, f32Splat(1.0, 1));
  divide->setOperand(1, f32Splat(2.0, 1));
  EXPECT_TRUE(PlaceholderPass::needsRealPass(PlaceholderBehaviour::FAIL_ON_DIV_MOD, *module()));
  // Neither function has an argument yet, so this must still be false; the out argument added to
  // main next turns it true.
  EXPECT_FALSE(
      PlaceholderPass::needsRealPass(PlaceholderBehaviour::FAIL_ON_ENTRY_ARGUMENTS, *module()));
  main->addArgument(ptr(f32(4)), "color", ARGUMENT_OUT, SourceLocation());
  EXPECT_TRUE(
      PlaceholderPass::needsRealPass(PlaceholderBehaviour::FAIL_ON_ENTRY_ARGUMENTS, *module()));

  // A placeholder that must fail ends the compile; one that need not changes nothing.
  PassRef pass(makeObject<PlaceholderPass>("lower DIV/MOD instructions",
                                           PlaceholderBehaviour::FAIL_ON_DIV_MOD));
  // Fails because the division created above is still in the module. The cast gives access to
  // runOnModule, as the reference is held as a plain pass.
  EXPECT_INTERNAL_ERROR(static_cast<ModulePass&>(*pass).runOnModule(*module()));
  pass = PassRef(makeObject<PlaceholderPass>("coalesce shuffle combine",
                                             PlaceholderBehaviour::NO_CHANGE));
  // The module now holds a call, an INSTA, a division and an argument, and this behaviour ignores
  // them all. True comes back from a pass that changes nothing, so the result reports success and
  // not a change.
  EXPECT_TRUE(static_cast<ModulePass&>(*pass).runOnModule(*module()));
}

}  // namespace
}  // namespace vorna
