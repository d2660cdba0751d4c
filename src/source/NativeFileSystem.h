// NativeFileSystem: the loader behind the default file callbacks, over the host's files.
#pragma once

#include "source/IncludeLoader.h"
#include "support/Memory.h"

namespace vorna {

// Reads exactly the files it is named or finds through the paths it is given; it never
// looks anywhere else. Names are used as they are, relative to the working directory.
class NativeFileSystem : public IncludeLoader {
public:
  bool canWrite() override { return true; }
  // Missing files give "file could not be found" ("no such file exists" for a name that
  // starts with a separator).
  char* readFile(const char* name, const SourceLocation* location, std::uint32_t* size,
                 const char** error) override;
  // Tries the including directory, then each search path, joined with the name; a name
  // that starts with '/' or '\' is tried only as it is.
  char* findFile(const char* name, const PathList* paths, StringRef directory,
                 const SourceLocation* location, const char** error) override;
  // The name as given (the path as found).
  char* getDisplayPath(const char* name, const SourceLocation* location) override;
  // The file's status-change and modification times in seconds.
  bool getFileTimes(const char* name, const SourceLocation* location, std::uint32_t* firstTime,
                    std::uint32_t* secondTime) override;
  // Writes nothing: the compiler's only output goes to the compile output.
  bool writeFile(const char* name, const char* data, std::uint32_t size, std::uint32_t flags,
                 const char** error) override;
};

UniquePtr<NativeFileSystem> createNativeFileSystem();

}  // namespace vorna
