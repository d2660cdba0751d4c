// Diagnostic identities: catalogue numbers, default kinds, severity classes and the named
// id of every catalogue entry, generated from the catalogue tables.
#pragma once

#include <cstdint>

namespace vorna {

// The catalogue number in the top ten bits, the catalogue's own index in the low 22.
using DiagnosticId = std::uint32_t;

inline constexpr std::uint32_t DIAGNOSTIC_CATALOGUE_SHIFT = 22;
inline constexpr std::uint32_t DIAGNOSTIC_INDEX_MASK = 0x3FFFFF;

enum DiagnosticCatalogueNumber : std::uint32_t {
  CORE_CATALOGUE = 0,
  OPTIMIZER_CATALOGUE = 1,
  FRONTEND_CATALOGUE = 2,
  BACKEND_CATALOGUE = 3,
};

constexpr DiagnosticId makeDiagnosticId(std::uint32_t catalogue, std::uint32_t index) {
  return catalogue << DIAGNOSTIC_CATALOGUE_SHIFT | (index & DIAGNOSTIC_INDEX_MASK);
}
constexpr std::uint32_t getDiagnosticCatalogueNumber(DiagnosticId id) {
  return id >> DIAGNOSTIC_CATALOGUE_SHIFT;
}
constexpr std::uint32_t getDiagnosticIndex(DiagnosticId id) { return id & DIAGNOSTIC_INDEX_MASK; }

// The default kind a catalogue gives an entry.
enum class DiagnosticKind : std::uint8_t {
  IGNORED = 1,
  NOTE = 2,
  WARNING = 3,
  ERROR = 4,  // never suppressed
  // Ignored unless extensions are reported; an error when extensions are errors.
  EXTENSION = 5,
  // A warning that becomes an error when extensions are errors.
  EXTENSION_WARNING = 6,
  // Ignored unless performance warnings are on.
  PERFORMANCE = 7,
};

// The engine's decision for one diagnostic in one compile.
enum class SeverityClass : std::uint32_t {
  IGNORED = 1,
  NOTE = 2,
  WARNING = 3,
  ERROR = 4,
};

namespace diag {

namespace core {
#define CORE_DIAG(NAME, INDEX, ...) \
  inline constexpr DiagnosticId NAME = makeDiagnosticId(CORE_CATALOGUE, INDEX);
#include "diagnostics/CoreCatalogue.def"
}  // namespace core

// The optimiser's ids start at index 1: entry 0 is id 0x400001.
namespace optimizer {
#define OPTIMIZER_DIAG(NAME, INDEX, ...) \
  inline constexpr DiagnosticId NAME = makeDiagnosticId(OPTIMIZER_CATALOGUE, (INDEX) + 1);
#include "diagnostics/OptimizerCatalogue.def"
}  // namespace optimizer

namespace frontend {
#define FRONTEND_DIAG(NAME, INDEX, ...) \
  inline constexpr DiagnosticId NAME = makeDiagnosticId(FRONTEND_CATALOGUE, INDEX);
#include "diagnostics/FrontEndCatalogue.def"
}  // namespace frontend

// The back end's ids start at index 1: entry 0 is id 0xc00001.
namespace backend {
#define BACKEND_DIAG(NAME, INDEX, ...) \
  inline constexpr DiagnosticId NAME = makeDiagnosticId(BACKEND_CATALOGUE, (INDEX) + 1);
#include "diagnostics/BackendCatalogue.def"
}  // namespace backend

}  // namespace diag

// Indexes of the file-error texts (getFileErrorText).
enum class FileErrorText : std::uint32_t {
#define FILE_ERROR(NAME, INDEX, ...) NAME = INDEX,
#include "diagnostics/FileErrorTexts.def"
};

}  // namespace vorna
