// IncludeLoader: the interface behind which a compile reads its source files, with the
// list of include directories and the directory part of a path.
#pragma once

#include <cstdint>

#include "support/Memory.h"
#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

class DiagnosticEngine;
class MemoryBuffer;
class PathList;

// Every text a loader hands out is an owned block (freeMemory); every error text is a
// file-error text (getFileErrorText), never owned. The including location names the
// directive that asks for a file; its words may be 0 when there is none.
class IncludeLoader {
public:
  virtual ~IncludeLoader();

  virtual bool canWrite() = 0;
  // Reads the file and makes it a buffer; null with *error set when it cannot be read or
  // its times cannot be had.
  virtual MemoryBuffer* loadBuffer(const char* name, const SourceLocation* location,
                                   const char** error, DiagnosticEngine* engine);
  // The file's bytes followed by a NUL (not counted in *size).
  virtual char* readFile(const char* name, const SourceLocation* location, std::uint32_t* size,
                         const char** error) = 0;
  // The path under which `name` is found: first in the including file's directory (when
  // one is given), then in the search paths in order.
  virtual char* findFile(const char* name, const PathList* paths, StringRef directory,
                         const SourceLocation* location, const char** error) = 0;
  virtual char* getDisplayPath(const char* name, const SourceLocation* location) = 0;
  virtual bool getFileTimes(const char* name, const SourceLocation* location,
                            std::uint32_t* firstTime, std::uint32_t* secondTime) = 0;
  virtual bool writeFile(const char* name, const char* data, std::uint32_t size,
                         std::uint32_t flags, const char** error) = 0;
};

// The search directories of a compile, each stored with a trailing separator.
class PathList {
public:
  explicit PathList(std::uint32_t capacity = 4);
  ~PathList();
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  // Makes room for `count` paths in all.
  void reserve(std::uint32_t count);
  // A block of the list's arena, after room for one more path pointer is made.
  void* allocate(std::size_t size);
  // Stores a copy of the path with '/' appended unless it ends in '/' or '\'; an empty
  // (or null) path is stored empty, so that names under it are taken as they are.
  const char* addDirectory(const char* path);

  std::uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const char* operator[](std::uint32_t index) const { return paths_[index]; }
  const char* const* begin() const { return paths_; }
  const char* const* end() const { return paths_ + count_; }

private:
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
  const char** paths_ = nullptr;
  Arena arena_;
};

// The directory part of a path, separator included: "a/b/" for "a/b/c.cg", the path
// itself when it ends in a separator, and "./" when no separator stands after the first
// character. A null path gives the empty text.
StringRef getDirectoryPart(const char* path);

}  // namespace vorna
