// The per-thread IR context and its string pool.
#include "ir/IrContext.h"

#include <cstring>

#include "ir/IrConstant.h"
#include "ir/IrTypeContext.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace vorna {

namespace {

// Interns IR names and keeps track of the context installed on the calling thread. An interned
// text goes through insertText, which copies it into the arena if the table lacks it, and then
// findText locates the record whose key is returned. The context owns its type and constant pools
// but holds one counted reference to the string pool. getCurrent needs a context installed
// beforehand, for instance by an IrContextScope.
constexpr const char UNNAMED_TEXT[] = "<unnamed>";

}  // namespace

IrStringPool* IrStringPool::create() { return makeObject<IrStringPool>(); }

IrStringPool::IrStringPool() = default;

void IrStringPool::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

StringHashTable::Iterator IrStringPool::insertText(StringRef text) {
  checkInternal(text.size() != 0xFFFFFFFF);
  std::uint32_t slot = table_.findSlot(text.begin(), text.end(), true);
  if (table_.recordAt(slot) == nullptr) {
    // The 9 extra bytes are the 8-byte header and the closing NUL, so "abc" takes 12 bytes.
    auto* record = static_cast<char*>(arena_.allocate(std::size_t{text.size()} + 9));
    std::uint32_t header[2] = {text.size(), 0};
    std::memcpy(record, header, sizeof header);
    if (!text.empty()) std::memcpy(record + RECORD_HEADER_SIZE, text.data(), text.size());
    record[RECORD_HEADER_SIZE + text.size()] = '\0';
    table_.storeRecord(slot, record);
    table_.growIfCrowded();
  }
  // The old slot is not reused, because growing the table may move records; a fresh lookup gives
  // the current position.
  return findText(text);
}

StringHashTable::Iterator IrStringPool::findText(StringRef text) const {
  // findSlot does not change the table when asked not to insert.
  auto& table = const_cast<StringHashTable&>(table_);
  return table.at(table.findSlot(text.begin(), text.end(), false));
}

StringRef IrStringPool::intern(const char* text) {
  if (text == nullptr) return StringRef(UNNAMED_TEXT, 9);
  return intern(StringRef(text));
}

StringRef IrStringPool::intern(StringRef text) {
  // Just a null pointer ends here. An empty text with a non-null pointer is pooled as a record of
  // length 0.
  if (text.data() == nullptr) return StringRef(UNNAMED_TEXT, 9);
  void* record = *insertText(text);
  return StringRef(table_.recordKey(record), StringHashTable::recordKeyLength(record));
}

// Each part is held until all exist, so that an allocation failure half-way frees the
// parts already made.
IrContext::IrContext() {
  UniquePtr<IrConstantPool> constants(IrConstantPool::create());
  UniquePtr<IrTypeContext> types(IrTypeContext::create());
  // This needs no holder, since only pointer hand-overs that cannot fail come after it.
  stringPool_ = IrStringPool::create();
  typeContext_ = types.release();
  constantPool_ = constants.release();
}

IrContext::~IrContext() {
  stringPool_->release();
  destroyObject(typeContext_);
  destroyObject(constantPool_);
}

void IrContext::setCurrent(IrContext* context) { setThreadSlotPointer(&irContextKey, context); }

IrContext& IrContext::getCurrent() {
  auto* context = getThreadSlotPointer<IrContext>(&irContextKey);
  checkInternal(context != nullptr);
  return *context;
}

bool IrContext::hasCurrent() { return getThreadSlotPointer<IrContext>(&irContextKey) != nullptr; }

IrContextScope::IrContextScope(IrContext* context)
    : previous_(getThreadSlotPointer<IrContext>(&irContextKey)) {
  // previous_ was read straight from the slot, because getCurrent would fail on a thread without a
  // context.
  IrContext::setCurrent(context);
}

IrContextScope::~IrContextScope() { IrContext::setCurrent(previous_); }

}  // namespace vorna
