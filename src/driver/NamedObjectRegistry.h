// Objects a compiler object owns under a name, each checked against the class it was
// stored as when it is looked up.
#pragma once

#include <cstring>

#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/StringRef.h"

namespace vorna {

// The identity of a class: the address of a word that exists once per class.
using ObjectTypeTag = const void*;

template <typename T>
ObjectTypeTag getObjectTypeTag() {
  static const char tag = 0;
  return &tag;
}

// Owns one object; destroying the holder destroys the object.
class NamedObjectHolder {
public:
  virtual ~NamedObjectHolder();
  NamedObjectHolder(const NamedObjectHolder&) = delete;
  NamedObjectHolder& operator=(const NamedObjectHolder&) = delete;

  ObjectTypeTag getTypeTag() const { return typeTag_; }
  void* getObject() const { return object_; }

protected:
  NamedObjectHolder(ObjectTypeTag typeTag, void* object) : typeTag_(typeTag), object_(object) {}

private:
  ObjectTypeTag typeTag_;
  void* object_;
};

template <typename T>
class OwnedObjectHolder final : public NamedObjectHolder {
public:
  explicit OwnedObjectHolder(T* object) : NamedObjectHolder(getObjectTypeTag<T>(), object) {}
  ~OwnedObjectHolder() override { destroyObject(static_cast<T*>(getObject())); }
};

class NamedObjectRegistry {
public:
  NamedObjectRegistry() = default;
  ~NamedObjectRegistry();
  NamedObjectRegistry(const NamedObjectRegistry&) = delete;
  NamedObjectRegistry& operator=(const NamedObjectRegistry&) = delete;

  // False (and null) for a null or empty name.
  bool contains(const char* name) const;
  NamedObjectHolder* find(const char* name) const;
  // The object stored under the name when it was stored as a T, else null.
  template <typename T>
  T* findObject(const char* name) const {
    NamedObjectHolder* holder = find(name);
    if (holder == nullptr || holder->getTypeTag() != getObjectTypeTag<T>()) return nullptr;
    return static_cast<T*>(holder->getObject());
  }

  // Takes the holder. A null or empty name, a name already taken or a null holder is an
  // internal error.
  void add(const char* name, UniquePtr<NamedObjectHolder> holder);
  // Destroys every object, in the order they were added.
  void clear();
  std::size_t size() const { return holders_.size(); }

private:
  Vector<InlineByteVector*> names_;
  Vector<NamedObjectHolder*> holders_;
  Map<const char*, NamedObjectHolder*, TextLess> byName_;
};

}  // namespace vorna
