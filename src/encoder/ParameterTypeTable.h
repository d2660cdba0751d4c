// The parameter type codes of the reflection interface: 40 vectors, 160 matrices, 30
// sampler types, array, struct, uniform block and unknown, each described by its class,
// shape and base type; and the table of sampler query formats.
#pragma once

#include <cstdint>

namespace vorna {

// The class of a parameter record.
enum ParameterClass : std::uint32_t {
  PARAMETER_CLASS_SCALAR = 0,
  PARAMETER_CLASS_VECTOR = 1,
  PARAMETER_CLASS_MATRIX = 2,
  PARAMETER_CLASS_STRUCT = 3,
  PARAMETER_CLASS_UNIFORM_BLOCK = 4,
  PARAMETER_CLASS_ARRAY = 5,
  PARAMETER_CLASS_SAMPLER = 6,
  PARAMETER_CLASS_UNKNOWN = 7,
};

// Base types are the codes of their one-component vectors.
enum ParameterBaseType : std::uint32_t {
  PARAMETER_FLOAT = 0,
  PARAMETER_HALF = 4,
  PARAMETER_FIXED = 8,
  PARAMETER_BOOL = 12,
  PARAMETER_CHAR = 16,
  PARAMETER_UNSIGNED_CHAR = 20,
  PARAMETER_SHORT = 24,
  PARAMETER_UNSIGNED_SHORT = 28,
  PARAMETER_INT = 32,
  PARAMETER_UNSIGNED_INT = 36,
};

inline constexpr std::uint32_t PARAMETER_TYPE_COUNT = 234;
inline constexpr std::uint32_t PARAMETER_TYPE_FIRST_MATRIX = 40;
inline constexpr std::uint32_t PARAMETER_TYPE_FIRST_SAMPLER = 200;
inline constexpr std::uint32_t PARAMETER_TYPE_ARRAY = 230;
inline constexpr std::uint32_t PARAMETER_TYPE_STRUCT = 231;
inline constexpr std::uint32_t PARAMETER_TYPE_UNIFORM_BLOCK = 232;
inline constexpr std::uint32_t PARAMETER_TYPE_UNKNOWN = 233;

class ParameterTypeTable {
public:
  struct Row {
    std::int32_t parameterClass;
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t baseType;
  };

  // The columns of a code; the code must be below PARAMETER_TYPE_COUNT.
  static const Row& getRow(std::uint32_t code);
  static std::int32_t getClass(std::uint32_t code) { return getRow(code).parameterClass; }
  static std::int32_t getBaseType(std::uint32_t code) { return getRow(code).baseType; }
  static std::int32_t getColumns(std::uint32_t code) { return getRow(code).columns; }
  static std::int32_t getRows(std::uint32_t code) { return getRow(code).rows; }

  // The first code whose columns equal the arguments; PARAMETER_TYPE_UNKNOWN when none.
  static std::uint32_t find(std::int32_t baseType, std::int32_t parameterClass,
                            std::int32_t columns, std::int32_t rows);
  // One column of a matrix: the vector of its base type as wide as the matrix has rows.
  // A one-wide lookup asks for class 0, which no vector code has, and so finds nothing.
  static std::uint32_t getColumnVectorType(std::uint32_t matrixCode);
  // One row of a matrix, found the same way.
  static std::uint32_t getRowVectorType(std::uint32_t matrixCode);
};

// The set bits among bits 0-7 of a sampler's query-format mask.
std::uint32_t countComponentMaskBits(std::uint32_t mask);
// The base type of the n-th set bit (from bit 0, n from 0) of a query-format mask;
// PARAMETER_TYPE_UNKNOWN when bits 0-7 have no n-th set bit. The bits are those the
// program properties write: float, half, then char, unsigned char, short, unsigned short,
// int and unsigned int.
std::uint32_t getComponentBaseType(std::uint32_t mask, std::uint32_t n);

}  // namespace vorna
