// Whole-compile speed of every program of the realistic-shader suite (tests/programs/realistic)
// at level 3, one benchmark per program, read from disk through the module's own file
// callbacks so that includes resolve beside the program. The first line of each file is the
// host's command line; -p gives the type, -e the entry and --no-fastmath turns fast math off.
// After the runs the bench prints the median and the slowest time per compile.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CompileBench.h"

namespace {

using SuiteProgram = vorna::bench::HostProgram;


void compileSuiteProgram(benchmark::State& state, const SuiteProgram& program) {
  vorna::setBackHalfEnabled(true);
  vornaSetAllocator(&vorna::bench::allocateBlock, &vorna::bench::freeBlock);
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = program.path.c_str();
  options.entryFunctionName = program.entry.c_str();
  options.programType = program.type;
  options.optimizationLevel = 3;
  options.fastmath = program.fastMath ? 1 : 0;
  CompileCallbacks callbacks;
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);
  std::uint32_t size = 0;
  for (auto _ : state) {
    const CompileOutput* output = vornaCompileProgram(&options, &callbacks);
    size = output != nullptr ? output->programSize : 0;
    vornaReleaseCompileOutput(output);
  }
  if (size == 0) state.SkipWithError("the compile gave no program binary");
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(size));
}

// Prints what the console reporter prints, then the median and the slowest time per compile
// over the programs run.
class SuiteReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        times_.push_back({run.GetAdjustedRealTime(), run.benchmark_name()});
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    const auto& median = times_[times_.size() / 2];
    const auto& slowest = times_.back();
    std::printf("programs %zu, median %.3f ms (%s), slowest %.3f ms (%s)\n", times_.size(),
                median.first / 1000.0, median.second.c_str(), slowest.first / 1000.0,
                slowest.second.c_str());
  }

 private:
  std::vector<std::pair<double, std::string>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<SuiteProgram> programs;
  for (const auto& entry :
       std::filesystem::directory_iterator(VORNA_BENCH_DIR "/../tests/programs/realistic")) {
    SuiteProgram program;
    if (entry.path().extension() == ".cg" && vorna::bench::readHostCommandLine(entry.path(), program))
      programs.push_back(program);
  }
  std::sort(programs.begin(), programs.end(),
            [](const SuiteProgram& a, const SuiteProgram& b) { return a.name < b.name; });
  for (const SuiteProgram& program : programs)
    benchmark::RegisterBenchmark(("BM_Realistic/" + program.name).c_str(),
                                 [program](benchmark::State& state) { compileSuiteProgram(state, program); })
        ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SuiteReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
