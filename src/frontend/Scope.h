// Scopes of the parser: one hash table of identifier bindings per block level, with exact
// and closest-name lookup outwards through the enclosing Scopes.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "support/Memory.h"

namespace vorna {

class Declaration;
class IdentifierInfo;

// Scope kinds; bit 0 admits declarations.
enum ScopeKind : std::uint32_t {
  SCOPE_ACCEPTS_DECLARATIONS = 1,
  // The translation unit, record bodies and parameter lists.
  DECLARATION_SCOPE = 1,
  // Function bodies and statements.
  BLOCK_SCOPE = 3,
};

// How a name is entered: 3 marks the binding as a type name, the others are stored alike.
enum ScopeInsertMode : std::uint32_t {
  INSERT_VALUE = 0,
  INSERT_FUNCTION = 1,
  INSERT_BODY_PARAMETER = 2,
  INSERT_TYPE_NAME = 3,
};

// One binding; the low bit of the declaration word marks a type name.
struct ScopeEntry {
  IdentifierInfo* identifier;
  std::uintptr_t taggedDeclaration;

  static constexpr std::uintptr_t TYPE_NAME_TAG = 1;
  static constexpr std::uintptr_t TAG_MASK = 3;

  Declaration* getDeclaration() const {
    return reinterpret_cast<Declaration*>(taggedDeclaration & ~TAG_MASK);
  }
  bool isTypeName() const { return (taggedDeclaration & TYPE_NAME_TAG) != 0; }
};

// Open addressing keyed by the identifier's address. Probing runs modulo one less than
// the bucket count, so the last bucket stays empty.
class ScopeTable {
public:
  ScopeTable();
  ~ScopeTable();
  ScopeTable(const ScopeTable&) = delete;
  ScopeTable& operator=(const ScopeTable&) = delete;

  std::uint32_t getBucketCount() const { return bucketCount_; }
  std::uint32_t getEntryCount() const { return entryCount_; }
  ScopeEntry* getBucket(std::uint32_t index) const { return buckets_[index]; }
  // The bucket where probing for the identifier starts.
  std::uint32_t getHomeIndex(const IdentifierInfo* identifier) const;
  std::uint32_t getNextIndex(std::uint32_t index) const;

  static constexpr std::uint32_t INITIAL_BUCKET_COUNT = 32;
  static constexpr std::uint32_t ENTRY_CHUNK_SIZE = 256;

private:
  friend class Scope;

  ScopeEntry** buckets_;
  std::uint32_t bucketCount_;
  std::uint32_t entryCount_ = 0;
  Arena entries_;
};

// Bindings a Scope makes on first use. An identifier with a nonzero front-end mark may have
// one waiting: any exact lookup or new binding of it in the Scope asks for it first, and a
// closest-name search asks for every waiting one, so that nothing can tell the bindings
// from ones made at the start.
class DeferredBindings {
public:
  // Makes the bindings of the identifier and clears its mark.
  virtual void bindName(IdentifierInfo* identifier) = 0;
  virtual void bindAll() = 0;

protected:
  ~DeferredBindings() = default;
};

class Scope {
public:
  Scope(std::uint32_t kind, Scope* parent);
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  std::uint32_t getKind() const { return kind_; }
  bool acceptsDeclarations() const { return (kind_ & SCOPE_ACCEPTS_DECLARATIONS) != 0; }
  Scope* getParent() const { return parent_; }
  // 0 for the outermost Scope.
  std::uint32_t getDepth() const { return depth_; }
  const ScopeTable& getTable() const { return table_; }

  // Binds the identifier, replacing an earlier binding of it in this Scope.
  void insert(IdentifierInfo* identifier, Declaration* declaration, std::uint32_t mode);
  // The entry that binds the identifier here, or null; probing stops at an empty bucket.
  const ScopeEntry* findEntry(const IdentifierInfo* identifier) const;

  void setDeferredBindings(DeferredBindings* deferred) { deferred_ = deferred; }
  // Makes every binding still waiting.
  void makeDeferredBindings() const {
    if (deferred_ != nullptr) deferred_->bindAll();
  }

private:
  void rehash();

  std::uint32_t kind_;
  Scope* parent_;
  std::uint32_t depth_;
  ScopeTable table_;
  DeferredBindings* deferred_ = nullptr;
};

// The Scopes a parser made, in creation order; they live until destroyScopes.
using ScopeList = Vector<Scope*>;

Scope* createScope(ScopeList& owned, std::uint32_t kind, Scope* parent);
// Destroys the Scopes from the last made to the first and empties the list.
void destroyScopes(ScopeList& owned);

struct LookupOptions {
  // Only bindings entered as type names match.
  std::uint8_t typeNamesOnly = 0;
  // Search the starting Scope alone.
  std::uint8_t innermostOnly = 0;
  // Search by edit distance instead of an exact match.
  std::uint8_t closestName = 0;
  // The largest distance a closest-name candidate may have.
  std::uint32_t largestDistance = 0;
};

// One lookup; the result is ready after construction.
class ScopeLookup {
public:
  ScopeLookup(Scope* start, IdentifierInfo* name, const LookupOptions& options);

  // Exact search from the current Scope, or from its parent when continuing.
  void findExact(bool continuing);
  // The next outer binding of an exact lookup; a closest-name lookup has none.
  void next();

  Declaration* getDeclaration() const { return declaration_; }
  // The binding's own name: after a closest-name search, the name that was found.
  IdentifierInfo* getFoundName() const { return foundName_; }
  // The Scope of the last match (or where the search stopped).
  Scope* getScope() const { return current_; }

private:
  void findClosest();

  Scope* current_;
  IdentifierInfo* name_;
  LookupOptions options_;
  Declaration* declaration_ = nullptr;
  IdentifierInfo* foundName_ = nullptr;
};

}  // namespace vorna
