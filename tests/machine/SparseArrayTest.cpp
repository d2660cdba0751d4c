// Sparse arrays: chunk placement, defaults, far indices, word operations and clearing.
#include <gtest/gtest.h>

#include <vector>

#include "machine/SparseArray.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Drives sparse arrays that keep elements in fixed-size chunks, made when a write needs one, and
// read everything else as a default value. Each test creates an array from a chunk length, a
// default and an element size in bytes, writes to it, then checks the values read back and often
// the chunk list itself. An element's chunk starts at its index rounded down to a multiple of the
// chunk length, and the list runs in rising start order. The extent is the highest chunk number
// plus one and returns to zero on a clear.
class SparseArrayTest : public testing::BackendTest {
protected:
  // A broken back link is reported without ending the walk, so the caller still gets the whole
  // forward order to compare.
  std::vector<std::uint32_t> chunkStarts(const SparseArray* array) {
    std::vector<std::uint32_t> starts;
    for (const ArrayChunk* c = array->firstChunk; c; c = c->next) {
      if (c->next) {
        EXPECT_EQ(c->next->previous, c);
      }
      starts.push_back(c->startIndex);
    }
    return starts;
  }
};

TEST_F(SparseArrayTest, ChunksStaySortedWhateverTheWriteOrder) {
  SparseArray* array = createSparseArray(state_, 48, 0, 4);
  // With 48 elements to a chunk, 1000 / 48 = 20 gives start 960, 5 gives 0 and 500 / 48 = 10 gives
  // 480. Going last, first, middle forces one insert at the head and one between neighbours.
  setSparseArrayElement(state_, array, 1000, 1);
  setSparseArrayElement(state_, array, 5, 2);
  setSparseArrayElement(state_, array, 500, 3);
  EXPECT_EQ(chunkStarts(array), (std::vector<std::uint32_t>{0, 480, 960}));
  EXPECT_EQ(array->extent, 1000u / 48 + 1);
  // Walks backwards and forwards from the cached chunk.
  setSparseArrayElement(state_, array, 100, 4);
  setSparseArrayElement(state_, array, 2000, 5);
  setSparseArrayElement(state_, array, 47, 6);   // shares the chunk of 5
  setSparseArrayElement(state_, array, 48, 7);   // starts the next one
  EXPECT_EQ(chunkStarts(array), (std::vector<std::uint32_t>{0, 48, 96, 480, 960, 1968}));
  // Index 49 was never written but lies in the chunk made for 48, so its 0 comes from that chunk's
  // fill.
  const std::uint32_t expected[][2] = {{1000, 1}, {5, 2}, {500, 3}, {100, 4}, {2000, 5}, {47, 6}, {48, 7}, {49, 0}};
  for (const auto& e : expected) EXPECT_EQ(getSparseArrayElement(state_, array, e[0]), e[1]) << e[0];
  destroySparseArray(state_, &array);
  EXPECT_EQ(array, nullptr);
}

TEST_F(SparseArrayTest, DefaultsNeedNoChunks) {
  SparseArray* array = createSparseArray(state_, 48, 0xFFFFFFFFu, 4);
  EXPECT_EQ(getSparseArrayElement(state_, array, 0), 0xFFFFFFFFu);
  EXPECT_EQ(getSparseArrayElement(state_, array, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(getSparseArraySlot(state_, array, 3), nullptr);
  setSparseArrayElement(state_, array, 7, 0xFFFFFFFFu);  // the default: nothing made
  EXPECT_EQ(array->firstChunk, nullptr);
  EXPECT_EQ(array->extent, 0u);
  setSparseArrayElement(state_, array, 7, 9);
  setSparseArrayElement(state_, array, 7, 0xFFFFFFFFu);  // overwrites inside a chunk
  EXPECT_EQ(getSparseArrayElement(state_, array, 7), 0xFFFFFFFFu);
  EXPECT_EQ(countSparseArrayChunks(array), 1u);
  // Past (extent + 1) chunks nothing is searched.
  EXPECT_EQ(getSparseArraySlot(state_, array, 96), nullptr);
  EXPECT_EQ(getSparseArrayElement(state_, nullptr, 1), 0u);  // no array, no element
}

TEST_F(SparseArrayTest, LookupsStayExactForFarIndicesAndAfterAClear) {
  // One element per chunk, so the chunk numbers run far past the ones found directly.
  SparseArray* array = createSparseArray(state_, 1, 0, 4);
  const std::uint32_t indices[] = {3, 4095, 4096, 70000, 0xFFFFFFF0u, 17};
  std::uint32_t value = 1;
  for (std::uint32_t index : indices) setSparseArrayElement(state_, array, index, value++);
  value = 1;
  for (std::uint32_t index : indices) EXPECT_EQ(getSparseArrayElement(state_, array, index), value++) << index;
  EXPECT_EQ(getSparseArraySlot(state_, array, 4), nullptr);
  EXPECT_EQ(getSparseArraySlot(state_, array, 4097), nullptr);
  EXPECT_EQ(chunkStarts(array), (std::vector<std::uint32_t>{3, 17, 4095, 4096, 70000, 0xFFFFFFF0u}));
  // After a clear the old chunks are gone for every lookup, not only past the extent.
  clearSparseArray(state_, array, nullptr);
  // Writing 4095 raises the extent above 3 and 17 again, so the next two lookups would expose a
  // stale chunk that the extent check alone had been hiding.
  setSparseArrayElement(state_, array, 4095, 9);
  EXPECT_EQ(getSparseArraySlot(state_, array, 3), nullptr);
  EXPECT_EQ(getSparseArrayElement(state_, array, 17), 0u);
  EXPECT_EQ(getSparseArrayElement(state_, array, 4095), 9u);
  EXPECT_EQ(chunkStarts(array), (std::vector<std::uint32_t>{4095}));
  destroySparseArray(state_, &array);
}

TEST_F(SparseArrayTest, WordOperationsCreateTheSlot) {
  // Arithmetic wraps at 32 bits, as in 0xFFFFFFFF + 2 = 1, and the two comparisons answer with all
  // ones or 0.
  struct Case {
    std::uint32_t op, old, operand, result;
  } cases[] = {
      {WORD_OP_NOT, 0, 77, 0xFFFFFFFFu}, {WORD_OP_AND, 0xF0, 0x3C, 0x30}, {WORD_OP_OR, 0xF0, 0x0F, 0xFF},
      {WORD_OP_ADD, 0xFFFFFFFFu, 2, 1},  {WORD_OP_SUB, 1, 2, 0xFFFFFFFFu}, {WORD_OP_EQUAL, 5, 5, 0xFFFFFFFFu},
      {WORD_OP_EQUAL, 5, 6, 0},          {WORD_OP_DISJOINT, 1, 2, 0xFFFFFFFFu}, {WORD_OP_DISJOINT, 3, 2, 0},
      {7, 5, 5, 0},
  };
  SparseArray* array = createSparseArray(state_, 48, 0, 4);
  std::uint32_t index = 0;
  for (const Case& c : cases) {
    // In the first row old is 0, the default, so this write makes nothing and the word operation
    // itself must create the slot. Steps of 100 put each row in a chunk of its own.
    setSparseArrayElement(state_, array, index, c.old);
    applySparseArrayWordOp(state_, array, c.op, index, c.operand);
    EXPECT_EQ(getSparseArrayElement(state_, array, index), c.result) << "op " << c.op;
    index += 100;
  }
}

TEST_F(SparseArrayTest, ClearVisitsEveryElementThenDropsTheChunks) {
  SparseArray* array = createSparseArray(state_, 48, 0, 4);
  setSparseArrayElement(state_, array, 3, 1);
  setSparseArrayElement(state_, array, 200, 2);
  // The visitor captures nothing, so it can reach these counters only because they are static.
  static std::uint32_t visits, sum;
  visits = sum = 0;
  clearSparseArray(state_, array, [](BackendState*, void* element) {
    ++visits;
    sum += *static_cast<std::uint32_t*>(element);
  });
  // Two chunks of 48 elements are visited whole, written or not; the unwritten ones hold 0 and
  // leave the sum at 1 + 2.
  EXPECT_EQ(visits, 96u);
  EXPECT_EQ(sum, 3u);
  EXPECT_EQ(array->firstChunk, nullptr);
  EXPECT_EQ(array->extent, 0u);
  EXPECT_EQ(getSparseArrayElement(state_, array, 3), 0u);
  clearSparseArray(state_, nullptr, nullptr);

  SparseArray* bytes = createSparseArray(state_, 48, 255, 1);
  setSparseArrayElement(state_, bytes, 2, 1);
  EXPECT_EQ(getSparseArrayElement(state_, bytes, 3), 255u);  // byte elements filled byte-wise
  // Visiting is refused for this array of one-byte elements, unlike the four-byte one above.
  EXPECT_BACKEND_INTERNAL_ERROR(clearSparseArray(state_, bytes, [](BackendState*, void*) {}));
}

TEST_F(SparseArrayTest, ChunkLookupWithoutAListHeadIsAnInternalError) {
  EXPECT_BACKEND_INTERNAL_ERROR(findOrCreateArrayChunk(state_, nullptr, nullptr, 0, 48, 192, 0, true));
  ArrayChunk* chunk = createArrayChunk(state_, 8, 0x12345678u);
  // Word 1 rather than word 0 shows that the fill repeats along the data.
  EXPECT_EQ(reinterpret_cast<std::uint32_t*>(chunk->data())[1], 0x12345678u);
  freeArrayChunk(state_, chunk);
}

}  // namespace
}  // namespace vorna
