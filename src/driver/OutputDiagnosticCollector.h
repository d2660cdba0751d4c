// The consumer that turns each delivered diagnostic into an OutputDiagnostic of the
// compile output.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticConsumer.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "vorna/vorna.h"

namespace vorna {

class CompilerBase;

class OutputDiagnosticCollector final : public DiagnosticConsumer {
public:
  explicit OutputDiagnosticCollector(CompilerBase* compiler) : compiler_(compiler) {}
  ~OutputDiagnosticCollector() override;
  OutputDiagnosticCollector(const OutputDiagnosticCollector&) = delete;
  OutputDiagnosticCollector& operator=(const OutputDiagnosticCollector&) = delete;

  // Diagnostics in library texts (the pseudo-files and system includes) lose their
  // location: the client cannot open those texts.
  std::uint32_t handleDiagnostic(SeverityClass severity, std::uint32_t number, const char* text,
                                 const DiagnosticRecord* record) override;

  std::uint32_t getCount() const { return static_cast<std::uint32_t>(diagnostics_.size()); }
  // Null when there are none; valid until the next diagnostic arrives.
  const OutputDiagnostic* getDiagnostics() const {
    return diagnostics_.empty() ? nullptr : diagnostics_.data();
  }

private:
  Vector<OutputDiagnostic> diagnostics_;
  Vector<InlineByteVector*> messages_;
  CompilerBase* compiler_;
};

}  // namespace vorna
