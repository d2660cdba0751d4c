// Sparse bit sets, bit ranges and bit iterators.
#include "machine/SparseBitSet.h"

#include <algorithm>
#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"

namespace vorna {

// Stores bits in the same sorted chunk lists as the sparse arrays, with a fill word of zeros or
// ones standing for bits that have no chunk. Single bits, words and ranges of up to 32 bits are
// reached through a chunk lookup, and writers raise the extent, because reads past it are answered
// from the fill word alone. Whole sets are combined by merging two chunk lists in index order,
// reusing the destination's records. Iterators walk the stored chunks and stop at aligned groups
// that hold a set bit.
const std::uint32_t CHANNEL_COUNT_TABLE[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
// Indexed by a four-bit mask, this gives the position of its lowest set bit: 12 (binary 1100)
// gives 2. The empty mask gives -1.
const std::int32_t FIRST_CHANNEL_TABLE[16] = {-1, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
const std::uint32_t LOWEST_BIT_DEBRUIJN_TABLE[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                                     15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                                     16, 7,  26, 12, 18, 6,  11, 5,  10, 9};

// word & -word isolates the lowest set bit, and the De Bruijn product puts a distinct five-bit
// pattern in the top bits for each position. For 8 the product is 0x3BE5A988, its top five bits
// are 7, and entry 7 is 3. Zero also gives 0, so callers test for a nonzero word first.
std::uint32_t lowestSetBit(std::uint32_t word) {
  return LOWEST_BIT_DEBRUIJN_TABLE[((word & (0u - word)) * 0x077CB531u) >> 27];
}

namespace {

constexpr std::uint32_t ALL_ONES = 0xFFFFFFFFu;

std::uint32_t chunkBits(const SparseBitSet* set) { return 32 * set->chunkWords; }

std::uint32_t* chunkWordsOf(ArrayChunk* chunk) { return reinterpret_cast<std::uint32_t*>(chunk->data()); }

// Grows the extent but does not lower it. With 64-bit chunks, bit 130 lies in chunk number 2 and
// needs an extent of 3.
void raiseExtentTo(SparseBitSet* set, std::uint32_t bit) {
  std::uint32_t chunks = bit / chunkBits(set) + 1;
  if (chunks > set->extent) set->extent = chunks;
}

// New chunks are filled with the fill word, so their other bits keep reading as before. A null
// cachedSlot makes the search start at the list head and leaves the set's cached chunk alone.
ArrayChunk* lookupChunk(BackendState* state, SparseBitSet* set, std::uint32_t bit, bool create,
                        ArrayChunk** cachedSlot) {
  ArrayChunk* chunk = findOrCreateArrayChunk(state, cachedSlot, &set->firstChunk, bit, chunkBits(set),
                                             4 * set->chunkWords, set->fillWord, create);
  if (chunk && !chunk->hasStorage()) raiseBackendErrorInCore(state);
  return chunk;
}

void freeChunkList(BackendState* state, ArrayChunk* chunk) {
  while (chunk) {
    ArrayChunk* next = chunk->next;
    freeArrayChunk(state, chunk);
    chunk = next;
  }
}

// Width mask and bit offset of a range; ranges wider than a word are broken invariants.
struct BitRange {
  std::uint32_t mask;
  std::uint32_t shift;
  std::uint32_t firstWord;
  bool twoWords;
};

// Bits 28 to 37 give width 10, mask 0x3FF, shift 28, first word 0 and twoWords true. Both ends are
// inclusive, so one bit has high equal to low.
BitRange describeRange(BackendState* state, std::uint32_t high, std::uint32_t low) {
  if (high < low || high - low >= 32) raiseBackendErrorInCore(state);
  std::uint32_t width = high - low + 1;
  BitRange range;
  // Shifting a 32-bit value by 32 is undefined, so the full width has its own case.
  range.mask = width >= 32 ? ALL_ONES : (1u << width) - 1;
  range.shift = low % 32;
  range.firstWord = low / 32;
  range.twoWords = high / 32 != low / 32;
  return range;
}

// Applies `update` to the one or two words of a range, creating chunks when asked.
template <typename Update>
void updateRangeWords(BackendState* state, SparseBitSet* set, const BitRange& range, bool create,
                      Update update) {
  // For bits 28 to 37 the mask 0x3FF << 28 keeps 0xF0000000, the top four bits of this word; the
  // other six bits fall to the next word.
  if (std::uint32_t* word = getSparseBitSetWord(state, set, range.firstWord, create))
    *word = update(*word, range.mask << range.shift, true);
  // The second mask is 0x3FF >> 4 = 0x3F in that example. A range of at most 32 bits that crosses
  // a word has a nonzero shift, so 32 - shift stays below 32.
  if (range.twoWords) {
    if (std::uint32_t* word = getSparseBitSetWord(state, set, range.firstWord + 1, create))
      *word = update(*word, range.mask >> (32 - range.shift), false);
  }
}

// Keeps a fill word at zero or all ones, the two values the set code expects.
std::uint32_t normalise(std::uint32_t word) { return word == 0 ? 0 : ALL_ONES; }

// Moves to the first group holding a set bit at or after the iterator's place.
void seek(BitSetIterator* it) {
  // The step is a power of two, so this mask rounds a bit offset down to the start of its group:
  // with step 4, bit 6 becomes 4.
  const std::uint32_t stepMask = ~(it->step - 1);
  if (it->chunk == nullptr) return;
  // A nonzero offset means the place is inside a word whose earlier groups are done. An offset of
  // 32, reached after the last group, skips straight to the next word.
  if (it->bitOffset != 0) {
    if (it->bitOffset < 32) {
      std::uint32_t rest = chunkWordsOf(it->chunk)[it->wordIndex] >> it->bitOffset;
      if (rest != 0) {
        it->bitOffset += lowestSetBit(rest) & stepMask;
        return;
      }
    }
    ++it->wordIndex;
    it->bitOffset = 0;
  }
  const std::uint32_t count = it->set->chunkWords;
  while (it->chunk) {
    const std::uint32_t* words = chunkWordsOf(it->chunk);
    // Register sets are mostly empty words: pass them four at a time.
    std::uint32_t w = it->wordIndex;
    for (; w + 4 <= count; w += 4) {
      std::uint64_t pair[2];
      std::memcpy(pair, words + w, sizeof pair);
      if ((pair[0] | pair[1]) != 0) break;
    }
    // Finds the nonzero word in the block of four that stopped the loop above, or scans the last
    // words when fewer than four remain.
    for (; w < count; ++w) {
      if (words[w] != 0) {
        it->wordIndex = w;
        it->bitOffset = lowestSetBit(words[w]) & stepMask;
        return;
      }
    }
    // Running off the list leaves a null chunk, which is how an iterator shows that it has ended.
    it->chunk = it->chunk->next;
    it->wordIndex = 0;
    it->bitOffset = 0;
  }
}

}  // namespace

// Overwrites the record without freeing anything, so a set that holds chunks must be cleared
// first.
void initSparseBitSet(SparseBitSet* set, std::uint32_t chunkWords, std::uint32_t defaultBit) {
  if (set == nullptr) return;
  *set = SparseBitSet{0, defaultBit ? ALL_ONES : 0, defaultBit, chunkWords, nullptr, nullptr};
}

// The fill word and chunk size stay, so afterwards every bit reads as the default and the set is
// ready for use.
void clearSparseBitSet(BackendState* state, SparseBitSet* set) {
  if (set == nullptr) return;
  freeChunkList(state, set->firstChunk);
  set->firstChunk = nullptr;
  set->cachedChunk = nullptr;
  set->extent = 0;
}

SparseBitSet* copySparseBitSet(BackendState* state, const SparseBitSet* source, SparseBitSet* destination) {
  if (source == nullptr || destination == nullptr) return nullptr;
  if (source == destination) return destination;
  // Reused records must hold storage of the source's chunk size.
  if (destination->firstChunk && destination->chunkWords != source->chunkWords)
    raiseBackendErrorInCore(state);
  // The destination's records are taken over in list order, whatever indices they had. With three
  // source chunks and five records, three are rewritten and two freed at the end; with one record,
  // two more are created.
  ArrayChunk* reuse = destination->firstChunk;
  ArrayChunk* head = nullptr;
  ArrayChunk* tail = nullptr;
  for (const ArrayChunk* from = source->firstChunk; from; from = from->next) {
    ArrayChunk* chunk = reuse;
    if (chunk)
      reuse = chunk->next;
    else
      chunk = createArrayChunk(state, 4 * source->chunkWords, source->fillWord);
    std::memcpy(chunk->data(), from->data(), 4 * std::size_t{source->chunkWords});
    chunk->startIndex = from->startIndex;
    chunk->previous = tail;
    chunk->next = nullptr;
    if (tail)
      tail->next = chunk;
    else
      head = chunk;
    tail = chunk;
  }
  freeChunkList(state, reuse);
  *destination = *source;
  // The struct assignment above also copied the source's list pointers. Both are replaced, or the
  // two sets would share chunks and free them twice.
  destination->firstChunk = head;
  destination->cachedChunk = nullptr;
  return destination;
}

// Writes one byte, 0 or 1, for each of the first `count` bits. The fill value goes in first, and
// stored chunks then overwrite their part.
void readSparseBits(const SparseBitSet* set, std::uint32_t count, std::uint8_t* out) {
  if (count == 0) return;
  std::memset(out, set->fillWord != 0 ? 1 : 0, count);
  // Past (extent + 1) chunks every bit reads as the fill word, whatever a chunk holds.
  const std::uint64_t bits = chunkBits(set);
  const std::uint64_t limit = std::min<std::uint64_t>(count, (std::uint64_t{set->extent} + 1) * bits);
  // The list is sorted, so the first chunk that starts at or past the limit ends the walk.
  for (const ArrayChunk* chunk = set->firstChunk; chunk != nullptr && chunk->startIndex < limit;
       chunk = chunk->next) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(chunk->data());
    const std::uint64_t end = std::min<std::uint64_t>(limit, chunk->startIndex + bits);
    for (std::uint64_t k = chunk->startIndex; k < end; ++k) {
      const std::uint64_t offset = k - chunk->startIndex;
      out[k] = static_cast<std::uint8_t>((words[offset / 32] >> (offset % 32)) & 1);
    }
  }
}

// A bit answered by the fill word comes back as that whole word, so a set bit is nonzero but not
// necessarily 1.
std::uint32_t testSparseBit(BackendState* state, SparseBitSet* set, std::uint32_t n) {
  if (std::uint64_t{n} >= (std::uint64_t{set->extent} + 1) * chunkBits(set)) return set->fillWord;
  ArrayChunk* chunk = lookupChunk(state, set, n, false, &set->cachedChunk);
  if (chunk == nullptr) return set->fillWord;
  std::uint32_t offset = n - chunk->startIndex;
  return (chunkWordsOf(chunk)[offset / 32] >> (offset % 32)) & 1;
}

// Creates the chunk even when the value equals the default. The extent must follow the write, or
// testSparseBit could answer from the fill word instead.
SparseBitSet* assignSparseBit(BackendState* state, SparseBitSet* set, std::uint32_t n, std::uint32_t value) {
  if (set == nullptr) return nullptr;
  ArrayChunk* chunk = lookupChunk(state, set, n, true, nullptr);
  std::uint32_t offset = n - chunk->startIndex;
  std::uint32_t& word = chunkWordsOf(chunk)[offset / 32];
  if (value)
    word |= 1u << (offset % 32);
  else
    word &= ~(1u << (offset % 32));
  raiseExtentTo(set, n);
  set->cachedChunk = nullptr;
  return set;
}

std::uint32_t* getSparseBitSetWord(BackendState* state, SparseBitSet* set, std::uint32_t wordIndex,
                                   bool create) {
  // Word indices from 2^27 up would overflow 32 bits once multiplied by 32.
  if (wordIndex >= 0x8000000u) raiseBackendErrorInCore(state);
  std::uint32_t bit = wordIndex * 32;
  ArrayChunk* chunk = lookupChunk(state, set, bit, create, &set->cachedChunk);
  if (chunk == nullptr) {
    if (create) raiseBackendErrorInCore(state);
    return nullptr;
  }
  // The caller may write through the returned pointer, so the extent is raised now. The pointer
  // stays good while the chunk is kept.
  raiseExtentTo(set, bit);
  return chunkWordsOf(chunk) + (bit - chunk->startIndex) / 32;
}

// Reads up to 32 bits, right-aligned, without creating chunks.
std::uint32_t extractBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low) {
  BitRange range = describeRange(state, high, low);
  ArrayChunk* highChunk = lookupChunk(state, set, high, false, &set->cachedChunk);
  ArrayChunk* lowChunk = lookupChunk(state, set, low, false, &set->cachedChunk);
  std::uint32_t bitsPerChunk = chunkBits(set);
  // Refuses a range whose high end falls in an earlier word position of its chunk than its low
  // end. With two-word chunks, bits 60 to 67 go from word 1 of one chunk to word 0 of the next and
  // raise the error.
  if ((high % bitsPerChunk) / 32 < (low % bitsPerChunk) / 32) raiseBackendErrorInCore(state);
  std::uint32_t lowWord =
      lowChunk ? chunkWordsOf(lowChunk)[(low - lowChunk->startIndex) / 32] : set->fillWord;
  if (!range.twoWords) return (lowWord >> range.shift) & range.mask;
  std::uint32_t highWord =
      highChunk ? chunkWordsOf(highChunk)[(high - highChunk->startIndex) / 32] : set->fillWord;
  // For bits 28 to 37 the low word supplies result bits 0 to 3, the high word shifted left by 4
  // supplies bits 4 to 9, and the mask drops the rest.
  return ((lowWord >> range.shift) | (highWord << (32 - range.shift))) & range.mask;
}

SparseBitSet* assignBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low,
                             std::uint32_t value) {
  BitRange range = describeRange(state, high, low);
  std::uint32_t v = value & range.mask;
  // When the value equals the fill word, absent chunks already read correctly and are not created;
  // existing ones are still updated.
  updateRangeWords(state, set, range, value != set->fillWord,
                   [&](std::uint32_t word, std::uint32_t mask, bool first) {
                     // Writing 0x2A5 to bits 28 to 37 puts 0x50000000 in the first word and 0x2A
                     // in the second.
                     std::uint32_t bits = first ? v << range.shift : v >> (32 - range.shift);
                     return (word & ~mask) | bits;
                   });
  return set;
}

SparseBitSet* orBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low,
                         std::uint32_t value) {
  BitRange range = describeRange(state, high, low);
  // Masking keeps excess value bits out of the neighbours: 0x1F on bits 4 to 7 would otherwise set
  // bit 8 as well.
  std::uint32_t v = value & range.mask;
  updateRangeWords(state, set, range, v != set->fillWord, [&](std::uint32_t word, std::uint32_t, bool first) {
    return word | (first ? v << range.shift : v >> (32 - range.shift));
  });
  return set;
}

SparseBitSet* andBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low,
                          std::uint32_t value) {
  BitRange range = describeRange(state, high, low);
  updateRangeWords(state, set, range, value != set->fillWord,
                   [&](std::uint32_t word, std::uint32_t mask, bool first) {
                     std::uint32_t bits = first ? value << range.shift : value >> (32 - range.shift);
                     // Bits outside the range are kept by ~mask, so the value needs no masking. On
                     // bits 4 to 7, value 5 turns 0xFF into 0x5F.
                     return word & (bits | ~mask);
                   });
  return set;
}

// Merges two sorted chunk lists, using a set's fill word where it has no chunk. For the two tests,
// the destination comes back when they hold for every word compared, and null when one fails. Null
// also results from a null destination or differing chunk sizes. The destination may be one of the
// sources.
SparseBitSet* combineSparseBitSets(BackendState* state, std::uint32_t op, SparseBitSet* destination,
                                   SparseBitSet* source1, SparseBitSet* source2) {
  // ADD and SUB carry between bits and have no meaning on sets.
  if (op == WORD_OP_ADD || op == WORD_OP_SUB || op > WORD_OP_DISJOINT) raiseBackendErrorInCore(state);
  if (source1 == nullptr || (op != WORD_OP_NOT && source2 == nullptr)) raiseBackendErrorInCore(state);
  if (destination == nullptr) return nullptr;
  if (op == WORD_OP_NOT) source2 = nullptr;
  if (source2 && source2->chunkWords != source1->chunkWords) return nullptr;
  const std::uint32_t words = source1->chunkWords;
  const bool isTest = op == WORD_OP_EQUAL || op == WORD_OP_DISJOINT;
  if (!isTest && destination->firstChunk && destination->chunkWords != words) raiseBackendErrorInCore(state);
  // Both fills are read before the destination is written, since it may be a source.
  const std::uint32_t fill1 = source1->fillWord;
  const std::uint32_t fill2 = source2 ? source2->fillWord : 0;
  // Gives the value of bits stored in neither source: NOT of an empty zero-filled set has a fill
  // of all ones.
  const std::uint32_t resultFill = isTest ? 0 : normalise(applyWordOp(op, fill1, fill2));

  ArrayChunk* reuse = isTest ? nullptr : destination->firstChunk;
  ArrayChunk* head = nullptr;
  ArrayChunk* tail = nullptr;
  ArrayChunk* c1 = source1->firstChunk;
  ArrayChunk* c2 = source2 ? source2->firstChunk : nullptr;
  while (c1 || c2) {
    // Takes the lower of the two current start indices. Lists at 0, 128 and 64, 128 are visited as
    // 0, 64, 128, with both chunks present at the last.
    std::uint32_t p = c1 && (!c2 || c1->startIndex <= c2->startIndex) ? c1->startIndex : c2->startIndex;
    ArrayChunk* at1 = c1 && c1->startIndex == p ? c1 : nullptr;
    ArrayChunk* at2 = c2 && c2->startIndex == p ? c2 : nullptr;
    // Step the cursors before any record is relinked: the destination may be a source.
    if (at1) c1 = c1->next;
    if (at2) c2 = c2->next;
    if (isTest) {
      for (std::uint32_t i = 0; i < words; ++i) {
        std::uint32_t a = at1 ? chunkWordsOf(at1)[i] : fill1;
        std::uint32_t b = at2 ? chunkWordsOf(at2)[i] : fill2;
        if (applyWordOp(op, a, b) == 0) return nullptr;
      }
      continue;
    }
    ArrayChunk* result;
    // When the destination is a source, a record starting beyond p has not been read yet and must
    // not be overwritten. Records up to p are behind the cursors, and the one at p can be
    // rewritten in place because each word is read before it is stored.
    if (reuse && reuse->startIndex <= p) {
      result = reuse;
      reuse = reuse->next;
    } else {
      result = createArrayChunk(state, 4 * words, resultFill);
    }
    bool allFill = true;
    for (std::uint32_t i = 0; i < words; ++i) {
      std::uint32_t a = at1 ? chunkWordsOf(at1)[i] : fill1;
      std::uint32_t b = at2 ? chunkWordsOf(at2)[i] : fill2;
      std::uint32_t combined = applyWordOp(op, a, b);
      chunkWordsOf(result)[i] = combined;
      allFill = allFill && combined == resultFill;
    }
    result->startIndex = p;
    // A chunk equal to the result's fill adds no information, so its record goes back to the front
    // of the reuse list. Its start index is p by now, which lets the next step take it.
    if (allFill) {
      result->next = reuse;
      reuse = result;
      continue;
    }
    result->previous = tail;
    result->next = nullptr;
    if (tail)
      tail->next = result;
    else
      head = result;
    tail = result;
  }
  if (isTest) {
    destination->extent = 0;
    destination->cachedChunk = nullptr;
    destination->chunkWords = words;
    return destination;
  }
  // Taken from the sources before the destination's own extent is overwritten.
  std::uint32_t extent = source1->extent;
  if (source2 && source2->extent > extent) extent = source2->extent;
  // What remains was read by the merge but not needed for the result.
  freeChunkList(state, reuse);
  destination->firstChunk = head;
  destination->fillWord = resultFill;
  destination->extent = extent;
  destination->chunkWords = words;
  destination->cachedChunk = nullptr;
  return destination;
}

// Places the iterator on the first group with a set bit, or leaves its chunk null when there is
// none. Stored chunks alone are visited, so bits set merely through the fill word are not
// reported.
void beginBitIteration(BackendState* state, SparseBitSet* set, std::uint32_t step, BitSetIterator* iterator) {
  if (step == 0 || step > 32 || (step & (step - 1)) != 0) raiseBackendErrorInCore(state);
  *iterator = BitSetIterator{set, 0, 0, set->firstChunk, step};
  seek(iterator);
}

// Needs an iterator that has not ended. The result is the group's first bit, not the set bit
// itself: with step 4, a set bit 102 is reported as 100.
std::uint32_t bitIteratorPosition(const BitSetIterator* iterator) {
  return iterator->chunk->startIndex + 32 * iterator->wordIndex + iterator->bitOffset;
}

std::uint32_t bitIteratorGroup(const BitSetIterator* iterator) {
  std::uint32_t word = chunkWordsOf(iterator->chunk)[iterator->wordIndex] >> iterator->bitOffset;
  // A shift by 32 is undefined, so a whole-word group is returned unmasked.
  return iterator->step == 32 ? word : word & ((1u << iterator->step) - 1);
}

// The offset may become 32 here; seek reads that as the end of the word.
void advanceBitIterator(BitSetIterator* iterator) {
  iterator->bitOffset += iterator->step;
  seek(iterator);
}

// Searches a plain word array, and the result counts from `start`. With start 30, count 10 and bit
// 33 the first one set, the first pass checks bits 30 and 31, the second finds bit 33, and the
// result is 3.
std::int32_t findFirstSetBit(const std::uint32_t* words, std::uint32_t start, std::uint32_t count) {
  if (count == 0) return -1;
  std::uint64_t end = std::uint64_t{start} + count;  // one past the last bit
  std::uint64_t bit = start;
  while (bit < end) {
    std::uint32_t word = words[bit / 32] >> (bit % 32);
    std::uint64_t wordEnd = (bit / 32 + 1) * 32;
    std::uint64_t limit = wordEnd < end ? wordEnd : end;
    std::uint32_t width = static_cast<std::uint32_t>(limit - bit);
    // Cuts off bits past the end of the range, which share the last word.
    if (width < 32) word &= (1u << width) - 1;
    if (word != 0) return static_cast<std::int32_t>(bit + lowestSetBit(word) - start);
    bit = limit;
  }
  return -1;
}

// Needs a set that is not null, unlike the array version.
std::uint32_t countSparseBitSetChunks(const SparseBitSet* set) {
  std::uint32_t count = 0;
  for (const ArrayChunk* chunk = set->firstChunk; chunk; chunk = chunk->next) ++count;
  return count;
}

}  // namespace vorna
