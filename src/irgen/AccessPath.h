// Access paths (the value form of every lowered expression: a base pointer and the
// GETELEMPTR indices that reach into it) and the leaf iterator over them.
#pragma once

#include <cstdint>

#include "ir/CountedRef.h"
#include "support/InlineVector.h"
#include "support/Mutex.h"
#include "support/SourceLocation.h"

namespace vorna {

class IrBasicBlock;
class IrGenerator;
class IrInstruction;
class IrType;
class IrValue;

class AccessPath;
using AccessPathRef = CountedRef<AccessPath>;

class AccessPath {
public:
  AccessPath(IrValue* base, SourceLocation location);
  AccessPath(const AccessPath&) = delete;
  AccessPath& operator=(const AccessPath&) = delete;

  void retain() { incrementRefCount(&refCount_); }
  // Frees the record with its last holder.
  void release();

  IrValue* getBase() const { return base_; }
  IrType* getType() const { return type_; }
  SourceLocation getLocation() const { return location_; }
  std::uint32_t getIndexCount() const { return static_cast<std::uint32_t>(indices_.size()); }
  IrValue* getIndex(std::uint32_t position) const { return indices_[position]; }
  // The type of the path, or its pointee while the path has no index.
  IrType* getDesignatedType() const;

  // The index must be an integer scalar or vector.
  void pushIndex(IrValue* index);
  void popIndex();
  void replaceLastIndex(IrValue* index);
  IrType* typeAtDepth(std::uint32_t depth) const;

  // With fewer than two indices the base itself; else a GETELEMPTR at the end of the
  // block or before the instruction.
  IrValue* getAddress(IrBasicBlock* block) const;
  IrValue* getAddressBefore(IrInstruction* position) const;

private:
  IrValue* makeAddress(IrBasicBlock* block, IrInstruction* position) const;

  AtomicRefCount refCount_{0};
  IrValue* base_;
  IrType* type_;
  InlineVector<IrValue*, 4> indices_;
  SourceLocation location_;
};

// A path without indices whose type is the base's; a null base is an internal error.
AccessPathRef makeAccessPath(IrValue* base, SourceLocation location);
AccessPathRef copyAccessPath(const AccessPath& path);

// Walks the non-composite leaves below a path, depth first, through a copy of the path.
class LeafIterator {
public:
  explicit LeafIterator(IrGenerator& generator) : generator_(generator) {}

  void begin(const AccessPathRef& path);
  void advance();
  bool isDone() const { return done_; }
  const AccessPath& leafPath() const { return *path_; }
  IrType* leafType() const { return path_->getType(); }
  // LD of the leaf, ST into it, at the end of the generator's current block.
  IrValue* load();
  void store(IrValue* value);
  // Leaves left from here on, the current one included.
  std::uint32_t countRemaining() const;

private:
  void descend();

  IrGenerator& generator_;
  AccessPathRef path_;
  std::uint32_t baseDepth_ = 0;
  bool done_ = true;
};

}  // namespace vorna
