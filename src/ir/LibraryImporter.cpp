// The walk over a module's functions that reads library bodies in place of declarations.
#include "ir/LibraryImporter.h"

#include "ir/IrBitStream.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/SerializedLibrary.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"

namespace vorna {

LibraryImporter::LibraryImporter(IrModule* module) : module_(module) {
  checkInternal(module != nullptr);
}

LibraryImporter::~LibraryImporter() = default;

void LibraryImporter::importLibrary(const SerializedLibrary& library) {
  // Functions read from the library, by id.
  Set<std::uint32_t> imported;
  IrFunction* function = module_->getFirstFunction();
  while (function != nullptr) {
    // Taken first, because the declaration leaves the list.
    IrFunction* next = function->getNext();
    LibraryIndexEntry entry{};
    if (imported.count(function->getId()) != 0 || function->getBlockCount() != 0 ||
        !function->hasName() || library.getFunctionCount() == 0 ||
        !library.findFunction(function->getName(), entry)) {
      function = next;
      continue;
    }

    IrFunction* body = nullptr;
    {
      IrBitStream stream(entry.stream, entry.streamSize, getIndexBitWidth());
      UniquePtr<IrReader> reader = createReader(stream);
      checkInternal(reader != nullptr);
      body = dyn_cast<IrFunction>(reader->readValue(module_, false));
      checkInternal(body != nullptr && body->getBlockCount() != 0);
    }

    function->replaceAllUsesWith(body);
    module_->removeFunction(function);
    destroyObject(function);
    imported.insert(body->getId());

    // The body and the functions its calls declared were appended at the end of the list;
    // when the declaration was the last function they must still be walked.
    if (next == nullptr) next = body->getNext();
    function = next;
  }
}

}  // namespace vorna
