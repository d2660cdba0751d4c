// Whole-compile speed of the real programs of the shared corpus (../shared/corpus beside the
// checkout, or $VORNA_SHARED_DIR/corpus) at the default level: the slowest programs one by one,
// then the whole set once per iteration with the median, the slowest compile and the most bytes
// any one compile held. Skips with a message when the corpus is absent.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CompileBench.h"

namespace {

namespace fs = std::filesystem;

// Corpus programs are fragment programs unless their command line says otherwise.
struct CorpusProgram : vorna::bench::HostProgram {
  CorpusProgram() { type = VORNA_PROGRAM_FRAGMENT; }
};

// The programs that took longest before their compile time was brought into proportion.
const char* const SLOW_PROGRAMS[] = {
    "crt_shaders_crt-lottes-fragment",
    "xbrz_shaders_6xbrz-fragment",
    "xbrz_shaders_xbrz-freescale-multipass_xbrz-freescale-pass0-fragment",
    "scalefx_shaders_old_scalefx-pass2-fragment",
    "xbr_shaders_xbr-lv3-fragment",
    "handheld_shaders_lcd_cgwg_lcd-grid-v2-fragment",
};

fs::path corpusFolder() {
  const char* shared = std::getenv("VORNA_SHARED_DIR");
  return (shared != nullptr && *shared != '\0' ? fs::path(shared) : fs::path(VORNA_BENCH_DIR) / ".." / ".." / "shared") /
         "corpus";
}


std::vector<CorpusProgram> readCorpus() {
  std::vector<CorpusProgram> programs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(corpusFolder(), error)) {
    CorpusProgram program;
    if (entry.path().extension() == ".cg" && vorna::bench::readHostCommandLine(entry.path(), program)) programs.push_back(program);
  }
  std::sort(programs.begin(), programs.end(),
            [](const CorpusProgram& a, const CorpusProgram& b) { return a.name < b.name; });
  return programs;
}

// One compile read from disk through the module's own file callbacks; the binary's size, or
// zero when the program is rejected (some corpus programs need more registers than there are).
std::uint32_t compileOnce(const CorpusProgram& program) {
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = program.path.c_str();
  options.entryFunctionName = program.entry.c_str();
  options.programType = program.type;
  CompileCallbacks callbacks;
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);
  const CompileOutput* output = vornaCompileProgram(&options, &callbacks);
  const std::uint32_t size = output != nullptr ? output->programSize : 0;
  vornaReleaseCompileOutput(output);
  return size;
}

void useModule() {
  vorna::setBackHalfEnabled(true);
  vornaSetAllocator(&vorna::bench::allocateBlock, &vorna::bench::freeBlock);
}

void BM_CorpusProgram(benchmark::State& state, const CorpusProgram& program) {
  useModule();
  vorna::bench::peakBytes = vorna::bench::liveBytes;
  std::uint32_t size = 0;
  for (auto _ : state) size = compileOnce(program);
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(size));
  state.counters["peak_bytes"] = benchmark::Counter(static_cast<double>(vorna::bench::peakBytes));
}

// Every program once per iteration; the counters are over the last iteration's compiles.
void BM_CorpusWhole(benchmark::State& state, const std::vector<CorpusProgram>& programs) {
  useModule();
  std::vector<double> milliseconds(programs.size());
  std::size_t mostBytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      vorna::bench::peakBytes = vorna::bench::liveBytes;
      const auto start = std::chrono::steady_clock::now();
      compileOnce(programs[i]);
      milliseconds[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      mostBytes = std::max(mostBytes, vorna::bench::peakBytes);
    }
  }
  std::vector<double> sorted = milliseconds;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t slowest = static_cast<std::size_t>(
      std::max_element(milliseconds.begin(), milliseconds.end()) - milliseconds.begin());
  state.counters["programs"] = benchmark::Counter(static_cast<double>(programs.size()));
  state.counters["median_ms"] = benchmark::Counter(sorted[sorted.size() / 2]);
  state.counters["slowest_ms"] = benchmark::Counter(sorted.back());
  state.counters["peak_bytes"] = benchmark::Counter(static_cast<double>(mostBytes));
  state.SetLabel(programs[slowest].name);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<CorpusProgram> programs = readCorpus();
  if (programs.empty()) {
    std::printf("no corpus at %s: nothing to measure\n", corpusFolder().string().c_str());
    return 0;
  }
  for (const char* name : SLOW_PROGRAMS) {
    auto found = std::find_if(programs.begin(), programs.end(),
                              [name](const CorpusProgram& program) { return program.name == name; });
    if (found == programs.end()) continue;
    const CorpusProgram& program = *found;
    benchmark::RegisterBenchmark(("BM_CorpusProgram/" + program.name).c_str(),
                                 [&program](benchmark::State& state) { BM_CorpusProgram(state, program); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_CorpusWhole", [](benchmark::State& state) { BM_CorpusWhole(state, programs); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
