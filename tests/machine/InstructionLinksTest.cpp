// Producer and consumer links and the queries over them (opcodes 2 and 103 read every
// channel of their sources, so the tests need no channel rules).
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendCallees.h"
#include "machine/HwFunction.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionLinks.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterUseSet.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Stand-ins for the chain queries: the nearest earlier writer in the block, and the
// defining instruction found by scanning the block.
HwInstruction* previousWriter(BackendState*, HwInstruction* inst, const HwArgument* operand, std::uint32_t) {
  for (HwInstruction* p = inst->blockPrevious; p; p = p->blockPrevious)
    for (std::uint32_t d = 0; d < p->destinationCount; ++d)
      if (compareArguments(&p->destinations[d], operand) == 0) return p;
  return nullptr;
}
HwBlock* scanned = nullptr;
HwInstruction* definer(BackendState*, const HwArgument* operand, std::uint32_t* index) {
  for (HwInstruction* p = scanned->firstInstruction; p; p = p->blockNext)
    for (std::uint32_t d = 0; d < p->destinationCount; ++d)
      if (compareArguments(&p->destinations[d], operand) == 0 && p->writeMasks[d] == 0xF) {
        *index = d;
        return p;
      }
  return nullptr;
}

class InstructionLinksTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    saved_ = backendCallees();
    installableBackendCallees().findPreviousWriter = &previousWriter;
    installableBackendCallees().getDefiningInstruction = &definer;
    function_ = build.buildFunction("entry: exit; exit:", false, "main");
    scanned = function_["entry"];
  }
  void TearDown() override {
    installableBackendCallees() = saved_;
    BackendTest::TearDown();
  }
  HwInstruction* put(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, scanned, inst);
    return inst;
  }
  // Makes t10 to t12 the one indexable array of the state.
  void useThreeElementArray(IndexableArray& array, IndexableArray* (&table)[1]) {
    array.backingType = REG_TEMPORARY;
    array.baseNumber = 10;
    array.elementCount = 3;
    table[0] = &array;
    state_->indexableArrays = table;
    state_->indexableArrayCount = 1;
  }
  // Every instruction of the scanned block with its producer (<) and consumer (>) links,
  // each named by position and by the slot its key names in the reader.
  std::string dump() const {
    auto name = [&](const HwInstruction* inst) {
      std::uint32_t n = 0;
      for (const HwInstruction* p = scanned->firstInstruction; p && p != inst; p = p->blockNext) ++n;
      return std::to_string(n);
    };
    auto slot = [](const InstructionLink* l, const HwInstruction* reader) {
      for (std::uint32_t k = 0; k < reader->sourceCount; ++k)
        if (l->key == &reader->sources[k]) return std::to_string(k);
      for (std::uint32_t d = 0; d < reader->destinationCount; ++d)
        if (reader->preservedSources != nullptr && l->key == reader->preservedSources[d]) return "p" + std::to_string(d);
      return std::string("?");
    };
    std::string out;
    for (HwInstruction* inst = scanned->firstInstruction; inst; inst = inst->blockNext) {
      out += name(inst) + ":";
      for (const InstructionLink* l = producerLinksOf(inst); l; l = l->next)
        out += " <" + name(l->instruction) + "." + slot(l, inst);
      for (const InstructionLink* l = consumerLinksOf(inst); l; l = l->next)
        out += " >" + name(l->instruction) + "." + slot(l, l->instruction);
      out += "\n";
    }
    return out;
  }
  static std::uint32_t count(const InstructionLink* links) {
    std::uint32_t n = 0;
    for (; links; links = links->next) ++n;
    return n;
  }

  testing::MachineBuilder build{nullptr};
  BackendCallees saved_{};
  testing::BuiltFunction function_;
};

TEST_F(InstructionLinksTest, LinksQueriesAndRelinking) {
  HwInstruction* a = put("2 t1 = t9");
  HwInstruction* b = put("2 t2 = t1");
  HwInstruction* partial = put("2 t2.x = t8");
  HwArgument kept = b->destinations[0];
  setPreservedSource(state_, partial, 0, &kept);
  HwInstruction* c = put("103 t3 = t1, t1");
  HwInstruction* d = put("2 t4 = t2");
  for (HwInstruction* inst : {b, partial, c, d})
    linkInstructionProducers(state_, inst, LINK_PRESERVED_SOURCES | LINK_WITH_KEYS);
  EXPECT_EQ(count(producerLinksOf(c)), 1u);  // one producer linked once
  EXPECT_EQ(hasConsumer(a, b) + hasConsumer(a, c), 2u);
  EXPECT_EQ(hasConsumer(b, d), 0u);  // the partial write stands between them
  EXPECT_EQ(hasConsumer(partial, d), 1u);
  EXPECT_NE(a->dependencyFlags & HAS_CONSUMER_LINKS, 0u);

  HwInstruction* latest = nullptr;
  findLatestReaderOfDestination(state_, b, 0, &latest);
  EXPECT_EQ(latest, d);  // read through the partial write's preserved source
  HwInstruction* origin = nullptr;
  EXPECT_EQ(findDestinationOrigin(state_, partial, 0, &origin, &latest), 1u);
  EXPECT_EQ(origin, b);

  HwInstruction* producer = nullptr;
  EXPECT_EQ(findSourceProducer(state_, d, 0, &producer, &origin, &latest), 1u);
  EXPECT_EQ(producer, partial);
  EXPECT_EQ(origin, b);
  EXPECT_EQ(latest, d);
  EXPECT_EQ(findSourceProducer(state_, b, 0, &producer, &origin, &latest), 1u);
  EXPECT_EQ(producer, a);
  EXPECT_EQ(latest, c);

  // Repeated producers and relinking.
  linkInstructionProducers(state_, c, LINK_REPEATED_PRODUCERS);
  EXPECT_EQ(count(producerLinksOf(c)), 3u);
  relinkInstructionProducers(state_, c, 0);
  EXPECT_EQ(count(producerLinksOf(c)), 1u);
  EXPECT_EQ(count(consumerLinksOf(a)), 2u);  // b and the relinked c
  EXPECT_EQ(findSourceProducer(state_, c, 0, &producer, &origin, &latest), 0u);  // no keys now
  EXPECT_EQ(latest, nullptr);
}

// The links of a whole block, built with the built-in writer query in one sweep, are the
// ones the query gives asked instruction by instruction, in the same order: partial
// writes by channel, preserved sources, predicates, and array elements standing for the
// whole array.
TEST_F(InstructionLinksTest, BlockSweepLinksAsTheWriterQueryDoes) {
  IndexableArray array{};
  IndexableArray* table[1] = {&array};
  useThreeElementArray(array, table);
  HwInstruction* first = put("2 t1.xy = t9");
  put("2 t1.zw = t8");
  put("2 t2 = t1");
  HwInstruction* partial = put("2 t1.x = t7");
  HwArgument kept = first->destinations[0];
  setPreservedSource(state_, partial, 0, &kept);
  put("103 t3 = t1, t2");
  put("2 p1 = t3");
  put("103 t4 = p1, t3");
  put("2 a0+1 = t4");
  put("2 t5 = t11");
  put("2 t6 = a0+2");
  put("2 t12 = t6");
  put("103 t7 = a0+0, t12");

  const std::uint32_t flags = LINK_PRESERVED_SOURCES | LINK_WITH_KEYS | LINK_REPEATED_PRODUCERS;
  installableBackendCallees().findPreviousWriter = &findPreviousOperandWriter;
  buildInstructionLinksOfBlock(state_, scanned, flags);
  const std::string swept = dump();
  freeInstructionLinksOfBlock(state_, scanned);
  installableBackendCallees().findPreviousWriter = [](BackendState* state, HwInstruction* inst,
                                                      const HwArgument* operand, std::uint32_t mask) {
    return findPreviousOperandWriter(state, inst, operand, mask);
  };
  buildInstructionLinksOfBlock(state_, scanned, flags);
  EXPECT_EQ(swept, dump());
  // The partial write of x reads what the first wrote, past the write of z and w.
  EXPECT_EQ(producerLinksOf(partial)->instruction, first);
  freeInstructionLinksOfBlock(state_, scanned);
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

// Relinking an instruction from a sweep that stands at it leaves every list as relinking it
// with the writer query does: a partial write's preserved source, one producer named twice,
// operands without a writer, and the indexed operands the sweep leaves to the query.
TEST_F(InstructionLinksTest, RelinkingFromASweepMatchesTheWriterQuery) {
  IndexableArray array{};
  IndexableArray* table[1] = {&array};
  useThreeElementArray(array, table);
  installableBackendCallees().findPreviousWriter = &findPreviousOperandWriter;
  HwInstruction* first = put("2 t1.xy = t9");
  put("2 t1.zw = t8");
  put("103 t2 = t1, t1");
  HwInstruction* partial = put("2 t1.x = t7");
  HwArgument kept = first->destinations[0];
  setPreservedSource(state_, partial, 0, &kept);
  put("103 t3 = t1, t2");
  put("2 a0+1 = t3");
  put("103 t4 = a0+0, t3");
  put("103 t5 = t2, t4");
  const std::uint32_t flags = LINK_PRESERVED_SOURCES | LINK_WITH_KEYS | LINK_REPEATED_PRODUCERS;
  std::uint32_t at = 0;
  for (HwInstruction* inst = scanned->firstInstruction; inst; inst = inst->blockNext, ++at) {
    buildInstructionLinksOfBlock(state_, scanned, flags);
    relinkInstructionProducers(state_, inst, flags);
    const std::string queried = dump();
    freeInstructionLinksOfBlock(state_, scanned);
    buildInstructionLinksOfBlock(state_, scanned, flags);
    {
      PreviousWriterTable writers(state_, scanned);
      for (HwInstruction* passed = scanned->firstInstruction; passed != inst; passed = passed->blockNext)
        writers.pass(passed);
      relinkInstructionProducersFrom(state_, inst, flags, &writers);
    }
    EXPECT_EQ(dump(), queried) << "instruction " << at;
    freeInstructionLinksOfBlock(state_, scanned);
  }
  EXPECT_EQ(at, 8u);
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

// Relinking only the instructions a change reaches leaves every list as a build of the
// whole block would: a renamed result, a moved reader, readers that name one producer in
// two operands, and a producer with readers before and after the relinked ones.
TEST_F(InstructionLinksTest, RelinkingInBlockOrderReadsAsAWholeBuild) {
  installableBackendCallees().findPreviousWriter = &findPreviousOperandWriter;
  HwInstruction* a = put("2 t1 = t9");
  HwInstruction* b = put("103 t2 = t1, t1");
  HwInstruction* c = put("2 t3 = t1");
  HwInstruction* d = put("103 t4 = t2, t3");
  HwInstruction* e = put("103 t5 = t1, t4");
  HwInstruction* f = put("2 t6 = t5");
  const std::uint32_t flags = LINK_PRESERVED_SOURCES | LINK_WITH_KEYS | LINK_REPEATED_PRODUCERS;
  buildInstructionLinksOfBlock(state_, scanned, flags);
  // c now writes t2 in place of t3 and moves up before b; d's first operand then reads c.
  setDestinationRegister(state_, c, 0, REG_TEMPORARY, 2, c->destinations[0].dataFormat);
  removeInstruction(state_, scanned, c);
  insertInstructionBefore(state_, scanned, c, b);
  // c and its reader d are relinked, and with them b and e, whose links stay as they were:
  // their entries go back between a's other readers, b's two operands in their order.
  for (HwInstruction* inst : {c, d, b, e}) unlinkInstructionProducers(state_, inst);
  for (HwInstruction* inst : {b, e, d, c}) linkInstructionProducersInOrder(state_, inst, flags);
  const std::string relinked = dump();
  freeInstructionLinksOfBlock(state_, scanned);
  buildInstructionLinksOfBlock(state_, scanned, flags);
  EXPECT_EQ(relinked, dump());
  EXPECT_EQ(hasConsumer(c, d), 0u);  // b writes t2 again after c
  EXPECT_EQ(hasConsumer(b, d), 1u);
  EXPECT_EQ(consumerLinksOf(a)->instruction, c);
  EXPECT_EQ(count(consumerLinksOf(a)), 4u);
  EXPECT_EQ(hasConsumer(e, f), 1u);
  freeInstructionLinksOfBlock(state_, scanned);
}

TEST_F(InstructionLinksTest, UntraceableOrigins) {
  put("2 t1 = t9");
  HwInstruction* p = put("2 t1.x = t8");
  HwArgument hardware = build.argument("r2.4");
  setPreservedSource(state_, p, 0, &hardware);
  HwInstruction* origin = nullptr;
  HwInstruction* latest = nullptr;
  EXPECT_EQ(findDestinationOrigin(state_, p, 0, &origin, &latest), 0u);
  HwArgument undefined = build.argument("t77");
  setPreservedSource(state_, p, 0, &undefined);
  EXPECT_EQ(findDestinationOrigin(state_, p, 0, &origin, &latest), 0u);
  EXPECT_EQ(findDestinationOrigin(state_, p, 0, nullptr, &latest), 1u);
}

}  // namespace
}  // namespace vorna
