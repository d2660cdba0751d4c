// Whole-compile speed of a long fragment program (long.cg beside this file, ~220 lines) at
// levels 1 and 3, through the exported interface with the back half on, from the source text to
// the program binary.
#include <fstream>
#include <sstream>
#include <string>

#include "CompileBench.h"

namespace {

std::string programText() {
  std::ifstream in(VORNA_BENCH_DIR "/long.cg");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_LongProgramToBinary(benchmark::State& state) {
  static const std::string program = programText();
  vorna::bench::compileToBinary(state, "long.cg", program.c_str(), VORNA_PROGRAM_FRAGMENT,
                                static_cast<std::uint32_t>(state.range(0)));
}

// Argument: the optimisation level.
BENCHMARK(BM_LongProgramToBinary)->Arg(1)->Arg(3)->ArgName("O")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
