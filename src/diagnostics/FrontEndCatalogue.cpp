// The front-end catalogue's table and its default suppressions.
#include "diagnostics/FrontEndCatalogue.h"

#include <initializer_list>

#include "diagnostics/DiagnosticEngine.h"

namespace vorna {

namespace {
// Turns the front-end message list into a constant table for the table-driven base class, and puts
// three public numbers into the engine's suppressed set.
constexpr CatalogueEntry FRONTEND_ENTRIES[] = {
#define FRONTEND_DIAG(NAME, INDEX, NUMBER, KIND, ENGLISH, JAPANESE) \
  {INDEX, NUMBER, DiagnosticKind::KIND, ENGLISH, JAPANESE},
#include "diagnostics/FrontEndCatalogue.def"
};
constexpr std::uint32_t FRONTEND_ENTRY_COUNT =
    sizeof(FRONTEND_ENTRIES) / sizeof(FRONTEND_ENTRIES[0]);
// The ids use INDEX unchanged, so the list itself must count from 1.
static_assert(hasConsecutiveIndexes(FRONTEND_ENTRIES, FRONTEND_ENTRY_COUNT, 1));
}  // namespace

FrontEndCatalogue::FrontEndCatalogue()
    : TableCatalogue(FRONTEND_CATALOGUE, FRONTEND_ENTRIES, FRONTEND_ENTRY_COUNT) {}

void FrontEndCatalogue::registerDefaults(DiagnosticEngine& engine) {
  DiagnosticOverrides* overrides = engine.getOverrides();
  // A record must be installed with setOverrides before this call.
  checkInternal(overrides != nullptr);
  // The set holds public numbers, not ids, hence the conversion. The additions are visible to
  // every holder of the shared record.
  for (DiagnosticId id :
       {diag::frontend::MACRO_NOT_USED, diag::frontend::IMPLICIT_CAST_KEEPING_COMPONENTS,
        diag::frontend::NO_NEWLINE_AT_END_OF_FILE})
    overrides->addSuppressed(getDiagnosticNumber(id));
}

UniquePtr<FrontEndCatalogue> createFrontEndCatalogue() { return makeUnique<FrontEndCatalogue>(); }

}  // namespace vorna
