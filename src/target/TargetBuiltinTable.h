// The table of the target's built-in functions and the predicates that classify their ids.
#pragma once

#include <cstdint>

#include "support/TargetDescription.h"

namespace vorna {

// The u32 id of a target built-in: the checksum of its name.
using TargetBuiltin = std::uint32_t;

// Positions in the table, the sentinels included.
enum TargetBuiltinIndex : std::uint32_t {
#define TARGET_BUILTIN(ENUMERATOR, NAME, CLASS, DIMENSION, FORM) BUILTIN_##ENUMERATOR,
#include "target/TargetBuiltins.def"
  TARGET_BUILTIN_TABLE_SIZE
};

enum class TargetBuiltinClass : std::uint8_t {
  SENTINEL,
  NONE,
  BLEND,
  MIN_MAX,
  SPECIAL_REGISTER,
  SCALED_CONVERSION,
  SATURATING_ARITHMETIC,
  SAMPLER_SETUP,
  EXPRESSION_BARRIER,
  TEXTURE_SINF,
  TEXTURE_IRSD,
  TEXTURE_RSD,
};

enum class TextureForm : std::uint8_t { NONE, PLAIN, LOD, BIAS };

// Texture dimension codes as the back end uses them.
enum TextureDimension : std::uint32_t {
  TEXTURE_DIMENSION_1D = 1,
  TEXTURE_DIMENSION_2D = 3,
  TEXTURE_DIMENSION_CUBE = 6,
};

class TargetBuiltinTable {
public:
  // Fills the ids from the names.
  TargetBuiltinTable();
  TargetBuiltinTable(const TargetBuiltinTable&) = delete;
  TargetBuiltinTable& operator=(const TargetBuiltinTable&) = delete;

  const TargetBuiltinEntry& getEntry(std::uint32_t index) const;
  TargetBuiltin getId(TargetBuiltinIndex index) const { return getEntry(index).id; }

  // Each predicate compares the id with the ids of the entries it accepts, so that an id
  // that happens to equal a sentinel's or another class's is never taken for one of them.
  bool isMinMax(TargetBuiltin id) const;
  bool isSpecialRegisterRead(TargetBuiltin id) const;
  bool isScaledConversion(TargetBuiltin id) const;
  bool isSaturatingArithmetic(TargetBuiltin id) const;
  bool isSamplerSetup(TargetBuiltin id) const;
  bool isExpressionBarrier(TargetBuiltin id) const;
  bool isSinfTexture(TargetBuiltin id) const;
  bool isRsdTexture(TargetBuiltin id) const;
  bool isIrsdTexture(TargetBuiltin id) const;
  bool isRsdOrIrsdTexture(TargetBuiltin id) const;
  bool isLodTexture(TargetBuiltin id) const;
  bool isBiasTexture(TargetBuiltin id) const;
  // 1, 3 or 6; an id that is no texture built-in is an internal error.
  std::uint32_t getTextureDimension(TargetBuiltin id) const;

private:
  template <typename Accepts>
  bool matchesAny(TargetBuiltin id, Accepts accepts) const;

  TargetBuiltinEntry entries_[TARGET_BUILTIN_TABLE_SIZE];
};

}  // namespace vorna
