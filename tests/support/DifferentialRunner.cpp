// The IR-level differential runner: an observer on the optimisation list runs the program
// after each pass and compares every output with the run before the list.
#include "support/DifferentialRunner.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "diagnostics/CgDialect.h"
#include "driver/BackEndPassLists.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/OptimizationPasses.h"
#include "driver/OutputDiagnosticCollector.h"
#include "ir/IrContext.h"
#include "ir/IrModule.h"
#include "ir/PassManager.h"
#include "ir/PassOptions.h"
#include "ir/SerializedLibrary.h"
#include "support/CompileHarness.h"
#include "support/ExecTolerances.h"
#include "support/FatalError.h"
#include "support/IrVerification.h"
#include "support/ProgramRunner.h"
#include "support/QuadDerivatives.h"
#include "support/TypeNameFormatter.h"
#include "target/Profile.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna::testing {

namespace {

// The perturbation of the stability runs: 4 ulps of fp32 on every arithmetic result, above
// what a rewrite may change on one operation and far below the fp32 tolerance.
constexpr double PERTURBATION = 1.0 / (1 << 21);

// What compileThroughList adds to the diagnostics when the list ended in an internal error.
constexpr const char *INTERNAL_ERROR_IN_THE_LIST = "403 internal error in the optimisation list";
// What it adds when the front half or the IR generation ended in one.
constexpr const char *INTERNAL_ERROR_BEFORE_THE_LIST = "403 internal error before the optimisation list";

// The order of the tests carries the meaning: the NaN and infinity cases leave first, and only
// finite pairs reach the tolerance. The relation is not symmetric, since NaN excuses only the
// first argument, so the reference value must be passed as `before`.
bool lanesAgree(IrScalarKind kind, double before, double after) {
  // NaN before the list is a value the program leaves open (an output it never writes, an
  // operation outside its domain): any value after agrees with it.
  if (std::isnan(before)) return true;
  if (std::isnan(after)) return false;
  // Infinities agree only with an infinity of the same sign. Left to the formula below, a finite
  // lane against an infinite one would compare inf <= inf under a nonzero relative tolerance and
  // pass.
  if (std::isinf(before) || std::isinf(after)) return before == after;
  const ExecTolerance tolerance = toleranceOf(kind);
  // The larger magnitude scales the relative part, so the bound is the same whichever side is
  // larger: for 100 against 101 it is absolute + relative * 101. Near zero the absolute part
  // decides.
  const double scale = std::fmax(std::fabs(before), std::fabs(after));
  return std::fabs(before - after) <= tolerance.absolute + tolerance.relative * scale;
}

} // namespace

// Returns an empty string when the runs agree, otherwise a description of the first difference
// met. The completed flag of `before` is not looked at, so callers pass only a completed run
// there. The walk follows the outputs of `before`; an output that only `after` has is not
// reported.
std::string compareProgramRuns(const ProgramRunResult &before, const ProgramRunResult &after) {
  std::ostringstream out;
  out.precision(9);
  if (!after.completed) return "the run fails: " + after.error;
  if (before.discarded != after.discarded)
    return before.discarded ? "the invocation is no longer discarded"
                            : "the invocation is discarded";
  // Both runs are discarded here, because differing flags returned above; what a discarded
  // invocation wrote is not compared.
  if (before.discarded) return "";
  for (const auto &[key, value] : before.outputs) {
    auto found = after.outputs.find(key);
    if (found == after.outputs.end()) return key + " is missing";
    const IrRuntimeValue &other = found->second;
    // The shapes have to match before the lanes are visited, because the loop below indexes both
    // values up to the count of the first.
    if (other.kind != value.kind || other.count != value.count) {
      out << key << " was " << value.print() << ", is " << other.print();
      return out.str();
    }
    // The target may narrow an output (a colour to fp16): the coarser kind's tolerance holds.
    const IrScalarKind kind =
        toleranceOf(other.scalar).absolute > toleranceOf(value.scalar).absolute ? other.scalar
                                                                                : value.scalar;
    // The reference lane is first rounded to the scalar kind of the other value, so that precision
    // lost by a narrower output does not itself count as a difference.
    for (std::uint32_t lane = 0; lane < value.count; ++lane)
      if (!lanesAgree(kind, roundToScalarKind(other.scalar, value.lanes[lane]),
                      other.lanes[lane])) {
        out << key << " lane " << lane << ": " << value.print() << " before, " << other.print()
            << " after";
        return out.str();
      }
    // A predicate also carries a flag beside its lanes, which is compared exactly.
    if (value.kind == IrRuntimeValue::Kind::PRED && value.flag != other.flag)
      return key + " pred differs";
  }
  return "";
}

// Only fast math makes such a run meaningless. Without it infinities and NaN stay in the
// comparison, under the rules of lanesAgree.
bool hasNoDefinedResult(const ProgramRunResult &reference, bool fastmath) {
  return fastmath && reference.completed && reference.nonFinite;
}

// Runs the same module again with each of two other fills for unwritten contents and reports the
// first fill that moves an output. A run that did not complete, or read nothing unwritten, returns
// an empty string at once and costs no further runs.
std::string unwrittenDependence(const IrModule &module, const ProgramInputSource &inputs,
                                const ProgramRunOptions &options, const ProgramRunResult &run) {
  if (!run.completed || !run.readUnwritten) return "";
  for (std::uint32_t fill = 1; fill <= 2; ++fill) {
    ProgramRunOptions filled = options;
    filled.unwrittenFill = fill;
    // The NaN of the first fill agrees with any number where it reaches an output: such an
    // output is left open anyway. What moves is an output that took a number from it.
    const std::string moved = compareProgramRuns(run, runProgram(module, inputs, filled));
    if (!moved.empty()) return std::string(UNWRITTEN_DEPENDENCE) + ": " + moved;
  }
  return "";
}

// Repeats the run once with its rounding ties broken and reports a difference only if an output
// moves. A tie that was met but leaves every output within tolerance does not disqualify the
// inputs.
std::string roundingTieDependence(const IrModule &module, const ProgramInputSource &inputs,
                                  const ProgramRunOptions &options, const ProgramRunResult &run) {
  if (!run.completed || run.roundingTie.empty()) return "";
  ProgramRunOptions broken = options;
  broken.breakRoundingTies = true;
  const std::string moved = compareProgramRuns(run, runProgram(module, inputs, broken));
  if (moved.empty()) return "";
  return "ill-conditioned: a tie up to rounding decides (" + run.roundingTie + "): " + moved;
}

namespace {

// Holds the IR after the passes against the reference runs and writes the first failure into the
// outcome. It keeps references to the program, the reference vector and the outcome, so all three
// must outlive it. Because the vector is bound by reference, the checker can be made while it is
// still empty and filled before the first pass.
class PassChecker final : public PassObserver {
public:
  // The options are built once and kept for all checks; only the KILLC form in them changes later.
  PassChecker(const DifferentialProgram &program, const std::vector<ProgramRunResult> &reference,
              DifferentialOutcome &outcome)
      : program_(program), reference_(reference), outcome_(outcome), options_(program.runOptions()) {}

  void afterPass(const Pass &pass, IrModule &module) override {
    ++position_;
    lastName_ = pass.getName();
    // This must be set before the check below, because the IR this pass leaves already has the new
    // form. The flag is never cleared, so it holds for all later passes too.
    if (std::string(pass.getName()) == "legalize killc") killcOnFalse_ = true;
    if (CHECKS_EACH_PASS) check(module, "#" + std::to_string(position_) + " " + pass.getName());
  }

  // The IR the whole list left: checked here when the passes are not checked one by one.
  void afterList(IrModule &module) {
    // No pass is at hand after the list, so the position and name saved by the last afterPass
    // label the check.
    if (!CHECKS_EACH_PASS) check(module, "#" + std::to_string(position_) + " " + lastName_);
  }

  // True once broken IR, an uncovered run or a mismatch has been recorded; from then on check
  // verifies but no longer runs the program.
  bool isDone() const { return done_; }
  // "#7 remove dead code", the last pass that ran to its end; "#0" before the first.
  std::string lastPass() const { return "#" + std::to_string(position_) + " " + lastName_; }

private:
#if defined(VORNA_SANITIZED_TESTS)
  // Under the sanitizers the list's IR is verified and run once, after its last pass: the
  // module's code runs the same, and the normal build names the pass at fault.
  static constexpr bool CHECKS_EACH_PASS = false;
#else
  static constexpr bool CHECKS_EACH_PASS = true;
#endif

  // Verifies the IR and runs every completed vector on it; `where` names the pass blamed.
  void check(IrModule &module, const std::string &where) {
    // Every pass is verified, also once the runs have stopped (a pass the interpreter does
    // not cover); a mismatch found before stays the outcome.
    const std::string broken = verifyIr(module);
    if (!broken.empty()) {
      // Only a mismatch outranks broken IR. An uncovered run recorded after an earlier pass is
      // overwritten here, with the pass and detail of the broken IR.
      if (outcome_.status != DifferentialOutcome::Status::MISMATCH) {
        outcome_.status = DifferentialOutcome::Status::INVALID_IR;
        outcome_.pass = where;
        outcome_.detail = "verifier says " + broken;
      }
      done_ = true;
      // The passes after it would run on the broken IR.
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    // Comes after the verification, so later passes are still verified. It also means
    // passesChecked counts only passes whose IR was taken on to the runs, including the one where
    // a difference was found.
    if (done_) return;
    options_.killcOnFalse = killcOnFalse_;
    ++outcome_.passesChecked;
    for (std::uint32_t vector = 0; vector < reference_.size(); ++vector) {
      // The reference phase clears `completed` on vectors that cannot be compared. They keep their
      // place in the array, so the index still selects the right inputs.
      if (!reference_[vector].completed) continue;
      const ProgramRunResult after = runProgram(
          module,
          [this, vector](const std::string &key, const IrVectorType &type) {
            return program_.inputNumbers(key, type, vector);
          },
          options_);
      std::string difference;
      // Tested before the comparison, since compareProgramRuns would report any incomplete run as
      // "the run fails" and turn a gap in the interpreter into a mismatch.
      if (after.notCovered) {
        outcome_.status = DifferentialOutcome::Status::NOT_COVERED;
        difference = after.error;
      } else {
        difference = compareProgramRuns(reference_[vector], after);
        if (!difference.empty()) outcome_.status = DifferentialOutcome::Status::MISMATCH;
      }
      if (difference.empty()) continue;
      outcome_.pass = where;
      outcome_.detail = "vector " + std::to_string(vector) + ": " + difference;
      // One differing vector settles the outcome; the remaining vectors are not run, and later
      // passes cannot replace the pass named here.
      done_ = true;
      return;
    }
  }

  const DifferentialProgram &program_;
  const std::vector<ProgramRunResult> &reference_;
  DifferentialOutcome &outcome_;
  // Counts finished passes from 1, so two runs of a pass with the same name stay distinguishable
  // in the outcome.
  std::uint32_t position_ = 0;
  std::string lastName_;
  bool done_ = false;
  ProgramRunOptions options_;
  bool killcOnFalse_ = false;
};

} // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a status is added. The final return serves values outside the enumeration.
const char *describeStatus(DifferentialOutcome::Status status) {
  switch (status) {
  case DifferentialOutcome::Status::AGREED:
    return "agreed";
  case DifferentialOutcome::Status::MISMATCH:
    return "MISMATCH";
  case DifferentialOutcome::Status::INVALID_IR:
    return "INVALID IR";
  case DifferentialOutcome::Status::INTERNAL_ERROR:
    return "INTERNAL ERROR";
  case DifferentialOutcome::Status::NOT_COVERED:
    return "not covered";
  case DifferentialOutcome::Status::NOT_COMPILED:
    return "not compiled";
  case DifferentialOutcome::Status::REFERENCE_FAILED:
    return "reference failed";
  }
  return "?";
}

// Builds one line and leaves out counts that are zero. With 7 passes, 3 compared vectors and 1
// unstable one, a failure reads "-O1 MISMATCH after #7 remove dead code (7 passes, 3 vectors, 1
// ill-conditioned): " followed by the detail.
std::string DifferentialOutcome::describe() const {
  std::string text = "-O" + std::to_string(level) + " " + describeStatus(status);
  if (!pass.empty()) text += " after " + pass;
  text += " (" + std::to_string(passesChecked) + " passes, " + std::to_string(vectorsCompared) +
          " vectors";
  if (vectorsUnstable != 0) text += ", " + std::to_string(vectorsUnstable) + " ill-conditioned";
  if (vectorsNonFinite != 0)
    text += ", " + std::to_string(vectorsNonFinite) + " undefined under fast math";
  if (vectorsUnwritten != 0)
    text += ", " + std::to_string(vectorsUnwritten) + " " + UNWRITTEN_DEPENDENCE;
  text += ")";
  // The detail of the first unstable vector is added whenever the variable is set, whatever its
  // value.
  if (vectorsUnstable != 0 && std::getenv("VORNA_EXEC_LOG") != nullptr)
    text += " [" + unstableDetail + "]";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

DifferentialProgram differentialProgramOf(const GeneratedProgram &generated) {
  DifferentialProgram program{"seed " + std::to_string(generated.seed), generated.print(),
                              generated.fragment, generated.entry};
  // The ranges go along with the text, so that inputNumbers and pixelNumbers hold these inputs to
  // them.
  for (const GeneratedInputRange &range : generated.inputRanges)
    program.inputRanges.push_back({range.key, range.low, range.high});
  return program;
}

// The first range with this key wins; a key without one gets the general numbers. Reference runs
// and checked runs both draw from here with the same key, type and vector, so the comparison
// relies on equal arguments giving equal numbers.
std::vector<double> DifferentialProgram::inputNumbers(const std::string &key,
                                                      const IrVectorType &type,
                                                      std::uint32_t vector) const {
  for (const ProgramInputRange &range : inputRanges)
    if (range.key == key)
      return programInputNumbersInRange(key, type, vector, range.low, range.high);
  return programInputNumbers(key, type, vector);
}

// Applies the same range lookup as inputNumbers to the pixels of a quad, so a ranged input keeps
// its limits there as well.
std::vector<double> DifferentialProgram::pixelNumbers(const std::string &key,
                                                      const std::vector<double> &numbers,
                                                      std::uint32_t pixel) const {
  for (const ProgramInputRange &range : inputRanges)
    if (range.key == key) return quadPixelNumbersInRange(key, numbers, pixel, range.low, range.high);
  return quadPixelNumbers(key, numbers, pixel);
}

// With ranges present, the returned options hold a callback that captures `this`: the program must
// stay alive and in place as long as they are used. Without ranges the callback is left as the
// options have it by default.
ProgramRunOptions DifferentialProgram::runOptions() const {
  ProgramRunOptions options;
  if (!inputRanges.empty())
    options.pixelNumbers = [this](const std::string &key, const std::vector<double> &numbers,
                                  std::uint32_t pixel) { return pixelNumbers(key, numbers, pixel); };
  return options;
}

// Compiles up to the linked IR, hands it to `linked`, then runs the list under `observer` and
// hands the final IR to `listed`. The return value says only that linking succeeded; it is also
// true when `linked` declines the list or the list fails, which `listSucceeded` tells apart.
// Messages are appended to `diagnostics`, not assigned.
bool DifferentialTest::compileThroughList(const DifferentialProgram &program, std::uint32_t level,
                                          const std::function<bool(IrModule &, bool)> &linked,
                                          PassObserver *observer, bool &listSucceeded,
                                          std::string &diagnostics,
                                          const std::function<void(IrModule &)> &listed) {
  listSucceeded = false;
  CompileHarness harness;
  for (const auto &[name, text] : program.includes) harness.addFile(name, text);
  harness.addFile("main.cg", program.source);
  options_.programType = program.fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
  options_.optimizationLevel = level;
  // The pointer leads into the program's own string, so it is valid only while the program lives.
  options_.entryFunctionName = program.entry.c_str();
  LibraryCompiler &compiler = makeCompiler(&harness.callbacks());
  DriverContext &context = *compiler.getDriverContext();
  UniquePtr<CallbackFileLoader> loader =
      CallbackFileLoader::create(&compiler, compiler.getEngine());
  UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
  CompileJobSettings settings = mainFileJobSettings(compiler, loader.get(), dialect.get());
  settings.gpuTarget = context.getGpuTarget();
  settings.entryName = context.getEntryFunctionName();
  settings.profile = context.getProfile();
  settings.optimizationLevel = level;
  // Fast math needs the consent of both the program and the test's options; either can switch it
  // off.
  settings.fastmath = program.fastmath && options_.fastmath != 0;
  bool reached = false;
  bool listRaised = false;
  bool generationRaised = false;
  {
    // The inner block ends the job before the diagnostics are read and the compiler is reset,
    // since the job was built from settings that refer to that compiler.
    CompileJob job(settings);
    harness.runActive([&] {
      try {
        // A return here leaves only the lambda. `reached` stays false, and the code after the
        // block still collects the messages.
        if (!job.runFrontHalf() || !job.runIrGeneration()) return;
      } catch (const FatalErrorSignal &signal) {
        // The compile is taken down as the module would; the check then has no reference.
        if (signal.code != FATAL_INTERNAL_ERROR) throw;
        generationRaised = true;
        return;
      }
      // Lives to the end of the lambda, so `linked`, the passes and `listed` all run within it.
      IrContextScope scope(job.getIrContext());
      IrModule &module = *job.getIrModule();
      PassOptions passOptions(context.getPassOptions());
      DiagnosticEngine *engine = compiler.getEngine();
      if (runLibraryLinkPasses(module, &passOptions, engine,
                               SerializedLibrary::getStandardLibrary()) == 0)
        return;
      reached = true;
      // A false return means the caller has what it needs, or has no use for the list;
      // `listSucceeded` then stays false.
      if (!linked(module, job.makePipelineSettings().fastmath != 0)) return;
      TypeNameFormatter typeNames;
      TargetPassContext targetContext;
      targetContext.profile = settings.profile;
      targetContext.target = settings.gpuTarget;
      targetContext.typeNames = &typeNames;
      try {
        listSucceeded = runOptimizationPasses(module, &passOptions, engine,
                                              job.makePipelineSettings(), targetContext, observer);
      } catch (const FatalErrorSignal &signal) {
        // A pass broke an invariant, or the observer found the IR broken: the list ends here,
        // and the compile is taken down as the module would.
        if (signal.code != FATAL_INTERNAL_ERROR) throw;
        // The throw skipped the assignment above, so `listSucceeded` is still false and `listed`
        // is not called.
        listRaised = true;
      }
      if (listSucceeded && listed) listed(module);
    });
  }
  if (generationRaised) diagnostics += INTERNAL_ERROR_BEFORE_THE_LIST;
  // The marker goes in as fixed text because checkProgram searches the diagnostics for it. Entries
  // are joined with " | ", the separator being left out before the first.
  if (listRaised) diagnostics += std::string(diagnostics.empty() ? "" : " | ") + INTERNAL_ERROR_IN_THE_LIST;
  const OutputDiagnosticCollector *collector = compiler.getCollector();
  for (std::uint32_t i = 0; i < collector->getCount(); ++i) {
    const OutputDiagnostic &d = collector->getDiagnostics()[i];
    diagnostics += (diagnostics.empty() ? "" : " | ") + std::to_string(d.code) + " " + d.message;
  }
  // The messages were copied out first because the collector is reached through the compiler. The
  // reset has to happen here, while the harness whose callbacks the compiler was given still
  // exists.
  harness.runActive([&] { compiler_.reset(); });
  return reached;
}

namespace {

// The run of the module on the inputs; for comparison, not completed where it says nothing
// of a compile (see runLinkedProgram).
ProgramRunResult runForComparison(const DifferentialProgram &program, const IrModule &module,
                                  const ProgramInputSource &inputs, bool fastmath, bool forComparison) {
  // Without `forComparison` this run is returned as it is. Otherwise the filters below can only
  // withdraw `completed`. The tie and unwritten checks return at once for an incomplete run, so
  // the error of the first filter that objects is the one kept.
  ProgramRunResult result = runProgram(module, inputs, program.runOptions());
  if (forComparison && hasNoDefinedResult(result, fastmath)) {
    result.completed = false;
    result.error = NON_FINITE_UNDER_FASTMATH;
  }
  if (forComparison) {
    const std::string dependence = unwrittenDependence(module, inputs, program.runOptions(), result);
    if (!dependence.empty()) {
      result.completed = false;
      result.error = dependence;
    }
  }
  if (forComparison) {
    const std::string tie = roundingTieDependence(module, inputs, program.runOptions(), result);
    if (!tie.empty()) {
      result.completed = false;
      result.error = tie;
    }
  }
  // Two seeds give two patterns of small errors. Cancellation is what they expose: in 1.0001 - 1,
  // a relative change of 2^-21 (about 4.8e-7) in the first operand moves the result by nearly 0.5
  // %.
  for (std::uint32_t seed = 1; seed <= 2 && forComparison && result.completed; ++seed) {
    ProgramRunOptions perturbed = program.runOptions();
    perturbed.perturbation = PERTURBATION;
    perturbed.perturbationSeed = seed;
    const std::string moved = compareProgramRuns(result, runProgram(module, inputs, perturbed));
    if (moved.empty()) continue;
    result.completed = false;
    result.error = "ill-conditioned: " + moved;
  }
  return result;
}

} // namespace

// Interprets the program as linked, before any optimisation pass. If the compile stops before that
// point, the result carries the diagnostics as its error.
ProgramRunResult DifferentialTest::runLinkedProgram(const DifferentialProgram &program,
                                                    const ProgramInputSource &inputs,
                                                    bool forComparison) {
  ProgramRunResult result;
  bool listSucceeded = false;
  std::string diagnostics;
  if (!compileThroughList(
          program, 0,
          [&](IrModule &module, bool fastmath) {
            result = runForComparison(program, module, inputs, fastmath, forComparison);
            // False keeps the list from running: the result is already taken, and
            // compileThroughList still returns true.
            return false;
          },
          nullptr, listSucceeded, diagnostics))
    result.error = "the compile stopped: " + diagnostics;
  return result;
}

// Compiles once and runs all vectors on the same module. The results are sized beforehand, so a
// compile that stops can put its error into each of them, and `read` is emptied of whatever the
// caller left in it.
std::vector<ProgramRunResult> DifferentialTest::runLinkedProgramOnVectors(
    const DifferentialProgram &program, std::uint32_t vectorCount,
    std::vector<std::map<std::string, std::vector<double>>> &read) {
  std::vector<ProgramRunResult> results(vectorCount);
  read.assign(vectorCount, {});
  bool listSucceeded = false;
  std::string diagnostics;
  if (!compileThroughList(
          program, 0,
          [&](IrModule &module, bool fastmath) {
            for (std::uint32_t vector = 0; vector < vectorCount; ++vector)
              results[vector] = runForComparison(
                  program, module,
                  [&, vector](const std::string &key, const IrVectorType &type) {
                    // Stores the numbers under the input's key and returns a copy. The further
                    // runs of the stability filters ask again and overwrite the entry with the
                    // numbers for the same key and vector.
                    return read[vector][key] = program.inputNumbers(key, type, vector);
                  },
                  fastmath, true);
            return false;
          },
          nullptr, listSucceeded, diagnostics))
    for (ProgramRunResult &result : results) result.error = "the compile stopped: " + diagnostics;
  return results;
}

namespace {

// Follows the list to know the form the module's KILLC has when it ends.
class KillcFormTracker final : public PassObserver {
public:
  // Follows the same rule as PassChecker::afterPass but runs nothing, for callers that want only
  // the final IR.
  void afterPass(const Pass &pass, IrModule &) override {
    if (std::string(pass.getName()) == "legalize killc") killcOnFalse = true;
  }
  bool killcOnFalse = false;
};

} // namespace

// Returns the runs of the final IR without any stability filter. The vector is empty when the list
// did not succeed, so callers must check its size before indexing.
std::vector<ProgramRunResult> DifferentialTest::runOptimizedProgram(
    const DifferentialProgram &program, std::uint32_t level, std::uint32_t vectorCount,
    std::string &diagnostics) {
  std::vector<ProgramRunResult> runs;
  KillcFormTracker tracker;
  bool listSucceeded = false;
  compileThroughList(
      program, level, [](IrModule &, bool) { return true; }, &tracker, listSucceeded, diagnostics,
      [&](IrModule &module) {
        ProgramRunOptions options = program.runOptions();
        // Read inside the callback, when the list has ended; a copy taken before the compile would
        // still be false.
        options.killcOnFalse = tracker.killcOnFalse;
        for (std::uint32_t vector = 0; vector < vectorCount; ++vector)
          runs.push_back(runProgram(
              module,
              [&program, vector](const std::string &key, const IrVectorType &type) {
                return program.inputNumbers(key, type, vector);
              },
              options));
      });
  return runs;
}

// Works in two phases within one compile: `linked` builds the reference runs from the unoptimised
// IR, then the checker holds the passes against them. Failures of the compile itself are sorted
// out at the end.
DifferentialOutcome DifferentialTest::checkProgram(const DifferentialProgram &program,
                                                   std::uint32_t level, std::uint32_t vectorCount) {
  DifferentialOutcome outcome;
  outcome.level = level;
  std::vector<ProgramRunResult> reference;
  auto linked = [&](IrModule &module, bool fastmath) {
    for (std::uint32_t vector = 0; vector < vectorCount; ++vector) {
      const ProgramInputSource inputs = [&program, vector](const std::string &key,
                                                           const IrVectorType &type) {
        return program.inputNumbers(key, type, vector);
      };
      // Each vector adds exactly one entry, even if it is later left out, which keeps index and
      // vector number equal. `run` refers into the array, so clearing its `completed` is what
      // makes the checker skip the vector; the reference is good only until the next push_back.
      reference.push_back(runProgram(module, inputs, program.runOptions()));
      ProgramRunResult &run = reference.back();
      if (hasNoDefinedResult(run, fastmath)) {
        run.completed = false;
        ++outcome.vectorsNonFinite;
        continue;
      }
      if (!unwrittenDependence(module, inputs, program.runOptions(), run).empty()) {
        run.completed = false;
        ++outcome.vectorsUnwritten;
        continue;
      }
      // A run that failed starts as not stable, which skips the tie and perturbation tests and
      // leaves it to the last two branches below.
      bool stable = run.completed;
      if (stable) {
        const std::string tie = roundingTieDependence(module, inputs, program.runOptions(), run);
        stable = tie.empty();
        if (!stable && outcome.unstableDetail.empty())
          outcome.unstableDetail = "vector " + std::to_string(vector) + ": " + tie;
      }
      for (std::uint32_t seed = 1; seed <= 2 && stable; ++seed) {
        ProgramRunOptions perturbed = program.runOptions();
        perturbed.perturbation = PERTURBATION;
        perturbed.perturbationSeed = seed;
        const std::string moved = compareProgramRuns(run, runProgram(module, inputs, perturbed));
        stable = moved.empty();
        if (!stable && outcome.unstableDetail.empty())
          outcome.unstableDetail = "vector " + std::to_string(vector) + ": " + moved;
      }
      if (run.completed && !stable) {
        // Ill-conditioned at this vector: left out of the comparison.
        run.completed = false;
        ++outcome.vectorsUnstable;
      } else if (run.completed) {
        ++outcome.vectorsCompared;
      } else if (run.notCovered) {
        // A program the interpreter does not cover ends the whole check at the first such vector,
        // whatever the earlier vectors gave.
        outcome.status = DifferentialOutcome::Status::NOT_COVERED;
        outcome.detail = "before the list: " + run.error;
        return false;
      } else if (outcome.detail.empty()) {
        // Provisional: the first failed run is noted in case no vector can be compared.
        outcome.detail = "vector " + std::to_string(vector) + ": " + run.error;
      }
    }
    // One comparable vector is enough to go on. With none, a single excluded vector makes the
    // outcome NOT_COVERED: of 4 vectors, 3 unstable and 1 failed end here, while 4 failed ones
    // fall through to REFERENCE_FAILED.
    if (outcome.vectorsCompared == 0 &&
        outcome.vectorsUnstable + outcome.vectorsNonFinite + outcome.vectorsUnwritten != 0) {
      outcome.status = DifferentialOutcome::Status::NOT_COVERED;
      outcome.detail = outcome.vectorsUnstable != 0 ? "the program is ill-conditioned on every vector"
                       : outcome.vectorsNonFinite != 0
                           ? "the program has no defined result under fast math on any vector"
                           : "the program's results depend on unwritten contents on every vector";
      return false;
    }
    if (outcome.vectorsCompared == 0) {
      outcome.status = DifferentialOutcome::Status::REFERENCE_FAILED;
      return false;
    }
    // Drops the note of a failed vector, since others can be compared; kept, it would be printed
    // with an outcome that agreed.
    outcome.detail.clear();
    return true;
  };
  PassChecker checker(program, reference, outcome);
  bool listSucceeded = false;
  std::string diagnostics;
  bool reached = false;
  {
    // The checker verifies each pass itself, into the outcome.
    PassListVerificationPause pause;
    // afterList is passed as `listed`, so it sees the module only if the list succeeded.
    reached = compileThroughList(program, level, linked, &checker, listSucceeded, diagnostics,
                                 [&checker](IrModule &module) { checker.afterList(module); });
  }
  // The later branches act only on a status still AGREED, so what `linked` or the checker recorded
  // is kept. Broken IR also raises an internal error, and this order lets it stay INVALID_IR.
  if (!reached) {
    outcome.status = DifferentialOutcome::Status::NOT_COMPILED;
    outcome.detail = diagnostics;
  } else if (outcome.status == DifferentialOutcome::Status::AGREED &&
             diagnostics.find(INTERNAL_ERROR_IN_THE_LIST) != std::string::npos) {
    outcome.status = DifferentialOutcome::Status::INTERNAL_ERROR;
    // This names the last pass that finished; the one that raised the error comes after it.
    outcome.pass = checker.lastPass();
  } else if (outcome.status == DifferentialOutcome::Status::AGREED && !listSucceeded) {
    outcome.status = DifferentialOutcome::Status::NOT_COMPILED;
    outcome.detail = "the optimisation list stopped after " +
                     std::to_string(outcome.passesChecked) + " passes: " + diagnostics;
  }
  return outcome;
}

} // namespace vorna::testing
