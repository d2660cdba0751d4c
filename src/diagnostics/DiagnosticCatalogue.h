// The interface of a message catalogue and the table-driven base that every catalogue of
// the compiler is built on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diagnostics/DiagnosticIds.h"

namespace vorna {

class DiagnosticEngine;

// Turns a diagnostic id into its public number, default kind and message text. Every
// operation receives the full id; the catalogue derives its own index from it.
class DiagnosticCatalogue {
public:
  virtual ~DiagnosticCatalogue() = default;

  virtual std::uint32_t getCatalogueNumber() const = 0;
  // Called once when the engine adds the catalogue; the base does nothing.
  virtual void registerDefaults(DiagnosticEngine& engine);
  virtual std::uint32_t getDiagnosticNumber(DiagnosticId id) const = 0;
  virtual DiagnosticKind getDefaultKind(DiagnosticId id) const = 0;
  // The NUL-terminated text in the thread's message language.
  virtual const char* getMessageText(DiagnosticId id) const = 0;
};

// One row of a catalogue table: the id's index within its catalogue, the public number,
// the default kind and the texts in English and Japanese.
struct CatalogueEntry {
  std::uint32_t index;
  std::uint32_t number;
  DiagnosticKind kind;
  const char* english;
  const char* japanese;
};

// Whether the rows carry the indexes first, first + 1, ... in order, so that a row is
// found by subtraction.
constexpr bool hasConsecutiveIndexes(const CatalogueEntry* entries, std::size_t count,
                                     std::uint32_t first) {
  for (std::size_t i = 0; i < count; ++i)
    if (entries[i].index != first + i) return false;
  return true;
}

// The English or Japanese text by the thread's message language; any other language is
// an internal error.
const char* selectMessageText(const char* english, const char* japanese);

// A catalogue answered from one constant table whose rows have consecutive indexes.
class TableCatalogue : public DiagnosticCatalogue {
public:
  std::uint32_t getCatalogueNumber() const override { return catalogueNumber_; }
  std::uint32_t getDiagnosticNumber(DiagnosticId id) const override;
  DiagnosticKind getDefaultKind(DiagnosticId id) const override;
  const char* getMessageText(DiagnosticId id) const override;

  // The id of the first row and the number of rows.
  DiagnosticId getFirstId() const;
  std::uint32_t getEntryCount() const { return count_; }

protected:
  TableCatalogue(std::uint32_t catalogueNumber, const CatalogueEntry* entries, std::uint32_t count)
      : catalogueNumber_(catalogueNumber), entries_(entries), count_(count) {}

private:
  // An id outside the table is an internal error.
  const CatalogueEntry& getEntry(DiagnosticId id) const;

  std::uint32_t catalogueNumber_;
  const CatalogueEntry* entries_;
  std::uint32_t count_;
};

}  // namespace vorna
