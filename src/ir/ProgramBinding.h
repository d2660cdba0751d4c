// Binding lists and their records: the binding semantic of each leaf of an entry-point
// input, output or sampler.
#pragma once

#include <cstdint>

#include "ir/IrAnnotation.h"
#include "ir/IrVocabulary.h"
#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

// Describes how the leaves of a value's type are bound. A value's binding list carries one
// category, and its records follow the order of the type's leaves, so a record finds its leaf by
// its position. Each concrete record class belongs to one category, which is checked against the
// list when the record is built. Records come from create(), which interns the name, or from
// clone(), which copies one into another list. The base class keeps the shared state, and the
// subclasses add typed access and their own marks.
class IrType;
class OutputStream;

// Each category pairs with one concrete record class, whose constructor names it when checking the
// list to join.
enum class BindingCategory : std::uint32_t {
  ATTRIBUTE = 0,
  VARYING = 1,
  FRAGMENT_OUTPUT = 2,
  SAMPLER = 3,
};

// The records of one category, one per leaf of the owner's type in depth-first order.
class BindingListAnnotation final : public IrListAnnotation {
public:
  // Lets cast and dyn_cast recognise the class by asking the annotation itself.
  static bool classof(const IrAnnotation* annotation) { return annotation->isBindingList(); }
  static BindingListAnnotation* create(IrValue* value, BindingCategory category);

  BindingCategory getCategory() const { return category_; }

private:
  // The constructor is private so that lists are made through create(); makeObject needs
  // friendship to reach it.
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  BindingListAnnotation(IrValue* owner, BindingCategory category)
      : IrListAnnotation(IrAnnotationKind::BINDING_LIST, owner), category_(category) {}
  IrListAnnotation* cloneEmpty(IrValue* newOwner) const override;

  // Has no setter, so the check a record passed when it joined the list keeps holding.
  BindingCategory category_;
};

// The state and queries common to the record classes. The semantic is kept as a plain number here,
// and a subclass turns it into its own enumeration.
class ProgramBinding : public AnnotationRecord {
public:
  static bool classof(const AnnotationRecord* record) {
    // The range test works only while the binding kinds are the lowest values of
    // AnnotationRecordKind and SAMPLER_BINDING is the last of them. A different kind placed below
    // it would be taken for a binding.
    return record->getRecordKind() <= AnnotationRecordKind::SAMPLER_BINDING;
  }

  // Writes the record without indentation or line end.
  virtual void print(OutputStream& stream) const = 0;

  BindingListAnnotation* getList() const;
  // Read from the list each time, so a record has no copy of the category that could fall out of
  // step.
  BindingCategory getCategory() const { return getList()->getCategory(); }
  bool isAttribute() const { return getCategory() == BindingCategory::ATTRIBUTE; }
  bool isVarying() const { return getCategory() == BindingCategory::VARYING; }
  bool isFragmentOutput() const { return getCategory() == BindingCategory::FRAGMENT_OUTPUT; }
  bool isSampler() const { return getCategory() == BindingCategory::SAMPLER; }

  std::uint8_t getFlag() const { return flag_; }
  SourceLocation getFirstLocation() const { return firstLocation_; }
  StringRef getName() const { return name_; }
  SourceLocation getBindingLocation() const { return bindingLocation_; }
  bool isDead() const { return dead_ != 0; }
  // Only marks the record. It stays in the list, because taking it out would move the later
  // records to other leaves.
  void setDead(bool dead) { dead_ = dead ? 1 : 0; }
  void setFlag(std::uint8_t flag) { flag_ = flag; }

  // Replaces semantic, index and binding location of an attribute, varying or
  // fragment-output record (the semantic is the value of that category's enumeration).
  void setSemantic(std::uint32_t semantic, std::uint32_t index, SourceLocation bindingLocation);

  // The leaf of the owner's type that the record describes.
  IrType* getLeafType() const;

protected:
  // The name is stored as passed, so it must already be interned, as create() and clone() ensure.
  ProgramBinding(AnnotationRecordKind kind, IrListAnnotation* list, BindingCategory category,
                 std::uint8_t flag, SourceLocation firstLocation, StringRef name,
                 SourceLocation bindingLocation);
  void printName(OutputStream& stream) const;
  void printDead(OutputStream& stream) const;

  // Holds a value of AttributeSemantic, VaryingSemantic or FragmentOutputSemantic, depending on
  // the category. It is read together with index_, and setSemantic() replaces both.
  std::uint32_t semantic_ = 0;
  std::uint32_t index_ = 0;
  // Changes with setSemantic(), whereas firstLocation_ keeps the value given at construction.
  SourceLocation bindingLocation_;

private:
  std::uint8_t flag_;
  SourceLocation firstLocation_;
  StringRef name_;
  std::uint8_t dead_ = 0;
};

// Adds no state of its own, only the typed view of the shared semantic.
class AttributeBinding final : public ProgramBinding {
public:
  static bool classof(const AnnotationRecord* record) {
    return record->getRecordKind() == AnnotationRecordKind::ATTRIBUTE_BINDING;
  }
  static AttributeBinding* create(IrListAnnotation* list, AttributeSemantic semantic,
                                  std::uint32_t index, std::uint8_t flag,
                                  SourceLocation firstLocation, StringRef name,
                                  SourceLocation bindingLocation);

  // The cast gives a valid enumerator as long as setSemantic() was called with a value of this
  // enumeration.
  AttributeSemantic getSemantic() const { return static_cast<AttributeSemantic>(semantic_); }
  std::uint32_t getIndex() const { return index_; }
  void print(OutputStream& stream) const override;
  AnnotationRecord* clone(IrListAnnotation* newList) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  AttributeBinding(IrListAnnotation* list, AttributeSemantic semantic, std::uint32_t index,
                   std::uint8_t flag, SourceLocation firstLocation, StringRef name,
                   SourceLocation bindingLocation);
};

// Adds three marks to the shared state. The first two appear in the printed form, and clone()
// copies all three.
class VaryingBinding final : public ProgramBinding {
public:
  static bool classof(const AnnotationRecord* record) {
    return record->getRecordKind() == AnnotationRecordKind::VARYING_BINDING;
  }
  static VaryingBinding* create(IrListAnnotation* list, VaryingSemantic semantic,
                                std::uint32_t index, std::uint8_t flag,
                                SourceLocation firstLocation, std::uint8_t lowPrecision,
                                std::uint8_t centroid, std::uint8_t thirdFlag, StringRef name,
                                SourceLocation bindingLocation);

  VaryingSemantic getSemantic() const { return static_cast<VaryingSemantic>(semantic_); }
  std::uint32_t getIndex() const { return index_; }
  // Returns the stored byte, not a bool, so a caller should test it for non-zero and not compare
  // it with 1.
  std::uint8_t isLowPrecision() const { return lowPrecision_; }
  void setLowPrecision(std::uint8_t flag) { lowPrecision_ = flag; }
  std::uint8_t isCentroid() const { return centroid_; }
  // The invariant mark of a position output.
  std::uint8_t getThirdFlag() const { return thirdFlag_; }
  void setThirdFlag(std::uint8_t flag) { thirdFlag_ = flag; }
  void print(OutputStream& stream) const override;
  AnnotationRecord* clone(IrListAnnotation* newList) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  VaryingBinding(IrListAnnotation* list, VaryingSemantic semantic, std::uint32_t index,
                 std::uint8_t flag, SourceLocation firstLocation, std::uint8_t lowPrecision,
                 std::uint8_t centroid, std::uint8_t thirdFlag, StringRef name,
                 SourceLocation bindingLocation);

  std::uint8_t lowPrecision_;
  std::uint8_t centroid_;
  std::uint8_t thirdFlag_;
};

// Adds one flag to the shared state; it affects neither the printed form nor the checks made here.
class FragmentOutputBinding final : public ProgramBinding {
public:
  static bool classof(const AnnotationRecord* record) {
    return record->getRecordKind() == AnnotationRecordKind::FRAGMENT_OUTPUT_BINDING;
  }
  static FragmentOutputBinding* create(IrListAnnotation* list, FragmentOutputSemantic semantic,
                                       std::uint32_t index, std::uint8_t flag,
                                       SourceLocation firstLocation, std::uint8_t fragmentFlag,
                                       StringRef name, SourceLocation bindingLocation);

  FragmentOutputSemantic getSemantic() const {
    return static_cast<FragmentOutputSemantic>(semantic_);
  }
  std::uint32_t getIndex() const { return index_; }
  std::uint8_t getFragmentFlag() const { return fragmentFlag_; }
  void print(OutputStream& stream) const override;
  AnnotationRecord* clone(IrListAnnotation* newList) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  FragmentOutputBinding(IrListAnnotation* list, FragmentOutputSemantic semantic,
                        std::uint32_t index, std::uint8_t flag, SourceLocation firstLocation,
                        std::uint8_t fragmentFlag, StringRef name, SourceLocation bindingLocation);

  // Fixed at construction, as there is no setter; clone() hands it on unchanged.
  std::uint8_t fragmentFlag_;
};

// Identified by a texture unit in place of a semantic and index, which is why setSemantic()
// refuses these records.
class SamplerBinding final : public ProgramBinding {
public:
  // Takes the largest 32-bit value out of the range of unit numbers to mean that no unit is
  // stated. Code that uses getTextureUnit() as a number has to test for it first.
  static constexpr std::uint32_t IMPLICIT_UNIT = 0xFFFFFFFF;

  static bool classof(const AnnotationRecord* record) {
    return record->getRecordKind() == AnnotationRecordKind::SAMPLER_BINDING;
  }
  static SamplerBinding* create(IrListAnnotation* list, std::uint32_t textureUnit, StringRef name,
                                SourceLocation bindingLocation);

  std::uint32_t getTextureUnit() const { return textureUnit_; }
  // Accepts IMPLICIT_UNIT as well, which makes the record implicit again.
  void setTextureUnit(std::uint32_t unit) { textureUnit_ = unit; }
  void print(OutputStream& stream) const override;
  AnnotationRecord* clone(IrListAnnotation* newList) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  SamplerBinding(IrListAnnotation* list, std::uint32_t textureUnit, std::uint8_t flag,
                 SourceLocation firstLocation, StringRef name, SourceLocation bindingLocation);

  std::uint32_t textureUnit_;
};

// Writes the records of the value's binding list, if it has one, each on a line of its own
// at the indent.
void printBindingList(OutputStream& stream, const IrValue* value, std::uint32_t indent);

}  // namespace vorna
