// Whole-compile speed of the first program the back end compiles end to end: a fragment
// program writing a constant colour at level 0, through the exported interface with the
// back half on, from the source text to the program binary.
#include "CompileBench.h"

namespace {

void BM_FirstProgramToBinary(benchmark::State& state) {
  vorna::bench::compileToBinary(state, "red.cg", "float4 main() : COLOR { return float4(1,0,0,1); }\n",
                                VORNA_PROGRAM_FRAGMENT, 0);
}

BENCHMARK(BM_FirstProgramToBinary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
