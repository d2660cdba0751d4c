// An unordered growable list of 32-bit words in blocks of 32 (neighbour and producer lists).
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

inline constexpr std::uint32_t WORD_BLOCK_WORDS = 32;

struct WordBlock {
  WordBlock* next;
  std::uint32_t words[WORD_BLOCK_WORDS];
};

// All blocks but the last are full; the list may be embedded in other records.
struct WordBlockList {
  WordBlock* firstBlock;
  WordBlock* lastBlock;
  std::uint32_t countInLastBlock;  // 1 to 32 while a block exists
};

void initWordBlockList(WordBlockList* list);
// Starts a new last block holding the word.
void appendToNewWordBlock(BackendState* state, WordBlockList* list, std::uint32_t word);
// Inline: the interference graph appends two words per edge.
inline void appendToWordBlockList(BackendState* state, WordBlockList* list, std::uint32_t word) {
  if (list->lastBlock == nullptr || list->countInLastBlock == WORD_BLOCK_WORDS) {
    appendToNewWordBlock(state, list, word);
    return;
  }
  list->lastBlock->words[list->countInLastBlock++] = word;
}
// The first occurrence is overwritten; a word not in the list is an internal error.
void replaceInWordBlockList(BackendState* state, WordBlockList* list, std::uint32_t oldWord,
                            std::uint32_t newWord);
// The first occurrence is overwritten by the last word (order is not kept).
void removeFromWordBlockList(BackendState* state, WordBlockList* list, std::uint32_t word);
WordBlockList* copyWordBlockList(BackendState* state, const WordBlockList* list);
void destroyWordBlockList(BackendState* state, WordBlockList** slot);
// Frees the blocks of an embedded list and leaves it empty.
void clearWordBlockList(BackendState* state, WordBlockList* list);

// A cursor that steps over a list one word at a time: the current block, the index in it,
// the words the current block holds and the words the last block holds.
struct WordBlockCursor {
  const WordBlock* block;
  std::uint32_t index;
  std::uint32_t countInBlock;
  std::uint32_t countInLastBlock;
};
inline constexpr std::uint32_t WORD_BLOCK_CURSOR_END = 0xFFFFFFFFu;

// A cursor at the first word of the list (a null list reads as empty).
void startWordBlockCursor(const WordBlockList* list, WordBlockCursor* cursor);
// The word at the cursor, which then moves on; WORD_BLOCK_CURSOR_END after the last.
std::uint32_t nextWordBlockListEntry(WordBlockCursor* cursor);

// Calls `visit(word)` for every word in list order.
template <typename Visit>
void forEachWordInBlockList(const WordBlockList* list, Visit visit) {
  for (const WordBlock* block = list->firstBlock; block; block = block->next) {
    std::uint32_t used = block == list->lastBlock ? list->countInLastBlock : WORD_BLOCK_WORDS;
    for (std::uint32_t i = 0; i < used; ++i) visit(block->words[i]);
  }
}

}  // namespace vorna
