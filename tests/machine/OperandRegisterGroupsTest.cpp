// Register groups of operands and the channels a destination really writes.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwInstruction.h"
#include "machine/OperandRegisterGroups.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class OperandRegisterGroupsTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  static std::string dump(const RegisterGroupList& list) {
    std::string text;
    for (std::uint32_t g = 0; g < list.count; ++g) {
      const RegisterGroupEntry& group = list.groups[g];
      text.append("{")
          .append(std::to_string(group.firstArgument))
          .append(",")
          .append(std::to_string(group.registerCount))
          .append(",")
          .append(std::to_string(group.flag))
          .append("}");
    }
    return text;
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(OperandRegisterGroupsTest, GroupsOfSourcesAndDestinations) {
  RegisterGroupList list;
  listMultiRegisterSources(state_, build("127 t1 = t2, t3"), &list);
  EXPECT_EQ(dump(list), "{0,2,0}");
  listMultiRegisterSources(state_, build("1 t1 = t2"), &list);
  EXPECT_EQ(dump(list), "");
  listMultiRegisterDestinations(state_, build("16 t1, t2 = t3"), &list);
  EXPECT_EQ(dump(list), "{0,2,0}");
  listMultiRegisterDestinations(state_, build("5 t1 = t3"), &list);  // no grouping flags: none
  EXPECT_EQ(dump(list), "");
  // The destinations of a vector opcode are one register run, even after a move takes its
  // hardware form; a single destination of a non-channel-wise opcode needs no alignment.
  for (const char* line : {"171 t1:h, t2:h = v, t3:h, t4:h, v, v", "172 t1:h, t2:h = v, t3:h, t4:h, v, v",
                           "151 t1, t2 = v, t3, t4, v, v, v, t5, t6, v, v"}) {
    listMultiRegisterDestinations(state_, build(line), &list);
    EXPECT_EQ(dump(list), "{0,2,1}") << line;
  }
  listMultiRegisterDestinations(state_, build("165 t1 = v, t3, t4, v, v, v, t5, t6, v, v"), &list);
  EXPECT_EQ(dump(list), "{0,1,0}");
  // The two registers of a packed result of the register-pair opcodes are one aligned run;
  // an unpacked result of the same opcodes is no group. The byte-mask test writes both
  // halves of a 64-bit register although its descriptor has no grouping flag.
  struct Case {
    const char* line;
    const char* groups;
  } pairs[] = {
      {"234 t1:p, t2:p = t3:p, t4:p", "{0,2,1}"},
      {"193 t1:p, t2:p = t3, t4", "{0,2,1}"},
      {"234 t1 = t3, t4", ""},
      {"185 t1, t2 = v, t3, v, v, v, v, t4, v, v, v", "{0,2,1}"},
  };
  for (const Case& c : pairs) {
    listMultiRegisterDestinations(state_, build(c.line), &list);
    EXPECT_EQ(dump(list), c.groups) << c.line;
  }

  RegisterGroupEntry group{};
  EXPECT_EQ(findRegisterGroupOfArgument(state_, build("127 t1 = t2, t3"), false, 1, &group), 1u);
  EXPECT_EQ(group.registerCount, 2u);
  EXPECT_EQ(findRegisterGroupOfArgument(state_, build("1 t1 = t2"), false, 0, &group), 0u);

  // Without groups the walk visits each operand alone.
  std::uint32_t visits = 0;
  forEachSourceRegisterGroup(
      state_, build("5 t1 = t2, t3"),
      [](BackendState*, HwInstruction*, const RegisterGroupEntry* entry, void* data) {
        *static_cast<std::uint32_t*>(data) += entry->registerCount;
      },
      &visits);
  EXPECT_EQ(visits, 2u);
}

TEST_F(OperandRegisterGroupsTest, ChannelsADestinationReallyWrites) {
  struct Case {
    const char* line;
    std::uint32_t mask;
    std::int32_t expected;
  } cases[] = {
      {"53 t1 = t2, t3", 1, 3},     // written per half
      {"53 t1 = t2, t3", 4, 12},
      {"1 t1 = t2", 1, 15},         // widened to the whole register
      {"1 r4.0 = t2", 0, 0},        // index registers: all or nothing
      {"1 r4.0 = t2", 2, 15},
      {"63 t1 = t2, t3", 7, 15},    // three channels of an element pack
      {"63 t1 = t2, t3", 3, 3},     // exact masks otherwise
  };
  for (const Case& c : cases)
    EXPECT_EQ(getVectorOperandChannelMask(state_, build(c.line), 0, c.mask), c.expected) << c.line << " " << c.mask;
}

TEST_F(OperandRegisterGroupsTest, SixteenBitDualWritesFromLaneZero) {
  // Destination 0 of a 16-bit VDUAL instruction: a layout with two result registers writes
  // the register pair of all four lanes, one with a single result the register of lanes 0
  // and 1, which cannot take lanes 2 and 3.
  state_->flags |= 0x100;
  struct Case {
    std::uint32_t code;
    std::uint32_t lanes;
    std::int32_t expected;  // -1: an internal error
  } cases[] = {
      {14, 15, 15}, {14, 3, 15}, {9, 12, 15},  // moves and products of four channels
      {18, 1, 3},   {3, 3, 3},   {18, 4, -1},  // a function and a dot product
  };
  for (const Case& c : cases) {
    HwInstruction* dual = build(
        "186 t0:h, _, _, _., t4, t5, t6, t7. = v, t10, v, v, v, v, t11, t12, t13, v, v, t14, v, v, v, v, t15, v, v, "
        "v");
    std::uint32_t* p = paramWords(dual);
    p[26] = 1;
    p[29] = 0;
    p[30] = c.code;
    p[17] = 0;
    if (c.expected < 0) {
      EXPECT_BACKEND_INTERNAL_ERROR(narrowGroupWriteLanes(state_, dual, 0, &dual->destinations[0], c.lanes));
    } else {
      EXPECT_EQ(narrowGroupWriteLanes(state_, dual, 0, &dual->destinations[0], c.lanes), c.expected)
          << c.code << " " << c.lanes;
    }
  }
}

}  // namespace
}  // namespace vorna
