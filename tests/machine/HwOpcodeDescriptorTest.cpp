// The opcode descriptor table against its value lists, and the operand validators.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/OperandEditing.h"
#include "machine/HwParamClasses.h"
#include "machine/ProgramDescription.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// The opcode sets as the table's definition states them ("0 for 0, 3, 32-34; 1 for the
// rest"), parsed here so that the table and its definition are checked against each other.
std::set<int> parseOpcodes(const std::string& text) {
  // A set hides an opcode repeated within one list; a repeat across two clauses is caught in
  // parseValueList, which checks each opcode before storing it.
  std::set<int> out;
  std::string list = text;
  // Turns every " and " into a comma so that one separator is enough below: "163-169 and 238"
  // becomes "163-169, 238". The search can restart from the front because each replacement removes
  // one match, so the loop ends.
  for (std::size_t at = list.find(" and "); at != std::string::npos; at = list.find(" and "))
    list.replace(at, 5, ", ");
  std::stringstream stream(list);
  std::string part;
  while (std::getline(stream, part, ',')) {
    std::size_t start = part.find_first_not_of(' ');
    // A blank piece has to be skipped before std::stoi, which throws on text without digits.
    if (start == std::string::npos) continue;
    part = part.substr(start, part.find_last_not_of(' ') + 1 - start);
    std::size_t dash = part.find('-');
    // Without a dash, substr(0, npos) is the whole piece and last equals first, so "107" inserts
    // one opcode. "269-271" splits at the dash and inserts 269, 270 and 271; both ends are
    // included.
    int first = std::stoi(part.substr(0, dash));
    int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int o = first; o <= last; ++o) out.insert(o);
  }
  return out;
}

// Expands a list such as "0 for 0, 3; 1 for the rest" into a map with a value for each row from 0
// to 275: here 0 and 3 map to 0 and the others to 1. Mistakes in the list are reported as test
// failures, and parsing goes on.
std::map<int, int> parseValueList(const std::string& text) {
  std::map<int, int> values;
  // Marks that no catch-all clause was met. It must stay different from every value the lists use,
  // which include -1.
  int rest = 0x7FFFFFFF;
  std::stringstream stream(text);
  std::string clause;
  while (std::getline(stream, clause, ';')) {
    // The 5 added below is the length of " for ". A clause after a semicolon begins with a space,
    // which std::stoi skips.
    std::size_t at = clause.find(" for ");
    int value = std::stoi(clause.substr(0, at));
    std::string opcodes = clause.substr(at + 5);
    // The catch-all clause is only remembered here and applied after the loop, so it may stand
    // anywhere in the list. It must not reach parseOpcodes, where std::stoi would throw on words.
    if (opcodes.find("the rest") != std::string::npos || opcodes.find("all others") != std::string::npos) {
      rest = value;
      continue;
    }
    for (int o : parseOpcodes(opcodes)) {
      // An opcode in two clauses fails the test, and the later clause then overwrites the earlier
      // value.
      EXPECT_EQ(values.count(o), 0u) << "opcode " << o << " listed twice";
      values[o] = value;
    }
  }
  for (int o = 0; o < 276; ++o)
    if (!values.count(o)) {
      // With no catch-all clause the gap is reported here, and the marker is still stored so that
      // the map stays complete for the caller.
      EXPECT_NE(rest, 0x7FFFFFFF) << "opcode " << o << " has no value";
      values[o] = rest;
    }
  return values;
}

TEST(HwOpcodeDescriptorTableTest, WordsMatchTheirValueLists) {
  // Each row sets one of the two member pointers and leaves the other null, since the columns
  // differ in type: the two NumberBits columns are signed because they hold -1, the others are
  // unsigned.
  struct Column {
    const char* name;
    std::uint32_t HwOpcodeDescriptor::*field;
    std::int32_t HwOpcodeDescriptor::*signedField;
    const char* values;
  } columns[] = {
      {"sourceCount", &HwOpcodeDescriptor::sourceCount, nullptr,
       "0 for 0, 3, 32, 107, 109, 112, 113, 118, 256, 269-271; 1 for 1, 2, 4, 5, 16-19, 24, 50, 84-90, 104, 106, "
       "108, 110, 111, 136, 141-145, 187, 194-198, 207-221, 249-253, 255, 257-260, 273, 274; 2 for 6-8, 12, 20-23, "
       "25, 27, 28, 31, 49, 53-83, 91-93, 98-103, 105, 116, 119, 120, 124, 125, 127, 129, 130, 137, 138, 148, 149, "
       "193, 199, 223, 234, 237-248, 266, 272; 3 for 9-11, 14, 35, 37, 39, 41, 43, 45, 46, 48, 51, 121-123, 126, "
       "131-135, 139, 140, 147, 176-178; 4 for 34, 36, 38, 40, 42, 44, 47, 52, 115, 117, 222, 224, 225, 229-233, "
       "262-265, 267, 268; 5 for 26, 33, 146, 150, 158-160, 171, 172, 179-182, 188, 189, 191, 200, 202-204, 254, "
       "261; 6 for 226-228, 235, 236; 8 for 114; 10 for 153-157, 161-170, 183-185, 190, 192, 201, 205, 206; 15 for "
       "151, 152, 173-175; 20 for 94-97, 186; 24 for 15; 32 for 13, 29, 30, 128, 275"},
      {"allowedOnTarget", &HwOpcodeDescriptor::allowedOnTarget, nullptr,
       "0 for 0, 4, 12, 20, 21, 26, 31-34, 38, 42, 46, 49, 50, 106-122, 142-151, 153, 155, 157-167, 183-186, "
       "222-227, 241, 249-253, 255, 257-260, 262-275; 1 for all others"},
      {"groupingLimit", &HwOpcodeDescriptor::groupingLimit, nullptr,
       "4 for 26-30, 152, 154, 156, 168-178, 232-236, 261; 8 for 51, 52, 123, 126, 129, 130, 140, 141, 228, 231, "
       "237-240, 242-248; 16 for 1-3, 5-11, 13-25, 31, 32, 34-45, 47, 48, 53-105, 124, 125, 127, 128, 131-139, "
       "179-182, 187-223, 229, 230, 254, 256; 0 for the rest"},
      {"groupingAllowed", &HwOpcodeDescriptor::groupingAllowed, nullptr,
       "1 for 1-3, 5-25, 27-34, 38, 42, 49, 50, 53-105, 127, 128, 131-139, 176-178, 222, 223, 232, 233, 237-240, "
       "256; 0 for the rest"},
      {"operandFlag", &HwOpcodeDescriptor::operandFlag, nullptr,
       "0 for 0, 49, 50, 92, 93, 107, 108, 112-118, 241, 249-251, 262-275; 1 for the rest"},
      {"destinationNumberBits", nullptr, &HwOpcodeDescriptor::destinationNumberBits,
       "6 for 151-170, 172-178, 234-236; -1 for 0, 31-33, 49, 50, 106-110, 112-118, 142-150, 171, 223, 241, "
       "249-253, 255, 257-261, 269-271, 273-275; 7 for the rest"},
      {"sourceNumberBits", nullptr, &HwOpcodeDescriptor::sourceNumberBits,
       "6 for 151-178, 188-193, 198-206, 234-236, 254; -1 for 0, 31-33, 49, 50, 106-109, 111-118, 142-150, 223, "
       "241, 249-253, 255, 257-261, 269-271, 273-275; 7 for the rest"},
      {"paramClass", &HwOpcodeDescriptor::paramClass, nullptr,
       "0 for 1, 4, 32, 46, 50, 92, 93, 105, 106, 108-118, 124, 125, 141, 223, 229, 230, 237-248, 253, 257-260, "
       "262-275; 1 for 5-12, 14, 16-25; 2 for 26; 3 for 119, 224; 4 for 120, 225; 5 for 121, 226; 6 for 122, 227; "
       "7 for 123, 126, 228; 8 for 140; 9 for 94-97; 10 for 129, 130, 231; 11 for 127; 12 for 34-45, 222; 13 for "
       "31; 14 for 33; 15 for 51; 16 for 52; 17 for 107; 18 for 150-175, 179-221, 234-236, 254, 261; 19 for 249; "
       "20 for 27, 28, 232, 233; 21 for 131-135, 176-178; 22 for 136-139; 23 for 47, 48; 24 for 250, 251; 25 for "
       "252; 26 for 53-91; 27 for 142-149; 28 for 13, 15, 29, 30, 128; 29 for 3; 30 for 256; 31 for 2; 32 for "
       "255; 33 for 98-104; 34 for 49; 35 for 0"},
      // Opcode 140's own row gives category 3, the category list leaves it with the rest.
      {"category", &HwOpcodeDescriptor::category, nullptr,
       "0 for 0, 31, 32, 275; 1 for 49, 50, 107, 108, 112-118, 142-149, 241, 249-253, 255, 257-260, 262-274; 3 "
       "for 51, 52, 119-123, 126, 129, 130, 140, 224-228, 231, 242-248; 4 for 152-170; 5 for 151, 186; 2 for the "
       "rest"},
      {"writesDestination", &HwOpcodeDescriptor::writesDestination, nullptr,
       "0 for 0, 35, 37, 39, 41, 43, 45, 48, 49, 50, 106-109, 112-118, 146-149, 269-271, 273-275; 1 for the rest"},
  };
  for (const Column& column : columns) {
    std::map<int, int> expected = parseValueList(column.values);
    for (int o = 0; o < 276; ++o) {
      const HwOpcodeDescriptor& d = HW_OPCODE_DESCRIPTORS[o];
      // The unsigned fields are cast to int so that both kinds of column compare with the parsed
      // int values.
      int actual = column.field ? static_cast<int>(d.*column.field) : d.*column.signedField;
      EXPECT_EQ(actual, expected[o]) << column.name << " of opcode " << o;
    }
  }
  // Opcodes whose commutablePair must be non-null; for every other opcode it must be null.
  std::set<int> commutable = parseOpcodes(
      "6, 8, 9, 10, 12, 13, 22, 23, 52, 101-103, 137-139, 151-156, 163-169 and 238");
  // Holds only the opcodes whose secondSourceCount departs from sourceCount. Opcode 26, for
  // example, has five sources but a second count of 3, and 105 has two sources but a second count
  // of 1.
  std::map<int, int> secondDiffers = {{26, 3}, {105, 1}, {262, 3}, {263, 3}, {264, 3}, {265, 3}, {267, 3},
                                      {268, 3}};
  // These opcodes have a second count of 0, although the sourceCount list gives each of them one
  // source.
  for (int o : parseOpcodes("250-253, 255, 257-260, 273, 274")) secondDiffers[o] = 0;
  for (int o = 0; o < 276; ++o) {
    const HwOpcodeDescriptor& d = HW_OPCODE_DESCRIPTORS[o];
    EXPECT_EQ(d.commutablePair != nullptr, commutable.count(o) == 1) << "commutable " << o;
    // The pair is read only when present; the expectation above does not stop the test, so a wrong
    // null must not be followed. Where there is a pair, it names sources 0 and 1.
    if (d.commutablePair) {
      EXPECT_EQ(d.commutablePair[0], 0u);
      EXPECT_EQ(d.commutablePair[1], 1u);
    }
    std::uint32_t second = secondDiffers.count(o) ? secondDiffers[o] : d.sourceCount;
    EXPECT_EQ(d.secondSourceCount, second) << "secondSourceCount of opcode " << o;
  }
}

// A row's name is its role, or OPCODE_<n>_UNNAMED with its own number while the role is
// not known; the enumerators carry the row numbers.
TEST(HwOpcodeDescriptorTableTest, NameColumn) {
  // The rows come from expanding HwOpcodes.def with a macro that keeps the number and the spelled
  // name and drops the remaining columns, so the names are checked as they are written in the
  // table's source.
  const struct {
    int opcode;
    std::string name;
  } rows[] = {
#define HW_OPCODE(op, name, ...) {op, #name},
#include "machine/HwOpcodes.def"
  };
  int unnamed = 0;
  for (const auto& row : rows) {
    // Built from the row's own number, so a row copied to another opcode with its old placeholder
    // fails: row 7 may be OPCODE_7_UNNAMED but not OPCODE_8_UNNAMED.
    const std::string placeholder = "OPCODE_" + std::to_string(row.opcode) + "_UNNAMED";
    if (row.name.find("UNNAMED") != std::string::npos) {
      EXPECT_EQ(row.name, placeholder);
      ++unnamed;
    } else {
      // rfind with position 0 can match only at the start of the string, so this is a prefix test:
      // a named row must not begin with OPCODE_.
      EXPECT_NE(row.name.rfind("OPCODE_", 0), 0u) << row.name;
    }
  }
  // An exact count, so giving an unnamed opcode a role means lowering this number in the same
  // change.
  EXPECT_EQ(unnamed, 118);
  // Pins enumerators to row numbers, because the descriptor table is indexed by opcode and a
  // shifted enumerator would pick another row.
  const struct {
    std::uint32_t value, opcode;
  } roles[] = {{HwOpcode::UNSET, 0},    {HwOpcode::MOVE, 1},         {HwOpcode::PREDICATE_MOVE, 2},
               {HwOpcode::JOIN, 3},     {HwOpcode::CALL, 107},       {HwOpcode::MASKED_MOVE, 119},
               {HwOpcode::VECTOR_MOVE, 171}, {HwOpcode::PAIR_MASKED_MOVE, 224}, {HwOpcode::NONE, 275}};
  for (const auto& role : roles) EXPECT_EQ(role.value, role.opcode);
  EXPECT_EQ(HW_OPCODE_NONE, std::uint32_t(HwOpcode::NONE));
}

// Checks in two passes: selected rows are compared as whole words, then the remaining rows are
// compared one flag bit at a time against lists of carriers.
TEST(HwOpcodeDescriptorTableTest, TellingRowsAndFlagSets) {
  struct Row {
    int opcode;
    std::uint32_t flags0, flags1, sources, paramClass, category;
  } rows[] = {
      {0, 0, 0, 0, 35, 0},          {1, 0x5400, 0, 1, 0, 2},          {2, 0x5400, 0, 1, 31, 2},
      {3, 0x400, 0, 0, 29, 2},      {4, 0x4400, 0, 1, 0, 2},          {26, 0x6605, 0x108, 5, 2, 2},
      {27, 0x1601, 0x3100, 2, 20, 2}, {28, 0x1601, 0x2900, 2, 20, 2}, {31, 0x1400, 0, 2, 13, 0},
      {49, 0, 0x100, 2, 34, 1},     {52, 0x6400, 0, 4, 16, 3},        {107, 0, 0x100, 0, 17, 1},
      {119, 0x4408, 1, 2, 3, 3},    {140, 0x6404, 0, 3, 8, 3},        {171, 0xd25400, 0x61, 5, 18, 2},
      {186, 0xd25400, 0x80171, 20, 18, 5}, {224, 0xc024408, 1, 4, 3, 3}, {256, 0x400, 0, 0, 30, 2},
      {275, 0, 0, 32, 0, 0},
  };
  // Collects the opcodes compared in full. The bit pass skips them, so whether a bit list includes
  // one of them has no effect on the result.
  std::set<int> telling;
  for (const Row& row : rows) {
    const HwOpcodeDescriptor& d = HW_OPCODE_DESCRIPTORS[row.opcode];
    telling.insert(row.opcode);
    EXPECT_EQ(d.flags0, row.flags0) << row.opcode;
    EXPECT_EQ(d.flags1, row.flags1) << row.opcode;
    EXPECT_EQ(d.sourceCount, row.sources) << row.opcode;
    EXPECT_EQ(d.paramClass, row.paramClass) << row.opcode;
    EXPECT_EQ(d.category, row.category) << row.opcode;
  }
  // The flag bits the machine core reads, by the opcodes that carry them (rows above aside).
  struct Bit {
    // Selects the word the bit is in: true for flags1, false for flags0. Row 27 has flags1 0x3100,
    // which is bits 8, 12 and 13, and 27 accordingly appears in the lists for those three bits.
    bool word1;
    int bit;
    const char* opcodes;
  } bits[] = {
      {false, 0, "5-15, 20-30"}, {false, 2, "5-26, 136-141, 237-240"}, {false, 3, "119-125, 129, 224-233"},
      {false, 4, "35, 37, 39, 41, 43, 45, 48, 146-149"}, {false, 6, "94-97"}, {false, 7, "20, 21, 94, 95, 159-162"},
      {false, 9, "5-30"}, {false, 11, "94-97"}, {false, 19, "36, 37, 40, 41, 44, 45, 47, 48"},
      {false, 22, "150-175, 179-186, 188-192, 200-206, 254, 261"},
      {false, 23, "151-175, 179-184, 186, 194-202, 261"}, {false, 26, "193, 199, 224-235"},
      {true, 0, "53-91, 93, 119, 151-175, 179-182, 186-221, 224, 254, 261"}, {true, 1, "98-105"},
      {true, 5, "151-175, 179-186, 234, 235, 261"}, {true, 6, "151-175, 179-186, 188-193, 199-206, 234, 235, 254, 261"},
      {true, 8, "26-30, 34-50, 107, 114, 116, 117, 151, 153, 155, 157-165, 183-186, 232, 233, 241"},
      {true, 10, "165-170, 179-182"}, {true, 12, "27, 29, 183, 232"}, {true, 13, "27-30, 232, 233"},
      {true, 14, "34, 35, 38, 39, 42, 43, 222"}, {true, 15, "262-272"}, {true, 18, "33, 34, 36, 38, 40, 42, 44, 46, 47, 94-97, 222"},
  };
  for (const Bit& bit : bits) {
    std::set<int> carriers = parseOpcodes(bit.opcodes);
    for (int o = 0; o < 276; ++o) {
      if (telling.count(o)) continue;
      const HwOpcodeDescriptor& d = HW_OPCODE_DESCRIPTORS[o];
      bool set = (((bit.word1 ? d.flags1 : d.flags0) >> bit.bit) & 1) != 0;
      // The comparison runs both ways: a listed opcode without the bit fails, and so does an
      // unlisted opcode that has it.
      EXPECT_EQ(set, carriers.count(o) == 1) << (bit.word1 ? "flags1" : "flags0") << " bit " << bit.bit << " of "
                                              << o;
    }
  }
}

TEST(HwOpcodeDescriptorTableTest, ValidatorTablesCoverTheirSources) {
  // Opcodes that must have a null sourceValidators. SourceRules shows the effect on opcode 3: its
  // source queries are accepted whatever they ask.
  std::set<int> without = parseOpcodes("0, 3, 31, 32, 142-150, 256, 269-271, 273-275");
  // Opcodes with a destination rule of their own. Absence is marked by NO_DESTINATION_VALIDATOR,
  // not by a null pointer.
  std::set<int> withDestination = parseOpcodes("3, 26, 31-34, 36, 38, 40, 42, 44, 46, 47, 52, 94-97, 111, 133, "
                                               "140, 142-145, 185, 222, 236");
  for (int o = 0; o < 276; ++o) {
    const HwOpcodeDescriptor& d = HW_OPCODE_DESCRIPTORS[o];
    EXPECT_EQ(d.sourceValidators == nullptr, without.count(o) == 1) << o;
    // The 32-source opcodes of class 28 share the eight-rule table: asking about their
    // later sources is an internal error.
    bool shortTable = o == 13 || o == 29 || o == 30 || o == 128;
    // The counts are compared only where there is a table: opcode 275 declares 32 sources but has
    // no validators at all.
    if (d.sourceValidators) {
      EXPECT_EQ(d.sourceValidatorCount < d.sourceCount, shortTable) << "opcode " << o;
    }
    EXPECT_EQ(d.destinationValidator != NO_DESTINATION_VALIDATOR, withDestination.count(o) == 1) << o;
  }
  // Opcode 15 has one rule for each of its 24 sources, while opcode 2 below has eight rules for a
  // single source. A table may therefore be longer than the source count, but only the four
  // opcodes above may have a shorter one.
  EXPECT_EQ(HW_OPCODE_DESCRIPTORS[15].sourceValidatorCount, 24u);
  EXPECT_EQ(HW_OPCODE_DESCRIPTORS[2].sourceValidatorCount, 8u);
}

// Gives each test a builder on the fixture's state, so that instructions can be written as text
// and passed to the validators.
class HwOperandValidatorTest : public testing::BackendTest {
protected:
  testing::MachineBuilder build{state_};
  void SetUp() override {
    BackendTest::SetUp();
    // The member initialiser ran at construction with whatever state_ held then, so the builder is
    // made anew once the base SetUp has finished.
    build = testing::MachineBuilder(state_);
  }
};

// Each case asks whether one source position may take an operand type, with or without an index
// register. The position need not be filled: the sample is built with one source but is asked
// about 3, 4 and 10.
TEST_F(HwOperandValidatorTest, SourceRules) {
  // Stands for an operand without an index register; another value in the index column, such as 4,
  // makes the operand indexed.
  constexpr std::uint32_t U = NO_INDEX_REGISTER;
  HwInstruction* add = build("6 t1 = t2, t3");
  HwInstruction* sample = build("94 t1 = t2");
  paramWords(sample)[0] = 4;  // four coordinate registers
  HwInstruction* wrapper = build("27 t1 = t2, t3");
  // Word 0 of a wrapper holds the opcode it wraps, here 238. The cases accept REG_HARDWARE_3 for
  // its source 0 when plain and refuse it when indexed.
  paramWords(wrapper)[0] = 238;
  HwInstruction* vector186 = build("186 t1, t2 = t3");
  // This move accepts type 9 for source 0, while "1 t1 = t2" refuses it, so the answer depends on
  // the operands the instruction already has as well as on its opcode.
  HwInstruction* move = build("1 r9.0 = r9.1");
  // Opcode 151 has 6 in the sourceNumberBits column and opcode 6 has 7, which is why
  // REG_HARDWARE_5 is refused here and accepted for source 1 of the add.
  HwInstruction* vectorSource = build("151 t1 = t2");
  struct Case {
    HwInstruction* inst;
    std::uint32_t source, type, index;
    bool allowed;
  } cases[] = {
      {add, 0, REG_TEMPORARY, U, true},       {add, 0, REG_HARDWARE_CONSTANT, U, false},
      {add, 0, REG_TEMPORARY, 4, false},      {add, 1, REG_INDEX, U, false},
      {add, 1, REG_HARDWARE_5, U, true},      {add, 1, REG_TEMPORARY, 4, true},
      {vectorSource, 5, REG_HARDWARE_5, U, false},  // six-bit register fields reach only 64
      {sample, 3, REG_HARDWARE_1, 4, false},  {sample, 4, REG_HARDWARE_1, 4, true},  // past the group
      {sample, 10, 10, U, true},              {wrapper, 0, REG_HARDWARE_3, U, true},
      {wrapper, 0, REG_HARDWARE_3, 4, false}, {vector186, 5, REG_TEMPORARY, U, true},
      {vector186, 5, REG_BLOCK_LOCAL, U, false}, {move, 0, 9, U, true},
      {build("1 t1 = t2"), 0, 9, U, false},   {build("1 t1 = t2"), 0, REG_INDEX, U, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isSourceOperandAllowed(state_, c.inst, c.source, c.type, c.index), c.allowed)
        << "opcode " << c.inst->opcode << " source "
        << c.source << " type " << c.type;
  // The same query on vector186 was refused in the table above; this state flag is the only thing
  // changed before it is asked again.
  state_->flags |= STATE_BLOCK_LOCAL_SOURCES;
  EXPECT_TRUE(isSourceOperandAllowed(state_, vector186, 5, REG_BLOCK_LOCAL, U));
  // Opcodes without a table accept anything.
  HwInstruction* join = build("3 t1 =");
  EXPECT_TRUE(isSourceOperandAllowed(state_, join, 40, REG_INDEX, 7));
}

// Separates a refusal from a misuse: a legal question gets false, while a position past the table,
// an index on a type that cannot take one, or an opcode without a row is an internal error.
TEST_F(HwOperandValidatorTest, BrokenQueriesAreInternalErrors) {
  constexpr std::uint32_t U = NO_INDEX_REGISTER;
  HwInstruction* add = build("6 t1 = t2, t3");
  HwInstruction* texture = build("34 t1 = t2, t3, t4, r10.0");
  HwInstruction* move = build("1 t1 = t2");
  HwInstruction* join = build("3 t1 =");
  EXPECT_BACKEND_INTERNAL_ERROR(isSourceOperandAllowed(state_, add, 3, REG_TEMPORARY, U));  // past the table
  EXPECT_BACKEND_INTERNAL_ERROR(isSourceOperandAllowed(state_, texture, 3, 10, 4));         // indexed type 10
  EXPECT_BACKEND_INTERNAL_ERROR(isSourceOperandAllowed(state_, move, 0, 9, 0));             // indexed type 9
  // Destination 1 does not exist on a join, which has a single destination.
  EXPECT_BACKEND_INTERNAL_ERROR(isDestinationOperandAllowed(state_, join, 1, REG_TEMPORARY, U));
  EXPECT_BACKEND_INTERNAL_ERROR(isDestinationOperandAllowed(state_, join, 0, REG_PREDICATE, 4));
  HwInstruction* parked = build("275");
  // One past the last row, 275. The field is written directly so that no opcode setup runs for a
  // number without a descriptor.
  parked->opcode = 276;
  EXPECT_BACKEND_INTERNAL_ERROR(isSourceOperandAllowed(state_, parked, 0, REG_TEMPORARY, U));
  // Puts back a valid opcode, so that later code using this instruction does not look up row 276.
  parked->opcode = HW_OPCODE_NONE;
}

// The rules belong to each destination position, not to the opcode as a whole: opcode 26 refuses
// an index on destination 0 but accepts REG_INDEX with index 7 on destination 2, and opcode 52
// takes REG_BLOCK_LOCAL only in destination 1.
TEST_F(HwOperandValidatorTest, DestinationRules) {
  constexpr std::uint32_t U = NO_INDEX_REGISTER;
  HwInstruction* five = build("26 t1, _, _, _, _ = t2, t3, t4, v, v");
  HwInstruction* halves = build("52 t1, r7.0 = t2, t3, t4");
  HwInstruction* load = build("34 t1 = t2, t3, t4, r10.0");
  struct Case {
    HwInstruction* inst;
    std::uint32_t destination, type, index;
    bool allowed;
  } cases[] = {
      {five, 0, REG_HARDWARE_1, U, true},   {five, 0, REG_HARDWARE_3, U, false}, {five, 0, REG_TEMPORARY, 4, false},
      {five, 3, REG_BLOCK_LOCAL, U, true},  {five, 2, REG_INDEX, 7, true},       {halves, 1, REG_BLOCK_LOCAL, U, true},
      {halves, 0, REG_BLOCK_LOCAL, U, false}, {load, 0, REG_HARDWARE_2, U, true}, {load, 0, REG_HARDWARE_1, U, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isDestinationOperandAllowed(state_, c.inst, c.destination, c.type, c.index), c.allowed)
        << "opcode " << c.inst->opcode << " destination " << c.destination << " type " << c.type;

  // On the vector core a fragment program in partition mode 1 with more than one
  // restricted destination writes them only from vector-format opcodes.
  ProgramDescription description{};
  description.words[ProgramDescription::PARTITION_MODE_WORD] = 1;
  std::uint32_t record[40] = {};
  // Word 36 is the count of restricted destinations. With 2 the rule applies; the value 1 set
  // further down is not more than one, so the load is accepted again.
  record[36] = 2;
  state_->description = &description;
  state_->programKindRecord = record;
  // The case table accepted this very query before the description and the record were attached.
  EXPECT_FALSE(isDestinationOperandAllowed(state_, load, 0, REG_HARDWARE_2, U));
  EXPECT_TRUE(isDestinationOperandAllowed(state_, build("151 t1 = t2"), 0, REG_HARDWARE_2, U));
  record[36] = 1;
  EXPECT_TRUE(isDestinationOperandAllowed(state_, load, 0, REG_HARDWARE_2, U));
  // Both pointers refer to locals of this test, while state_ belongs to the fixture and outlives
  // them, so they are cleared before the locals go away.
  state_->description = nullptr;
  state_->programKindRecord = nullptr;
}

TEST_F(HwOperandValidatorTest, FlagQueriesLookThroughWrappers) {
  HwInstruction* wrapper = build("27 t1 = t2, t3");
  paramWords(wrapper)[0] = 20;  // a gradient opcode with half-format sources
  EXPECT_TRUE(isGradientInstruction(wrapper));
  EXPECT_TRUE(hasOpcodeFlag0(wrapper));
  EXPECT_FALSE(hasDescriptorFlag3(wrapper));
  // Changing word 0 alone flips all three answers, so the wrapped opcode is looked up at each
  // query. By the bit lists above, 124 carries flags0 bit 3 but not bits 0 and 7, and 20 is the
  // reverse.
  paramWords(wrapper)[0] = 124;
  EXPECT_TRUE(hasDescriptorFlag3(wrapper));
  EXPECT_FALSE(isGradientInstruction(wrapper));
  EXPECT_FALSE(hasOpcodeFlag0(wrapper));

  HwInstruction* gradient = build("20 t1 = t2, t3");
  EXPECT_FALSE(isRestrictedGradientInstruction(state_, gradient));
  // With one divergent branch counted, the gradient must keep its order. The count goes back to 0
  // before opcode 49 is asked, so that its answer comes from the opcode alone.
  state_->divergentBranchCount = 1;
  EXPECT_TRUE(mustKeepOrder(state_, gradient));
  state_->divergentBranchCount = 0;
  EXPECT_TRUE(mustKeepOrder(state_, build("49 = t1, t2")));
  EXPECT_TRUE(hasOrderingEffect(build("35 = t1, t2, t3")));
  EXPECT_FALSE(mustKeepOrder(state_, build("6 t1 = t2, t3")));

  // Source modifiers: opcodes 123 and 228 have their own rule.
  HwInstruction* add = build("6 t1 = t2, t3");
  // Opcode 123 accepts the first modifier flag on source 0, but refuses it on source 1 and refuses
  // the second flag on source 0. The add takes both flags at once on source 1.
  HwInstruction* own = build("123 t1 = t2, t3, t4");
  EXPECT_TRUE(canUseSourceModifiers(state_, add, 1, true, true));
  // Asking for no modifier succeeds even on a move to a temporary, which refuses the first flag on
  // the next line.
  EXPECT_TRUE(canUseSourceModifiers(state_, build("1 t1 = t2"), 0, false, false));
  EXPECT_FALSE(canUseSourceModifiers(state_, build("1 t1 = t2"), 0, true, false));
  EXPECT_TRUE(canUseSourceModifiers(state_, own, 0, true, false));
  EXPECT_FALSE(canUseSourceModifiers(state_, own, 1, true, false));
  EXPECT_FALSE(canUseSourceModifiers(state_, own, 0, false, true));

  // Opcode 106 may not be asked about this bit at all, whereas 49 gets a plain false because its
  // flags1 is 0x100, which is bit 8.
  EXPECT_BACKEND_INTERNAL_ERROR(lacksDescriptorFlag1Bit8(state_, build("106 t1 = t2")));
  EXPECT_FALSE(lacksDescriptorFlag1Bit8(state_, build("49 = t1, t2")));
  EXPECT_FALSE(hasFlag1Bit13OnScalarCore(state_, wrapper));  // the vector core
  // Switches the state to the scalar core for the rest of the test, so the vector core expectation
  // has to come first. Opcode 27 carries flags1 bit 13 itself; the wrapped 124 does not.
  useCore(0, 0);
  EXPECT_TRUE(hasFlag1Bit13OnScalarCore(state_, wrapper));
  EXPECT_TRUE(targetLacksFeature29(state_));
}

// The table value is not the final answer: opcode 94 has 1 in the allowedOnTarget column, yet an
// errata bit or a divergent branch turns the result into 0.
TEST_F(HwOperandValidatorTest, TargetAndGroupingAnswers) {
  HwInstruction* sample = build("94 t1 = t2");
  HwInstruction* move = build("1 t1 = t2");
  HwInstruction* wrapper = build("27 t1 = t2, t3");
  paramWords(wrapper)[0] = 12;
  EXPECT_EQ(isOpcodeAllowedOnTarget(state_, move), 1u);
  EXPECT_EQ(isOpcodeAllowedOnTarget(state_, wrapper), 1u);
  useErrata(1u << 5);
  // The refusal follows the wrapped opcode 12 under errata bit 5; without that bit the same
  // wrapper was accepted just above.
  EXPECT_EQ(isOpcodeAllowedOnTarget(state_, wrapper), 0u);
  useErrata(1u << 14);
  EXPECT_EQ(isOpcodeAllowedOnTarget(state_, sample), 0u);
  // Clears the errata bits, so that the next refusal can only come from the divergent branch count
  // and the final 1 shows that nothing else blocks the sample.
  useErrata(0);
  state_->divergentBranchCount = 2;
  EXPECT_EQ(isOpcodeAllowedOnTarget(state_, sample), 0u);  // a gradient of a core-grouped opcode
  state_->divergentBranchCount = 0;
  EXPECT_EQ(isOpcodeAllowedOnTarget(state_, sample), 1u);

  EXPECT_EQ(getGroupingLimit(state_, sample), 4u);  // feature word 1 bit 0
  EXPECT_EQ(getGroupingAllowed(state_, move), 0u);  // feature word 1 bit 20
  EXPECT_EQ(getGroupingAllowed(state_, wrapper), 0u);
  // On this core the answers equal the table columns: 16 for opcode 94, and 1 for both the move
  // and the wrapper. The lower values before it come from the feature bits, not from the rows.
  useCore(0, 0);
  EXPECT_EQ(getGroupingLimit(state_, sample), 16u);
  EXPECT_EQ(getGroupingAllowed(state_, move), 1u);
  EXPECT_EQ(getGroupingAllowed(state_, wrapper), 1u);
}

// Results are base-two logarithms, so 1 means two units and 4 means sixteen. The boolean selects
// the destination when true and the source when false, and the last argument is the operand's
// position.
TEST_F(HwOperandValidatorTest, ArgumentUnitSizes) {
  HwInstruction* add = build("5 t1 = t2:h");
  EXPECT_EQ(argumentUnitSizeLog2(state_, add, false, 0), 1u);
  EXPECT_EQ(argumentUnitSizeLog2(state_, add, true, 0), 2u);
  // The register type sets the size as well as the opcode does: opcode 5 gives 4 for a source in
  // r7 and 3 for one in r6.
  EXPECT_EQ(argumentUnitSizeLog2(state_, build("5 t1 = r7.0"), false, 0), 4u);
  EXPECT_EQ(argumentUnitSizeLog2(state_, build("5 t1 = r6.3"), false, 0), 3u);
  EXPECT_EQ(argumentUnitSizeLog2(state_, build("94 t1 = t2"), false, 0), 3u);
  EXPECT_EQ(argumentUnitSizeLog2(state_, build("151 t1 = t2"), true, 0), 3u);
  EXPECT_EQ(argumentUnitSizeLog2ForIndexing(state_, build("250 t1 = t2"), false, 0), 1u);
  HwInstruction* wide = build("186 t1, t2 = t3");
  paramWords(wide)[30] = 0;  // row 0: word 1 and word 2 are 0
  paramWords(wide)[34] = 0;
  EXPECT_EQ(argumentUnitSizeLog2(state_, wide, true, 0), 2u);
  EXPECT_EQ(argumentUnitSizeLog2(state_, wide, false, 0), 2u);
  // Raising word 30 from 0 to 1 takes both the destination and the source from 2 to 3, that is
  // from four units to eight.
  paramWords(wide)[30] = 1;
  EXPECT_EQ(argumentUnitSizeLog2(state_, wide, true, 0), 3u);
  EXPECT_EQ(argumentUnitSizeLog2(state_, wide, false, 0), 3u);
  // Word 34 brings the source back to 2 while word 30 stays 1. The value 3, tried next, has no
  // source size and is an internal error.
  paramWords(wide)[34] = 2;
  EXPECT_EQ(argumentUnitSizeLog2(state_, wide, false, 0), 2u);
  paramWords(wide)[34] = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(argumentUnitSizeLog2(state_, wide, false, 0));
  // Opcode 5 has one source, so position 5 is out of range.
  EXPECT_BACKEND_INTERNAL_ERROR(argumentUnitSizeLog2(state_, add, false, 5));
}

// Vector sources are counted apart from operand slots: opcodes 171, 153, 151 and 186 have 5, 10,
// 15 and 20 sources and give 1, 2, 3 and 4. Opcode 236 breaks that ratio, with six sources and a
// count of 3.
TEST_F(HwOperandValidatorTest, VectorSourceCounts) {
  struct Case {
    std::uint32_t opcode, count;
  } cases[] = {{150, 1}, {171, 1}, {153, 2}, {183, 2}, {151, 3}, {236, 3}, {186, 4}};
  for (const Case& c : cases) {
    // Every opcode is written with a single source, so the expected counts follow from the opcode
    // and not from the operands in the text.
    HwInstruction* inst = build(std::to_string(c.opcode) + " t1 = t2");
    EXPECT_EQ(getVectorSourceCount(state_, inst), c.count) << c.opcode;
  }
  // Opcode 6 is in parameter class 1, not in class 18 like the opcodes above, and asking for its
  // vector sources is an internal error, not a count of 0.
  EXPECT_BACKEND_INTERNAL_ERROR(getVectorSourceCount(state_, build("6 t1 = t2, t3")));
}

}  // namespace
}  // namespace vorna
