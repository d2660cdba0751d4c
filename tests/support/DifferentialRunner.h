// The IR-level differential runner: compiles a program through the real compile job, runs
// its entry in the IR interpreter on a set of input vectors once before the optimisation
// list (after IR generation and the library link) and again after every pass of the
// level's list, and names the first pass whose output differs beyond the tolerances of
// ExecTolerances.h, or that leaves an IR the verifier rejects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/CompilerFixture.h"
#include "support/CgProgramGenerator.h"
#include "support/ProgramRunner.h"

namespace vorna {
class IrModule;
class PassObserver;
} // namespace vorna

namespace vorna::testing {

// A leaf whose numbers the program gives a meaning only from `low` to `high`.
struct ProgramInputRange {
  std::string key;  // "in texcoord1"
  double low = 0;
  double high = 0;
};

struct DifferentialProgram {
  std::string name;
  std::string source;
  bool fragment = true;
  std::string entry = "main";
  // Compiled with fast math (the options' default) or without (--no-fastmath).
  bool fastmath = true;
  // The files the program may include, by name.
  std::map<std::string, std::string> includes = {};
  // Diagnostic numbers the machine compiles never report (--suppress): 7203 lets a program
  // that needs a spill area spill.
  std::vector<std::uint32_t> suppressed = {};
  std::vector<ProgramInputRange> inputRanges = {};

  // The numbers of a leaf on input vector `vector`: programInputNumbers, kept to the
  // leaf's range where the program gives one.
  std::vector<double> inputNumbers(const std::string &key, const IrVectorType &type,
                                   std::uint32_t vector) const;
  // The numbers of a leaf as pixel `pixel` of the quad reads them, kept to the leaf's range.
  std::vector<double> pixelNumbers(const std::string &key, const std::vector<double> &numbers,
                                   std::uint32_t pixel) const;
  // Run options whose quads keep to the program's ranges.
  ProgramRunOptions runOptions() const;
};

// A generated program as the checks take it: named after its seed, with its entry and the
// ranges of its uniforms.
DifferentialProgram differentialProgramOf(const GeneratedProgram &generated);

struct DifferentialOutcome {
  enum class Status {
    // Every checked pass kept the program's results on every vector.
    AGREED,
    // A pass changed a result: `pass` names it.
    MISMATCH,
    // A pass left an IR that the verifier rejects: `pass` names it, `detail` says where.
    INVALID_IR,
    // A pass ended the compile with an internal error: `pass` names the one before it.
    INTERNAL_ERROR,
    // The interpreter met something it does not model (`detail` says what), before the
    // list or after `pass`; the passes before it were checked.
    NOT_COVERED,
    // The compile stopped before or inside the list (`detail` has its diagnostics).
    NOT_COMPILED,
    // The program itself fails on a vector before any pass (an endless loop, a read of
    // unwritten memory): `detail` says how.
    REFERENCE_FAILED,
  };
  Status status = Status::AGREED;
  std::uint32_t level = 0;
  // "#7 remove dead code": the position in the list (analyses included) and the name.
  std::string pass;
  std::string detail;
  std::uint32_t passesChecked = 0;
  // Vectors on which the reference completed (and so were compared).
  std::uint32_t vectorsCompared = 0;
  // Vectors left out because the program is ill-conditioned there: its outputs move beyond
  // the tolerances when every operation moves by a few ulps.
  std::uint32_t vectorsUnstable = 0;
  // Vectors left out because the program, compiled with fast math, makes an infinity or NaN
  // from finite operands there (see hasNoDefinedResult).
  std::uint32_t vectorsNonFinite = 0;
  // Vectors left out because the program's results there depend on what a variable holds
  // before it is written (see UNWRITTEN_DEPENDENCE).
  std::uint32_t vectorsUnwritten = 0;
  // How the first ill-conditioned vector moved.
  std::string unstableDetail;

  std::string describe() const;
  // A pass is at fault: it changed a result, broke the IR or raised an internal error.
  bool blamesPass() const {
    return status == Status::MISMATCH || status == Status::INVALID_IR ||
           status == Status::INTERNAL_ERROR;
  }
};

const char *describeStatus(DifferentialOutcome::Status status);

// Empty when the run after a pass agrees with the run before the list, else what differs.
std::string compareProgramRuns(const ProgramRunResult &before, const ProgramRunResult &after);

// Fast math lets the compiler assume that no value is an infinity or NaN, as "no NaNs, no
// infinities" flags do elsewhere: a run whose reference (the program before the list) makes
// one from finite operands (an overflow, a division by zero) has no defined result, and every
// check, of the IR or of the machine, leaves it out and counts it. An infinity or NaN that
// only the optimised program makes, on a finite reference, is still a mismatch.
bool hasNoDefinedResult(const ProgramRunResult &reference, bool fastmath);
// The error a reference left out so is given back with.
constexpr const char *NON_FINITE_UNDER_FASTMATH =
    "undefined under fast math: an infinity or NaN from finite operands";

// A run that read a variable where nothing was written to it (on the path it took) has no
// defined result when another content there changes its outputs: the compiler may give
// such a read any value, as the machine's registers hold any. The run is made again with
// each other fill of unwritten contents; the result of one that moved starts with this,
// then ": " and how the outputs moved. Empty when the outputs stay.
constexpr const char *UNWRITTEN_DEPENDENCE = "dependent on unwritten contents";
std::string unwrittenDependence(const IrModule &module, const ProgramInputSource &inputs,
                                const ProgramRunOptions &options, const ProgramRunResult &run);

// A run that compared two sides equal up to a rounding (see IrRunOptions::
// breakRoundingTies) is ill-conditioned there when the other outcome of the comparison moves
// its outputs: the rewrites fast math allows (a product fused into one side's sum and not
// into the other's) may break the tie either way, and the perturbed runs, which move both
// sides alike, keep it. The run is made again with its ties broken; the result of one that
// moved starts with "ill-conditioned", names the first tie and says how the outputs moved.
// Empty when the outputs stay.
std::string roundingTieDependence(const IrModule &module, const ProgramInputSource &inputs,
                                  const ProgramRunOptions &options, const ProgramRunResult &run);

class DifferentialTest : public CompilerFixture {
protected:
  // Checks one program at one level on input vectors 0 to vectorCount - 1.
  DifferentialOutcome checkProgram(const DifferentialProgram &program, std::uint32_t level,
                                   std::uint32_t vectorCount);
  // Runs the program as IR generation and the library link leave it. With `forComparison`
  // a run that says nothing of a compile is given back not completed: one whose outputs move
  // beyond the tolerances when every operation moves by a few ulps (its error starting
  // "ill-conditioned"), one without a defined result under fast math (its error
  // NON_FINITE_UNDER_FASTMATH) and one whose results depend on unwritten contents (its error
  // starting UNWRITTEN_DEPENDENCE).
  ProgramRunResult runLinkedProgram(const DifferentialProgram &program,
                                    const ProgramInputSource &inputs, bool forComparison = false);
  // The same for comparison on the program's own vectors 0 to vectorCount - 1, with one
  // compile; `read` gets, per vector, the numbers of every leaf the run read.
  std::vector<ProgramRunResult>
  runLinkedProgramOnVectors(const DifferentialProgram &program, std::uint32_t vectorCount,
                            std::vector<std::map<std::string, std::vector<double>>> &read);

  // Compiles the program up to the optimisation list and hands the module to `linked`,
  // with whether the compile has fast math (the options' setting as the program's pragmas
  // leave it); when that returns true, the list runs with the observer. False when the
  // compile stopped before `linked`; `diagnostics` collects what the compile reported.
  // `listed`, when given, sees the module once the whole list ran.
  bool compileThroughList(const DifferentialProgram &program, std::uint32_t level,
                          const std::function<bool(IrModule &, bool fastmath)> &linked,
                          PassObserver *observer, bool &listSucceeded, std::string &diagnostics,
                          const std::function<void(IrModule &)> &listed = nullptr);
  // Runs the program as the level's optimisation list leaves it on vectors 0 to
  // vectorCount - 1: what the back end receives, and so the reference of a machine run.
  // Empty when the compile stopped before the end of the list (`diagnostics` says why).
  std::vector<ProgramRunResult> runOptimizedProgram(const DifferentialProgram &program,
                                                    std::uint32_t level, std::uint32_t vectorCount,
                                                    std::string &diagnostics);
};

} // namespace vorna::testing
