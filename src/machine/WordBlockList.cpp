// Word block lists.
#include "machine/WordBlockList.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"

namespace vorna {

namespace {

// Keeps an unordered list of words in singly linked blocks, where only the last block may be
// partly filled and countInLastBlock says how far. Searches, copies and cursors rely on this,
// reading every earlier block as 32 used words. Removal therefore moves the final word into the
// gap and drops the last block once it is empty, instead of leaving holes.
std::uint32_t* findWord(WordBlockList* list, std::uint32_t word) {
  for (WordBlock* block = list->firstBlock; block; block = block->next) {
    std::uint32_t used = block == list->lastBlock ? list->countInLastBlock : WORD_BLOCK_WORDS;
    for (std::uint32_t i = 0; i < used; ++i)
      if (block->words[i] == word) return &block->words[i];
  }
  return nullptr;
}

void freeBlocks(BackendState* state, WordBlock* block) {
  while (block) {
    WordBlock* next = block->next;
    freeBackendBlock(state, block);
    block = next;
  }
}

}  // namespace

void initWordBlockList(WordBlockList* list) { *list = WordBlockList{nullptr, nullptr, 0}; }

namespace {

// A cursor keeps no pointer to its list, so the last block is recognised by its null next.
std::uint32_t wordsInBlock(const WordBlock* block, std::uint32_t countInLastBlock) {
  return block->next != nullptr ? WORD_BLOCK_WORDS : countInLastBlock;
}

}  // namespace

// The last block's count is copied into the cursor, so the list must stay unchanged while the
// cursor is in use.
void startWordBlockCursor(const WordBlockList* list, WordBlockCursor* cursor) {
  const WordBlock* first = list != nullptr ? list->firstBlock : nullptr;
  const std::uint32_t last = list != nullptr ? list->countInLastBlock : 0;
  *cursor = WordBlockCursor{first, 0, first != nullptr ? wordsInBlock(first, last) : 0, last};
}

std::uint32_t nextWordBlockListEntry(WordBlockCursor* cursor) {
  if (cursor->block == nullptr) return WORD_BLOCK_CURSOR_END;
  if (cursor->index == cursor->countInBlock) {
    cursor->block = cursor->block->next;
    // The cursor's block stays null from here on, so further calls keep returning the end mark.
    if (cursor->block == nullptr) return WORD_BLOCK_CURSOR_END;
    cursor->index = 0;
    cursor->countInBlock = wordsInBlock(cursor->block, cursor->countInLastBlock);
  }
  return cursor->block->words[cursor->index++];
}

// Call this only when there is no last block or it is full; a partly filled one would from then on
// be read as 32 words.
void appendToNewWordBlock(BackendState* state, WordBlockList* list, std::uint32_t word) {
  WordBlock* block = allocateBackendArray<WordBlock>(state, 1);
  if (list->lastBlock)
    list->lastBlock->next = block;
  else
    list->firstBlock = block;
  list->lastBlock = block;
  list->countInLastBlock = 1;
  block->words[0] = word;
}

void replaceInWordBlockList(BackendState* state, WordBlockList* list, std::uint32_t oldWord,
                            std::uint32_t newWord) {
  std::uint32_t* place = findWord(list, oldWord);
  if (place == nullptr) raiseBackendErrorInCore(state);
  *place = newWord;
}

// Removing 7 from 5, 7, 9 copies 9 over it and leaves 5, 9. When the word found is the final one,
// it is written onto itself and only the count drops.
void removeFromWordBlockList(BackendState* state, WordBlockList* list, std::uint32_t word) {
  std::uint32_t* place = findWord(list, word);
  if (place == nullptr || list->countInLastBlock == 0) raiseBackendErrorInCore(state);
  *place = list->lastBlock->words[--list->countInLastBlock];
  if (list->countInLastBlock != 0) return;
  WordBlock* previous = nullptr;
  // Blocks have no back link, so the new last block is found by walking from the head. It is full,
  // hence the count of 32.
  for (WordBlock* block = list->firstBlock; block != list->lastBlock; block = block->next) previous = block;
  freeBackendBlock(state, list->lastBlock);
  if (previous) {
    previous->next = nullptr;
    list->lastBlock = previous;
    list->countInLastBlock = WORD_BLOCK_WORDS;
  } else {
    list->firstBlock = nullptr;
    list->lastBlock = nullptr;
  }
}

WordBlockList* copyWordBlockList(BackendState* state, const WordBlockList* list) {
  if (list == nullptr) return nullptr;
  WordBlockList* copy = allocateBackendArray<WordBlockList>(state, 1);
  for (const WordBlock* block = list->firstBlock; block; block = block->next) {
    WordBlock* duplicate = allocateBackendArray<WordBlock>(state, 1);
    *duplicate = *block;
    // The block copy also brought the source's link along; it is cleared so that the copy never
    // runs on into the source's blocks.
    duplicate->next = nullptr;
    if (copy->lastBlock)
      copy->lastBlock->next = duplicate;
    else
      copy->firstBlock = duplicate;
    copy->lastBlock = duplicate;
  }
  copy->countInLastBlock = list->countInLastBlock;
  return copy;
}

void destroyWordBlockList(BackendState* state, WordBlockList** slot) {
  if (*slot == nullptr) return;
  freeBlocks(state, (*slot)->firstBlock);
  freeBackendBlock(state, *slot);
}

void clearWordBlockList(BackendState* state, WordBlockList* list) {
  freeBlocks(state, list->firstBlock);
  initWordBlockList(list);
}

}  // namespace vorna
