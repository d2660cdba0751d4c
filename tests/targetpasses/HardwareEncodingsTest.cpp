// The field encodings of the hardware program: each table against its values, its edges
// and the inputs it must refuse.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/CountingAllocator.h"
#include "support/InternalError.h"
#include "targetpasses/HardwareEncodings.h"

namespace vorna {
namespace {

using testing::RuntimeTest;

// Checks functions that turn small numbers and scalar kinds into hardware field values, by calling
// each one directly and comparing the returned word. No IR is built and the tests share no data.
// Accepted inputs stand in tables, chosen around the ends of ranges and the places where a mapping
// changes, and inputs outside them are expected to raise an internal error. The conversion
// selector behaves differently: it answers a pair it cannot convert with opcode 0 and format 0.
class HardwareEncodingsTest : public RuntimeTest {};

// The encoders in the first table share one signature, so a function pointer in each row lets a
// single loop serve them all. The rows sit where a mapping stops being the identity:
// mapRegisterRangeIndex gives 14 for both 14 and 15 and stays one lower from there on, so 17
// becomes 16.
TEST_F(HardwareEncodingsTest, SemanticAndSlotTables) {
  struct Case {
    std::uint32_t (*encode)(std::uint32_t);
    std::uint32_t input;
    std::uint32_t expected;
  } cases[] = {
      {encodeAttributeSemantic, 0, 0},   {encodeAttributeSemantic, 13, 13},
      {encodeAttributeSemantic, 15, 14}, {mapRegisterRangeIndex, 13, 13},
      {mapRegisterRangeIndex, 14, 14},   {mapRegisterRangeIndex, 15, 14},
      {mapRegisterRangeIndex, 16, 15},   {mapRegisterRangeIndex, 17, 16},
      {encodeSampleSource, 9, 9},        {encodeSampleSource, 10, 0x400},
      {getIterationSourceClass, 7, 0},   {getIterationSourceClass, 3, 1},
      {getIterationSourceClass, 4, 2},   {getIterationSourceClass, 5, 3},
      {getIterationSourceClass, 8, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encode(c.input), c.expected) << c.input;
  // 14 is a hole in the attribute numbering, since 15 is the input that maps to 14. The other
  // refused values lie one past the last accepted row of their function.
  EXPECT_INTERNAL_ERROR(encodeAttributeSemantic(14));
  EXPECT_INTERNAL_ERROR(encodeAttributeSemantic(16));
  EXPECT_INTERNAL_ERROR(mapRegisterRangeIndex(18));
  EXPECT_INTERNAL_ERROR(encodeSampleSource(11));
  EXPECT_INTERNAL_ERROR(getIterationSourceClass(9));

  // Each slot is a base for the semantic plus the index. Semantic 7 starts at 4, so index 9 gives
  // 13; semantic 2 starts at 15, so index 7 gives 22.
  struct Slot {
    std::uint32_t semantic;
    std::uint32_t index;
    std::uint32_t slot;
  } slots[] = {{5, 0, 0}, {3, 0, 1}, {3, 1, 2}, {4, 0, 3}, {7, 0, 4},
               {7, 9, 13}, {6, 0, 14}, {2, 0, 15}, {2, 7, 22}};
  for (const Slot& s : slots) EXPECT_EQ(getVertexOutputSlot(s.semantic, s.index), s.slot);
  // An index that is one too large could run into the slots of another semantic: semantic 3 with
  // index 2 would give 1 + 2 = 3, which belongs to semantic 4.
  EXPECT_INTERNAL_ERROR(getVertexOutputSlot(5, 1));
  EXPECT_INTERNAL_ERROR(getVertexOutputSlot(3, 2));
  EXPECT_INTERNAL_ERROR(getVertexOutputSlot(7, 10));
  EXPECT_INTERNAL_ERROR(getVertexOutputSlot(2, 8));
  EXPECT_INTERNAL_ERROR(getVertexOutputSlot(8, 0));
}

TEST_F(HardwareEncodingsTest, ScalarKindTables) {
  struct Case {
    IrScalarKind kind;
    // Not unique: BOOL and UINT8 share 7, so the kind cannot be recovered from this value alone.
    std::uint32_t color;
    std::uint32_t maskBit;  // 0: no sampler result format
  } cases[] = {
      {IrScalarKind::BOOL, 7, 0},      {IrScalarKind::FP32, 0, 0x1},
      {IrScalarKind::FP16, 1, 0x2},    {IrScalarKind::FX10, 2, 0},
      {IrScalarKind::INT32, 4, 0x40},  {IrScalarKind::INT16, 6, 0x10},
      {IrScalarKind::INT8, 8, 0x4},    {IrScalarKind::UINT32, 3, 0x80},
      {IrScalarKind::UINT16, 5, 0x20}, {IrScalarKind::UINT8, 7, 0x8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeColorFormat(c.kind), c.color) << getScalarKindName(c.kind);
    // A zero in the table stands for a refusal, not for a returned value of 0.
    if (c.maskBit != 0)
      EXPECT_EQ(getSamplerFormatMaskBit(c.kind), c.maskBit) << getScalarKindName(c.kind);
    else
      EXPECT_INTERNAL_ERROR(getSamplerFormatMaskBit(c.kind));
  }
  for (IrScalarKind wide : {IrScalarKind::FP64, IrScalarKind::INT64, IrScalarKind::UINT64})
    EXPECT_INTERNAL_ERROR(encodeColorFormat(wide));

  // Kind and component count both enter the word: going from four FP32 components to three turns
  // 0x30 into 0x70. UINT8 is accepted here and encodes as 0.
  EXPECT_EQ(encodeTextureResultFormat(IrScalarKind::FP32, 4), 0x30u);
  EXPECT_EQ(encodeTextureResultFormat(IrScalarKind::FP32, 3), 0x70u);
  EXPECT_EQ(encodeTextureResultFormat(IrScalarKind::FP16, 1), 0x60u);
  EXPECT_EQ(encodeTextureResultFormat(IrScalarKind::UINT8, 4), 0u);
}

TEST_F(HardwareEncodingsTest, IterationWords) {
  // With a first argument of 0 the index is placed from bit 12 up, so 9 gives 0x9000. Index 10
  // gets a bit of its own, as 0xA000 already stands for the pair (1, 0). In the same way (1, 2) is
  // refused, where counting on would reach the 0xC000 of class 2.
  EXPECT_EQ(encodeIterationSource(0, 0), 0u);
  EXPECT_EQ(encodeIterationSource(0, 9), 0x9000u);
  EXPECT_EQ(encodeIterationSource(0, 10), 0x40000000u);
  EXPECT_EQ(encodeIterationSource(1, 0), 0xA000u);
  EXPECT_EQ(encodeIterationSource(1, 1), 0xB000u);
  EXPECT_EQ(encodeIterationSource(2, 5), 0xC000u);
  EXPECT_EQ(encodeIterationSource(3, 0), 0xD000u);
  EXPECT_INTERNAL_ERROR(encodeIterationSource(0, 11));
  EXPECT_INTERNAL_ERROR(encodeIterationSource(1, 2));
  EXPECT_INTERNAL_ERROR(encodeIterationSource(4, 0));

  // In mode 0 the class decides the word: class 1 sets a bit, classes 0 and 3 give 0. A word of 0
  // is a valid answer, as for mode 3 with class 1, and does not signal a refusal.
  struct Mode {
    std::uint32_t mode;
    std::uint32_t sourceClass;
    std::uint32_t word;
  } modes[] = {{0, 1, 0x100000}, {0, 0, 0}, {0, 3, 0}, {1, 0, 0x20000000},
               {1, 1, 0x20000000}, {2, 0, 0x10000000}, {3, 1, 0}};
  for (const Mode& m : modes) EXPECT_EQ(encodeIterationMode(m.mode, m.sourceClass), m.word);
  // The first three calls pair a known mode with a class it does not take: mode 3 accepts class 1
  // above but refuses class 0.
  EXPECT_INTERNAL_ERROR(encodeIterationMode(1, 2));
  EXPECT_INTERNAL_ERROR(encodeIterationMode(2, 3));
  EXPECT_INTERNAL_ERROR(encodeIterationMode(3, 0));
  EXPECT_INTERNAL_ERROR(encodeIterationMode(4, 0));

  EXPECT_EQ(encodeSampleDimension(1, true), 0x300u);
  EXPECT_EQ(encodeSampleDimension(1, false), 0x200u);
  EXPECT_EQ(encodeSampleDimension(0, false), 0x100u);
}

TEST_F(HardwareEncodingsTest, ConversionOpcodes) {
  constexpr std::uint32_t I8 = NODE_LANE_I8, I16 = NODE_LANE_I16, I32 = NODE_LANE_I32,
                          X10 = NODE_LANE_X10, F16 = NODE_LANE_F16, F32 = NODE_LANE_F32;
  struct Case {
    std::uint32_t source;
    bool sourceSigned;
    std::uint32_t result;
    bool resultSigned;
    // Normalising may change the format alone: unsigned I8 to F16 is opcode 194 either way, with
    // format 2 when it is off and 4 when it is on.
    bool normalise;
    // 0 means that no single conversion exists; unknown lane values such as 99 get the same
    // answer.
    std::uint32_t opcode;
    std::uint32_t format;
  } cases[] = {
      {I8, true, F16, false, false, 195, 2},   {I8, true, F32, false, true, 195, 1},
      {I8, true, I16, true, false, 211, 2},    {I8, true, I16, false, false, 214, 2},
      {I8, false, I8, false, false, 187, 2},   {I8, false, I16, true, false, 214, 2},
      {I8, false, F16, false, false, 194, 2},  {I8, false, F16, false, true, 194, 4},
      {I8, false, F32, false, false, 194, 1},  {I8, false, F32, false, true, 194, 4},
      {I16, false, I16, false, false, 207, 2}, {I16, false, F16, false, false, 196, 2},
      {I16, false, F32, false, false, 196, 1}, {I16, true, F16, false, false, 197, 2},
      {I16, true, F32, false, false, 197, 1},  {X10, false, X10, false, false, 193, 2},
      {X10, true, F16, false, false, 198, 4},  {X10, false, F32, false, false, 198, 4},
      {F16, false, I8, true, true, 189, 2},    {F32, false, I8, false, false, 188, 2},
      {F32, false, I8, false, true, 188, 4},   {F16, true, I16, true, false, 203, 2},
      {F32, false, I16, false, false, 204, 2}, {F16, false, X10, false, false, 191, 4},
      {F16, false, F32, false, false, 200, 4}, {F32, false, F32, false, false, 200, 4},
      // No single conversion: 32-bit integers, signed i8 to i8, signed i16 to i16.
      {I16, false, I32, true, false, 0, 0},    {I32, true, F32, false, false, 0, 0},
      {F32, false, I32, true, false, 0, 0},    {I8, true, I8, true, false, 0, 0},
      {I16, true, I16, true, false, 0, 0},     {I16, false, I8, false, false, 0, 0},
      {0, false, F32, false, false, 0, 0},     {99, false, F32, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects 77, so a selector that left the output unwritten would fail even in the rows
    // that expect format 0.
    std::uint32_t format = 77;
    EXPECT_EQ(selectConversionOpcode(c.source, c.sourceSigned, c.result, c.resultSigned,
                                     c.normalise, &format),
              c.opcode)
        << c.source << " -> " << c.result;
    EXPECT_EQ(format, c.format) << c.source << " -> " << c.result;
  }
  // The format pointer is optional: with null the opcode is still returned.
  EXPECT_EQ(selectConversionOpcode(I8, true, F32, false, false, nullptr), 195u);
}

}  // namespace
}  // namespace vorna
