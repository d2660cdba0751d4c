// The loader over the client's file callbacks.
#include "driver/CallbackFileLoader.h"

#include <cstring>

#include "diagnostics/FileErrorTexts.h"
#include "driver/CompilerBase.h"
#include "support/Containers.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// An owned copy of `length` bytes with a NUL after them.
char* copyBytes(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(allocate(length + 1));
  // The text may be null when the length is 0, and memcpy must not get a null pointer even for
  // zero bytes.
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// An owned copy of a NUL-terminated text; the empty text for null.
char* copyText(const char* text) { return copyBytes(text, text ? std::strlen(text) : 0); }

// Frees an owned text unless it was handed on.
struct OwnedText {
  char* text = nullptr;
  ~OwnedText() {
    if (text) freeMemory(text);
  }
  char* release() {
    char* result = text;
    text = nullptr;
    return result;
  }
};

}  // namespace

UniquePtr<CallbackFileLoader> CallbackFileLoader::create(CompilerBase* compiler,
                                                         DiagnosticEngine* engine) {
  checkInternal(compiler != nullptr);
  const CompileCallbacks* callbacks =
      compiler->hasClientCallbacks() ? compiler->getCallbacks() : compiler->useOwnCallbacks();
  checkInternal(callbacks != nullptr && callbacks->openFile != nullptr);
  // The loader stores the callback structure by value, so replacing an entry in the original list
  // later does not reach it.
  return makeUnique<CallbackFileLoader>(*callbacks, compiler, engine);
}

const DiagnosticLocation* CallbackFileLoader::makePosition(const SourceLocation* location) {
  return location ? compiler_->makeDiagnosticLocation(*location) : nullptr;
}

char* CallbackFileLoader::readFile(const char* name, const SourceLocation* location,
                                   std::uint32_t* size, const char** error) {
  // Cleared first, so that the size is 0 on every way out that returns no text.
  if (size) *size = 0;
  const DiagnosticLocation* position = makePosition(location);
  // Room is made first: a file the callback returned is remembered without fail, so that
  // it is given back in any case.
  compiler_->reserveOpenedFile();
  SourceFile* file = callbacks_.openFile(name, position, compiler_->getOptions(), error);
  // Recording comes before the pending error is raised; in the other order, a callback that
  // returned a file and also left an error pending would have its file forgotten.
  compiler_->recordOpenedFile(file);
  compiler_->raisePendingFatalError();
  if (file == nullptr) return nullptr;

  // Holds the display path so that it is freed on return and also when one of the calls below
  // raises.
  OwnedText display;
  display.text = getDisplayPath(name, location);
  if (name != nullptr) compiler_->recordFileName(name, file);
  // A null answer from the path query arrives here as the empty text, which is no usable name to
  // record.
  if (display.text[0] != '\0') compiler_->recordFileName(display.text, file);

  std::size_t length = file->size;
  // A null text counts as empty whatever size it claims. A size of 0 with a text means that the
  // length is measured: "abc" with size 0 gives 3. The NUL that the copy gains is not counted.
  if (file->text == nullptr) length = 0;
  else if (length == 0) length = std::strlen(file->text);
  char* copy = copyBytes(file->text, length);
  if (size) *size = static_cast<std::uint32_t>(length);
  return copy;
}

char* CallbackFileLoader::findFile(const char* name, const PathList* paths, StringRef directory,
                                   const SourceLocation* location, const char** error) {
  if (callbacks_.locateFile == nullptr) return copyText(name);

  // All candidates in one buffer, NUL-terminated each; pointers are taken once it is full.
  Vector<char> buffer;
  // Offsets, because a growing buffer may move its bytes and leave earlier pointers dangling.
  // Directory "a" and search path "bc" give the starts 0 and 2 in a buffer of five bytes.
  Vector<std::size_t> starts;
  auto addPath = [&](const char* path, std::size_t length) {
    starts.push_back(buffer.size());
    buffer.insert(buffer.end(), path, path + length);
    buffer.push_back('\0');
  };
  if (!directory.empty()) addPath(directory.data(), directory.size());
  if (paths != nullptr)
    for (const char* path : *paths) addPath(path, std::strlen(path));
  Vector<const char*> pointers;
  pointers.reserve(starts.size());
  for (std::size_t start : starts) pointers.push_back(buffer.data() + start);

  const DiagnosticLocation* position = makePosition(location);
  // With no candidates the callback gets a count of 0 and a null array. The buffer outlives the
  // copy made by takeResult, so a result that points at one of the candidates can still be read.
  const char* found = callbacks_.locateFile(
      name, position, static_cast<std::uint32_t>(pointers.size()),
      pointers.empty() ? nullptr : pointers.data(), compiler_->getOptions(), error);
  return takeResult(found);
}

char* CallbackFileLoader::getDisplayPath(const char* name, const SourceLocation* location) {
  if (callbacks_.queryPath == nullptr) return copyText(name);
  const DiagnosticLocation* position = makePosition(location);
  return takeResult(callbacks_.queryPath(name, position, compiler_->getOptions()));
}

// Copies first and gives the client's text back second: the guard runs when the inner block ends,
// after the copy is made. The copy is declared outside that block so that it survives the guard
// and is still freed if the last check raises.
char* CallbackFileLoader::takeResult(const char* result) {
  OwnedText copy;
  {
    // The client's text goes back to the free-string callback (a null one too) on every
    // way out.
    struct FreeStringGuard {
      const CompileCallbacks& callbacks;
      const CompileOptions* options;
      const char* text;
      ~FreeStringGuard() {
        if (callbacks.freeString != nullptr) callbacks.freeString(text, options);
      }
    } guard{callbacks_, compiler_->getOptions(), result};
    // Raises what the locate or query callback left pending, before its result is used; the guard
    // still returns the text.
    compiler_->raisePendingFatalError();
    copy.text = copyText(result);
  }
  // Checked again because the free-string callback has run since. Its error cannot be raised from
  // the guard, as a destructor that throws ends the program.
  compiler_->raisePendingFatalError();
  return copy.release();
}

bool CallbackFileLoader::getFileTimes(const char*, const SourceLocation*, std::uint32_t* firstTime,
                                      std::uint32_t* secondTime) {
  if (firstTime) *firstTime = 0;
  if (secondTime) *secondTime = 0;
  return true;
}

bool CallbackFileLoader::writeFile(const char* name, const char* data, std::uint32_t size,
                                   std::uint32_t flags, const char** error) {
  if (flags == 0 && name != nullptr && std::strcmp(name, BINARY_OUTPUT_NAME) == 0) {
    compiler_->setOutputBinary(data, size);
    return true;
  }
  // This text comes from the constant table, so unlike the names and file texts returned above it
  // is not an owned copy to be freed.
  if (error) *error = getFileErrorText(FileErrorText::WRITE_TO_UNEXPECTED_FILE_NAME);
  return false;
}

}  // namespace vorna
