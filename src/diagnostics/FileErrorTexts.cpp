// The file-error text table.
#include "diagnostics/FileErrorTexts.h"

#include "diagnostics/DiagnosticCatalogue.h"
#include "support/FatalError.h"

namespace vorna {

namespace {
// Expands the file-error list into a constant table of English and Japanese texts, proves during
// compilation that every row sits at its own index, and so can answer a lookup with a bounds check
// and a plain subscript.
struct FileErrorEntry {
  std::uint32_t index;
  const char* english;
  const char* japanese;
};

constexpr FileErrorEntry FILE_ERROR_ENTRIES[] = {
#define FILE_ERROR(NAME, INDEX, ENGLISH, JAPANESE) {INDEX, ENGLISH, JAPANESE},
#include "diagnostics/FileErrorTexts.def"
};
constexpr std::uint32_t FILE_ERROR_COUNT =
    sizeof(FILE_ERROR_ENTRIES) / sizeof(FILE_ERROR_ENTRIES[0]);

// Indexes 0, 2 would fail at row 1, so a gap, a duplicate or a swapped row stops the build.
constexpr bool hasIndexOrder() {
  for (std::uint32_t i = 0; i < FILE_ERROR_COUNT; ++i)
    if (FILE_ERROR_ENTRIES[i].index != i) return false;
  return true;
}
static_assert(hasIndexOrder());
}  // namespace

const char* getFileErrorText(std::uint32_t index) {
  if (index >= FILE_ERROR_COUNT) raiseFatalError(FATAL_INTERNAL_ERROR);
  return selectMessageText(FILE_ERROR_ENTRIES[index].english, FILE_ERROR_ENTRIES[index].japanese);
}

}  // namespace vorna
