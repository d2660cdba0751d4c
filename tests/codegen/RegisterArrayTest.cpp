// Register arrays: creation, the order of the two lists, rebinding and element blocks.
#include <gtest/gtest.h>

#include <string>

#include "codegen/RegisterArray.h"
#include "machine/BackendMemory.h"
#include "machine/HwFunction.h"
#include "machine/RegisterChain.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Exercises the register arrays kept for two programs: their creation, sorted order, rebinding,
// element blocks and release. Arrays are created in the shared state_, where programs 0 and 1 each
// have a doubly linked list, and list() turns one list into a string, so a wrong position or link
// shows as a text difference. The expected order puts definitions before uses, then sorts by
// register type, then by unsigned register number, with equal arrays in order of arrival. Ids come
// from one counter shared by both lists, so an id in a string tells which creation call made the
// array.
class RegisterArrayTest : public testing::BackendTest {
protected:
  // "id:type.number" per array, u for uses, in list order.
  std::string list(std::uint32_t program) {
    std::string out;
    for (RegisterArray* a = *getRegisterArrayList(state_, program).head; a; a = a->next) {
      out += out.empty() ? "" : " ";
      out.append(std::to_string(a->id)).append(":").append(std::to_string(a->backing.registerType)).append(".");
      // The signed cast prints the unplaced number 0xFFFFFFFF as -1, which keeps the expected
      // strings short.
      out.append(std::to_string(static_cast<std::int32_t>(a->backing.registerNumber))).append(a->usesFlag ? "u" : "");
    }
    // The backward links must tell the same order.
    std::string backward;
    // Walking from the tail, each id is put in front of the text so far, so an intact list gives
    // the same string as the forward walk below.
    for (RegisterArray* a = *getRegisterArrayList(state_, program).tail; a; a = a->previous)
      backward = std::to_string(a->id).append(backward.empty() ? "" : ",").append(backward);
    std::string forward;
    for (RegisterArray* a = *getRegisterArrayList(state_, program).head; a; a = a->next)
      forward.append(forward.empty() ? "" : ",").append(std::to_string(a->id));
    // A mismatch fails the test but does not stop it; the forward text is still returned for the
    // caller's own comparison.
    EXPECT_EQ(forward, backward);
    return out;
  }
  // The program comes last here so that it can default to 1, while createRegisterArray takes it
  // first. Each array made this way has two elements.
  RegisterArray* make(std::uint32_t uses, std::uint32_t type, std::uint32_t number, std::uint32_t program = 1) {
    return createRegisterArray(state_, program, uses, type, number, 2);
  }
};

TEST_F(RegisterArrayTest, CreatedRecord) {
  // Program 1, type 3, number 16, three elements. The call has no use argument, yet the array is
  // listed as a use: "0:3.16u" below.
  RegisterArray* a = createInterfaceRegisterArray(state_, 1, 3, 16, 3);
  EXPECT_EQ(a->elementType, 0xFFFFFFFFu);
  EXPECT_EQ(a->program, 1u);
  EXPECT_EQ(a->count, 3u);
  EXPECT_EQ(a->indexableArrayIndex, -1);
  EXPECT_EQ(a->indexableArrayOffset, -1);
  EXPECT_EQ(a->elementMasks, nullptr);
  EXPECT_EQ(a->placementCodes, nullptr);
  EXPECT_EQ(a->backing.indexType, static_cast<std::uint32_t>(NO_INDEX_REGISTER));
  // Each entry points back to its array and knows its own index. The kind follows the array's use
  // flag, and the chain stays null because this test never enables register chains.
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a->elementEntries[i].owner, a);
    EXPECT_EQ(a->elementEntries[i].kind, static_cast<std::uint32_t>(ENTRY_IMPLICIT_USE));
    EXPECT_EQ(a->elementEntries[i].index, i);
    EXPECT_EQ(a->elementEntries[i].chain, nullptr);
  }
  // A definition on the list of program 0; its id still continues from the array on list 1.
  RegisterArray* d = make(0, 0, 4, 0);
  EXPECT_EQ(d->elementEntries[1].kind, static_cast<std::uint32_t>(ENTRY_IMPLICIT_DEFINITION));
  EXPECT_EQ(d->id, a->id + 1);
  // Zero elements leave the number table null, but the array is still linked: it is "2:0.0" below,
  // ahead of array 0 because it is a definition.
  RegisterArray* empty = createRegisterArray(state_, 1, 0, 0, 0, 0);
  EXPECT_EQ(empty->elementNumbers, nullptr);
  EXPECT_EQ(list(1), "2:0.0 0:3.16u");
  EXPECT_EQ(list(0), "1:0.4");
  // Only programs 0 and 1 have a list, so 2 is rejected.
  EXPECT_BACKEND_INTERNAL_ERROR(createRegisterArray(state_, 2, 0, 0, 0, 1));
}

TEST_F(RegisterArrayTest, ListOrder) {
  make(1, 0, 5);          // 0
  make(1, 0, 5);          // 1: equal to 0, after it
  make(1, 0, 0xFFFFFFFF); // 2: unplaced, after every number of its type
  make(1, 0, 1);          // 3
  make(0, 7, 2);          // 4: a definition of type 7 before every use
  make(1, 0, 5);          // 5: after both equal ones
  make(1, 2, 0);          // 6: type 2 after type 0
  // The use flag outranks the type: array 4 has type 7, the highest here, yet comes first. Within
  // type 0 the numbers run 1, 5, 5, 5, then 0xFFFFFFFF, which is largest when compared unsigned.
  // Type 2 follows even though its number is 0.
  EXPECT_EQ(list(1), "4:7.2 3:0.1u 0:0.5u 1:0.5u 5:0.5u 2:0.-1u 6:2.0u");
  EXPECT_EQ(list(0), "");
}

TEST_F(RegisterArrayTest, Rebinding) {
  // Before any rebinding the order is 1 (number 3), 2 (number 7), 0 (number 10).
  RegisterArray* a = make(1, 0, 10);
  make(1, 0, 3);
  RegisterArray* c = make(1, 0, 7);
  // A marker value: rebinding must change only the backing register and the list position, so 40
  // has to survive.
  a->elementNumbers[0] = 40;
  // Number 10 becomes 2, so array 0 moves from the tail to the head, which covers unlinking at one
  // end and linking at the other.
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), a, 0, 2);
  EXPECT_EQ(list(1), "0:0.2u 1:0.3u 2:0.7u");
  EXPECT_EQ(a->elementNumbers[0], 40u);
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), c, 0, 0xFFFFFFFF);
  EXPECT_EQ(list(1), "0:0.2u 1:0.3u 2:0.-1u");
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), c, 0, 3);  // equal: after the listed one
  EXPECT_EQ(list(1), "0:0.2u 1:0.3u 2:0.3u");
  // Array c is on list 1, so naming list 0 as its list is an internal error and not a silent move
  // between programs.
  EXPECT_BACKEND_INTERNAL_ERROR(rebindRegisterArray(state_, getRegisterArrayList(state_, 0), c, 0, 1));
}

TEST_F(RegisterArrayTest, ElementBlocks) {
  HwBlock feedback{};
  state_->outputWriteBlock = &feedback;
  RegisterArray* outputs = make(1, 0, 0);
  // One code per element: element 0 has none (0), element 1 has code 2. The array only points at
  // this local table, which must therefore outlive the lookups.
  std::uint32_t codes[2] = {0, 2};
  outputs->placementCodes = codes;
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  EXPECT_EQ(getRegisterArrayBlock(state_, outputs, 1), &feedback);
  // The array has two elements, so index 2 is the first one out of range.
  EXPECT_BACKEND_INTERNAL_ERROR(getRegisterArrayBlock(state_, outputs, 2));
  // Without the feedback point (or for an element without a code) the element takes
  // effect at the end of its program.
  HwFunction main{};
  HwFunction secondaryProgram{};
  HwBlock mainExit{};
  HwBlock secondaryExit{};
  main.exitBlock = &mainExit;
  secondaryProgram.exitBlock = &secondaryExit;
  EXPECT_BACKEND_INTERNAL_ERROR(getRegisterArrayBlock(state_, outputs, 0));  // no main function yet
  state_->mainFunction = &main;
  state_->secondaryUpdateFunction = &secondaryProgram;
  EXPECT_EQ(getRegisterArrayBlock(state_, outputs, 0), &mainExit);
  // The flag decides, not the pointer: outputWriteBlock is still set, yet element 1 falls back to
  // the main exit block.
  state_->flags &= ~STATE_OUTPUT_WRITE_BLOCK;
  EXPECT_EQ(getRegisterArrayBlock(state_, outputs, 1), &mainExit);
  EXPECT_EQ(getRegisterArrayBlock(state_, make(0, 0, 0, 0), 1), &secondaryExit);
  // Placement codes belong to the main program only. On program 0 their presence alone is an
  // error, even for element 0, whose code is 0.
  RegisterArray* secondary = make(0, 0, 0, 0);
  secondary->placementCodes = codes;
  EXPECT_BACKEND_INTERNAL_ERROR(getRegisterArrayBlock(state_, secondary, 0));
}

// The code generator's requests: what each one fills, element entries joining their chains
// when chains are kept, and the lane bit map released with the array.
TEST_F(RegisterArrayTest, RequestedArrays) {
  state_->temporaryInfo = createRegisterInfoMap(state_);
  state_->predicateInfo = createRegisterInfoMap(state_);
  // Chains must be on before the arrays are created for the entries to join them at creation.
  enableRegisterChains(state_);
  const std::uint32_t first = newTemporaryRange(state_, 8);
  const std::uint32_t predicate = newPredicateRegister(state_);

  // A three-lane float input of two elements over three registers.
  const std::uint32_t numbers[2] = {first + 4, first + 5};
  const std::uint32_t formats[2] = {1, 1};
  const std::uint32_t masks[2] = {7, 7};
  RegisterArrayRequest input;
  input.backingType = 2;
  input.backingNumber = 3;
  input.count = 2;
  input.elementNumbers = numbers;
  input.elementFormats = formats;
  input.floating = 1;
  input.laneMasks = masks;
  // One word of lane bits. laneBitsSet stays at its default, so the map starts cleared, as checked
  // below.
  input.laneBitWords = 1;
  RegisterArray* a = createRegisterArray(state_, input);
  // The request names neither list nor kind, so this also pins the defaults: the list of program 1
  // and a definition.
  EXPECT_EQ(a->program, 1u);
  EXPECT_EQ(a->usesFlag, 0u);
  EXPECT_EQ(a->elementType, 0u);
  EXPECT_EQ(a->floating, 1u);
  EXPECT_EQ(a->followingWords[0], -1);
  EXPECT_EQ(a->followingWords[1], 0);
  ASSERT_EQ(a->laneBitWords, 1u);
  EXPECT_EQ(a->laneBits[0], 0u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a->elementNumbers[i], numbers[i]);
    EXPECT_EQ(a->elementFormats[i], 1u);
    EXPECT_EQ(a->elementMasks[i], 7u);
    ASSERT_NE(a->elementEntries[i].chain, nullptr);
    EXPECT_EQ(a->elementEntries[i].chain->registerNumber, numbers[i]);
  }
  EXPECT_NE(a->elementMasks, masks);  // copied, not borrowed

  // A predicate use without masks or map on the secondary list.
  RegisterArrayRequest discard;
  discard.listFlag = 0;
  discard.kindFlag = 1;
  discard.backingType = REG_PREDICATE;
  discard.backingNumber = 1;
  discard.count = 1;
  discard.elementType = REG_PREDICATE;
  discard.elementNumbers = &predicate;
  discard.elementFormats = formats;
  RegisterArray* c = createRegisterArray(state_, discard);
  EXPECT_EQ(c->laneBits, nullptr);
  EXPECT_EQ(c->elementEntries[0].kind, static_cast<std::uint32_t>(ENTRY_IMPLICIT_USE));
  ASSERT_NE(c->elementEntries[0].chain, nullptr);
  EXPECT_EQ(c->elementEntries[0].chain->registerType, static_cast<std::uint32_t>(REG_PREDICATE));
  // A map with every bit set.
  const std::uint32_t blocksBefore = countArenaBlocks(state_);
  // Shares backing register and first element number with a, so b sorts after a, and deleting b
  // has to leave the chain they share usable for a.
  RegisterArrayRequest filled = input;
  filled.count = 1;
  filled.laneMasks = nullptr;
  filled.laneBitWords = 2;
  filled.laneBitsSet = 1;
  RegisterArray* b = createRegisterArray(state_, filled);
  EXPECT_EQ(b->laneBits[0], 0xFFFFFFFFu);
  EXPECT_EQ(b->laneBits[1], 0xFFFFFFFFu);
  EXPECT_EQ(b->elementMasks, nullptr);
  EXPECT_EQ(list(1), "0:2.3 2:2.3");
  EXPECT_EQ(list(0), "1:12.1u");
  // Deleting takes every table with it, the map included.
  deleteRegisterArray(state_, b);
  EXPECT_EQ(countArenaBlocks(state_), blocksBefore);
  deleteRegisterArray(state_, a);
  deleteRegisterArray(state_, c);

  struct Bad {
    const char* what;
    RegisterArrayRequest request;
  };
  // Each row is a valid request broken in one respect, so the error can have only that cause. The
  // input still points at the local tables, not at those of the deleted array a.
  Bad bad[4] = {{"kind flag 2", input}, {"set bits without a map", input}, {"no element numbers", input},
                {"list 2", input}};
  bad[0].request.kindFlag = 2;
  // The copied request asks for one map word; it has to be cleared for laneBitsSet to be left
  // without a map.
  bad[1].request.laneBitWords = 0;
  bad[1].request.laneBitsSet = 1;
  bad[2].request.elementNumbers = nullptr;
  bad[3].request.listFlag = 2;
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.what);
    EXPECT_BACKEND_INTERNAL_ERROR(createRegisterArray(state_, row.request));
  }
}

}  // namespace
}  // namespace vorna
