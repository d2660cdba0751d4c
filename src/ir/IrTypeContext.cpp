// Uniquing of IR types: exact keys for vectors and samplers, Fletcher-32 keys with chains
// for structs, pointers and arrays.
#include "ir/IrTypeContext.h"

#include "support/FatalError.h"

namespace vorna {

// Finds the chain member with the given fields or appends a new one, keeping creation order.
template <typename T, typename Match, typename Make>
T* IrTypeContext::findOrAppend(Map<std::uint32_t, T*>& map, std::uint32_t key, Match matches,
                               Make make) {
  // A new key gets a null entry, and the reference lets the first type be stored straight into the
  // map. make() must not add to this map while the reference is held; the type constructors do
  // not.
  T*& head = map[key];
  if (head == nullptr) {
    head = make();
    return head;
  }
  T* last = head;
  // Equal keys do not prove equal types, so each candidate is checked by its fields. If A, B and C
  // share a key, the chain is A, B, C, and a request for C passes the other two first.
  for (T* type = head; type != nullptr; type = type->nextInChain_) {
    if (matches(type)) return type;
    last = type;
  }
  T* type = make();
  // Linked after make() has returned, so a failed creation leaves the chain as it was.
  last->nextInChain_ = type;
  return type;
}

template <typename T>
void IrTypeContext::destroyChains(Map<std::uint32_t, T*>& map) {
  for (auto& entry : map) {
    T* type = entry.second;
    while (type != nullptr) {
      // The link lives inside the type, so it must be read before the type is destroyed.
      T* next = type->nextInChain_;
      destroyObject(type);
      type = next;
    }
  }
  map.clear();
}

IrTypeContext* IrTypeContext::create() { return makeObject<IrTypeContext>(); }

IrTypeContext::IrTypeContext() {
  // Held until both exist, so that a failed second allocation frees the first.
  UniquePtr<IrVoidType> voidType(makeObject<IrVoidType>());
  predType_ = makeObject<IrPredType>();
  voidType_ = voidType.release();
}

// The order of the groups does not matter: no type's destructor follows the pointers to its
// component types, so a struct may be destroyed after its members.
IrTypeContext::~IrTypeContext() {
  destroyObject(voidType_);
  destroyObject(predType_);
  for (auto& entry : vectorTypes_) destroyObject(entry.second);
  vectorTypes_.clear();
  destroyChains(pointerTypes_);
  destroyChains(arrayTypes_);
  destroyChains(structTypes_);
  for (auto& entry : samplerTypes_) destroyObject(entry.second);
  samplerTypes_.clear();
}

IrVectorType* IrTypeContext::getVectorType(IrScalarKind kind, std::uint32_t componentCount) {
  auto kindValue = static_cast<std::uint32_t>(kind);
  checkInternal(kindValue <= 255 && componentCount <= 255);
  // With both values at most 255 the two parts cannot overlap: kind value 2 with 4 components
  // gives 2 * 256 + 4 = 516. Without that limit, kind value 0 with 256 components would share the
  // key of kind value 1 with 0 components.
  std::uint32_t key = kindValue << 8 | componentCount;
  IrVectorType*& slot = vectorTypes_[key];
  if (slot == nullptr) {
    slot = makeObject<IrVectorType>(kind, componentCount);
    return slot;
  }
  // The key is exact, so a hit with other fields would mean that the packing above no longer keeps
  // the types apart.
  checkInternal(slot->getScalarKind() == kind && slot->getComponentCount() == componentCount);
  return slot;
}

IrSamplerType* IrTypeContext::getSamplerType(SamplerDimension dimension) {
  auto key = static_cast<std::uint32_t>(dimension);
  checkInternal(key <= 255);
  IrSamplerType*& slot = samplerTypes_[key];
  if (slot == nullptr) {
    slot = makeObject<IrSamplerType>(dimension);
    return slot;
  }
  checkInternal(slot->getDimension() == dimension);
  return slot;
}

IrStructType* IrTypeContext::getStructType(std::uint32_t memberCount, IrType* const* memberTypes,
                                           const char* const* memberNames) {
  // The key reads both arrays; only the empty struct may be found without them.
  checkInternal(memberCount == 0 || (memberTypes != nullptr && memberNames != nullptr));
  // Types and names are hashed by address, so a struct is found again only if the caller passes
  // types of this context and interned names.
  std::uint32_t key = IrStructType::hashKey(memberCount, memberTypes, memberNames);
  // Both lambdas run before findOrAppend() returns, so capturing the parameters by reference is
  // enough.
  return findOrAppend(
      structTypes_, key,
      [&](IrStructType* type) { return type->matches(memberCount, memberTypes, memberNames); },
      [&] { return makeObject<IrStructType>(memberCount, memberTypes, memberNames); });
}

IrPointerType* IrTypeContext::getPointerType(IrType* pointee, std::uint32_t addressSpace,
                                             std::uint8_t aliasing) {
  // The pointee must already be a finished type of this context; nested types are therefore built
  // from the inside out.
  std::uint32_t key = IrPointerType::hashKey(pointee, addressSpace, aliasing);
  return findOrAppend(
      pointerTypes_, key,
      [&](IrPointerType* type) { return type->matches(pointee, addressSpace, aliasing); },
      [&] { return makeObject<IrPointerType>(pointee, addressSpace, aliasing); });
}

IrArrayType* IrTypeContext::getArrayType(std::uint32_t elementCount, IrType* element,
                                         ArrayLayout layout) {
  std::uint32_t key = IrArrayType::hashKey(elementCount, element, layout);
  return findOrAppend(
      arrayTypes_, key,
      [&](IrArrayType* type) { return type->matches(elementCount, element, layout); },
      [&] { return makeObject<IrArrayType>(elementCount, element, layout); });
}

}  // namespace vorna
