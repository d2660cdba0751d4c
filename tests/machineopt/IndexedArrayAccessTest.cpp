// Indexed operands: shared index computations, direct index values, index registers and
// the split of a third index value.
#include <gtest/gtest.h>

#include <vector>

#include "machine/AllocatorServices.h"
#include "machine/HwFunction.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machineopt/phases/IndexedArrayAccess.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// What the allocator's layer was asked, and where it places arrays.
struct AllocatorRequests {
  std::int64_t placedFirst = -1;
  std::string log;
};
AllocatorRequests requests;

std::uint32_t placedFirst(BackendState*, std::uint32_t, std::uint32_t* first) {
  if (requests.placedFirst < 0) return 0;
  *first = static_cast<std::uint32_t>(requests.placedFirst);
  return 1;
}
void alignEven(BackendState*, std::uint32_t array) { requests.log.append("even a").append(std::to_string(array)).append(";"); }
void groupRun(BackendState*, const HwArgument* arguments, std::uint32_t count, std::uint32_t alignment) {
  requests.log += "group";
  for (std::uint32_t k = 0; k < count; ++k) requests.log.append(" t").append(std::to_string(arguments[k].registerNumber));
  requests.log.append(" align ").append(std::to_string(alignment)).append(";");
}
AllocatorServices allocatorRequests() {
  AllocatorServices services{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  services.arrayFirstRegister = placedFirst;
  services.alignArrayEven = alignEven;
  services.groupOperandRegisters = groupRun;
  return services;
}
const AllocatorServices REQUESTS = allocatorRequests();

class IndexedArrayAccessTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    useCore(0, 0);
    build = testing::MachineBuilder(state_);
    // t0-t99 with chains kept, as before allocation.
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    for (int n = 0; n < 100; ++n) newTemporary(state_);
    enableRegisterChains(state_);
    block = build.buildFunction("exit:")["exit"];
    state_->allocatorServices = &REQUESTS;
    requests = AllocatorRequests{};
  }
  // Source `i` of the instruction indexed by temporary `index` with a stride in bytes.
  void index(HwInstruction* inst, std::uint32_t i, std::uint32_t indexTemporary, std::uint32_t stride) {
    HwArgument argument = inst->sources[i];
    argument.indexType = REG_TEMPORARY;
    argument.indexNumber = indexTemporary;
    argument.indexWord0 = 0;
    argument.indexWord1 = stride;
    setSourceArgument(state_, inst, i, &argument);
  }
  void indexDestination(HwInstruction* inst, std::uint32_t d, std::uint32_t indexTemporary, std::uint32_t stride) {
    setDestinationIndex(state_, inst, d, REG_TEMPORARY, indexTemporary, 0, stride);
  }
  HwInstruction* put(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block, inst);
    return inst;
  }
  std::string dump() {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out += testing::dumpInstruction(inst) + "\n";
    return out;
  }
  testing::MachineBuilder build{nullptr};
  HwBlock* block = nullptr;
};

TEST_F(IndexedArrayAccessTest, NearbyElementsShareOneComputation) {
  // A[i] and A[i + 3] with 16-byte elements: 12 bytes apart, within the range of 60.
  index(put("6 t1 = t20, t2"), 0, 5, 16);
  index(put("6 t3 = t23, t2"), 0, 5, 16);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #4, #8\n"
            "6 t1 = t12[r4.0], t2\n"
            "6 t3 = t15[r4.0], t2\n");
}

TEST_F(IndexedArrayAccessTest, AUnitStrideFromZeroUsesTheIndexItself) {
  index(put("6 t1 = t10, t2"), 0, 5, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "1 r4.0 = t5\n"
            "6 t1 = t10[r4.0], t2\n");
}

TEST_F(IndexedArrayAccessTest, FarElementsGetTheirOwnComputation) {
  index(put("6 t1 = t20, t2"), 0, 5, 16);
  index(put("6 t3 = t40, t2"), 0, 5, 16);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #4, #5\n"
            "6 t1 = t15[r4.0], t2\n"
            "51 r4.1 = t5, #4, #25\n"
            "6 t3 = t15[r4.1], t2\n");
}

TEST_F(IndexedArrayAccessTest, AThirdIndexValueIsReadThroughATemporary) {
  HwInstruction* inst = put("9 t1 = t20, t30, t40");
  index(inst, 0, 5, 4);
  index(inst, 1, 6, 4);
  index(inst, 2, 7, 4);
  index(put("6 t2 = t20, t1"), 0, 5, 4);
  index(put("6 t3 = t30, t2"), 0, 6, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.1 = t5, #1, #5\n"
            "51 t101 = t6, #1, #15\n"
            "51 r4.0 = t7, #1, #25\n"
            "1 t103 = t15[r4.0]\n"
            "1 r4.0 = t101\n"
            "9 t1 = t15[r4.1], t15[r4.0], t103\n"
            "6 t2 = t15[r4.1], t1\n"
            "6 t3 = t15[r4.0], t2\n");
}

TEST_F(IndexedArrayAccessTest, AJoinReadsItsIndexedSourceThroughItsPredecessor) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; join: exit; exit:", true, "g");
  HwInstruction* join = build("3 t1 = t10, t2");
  appendInstruction(state_, f["join"], join);
  index(join, 0, 5, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(testing::dumpBlock(f["a"]) + testing::dumpBlock(f["join"]), "b3 preds(b2/0) jump b5\n"
            "  1 r4.0 = t5\n"
            "  1 t100 = t10[r4.0]\n"
            "b5 preds(b3/0 b4/0) jump b1\n"
            "  3 t1 = t100, t2\n");
}

// The value used furthest ahead is split: a destination is written through a temporary
// that a move after the instruction stores through the index register.
TEST_F(IndexedArrayAccessTest, AThirdIndexValueOnADestinationIsWrittenAfterTheInstruction) {
  HwInstruction* inst = put("6 t50 = t20, t30");
  index(inst, 0, 5, 4);
  index(inst, 1, 6, 4);
  indexDestination(inst, 0, 7, 4);
  index(put("6 t2 = t20, t1"), 0, 5, 4);
  index(put("6 t3 = t30, t2"), 0, 6, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 t100 = t7, #1, #35\n"
            "51 r4.0 = t5, #1, #5\n"
            "51 t102 = t6, #1, #15\n"
            "1 r4.1 = t102\n"
            "6 t103 = t15[r4.0], t15[r4.1]\n"
            "1 r4.1 = t100\n"
            "1 t15[r4.1] = t103\n"
            "6 t2 = t15[r4.0], t1\n"
            "1 r4.0 = t102\n"
            "6 t3 = t15[r4.0], t2\n");
}

// Eight-byte operands are split by vector moves; the operand the destination split
// leaves needs its index register only after the instruction.
TEST_F(IndexedArrayAccessTest, WideOperandsSplitThroughVectorMoves) {
  HwInstruction* inst = put("155 t1 = t20, v, v, v, v, t30, v, v, v, v");
  paramWords(inst)[12] = paramWords(inst)[13] = FORMAT_WORD;
  index(inst, 0, 5, 8);
  index(inst, 5, 6, 8);
  indexDestination(inst, 0, 7, 8);
  index(put("6 t2 = t60, t61"), 0, 5, 4);
  index(put("6 t3 = t62, t63"), 0, 6, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "1 r4.0 = t5\n"
            "1 r4.1 = t6\n"
            "155 t105 = t20[r4.0], v, v, v, v, t30[r4.1], v, v, v, v\n"
            "1 r4.0 = t7\n"
            "171 t1[r4.0] = t105, v, v, v, v\n"
            "51 r4.0 = t5, #1, #45\n"
            "6 t2 = t15[r4.0], t61\n"
            "51 r4.0 = t6, #1, #47\n"
            "6 t3 = t15[r4.0], t63\n");
  EXPECT_EQ(paramWords(inst->blockNext->blockNext)[0], 0x688u);
}

// A reader of register pairs indexed in steps of one register (a scalar array read by a
// vector move) reads the element through a move of one register, indexed in its own unit.
TEST_F(IndexedArrayAccessTest, SingleRegisterElementsOfAPairReaderSplitThroughMoves) {
  HwInstruction* inst = put("171 t1 = v, t20, v, v, v");
  paramWords(inst)[0] = 0x688;
  paramWords(inst)[12] = FORMAT_WORD;
  index(inst, 1, 5, 4);
  lowerIndexedArrayAccesses(state_);
  // Register 20 with a reach of 60 bytes: base 5, one register a step.
  EXPECT_EQ(dump(), "51 r4.0 = t5, #1, #5\n"
            "1 t100 = t15[r4.0]\n"
            "171 t1 = v, t100, v, v, v\n");
}

// A half-format source counts in 2-byte units from its byte within the register: the
// rebased operand keeps that byte as its component.
TEST_F(IndexedArrayAccessTest, HalfUnitsKeepTheirByteInTheRegister) {
  HwInstruction* inst = put("6 t1 = t20:h, t2");
  index(inst, 0, 5, 2);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #1, #33\n"
            "6 t1 = t3:h[r4.0], t2\n");
  EXPECT_EQ(getSourceComponent(state_, inst, 0), 2u);
}

// A 16-bit stride on a core with half loads: the halves read are loaded on their own
// (through computations in 2-byte units, the high half one unit up) and joined; a read of
// x and y alone is one load, of the high half alone a load shifted up.
TEST_F(IndexedArrayAccessTest, HalfStrideReadsLoadTheHalvesTheyRead) {
  useCore(0, 4);
  index(put("1 t1.xy = t20"), 0, 5, 6);
  index(put("1 t3.z = t21"), 0, 5, 6);
  index(put("6 t4 = t22, t2"), 0, 5, 6);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #3, #0\n"
            "250 t100 = t20[r4.0]\n"
            "1 t1.xy = t100\n"
            "51 r4.1 = t5, #3, #1\n"
            "250 t102 = t21[r4.1]\n"
            "98 t104 = t102, #16\n"
            "1 t3.z = t104\n"
            "250 t105 = t22[r4.0]\n"
            "250 t106 = t22[r4.1]\n"
            "207 t107.zw = t106\n"
            "6 t4 = t107, t2\n");
  const HwInstruction* join = block->lastInstruction->blockPrevious;
  ASSERT_NE(join->preservedSources[0], nullptr);
  EXPECT_EQ(join->preservedSources[0]->registerNumber, 105u);
  EXPECT_EQ(paramWords(join)[12], 8u);
  EXPECT_EQ(paramWords(join->blockPrevious)[1], 0u);  // the high load rebased to its register
}

// Otherwise an unaligned read takes its bits from a bit address: one register shifted down
// when the value fits in it, else that one and the next combined. Both reads share one
// computation.
TEST_F(IndexedArrayAccessTest, PackedReadsShiftTheirBitsIntoPlace) {
  index(put("1 t1.x = t20"), 0, 5, 3);
  index(put("6 t3 = t22, t2"), 0, 5, 3);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "52 t107, _ = t5, #24, #256, v\n"
            "99 r4.0 = t107, #5\n"
            "101 t102 = t107, #31\n"
            "52 t104, _ = t102, #-1, #32, v\n"
            "99 t100 = t12[r4.0], t102\n"
            "1 t1.x = t100\n"
            "99 t103 = t14[r4.0], t102\n"
            "98 t105 = t15[r4.0], t104\n"
            "103 t106 = t103, t105\n"
            "6 t3 = t106, t2\n");
}

// An element of an indexable array can hold the index: computations read it, index
// registers are loaded from it, and each element is a value of its own.
TEST_F(IndexedArrayAccessTest, ArrayElementsHoldIndexValues) {
  const std::uint32_t array = createIndexableArray(state_, 5, 0, 1, 4);
  auto byElement = [&](HwInstruction* inst, std::uint32_t element, std::uint32_t stride) {
    setSourceIndex(state_, inst, 0, REG_ARRAY_ELEMENT, array, element, stride);
  };
  byElement(put("6 t1 = t20, t2"), 1, 16);
  byElement(put("6 t3 = t10, t2"), 1, 4);
  byElement(put("6 t4 = t11, t3"), 2, 4);
  byElement(put("1 t5.x = t30"), 3, 3);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = a0+1, #4, #5\n"
            "6 t1 = t15[r4.0], t2\n"
            "1 r4.1 = a0+1\n"
            "6 t3 = t10[r4.1], t2\n"
            "1 r4.0 = a0+2\n"
            "6 t4 = t11[r4.0], t3\n"
            "52 t110, _ = a0+3, #24, #480, v\n"
            "99 r4.0 = t110, #5\n"
            "101 t109 = t110, #31\n"
            "99 t107 = t15[r4.0], t109\n"
            "1 t5.x = t107\n");
}

// The wider offset range of vector opcodes is per side: this opcode has it for its source
// groups only, so its destination keeps the range of 60 bytes.
TEST_F(IndexedArrayAccessTest, TheWideRangeBelongsToOneSideOfTheInstruction) {
  HwInstruction* inst = put("188 t40 = t60, v, v, v, v");
  paramWords(inst)[12] = FORMAT_WORD;
  indexDestination(inst, 0, 5, 4);
  index(inst, 0, 6, 8);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #1, #25\n"
            "51 r4.1 = t6, #1, #15\n"
            "188 t15[r4.0] = t30[r4.1], v, v, v, v\n");
}

// Only reads can be taken apart.
TEST_F(IndexedArrayAccessTest, AnUnalignedDestinationStopsTheBackEnd) {
  indexDestination(put("6 t1 = t20, t2"), 0, 5, 3);
  EXPECT_BACKEND_INTERNAL_ERROR(lowerIndexedArrayAccesses(state_));
}

// Elements of a placed register array count from its first register: the computation's
// base is absolute and the element offset is rebased to it. A kind-5 array still relative
// to its position, and kinds without indexed resolution, stop the back end.
TEST_F(IndexedArrayAccessTest, RegisterArrayElementsCountFromTheirPlacedFirstRegister) {
  auto element = [&](std::uint32_t kind) {
    const std::uint32_t array = createIndexableArray(state_, kind, 0, 1, 8);
    HwInstruction* inst = put("6 t1 = t20, t2");
    setDestinationOrSourceArrayElement(state_, inst, false, 0, array, 2, FORMAT_WORD);
    index(inst, 0, 5, 16);
    return inst;
  };
  requests.placedFirst = 40;
  element(5);
  lowerIndexedArrayAccesses(state_);
  // Byte 168 with a reach of 60: the base is register 27, the element 15 past it.
  EXPECT_EQ(dump(), "51 r4.0 = t5, #4, #27\n"
            "6 t1 = a0+15[r4.0], t2\n");
  const std::pair<std::uint32_t, std::int64_t> refused[] = {{5, -1}, {4, 40}};
  for (const auto& [kind, first] : refused) {
    SCOPED_TRACE(kind);
    const std::string name = std::string("f").append(std::to_string(kind)).append(std::to_string(first));
    block = build.buildFunction("exit:", true, name.c_str())["exit"];
    requests.placedFirst = first;
    element(kind);
    EXPECT_BACKEND_INTERNAL_ERROR(lowerIndexedArrayAccesses(state_));
  }
}

// An element of a uniform array the driver keeps in secondary registers names the register
// its binding is fixed to: the index carries all but the last registers the reach allows,
// and the operand becomes that secondary register, which the colouring leaves alone.
TEST_F(IndexedArrayAccessTest, FixedSecondaryArrayElementsCountFromTheirBoundRegister) {
  requests.placedFirst = 40;
  const std::uint32_t array = createIndexableArray(state_, 6, 0, 1, 32);
  HwInstruction* inst = put("6 t1 = t20, t2");
  setDestinationOrSourceArrayElement(state_, inst, false, 0, array, 20, FORMAT_WORD);
  index(inst, 0, 5, 8);
  lowerIndexedArrayAccesses(state_);
  // Byte 240 with a reach of 60: base 45, the register 15 past it; 8-byte steps are 2
  // units.
  EXPECT_EQ(dump(), "51 r4.0 = t5, #2, #45\n6 t1 = r3.15[r4.0], t2\n");
}

// Without a known binding the element counts from its offset alone and carries no array;
// the colouring adds the array's first register.
TEST_F(IndexedArrayAccessTest, FixedSecondaryArrayElementsWithoutABindingCarryNoBase) {
  const std::uint32_t array = createIndexableArray(state_, 6, 0, 1, 32);
  HwInstruction* inst = put("6 t1 = t20, t2");
  setDestinationOrSourceArrayElement(state_, inst, false, 0, array, 20, FORMAT_WORD);
  index(inst, 0, 5, 8);
  lowerIndexedArrayAccesses(state_);
  // Byte 80 with a reach of 60: base 5, the element 15 past it.
  const std::string n = std::to_string(array);
  EXPECT_EQ(dump(), std::string("51 r4.0 = t5, #2, #5\n6 t1 = a").append(n).append("+15[r4.0], t2\n"));
}

// A kind-0 array (among the temporaries) or a kind-5 array (a constant range, in the
// secondary window) counts from wherever it is placed: the base term is an entry of the
// array's offset table that resolves to the array's first register plus the lowest base,
// allowed while every place the array can take keeps it encodable (the registers it may
// end at less the array, times 4, within 4 x (127 - L)).
TEST_F(IndexedArrayAccessTest, AnUnplacedArrayTakesItsFirstRegisterAsTheBaseTerm) {
  ProgramDescription description{};
  state_->description = &description;
  struct Case {
    std::uint32_t kind, lastRegister;
    bool fits;
  };
  const Case cases[] = {{0, 64, true},         {0, 127 - 27 + 8, true}, {0, 127 - 27 + 9, false},
                        {5, 127 - 27 + 8, true}, {5, 127 - 27 + 9, false}};
  std::uint32_t functions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " up to " << c.lastRegister);
    block = build.buildFunction("exit:", true, std::string("f").append(std::to_string(++functions)).c_str())["exit"];
    description.setTemporaryRegisterCount(c.kind == 0 ? c.lastRegister : 0);
    // The window's first register and its size add up to its end.
    description.words[ProgramDescription::BOUND_REGISTER_CHECK_WORD] = c.kind == 5 ? 8 : 0;
    description.words[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = c.kind == 5 ? c.lastRegister - 8 : 0;
    const std::uint32_t array = createIndexableArray(state_, c.kind, 0, 1, 8);
    HwInstruction* inst = put("6 t1 = t20, t2");
    setDestinationOrSourceArrayElement(state_, inst, false, 0, array, 42, FORMAT_WORD);
    index(inst, 0, 5, 16);
    if (c.fits) {
      lowerIndexedArrayAccesses(state_);
      // Byte 168 with a reach of 60: the base is the array's register 27, the element 15
      // past it.
      const std::string n = std::to_string(array);
      EXPECT_EQ(dump(), std::string("51 r4.0 = t5, #4, i").append(n).append("+0\n6 t1 = a").append(n).append("+15[r4.0], t2\n"));
      // Placed at register 6, the term is register 33.
      getIndexableArray(state_, array)->baseNumber = 6;
      HwArgument base = block->firstInstruction->sources[2];
      resolveArrayElementArgument(state_, &base);
      EXPECT_EQ(base.registerType, REG_IMMEDIATE);
      EXPECT_EQ(base.registerNumber, 33u);
    } else {
      EXPECT_BACKEND_INTERNAL_ERROR(lowerIndexedArrayAccesses(state_));
    }
    // The next case starts from an empty program.
    while (HwInstruction* first = block->firstInstruction) {
      removeInstruction(state_, block, first);
      freeInstruction(state_, first);
    }
  }
}

// Operands of one register group indexed alike take consecutive registers.
TEST_F(IndexedArrayAccessTest, OperandsOfOneGroupIndexedAlikeAreLinked) {
  HwInstruction* pair = put("127 t1 = t20, t21");
  index(pair, 0, 5, 8);
  index(pair, 1, 5, 8);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #2, #6\n"
            "127 t1 = t14[r4.0], t15[r4.0]\n");
  EXPECT_EQ(requests.log, "group t14 t15 align 0;");
}

// An 8-byte unit of an array not placed yet: its run must start even, and its base term
// counts in register pairs from there.
TEST_F(IndexedArrayAccessTest, WideUnitsOfAnArrayCountTheirBaseInPairs) {
  ProgramDescription description{};
  description.setTemporaryRegisterCount(64);
  state_->description = &description;
  const std::uint32_t array = createIndexableArray(state_, 0, 0, 1, 8);
  HwInstruction* wide = put("188 t40 = t60, v, v, v, v");
  paramWords(wide)[12] = FORMAT_WORD;
  setDestinationOrSourceArrayElement(state_, wide, false, 0, array, 2, FORMAT_WORD);
  index(wide, 0, 6, 8);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(requests.log, std::string("even a").append(std::to_string(array)).append(";"));
  std::vector<HwInstruction*> terms;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    if (inst->opcode == HwOpcode::INTEGER_MULTIPLY_ADD_16) terms.push_back(inst);
  ASSERT_EQ(terms.size(), 1u);
  IndexableArray* record = getIndexableArray(state_, array);
  auto resolved = [&](const HwInstruction* inst) {
    HwArgument base = inst->sources[2];
    resolveArrayElementArgument(state_, &base);
    return base.registerNumber;
  };
  // The computation starts from the array's first element: pair 5 of a run at register 10.
  record->baseNumber = 10;
  EXPECT_EQ(resolved(terms[0]), 5u);
  // A run that did not start even has no pair to count from.
  record->baseNumber = 11;
  EXPECT_BACKEND_INTERNAL_ERROR(resolved(terms[0]));
}

}  // namespace
}  // namespace vorna
