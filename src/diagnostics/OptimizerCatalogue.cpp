// The optimiser catalogue's table.
#include "diagnostics/OptimizerCatalogue.h"

namespace vorna {

namespace {
// The table's rows count from 0; their ids from 1.
constexpr CatalogueEntry OPTIMIZER_ENTRIES[] = {
#define OPTIMIZER_DIAG(NAME, INDEX, NUMBER, KIND, ENGLISH, JAPANESE) \
  {(INDEX) + 1, NUMBER, DiagnosticKind::KIND, ENGLISH, JAPANESE},
#include "diagnostics/OptimizerCatalogue.def"
};
constexpr std::uint32_t OPTIMIZER_ENTRY_COUNT =
    sizeof(OPTIMIZER_ENTRIES) / sizeof(OPTIMIZER_ENTRIES[0]);
// The 1 added in each row matches the 1 added when the named ids are made: INDEX 0 gives id
// 0x400001, whose low 22 bits are 1. Change both together, or a name would no longer lead to its
// row.
static_assert(hasConsecutiveIndexes(OPTIMIZER_ENTRIES, OPTIMIZER_ENTRY_COUNT, 1));
}  // namespace

OptimizerCatalogue::OptimizerCatalogue()
    : TableCatalogue(OPTIMIZER_CATALOGUE, OPTIMIZER_ENTRIES, OPTIMIZER_ENTRY_COUNT) {}

UniquePtr<OptimizerCatalogue> createOptimizerCatalogue() {
  return makeUnique<OptimizerCatalogue>();
}

}  // namespace vorna
