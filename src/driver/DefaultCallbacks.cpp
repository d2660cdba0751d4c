// The default file callbacks over the host file system.
#include "driver/DefaultCallbacks.h"

#include <cstring>

#include "diagnostics/FileErrorTexts.h"
#include "driver/CompileRecord.h"
#include "driver/CompilerBase.h"
#include "source/NativeFileSystem.h"
#include "support/FatalError.h"
#include "support/MessageLanguage.h"

namespace vorna {

namespace {

// Answers a compile's file requests from the host file system. The callbacks that need it look up
// the compiler of the calling thread, then do their work inside guardCallback, which turns a fatal
// error into a pending code and a failure value. The file system object is created on first use
// and kept among the compiler's named objects, so later requests of that compiler share it. The
// two functions that free memory look up no compiler.
constexpr char NATIVE_FILE_SYSTEM_NAME[] = "nativeFileSystem";

// The file system of the compile running on this thread; null without one.
NativeFileSystem* currentFileSystem(CompilerBase* compiler) {
  NativeFileSystem* fileSystem = getNativeFileSystem(compiler);
  // The lookup gives null when the name is held by an object stored as another class. That is an
  // internal error, so callers use the result untested.
  checkInternal(fileSystem != nullptr);
  return fileSystem;
}

// Runs the body of a callback. The callback is reached through a C function pointer and
// may sit below a client's frame, so a fatal error must not unwind out of it: it is
// caught here and raised again by the module code that called the callback.
template <typename Result, typename Body>
Result guardCallback(CompilerBase* compiler, Result failure, Body body) {
  try {
    return body();
  } catch (const FatalErrorSignal& signal) {
    // The failure value alone looks like an ordinary miss, such as a file that is not there; the
    // stored code lets the calling module code tell the two apart.
    compiler->setPendingFatalError(signal.code);
    return failure;
  }
}

// Outside a compile the thread has no message language; the text is then the English one.
void setNoSessionError(const char** error) {
  if (error == nullptr) return;
  if (getMessageLanguage() != MESSAGE_LANGUAGE_NONE) {
    *error = getFileErrorText(FileErrorText::NO_ACTIVE_SESSION);
    return;
  }
  // The scope has to be alive while the text is looked up, so it is declared before the call and
  // lasts to the end of the function.
  MessageLanguageScope english;
  *error = getFileErrorText(FileErrorText::NO_ACTIVE_SESSION);
}

}  // namespace

NativeFileSystem* getNativeFileSystem(CompilerBase* compiler) {
  NamedObjectRegistry& objects = compiler->getNamedObjects();
  // Asking contains first separates a free name from one held by another class. The second case
  // returns null here and never reaches add, which refuses a taken name.
  if (objects.contains(NATIVE_FILE_SYSTEM_NAME))
    return objects.findObject<NativeFileSystem>(NATIVE_FILE_SYSTEM_NAME);
  UniquePtr<NativeFileSystem> fileSystem = createNativeFileSystem();
  // fileSystem still owns the object while the holder is allocated, so a failure there destroys it
  // once. After the release the holder is the sole owner, also if add raises.
  UniquePtr<NamedObjectHolder> holder(makeObject<OwnedObjectHolder<NativeFileSystem>>(fileSystem.get()));
  NativeFileSystem* result = fileSystem.release();
  objects.add(NATIVE_FILE_SYSTEM_NAME, std::move(holder));
  return result;
}

// Returns a record that owns two separate blocks, the name copy and the text; defaultReleaseFile
// frees all three. Null means that no compile is running, that the read failed or that a fatal
// error was caught.
SourceFile* defaultOpenFile(const char* fileName, const DiagnosticLocation*, const CompileOptions*,
                            const char** errorText) {
  CompilerBase* compiler = getCurrentCompiler();
  if (compiler == nullptr) {
    setNoSessionError(errorText);
    return nullptr;
  }
  return guardCallback<SourceFile*>(compiler, nullptr, [&]() -> SourceFile* {
    NativeFileSystem* fileSystem = currentFileSystem(compiler);
    SourceLocation none;
    std::uint32_t size = 0;
    char* text = fileSystem->readFile(fileName, &none, &size, errorText);
    if (text == nullptr) return nullptr;
    // Frees the text if an allocation below raises before the record is complete.
    struct TextGuard {
      char* text;
      ~TextGuard() {
        if (text) freeMemory(text);
      }
    } guard{text};
    std::size_t length = fileName ? std::strlen(fileName) : 0;
    UniquePtr<SourceFile> file = makeUnique<SourceFile>();
    // The name block has no guard of its own, so nothing between this allocation and the final
    // release may raise. For a name of 4 characters the block has 5 bytes, the last one for the
    // NUL.
    char* name = static_cast<char*>(allocate(length + 1));
    if (length) std::memcpy(name, fileName, length);
    name[length] = '\0';
    file->fileName = name;
    file->text = text;
    file->size = size;
    // The record owns the text from here on, so the guard must not free it.
    guard.text = nullptr;
    return file.release();
  });
}

// The two blocks go before the record, because their pointers are read from it.
void defaultReleaseFile(SourceFile* file, const CompileOptions*) {
  if (file == nullptr) return;
  try {
    freeMemory(const_cast<char*>(file->text));
    freeMemory(const_cast<char*>(file->fileName));
    freeMemory(file);
  } catch (const FatalErrorSignal&) {
    // Only a thread without allocator context gets here; there is nothing to free with.
  }
}

const char* defaultLocateFile(const char* fileName, const DiagnosticLocation*,
                              std::uint32_t pathCount, const char* const* paths,
                              const CompileOptions*, const char** errorText) {
  CompilerBase* compiler = getCurrentCompiler();
  if (compiler == nullptr) {
    setNoSessionError(errorText);
    return nullptr;
  }
  return guardCallback<const char*>(compiler, nullptr, [&]() -> const char* {
    NativeFileSystem* fileSystem = currentFileSystem(compiler);
    UniquePtr<PathList> list = makeUnique<PathList>();
    // A null array counts as no directories, whatever pathCount says.
    for (std::uint32_t i = 0; paths != nullptr && i < pathCount; ++i) list->addDirectory(paths[i]);
    SourceLocation none;
    return fileSystem->findFile(fileName, list.get(), StringRef(), &none, errorText);
  });
}

// There is no parameter for an error text, so a missing compile shows only as null.
const char* defaultQueryPath(const char* fileName, const DiagnosticLocation*, const CompileOptions*) {
  CompilerBase* compiler = getCurrentCompiler();
  if (compiler == nullptr) return nullptr;
  return guardCallback<const char*>(compiler, nullptr, [&]() -> const char* {
    SourceLocation none;
    return currentFileSystem(compiler)->getDisplayPath(fileName, &none);
  });
}

void defaultFreeString(const char* text, const CompileOptions*) {
  if (text == nullptr) return;
  try {
    freeMemory(const_cast<char*>(text));
  } catch (const FatalErrorSignal&) {
    // As in defaultReleaseFile.
  }
}

std::uint32_t defaultGetFileTimes(const SourceFile* file, std::uint32_t, std::uint32_t,
                                  std::uint64_t* firstTime, std::uint64_t* secondTime) {
  CompilerBase* compiler = getCurrentCompiler();
  if (compiler == nullptr) return 0;
  return guardCallback<std::uint32_t>(compiler, 0, [&]() -> std::uint32_t {
    SourceLocation none;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // The times arrive as 32-bit words and are widened below. The outputs are written only after
    // success, so on failure the caller's variables keep their values; either output pointer may
    // be null.
    if (!currentFileSystem(compiler)->getFileTimes(file ? file->fileName : nullptr, &none, &first,
                                                   &second))
      return 0;
    if (firstTime) *firstTime = first;
    if (secondTime) *secondTime = second;
    return 1;
  });
}

// openFile and releaseFile belong together: the release function frees blocks in the layout that
// defaultOpenFile allocates, so a replacement for one needs a matching other.
void fillDefaultCallbacks(CompileCallbacks* callbacks) {
  callbacks->openFile = &defaultOpenFile;
  callbacks->releaseFile = &defaultReleaseFile;
  callbacks->locateFile = &defaultLocateFile;
  callbacks->queryPath = &defaultQueryPath;
  callbacks->freeString = &defaultFreeString;
  callbacks->getFileTimes = &defaultGetFileTimes;
}

}  // namespace vorna
