// Scope tables, their growth, and exact and closest-name lookup.
#include "frontend/Scope.h"

#include <cstring>

#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"
#include "support/TextUtilities.h"

namespace vorna {

namespace {

// Stores the names of each scope in an open-addressed hash table keyed by the identifier's
// address, and looks names up outwards through the parent scopes. Inserting, exact lookup and
// growth follow one probe order, which they must share to find each other's entries; the
// closest-name search scans the buckets instead. Deferred names are bound before a table is probed
// or scanned.
ScopeEntry** allocateBuckets(std::uint32_t count) {
  auto** buckets = static_cast<ScopeEntry**>(allocate(count * sizeof(ScopeEntry*)));
  std::memset(buckets, 0, count * sizeof(ScopeEntry*));
  return buckets;
}

std::uint32_t homeIndexFor(const IdentifierInfo* identifier, std::uint32_t bucketCount) {
  if (bucketCount <= 1) return 0;
  // Dividing by one less than the power-of-two size leaves the last bucket unused but spreads
  // aligned addresses: modulo 16, addresses aligned to 16 would all land in bucket 0, modulo 15
  // they do not.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(identifier) %
                                    (bucketCount - 1));
}

std::uint32_t nextIndexFor(std::uint32_t index, std::uint32_t bucketCount) {
  if (bucketCount <= 1) return 0;
  // Wraps before the unused last bucket: of 16 buckets, 14 is followed by 0.
  return (index + 1) % (bucketCount - 1);
}

// Byte-wise order on signed characters, a prefix first.
int compareSigned(StringRef a, StringRef b) {
  std::uint32_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::uint32_t i = 0; i < n; ++i) {
    // The cast fixes the order whatever the platform's plain char is; bytes from 0x80 up count as
    // negative and sort before ASCII.
    auto x = static_cast<signed char>(a[i]);
    auto y = static_cast<signed char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool matchesOptions(const ScopeEntry& entry, const LookupOptions& options) {
  return !options.typeNamesOnly || entry.isTypeName();
}

Declaration* checkedDeclaration(const ScopeEntry& entry) {
  Declaration* declaration = entry.getDeclaration();
  checkInternal(declaration != nullptr);
  return declaration;
}

}  // namespace

// ---- ScopeTable -------------------------------------------------------------------------

ScopeTable::ScopeTable()
    : buckets_(allocateBuckets(INITIAL_BUCKET_COUNT)),
      bucketCount_(INITIAL_BUCKET_COUNT),
      entries_(ENTRY_CHUNK_SIZE) {}

// Frees the bucket array only; the entries were made by entries_ and stay its business.
ScopeTable::~ScopeTable() { freeMemory(buckets_); }

std::uint32_t ScopeTable::getHomeIndex(const IdentifierInfo* identifier) const {
  return homeIndexFor(identifier, bucketCount_);
}

std::uint32_t ScopeTable::getNextIndex(std::uint32_t index) const {
  return nextIndexFor(index, bucketCount_);
}

// ---- Scope ------------------------------------------------------------------------------

Scope::Scope(std::uint32_t kind, Scope* parent)
    : kind_(kind), parent_(parent), depth_(parent ? parent->depth_ + 1 : 0) {}

const ScopeEntry* Scope::findEntry(const IdentifierInfo* identifier) const {
  if (deferred_ != nullptr && identifier->getFrontEndMark() != 0)
    deferred_->bindName(const_cast<IdentifierInfo*>(identifier));
  std::uint32_t index = table_.getHomeIndex(identifier);
  // Bounded by the usable buckets, although growth always leaves one of them empty.
  for (std::uint32_t probes = 0; probes < table_.bucketCount_; ++probes) {
    const ScopeEntry* entry = table_.buckets_[index];
    // An empty bucket proves the name absent, because insert takes the first empty bucket on this
    // same path and nothing here removes entries.
    if (entry == nullptr) return nullptr;
    if (entry->identifier == identifier) return entry;
    index = table_.getNextIndex(index);
  }
  return nullptr;
}

void Scope::insert(IdentifierInfo* identifier, Declaration* declaration, std::uint32_t mode) {
  checkInternal(acceptsDeclarations());
  checkInternal(identifier != nullptr && declaration != nullptr);
  auto word = reinterpret_cast<std::uintptr_t>(declaration);
  // The type-name flag is kept in the low bits of the pointer, so the declaration's address must
  // leave them clear.
  checkInternal((word & ScopeEntry::TAG_MASK) == 0);
  if (mode == INSERT_TYPE_NAME) word |= ScopeEntry::TYPE_NAME_TAG;
  // Has to come before the index is computed: a binding that lands in this table could take the
  // bucket or make the table grow.
  if (deferred_ != nullptr && identifier->getFrontEndMark() != 0) deferred_->bindName(identifier);

  std::uint32_t index = table_.getHomeIndex(identifier);
  for (std::uint32_t probes = 0;; ++probes) {
    checkInternal(probes < table_.bucketCount_);
    ScopeEntry*& bucket = table_.buckets_[index];
    if (bucket == nullptr) {
      bucket = table_.entries_.make<ScopeEntry>(ScopeEntry{identifier, word});
      break;
    }
    if (bucket->identifier == identifier) {
      // Rebinding replaces both declaration and type-name flag, and returns early because the
      // entry count has not changed.
      bucket->taggedDeclaration = word;
      return;
    }
    index = table_.getNextIndex(index);
  }

  ++table_.entryCount_;
  // Grows above three quarters full: with 16 buckets, 12 entries stay (48 > 48 fails) and the 13th
  // doubles the table to 32.
  if (4 * table_.entryCount_ > 3 * table_.bucketCount_) rehash();
}

void Scope::rehash() {
  const std::uint32_t oldCount = table_.bucketCount_;
  const std::uint32_t newCount = oldCount * 2;
  // Also catches overflow, since doubling 2^31 wraps to 0.
  checkInternal(newCount > oldCount && (newCount & (newCount - 1)) == 0);
  ScopeEntry** oldBuckets = table_.buckets_;
  ScopeEntry** newBuckets = allocateBuckets(newCount);
  for (std::uint32_t i = 0; i < oldCount; ++i) {
    ScopeEntry* entry = oldBuckets[i];
    if (entry == nullptr) continue;
    // Uses the free function because getHomeIndex would still divide by the old size. Only
    // pointers move, so entry addresses handed out earlier stay valid.
    std::uint32_t index = homeIndexFor(entry->identifier, newCount);
    while (newBuckets[index] != nullptr) index = nextIndexFor(index, newCount);
    newBuckets[index] = entry;
  }
  table_.buckets_ = newBuckets;
  table_.bucketCount_ = newCount;
  freeMemory(oldBuckets);
}

Scope* createScope(ScopeList& owned, std::uint32_t kind, Scope* parent) {
  // The scope stays owned here until the list has taken it, so a push_back that throws does not
  // leak it.
  UniquePtr<Scope> scope = makeUnique<Scope>(kind, parent);
  owned.push_back(scope.get());
  return scope.release();
}

void destroyScopes(ScopeList& owned) {
  while (!owned.empty()) {
    Scope* scope = owned.back();
    // Goes from newest to oldest, so a scope goes before the parent it was created under.
    owned.pop_back();
    destroyObject(scope);
  }
  ScopeList().swap(owned);
}

// ---- ScopeLookup ------------------------------------------------------------------------

ScopeLookup::ScopeLookup(Scope* start, IdentifierInfo* name, const LookupOptions& options)
    : current_(start), name_(name), options_(options) {
  if (options_.closestName) {
    findClosest();
  } else {
    findExact(false);
  }
}

void ScopeLookup::findExact(bool continuing) {
  declaration_ = nullptr;
  foundName_ = nullptr;
  Scope* scope = current_;
  // current_ is the scope of the last match, so continuing starts at its parent; a name bound in a
  // block and globally is found first in the block, then globally, then not at all.
  if (continuing && scope != nullptr) scope = scope->getParent();
  while (scope != nullptr) {
    current_ = scope;
    const ScopeEntry* entry = scope->findEntry(name_);
    // A binding that is not a type name ends the search in this Scope but not outwards.
    if (entry != nullptr && matchesOptions(*entry, options_)) {
      declaration_ = checkedDeclaration(*entry);
      foundName_ = entry->identifier;
      return;
    }
    if (options_.innermostOnly) return;
    scope = scope->getParent();
  }
}

void ScopeLookup::findClosest() {
  declaration_ = nullptr;
  foundName_ = nullptr;
  if (current_ == nullptr || name_ == nullptr) return;
  const StringRef sought = name_->getNameRef();
  // One past the largest distance, without wrapping at the top of the range.
  std::uint32_t bound = options_.largestDistance == UINT32_MAX ? UINT32_MAX : options_.largestDistance + 1;
  const ScopeEntry* best = nullptr;
  Scope* bestScope = nullptr;

  for (Scope* scope = current_; scope != nullptr; scope = scope->getParent()) {
    // The scan reads the buckets directly, bypassing the binding step in findEntry, so pending
    // names must be entered first.
    scope->makeDeferredBindings();
    const ScopeTable& table = scope->getTable();
    for (std::uint32_t i = 0; i < table.getBucketCount(); ++i) {
      const ScopeEntry* entry = table.getBucket(i);
      if (entry == nullptr || !matchesOptions(*entry, options_)) continue;
      const StringRef candidate = entry->identifier->getNameRef();
      if (candidate.empty()) continue;
      std::uint32_t distance = editDistance(candidate, sought);
      // Ties go to the earlier text, and only within the Scope of the current best, so
      // the answer does not depend on where the identifiers happen to hash.
      if (distance < bound ||
          (distance == bound && best != nullptr && bestScope == scope &&
           compareSigned(candidate, best->identifier->getNameRef()) <= 0)) {
        best = entry;
        bestScope = scope;
        // From here a candidate must be nearer, or tie within this scope. With largestDistance 2
        // the bound starts at 3; after a match at distance 1, an outer scope wins only with
        // distance 0.
        bound = distance;
      }
    }
    if (options_.innermostOnly) break;
  }
  if (best == nullptr) return;
  current_ = bestScope;
  declaration_ = checkedDeclaration(*best);
  foundName_ = best->identifier;
}

void ScopeLookup::next() {
  // A closest-name search has a single answer, so advancing just clears it.
  if (options_.closestName) {
    declaration_ = nullptr;
    foundName_ = nullptr;
    return;
  }
  findExact(true);
}

}  // namespace vorna
