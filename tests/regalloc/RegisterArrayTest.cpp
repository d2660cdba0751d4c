// Register arrays: creation, the order of the two lists, rebinding and element blocks.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwFunction.h"
#include "regalloc/RegisterArray.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Checks how register arrays are created, kept sorted in one list per program, moved when their
// backing register changes, and mapped to the block where an element takes effect. The tests build
// arrays through the fixture and compare the rendered list text with the expected order. Rendering
// walks the list from both ends, so a broken link in either direction fails the test that asked
// for the text. Ids follow creation order, which lets the expected strings name arrays by number.
class RegisterArrayTest : public testing::BackendTest {
protected:
  // "id:type.number" per array, u for uses, in list order.
  std::string list(std::uint32_t program) {
    std::string out;
    for (RegisterArray* a = *getRegisterArrayList(state_, program).head; a; a = a->next) {
      out += out.empty() ? "" : " ";
      out.append(std::to_string(a->id)).append(":").append(std::to_string(a->backing.registerType)).append(".");
      // The signed cast prints the unplaced number 0xFFFFFFFF as -1.
      out.append(std::to_string(static_cast<std::int32_t>(a->backing.registerNumber))).append(a->usesFlag ? "u" : "");
    }
    // The backward links must tell the same order.
    std::string backward;
    // Each id is put in front of the text so far, so a walk from the tail over 0, 1, 2 gives "2",
    // "1,2", "0,1,2" and can be compared with the forward walk.
    for (RegisterArray* a = *getRegisterArrayList(state_, program).tail; a; a = a->previous)
      backward = std::to_string(a->id).append(backward.empty() ? "" : ",").append(backward);
    std::string forward;
    for (RegisterArray* a = *getRegisterArrayList(state_, program).head; a; a = a->next)
      forward.append(forward.empty() ? "" : ",").append(std::to_string(a->id));
    EXPECT_EQ(forward, backward);
    return out;
  }
  // Arrays made here have two elements, so valid element indexes are 0 and 1.
  RegisterArray* make(std::uint32_t uses, std::uint32_t type, std::uint32_t number, std::uint32_t program = 1) {
    return createRegisterArray(state_, program, uses, type, number, 2);
  }
};

TEST_F(RegisterArrayTest, CreatedRecord) {
  RegisterArray* a = createInterfaceRegisterArray(state_, 1, 3, 16, 3);
  EXPECT_EQ(a->elementType, 0xFFFFFFFFu);
  EXPECT_EQ(a->program, 1u);
  EXPECT_EQ(a->count, 3u);
  EXPECT_EQ(a->indexableArrayIndex, -1);
  EXPECT_EQ(a->indexableArrayOffset, -1);
  EXPECT_EQ(a->elementMasks, nullptr);
  EXPECT_EQ(a->placementCodes, nullptr);
  EXPECT_EQ(a->backing.indexType, static_cast<std::uint32_t>(NO_INDEX_REGISTER));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a->elementEntries[i].owner, a);
    EXPECT_EQ(a->elementEntries[i].kind, static_cast<std::uint32_t>(ENTRY_IMPLICIT_USE));
    EXPECT_EQ(a->elementEntries[i].index, i);
    EXPECT_EQ(a->elementEntries[i].chain, nullptr);
  }
  // Ids run on across programs: this array is in the other program's list but still takes the next
  // id.
  RegisterArray* d = make(0, 0, 4, 0);
  EXPECT_EQ(d->elementEntries[1].kind, static_cast<std::uint32_t>(ENTRY_IMPLICIT_DEFINITION));
  EXPECT_EQ(d->id, a->id + 1);
  // An array without elements gets no number storage, yet it still takes an id and a place in the
  // list.
  RegisterArray* empty = createRegisterArray(state_, 1, 0, 0, 0, 0);
  EXPECT_EQ(empty->elementNumbers, nullptr);
  EXPECT_EQ(list(1), "2:0.0 0:3.16u");
  EXPECT_EQ(list(0), "1:0.4");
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
  // The sort key is definitions before uses, then type, then number; ties keep creation order.
  EXPECT_EQ(list(1), "4:7.2 3:0.1u 0:0.5u 1:0.5u 5:0.5u 2:0.-1u 6:2.0u");
  EXPECT_EQ(list(0), "");
}

TEST_F(RegisterArrayTest, Rebinding) {
  RegisterArray* a = make(1, 0, 10);
  make(1, 0, 3);
  RegisterArray* c = make(1, 0, 7);
  a->elementNumbers[0] = 40;
  // Backing number 10 put this array last; changing it to 2 must move it to the front, while its
  // element numbers stay as they were.
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), a, 0, 2);
  EXPECT_EQ(list(1), "0:0.2u 1:0.3u 2:0.7u");
  EXPECT_EQ(a->elementNumbers[0], 40u);
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), c, 0, 0xFFFFFFFF);
  EXPECT_EQ(list(1), "0:0.2u 1:0.3u 2:0.-1u");
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), c, 0, 3);  // equal: after the listed one
  EXPECT_EQ(list(1), "0:0.2u 1:0.3u 2:0.3u");
  // The list passed in must be the one holding the array; c belongs to program 1.
  EXPECT_BACKEND_INTERNAL_ERROR(rebindRegisterArray(state_, getRegisterArrayList(state_, 0), c, 0, 1));
}

TEST_F(RegisterArrayTest, ElementBlocks) {
  HwBlock feedback{};
  state_->outputWriteBlock = &feedback;
  RegisterArray* outputs = make(1, 0, 0);
  // Element 0 has code 0 and falls back to the program's exit block; element 1 has code 2 and uses
  // the feedback block while the state flag is set.
  std::uint32_t codes[2] = {0, 2};
  outputs->placementCodes = codes;
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  EXPECT_EQ(getRegisterArrayBlock(state_, outputs, 1), &feedback);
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
  state_->flags &= ~STATE_OUTPUT_WRITE_BLOCK;
  EXPECT_EQ(getRegisterArrayBlock(state_, outputs, 1), &mainExit);
  EXPECT_EQ(getRegisterArrayBlock(state_, make(0, 0, 0, 0), 1), &secondaryExit);
  RegisterArray* secondary = make(0, 0, 0, 0);
  secondary->placementCodes = codes;
  // Placement codes are rejected for an array of program 0, even for an element whose code is 0.
  EXPECT_BACKEND_INTERNAL_ERROR(getRegisterArrayBlock(state_, secondary, 0));
}

}  // namespace
}  // namespace vorna
