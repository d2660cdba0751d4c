// Whole-compile speed of a long fragment program (long.cg beside this file, ~220 lines) at
// level 1, through the exported interface with the back half on, from the source text to
// the program binary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/CompilerDriver.h"
#include "vorna/vorna.h"

namespace {

void* allocateBlock(std::size_t size) { return std::malloc(size); }
void freeBlock(void* block) { std::free(block); }

std::string programText() {
  std::ifstream in(VORNA_BENCH_DIR "/long.cg");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string PROGRAM = programText();

SourceFile* openServed(const char* name, const DiagnosticLocation*, const CompileOptions*, const char**) {
  auto* file = static_cast<SourceFile*>(std::malloc(sizeof(SourceFile)));
  file->fileName = name;
  file->text = PROGRAM.c_str();
  file->size = 0;
  return file;
}
void releaseServed(SourceFile* file, const CompileOptions*) { std::free(file); }
std::uint32_t servedTimes(const SourceFile*, std::uint32_t, std::uint32_t, std::uint64_t* first,
                          std::uint64_t* second) {
  if (first != nullptr) *first = 0;
  if (second != nullptr) *second = 0;
  return 1;
}

void BM_LongProgramToBinary(benchmark::State& state) {
  vorna::setBackHalfEnabled(true);
  vornaSetAllocator(&allocateBlock, &freeBlock);
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = "long.cg";
  options.programType = VORNA_PROGRAM_FRAGMENT;
  options.optimizationLevel = 1;
  CompileCallbacks callbacks;
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);
  callbacks.openFile = &openServed;
  callbacks.releaseFile = &releaseServed;
  callbacks.getFileTimes = &servedTimes;
  std::uint32_t size = 0;
  for (auto _ : state) {
    const CompileOutput* output = vornaCompileProgram(&options, &callbacks);
    size = output != nullptr ? output->programSize : 0;
    if (size == 0 && output != nullptr && output->diagnosticCount != 0)
      std::fprintf(stderr, "%s\n", output->diagnostics[0].message);
    vornaReleaseCompileOutput(output);
  }
  if (PROGRAM.empty() || size == 0) state.SkipWithError("the compile gave no program binary");
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(size));
}

BENCHMARK(BM_LongProgramToBinary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
