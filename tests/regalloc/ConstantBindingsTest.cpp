// Constant bindings, channel records and the literal lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/IndexableArray.h"
#include "machine/RegisterInfo.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/SecondaryPlacement.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// With this bit set the bank only answers for values it already holds: a lookup of a new value
// returns 0 when no register is asked for, and is an internal error when one is.
constexpr std::uint32_t FROZEN = 1u << 27;
// With this bit set a loaded binding gets its register number at creation, and removing a binding
// or creating a placeholder is an internal error.
constexpr std::uint32_t PLACED = 1u << 31;

// Gives the tests a fresh secondary register file of eight registers, with its update program and
// register information. A binding ties channel records to temporaries, so most tests create
// bindings, then compare the channel list, the counters in the file and the state, and the back
// pointer in the temporary's information record.
class ConstantBindingsTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The map comes first because creating a binding records it in the information of its
    // temporary.
    state_->temporaryInfo = createRegisterInfoMap(state_);
    SecondaryLayout layout{};
    layout.registerCount = 8;
    createSecondaryUpdateProgramFrom(state_, layout);
    // Creating a literal without this flag is an internal error, so the fixture sets it for all
    // tests.
    state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  }
  SecondaryRegisterFile* file() { return getSecondaryRegisterFile(state_); }
  // "element:format@temporary" per listed channel.
  std::string channels() {
    // Follows the list from its head, which is creation order. For a literal the element is the
    // value's bit pattern in decimal, so 0x3F800000 prints as 1065353216, and its format prints as
    // 6.
    std::string out;
    for (ConstantChannel* c = file()->channelHead; c; c = c->next) {
      out += out.empty() ? "" : " ";
      out += std::to_string(c->element) + ":" + std::to_string(c->format) + "@" +
             (c->binding ? std::to_string(c->binding->array->elementNumbers[0]) : "none");
    }
    return out;
  }
  // Returns the channel holding the value, creating it if needed. Repeated calls with one value
  // can therefore give the same pointer, which the reuse tests rely on.
  ConstantChannel* literal(std::uint32_t value) {
    ConstantChannel* channel = nullptr;
    EXPECT_EQ(findOrCreateLiteralChannel(state_, &value, &channel), 1u);
    return channel;
  }
};

TEST_F(ConstantBindingsTest, ChannelElementsFollowFormatAndOffsetUnits) {
  struct Case {
    std::uint32_t format;
    std::uint32_t used;
    bool byteOffsets;
    const char* expected;
  };
  // An element is the base 10 plus the channel index times a step set by the format. Format 1
  // steps by 2, so mask 0b0101 (channels 0 and 2) gives 10 and 14; with byte offsets the step is
  // 4, giving 10 and 18. Format 2 steps by 3, so channels 0, 1 and 3 give 10, 13 and 19. Format 5
  // steps by 4, so channel 3 gives 22.
  const Case cases[] = {
      {1, 0b0101, false, "10:1 14:1"},
      {1, 0b0101, true, "10:1 18:1"},
      {2, 0b1011, false, "10:2 13:2 19:2"},
      {5, 0b1000, false, "22:5"},
  };
  for (const Case& c : cases) {
    createSecondaryUpdateProgramFrom(state_, SecondaryLayout{0, 8, 0, {}});  // a fresh file per case
    state_->optionBits = c.byteOffsets ? 1u << 18 : 0;
    ConstantBinding* b = createChannelBinding(state_, 10, c.format, 3, 0, 0, c.used, 0xF, -1, nullptr, nullptr, nullptr);
    std::string elements;
    for (ConstantChannel* ch = file()->channelHead; ch; ch = ch->next)
      elements.append(elements.empty() ? "" : " ")
          .append(std::to_string(ch->element))
          .append(":")
          .append(std::to_string(ch->format));
    EXPECT_EQ(elements, c.expected) << c.format << " " << c.byteOffsets;
    // Unused channels take no register: mask 0b1011 has three bits set, so the size is 3.
    EXPECT_EQ(b->size, static_cast<std::uint32_t>(__builtin_popcount(c.used)));
    EXPECT_EQ(state_->secondaryRegistersUsed, b->size);
    EXPECT_EQ(b->array->backing.registerType, REG_HARDWARE_3);
    // No hardware register is chosen yet; until placement the value is known by its temporary,
    // which must be live out of the update program in all four channels.
    EXPECT_EQ(b->array->backing.registerNumber, 0xFFFFFFFFu);
    EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, b->array->elementNumbers[0]), 0xFu);
  }
}

TEST_F(ConstantBindingsTest, LiteralsAreReusedOnlyFromPlainScalarBindings) {
  ConstantChannel* a = literal(0x3F800000);
  EXPECT_EQ(literal(0x3F800000), a);
  // The same value in a vector binding and in a range member is not offered.
  createChannelBinding(state_, 7, CHANNEL_LITERAL, 0xFFFFFFFF, 1, 0, 1, 0xF, -1, nullptr, nullptr, nullptr);
  // The range is a local object, passed by address to make the next binding a member of it.
  ConstantRange range{};
  createChannelBinding(state_, 7, CHANNEL_LITERAL, 0xFFFFFFFF, 0, 0, 1, 0xF, -1, &range, nullptr, nullptr);
  ConstantChannel* seven = literal(7);
  // Temporaries 1 and 2 belong to the vector binding and the range member. Since neither may be
  // shared, the lookup of 7 makes a third record on temporary 3.
  EXPECT_EQ(channels(), "1065353216:6@0 7:6@1 7:6@2 7:6@3");
  EXPECT_EQ(seven->binding->array->elementNumbers[0], 3u);
  EXPECT_EQ(range.firstBinding->inRange, 1u);
}

TEST_F(ConstantBindingsTest, LiteralLookupsWhenFrozenOrFull) {
  literal(5);
  std::uint32_t type = 0;
  std::uint32_t number = 0;
  state_->flags |= FROZEN;
  // Null outputs turn the call into a query, so a missing value is reported by 0 and not by an
  // error.
  EXPECT_EQ(getConstantRegisterOfKey(state_, 6, nullptr, nullptr), 0u);
  EXPECT_EQ(getConstantRegisterOfKey(state_, 5, nullptr, nullptr), 1u);
  EXPECT_EQ(getConstantRegisterOfKey(state_, 5, &type, &number), 1u);
  EXPECT_EQ(type, REG_TEMPORARY);
  EXPECT_EQ(number, 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(getConstantRegisterOfKey(state_, 6, &type, &number));

  // The freeze is lifted first, so that the refusals below come from the full register file alone.
  state_->flags &= ~FROZEN;
  state_->secondaryRegistersUsed = file()->limit;
  std::uint32_t fresh = 9;
  EXPECT_EQ(findOrCreateLiteralChannel(state_, &fresh, nullptr), 0u);
  ConstantChannel* out = nullptr;
  EXPECT_BACKEND_INTERNAL_ERROR(findOrCreateLiteralChannel(state_, &fresh, &out));
  // A held value needs no new register, so it is still found when the file is full.
  std::uint32_t held = 5;
  EXPECT_EQ(findOrCreateLiteralChannel(state_, &held, &out), 1u);
  // Unlike a literal lookup with an output, a placeholder request on a full file reports 0 without
  // an error.
  EXPECT_EQ(createPlaceholderChannel(state_, &out), 0u);
}

TEST_F(ConstantBindingsTest, KnownBufferWordsCountAsLiterals) {
  // Only bit 2 is set, so of the three words just word 2, with value 42, counts as known.
  const std::uint32_t bits[] = {0b100};
  const std::uint32_t words[] = {0, 0, 42};
  file()->knownWordCount = 3;
  file()->knownBits = bits;
  file()->knownWords = words;
  file()->knownBufferBank = 17;
  createChannelBinding(state_, 2, 0, 17, 0, 0, 1, 0xF, -1, nullptr, nullptr, nullptr);
  createChannelBinding(state_, 1, 0, 17, 0, 0, 1, 0xF, -1, nullptr, nullptr, nullptr);
  // The load of element 2 from bank 17 already holds 42, so it is returned and the channel count
  // stays at two.
  EXPECT_EQ(literal(42)->element, 2);
  EXPECT_EQ(file()->channelCount, 2u);
  // Another bank does not hold the known words.
  createChannelBinding(state_, 2, 0, 3, 0, 0, 1, 0xF, -1, nullptr, nullptr, nullptr);
  // The answer is still temporary 0, made for bank 17, and not the later binding of the same
  // element in bank 3.
  EXPECT_EQ(literal(42)->binding->array->elementNumbers[0], 0u);
}

TEST_F(ConstantBindingsTest, RemovingALoadedBindingUnlinksItsChannels) {
  literal(1);
  // The middle of three is removed, so the unlinking has to join its neighbours in the list.
  ConstantChannel* two = literal(2);
  literal(3);
  ConstantBinding* binding = two->binding;
  EXPECT_EQ(state_->secondaryRegistersUsed, 3u);
  removeConstantBinding(state_, binding);
  EXPECT_EQ(channels(), "1:6@0 3:6@2");
  EXPECT_EQ(file()->channelCount, 2u);
  EXPECT_EQ(file()->bindingCount, 2u);
  EXPECT_EQ(state_->secondaryRegistersUsed, 2u);
  // The back pointer must go too, or a later query of temporary 1 would reach a removed binding.
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, 1)->binding, nullptr);
  std::uint32_t arrays = 0;
  // The removed binding's array has to leave the update program's array list as well, leaving two.
  for (RegisterArray* a = *getRegisterArrayList(state_, REGISTER_ARRAY_SECONDARY_PROGRAM).head; a; a = a->next)
    ++arrays;
  EXPECT_EQ(arrays, 2u);
  std::uint32_t kind2 = 0;
  for (ConstantBinding* b = file()->kind2Head; b; b = b->kind2Next) ++kind2;
  EXPECT_EQ(kind2, 2u);
  // A value no longer held is made afresh.
  literal(2);
  // Temporary 1 is not handed out again: the new record is appended with temporary 3.
  EXPECT_EQ(channels(), "1:6@0 3:6@2 2:6@3");
}

TEST_F(ConstantBindingsTest, BrokenInvariantsAreInternalErrors) {
  ConstantChannel* one = literal(1);
  // A second binding for the same temporary.
  EXPECT_BACKEND_INTERNAL_ERROR(
      createConstantBinding(state_, 0, 0, 0, 1, one->binding->array->elementNumbers[0], 0xF, 1, 0));
  // A channel that already has its literal cannot be given another; only an unset one accepts a
  // value.
  EXPECT_BACKEND_INTERNAL_ERROR(setChannelLiteral(state_, one, 4));
  state_->flags |= PLACED;
  EXPECT_BACKEND_INTERNAL_ERROR(removeConstantBinding(state_, one->binding));
  ConstantChannel* out = nullptr;
  EXPECT_BACKEND_INTERNAL_ERROR(createPlaceholderChannel(state_, &out));
  // Both flags change together so that the next error comes from the unbuilt ranges and not from
  // placement.
  state_->flags &= ~(PLACED | STATE_CONSTANT_RANGES_BUILT);
  EXPECT_BACKEND_INTERNAL_ERROR(literal(8));
  // Restored so that the allocated state is the only reason left for the last refusal.
  state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  state_->flags2 |= STATE2_ALLOCATED;
  EXPECT_BACKEND_INTERNAL_ERROR(createUnsetChannel(state_, &out));
}

TEST_F(ConstantBindingsTest, PlacedLoadedBindingsTakeRegistersAtOnce) {
  state_->flags |= PLACED;
  ConstantChannel* first = literal(1);
  ConstantChannel* second = literal(2);
  EXPECT_EQ(first->binding->array->backing.registerNumber, 0u);
  EXPECT_EQ(second->binding->array->backing.registerNumber, 1u);
  ConstantChannel* run = nullptr;
  const std::uint32_t values[] = {7, 8};
  ASSERT_EQ(findOrCreateLiteralRun(state_, values, 2, &run, 1), 1u);
  // The two single literals took registers 0 and 1, so the run starts at 2.
  EXPECT_EQ(run->binding->array->backing.registerNumber, 2u);
  EXPECT_EQ(channels(), "1:6@0 2:6@1 7:6@2 8:6@3");
  ConstantChannel* again = nullptr;
  ASSERT_EQ(findOrCreateLiteralRun(state_, values, 2, &again, 0), 1u);
  // The second request matches the whole sequence 7, 8 and returns the first channel of the
  // existing run.
  EXPECT_EQ(again, run);
}

// A vector value that the update program delivers only in part keeps its binding for the
// channels delivered, as a one-register value does.
TEST_F(ConstantBindingsTest, PruningAPartlyDeliveredVectorValueKeepsItsChannels) {
  HwArgument value;
  ConstantBinding* computed = createValueBinding(state_, 0, 1, 4, &value);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, value.registerNumber, 0b1110);
  pruneConstantBinding(state_, computed);
  // The mask array may be absent, so this check stops the test before the next line reads through
  // a null pointer.
  ASSERT_NE(computed->array->elementMasks, nullptr);
  EXPECT_EQ(computed->array->elementMasks[0], 0b1110u);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, value.registerNumber)->binding, computed);
}

TEST_F(ConstantBindingsTest, UnsetPruneAndComputedValues) {
  ConstantChannel* unset = nullptr;
  createUnsetChannel(state_, &unset);
  file()->knownBufferBank = 17;
  // Filling the unset channel makes it an ordinary literal, found by later lookups, and gives it
  // the known buffer's bank, 17.
  setChannelLiteral(state_, unset, 0x40000000);
  EXPECT_EQ(literal(0x40000000), unset);
  EXPECT_EQ(unset->buffer, 17u);

  ConstantBinding* vec = createChannelBinding(state_, 0, 0, 3, 0, 0, 1, 0xF, -1, nullptr, nullptr, nullptr);
  const std::uint32_t temporary = vec->array->elementNumbers[0];
  // A new channel binding is live out in all four channels; mask 0 clears that before the two
  // delivered channels are marked.
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, temporary, 0);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, temporary, 0b0011);
  pruneConstantBinding(state_, vec);
  EXPECT_EQ(vec->array->elementMasks[0], 0b0011u);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, temporary, 0);
  // With no channel delivered, pruning removes the binding altogether, and only the former unset
  // channel remains.
  pruneConstantBinding(state_, vec);
  EXPECT_EQ(file()->channelCount, 1u);

  HwArgument value;
  ConstantBinding* computed = createValueBinding(state_, 1, 1, 2, &value);
  EXPECT_EQ(value.registerType, REG_TEMPORARY);
  EXPECT_EQ(value.dataFormat, 1u);
  // A computed value is backed by a different register type from a loaded one, which uses
  // REG_HARDWARE_3.
  EXPECT_EQ(computed->array->backing.registerType, REG_COMMON_29);
  EXPECT_EQ(computed->array->usesFlag, 1u);
  // One register for the literal and two for the computed value; the pruned binding gave its
  // register back.
  EXPECT_EQ(state_->secondaryRegistersUsed, 3u);
}

TEST_F(ConstantBindingsTest, RegisterCountsAndHardwareConstants) {
  struct Case {
    std::uint32_t isVector, format, expected;
  };
  // Format 2 takes two registers whether vector or not. A vector takes four in format 0 and two in
  // format 1, while the scalars in formats 0 and 7 take one.
  const Case cases[] = {{0, 2, 2}, {1, 2, 2}, {0, 0, 1}, {0, 7, 1}, {1, 0, 4}, {1, 1, 2}};
  for (const Case& c : cases) EXPECT_EQ(getValueRegisterCount(state_, c.isVector, c.format), c.expected);
  EXPECT_BACKEND_INTERNAL_ERROR(getValueRegisterCount(state_, 1, 3));

  std::uint32_t type = 0;
  std::uint32_t number = 0;
  EXPECT_EQ(getConstantRegisterOfHardwareConstant(state_, 56, 0, &type, &number), 1u);
  // The constant is kept as a literal with all 32 bits set, which the signed element prints as -1.
  EXPECT_EQ(channels(), "-1:6@0");
  EXPECT_BACKEND_INTERNAL_ERROR(getConstantRegisterOfHardwareConstant(state_, 56, 1, &type, &number));
  EXPECT_BACKEND_INTERNAL_ERROR(getConstantRegisterOfHardwareConstant(state_, 57, 0, &type, &number));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(ConstantBindingsTest, OperandQueriesForPairing) {
  // Words 1 to 4 are known and word 0 is not. Words 1, 2 and 3 hold 0.5 and word 4 holds 2.0.
  const std::uint32_t bits[] = {0b11110};
  const float floats[] = {0.0f, 0.5f, 0.5f, 0.5f, 2.0f};
  std::uint32_t words[5];
  // The known words are compared as bit patterns, so the floats are copied byte for byte and not
  // converted to integers.
  std::memcpy(words, floats, sizeof words);
  file()->knownWordCount = 5;
  file()->knownBits = bits;
  file()->knownWords = words;
  file()->knownBufferBank = 17;
  // A packed format-2 value: its first record covers x, y, z, its second w.
  std::uint32_t temporary = 0;
  // Format 2 steps by three elements, so the two records start at words 1 and 4.
  createChannelBinding(state_, 1, 2, 17, 0, 0, 0b0011, 0xF, -1, nullptr, nullptr, &temporary);
  HwArgument argument;
  argument.registerType = REG_TEMPORARY;
  argument.registerNumber = temporary;
  argument.dataFormat = 2;
  EXPECT_EQ(isKnownBufferValueSource(state_, &argument, 0b0111, 0.5f), 1u);
  EXPECT_EQ(isKnownBufferValueSource(state_, &argument, 0b1111, 0.5f), 0u);  // w reads word 4
  // Word 1 still holds 0.5; the query fails because the operand's format no longer matches the
  // record's.
  argument.dataFormat = 0;
  EXPECT_EQ(isKnownBufferValueSource(state_, &argument, 0b0001, 0.5f), 0u);

  EXPECT_EQ(isSecondaryConstantOperand(state_, &argument), 1u);
  HwArgument computed;
  createValueBinding(state_, 0, 0, 1, &computed);
  EXPECT_EQ(isSecondaryConstantOperand(state_, &computed), 0u);
  IndexableArray rangeArray{};
  rangeArray.backingKind = 5;
  // Index 0 is a usable array, index 1 a null entry and index 2 lies past the count; the last two
  // are internal errors.
  IndexableArray* table[] = {&rangeArray, nullptr};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 2;
  HwArgument element;
  element.registerType = REG_ARRAY_ELEMENT;
  element.registerNumber = 0;
  EXPECT_EQ(isSecondaryConstantOperand(state_, &element), 1u);
  element.registerNumber = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(isSecondaryConstantOperand(state_, &element));
  element.registerNumber = 2;
  EXPECT_BACKEND_INTERNAL_ERROR(isSecondaryConstantOperand(state_, &element));
  // The table lives on this test's stack while the state lasts until tear-down, so the state must
  // let go of it here.
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

// Everything the bank built goes with the state: bindings of all kinds, a removed one, a
// constant range with a pending value, a candidate with its table and the extra runs.
TEST_F(ConstantBindingsTest, ReleaseFreesEveryListOfTheBank) {
  // The callee table is shared beyond this test. The copy is taken before anything is installed,
  // and the destructor puts it back even if an ASSERT leaves the test early.
  struct RestoreCallees {
    BackendCallees saved = backendCallees();
    ~RestoreCallees() { installableBackendCallees() = saved; }
  } restore;
  BackendCallees& callees = installableBackendCallees();
  callees.releaseConstantBankLists = [](BackendState* state) -> std::uint32_t {
    releaseConstantBankLists(state);
    return 0;
  };
  callees.deleteImplicitGroup = [](BackendState* state, ImplicitRegisterGroup* group) -> std::uint32_t {
    deleteRegisterArray(state, group);
    return 0;
  };

  createSecondaryUpdateProgramFrom(state_, SecondaryLayout{0, 16, 1, {{BINDING_KIND_DRIVER_RESERVED, 4, 2}}});
  ASSERT_EQ(file()->rangeCount, 2u);
  ConstantChannel* one = literal(0x3F800000);
  literal(0x40000000);
  ConstantBinding* loaded = createChannelBinding(state_, 8, 0, 3, 1, 0, 0xF, 0xF, -1, nullptr, nullptr, nullptr);
  HwArgument value;
  createValueBinding(state_, 0, 0, 1, &value);
  // Its memory was already given up by the removal, so the release must not meet it again in a
  // list.
  removeConstantBinding(state_, literal(0x40400000)->binding);

  auto* range = allocateBackendArray<ConstantRange>(state_, 1);
  range->indexableArrayIndex = static_cast<std::int32_t>(createIndexableArray(state_, 5, 0xFFFFFFFFu, 4, 2));
  // The range is linked by hand as both head and tail, making a list of one that the release has
  // to walk.
  file()->rangeHead = file()->rangeTail = range;
  ConstantChannel* placeholder = nullptr;
  // This call supplies the placeholder channel that the pending value below refers to, so it must
  // come first.
  createChannelBinding(state_, -1, CHANNEL_PLACEHOLDER, 0xFFFFFFFFu, 0, 0, 1, 0xF, -1, range, &placeholder, nullptr);
  addConstantRangePending(state_, range, placeholder, nullptr, 1, 4, 0);

  addRangeCandidate(state_, 0, 0, 0, 0, 15, 0, 1);
  addExtraSecondaryRun(state_, 20, 24);
  addExtraSecondaryRun(state_, 30, 32);

  // The temporary numbers are copied out now because the release frees the channel and the binding
  // they are read from.
  const std::uint32_t boundOne = one->binding->array->elementNumbers[0];
  const std::uint32_t boundLoaded = loaded->array->elementNumbers[0];
  releaseBackendState(state_);
  EXPECT_EQ(state_->secondaryRegisterFile, nullptr);
  EXPECT_EQ(state_->constantGroupsHead, nullptr);
  EXPECT_EQ(state_->secondaryRegistersUsed, 0u);
  // The information records outlive the release but name no freed binding.
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, boundOne)->binding, nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, boundLoaded)->binding, nullptr);
  // The information records are freed separately, so the arena count can reach zero only after
  // this call.
  destroyRegisterInfo(state_);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
  // A second release finds nothing left to free.
  releaseConstantBankLists(state_);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

}  // namespace
}  // namespace vorna
