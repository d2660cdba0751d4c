// Printing, element queries, structural comparison and the getters of the IR types.
#include "ir/IrType.h"

#include <cstring>

#include "support/Casting.h"
#include "ir/IrConstant.h"
#include "ir/IrContext.h"
#include "ir/IrTypeContext.h"
#include "support/Checksum.h"
#include "support/FatalError.h"
#include "support/NumericConstants.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Implements how the IR types print themselves, answer element queries, rebuild themselves for
// another address space and supply the keys by which they are uniqued. The get() functions ask the
// type context of the current IrContext, which calls hashKey() and matches() for structs, pointers
// and arrays to find an existing object or make one. Composite types work recursively through
// their element types, and the leaf types end that recursion. Keys and matches use the addresses
// of component types, so an IrContext must be current and the components must come from it.
IrTypeContext& currentTypes() { return IrContext::getCurrent().getTypeContext(); }

// Hashes a pointer as its byte image; keys never leave the running compile.
std::uint32_t hashPointer(const void* pointer, std::uint32_t state) {
  // The bytes hashed are those of the address itself, so the object behind it is not read and the
  // null name of an unnamed member hashes like any other value.
  return fletcher32Update(&pointer, sizeof pointer, state);
}

// Reads the constant index of a GETELEMPTR into a struct or through a pointer.
std::uint32_t readConstantIndex(const IrValue* index) {
  checkInternal(index != nullptr && index->isVectorConstant());
  std::uint32_t value = getConstantIndexValue(index);
  // 0xFFFFFFFF is refused as an index. A struct still has to check the returned value against its
  // member count.
  checkInternal(value != 0xFFFFFFFF);
  return value;
}

// The NUL counts towards the buffer's size, so a later append without restart lands behind it
// unless the caller pops it first.
void appendNul(InlineByteVector& buffer) { buffer.push_back('\0'); }

}  // namespace

// ---- IrType -----------------------------------------------------------------------------

IrType* IrType::getElementType(std::uint32_t) const { raiseFatalError(FATAL_INTERNAL_ERROR); }

// Leaf types keep these failing defaults, so code must test isComposite() before asking for
// elements, as containsKind() and equals() do.
IrType* IrType::getElementTypeForIndex(const IrValue*) const {
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

std::uint32_t IrType::getElementCount() const { raiseFatalError(FATAL_INTERNAL_ERROR); }

void IrType::appendElementName(std::uint32_t, InlineByteVector&, bool) const {
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Depth-first search that counts the type itself as a hit and follows pointers into their
// pointees. For an array of structs holding a vector and a sampler, a search for SAMPLER goes
// array, struct, vector (no match), sampler (match).
bool IrType::containsKind(const IrType* type, IrTypeKind kind) {
  if (type->getKind() == kind) return true;
  if (!type->isComposite()) return false;
  // Pointers and arrays have one element type however many elements they hold, so an array of 1000
  // is visited once and an array of 0 still has its element type searched.
  std::uint32_t count = type->isPointerOrArray() ? 1 : type->getElementCount();
  for (std::uint32_t i = 0; i < count; ++i)
    if (containsKind(type->getElementType(i), kind)) return true;
  return false;
}

bool IrType::equals(const IrType* a, const IrType* b) {
  if (a == b) return true;
  if (a->getKind() != b->getKind()) return false;
  // Leaf types are unique within their context, so two different objects of one leaf kind, such as
  // vectors of 3 and of 4 components, are unequal without a look at their fields. Both arguments
  // must therefore come from the same context.
  if (!a->isComposite()) return false;
  if (a->getElementCount() != b->getElementCount()) return false;
  // The array lengths were compared just above, so one comparison of element types settles arrays
  // and pointers, while a struct needs each pair of members.
  std::uint32_t compared = a->isPointerOrArray() ? 1 : a->getElementCount();
  for (std::uint32_t i = 0; i < compared; ++i)
    if (!equals(a->getElementType(i), b->getElementType(i))) return false;
  return true;
}

// ---- Leaf types -------------------------------------------------------------------------

IrVoidType* IrVoidType::get() { return currentTypes().getVoidType(); }
OutputStream& IrVoidType::print(OutputStream& stream) const { return stream << "void"; }
// A leaf type holds no pointer, so it is its own result and ends the recursion of the composite
// versions.
IrType* IrVoidType::withAddressSpace(std::uint32_t) { return this; }

IrPredType* IrPredType::get() { return currentTypes().getPredType(); }
OutputStream& IrPredType::print(OutputStream& stream) const { return stream << "pred"; }
IrType* IrPredType::withAddressSpace(std::uint32_t) { return this; }

IrVectorType* IrVectorType::get(IrScalarKind kind, std::uint32_t componentCount) {
  return currentTypes().getVectorType(kind, componentCount);
}

OutputStream& IrVectorType::print(OutputStream& stream) const {
  // The count comes before the kind name, so a scalar starts with "1/" and a vector of four with
  // "4/".
  stream.writeSigned(static_cast<std::int32_t>(componentCount_));
  return stream << '/' << getScalarKindName(scalarKind_);
}

IrType* IrVectorType::withAddressSpace(std::uint32_t) { return this; }

IrSamplerType* IrSamplerType::get(SamplerDimension dimension) {
  return currentTypes().getSamplerType(dimension);
}

OutputStream& IrSamplerType::print(OutputStream& stream) const {
  return stream << "sampler" << getSamplerDimensionName(dimension_);
}

IrType* IrSamplerType::withAddressSpace(std::uint32_t) { return this; }

// ---- IrStructType -----------------------------------------------------------------------

IrStructType* IrStructType::get(std::uint32_t memberCount, IrType* const* memberTypes,
                                const char* const* memberNames) {
  return currentTypes().getStructType(memberCount, memberTypes, memberNames);
}

IrStructType::IrStructType(std::uint32_t memberCount, IrType* const* memberTypes,
                           const char* const* memberNames)
    : IrType(IrTypeKind::STRUCT), memberCount_(memberCount) {
  // Both pointers are required here even for a struct without members.
  checkInternal(memberTypes != nullptr && memberNames != nullptr);
  // Both arrays in one block: a failed allocation inside the constructor then leaves
  // nothing behind (the destructor of a half-made object never runs).
  static_assert(sizeof(IrType*) == sizeof(const char*) && alignof(IrType*) == alignof(const char*));
  // With 8-byte pointers and 3 members the block has 48 bytes: the types fill bytes 0 to 23 and
  // the names bytes 24 to 47.
  void* arrays = allocate((sizeof(IrType*) + sizeof(const char*)) * memberCount);
  memberTypes_ = static_cast<IrType**>(arrays);
  memberNames_ = static_cast<const char**>(static_cast<void*>(memberTypes_ + memberCount));
  for (std::uint32_t i = 0; i < memberCount; ++i) {
    memberTypes_[i] = memberTypes[i];
    memberNames_[i] = memberNames[i];
  }
}

// memberNames_ points into the same block, so this one call releases both arrays. The types and
// texts they refer to are left alone.
IrStructType::~IrStructType() { freeMemory(memberTypes_); }

const char* IrStructType::getMemberName(std::uint32_t position) const {
  checkInternal(position < memberCount_);
  return memberNames_[position];
}

// Compares addresses, which is enough because types are unique and names are interned; the same
// text at another address would not match. The fields tested are those hashKey() reads, so
// matching structs share a key.
bool IrStructType::matches(std::uint32_t memberCount, IrType* const* memberTypes,
                           const char* const* memberNames) const {
  if (memberCount_ != memberCount) return false;
  for (std::uint32_t i = 0; i < memberCount; ++i)
    if (memberTypes_[i] != memberTypes[i] || memberNames_[i] != memberNames[i]) return false;
  return true;
}

// Feeds the count and then the type and name of each member in turn: two members go in as count,
// type 0, name 0, type 1, name 1. Different structs may still get the same key, and matches()
// tells them apart.
std::uint32_t IrStructType::hashKey(std::uint32_t memberCount, IrType* const* memberTypes,
                                    const char* const* memberNames) {
  std::uint32_t state = fletcher32AddWord(0xFFFFFFFF, memberCount);
  for (std::uint32_t i = 0; i < memberCount; ++i) {
    state = hashPointer(memberTypes[i], state);
    state = hashPointer(memberNames[i], state);
  }
  return state;
}

// Member names are left out, so structs that differ in names alone print the same although they
// are different types.
OutputStream& IrStructType::print(OutputStream& stream) const {
  stream << "struct {";
  for (std::uint32_t i = 0; i < memberCount_; ++i) {
    if (i != 0) stream << ", ";
    memberTypes_[i]->print(stream);
  }
  return stream << '}';
}

// Converts the members first and then looks up the struct made of them. If no member changes, the
// lookup in the owning context finds this same struct again.
IrType* IrStructType::withAddressSpace(std::uint32_t addressSpace) {
  InlineVector<IrType*, 16> members;
  members.resize(memberCount_);
  for (std::uint32_t i = 0; i < memberCount_; ++i)
    members[i] = memberTypes_[i]->withAddressSpace(addressSpace);
  return get(memberCount_, members.data(), memberNames_);
}

IrType* IrStructType::getElementType(std::uint32_t position) const {
  // Callers keep positions in range; a bad one must not read beyond the array.
  checkInternal(position < memberCount_);
  return memberTypes_[position];
}

// A constant index beyond the last member fails the range check in getElementType().
IrType* IrStructType::getElementTypeForIndex(const IrValue* index) const {
  return getElementType(readConstantIndex(index));
}

void IrStructType::appendElementName(std::uint32_t position, InlineByteVector& buffer,
                                     bool restart) const {
  if (restart) buffer.clear();
  const char* name = getMemberName(position);
  // An unnamed member has no path text, so asking for it is an internal error. A member named
  // "pos" adds ".pos" and the NUL, five bytes.
  checkInternal(name != nullptr);
  buffer.push_back('.');
  buffer.append(name, name + std::strlen(name));
  appendNul(buffer);
}

// ---- IrPointerType ----------------------------------------------------------------------

IrPointerType* IrPointerType::get(IrType* pointee, std::uint32_t addressSpace,
                                  std::uint8_t aliasing) {
  return currentTypes().getPointerType(pointee, addressSpace, aliasing);
}

// Address space and aliasing flag are part of the key, so pointers to one pointee that differ in
// either are separate types, even though equals() treats them as equal.
std::uint32_t IrPointerType::hashKey(IrType* pointee, std::uint32_t addressSpace,
                                     std::uint8_t aliasing) {
  std::uint32_t state = hashPointer(pointee, 0xFFFFFFFF);
  state = fletcher32AddWord(state, addressSpace);
  return fletcher32AddWord(state, aliasing);
}

OutputStream& IrPointerType::print(OutputStream& stream) const {
  stream << '*';
  return pointee_->print(stream);
}

// The pointee is converted before the pointer itself: for space 3, a pointer in space 0 to a
// pointer in space 1 becomes a pointer in space 3 to a pointer in space 3. The aliasing flag is
// carried over.
IrType* IrPointerType::withAddressSpace(std::uint32_t addressSpace) {
  return get(pointee_->withAddressSpace(addressSpace), addressSpace, aliasing_);
}

IrType* IrPointerType::getElementType(std::uint32_t) const { return pointee_; }

IrType* IrPointerType::getElementTypeForIndex(const IrValue* index) const {
  // Called for its checks alone: the index must be a constant, but its value does not alter the
  // result.
  readConstantIndex(index);
  return pointee_;
}

// Going through a pointer has no text of its own; the NUL is still added, so the buffer ends the
// same way as for structs and arrays.
void IrPointerType::appendElementName(std::uint32_t, InlineByteVector& buffer, bool restart) const {
  if (restart) buffer.clear();
  appendNul(buffer);
}

// ---- IrArrayType ------------------------------------------------------------------------

IrArrayType* IrArrayType::get(std::uint32_t elementCount, IrType* element, ArrayLayout layout) {
  return currentTypes().getArrayType(elementCount, element, layout);
}

// The layout is hashed too, so a ROW_MAJOR and a COLUMN_MAJOR array of the same length and element
// are separate types.
std::uint32_t IrArrayType::hashKey(std::uint32_t elementCount, IrType* element,
                                   ArrayLayout layout) {
  std::uint32_t state = fletcher32AddWord(0xFFFFFFFF, elementCount);
  state = hashPointer(element, state);
  return fletcher32AddWord(state, static_cast<std::uint32_t>(layout));
}

// The element prints first and its own length follows, so an array of 3 arrays of 4 ends in
// "[4][3]", with the innermost length first.
OutputStream& IrArrayType::print(OutputStream& stream) const {
  element_->print(stream);
  stream << '[';
  stream.writeUnsigned(elementCount_);
  return stream << ']';
}

IrType* IrArrayType::withAddressSpace(std::uint32_t addressSpace) {
  return get(elementCount_, element_->withAddressSpace(addressSpace), layout_);
}

IrType* IrArrayType::getElementType(std::uint32_t) const { return element_; }

// The elements share one type, so the index is not examined and need not be a constant, unlike an
// index into a struct or through a pointer.
IrType* IrArrayType::getElementTypeForIndex(const IrValue*) const { return element_; }

void IrArrayType::appendElementName(std::uint32_t position, InlineByteVector& buffer,
                                    bool restart) const {
  if (restart) buffer.clear();
  buffer.push_back('[');
  IntegerConstant index;
  index.initUnsigned(32, position);
  index.appendText(buffer, 10, false, false);
  // Drops the byte that appendText() leaves after the digits; kept, it would stand between the
  // number and the bracket. Position 3 thus ends up as "[3]" and a NUL.
  buffer.pop_back();
  buffer.push_back(']');
  appendNul(buffer);
}

}  // namespace vorna
