// The lane shape of a texture read whose result is an array of four or eight vectors.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"

namespace vorna {

class IrValue;

struct TextureResultShape {
  IrScalarKind scalarKind = IrScalarKind::BOOL;
  std::uint32_t componentCount = 0;
  // The result array holds 8 vectors rather than 4.
  bool eight = false;
};
// The lane shape of a texture read that returns an array of 4 or 8 vectors.
TextureResultShape getTextureResultFormat(const IrValue* textureRead);

}  // namespace vorna
