// The target transform list: rows from the table, their conditions and factories.
#include "target/TargetTransformList.h"

#include "nodes/EliminateDeadNodeTransform.h"
#include "nodes/NarrowImmediatesTransform.h"
#include "nodes/NodeTransform.h"
#include "nodes/RemoveRedundantMovsTransform.h"
#include "nodes/SelectMadTransform.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"
#include "target/CoalesceStaticMemoryOffsetsTransform.h"
#include "target/EmitPerformanceWarningsTransform.h"
#include "target/ExpandConstLoadTransform.h"
#include "target/FastIntConversionTransform.h"
#include "target/F16TexcoordSelectionTransform.h"
#include "target/FeatureRegistry.h"
#include "target/FoldLoadStoreOffsetTransform.h"
#include "target/GroupLoadsTransform.h"
#include "target/LegalizeBitwiseOpsTransform.h"
#include "target/LegalizeMemAccessTransform.h"
#include "target/LegalizeMemoryLoadsTransform.h"
#include "target/LowerConversionsTransform.h"
#include "target/LowerFlrTransform.h"
#include "target/LowerTypesTransform.h"
#include "target/MadFoldingTransform.h"
#include "target/OptimizeBitwiseOpsTransform.h"
#include "target/OptimizeF16Transform.h"
#include "target/OptimizeImaeTransform.h"
#include "target/OptimizeLoadOffsetsTransform.h"
#include "target/OptimizeOutputRegisterWriteTransform.h"
#include "target/OptimizeRegAliasTransform.h"
#include "target/OptimizeRegisterBandwidthTransform.h"
#include "target/OptimizeVectorUnpackTransform.h"
#include "target/RemoveAliasesTransform.h"
#include "target/SelectImaeTransform.h"
#include "target/SelectInstructionsTransform.h"
#include "target/SelectNormalizedPacksTransform.h"
#include "target/SelectUniformMemLoadStoresTransform.h"
#include "target/SwizzleMoveNodesTransform.h"
#include "target/TargetLegalizePassThruTransform.h"
#include "target/TargetLowerIntegerConversionsTransform.h"
#include "target/TargetTransformPlaceholder.h"

namespace vorna {
namespace {

// Builds the code generator's list of node transforms from one table. appendTargetTransforms walks
// ROWS in order, drops the rows whose RowCondition fails for the settings, and adds either a
// PlaceholderTransform, when the row names an owner, or the transform that createBuiltRow makes
// for the row number. The row lookup and the registry printer use the same table but ignore the
// conditions.
enum class RowCondition : std::uint8_t {
  ALWAYS,
  FAST_INT,
  LEVEL_1,
  LEVEL_2,
  LEVEL_3,
  LEVEL_3_FIRST_ATTEMPT,
};

// The public part that getTargetTransformRow hands out, the condition for adding the row, and the
// probe, which matters only while the row has an owner.
struct RowInfo {
  TargetTransformRow row;
  RowCondition when;
  PlaceholderProbe probe;
};

// An empty owner text becomes null, so that a pointer test alone tells a placeholder row from a
// built one.
constexpr const char* ownerOrNull(const char* owner) { return owner[0] == '\0' ? nullptr : owner; }

const RowInfo ROWS[] = {
#define TARGET_TRANSFORM(ROW, NAME, KEY, WHEN, OWNER, PROBE) \
  {{ROW, NAME, KEY, ownerOrNull(OWNER)}, RowCondition::WHEN, PlaceholderProbe::PROBE},
#include "target/TargetTransforms.def"
};
// Ties the table to the public row count, which getTargetTransformRow uses as its upper bound; a
// row added to the table needs the constant raised too.
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == TARGET_TRANSFORM_ROW_COUNT);

// The levels are thresholds, so a row for level 2 is also added at levels 3 and 4. At level 3 with
// retry set, LEVEL_3 still holds but LEVEL_3_FIRST_ATTEMPT does not.
bool holds(RowCondition when, const TargetTransformSettings& settings) {
  std::uint32_t level = settings.optimizationLevel;
  switch (when) {
    case RowCondition::ALWAYS: return true;
    case RowCondition::FAST_INT: return settings.fastInt;
    case RowCondition::LEVEL_1: return level >= 1;
    case RowCondition::LEVEL_2: return level >= 2;
    case RowCondition::LEVEL_3: return level >= 3;
    case RowCondition::LEVEL_3_FIRST_ATTEMPT: return level >= 3 && !settings.retry;
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The transform of a built row, made by its factory with the row's arguments (the
// settings, and for "select instructions (t)" whether VMOVs convert f16 to f32). Each row
// adds its case here when its transform is built.
void createBuiltRow(NodeTransformRef& out, const RowInfo& info,
                    const TargetTransformSettings& settings, bool useVmovForF16ToF32) {
  // The cases are the table's row numbers, so renumbering the table without changing this switch
  // would build a different transform under a row's name.
  switch (info.row.row) {
    case 1:
      // Conversions of 8-bit and 16-bit lanes normalise; 32-bit ones never do.
      createSelectNormalizedPacksTransform(out, true, true, false);
      return;
    case 2:
      createLowerFlrTransform(out);
      return;
    case 3:
      createCoalesceStaticMemoryOffsetsTransform(out);
      return;
    case 4:
      createFastIntConversionTransform(out);
      return;
    case 5:
      createEmitPerformanceWarningsTransform(out, settings.diagnostics);
      return;
    case 6:
      createLowerConversionsTransform(out);
      return;
    case 7:
      createTargetLowerIntegerConversionsTransform(out);
      return;
    case 8:
      // Only packed bytes need the rewrite; 16-bit lanes are split by type lowering.
      createLegalizeBitwiseOpsTransform(out, false);
      return;
    // Both rows build the same transform with the same arguments, so a change here affects both
    // places in the list.
    case 9:
    case 14:
      // Fixed-point sums stay for the blend unit; byte sums fuse.
      createSelectMadTransform(out, true, false);
      return;
    case 10:
      createNarrowImmediatesTransform(out);
      return;
    case 11:
      createLowerTypesTransform(out);
      return;
    case 12:
      createSelectUniformMemLoadStoresTransform(out, settings.properties);
      return;
    case 13:
      createFoldLoadStoreOffsetTransform(out);
      return;
    case 15:
      createLegalizeMemAccessTransform(out, settings.variables, settings.properties);
      return;
    case 16:
      createMadFoldingTransform(out);
      return;
    case 17:
      createOptimizeLoadOffsetsTransform(out);
      return;
    case 18:
      createGroupLoadsTransform(out);
      return;
    case 19:
      createF16TexcoordSelectionTransform(out);
      return;
    case 20:
      createRemoveRedundantMovsTransform(out);
      return;
    case 21:
      createSelectImaeTransform(out);
      return;
    case 22:
      // The one case that reads the flag, which is why appendTargetTransforms has to settle it
      // before it gets to row 22.
      createSelectInstructionsTransform(out, settings.properties, useVmovForF16ToF32);
      return;
    case 23:
      createOptimizeImaeTransform(out);
      return;
    case 24:
      createExpandConstLoadTransform(out, settings.properties);
      return;
    case 25:
      createOptimizeRegisterBandwidthTransform(out);
      return;
    case 26:
      createGenerateSpecialSwizzleTransform(out);
      return;
    case 27:
      createOptimizeOutputRegisterWriteTransform(out);
      return;
    case 28:
      createOptimizeBitwiseOpsTransform(out);
      return;
    case 29:
      createOptimizeF16Transform(out);
      return;
    case 30:
      createEliminateDeadNodeTransform(out);
      return;
    case 31:
      createRemoveAliasesTransform(out);
      return;
    case 32:
      createOptimizeVectorUnpackTransform(out);
      return;
    case 33:
      createOptimizeRegAliasTransform(out);
      return;
    case 34:
      createTargetLegalizePassThruTransform(out);
      return;
    case 35:
      createLegalizeMemoryLoadsTransform(out);
      return;
    default:
      // Rows 1 to 35 each have a case, so this catches a row added to the table without one.
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace

void appendTargetTransforms(TransformList& list, const TargetTransformSettings& settings) {
  // With the rows in number order, row 19 replaces this value before row 22 uses it.
  bool useVmovForF16ToF32 = true;
  for (const RowInfo& info : ROWS) {
    // The option is asked once the load rows are placed, whatever the level.
    if (info.row.row == 19)
      useVmovForF16ToF32 =
          settings.features == nullptr || settings.features->isEnabled(USE_VMOV_FOR_F16_TO_F32);
    // Tested after the option has been read, because row 22 needs the flag even when the condition
    // of row 19 fails.
    if (!holds(info.when, settings)) continue;
    NodeTransformRef transform;
    // The owner decides, not the row number: while a row names one, its case in createBuiltRow is
    // not used, and emptying the owner in the table is what switches the row over.
    if (info.row.owner != nullptr)
      PlaceholderTransform::create(transform, info.row.displayName, info.row.key, info.row.owner,
                                   info.probe);
    else
      createBuiltRow(transform, info, settings, useVmovForF16ToF32);
    list.add(transform);
  }
}

const TargetTransformRow& getTargetTransformRow(std::uint32_t row) {
  // Rows count from 1, so 0 has to be rejected before row - 1 wraps round to a huge index.
  checkInternal(row >= 1 && row <= TARGET_TRANSFORM_ROW_COUNT);
  // Row 22, for example, is element 21, which needs the table to list its rows in number order.
  // The reference points into a static array and stays valid after the call.
  return ROWS[row - 1].row;
}

void printTargetTransformRegistry(OutputStream& stream) {
  for (const RowInfo& info : ROWS) {
    stream << info.row.row << ' ' << info.row.displayName << " [" << info.row.key << "] 0x";
    static const char DIGITS[] = "0123456789ABCDEF";
    // The id is computed from the display name, not from the row number or key, so moving a row
    // keeps its id.
    std::uint32_t id = getTransformNameId(info.row.displayName);
    // Writes eight digits from the highest down, leading zeros included: for an id of 0x1A2 the
    // shifts 28 to 12 give five zeros, then 8, 4 and 0 give 1, A and 2, which prints 000001A2. The
    // shift must be signed, as the loop ends when it reaches -4.
    for (int shift = 28; shift >= 0; shift -= 4) stream << DIGITS[(id >> shift) & 0xF];
    if (info.row.owner != nullptr) stream << " placeholder of " << info.row.owner;
    stream << OutputStream::writeNewline;
  }
}

}  // namespace vorna
