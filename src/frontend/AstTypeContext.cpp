// The uniquing maps of front-end types, their keys and the qualified-type lookup.
#include "frontend/AstTypeContext.h"

#include <cstdint>

#include "frontend/AstContext.h"
#include "support/Checksum.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Hands out one shared object for each distinct front-end type, so later code can compare types by
// pointer. A getter folds the requested fields into a 32-bit key and passes it to unique(), with
// one test that recognises the wanted type and one function that builds it in the context's arena.
// unique() looks in the map of that kind, returns a match, or builds and stores a new type.
// Nothing is removed from a map, which the probing in both unique() and TypeMap relies on.
// Requalifying a type goes back through the same getters, so its result is unique too.
constexpr std::uint32_t KEY_SEED = 0xFFFFFFFF;

std::uint32_t qualifierValue(TypeQualifier qualifier) { return static_cast<std::uint32_t>(qualifier); }
std::uint32_t codeValue(ScalarCode code) { return static_cast<std::uint32_t>(code); }

// A pointer enters the hash as its address, low word first.
std::uint32_t addPointer(std::uint32_t state, const void* pointer) {
  // Keys built from addresses can differ from run to run, so they serve only lookups within one
  // context and must not decide the order of any output.
  auto address = reinterpret_cast<std::uintptr_t>(pointer);
  state = fletcher32AddWord(state, static_cast<std::uint32_t>(address));
  // On 32-bit targets the high word is left out. The widening to 64 bits stays because a discarded
  // branch outside a template is still compiled, and shifting a 32-bit value by 32 is undefined.
  if constexpr (sizeof(std::uintptr_t) > 4)
    state = fletcher32AddWord(state, static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32));
  return state;
}

}  // namespace

// ---- Keys ----

std::uint32_t AstTypeContext::scalarTypeKey(ScalarCode code, TypeQualifier qualifier) {
  // The qualifier takes bits 0 to 7 and the code bits 8 to 15, so code 3 with CONST gives 0x302.
  // Different requests get different keys, and a type found under this key is the one asked for.
  return codeValue(code) << 8 | qualifierValue(qualifier);
}

std::uint32_t AstTypeContext::vectorTypeKey(ScalarCode code, std::uint32_t size,
                                            TypeQualifier qualifier) {
  // The size has bits 16 to 23 to itself. A value of 256 would spill into bit 24, beyond the
  // layout. Code 3, size 4 and NONE give 0x40301.
  checkInternal(size < 256);
  return codeValue(code) << 8 | size << 16 | qualifierValue(qualifier);
}

std::uint32_t AstTypeContext::matrixTypeKey(ScalarCode code, std::uint32_t rows,
                                            std::uint32_t columns, MatrixOrder order,
                                            TypeQualifier qualifier) {
  auto orderValue = static_cast<std::uint32_t>(order);
  // Rows and columns get four bits each and the order starts at bit 24, so these limits keep the
  // fields from overlapping. Code 3 with 4 rows, 3 columns, COLUMN_MAJOR and NONE gives
  // 0x01340301.
  checkInternal(rows <= 4 && columns <= 4 && orderValue < 5);
  return codeValue(code) << 8 | rows << 16 | columns << 20 | orderValue << 24 |
         qualifierValue(qualifier);
}

std::uint32_t AstTypeContext::samplerTypeKey(SamplerCode code, const Expression* state,
                                             TypeQualifier qualifier) {
  // A state's address does not fit beside the code in 32 bits, so this key is a hash. Two
  // different samplers may share it, and the getter's field comparison has to tell them apart.
  std::uint32_t key = fletcher32AddWord(KEY_SEED, code);
  key = addPointer(key, state);
  return fletcher32AddWord(key, qualifierValue(qualifier));
}

std::uint32_t AstTypeContext::textureTypeKey(TextureCode code, TypeQualifier qualifier) {
  return std::uint32_t{code} << 8 | qualifierValue(qualifier);
}

std::uint32_t AstTypeContext::recordTypeKey(const Declaration* record, TypeQualifier qualifier) {
  // Has the same form as the key of a typedef name. The two cannot be confused because records and
  // typedef names are kept in separate maps.
  return addPointer(fletcher32AddWord(KEY_SEED, qualifierValue(qualifier)), record);
}

std::uint32_t AstTypeContext::typedefTypeKey(const Declaration* typeName, TypeQualifier qualifier) {
  return addPointer(fletcher32AddWord(KEY_SEED, qualifierValue(qualifier)), typeName);
}

std::uint32_t AstTypeContext::sizedArrayTypeKey(const AstType* element, bool packed,
                                                const Expression* sizeExpression,
                                                std::uint32_t size) {
  // The element's address stands for the whole element type, qualifier included, because element
  // types are themselves unique.
  std::uint32_t key = addPointer(KEY_SEED, element);
  key = fletcher32AddWord(key, packed ? 1 : 0);
  key = addPointer(key, sizeExpression);
  return fletcher32AddWord(key, size);
}

std::uint32_t AstTypeContext::openArrayTypeKey(const AstType* element, bool packed, bool hasSize,
                                               std::uint32_t size) {
  std::uint32_t key = addPointer(KEY_SEED, element);
  key = fletcher32AddWord(key, packed ? 1 : 0);
  // Feeding the flag in separately makes an array without a size and one of size 0 hash different
  // input, although both pass 0 as the size.
  key = fletcher32AddWord(key, hasSize ? 1 : 0);
  return fletcher32AddWord(key, size);
}

std::uint32_t AstTypeContext::stringTypeKey(TypeQualifier qualifier) {
  return qualifierValue(qualifier);
}

// ---- Life ----

AstTypeContext* AstTypeContext::create(AstContext* context) {
  checkInternal(context != nullptr);
  return makeObject<AstTypeContext>(*context);
}

void AstTypeContext::destroy(AstTypeContext* typeContext) { destroyObject(typeContext); }

AstTypeContext::AstTypeContext(AstContext& context) : context_(context) {
  // Function references and sampler_state have no fields to vary, so one object of each is made up
  // front and no map is needed. Both come from the context's arena, which must therefore be usable
  // before this constructor runs.
  functionReferenceType_ = AstType::createFunctionReference(getArena());
  samplerStateType_ = AstType::createSamplerState(getArena());
}

Arena& AstTypeContext::getArena() const { return context_.getArena(); }

AstType* AstTypeContext::TypeMap::find(std::uint32_t key) const {
  // A map that has never been filled has no slots. Without this exit the mask would wrap to
  // 0xFFFFFFFF and the probe would read outside the table.
  if (slots_.empty()) return nullptr;
  const auto mask = static_cast<std::uint32_t>(slots_.size() - 1);
  for (std::uint32_t index = home(key, mask);; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    // A free slot proves the key absent: insert() takes the first free slot on the same path, and
    // slots are never freed again.
    if (slot.type == nullptr) return nullptr;
    if (slot.key == key) return slot.type;
  }
}

void AstTypeContext::TypeMap::insert(std::uint32_t key, AstType* type) {
  // A null type marks a free slot, so storing one would lose the entry and cut the probe paths
  // that cross it.
  checkInternal(type != nullptr);
  // At most three quarters full, so that every probe ends at a free slot.
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  // The mask is taken after the possible growth, since grow() changes the slot count. With 16
  // slots the twelfth entry still fits (48 > 48 is false), while the thirteenth (52 > 48) doubles
  // the table to 32 first.
  const auto mask = static_cast<std::uint32_t>(slots_.size() - 1);
  std::uint32_t index = home(key, mask);
  while (slots_[index].type != nullptr) {
    // A second entry with the same key would be unreachable, because find() stops at the first
    // one.
    checkInternal(slots_[index].key != key);
    index = (index + 1) & mask;
  }
  slots_[index] = {key, type};
  ++count_;
}

void AstTypeContext::TypeMap::grow() {
  Vector<Slot> old;
  old.swap(slots_);
  // Starting at 16 and doubling keeps the slot count a power of two, which the masking in find()
  // and insert() needs.
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{0, nullptr});
  // insert() counts each entry again as it is moved. The moves cannot trigger another growth, as
  // the old entries fill at most three eighths of the doubled table.
  count_ = 0;
  for (const Slot& slot : old)
    if (slot.type != nullptr) insert(slot.key, slot.type);
}

// Equal keys do not prove equal types, so `matches` compares the real fields. If type A holds key
// 100 and a different type B also hashes to 100, B is stored under 101; a later request for B
// fails on A, steps to 101 and finds it. A type whose own key is 101 then moves on to 102.
// Removing a type would break such a chain and let a duplicate be made.
template <typename Matches, typename Create>
AstType* AstTypeContext::unique(MapIndex map, std::uint32_t key, Matches matches, Create create) {
  TypeMap& types = maps_[map];
  while (true) {
    AstType* found = types.find(key);
    if (found == nullptr) {
      // The type is built before the map is touched, and goes in under the key just found free, as
      // insert() demands.
      AstType* type = create();
      types.insert(key, type);
      return type;
    }
    if (matches(*found)) return found;
    ++key;  // colliding types take consecutive keys
  }
}

// ---- Getters ----

AstType* AstTypeContext::getScalarType(ScalarCode code, TypeQualifier qualifier) {
  return unique(
      SCALAR_MAP, scalarTypeKey(code, qualifier),
      [&](const AstType& t) { return t.getScalarCode() == code && t.getQualifier() == qualifier; },
      [&] { return AstType::createScalar(getArena(), code, qualifier); });
}

// The size must be below 256, which the key function checks before any lookup.
AstType* AstTypeContext::getVectorType(ScalarCode code, std::uint32_t size, TypeQualifier qualifier) {
  return unique(
      VECTOR_MAP, vectorTypeKey(code, size, qualifier),
      [&](const AstType& t) {
        return t.getScalarCode() == code && t.getVectorSize() == size && t.getQualifier() == qualifier;
      },
      [&] { return AstType::createVector(getArena(), code, size, qualifier); });
}

AstType* AstTypeContext::getMatrixType(ScalarCode code, std::uint32_t rows, std::uint32_t columns,
                                       MatrixOrder order, TypeQualifier qualifier) {
  return unique(
      MATRIX_MAP, matrixTypeKey(code, rows, columns, order, qualifier),
      [&](const AstType& t) {
        return t.getScalarCode() == code && t.getRows() == rows && t.getColumns() == columns &&
               t.getMatrixOrder() == order && t.getQualifier() == qualifier;
      },
      [&] { return AstType::createMatrix(getArena(), code, rows, columns, order, qualifier); });
}

// States are compared by address, so two separate state expressions give two sampler types even if
// their contents agree.
AstType* AstTypeContext::getSamplerType(SamplerCode code, Expression* state, TypeQualifier qualifier) {
  // A request without a state is keyed and compared by the state the type will carry, so
  // that it finds the type made by an earlier such request.
  Expression* defaultState = context_.getDefaultSamplerState();
  Expression* effective = state != nullptr ? state : defaultState;
  return unique(
      SAMPLER_MAP, samplerTypeKey(code, effective, qualifier),
      [&](const AstType& t) {
        return t.getSamplerCode() == code && t.getSamplerState() == effective &&
               t.getQualifier() == qualifier;
      },
      [&] { return AstType::createSampler(getArena(), code, effective, defaultState, qualifier); });
}

AstType* AstTypeContext::getTextureType(TextureCode code, TypeQualifier qualifier) {
  return unique(
      TEXTURE_MAP, textureTypeKey(code, qualifier),
      [&](const AstType& t) { return t.getTextureCode() == code && t.getQualifier() == qualifier; },
      [&] { return AstType::createTexture(getArena(), code, qualifier); });
}

// Identity is the declaration object, not its name: two declarations with the same name give two
// types.
AstType* AstTypeContext::getRecordType(Declaration* record, TypeQualifier qualifier) {
  return unique(
      RECORD_MAP, recordTypeKey(record, qualifier),
      [&](const AstType& t) { return t.getDeclaration() == record && t.getQualifier() == qualifier; },
      [&] { return AstType::createRecord(getArena(), record, qualifier); });
}

// A typedef name keeps a type object of its own, distinct from the aliased type. Code that wants
// the aliased type has to strip typedefs before comparing pointers.
AstType* AstTypeContext::getTypedefType(Declaration* typeName, TypeQualifier qualifier) {
  return unique(
      TYPEDEF_MAP, typedefTypeKey(typeName, qualifier),
      [&](const AstType& t) { return t.getDeclaration() == typeName && t.getQualifier() == qualifier; },
      [&] { return AstType::createTypedef(getArena(), typeName, qualifier); });
}

// There is no qualifier parameter. An array of const elements differs through its element pointer,
// since the const and plain element types are different objects.
AstType* AstTypeContext::getSizedArrayType(AstType* element, bool packed, Expression* sizeExpression,
                                           std::uint32_t size) {
  return unique(
      SIZED_ARRAY_MAP, sizedArrayTypeKey(element, packed, sizeExpression, size),
      [&](const AstType& t) {
        return t.getElementType() == element && t.isPacked() == packed &&
               t.getSizeExpression() == sizeExpression && t.getArraySize() == size;
      },
      [&] { return AstType::createSizedArray(getArena(), element, packed, sizeExpression, size); });
}

// Shares its map with the open arrays that have a size, so the test must also reject those when
// their hashes collide.
AstType* AstTypeContext::getOpenArrayType(AstType* element, bool packed) {
  return unique(
      OPEN_ARRAY_MAP, openArrayTypeKey(element, packed, false, 0),
      [&](const AstType& t) {
        return t.getElementType() == element && t.isPacked() == packed && !t.hasArraySize();
      },
      [&] { return AstType::createOpenArray(getArena(), element, packed, false, 0); });
}

AstType* AstTypeContext::getOpenArrayTypeWithSize(AstType* element, bool packed, std::uint32_t size) {
  return unique(
      OPEN_ARRAY_MAP, openArrayTypeKey(element, packed, true, size),
      [&](const AstType& t) {
        return t.getElementType() == element && t.isPacked() == packed && t.hasArraySize() &&
               t.getArraySize() == size;
      },
      [&] { return AstType::createOpenArray(getArena(), element, packed, true, size); });
}

AstType* AstTypeContext::getStringType(TypeQualifier qualifier) {
  return unique(
      STRING_MAP, stringTypeKey(qualifier),
      [&](const AstType& t) { return t.getQualifier() == qualifier; },
      [&] { return AstType::createString(getArena(), qualifier); });
}

// Replaces the qualifier rather than adding to it, so NONE takes a const off. The type passed in
// is left unchanged, as other users share it.
AstType* AstTypeContext::getQualifiedType(AstType* type, TypeQualifier qualifier) {
  checkInternal(type != nullptr);
  if (type->getKind() == AstTypeKind::INVALID) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (type->getQualifier() == qualifier) return type;
  switch (type->getKind()) {
  case AstTypeKind::SCALAR:
    return getScalarType(type->getScalarCode(), qualifier);
  case AstTypeKind::VECTOR:
    return getVectorType(type->getScalarCode(), type->getVectorSize(), qualifier);
  case AstTypeKind::MATRIX:
    return getMatrixType(type->getScalarCode(), type->getRows(), type->getColumns(),
                         type->getMatrixOrder(), qualifier);
  case AstTypeKind::SAMPLER:
    // The state read back is the one the type is bound to, the default state included, so the new
    // type keeps the same binding.
    return getSamplerType(type->getSamplerCode(), type->getSamplerState(), qualifier);
  case AstTypeKind::RECORD:
    return getRecordType(type->getDeclaration(), qualifier);
  case AstTypeKind::TYPEDEF:
    // Only the typedef name's own qualifier changes. Asking for NONE does not remove a const that
    // belongs to the aliased type.
    return getTypedefType(type->getDeclaration(), qualifier);
  case AstTypeKind::STRING:
    return getStringType(qualifier);
  default:
    // Arrays always carry no qualifier; sampler_state, textures and function references
    // are not requalified.
    return type;
  }
}

std::uint32_t AstTypeContext::getUniquedCount(AstTypeKind kind) const {
  // The map indices follow a different order from AstTypeKind, so a kind must be translated and
  // cannot index maps_ directly.
  auto count = [&](MapIndex map) { return static_cast<std::uint32_t>(maps_[map].size()); };
  switch (kind) {
  case AstTypeKind::SCALAR:
    return count(SCALAR_MAP);
  case AstTypeKind::VECTOR:
    return count(VECTOR_MAP);
  case AstTypeKind::MATRIX:
    return count(MATRIX_MAP);
  case AstTypeKind::ARRAY:
    return count(SIZED_ARRAY_MAP);
  case AstTypeKind::OPEN_ARRAY:
    return count(OPEN_ARRAY_MAP);
  case AstTypeKind::SAMPLER:
    return count(SAMPLER_MAP);
  case AstTypeKind::TEXTURE:
    return count(TEXTURE_MAP);
  case AstTypeKind::TYPEDEF:
    return count(TYPEDEF_MAP);
  case AstTypeKind::RECORD:
    return count(RECORD_MAP);
  case AstTypeKind::STRING:
    return count(STRING_MAP);
  case AstTypeKind::SAMPLER_STATE:
  case AstTypeKind::FUNCTION_REFERENCE:
    // These are the single objects made by the constructor, which are in no map.
    return 1;
  case AstTypeKind::INVALID:
    break;
  }
  return 0;
}

}  // namespace vorna
