// Whole-compile speed of a fragment program whose loop of eight statements runs a given
// number of times: within the unrolling budget the loop is unrolled at -O3, past it the loop
// stays. An unrolled compile should cost about trips times the body, not a power of it.
#include <string>

#include "CompileBench.h"

namespace {

std::string countedLoop(std::int64_t trips) {
  return "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, uniform float4 k) : COLOR\n"
         "{\n"
         "   float4 s = a;\n"
         "   float4 t = b;\n"
         "   for (int i = 0; i < " +
         std::to_string(trips) +
         "; i++) {\n"
         "      s += a;\n"
         "      t *= k;\n"
         "      s -= t;\n"
         "      t += b;\n"
         "      s *= k;\n"
         "      t -= s;\n"
         "      s += t;\n"
         "      t *= a;\n"
         "   }\n"
         "   return s + t;\n"
         "}\n";
}

// Arguments: the number of trips, the optimisation level.
void BM_CountedLoop(benchmark::State& state) {
  const std::string program = countedLoop(state.range(0));
  vorna::bench::compileToBinary(state, "loop.cg", program.c_str(), VORNA_PROGRAM_FRAGMENT,
                                static_cast<std::uint32_t>(state.range(1)));
}

BENCHMARK(BM_CountedLoop)
    ->ArgsProduct({{4, 8, 16, 32, 33}, {1, 3}})
    ->ArgNames({"trips", "O"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
