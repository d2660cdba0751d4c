// The catalogue interface's default and the table-driven catalogue base.
#include "diagnostics/DiagnosticCatalogue.h"

#include "support/FatalError.h"
#include "support/MessageLanguage.h"

namespace vorna {

// Answers a diagnostic id's number, default kind and text from one constant table. The three
// queries share getEntry, which subtracts the first row's index from the id's index and treats a
// result outside the table as fatal. The text is then picked by the current message language.
void DiagnosticCatalogue::registerDefaults(DiagnosticEngine&) {}

const char* selectMessageText(const char* english, const char* japanese) {
  switch (getMessageLanguage()) {
  case MESSAGE_LANGUAGE_ENGLISH:
    return english;
  case MESSAGE_LANGUAGE_JAPANESE:
    return japanese;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

DiagnosticId TableCatalogue::getFirstId() const {
  return makeDiagnosticId(catalogueNumber_, entries_[0].index);
}

const CatalogueEntry& TableCatalogue::getEntry(DiagnosticId id) const {
  // Unsigned wrap-around sends indexes below the first row out of range as well.
  std::uint32_t row = getDiagnosticIndex(id) - entries_[0].index;
  // In a table that starts at 1, index 0 gives row 4294967295, so this single test covers both
  // ends.
  if (row >= count_) raiseFatalError(FATAL_INTERNAL_ERROR);
  return entries_[row];
}

std::uint32_t TableCatalogue::getDiagnosticNumber(DiagnosticId id) const {
  return getEntry(id).number;
}

DiagnosticKind TableCatalogue::getDefaultKind(DiagnosticId id) const { return getEntry(id).kind; }

const char* TableCatalogue::getMessageText(DiagnosticId id) const {
  const CatalogueEntry& entry = getEntry(id);
  return selectMessageText(entry.english, entry.japanese);
}

}  // namespace vorna
