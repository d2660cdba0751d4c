// The conversion opcode tables of the two core kinds.
#include <gtest/gtest.h>

#include "machineopt/phases/ConversionOpcodes.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Checks chooseConversionOpcode against a table of format pairs, asking for each pair twice: once
// with the core set up as a vector core and once as a scalar one.
class ConversionOpcodesTest : public testing::BackendTest {};

TEST_F(ConversionOpcodesTest, VectorAndScalarCoresChooseFromTheirTables) {
  struct Case {
    std::uint32_t f, g, vector, scalar;
  };
  // Order matters: 7 to 3 expects 220 on the vector core and 66 on the scalar one, while 3 to 7
  // expects 212 and 0.
  const Case cases[] = {
      {8, 8, 207, 0},  {3, 3, 187, 0},  {11, 11, 187, 0}, {7, 3, 220, 66},  {8, 7, 209, 61},
      {7, 7, 208, 0},  {11, 3, 187, 0}, {10, 8, 213, 53}, {11, 8, 214, 55}, {7, 10, 218, 69},
      {3, 7, 212, 0},  {9, 8, 0, 0},    {4, 3, 0, 0},     {2, 3, 0, 0},     {12, 3, 0, 0},
      {8, 5, 0, 0},    {8, 9, 0, 0},    {10, 10, 216, 0}, {11, 10, 217, 67},
  };
  for (const Case& c : cases) {
    useCore(1u << 27, 0);
    EXPECT_EQ(chooseConversionOpcode(state_, c.f, c.g), c.vector) << c.f << " to " << c.g;
    useCore(0, 0);
    EXPECT_EQ(chooseConversionOpcode(state_, c.f, c.g), c.scalar) << c.f << " to " << c.g;
  }
}

}  // namespace
}  // namespace vorna
