// Constant-buffer addresses, extents and the known-constant image.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/ProgramDescription.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Changes the unit of addresses and extents. Without it element 5 starts at 20, four per element;
// with it the element is already an offset, so it starts at 5 and a 32-bit component adds 4.
constexpr std::uint32_t BYTE_OFFSETS = 1u << 18;

// Extents of the binding records are looked up only while this bit is set, so indexed loads become
// range candidates only under it.
constexpr std::uint32_t EXTENTS = 1u << 3;
// Ties the known-constant image to one buffer and gives each buffer its own load list. With the
// bit clear, loads join the list of slot 0 in these tests.
constexpr std::uint32_t ONE_KNOWN_BUFFER = 1u << 14;

using testing::dumpBlock;
using testing::dumpInstruction;

// Fixture that gives the backend state a description the tests fill by hand, then emits loads into
// one block. The helpers turn the load list and the candidate list into short strings, so a single
// comparison checks both membership and order.
class ConstantBufferLoadsTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The state holds a pointer, so what a test writes into description_ later, through
    // giveExtents for instance, is seen by the next lookup.
    state_->description = &description_;
  }
  // Describes a buffer's extents twice, as the list and as the count in its binding record. The
  // two have to agree, because a record claiming more than the list holds is an internal error.
  void giveExtents(std::uint32_t buffer, std::initializer_list<IndexRange> ranges) {
    IndexRangeList& list = description_.indexRanges[buffer];
    // The list points into fixture storage because the braced ranges of the call die when it
    // returns. Each buffer has four places, hence the limit checked next.
    list.ranges = extentStorage_[buffer];
    ASSERT_LE(ranges.size(), 4u);
    list.count = list.capacity = static_cast<std::uint32_t>(ranges.size());
    std::uint32_t i = 0;
    for (const IndexRange& r : ranges) list.ranges[i++] = r;
    description_.binding(buffer).indexRangeCount = list.count;
  }
  HwBlock* block() {
    // Built on first use, so tests of the pure lookups build no code. Later calls return the same
    // block, and loads pile up in it in emission order.
    if (!function_.function) function_ = testing::MachineBuilder(state_).buildFunction("exit:");
    return function_["exit"];
  }
  // Emits a load in front of the block's end; returns it.
  HwInstruction* load(const ConstantLocation& location, std::uint32_t component, std::uint32_t format,
                      std::uint32_t isVector = 0, std::uint32_t tag = 0) {
    HwArgument destination;
    // The null position appends at the block's end, which is why lastInstruction below is the new
    // load. The null selector means that an odd component of a half-word format is refused here.
    emitConstantBufferLoad(state_, block(), nullptr, location, component, &destination, nullptr, format, isVector,
                           tag, 0);
    HwInstruction* inst = block()->lastInstruction;
    EXPECT_TRUE(isSameArgument(&destination, &inst->destinations[0]));
    return inst;
  }
  static const std::uint32_t* words(const HwInstruction* inst) {
    return static_cast<const BindingSlotParams*>(inst->params)->words;
  }
  // The addresses of a slot's load list in list order.
  std::string loadList(std::uint32_t slot) {
    // The links live in the parameter block of each load, not in the instruction, so the walk goes
    // through params. An empty list gives an empty string.
    std::string out;
    for (auto* inst = static_cast<HwInstruction*>(state_->bindings[slot].listHead); inst;
         inst = static_cast<const BindingSlotParams*>(inst->params)->next)
      out += std::to_string(inst->sources[0].registerNumber) + " ";
    return out;
  }
  // "buffer:entry:tag [first,last]" per candidate in list order.
  std::string candidates() {
    std::string out;
    for (RangeCandidate* c = state_->rangeCandidates.head; c; c = c->next)
      out += std::to_string(c->buffer) + ":" + std::to_string(c->extentEntry) + ":" + std::to_string(c->tag) +
             " [" + std::to_string(c->first) + "," + std::to_string(c->last) + "] ";
    return out;
  }

  ProgramDescription description_{};
  IndexRange extentStorage_[DESCRIPTION_BINDING_COUNT][4]{};
  testing::BuiltFunction function_;
};

TEST_F(ConstantBufferLoadsTest, ComponentAddresses) {
  struct Case {
    bool bytes;
    std::uint32_t format, component, expected;
  };
  // Format 1 puts two components at one address: component 3 gives 20 + 2 = 22, or 5 + 4 = 9 with
  // byte offsets. In format 2 component 3 lies one word after the element, at 5 + 4 = 9. Format 0
  // counts each component, giving 20 + 3 = 23 or 5 + 2 * 4 = 13.
  const Case cases[] = {
      {false, 1, 3, 2 + 4 * 5}, {false, 2, 0, 20}, {false, 3, 2, 22}, {false, 0, 3, 23},
      {true, 1, 3, 5 + 4},      {true, 2, 0, 5},   {true, 2, 3, 9},   {true, 3, 0, 5},  {true, 0, 2, 13},
  };
  for (const Case& c : cases) {
    state_->optionBits = c.bytes ? BYTE_OFFSETS : 0;
    // The fields are element, format, index kind, buffer and index step. Kind 0 means the load has
    // no index.
    ConstantLocation location{5, c.format, 0, 0, 0};
    EXPECT_EQ(computeConstantAddress(state_, location, c.component, c.format), c.expected)
        << c.bytes << " " << c.format << " " << c.component;
  }
  ConstantLocation location{5, 2, 0, 0, 0};
  // Components inside a packed word have no address of their own, so asking for one is an internal
  // error instead of a rounded result.
  state_->optionBits = BYTE_OFFSETS;
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 1, 2));
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 2, 2));
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 1, 3));
  state_->optionBits = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 1, 2));
}

TEST_F(ConstantBufferLoadsTest, ExtentsInComponentsAndBytes) {
  // Ranges are half open in elements, while the results are inclusive. {4, 10} covers elements 4
  // to 9, so components 4 * 4 = 16 to 10 * 4 - 1 = 39.
  const ConstantExtent extents[] = {{0, 4}, {4, 10}, {12, 13}};
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  EXPECT_EQ(findConstantExtent(state_, 0, 5, &first, &last), -1);  // no extents described
  // Element 4 is the excluded end of the first range and the start of the second, so the answer is
  // entry 1.
  EXPECT_EQ(findConstantExtentIn(state_, extents, 3, 4, &first, &last), 1);
  EXPECT_EQ(first, 16u);
  EXPECT_EQ(last, 39u);
  // Element 11 falls in the gap between 10 and 12.
  EXPECT_EQ(findConstantExtentIn(state_, extents, 3, 11, &first, &last), -1);
  state_->optionBits = BYTE_OFFSETS;
  // With byte offsets the bounds are not multiplied by four, so {12, 13} yields 12 to 12.
  EXPECT_EQ(findConstantExtentIn(state_, extents, 3, 12, &first, &last), 2);
  EXPECT_EQ(first, 12u);
  EXPECT_EQ(last, 12u);
}

TEST_F(ConstantBufferLoadsTest, ExtentsComeFromTheBindingRecord) {
  giveExtents(2, {{0, 4}, {4, 10}});
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  EXPECT_EQ(findConstantExtent(state_, 2, 5, &first, &last), -1);  // option bit 3 clear
  state_->optionBits = EXTENTS;
  EXPECT_EQ(findConstantExtent(state_, 2, 5, &first, &last), 1);
  EXPECT_EQ(first, 16u);
  EXPECT_EQ(last, 39u);
  // 10 is the excluded end of the last range.
  EXPECT_EQ(findConstantExtent(state_, 2, 10, &first, &last), -1);
  EXPECT_EQ(findConstantExtent(state_, 3, 0, &first, &last), -1);  // a record without extents
  // A record claiming more extents than its list holds is broken.
  description_.binding(2).indexRangeCount = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(findConstantExtent(state_, 2, 5, &first, &last));
}

TEST_F(ConstantBufferLoadsTest, KnownWordsAndBits) {
  // Bit n says whether word n is known: words 0, 1 and 3 are, word 2 is not. A clear bit makes the
  // stored zero meaningless.
  const std::uint32_t bits[] = {0b1011};
  const std::uint32_t words[] = {0x44332211, 0x88776655, 0, 0xCCBBAA99};
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state_);
  file->knownWordCount = 4;
  file->knownBits = bits;
  file->knownWords = words;
  std::uint32_t value = 0;
  // The arguments are element, component and buffer; element 0, component 3 is word 3. With option
  // bit 14 clear, buffer 1 is served from the image although no buffer was named for it.
  EXPECT_EQ(readKnownConstantWord(state_, 0, 3, 1, &value), 1u);
  EXPECT_EQ(value, 0xCCBBAA99u);
  EXPECT_EQ(readKnownConstantWord(state_, 0, 2, 1, &value), 0u);  // not known
  EXPECT_EQ(readKnownConstantWord(state_, 1, 0, 1, &value), 0u);  // outside the image
  state_->optionBits = 1u << 14;
  // From here the image belongs to buffer 2 alone, so the same word fails for buffer 1 and
  // succeeds for buffer 2.
  setKnownConstantBuffer(state_, 2);
  EXPECT_EQ(readKnownConstantWord(state_, 0, 0, 1, &value), 0u);
  EXPECT_EQ(readKnownConstantWord(state_, 0, 0, 2, &value), 1u);
  EXPECT_BACKEND_INTERNAL_ERROR(readKnownConstantBufferBits(state_, 0, 4, 2, &value));

  // Plain assignment also clears bit 14, so the reads of buffer 0 below are accepted although
  // buffer 2 was named above.
  state_->optionBits = BYTE_OFFSETS;
  struct Case {
    std::uint32_t offset, size, known, expected;
  };
  const Case cases[] = {
      {3, 2, 1, 0x5544},       // the upper byte of word 0 and the lower byte of word 1
      {0, 4, 1, 0x44332211},   {5, 1, 1, 0x66},  {12, 4, 1, 0xCCBBAA99},
      {6, 4, 0, 0},            // reaches the unknown word 2
      {14, 4, 0, 0},           // reaches past the image
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the expected 0 of a failed read shows that nothing partial was
    // stored.
    value = 0;
    EXPECT_EQ(readKnownConstantBufferBits(state_, c.offset, c.size, 0, &value), c.known) << c.offset;
    EXPECT_EQ(value, c.expected) << c.offset;
  }
}

TEST_F(ConstantBufferLoadsTest, EmittedLoadsCarryTheirParameterWords) {
  const std::uint32_t bits[] = {0xFFFFFFFF};
  // Every word is marked known, the zeros included; only word 10, the bit pattern of 1.0f, stands
  // out.
  const std::uint32_t known[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F800000};
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state_);
  file->knownWordCount = 32;
  file->knownBits = bits;
  file->knownWords = known;

  // Word 10 of the image is element 2, component 2.
  HwInstruction* plain = load({2, 0, 0, 0, 0}, 2, 0);
  EXPECT_EQ(dumpInstruction(plain), "31 t0 = #10, #0");
  EXPECT_EQ(words(plain)[LOAD_INDEXED], 0u);
  EXPECT_EQ(words(plain)[LOAD_VALUE_KNOWN], 1u);
  EXPECT_EQ(words(plain)[LOAD_KNOWN_VALUE], 0x3F800000u);
  // All ones stands for a load without an index, for which no scale applies.
  EXPECT_EQ(words(plain)[LOAD_INDEX_SCALE], 0xFFFFFFFFu);
  EXPECT_EQ(words(plain)[LOAD_CANDIDATE], 0u);

  // The same element read through an index carries no value; without option bit 2 the
  // scale is 16.
  HwInstruction* indexed = load({2, 0, 3, 0, 1}, 2, 0);
  // The index kind selects the register of the second source; kind 3 reads t56.
  EXPECT_EQ(dumpInstruction(indexed), "31 t1 = #10, t56");
  EXPECT_EQ(words(indexed)[LOAD_INDEXED], 1u);
  EXPECT_EQ(words(indexed)[LOAD_VALUE_KNOWN], 0u);
  EXPECT_EQ(words(indexed)[LOAD_INDEX_SCALE], 16u);

  // Access kinds by destination format; a half-word destination's odd component is the
  // upper half.
  const std::uint32_t kinds[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}, {6, 3}, {8, 4}};
  for (const auto& k : kinds) EXPECT_EQ(words(load({0, 0, 0, 0, 0}, 0, k[0]))[LOAD_ACCESS_KIND], k[1]) << k[0];
  EXPECT_BACKEND_INTERNAL_ERROR(load({0, 0, 0, 0, 0}, 0, 4));
  HwArgument destination;
  // Starts at a value the call does not produce, so the 2 checked below must have been written by
  // it.
  std::uint32_t selector = 9;
  emitConstantBufferLoad(state_, block(), nullptr, {0, 1, 0, 0, 0}, 3, &destination, &selector, 1, 0, 0, 0);
  EXPECT_EQ(selector, 2u);
  // The upper half can only be reported through the selector, so a null one is refused for
  // component 3.
  EXPECT_BACKEND_INTERNAL_ERROR(
      emitConstantBufferLoad(state_, block(), nullptr, {0, 1, 0, 0, 0}, 3, &destination, nullptr, 1, 0, 0, 0));

  // Index kind 5 needs the state's index temporary.
  EXPECT_BACKEND_INTERNAL_ERROR(load({0, 0, 5, 0, 1}, 0, 0));
  setConstantIndexTemporary(state_, 77);
  const std::string text = dumpInstruction(load({0, 0, 5, 0, 1}, 0, 0));
  // The number comes from the temporary count because the earlier loads of this test have already
  // used up temporaries.
  EXPECT_EQ(text, std::string("31 t").append(std::to_string(state_->temporaryCount - 1)).append(" = #0, t77"));
}

TEST_F(ConstantBufferLoadsTest, IndexScales) {
  struct Case {
    std::uint32_t options, format, expected;
  };
  // The step is 12 throughout. Byte offsets keep it; option bit 2 multiplies it by the component
  // size of the location's format, 1, 2 or 4, giving 12, 24 or 48. With neither, the scale is 16
  // whatever the step.
  const Case cases[] = {
      {BYTE_OFFSETS, 0, 12}, {1u << 2, 3, 12}, {1u << 2, 11, 12}, {1u << 2, 1, 24},
      {1u << 2, 8, 24},      {1u << 2, 0, 48}, {1u << 2, 6, 48},  {0, 0, 16},
  };
  for (const Case& c : cases) {
    state_->optionBits = c.options;
    EXPECT_EQ(words(load({0, c.format, 1, 0, 12}, 0, 0))[LOAD_INDEX_SCALE], c.expected) << c.format;
  }
  state_->optionBits = 0;
  // The fixed scale of 16 is refused for a location of format 1.
  EXPECT_BACKEND_INTERNAL_ERROR(load({0, 1, 1, 0, 12}, 0, 0));
  state_->optionBits = 1u << 2;
  EXPECT_BACKEND_INTERNAL_ERROR(load({0, 4, 1, 0, 12}, 0, 0));
}

TEST_F(ConstantBufferLoadsTest, LoadsJoinTheirSlotListInAddressOrder) {
  load({2, 0, 0, 0, 0}, 0, 0);  // address 8
  load({1, 0, 0, 0, 0}, 0, 0);  // address 4
  load({1, 0, 0, 0, 0}, 3, 0);  // address 7
  load({1, 0, 0, 0, 0}, 0, 0);  // a second 4 goes after the first
  EXPECT_EQ(loadList(0), "4 4 7 8 ");
  // The block keeps emission order.
  EXPECT_EQ(dumpBlock(block()).find("#8") < dumpBlock(block()).find("#7"), true);
  // Under option bit 14 each buffer has its own list.
  state_->optionBits = ONE_KNOWN_BUFFER;
  // Address 0 * 4 + 1 = 1. The loads emitted before the bit was set stay in the list of slot 0.
  HwInstruction* other = load({0, 0, 0, 3, 0}, 1, 0);
  EXPECT_EQ(words(other)[LOAD_BUFFER_SLOT], 3u);
  EXPECT_EQ(loadList(3), "1 ");
  EXPECT_EQ(loadList(0), "4 4 7 8 ");
}

TEST_F(ConstantBufferLoadsTest, IndexedArraysBecomeRangeCandidates) {
  state_->optionBits = EXTENTS;
  // In components, extent 0 covers 0 to 7 and extent 1 covers 8 to 23.
  giveExtents(0, {{0, 2}, {2, 6}});
  giveExtents(1, {{0, 8}});
  HwInstruction* a = load({3, 0, 1, 0, 1}, 0, 0, 0, 1);
  HwInstruction* b = load({1, 0, 1, 1, 1}, 0, 0);
  HwInstruction* c = load({4, 0, 1, 0, 1}, 1, 0, 0, 1);  // same buffer, extent and tag as a
  HwInstruction* d = load({0, 0, 1, 0, 1}, 0, 0);
  HwInstruction* e = load({2, 0, 1, 0, 1}, 0, 0);  // extent 1 untagged: before the tagged one
  // The list is sorted by buffer, then extent, then tag, whatever the emission order: b came
  // second but stands last.
  EXPECT_EQ(candidates(), "0:0:0 [0,7] 0:1:0 [8,23] 0:1:1 [8,23] 1:0:0 [0,31] ");
  // Five loads make four candidates because a and c share one.
  EXPECT_EQ(state_->rangeCandidates.count, 4u);
  EXPECT_EQ(getLoadRangeCandidate(state_, a), getLoadRangeCandidate(state_, c));
  EXPECT_EQ(getLoadRangeCandidate(state_, a)->tag, 1u);
  EXPECT_EQ(getLoadRangeCandidate(state_, b)->buffer, 1u);
  EXPECT_EQ(getLoadRangeCandidate(state_, d)->extentEntry, 0u);
  EXPECT_EQ(getLoadRangeCandidate(state_, e)->tag, 0u);
  // A load outside every extent has none.
  EXPECT_EQ(getLoadRangeCandidate(state_, load({7, 0, 1, 0, 1}, 0, 0)), nullptr);
  // A candidate's loads agree on access kind and vector flag.
  EXPECT_BACKEND_INTERNAL_ERROR(load({3, 0, 1, 0, 1}, 0, 1, 0, 1));
  // The vector flag is 1 here, while the loads already in this candidate have 0.
  EXPECT_BACKEND_INTERNAL_ERROR(load({3, 0, 1, 0, 1}, 0, 0, 1, 1));
}

TEST_F(ConstantBufferLoadsTest, LoadListOrderIsByAddress) {
  HwArgument at8;
  at8.registerType = REG_IMMEDIATE;
  at8.registerNumber = 8;
  HwArgument at4 = at8;
  at4.registerNumber = 4;
  // Bare instructions outside any block are enough, since the comparison needs only the address in
  // the first source.
  HwInstruction a{};
  HwInstruction b{};
  a.sources = &at8;
  b.sources = &at4;
  EXPECT_GT(compareConstantLoadAddresses(&a, &b), 0);
  EXPECT_LT(compareConstantLoadAddresses(&b, &a), 0);
  EXPECT_EQ(compareConstantLoadAddresses(&a, &a), 0);
}

}  // namespace
}  // namespace vorna
