// The placeholder checklist: each list's own printer, or its registry rows, as one list.
#include "driver/PlaceholderChecklist.h"

#include "analysis/AnalysisFactories.h"
#include "analysis/AnalysisIds.h"
#include "codegen/CodeGenServices.h"
#include "encoder/ConversionRules.h"
#include "encoder/InstructionEncoder.h"
#include "machine/BackendCallees.h"
#include "machineopt/passes/TableDrivenExpansion.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "passes/PassFactories.h"
#include "support/OutputStream.h"
#include "target/TargetTransformList.h"

namespace vorna {

namespace {

// Prints the entries of several lists that still have a placeholder, with their owners. Each list
// is printed twice through ChecklistRows: first without a target, because the heading needs the
// count before the rows, then onto the real stream. A printer must therefore write the same lines
// on both calls, one for each entry.
void printPassPlaceholders(OutputStream& os) {
  const PassFactoryRecord* records = getPassFactoryRecords();
  for (std::uint32_t i = 0, count = getPassFactoryRecordCount(); i < count; ++i)
    if (!records[i].built) os << records[i].passName << ' ' << records[i].owner << '\n';
}

void printAnalysisPlaceholders(OutputStream& os) {
  struct Row {
    AnalysisId id;
    const char* name;
  };
  static constexpr Row ROWS[] = {
#define ANALYSIS(CLASS, ID, ORDER, NAME, KIND) {ID, NAME},
#include "analysis/Analyses.def"
  };
  for (const Row& row : ROWS)
    if (const char* owner = findAnalysisPlaceholderOwner(row.id)) os << row.name << ' ' << owner << '\n';
}

void printTransformPlaceholders(OutputStream& os) {
  // Rows are numbered from 1, so the bound is inclusive. A row with a null owner is not a
  // placeholder.
  for (std::uint32_t row = 1; row <= TARGET_TRANSFORM_ROW_COUNT; ++row) {
    const TargetTransformRow& info = getTargetTransformRow(row);
    if (info.owner != nullptr)
      os << info.displayName << " [" << info.key << "] " << info.owner << '\n';
  }
}

struct ListPrinter {
  const char* title;
  void (*print)(OutputStream&);
};

// A new entry here is enough to give a list its heading and its share of the total.
constexpr ListPrinter LISTS[] = {
    {"optimisation pass list", &printPassPlaceholders},
    {"analyses", &printAnalysisPlaceholders},
    {"node transform list", &printTransformPlaceholders},
    {"code generator steps", &printCodeGenPlaceholders},
    {"back-end pipeline and callees", &printBackendCalleePlaceholders},
    {"simplification steps", &printSimplificationStepPlaceholders},
    {"table-driven expansions", &printUnbuiltExpansionHandlers},
    {"encoder formats", &printEncoderPlaceholders},
    {"conversion rules", &printUnbuiltConversionRules},
};

// Counts the rows a printer writes and, given a target, writes each as a checklist line;
// it allocates nothing, so the checklist prints before any compile.
class ChecklistRows final : public OutputStream {
public:
  explicit ChecklistRows(OutputStream* target) : target_(target) {}
  std::uint32_t finish() {
    // Closes a last line that lacks its newline, so that the next heading starts on a line of its
    // own. A printer that wrote nothing leaves the flag set and gives 0.
    if (!lineStart_) write("\n", 1);
    return rows_;
  }

protected:
  void writeRaw(const char* bytes, std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i) {
      // A row is counted at its first byte, not at the newline before it. For "a X\nb Y\n" that
      // happens at 'a' and 'b', which gives 2 rows, and the final newline adds none.
      if (lineStart_) {
        ++rows_;
        write("  [ ] ", 6);
      }
      write(bytes + i, 1);
      lineStart_ = bytes[i] == '\n';
    }
  }

private:
  void write(const char* bytes, std::size_t length) {
    // The newline from finish does not pass through writeRaw, so the flag is set here too; a
    // second finish then writes nothing.
    if (bytes[0] == '\n') lineStart_ = true;
    if (target_ != nullptr) target_->writeBytes(bytes, length);
  }

  OutputStream* target_;
  std::uint32_t rows_ = 0;
  bool lineStart_ = true;
};

}  // namespace

std::uint32_t printPlaceholderChecklist(OutputStream& os) {
  std::uint32_t total = 0;
  for (const ListPrinter& list : LISTS) {
    ChecklistRows counter(nullptr);
    list.print(counter);
    const std::uint32_t count = counter.finish();
    os << list.title << " (" << count << " placeholders)\n";
    ChecklistRows rows(&os);
    list.print(rows);
    rows.finish();
    total += count;
  }
  os << "total " << total << '\n';
  return total;
}

}  // namespace vorna
