// Program emission: the phase table, the register fill lists, the layout-order walk with its
// padding, labels and second buffer, the instruction limit and the release of the buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codegen/CodeGenServices.h"
#include "encoder/EmissionLayoutWalk.h"
#include "encoder/EncoderTestKit.h"
#include "encoder/InstructionConverter.h"
#include "encoder/ProgramEmission.h"
#include "machine/BackendCallees.h"
#include "machine/BitMatrix.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/SparseArray.h"
#include "machineopt/phases/HazardSpacing.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/InputSlots.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using namespace vorna::testing;

class ProgramEmissionTest : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->description = &description_;  // a fragment program
  }
  void TearDown() override {
    freeEmittedProgramBuffers(state_, program_);
    state_->programInterface = nullptr;
    BackendTest::TearDown();
  }
  EmittedProgram program_{};
  ProgramDescription description_{};
};

std::string phases(const EmittedProgram& program) {
  StringOutputStream os;
  for (std::uint32_t i = 0; i < program.phaseCount; ++i) {
    const ProgramPhase& p = program.phases[i];
    os << (i ? " " : "") << '(' << p.afterFeedback << ' ' << p.afterSplit << ' ' << p.start << ' '
       << p.temporaryCount << ')';
  }
  return std::string(os.str());
}

TEST_F(ProgramEmissionTest, PhaseTable) {
  struct PhaseCase {
    bool feedback;
    bool split;
    std::uint32_t m, f, s;
    const char* phases;
  };
  // Temporaries: 7 before the split, 9 after it.
  const PhaseCase cases[] = {
      {false, false, 0, 0, 0, "(0 0 0 7)"},
      {false, true, 4, 0, 4, "(0 1 4 9)"},
      {false, true, 0, 0, 4, "(0 0 0 7) (0 1 4 9)"},
      {true, false, 3, 3, 0, "(1 0 3 7)"},
      {true, false, 0, 3, 0, "(0 0 0 7) (1 0 3 7)"},
      {true, true, 2, 2, 5, "(1 0 2 7) (0 1 5 9)"},
      {true, true, 0, 2, 5, "(0 0 0 7) (1 0 2 7) (0 1 5 9)"},
      {true, true, 5, 5, 5, "(1 1 5 9)"},
      {true, true, 0, 5, 5, "(0 0 0 7) (1 1 5 9)"},
      {true, true, 2, 6, 2, "(0 1 2 9) (1 1 6 9)"},
      {true, true, 0, 6, 2, "(0 0 0 7) (0 1 2 9) (1 1 6 9)"},
  };
  for (const PhaseCase& c : cases) {
    PhasePositions positions{c.m, c.feedback, c.f, c.split, c.s, 7, 9};
    EmittedProgram program{};
    buildPhaseTable(state_, positions, program);
    EXPECT_EQ(phases(program), c.phases) << c.feedback << c.split << ' ' << c.m << c.f << c.s;
  }
}

std::string entries(const RegisterFillList& list) {
  StringOutputStream os;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    const RegisterFillEntry& e = list.entries[i];
    os << (i ? " " : "") << '{' << e.sourceElement << ' ' << e.bitOffset << ' '
       << static_cast<std::int32_t>(e.bindingIndex) << ' ' << e.extraFlag << ' ' << e.registerIndex
       << ' ' << e.channelFormat << '}';
  }
  return std::string(os.str());
}

TEST_F(ProgramEmissionTest, RegisterFillLists) {
  struct FillCase {
    FillElement element;
    const char* entries;
  };
  const FillCase cases[] = {
      {{0, 0, 12, 0}, "{12 0 3 0 0 0}"},
      {{1, 6, 0x3F800000, 0}, "{0 16256 3 0 1 6}"},
      {{2, 7, 0, 0}, "{0 0 3 0 2 7}"},
      {{2, 8, 0, 0}, "{0 0 -1 0 2 8}"},
      {{3, 4, 10, 0}, "{10 0 3 0 3 1} {11 16 3 0 3 1}"},
      {{4, 5, 8, 0}, "{8 0 3 0 4 5} {9 8 3 0 4 5} {10 16 3 0 4 5} {11 24 3 0 4 5}"},
      {{5, 2, 8, 0}, "{8 0 3 0 5 2} {9 10 3 0 5 2} {10 20 3 0 5 2} {11 30 3 0 5 2}"},
      {{5, 2, 11, 0}, "{11 0 3 2 5 2}"},
  };
  for (const FillCase& c : cases) {
    RegisterFillList list{};
    fillRegisterList(state_, list, 3, &c.element, 1);
    EXPECT_EQ(entries(list), c.entries) << c.element.format << ' ' << c.element.element;
    state_->free(list.entries);
  }
  // An empty record gets an empty list; element low bits 1 are no format-2 element.
  RegisterFillList list{};
  fillRegisterList(state_, list, 0, nullptr, 0);
  EXPECT_EQ(list.count, 0u);
  const FillElement broken{0, 2, 9, 0};
  EXPECT_BACKEND_INTERNAL_ERROR(fillRegisterList(state_, list, 0, &broken, 1));
  const FillElement unknown{0, 10, 0, 0};
  EXPECT_BACKEND_INTERNAL_ERROR(fillRegisterList(state_, list, 0, &unknown, 1));
}

// A layout walk stated by the test: a block of the main program, an alignment at an odd and
// one at an even index, a jump to a label, the label (at an odd index), a return, and a
// block of the secondary update program.
struct ScriptedLayout {
  HwBlock main{};
  HwBlock secondary{};
};
ScriptedLayout* layoutScript = nullptr;

void scriptedWalk(BackendState*, const LayoutCallbacks& callbacks, void* context, std::uint32_t) {
  callbacks.block(context, &layoutScript->main);
  callbacks.alignment(context);
  callbacks.alignment(context);
  callbacks.controlTransfer(context, TRANSFER_JUMP, 0, -1, false);
  callbacks.label(context, 0);
  callbacks.controlTransfer(context, TRANSFER_RETURN, 0xFFFFFFFF, -1, false);
  callbacks.stage(context, 3);
  callbacks.block(context, &layoutScript->secondary);
}

TEST_F(ProgramEmissionTest, EncodesInLayoutOrderAndPads) {
  MachineBuilder build(state_);
  ScriptedLayout script;
  layoutScript = &script;
  script.main.firstInstruction = build("241 = #2");
  script.secondary.firstInstruction = build("241 = #1");
  state_->mainFunction = build.buildFunction("entry:").function;
  EmissionLayout layout{};
  layout.primaryCount = 5;
  layout.secondaryCount = 1;
  layout.labelCount = 1;
  layout.markerIndex = 3;
  layout.walk = &scriptedWalk;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  std::string words;
  for (std::uint32_t i = 0; i < program_.primary.count; ++i)
    words += hexWords(&program_.primary.words[2 * i]) + "\n";
  // One filler at the odd index 1, none at the even index 2; the label after the jump
  // would fall on the odd index 3, so a filler moves it to 4, where the jump reaches.
  EXPECT_EQ(words,
            "0x00000002 0xFF200000\n"
            "0x00000000 0xF8000140\n"
            "0x00000002 0xF8000040\n"
            "0x00000000 0xF8000140\n"
            "0x00000000 0xF8000080\n");
  EXPECT_EQ(hexWords(program_.secondary.words), "0x00000001 0xFF200000");
  EXPECT_EQ(program_.markerIndex, 3u);
  EXPECT_EQ(phases(program_), "(0 0 0 0)");
  EXPECT_EQ(getConversionContext(state_), nullptr);
  // The main program starts with an empty block and nothing else is marked.
  EXPECT_EQ(program_.status, 0x2u);
  layoutScript = nullptr;
}

void emptyWalk(BackendState*, const LayoutCallbacks&, void*, std::uint32_t) {}

// After the walk: the fill lists of the binding records in use and of the constant
// channels, the status bits, and the description.
TEST_F(ProgramEmissionTest, RecordsAfterTheWalk) {
  MachineBuilder build(state_);
  BuiltFunction main = build.buildFunction("entry: exit; exit:");
  appendInstruction(state_, main["entry"], build("1 t1 = t2"));  // flag word 1 bit 8 clear
  state_->mainFunction = main.function;
  BuiltFunction update = build.buildFunction("entry:", true, "SECONDARY UPDATE");
  state_->secondaryUpdateFunction = update.function;
  state_->flags |= 1u << 14 | 1u << 12;
  state_->divergentBranchCount = 1;

  // Record 1 fills two registers: a word element and a literal.
  state_->bindingCount = 2;
  BackendBinding& binding = state_->bindings[1];
  binding.word0 = 2;
  binding.arrayA = setSparseArrayElement(state_, createSparseArray(state_, 16, 0, 4), 0, 12);
  binding.arrayA = setSparseArrayElement(state_, binding.arrayA, 1, 0x3F800000);
  binding.arrayB = setSparseArrayElement(state_, createSparseArray(state_, 16, 0, 4), 0, 0);
  binding.arrayB = setSparseArrayElement(state_, binding.arrayB, 1, 6);

  // Two channels of one binding placed at secondary registers 5 and 6 (first register 4).
  SecondaryRegisterFile file{};
  file.layout.firstRegister = 4;
  ImplicitRegisterGroup array{};
  array.backing.registerNumber = 5;
  ConstantBinding constant{};
  constant.array = &array;
  ConstantChannel x{nullptr, nullptr, 20, 0, 3, &constant};
  ConstantChannel w{nullptr, nullptr, -1, 8, 3, &constant};
  x.next = &w;
  w.previous = &x;
  constant.channels[0] = &x;
  constant.channels[3] = &w;
  file.channelHead = &x;
  file.channelTail = &w;
  state_->secondaryRegisterFile = &file;

  EmissionLayout layout{};
  layout.walk = &emptyWalk;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(entries(program_.registerFills[0]), "");
  EXPECT_EQ(entries(program_.registerFills[1]), "{12 0 1 0 0 0} {0 16256 1 0 1 6}");
  EXPECT_EQ(entries(program_.channelFills), "{20 0 3 0 1 0} {0 0 -1 0 2 8}");
  // Bits 0 (flag 14), 2 (divergent branches), 4 (flag 12) and 6 (empty update program).
  EXPECT_EQ(program_.status, 0x55u);
  EXPECT_EQ(program_.programDescription, state_->description);

  // A channel below the first secondary register is refused.
  array.backing.registerNumber = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(emitProgram(state_, program_, layout));
  state_->secondaryRegisterFile = nullptr;
}

// The pending-branch list that cannot grow is a failed allocation of the back end; the
// walk's label table and list are released on the way out.
TEST_F(ProgramEmissionTest, FailedBranchListIsOutOfMemory) {
  MachineBuilder build(state_);
  ScriptedLayout script;
  layoutScript = &script;
  script.main.firstInstruction = build("241 = #2");
  script.secondary.firstInstruction = build("241 = #1");
  EmissionLayout layout{};
  layout.primaryCount = 4;
  layout.secondaryCount = 1;
  layout.labelCount = 1;
  layout.walk = &scriptedWalk;
  CountingAllocator::failAfter(4);  // code, code, labels, then the branch list
  EXPECT_BACKEND_ERROR(emitProgram(state_, program_, layout), BACKEND_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(getConversionContext(state_), nullptr);
  layoutScript = nullptr;
}

// The real layout walk: the section positions count the instructions written, and the
// forward branch reaches the label placed after the block it skips.
TEST_F(ProgramEmissionTest, WalksTheProgramLayout) {
  BackendCallees saved = backendCallees();
  installBackEndCallees();
  MachineBuilder build(state_);
  BuiltFunction main = build.buildFunction("entry: a exit; a: exit; exit:", true, "main");
  appendInstruction(state_, main["a"], build("241 = #2"));
  state_->mainFunction = main.function;
  EmissionLayout layout{};
  layout.primaryCount = 2;
  layout.labelCount = 3;
  layout.walk = &walkLayoutForEmission;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(state_->sectionStart[0], 2);
  EXPECT_EQ(state_->sectionStart[2], 0);
  EXPECT_EQ(state_->sectionStart[7], 0);
  EXPECT_EQ(hexWords(&program_.primary.words[2]), "0x00000002 0xFF200000");
  // The branch on !p0 reaches index 2, where the exit block's label was placed.
  EXPECT_EQ(hexWords(program_.primary.words), "0x00000002 0xFD000040");
  installableBackendCallees() = saved;
  installDefaultCodeGenServices(nullptr);
}

// The code is sized by the hazard-spacing walk, which starts every branch target at an even
// slot; emission pads the same labels, so its words fill exactly the counted code.
TEST_F(ProgramEmissionTest, FillsTheCodeTheHazardWalkCounted) {
  BackendCallees saved = backendCallees();
  installBackEndCallees();
  MachineBuilder build(state_);
  BuiltFunction main = build.buildFunction("entry: a exit; a: exit; exit:", true, "main");
  appendInstruction(state_, main["entry"], build("241 = #1"));
  appendInstruction(state_, main["a"], build("241 = #2"));
  state_->mainFunction = main.function;
  padLayoutHazards(state_);
  const EmissionLayout layout = recordedEmissionLayout(state_, &walkLayoutForEmission);
  // 241, the branch, 241 and the filler that moves the exit's label from 3 to 4.
  ASSERT_EQ(layout.primaryCount, 4u);
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(state_->sectionStart[0], 4);
  std::string words;
  for (std::uint32_t i = 0; i < program_.primary.count; ++i)
    words.append(hexWords(&program_.primary.words[2 * i])).append("\n");
  EXPECT_EQ(words,
            "0x00000001 0xFF200000\n"
            "0x00000003 0xFD000040\n"
            "0x00000002 0xFF200000\n"
            "0x00000000 0xF8000140\n");
  installableBackendCallees() = saved;
  installDefaultCodeGenServices(nullptr);
}

// Once the main functions are written the pending-branch list of the running emission is
// released through the installed row.
TEST_F(ProgramEmissionTest, ReleasesTheScratchBlock) {
  BackendCallees saved = backendCallees();
  installBackEndCallees();
  EncoderContext ctx;
  ctx.userData = state_;
  ctx.reallocate = [](void* user, void* old, std::size_t size, std::size_t oldSize) -> void* {
    BackendState* state = static_cast<BackendState*>(user);
    if (size == 0) {
      state->free(old);
      return nullptr;
    }
    void* block = state->allocate(size);
    if (old) {
      std::memcpy(block, old, oldSize < size ? oldSize : size);
      state->free(old);
    }
    return block;
  };
  ctx.getLabel = [](void*, std::uint32_t) { return LABEL_NOT_PLACED; };
  ctx.reportError = [](void* user, std::uint32_t, std::uint32_t) {
    raiseBackendErrorInCore(static_cast<BackendState*>(user));
  };
  std::uint32_t code[2] = {};
  encodeConvertedInstruction(state_, ctx, TRANSFER_JUMP, 5, -1, false, code, code, false, false, 0);
  ASSERT_NE(ctx.pendingBranches, nullptr);
  setConversionContext(state_, &ctx);
  EXPECT_EQ(isBackendCalleePlaceholder(BackendCalleeId::releaseEmissionScratchBlock), 0u);
  backendCallees().releaseEmissionScratchBlock(state_);
  EXPECT_EQ(ctx.pendingBranches, nullptr);
  setConversionContext(state_, nullptr);
  installableBackendCallees() = saved;
  installDefaultCodeGenServices(nullptr);
}

// The words the record takes from the allocator, the interface set-up and the state: the
// fragment iterations (a texture read sets status bit 5), the counts, the area sizes, the
// register base and the copies of the description's entry bits and pairs; a vertex program
// takes its register set and interface words instead of iterations.
TEST_F(ProgramEmissionTest, RecordWordsFromTheBackEnd) {
  MachineBuilder build(state_);
  state_->mainFunction = build.buildFunction("entry:").function;
  ProgramInterface interface{};
  InputSlot plain{-1, 0, 1, 3, 4, 0, 0, 0, 1, 4, 0, 0, nullptr, nullptr, nullptr};
  InputSlot texture{2, 7, 0, 3, 4, 5, -1, 1, 2, 2, 1, 4, nullptr, &plain, nullptr};
  plain.next = &texture;
  interface.slotHead = &plain;
  interface.slotTail = &texture;
  interface.usedInputMask[0] = 0x13;
  interface.usedInputMask[1] = 0x80000000;
  interface.outputRegisterCount = 6;
  interface.outputSizes[0] = 8;
  interface.outputSizes[1] = 2;
  interface.kind1OutputRegisters = 2;
  interface.outputArrayIndex = -1;
  // The colour where allocation placed it: the hardware reads it from primary register 2.
  ImplicitRegisterGroup colour{};
  colour.count = 2;
  colour.backing.registerType = REG_HARDWARE_2;
  colour.backing.registerNumber = 2;
  interface.primaryOutputArray = &colour;
  state_->programInterface = &interface;
  state_->type2RegisterCount = 5;
  state_->secondaryTempRegisters = 3;
  state_->secondaryRegistersUsed = 9;
  state_->spillSlotCount = 4;
  state_->scratchMemorySize = 16;
  state_->partitionSize = 2;
  state_->registerBaseOffset = 1;
  description_.words[ProgramDescription::ENTRY_COUNT_WORD] = 33;
  state_->descriptionBits = createBitVector(state_, 33);
  setBitVectorBit(state_->descriptionBits, 32);
  std::uint32_t pairs[33][2] = {};
  pairs[32][0] = 7;
  state_->descriptionPairs = pairs;

  EmissionLayout layout{};
  layout.walk = &emptyWalk;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  ASSERT_EQ(program_.iterationCount, 2u);
  EXPECT_EQ(program_.iterations[0].words[0], 0xFFFFFFFFu);
  EXPECT_EQ(program_.iterations[1].words[0], 2u);
  EXPECT_EQ(program_.iterations[1].words[6], 0xFFFFFFFFu);
  EXPECT_EQ(program_.iterations[1].words[8], 2u);
  EXPECT_EQ(program_.status & 1u << 5, 1u << 5);
  EXPECT_EQ(program_.primaryRegisterCount, 5u);
  EXPECT_EQ(program_.emittedCount, 3u);
  EXPECT_EQ(program_.vertexWord, 0u);
  EXPECT_EQ(program_.secondaryExtentWord, 9u);
  EXPECT_EQ(program_.kind17AreaBytes, 32u);  // 4 bytes x 2 instances x 4 slots
  EXPECT_EQ(program_.kind18AreaBytes, 32u);
  EXPECT_EQ(program_.registerBase, -4);
  EXPECT_EQ(program_.outputIndex, -1);
  ASSERT_NE(program_.usedRegisterBits, nullptr);
  EXPECT_EQ(program_.usedRegisterBits[1], 1u);
  ASSERT_NE(program_.registerPairs, nullptr);
  EXPECT_EQ(program_.registerPairs[32][0], 7u);
  EXPECT_EQ(program_.fragmentWord, 2u);
  EXPECT_EQ(program_.vertexRegisterSet[0], 0u);
  // The output count is not the register: a colour at primary register 0 gives 0.
  colour.backing.registerNumber = 0;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(program_.fragmentWord, 0u);

  // A second emission reuses the record; a vertex program has no iterations.
  description_.setProgramKind(PROGRAM_KIND_VERTEX);
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(program_.iterationCount, 0u);
  EXPECT_EQ(program_.status & 1u << 5, 0u);
  EXPECT_EQ(program_.vertexWord, 6u);
  EXPECT_EQ(program_.vertexRegisterSet[0], 0x13u);
  EXPECT_EQ(program_.vertexRegisterSet[1], 0x80000000u);
  EXPECT_EQ(program_.fragmentWord, 0u);
  state_->descriptionPairs = nullptr;
}

std::uint32_t walksMade = 0;
void countingWalk(BackendState*, const LayoutCallbacks&, void*, std::uint32_t) { ++walksMade; }

// Spills without a register for the spill area's base (the code generator's first attempt)
// cannot be encoded: emission reports the area's size alone and encodes nothing. With the
// register, or without spills, the program is encoded.
TEST_F(ProgramEmissionTest, SpillsWithoutABaseRegisterReportOnlyTheAreaSize) {
  MachineBuilder build(state_);
  state_->mainFunction = build.buildFunction("entry:").function;
  state_->spillSlotCount = 3;
  state_->partitionSize = 2;
  description_.words[ProgramDescription::SPILL_REGISTER_WORD] =
      ProgramDescription::UNRESERVED_SPILL_REGISTER;
  EmissionLayout layout{};
  layout.walk = &countingWalk;
  layout.primaryCount = 4;
  walksMade = 0;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(walksMade, 0u);
  EXPECT_EQ(program_.kind17AreaBytes, 24u);
  EXPECT_EQ(program_.primary.count, 0u);
  EXPECT_EQ(program_.primary.words, nullptr);

  description_.words[ProgramDescription::SPILL_REGISTER_WORD] = 5;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(walksMade, 1u);
  EXPECT_EQ(program_.kind17AreaBytes, 24u);
  EXPECT_NE(program_.primary.words, nullptr);

  state_->spillSlotCount = 0;
  description_.words[ProgramDescription::SPILL_REGISTER_WORD] =
      ProgramDescription::UNRESERVED_SPILL_REGISTER;
  EXPECT_EQ(emitProgram(state_, program_, layout), 0);
  EXPECT_EQ(walksMade, 2u);
  EXPECT_EQ(program_.kind17AreaBytes, 0u);
}

// The layout recorded in the state: counts and positions of the sections, the placeholder
// position, and the phases of a program with a feedback point before its split point.
TEST_F(ProgramEmissionTest, RecordedLayout) {
  const std::int32_t sections[8] = {40, 9, 2, -1, 0, 12, 30, 6};
  for (std::uint32_t i = 0; i < 8; ++i) state_->sectionStart[i] = sections[i];
  state_->endPlaceholderPosition = 38;
  state_->mainTempRegisters = 7;
  state_->reducedTempRegisters = 5;
  EmissionLayout layout = recordedEmissionLayout(state_, &emptyWalk);
  EXPECT_EQ(layout.primaryCount, 40u);
  EXPECT_EQ(layout.secondaryCount, 6u);
  EXPECT_EQ(layout.labelCount, 9u);
  EXPECT_EQ(layout.markerIndex, 38u);
  EmittedProgram program{};
  buildPhaseTable(state_, layout.phases, program);
  EXPECT_EQ(phases(program), "(0 0 2 7)");
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  state_->flags2 |= STATE2_SPLIT_POINT;
  layout = recordedEmissionLayout(state_, &emptyWalk);
  buildPhaseTable(state_, layout.phases, program);
  EXPECT_EQ(phases(program), "(0 0 2 7) (1 0 12 7) (0 1 30 5)");
  // No placeholder met: index 0.
  state_->endPlaceholderPosition = -1;
  EXPECT_EQ(recordedEmissionLayout(state_, &emptyWalk).markerIndex, 0u);
}

TEST_F(ProgramEmissionTest, InstructionLimit) {
  EmissionLayout layout{};
  layout.primaryCount = 1u << 19;
  layout.walk = &scriptedWalk;
  EXPECT_BACKEND_ERROR(emitProgram(state_, program_, layout),
                       BACKEND_ERROR_TOO_MANY_INSTRUCTIONS);
  layout.primaryCount = 0;
  layout.secondaryCount = 1u << 19;
  EXPECT_BACKEND_ERROR(emitProgram(state_, program_, layout),
                       BACKEND_ERROR_TOO_MANY_INSTRUCTIONS);
}

TEST_F(ProgramEmissionTest, ReleaseIsRepeatable) {
  EmittedProgram zeroed{};
  freeEmittedProgramBuffers(state_, zeroed);
  RegisterFillList& list = program_.registerFills[2];
  const FillElement element{0, 0, 1, 0};
  fillRegisterList(state_, list, 2, &element, 1);
  freeEmittedProgramBuffers(state_, program_);
  EXPECT_EQ(program_.registerFills[2].entries, nullptr);
  EXPECT_EQ(program_.registerFills[2].capacity, 0u);
  freeEmittedProgramBuffers(state_, program_);
}

}  // namespace
}  // namespace vorna
