// Annotations attached to IR values, list annotations with their records, the core
// annotation kinds and the literal records of the literal buffer.
#pragma once

#include <cstdint>

#include "support/NumericConstants.h"
#include "support/SourceLocation.h"

namespace vorna {

class IrValue;
class IrListAnnotation;

// The core kinds; the back end numbers its own attachments from 5 on.
enum class IrAnnotationKind : std::uint32_t {
  BINDING_LIST = 0,
  LOOP_UNROLL = 1,
  BRANCH_FLATTEN = 2,
  LITERAL_BUFFER = 3,
  NO_STRIP = 4,
};
inline constexpr std::uint32_t FIRST_BACKEND_ANNOTATION_KIND = 5;

enum class PragmaPolicy : std::uint32_t { ALWAYS = 0, NEVER = 1, DEFAULT = 2 };

class IrAnnotation {
public:
  IrAnnotation(const IrAnnotation&) = delete;
  IrAnnotation& operator=(const IrAnnotation&) = delete;
  virtual ~IrAnnotation() = default;

  IrAnnotation* getNext() const { return next_; }
  IrAnnotationKind getKind() const { return kind_; }
  IrValue* getOwner() const { return owner_; }

  // Attaches a copy of the annotation to the new owner and returns it.
  virtual IrAnnotation* clone(IrValue* newOwner) const = 0;
  virtual bool isList() const { return false; }

  bool isBindingList() const { return kind_ == IrAnnotationKind::BINDING_LIST; }
  bool isLoopUnroll() const { return kind_ == IrAnnotationKind::LOOP_UNROLL; }
  bool isBranchFlatten() const { return kind_ == IrAnnotationKind::BRANCH_FLATTEN; }
  bool isLiteralBuffer() const { return kind_ == IrAnnotationKind::LITERAL_BUFFER; }
  bool isNoStrip() const { return kind_ == IrAnnotationKind::NO_STRIP; }

protected:
  // Appends the annotation to the owner's list (internal error without an owner).
  IrAnnotation(IrAnnotationKind kind, IrValue* owner);

private:
  friend class IrValue;

  IrAnnotation* next_ = nullptr;
  IrAnnotationKind kind_;
  IrValue* owner_;
};

// The classes of the records that list annotations hold.
enum class AnnotationRecordKind : std::uint32_t {
  ATTRIBUTE_BINDING,
  VARYING_BINDING,
  FRAGMENT_OUTPUT_BINDING,
  SAMPLER_BINDING,
  FLOAT_LITERAL,
  INT_LITERAL,
};

class AnnotationRecord {
public:
  AnnotationRecord(const AnnotationRecord&) = delete;
  AnnotationRecord& operator=(const AnnotationRecord&) = delete;
  virtual ~AnnotationRecord() = default;

  AnnotationRecordKind getRecordKind() const { return recordKind_; }
  AnnotationRecord* getNext() const { return next_; }
  AnnotationRecord* getPrevious() const { return previous_; }
  IrListAnnotation* getList() const { return list_; }

  // Appends a copy of the record to another list and returns it.
  virtual AnnotationRecord* clone(IrListAnnotation* newList) const = 0;

protected:
  // Appends the record to the list.
  AnnotationRecord(AnnotationRecordKind kind, IrListAnnotation* list);

private:
  friend class IrListAnnotation;

  AnnotationRecordKind recordKind_;
  AnnotationRecord* next_ = nullptr;
  AnnotationRecord* previous_ = nullptr;
  IrListAnnotation* list_;
};

class IrListAnnotation : public IrAnnotation {
public:
  static bool classof(const IrAnnotation* annotation) { return annotation->isList(); }

  // Deletes every record, first to last.
  ~IrListAnnotation() override;
  bool isList() const override { return true; }

  AnnotationRecord* getFirstRecord() const { return head_; }
  AnnotationRecord* getLastRecord() const { return tail_; }
  std::uint32_t getRecordCount() const { return count_; }
  AnnotationRecord* getRecordAt(std::uint32_t position) const;
  std::uint32_t indexOf(const AnnotationRecord* record) const;
  // Unlinks the record from this list and deletes it; internal error for another list's.
  void eraseRecord(AnnotationRecord* record);

  IrAnnotation* clone(IrValue* newOwner) const override;
  // A list of the same class on the new owner holding copies of `count` records from the
  // position on; internal error when the position is not below the record count.
  IrListAnnotation* cloneRange(IrValue* newOwner, std::uint32_t first, std::uint32_t count) const;

protected:
  IrListAnnotation(IrAnnotationKind kind, IrValue* owner) : IrAnnotation(kind, owner) {}
  // An empty list of the same class and settings on the new owner.
  virtual IrListAnnotation* cloneEmpty(IrValue* newOwner) const = 0;

private:
  friend class AnnotationRecord;
  void appendRecord(AnnotationRecord* record);
  void cloneRecordsInto(IrListAnnotation* newList, std::uint32_t first, std::uint32_t count) const;

  AnnotationRecord* head_ = nullptr;
  AnnotationRecord* tail_ = nullptr;
  std::uint32_t count_ = 0;
};

// The policy of a pragma; the kind tells which pragma.
template <IrAnnotationKind KIND>
class PragmaAnnotation final : public IrAnnotation {
public:
  static bool classof(const IrAnnotation* annotation) { return annotation->getKind() == KIND; }
  static PragmaAnnotation* create(IrValue* value);

  PragmaPolicy getPolicy() const { return policy_; }
  void setPolicy(PragmaPolicy policy) { policy_ = policy; }
  IrAnnotation* clone(IrValue* newOwner) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit PragmaAnnotation(IrValue* owner) : IrAnnotation(KIND, owner) {}

  PragmaPolicy policy_ = PragmaPolicy::DEFAULT;
};

// The unroll policy of a loop pragma, on the loop's block.
using LoopUnrollAnnotation = PragmaAnnotation<IrAnnotationKind::LOOP_UNROLL>;
// The flatten policy of an if statement, on its BRC.
using BranchFlattenAnnotation = PragmaAnnotation<IrAnnotationKind::BRANCH_FLATTEN>;
extern template class PragmaAnnotation<IrAnnotationKind::LOOP_UNROLL>;
extern template class PragmaAnnotation<IrAnnotationKind::BRANCH_FLATTEN>;

// The contents of the literal constant buffer, on its global constant.
class LiteralBufferAnnotation final : public IrListAnnotation {
public:
  static bool classof(const IrAnnotation* annotation) { return annotation->isLiteralBuffer(); }
  static LiteralBufferAnnotation* create(IrValue* value);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit LiteralBufferAnnotation(IrValue* owner)
      : IrListAnnotation(IrAnnotationKind::LITERAL_BUFFER, owner) {}
  IrListAnnotation* cloneEmpty(IrValue* newOwner) const override;
};

// Marks a declaration given the __nostrip specifier.
class NoStripAnnotation final : public IrAnnotation {
public:
  static bool classof(const IrAnnotation* annotation) { return annotation->isNoStrip(); }
  static NoStripAnnotation* create(IrValue* value, SourceLocation location);

  SourceLocation getLocation() const { return location_; }
  IrAnnotation* clone(IrValue* newOwner) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  NoStripAnnotation(IrValue* owner, SourceLocation location)
      : IrAnnotation(IrAnnotationKind::NO_STRIP, owner), location_(location) {}

  SourceLocation location_;
};

// Up to four values of the literal buffer, integers or floats as the kind says.
template <typename Value, AnnotationRecordKind KIND>
class LiteralRecord final : public AnnotationRecord {
public:
  static bool classof(const AnnotationRecord* record) { return record->getRecordKind() == KIND; }
  static LiteralRecord* create(const Value* values, std::uint32_t count, IrListAnnotation* list);

  // 1 for integers, 0 for floats.
  std::uint32_t getLiteralKind() const { return KIND == AnnotationRecordKind::INT_LITERAL ? 1 : 0; }
  const Value& getValue(std::uint32_t index) const { return values_[index]; }
  std::uint32_t getCount() const { return count_; }
  AnnotationRecord* clone(IrListAnnotation* newList) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  LiteralRecord(const Value* values, std::uint32_t count, IrListAnnotation* list);

  Value values_[4];
  std::uint32_t count_;
};

using IntLiteralRecord = LiteralRecord<IntegerConstant, AnnotationRecordKind::INT_LITERAL>;
using FloatLiteralRecord = LiteralRecord<FloatConstant, AnnotationRecordKind::FLOAT_LITERAL>;
extern template class LiteralRecord<IntegerConstant, AnnotationRecordKind::INT_LITERAL>;
extern template class LiteralRecord<FloatConstant, AnnotationRecordKind::FLOAT_LITERAL>;

inline bool isFloatLiteralRecord(const AnnotationRecord* record) {
  return FloatLiteralRecord::classof(record);
}
inline bool isIntLiteralRecord(const AnnotationRecord* record) {
  return IntLiteralRecord::classof(record);
}

}  // namespace vorna
