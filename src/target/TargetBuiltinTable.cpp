// The target built-in table and its classification of ids.
#include "target/TargetBuiltinTable.h"

#include "support/Checksum.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Expands the built-in definition list into one constant row of traits per built-in and classifies
// an id by searching those rows. The constructor hashes each name into entries_, which runs index
// for index with the traits, so a query holds when the same row has both accepted traits and the
// wanted id. The predicates and the dimension lookup differ in the accept function they pass to
// matchesAny. Nothing here writes the table after construction, so queries may come in any order.
struct BuiltinTraits {
  StringRef name;
  TargetBuiltinClass builtinClass;
  std::uint32_t dimension;
  TextureForm form;
};

// The length is sizeof minus 1 to drop the terminating zero: a three-letter name has sizeof 4 and
// length 3. With the zero counted, the checksum would cover an extra byte and the ids would
// change.
constexpr BuiltinTraits BUILTIN_TRAITS[] = {
#define TARGET_BUILTIN(ENUMERATOR, NAME, CLASS, DIMENSION, FORM) \
  {StringRef(NAME, sizeof(NAME) - 1), TargetBuiltinClass::CLASS, DIMENSION, TextureForm::FORM},
#include "target/TargetBuiltins.def"
};
// The loops below index the traits and entries_ with this one bound, so both must have the same
// number of rows.
static_assert(sizeof(BUILTIN_TRAITS) / sizeof(BUILTIN_TRAITS[0]) == TARGET_BUILTIN_TABLE_SIZE);

bool isTextureClass(TargetBuiltinClass builtinClass) {
  return builtinClass == TargetBuiltinClass::TEXTURE_SINF ||
         builtinClass == TargetBuiltinClass::TEXTURE_IRSD ||
         builtinClass == TargetBuiltinClass::TEXTURE_RSD;
}

}  // namespace

TargetBuiltinTable::TargetBuiltinTable() {
  for (std::uint32_t i = 0; i < TARGET_BUILTIN_TABLE_SIZE; ++i) {
    StringRef name = BUILTIN_TRAITS[i].name;
    entries_[i].id = nameChecksum(name.data(), name.size());
    entries_[i].name = name;
  }
}

const TargetBuiltinEntry& TargetBuiltinTable::getEntry(std::uint32_t index) const {
  checkInternal(index < TARGET_BUILTIN_TABLE_SIZE);
  return entries_[index];
}

// Traits and id must match in the same row. If rows 2 and 5 shared an id and only row 5 were
// accepted, the search would pass row 2 and succeed at row 5.
template <typename Accepts>
bool TargetBuiltinTable::matchesAny(TargetBuiltin id, Accepts accepts) const {
  for (std::uint32_t i = 0; i < TARGET_BUILTIN_TABLE_SIZE; ++i)
    if (accepts(BUILTIN_TRAITS[i]) && entries_[i].id == id) return true;
  return false;
}

namespace {

// The class is captured by value because the lambda outlives this function's parameter.
auto ofClass(TargetBuiltinClass builtinClass) {
  return [builtinClass](const BuiltinTraits& traits) {
    return traits.builtinClass == builtinClass;
  };
}

// The class test comes along so that a row outside the texture classes is rejected whatever its
// form column holds.
auto ofTextureForm(TextureForm form) {
  return [form](const BuiltinTraits& traits) {
    return isTextureClass(traits.builtinClass) && traits.form == form;
  };
}

}  // namespace

bool TargetBuiltinTable::isMinMax(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::MIN_MAX));
}

bool TargetBuiltinTable::isSpecialRegisterRead(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::SPECIAL_REGISTER));
}

bool TargetBuiltinTable::isScaledConversion(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::SCALED_CONVERSION));
}

bool TargetBuiltinTable::isSaturatingArithmetic(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::SATURATING_ARITHMETIC));
}

bool TargetBuiltinTable::isSamplerSetup(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::SAMPLER_SETUP));
}

bool TargetBuiltinTable::isExpressionBarrier(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::EXPRESSION_BARRIER));
}

bool TargetBuiltinTable::isSinfTexture(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::TEXTURE_SINF));
}

bool TargetBuiltinTable::isRsdTexture(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::TEXTURE_RSD));
}

bool TargetBuiltinTable::isIrsdTexture(TargetBuiltin id) const {
  return matchesAny(id, ofClass(TargetBuiltinClass::TEXTURE_IRSD));
}

bool TargetBuiltinTable::isRsdOrIrsdTexture(TargetBuiltin id) const {
  return isIrsdTexture(id) || isRsdTexture(id);
}

bool TargetBuiltinTable::isLodTexture(TargetBuiltin id) const {
  return matchesAny(id, ofTextureForm(TextureForm::LOD));
}

bool TargetBuiltinTable::isBiasTexture(TargetBuiltin id) const {
  return matchesAny(id, ofTextureForm(TextureForm::BIAS));
}

std::uint32_t TargetBuiltinTable::getTextureDimension(TargetBuiltin id) const {
  static constexpr std::uint32_t DIMENSIONS[] = {TEXTURE_DIMENSION_1D, TEXTURE_DIMENSION_2D,
                                                 TEXTURE_DIMENSION_CUBE};
  // Scans the table once per code: a cube built-in fails for 1 and 3, then matches 6. A texture
  // row with any other dimension would also end in the fatal error.
  for (std::uint32_t dimension : DIMENSIONS) {
    auto ofDimension = [dimension](const BuiltinTraits& traits) {
      return isTextureClass(traits.builtinClass) && traits.dimension == dimension;
    };
    if (matchesAny(id, ofDimension)) return dimension;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace vorna
