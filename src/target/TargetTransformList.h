// The code generator's node transform list for one block: which rows are added, in which
// order, with which arguments; and the registry of the rows still built as placeholders.
#pragma once

#include <cstdint>

namespace vorna {

class DiagnosticEngine;
class FeatureRegistry;
class OutputStream;
class ProgramResourceQueries;
class ProgramVariableTable;
class TransformList;

inline constexpr std::uint32_t TARGET_TRANSFORM_ROW_COUNT = 35;

// What the rows and their conditions read of one compile.
struct TargetTransformSettings {
  std::uint32_t optimizationLevel = 0;  // 0 to 4
  bool fastInt = false;                 // the fast-integer option
  bool retry = false;                   // the code generator's second attempt at the program
  DiagnosticEngine* diagnostics = nullptr;
  const ProgramResourceQueries* properties = nullptr;
  ProgramVariableTable* variables = nullptr;
  // The back-end options of the compile; null leaves every option on.
  const FeatureRegistry* features = nullptr;
};

// Appends the rows whose conditions hold, in order.
void appendTargetTransforms(TransformList& list, const TargetTransformSettings& settings);

struct TargetTransformRow {
  std::uint32_t row;
  const char* displayName;
  const char* key;
  // The work item that still owns the row's placeholder, or null once it is built.
  const char* owner;
};

// Rows 1 to 35 (an internal error outside).
const TargetTransformRow& getTargetTransformRow(std::uint32_t row);
// One line per row: number, display name, key, id, and the owner of a placeholder.
void printTargetTransformRegistry(OutputStream& stream);

}  // namespace vorna
