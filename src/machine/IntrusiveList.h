// Doubly linked lists whose links live inside the listed records, with registered
// iterators that survive edits, and the stable sorts of plain lists and word arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorna {

struct BackendState;

// Embedded in a listed record; the record is found from the link by its fixed place.
struct ListLink {
  ListLink* previous = nullptr;
  ListLink* next = nullptr;
};

// The record that holds `link` as its member `field` (records with embedded links are
// standard-layout).
#define VORNA_LINK_OWNER(link, Type, field) \
  reinterpret_cast<Type*>(reinterpret_cast<char*>(link) - offsetof(Type, field))

struct ListIterator;

// A list with a chain of registered iterators. A plain {head, tail} list, used for
// sorted insertion and sorting, is the same record with an empty iterator chain.
struct IntrusiveList {
  ListLink* head = nullptr;
  ListLink* tail = nullptr;
  ListIterator* firstIterator = nullptr;
  ListIterator* lastIterator = nullptr;
};

// A walk over an IntrusiveList that every insertion and removal through this file keeps
// in step, so the walker may edit the list, including the node it stands on.
struct ListIterator {
  IntrusiveList* list = nullptr;  // null once the walk ended
  ListIterator* previousIterator = nullptr;
  ListIterator* nextIterator = nullptr;
  ListLink* cachedNext = nullptr;
  ListLink* cachedPrevious = nullptr;
  ListLink* current = nullptr;  // null once its node was removed
  std::uint32_t valid = 0;      // cleared for good when an advance or retreat finds no node
};

void initIntrusiveList(IntrusiveList* list);

void beginListIteration(IntrusiveList* list, ListIterator* iterator);
void beginListIterationBackward(IntrusiveList* list, ListIterator* iterator);
inline ListLink* listIteratorCurrent(const ListIterator* iterator) { return iterator->current; }
void advanceListIterator(ListIterator* iterator);
void retreatListIterator(ListIterator* iterator);
inline std::uint32_t isListIteratorValid(const ListIterator* iterator) { return iterator->valid; }
// Every begun walk ends before the iterator's storage or the list goes away.
void endListIteration(ListIterator* iterator);

// Links `node` before `before`, or at the tail for a null `before`.
void insertIntoListBefore(IntrusiveList* list, ListLink* node, ListLink* before);
void appendToList(IntrusiveList* list, ListLink* node);
// Unlinks `node`; its own links are left as they were.
void removeFromList(IntrusiveList* list, ListLink* node);

// Negative when a orders before b. The sorts are stable: a node goes after the nodes
// equal to it.
using ListCompare = int (*)(const ListLink* a, const ListLink* b, void* context);
using WordCompare = int (*)(std::uint32_t a, std::uint32_t b, void* context);

// Plain-list operations; registered iterators are not informed.
void insertSorted(IntrusiveList* list, ListCompare compare, void* context, ListLink* node);
void sortList(IntrusiveList* list, ListCompare compare, void* context);
void sortWordArray(BackendState* state, WordCompare compare, void* context, std::uint32_t count,
                   std::uint32_t* words);

}  // namespace vorna
