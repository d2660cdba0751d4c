// The diagnostic multiplexer.
#include "diagnostics/DiagnosticConsumer.h"

namespace vorna {

// Passes one diagnostic to a list of consumers in turn. Null pointers are dropped when added, so
// the forwarding loop needs no test, and each result replaces the one before it.
UniquePtr<DiagnosticMultiplexer> DiagnosticMultiplexer::create() {
  return makeUnique<DiagnosticMultiplexer>();
}

void DiagnosticMultiplexer::addConsumer(DiagnosticConsumer* consumer) {
  if (consumer != nullptr) consumers_.push_back(consumer);
}

std::uint32_t DiagnosticMultiplexer::handleDiagnostic(SeverityClass severity, std::uint32_t number,
                                                      const char* text,
                                                      const DiagnosticRecord* record) {
  std::uint32_t result = 0;
  for (DiagnosticConsumer* consumer : consumers_)
    result = consumer->handleDiagnostic(severity, number, text, record);
  return result;
}

}  // namespace vorna
