// The core descriptions and their queries, the state's set-up from the option words and
// the description, and its release.
#include <gtest/gtest.h>

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BackendSetUp.h"
#include "machine/BitMatrix.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramKindRecords.h"
#include "machine/SparseArray.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Checks what set-up derives from an option word and a ProgramDescription, and what release takes
// back. The first test needs no state: it looks up core and revision pairs and queries the row
// found. The others share a fixture that puts a stub in the callee registry and fills a
// description for core 7, revision 216. They then change some description words, call
// initBackendState and read the fields of state_. Where one test sets the state up again,
// releaseBackendState comes first.
TEST(CoreDescriptionTest, RevisionRowsAndQueries) {
  struct Case {
    std::uint32_t core, revision;
    std::int32_t row;  // -1: none
  };
  // Revision 0 still finds a row for core 7 (row 9), but not for core 8. An unlisted revision such
  // as 217 gives null rather than a near match.
  const Case cases[] = {{7, 216, 6}, {7, 0, 9}, {7, 122, 0}, {7, 303, 8}, {7, 217, -1}, {8, 216, -1}, {8, 0, -1}};
  for (const Case& c : cases) {
    const std::uint32_t pair[2] = {c.core, c.revision};
    const CoreRevisionDescriptor* found = findCoreRevision(pair);
    EXPECT_EQ(found, c.row < 0 ? nullptr : &CORE_REVISIONS[c.row]) << c.core << "/" << c.revision;
  }
  const std::uint32_t pair[2] = {7, 216};
  const CoreRevisionDescriptor* r = findCoreRevision(pair);
  EXPECT_STREQ(r->core->name, "SGX543");
  // The query results are added up, so one expectation covers four queries: 4 means that each
  // returned 1.
  EXPECT_EQ(testCoreFeatureBit0(r) + testCoreFeatureBit0B(r) + testCoreFeatureBit27(r) + testCoreFeatureBit31(r), 4u);
  EXPECT_EQ(testCoreFeatureBit1(r) + testCoreFeatureBit15(r) + testErrataBit22(r) + testErrataBit25(r), 0u);
  EXPECT_EQ(testCoreFeature1Bit0(r) + testCoreFeature1Bit27(r), 2u);
  // Packs four words into one decimal number: 8162003 reads back as 8, 16, 20 and 3, so a failure
  // shows which word differs.
  EXPECT_EQ(getCoreWord3(r) * 1000000 + getCoreWord4(r) * 10000 + getCoreWord8(r) * 100 + getCoreWord9(r), 8162003u);
  EXPECT_EQ(coreSupportsValue(r, 19) + coreSupportsValue(r, 34), 2u);
  EXPECT_EQ(coreSupportsValue(r, 20), 0u);
  // Errata bits that only the older revisions set.
  const std::uint32_t older[2] = {7, 1221};
  EXPECT_EQ(testErrataBit22(findCoreRevision(older)), 1u);
  const std::uint32_t older2[2] = {7, 2111};
  EXPECT_EQ(testErrataBit25(findCoreRevision(older2)), 1u);
  EXPECT_EQ(testErrataBit22(findCoreRevision(older2)), 0u);
}

// Stands in for the real callee during set-up. It leaves a function in the state, which lets a
// test see that set-up called it.
std::uint32_t makeUpdateProgram(BackendState* state) {
  state->secondaryUpdateFunction = createFunction(state, "SECONDARY UPDATE");
  return 0;
}

class BackendSetUpTest : public testing::BackendTest {
protected:
  // The registry outlives a single test, so it is copied before the stub goes in and TearDown can
  // put it back.
  void SetUp() override {
    BackendTest::SetUp();
    saved_ = backendCallees();
    installableBackendCallees().createSecondaryUpdateProgram = &makeUpdateProgram;
    description_ = ProgramDescription{};
    description_.words[ProgramDescription::CORE_ID_WORD] = 7;
    description_.words[ProgramDescription::CORE_REVISION_WORD] = 216;
    description_.words[ProgramDescription::LEVEL_WORD] = 0xFFFFFFFFu;
    // These three words get different values (4, 1, 2), so a mix-up between them would show in the
    // state.
    description_.words[ProgramDescription::WORD_45] = 4;
    description_.words[ProgramDescription::TUNING_WORD_B] = 1;
    description_.words[ProgramDescription::TUNING_WORD_C] = 2;
  }
  void TearDown() override {
    installableBackendCallees() = saved_;
    BackendTest::TearDown();
  }

  BackendCallees saved_{};
  ProgramDescription description_{};
};

TEST_F(BackendSetUpTest, TheCodeGeneratorsOptionWords) {
  // Two memory bindings that differ in their base register: 12 should become a hardware register
  // argument, while -1 should leave the argument without a register.
  description_.binding(3).storageClass = DescriptionBinding::STORAGE_MEMORY;
  description_.binding(3).baseRegister = 12;
  description_.binding(4).storageClass = DescriptionBinding::STORAGE_MEMORY;
  description_.binding(4).baseRegister = -1;
  // This option word has bits 3, 5, 8, 11, 14, 17, 18 and 30 set. Bits 2, 22 and 23, which the
  // next test turns on, are clear here.
  initBackendState(state_, 0x40064928u, 0, nullptr, &description_);
  EXPECT_EQ(state_->coreRevision, &CORE_REVISIONS[6]);
  EXPECT_EQ(state_->partitionRegisterCount, 4u);
  EXPECT_EQ(state_->partitionSize, 1024u);
  EXPECT_EQ(state_->internalRegisterCount, 12u);
  EXPECT_EQ(state_->coreUnitCount, 4u);
  EXPECT_EQ(state_->bindingCount, 20u);
  EXPECT_EQ(state_->bindingLimitA, 17u);
  EXPECT_EQ(state_->bindingLimitB, 16u);
  EXPECT_EQ(state_->maskOverlap, 0u);
  EXPECT_EQ(state_->optimizationLevel, 0xFFFFFFFFu);
  EXPECT_EQ(state_->registerBudget, 16u);
  EXPECT_EQ(state_->registerBaseOffset, 1u);  // feature bit 9 clear, option bit 23 clear
  EXPECT_EQ(state_->descriptionPairs, nullptr);
  EXPECT_EQ(state_->phaseSplitWord, -1);
  // Reads the three parameters as decimal digits: 4, 1 and 2 give 412.
  EXPECT_EQ(state_->descriptionParameterA * 100 + state_->descriptionParameterB * 10 + state_->descriptionParameterC,
            412u);
  const std::int32_t sections[8] = {0, 0, -1, -1, 0, -1, -1, 0};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(state_->sectionStart[i], sections[i]) << i;
  EXPECT_EQ(state_->bindings[3].registerArgument.registerType, static_cast<std::uint32_t>(REG_HARDWARE_3));
  EXPECT_EQ(state_->bindings[3].registerArgument.registerNumber, 12u);
  EXPECT_EQ(state_->bindings[4].registerArgument.registerType, static_cast<std::uint32_t>(REG_NONE));
  ASSERT_NE(state_->secondaryUpdateFunction, nullptr);
  // No program kind was set, so the zeroed description counts as a fragment program.
  ASSERT_NE(state_->programKindRecord, nullptr);  // a fragment program's record
  EXPECT_EQ(state_->programKindRecord[FRAGMENT_RECORD_SAMPLE_COUNT_WORD], 1u);
  EXPECT_EQ(state_->programKindRecord[0], 9u);
}

TEST_F(BackendSetUpTest, OptionBitsThatChangeTheState) {
  description_.words[ProgramDescription::PARTITION_MODE_WORD] = 2;
  description_.words[ProgramDescription::ENTRY_COUNT_WORD] = 3;
  description_.setProgramKind(PROGRAM_KIND_VERTEX);
  initBackendState(state_, (1u << 22) | (1u << 23), 0, nullptr, &description_);
  // With the partition mode word at 2 the size is 2 * 4 * 64 = 512, half the 1024 that the
  // previous test gets with that word at 0.
  EXPECT_EQ(state_->partitionSize, 2u * 4 * 64);
  EXPECT_EQ(state_->bindingCount, 1u);
  EXPECT_EQ(state_->bindingLimitA + state_->bindingLimitB, 0u);
  EXPECT_EQ(state_->optimizationLevel, 0xFFFFFFFFu);  // bit 17 clear: not from the description
  EXPECT_EQ(state_->registerBaseOffset, 0u);
  ASSERT_NE(state_->descriptionPairs, nullptr);
  EXPECT_EQ(vertexProgramRecord(state_)->markWord, -1);
  // The same state_ is set up again for each case below, so what this set-up allocated must go
  // first.
  releaseBackendState(state_);

  // Option bit 2 compares the input masks.
  struct Case {
    ProgramKind kind;
    std::uint32_t maskA[3], maskB[3];
    std::uint32_t overlap;
  };
  // Masks are compared word by word. In the first case 2 and 4 occur in both masks but in
  // different words, so nothing overlaps; in the second, 2 & 6 leaves a bit. The last two cases
  // have equal masks and differ in kind: a bit in the second word of mask B alone counts for a
  // fragment program, not for a vertex program.
  const Case cases[] = {{PROGRAM_KIND_VERTEX, {1, 2, 4}, {2, 4, 8}, 0},
                        {PROGRAM_KIND_VERTEX, {1, 2, 4}, {2, 6, 8}, 1},
                        {PROGRAM_KIND_FRAGMENT, {0, 0, 0}, {0, 0x10, 0}, 1},
                        {PROGRAM_KIND_VERTEX, {0, 0, 0}, {0, 0x10, 0}, 0}};
  for (const Case& c : cases) {
    description_.setProgramKind(c.kind);
    for (std::uint32_t i = 0; i < 3; ++i) {
      description_.words[ProgramDescription::INPUT_MASK_A_WORD + i] = c.maskA[i];
      description_.words[ProgramDescription::INPUT_MASK_B_WORD + i] = c.maskB[i];
    }
    initBackendState(state_, 1u << 2, 0, nullptr, &description_);
    EXPECT_EQ(state_->maskOverlap, c.overlap);
    releaseBackendState(state_);
  }
}

TEST_F(BackendSetUpTest, ReleaseLeavesNothingOfItsOwn) {
  // Two rows, matching the region count of 2 set below; the last entry, 6, is the one read back
  // through the state.
  const std::uint32_t table[2][2] = {{0, 1}, {5, 6}};
  description_.words[ProgramDescription::MEMORY_REGION_COUNT_WORD] = 2;
  description_.bufferTableEntries = table;
  description_.words[ProgramDescription::ENTRY_COUNT_WORD] = 40;
  initBackendState(state_, 0x40064928u, 0, nullptr, &description_);
  EXPECT_EQ(state_->bufferTable[1][1], 6u);
  // Adds blocks that set-up did not make: a function, an indexable array and a sparse array hung
  // on a binding. Release has to free these too for the arena count to reach 0.
  createFunction(state_, "main");
  createIndexableArray(state_, 4, 0, 0, 2);
  state_->bindings[0].arrayA = createSparseArray(state_, 48, 0, 4);
  setSparseArrayElement(state_, state_->bindings[0].arrayA, 100, 1);
  releaseBackendState(state_);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
  EXPECT_EQ(state_->firstFunction, nullptr);
  EXPECT_EQ(state_->programKindRecord, nullptr);

  // Revision 217 has no row for core 7, so set-up raises an internal error instead of going on
  // without a core description.
  description_.words[ProgramDescription::CORE_REVISION_WORD] = 217;
  EXPECT_BACKEND_INTERNAL_ERROR(initBackendState(state_, 0, 0, nullptr, &description_));
}

TEST_F(BackendSetUpTest, UninstalledOperationsFailLoud) {
  installableBackendCallees() = saved_;  // the registry as a fresh module has it
  // The failure is expected only while the registry holds a placeholder. If a real operation is
  // installed, this check is skipped.
  if (isBackendCalleePlaceholder(BackendCalleeId::createSecondaryUpdateProgram) != 0)
    EXPECT_BACKEND_INTERNAL_ERROR(initBackendState(state_, 0x40064928u, 0, nullptr, &description_));
  EXPECT_STREQ(getBackendCalleeOwner(BackendCalleeId::allocateRegisters), "W43");
  EXPECT_STREQ(getBackendCalleeName(BackendCalleeId::lowerTextureSamples), "lower texture samples");
}

}  // namespace
}  // namespace vorna
