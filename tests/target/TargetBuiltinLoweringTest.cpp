// The target built-in lowering object: pointer and type sizes, the required compile state,
// and the address resolution and built-in translation that still fail loudly.
#include <gtest/gtest.h>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "nodes/ProgramVariableTable.h"
#include "target/TargetBuiltinLowering.h"

namespace vorna::testing {
namespace {

class TargetBuiltinLoweringTest : public NodeGraphTest {};

TEST_F(TargetBuiltinLoweringTest, SizesAndPlaceholders) {
  // Only the pointer's presence is checked here.
  auto* state = reinterpret_cast<BackendState*>(this);
  EXPECT_INTERNAL_ERROR(createTargetBuiltinLowering(module(), nullptr, nullptr));
  TargetBuiltinLowering* lowering = createTargetBuiltinLowering(module(), nullptr, state);
  EXPECT_EQ(lowering->getPointerNodeType(), NodeValueType::I32);
  EXPECT_EQ(lowering->getPointerSize(), 4u);
  EXPECT_EQ(lowering->getTypeSize(f32(4)), 16u);
  EXPECT_EQ(lowering->getTypeSize(IrArrayType::get(3, f32(2))), 24u);
  LoweredAddress address;
  IrValueList indices;
  ValueNodeMap values;
  ProgramVariableTable* table = createProgramVariableTable(module(), lowering);
  EXPECT_INTERNAL_ERROR(lowering->lowerValue(address, *graph(), nullptr, indices, values, *table,
                                             SourceLocation()));
  destroyObject(table);
  destroyObject(lowering);
}

}  // namespace
}  // namespace vorna::testing
