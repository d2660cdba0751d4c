// The named objects of a compiler object.
#include "driver/NamedObjectRegistry.h"

#include "support/FatalError.h"

namespace vorna {

// Keeps holders under names, using a list of name copies, a list of holders and a map between
// them. The map's keys point into the copies, so the three must change together.
NamedObjectHolder::~NamedObjectHolder() = default;

NamedObjectRegistry::~NamedObjectRegistry() { clear(); }

bool NamedObjectRegistry::contains(const char* name) const { return find(name) != nullptr; }

NamedObjectHolder* NamedObjectRegistry::find(const char* name) const {
  if (name == nullptr || name[0] == '\0') return nullptr;
  auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : found->second;
}

void NamedObjectRegistry::add(const char* name, UniquePtr<NamedObjectHolder> holder) {
  checkInternal(name != nullptr && name[0] != '\0' && holder != nullptr);
  checkInternal(byName_.count(name) == 0);
  // Room first, so that nothing below can fail with the holder half-registered.
  names_.reserve(names_.size() + 1);
  holders_.reserve(holders_.size() + 1);
  UniquePtr<InlineByteVector> copy = makeUnique<InlineByteVector>();
  copy->append(name, name + std::strlen(name) + 1);
  // The key is the copy's buffer, so the caller's name may go away after the call. names_ stores
  // pointers, so its growth does not move that buffer.
  byName_.emplace(copy->data(), holder.get());
  names_.push_back(copy.release());
  holders_.push_back(holder.release());
}

void NamedObjectRegistry::clear() {
  // The map goes first, since its keys point into the copies destroyed next.
  byName_.clear();
  for (InlineByteVector* name : names_) destroyObject(name);
  names_.clear();
  for (NamedObjectHolder* holder : holders_) destroyObject(holder);
  holders_.clear();
}

}  // namespace vorna
