// Collection of delivered diagnostics into the compile output.
#include "driver/OutputDiagnosticCollector.h"

#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "driver/CompilerBase.h"

namespace vorna {

OutputDiagnosticCollector::~OutputDiagnosticCollector() {
  for (InlineByteVector* message : messages_) destroyObject(message);
}

namespace {
template <typename VectorType>
void reserveForOneMore(VectorType& vector) {
  if (vector.size() == vector.capacity()) vector.reserve(vector.empty() ? 8 : vector.capacity() * 2);
}
}  // namespace

std::uint32_t OutputDiagnosticCollector::handleDiagnostic(SeverityClass severity,
                                                          std::uint32_t number, const char* text,
                                                          const DiagnosticRecord* record) {
  SourceLocation location = record ? record->getLocation() : SourceLocation();
  DiagnosticLocationResolver* resolver = record ? record->getSourceManager() : nullptr;
  if (location.isValid() && resolver != nullptr && resolver->isInLibraryText(location))
    location = SourceLocation();
  const DiagnosticLocation* position = compiler_->makeDiagnosticLocation(location);

  // Room in both vectors first, so that a copied text is never left unowned. The room
  // doubles, so a program with many diagnostics is not copied again for each one.
  reserveForOneMore(messages_);
  reserveForOneMore(diagnostics_);
  UniquePtr<InlineByteVector> copy = makeUnique<InlineByteVector>();
  if (text == nullptr) text = "";
  copy->append(text, text + std::strlen(text) + 1);
  OutputDiagnostic diagnostic;
  diagnostic.level = compiler_->mapSeverityToLevel(severity);
  diagnostic.code = number;
  diagnostic.location = position;
  diagnostic.message = copy->data();
  messages_.push_back(copy.release());
  diagnostics_.push_back(diagnostic);
  return 0;
}

}  // namespace vorna
