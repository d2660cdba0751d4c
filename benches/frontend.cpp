// Front-half speed: a 300-line fragment program preprocessed, parsed and checked after the
// standard library's declarations, as every compile reads them; with an empty program for
// the cost of the declarations alone, and the whole compile through the public interface.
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
#include "driver/StandardLibraryDeclarations.h"
#include "frontend/AstContext.h"
#include "frontend/Parser.h"
#include "frontend/SemanticAnalyzer.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "preprocessor/PragmaProcessor.h"
#include "preprocessor/Preprocessor.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "source/NativeFileSystem.h"
#include "source/SourceManager.h"
#include "support/Memory.h"
#include "support/MessageLanguage.h"
#include "vorna/vorna.h"

namespace {

// The count starts at zero for each consumer, and runFrontHalf makes a new one per run, so its
// final value belongs to a single compile.
class CountingConsumer : public vorna::DiagnosticConsumer {
public:
  std::uint32_t handleDiagnostic(vorna::SeverityClass, std::uint32_t number, const char* text,
                                 const vorna::DiagnosticRecord*) override {
    // The old value is tested before the increment, so a run prints its first diagnostic and only
    // counts the others. This shows when the bench text no longer compiles, without flooding
    // stderr on each iteration.
    if (count++ == 0) std::fprintf(stderr, "unexpected diagnostic %u %s\n", number, text);
    return 0;
  }
  std::uint32_t count = 0;
};

// Plain malloc with no size in front of the block, so nothing here measures memory. The two
// functions are a pair: a block from one must go back through the other.
void* allocateBlock(std::size_t size) { return std::malloc(size); }
void freeBlock(void* block) { std::free(block); }

// A deferred-shading style fragment program: materials, lights in loops, helper functions
// and the standard library, padded with per-light helpers to 300 lines.
std::string fragmentProgram() {
  // The fixed head is 67 lines. With 13 helpers of 15 lines and a tail of 40 the program comes to
  // 67 + 195 + 40 = 302 lines, so a change to any part moves the length that the benchmark's name
  // gives.
  std::string text =
      "// Forward lighting with shadows, fog and tone mapping.\n"
      "#define LIGHT_COUNT 4\n"
      "\n"
      "struct Material {\n"
      "  float3 albedo;\n"
      "  float3 specular;\n"
      "  float roughness;\n"
      "  float metalness;\n"
      "};\n"
      "\n"
      "struct Light {\n"
      "  float3 position;\n"
      "  float3 color;\n"
      "  float range;\n"
      "  float4x4 shadowMatrix;\n"
      "};\n"
      "\n"
      "struct FragmentInput {\n"
      "  float4 position : TEXCOORD0;\n"
      "  float3 normal : TEXCOORD1;\n"
      "  float3 tangent : TEXCOORD2;\n"
      "  float2 uv : TEXCOORD3;\n"
      "  float4 color : COLOR0;\n"
      "};\n"
      "\n"
      "uniform Material material;\n"
      "uniform Light lights[LIGHT_COUNT];\n"
      "uniform float3 eyePosition;\n"
      "uniform float3 fogColor;\n"
      "uniform float fogDensity;\n"
      "uniform float exposure;\n"
      "uniform sampler2D albedoMap;\n"
      "uniform sampler2D normalMap;\n"
      "uniform sampler2D shadowMap;\n"
      "uniform samplerCUBE environment;\n"
      "\n"
      "float3 unpackNormal(float4 texel, float3 normal, float3 tangent)\n"
      "{\n"
      "  float3 n = normalize(normal);\n"
      "  float3 t = normalize(tangent - n * dot(tangent, n));\n"
      "  float3 b = cross(n, t);\n"
      "  float3x3 basis = float3x3(t, b, n);\n"
      "  float3 local = texel.xyz * 2.0 - 1.0;\n"
      "  return normalize(mul(local, basis));\n"
      "}\n"
      "\n"
      "float shadowFactor(Light light, float4 position)\n"
      "{\n"
      "  float4 coord = mul(light.shadowMatrix, position);\n"
      "  float3 projected = coord.xyz / coord.w;\n"
      "  float depth = tex2D(shadowMap, projected.xy).r;\n"
      "  return projected.z - 0.002 > depth ? 0.25 : 1.0;\n"
      "}\n"
      "\n"
      "float distribution(float ndoth, float roughness)\n"
      "{\n"
      "  float a = roughness * roughness;\n"
      "  float a2 = a * a;\n"
      "  float d = ndoth * ndoth * (a2 - 1.0) + 1.0;\n"
      "  return a2 / (3.14159265 * d * d);\n"
      "}\n"
      "\n"
      "float3 fresnel(float cosTheta, float3 f0)\n"
      "{\n"
      "  return f0 + (1.0 - f0) * pow(1.0 - saturate(cosTheta), 5.0);\n"
      "}\n"
      "\n";
  // One helper per light and term, in the style of generated shader permutations.
  char block[1024];
  // Makes lightTerm0 to lightTerm12. The tail calls only 0 to 8, so the last four are parsed and
  // checked but never called; with fewer than nine helpers, main would call undeclared functions.
  for (int i = 0; i < 13; ++i) {
    // The second number gives each helper its own factor: i = 0 gives 1.0 / 9.0, i = 8 gives 9.0 /
    // 9.0 and i = 12 wraps round to 4.0 / 9.0. One helper takes about 750 characters; snprintf
    // would cut a longer one off at the size of the block, and the program would no longer parse.
    std::snprintf(block, sizeof block,
                  "float3 lightTerm%d(Light light, float3 n, float3 v, float3 p, float4 position)\n"
                  "{\n"
                  "  float3 toLight = light.position - p;\n"
                  "  float distanceToLight = length(toLight);\n"
                  "  float3 l = toLight / distanceToLight;\n"
                  "  float3 h = normalize(l + v);\n"
                  "  float ndotl = max(dot(n, l), 0.0);\n"
                  "  float ndoth = max(dot(n, h), 0.0);\n"
                  "  float falloff = saturate(1.0 - distanceToLight / light.range);\n"
                  "  float3 f = fresnel(dot(h, v), lerp(float3(0.04, 0.04, 0.04), material.albedo, material.metalness));\n"
                  "  float3 diffuseTerm = material.albedo * (1.0 - material.metalness) * ndotl;\n"
                  "  float3 specularTerm = f * distribution(ndoth, material.roughness) * ndotl * %d.0 / 9.0;\n"
                  "  return (diffuseTerm + specularTerm) * light.color * falloff * falloff * shadowFactor(light, position);\n"
                  "}\n"
                  "\n",
                  i, i % 9 + 1);
    text += block;
  }
  // The tail comes last because main and applyFog use the uniforms, structs and helpers declared
  // above them.
  text +=
      "float3 applyFog(float3 color, float3 p)\n"
      "{\n"
      "  float d = distance(p, eyePosition);\n"
      "  float fog = exp2(-fogDensity * d * 1.442695);\n"
      "  return lerp(fogColor, color, saturate(fog));\n"
      "}\n"
      "\n"
      "half3 toneMap(float3 color)\n"
      "{\n"
      "  float3 mapped = color * exposure;\n"
      "  mapped = mapped / (mapped + 1.0);\n"
      "  return (half3)pow(mapped, 1.0 / 2.2);\n"
      "}\n"
      "\n"
      "half4 main(FragmentInput input) : COLOR\n"
      "{\n"
      "  float4 albedo = tex2D(albedoMap, input.uv) * input.color;\n"
      "  if (albedo.a < 0.1)\n"
      "    discard;\n"
      "  float3 n = unpackNormal(tex2D(normalMap, input.uv), input.normal, input.tangent);\n"
      "  float3 p = input.position.xyz;\n"
      "  float3 v = normalize(eyePosition - p);\n"
      "  float3 total = float3(0.03, 0.03, 0.03) * albedo.rgb;\n"
      "  for (int i = 0; i < LIGHT_COUNT; i++) {\n"
      "    total += lightTerm0(lights[i], n, v, p, input.position);\n"
      "    total += lightTerm1(lights[i], n, v, p, input.position) * 0.5;\n"
      "  }\n"
      "  total += lightTerm2(lights[0], n, v, p, input.position);\n"
      "  total += lightTerm3(lights[1], n, v, p, input.position);\n"
      "  total += lightTerm4(lights[2], n, v, p, input.position);\n"
      "  total += lightTerm5(lights[3], n, v, p, input.position);\n"
      "  total += lightTerm6(lights[0], n, v, p, input.position) * 0.25;\n"
      "  total += lightTerm7(lights[1], n, v, p, input.position) * 0.25;\n"
      "  total += lightTerm8(lights[2], n, v, p, input.position) * 0.25;\n"
      "  float3 r = reflect(-v, n);\n"
      "  float3 reflection = texCUBE(environment, r).rgb * material.specular;\n"
      "  total += reflection * (1.0 - material.roughness);\n"
      "  total = applyFog(total, p);\n"
      "  return half4(toneMap(total), (half)albedo.a);\n"
      "}\n";
  return text;
}

// Counts newline characters, so a last line without one would not be counted. Both bench programs
// end in a newline.
std::uint32_t countLines(const std::string& text) {
  return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

// The front half of one compile, as the compile job runs it: the program, then the
// standard library's declarations (read first), preprocessed, parsed and checked.
std::uint32_t runFrontHalf(const std::string& text) {
  using namespace vorna;
  // Later objects are given the addresses of earlier ones, so the order of these declarations
  // matters: locals are destroyed in reverse, and the engine goes before the manager, resolver,
  // scope and consumer it was created with.
  MessageLanguageScope scope;
  CountingConsumer consumer;
  LexerTokenRangeResolver resolver;
  UniquePtr<SourceManager> manager = makeUnique<SourceManager>();
  UniquePtr<DiagnosticEngine> engine = DiagnosticEngine::create(&consumer, &scope, &resolver, manager.get());
  engine->addCatalogue(createFrontEndCatalogue());
  engine->setExtensionsAsErrors(true);
  // The engine is created with the manager's address and the manager is then told of the engine,
  // so this second half of the link can only be made here. It is in place before the first buffer
  // is added.
  manager->setDiagnosticEngine(engine.get());
  UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
  dialect->setExtensions(false);
  UniquePtr<NativeFileSystem> loader = createNativeFileSystem();
  // The list stays empty, since the bench program has no include directive to look up.
  UniquePtr<PathList> paths = makeUnique<PathList>();

  const std::uint32_t mainId = manager->addBuffer(
      MemoryBuffer::create(text.c_str(), static_cast<std::uint32_t>(text.size()), "bench.cg", false, nullptr, 0, 0,
                           engine.get()),
      true, false, SourceLocation());
  const std::uint32_t libraryId = manager->addBuffer(
      MemoryBuffer::create(standardLibraryDeclarations, standardLibraryDeclarationsLength, "<internal>", false,
                           nullptr, 0xFFFFFFFF, 0xFFFFFFFF, nullptr),
      false, true, SourceLocation());
  UniquePtr<Preprocessor> preprocessor = Preprocessor::create(loader.get(), paths.get(), manager.get(), engine.get(),
                                                              dialect.get(), StringRef(), false, false);
  // Entered files are read last in, first out: the program goes in first and the library after it,
  // so the declarations are read before the code that uses them. Swapped, calls such as normalize
  // or tex2D would be met before their declarations.
  preprocessor->enterSourceFile(mainId, true);
  preprocessor->enterSourceFile(libraryId, false);
  preprocessor->enterPrologue();

  // A raw pointer that no smart pointer looks after, so it needs the matching destroyAstContext
  // below.
  AstContext* context = AstContext::create(dialect.get(), 1);
  {
    UniquePtr<SemanticAnalyzer> analyzer =
        createSemanticAnalyzer(*engine, *context, *dialect, SemanticSettings(), false);
    PragmaProcessor pragmas(*preprocessor, &analyzer->getStatementAttributeSink(), *engine, *dialect);
    Parser parser(pragmas, *analyzer, *engine, *dialect, false);
    // No result is taken from the parse; the consumer's count is what tells whether the program
    // was accepted without a message.
    parser.parseTranslationUnit(preprocessor->getIdentifierTable());
  }
  destroyAstContext(context);
  return consumer.count;
}

// Shared body of the two front-half benchmarks. The allocation callbacks and the allocator context
// are set up once, outside the timed loop, and stay in force for all its iterations.
void frontHalf(benchmark::State& state, const std::string& text) {
  vorna::installAllocationCallbacks(&allocateBlock, &freeBlock);
  vorna::AllocatorContext context;
  vorna::AllocatorContextScope allocator(&context);
  std::uint32_t diagnostics = 0;
  for (auto _ : state) {
    // Each iteration builds the source manager, engine, preprocessor and tree anew and tears them
    // down again, so that setup is part of the measured time and no state of one run's objects
    // reaches the next.
    diagnostics = runFrontHalf(text);
    benchmark::DoNotOptimize(diagnostics);
  }
  // Counted after the loop, so it costs no measured time. The figure covers the program's own
  // text, not the library declarations: 302 for the long program and 1 for the empty one.
  state.counters["lines"] = benchmark::Counter(static_cast<double>(countLines(text)));
  state.counters["diagnostics"] = benchmark::Counter(static_cast<double>(diagnostics));
}

// The text is static because Google Benchmark may call this function several times while it
// settles the iteration count. It is generated on the first call, before the timed loop starts.
void BM_FrontHalfFragmentProgram300Lines(benchmark::State& state) {
  static const std::string program = fragmentProgram();
  frontHalf(state, program);
}

// Takes the same path as the long program, library declarations included, so the difference
// between the two times is roughly the cost of the 302 lines themselves.
void BM_FrontHalfEmptyProgram(benchmark::State& state) {
  static const std::string program = "half4 main() : COLOR { return half4(0, 0, 0, 1); }\n";
  frontHalf(state, program);
}

// The whole compile through the exported interface, with the file served from memory.
struct ServedFile {
  // Static because the callbacks are plain functions with no argument of their own to carry the
  // text. It is borrowed: it must be set before the compile starts, and the string must outlive
  // the compile.
  static inline const std::string* text = nullptr;

  // Gives the same text for whatever name is asked for, so an include in the bench program would
  // receive the program again. Only the SourceFile struct is allocated; the name and text are
  // borrowed pointers, which is why release frees the struct alone.
  static SourceFile* open(const char* name, const DiagnosticLocation*, const CompileOptions*, const char**) {
    auto* file = static_cast<SourceFile*>(std::malloc(sizeof(SourceFile)));
    file->fileName = name;
    file->text = text->c_str();
    file->size = 0;
    return file;
  }
  static void release(SourceFile* file, const CompileOptions*) { std::free(file); }
  // Reports the same zero times on each call, so the served file never seems to have changed.
  // Either output pointer may be null.
  static std::uint32_t times(const SourceFile*, std::uint32_t, std::uint32_t, std::uint64_t* first,
                             std::uint64_t* second) {
    if (first != nullptr) *first = 0;
    if (second != nullptr) *second = 0;
    return 1;
  }
};

// Unlike compileToBinary, this does not call setBackHalfEnabled. The options and callbacks are
// filled in once and reused by each iteration, so the loop times the compile and the release of
// its output.
void BM_CompileThroughInterface(benchmark::State& state) {
  static const std::string program = fragmentProgram();
  ServedFile::text = &program;
  vornaSetAllocator(&allocateBlock, &freeBlock);
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = "bench.cg";
  options.programType = VORNA_PROGRAM_FRAGMENT;
  CompileCallbacks callbacks;
  // The defaults have to be filled in first and the three file callbacks replaced afterwards; the
  // other way round, the defaults would overwrite them.
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);
  callbacks.openFile = &ServedFile::open;
  callbacks.releaseFile = &ServedFile::release;
  callbacks.getFileTimes = &ServedFile::times;
  std::uint32_t diagnostics = 0;
  for (auto _ : state) {
    const CompileOutput* output = vornaCompileProgram(&options, &callbacks);
    // A null output counts as one diagnostic, so a compile that returned nothing cannot show up as
    // a result of zero.
    diagnostics = output != nullptr ? output->diagnosticCount : 1;
    vornaReleaseCompileOutput(output);
  }
  state.counters["diagnostics"] = benchmark::Counter(static_cast<double>(diagnostics));
}

BENCHMARK(BM_FrontHalfFragmentProgram300Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontHalfEmptyProgram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileThroughInterface)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
