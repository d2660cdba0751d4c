// Intrusive lists with registered iterators and list sorting.
#include "machine/IntrusiveList.h"

namespace vorna {

namespace {

// Joins the iterator to the end of the list's chain and overwrites its fields, so a walk still
// registered must be ended before its iterator is begun again.
void startWalk(IntrusiveList* list, ListIterator* iterator, ListLink* first) {
  iterator->list = list;
  iterator->current = first;
  iterator->cachedNext = first ? first->next : nullptr;
  iterator->cachedPrevious = first ? first->previous : nullptr;
  // On an empty list the walk starts invalid but is registered all the same, so it still has to be
  // ended.
  iterator->valid = first ? 1 : 0;
  iterator->nextIterator = nullptr;
  iterator->previousIterator = list->lastIterator;
  if (list->lastIterator)
    list->lastIterator->nextIterator = iterator;
  else
    list->firstIterator = iterator;
  list->lastIterator = iterator;
}

void stepTo(ListIterator* iterator, ListLink* node) {
  iterator->current = node;
  if (node) {
    iterator->cachedNext = node->next;
    iterator->cachedPrevious = node->previous;
  } else {
    iterator->valid = 0;
    iterator->cachedNext = nullptr;
    iterator->cachedPrevious = nullptr;
  }
}

// The first node that `node` orders before, or null.
ListLink* findSortedPlace(IntrusiveList* list, ListCompare compare, void* context, ListLink* node) {
  // Equal nodes are passed over, which makes the sorts stable: inserting a 2 into 1, 2, 2, 3 lands
  // before the 3.
  ListLink* x = list->head;
  while (x && compare(node, x, context) >= 0) x = x->next;
  return x;
}

void linkPlain(IntrusiveList* list, ListLink* node, ListLink* before) {
  // With a null `before` the new node follows the tail; in an empty list it becomes both head and
  // tail.
  ListLink* previous = before ? before->previous : list->tail;
  node->previous = previous;
  node->next = before;
  if (previous)
    previous->next = node;
  else
    list->head = node;
  if (before)
    before->previous = node;
  else
    list->tail = node;
}

}  // namespace

void initIntrusiveList(IntrusiveList* list) { *list = IntrusiveList(); }

void beginListIteration(IntrusiveList* list, ListIterator* iterator) {
  startWalk(list, iterator, list->head);
}

void beginListIterationBackward(IntrusiveList* list, ListIterator* iterator) {
  startWalk(list, iterator, list->tail);
}

// Steps from the cached neighbour rather than from the current node, which may have been removed
// since the last step.
void advanceListIterator(ListIterator* iterator) { stepTo(iterator, iterator->cachedNext); }

void retreatListIterator(ListIterator* iterator) { stepTo(iterator, iterator->cachedPrevious); }

void endListIteration(ListIterator* iterator) {
  IntrusiveList* list = iterator->list;
  // A finished iterator has a null list, so ending it again does nothing.
  if (list) {
    if (iterator->previousIterator)
      iterator->previousIterator->nextIterator = iterator->nextIterator;
    else
      list->firstIterator = iterator->nextIterator;
    if (iterator->nextIterator)
      iterator->nextIterator->previousIterator = iterator->previousIterator;
    else
      list->lastIterator = iterator->previousIterator;
  }
  *iterator = ListIterator();
}

void insertIntoListBefore(IntrusiveList* list, ListLink* node, ListLink* before) {
  ListLink* previous = before ? before->previous : list->tail;
  // Iterators are corrected before linking, while the old neighbours still identify the gap. One
  // whose own node was removed from that gap matches both tests, so it meets the new node in
  // either direction.
  for (ListIterator* it = list->firstIterator; it; it = it->nextIterator) {
    if (it->cachedPrevious == previous) it->cachedPrevious = node;
    if (it->cachedNext == before) it->cachedNext = node;
  }
  linkPlain(list, node, before);
}

void appendToList(IntrusiveList* list, ListLink* node) { insertIntoListBefore(list, node, nullptr); }

void removeFromList(IntrusiveList* list, ListLink* node) {
  for (ListIterator* it = list->firstIterator; it; it = it->nextIterator) {
    if (it->current == node) it->current = nullptr;
    // With A, B, C and a walk standing on A, removing B makes C the cached next node, so the walk
    // never steps onto an unlinked one.
    if (it->cachedNext == node) it->cachedNext = node->next;
    if (it->cachedPrevious == node) it->cachedPrevious = node->previous;
  }
  if (node->previous)
    node->previous->next = node->next;
  else
    list->head = node->next;
  if (node->next)
    node->next->previous = node->previous;
  else
    list->tail = node->previous;
}

void insertSorted(IntrusiveList* list, ListCompare compare, void* context, ListLink* node) {
  linkPlain(list, node, findSortedPlace(list, compare, context, node));
}

void sortList(IntrusiveList* list, ListCompare compare, void* context) {
  IntrusiveList sorted;
  ListLink* node = list->head;
  while (node) {
    // The successor is saved first because insertion overwrites the node's links.
    ListLink* next = node->next;
    // Each search starts at the head of the sorted part, so input already in order costs the most
    // compares and strictly descending input just one per node after the first.
    insertSorted(&sorted, compare, context, node);
    node = next;
  }
  list->head = sorted.head;
  list->tail = sorted.tail;
}

void sortWordArray(BackendState*, WordCompare compare, void* context, std::uint32_t count,
                   std::uint32_t* words) {
  // Insertion into the sorted prefix, scanning it from its start, so that the order and the
  // compare calls are those of inserting each word into a sorted list in array order;
  // doing it in place spares the temporary nodes.
  for (std::uint32_t n = 1; n < count; ++n) {
    // The word is saved because the shift below overwrites its slot. For 5, 7, 6 the last round
    // saves 6, finds place 1, moves 7 up and stores 6, giving 5, 6, 7.
    std::uint32_t value = words[n];
    std::uint32_t place = 0;
    while (place < n && compare(value, words[place], context) >= 0) ++place;
    // Shifting runs from the top down so that no word is overwritten before it has been moved.
    for (std::uint32_t k = n; k > place; --k) words[k] = words[k - 1];
    words[place] = value;
  }
}

}  // namespace vorna
