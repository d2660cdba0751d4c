// The compile harness of the API tests: compiles a source string (with named files held in
// memory) through the public interface and scripted callbacks, and hands back the output
// as plain values: diagnostics as "level number text" lines, with their locations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vorna/vorna.h"

namespace vorna::testing {

struct HarnessDiagnostic {
  std::uint32_t level = 0;
  std::uint32_t code = 0;
  std::string message;
  bool hasLocation = false;
  std::string file;  // the SourceFile name of the location
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // "error 1402 could not open 'a.cg': ..."
  std::string text() const;
  // "main.cg:3:5: error 1402 ..." with a location, else text().
  std::string located() const;
};

struct CompileResult {
  // vornaCompileProgram returned null.
  bool refused = false;
  // It returned the module's static failure output.
  bool staticFailure = false;
  std::vector<HarnessDiagnostic> diagnostics;
  std::vector<std::uint8_t> program;
  bool hasProgramPointer = false;
  // Blocks of the counting allocator still out after the output was released, and
  // blocks the compile's pool found never freed (0 unless the compile leaked); -1 when the
  // output was kept.
  std::int64_t blocksLeft = -1;

  std::vector<std::string> lines() const;
  std::vector<std::string> locatedLines() const;
};

// What the scripted callbacks saw, in call order.
struct CallbackLog {
  std::vector<std::string> opened;    // names asked of open (found or not)
  std::vector<std::string> released;  // names of the files given back
  std::vector<std::vector<std::string>> locatePaths;  // the path list of each locate call
  std::vector<std::string> located;   // names asked of locate
  std::vector<std::string> queried;   // names asked of path query
  std::vector<bool> freedStrings;     // one per free-string call: whether the text was null
  // Files open returned that have not come back yet.
  int outstanding = 0;
};

// Compiles through the public interface with the counting allocator installed by
// vornaSetAllocator. The scripted callbacks serve the files added with addFile; the
// harness that is compiling or releasing on a thread answers them, so harnesses on
// different threads work side by side.
class CompileHarness {
public:
  CompileHarness();
  ~CompileHarness();
  CompileHarness(const CompileHarness&) = delete;
  CompileHarness& operator=(const CompileHarness&) = delete;

  // A file that open returns under `name`; a `size` of 0 hands the text as
  // NUL-terminated, any other size is handed as it is.
  void addFile(const std::string& name, const std::string& text, std::uint32_t size = 0);
  // Options for the next compile (defaults of vornaInitializeOptions; the main file name
  // is set by compile()).
  CompileOptions& options() { return options_; }
  // The scripted callbacks; a test may clear or replace slots.
  CompileCallbacks& callbacks() { return callbacks_; }
  // Runs before open looks a name up; a test can compile from inside a callback with it.
  std::function<void(const char* name)> onOpen;
  // The text open stores for a name it does not hold.
  static constexpr const char* MISSING_FILE_TEXT = "no such file in the harness";

  // Adds the source as `mainName` and compiles it.
  CompileResult compile(const std::string& source, const std::string& mainName = "main.cg");
  // Compiles `mainName` as it is held (or missing); with `keep` the output stays live and
  // is returned through `kept`.
  CompileResult compileFile(const std::string& mainName, const CompileOutput** kept = nullptr);
  // Releases an output kept by compileFile, answering the release callbacks.
  void release(const CompileOutput* output);
  // vornaReleaseAllOutputs, answering the release callbacks.
  void releaseAll();
  // Runs `body` with this harness answering the scripted callbacks, for tests that drive
  // the module's loader directly.
  void runActive(const std::function<void()>& body);

  const CallbackLog& log() const { return log_; }
  void clearLog() { log_ = CallbackLog(); }

  // Copies an output into plain values.
  static CompileResult readOutput(const CompileOutput* output);

private:
  struct HeldFile {
    std::string text;
    std::uint32_t size;
  };
  friend struct HarnessCallbacks;

  std::map<std::string, HeldFile> files_;
  CompileOptions options_;
  CompileCallbacks callbacks_;
  CallbackLog log_;
  std::string mainName_;
};

// The module's static failure output, recognised by its contents.
bool isStaticFailureOutput(const CompileOutput* output);

// Sets for a scope whether compiles pool their module memory. A test that fails every
// client allocation of a compile in turn turns pooling off, so that each allocation site
// of the compile is a client call of its own and meets a failure.
class CompileMemoryPoolingScope {
public:
  explicit CompileMemoryPoolingScope(bool pooling);
  ~CompileMemoryPoolingScope();
  CompileMemoryPoolingScope(const CompileMemoryPoolingScope&) = delete;
  CompileMemoryPoolingScope& operator=(const CompileMemoryPoolingScope&) = delete;

private:
  bool previous_;
};

}  // namespace vorna::testing
