// Annotation lists, record lists, the core annotation kinds and the literal records.
#include "ir/IrAnnotation.h"

#include "ir/IrValue.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// Annotations and their records register themselves while being constructed: the base constructors
// link the new object into its owner's list, so creating one attaches it, and cloning means
// creating on another owner. A list annotation owns its records through a doubly linked chain with
// a count, and deletes them one by one on request or together in its destructor. To copy a list,
// the subclass supplies an empty list of its own class, and the records then clone themselves into
// it in order.
IrAnnotation::IrAnnotation(IrAnnotationKind kind, IrValue* owner) : kind_(kind), owner_(owner) {
  checkInternal(owner != nullptr);
  owner->appendAnnotation(this);
}

// The record joins the list before the derived constructor has filled in its values, so
// appendRecord may touch nothing but the links.
AnnotationRecord::AnnotationRecord(AnnotationRecordKind kind, IrListAnnotation* list)
    : recordKind_(kind), list_(list) {
  checkInternal(list != nullptr);
  list->appendRecord(this);
}

// ---- IrListAnnotation -------------------------------------------------------------------

IrListAnnotation::~IrListAnnotation() {
  AnnotationRecord* record = head_;
  while (record != nullptr) {
    // The successor is read first because the record is gone after destroyObject.
    AnnotationRecord* next = record->next_;
    destroyObject(record);
    record = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

void IrListAnnotation::appendRecord(AnnotationRecord* record) {
  record->previous_ = tail_;
  record->next_ = nullptr;
  if (tail_ == nullptr)
    head_ = record;
  else
    tail_->next_ = record;
  tail_ = record;
  ++count_;
}

// Walks from the head, so the cost grows with the position; to visit all records, follow getNext
// instead. A position equal to the count is already an internal error.
AnnotationRecord* IrListAnnotation::getRecordAt(std::uint32_t position) const {
  checkInternal(position < count_);
  AnnotationRecord* record = head_;
  for (std::uint32_t i = 0; i < position; ++i) record = record->next_;
  return record;
}

// A record that is not in this list raises an internal error; there is no "not found" result to
// test for.
std::uint32_t IrListAnnotation::indexOf(const AnnotationRecord* record) const {
  std::uint32_t position = 0;
  for (AnnotationRecord* entry = head_; entry != nullptr; entry = entry->next_, ++position)
    if (entry == record) return position;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// A missing neighbour means the record is at that end, so head or tail moves instead; erasing the
// sole record sets both to null. The record is deleted here, so a loop that erases must fetch the
// next one beforehand.
void IrListAnnotation::eraseRecord(AnnotationRecord* record) {
  checkInternal(record != nullptr && record->list_ == this);
  if (record->previous_ == nullptr)
    head_ = record->next_;
  else
    record->previous_->next_ = record->next_;
  if (record->next_ == nullptr)
    tail_ = record->previous_;
  else
    record->next_->previous_ = record->previous_;
  --count_;
  destroyObject(record);
}

IrAnnotation* IrListAnnotation::clone(IrValue* newOwner) const {
  IrListAnnotation* copy = cloneEmpty(newOwner);
  cloneRecordsInto(copy, 0, count_);
  return copy;
}

IrListAnnotation* IrListAnnotation::cloneRange(IrValue* newOwner, std::uint32_t first,
                                               std::uint32_t count) const {
  // Checked before the copy is made, so a bad start leaves nothing attached to the new owner.
  checkInternal(first < count_);
  IrListAnnotation* copy = cloneEmpty(newOwner);
  cloneRecordsInto(copy, first, count);
  return copy;
}

void IrListAnnotation::cloneRecordsInto(IrListAnnotation* newList, std::uint32_t first,
                                        std::uint32_t count) const {
  // Cloning an empty list ends here; getRecordAt(0) would raise an error on it.
  if (count == 0) return;
  AnnotationRecord* record = getRecordAt(first);
  for (std::uint32_t i = 0; i < count; ++i, record = record->next_) {
    // Catches a range running past the end: with 5 records, first 3 and count 4, records 3 and 4
    // are copied and the third step raises the error.
    checkInternal(record != nullptr);
    record->clone(newList);
  }
}

// ---- Core kinds -------------------------------------------------------------------------

template <IrAnnotationKind KIND>
PragmaAnnotation<KIND>* PragmaAnnotation<KIND>::create(IrValue* value) {
  return makeObject<PragmaAnnotation>(value);
}

template <IrAnnotationKind KIND>
IrAnnotation* PragmaAnnotation<KIND>::clone(IrValue* newOwner) const {
  PragmaAnnotation* copy = create(newOwner);
  // A new annotation starts with the DEFAULT policy, so the original's must be carried over.
  copy->policy_ = policy_;
  return copy;
}

template class PragmaAnnotation<IrAnnotationKind::LOOP_UNROLL>;
template class PragmaAnnotation<IrAnnotationKind::BRANCH_FLATTEN>;

LiteralBufferAnnotation* LiteralBufferAnnotation::create(IrValue* value) {
  return makeObject<LiteralBufferAnnotation>(value);
}

IrListAnnotation* LiteralBufferAnnotation::cloneEmpty(IrValue* newOwner) const {
  return create(newOwner);
}

NoStripAnnotation* NoStripAnnotation::create(IrValue* value, SourceLocation location) {
  return makeObject<NoStripAnnotation>(value, location);
}

IrAnnotation* NoStripAnnotation::clone(IrValue* newOwner) const {
  return create(newOwner, location_);
}

// ---- Literal records --------------------------------------------------------------------

template <typename Value, AnnotationRecordKind KIND>
LiteralRecord<Value, KIND>::LiteralRecord(const Value* values, std::uint32_t count,
                                          IrListAnnotation* list)
    : AnnotationRecord(KIND, list), count_(count) {
  // Slots from count on are not filled, and getValue does not check its index, so readers must
  // stay below getCount.
  for (std::uint32_t i = 0; i < count; ++i) values_[i] = values[i];
}

template <typename Value, AnnotationRecordKind KIND>
LiteralRecord<Value, KIND>* LiteralRecord<Value, KIND>::create(const Value* values,
                                                               std::uint32_t count,
                                                               IrListAnnotation* list) {
  // Tested before construction, because the constructor links the record into the list at once.
  // Null values are accepted only with a count of 0.
  checkInternal(count <= 4 && (count == 0 || values != nullptr));
  return makeObject<LiteralRecord>(values, count, list);
}

template <typename Value, AnnotationRecordKind KIND>
AnnotationRecord* LiteralRecord<Value, KIND>::clone(IrListAnnotation* newList) const {
  return create(values_, count_, newList);
}

template class LiteralRecord<IntegerConstant, AnnotationRecordKind::INT_LITERAL>;
template class LiteralRecord<FloatConstant, AnnotationRecordKind::FLOAT_LITERAL>;

}  // namespace vorna
