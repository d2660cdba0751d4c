// Sets of unbounded bit indices stored in sorted word chunks, their range and whole-set
// operations, iteration in aligned groups, and the channel-mask lookup tables.
#pragma once

#include <cstdint>

#include "machine/SparseArray.h"

namespace vorna {

struct BackendState;

struct SparseBitSet {
  std::uint32_t extent;      // covers every chunk a creating access reached
  std::uint32_t fillWord;    // 0 or all ones: every word outside the chunks
  std::uint32_t defaultBit;  // the value given at initialisation
  std::uint32_t chunkWords;  // words per chunk
  ArrayChunk* firstChunk;    // startIndex is a bit index
  ArrayChunk* cachedChunk;
};

struct BitSetIterator {
  SparseBitSet* set;
  std::uint32_t wordIndex;  // within the current chunk
  std::uint32_t bitOffset;  // first bit of the current group, a multiple of step
  ArrayChunk* chunk;        // null once the walk is over
  std::uint32_t step;       // 1, 2, 4, 8, 16 or 32
};

// Register sets use chunks of 16 words (512 bits, 128 registers' channels). A block's live
// set holds a few registers scattered over thousands: small chunks keep the sets of a long
// program from costing megabytes, and cost no time as fewer words are copied.
inline constexpr std::uint32_t REGISTER_SET_CHUNK_WORDS = 16;

// Indexed by a 4-bit channel mask.
extern const std::uint32_t CHANNEL_COUNT_TABLE[16];
extern const std::int32_t FIRST_CHANNEL_TABLE[16];
// Entry k: the bit position whose isolated bit times 0x077CB531 has k in its top five bits.
extern const std::uint32_t LOWEST_BIT_DEBRUIJN_TABLE[32];
// The index of the lowest set bit of a non-zero word.
std::uint32_t lowestSetBit(std::uint32_t word);

void initSparseBitSet(SparseBitSet* set, std::uint32_t chunkWords, std::uint32_t defaultBit);
void clearSparseBitSet(BackendState* state, SparseBitSet* set);
SparseBitSet* copySparseBitSet(BackendState* state, const SparseBitSet* source, SparseBitSet* destination);

// Non-zero when bit n is set (the fill word for bits outside every chunk).
std::uint32_t testSparseBit(BackendState* state, SparseBitSet* set, std::uint32_t n);
// out[k] is 1 where testSparseBit answers non-zero and 0 elsewhere, for every k below
// count, in one pass over the chunks.
void readSparseBits(const SparseBitSet* set, std::uint32_t count, std::uint8_t* out);
// Always creates the chunk holding n.
SparseBitSet* assignSparseBit(BackendState* state, SparseBitSet* set, std::uint32_t n, std::uint32_t value);
std::uint32_t* getSparseBitSetWord(BackendState* state, SparseBitSet* set, std::uint32_t wordIndex,
                                   bool create);

// Ranges of at most 32 bits, `high` and `low` inclusive.
std::uint32_t extractBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low);
SparseBitSet* assignBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low,
                             std::uint32_t value);
SparseBitSet* orBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low,
                         std::uint32_t value);
SparseBitSet* andBitRange(BackendState* state, SparseBitSet* set, std::uint32_t high, std::uint32_t low,
                          std::uint32_t value);

// NOT, AND, OR store into the destination (which may be either source); EQUAL and
// DISJOINT test and answer the destination or null. Null also for a chunk-size mismatch.
SparseBitSet* combineSparseBitSets(BackendState* state, std::uint32_t op, SparseBitSet* destination,
                                   SparseBitSet* source1, SparseBitSet* source2);

void beginBitIteration(BackendState* state, SparseBitSet* set, std::uint32_t step, BitSetIterator* iterator);
inline bool isBitIteratorValid(const BitSetIterator* iterator) { return iterator->chunk != nullptr; }
std::uint32_t bitIteratorPosition(const BitSetIterator* iterator);
std::uint32_t bitIteratorGroup(const BitSetIterator* iterator);
void advanceBitIterator(BitSetIterator* iterator);

// Distance from `start` of the first set bit among `count` bits of a plain word array, or -1.
std::int32_t findFirstSetBit(const std::uint32_t* words, std::uint32_t start, std::uint32_t count);

std::uint32_t countSparseBitSetChunks(const SparseBitSet* set);

}  // namespace vorna
