// The back-end catalogue's table and its default suppression.
#include "diagnostics/BackendCatalogue.h"

#include "diagnostics/DiagnosticEngine.h"

namespace vorna {

namespace {
// The table's rows count from 0; their ids from 1.
constexpr CatalogueEntry BACKEND_ENTRIES[] = {
#define BACKEND_DIAG(NAME, INDEX, NUMBER, KIND, ENGLISH, JAPANESE) \
  {(INDEX) + 1, NUMBER, DiagnosticKind::KIND, ENGLISH, JAPANESE},
#include "diagnostics/BackendCatalogue.def"
};
constexpr std::uint32_t BACKEND_ENTRY_COUNT = sizeof(BACKEND_ENTRIES) / sizeof(BACKEND_ENTRIES[0]);
static_assert(hasConsecutiveIndexes(BACKEND_ENTRIES, BACKEND_ENTRY_COUNT, 1));

// A number no entry of this catalogue carries; it stays silent in every compile.
constexpr std::uint32_t DEFAULT_SUPPRESSED_NUMBER = 7201;
}  // namespace

BackEndCatalogue::BackEndCatalogue()
    : TableCatalogue(BACKEND_CATALOGUE, BACKEND_ENTRIES, BACKEND_ENTRY_COUNT) {}

void BackEndCatalogue::registerDefaults(DiagnosticEngine& engine) {
  DiagnosticOverrides* overrides = engine.getOverrides();
  checkInternal(overrides != nullptr);
  overrides->addSuppressed(DEFAULT_SUPPRESSED_NUMBER);
}

UniquePtr<BackEndCatalogue> createBackEndCatalogue() { return makeUnique<BackEndCatalogue>(); }

}  // namespace vorna
