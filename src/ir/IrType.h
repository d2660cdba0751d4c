// IR types: void, pred, vectors, samplers, structs, pointers and arrays. Types are
// uniqued by the IrTypeContext of the current IrContext and compared by identity.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

// Defines the tree of IR types: leaf types for void, pred, vectors and samplers, and composite
// types that point at their component types. A type is obtained through the static get() of its
// class, which goes to IrTypeContext and returns an existing object or a newly registered one. The
// kind fixed at construction drives the predicates and the classof() tests, while virtual methods
// do the printing, element lookup and address space changes. Types do not own their components;
// the context owns them, so a type must not be used after its context is gone.
class IrValue;
class IrTypeContext;
class OutputStream;

// isComposite() tests the range from STRUCT to ARRAY, so these three must stay next to each other,
// and a new leaf kind has to be numbered outside 4 to 6.
enum class IrTypeKind : std::uint32_t {
  VOID = 0,
  PRED = 1,
  VECTOR = 2,
  SAMPLER = 3,
  STRUCT = 4,
  POINTER = 5,
  ARRAY = 6,
};

// How an array holds a matrix: as its rows or as its columns.
enum class ArrayLayout : std::uint32_t {
  // The layout that IrArrayType::get() assumes when the caller gives none.
  PLAIN = 0,
  ROW_MAJOR = 1,
  COLUMN_MAJOR = 2,
};

// The fields that define a type have no setters. A changed type, as from withAddressSpace(), is
// looked up or made as another object, because a field altered in place would leave the type filed
// under its old key.
class IrType {
public:
  // A copy would be a second object for the same type, and comparison by address would then call
  // the two different.
  IrType(const IrType&) = delete;
  IrType& operator=(const IrType&) = delete;
  virtual ~IrType() = default;

  IrTypeKind getKind() const { return kind_; }
  bool isVoid() const { return kind_ == IrTypeKind::VOID; }
  bool isPred() const { return kind_ == IrTypeKind::PRED; }
  bool isVector() const { return kind_ == IrTypeKind::VECTOR; }
  bool isSampler() const { return kind_ == IrTypeKind::SAMPLER; }
  bool isStruct() const { return kind_ == IrTypeKind::STRUCT; }
  bool isPointer() const { return kind_ == IrTypeKind::POINTER; }
  bool isArray() const { return kind_ == IrTypeKind::ARRAY; }
  // True for the kind values 4, 5 and 6; relies on the order of IrTypeKind.
  bool isComposite() const { return kind_ >= IrTypeKind::STRUCT && kind_ <= IrTypeKind::ARRAY; }
  // The kinds with a single element type, for which containsKind() and equals() look at position 0
  // alone instead of looping over getElementCount().
  bool isPointerOrArray() const {
    return kind_ == IrTypeKind::POINTER || kind_ == IrTypeKind::ARRAY;
  }

  // Returns the stream, so that an override can print a nested type and a caller can go on
  // writing.
  virtual OutputStream& print(OutputStream& stream) const = 0;
  // The same type with every pointer reachable through it moved to the address space.
  virtual IrType* withAddressSpace(std::uint32_t addressSpace) = 0;

  // Element queries of the composite types; a leaf type has no elements (internal error).
  // A struct answers its member at the position; a pointer its pointee and an array its
  // element type, whatever the position.
  virtual IrType* getElementType(std::uint32_t position) const;
  // The element that a GETELEMPTR index operand selects.
  virtual IrType* getElementTypeForIndex(const IrValue* index) const;
  // The member count of a struct, the length of an array and 1 for a pointer. An array's length
  // says nothing about how many element types there are to visit.
  virtual std::uint32_t getElementCount() const;
  // Appends the text naming the element in a flattened member path (".pos", "[3]" or
  // nothing) and a NUL; with restart the buffer is emptied first.
  virtual void appendElementName(std::uint32_t position, InlineByteVector& buffer,
                                 bool restart) const;

  // The type itself counts, so a pointer contains POINTER whatever it points to.
  static bool containsKind(const IrType* type, IrTypeKind kind);
  // Structural equality; member names, address spaces, aliasing flags and array layouts
  // are not compared.
  static bool equals(const IrType* a, const IrType* b);

protected:
  explicit IrType(IrTypeKind kind) : kind_(kind) {}

private:
  // Must agree with the dynamic class, since the classof() tests look at nothing else.
  IrTypeKind kind_;
};

class IrVoidType final : public IrType {
public:
  static IrVoidType* get();
  // Each kind belongs to one final class, so the kind test alone decides whether a downcast is
  // valid.
  static bool classof(const IrType* type) { return type->isVoid(); }

  OutputStream& print(OutputStream& stream) const override;
  IrType* withAddressSpace(std::uint32_t addressSpace) override;

private:
  // The constructor is private, so makeObject() needs friendship to build the object. Other code
  // has to go through get(), which keeps a single object per type and context.
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrVoidType() : IrType(IrTypeKind::VOID) {}
};

class IrPredType final : public IrType {
public:
  static IrPredType* get();
  static bool classof(const IrType* type) { return type->isPred(); }

  OutputStream& print(OutputStream& stream) const override;
  IrType* withAddressSpace(std::uint32_t addressSpace) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrPredType() : IrType(IrTypeKind::PRED) {}
};

// Scalars are vectors of one component.
class IrVectorType final : public IrType {
public:
  // Both values must be at most 255, because the context packs them into one key; larger ones are
  // an internal error.
  static IrVectorType* get(IrScalarKind kind, std::uint32_t componentCount);
  static bool classof(const IrType* type) { return type->isVector(); }

  IrScalarKind getScalarKind() const { return scalarKind_; }
  std::uint32_t getComponentCount() const { return componentCount_; }
  // Looks at the scalar kind alone, so a vector of floats answers like a single float.
  bool isFloat() const { return isFloatScalarKind(scalarKind_); }

  OutputStream& print(OutputStream& stream) const override;
  IrType* withAddressSpace(std::uint32_t addressSpace) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrVectorType(IrScalarKind kind, std::uint32_t componentCount)
      : IrType(IrTypeKind::VECTOR), scalarKind_(kind), componentCount_(componentCount) {}

  // Together with the component count this is the whole identity of the type and forms its key in
  // the context.
  IrScalarKind scalarKind_;
  std::uint32_t componentCount_;
};

class IrSamplerType final : public IrType {
public:
  static IrSamplerType* get(SamplerDimension dimension);
  static bool classof(const IrType* type) { return type->isSampler(); }

  SamplerDimension getDimension() const { return dimension_; }

  OutputStream& print(OutputStream& stream) const override;
  IrType* withAddressSpace(std::uint32_t addressSpace) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit IrSamplerType(SamplerDimension dimension)
      : IrType(IrTypeKind::SAMPLER), dimension_(dimension) {}

  // The only field that tells sampler types apart, and their key in the context.
  SamplerDimension dimension_;
};

// Member names are interned texts (compared by pointer) or null for unnamed members.
class IrStructType final : public IrType {
public:
  // The arrays are read, not kept.
  static IrStructType* get(std::uint32_t memberCount, IrType* const* memberTypes,
                           const char* const* memberNames);
  static bool classof(const IrType* type) { return type->isStruct(); }
  // Needed because the object owns the block that holds its two member arrays.
  ~IrStructType() override;

  std::uint32_t getMemberCount() const { return memberCount_; }
  // The position must be below getMemberCount(); getElementType() returns the same member after a
  // range check.
  IrType* getMemberType(std::uint32_t position) const { return memberTypes_[position]; }
  const char* getMemberName(std::uint32_t position) const;
  // Picks the right struct among those that share a hash key. Names compare by address, so the
  // caller must pass interned texts.
  bool matches(std::uint32_t memberCount, IrType* const* memberTypes,
               const char* const* memberNames) const;
  // With a member count of 0 neither array is read.
  static std::uint32_t hashKey(std::uint32_t memberCount, IrType* const* memberTypes,
                               const char* const* memberNames);

  OutputStream& print(OutputStream& stream) const override;
  IrType* withAddressSpace(std::uint32_t addressSpace) override;
  IrType* getElementType(std::uint32_t position) const override;
  IrType* getElementTypeForIndex(const IrValue* index) const override;
  std::uint32_t getElementCount() const override { return memberCount_; }
  void appendElementName(std::uint32_t position, InlineByteVector& buffer,
                         bool restart) const override;

private:
  // The context links types with equal keys through nextInChain_.
  friend class IrTypeContext;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrStructType(std::uint32_t memberCount, IrType* const* memberTypes,
               const char* const* memberNames);

  std::uint32_t memberCount_;
  // Start of the one block that holds both arrays, and therefore the pointer that is freed.
  IrType** memberTypes_;
  // Points into the block of memberTypes_, right behind the types, and must not be freed by
  // itself.
  const char** memberNames_;
  // Next struct with the same 32-bit key, or null at the end of the chain. The context writes it
  // when it appends a type and follows it on lookup and destruction.
  IrStructType* nextInChain_ = nullptr;
};

class IrPointerType final : public IrType {
public:
  // The aliasing flag belongs to the identity: 0 and 1 give different objects for the same pointee
  // and address space.
  static IrPointerType* get(IrType* pointee, std::uint32_t addressSpace, std::uint8_t aliasing = 0);
  static bool classof(const IrType* type) { return type->isPointer(); }

  IrType* getPointee() const { return pointee_; }
  std::uint32_t getAddressSpace() const { return addressSpace_; }
  // Set: pointers with different base variables in this address space may still alias.
  std::uint8_t getAliasing() const { return aliasing_; }
  // Must compare each field that hashKey() reads; with one left out, a key collision could hand
  // back a pointer type with other properties.
  bool matches(IrType* pointee, std::uint32_t addressSpace, std::uint8_t aliasing) const {
    return pointee_ == pointee && addressSpace_ == addressSpace && aliasing_ == aliasing;
  }
  static std::uint32_t hashKey(IrType* pointee, std::uint32_t addressSpace, std::uint8_t aliasing);

  OutputStream& print(OutputStream& stream) const override;
  IrType* withAddressSpace(std::uint32_t addressSpace) override;
  IrType* getElementType(std::uint32_t position) const override;
  IrType* getElementTypeForIndex(const IrValue* index) const override;
  // Two pointers thus pass the count test in equals(), and their pointees decide.
  std::uint32_t getElementCount() const override { return 1; }
  void appendElementName(std::uint32_t position, InlineByteVector& buffer,
                         bool restart) const override;

private:
  friend class IrTypeContext;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrPointerType(IrType* pointee, std::uint32_t addressSpace, std::uint8_t aliasing)
      : IrType(IrTypeKind::POINTER), pointee_(pointee), addressSpace_(addressSpace),
        aliasing_(aliasing) {}

  // Not owned: the context destroys the pointee type through its own maps.
  IrType* pointee_;
  std::uint32_t addressSpace_;
  std::uint8_t aliasing_;
  IrPointerType* nextInChain_ = nullptr;
};

class IrArrayType final : public IrType {
public:
  // The layout takes part in the uniquing, so a PLAIN array is not the same object as a ROW_MAJOR
  // one of equal length and element.
  static IrArrayType* get(std::uint32_t elementCount, IrType* element,
                          ArrayLayout layout = ArrayLayout::PLAIN);
  static bool classof(const IrType* type) { return type->isArray(); }

  IrType* getElement() const { return element_; }
  ArrayLayout getLayout() const { return layout_; }
  bool matches(std::uint32_t elementCount, IrType* element, ArrayLayout layout) const {
    return elementCount_ == elementCount && element_ == element && layout_ == layout;
  }
  static std::uint32_t hashKey(std::uint32_t elementCount, IrType* element, ArrayLayout layout);

  OutputStream& print(OutputStream& stream) const override;
  IrType* withAddressSpace(std::uint32_t addressSpace) override;
  IrType* getElementType(std::uint32_t position) const override;
  IrType* getElementTypeForIndex(const IrValue* index) const override;
  std::uint32_t getElementCount() const override { return elementCount_; }
  void appendElementName(std::uint32_t position, InlineByteVector& buffer,
                         bool restart) const override;

private:
  friend class IrTypeContext;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrArrayType(std::uint32_t elementCount, IrType* element, ArrayLayout layout)
      : IrType(IrTypeKind::ARRAY), element_(element), elementCount_(elementCount), layout_(layout) {
  }

  IrType* element_;
  // Part of the identity, and compared by equals() too: arrays of 3 and of 4 equal elements differ
  // in both senses.
  std::uint32_t elementCount_;
  ArrayLayout layout_;
  // Chain link for arrays with equal keys, kept by the context as for structs and pointers.
  IrArrayType* nextInChain_ = nullptr;
};

}  // namespace vorna
