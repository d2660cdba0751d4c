// A small list of word pairs, used while regions are cloned.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

struct WordPairNode {
  std::uint32_t first;
  std::uint32_t second;
  WordPairNode* previous;
  WordPairNode* next;
};

struct WordPairList {
  WordPairNode* head = nullptr;
  WordPairNode* tail = nullptr;
};

// A new node at the tail with both words 0; the caller fills them.
WordPairNode* appendWordPair(BackendState* state, WordPairList* list);
std::uint32_t containsWordPair(const WordPairList* list, std::uint32_t first, std::uint32_t second);
void freeWordPairList(BackendState* state, WordPairList* list);

}  // namespace vorna
