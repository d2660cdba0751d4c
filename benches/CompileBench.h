// The whole compile of one program through the exported interface with the back half on,
// from the source text to the program binary, timed by Google Benchmark: the program's text
// is served by the file callbacks under the given name.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/CompilerDriver.h"
#include "vorna/vorna.h"

namespace vorna::bench {

// A program file whose first line is the host's command line: -p gives the type, -e the
// entry and --no-fastmath turns fast math off.
struct HostProgram {
  std::string path;
  std::string name;
  std::string entry = "main";
  std::uint32_t type = VORNA_PROGRAM_VERTEX;
  bool fastMath = true;
};

// False when the first line is not the host's command line (an included file). A type the
// line does not give keeps the one the program came with.
inline bool readHostCommandLine(const std::filesystem::path& path, HostProgram& program) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.rfind("// vornac", 0) != 0) return false;
  std::istringstream words(line.substr(9));
  std::string word;
  while (words >> word) {
    if (word == "-p" && words >> word) {
      if (word == "vertex") program.type = VORNA_PROGRAM_VERTEX;
      if (word == "fragment") program.type = VORNA_PROGRAM_FRAGMENT;
    } else if (word == "-e")
      words >> program.entry;
    else if (word == "--no-fastmath")
      program.fastMath = false;
  }
  program.path = path.string();
  program.name = path.stem().string();
  return true;
}

inline const char* servedText = "";

// The module's blocks carry their size in front, so that the bench can tell the most bytes
// the compiler held at once through its allocation callbacks (the "peak_bytes" counter).
inline constexpr std::size_t SIZE_PREFIX = 16;  // keeps malloc's alignment
inline std::size_t liveBytes = 0;
inline std::size_t peakBytes = 0;

inline void* allocateBlock(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + SIZE_PREFIX));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  liveBytes += size;
  if (liveBytes > peakBytes) peakBytes = liveBytes;
  return block + SIZE_PREFIX;
}
inline void freeBlock(void* payload) {
  if (payload == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(payload) - SIZE_PREFIX;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  liveBytes -= size;
  std::free(block);
}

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

// Compiles `text` as `name` once per iteration; the binary's size is the "bytes" counter,
// the most bytes held through the callbacks during the compiles "peak_bytes".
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
  peakBytes = liveBytes;
  for (auto _ : state) {
    const CompileOutput* output = vornaCompileProgram(&options, &callbacks);
    size = output != nullptr ? output->programSize : 0;
    if (size == 0 && output != nullptr && output->diagnosticCount != 0)
      std::fprintf(stderr, "%s\n", output->diagnostics[0].message);
    vornaReleaseCompileOutput(output);
  }
  if (text[0] == '\0' || size == 0) state.SkipWithError("the compile gave no program binary");
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(size));
  state.counters["peak_bytes"] = benchmark::Counter(static_cast<double>(peakBytes));
}

}  // namespace vorna::bench
