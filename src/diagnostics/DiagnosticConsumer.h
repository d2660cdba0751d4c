// Receivers of delivered diagnostics, and the multiplexer that hands one diagnostic to
// several of them.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticIds.h"
#include "support/Containers.h"
#include "support/Memory.h"

namespace vorna {

class DiagnosticRecord;

class DiagnosticConsumer {
public:
  virtual ~DiagnosticConsumer() = default;

  // Called under the engine's lock with the formatted text, which lives only for the
  // call; a consumer must not report through the same engine.
  virtual std::uint32_t handleDiagnostic(SeverityClass severity, std::uint32_t number,
                                         const char* text, const DiagnosticRecord* record) = 0;
};

// Forwards every diagnostic to its consumers in the order they were added; it owns none.
class DiagnosticMultiplexer : public DiagnosticConsumer {
public:
  static UniquePtr<DiagnosticMultiplexer> create();

  // A null consumer is ignored.
  void addConsumer(DiagnosticConsumer* consumer);

  // The last consumer's result, 0 without consumers.
  std::uint32_t handleDiagnostic(SeverityClass severity, std::uint32_t number, const char* text,
                                 const DiagnosticRecord* record) override;

private:
  Vector<DiagnosticConsumer*> consumers_;
};

}  // namespace vorna
