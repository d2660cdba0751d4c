// The source rewrite passes of the vector instructions.
#include <gtest/gtest.h>

#include "machine/AllocatorServices.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/SourceRewrites.h"

namespace vorna {
namespace {

// Gives each test a fresh function with an empty entry block. Instructions have to be appended to
// that block because the passes take only the backend state. The register map and register chains
// are not set up here, so a test that relies on them creates them itself.
class SourceRewritesTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    f_ = build.buildFunction("entry: exit; exit:");
  }
  testing::BuiltFunction f_;
};

TEST_F(SourceRewritesTest, UnreadSourcesBecomeZeros) {
  // A source whose swizzle reads only constants, of either format,
  // becomes zeros, while immediate vectors and read sources stay.
  HwInstruction* product = vec("153 t9.x = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "0000"});
  appendInstruction(state_, f_["entry"], product);
  HwInstruction* half = vec("153 t10.x:h = t3:h, v, v, v, v, t4:h, v, v, v, v", {"xyzw", "1111"}, {1, 1});
  appendInstruction(state_, f_["entry"], half);
  clearUnreadSources(state_);
  EXPECT_EQ(dump(product), "153 t9.x = t1, v, v, v, v, v, #0, #0, #0, #0 | xyzw/0 0000/0");
  // A cleared source keeps its swizzle and format. The format also sets how many immediate records
  // are filled: four for format 0, but two for format 1, with the last two left empty.
  EXPECT_EQ(dump(half), "153 t10:h.x = t3:h, v, v, v, v, v, #0:h, #0:h, v, v | xyzw/1 1111/1");

  // Format 2 with an all-constant swizzle stops the pass instead of being cleared. It is appended
  // last because the two results above must be checked before the pass fails.
  HwInstruction* packed = vec("153 t11.x = t5, v, v, v, v, t6:p, v, v, v, v", {"xyzw", "0000"}, {0, 2});
  appendInstruction(state_, f_["entry"], packed);
  EXPECT_BACKEND_INTERNAL_ERROR(clearUnreadSources(state_));
}

TEST_F(SourceRewritesTest, ImmediatesComeFromTheConstantBank) {
  // The bit pattern of 1.0f, compared with the bank's entries as a raw word.
  constexpr std::uint32_t ONE = 0x3F800000;
  std::uint32_t row = 0;
  std::uint32_t position = 0;
  bool found = false;
  // Both loops run their increment once more after the hit, before testing found. A hit at row 3,
  // position 1 therefore leaves row 4 and position 2, which the two decrements below turn back
  // into 3 and 1.
  for (; row < HARDWARE_CONSTANT_PAIR_ROWS && !found; ++row)
    for (position = 0; position < 2 && !found; ++position)
      found = HARDWARE_CONSTANT_PAIR_BANK[row].reserved == 0 && HARDWARE_CONSTANT_PAIR_BANK[row].values[position] == ONE;
  ASSERT_TRUE(found);
  --row;
  --position;

  // A source takes five operand slots, a whole register followed by four channel records. Source 1
  // therefore starts at slot 5, and its immediates are slots 6 to 9.
  std::string line("153 t9 = t1, v, v, v, v, v");
  for (int r = 0; r < 4; ++r) line.append(", #").append(std::to_string(ONE));
  HwInstruction* inst = vec(line, {"xyzw", "xyzw"});
  appendInstruction(state_, f_["entry"], inst);
  useHardwareConstantsForImmediates(state_);
  for (std::uint32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(inst->sources[6 + r].registerType, static_cast<std::uint32_t>(REG_HARDWARE_CONSTANT));
    // A bank row spans two register numbers, so the records count up from twice the row: row 3
    // gives 6, 7, 8 and 9. The replicated swizzle checked below then makes every channel read the
    // one position holding the value.
    EXPECT_EQ(inst->sources[6 + r].registerNumber, 2 * row + r);
  }
  EXPECT_EQ(paramWords(inst)[VP_SWIZZLE + 1], replicateSwizzle(position));

  // Values the bank holds nowhere stay immediates.
  HwInstruction* odd = vec("153 t10 = t1, v, v, v, v, v, #12345, #12345, #12345, #12345", {"xyzw", "xyzw"});
  appendInstruction(state_, f_["entry"], odd);
  useHardwareConstantsForImmediates(state_);
  EXPECT_EQ(dump(odd), "153 t10 = t1, v, v, v, v, v, #12345, #12345, #12345, #12345 | xyzw/0 xyzw/0");
}

// Rows from 32 on hold values found nowhere below, but the encoder numbers constants
// below 64: such a value stays an immediate.
TEST_F(SourceRewritesTest, ImmediatesStayOutOfRowsTheEncoderCannotNumber) {
  // Tells whether a usable row before end holds the value in either position. Reserved rows are
  // skipped, as in the search below.
  auto heldBelow = [](std::uint32_t value, std::uint32_t end) {
    for (std::uint32_t row = 0; row < end; ++row)
      if (HARDWARE_CONSTANT_PAIR_BANK[row].reserved == 0 &&
          (HARDWARE_CONSTANT_PAIR_BANK[row].values[0] == value || HARDWARE_CONSTANT_PAIR_BANK[row].values[1] == value))
        return true;
    return false;
  };
  std::uint32_t value = 0;
  bool found = false;
  // With two numbers per row, row 32 starts at number 64, the first one past the encoder's limit.
  for (std::uint32_t row = 32; row < HARDWARE_CONSTANT_PAIR_ROWS && !found; ++row) {
    const HardwareConstantPairRow& r = HARDWARE_CONSTANT_PAIR_BANK[row];
    // A value that also sits in a lower row could be taken from there, and the test would then say
    // nothing about the high rows.
    if (r.reserved == 0 && !heldBelow(r.values[0], 32)) {
      value = r.values[0];
      found = true;
    }
  }
  ASSERT_TRUE(found);
  std::string line("153 t9 = t1, v, v, v, v, v");
  for (int r = 0; r < 4; ++r) line.append(", #").append(std::to_string(value));
  HwInstruction* inst = vec(line, {"xyzw", "xyzw"});
  appendInstruction(state_, f_["entry"], inst);
  useHardwareConstantsForImmediates(state_);
  for (std::uint32_t r = 0; r < 4; ++r)
    EXPECT_EQ(inst->sources[6 + r].registerType, static_cast<std::uint32_t>(REG_IMMEDIATE)) << r;
}

// Passing true only asks whether the move can be converted, while false performs the conversion.
// The answers are taken for both moves first, and the untouched one must still print as it was
// built.
TEST_F(SourceRewritesTest, MovesFeedingFirstRecordsBecomeVectorMoves) {
  state_->temporaryInfo = createRegisterInfoMap(state_);
  // These take numbers 0 to 29, so the register created by the conversion is t30.
  for (int i = 0; i < 30; ++i) newTemporary(state_);
  enableRegisterChains(state_);
  HwInstruction* move = build("1 t9 = t5");
  appendInstruction(state_, f_["entry"], move);
  HwInstruction* user = vec("153 t10 = v, t9, v, v, v, t2, v, v, v, v", {"xxxx", "xyzw"});
  appendInstruction(state_, f_["entry"], user);
  // A move whose result is channel record 0 of source 1 stays.
  HwInstruction* other = build("1 t11 = t6");
  appendInstruction(state_, f_["entry"], other);
  HwInstruction* second = vec("153 t12 = t2, v, v, v, v, v, t11, v, v, v", {"xyzw", "xxxx"});
  appendInstruction(state_, f_["entry"], second);
  EXPECT_TRUE(convertMoveToVectorMove(state_, move, true));
  EXPECT_FALSE(convertMoveToVectorMove(state_, other, true));
  convertMoveToVectorMove(state_, move, false);
  const HwInstruction* first = f_["entry"]->firstInstruction;
  EXPECT_EQ(dump(first), "171 t30.x = v, t5, v, v, v | xyzw/0");
  // The operand moves from channel record 0 to the whole-register slot of source 0. Its swizzle
  // can stay xxxx because the new vector move writes x.
  EXPECT_EQ(dump(user), "153 t10 = t30, v, v, v, v, t2, v, v, v, v | xxxx/0 xyzw/0");
  EXPECT_EQ(testing::dumpInstruction(other), "1 t11 = t6");
}

TEST_F(SourceRewritesTest, BankEntrySearch) {
  // Only x and z take part. In the first search they hold 1 and 2 and disagree, while the matching
  // 7s in y and w are ignored.
  const std::uint32_t masks[4] = {~0u, 0, ~0u, 0};
  std::uint32_t row = 0;
  Swizzle swizzle = 0;
  // Channels taking part must agree; channels with no mask do not count.
  const std::uint32_t disagree[4] = {1, 7, 2, 7};
  EXPECT_FALSE(findHardwareConstantEntry(disagree, masks, &row, &swizzle, 0));
  const std::uint32_t none[4] = {};
  // With no channel taking part there is nothing to look up, and the search reports failure
  // instead of an arbitrary row.
  EXPECT_FALSE(findHardwareConstantEntry(none, none, &row, &swizzle, 0));
  const std::uint32_t held[4] = {HARDWARE_CONSTANT_PAIR_BANK[0].values[1], 9, HARDWARE_CONSTANT_PAIR_BANK[0].values[1], 9};
  ASSERT_TRUE(findHardwareConstantEntry(held, masks, &row, &swizzle, 0));
  // The value may occur in more than one place, so the check follows the returned row and selector
  // instead of expecting row 0, position 1.
  EXPECT_EQ(HARDWARE_CONSTANT_PAIR_BANK[row].values[swizzleSelector(swizzle, 0)], held[0]);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// A constant-buffer image of one known word: the float value, wherever the load reads.
std::uint32_t g_knownBits = 0;
// Position of the last read, in the unit of the callback used: words from readWord, bytes from
// readBytes.
std::uint32_t g_lastOffset = 0;
std::uint32_t readWord(BackendState*, std::uint32_t element, std::uint32_t component, std::uint32_t,
                       std::uint32_t* value) {
  g_lastOffset = 4 * element + component;
  *value = g_knownBits;
  return 1;
}
std::uint32_t readBytes(BackendState*, std::uint32_t offset, std::uint32_t, std::uint32_t, std::uint32_t* value) {
  g_lastOffset = offset;
  *value = g_knownBits;
  return 1;
}
// The initialisers are positional, so the two readers must stay in the seventh and ninth places.
// All other services are null.
const AllocatorServices KNOWN_IMAGE{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, readBytes, nullptr, readWord};

// Builds a known load, an addition, an index taken from the sum and a load using that index,
// appended in the order the values flow. Tests choose the known value, run foldIndexAddends and
// inspect the last two instructions.
class IndexAddendTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    for (int i = 0; i < 20; ++i) newTemporary(state_);
    enableRegisterChains(state_);
    state_->allocatorServices = &KNOWN_IMAGE;
    f_ = build.buildFunction("entry: exit; exit:");
    // t9.x = t7.x + (known load t5).y, then a load indexed by t9 with scale 4.
    HwInstruction* known = add("31 _ = #32, #0");
    paramWords(known)[0] = 0;
    static_cast<BindingSlotParams*>(known->params)->w11 = 1;  // a vector load
    setDestinationRegister(state_, known, 0, REG_TEMPORARY, 5, FORMAT_WORD);
    // The yyyy swizzle puts the y channel of t5 into each sum, so the x channel read by the index
    // is t7.x plus that word.
    add("155 t6 = t7, v, v, v, v, t5, v, v, v, v", {"xyzw", "yyyy"});
    index_ = add("254 t9 = t6, v, v, v, v", {"xxxx"});
    load_ = add("31 t10 = #16, t9");
    std::uint32_t* p = paramWords(load_);
    // Parameter word 0 marks the load as indexed, word 3 selects its offset unit and word 5 is the
    // scale applied to the index.
    p[0] = 1;
    p[3] = 0;
    p[5] = 4;
  }
  // An empty swizzle list builds a plain instruction, any other a vector one.
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles = {}) {
    HwInstruction* inst = swizzles.size() ? vec(line, swizzles) : build(line);
    appendInstruction(state_, f_["entry"], inst);
    return inst;
  }
  // Stores the float's bits for both readers. The global outlives a test and SetUp does not reset
  // it, so call this before running the pass.
  void knowValue(float value) { __builtin_memcpy(&g_knownBits, &value, sizeof value); }
  HwInstruction* index_ = nullptr;
  HwInstruction* load_ = nullptr;
  testing::BuiltFunction f_;
};

TEST_F(IndexAddendTest, ConstantTermMovesIntoTheLoadOffset) {
  // 8 x scale 4 = 32 bytes: two 16-byte elements, 8 in the offset's word units.
  knowValue(8.0f);
  foldIndexAddends(state_);
  EXPECT_EQ(g_lastOffset, 33u);  // word 8 of the image, channel y
  EXPECT_EQ(dump(index_), "254 t9 = t7, v, v, v, v | xxxx/0");
  EXPECT_EQ(testing::dumpInstruction(load_), "31 t10 = #24, t9");
}

TEST_F(IndexAddendTest, AddendsThatAreNoWholeElementStay) {
  struct Case {
    float value;
    std::uint32_t byteOffsets;
    const char* load;
  } cases[] = {
      {6.0f, 0, "31 t10 = #16, t9"},   // 24 bytes: not a multiple of 16
      {-1.0f, 0, "31 t10 = #16, t9"},  // no unsigned number
      {6.0f, 1u << 18, "31 t10 = #40, t9"},  // byte offsets take any product
  };
  // All cases share the one load from SetUp. The first two leave it unchanged; the last rewrites
  // it, 16 + 6 x 4 = 40, and so has to come last.
  for (const Case& c : cases) {
    knowValue(c.value);
    state_->optionBits = c.byteOffsets;
    foldIndexAddends(state_);
    EXPECT_EQ(testing::dumpInstruction(load_), c.load) << c.value;
  }
}

TEST_F(IndexAddendTest, OtherReadersOfTheIndexKeepItWhole) {
  knowValue(8.0f);
  // This move needs the full sum. If the index dropped its addend, t11 would come out 8 too small,
  // so neither the index nor the load may change.
  add("1 t11 = t9");
  foldIndexAddends(state_);
  EXPECT_EQ(dump(index_), "254 t9 = t6, v, v, v, v | xxxx/0");
  EXPECT_EQ(testing::dumpInstruction(load_), "31 t10 = #16, t9");
}

TEST_F(IndexAddendTest, LoadsWithoutAUnitOrIndexStopTheBackEnd) {
  knowValue(8.0f);
  paramWords(load_)[3] = 4;
  EXPECT_BACKEND_INTERNAL_ERROR(foldIndexAddends(state_));
  // Restores the valid unit, so that the second failure can come only from the missing index.
  paramWords(load_)[3] = 0;
  paramWords(load_)[0] = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(foldIndexAddends(state_));
}

}  // namespace
}  // namespace vorna
