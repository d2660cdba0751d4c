// The host-file loader: reads, finds and dates files by the names and paths it is given.
#include "source/NativeFileSystem.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/FileErrorTexts.h"
#include "support/InlineVector.h"

namespace vorna {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

void setError(const char** error, FileErrorText text) {
  if (error) *error = getFileErrorText(text);
}

// Names that start with a separator are not looked up anywhere, so their absence has a
// text of its own.
FileErrorText notFoundText(const char* name) {
  return name && isSeparator(name[0]) ? FileErrorText::NO_SUCH_FILE_EXISTS
                                      : FileErrorText::FILE_COULD_NOT_BE_FOUND;
}

FileErrorText openErrorText(int code, const char* name) {
  switch (code) {
  case ENOENT:
  case ENOTDIR:
    return notFoundText(name);
  case EACCES:
  case EPERM:
    return FileErrorText::PERMISSION_DENIED;
  case ENAMETOOLONG:
    return FileErrorText::FILE_NAME_TOO_LONG;
  case EMFILE:
  case ENFILE:
    return FileErrorText::TOO_MANY_OPEN_FILES;
  case EBUSY:
    return FileErrorText::DEVICE_OR_RESOURCE_BUSY;
  default:
    return FileErrorText::ERROR_WHILE_READING_FILE;
  }
}

// Whether a name denotes something that can be opened as a file (not a directory).
bool isFile(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

char* copyText(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(allocate(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Closes the descriptor and frees the block on every way out, a fatal error included.
class ReadState {
public:
  explicit ReadState(int descriptor) : descriptor_(descriptor) {}
  ~ReadState() {
    ::close(descriptor_);
    if (block_) freeMemory(block_);
  }
  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;

  int descriptor() const { return descriptor_; }
  char* release() {
    char* block = block_;
    block_ = nullptr;
    return block;
  }

  char* block_ = nullptr;

private:
  int descriptor_;
};

// Texts are sized by u32 words, the NUL included.
constexpr std::size_t LARGEST_TEXT = 0xFFFFFFFEu;
// The first read size for files whose size the host cannot tell (pipes, devices).
constexpr std::size_t UNSIZED_READ = 4096;

}  // namespace

char* NativeFileSystem::readFile(const char* name, const SourceLocation*, std::uint32_t* size,
                                 const char** error) {
  if (size) *size = 0;
  if (name == nullptr || name[0] == '\0') {
    setError(error, FileErrorText::FILE_COULD_NOT_BE_FOUND);
    return nullptr;
  }
  int descriptor = ::open(name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    setError(error, openErrorText(errno, name));
    return nullptr;
  }
  ReadState state(descriptor);

  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    setError(error, FileErrorText::COULD_NOT_DETERMINE_FILE_SIZE);
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) {
    setError(error, notFoundText(name));
    return nullptr;
  }
  std::size_t capacity = UNSIZED_READ;
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    if (static_cast<std::uint64_t>(status.st_size) > LARGEST_TEXT) {
      setError(error, FileErrorText::COULD_NOT_DETERMINE_FILE_SIZE);
      return nullptr;
    }
    // One more byte than the size, so that the end shows without growing.
    capacity = static_cast<std::size_t>(status.st_size) + 2;
  }

  state.block_ = static_cast<char*>(allocate(capacity));
  std::size_t length = 0;
  for (;;) {
    if (length + 1 == capacity) {
      // The file is longer than it said, or has no size: grow and go on reading.
      if (capacity > LARGEST_TEXT / 2) {
        setError(error, FileErrorText::ERROR_WHILE_READING_FILE);
        return nullptr;
      }
      char* larger = static_cast<char*>(allocate(capacity * 2));
      std::memcpy(larger, state.block_, length);
      freeMemory(state.block_);
      state.block_ = larger;
      capacity *= 2;
    }
    ssize_t count = ::read(descriptor, state.block_ + length, capacity - 1 - length);
    if (count < 0) {
      if (errno == EINTR) continue;
      setError(error, FileErrorText::ERROR_WHILE_READING_FILE);
      return nullptr;
    }
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  state.block_[length] = '\0';
  if (size) *size = static_cast<std::uint32_t>(length);
  return state.release();
}

char* NativeFileSystem::findFile(const char* name, const PathList* paths, StringRef directory,
                                 const SourceLocation*, const char** error) {
  if (name == nullptr || name[0] == '\0') {
    setError(error, FileErrorText::FILE_COULD_NOT_BE_FOUND);
    return nullptr;
  }
  if (isSeparator(name[0])) {
    if (isFile(name)) return copyText(name, std::strlen(name));
    setError(error, FileErrorText::NO_SUCH_FILE_EXISTS);
    return nullptr;
  }

  const std::size_t nameLength = std::strlen(name);
  InlineByteVector candidate;
  // Every path already ends in its separator, so the name is appended as it is.
  auto tryPath = [&](const char* path, std::size_t pathLength) -> char* {
    candidate.clear();
    candidate.append(path, path + pathLength);
    candidate.append(name, name + nameLength + 1);
    if (!isFile(candidate.data())) return nullptr;
    return copyText(candidate.data(), candidate.size() - 1);
  };
  if (!directory.empty())
    if (char* found = tryPath(directory.data(), directory.size())) return found;
  if (paths)
    for (const char* path : *paths)
      if (char* found = tryPath(path, std::strlen(path))) return found;
  setError(error, FileErrorText::FILE_COULD_NOT_BE_FOUND);
  return nullptr;
}

char* NativeFileSystem::getDisplayPath(const char* name, const SourceLocation*) {
  if (name == nullptr) return nullptr;
  return copyText(name, std::strlen(name));
}

bool NativeFileSystem::getFileTimes(const char* name, const SourceLocation*,
                                    std::uint32_t* firstTime, std::uint32_t* secondTime) {
  struct stat status;
  if (name == nullptr || ::stat(name, &status) != 0) return false;
  if (firstTime) *firstTime = static_cast<std::uint32_t>(status.st_ctime);
  if (secondTime) *secondTime = static_cast<std::uint32_t>(status.st_mtime);
  return true;
}

bool NativeFileSystem::writeFile(const char*, const char*, std::uint32_t, std::uint32_t,
                                 const char**) {
  return false;
}

UniquePtr<NativeFileSystem> createNativeFileSystem() { return makeUnique<NativeFileSystem>(); }

}  // namespace vorna
