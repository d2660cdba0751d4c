// Binding lists, the four binding record classes, their printed forms and leaf look-up.
#include "ir/ProgramBinding.h"

#include "support/Casting.h"
#include "ir/IrContext.h"
#include "ir/IrType.h"
#include "ir/IrValue.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// A record may only join a binding list of its own category.
IrListAnnotation* requireBindingList(IrListAnnotation* list, BindingCategory category) {
  // The check rejects an annotation of another type as well as a binding list of another category.
  // It runs while the base-class argument is evaluated, before the AnnotationRecord part of the
  // record is built.
  auto* bindings = dyn_cast<BindingListAnnotation>(static_cast<IrAnnotation*>(list));
  checkInternal(bindings != nullptr && bindings->getCategory() == category);
  return list;
}

// A record holds its name as a StringRef, so the create() functions intern the text in the current
// context instead of keeping a view of the caller's buffer.
StringRef internName(StringRef name) { return IrContext::getCurrent().internString(name); }

// Depth-first over struct, pointer and array types; each leaf consumes one record.
bool findLeaf(IrType* type, const AnnotationRecord*& cursor, const AnnotationRecord* record,
              IrType*& leaf) {
  // The cursor moves through the records in step with the leaves. For a struct of one scalar and
  // an array of two scalars, the third record is found by passing two leaves and stopping at the
  // array's second element.
  if (!type->isComposite()) {
    // The comparison comes before the advance: the cursor still points at the record that belongs
    // to this leaf.
    if (cursor == record) {
      leaf = type;
      return true;
    }
    // When the records run out the cursor stays null. Null never equals the record sought, so the
    // remaining leaves are walked without a match.
    if (cursor != nullptr) cursor = cursor->getNext();
    return false;
  }
  // A match ends the walk at every level, which keeps the leaf from being overwritten. A composite
  // without elements consumes no record.
  for (std::uint32_t i = 0, count = type->getElementCount(); i < count; ++i)
    if (findLeaf(type->getElementType(i), cursor, record, leaf)) return true;
  return false;
}

}  // namespace

// ---- BindingListAnnotation --------------------------------------------------------------

BindingListAnnotation* BindingListAnnotation::create(IrValue* value, BindingCategory category) {
  // The value becomes the list's owner, and its type is what getLeafType() later walks.
  return makeObject<BindingListAnnotation>(value, category);
}

IrListAnnotation* BindingListAnnotation::cloneEmpty(IrValue* newOwner) const {
  // The category has to carry over: records cloned into the new list check it in their
  // constructor.
  return create(newOwner, category_);
}

// ---- ProgramBinding ---------------------------------------------------------------------

ProgramBinding::ProgramBinding(AnnotationRecordKind kind, IrListAnnotation* list,
                               BindingCategory category, std::uint8_t flag,
                               SourceLocation firstLocation, StringRef name,
                               SourceLocation bindingLocation)
    : AnnotationRecord(kind, requireBindingList(list, category)), bindingLocation_(bindingLocation),
      flag_(flag), firstLocation_(firstLocation), name_(name) {}

BindingListAnnotation* ProgramBinding::getList() const {
  // The cast relies on the constructor, which accepts nothing but a binding list.
  return cast<BindingListAnnotation>(static_cast<IrAnnotation*>(AnnotationRecord::getList()));
}

void ProgramBinding::setSemantic(std::uint32_t semantic, std::uint32_t index,
                                 SourceLocation bindingLocation) {
  // A sampler record is described by its texture unit and does not use semantic_ or index_, so the
  // call is refused for it.
  checkInternal(!isSampler());
  // The number is stored as given and getSemantic() casts it back, so it must come from the
  // enumeration that matches this record's category.
  semantic_ = semantic;
  index_ = index;
  bindingLocation_ = bindingLocation;
}

IrType* ProgramBinding::getLeafType() const {
  // A record stores no link to its type; its position in the list is the only key. Each call
  // therefore walks the list and the owner's type from the start, and adding or removing a record
  // in the middle would shift the later ones to other leaves.
  const AnnotationRecord* cursor = getList()->getFirstRecord();
  IrType* leaf = nullptr;
  // The search fails when the record's position lies beyond the last leaf, for example a third
  // record on a type with two leaves. That breaks the rule of one record per leaf and is fatal.
  if (!findLeaf(getList()->getOwner()->getType(), cursor, this, leaf))
    raiseFatalError(FATAL_INTERNAL_ERROR);
  return leaf;
}

// The subclass appends its own text directly after this prefix, so a record named uv starts with
// 'uv' - and a space.
void ProgramBinding::printName(OutputStream& stream) const { stream << '\'' << name_ << "' - "; }

void ProgramBinding::printDead(OutputStream& stream) const {
  if (dead_) stream << "_dead";
}

// ---- AttributeBinding -------------------------------------------------------------------

AttributeBinding::AttributeBinding(IrListAnnotation* list, AttributeSemantic semantic,
                                   std::uint32_t index, std::uint8_t flag,
                                   SourceLocation firstLocation, StringRef name,
                                   SourceLocation bindingLocation)
    : ProgramBinding(AnnotationRecordKind::ATTRIBUTE_BINDING, list, BindingCategory::ATTRIBUTE,
                     flag, firstLocation, name, bindingLocation) {
  // These two members belong to the base class, whose constructor does not take them, so they are
  // set in the body. Sampler records leave both at 0.
  semantic_ = static_cast<std::uint32_t>(semantic);
  index_ = index;
}

AttributeBinding* AttributeBinding::create(IrListAnnotation* list, AttributeSemantic semantic,
                                           std::uint32_t index, std::uint8_t flag,
                                           SourceLocation firstLocation, StringRef name,
                                           SourceLocation bindingLocation) {
  // The name is interned only on this path; clone() passes on a name that the record already
  // holds.
  return makeObject<AttributeBinding>(list, semantic, index, flag, firstLocation, internName(name),
                                      bindingLocation);
}

void AttributeBinding::print(OutputStream& stream) const {
  printName(stream);
  stream << getAttributeSemanticName(semantic_) << index_;
  printDead(stream);
}

AnnotationRecord* AttributeBinding::clone(IrListAnnotation* newList) const {
  // The semantic, index and binding location are copied as they stand now, including changes made
  // by setSemantic(). The new list must have the ATTRIBUTE category, or the constructor's check
  // fails. The dead mark is not a constructor argument, so the copy starts with it clear.
  return makeObject<AttributeBinding>(newList, getSemantic(), index_, getFlag(), getFirstLocation(),
                                      getName(), bindingLocation_);
}

// ---- VaryingBinding ---------------------------------------------------------------------

VaryingBinding::VaryingBinding(IrListAnnotation* list, VaryingSemantic semantic,
                               std::uint32_t index, std::uint8_t flag, SourceLocation firstLocation,
                               std::uint8_t lowPrecision, std::uint8_t centroid,
                               std::uint8_t thirdFlag, StringRef name,
                               SourceLocation bindingLocation)
    : ProgramBinding(AnnotationRecordKind::VARYING_BINDING, list, BindingCategory::VARYING, flag,
                     firstLocation, name, bindingLocation),
      lowPrecision_(lowPrecision), centroid_(centroid), thirdFlag_(thirdFlag) {
  semantic_ = static_cast<std::uint32_t>(semantic);
  index_ = index;
}

VaryingBinding* VaryingBinding::create(IrListAnnotation* list, VaryingSemantic semantic,
                                       std::uint32_t index, std::uint8_t flag,
                                       SourceLocation firstLocation, std::uint8_t lowPrecision,
                                       std::uint8_t centroid, std::uint8_t thirdFlag,
                                       StringRef name, SourceLocation bindingLocation) {
  return makeObject<VaryingBinding>(list, semantic, index, flag, firstLocation, lowPrecision,
                                    centroid, thirdFlag, internName(name), bindingLocation);
}

void VaryingBinding::print(OutputStream& stream) const {
  printName(stream);
  // The marks follow the index in a fixed order: index 2 with both marks on a dead record ends in
  // 2_lowprec_centroid_dead. thirdFlag_ has no printed form.
  stream << getVaryingSemanticName(semantic_) << index_;
  if (lowPrecision_) stream << "_lowprec";
  if (centroid_) stream << "_centroid";
  printDead(stream);
}

AnnotationRecord* VaryingBinding::clone(IrListAnnotation* newList) const {
  // The marks are passed as they stand now, so changes made by setLowPrecision() and
  // setThirdFlag() reach the copy.
  return makeObject<VaryingBinding>(newList, getSemantic(), index_, getFlag(), getFirstLocation(),
                                    lowPrecision_, centroid_, thirdFlag_, getName(),
                                    bindingLocation_);
}

// ---- FragmentOutputBinding --------------------------------------------------------------

FragmentOutputBinding::FragmentOutputBinding(IrListAnnotation* list,
                                             FragmentOutputSemantic semantic, std::uint32_t index,
                                             std::uint8_t flag, SourceLocation firstLocation,
                                             std::uint8_t fragmentFlag, StringRef name,
                                             SourceLocation bindingLocation)
    : ProgramBinding(AnnotationRecordKind::FRAGMENT_OUTPUT_BINDING, list,
                     BindingCategory::FRAGMENT_OUTPUT, flag, firstLocation, name, bindingLocation),
      fragmentFlag_(fragmentFlag) {
  semantic_ = static_cast<std::uint32_t>(semantic);
  index_ = index;
}

FragmentOutputBinding* FragmentOutputBinding::create(IrListAnnotation* list,
                                                     FragmentOutputSemantic semantic,
                                                     std::uint32_t index, std::uint8_t flag,
                                                     SourceLocation firstLocation,
                                                     std::uint8_t fragmentFlag, StringRef name,
                                                     SourceLocation bindingLocation) {
  return makeObject<FragmentOutputBinding>(list, semantic, index, flag, firstLocation, fragmentFlag,
                                           internName(name), bindingLocation);
}

void FragmentOutputBinding::print(OutputStream& stream) const {
  printName(stream);
  // fragmentFlag_ is not printed, so records that differ only in it look the same in the output.
  stream << getFragmentOutputSemanticName(semantic_) << index_;
  printDead(stream);
}

AnnotationRecord* FragmentOutputBinding::clone(IrListAnnotation* newList) const {
  return makeObject<FragmentOutputBinding>(newList, getSemantic(), index_, getFlag(),
                                           getFirstLocation(), fragmentFlag_, getName(),
                                           bindingLocation_);
}

// ---- SamplerBinding ---------------------------------------------------------------------

SamplerBinding::SamplerBinding(IrListAnnotation* list, std::uint32_t textureUnit, std::uint8_t flag,
                               SourceLocation firstLocation, StringRef name,
                               SourceLocation bindingLocation)
    : ProgramBinding(AnnotationRecordKind::SAMPLER_BINDING, list, BindingCategory::SAMPLER, flag,
                     firstLocation, name, bindingLocation),
      textureUnit_(textureUnit) {}

SamplerBinding* SamplerBinding::create(IrListAnnotation* list, std::uint32_t textureUnit,
                                       StringRef name, SourceLocation bindingLocation) {
  // The flag starts at 0 and the first location at its default, since callers do not supply them.
  // setFlag() can change the flag later, but the first location has no setter.
  return makeObject<SamplerBinding>(list, textureUnit, std::uint8_t{0}, SourceLocation(),
                                    internName(name), bindingLocation);
}

void SamplerBinding::print(OutputStream& stream) const {
  printName(stream);
  stream << "texUnit:";
  // Unit 3 prints as texUnit:3, while the reserved value prints as texUnit:implicit instead of
  // 4294967295.
  if (textureUnit_ == IMPLICIT_UNIT)
    stream << "implicit";
  else
    stream << textureUnit_;
  printDead(stream);
}

AnnotationRecord* SamplerBinding::clone(IrListAnnotation* newList) const {
  // The constructor is called directly because create() would reset the flag and the first
  // location; here both carry over. An implicit unit stays implicit in the copy.
  return makeObject<SamplerBinding>(newList, textureUnit_, getFlag(), getFirstLocation(), getName(),
                                    bindingLocation_);
}

void printBindingList(OutputStream& stream, const IrValue* value, std::uint32_t indent) {
  const auto* bindings =
      dyn_cast<BindingListAnnotation>(value->findAnnotation(IrAnnotationKind::BINDING_LIST));
  if (bindings == nullptr) return;
  for (AnnotationRecord* record = bindings->getFirstRecord(); record != nullptr;
       record = record->getNext()) {
    writeIndent(stream, indent);
    // print() writes only the record's own text, so the indent and the line end are added around
    // it. The cast requires each record in a binding list to be a ProgramBinding.
    cast<ProgramBinding>(record)->print(stream);
    stream << '\n';
  }
}

}  // namespace vorna
