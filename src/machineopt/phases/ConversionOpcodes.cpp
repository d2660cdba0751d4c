// Conversion opcodes by source and target format, from the two tables of the core kinds.
#include "machineopt/phases/ConversionOpcodes.h"

#include "machine/BackendState.h"
#include "machine/CoreDescription.h"

namespace vorna {

namespace {

// One row per target format g; the column is the source format less the table's first format.
struct VectorRow {
  std::uint32_t g;
  std::int32_t byF[9];  // f = 3 to 11
};

struct ScalarRow {
  std::uint32_t g;
  std::int32_t byF[5];  // f = 7 to 11
};

constexpr VectorRow VECTOR_ROWS[] = {
#define VECTOR_CONVERSION(g, a, b, c, d, e, f, h, i, j) {g, {a, b, c, d, e, f, h, i, j}},
#include "machineopt/phases/ConversionOpcodes.def"
};

constexpr ScalarRow SCALAR_ROWS[] = {
#define SCALAR_CONVERSION(g, a, b, c, d, e) {g, {a, b, c, d, e}},
#include "machineopt/phases/ConversionOpcodes.def"
};

// Zero and negative entries both mean that no opcode converts the pair.
std::uint32_t asOpcode(std::int32_t entry) { return entry > 0 ? static_cast<std::uint32_t>(entry) : 0; }

}  // namespace

// Feature 27 selects the wide table. There f = 5 reads column 2, while without the feature the
// same f is below 7 and answers 0.
std::uint32_t chooseConversionOpcode(const BackendState* state, std::uint32_t f, std::uint32_t g) {
  if (hasCoreFeature(state->core, 27)) {
    if (f < 3 || f > 11) return 0;
    for (const VectorRow& row : VECTOR_ROWS)
      if (row.g == g) return asOpcode(row.byF[f - 3]);
    return 0;
  }
  if (f < 7 || f > 11) return 0;
  // Rows are found by their stored g, not by position, so their order is free.
  for (const ScalarRow& row : SCALAR_ROWS)
    if (row.g == g) return asOpcode(row.byF[f - 7]);
  return 0;
}

}  // namespace vorna
