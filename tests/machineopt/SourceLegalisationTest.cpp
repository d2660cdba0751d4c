// Source operand legalisation: exchanges, bank constants found by value, secondary
// registers, shared copies, unread sources and the slots that accept no temporary.
#include <gtest/gtest.h>

#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/passes/SourceLegalisation.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

constexpr const char* ONE = "#1065353216";  // 1.0
constexpr const char* ODD = "#1058157654";  // 0x3F123456, in no bank row

std::uint32_t oddValueInSecondaryRegister(BackendState*, std::uint32_t value, std::uint32_t* type, std::uint32_t* number) {
  if (value != 1058157654u) return 0;
  if (type) *type = 0;
  if (number) *number = 7;
  return 1;
}

// Only the binding's own temporary has a chain; it records the half format.
std::int32_t halfChainOfBinding(BackendState*, std::uint32_t type, std::uint32_t number) {
  return type == REG_TEMPORARY && number == 7 ? static_cast<std::int32_t>(FORMAT_HALF) : -1;
}

std::uint32_t readsNothing(BackendState*, const HwInstruction*, std::uint32_t) { return 0; }
std::uint32_t readsAll(BackendState*, const HwInstruction*, std::uint32_t) { return 0xF; }

class SourceLegalisationTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    state_->temporaryCount = 100;
    block = build.buildFunction("exit:")["exit"];
  }
  void put(const std::string& line) { appendInstruction(state_, block, build(line)); }
  std::string run(const SourceLegalisationServices* services = nullptr) {
    legaliseSourceOperands(state_, services);
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out += testing::dumpInstruction(inst) + "\n";
    return out;
  }
  testing::MachineBuilder build{nullptr};
  HwBlock* block = nullptr;
};

TEST_F(SourceLegalisationTest, AnImmediateOneBecomesTheBankRegisterHoldingOne) {
  // The vector core's paired bank holds 1.0 in the first half of row 2.
  put(std::string("8 t1 = t2, ") + ONE);
  EXPECT_EQ(run(), "8 t1 = t2, r6.4\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(SourceLegalisationTest, ASlotRefusingTheBankExchangesWithItsPartner) {
  put(std::string("6 t1 = ") + ONE + ", t2");
  EXPECT_EQ(run(), "6 t1 = t2, r6.4\n");
}

TEST_F(SourceLegalisationTest, AnEncodableImmediateIsExchangedIntoTheSlotThatTakesIt) {
  put("6 t1 = #5, t2");
  EXPECT_EQ(run(), "6 t1 = t2, #5\n");
}

TEST_F(SourceLegalisationTest, ThreeUsesOfOneConstantShareOneMove) {
  put(std::string("8 t1 = t2, ") + ODD);
  put("6 t3 = t1, t2");
  put(std::string("8 t4 = t3, ") + ODD);
  put(std::string("8 t5 = t4, ") + ODD);
  EXPECT_EQ(run(),
            "4 t100 = #1058157654\n"
            "8 t1 = t2, t100\n"
            "6 t3 = t1, t2\n"
            "8 t4 = t3, t100\n"
            "8 t5 = t4, t100\n");
  EXPECT_MACHINE_VALID(state_);
}

// The same literal bits read as a half are another value: each format gets its own copy,
// and a copy is shared only within its format.
TEST_F(SourceLegalisationTest, AConstantReadInTwoFormatsTakesACopyPerFormat) {
  put(std::string("8 t1 = t2, ") + ODD);
  put(std::string("8 t3:h = t4:h, ") + ODD + ":h");
  put(std::string("8 t5 = t1, ") + ODD);
  EXPECT_EQ(run(),
            "4 t100 = #1058157654\n"
            "8 t1 = t2, t100\n"
            "4 t101:h = #1058157654:h\n"
            "8 t3:h = t4:h, t101:h\n"
            "8 t5 = t1, t100\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(SourceLegalisationTest, ASmallImmediateIsCopiedByAPlainMove) {
  // Source 1 encodes 9 as it is; source 0 takes no immediate and its partner is one too.
  put("8 t1 = t2, #9");
  put("6 t3 = #9, #7");
  EXPECT_EQ(run(), "8 t1 = t2, #9\n1 t100 = #9\n6 t3 = t100, #7\n");
}

// The source reads the temporary the binding names (its effective type is the secondary
// bank), in the format that temporary's chain records.
TEST_F(SourceLegalisationTest, AConstantHeldByASecondaryRegisterIsReadFromIt) {
  put(std::string("8 t1 = t2, ") + ODD);
  const SourceLegalisationServices services{nullptr, oddValueInSecondaryRegister, nullptr, nullptr, nullptr};
  EXPECT_EQ(run(&services), "8 t1 = t2, t7\n");
}

// Only the temporary has a chain: looking one up for the secondary bank would stop the
// back end. Opcode 8 reads its sources as words whatever the chain records.
TEST_F(SourceLegalisationTest, TheBindingsOwnChainIsLookedUp) {
  put(std::string("8 t1 = t2, ") + ODD);
  const SourceLegalisationServices services{nullptr, oddValueInSecondaryRegister, halfChainOfBinding, nullptr,
                                            nullptr};
  EXPECT_EQ(run(&services), "8 t1 = t2, t7\n");
}

// t3 mirrors a uniform and t7 the constant: both read secondary registers.
std::uint32_t t3AndT7AreSecondary(BackendState*, const HwInstruction*, std::uint32_t type, std::uint32_t number) {
  return type == REG_TEMPORARY && (number == 3 || number == 7) ? REG_HARDWARE_3 : type;
}

// Source 0 of the integer multiply-add takes no secondary register, so the constant could
// only be read from one by exchanging it with source 1; that would move the uniform into
// slot 0, where it is as illegal. The constant is copied instead.
TEST_F(SourceLegalisationTest, NoExchangeMovesAnIllegalPartnerIntoSlotZero) {
  put(std::string("52 t1, r7.0 = ") + ODD + ", t3, t4, v");
  const SourceLegalisationServices services{t3AndT7AreSecondary, oddValueInSecondaryRegister, nullptr, nullptr,
                                            readsAll};
  EXPECT_EQ(run(&services), "4 t100 = #1058157654\n52 t1, r7.0 = t100, t3, t4, v\n");
}

TEST_F(SourceLegalisationTest, AVectorSourceRecordsItsNewFormatInTheParameterBlock) {
  // Arguments 5 to 9 are vector source 1; its format word is parameter word 13. Vector
  // sources take secondary registers only in the secondary program (type 2).
  state_->secondaryUpdateFunction = owningFunction(block);
  put(std::string("159 t1 = t2, v, v, v, v, ").append(ODD).append(":h, v, v, v, v"));
  const SourceLegalisationServices services{nullptr, oddValueInSecondaryRegister, nullptr, nullptr, readsAll};
  EXPECT_EQ(run(&services), "159 t1 = t2, v, v, v, v, t7:h, v, v, v, v\n");
  EXPECT_EQ(paramWords(block->firstInstruction)[13], FORMAT_HALF);
}

TEST_F(SourceLegalisationTest, AnUnreadSourceBecomesAFreshTemporary) {
  put(std::string("8 t1 = t2, ") + ODD);
  const SourceLegalisationServices services{nullptr, nullptr, nullptr, nullptr, readsNothing};
  EXPECT_EQ(run(&services), "8 t1 = t2, t100\n");
}

// Source 0 of a three-source blend reads no immediate. Factors that let it trade places
// with source 1 (words 0-3 (4, 0, 0, 1): source 1 times source 0, plus source 2) move it
// there; other factors keep it, and it is copied.
TEST_F(SourceLegalisationTest, AThreeSourceBlendExchangesItsFirstSourceWhenItsFactorsAllow) {
  struct Case {
    std::uint32_t words[13];
    const char* after;
    std::uint32_t word0;
  } cases[] = {
      {{4, 0, 0, 1, 0, 18, 222, 7, 0, 0, 1, 0, 18}, "121 t1 = t2, #5, t3\n", 4},
      {{0, 4, 1, 0, 0, 18, 222, 0, 7, 1, 0, 0, 18}, "1 t100 = #5\n121 t1 = t100, t2, t3\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    while (block->firstInstruction) removeInstruction(state_, block, block->firstInstruction);
    put("121 t1 = #5, t2, t3");
    for (std::uint32_t w = 0; w < 13; ++w) paramWords(block->lastInstruction)[w] = c.words[w];
    EXPECT_EQ(run(), c.after);
    EXPECT_EQ(paramWords(block->lastInstruction)[0], c.word0);
  }
}

TEST_F(SourceLegalisationTest, LegalSourcesAreLeftAlone) {
  put("8 t1 = t2, t3");
  put("6 t4 = t1, r6.4");
  EXPECT_EQ(run(), "8 t1 = t2, t3\n6 t4 = t1, r6.4\n");
}

TEST_F(SourceLegalisationTest, ASlotWithoutTemporariesStopsTheBackEnd) {
  // Source 1 of opcode 33 takes only immediates.
  put("33 t1 = t2, t3, #0, #0, t4");
  EXPECT_BACKEND_INTERNAL_ERROR(run());
}

}  // namespace
}  // namespace vorna
