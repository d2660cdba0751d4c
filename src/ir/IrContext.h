// The per-thread IR context: uniqued types and constants, the id counter and the pool in
// which IR names are interned.
#pragma once

#include <cstdint>

#include "support/Memory.h"
#include "support/Mutex.h"
#include "support/StringHashTable.h"
#include "support/StringRef.h"

namespace vorna {

class IrConstantPool;
class IrTypeContext;

// Interned texts keep their address until the pool dies, so equal texts share a pointer
// and callers compare names by pointer.
class IrStringPool {
public:
  static IrStringPool* create();
  IrStringPool();
  IrStringPool(const IrStringPool&) = delete;
  IrStringPool& operator=(const IrStringPool&) = delete;

  void retain() { incrementRefCount(&refCount_); }
  // Destroys the pool with its last reference.
  void release();

  // {"<unnamed>", 9} for null; otherwise the pooled copy of the text up to its NUL.
  StringRef intern(const char* text);
  StringRef intern(StringRef text);

  std::uint32_t getRecordCount() const { return table_.itemCount(); }

private:
  // Each record is {u32 length, u32 value, text, NUL}.
  static constexpr std::uint32_t RECORD_HEADER_SIZE = 8;

  StringHashTable::Iterator insertText(StringRef text);
  StringHashTable::Iterator findText(StringRef text) const;

  AtomicRefCount refCount_{1};
  StringHashTable table_{RECORD_HEADER_SIZE};
  Arena arena_{4096};
};

class IrContext {
public:
  IrContext();
  ~IrContext();
  IrContext(const IrContext&) = delete;
  IrContext& operator=(const IrContext&) = delete;

  // Installs (or with null removes) the calling thread's context.
  static void setCurrent(IrContext* context);
  // The calling thread's context; internal error when none is installed.
  static IrContext& getCurrent();
  static bool hasCurrent();

  IrConstantPool& getConstantPool() { return *constantPool_; }
  IrTypeContext& getTypeContext() { return *typeContext_; }
  StringRef internString(const char* text) { return stringPool_->intern(text); }
  StringRef internString(StringRef text) { return stringPool_->intern(text); }
  IrStringPool& getStringPool() { return *stringPool_; }

  std::uint32_t takeNextId() { return nextId_++; }
  std::uint32_t peekNextId() const { return nextId_; }

private:
  IrConstantPool* constantPool_;
  IrTypeContext* typeContext_;
  std::uint32_t nextId_ = 0;
  IrStringPool* stringPool_;
};

// Installs a context for a scope and puts back the one it replaced.
class IrContextScope {
public:
  explicit IrContextScope(IrContext* context);
  ~IrContextScope();
  IrContextScope(const IrContextScope&) = delete;
  IrContextScope& operator=(const IrContextScope&) = delete;

private:
  IrContext* previous_;
};

}  // namespace vorna
