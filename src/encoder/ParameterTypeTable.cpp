// The parameter type table, generated from its construction rule at compile time.
#include "encoder/ParameterTypeTable.h"

#include <array>

#include "support/FatalError.h"

namespace vorna {

namespace {

// Builds a table from type code to class, shape and base type, and answers lookups in both
// directions. Going from a code to its row is a checked index; going from a description to a code
// is a linear search that gives the unknown code when nothing fits. The row and column lookups of
// a matrix combine the two: they read the matrix's row, then search for the vector. The
// query-format functions stand apart and translate mask bits into base type codes.
constexpr std::array<ParameterTypeTable::Row, PARAMETER_TYPE_COUNT> makeTable() {
  std::array<ParameterTypeTable::Row, PARAMETER_TYPE_COUNT> table{};
  for (std::int32_t base = 0; base < 10; ++base) {
    // Vectors fill codes 0 to 39, four per base type. With base 1 (half) and 3 columns the code is
    // 4 + 3 - 1 = 6 and the base type is 4.
    for (std::int32_t columns = 1; columns <= 4; ++columns)
      table[4 * base + columns - 1] = {PARAMETER_CLASS_VECTOR, columns, 1, 4 * base};
    // Matrices take 16 codes per base type, rows before columns. Half with 3 rows and 4 columns is
    // 40 + 16 + 8 + 3 = 67.
    for (std::int32_t rows = 1; rows <= 4; ++rows)
      for (std::int32_t columns = 1; columns <= 4; ++columns)
        table[PARAMETER_TYPE_FIRST_MATRIX + 16 * base + 4 * (rows - 1) + columns - 1] = {
            PARAMETER_CLASS_MATRIX, columns, rows, 4 * base};
  }
  // A sampler is its own base type, so a search by base type can tell the samplers apart although
  // they share class and shape.
  for (std::int32_t code = PARAMETER_TYPE_FIRST_SAMPLER; code < 230; ++code)
    table[code] = {PARAMETER_CLASS_SAMPLER, 1, 1, code};
  table[PARAMETER_TYPE_ARRAY] = {PARAMETER_CLASS_ARRAY, 1, 1, PARAMETER_TYPE_ARRAY};
  table[PARAMETER_TYPE_STRUCT] = {PARAMETER_CLASS_STRUCT, 1, 1, PARAMETER_TYPE_STRUCT};
  table[PARAMETER_TYPE_UNIFORM_BLOCK] = {PARAMETER_CLASS_UNIFORM_BLOCK, 1, 1,
                                         PARAMETER_TYPE_UNIFORM_BLOCK};
  table[PARAMETER_TYPE_UNKNOWN] = {PARAMETER_CLASS_UNKNOWN, 0, 0, PARAMETER_TYPE_UNKNOWN};
  return table;
}

constexpr std::array<ParameterTypeTable::Row, PARAMETER_TYPE_COUNT> TYPE_TABLE = makeTable();

// One entry per bit of a query-format mask.
constexpr std::uint32_t QUERY_FORMAT_BASE_TYPES[8] = {
    PARAMETER_FLOAT, PARAMETER_HALF,           PARAMETER_CHAR, PARAMETER_UNSIGNED_CHAR,
    PARAMETER_SHORT, PARAMETER_UNSIGNED_SHORT, PARAMETER_INT,  PARAMETER_UNSIGNED_INT};

std::uint32_t findVectorOfWidth(std::uint32_t matrixCode, std::int32_t width) {
  const std::int32_t wantedClass = width > 1 ? PARAMETER_CLASS_VECTOR : PARAMETER_CLASS_SCALAR;
  return ParameterTypeTable::find(ParameterTypeTable::getBaseType(matrixCode), wantedClass, width,
                                  1);
}

}  // namespace

const ParameterTypeTable::Row& ParameterTypeTable::getRow(std::uint32_t code) {
  checkInternal(code < PARAMETER_TYPE_COUNT);
  return TYPE_TABLE[code];
}

std::uint32_t ParameterTypeTable::find(std::int32_t baseType, std::int32_t parameterClass,
                                       std::int32_t columns, std::int32_t rows) {
  // The unknown row is what a failed search gives, never what it finds.
  for (std::uint32_t code = 0; code < PARAMETER_TYPE_UNKNOWN; ++code) {
    const Row& row = TYPE_TABLE[code];
    if (row.parameterClass == parameterClass && row.columns == columns && row.rows == rows &&
        row.baseType == baseType)
      return code;
  }
  return PARAMETER_TYPE_UNKNOWN;
}

std::uint32_t ParameterTypeTable::getColumnVectorType(std::uint32_t matrixCode) {
  // A column has one component per row. Code 49 is float with 3 rows and 2 columns, so its column
  // type is code 2, and its row type below is code 1.
  return findVectorOfWidth(matrixCode, getRows(matrixCode));
}

std::uint32_t ParameterTypeTable::getRowVectorType(std::uint32_t matrixCode) {
  return findVectorOfWidth(matrixCode, getColumns(matrixCode));
}

std::uint32_t countComponentMaskBits(std::uint32_t mask) {
  std::uint32_t count = 0;
  // Higher bits are ignored: mask 0x105 counts 2, for bits 0 and 2.
  for (std::uint32_t bit = 0; bit < 8; ++bit) count += (mask >> bit) & 1;
  return count;
}

std::uint32_t getComponentBaseType(std::uint32_t mask, std::uint32_t n) {
  for (std::uint32_t bit = 0; bit < 8; ++bit) {
    // Clear bits do not use up n. With mask 0x05 and n = 1, bit 0 lowers n to 0, bit 1 is skipped
    // and bit 2 gives PARAMETER_CHAR.
    if (((mask >> bit) & 1) == 0) continue;
    if (n == 0) return QUERY_FORMAT_BASE_TYPES[bit];
    --n;
  }
  return PARAMETER_TYPE_UNKNOWN;
}

}  // namespace vorna
