// The standard-library image builder: compiles the library's Cg sources with the builder
// switch of the front half, inlines the calls between their functions, checks each body
// the image may hold and writes the image (and the C++ source that defines it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Memory.h"
#include "vorna/vorna.h"

namespace vorna {

class CallbackFileLoader;
class CgDialect;
class CompileJob;
class IrContext;
class IrFunction;
class IrModule;
class LibraryCompiler;

namespace library {

// What the library image asks of every stream.
inline constexpr std::uint32_t STREAM_READER_FLAGS = 0;
inline constexpr std::uint32_t STREAM_INDEX_WIDTH = 12;
inline constexpr std::uint32_t STREAM_WORD_LIMIT = 1u << STREAM_INDEX_WIDTH;

// A function body as the image will hold it: its name (one of the library declarations)
// and the function of the builder's module.
struct LibraryFunction {
  std::string name;
  IrFunction* function = nullptr;
};

// The mangled names of the standard library's declaration text, in the order of the text:
// the order of the image's index. False (with the diagnostics in `messages`) when the text
// does not compile. Needs an allocator context and a recovery point.
bool collectDeclarationNames(std::vector<std::string>& names, std::vector<std::string>& messages);

// The reasons a body may not go into the image (a CALL left after inlining, an INTRIN, a
// type other than vector, pred, array and pointer to address space 0, an exit block that
// is missing or not empty), one message each, naming the function; empty when it may.
std::vector<std::string> checkLibraryBody(const IrFunction& function);

// The message for a stream of `words` words, naming the function; empty when it fits.
std::string checkStreamSize(const IrFunction& function, std::size_t words);

// Writes one function as an image stream (reader flags 0, reference width 12) into
// `words`; false with a message when the writer cannot (a reference beyond the width, a
// field beyond its size) or the stream is longer than the image allows.
bool writeLibraryStream(const IrFunction& function, std::vector<std::uint32_t>& words,
                        std::string& message);

// The image of the given streams, in the given order: header (count, index offset
// relative to its own field), the streams, the 16-byte index entries and the names.
std::vector<std::uint8_t> layOutImage(const std::vector<std::string>& names,
                                      const std::vector<std::vector<std::uint32_t>>& streams);

// The C++ source that defines the image as the module's library.
std::string formatImageSource(const std::vector<std::uint8_t>& image, const std::string& origin);

// One build. Needs an allocator context and a recovery point for its whole life.
class LibraryImageBuilder {
public:
  LibraryImageBuilder();
  ~LibraryImageBuilder();
  LibraryImageBuilder(const LibraryImageBuilder&) = delete;
  LibraryImageBuilder& operator=(const LibraryImageBuilder&) = delete;

  // Compiles the root file (its includes resolve against its directory), inlines every
  // call into the library functions and takes them in declaration order. False when the
  // compile failed or a definition is neither a library function nor called by another
  // definition (a misspelt name or signature); the reasons are in the messages.
  bool compile(const char* rootPath);
  // Checks and writes every library function's body; false (with the messages) when one
  // breaks a limit.
  bool buildImage(std::vector<std::uint8_t>& image);

  // The library functions compiled, in declaration order.
  const std::vector<LibraryFunction>& getFunctions() const { return functions_; }
  const std::vector<std::string>& getMessages() const { return messages_; }
  // The module and the context its values live in (null before a compile).
  IrModule* getModule() const;
  IrContext* getIrContext() const;

private:
  // Inlines every call into the library functions whose callee has a body, until none is
  // left; calls of prototypes stay for the body check to report.
  void inlineCalls();

  CompileOptions options_{};
  UniquePtr<LibraryCompiler> compiler_;
  UniquePtr<CallbackFileLoader> loader_;
  UniquePtr<CgDialect> dialect_;
  UniquePtr<CompileJob> job_;
  std::vector<LibraryFunction> functions_;
  std::vector<std::string> messages_;
};

}  // namespace library
}  // namespace vorna
