// The field encodings of the hardware program.
#include "targetpasses/HardwareEncodings.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Varying semantics as IR generation numbers them.
constexpr std::uint32_t VARYING_CLIP = 2;
// These numbers choose the cases in getIterationSourceClass and getVertexOutputSlot, so they must
// stay equal to the semantics carried by the IR.
constexpr std::uint32_t VARYING_COLOR = 3;
constexpr std::uint32_t VARYING_FOG = 4;
constexpr std::uint32_t VARYING_POSITION = 5;
constexpr std::uint32_t VARYING_POINTSIZE = 6;
constexpr std::uint32_t VARYING_TEXCOORD = 7;
constexpr std::uint32_t VARYING_FRAGCOORD = 8;

}  // namespace

// Semantic 14 has no encoding and is rejected like those above 15, so result 14 can come from 15
// alone and the codes run from 0 to 14 without a clash.
std::uint32_t encodeAttributeSemantic(std::uint32_t semantic) {
  if (semantic <= 13) return semantic;
  if (semantic == 15) return 14;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// BOOL and UINT8 share code 7, so a code can't be turned back into a unique scalar kind.
std::uint32_t encodeColorFormat(IrScalarKind kind) {
  switch (kind) {
    case IrScalarKind::BOOL:
    case IrScalarKind::UINT8:
      return 7;
    case IrScalarKind::FP32:
      return 0;
    case IrScalarKind::FP16:
      return 1;
    case IrScalarKind::FX10:
      return 2;
    case IrScalarKind::INT32:
      return 4;
    case IrScalarKind::INT16:
      return 6;
    case IrScalarKind::INT8:
      return 8;
    case IrScalarKind::UINT32:
      return 3;
    case IrScalarKind::UINT16:
      return 5;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The source sits in bits 12 to 15: texcoord 3 gives 0x3000. Texcoord 10 would give 0xA000, which
// is already colour 0, so it has a separate bit. The index is ignored for classes 2 and 3.
std::uint32_t encodeIterationSource(std::uint32_t sourceClass, std::uint32_t index) {
  switch (sourceClass) {
    case 0:
      if (index <= 9) return index << 12;
      if (index == 10) return 0x40000000;
      break;
    case 1:
      if (index == 0) return 0xA000;
      if (index == 1) return 0xB000;
      break;
    case 2:
      return 0xC000;
    case 3:
      return 0xD000;
    default:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Not every pair is valid: modes 1 and 2 reject classes 2 and 3, and mode 3 accepts class 1 alone.
// Mode 0 with class 1 sets a bit of its own, which tells it from mode 3 with class 1. The results
// share no bits with those of encodeIterationSource.
std::uint32_t encodeIterationMode(std::uint32_t mode, std::uint32_t sourceClass) {
  switch (mode) {
    case 0:
      return sourceClass == 1 ? 0x100000 : 0;
    case 1:
    case 2:
      if (sourceClass == 2 || sourceClass == 3) break;
      return mode == 1 ? 0x20000000 : 0x10000000;
    case 3:
      if (sourceClass == 1) return 0;
      break;
    default:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Sources 0 to 9 are stored as they are, while 10 becomes the single bit 0x400, which overlaps
// none of the values of encodeSampleDimension.
std::uint32_t encodeSampleSource(std::uint32_t source) {
  if (source <= 9) return source;
  if (source == 10) return 0x400;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The cube flag wins, whatever the selector holds; otherwise any nonzero selector counts the same.
std::uint32_t encodeSampleDimension(std::uint32_t dimensionSelector, bool cube) {
  if (cube) return 0x300;
  return dimensionSelector != 0 ? 0x200 : 0x100;
}

// The two parts are independent: three FP16 lanes give 0x40 | 0x20 = 0x60, four FP32 lanes give
// 0x30. Other kinds add no bits and raise no error, and a count of 0 or above 3 leaves 0x40 clear.
std::uint32_t encodeTextureResultFormat(IrScalarKind kind, std::uint32_t componentCount) {
  std::uint32_t code = componentCount >= 1 && componentCount <= 3 ? 0x40 : 0;
  if (kind == IrScalarKind::FP32) code |= 0x30;
  if (kind == IrScalarKind::FP16) code |= 0x20;
  return code;
}

std::uint32_t getIterationSourceClass(std::uint32_t varyingSemantic) {
  switch (varyingSemantic) {
    case VARYING_TEXCOORD:
      return 0;
    case VARYING_COLOR:
      return 1;
    case VARYING_FOG:
      return 2;
    case VARYING_POSITION:
    case VARYING_FRAGCOORD:
      return 3;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Because two kinds share an index, later kinds move down by one, and 18 kinds fill 17 indexes.
std::uint32_t mapRegisterRangeIndex(std::uint32_t rangeKind) {
  if (rangeKind <= 13) return rangeKind;
  if (rangeKind == 14 || rangeKind == 15) return 14;
  if (rangeKind == 16) return 15;
  if (rangeKind == 17) return 16;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The ranges adjoin without overlap: position 0, colours 1 and 2, fog 3, texcoords 4 to 13, point
// size 14, clip 15 to 22. Texcoord 9 lands on 4 + 9 = 13. The index limits keep one semantic from
// running into the next one's slots, so a change to one limit shifts all the bases after it.
std::uint32_t getVertexOutputSlot(std::uint32_t varyingSemantic, std::uint32_t index) {
  switch (varyingSemantic) {
    case VARYING_POSITION:
      if (index == 0) return 0;
      break;
    case VARYING_COLOR:
      if (index < 2) return 1 + index;
      break;
    case VARYING_FOG:
      if (index == 0) return 3;
      break;
    case VARYING_TEXCOORD:
      if (index < 10) return 4 + index;
      break;
    case VARYING_POINTSIZE:
      if (index == 0) return 14;
      break;
    case VARYING_CLIP:
      if (index < 8) return 15 + index;
      break;
    default:
      break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Each kind has its own bit, so the masks of several reads can be combined with OR. BOOL and FX10,
// which encodeColorFormat accepts, are internal errors here.
std::uint32_t getSamplerFormatMaskBit(IrScalarKind kind) {
  switch (kind) {
    case IrScalarKind::FP32:
      return 0x1;
    case IrScalarKind::FP16:
      return 0x2;
    case IrScalarKind::INT8:
      return 0x4;
    case IrScalarKind::UINT8:
      return 0x8;
    case IrScalarKind::INT16:
      return 0x10;
    case IrScalarKind::UINT16:
      return 0x20;
    case IrScalarKind::INT32:
      return 0x40;
    case IrScalarKind::UINT32:
      return 0x80;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace vorna
