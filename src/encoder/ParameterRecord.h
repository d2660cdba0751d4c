// The parameter records of a compiled program: one tree per uniform, varying and entry
// parameter, with children for members, array elements and matrix rows or columns, as the
// reflection functions walk them.
#pragma once

#include <cstdint>

#include "encoder/ParameterTypeTable.h"
#include "support/InlineVector.h"

namespace vorna {

enum ParameterCategory : std::uint32_t {
  PARAMETER_UNIFORM = 0,
  PARAMETER_INPUT_VARYING = 1,
  PARAMETER_OUTPUT_VARYING = 2,
  PARAMETER_OTHER = 3,
};

enum ParameterOrdering : std::uint32_t {
  PARAMETER_COLUMN_MAJOR = 0,
  PARAMETER_ROW_MAJOR = 1,
};

class ParameterRecord;

// The compiler object's list of top-level records.
struct ParameterList {
  ParameterRecord* head = nullptr;
};

class ParameterRecord {
public:
  ParameterRecord() = default;
  ~ParameterRecord();
  ParameterRecord(const ParameterRecord&) = delete;
  ParameterRecord& operator=(const ParameterRecord&) = delete;

  // A new record linked at the front of the parent's children, or of the list when the
  // parent is null.
  static ParameterRecord* createChild(ParameterList& list, ParameterRecord* parent);

  std::uint32_t getClass() const { return parameterClass_; }
  std::uint32_t getCategory() const { return category_; }
  std::uint32_t getTypeCode() const { return typeCode_; }
  std::uint32_t getOrdering() const { return ordering_; }
  std::uint8_t isReferenced() const { return referenced_; }
  std::uint8_t getRegisterFormat() const { return registerFormat_; }
  std::int32_t getResourceIndex() const { return resourceIndex_; }
  std::int32_t getBufferIndex() const { return bufferIndex_; }
  std::uint32_t getQueryFormatMask() const { return queryFormatMask_; }
  std::uint32_t getQueryFormatWidth() const { return queryFormatWidth_; }

  void setClass(std::uint32_t value) { parameterClass_ = value; }
  void setCategory(std::uint32_t value) { category_ = value; }
  void setTypeCode(std::uint32_t value) { typeCode_ = value; }
  void setOrdering(std::uint32_t value) { ordering_ = value; }
  void setFirstIndex(std::int32_t value) { resourceIndex_ = value; }
  void setSecondIndex(std::int32_t value) { bufferIndex_ = value; }
  void setComponentMask(std::uint32_t value) { queryFormatMask_ = value; }
  void setComponentValue(std::uint32_t value) { queryFormatWidth_ = value; }
  void setUsedFlag(std::uint8_t value) { referenced_ = value; }
  void setSecondFlag(std::uint8_t value) { registerFormat_ = value; }

  // Copies of NUL-terminated texts; a null text is an internal error.
  void setName(const char* text) { assignText(name_, text); }
  void setSemantic(const char* text) { assignText(semantic_, text); }
  void setUserType(const char* text) { assignText(userType_, text); }
  // The text, or null when it was never set.
  const char* getName() const { return textOf(name_); }
  const char* getSemantic() const { return textOf(semantic_); }
  const char* getUserType() const { return textOf(userType_); }

  ParameterRecord* getParent() const { return parent_; }
  ParameterRecord* getFirstChild() const { return firstChild_; }
  ParameterRecord* getNextSibling() const { return nextSibling_; }
  ParameterRecord* getPreviousSibling() const { return previousSibling_; }

private:
  using Text = InlineVector<char, 64>;
  static void assignText(Text& text, const char* value);
  static const char* textOf(const Text& text) { return text.empty() ? nullptr : text.data(); }

  std::uint32_t parameterClass_ = PARAMETER_CLASS_UNKNOWN;
  std::uint32_t category_ = PARAMETER_OTHER;
  std::uint32_t typeCode_ = PARAMETER_TYPE_UNKNOWN;
  std::uint32_t ordering_ = PARAMETER_ROW_MAJOR;
  Text name_;
  Text semantic_;
  Text userType_;
  std::uint8_t referenced_ = 0;
  std::uint8_t registerFormat_ = 0;
  std::int32_t resourceIndex_ = -1;
  std::int32_t bufferIndex_ = -1;
  std::uint32_t queryFormatMask_ = 0;
  std::uint32_t queryFormatWidth_ = 0;
  ParameterRecord* parent_ = nullptr;
  ParameterRecord* firstChild_ = nullptr;
  ParameterRecord* nextSibling_ = nullptr;
  ParameterRecord* previousSibling_ = nullptr;
};

// Frees every top-level record with its subtree; the list is empty afterwards.
void destroyParameterList(ParameterList& list);
// Forgets the records without freeing them.
inline void clearParameterList(ParameterList& list) { list.head = nullptr; }
inline ParameterRecord* getParameterListHead(const ParameterList& list) { return list.head; }

// The setters applied to the record and to everything below it.
void setParameterCategoryRecursively(ParameterRecord* record, std::uint32_t category,
                                     std::uint8_t registerFormat);
void setUsedFlagRecursively(ParameterRecord* record, std::uint8_t value);
void clearParameterIndices(ParameterRecord* record);

// The record a path such as "lights[2].color" or "m[1]" names, or null. Segments are
// matched by length and bytes against the names of one sibling list; after a struct or
// uniform block the next delimiter must be '.', after an array or matrix '['. A null
// path is an internal error.
ParameterRecord* findParameterByPath(const ParameterList& list, const char* path);

}  // namespace vorna
