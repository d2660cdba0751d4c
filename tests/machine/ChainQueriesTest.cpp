// Chain queries: definitions, sole and last uses, read-mask unions, block locality and the
// merged walks over several chains.
#include <gtest/gtest.h>

#include <string>

#include "ChainFixture.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/ChainQueries.h"
#include "machine/HwParamClasses.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"

namespace vorna {
namespace {

using testing::numbered;

// Checks chain queries on short programs whose answers can be worked out by hand. Building and
// appending an instruction brings its operands into the register chains, and a query is then asked
// about a chain, an entry or a source slot. Each query sees just what has been placed so far, so
// several tests ask, place one more instruction and ask again to watch the answer change. The
// returned instruction pointers and ids serve as expected values, and the last two tests set
// parameter words by hand to steer how an entry's access is classified.
class ChainQueriesTest : public testing::OneBlockChainTest {
protected:
  RegisterInfo* info(std::uint32_t type, std::uint32_t number) { return getRegisterInfo(state_, type, number); }
};

TEST_F(ChainQueriesTest, DefinitionsAndSoleUses) {
  HwInstruction* define = place("6 t2, t1 = t5, t6");
  HwInstruction* read = place("5 t3 = t9, t1");
  // Starts at a value that is no valid slot here, so the check for 1 passes only if the query
  // wrote it. The expected 1 is t1's place in the destination list "t2, t1".
  std::uint32_t index = 9;
  EXPECT_EQ(findDefiningInstruction(state_, REG_TEMPORARY, 1, &index), define);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(getSourceDefinition(state_, read, 1, &index), define);
  EXPECT_EQ(getSourceDefinition(state_, read, 0, &index), nullptr);  // t9 has no definition

  void* owner = nullptr;
  std::uint32_t kind = 0;
  // The chain also holds the definition, which does not count as a use, so one reader is enough
  // for a sole use.
  ASSERT_EQ(getSoleUse(state_, info(REG_TEMPORARY, 1), &owner, &kind, &index), 1u);
  EXPECT_EQ(owner, read);
  EXPECT_EQ(kind, static_cast<std::uint32_t>(ENTRY_SOURCE));
  EXPECT_EQ(soleUseSourceIndex(state_, read, &read->sources[1]), 1);
  EXPECT_EQ(isSoleUseBySource(state_, read, 1, &read->sources[1]), 1u);
  EXPECT_EQ(isLastUseOfSource(state_, read, 1), 1u);
  // A second reader ends both properties for the first one: t1 no longer has a sole use, and its
  // last use moves to this instruction.
  place("2 t4 = t1");
  EXPECT_EQ(getSoleUse(state_, info(REG_TEMPORARY, 1), &owner, &kind, &index), 0u);
  EXPECT_EQ(isLastUseOfSource(state_, read, 1), 0u);
  EXPECT_EQ(findLastInstructionUse(state_, REG_TEMPORARY, 1), block_->lastInstruction);

  // A predicate read only by the predicate slot of an instruction.
  place("2 p1 = #1");
  HwInstruction* guarded = place("(p1) 1 t7 = t8");
  // The use is sole, as the next check shows, but it sits in a predicate slot, so there is no
  // source index to return and the answer is -1.
  EXPECT_EQ(soleUseSourceIndex(state_, guarded, guarded->predicates[0]), -1);
  EXPECT_EQ(isSoleUseByPredicate(state_, guarded, guarded->predicates[0]), 1u);
  std::uint32_t sources = 0, preserved = 0;
  // t9 is source 0 of this instruction, so the source mask has bit 0 set and equals 1.
  EXPECT_EQ(collectUsesWithinInstruction(state_, read, REG_TEMPORARY, 9, &sources, &preserved), 1u);
  EXPECT_EQ(sources, 1u);
  EXPECT_EQ(sourceUseMaskWithinInstruction(state_, read, &read->sources[0]), 1);
  EXPECT_EQ(sourceUseMaskWithinInstruction(state_, read, &read->sources[1]), -1);  // t1 is read elsewhere
}

TEST_F(ChainQueriesTest, ReadMaskUnionStopsAtAllChannels) {
  HwInstruction* define = place("1 t1 = t2");
  place("2 t3 = t1");
  // Asking this use would stop the back end (split-alpha opcodes have two arguments).
  place("92 t4 = t5, t6, t1");
  // The read by opcode 2 already needs all four channels, 1 + 2 + 4 + 8 = 15, so nothing after it
  // can add to the union.
  EXPECT_EQ(unionChainReadMasks(state_, chainOf(REG_TEMPORARY, 1)), 15u);
  // A definition has no read mask, and asking for one is an internal error. The union above has to
  // pass over this entry, since it belongs to the same chain.
  EXPECT_BACKEND_INTERNAL_ERROR(getChainEntryReadMask(state_, &define->destinationEntries[0].registerEntry));
}

TEST_F(ChainQueriesTest, UseOutsideTheBlock) {
  // The fixture's function has no block with two successors, which the predicated branch below
  // needs.
  testing::BuiltFunction f = build.buildFunction("entry: b c; b: exit; c: exit; exit:", true, "g");
  HwBlock* branch = f["entry"];
  HwInstruction* local = build("1 t1 = t2");
  HwInstruction* reader = build("2 t3 = t1");
  appendInstruction(state_, branch, local);
  appendInstruction(state_, branch, reader);
  EXPECT_EQ(isRegisterUsedOutsideBlock(state_, chainOf(REG_TEMPORARY, 1), branch), 0u);
  EXPECT_EQ(isRegisterUsedOutsideBlock(state_, chainOf(REG_TEMPORARY, 2), branch), 1u);  // no definition
  HwInstruction* test = build("2 p2 = #1");
  appendInstruction(state_, branch, test);
  EXPECT_EQ(isRegisterUsedOutsideBlock(state_, chainOf(REG_PREDICATE, 2), branch), 0u);
  setBlockPredicatedBranch(state_, branch, 2, f["b"], f["c"], 1);
  // The branch condition counts as a use outside the block, even though p2 is set in the block
  // that branches on it.
  EXPECT_EQ(isRegisterUsedOutsideBlock(state_, chainOf(REG_PREDICATE, 2), branch), 1u);
  HwInstruction* join = build("3 t5 = t1");
  // One read in another block is enough to turn the answer for t1 from 0 to 1.
  appendInstruction(state_, f["exit"], join);
  EXPECT_EQ(isRegisterUsedOutsideBlock(state_, chainOf(REG_TEMPORARY, 1), branch), 1u);
}

std::uint32_t recordReader(BackendState*, HwInstruction* inst, const std::uint32_t* bits, void* context) {
  auto* log = static_cast<std::string*>(context);
  log->append(numbered("#", inst->id)).append(":").append(std::to_string(bits[0])).append(" ");
  return 1;
}

TEST_F(ChainQueriesTest, MergedWalksVisitEachOwnerOnce) {
  HwInstruction* both = place("5 t3 = t1, t2");
  // Reads t2 twice, so its chain has two entries with the same owner; the walk must still stop
  // here once.
  HwInstruction* second = place("5 t4 = t2, t2");
  HwInstruction* first = place("1 t5 = t1");
  RegisterChain* chains[] = {chainOf(REG_TEMPORARY, 1), chainOf(REG_TEMPORARY, 2)};
  std::string owners;
  MergedChainWalk* walk = beginMergedChainWalk(state_, 2, chains);
  for (; isMergedWalkValid(walk); advanceMergedWalk(walk)) {
    owners.append(numbered("#", static_cast<HwInstruction*>(walk->currentOwner)->id));
    // "a" marks an owner found on chain 0 (t1) and "b" one on chain 1 (t2), so an instruction
    // reading both shows "ab".
    owners.append(isMergedWalkOnOwner(walk, 0) ? "a" : "").append(isMergedWalkOnOwner(walk, 1) ? "b " : " ");
  }
  endMergedChainWalk(state_, walk);
  EXPECT_EQ(owners, numbered("#", both->id) + "ab " + numbered("#", second->id) + "b " + numbered("#", first->id) +
                        "a ");

  std::string log;
  EXPECT_EQ(forEachInstructionReadingRegisters(state_, 2, chains, nullptr, recordReader, &log), 1u);
  // The bits stand for source slots, not for chains: the second instruction reads only t2, but in
  // slots 0 and 1, which gives 1 + 2 = 3. The last one reads t1 in slot 0 and gives 1.
  EXPECT_EQ(log, numbered("#", both->id) + ":3 " + numbered("#", second->id) + ":3 " + numbered("#", first->id) +
                     ":1 ");
  // A register used as an index ends the walk with 0.
  place("1 t6 = t7[t1]");
  log.clear();
  EXPECT_EQ(forEachInstructionReadingRegisters(state_, 2, chains, nullptr, recordReader, &log), 0u);
}

TEST_F(ChainQueriesTest, LastUseOfAnInternalRegister) {
  place("1 r7.1 = t1");
  HwInstruction* rewrite = place("5 r7.1 = r7.1, t2");  // reads and writes r7.1 at once
  HwInstruction* read = place("1 t3 = r7.1");
  place("1 r7.1 = t4");  // written again only later
  // The instruction replaces the value it reads, so that value ends here; the read below gets the
  // new one.
  EXPECT_EQ(isLastUseOfSource(state_, rewrite, 0), 1u);
  // The later write is a separate instruction, and it does not turn this read into a last use,
  // although nothing reads r7.1 in between.
  EXPECT_EQ(isLastUseOfSource(state_, read, 0), 0u);
}

// A constant load names a whole-vector destination by its vector word, not by whatever
// the slot list's links hold.
TEST_F(ChainQueriesTest, AConstantLoadIsAVectorAccessByItsVectorWord) {
  HwInstruction* load = place("31 t1 = #0, #0");
  ChainEntry* entry = &load->destinationEntries[0].registerEntry;
  auto* params = static_cast<BindingSlotParams*>(load->params);
  ASSERT_NE(params, nullptr);
  // Link and vector word are set against each other, here and again below, so a query going by the
  // link would get both answers wrong.
  params->next = load;
  params->w11 = 0;
  EXPECT_EQ(getChainEntryAccessKind(state_, entry), static_cast<std::uint32_t>(SCALAR_ACCESS));
  params->next = nullptr;
  params->w11 = 1;
  EXPECT_EQ(getChainEntryAccessKind(state_, entry), static_cast<std::uint32_t>(VECTOR_ACCESS));
}

// An output write reads its value the way the register array it delivers to is accessed;
// parameter word 0 names the array by its id.
TEST_F(ChainQueriesTest, AnOutputWriteReadsAsItsArrayIsAccessed) {
  auto* arrays = allocateBackendArray<ImplicitRegisterGroup>(state_, 2);
  arrays[0] = ImplicitRegisterGroup{};
  arrays[1] = ImplicitRegisterGroup{};
  arrays[0].id = 0;
  arrays[0].next = &arrays[1];
  // Id 9 sits at position 1, so the lookup has to compare ids along the list and cannot use the
  // word as an index.
  arrays[1].id = 9;
  arrays[1].interfaceFlag = 1;
  arrays[1].previous = &arrays[0];
  state_->implicitGroupsHead = &arrays[0];
  state_->implicitGroupsTail = &arrays[1];
  HwInstruction* write = build("255 - = t1");
  ASSERT_NE(write->params, nullptr);
  paramWords(write)[0] = 0;
  appendInstruction(state_, block_, write);
  ChainEntry* entry = &write->sourceEntries[0].registerEntry;
  struct Case {
    std::uint32_t id;
    std::uint32_t expected;
  } cases[] = {{0, SCALAR_ACCESS}, {9, VECTOR_ACCESS}};
  for (const Case& c : cases) {
    // The entry stays the same and only the word changes, so the answer must follow the word's
    // current value.
    paramWords(write)[0] = c.id;
    EXPECT_EQ(getChainEntryAccessKind(state_, entry), c.expected) << c.id;
  }
  // An id that names no array is a broken program.
  paramWords(write)[0] = 5;
  try {
    getChainEntryAccessKind(state_, entry);
    ADD_FAILURE() << "an unknown array id was accepted";
  } catch (const BackendUnwind& unwind) {
    EXPECT_EQ(unwind.code, std::uint32_t{BACKEND_ERROR_INTERNAL});
  }
  // The list is detached before its storage is freed, so the state keeps no pointer into it. Both
  // arrays share one allocation, hence the single free.
  state_->implicitGroupsHead = state_->implicitGroupsTail = nullptr;
  freeBackendBlock(state_, arrays);
}

}  // namespace
}  // namespace vorna
