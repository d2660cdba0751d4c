// The capturing diagnostic consumer of the tests.
#include "support/CapturingConsumer.h"

namespace vorna::testing {

// Stores what a diagnostic engine delivers and prints it as text. Without a record, as with null
// text, the entry keeps the defaults set at the start; the answer is the value last given to
// setResult.
std::uint32_t CapturingConsumer::handleDiagnostic(SeverityClass severity, std::uint32_t number,
                                                  const char* text,
                                                  const DiagnosticRecord* record) {
  CapturedDiagnostic captured{severity, number, text ? text : "", SourceLocation(), false, {},
                              false};
  if (record != nullptr) {
    captured.location = record->getLocation();
    captured.hasSourceManager = record->getSourceManager() != nullptr;
    // The ranges are copied, so the entry does not depend on the record after the call.
    captured.ranges.assign(record->getRanges().begin(), record->getRanges().end());
    captured.flag = record->getFlag();
  }
  diagnostics_.push_back(std::move(captured));
  return result_;
}

const char* CapturingConsumer::levelName(SeverityClass severity) {
  switch (severity) {
  case SeverityClass::IGNORED:
    return "ignored";
  case SeverityClass::NOTE:
    return "note";
  case SeverityClass::WARNING:
    return "warning";
  case SeverityClass::ERROR:
    return "error";
  }
  return "unknown";
}

// Lines follow the order of delivery, and with nothing captured the result is empty.
std::string CapturingConsumer::lines() const {
  std::string out;
  for (const CapturedDiagnostic& d : diagnostics_) {
    out += levelName(d.severity);
    out += ' ';
    out += std::to_string(d.number);
    out += ' ';
    out += d.text;
    out += '\n';
  }
  return out;
}

}  // namespace vorna::testing
