// Annotation lists, record lists, the core annotation kinds and the literal records.
#include "ir/IrAnnotation.h"

#include "ir/IrValue.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

IrAnnotation::IrAnnotation(IrAnnotationKind kind, IrValue* owner) : kind_(kind), owner_(owner) {
  checkInternal(owner != nullptr);
  owner->appendAnnotation(this);
}

AnnotationRecord::AnnotationRecord(AnnotationRecordKind kind, IrListAnnotation* list)
    : recordKind_(kind), list_(list) {
  checkInternal(list != nullptr);
  list->appendRecord(this);
}

// ---- IrListAnnotation -------------------------------------------------------------------

IrListAnnotation::~IrListAnnotation() {
  AnnotationRecord* record = head_;
  while (record != nullptr) {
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

AnnotationRecord* IrListAnnotation::getRecordAt(std::uint32_t position) const {
  checkInternal(position < count_);
  AnnotationRecord* record = head_;
  for (std::uint32_t i = 0; i < position; ++i) record = record->next_;
  return record;
}

std::uint32_t IrListAnnotation::indexOf(const AnnotationRecord* record) const {
  std::uint32_t position = 0;
  for (AnnotationRecord* entry = head_; entry != nullptr; entry = entry->next_, ++position)
    if (entry == record) return position;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

void IrListAnnotation::cloneRecordsInto(IrListAnnotation* newList, std::uint32_t first,
                                        std::uint32_t count) const {
  if (count == 0) return;
  AnnotationRecord* record = getRecordAt(first);
  for (std::uint32_t i = 0; i < count; ++i, record = record->next_) {
    checkInternal(record != nullptr);
    record->clone(newList);
  }
}

// ---- Core kinds -------------------------------------------------------------------------

LoopUnrollAnnotation* LoopUnrollAnnotation::create(IrValue* value) {
  return makeObject<LoopUnrollAnnotation>(value);
}

IrAnnotation* LoopUnrollAnnotation::clone(IrValue* newOwner) const {
  LoopUnrollAnnotation* copy = create(newOwner);
  copy->policy_ = policy_;
  return copy;
}

BranchFlattenAnnotation* BranchFlattenAnnotation::create(IrValue* value) {
  return makeObject<BranchFlattenAnnotation>(value);
}

IrAnnotation* BranchFlattenAnnotation::clone(IrValue* newOwner) const {
  BranchFlattenAnnotation* copy = create(newOwner);
  copy->policy_ = policy_;
  return copy;
}

LiteralBufferAnnotation* LiteralBufferAnnotation::create(IrValue* value) {
  return makeObject<LiteralBufferAnnotation>(value);
}

IrAnnotation* LiteralBufferAnnotation::clone(IrValue* newOwner) const {
  LiteralBufferAnnotation* copy = create(newOwner);
  cloneRecordsInto(copy, 0, getRecordCount());
  return copy;
}

IrListAnnotation* LiteralBufferAnnotation::cloneRange(IrValue* newOwner, std::uint32_t first,
                                                      std::uint32_t count) const {
  checkInternal(first < getRecordCount());
  LiteralBufferAnnotation* copy = create(newOwner);
  cloneRecordsInto(copy, first, count);
  return copy;
}

NoStripAnnotation* NoStripAnnotation::create(IrValue* value, SourceLocation location) {
  return makeObject<NoStripAnnotation>(value, location);
}

IrAnnotation* NoStripAnnotation::clone(IrValue* newOwner) const {
  return create(newOwner, location_);
}

// ---- Literal records --------------------------------------------------------------------

IntLiteralRecord::IntLiteralRecord(const IntegerConstant* values, std::uint32_t count,
                                   IrListAnnotation* list)
    : AnnotationRecord(AnnotationRecordKind::INT_LITERAL, list), count_(count) {
  for (std::uint32_t i = 0; i < count; ++i) values_[i] = values[i];
}

IntLiteralRecord* IntLiteralRecord::create(const IntegerConstant* values, std::uint32_t count,
                                           IrListAnnotation* list) {
  checkInternal(count <= 4 && (count == 0 || values != nullptr));
  return makeObject<IntLiteralRecord>(values, count, list);
}

AnnotationRecord* IntLiteralRecord::clone(IrListAnnotation* newList) const {
  return create(values_, count_, newList);
}

FloatLiteralRecord::FloatLiteralRecord(const FloatConstant* values, std::uint32_t count,
                                       IrListAnnotation* list)
    : AnnotationRecord(AnnotationRecordKind::FLOAT_LITERAL, list), count_(count) {
  for (std::uint32_t i = 0; i < count; ++i) values_[i] = values[i];
}

FloatLiteralRecord* FloatLiteralRecord::create(const FloatConstant* values, std::uint32_t count,
                                               IrListAnnotation* list) {
  checkInternal(count <= 4 && (count == 0 || values != nullptr));
  return makeObject<FloatLiteralRecord>(values, count, list);
}

AnnotationRecord* FloatLiteralRecord::clone(IrListAnnotation* newList) const {
  return create(values_, count_, newList);
}

}  // namespace vorna
