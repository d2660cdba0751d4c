// The loader interface's shared loading step, the include directory list and path parts.
#include "source/IncludeLoader.h"

#include <cstring>
#include <memory>

#include "diagnostics/FileErrorTexts.h"
#include "source/MemoryBuffer.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

struct FreeText {
  void operator()(char* text) const { freeMemory(text); }
};
// A text a loader handed out, returned on every way out.
using OwnedText = std::unique_ptr<char, FreeText>;

// Room the list's arena reserves per expected path.
constexpr std::uint32_t BYTES_PER_PATH = 32;

}  // namespace

IncludeLoader::~IncludeLoader() = default;

MemoryBuffer* IncludeLoader::loadBuffer(const char* name, const SourceLocation* location,
                                        const char** error, DiagnosticEngine* engine) {
  std::uint32_t size = 0;
  OwnedText data(readFile(name, location, &size, error));
  if (!data) return nullptr;
  // The buffer keeps a copy of the display path; this one always goes back.
  OwnedText display(getDisplayPath(name, location));
  std::uint32_t firstTime = 0;
  std::uint32_t secondTime = 0;
  if (!getFileTimes(name, location, &firstTime, &secondTime)) {
    if (error) *error = getFileErrorText(FileErrorText::FILE_TIME_NOT_RETRIEVED);
    return nullptr;
  }
  return MemoryBuffer::create(data.release(), size, name, true, display.get(), firstTime,
                              secondTime, engine);
}

PathList::PathList(std::uint32_t capacity) : arena_(BYTES_PER_PATH * capacity) {
  reserve(capacity);
}

PathList::~PathList() {
  if (paths_) freeMemory(paths_);
}

void PathList::reserve(std::uint32_t count) {
  if (count <= capacity_) return;
  std::uint64_t newCapacity = capacity_ ? capacity_ : 1;
  while (newCapacity < count) newCapacity *= 2;
  if (newCapacity > 0xFFFFFFFFu) newCapacity = 0xFFFFFFFFu;
  const char** paths = static_cast<const char**>(
      vorna::allocate(static_cast<std::size_t>(newCapacity) * sizeof(const char*)));
  if (count_) std::memcpy(paths, paths_, count_ * sizeof(const char*));
  if (paths_) freeMemory(paths_);
  paths_ = paths;
  capacity_ = static_cast<std::uint32_t>(newCapacity);
}

void* PathList::allocate(std::size_t size) {
  reserve(count_ + 1);
  return arena_.allocate(size);
}

const char* PathList::addDirectory(const char* path) {
  checkInternal(count_ < 0xFFFFFFFFu);
  std::size_t length = path ? std::strlen(path) : 0;
  // Room for the separator that may be appended and the NUL.
  char* copy = static_cast<char*>(allocate(length + 2));
  if (length) std::memcpy(copy, path, length);
  // An empty path has no last character to look at; it stays empty rather than
  // becoming the root directory.
  if (length && !isSeparator(path[length - 1])) copy[length++] = '/';
  copy[length] = '\0';
  paths_[count_++] = copy;
  return copy;
}

StringRef getDirectoryPart(const char* path) {
  if (path == nullptr) return StringRef();
  std::uint32_t length = static_cast<std::uint32_t>(std::strlen(path));
  if (length > 1 && isSeparator(path[length - 1])) return StringRef(path, length);
  for (std::uint32_t i = length; i > 1; --i)
    if (isSeparator(path[i - 1])) return StringRef(path, i);
  return StringRef("./", 2);
}

}  // namespace vorna
