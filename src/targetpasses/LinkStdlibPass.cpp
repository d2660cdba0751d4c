// "kest link stdlib" and the importer that reads the library with the target's reader.
#include "targetpasses/LinkStdlibPass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/TargetIrReader.h"

namespace vorna {

// Completes a module from a serialized library, then reports each named function that still has no
// blocks. The pass builds its importer on the stack for one run, and the importer supplies the
// reader made for each bit stream. The check has to follow the import, because until then library
// functions may be mere declarations.
UniquePtr<IrReader> TargetLibraryImporter::createReader(IrBitStream& stream) {
  return UniquePtr<IrReader>(makeObject<TargetIrReader>(stream, readerWord_));
}

PassRef createLinkStdlibPass(const SerializedLibrary& libraryImage, DiagnosticEngine* diagnostics) {
  checkInternal(diagnostics != nullptr);
  return PassRef(makeObject<LinkStdlibPass>(libraryImage, diagnostics));
}

void LinkStdlibPass::getAnalysisUsage(AnalysisUsage& usage) const { usage.setPreservesAll(); }

bool LinkStdlibPass::runOnModule(IrModule& module) {
  {
    TargetLibraryImporter importer(&module);
    importer.importLibrary(libraryImage_);
  }
  bool linked = true;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    // No blocks means a prototype. Nameless functions are passed over and do not make the run
    // fail.
    if (function->getBlockCount() != 0 || !function->hasName()) continue;
    SourceLocation location = function->getLocation();
    // Functions made without a place in the source are reported without one.
    DiagnosticBuilder report =
        location.isValid()
            ? DiagnosticBuilder::startAt(*diagnostics_, location,
                                         diag::backend::CALL_TO_PROTOTYPE_WITHOUT_BODY)
            : DiagnosticBuilder::start(*diagnostics_, diag::backend::CALL_TO_PROTOTYPE_WITHOUT_BODY);
    if (location.isValid()) report.addTokenRangeAt(location);
    report.addString(function->getName());
    report.emit();
    // The walk goes on after an error: two named prototypes give two messages and one false
    // result.
    linked = false;
  }
  return linked;
}

}  // namespace vorna
