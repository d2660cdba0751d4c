// A diagnostic consumer for tests: records every delivered diagnostic and prints them as
// "level number text" lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticConsumer.h"
#include "diagnostics/DiagnosticEngine.h"

namespace vorna::testing {

struct CapturedDiagnostic {
  SeverityClass severity;
  std::uint32_t number;
  std::string text;
  SourceLocation location;  // invalid for a diagnostic without location
  bool hasSourceManager;
  std::vector<SourceRange> ranges;
  bool flag;  // the record flag
};

class CapturingConsumer : public DiagnosticConsumer {
public:
  std::uint32_t handleDiagnostic(SeverityClass severity, std::uint32_t number, const char* text,
                                 const DiagnosticRecord* record) override;

  const std::vector<CapturedDiagnostic>& diagnostics() const { return diagnostics_; }
  std::size_t size() const { return diagnostics_.size(); }
  const CapturedDiagnostic& operator[](std::size_t i) const { return diagnostics_[i]; }
  void clear() { diagnostics_.clear(); }

  // One line per diagnostic, each ending in a line feed: "error 3103 FOO macro redefinition".
  std::string lines() const;
  static const char* levelName(SeverityClass severity);

  // What handleDiagnostic answers.
  void setResult(std::uint32_t result) { result_ = result; }

private:
  std::vector<CapturedDiagnostic> diagnostics_;
  std::uint32_t result_ = 0;
};

}  // namespace vorna::testing
