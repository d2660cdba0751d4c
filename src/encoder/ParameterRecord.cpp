// Parameter records: texts, tree links, recursive updates and path lookup.
#include "encoder/ParameterRecord.h"

#include <cstring>

#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Visits the record and every record below it, with an explicit stack: parameter trees
// of large arrays are wide, and nested arrays of structs can be deep.
template <typename Visit>
void forEachInSubtree(ParameterRecord* root, Visit visit) {
  if (root == nullptr) return;
  // The record pushed last is taken first, so a parent comes before its children and later
  // siblings before earlier ones.
  InlineVector<ParameterRecord*, 32> pending;
  pending.push_back(root);
  while (!pending.empty()) {
    ParameterRecord* record = pending.back();
    pending.pop_back();
    visit(record);
    // The links are read after the visit, so a visit may change a record's fields but must not
    // free the record.
    for (ParameterRecord* child = record->getFirstChild(); child != nullptr;
         child = child->getNextSibling())
      pending.push_back(child);
  }
}

bool isDelimiter(char c) { return c == '.' || c == '[' || c == ']'; }

}  // namespace

ParameterRecord::~ParameterRecord() {
  // Children are freed without recursion: every record below this one is collected first.
  InlineVector<ParameterRecord*, 32> below;
  for (ParameterRecord* child = firstChild_; child != nullptr; child = child->nextSibling_)
    below.push_back(child);
  // The loop uses an index and reads the size again each round, because push_back lengthens the
  // vector meanwhile and may move its storage.
  for (std::size_t i = 0; i < below.size(); ++i) {
    ParameterRecord* record = below[i];
    for (ParameterRecord* child = record->firstChild_; child != nullptr; child = child->nextSibling_)
      below.push_back(child);
    // Each collected record is cut off from its children before it is destroyed; otherwise its own
    // destructor would free them a second time.
    record->firstChild_ = nullptr;
  }
  for (ParameterRecord* record : below) destroyObject(record);
  firstChild_ = nullptr;
}

ParameterRecord* ParameterRecord::createChild(ParameterList& list, ParameterRecord* parent) {
  ParameterRecord* record = makeObject<ParameterRecord>();
  record->parent_ = parent;
  // A reference to the head pointer itself, so one insertion serves both a parent's children and
  // the top-level list. Records created as a, b, c read c, b, a.
  ParameterRecord*& first = parent != nullptr ? parent->firstChild_ : list.head;
  record->nextSibling_ = first;
  if (first != nullptr) first->previousSibling_ = record;
  first = record;
  return record;
}

void ParameterRecord::assignText(Text& text, const char* value) {
  checkInternal(value != nullptr);
  // The NUL is stored too, so an empty text has size 1 and reads back as "", while a text never
  // set has size 0 and reads back as null.
  text.assign(value, value + std::strlen(value) + 1);
}

void destroyParameterList(ParameterList& list) {
  ParameterRecord* record = list.head;
  list.head = nullptr;
  while (record != nullptr) {
    ParameterRecord* next = record->getNextSibling();
    destroyObject(record);
    record = next;
  }
}

void setParameterCategoryRecursively(ParameterRecord* record, std::uint32_t category,
                                     std::uint8_t registerFormat) {
  forEachInSubtree(record, [&](ParameterRecord* r) {
    r->setCategory(category);
    r->setSecondFlag(registerFormat);
  });
}

void setUsedFlagRecursively(ParameterRecord* record, std::uint8_t value) {
  forEachInSubtree(record, [&](ParameterRecord* r) { r->setUsedFlag(value); });
}

void clearParameterIndices(ParameterRecord* record) {
  forEachInSubtree(record, [](ParameterRecord* r) {
    r->setFirstIndex(-1);
    r->setSecondIndex(-1);
  });
}

ParameterRecord* findParameterByPath(const ParameterList& list, const char* path) {
  checkInternal(path != nullptr);
  ParameterRecord* siblings = list.head;
  const char* p = path;
  for (;;) {
    // An empty segment matches nothing: "", ".a" and "m[]" give null.
    if (*p == '\0' || isDelimiter(*p)) return nullptr;
    const char* segment = p;
    while (*p != '\0' && !isDelimiter(*p)) ++p;
    const std::size_t length = static_cast<std::size_t>(p - segment);

    ParameterRecord* found = siblings;
    for (; found != nullptr; found = found->getNextSibling()) {
      const char* name = found->getName();
      if (name != nullptr && std::strlen(name) == length && std::memcmp(name, segment, length) == 0)
        break;
    }
    if (found == nullptr) return nullptr;

    // Elements are matched by name, so "lights[2].color" looks for a child named "2". The ']'
    // after it is skipped here, which leaves the '.' for the class test below.
    if (*p == ']') ++p;
    if (*p == '\0') return found;

    siblings = found->getFirstChild();
    // A path that goes on below a record without children ends here, so a leaf does not reach the
    // internal error in the switch.
    if (siblings == nullptr) return nullptr;
    switch (found->getClass()) {
      case PARAMETER_CLASS_MATRIX:
      case PARAMETER_CLASS_ARRAY:
        if (*p != '[') return nullptr;
        break;
      case PARAMETER_CLASS_STRUCT:
      case PARAMETER_CLASS_UNIFORM_BLOCK:
        if (*p != '.') return nullptr;
        break;
      default:
        // Only aggregates are built with children.
        raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    ++p;
  }
}

}  // namespace vorna
