// Library import: gives every body-less function of a module whose name a serialized
// library holds the body read from that library.
#pragma once

#include <cstdint>

#include "ir/IrReader.h"
#include "support/Memory.h"

namespace vorna {

class IrBitStream;
class IrModule;
class SerializedLibrary;

// A derived importer chooses how streams are read: the reader class and its flags, and the
// width of reference indices.
class LibraryImporter {
public:
  explicit LibraryImporter(IrModule* module);
  virtual ~LibraryImporter();
  LibraryImporter(const LibraryImporter&) = delete;
  LibraryImporter& operator=(const LibraryImporter&) = delete;

  // A new reader over the stream, owned by the caller.
  virtual UniquePtr<IrReader> createReader(IrBitStream& stream) = 0;
  virtual std::uint32_t getIndexBitWidth() const = 0;

  // Replaces each declaration (a named function without blocks) that the library holds by
  // the function read from the library, and points every use of it at that function.
  // Declarations the library does not hold are left as they are.
  void importLibrary(const SerializedLibrary& library);

  IrModule* getModule() const { return module_; }

private:
  IrModule* module_;
};

}  // namespace vorna
