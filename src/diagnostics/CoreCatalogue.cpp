// The core catalogue's table.
#include "diagnostics/CoreCatalogue.h"

namespace vorna {

namespace {
// Expands the rows of CoreCatalogue.def into a constant table and hands it to the table-driven
// base, which finds a row by subtraction; the compile-time check therefore demands indexes 0, 1, 2
// and so on.
constexpr CatalogueEntry CORE_ENTRIES[] = {
#define CORE_DIAG(NAME, INDEX, NUMBER, KIND, ENGLISH, JAPANESE) \
  {INDEX, NUMBER, DiagnosticKind::KIND, ENGLISH, JAPANESE},
#include "diagnostics/CoreCatalogue.def"
};
constexpr std::uint32_t CORE_ENTRY_COUNT = sizeof(CORE_ENTRIES) / sizeof(CORE_ENTRIES[0]);
static_assert(hasConsecutiveIndexes(CORE_ENTRIES, CORE_ENTRY_COUNT, 0));
}  // namespace

CoreCatalogue::CoreCatalogue() : TableCatalogue(CORE_CATALOGUE, CORE_ENTRIES, CORE_ENTRY_COUNT) {}

UniquePtr<CoreCatalogue> createCoreCatalogue() { return makeUnique<CoreCatalogue>(); }

}  // namespace vorna
