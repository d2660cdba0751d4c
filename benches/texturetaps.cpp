// Whole-compile speed of a fragment program with a given number of texture taps written
// out one after the other (no loop), each accumulated into one float3, at levels 1 and 3,
// and of the same taps each behind a branch: the time per compile should grow with the
// number of taps, not with a power of it.
#include <string>

#include "CompileBench.h"

namespace {

std::string unrolledTaps(std::int64_t taps) {
  std::string text =
      "float4 main(float2 tc : TEXCOORD0, uniform sampler2D s : TEXUNIT0, uniform float2 px) : COLOR\n"
      "{\n"
      "   float3 sum = 0;\n";
  for (std::int64_t k = 1; k <= taps; ++k)
    text += "   sum += tex2D(s, tc + (" + std::to_string(k) + ") * px).rgb;\n";
  text += "   return float4(sum, 1);\n}\n";
  return text;
}

// Arguments: the number of taps, the optimisation level.
void BM_UnrolledTextureTaps(benchmark::State& state) {
  const std::string program = unrolledTaps(state.range(0));
  vorna::bench::compileToBinary(state, "taps.cg", program.c_str(), VORNA_PROGRAM_FRAGMENT,
                                static_cast<std::uint32_t>(state.range(1)));
}

BENCHMARK(BM_UnrolledTextureTaps)
    ->ArgsProduct({{8, 16, 24, 32, 48, 96, 192}, {1, 3}})
    ->ArgNames({"taps", "O"})
    ->Unit(benchmark::kMillisecond);

// The same taps, each behind its own branch: a block pair per tap, so that the passes
// that solve over blocks (anticipation, dominance, liveness) show how they grow with them.
std::string branchyTaps(std::int64_t taps) {
  std::string text =
      "float4 main(float2 tc : TEXCOORD0, uniform sampler2D s : TEXUNIT0, uniform float2 px) : COLOR\n"
      "{\n"
      "   float3 sum = 0;\n"
      "   float w = 0.001;\n";
  for (std::int64_t k = 1; k <= taps; ++k)
    text += "   { float3 c = tex2D(s, tc + (" + std::to_string(k) +
            ") * px).rgb; if (dot(c, float3(1, 1, 1)) > 0.5) { sum += c; w += 1; } else { sum -= c * 0.5; } }\n";
  text += "   return float4(sum / w, 1);\n}\n";
  return text;
}

void BM_BranchyTextureTaps(benchmark::State& state) {
  const std::string program = branchyTaps(state.range(0));
  vorna::bench::compileToBinary(state, "branchytaps.cg", program.c_str(), VORNA_PROGRAM_FRAGMENT,
                                static_cast<std::uint32_t>(state.range(1)));
}

BENCHMARK(BM_BranchyTextureTaps)
    ->ArgsProduct({{24, 48, 96}, {3}})
    ->ArgNames({"taps", "O"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
