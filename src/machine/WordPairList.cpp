// The word-pair list.
#include "machine/WordPairList.h"

#include "machine/BackendMemory.h"

namespace vorna {

// Keeps word pairs in a doubly linked list that grows at the tail, is searched from the head by
// comparing both words in order, and is freed from the head.
WordPairNode* appendWordPair(BackendState* state, WordPairList* list) {
  auto* node = allocateBackendArray<WordPairNode>(state, 1);
  node->previous = list->tail;
  if (list->tail) list->tail->next = node; else list->head = node;
  list->tail = node;
  return node;
}

std::uint32_t containsWordPair(const WordPairList* list, std::uint32_t first, std::uint32_t second) {
  for (const WordPairNode* node = list->head; node; node = node->next)
    if (node->first == first && node->second == second) return 1;
  return 0;
}

// Head and tail are updated before each node is freed, so the list ends up empty and can be
// appended to again.
void freeWordPairList(BackendState* state, WordPairList* list) {
  while (list->head) {
    WordPairNode* node = list->head;
    list->head = node->next;
    if (list->head) list->head->previous = nullptr; else list->tail = nullptr;
    freeBackendBlock(state, node);
  }
}

}  // namespace vorna
