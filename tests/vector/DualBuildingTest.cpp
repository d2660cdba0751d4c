// The dual instruction building blocks: the pattern tables, every row applied and
// evaluated, the slot rules, the row matcher and the match record against a group's dual.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "machine/AllocatorServices.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/ScalarCoreFixture.h"
#include "support/Checksum.h"
#include "vector/DualEvaluation.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

// Writes every template and every table row as plain text, one line each, so that a single
// checksum covers the lot. The field order and the separators are part of the checksum's input, so
// changing this format changes the expected value even if the tables stay the same.
std::string tableText() {
  std::string text;
  for (const DualParameterTemplate& t : DUAL_TEMPLATES) {
    text += "template " + std::to_string(t.number) + ":";
    for (std::uint32_t w : t.words) text += " " + std::to_string(w);
    text += "\n";
  }
  for (const DualPatternTable& table : DUAL_PATTERN_TABLES) {
    text += std::string(table.name) + " " + std::to_string(table.firstOpcode) + " " +
            std::to_string(table.secondOpcode) + "\n";
    for (std::uint32_t r = 0; r < table.rowCount; ++r) {
      const DualPattern& row = table.rows[r];
      text += std::string(row.equality) + "|" + row.sourceMap + "|" + row.result1Letters + "|" + row.result2Letters +
              "|" + std::to_string(row.parameterTemplate->number) + " " + std::to_string(row.destinationOrder) + " " +
              std::to_string(row.oneResultForm) + " " + std::to_string(row.chained) + "\n";
    }
  }
  return text;
}

TEST(DualPatternTablesTest, ShapeAndChecksum) {
  // Each entry holds a table's first opcode, second opcode and row count, in table order.
  const std::uint32_t expectedRows[DUAL_PATTERN_TABLE_COUNT][3] = {{9, 9, 18}, {9, 8, 20}, {11, 6, 2}, {6, 6, 12},
                                                                  {8, 8, 14}, {9, 6, 4},  {6, 8, 6}};
  for (std::uint32_t i = 0; i < DUAL_PATTERN_TABLE_COUNT; ++i) {
    const DualPatternTable& table = DUAL_PATTERN_TABLES[i];
    EXPECT_EQ(table.firstOpcode, expectedRows[i][0]) << table.name;
    EXPECT_EQ(table.secondOpcode, expectedRows[i][1]) << table.name;
    EXPECT_EQ(table.rowCount, expectedRows[i][2]) << table.name;
    // Comparing addresses also shows that no earlier table with the same pair of opcodes hides
    // this one from the lookup.
    EXPECT_EQ(findDualPatternTable(table.firstOpcode, table.secondOpcode), &table);
    for (std::uint32_t r = 0; r < table.rowCount; ++r) {
      const DualPattern& row = table.rows[r];
      EXPECT_EQ(std::strlen(row.sourceMap), 3u) << table.name << " " << r;
      // A to C name the sources of the first instruction and E to G those of the second. D is left
      // out, so an offset within either group is the source index. The three characters fill slots
      // 0 to 2.
      EXPECT_EQ(std::strspn(row.sourceMap, "ABCEFG_1"), 3u) << table.name << " " << r;
      // A row is chained exactly when it expects a source to read one of the previous dual's
      // results.
      EXPECT_EQ(row.chained, (*row.result1Letters || *row.result2Letters) ? 1u : 0u) << table.name << " " << r;
    }
  }
  // The order of the opcodes matters: a table exists for 9 then 8, but 8 then 9 finds none, so a
  // caller has to try both orders itself.
  EXPECT_EQ(findDualPatternTable(8, 9), nullptr);
  for (std::uint32_t t = 0; t < DUAL_TEMPLATE_COUNT; ++t) EXPECT_EQ(DUAL_TEMPLATES[t].number, t + 1);
  const std::string text = tableText();
  // On a mismatch the whole text is printed, so a changed row can be found by comparing it with
  // the earlier text. A deliberate change to a table needs a new checksum.
  EXPECT_EQ(fletcher32Update(text.data(), static_cast<std::uint32_t>(text.size()), 0xFFFFFFFFu), 0xE2C743E4u) << text;
}

class DualBuildingTest : public testing::ScalarCoreTest {
protected:
  // Makes the dual from the dependency nodes of both instructions, so buildGraph must have run
  // first. The new node's number is dropped, and no instruction is named for the dual to go in
  // front of.
  HwInstruction* pairedDual(HwInstruction* first, HwInstruction* second) {
    std::uint32_t node = 0;
    return createDualInstruction(state_, block_, first->dependencyNode, second->dependencyNode, &node, nullptr);
  }
};

// Every row, given a pair that satisfies it, is accepted, builds a dual whose unit
// configuration is valid, and computes both instructions' results.
TEST_F(DualBuildingTest, EveryRowBuildsADualThatComputesThePair) {
  useSecondaryRegisters(16);
  // These two temporaries play the results of the group's previous dual, for the sources that a
  // row's result letters name.
  const std::uint32_t result1 = 30, result2 = 31;
  for (const DualPatternTable& table : DUAL_PATTERN_TABLES) {
    for (std::uint32_t r = 0; r < table.rowCount; ++r) {
      const DualPattern& row = table.rows[r];
      SCOPED_TRACE(std::string(table.name) + " row " + std::to_string(r + 1));
      auto line = [](std::uint32_t opcode, std::uint32_t destination, std::uint32_t firstSource) {
        std::string text = std::to_string(opcode) + " t" + std::to_string(destination) + " = t" +
                           std::to_string(firstSource) + ", t" + std::to_string(firstSource + 1);
        // Opcodes 9 and 11 take three sources, the others used here two. The first instruction
        // thus starts at t1 and the second at t4 without sharing a register, until the row's
        // equalities ask for it.
        if (opcode == 9 || opcode == 11) text += ", t" + std::to_string(firstSource + 2);
        return text;
      };
      HwInstruction* first = place(line(table.firstOpcode, 20, 1).c_str());
      HwInstruction* second = place(line(table.secondOpcode, 21, 4).c_str());
      // Turns a pattern letter into an instruction and a source index: B is source 1 of the first
      // instruction, G is source 2 of the second.
      auto letterSource = [&](char letter) -> std::pair<HwInstruction*, std::uint32_t> {
        return letter <= 'C' ? std::pair{first, static_cast<std::uint32_t>(letter - 'A')}
                             : std::pair{second, static_cast<std::uint32_t>(letter - 'E')};
      };
      // An equality string is a run of letter pairs. AE copies source 0 of the first instruction
      // over source 0 of the second, which makes the pair meet the row's condition.
      for (const char* p = row.equality; *p; p += 2) {
        auto [a, i] = letterSource(p[0]);
        auto [b, j] = letterSource(p[1]);
        setSourceArgument(state_, b, j, &a->sources[i]);
      }
      // The record is filled by hand because there is no pairing group here to derive it from.
      PairMatchRecord record{};
      const char* letters[2] = {row.result1Letters, row.result2Letters};
      for (std::uint32_t h = 0; h < 2; ++h) {
        for (const char* p = letters[h]; *p; ++p) {
          const bool minus = *p == '-';
          if (minus) ++p;
          auto [inst, i] = letterSource(*p);
          setSourceRegister(state_, inst, i, REG_TEMPORARY, h == 0 ? result1 : result2, FORMAT_WORD);
          if (minus) toggleSourceNegate(state_, inst, i);
          // The mask index is 4 for the second instruction, plus 2 for a negated read, plus 1 for
          // result 2; the bit is the source index. A letter -F for result 2 therefore sets bit 1,
          // value 2, in masks[7].
          record.masks[(inst == first ? 0 : 4) + (minus ? 2 : 0) + h] |= 1u << i;
        }
      }
      testing::DualValues values;
      // t1 to t6 get the distinct values 7, 11, 15, 19, 23 and 27, so that a source placed in the
      // wrong slot tends to change a result.
      for (std::uint32_t t = 1; t <= 6; ++t) values.temporaries[t] = 3 + 4 * t;
      // The separate instructions read the earlier results from t30 and t31 and the dual reads
      // them from the internal registers. Both must hold the same values for the comparison to
      // mean anything.
      values.temporaries[result1] = values.internal[0];
      values.temporaries[result2] = values.internal[1];
      // No expected value is computed for opcode 11, so in those rows just the second
      // instruction's result is compared.
      const bool evaluated = table.firstOpcode != 11;
      // The expected values must be taken before the dual is filled: moving a source into a slot
      // leaves the instruction's own operand empty.
      const double expectedFirst = evaluated ? values.operation(state_, first) : 0;
      const double expectedSecond = values.operation(state_, second);

      buildGraph();
      attachPairingInfo(state_, first);
      attachPairingInfo(state_, second);
      // Without a dual the matcher just tests the row. The second call, given the dual, runs the
      // same checks and fills in its slots, units and destinations.
      ASSERT_TRUE(matchDualPattern(state_, &row, first, second, &record, false, nullptr));
      HwInstruction* dual = pairedDual(first, second);
      ASSERT_TRUE(matchDualPattern(state_, &row, first, second, &record, false, dual));
      // The unit configuration is brought up to date after the row is applied and before the dual
      // is evaluated.
      recomputeDualUnitFlags(state_, dual);

      // The result-letter sources read the group dual's results through the internal registers.
      std::map<std::uint32_t, double> results;
      // Results are stored by destination register, not by slot, because a row may swap the order
      // of the destinations. The two forms also use different slots: results 1 and 2 in one, the
      // single result and result 1 in the other.
      if (row.oneResultForm == 0) {
        results[dual->destinations[DUAL_RESULT1].registerNumber] = values.dual(state_, dual, DUAL_RESULT1);
        results[dual->destinations[DUAL_RESULT2].registerNumber] = values.dual(state_, dual, DUAL_RESULT2);
        EXPECT_EQ(dual->destinations[DUAL_INTERNAL0_WRITE].registerType, REG_BLOCK_LOCAL);
      } else {
        results[dual->destinations[DUAL_SINGLE_RESULT].registerNumber] = values.dual(state_, dual, DUAL_SINGLE_RESULT);
        results[dual->destinations[DUAL_RESULT1].registerNumber] = values.dual(state_, dual, DUAL_RESULT1);
        EXPECT_EQ(dual->destinations[DUAL_INTERNAL1_WRITE].registerType, REG_NO_CHANNELS);
      }
      // Fewer than two entries would mean that both results went to the same register and one of
      // them was lost.
      ASSERT_EQ(results.size(), 2u) << dumpInstruction(dual, true);
      if (evaluated) {
        EXPECT_EQ(results[20], expectedFirst) << dumpInstruction(dual, true);
      }
      EXPECT_EQ(results[21], expectedSecond) << dumpInstruction(dual, true);
      EXPECT_EQ(dual->destinations[DUAL_SINGLE_RESULT].registerType == REG_NO_CHANNELS, row.oneResultForm == 0);

      // The graph refers to the block's instructions, so it is released before they are removed.
      // The next row then starts from an empty block.
      releaseBlockDependencyGraph(state_, block_);
      removeAllInstructions(state_, block_);
    }
  }
}

TEST_F(DualBuildingTest, SlotsTakeTheOperandBanksTheyEncode) {
  struct Case {
    const char* operand;
    const char* accepted;  // per slot 0, 1, 2
  };
  // Each string has one digit per slot: 011 means that slot 0 refuses the operand while slots 1
  // and 2 take it. The relative operands, such as t5[r4.0], fit none, although t5 alone fits all
  // three.
  const Case cases[] = {
      {"t5", "111"},      {"r2.3", "111"},   {"r7.0", "111"},    {"r1.4", "011"},     {"r3.4", "011"},
      {"r5.4", "000"},    {"t5[r4.0]", "000"}, {"r7.1[r4.0]", "000"}, {"t9:h", "011"}, {"#3", "011"},
      {"r6.52", "011"},
  };
  useSecondaryRegisters(16);
  for (const Case& c : cases) {
    HwInstruction* inst = place((std::string("6 t20 = ") + c.operand + ", t1").c_str());
    std::string accepted;
    for (std::uint32_t slot = 0; slot < 3; ++slot)
      accepted += canPlaceDualSource(state_, block_, slot, inst, 0) ? "1" : "0";
    EXPECT_EQ(accepted, c.accepted) << c.operand;
  }
}

TEST_F(DualBuildingTest, ConstantsNeedRoomForSecondaryRegistersUnlessSlot2TakesThem) {
  // The limit is 16 registers with 10 in use. The checks below sit on the boundary: with six left
  // a constant is accepted, with five it is refused.
  useSecondaryRegisters(16, 10);  // room for six more
  HwInstruction* inst = place("11 t20 = #126, #127, r6.52");
  // The slot comes before the source index in the call, so this asks whether slot 1 can take r6.52
  // and the next line whether slot 2 can take #127.
  EXPECT_TRUE(canPlaceDualSource(state_, block_, 1, inst, 2));
  EXPECT_TRUE(canPlaceDualSource(state_, block_, 2, inst, 1));
  state_->secondaryRegistersUsed = 11;  // five left
  for (std::uint32_t source = 0; source < 3; ++source) {
    EXPECT_FALSE(canPlaceDualSource(state_, block_, 1, inst, source)) << source;
    EXPECT_FALSE(canPlaceDualSource(state_, block_, 2, inst, source)) << source;
  }
  // The second slot layout encodes small immediates and hardware constants in slot 2.
  useSecondSlotLayout(true);
  EXPECT_TRUE(canPlaceDualSource(state_, block_, 2, inst, 0));
  // Of the two immediates slot 2 encodes #126 but not #127, so the larger one still needs
  // secondary registers, and too few are left. Slot 1 gains nothing from this layout, as the last
  // check shows.
  EXPECT_FALSE(canPlaceDualSource(state_, block_, 2, inst, 1));
  EXPECT_TRUE(canPlaceDualSource(state_, block_, 2, inst, 2));
  EXPECT_FALSE(canPlaceDualSource(state_, block_, 1, inst, 0));
}

// Treats the temporaries below t20 as bound to the secondary bank. Of the operands tested below,
// t5 is bound and t25 is not.
std::uint32_t boundBelow20(BackendState*, const HwArgument* argument) {
  return argument->registerType == REG_TEMPORARY && argument->registerNumber < 20 ? 1 : 0;
}

TEST_F(DualBuildingTest, SecondaryBoundOperandsCountAsTheirBank) {
  // The state keeps a pointer to this table, so it is static rather than a temporary. The services
  // that are not set stay null.
  static const AllocatorServices services = [] {
    AllocatorServices s{};
    s.isSecondaryBoundOperand = boundBelow20;
    return s;
  }();
  state_->allocatorServices = &services;
  HwInstruction* inst = place("6 t30 = t5, t25");
  // Outside the secondary update program a bound operand is a bank that slot 0 cannot read.
  EXPECT_FALSE(canPlaceDualSource(state_, block_, 0, inst, 0));
  EXPECT_TRUE(canPlaceDualSource(state_, block_, 1, inst, 0));
  EXPECT_TRUE(canPlaceDualSource(state_, block_, 0, inst, 1));
  // Once the block's own function is the secondary update program, the same bound operand t5
  // becomes acceptable in slot 0.
  state_->secondaryUpdateFunction = owningFunction(block_);
  EXPECT_TRUE(canPlaceDualSource(state_, block_, 0, inst, 0));
}

TEST_F(DualBuildingTest, SlotCopiesCarryModifiersAndMarkHalfOperands) {
  HwInstruction* inst = place("6 t20 = t5:h, t6");
  toggleSourceNegate(state_, inst, 0);
  setSourceAbsolute(state_, inst, 1, 1);
  HwInstruction* dual = place("26 t1, _, _, _, _ = v, v, v, v, v");
  copySourceToDualSlot(state_, dual, 2, inst, 0);
  // The flag is checked right after the half operand is copied, so that the copy of the full-width
  // t6 cannot be what set it.
  EXPECT_NE(state_->flags & STATE_HALF_IN_DUAL_SLOT, 0u);
  copySourceToDualSlot(state_, dual, 0, inst, 1);
  // The slots are filled independently of the source order: source 0 goes to slot 2 and source 1
  // to slot 0. Words 23 and 28 carry the two modifiers over to the dual.
  EXPECT_EQ(dumpInstruction(dual, true), "26 t1, _, _, _, _ = t6, v, t5:h, v, v {w23=1 w28=1}");
  // The copy moves the operand: afterwards the source instruction no longer has it, so a source
  // can be placed once.
  EXPECT_EQ(inst->sources[0].registerType, REG_NONE);
  // With the arguments exchanged the target is not a dual, which is treated as an internal error
  // and not as a refusal.
  EXPECT_BACKEND_INTERNAL_ERROR(copySourceToDualSlot(state_, inst, 0, dual, 0));
}

TEST_F(DualBuildingTest, ResultUnitsSetTheInternalRegisterWrites) {
  HwInstruction* dual = place("26 t1, t2, t3, _, _ = v, v, v, v, v");
  setDualResultUnits(state_, dual, DUAL_UNIT_ADD2, DUAL_UNIT_MUL5);
  EXPECT_EQ(dumpInstruction(dual, true), "26 t1, t2, t3, r7.0, r7.1 = v, v, v, v, v {w1=2 w2=5 w20=1 w21=1}");
  setDualResultUnits(state_, dual, DUAL_UNIT_MUL4, DUAL_NONE);
  // Setting the units again replaces the earlier choice completely. With no second unit, r7.1 and
  // word 21 from the first call are gone, and word 2 holds 10 for none.
  EXPECT_EQ(dumpInstruction(dual, true), "26 t1, t2, t3, r7.0, _ = v, v, v, v, v {w1=4 w2=10 w20=1}");
}

TEST_F(DualBuildingTest, NewDualTakesOverBothDependencyNodes) {
  HwInstruction* producer = place("8 t10 = t1, t2");
  HwInstruction* a = place("8 t11 = t10, t3");
  HwInstruction* b = place("6 t12 = t4, t5");
  HwInstruction* reader = place("6 t13 = t11, t12");
  DependencyGraph* graph = buildGraph();
  std::uint32_t node = 0;
  // The dual goes in front of the reader, which uses both results, and after the producer that one
  // of the pair depends on.
  HwInstruction* dual = createDualInstruction(state_, block_, a->dependencyNode, b->dependencyNode, &node, reader);
  EXPECT_EQ(dual->blockNext, reader);
  EXPECT_EQ(static_cast<std::uint32_t>(dual->dependencyNode), node);
  EXPECT_EQ(pairingInfoOf(dual)->group, NO_PAIRING_GROUP);
  // The edge from the producer came with a, and the edge to the reader from both. Losing either
  // would let a scheduler move the dual across an instruction it must stay behind or ahead of.
  EXPECT_EQ(dependsOn(graph, node, nodeOf(producer), 1), 1u);
  EXPECT_EQ(dependsOn(graph, nodeOf(reader), node, 0), 1u);
  EXPECT_EQ(getDependencyNodeInstruction(graph, nodeOf(a)), nullptr);
  EXPECT_EQ(getDependencyNodeInstruction(graph, nodeOf(b)), nullptr);
  releaseBlockDependencyGraph(state_, block_);
  // With the graph released the call is an internal error, even though -1 names no node to take
  // over. While a graph exists, -1 for both is accepted, as the row conditions test below relies
  // on.
  EXPECT_BACKEND_INTERNAL_ERROR(createDualInstruction(state_, block_, -1, -1, &node, nullptr));
}

TEST_F(DualBuildingTest, ResultLettersReadTheRecordMasks) {
  PairMatchRecord record{};
  record.masks[SECOND_READS_RESULT2] = 4;          // G reads result 2
  record.masks[FIRST_READS_RESULT2_NEGATED] = 2;   // B reads result 2 negated
  // The start value 7 is neither of the two possible answers, so the check after the first call
  // shows that a plain letter leaves the negation untouched.
  std::uint32_t negation = 7;
  EXPECT_TRUE(patternLetterReadsResult(state_, 'G', &record, 1, false, false, &negation));
  EXPECT_EQ(negation, 7u);
  // The mask is for result 2, index 1, so the same source does not count as a read of result 1.
  EXPECT_FALSE(patternLetterReadsResult(state_, 'G', &record, 0, false, false, &negation));
  // A reversed row names the first instruction with E to G.
  EXPECT_TRUE(patternLetterReadsResult(state_, 'C', &record, 1, false, true, &negation));
  EXPECT_FALSE(patternLetterReadsResult(state_, 'G', &record, 1, false, true, &negation));
  // In a reversed row F stands for source 1 of the first instruction, the one that reads result 2
  // negated, so the answer carries negation 1.
  EXPECT_TRUE(patternLetterReadsResult(state_, 'F', &record, 1, true, true, &negation));
  EXPECT_EQ(negation, 1u);
  // A negated letter takes a plain read too, and says so.
  EXPECT_TRUE(patternLetterReadsResult(state_, 'G', &record, 1, true, false, &negation));
  EXPECT_EQ(negation, 0u);
  EXPECT_FALSE(patternLetterReadsResult(state_, 'A', &record, 1, true, false, &negation));
  EXPECT_BACKEND_INTERNAL_ERROR(patternLetterReadsResult(state_, 'D', &record, 0, false, false, &negation));
}

TEST_F(DualBuildingTest, RowConditionsRefuseInTestModeAndBreakInApplyMode) {
  useSecondaryRegisters(16);
  const DualPatternTable* sums = findDualPatternTable(6, 6);
  // Both sums start with t1, so A equals E, while F is t3 and differs from A.
  HwInstruction* first = place("6 t20 = t1, t2");
  HwInstruction* second = place("6 t21 = t1, t3");
  buildGraph();
  // Sum row 1 wants A = E; row 2 wants A = F.
  EXPECT_TRUE(matchDualPattern(state_, &sums->rows[0], first, second, nullptr, false, nullptr));
  EXPECT_FALSE(matchDualPattern(state_, &sums->rows[1], first, second, nullptr, false, nullptr));
  // Negation is part of a plain equality: t1 and -t1 no longer match, so the row accepted above is
  // now refused.
  toggleSourceNegate(state_, second, 0);
  EXPECT_FALSE(matchDualPattern(state_, &sums->rows[0], first, second, nullptr, false, nullptr));
  // A chained row without a record finds no result reads.
  EXPECT_FALSE(matchDualPattern(state_, &sums->rows[4], first, second, nullptr, false, nullptr));
  // "-AE" compares ignoring negation and records the difference for unit 2.
  const DualPattern negated = {"-AE", "ABF", "", "", &DUAL_TEMPLATES[10], 0, 0, 0};
  ASSERT_TRUE(matchDualPattern(state_, &negated, first, second, nullptr, false, nullptr));
  std::uint32_t node = 0;
  // No dependency nodes are handed over, so the two sums remain in place and can be matched again.
  HwInstruction* dual = createDualInstruction(state_, block_, -1, -1, &node, nullptr);
  // Test mode answers false for a failed condition, but with a dual given it is an internal error.
  // A caller must therefore test the row before applying it.
  EXPECT_BACKEND_INTERNAL_ERROR(matchDualPattern(state_, &sums->rows[0], first, second, nullptr, false, dual));
  ASSERT_TRUE(matchDualPattern(state_, &negated, first, second, nullptr, false, dual));
  // The source map ABF puts t1, t2 and t3 into slots 0 to 2. One t1 serves both sums, and the sign
  // that differs in the second is set in the dual's words instead of in the operand.
  EXPECT_EQ(dumpInstruction(dual, true),
            "26 _, t20, t21, r7.0, r7.1 = t1, t2, t3, -, - {w1=2 w2=3 w3=6 w4=7 w5=8 w6=6 w11=1 w13=1 w20=1 w21=1}");
  const DualPattern badMap = {"", "XAB", "", "", &DUAL_TEMPLATES[10], 0, 0, 0};
  // A letter outside the pattern alphabet is a mistake in the table, so it raises an internal
  // error even in test mode. The same goes for D in an equality.
  EXPECT_BACKEND_INTERNAL_ERROR(matchDualPattern(state_, &badMap, first, second, nullptr, false, nullptr));
  const DualPattern badEquality = {"AD", "ABF", "", "", &DUAL_TEMPLATES[10], 0, 0, 0};
  EXPECT_BACKEND_INTERNAL_ERROR(matchDualPattern(state_, &badEquality, first, second, nullptr, false, nullptr));
}

// A group's last dual D writes t30 (result 1) and t31 (result 2).
class PairMatchRecordTest : public testing::ScalarCoreTest {
protected:
  void placeDual() { d = place("26 _, t30, t31, _, _ = t1, t2, t3, v, v"); }
  // Makes a group whose one member is the dual. It must be called after all instructions are
  // placed, because the graph and the pairing records are built from the block as it stands.
  void group(std::uint32_t kind = CHAIN_GROUP) {
    graph = buildGraph();
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) attachPairingInfo(state_, inst);
    initPairingContext(state_, block_, &context);
    g = createPairingGroup(state_, &context, kind);
    addPairingGroupMember(state_, &context, g, d);
    pairingInfoOf(d)->group = static_cast<std::int32_t>(g);
  }
  bool build(HwInstruction* x, HwInstruction* y) {
    return buildPairMatchRecord(state_, &context, g, nodeOf(x), x, nodeOf(y), y, &record, &dualNode);
  }
  // Lists the eight masks in index order: the first instruction's reads of results 1 and 2, its
  // negated reads of them, then the same four for the second.
  std::string masks() const {
    std::string out;
    for (std::uint32_t m : record.masks) out += std::to_string(m) + " ";
    return out;
  }

  HwInstruction* d = nullptr;
  DependencyGraph* graph = nullptr;
  PairingContext context{};
  std::uint32_t g = 0;
  PairMatchRecord record{};
  std::int32_t dualNode = 0;
};

TEST_F(PairMatchRecordTest, MasksNameTheSourcesThatReadTheResults) {
  placeDual();
  HwInstruction* x = place("9 t20 = t30, t4, t31");
  HwInstruction* y = place("8 t21 = t31, t30");
  group();
  toggleSourceNegate(state_, x, 2);
  setSourceAbsolute(state_, y, 1, 1);  // an absolute read is an ordinary operand
  ASSERT_TRUE(build(x, y));
  // x reads t30 as source 0, giving 1 in masks[0], and t31 negated as source 2, giving 4 in
  // masks[3]. y reads t31 as source 0, giving 1 in masks[5]; its absolute read of t30 leaves no
  // bit.
  EXPECT_EQ(masks(), "1 0 0 4 0 1 0 0 ");
  EXPECT_EQ(dualNode, d->dependencyNode);
}

TEST_F(PairMatchRecordTest, RefusedPairs) {
  struct Case {
    const char* name;
    const char* x;
    const char* y;
    const char* between;  // placed between D and the pair, or null
  };
  // In the second row x writes t1, which the dual reads, so x must follow the dual without using a
  // result. In the third, t4 to t7 are four other operands for the dual's three slots. In the
  // last, x reads the t30 written in between, not the dual's.
  const Case cases[] = {
      {"neither follows the dual directly", "8 t20 = t4, t5", "8 t21 = t5, t6", nullptr},
      {"no source reads a result", "8 t1 = t4, t5", "8 t21 = t5, t6", nullptr},
      {"four free operands", "9 t20 = t30, t4, t5", "9 t21 = t6, t7, t31", nullptr},
      {"a result rewritten in between", "8 t20 = t30, t4", "8 t21 = t31, t6", "6 t30 = t7, t8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAllInstructions(state_, block_);
    placeDual();
    if (c.between) place(c.between);
    HwInstruction* x = place(c.x);
    HwInstruction* y = place(c.y);
    // Grouping comes last, so that the graph also covers the instruction placed in between and its
    // write of t30.
    group();
    EXPECT_FALSE(build(x, y));
    // A refusal also resets the node number to -1, so a caller cannot go on with the node from an
    // earlier match.
    EXPECT_EQ(dualNode, -1);
    // The context and the graph are released before the next row removes the instructions they
    // refer to.
    releasePairingContext(state_, &context);
    releaseBlockDependencyGraph(state_, block_);
  }
}

TEST_F(PairMatchRecordTest, APairWritingAResultHidesItFromTheSecond) {
  placeDual();
  HwInstruction* y = place("8 t21 = t30, t31");
  HwInstruction* x = place("8 t30 = t30, t4");
  group();
  // x is passed as the first of the pair although it stands later in the block. It reads the
  // dual's t30 and then overwrites it, so y's read of t30 is not recorded and y keeps the bit for
  // t31 alone, value 2 in masks[5].
  ASSERT_TRUE(build(x, y));
  EXPECT_EQ(masks(), "1 0 0 0 0 2 0 0 ");
}

TEST_F(PairMatchRecordTest, OnlyAChainGroupEndingInADualServes) {
  placeDual();
  HwInstruction* x = place("8 t20 = t30, t4");
  HwInstruction* y = place("8 t21 = t5, t6");
  group(LIVE_RANGE_GROUP);
  EXPECT_FALSE(build(x, y));
  // Changing the kind to a chain group removes that reason to refuse, so the next refusal comes
  // from passing the dual as its own partner.
  context.groups[g].kind = CHAIN_GROUP;
  EXPECT_FALSE(build(d, y));  // the dual itself is no partner
  // A chain group whose last member is not a dual breaks what the function expects of its caller,
  // so it raises an internal error instead of returning false.
  context.groups[g].lastMember = x;
  EXPECT_BACKEND_INTERNAL_ERROR(build(y, x));
}

}  // namespace
}  // namespace vorna
