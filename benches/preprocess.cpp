// Preprocessing speed and memory: a generated 4 MB Cg-like source, once with few macros
// and once full of nested function-like macros, read to its end through the preprocessor.
//
// Setting VORNA_PREPROCESS_BENCH_DIR writes the two sources there (few_macros.cg,
// heavy_macros.cg), so that other preprocessors can be timed on the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticConsumer.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "preprocessor/Preprocessor.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "source/NativeFileSystem.h"
#include "source/SourceManager.h"
#include "support/Memory.h"
#include "support/MessageLanguage.h"

namespace {

// 4 << 20 is 4,194,304 bytes. The generators treat it as a minimum: they stop at the first whole
// block that reaches it.
constexpr std::size_t SOURCE_SIZE = 4u << 20;

// The module's memory from malloc, with the bytes live at once counted.
struct MemoryCounter {
  // Static, so both variants share the counters. Whatever is still allocated when a measurement
  // starts is subtracted there as its base.
  static inline std::size_t live = 0;
  static inline std::size_t peak = 0;

  static void* allocate(std::size_t size) {
    // The size is kept in front of the block so that free can subtract it later. Sixteen bytes,
    // more than the size needs, keep malloc's alignment for the caller. A request for 100 bytes
    // takes 116 from malloc but adds 100 to live.
    auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
    // A failed allocation leaves both counters as they were.
    if (block == nullptr) return nullptr;
    *block = size;
    live += size;
    peak = std::max(peak, live);
    return reinterpret_cast<char*>(block) + 16;
  }
  // Accepts only pointers that came from allocate, since it steps back 16 bytes to find the size
  // and the real start of the block. Null is turned away before that step.
  static void free(void* pointer) {
    if (pointer == nullptr) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - 16);
    live -= *block;
    std::free(block);
  }
};

// Stays silent while it counts; preprocessOnce prints the total once the tokens have run out.
class CountingConsumer : public vorna::DiagnosticConsumer {
public:
  std::uint32_t handleDiagnostic(vorna::SeverityClass, std::uint32_t, const char*,
                                 const vorna::DiagnosticRecord*) override {
    ++count;
    return 0;
  }
  std::uint32_t count = 0;
};

std::string fewMacrosSource() {
  std::string text =
      "#define PI 3.14159265\n"
      "#define SCALE 2.0f\n"
      "#define USE_FOG 1\n";
  char block[2048];
  // The size is tested between blocks, so the text always ends after a complete function and
  // overshoots the target by less than one block.
  for (int i = 0; text.size() < SOURCE_SIZE; ++i) {
    // The number makes the names of each block unique, such as VertexOut_7 and main_7, so new
    // identifiers keep coming through the whole text. There are eleven %d and eleven arguments,
    // which must be kept equal. USE_FOG is 1, so the #else branch is text to be skipped.
    std::snprintf(block, sizeof block,
                  "// Vertex stage %d: transforms the position and passes the coordinates on.\n"
                  "struct VertexOut_%d {\n"
                  "    float4 position : POSITION;\n"
                  "    float2 uv : TEXCOORD0;\n"
                  "    half4 colour : COLOR0;\n"
                  "};\n"
                  "\n"
                  "VertexOut_%d main_%d(float4 position : POSITION, float2 uv : TEXCOORD0,\n"
                  "                     uniform float4x4 mvp_%d, uniform float4 tint_%d)\n"
                  "{\n"
                  "    VertexOut_%d result;\n"
                  "    float4 p = mul(mvp_%d, position) * SCALE;\n"
                  "    result.position = p + float4(0.5, 0.25, 0.125, 1.0) * PI; /* offset */\n"
                  "    result.uv = uv * 0.5 + 0.5;\n"
                  "#if USE_FOG\n"
                  "    result.colour = half4(tint_%d.xyz * saturate(p.z * 0.01), tint_%d.w);\n"
                  "#else\n"
                  "    result.colour = half4(tint_%d);\n"
                  "#endif\n"
                  "    if (p.x > 1.0 && p.y < -1.0) { result.uv.x = saturate(p.y * 3.0 - 1.0); }\n"
                  "    for (int k = 0; k < 4; ++k) result.uv += float2(k, 0x1F) * 0.001;\n"
                  "    return result;\n"
                  "}\n\n",
                  i, i, i, i, i, i, i, i, i, i, i);
    text += block;
  }
  return text;
}

std::string heavyMacrosSource() {
  // The macros call one another, so short lines grow a lot: NORM(a.xyz) goes through DOT3 and two
  // nested MADs and ends up with a.xyz seven times, once as the numerator and six times under the
  // root.
  std::string text =
      "#define SQR(x) ((x) * (x))\n"
      "#define MAD(a, b, c) ((a) * (b) + (c))\n"
      "#define LERP(a, b, t) MAD((b) - (a), t, a)\n"
      "#define DOT3(a, b) MAD((a).x, (b).x, MAD((a).y, (b).y, (a).z * (b).z))\n"
      "#define NORM(v) ((v) / sqrt(DOT3(v, v)))\n"
      "#define CLAMP01(x) max(0.0, min(1.0, x))\n"
      "#define FIELD(s, n) s##_##n\n"
      "#define NAME(n) #n\n"
      "#define CALL(f, ...) f(__VA_ARGS__)\n";
  char block[2048];
  for (int i = 0; text.size() < SOURCE_SIZE; ++i) {
    // Besides nesting, each block uses pasting, stringizing and variadic arguments. For i = 3,
    // FIELD(value, 3) gives value_3, NAME(shade_3) gives "shade_3" and the CALL line becomes
    // float4(n * d, value_3).
    std::snprintf(block, sizeof block,
                  "float4 shade_%d(float4 a, float4 b, float t)\n"
                  "{\n"
                  "    float3 n = NORM(a.xyz);\n"
                  "    float d = DOT3(n, LERP(a.xyz, b.xyz, SQR(t)));\n"
                  "    float FIELD(value, %d) = MAD(d, SQR(a.w), LERP(b.x, b.y, CLAMP01(d)));\n"
                  "    string label = NAME(shade_%d);\n"
                  "    return CALL(float4, n * d, FIELD(value, %d));\n"
                  "}\n\n",
                  i, i, i, i);
    text += block;
  }
  return text;
}

// The first call builds both texts, whichever one is asked for, and they live until the program
// ends. They are std::string objects, so their memory does not go through MemoryCounter and is not
// in the peak.
const std::string& sourceFor(int variant) {
  static const std::string few = fewMacrosSource();
  static const std::string heavy = heavyMacrosSource();
  return variant == 0 ? few : heavy;
}

void writeSources() {
  const char* directory = std::getenv("VORNA_PREPROCESS_BENCH_DIR");
  if (directory == nullptr) return;
  // The order must match sourceFor, where 0 is the text with few macros and 1 the heavy one.
  const char* names[] = {"few_macros.cg", "heavy_macros.cg"};
  for (int variant = 0; variant < 2; ++variant) {
    const std::string path = std::string(directory) + "/" + names[variant];
    // Binary mode keeps the newlines as generated, so other tools read the same bytes. A file that
    // cannot be opened is passed over without a message, and the folder is not created.
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fwrite(sourceFor(variant).data(), 1, sourceFor(variant).size(), file);
      std::fclose(file);
    }
  }
}

// Preprocesses the text once, from an empty compile to the end of its tokens.
std::size_t preprocessOnce(const std::string& text) {
  using namespace vorna;
  // Declared in order of dependence, because locals are destroyed in reverse: the preprocessor
  // goes first, then the loader, dialect, engine and manager it was created with.
  MessageLanguageScope scope;
  CountingConsumer consumer;
  LexerTokenRangeResolver resolver;
  UniquePtr<SourceManager> manager = makeUnique<SourceManager>();
  UniquePtr<DiagnosticEngine> engine = DiagnosticEngine::create(&consumer, &scope, &resolver, manager.get());
  engine->addCatalogue(createFrontEndCatalogue());
  manager->setDiagnosticEngine(engine.get());
  UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
  dialect->setExtensions(false);
  UniquePtr<NativeFileSystem> loader = createNativeFileSystem();
  UniquePtr<PathList> paths = makeUnique<PathList>();

  MemoryBuffer* buffer = MemoryBuffer::create(text.c_str(), static_cast<std::uint32_t>(text.size()), "bench.cg",
                                              false, nullptr, 0, 0, engine.get());
  const std::uint32_t id = manager->addBuffer(buffer, true, false, SourceLocation());
  UniquePtr<Preprocessor> preprocessor =
      Preprocessor::create(loader.get(), paths.get(), manager.get(), engine.get(), dialect.get(), StringRef(), false,
                           false);
  // Only the generated text is entered, without the standard library's declarations, so the token
  // count and the time belong to that text alone.
  preprocessor->enterSourceFile(id, true);
  std::size_t tokens = 0;
  Token token;
  for (;;) {
    preprocessor->lex(token);
    // The end token stops the loop before the increment, so it is not part of the count.
    if (token.is(TokenKind::END_OF_FILE)) break;
    ++tokens;
  }
  if (consumer.count != 0) std::fprintf(stderr, "unexpected diagnostics: %u\n", consumer.count);
  return tokens;
}

void preprocessVariant(benchmark::State& state, int variant) {
  vorna::installAllocationCallbacks(&MemoryCounter::allocate, &MemoryCounter::free);
  vorna::AllocatorContext context;
  vorna::AllocatorContextScope allocator(&context);
  const std::string& text = sourceFor(variant);
  std::size_t peak = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    // Restarting the peak at the present live size confines it to this iteration. With 1,000 bytes
    // live at the start and 5,000 at the highest point, the iteration counts as 4,000; the largest
    // such figure is reported.
    MemoryCounter::peak = MemoryCounter::live;
    const std::size_t base = MemoryCounter::live;
    tokens = preprocessOnce(text);
    benchmark::DoNotOptimize(tokens);
    peak = std::max(peak, MemoryCounter::peak - base);
  }
  // Total bytes over all iterations, from which Google Benchmark works out the throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_bytes"] = benchmark::Counter(static_cast<double>(peak));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens));
  state.counters["source_bytes"] = benchmark::Counter(static_cast<double>(text.size()));
}

void BM_PreprocessFewMacros(benchmark::State& state) { preprocessVariant(state, 0); }
void BM_PreprocessHeavyMacros(benchmark::State& state) { preprocessVariant(state, 1); }

BENCHMARK(BM_PreprocessFewMacros)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessHeavyMacros)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the sources can be saved first. This happens
// before the arguments are checked, so the files are written even when an unknown argument ends
// the run with 1.
int main(int argc, char** argv) {
  writeSources();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
