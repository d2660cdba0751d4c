// The include loader of a compile: every read, lookup and write goes through the file
// callbacks, and every text they return is copied into memory the compile owns.
#pragma once

#include <cstdint>

#include "source/IncludeLoader.h"
#include "support/Memory.h"
#include "vorna/vorna.h"

namespace vorna {

class CompilerBase;
class DiagnosticEngine;

// The one file name the compiler writes; its bytes become the compile output's program.
inline constexpr char BINARY_OUTPUT_NAME[] = "<BINARY>";

class CallbackFileLoader final : public IncludeLoader {
public:
  // Uses the client's callbacks, or the compiler's own default list when the client gave
  // none. A missing compiler or open callback is an internal error.
  static UniquePtr<CallbackFileLoader> create(CompilerBase* compiler, DiagnosticEngine* engine);

  CallbackFileLoader(const CompileCallbacks& callbacks, CompilerBase* compiler,
                     DiagnosticEngine* engine)
      : callbacks_(callbacks), compiler_(compiler), engine_(engine) {}

  bool canWrite() override { return true; }
  // A copy of the opened text with a NUL; a size of 0 reads the text up to its NUL.
  char* readFile(const char* name, const SourceLocation* location, std::uint32_t* size,
                 const char** error) override;
  // The including directory (when not empty) and then the search paths go to the locate
  // callback; a null result becomes the empty text.
  char* findFile(const char* name, const PathList* paths, StringRef directory,
                 const SourceLocation* location, const char** error) override;
  char* getDisplayPath(const char* name, const SourceLocation* location) override;
  // The callbacks tell no times: both are 0.
  bool getFileTimes(const char* name, const SourceLocation* location, std::uint32_t* firstTime,
                    std::uint32_t* secondTime) override;
  // Only BINARY_OUTPUT_NAME with flags 0 is written, into the compile output.
  bool writeFile(const char* name, const char* data, std::uint32_t size, std::uint32_t flags,
                 const char** error) override;

private:
  const DiagnosticLocation* makePosition(const SourceLocation* location);
  // An owned copy of a text that locate or path query returned (the empty text for
  // null); the result itself goes to the free-string callback.
  char* takeResult(const char* result);

  CompileCallbacks callbacks_;
  CompilerBase* compiler_;
  // The compile's engine; the loader reports nothing itself.
  [[maybe_unused]] DiagnosticEngine* engine_;
};

}  // namespace vorna
