// The state's range candidates: sorted list, the words loads name them by, removal.
#include "machine/RangeCandidate.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/BackendMemory.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Adds, finds, removes and releases range candidates on the test's backend state, checking the
// linked list and the words that name its entries side by side. The list stays sorted by buffer,
// then extent entry, then tag, whatever order candidates are added in, while a word stays tied to
// its candidate until that candidate is removed. The listing helper prints these three key fields,
// so one string comparison checks both order and contents.
class RangeCandidateTest : public testing::BackendTest {
protected:
  // "buffer:entry:tag" per candidate in list order.
  std::string listed() const {
    std::string text;
    for (const RangeCandidate* c = state_->rangeCandidates.head; c; c = c->next)
      text.append(std::to_string(c->buffer))
          .append(":")
          .append(std::to_string(c->extentEntry))
          .append(":")
          .append(std::to_string(c->tag))
          .append(" ");
    return text;
  }
};

TEST_F(RangeCandidateTest, KeepsKeyOrderAndResolvesWordsAfterRemoval) {
  RangeCandidate* late = addRangeCandidate(state_, 14, 1, 9, 16, 79, 0, 0);
  RangeCandidate* early = addRangeCandidate(state_, 14, 0, 0, 0, 15, 0, 1);
  RangeCandidate* tagged = addRangeCandidate(state_, 14, 1, 9, 16, 79, 1, 0);
  // Added last but listed first, because buffer 2 sorts before 14; the two candidates of buffer
  // 14, entry 1 are separate keys through their tags.
  RangeCandidate* other = addRangeCandidate(state_, 2, 0, 1, 0, 31, 0, 1);
  EXPECT_EQ(listed(), "2:0:0 14:0:0 14:1:0 14:1:1 ");
  EXPECT_EQ(state_->rangeCandidates.count, 4u);
  EXPECT_EQ(findRangeCandidate(state_, 14, 1, 1), tagged);
  EXPECT_EQ(findRangeCandidate(state_, 14, 2, 0), nullptr);
  // Word 0 means no candidate in both directions, so a real candidate must never get it.
  EXPECT_EQ(getRangeCandidateWord(nullptr), 0u);
  EXPECT_EQ(getRangeCandidateOfWord(state_, 0), nullptr);
  const std::uint32_t lateWord = getRangeCandidateWord(late);
  const std::uint32_t earlyWord = getRangeCandidateWord(early);
  const std::uint32_t otherWord = getRangeCandidateWord(other);
  EXPECT_EQ(getRangeCandidateOfWord(state_, earlyWord), early);

  // The words of the candidates made after a removed one still name them.
  removeRangeCandidate(state_, late);
  EXPECT_EQ(listed(), "2:0:0 14:0:0 14:1:1 ");
  EXPECT_EQ(state_->rangeCandidates.count, 3u);
  EXPECT_EQ(getRangeCandidateOfWord(state_, otherWord), other);
  EXPECT_EQ(getRangeCandidateOfWord(state_, getRangeCandidateWord(tagged)), tagged);
  EXPECT_BACKEND_INTERNAL_ERROR(getRangeCandidateOfWord(state_, lateWord));
  // No candidate has been given this word yet, so it is an error just like a removed one's.
  EXPECT_BACKEND_INTERNAL_ERROR(getRangeCandidateOfWord(state_, otherWord + 1));
  // A key is listed once.
  EXPECT_BACKEND_INTERNAL_ERROR(addRangeCandidate(state_, 2, 0, 1, 0, 31, 0, 1));

  // The table grows past its first size.
  for (std::uint32_t i = 0; i < 20; ++i) addRangeCandidate(state_, 3, i, 0, 16 * i, 16 * i + 15, 0, 1);
  EXPECT_EQ(getRangeCandidateOfWord(state_, otherWord), other);
  EXPECT_EQ(findRangeCandidate(state_, 3, 19, 0)->first, 304u);

  const std::uint32_t blocks = countArenaBlocks(state_);
  releaseRangeCandidates(state_);
  // 3 candidates left after the removal plus 20 added make 23 blocks; the 24th is the table.
  EXPECT_EQ(countArenaBlocks(state_), blocks - 24);
  EXPECT_EQ(state_->rangeCandidates.head, nullptr);
  EXPECT_EQ(state_->rangeCandidates.count, 0u);
}

}  // namespace
}  // namespace vorna
