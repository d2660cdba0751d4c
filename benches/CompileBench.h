// The whole compile of one program through the exported interface with the back half on,
// from the source text to the program binary, timed by Google Benchmark: the program's text
// is served by the file callbacks under the given name.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "driver/CompilerDriver.h"
#include "vorna/vorna.h"

namespace vorna::bench {

inline const char* servedText = "";

inline void* allocateBlock(std::size_t size) { return std::malloc(size); }
inline void freeBlock(void* block) { std::free(block); }

inline SourceFile* openServed(const char* name, const DiagnosticLocation*, const CompileOptions*, const char**) {
  auto* file = static_cast<SourceFile*>(std::malloc(sizeof(SourceFile)));
  file->fileName = name;
  file->text = servedText;
  file->size = 0;
  return file;
}
inline void releaseServed(SourceFile* file, const CompileOptions*) { std::free(file); }
inline std::uint32_t servedTimes(const SourceFile*, std::uint32_t, std::uint32_t, std::uint64_t* first,
                                 std::uint64_t* second) {
  if (first != nullptr) *first = 0;
  if (second != nullptr) *second = 0;
  return 1;
}

// Compiles `text` as `name` once per iteration; the binary's size is the "bytes" counter.
inline void compileToBinary(benchmark::State& state, const char* name, const char* text, std::uint32_t programType,
                            std::uint32_t level) {
  setBackHalfEnabled(true);
  vornaSetAllocator(&allocateBlock, &freeBlock);
  servedText = text;
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = name;
  options.programType = programType;
  options.optimizationLevel = level;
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
  if (text[0] == '\0' || size == 0) state.SkipWithError("the compile gave no program binary");
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(size));
}

}  // namespace vorna::bench
