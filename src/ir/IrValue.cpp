// Values, their use lists and annotation lists.
#include "ir/IrValue.h"

#include "ir/IrAnnotation.h"
#include "ir/IrContext.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Maintains the links between operands and the values they read: each set operand sits in a list
// headed in its value, and each value also heads a list of annotations that it deletes. Links
// change through IrUse::set(); destroying a value and replacing its uses both call it on the head
// until the list is empty. An operand needs its user before it is re-pointed or destroyed.
IrUse::~IrUse() {
  checkInternal(user_ != nullptr);
  unlink();
  value_ = nullptr;
}

// Leaves value_ as it is, so both callers overwrite it right afterwards; a stale value would make
// the next unlink() fail its check.
void IrUse::unlink() {
  if (value_ == nullptr) return;
  checkInternal(previousLink_ != nullptr && *previousLink_ == this);
  *previousLink_ = next_;
  if (next_ != nullptr) next_->previousLink_ = previousLink_;
  next_ = nullptr;
  previousLink_ = nullptr;
}

// The old list must be left before value_ changes, because unlink() tells by value_ whether there
// is a link to undo.
void IrUse::set(IrValue* value) {
  checkInternal(user_ != nullptr);
  unlink();
  value_ = value;
  if (value == nullptr) return;
  next_ = value->uses_;
  if (next_ != nullptr) next_->previousLink_ = &next_;
  previousLink_ = &value->uses_;
  value->uses_ = this;
}

IrValue::IrValue(IrValueKind kind, IrType* type, SourceLocation location)
    : kind_(kind), type_(type), location_(location), id_(IrContext::getCurrent().takeNextId()) {
  checkInternal(type != nullptr);
}

IrValue::~IrValue() {
  while (uses_ != nullptr) uses_->set(nullptr);
  IrAnnotation* annotation = annotations_;
  annotations_ = nullptr;
  while (annotation != nullptr) {
    // Read before the annotation that holds the link is destroyed.
    IrAnnotation* next = annotation->getNext();
    destroyObject(annotation);
    annotation = next;
  }
}

void IrValue::setType(IrType* type) {
  checkInternal(type != nullptr);
  type_ = type;
}

void IrValue::setName(StringRef name) {
  // name_ is a bare pointer, so it has to refer to the interned text and not to the caller's
  // buffer.
  name_ = name.empty() ? nullptr : IrContext::getCurrent().internString(name).data();
}

void IrValue::setNameKeepingEmpty(StringRef name) {
  name_ = IrContext::getCurrent().internString(name.data() != nullptr ? name : StringRef("")).data();
}

// With several annotations of one kind, the one attached first is returned.
IrAnnotation* IrValue::findAnnotation(IrAnnotationKind kind) const {
  for (IrAnnotation* annotation = annotations_; annotation != nullptr;
       annotation = annotation->getNext()) {
    if (annotation->getKind() == kind) return annotation;
  }
  return nullptr;
}

void IrValue::copyAnnotationsFrom(const IrValue* source) {
  // The clones append to this value, so a value copying from itself must stop at the
  // annotations it had when it started.
  IrAnnotation* last = source->annotations_;
  if (last == nullptr) return;
  while (last->getNext() != nullptr) last = last->getNext();
  // A value with annotations a and b that copies from itself ends with a, b and their two clones.
  for (IrAnnotation* annotation = source->annotations_;; annotation = annotation->getNext()) {
    annotation->clone(this);
    if (annotation == last) break;
  }
}

void IrValue::appendAnnotation(IrAnnotation* annotation) {
  IrAnnotation** link = &annotations_;
  while (*link != nullptr) link = &(*link)->next_;
  annotation->next_ = nullptr;
  *link = annotation;
}

// The caller takes over the annotation, since the value's destructor no longer reaches it.
void IrValue::detachAnnotation(IrAnnotation* annotation) {
  for (IrAnnotation** link = &annotations_; *link != nullptr; link = &(*link)->next_) {
    if (*link == annotation) {
      *link = annotation->next_;
      annotation->next_ = nullptr;
      return;
    }
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

std::uint32_t IrValue::getUseCount() const {
  std::uint32_t count = 0;
  for (IrUse* use = uses_; use != nullptr; use = use->getNext()) ++count;
  return count;
}

bool IrValue::hasMultipleUsers() const {
  if (uses_ == nullptr) return false;
  IrInstruction* first = uses_->getUser();
  // Comparing with the first user is enough: users A, A, B give true at B, while A, A give false
  // despite two uses.
  for (IrUse* use = uses_->getNext(); use != nullptr; use = use->getNext()) {
    if (use->getUser() != first) return true;
  }
  return false;
}

void IrValue::replaceAllUsesWith(IrValue* other) {
  // Re-pointing a use to this same value would put it back at the head, and the loop would not
  // end.
  checkInternal(other != this);
  while (uses_ != nullptr) uses_->set(other);
}

}  // namespace vorna
