// Whole-compile speed of the first program the back end compiles end to end: a fragment
// program writing a constant colour at level 0, through the exported interface with the
// back half on, from the source text to the program binary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/CompilerDriver.h"
#include "vorna/vorna.h"

namespace {

void* allocateBlock(std::size_t size) { return std::malloc(size); }
void freeBlock(void* block) { std::free(block); }

const char* const PROGRAM = "float4 main() : COLOR { return float4(1,0,0,1); }\n";

SourceFile* openServed(const char* name, const DiagnosticLocation*, const CompileOptions*, const char**) {
  auto* file = static_cast<SourceFile*>(std::malloc(sizeof(SourceFile)));
  file->fileName = name;
  file->text = PROGRAM;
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

void BM_FirstProgramToBinary(benchmark::State& state) {
  vorna::setBackHalfEnabled(true);
  vornaSetAllocator(&allocateBlock, &freeBlock);
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = "red.cg";
  options.programType = VORNA_PROGRAM_FRAGMENT;
  options.optimizationLevel = 0;
  CompileCallbacks callbacks;
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);
  callbacks.openFile = &openServed;
  callbacks.releaseFile = &releaseServed;
  callbacks.getFileTimes = &servedTimes;
  std::uint32_t size = 0;
  for (auto _ : state) {
    const CompileOutput* output = vornaCompileProgram(&options, &callbacks);
    size = output != nullptr ? output->programSize : 0;
    vornaReleaseCompileOutput(output);
  }
  if (size == 0) state.SkipWithError("the compile gave no program binary");
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(size));
}

BENCHMARK(BM_FirstProgramToBinary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
