// Machine programs, captured as the encoder receives them, in the machine interpreter.
//
// The tests check the meanings on a program whose register banks are known, count over the
// program files of the tree at -O0 and -O1 which programs the table covers, and run small
// fragment programs at every level against the IR run of the same source.
// VORNA_EXEC_LOG=1 prints each program's coverage and the dump of the covered ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <set>
#include <tuple>
#include <vector>

#include "codegen/EntryInterface.h"
#include "encoder/ProgramBinaryWriter.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramInterface.h"
#include "machine/vector/VectorModel.h"
#include "regalloc/InputSlots.h"
#include "regalloc/VectorSourceSetters.h"
#include "support/CgProgramGenerator.h"
#include "support/CompileHarness.h"
#include "support/DifferentialRunner.h"
#include "support/ExecTolerances.h"
#include "support/MachineBuilder.h"
#include "support/MachineCapture.h"
#include "support/MachineDump.h"
#include "support/MachineInterpreter.h"
#include "support/MachineTestKit.h"
#include "support/NumericConstants.h"
#include "support/ProceduralTexture.h"
#include "support/ProgramFiles.h"
#include "support/QuadDerivatives.h"
#include "support/RuntimeHalf.h"
#include "vector/dual/DualIssue.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;

struct CapturedProgram {
  bool captured = false;
  // The compile wrote a program binary: a program can be captured before emission and
  // still fail there.
  bool emitted = false;
  std::set<std::uint32_t> uncovered;
  std::string shape;
  std::string dump;
  std::string diagnostics;
  // Instructions other than no-operations.
  std::uint32_t operations = 0;
  MachineRunResult run;
  // The first read of a register nothing wrote (a run that fills them), else empty.
  std::string unwrittenRead;
  MachineRegisterFile registers;
  MachineRegisterFile formats;
  // The first primary register of a fragment program's colour, as its binary says.
  std::uint32_t colourRegister = 0;
  // A program that discards keeps its invocation while the reserved predicate holds: the
  // run ended with it false.
  bool discarded = false;
};

// What the program binary tells a run beyond the machine program: the registers it preloads
// (literals and sampler state words) and the texture units of the samples that run before
// the program, in the order of the input slots.
struct BinaryFacts {
  MachineRegisterFile preloaded;
  std::map<std::uint32_t, std::uint32_t> memory;
  std::vector<std::uint32_t> presampledUnits;
  // The secondary registers the runtime loads from the binding areas.
  std::vector<SecondaryRegisterRange> ranges;
  // The fragment block's output register word: where the colour is read from.
  std::uint32_t colourRegister = 0;
  // The vertex block's output descriptor and texture coordinate formats: which output slots
  // the program has.
  std::uint32_t outputDescriptor = 0;
  std::uint32_t texCoordFormats = 0;
};

BinaryFacts binaryFactsOf(const ProgramBinaryContents& binary) {
  BinaryFacts facts;
  MachineRun preloaded;
  seedRegisterLiterals(preloaded, binary);
  seedSamplerStates(preloaded, binary);
  seedMemoryAreas(preloaded, binary);
  facts.preloaded = preloaded.registers;
  facts.memory = preloaded.memory;
  facts.ranges.assign(binary.secondaryRegisterRanges.begin(), binary.secondaryRegisterRanges.end());
  facts.colourRegister = binary.fragmentBlock.fragmentWord;
  facts.outputDescriptor = binary.vertexBlock.outputWords[0];
  facts.texCoordFormats = binary.vertexBlock.outputWords[1];
  // An iteration entry (bits 26 and 27) keeps its low nibble at 15 until a sample is merged
  // into it; an entry without those bits is a sample of its own.
  for (const IterationEntry& entry : binary.iterations) {
    const bool iterates = (entry.controlWord & 0x0C000000u) != 0;
    if (!iterates || (entry.controlWord & 0xFu) != 0xFu) facts.presampledUnits.push_back(entry.samplerUnit);
  }
  return facts;
}

// One pixel's run of a machine program, with the registers it ended with.
struct PixelRun : MachineRunResult {
  MachineRegisterFile registers;
  MachineRegisterFile formats;
  std::string unwrittenRead;
  bool discarded = false;
};

// Compiles the source with the machine program captured; `seed` fills the registers the
// run starts with.
CapturedProgram compileAndRun(const std::string& source, bool fragment, const std::string& entry,
                              std::uint32_t level,
                              const std::map<std::string, std::string>& includes,
                              const std::function<void(MachineRun&, const BinaryFacts&)>& seed,
                              bool fastmath = true, const std::vector<std::uint32_t>& suppressed = {}) {
  CapturedProgram out;
  auto compile = [&] {
    CompileHarness harness;
    for (const auto& [name, text] : includes) harness.addFile(name, text);
    harness.options().programType = fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
    harness.options().fastmath = fastmath ? 1 : 0;
    harness.options().optimizationLevel = level;
    harness.options().entryFunctionName = entry.c_str();
    harness.options().suppressedDiagnosticCount = static_cast<std::uint32_t>(suppressed.size());
    harness.options().suppressedDiagnostics = suppressed.data();
    return harness.compile(source);
  };
  // The binary is written after the machine program is gone: a first compile of the program
  // at the level gives its facts to the runs of later ones.
  static std::map<std::tuple<std::string, bool, std::string, std::uint32_t, bool, std::vector<std::uint32_t>>,
                  BinaryFacts>
      factsCache;
  auto [cachedFacts, freshFacts] = factsCache.try_emplace({source, fragment, entry, level, fastmath, suppressed});
  if (freshFacts) {
    const CompileResult first = compile();
    ProgramBinaryContents binary;
    if (!first.program.empty() && readProgramBinary(binary, first.program.data(), first.program.size()) == 1)
      cachedFacts->second = binaryFactsOf(binary);
  }
  const BinaryFacts& facts = cachedFacts->second;
  out.colourRegister = facts.colourRegister;
  MachineProgramCapture capture([&](BackendState* state) {
    HwFunction* main = state->mainFunction;
    if (main == nullptr) return;
    // The run made for register pressure stands only without a spill area; otherwise the
    // compile keeps the run before it, which this capture already holds.
    if (state->freshGroupCopies != 0 && state->spillSlotCount != 0) return;
    out.captured = true;
    out.dump = dumpFunction(main);
    if (HwFunction* secondary = state->secondaryUpdateFunction; secondary != nullptr && secondary != main)
      out.dump += "secondary update program:\n" + dumpFunction(secondary);
    out.uncovered = uncoveredOpcodesOf(main, &out.shape);
    for (std::uint32_t b = 0; b < main->blockCount; ++b)
      for (const HwInstruction* inst = main->blocks[b]->firstInstruction; inst != nullptr;
           inst = inst->blockNext)
        if (inst->opcode != HwOpcode::NO_OPERATION && inst->opcode != HwOpcode::NO_OPERATION_ALTERNATE)
          ++out.operations;
    // Each pixel of the quad runs the program from the same start (see QuadDerivatives.h).
    auto runPixel = [&](QuadDerivatives& quad, std::uint32_t) {
      PixelRun pixel;
      MachineRun run;
      run.state = state;
      run.quad = &quad;
      run.registers.insert(facts.preloaded.begin(), facts.preloaded.end());
      // A run is instance 0 of partition 0: the per-instance set-ups (the spill area's) read
      // these special registers for the offset of the instance's slice.
      run.registers.insert({{REG_HARDWARE_5, 17}, 0});
      run.registers.insert({{REG_HARDWARE_5, 45}, 0});
      run.memory = facts.memory;
      seed(run, facts);
      MachineRunResult& result = pixel;
      if (!run.error.empty()) {
        result.notCovered = true;
        result.error = run.error;
      } else {
        // The secondary update program runs first: the main program reads the secondary
        // registers it fills.
        if (HwFunction* secondary = state->secondaryUpdateFunction; secondary != nullptr && secondary != main) {
          run.inSecondaryProgram = true;
          result = runMachineGraph(run, secondary);
          run.inSecondaryProgram = false;
        }
        if (state->secondaryUpdateFunction == nullptr || state->secondaryUpdateFunction == main || result.completed) {
          if ((state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0) run.feedbackPoint = state->outputWriteBlock2;
          result = runMachineGraph(run, main);
        }
      }
      pixel.registers = run.registers;
      pixel.formats = run.formats;
      pixel.unwrittenRead = run.unwrittenRead;
      const ProgramInterface* interface = state->programInterface;
      if (result.completed && (state->flags & STATE_PROGRAM_DISCARDS) != 0 && interface != nullptr &&
          interface->reservedPredicateArray != nullptr && interface->reservedPredicateArray->count >= 1) {
        // The discard predicate is delivered at the feedback point where the program has one.
        const MachineRegisterFile& delivered = run.passedFeedbackPoint ? run.atFeedbackPoint : run.registers;
        auto keep = delivered.find({REG_PREDICATE, interface->reservedPredicateArray->elementNumbers[0]});
        if (keep == delivered.end()) {
          result.completed = false;
          result.error = "the reserved predicate is never written";
        } else {
          pixel.discarded = keep->second == 0;
        }
      }
      // A derivative after the quad's paths parted is undefined: harmless to a discarded
      // pixel, whose values go nowhere, and the run's failure for any other.
      if (!run.quadDiverged.empty() && (!result.completed || !pixel.discarded)) {
        result.completed = false;
        result.notCovered = false;
        result.error = run.quadDiverged;
      }
      return pixel;
    };
    if (HwFunction* secondary = state->secondaryUpdateFunction; secondary != nullptr && secondary != main)
      for (std::uint32_t opcode : uncoveredOpcodesOf(secondary, nullptr)) out.uncovered.insert(opcode);
    PixelRun checked = runQuad<PixelRun>(
        runPixel, [](const PixelRun& run) { return run.completed; },
        [](PixelRun& run, const std::string& error, bool notCovered) {
          run.completed = false;
          run.notCovered = notCovered;
          run.error = error;
        });
    out.run = checked;
    out.registers = std::move(checked.registers);
    out.formats = std::move(checked.formats);
    out.unwrittenRead = std::move(checked.unwrittenRead);
    out.discarded = checked.discarded;
  });
  const CompileResult result = compile();
  out.emitted = !result.program.empty();
  for (const std::string& line : result.lines()) out.diagnostics += line + "\n";
  return out;
}

// Every register of the banks `types` that the program reads gets `value` as a float word.
void seedBanks(MachineRun& run, const HwBlockGraph* graph,
               const std::map<std::uint32_t, float>& values) {
  for (std::uint32_t b = 0; b < graph->blockCount; ++b)
    for (const HwInstruction* inst = graph->blocks[b]->firstInstruction; inst != nullptr;
         inst = inst->blockNext)
      for (std::uint32_t s = 0; s < inst->sourceCount; ++s) {
        auto found = values.find(inst->sources[s].registerType);
        if (found == values.end()) continue;
        std::uint32_t word;
        std::memcpy(&word, &found->second, sizeof word);
        run.registers.emplace(std::make_pair(inst->sources[s].registerType,
                                             machineRegisterNumber(run.state, inst->sources[s])),
                              word);
      }
}

// The runs read the program binary, whose containers come from the module's allocator.
class MachineExecTest : public RuntimeTest {
protected:
  void SetUp() override {
    // The registry is made once per process; made before the counts start, it is no leak.
    vornaSetAllocator(&CountingAllocator::allocate, &CountingAllocator::free);
    RuntimeTest::SetUp();
  }
};

TEST_F(MachineExecTest, UniformTimesInputFillsTheHalfColour) {
  // The colour is the product in f16, two channels to a register.
  const char* source =
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return a * c; }";
  for (std::uint32_t level : {0u, 1u}) {
    SCOPED_TRACE("-O" + std::to_string(level));
    const CapturedProgram program = compileAndRun(
        source, true, "main", level, {}, [](MachineRun& run, const BinaryFacts&) {
          seedBanks(run, run.state->mainFunction, {{REG_HARDWARE_2, 2.0f}, {REG_HARDWARE_3, 3.0f}});
        });
    ASSERT_TRUE(program.captured);
    ASSERT_TRUE(program.run.completed) << program.run.error << "\n" << program.dump;
    for (std::uint32_t r = 0; r < 2; ++r) {
      auto found = program.registers.find({REG_HARDWARE_2, r});
      ASSERT_NE(found, program.registers.end());
      EXPECT_EQ(readMachineWord(found->second, 1, 0), 6.0) << program.dump;
      EXPECT_EQ(readMachineWord(found->second, 1, 1), 6.0) << program.dump;
    }
  }
}

// A vertex program's outputs are the uses that keep its computation alive: the position,
// attribute times uniform, reaches the output registers. Its four 32-bit channels are
// written one register pair per instruction, which the hardware can encode.
TEST_F(MachineExecTest, VertexProgramKeepsItsComputation) {
  for (std::uint32_t level = 0; level < 5; ++level) {
    SCOPED_TRACE("-O" + std::to_string(level));
    const CapturedProgram program = compileAndRun(
        "float4 main(float4 p : POSITION, uniform float4 k) : POSITION { return p * k; }", false,
        "main", level, {}, [](MachineRun& run, const BinaryFacts&) {
          seedBanks(run, run.state->mainFunction, {{REG_HARDWARE_2, 2.0f}, {REG_HARDWARE_3, 3.0f}});
        });
    ASSERT_TRUE(program.captured) << program.diagnostics;
    ASSERT_TRUE(program.emitted) << program.diagnostics << program.dump;
    ASSERT_GT(program.operations, 0u) << program.dump;
    ASSERT_TRUE(program.run.completed) << program.run.error << "\n" << program.dump;
    for (std::uint32_t r = 0; r < 4; ++r) {
      auto found = program.registers.find({REG_HARDWARE_1, r});
      ASSERT_NE(found, program.registers.end()) << "o" << r << "\n" << program.dump;
      EXPECT_EQ(readMachineWord(found->second, 0, 0), 6.0) << program.dump;
    }
  }
}

// The run follows the branch its predicate picks, holds back predicated instructions, and
// stops a run that goes round for ever instead of passing it.
class MachineControlFlowTest : public BackendTest {
protected:
  // A vector test of the sum of its two sources, x, y, z and w in order, in `format`, by
  // test code `code`, writing the result kind `mode`.
  void setSumTest(HwInstruction* inst, std::uint32_t format, std::uint32_t code, std::uint32_t mode) {
    std::uint32_t* p = vectorParams(state_, inst);
    p[VP_SWIZZLE] = p[VP_SWIZZLE + 1] = 0x688;
    p[VP_FORMAT] = p[VP_FORMAT + 1] = format;
    p[VP_INNER_OPCODE] = HwOpcode::VECTOR_ADD;
    p[VP_COMPARISON] = code;
    p[VP_MODE] = mode;
  }

  // The run stopped where it read the empty record ("v"): a gap of the check, not a fault.
  static void expectReadOfEmptyRecord(const MachineRunResult& result) {
    EXPECT_TRUE(result.notCovered) << result.error;
    EXPECT_EQ(result.error.rfind("a read of v", 0), 0u) << result.error;
  }

  // A run of this state with the temporaries seeded: register number, word.
  MachineRun seededRun(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> temporaries) {
    MachineRun run;
    run.state = state_;
    for (const auto& [number, word] : temporaries) run.registers[{REG_TEMPORARY, number}] = word;
    return run;
  }

  // The two-operation instruction of DUAL_LINE: 32-bit sources read in order, the operations'
  // codes, the source slot of each of their operands, and which takes the first group.
  static constexpr const char* DUAL_LINE =
      "186 t0, _, _, _., t4, t5, t6, t7. = v, t10, v, v, v, v, t11, t12, t13, v, v, t14, v, v, v, v, t15, v, v, v";
  void setDualOperations(HwInstruction* dual, std::uint32_t order, std::uint32_t primary, std::uint32_t secondary,
                         const std::uint32_t (&primarySlots)[3], const std::uint32_t (&secondarySlots)[3]) {
    std::uint32_t* p = vectorParams(state_, dual);
    for (std::uint32_t k = 0; k < 4; ++k) {
      p[VP_SWIZZLE + k] = 0x688;
      p[VP_FORMAT + k] = 0;
      p[VP_NEGATE + 2 * k] = p[VP_ABSOLUTE + 2 * k] = 0;
    }
    p[DP_DESTINATION_ORDER] = order;
    p[DP_PRIMARY_CODE] = primary;
    p[DP_SECONDARY_CODE] = secondary;
    for (std::uint32_t k = 0; k < 3; ++k) {
      p[DP_PRIMARY_SOURCE + k] = primarySlots[k];
      p[DP_SECONDARY_SOURCE + k] = secondarySlots[k];
    }
  }
};

TEST_F(MachineControlFlowTest, BranchesAndPredicatesPickTheWrites) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; join: exit; exit:");
  f["entry"]->condition.registerType = REG_PREDICATE;
  f["entry"]->condition.registerNumber = 1;
  appendInstruction(state_, f["a"], build("1 t5 = #7"));
  appendInstruction(state_, f["b"], build("1 t5 = #9"));
  appendInstruction(state_, f["join"], build("(!p1) 1 t6 = t5"));
  struct Case {
    std::uint32_t p1;
    std::uint32_t t5;
    bool t6Written;
  };
  for (const Case& c : {Case{1, 7, false}, Case{0, 9, true}}) {
    SCOPED_TRACE("p1 = " + std::to_string(c.p1));
    MachineRun run = seededRun({});
    run.registers[{REG_PREDICATE, 1}] = c.p1;
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error << "\n" << dumpFunction(f.function);
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 5}), c.t5);
    EXPECT_EQ(run.registers.count({REG_TEMPORARY, 6}), c.t6Written ? 1u : 0u);
  }
  // A branch on a predicate nothing wrote is not covered, never a pass.
  MachineRun unseeded = seededRun({});
  const MachineRunResult result = runMachineGraph(unseeded, f.function);
  EXPECT_FALSE(result.completed);
  EXPECT_TRUE(result.notCovered);
}

// The outputs delivered at the feedback point (the discard predicate) are read as the run
// leaves the block before it: the program may reuse their registers afterwards.
TEST_F(MachineControlFlowTest, FeedbackPointKeepsTheRegistersAsTheRunPassesIt) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: after; after: exit; exit:");
  appendInstruction(state_, f["entry"], build("1 t5 = #7"));
  appendInstruction(state_, f["exit"], build("1 t5 = #9"));
  MachineRun run = seededRun({});
  run.feedbackPoint = f["after"];
  const MachineRunResult result = runMachineGraph(run, f.function);
  ASSERT_TRUE(result.completed) << result.error;
  ASSERT_TRUE(run.passedFeedbackPoint);
  EXPECT_EQ(run.atFeedbackPoint.at({REG_TEMPORARY, 5}), 7u);
  EXPECT_EQ(run.registers.at({REG_TEMPORARY, 5}), 9u);
}

// The swizzled move of byte lanes writes the bytes its mask names from the bytes its
// swizzle selects and keeps the others; on lanes of another format it is not covered.
TEST_F(MachineControlFlowTest, SwizzledMoveOfBytesPicksTheSelectedBytes) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* move = build("187 t2.yz:w = t1:w");
  // x from z, y from w, z from x, w from y.
  vectorParams(state_, move)[VP_SWIZZLE] = 2 | 3u << 3 | 0u << 6 | 1u << 9;
  vectorParams(state_, move)[VP_FORMAT] = FORMAT_WHOLE;
  appendInstruction(state_, f["entry"], move);
  MachineRun run = seededRun({{1, 0x44332211}, {2, 0xDDCCBBAA}});
  MachineRunResult result = runMachineGraph(run, f.function);
  ASSERT_TRUE(result.completed) << result.error;
  EXPECT_EQ(run.registers.at({REG_TEMPORARY, 2}), 0xDD1144AAu);

  vectorParams(state_, move)[VP_FORMAT] = FORMAT_PACKED;
  result = runMachineGraph(run, f.function);
  EXPECT_FALSE(result.completed);
  EXPECT_TRUE(result.notCovered);

  // Opcode 216 moves the bytes of byte format 10 into that format the same way.
  setOpcode(state_, move, HwOpcode::OPCODE_216_UNNAMED);
  vectorParams(state_, move)[VP_SWIZZLE] = 2 | 3u << 3 | 0u << 6 | 1u << 9;
  vectorParams(state_, move)[VP_FORMAT] = 10;
  move->destinations[0].dataFormat = 10;
  move->sources[0].dataFormat = 10;
  run = seededRun({{1, 0x44332211}, {2, 0xDDCCBBAA}});
  result = runMachineGraph(run, f.function);
  ASSERT_TRUE(result.completed) << result.error;
  EXPECT_EQ(run.registers.at({REG_TEMPORARY, 2}), 0xDD1144AAu);
}

// The masked moves blend the bytes of their registers under the write mask: the copy form
// copies the value's bytes, the sum form adds the second source's, saturating, and the pair
// form writes its two registers from the two registers of its pairs. The factors may take
// the channels and alphas of either source; a selector the code generator never writes is
// not covered.
TEST_F(MachineControlFlowTest, MaskedMovesBlendTheBytesTheyWrite) {
  struct Case {
    const char* line;
    std::uint32_t words[6];
    std::uint32_t t1, t2;  // the registers after the run
    bool covered;
  };
  // Before each run: t1 = 0x44332211, t2 = 0xDDCCBBAA, t3 = 0x11111111, t4 = 0x80808080.
  const Case cases[] = {
      {"119 t2.xz:w = t1:w, #0:w", {0, 0, 1, 0, 18, 18}, 0x44332211, 0xDD33BB11, true},
      {"119 t2.yw:w = t1:w, t4:w", {0, 0, 1, 1, 18, 18}, 0x44332211, 0xC4CCA2AA, true},
      {"119 t2.xw:w = t4:w, t2:w", {0, 0, 1, 1, 18, 18}, 0x44332211, 0xFFCCBBFF, true},
      {"119 t2:w = t4:w, t3:w", {0, 0, 1, 1, 19, 23}, 0x44332211, 0x806F6F6F, true},
      {"119 t2:w = t1:w, t3:w", {0, 0, 1, 1, 22, 18}, 0x44332211, 0x55111111, true},
      // The pair form: destination d from value register d and second register 2 + d, all
      // read before either is written.
      {"224 t1.x:w, t2.zw:w = t2:w, t1:w, #0:w, #0:w", {0, 0, 1, 0, 18, 18}, 0x443322AA, 0x4433BBAA, true},
      {"224 t2.yz:w = t3:w, v, t4:w, v", {0, 0, 1, 1, 18, 18}, 0x44332211, 0xDD9191AA, true},
      // Factors from the channels: value x second (0 + second x value), rounded to 1/255;
      // value x (1 - second alpha) + second x value alpha; an unknown selector.
      {"119 t2:w = t1:w, t4:w", {0, 5, 0, 0, 18, 18}, 0x44332211, 0x221A1109, true},
      {"119 t2.xy:w = t1:w, t4:w", {9, 8, 1, 0, 18, 18}, 0x44332211, 0xDDCC332A, true},
      {"119 t2:w = t1:w, t3:w", {1, 0, 0, 0, 18, 18}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* move = build(c.line);
    ASSERT_NE(move, nullptr);
    for (std::uint32_t w = 0; w < 6; ++w) paramWords(move)[w] = c.words[w];
    appendInstruction(state_, f["entry"], move);
    MachineRun run = seededRun({{1, 0x44332211}, {2, 0xDDCCBBAA}, {3, 0x11111111}, {4, 0x80808080}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!c.covered) {
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 1}), c.t1);
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 2}), c.t2);
  }
}

// The byte multiply-add computes term 0 + term 1 x term 2 in each byte, x to z by the terms
// that words 0 to 2 select and w by word 3 and the fourth bytes of sources 1 and 2; a term
// may be complemented, term 0 negated, and the result wraps or, saturated, stays in 0 to 255.
TEST_F(MachineControlFlowTest, ByteMultiplyAddTakesItsTermsBySelector) {
  struct Case {
    const char* line;
    std::uint32_t words[12];  // selectors, complement flags, negate, saturate
    std::uint32_t result;     // t5 after the run; 0 when not covered
  };
  // t1 = 0x44332211, t2 = 0xDDCCBBAA, t3 = 0x01010101, t4 = 0x03020100, t5 = 0xDDCCBBAA.
  const Case cases[] = {
      // The byte add: source 0 + source 1 x 1, wrapping, then saturating.
      {"126 t5:w = t1:w, t2:w, t3:w", {4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 0x21FFDDBB},
      {"126 t5:w = t1:w, t2:w, t3:w", {4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 1}, 0xFFFFDDBB},
      {"126 t5:w = t3:w, t1:w, t4:w", {4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCD672301},
      // Term 0 the complement of source 1's w, negated; byte w's term 1 complemented, so that
      // its sum falls below 0 and saturates to it.
      {"126 t5:w = t1:w, t2:w, t3:w", {8, 5, 9, 7, 1, 0, 0, 0, 1, 0, 1, 1}, 0x00AA9988},
      // Only the written bytes change.
      {"126 t5.xz:w = t1:w, t2:w, t3:w", {4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 0xDDFFBBBB},
      {"126 t5:w = t1:w, t2:w, t3:w", {3, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* sum = build(c.line);
    ASSERT_NE(sum, nullptr);
    std::memcpy(paramWords(sum), c.words, sizeof c.words);
    appendInstruction(state_, f["entry"], sum);
    MachineRun run = seededRun({{1, 0x44332211}, {2, 0xDDCCBBAA}, {3, 0x01010101}, {4, 0x03020100}, {5, 0xDDCCBBAA}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (c.result == 0) {
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 5}), c.result);
  }
}

// A float test of a register of 8-bit channels (the flags of a boolean vector) compares the
// byte of the channel its word 4 names, as a fraction of 255, not the word read as a float:
// 0x000000FF against 0xFFFFFF00 differ as words but agree on channels y, z and w.
TEST_F(MachineControlFlowTest, FloatTestOfFlagBytesComparesOneChannel) {
  struct Case {
    std::uint32_t channel, a, b;
    bool equal;
  };
  const Case cases[] = {
      {0, 0x000000FF, 0xFFFFFF00, false}, {1, 0x0000FF00, 0xFFFFFF00, true},
      {3, 0x00FF0000, 0xFFFFFF00, false}, {2, 0x00FF0000, 0xFFFFFF00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* test = build("232 p1 = t1:w, v, t2:w, v");
    ASSERT_NE(test, nullptr);
    const std::uint32_t words[6] = {HwOpcode::PAIR_FLOAT_SUBTRACT, 0, 0, 4, c.channel, 0};
    for (std::uint32_t w = 0; w < 6; ++w) paramWords(test)[w] = words[w];
    appendInstruction(state_, f["entry"], test);
    MachineRun run = seededRun({{1, c.a}, {2, c.b}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_PREDICATE, 1}), c.equal ? 1u : 0u);
  }
}

// The scalar selects take source 1 where source 0 passes the test of word 0, else source
// 2, under the write mask's bytes: 131 tests a float (-0 is not below zero), 134 and 177 a
// signed integer (0x80000000 is), 178 the first byte alone (the byte-mask test that ends
// the float-to-integer expansion writes no other).
TEST_F(MachineControlFlowTest, ScalarSelectsTestTheirConditionInTheirFormat) {
  struct Case {
    const char* line;
    std::uint32_t condition, code, t2;
  };
  // t2 starts as 0xDDCCBBAA, t3 = 0x11111111, t4 = 0x22222222.
  const Case cases[] = {
      {"131 t2 = t1, t3, t4", 0x80000000u, 5, 0x22222222},
      {"134 t2 = t1, t3, t4", 0x80000000u, 5, 0x11111111},
      {"177 t2.xw = t1, t3, t4", 0x80000000u, 5, 0x11CCBB11},
      {"177 t2 = t1, t3, t4", 0, 7, 0x22222222},
      {"131 t2.y = t1, t3, t4", 0x3F800000u, 2, 0xDDCC11AA},
      {"178 t2 = t1, t3, t4", 0x000000FFu, 7, 0x11111111},
      {"178 t2 = t1, t3, t4", 0xFFFFFF00u, 7, 0x22222222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* select = build(c.line);
    ASSERT_NE(select, nullptr);
    paramWords(select)[0] = c.code;
    appendInstruction(state_, f["entry"], select);
    MachineRun run = seededRun({{1, c.condition}, {2, 0xDDCCBBAA}, {3, 0x11111111}, {4, 0x22222222}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 2}), c.t2);
  }
}

// A test into a register leaves its outcome in every byte it writes, where the retests of
// a spilled predicate find it: bit 8c for channel c, shifted into the sign.
TEST_F(MachineControlFlowTest, TestIntoRegisterIsFoundByTheRetests) {
  struct Case {
    const char* test;
    std::uint32_t a, b, shift;
    bool held;
  };
  const Case cases[] = {
      {"28 t5 = t1, t2", 7, 7, 23, true},      {"28 t5 = t1, t2", 7, 8, 31, false},
      {"28 t5.x = t1, t2", 7, 7, 31, true},    {"28 t5.x = t1, t2", 7, 7, 23, false},
      {"28 t5.z = t1, t2", 7, 7, 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.test) + " shift " + std::to_string(c.shift));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* test = build(c.test);
    HwInstruction* retest = build("27 p1 = t5, #" + std::to_string(c.shift));
    ASSERT_NE(test, nullptr);
    ASSERT_NE(retest, nullptr);
    const std::uint32_t testWords[6] = {HwOpcode::INTEGER_SUBTRACT_32, 0, 0, 4, 0, 4};
    const std::uint32_t retestWords[6] = {HwOpcode::SHIFT_LEFT, 0, 0, 9, 0, 0};
    for (std::uint32_t w = 0; w < 6; ++w) {
      paramWords(test)[w] = testWords[w];
      paramWords(retest)[w] = retestWords[w];
    }
    appendInstruction(state_, f["entry"], test);
    appendInstruction(state_, f["entry"], retest);
    MachineRun run = seededRun({{1, c.a}, {2, c.b}, {5, 0}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_PREDICATE, 1}), c.held ? 1u : 0u);
  }
}

// An indexed load: the 16-bit multiply-add forms the offset operand (index x stride plus the
// byte offset, whose upper half 1 is the factor the load multiplies it by), and the single
// fetch reads the word at base plus offset. A word the run was not given is not covered; a
// misaligned one is a fault.
TEST_F(MachineControlFlowTest, IndexedLoadReadsTheWordItsOffsetNames) {
  struct Case {
    std::uint32_t index, stride;
    std::uint32_t loaded;  // 0: not covered, 1: faulted
  };
  const Case cases[] = {{4, 4, 0xCAFE}, {0, 4, 0xBEEF}, {5, 4, 0}, {3, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " x " + std::to_string(c.stride));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* offset = build("51 t1 = t2, #" + std::to_string(c.stride) + ", #65540");
    HwInstruction* load = build("42 t3 = t4, t1, -, -");
    ASSERT_NE(offset, nullptr);
    ASSERT_NE(load, nullptr);
    const std::uint32_t words[5] = {0, 44, 4096, 44, 4096};
    for (std::uint32_t w = 0; w < 5; ++w) paramWords(offset)[w] = words[w];
    appendInstruction(state_, f["entry"], offset);
    appendInstruction(state_, f["entry"], load);
    MachineRun run = seededRun({{2, c.index}, {4, 0x1000}});
    run.memory[0x1004] = 0xBEEF;
    run.memory[0x1014] = 0xCAFE;
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (c.loaded <= 1) {
      EXPECT_FALSE(result.completed);
      EXPECT_EQ(result.notCovered, c.loaded == 0) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 1}), 0x10000u + c.index * c.stride + 4);
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), c.loaded);
  }
}

// A repeated load (word 6) fills its destinations, in their order, from the consecutive
// words at its address; a word of the burst the run was not given is not covered.
TEST_F(MachineControlFlowTest, RepeatedLoadFillsItsDestinationsFromConsecutiveWords) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "every word given" : "the last word missing");
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* load = build("42 t3, t1, t7, t5 = t9, #65544, -, -");
    ASSERT_NE(load, nullptr);
    paramWords(load)[6] = 1;
    appendInstruction(state_, f["entry"], load);
    MachineRun run = seededRun({{9, 0x2000}});
    const std::uint32_t words[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    for (std::uint32_t k = 0; k < (whole ? 4u : 3u); ++k) run.memory[0x200C + 4 * k] = words[k];
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!whole) {
      EXPECT_FALSE(result.completed);
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    const std::uint32_t order[4] = {3, 1, 7, 5};
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(run.registers.at({REG_TEMPORARY, order[k]}), words[k]) << k;
  }
}

// A word of a binding's area that the run did not place (past the end of the literal
// buffer, which the pair load of a one-word fixed-point element at its end reaches with its
// second destination) reads the run's fill and is named as an unwritten read; a word outside
// every area stays not covered.
TEST_F(MachineControlFlowTest, LoadPastThePlacedWordsOfAnAreaReadsTheFill) {
  constexpr std::uint32_t LITERAL_BUFFER = 16;
  for (const std::uint32_t base : {machineBindingAddress(LITERAL_BUFFER), 0x2000u}) {
    const bool inArea = base != 0x2000u;
    SCOPED_TRACE(inArea ? "the literal buffer" : "outside every area");
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* load = build("42 t3, t1 = t9, #65540, -, -");
    ASSERT_NE(load, nullptr);
    appendInstruction(state_, f["entry"], load);
    MachineRun run = seededRun({{9, base}});
    run.memory[base + 4] = 0xA0;
    run.fillsUnwritten = true;
    run.unwrittenFill = 0xC500C500u;
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!inArea) {
      EXPECT_FALSE(result.completed);
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), 0xA0u);
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 1}), 0xC500C500u);
    EXPECT_NE(run.unwrittenRead.find(std::to_string(base + 8)), std::string::npos) << run.unwrittenRead;
  }
}

// The repeat modes change only how the encoder's operand fields step from one repetition to
// the next: an increment and a swizzle of offsets both leave the registers the runs read,
// the numbers kept aside before the fields were rebased. A swizzle over registers without
// kept numbers, and a mode kind of neither form, are not covered.
TEST_F(MachineControlFlowTest, RepeatModesLeaveTheKeptRegisterNumbers) {
  struct Case {
    const char* modes;
    bool keptNumbers;
    bool covered;
  };
  const Case cases[] = {
      {"114 - = #1, #1, #1, #1, #0, #0, #0, #0", false, true},
      {"114 - = r15.129, #1, #1, #1, #1, #0, #0, #0", true, true},
      {"114 - = r15.129, #1, #1, #1, #1, #0, #0, #0", false, false},
      {"114 - = r15.129, #1, #1, #1, #2, #0, #0, #0", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.modes) + (c.keptNumbers ? ", kept numbers" : ""));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* modes = build(c.modes);
    HwInstruction* copy = build("1 t2 = t0");
    ASSERT_NE(modes, nullptr);
    ASSERT_NE(copy, nullptr);
    // The numbers kept aside; under a swizzle whose first offset is 1 the field of the
    // source is lowered by it.
    copy->sources[0].alternateNumber = 0;
    copy->destinations[0].alternateNumber = 2;
    if (c.keptNumbers) copy->sources[0].registerNumber = 0xFFFFFFFFu;
    appendInstruction(state_, f["entry"], modes);
    appendInstruction(state_, f["entry"], copy);
    const std::uint32_t flags = state_->flags;
    if (c.keptNumbers) state_->flags |= STATE_ALTERNATE_NUMBERS;
    MachineRun run = seededRun({{0, 0x1234u}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    state_->flags = flags;
    if (!c.covered) {
      EXPECT_FALSE(result.completed);
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 2}), 0x1234u);
  }
}

// The local memory: a store and a load address the invocation's slice of the area by the
// byte offset in bits 0-17 of the offset (bits 18-31 the slice's size in words), so a load
// finds the word stored at its offset; an offset past the slice is the program's fault and
// one without a slice size is not covered.
TEST_F(MachineControlFlowTest, LocalLoadFindsTheWordStoredAtItsOffset) {
  struct Case {
    std::uint32_t loadOffset;
    std::uint32_t loaded;  // 0: not covered, 1: faulted
  };
  // Slices of 16 words: 16 << 18 is 0x400000.
  const Case cases[] = {{0x400004, 0xB0}, {0x400000, 0xA0}, {0x400040, 1}, {0x4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.loadOffset));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    for (const std::string& text : {std::string("45 - = t9, #4194304, t1"), std::string("45 - = t9, #4194308, t2"),
                                    "44 t3 = t9, #" + std::to_string(c.loadOffset) + ", #0, -"}) {
      HwInstruction* inst = build(text);
      ASSERT_NE(inst, nullptr) << text;
      appendInstruction(state_, f["entry"], inst);
    }
    MachineRun run = seededRun({{9, 0x50000}, {1, 0xA0}, {2, 0xB0}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (c.loaded <= 1) {
      EXPECT_FALSE(result.completed);
      EXPECT_EQ(result.notCovered, c.loaded == 0) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), c.loaded);
  }
}

// The spill area is addressed as the local memory is. A spill store writes its whole word
// over what the slot holds, whatever channels its word 0 names: the encoding has no mask
// (the channels of a fixed-point vector are 10 bits, not bytes). A spill load gives the
// slot's whole word.
TEST_F(MachineControlFlowTest, SpillLoadFindsTheWordStoredInItsSlot) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  const std::pair<const char*, std::uint32_t> stores[] = {{"48 - = t9, #4194308, t1", 0xF},
                                                          {"48 - = t9, #4194308, t2", 0x3}};
  for (const auto& [text, bytes] : stores) {
    HwInstruction* store = build(text);
    ASSERT_NE(store, nullptr) << text;
    paramWords(store)[0] = bytes;
    appendInstruction(state_, f["entry"], store);
  }
  HwInstruction* load = build("47 t3 = t9, #4194308, #0, -");
  ASSERT_NE(load, nullptr);
  appendInstruction(state_, f["entry"], load);
  MachineRun run = seededRun({{9, 0x50000}, {1, 0xAAAAAAAAu}, {2, 0x11112222u}});
  const MachineRunResult result = runMachineGraph(run, f.function);
  ASSERT_TRUE(result.completed) << result.error;
  EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), 0x11112222u);
}

// The 16-bit lane move writes lane c (bytes 2c and 2c + 1 of its mask) from the source half
// that selector c names and keeps the other lane; a selector beyond the register's two
// halves is not covered.
TEST_F(MachineControlFlowTest, HalfLaneMoveJoinsTheSelectedHalves) {
  struct Case {
    const char* text;
    std::uint32_t swizzle;
    std::uint32_t expected;  // 0: not covered
  };
  const Case cases[] = {
      {"207 t2.xy = t1", 0x249, 0x1111BBBBu},  // yyyy: the high half into the low lane
      {"207 t2.zw = t1", 0x000, 0xAAAA2222u},  // xxxx: the low half into the high lane
      {"207 t2 = t1", 0x001, 0xAAAABBBBu},     // yx..: the halves swapped
      {"207 t2.xy = t1", 0x492, 0},            // zzzz: no such half
      {"208 t2.zw = t1", 0x249, 0xBBBB2222u},  // the signed format's own move: the same bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " swizzle " + std::to_string(c.swizzle));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* move = build(c.text);
    ASSERT_NE(move, nullptr);
    vectorParams(state_, move)[VP_SWIZZLE] = c.swizzle;
    appendInstruction(state_, f["entry"], move);
    MachineRun run = seededRun({{1, 0xBBBBAAAAu}, {2, 0x11112222u}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (c.expected == 0) {
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 2}), c.expected);
  }
}

// The conversions of small integers to floats: selector c of the swizzle picks the byte
// (194 unsigned, 195 signed) or the 16-bit half (196 unsigned, 197 signed) of the source
// word that result channel c converts, and a set normalise word divides by the largest value
// of the type. A selector past the word's integers is not covered.
TEST_F(MachineControlFlowTest, IntegerConversionsPickTheirBytesOrHalves) {
  struct Case {
    const char* text;
    std::uint32_t swizzle;
    bool normalise;
    double expected[2];  // channels 0 and 1; NaN: not covered
  };
  const double notCovered = std::nan("");
  // Bytes 0x7F, 0x01, 0xFF, 0x80 from the lowest; halves 0x017F and 0x80FF.
  const Case cases[] = {
      {"194 t2 = t1:w", 0x001, false, {1.0, 0}},
      {"194 t2 = t1:w", 0x002, true, {1.0, 0}},
      {"195 t2 = t1:w", 0x002, false, {-1.0, 0}},
      {"195 t2 = t1:w", 0x003, true, {-128.0 / 127.0, 0}},
      {"194 t2:h = t1:w", 0x003, false, {128.0, 127.0}},
      {"196 t2 = t1:w", 0x001, true, {33023.0 / 65535.0, 0}},
      {"197 t2 = t1:w", 0x001, false, {-32513.0, 0}},
      {"197 t2:h = t1:w", 0x008, false, {383.0, -32512.0}},  // -32513 rounded to a half
      {"196 t2 = t1:w", 0x002, false, {notCovered, 0}},
      {"194 t2 = t1:w", 0x004, false, {notCovered, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " swizzle " + std::to_string(c.swizzle));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* convert = build(c.text);
    ASSERT_NE(convert, nullptr);
    vectorParams(state_, convert)[VP_SWIZZLE] = c.swizzle;
    vectorParams(state_, convert)[VP_RESULT_CHANNELS] = c.normalise ? 1 : 0;
    appendInstruction(state_, f["entry"], convert);
    MachineRun run = seededRun({{1, 0x80FF017Fu}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (std::isnan(c.expected[0])) {
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    const std::uint32_t word = run.registers.at({REG_TEMPORARY, 2});
    if (convert->destinations[0].dataFormat == FORMAT_HALF) {
      EXPECT_EQ(readMachineWord(word, 1, 0), c.expected[0]);
      EXPECT_EQ(readMachineWord(word, 1, 1), c.expected[1]);
    } else {
      EXPECT_FLOAT_EQ(readMachineWord(word, 0, 0), c.expected[0]);
    }
  }
}

// A vector move within the 16-bit format carries its lanes bit for bit, in any order and onto
// itself: the format has no NaN (exponent 31 is an ordinary exponent), so 0xFCFF, which the
// codes 1.0 and 1.0 of a packed pair give when a move makes the pair whole, comes out as it
// went in.
TEST_F(MachineControlFlowTest, HalfVectorMovesCarryTheirLanesBitForBit) {
  struct Case {
    const char* text;
    std::uint32_t swizzle;
    std::uint32_t first, second;  // the words of the destinations
  };
  const Case cases[] = {
      {"172 t0:h = v, t0:h, v, v, v", 0x688, 0x2FF3FCFFu, 0},                              // the self-move
      {"171 t2:h, t3:h = v, t0:h, t1:h, v, v", 0x688, 0x2FF3FCFFu, 0x0FF3FCFFu},         // xyzw
      {"172 t2:h, t3:h = v, t0:h, t1:h, v, v", 0x4C1, 0xFCFF2FF3u, 0xFCFF0FF3u},         // yxwz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* move = build(c.text);
    ASSERT_NE(move, nullptr);
    vectorParams(state_, move)[VP_SWIZZLE] = c.swizzle;
    vectorParams(state_, move)[VP_FORMAT] = 1;
    appendInstruction(state_, f["entry"], move);
    MachineRun run = seededRun({{0, 0x2FF3FCFFu}, {1, 0x0FF3FCFFu}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    const std::uint32_t first = move->destinations[0].registerNumber;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, first}), c.first);
    if (move->destinationCount > 1) {
      EXPECT_EQ(run.registers.at({REG_TEMPORARY, first + 1}), c.second);
    }
  }
}

// The fixed-point vectors: four 10-bit codes in units of 1/255 over a register pair, x, y and
// z in bits 0-9, 10-19 and 20-29 of the first register and w in bits 0-9 of the second. The
// swizzled move (193), the conversions to and from floats (199, 191, 192) and the masked move
// between pairs (224) read and write the channels there; a pair named by its first register
// alone finds w in the register after it.
TEST_F(MachineControlFlowTest, FixedPointPairsKeepTheirChannelsInTenBitFields) {
  constexpr std::uint32_t XYZ = 51 | 102u << 10 | 0x3CDu << 20;  // 0.2, 0.4, -0.2
  constexpr std::uint32_t W = 0xFFFFFC00u | 255;                   // 1.0, upper bits kept
  const auto word = [](float value) { std::uint32_t bits; std::memcpy(&bits, &value, sizeof bits); return bits; };
  struct Case {
    const char* text;
    std::uint32_t swizzle;
    std::map<std::uint32_t, std::uint32_t> expected;  // temporary to word; empty: not covered
  };
  const Case cases[] = {
      // wzyx; the bits beyond the fields keep what the registers held.
      {"193 t3:p, t4:p = t1:p, t2:p", 0x053, {{3, 0xC0000000u | 255 | 0x3CDu << 10 | 102u << 20}, {4, 0x12345400u | 51}}},
      // y from x, the other fields of t3 kept; t4's mask leaves w alone.
      {"193 t3.y:p, t4.yzw:p = t1:p, v", 0x000, {{3, 0xFFF00000u | 51u << 10 | 0x3FF}, {4, 0x12345678u}}},
      // x from w, through the register after t1, the pair's second; w (t4's first bit) from x.
      {"193 t3.x:p, t4.x:p = t1:p, v", 0x003, {{3, 0xFFFFFC00u | 255}, {4, 0x12345400u | 51}}},
      // To 32-bit floats, wzyx.
      {"199 t5, t6, t7, t8 = t1:p, t2:p", 0x053,
       {{5, word(1.0f)}, {6, word(static_cast<float>(-51 / 255.0))}, {7, word(static_cast<float>(102 / 255.0))},
        {8, word(static_cast<float>(51 / 255.0))}}},
      // From 32-bit floats (0.5, -1, 3, 0.1): to the nearest code, ties to even, held to +-2.
      {"191 t3:p, t4:p = v, t9, t10, t11, t12", 0x688, {{3, 0xC0000000u | 128 | 0x301u << 10 | 510u << 20}, {4, 0x12345400u | 26}}},
      // A selector of channel 3 of a single pair register whose source is an immediate is not covered.
      {"193 t3:p, t4:p = #5:p, v", 0x6DB, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* inst = build(c.text);
    ASSERT_NE(inst, nullptr);
    vectorParams(state_, inst)[VP_SWIZZLE] = c.swizzle;
    vectorParams(state_, inst)[VP_FORMAT] = 0;
    appendInstruction(state_, f["entry"], inst);
    MachineRun run = seededRun({{1, XYZ}, {2, W}, {3, 0xFFFFFFFFu}, {4, 0x12345678u}});
    const float floats[4] = {0.5f, -1.0f, 3.0f, 0.1f};
    for (std::uint32_t k = 0; k < 4; ++k) run.registers[{REG_TEMPORARY, 9 + k}] = word(floats[k]);
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    for (const auto& [number, expected] : c.expected)
      EXPECT_EQ(run.registers.at({REG_TEMPORARY, number}), expected) << "t" << number;
  }
}

// A conversion of three channels to fixed point whose pair was made whole writes w from a
// record the source no longer names. A dead w reads the run's fill (named, so that the
// result is checked again with another fill); a live w, or a run without a fill, is not
// covered.
TEST_F(MachineControlFlowTest, ConversionToFixedPointReadsTheFillForADeadW) {
  struct Case {
    std::uint32_t secondLive;
    bool fills;
    bool covered;
  };
  for (const Case& c : {Case{0, true, true}, Case{0, false, false}, Case{1, true, false}}) {
    SCOPED_TRACE(std::to_string(c.secondLive) + (c.fills ? " with a fill" : " without a fill"));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* inst = build("191 t3.xyz:p, t4:p = v, t9, t10, t11, v");
    vectorParams(state_, inst)[VP_SWIZZLE] = 0x688;
    vectorParams(state_, inst)[VP_FORMAT] = 0;
    inst->liveMasks[0] = 7;
    inst->liveMasks[1] = c.secondLive;
    appendInstruction(state_, f["entry"], inst);
    MachineRun run = seededRun({{3, 0xFFFFFFFFu}, {4, 0x12345678u}});
    const float floats[3] = {0.5f, -1.0f, 3.0f};
    for (std::uint32_t k = 0; k < 3; ++k) std::memcpy(&run.registers[{REG_TEMPORARY, 9 + k}], &floats[k], 4);
    run.fillsUnwritten = c.fills;
    run.unwrittenFill = 0x3F800000u;  // 1.0
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!c.covered) {
      expectReadOfEmptyRecord(result);
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), 0xC0000000u | 128 | 0x301u << 10 | 510u << 20);
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 4}), 0x12345400u | 255);
    EXPECT_NE(run.unwrittenRead.find("dead channel"), std::string::npos) << run.unwrittenRead;
  }
}

// The masked move between fixed-point pairs blends the channels its masks name (w by the
// second destination's first bit) as values of -2 to 2, each result rounded back to a code:
// the copy, the product that a fixed-point multiply becomes (0 + second x value), and a
// factor of the value's alpha with a difference on w; a copy of the whole pair whose second register holds
// nothing yet leaves the destination's second register holding nothing, as a register copy
// does. The immediate load (4) is a copy of its word.
TEST_F(MachineControlFlowTest, FixedPointCopiesAndImmediateLoads) {
  struct Case {
    const char* text;
    std::map<std::uint32_t, std::uint32_t> expected;  // temporary to word, ~0u: unwritten
    std::array<std::uint32_t, 6> blend = {0, 0, 1, 0, 18, 18};  // the masked move's words
  };
  const Case cases[] = {
      {"224 t3.y:p, t4:p = t1:p, v, #0, #0", {{3, 0xFFF00000u | 102u << 10 | 0x3FF}, {4, 0x12345400u | 255}}},
      // 0.2 x 0.2 and -0.2 x -0.2 are 10.2 / 255; y keeps its field.
      {"224 t3.xz:p, t4:p = t1:p, t2:p, t1:p, t2:p",
       {{3, 0xC0000000u | 10 | 0x3FFu << 10 | 10u << 20}, {4, 0x12345400u | 255}},
       {0, 5, 0, 0, 18, 18}},
      // 0 + value x value alpha on x, y, z; 0 - value x 1.0 on w.
      {"224 t3:p, t4:p = t1:p, t2:p, t1:p, t2:p",
       {{3, 0xC0000000u | 51 | 102u << 10 | 0x3CDu << 20}, {4, 0x12345400u | 0x301}},
       {0, 8, 0, 0, 18, 19}},
      {"234 t5:p, t6:p = t1:p, t7:p", {{5, 51 | 102u << 10 | 0x3CDu << 20}, {6, ~0u}}},
      {"4 t5 = #4294967294", {{5, 0xFFFFFFFEu}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* inst = build(c.text);
    ASSERT_NE(inst, nullptr);
    if (inst->opcode == HwOpcode::PAIR_MASKED_MOVE) {
      for (std::uint32_t w = 0; w < 6; ++w) paramWords(inst)[w] = c.blend[w];
    } else if (inst->opcode == HwOpcode::OPCODE_234_UNNAMED) {
      vectorParams(state_, inst)[VP_SWIZZLE] = 0x688;
    }
    appendInstruction(state_, f["entry"], inst);
    MachineRun run = seededRun(
        {{1, 51 | 102u << 10 | 0x3CDu << 20}, {2, 0xFFFFFC00u | 255}, {3, 0xFFFFFFFFu}, {4, 0x12345678u}, {6, 0x777u}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    for (const auto& [number, expected] : c.expected) {
      auto found = run.registers.find({REG_TEMPORARY, number});
      if (expected == ~0u) EXPECT_EQ(found, run.registers.end()) << "t" << number;
      else if (found == run.registers.end()) ADD_FAILURE() << "t" << number << " unwritten";
      else EXPECT_EQ(found->second, expected) << "t" << number;
    }
  }
}

// The two-group blends of pairs compute channels 0-2 and channel 3 by their own words: 225
// from sources 0 and 1, 226 from sources 1 and 2 with factors that may name source 0; in
// 226's form 224 channel 3 is the interpolation of its two factors by source 0's w. A flag
// word that changes how source 0 is read is not covered.
TEST_F(MachineControlFlowTest, TwoGroupBlendsOfPairs) {
  // Pairs: a = t1, t2 (0.2, 0.4, -0.2, 1.0); t = t5, t6 (128, 255, 64, 128 / 255);
  // b = t7, t8 (0, -1, 2, 0). Bytes: t10 = 0x44332211, t11 = 0xDDCCBBAA.
  struct Case {
    const char* text;
    std::array<std::uint32_t, 13> words;
    std::uint32_t xyz, w;  // the destination's codes (t3, t4) or its word (t9); ~0u: not covered
  };
  const Case cases[] = {
      // Colour from source 0, alpha from source 1.
      {"225 t3:p, t4:p = t1:p, t2:p, t5:p, t6:p", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}, 51 | 102u << 10 | 0x3CDu << 20,
       128},
      // a x t on the colour, a.w - t.w on the alpha.
      {"225 t3:p, t4:p = t1:p, t2:p, t5:p, t6:p", {6, 0, 0, 0, 0, 18, 0, 0, 1, 1, 19, 0}, 26 | 102u << 10 | 0x3F3u << 20,
       127},
      // t - a x a on every channel (form 222: channel 3 from the alphas of sources 1 and 2).
      {"226 t3:p, t4:p = t1:p, t2:p, t5:p, t6:p, t1:p, t2:p", {0, 4, 1, 0, 0, 19, 222, 0, 7, 1, 0, 0, 19},
       118 | 214u << 10 | 54u << 20, 0x381},
      // lerp(a, b, t) on the colour, and by t.w between the factors a.w and b.w (form 224).
      {"226 t3:p, t4:p = t5:p, t6:p, t1:p, t2:p, t7:p, t8:p", {4, 4, 1, 0, 0, 18, 224, 8, 9, 0, 0, 0, 18},
       25 | 0x301u << 10 | 90u << 20, 127},
      {"225 t9:w = t10:w, v, t11:w, v", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}, 0xDD332211, 0},
      {"225 t3:p, t4:p = t1:p, t2:p, t5:p, t6:p", {0, 0, 1, 0, 1, 18, 0, 0, 0, 1, 18, 0}, ~0u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* inst = build(c.text);
    ASSERT_NE(inst, nullptr);
    const std::uint32_t count = inst->opcode == HwOpcode::PAIR_THREE_SOURCE_BLEND ? 13 : 12;
    for (std::uint32_t w = 0; w < count; ++w) paramWords(inst)[w] = c.words[w];
    appendInstruction(state_, f["entry"], inst);
    MachineRun run = seededRun({{1, 51 | 102u << 10 | 0x3CDu << 20},
                                {2, 0xFFFFFC00u | 255},
                                {3, 0xFFFFFFFFu},
                                {4, 0x12345678u},
                                {5, 128 | 255u << 10 | 64u << 20},
                                {6, 128},
                                {7, 0x301u << 10 | 510u << 20},
                                {8, 0},
                                {9, 0},
                                {10, 0x44332211},
                                {11, 0xDDCCBBAA}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (c.xyz == ~0u) {
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    if (inst->destinations[0].dataFormat != FORMAT_PACKED) {
      EXPECT_EQ(run.registers.at({REG_TEMPORARY, 9}), c.xyz);
      continue;
    }
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), 0xC0000000u | c.xyz);
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 4}), 0x12345400u | c.w);
  }
}

// A copy of a register nothing wrote yet (the other lanes of a partially written register
// carried into a loop) leaves its destination unwritten: a partial write over it then
// completes, and only a read of the unwritten lanes' register is not covered.
TEST_F(MachineControlFlowTest, CopyOfAnUnwrittenRegisterLeavesItUnwritten) {
  struct Case {
    const char* use;
    bool completes;
  };
  for (const Case& c : {Case{"1 t2.x = #120", true}, Case{"1 t4 = #1", false}}) {
    SCOPED_TRACE(c.use);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    for (const char* text : {"1 t2 = t0", c.use, "98 t3 = t2, #0"}) {
      HwInstruction* inst = build(text);
      ASSERT_NE(inst, nullptr) << text;
      appendInstruction(state_, f["entry"], inst);
    }
    MachineRun run = seededRun({{2, 0x55555555}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!c.completes) {
      EXPECT_FALSE(result.completed);
      EXPECT_TRUE(result.notCovered);
      EXPECT_NE(result.error.find("unwritten t2"), std::string::npos) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}) & 0xFF, 120u);
  }
}

// The 32-bit multiply-add in its two steps gives a * b + c modulo 2^32 for either sign and
// with negated factors or addend; step 1 alone multiplies by the low half of b.
TEST_F(MachineControlFlowTest, TwoStepMultiplyAddGivesTheWholeProduct) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* first = build("140 t3 = t0, t1, t2");
  HwInstruction* second = build("140 t4 = t0, t1, t3");
  appendInstruction(state_, f["entry"], first);
  appendInstruction(state_, f["entry"], second);
  struct Case {
    std::uint32_t a, b, c;
    bool isSigned, negateA, negateB, negateC;
  };
  const Case cases[] = {
      {3, 5, 7, false, false, false, false},
      {0x12345, 0x10001, 9, false, false, false, false},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, false, false, false, false},
      {0xFFFFFFFBu, 0x7, 0xFFFFFFFFu, true, false, false, false},
      {0x7, 0xFFFF8001u, 3, true, false, false, false},
      {11, 0x30002, 5, true, true, false, false},
      {11, 0x30002, 5, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " * " + std::to_string(c.b) + " + " + std::to_string(c.c));
    for (HwInstruction* step : {first, second}) {
      std::uint32_t* w = paramWords(step);
      w[0] = c.isSigned ? 1 : 0;
      w[1] = step == first ? 1 : 2;
      w[2] = c.negateA ? 1 : 0;
      w[3] = c.negateB ? 1 : 0;
      w[4] = step == first && c.negateC ? 1 : 0;
    }
    MachineRun run = seededRun({{0, c.a}, {1, c.b}, {2, c.c}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    std::uint32_t product = c.a * c.b;
    if (c.negateA != c.negateB) product = 0u - product;
    const std::uint32_t addend = c.negateC ? 0u - c.c : c.c;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 4}), product + addend);
    if (!c.isSigned && !c.negateA && !c.negateB) {
      EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), c.a * (c.b & 0xFFFF) + addend);
    }
  }
}

// The 16-bit multiply-add with a 32-bit result: the halves its words name, signed or not,
// and an addend taken whole (41) or as a half, unsigned (39) or signed (40).
TEST_F(MachineControlFlowTest, SixteenBitMultiplyAddReadsTheNamedHalves) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* sum = build("52 t3, - = t0, t1, t2, v");
  ASSERT_NE(sum, nullptr);
  appendInstruction(state_, f["entry"], sum);
  struct Case {
    std::uint32_t words[5];  // mode, signed factors, half of sources 0-2
    std::uint32_t expected;
  };
  // t0 = 0xFFFE0003 (halves 3 and -2), t1 = 0x0005FFF9 (-7 and 5), t2 = 0x8000000A (10 and -32768).
  const Case cases[] = {
      {{41, 1, 0, 0, 0}, 3u * 0xFFFFFFF9u + 0x8000000Au},
      {{41, 0, 0, 0, 0}, 3u * 0xFFF9u + 0x8000000Au},
      {{41, 1, 2, 2, 0}, static_cast<std::uint32_t>(-2 * 5) + 0x8000000Au},
      {{39, 1, 0, 2, 2}, 15u + 0x8000u},
      {{40, 1, 0, 2, 2}, 15u - 0x8000u},
      {{40, 1, 2, 0, 0}, 14u + 10u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.words[0]) + " " + std::to_string(c.words[2]) + std::to_string(c.words[3]) +
                 std::to_string(c.words[4]));
    std::memcpy(paramWords(sum), c.words, sizeof c.words);
    MachineRun run = seededRun({{0, 0xFFFE0003u}, {1, 0x0005FFF9u}, {2, 0x8000000Au}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 3}), c.expected);
  }
}

// An indexed source reaches the register its index counts to from the named one, in
// registers for a 32-bit operand; a negative index counts down, and an index register the
// program never wrote leaves the run not covered.
TEST_F(MachineControlFlowTest, IndexedSourceCountsRegistersFromTheNamedOne) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* move = build("1 t9 = r3.4[r4.0]");
  ASSERT_NE(move, nullptr);
  ASSERT_TRUE(move->sources[0].isIndexed());
  appendInstruction(state_, f["entry"], move);
  for (const std::int32_t index : {0, 3, -2}) {
    SCOPED_TRACE(index);
    MachineRun run = seededRun({});
    for (std::uint32_t r = 0; r < 8; ++r) run.registers[{REG_HARDWARE_3, r}] = 100 + r;
    run.registers[{REG_INDEX, 0}] = static_cast<std::uint32_t>(index) & 0xFFFF;
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 9}), static_cast<std::uint32_t>(104 + index));
  }
  MachineRun run = seededRun({});
  run.registers[{REG_HARDWARE_3, 4}] = 1;
  const MachineRunResult result = runMachineGraph(run, f.function);
  EXPECT_TRUE(result.notCovered);
  EXPECT_NE(result.error.find("unwritten index"), std::string::npos) << result.error;
}

// The dot products sum the products of their channels, four or three; the narrow forms
// (168, 169) differ from the wide ones (165, 167) only in where their operands may lie.
TEST_F(MachineControlFlowTest, DotProductsSumTheProductsOfTheirChannels) {
  const float a[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const float b[4] = {5.0f, 6.0f, -7.0f, 0.5f};
  const struct {
    const char* line;
    double expected;
  } cases[] = {
      {"165 t0 = v, t4, t5, t6, t7, v, t8, t9, t10, t11", -2},
      {"168 t0 = v, t4, t5, t6, t7, v, t8, t9, t10, t11", -2},
      {"167 t0 = v, t4, t5, t6, t7, v, t8, t9, t10, t11", -4},
      {"169 t0 = v, t4, t5, t6, t7, v, t8, t9, t10, t11", -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* dot = build(c.line);
    ASSERT_NE(dot, nullptr);
    std::uint32_t* p = vectorParams(state_, dot);
    p[VP_SWIZZLE] = p[VP_SWIZZLE + 1] = 0x688;
    p[VP_FORMAT] = p[VP_FORMAT + 1] = 0;
    appendInstruction(state_, f["entry"], dot);
    MachineRun run = seededRun({});
    for (std::uint32_t k = 0; k < 4; ++k) {
      std::memcpy(&run.registers[{REG_TEMPORARY, 4 + k}], &a[k], 4);
      std::memcpy(&run.registers[{REG_TEMPORARY, 8 + k}], &b[k], 4);
    }
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 0}), 0, 0), c.expected);
  }
}

// A dot product term whose other factor selects the constant 0 reads nothing from a 16-bit
// source whose record was never placed: that format has no infinity or NaN, so the term is 0
// whatever the register holds. A 32-bit source may hold one (0 times it is a NaN), and a
// constant other than 0 keeps the value, so those reads stay not covered.
TEST_F(MachineControlFlowTest, DotProductSkipsAnUnplacedHalfTimesZero) {
  constexpr std::uint32_t XY00 = 0 | 1u << 3 | 4u << 6 | 4u << 9;
  constexpr std::uint32_t XY11 = 0 | 1u << 3 | 5u << 6 | 5u << 9;
  constexpr std::uint32_t XYZ1 = 0 | 1u << 3 | 2u << 6 | 5u << 9;
  const struct {
    const char* line;
    std::uint32_t format;
    std::uint32_t firstSwizzle;
    bool covered;
  } cases[] = {
      {"165 t0 = v, t4:h, v, v, v, v, t5:h, v, v, v", 1, XY00, true},
      {"167 t0 = v, t4:h, v, v, v, v, t5:h, v, v, v", 1, XY00, true},
      {"165 t0 = v, t4:h, v, v, v, v, t5:h, v, v, v", 1, XY11, false},
      {"165 t0 = v, t6, t7, v, v, v, t8, t9, v, v", 0, XY00, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.firstSwizzle == XY00 ? " by xy00" : " by xy11"));
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* dot = build(c.line);
    ASSERT_NE(dot, nullptr);
    std::uint32_t* p = vectorParams(state_, dot);
    p[VP_SWIZZLE] = c.firstSwizzle;
    p[VP_SWIZZLE + 1] = XYZ1;
    p[VP_FORMAT] = p[VP_FORMAT + 1] = c.format;
    appendInstruction(state_, f["entry"], dot);
    MachineRun run = seededRun({});
    const float a[2] = {1.5f, -2.0f};
    const float b[2] = {0.5f, 3.0f};
    run.registers[{REG_TEMPORARY, 4}] = floatToHalfBits(a[0]) | floatToHalfBits(a[1]) << 16;
    run.registers[{REG_TEMPORARY, 5}] = floatToHalfBits(b[0]) | floatToHalfBits(b[1]) << 16;
    for (std::uint32_t k = 0; k < 2; ++k) {
      std::memcpy(&run.registers[{REG_TEMPORARY, 6 + k}], &a[k], 4);
      std::memcpy(&run.registers[{REG_TEMPORARY, 8 + k}], &b[k], 4);
    }
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!c.covered) {
      expectReadOfEmptyRecord(result);
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 0}), 0, 0), -5.25);
  }
}

// A vector test into a mask writes 1.0 in each channel whose sum passes the test and 0.0 in
// the others, in 32-bit and 16-bit registers alike; a result kind other than the mask is
// not covered.
TEST_F(MachineControlFlowTest, VectorTestMaskWritesOneWhereTheTestPasses) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* words = build("184 t0, t1, t2, t3 = v, t4, t5, t6, t7, v, t8, t9, t10, t11");
  HwInstruction* halves = build("184 t12:h, t13:h = v, t14:h, t15:h, v, v, v, t16:h, t17:h, v, v");
  appendInstruction(state_, f["entry"], words);
  appendInstruction(state_, f["entry"], halves);
  const float a[4] = {1.0f, -2.0f, 0.5f, 0.0f};
  const float b[4] = {-1.0f, 1.0f, 0.25f, -0.5f};
  struct Case {
    std::uint32_t code;
    double expected[4];
  };
  const Case cases[] = {
      {2, {0, 0, 1, 0}},  // greater than zero
      {3, {1, 0, 1, 0}},  // not below zero
      {5, {0, 1, 0, 1}},  // below zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("test code " + std::to_string(c.code));
    setSumTest(words, 0, c.code, 5);
    setSumTest(halves, 1, c.code, 5);
    MachineRun run = seededRun({});
    for (std::uint32_t k = 0; k < 4; ++k) {
      std::memcpy(&run.registers[{REG_TEMPORARY, 4 + k}], &a[k], 4);
      std::memcpy(&run.registers[{REG_TEMPORARY, 8 + k}], &b[k], 4);
    }
    for (std::uint32_t r = 0; r < 2; ++r) {
      run.registers[{REG_TEMPORARY, 14 + r}] = floatToHalfBits(a[2 * r]) | floatToHalfBits(a[2 * r + 1]) << 16;
      run.registers[{REG_TEMPORARY, 16 + r}] = floatToHalfBits(b[2 * r]) | floatToHalfBits(b[2 * r + 1]) << 16;
    }
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error << "\n" << dumpFunction(f.function);
    for (std::uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, k}), 0, 0), c.expected[k]) << "channel " << k;
      EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 12 + k / 2}), 1, k % 2), c.expected[k])
          << "half channel " << k;
    }
  }
  vectorParams(state_, words)[VP_MODE] = 1;
  MachineRun run = seededRun({});
  const MachineRunResult result = runMachineGraph(run, f.function);
  EXPECT_TRUE(result.notCovered);
  EXPECT_NE(result.error.find("test result kind 1"), std::string::npos) << result.error;
}

// A one-channel test into a half register writes both halves, and a move of the whole
// register counts both as read, while its sources name only the first channel's records.
// The second channel reads the run's fill (named, so that the result is checked again with
// another fill); a run without a fill is not covered.
TEST_F(MachineControlFlowTest, VectorTestMaskReadsTheFillForAnUnplacedChannel) {
  for (const bool fills : {true, false}) {
    SCOPED_TRACE(fills ? "with a fill" : "without a fill");
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* inst = build("184 t0:h = v, t4, v, v, v, v, t5, v, v, v");
    setSumTest(inst, 0, 2, 5);  // greater than zero
    inst->liveMasks[0] = 0xF;
    appendInstruction(state_, f["entry"], inst);
    MachineRun run = seededRun({});
    const float a = 1.0f, b = -0.25f;
    std::memcpy(&run.registers[{REG_TEMPORARY, 4}], &a, 4);
    std::memcpy(&run.registers[{REG_TEMPORARY, 5}], &b, 4);
    run.fillsUnwritten = fills;
    run.unwrittenFill = 0xBF800000u;  // -1.0: the second channel's sum fails
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!fills) {
      expectReadOfEmptyRecord(result);
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 0}), 1, 0), 1.0);
    EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 0}), 1, 1), 0.0);
    EXPECT_NE(run.unwrittenRead.find("test-mask channel"), std::string::npos) << run.unwrittenRead;
  }
}

// The two-operation instruction as allocation leaves it: each operation writes its own group,
// one record per register, and a record without a register or with an empty mask is not
// written; an operation with one result (a scalar form, a dot product, a function) writes
// only its group's first record and reads a source that places nothing but its first
// record. Word 29 gives the first group to the secondary.
TEST_F(MachineControlFlowTest, DualOperationsWriteTheirOwnGroups) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* dual = build(DUAL_LINE);
  ASSERT_NE(dual, nullptr);
  appendInstruction(state_, f["entry"], dual);
  constexpr double KEPT = 99;
  struct Case {
    const char* what;
    std::uint32_t order, primary, secondary, primarySlots[3], secondarySlots[3];
    double first, second[4];
  };
  const Case cases[] = {
      {"function and three-channel move", 0, 15, 13, {0, 4, 4}, {1, 4, 4}, 0.5, {1, 2, 3, KEPT}},
      {"scalar multiply-add and dot product", 0, 0, 3, {1, 2, 3}, {1, 1, 4}, 5.5, {14, KEPT, KEPT, KEPT}},
      {"first group to the secondary", 1, 13, 15, {1, 4, 4}, {0, 4, 4}, 0.5, {1, 2, 3, KEPT}},
  };
  const float inputs[6] = {4.0f, 1.0f, 2.0f, 3.0f, 5.0f, 0.5f};  // t10 to t15
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setDualOperations(dual, c.order, c.primary, c.secondary, c.primarySlots, c.secondarySlots);
    MachineRun run = seededRun({});
    const float kept = KEPT;
    for (std::uint32_t r : {0u, 4u, 5u, 6u, 7u}) std::memcpy(&run.registers[{REG_TEMPORARY, r}], &kept, 4);
    for (std::uint32_t k = 0; k < 6; ++k) std::memcpy(&run.registers[{REG_TEMPORARY, 10 + k}], &inputs[k], 4);
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 0}), 0, 0), c.first);
    for (std::uint32_t k = 0; k < 4; ++k)
      EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 4 + k}), 0, 0), c.second[k]) << "channel " << k;
  }
}

// A channel of a two-operation instruction that no one reads afterwards (an empty live
// mask) may read a source record that was never placed, as the hardware reads whatever
// follows the group's first register: it is not computed and its register holds nothing
// known. The same read on a live channel is not covered.
TEST_F(MachineControlFlowTest, DeadDualChannelsMayReadUnplacedRecords) {
  for (const bool dead : {true, false}) {
    SCOPED_TRACE(dead ? "y and z dead" : "all live");
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* dual = build(DUAL_LINE);
    ASSERT_NE(dual, nullptr);
    appendInstruction(state_, f["entry"], dual);
    // The reciprocal square root of source 0, and a three-channel move of source 2, which
    // places x alone.
    setDualOperations(dual, 0, 15, 13, {0, 4, 4}, {2, 4, 4});
    for (std::uint32_t d : {5u, 6u}) dual->liveMasks[d] = dead ? 0 : 0xF;
    MachineRun run = seededRun({});
    const float inputs[6] = {4.0f, 1.0f, 2.0f, 3.0f, 5.0f, 0.5f};  // t10 to t15
    for (std::uint32_t k = 0; k < 6; ++k) std::memcpy(&run.registers[{REG_TEMPORARY, 10 + k}], &inputs[k], 4);
    run.registers[{REG_TEMPORARY, 6}] = 0x12345678;
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!dead) {
      EXPECT_TRUE(result.notCovered) << result.error;
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 0}), 0, 0), 0.5);
    EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 4}), 0, 0), 5.0);
    EXPECT_EQ(run.registers.count({REG_TEMPORARY, 5}) + run.registers.count({REG_TEMPORARY, 6}), 0u);
  }
}

// A channel of a vector instruction that the destination writes but no one reads
// afterwards may read a source record that was never placed: the compiler places the
// records of live channels only, while the hardware computes every written channel. A run
// that fills unwritten registers reads its fill there and names the read, so that a result
// depending on it changes with the fill; without a fill, or on a live channel, the read is
// not covered. Here channel y of the 32-bit source 0 is unplaced and the 16-bit destination
// keeps x in its low half and y in its high half.
TEST_F(MachineControlFlowTest, DeadVectorChannelsReadTheFillFromUnplacedRecords) {
  const struct {
    const char* line;
    double x;
  } instructions[] = {
      {"151 t0:h = v, t4, v, v, v, v, t6, t7, v, v, v, t8:h, v, v, v", 2.0 * 3.0 + 1.0},  // multiply-add
      {"173 t0:h = v, t4, v, v, v, v, t8:h, v, v, v, v, t9:h, v, v, v", 1.0},              // select on > 0
  };
  const struct {
    const char* what;
    std::uint32_t live;
    bool fills;
  } cases[] = {
      {"y dead, filled", 0x3, true},
      {"y dead, no fill", 0x3, false},
      {"y live", 0xF, true},
  };
  for (const auto& instruction : instructions)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(instruction.line) + ": " + c.what);
      MachineBuilder build(state_);
      BuiltFunction f = build.buildFunction("entry: exit; exit:");
      HwInstruction* inst = build(instruction.line);
      ASSERT_NE(inst, nullptr);
      std::uint32_t* p = vectorParams(state_, inst);
      const bool select = inst->opcode == HwOpcode::VECTOR_SELECT;
      for (std::uint32_t k = 0; k < 3; ++k) {
        p[VP_SWIZZLE + k] = 0x688;
        p[VP_FORMAT + k] = k == 0 || (k == 1 && !select) ? 0 : 1;
      }
      p[VP_SELECT_MODE] = 2;
      inst->liveMasks[0] = c.live;
      appendInstruction(state_, f["entry"], inst);
      std::uint32_t high[2] = {};
      for (const std::uint32_t fill : {0x3E003E00u, 0xC500C500u}) {
        MachineRun run = seededRun({{8, floatToHalfBits(1.0f) | floatToHalfBits(0.5f) << 16},
                                    {9, floatToHalfBits(-1.0f) | floatToHalfBits(-0.5f) << 16}});
        const float words[3] = {2.0f, 3.0f, 5.0f};  // t4, t6, t7
        for (std::uint32_t k = 0; k < 3; ++k)
          std::memcpy(&run.registers[{REG_TEMPORARY, k == 0 ? 4 : 5 + k}], &words[k], 4);
        run.fillsUnwritten = c.fills;
        run.unwrittenFill = fill;
        const MachineRunResult result = runMachineGraph(run, f.function);
        if (c.live != 0x3 || !c.fills) {
          expectReadOfEmptyRecord(result);
          break;
        }
        ASSERT_TRUE(result.completed) << result.error;
        EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, 0}), 1, 0), instruction.x);
        EXPECT_NE(run.unwrittenRead.find("dead channel"), std::string::npos) << run.unwrittenRead;
        high[fill == 0x3E003E00u ? 0 : 1] = run.registers.at({REG_TEMPORARY, 0}) >> 16;
      }
      if (c.live == 0x3 && c.fills) {
        EXPECT_NE(high[0], high[1]);
      }
    }
}

// The byte-mask test writes a byte of ones per passing channel into the first register of
// its pair, computing only its live channels; the mask select reads that register as its
// selector and picks as a select would on 1.0 and 0.
TEST_F(MachineControlFlowTest, ByteMaskTestFeedsTheMaskSelect) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  // Channel w of the test reads nothing: it is not live.
  HwInstruction* test = build("185 t20, t21 = v, t4, t5, t6, v, v, t8, t9, t10, v");
  HwInstruction* select = build("174 t0, t1, t2 = v, t20, v, v, v, v, t24, t25, t26, v, v, t28, t29, t30, v");
  appendInstruction(state_, f["entry"], test);
  appendInstruction(state_, f["entry"], select);
  setSumTest(test, 0, 2, 1);  // greater than zero
  test->liveMasks[0] = 0x7;
  test->liveMasks[1] = 0;
  std::uint32_t* q = vectorParams(state_, select);
  q[VP_SWIZZLE] = q[VP_SWIZZLE + 1] = q[VP_SWIZZLE + 2] = 0x688;
  q[VP_FORMAT] = q[VP_FORMAT + 1] = q[VP_FORMAT + 2] = 0;
  const float a[3] = {1.0f, -2.0f, 0.5f};
  const float b[3] = {-1.0f, 1.0f, 0.25f};  // sums 0, -1, 0.75
  struct Case {
    std::uint32_t code;
    double expected[3];
  };
  // Not zero picks source 1 where the test passed; zero picks it where the test failed.
  for (const Case& c : {Case{7, {20, 21, 12}}, Case{4, {10, 11, 22}}}) {
    SCOPED_TRACE("select code " + std::to_string(c.code));
    q[VP_SELECT_MODE] = c.code;
    MachineRun run = seededRun({});
    for (std::uint32_t k = 0; k < 3; ++k) {
      std::memcpy(&run.registers[{REG_TEMPORARY, 4 + k}], &a[k], 4);
      std::memcpy(&run.registers[{REG_TEMPORARY, 8 + k}], &b[k], 4);
      const float picked = 10.0f + k, otherwise = 20.0f + k;
      std::memcpy(&run.registers[{REG_TEMPORARY, 24 + k}], &picked, 4);
      std::memcpy(&run.registers[{REG_TEMPORARY, 28 + k}], &otherwise, 4);
    }
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error << "\n" << dumpFunction(f.function);
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 20}), 0x00FF0000u);
    EXPECT_EQ(run.registers.count({REG_TEMPORARY, 21}), 0u);
    for (std::uint32_t k = 0; k < 3; ++k)
      EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, k}), 0, 0), c.expected[k]) << "channel " << k;
  }
}

// Both selects encode sources 1 and 2 with one swizzle, source 1's: a second word that
// selects another channel at a written channel is a fault of the program (its binary reads
// source 2 through the first word), a difference at a channel not written is none.
TEST_F(MachineControlFlowTest, SelectSourcesReadThroughOneSwizzle) {
  const char* const lines[] = {
      "173 t0, t1, t2 = v, t4, t5, t6, v, v, t24, t25, t26, v, v, t28, t29, t30, v",
      "174 t0, t1, t2 = v, t20, v, v, v, v, t24, t25, t26, v, v, t28, t29, t30, v",
  };
  const struct {
    const char* what;
    std::uint32_t second;
    bool faulted;
  } cases[] = {
      {"same words", 0x688, false},        // xyzw
      {"apart at w alone", 0x088, false},  // xyzx
      {"apart at y and z", 0x650, true},   // xzyw
  };
  for (const char* line : lines)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(line) + ": " + c.what);
      MachineBuilder build(state_);
      BuiltFunction f = build.buildFunction("entry: exit; exit:");
      HwInstruction* select = build(line);
      ASSERT_NE(select, nullptr);
      appendInstruction(state_, f["entry"], select);
      std::uint32_t* p = vectorParams(state_, select);
      p[VP_SWIZZLE] = p[VP_SWIZZLE + 1] = 0x688;
      p[VP_SWIZZLE + 2] = c.second;
      p[VP_FORMAT] = p[VP_FORMAT + 1] = p[VP_FORMAT + 2] = 0;
      p[VP_SELECT_MODE] = 2;
      MachineRun run = seededRun({{20, 0x00FF00FFu}});
      for (std::uint32_t k = 0; k < 3; ++k) {
        const float condition = k == 1 ? -1.0f : 1.0f, picked = 10.0f + k, otherwise = 20.0f + k;
        std::memcpy(&run.registers[{REG_TEMPORARY, 4 + k}], &condition, 4);
        std::memcpy(&run.registers[{REG_TEMPORARY, 24 + k}], &picked, 4);
        std::memcpy(&run.registers[{REG_TEMPORARY, 28 + k}], &otherwise, 4);
      }
      const MachineRunResult result = runMachineGraph(run, f.function);
      if (c.faulted) {
        EXPECT_FALSE(result.completed);
        EXPECT_FALSE(result.notCovered) << result.error;
        EXPECT_NE(result.error.find("different swizzles"), std::string::npos) << result.error;
        continue;
      }
      ASSERT_TRUE(result.completed) << result.error;
      for (std::uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(readMachineWord(run.registers.at({REG_TEMPORARY, k}), 0, 0), k == 1 ? 21.0 : 10.0 + k)
            << "channel " << k;
    }
}

// The byte-mask test of one channel keeps only that channel's records, yet its whole-word
// readers make every byte live: a byte past the placed records tests what the registers
// after the first record hold, so it reads the run's fill (named, so that the result is
// checked again with the second fill), and without a fill it is not covered.
TEST_F(MachineControlFlowTest, ByteMaskBytesPastThePlacedRecordsReadTheFill) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* test = build("185 t20, t21 = v, t4, v, v, v, v, t8, v, v, v");
  appendInstruction(state_, f["entry"], test);
  setSumTest(test, 0, 2, 1);  // greater than zero
  test->liveMasks[0] = 0xF;
  test->liveMasks[1] = 0;
  const float x = 1.0f;
  struct Case {
    bool fills;
    std::uint32_t fill;
    std::uint32_t word;  // x passes; y to w test fill + fill
  };
  for (const Case& c : {Case{true, 0x3E003E00u, 0xFFFFFFFFu}, Case{true, 0xC500C500u, 0x000000FFu},
                        Case{false, 0, 0}}) {
    SCOPED_TRACE(c.fill);
    MachineRun run = seededRun({});
    std::memcpy(&run.registers[{REG_TEMPORARY, 4}], &x, 4);
    std::memcpy(&run.registers[{REG_TEMPORARY, 8}], &x, 4);
    run.fillsUnwritten = c.fills;
    run.unwrittenFill = c.fill;
    const MachineRunResult result = runMachineGraph(run, f.function);
    if (!c.fills) {
      expectReadOfEmptyRecord(result);
      continue;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(run.registers.at({REG_TEMPORARY, 20}), c.word);
    EXPECT_NE(run.unwrittenRead.find("byte-mask channel"), std::string::npos) << run.unwrittenRead;
  }
}

// A block entered again with the state it had before goes round for ever: a fault of the
// program. A loop that changes the state on every round stops at the budget, not covered.
TEST_F(MachineControlFlowTest, ARunBackToTheSameStateDoesNotEnd) {
  struct Case {
    const char* line;
    bool faulted;
    const char* error;
  };
  for (const Case& c : {Case{"1 t1 = #1", true, "a run that does not end"},
                        Case{"140 t1 = t0, t0, t1", false, "a run longer than 65536 blocks"}}) {
    SCOPED_TRACE(c.line);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: entry; exit:");
    HwInstruction* inst = build(c.line);
    if (inst->opcode == HwOpcode::INTEGER_MULTIPLY_ADD_32) paramWords(inst)[1] = 1;
    appendInstruction(state_, f["entry"], inst);
    MachineRun run = seededRun({{0, 1}, {1, 0}});
    const MachineRunResult result = runMachineGraph(run, f.function);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.notCovered, !c.faulted);
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
  }
}

// A read of a register nothing wrote is not covered, unless the run fills such registers:
// then it reads the fill, a partial write keeps the fill in the lanes it leaves, and the
// first such read is named.
TEST_F(MachineControlFlowTest, UnwrittenRegistersReadTheRunsFill) {
  MachineBuilder build(state_);
  BuiltFunction f = build.buildFunction("entry: exit; exit:");
  appendInstruction(state_, f["entry"], build("1 t2 = r2.1"));
  appendInstruction(state_, f["entry"], build("1 t3.x = t0"));
  MachineRun unfilled = seededRun({{0, 0x11223344u}});
  MachineRunResult result = runMachineGraph(unfilled, f.function);
  EXPECT_FALSE(result.completed);
  EXPECT_TRUE(result.notCovered);

  MachineRun filled = seededRun({{0, 0x11223344u}});
  filled.fillsUnwritten = true;
  filled.unwrittenFill = 0xC500C500u;
  result = runMachineGraph(filled, f.function);
  ASSERT_TRUE(result.completed) << result.error;
  EXPECT_EQ(filled.registers.at({REG_TEMPORARY, 2}), 0xC500C500u);
  EXPECT_EQ(filled.registers.at({REG_TEMPORARY, 3}), 0xC500C544u);
  EXPECT_EQ(filled.unwrittenRead, "r2.1 in \"1 t2 = r2.1\"");
}

// A sample reads its unit from the state words, its coordinates from a register group and
// its level from the bias, replacement or gradient sources, and writes the procedural
// texture's channels in the result format; state words of no unit are never sampled.
TEST_F(MachineControlFlowTest, TextureSamplesReadTheProceduralTexture) {
  struct Case {
    const char* name;
    const char* sample;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;  // parameter word, value
    double coordinates[2];
    double level;
    bool half;
  };
  // r2.0-r2.3 hold 0.3, 0.7, 2 and 1.5; r3.4-r3.7 the state words of unit 3.
  const std::string states = "r3.4, r3.5, r3.6, r3.7, r10.0";
  const Case cases[] = {
      {"plain", "94 t0, t1, t2, t3 = r2.0, r2.1, #0, #0, -, -, ", {{6, 2}, {27, 6}}, {0.3, 0.7}, 0, false},
      {"projective", "94 t0, t1, t2, t3 = r2.0, r2.1, r2.2, #0, -, -, ", {{6, 2}, {16, 1}, {17, 2}, {27, 6}},
       {0.15, 0.35}, 0, false},
      {"half result", "94 t0:h, t1:h = r2.0, r2.1, #0, #0, -, -, ", {{6, 2}, {27, 5}}, {0.3, 0.7}, 0, true},
      {"replaced level", "96 t0, t1, t2, t3 = r2.0, r2.1, #0, #0, -, -, ", {{6, 2}, {27, 6}}, {0.3, 0.7}, 1.5, false},
      // The gradients along x then y: (0.3, 0.7) and (2, 1.5) over a 256-texel image.
      {"gradients", "97 t0, t1, t2, t3 = r2.2, r2.3, #0, #0, -, -, ", {{6, 2}, {27, 6}}, {2, 1.5},
       levelFromGradients(std::array<double, 2>{0.3, 0.7}.data(), std::array<double, 2>{2, 1.5}.data(), 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineBuilder build(state_);
    BuiltFunction f = build.buildFunction("entry: exit; exit:");
    std::string line = std::string(c.sample) + states;
    if (std::string(c.sample).rfind("96", 0) == 0) line += ", r2.3";
    if (std::string(c.sample).rfind("97", 0) == 0) line += ", -, r2.0";
    HwInstruction* sample = build(line);
    ASSERT_NE(sample, nullptr);
    for (const auto& [word, value] : c.words) paramWords(sample)[word] = value;
    appendInstruction(state_, f["entry"], sample);
    MachineRun run = seededRun({});
    const float inputs[4] = {0.3f, 0.7f, 2.0f, 1.5f};
    for (std::uint32_t r = 0; r < 4; ++r) {
      std::uint32_t word;
      std::memcpy(&word, &inputs[r], sizeof word);
      run.registers[{REG_HARDWARE_2, r}] = word;
    }
    for (std::uint32_t k = 0; k < 4; ++k) run.registers[{REG_HARDWARE_3, 4 + k}] = samplerStateMarker(3, k);
    run.samplers[3] = {42, SamplerDimension::DIM_2D};
    const MachineRunResult result = runMachineGraph(run, f.function);
    ASSERT_TRUE(result.completed) << result.error;
    double expected[4];
    sampleProceduralTexture(42, SamplerDimension::DIM_2D, c.coordinates, c.level, expected);
    for (std::uint32_t channel = 0; channel < 4; ++channel) {
      const std::uint32_t word = run.registers.at({REG_TEMPORARY, c.half ? channel / 2 : channel});
      const double value = c.half ? readMachineWord(word, 1, channel % 2) : readMachineWord(word, 0, 0);
      EXPECT_NEAR(value, expected[channel], c.half ? 1e-3 : 1e-6) << "channel " << channel;
    }
    // The same sample through words of two units reads no texture.
    run.registers[{REG_HARDWARE_3, 6}] = samplerStateMarker(2, 2);
    const MachineRunResult mixed = runMachineGraph(run, f.function);
    EXPECT_FALSE(mixed.completed);
    EXPECT_NE(mixed.error.find("state word 2 is not a sampler's"), std::string::npos) << mixed.error;
  }
}

std::string opcodeName(std::uint32_t opcode) {
  static const char* const NAMES[] = {
#define HW_OPCODE(op, name, ...) #name,
#include "machine/HwOpcodes.def"
  };
  return opcode < sizeof NAMES / sizeof NAMES[0] ? NAMES[opcode] : std::to_string(opcode);
}

// The realistic suite: its programs, in name order, named without the extension.
struct RealisticSuite {
  std::vector<DifferentialProgram> programs;
};

const RealisticSuite& realisticSuite() {
  static const RealisticSuite suite = [] {
    RealisticSuite s;
    for (ProgramFile& file : readProgramFiles(fs::path(VORNA_SOURCE_ROOT) / "tests" / "programs" / "realistic")) {
      file.program.name = fs::path(file.program.name).stem().string();
      s.programs.push_back(std::move(file.program));
    }
    return s;
  }();
  return suite;
}

// The census: a program counts as covered only when every opcode has a meaning and the run
// completes; a run that meets a fault of the program itself counts as faulted, every other
// program as not covered, with the opcodes it misses. A program left without any operation
// is counted apart: it computes nothing. Two tests per optimisation level, each over every
// other program of the suite, so that each stays short under the sanitizers.
class MachineCoverageTest : public MachineExecTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(MachineCoverageTest, CoverageOfTheTreesPrograms) {
  const std::uint32_t level = GetParam() / 2;
  const std::uint32_t half = GetParam() % 2;
  const bool log = std::getenv("VORNA_EXEC_LOG") != nullptr;
  const RealisticSuite& suite = realisticSuite();
  std::uint32_t compiled = 0, covered = 0, notCovered = 0, faulted = 0;
  std::vector<std::string> empty;
  std::map<std::uint32_t, std::uint32_t> missing;  // opcode to the programs missing it
  for (std::size_t i = half; i < suite.programs.size(); i += 2) {
    const DifferentialProgram& file = suite.programs[i];
    const CapturedProgram program =
        compileAndRun(file.source, file.fragment, file.entry, level, file.includes, [](MachineRun& run, const BinaryFacts&) {
          seedBanks(run, run.state->mainFunction,
                    {{REG_HARDWARE_1, 0.5f}, {REG_HARDWARE_2, 0.25f}, {REG_HARDWARE_3, 0.75f}});
        }, file.fastmath);
    if (!program.captured || !program.emitted) {
      if (log) std::cout << file.name << " -O" << level << ": not compiled\n" << program.diagnostics;
      continue;
    }
    ++compiled;
    if (program.operations == 0) {
      empty.push_back(file.name + " -O" + std::to_string(level));
      continue;
    }
    std::string line = file.name + " -O" + std::to_string(level) + ": ";
    if (program.run.completed) {
      ++covered;
      line += "covered";
    } else if (!program.run.notCovered) {
      // The run met a fault of the program itself; the differential tests report it.
      ++faulted;
      line += "faulted (" + program.run.error + ")";
    } else {
      ++notCovered;
      line += "not covered (" + program.run.error + ")";
      for (std::uint32_t opcode : program.uncovered) ++missing[opcode];
    }
    if (log) std::cout << line << "\n" << (program.run.completed ? program.dump : "");
  }
  std::cout << "-O" << level << ", half " << half << ": " << compiled << " machine programs: " << covered
            << " covered, " << notCovered << " not covered, " << faulted << " faulted, " << empty.size()
            << " without any operation:";
  for (const std::string& name : empty) std::cout << " " << name;
  std::cout << "\nopcodes without a meaning, by the programs that reach them:";
  for (const auto& [opcode, count] : missing)
    std::cout << " " << opcodeName(opcode) << "(" << opcode << ")x" << count;
  std::cout << "\n";
  EXPECT_EQ(covered + notCovered + faulted + empty.size(), compiled);
  EXPECT_GT(compiled, 0u);
}

INSTANTIATE_TEST_SUITE_P(Levels, MachineCoverageTest, ::testing::Range(0u, 10u));

// Fragment programs run in the IR and in the machine interpreter on the same numbers. The
// machine run takes each leaf where the program's own records put it: a varying in the
// primary registers of its input slot (the slots follow each other in their order, two
// channels to a 16-bit register), the samples that the slots take before the program from
// the procedural texture of their unit, a uniform of word offset w in the secondary
// registers from w, and a sampler's texture by the unit its record names. The colour is
// read from the primary registers from 0 in the format of their last write. A vertex
// program's attributes and outputs are placed as compareVertex says.
// What a uniform that the IR run never read holds in the machine run: its value cannot
// reach the outputs, so any finite number does.
constexpr double UNREAD_UNIFORM_VALUE = 1.0;

class MachineDifferentialTest : public DifferentialTest {
protected:
  // Gives the harness the program's includes and its options at the level.
  static void setUpCompile(CompileHarness& harness, const DifferentialProgram& program, std::uint32_t level) {
    for (const auto& [name, text] : program.includes) harness.addFile(name, text);
    harness.options().programType = program.fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
    harness.options().fastmath = program.fastmath ? 1 : 0;
    harness.options().optimizationLevel = level;
    harness.options().entryFunctionName = program.entry.c_str();
  }

  // The diagnostics of a plain compile of the program at the level, as harness lines.
  static std::vector<std::string> compileLines(const DifferentialProgram& program, std::uint32_t level) {
    CompileHarness harness;
    setUpCompile(harness, program, level);
    return harness.compile(program.source).lines();
  }

  static bool reports(const std::vector<std::string>& lines, const char* prefix) {
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // What the public interface says of the program's uniforms and samplers.
  struct Interface {
    // "uniform k" to the first secondary register of the leaf.
    std::map<std::string, std::uint32_t> uniformRegisters;
    // The uniforms of type half: two channels to a register, x in the low half.
    std::set<std::string> halfUniforms;
    // The uniforms of type int or unsigned int: a 32-bit integer word to a channel, which the
    // program reads as it is (a loop bound, an integer operand) and converts where it needs a float.
    std::set<std::string> integerUniforms;
    // The uniforms of type short or unsigned short (two channels to a register) and of type
    // bool, char or unsigned char (four to a register), integers packed as the data layout
    // keeps their lanes.
    std::set<std::string> shortUniforms;
    std::set<std::string> byteUniforms;
    // The channel counts of the scalar and vector uniforms the program reads. The IR run
    // reads a leaf only on a path that needs it, so a vector may leave one of them without
    // numbers that the machine program still reads (work hoisted out of a branch, or into
    // the secondary update program): such a uniform gets UNREAD_UNIFORM_VALUE.
    std::map<std::string, std::uint32_t> uniformWidths;
    std::map<std::uint32_t, MachineSampler> samplers;
    // A vertex program's "in position0" to the first primary register of the attribute.
    std::map<std::string, std::uint32_t> attributeRegisters;
    std::string error;
  };

  static void noteUniformFormat(Interface& interface, const std::string& key, const VornaParameter* p) {
    const std::uint32_t type = vornaGetParameterType(p);
    if (type == VORNA_TYPE_HALF) interface.halfUniforms.insert(key);
    if (type == VORNA_TYPE_INT || type == VORNA_TYPE_UNSIGNED_INT) interface.integerUniforms.insert(key);
    if (type == VORNA_TYPE_SHORT || type == VORNA_TYPE_UNSIGNED_SHORT) interface.shortUniforms.insert(key);
    if (type == VORNA_TYPE_BOOL || type == VORNA_TYPE_CHAR || type == VORNA_TYPE_UNSIGNED_CHAR)
      interface.byteUniforms.insert(key);
  }

  static Interface interfaceOf(const DifferentialProgram& program, std::uint32_t level,
                               const std::map<std::string, std::vector<double>>& given) {
    Interface interface;
    CompileHarness harness;
    setUpCompile(harness, program, level);
    harness.options().suppressedDiagnosticCount = static_cast<std::uint32_t>(program.suppressed.size());
    harness.options().suppressedDiagnostics = program.suppressed.data();
    harness.addFile("main.cg", program.source);
    const CompileOutput* output = nullptr;
    harness.compileFile("main.cg", &output);
    // A vertex attribute, alone or a member of a structure, by the key of its semantic.
    std::function<void(const VornaParameter*)> addAttribute = [&](const VornaParameter* p) {
      if (vornaGetParameterType(p) == VORNA_TYPE_STRUCT) {
        for (const VornaParameter* m = vornaGetFirstStructMember(p); m != nullptr; m = vornaGetNextParameter(m))
          addAttribute(m);
        return;
      }
      if (vornaGetParameterSemantic(p) == nullptr) return;
      std::string key = "in ";
      for (const char* c = vornaGetParameterSemantic(p); *c != '\0'; ++c)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      if (!std::isdigit(static_cast<unsigned char>(key.back()))) key += '0';
      // A matrix takes one attribute per row from its semantic's on, each in the register
      // its row's record names.
      if (vornaGetParameterClass(p) == VORNA_PARAMETER_CLASS_MATRIX) {
        std::size_t digits = key.size();
        while (std::isdigit(static_cast<unsigned char>(key[digits - 1]))) --digits;
        const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(key.substr(digits)));
        for (std::uint32_t i = 0; vornaGetMatrixChild(p, i) != nullptr; ++i) {
          const VornaParameter* row = vornaGetMatrixChild(p, i);
          if (vornaGetParameterResourceIndex(row) >= 0 && vornaIsParameterReferenced(row) != 0)
            interface.attributeRegisters[key.substr(0, digits) + std::to_string(first + i)] =
                static_cast<std::uint32_t>(vornaGetParameterResourceIndex(row));
        }
        return;
      }
      if (vornaGetParameterResourceIndex(p) < 0 || vornaIsParameterReferenced(p) == 0) return;
      interface.attributeRegisters[key] = static_cast<std::uint32_t>(vornaGetParameterResourceIndex(p));
    };
    // A sampler, alone, a member of a structure or an element of an array, takes the texture
    // the IR run gives the leaf of that path, at the unit its record names.
    std::function<void(const std::string&, const VornaParameter*)> addSampler = [&](const std::string& key,
                                                                                  const VornaParameter* p) {
      const std::uint32_t type = vornaGetParameterType(p);
      if (type == VORNA_TYPE_STRUCT) {
        for (const VornaParameter* m = vornaGetFirstStructMember(p); m != nullptr; m = vornaGetNextParameter(m))
          addSampler(key + "." + vornaGetParameterName(m), m);
        return;
      }
      if (type == VORNA_TYPE_ARRAY) {
        for (std::uint32_t i = 0; i < vornaGetArraySize(p); ++i)
          if (const VornaParameter* element = vornaGetArrayElement(p, i); element != nullptr)
            addSampler(key + "[" + std::to_string(i) + "]", element);
        return;
      }
      if (type < VORNA_TYPE_SAMPLER1D || type > VORNA_TYPE_USAMPLERCUBE || vornaGetParameterResourceIndex(p) < 0)
        return;
      const SamplerDimension dimension = type >= VORNA_TYPE_SAMPLERCUBE ? SamplerDimension::CUBE
                                         : type >= VORNA_TYPE_SAMPLER2D ? SamplerDimension::DIM_2D
                                                                        : SamplerDimension::DIM_1D;
      interface.samplers[static_cast<std::uint32_t>(vornaGetParameterResourceIndex(p))] = {
          textureNumberOfName(key.c_str()), dimension};
    };
    for (const VornaParameter* p = vornaGetFirstParameter(output); p != nullptr; p = vornaGetNextParameter(p)) {
      if (!program.fragment && vornaGetParameterDirection(p) == VORNA_DIRECTION_INPUT &&
          vornaGetParameterVariability(p) == VORNA_VARIABILITY_VARYING)
        addAttribute(p);
      addSampler(std::string("uniform ") + vornaGetParameterName(p), p);
    }
    // A scalar or vector uniform, alone or an element of an array, by its key.
    auto addUniform = [&](const std::string& key, const VornaParameter* p) {
      const std::uint32_t parameterClass = vornaGetParameterClass(p);
      if (vornaGetParameterResourceIndex(p) < 0 || vornaGetParameterBufferIndex(p) != 14 ||
          (parameterClass != VORNA_PARAMETER_CLASS_SCALAR && parameterClass != VORNA_PARAMETER_CLASS_VECTOR))
        return;
      interface.uniformRegisters[key] = static_cast<std::uint32_t>(vornaGetParameterResourceIndex(p));
      interface.uniformWidths[key] = parameterClass == VORNA_PARAMETER_CLASS_SCALAR ? 1 : vornaGetVectorWidth(p);
      noteUniformFormat(interface, key, p);
    };
    // The interface serves every vector while the first vector's run names only the leaves
    // it read: each element of an array, each row of a matrix and each member of a structure
    // the program reads gets its register here, under the key the IR run gives it, so that a leaf a later vector reads
    // (or the machine program loads on a path the IR run skipped) is where the program finds it.
    std::function<void(const std::string&, const VornaParameter*)> addUniformLeaves = [&](const std::string& key,
                                                                                        const VornaParameter* p) {
      switch (vornaGetParameterClass(p)) {
        case VORNA_PARAMETER_CLASS_ARRAY:
          for (std::uint32_t i = 0; i < vornaGetArraySize(p); ++i)
            if (const VornaParameter* element = vornaGetArrayElement(p, i); element != nullptr)
              addUniformLeaves(key + "[" + std::to_string(i) + "]", element);
          return;
        case VORNA_PARAMETER_CLASS_MATRIX:
          for (std::uint32_t i = 0; i < 4; ++i)
            if (const VornaParameter* child = vornaGetMatrixChild(p, i); child != nullptr)
              addUniform(key + "[" + std::to_string(i) + "]", child);
          return;
        case VORNA_PARAMETER_CLASS_STRUCT:
          for (const VornaParameter* m = vornaGetFirstStructMember(p); m != nullptr; m = vornaGetNextParameter(m))
            if (const char* name = vornaGetParameterName(m); name != nullptr) addUniformLeaves(key + "." + name, m);
          return;
        default: addUniform(key, p); return;
      }
    };
    // The passes may split a structure into its members, which are then bound one by one:
    // each member's own record says whether it has a place.
    for (const VornaParameter* p = vornaGetFirstParameter(output); p != nullptr; p = vornaGetNextParameter(p)) {
      if (vornaGetParameterVariability(p) != VORNA_VARIABILITY_UNIFORM) continue;
      if (vornaGetParameterClass(p) != VORNA_PARAMETER_CLASS_STRUCT &&
          (vornaIsParameterReferenced(p) == 0 || vornaGetParameterBufferIndex(p) != 14 ||
           vornaGetParameterResourceIndex(p) < 0))
        continue;
      addUniformLeaves(std::string("uniform ") + vornaGetParameterName(p), p);
    }
    for (const auto& [key, numbers] : given) {
      if (key.rfind("uniform ", 0) != 0) continue;
      const VornaParameter* p = vornaFindParameter(output, key.c_str() + 8);
      // A uniform the compiled program never reads needs no register, nor one its records
      // give no place (the program does not load it: if it did, the run reads what was
      // never placed there and shows it).
      if (p != nullptr && (vornaIsParameterReferenced(p) == 0 || vornaGetParameterResourceIndex(p) < 0)) continue;
      if (p == nullptr || vornaGetParameterBufferIndex(p) != 14 || vornaGetParameterResourceIndex(p) < 0) {
        interface.error = "no register for " + key;
        break;
      }
      interface.uniformRegisters[key] = static_cast<std::uint32_t>(vornaGetParameterResourceIndex(p));
      noteUniformFormat(interface, key, p);
    }
    harness.release(output);
    return interface;
  }

  // The key of an iterated input slot's varying.
  static std::vector<std::string> slotKeys(const InputSlot& slot) {
    const std::string index = std::to_string(slot.attribute);
    switch (slot.iterationKind) {
      case 0: return {"in texcoord" + index};
      case 1: return {"in color" + index};
      case 2: return {"in fog0"};
      case 3: return {"in position0", "in fragcoord0"};
      default: return {};
    }
  }

  // Writes `count` numbers into the registers from `first` of the bank: one to a register in
  // 32 bits, two in 16 (x in the low half), four in 8 (x in the lowest byte), as the data
  // layout packs the lanes of a uniform of that width.
  enum class NumberFormat { FLOAT, HALF, INTEGER, SHORT, BYTE };
  static void writeNumbers(MachineRun& run, std::uint32_t bank, std::uint32_t first, const double* numbers,
                           std::uint32_t count, NumberFormat format) {
    const bool half = format == NumberFormat::HALF;
    const std::uint32_t perWord = half || format == NumberFormat::SHORT ? 2 : format == NumberFormat::BYTE ? 4 : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      const float value = static_cast<float>(numbers[i]);
      std::uint32_t& word = run.registers[{bank, first + i / perWord}];
      if (format == NumberFormat::INTEGER) {
        word = static_cast<std::uint32_t>(static_cast<std::int64_t>(numbers[i]));
        run.formats[{bank, first + i}] = FORMAT_WORD;
      } else if (format == NumberFormat::SHORT || format == NumberFormat::BYTE) {
        const std::uint32_t bits = 32 / perWord;
        const std::uint32_t shift = bits * (i % perWord);
        const std::uint32_t mask = (1u << bits) - 1;
        const auto lane = static_cast<std::uint32_t>(static_cast<std::int64_t>(numbers[i])) & mask;
        word = (word & ~(mask << shift)) | lane << shift;
        run.formats[{bank, first + i / perWord}] = FORMAT_WORD;
      } else if (half) {
        const std::uint32_t bits = floatToHalfBits(value);
        word = i % 2 == 0 ? (word & 0xFFFF0000u) | bits : (word & 0xFFFFu) | bits << 16;
        run.formats[{bank, first + i / 2}] = FORMAT_HALF;
      } else {
        std::memcpy(&word, &value, sizeof word);
        run.formats[{bank, first + i}] = FORMAT_WORD;
      }
    }
  }

  // The uniforms in the words of the default buffer's area (binding kind 14) that their
  // records' resource indices name: the vector's numbers, or for a uniform the IR run left
  // unread, UNREAD_UNIFORM_VALUE in each channel. The runtime then loads the secondary
  // registers of each range the binary reserves for an area with the area's words from the
  // first on; the program reads the words beyond its ranges through the area's address.
  static void seedUniforms(MachineRun& run, const BinaryFacts& facts, const Interface& interface,
                           const std::map<std::string, std::vector<double>>& given) {
    constexpr std::uint32_t DEFAULT_BUFFER_AREA = 14;
    MachineRun area;
    for (const auto& [key, first] : interface.uniformRegisters) {
      const NumberFormat format = interface.halfUniforms.count(key) != 0      ? NumberFormat::HALF
                                  : interface.integerUniforms.count(key) != 0 ? NumberFormat::INTEGER
                                  : interface.shortUniforms.count(key) != 0   ? NumberFormat::SHORT
                                  : interface.byteUniforms.count(key) != 0    ? NumberFormat::BYTE
                                                                              : NumberFormat::FLOAT;
      if (auto numbers = given.find(key); numbers != given.end()) {
        writeNumbers(area, DEFAULT_BUFFER_AREA, first, numbers->second.data(),
                     static_cast<std::uint32_t>(numbers->second.size()), format);
      } else if (auto width = interface.uniformWidths.find(key); width != interface.uniformWidths.end()) {
        const std::vector<double> filler(width->second, UNREAD_UNIFORM_VALUE);
        writeNumbers(area, DEFAULT_BUFFER_AREA, first, filler.data(), width->second, format);
      }
    }
    for (const auto& [key, word] : area.registers)
      run.memory[machineBindingAddress(key.first) + 4 * key.second] = word;
    for (const SecondaryRegisterRange& range : facts.ranges) {
      if (range.kind >= 19) continue;
      for (std::uint32_t i = 0; i < range.registerCount; ++i) {
        auto word = area.registers.find({range.kind, i});
        if (word == area.registers.end()) continue;
        run.registers[{REG_HARDWARE_3, range.firstRegister + i}] = word->second;
        run.formats[{REG_HARDWARE_3, range.firstRegister + i}] = area.formats[word->first];
      }
    }
  }

  // An iterated slot of fixed-point channels: the hardware fills it as the program's
  // fixed-point vectors are kept, 10-bit codes in units of 1/255, channels 0-2 in bits 0-9,
  // 10-19 and 20-29 of its first register in the core's channel order and channel 3 in
  // bits 0-9 of the second.
  static constexpr std::int32_t FIXED_POINT_SLOT = 2;

  static void writeFixedPointNumbers(MachineRun& run, std::uint32_t first, const double* numbers, std::uint32_t count) {
    for (std::uint32_t c = 0; c < count; ++c) {
      const std::uint32_t code = floatToFixedBits(static_cast<float>(numbers[c]));
      const std::uint32_t shift = c == 3 ? 0 : 10 * mapChannelToHardwareOrder(run.state, c);
      std::uint32_t& word = run.registers[{REG_HARDWARE_2, first + (c == 3 ? 1 : 0)}];
      word = (word & ~(0x3FFu << shift)) | code << shift;
      run.formats[{REG_HARDWARE_2, first + (c == 3 ? 1 : 0)}] = FORMAT_PACKED;
    }
  }

  // The fragment program's input slots: iterated varyings and samples taken before the
  // program, one after the other in the primary registers.
  static void seedInputSlots(MachineRun& run, const BinaryFacts& facts, const DifferentialProgram& program,
                             const std::map<std::string, std::vector<double>>& given) {
    const ProgramInterface* interface = run.state->programInterface;
    if (interface == nullptr) return;
    std::uint32_t next = 0;
    std::uint32_t samples = 0;
    for (const InputSlot* slot = interface->slotHead; slot != nullptr; next += slot->registerCount, slot = slot->next) {
      if (slot->registerCount == 0) continue;
      // An iterated slot holds its varying's channels, a sample slot the texture's (the
      // varying's channels are then the sample's coordinates).
      const std::uint32_t channels = slot->source == -1 ? slot->componentCount : slot->unitCount;
      // The slot's register format says how its registers hold the channels: a half slot
      // whose varying is read only in x keeps one channel in one register, which a count of
      // channels over registers would take for a word.
      // A sample without a chunk format names none (FORMAT_UNSETTLED).
      const bool half = slot->registerFormat == FORMAT_HALF ||
                        (slot->registerFormat == FORMAT_UNSETTLED && channels > slot->registerCount);
      if ((channels > 2 * slot->registerCount && slot->format != FIXED_POINT_SLOT) || channels > 4) {
        run.error = "an input slot of " + std::to_string(channels) + " channels in " +
                    std::to_string(slot->registerCount) + " registers";
        return;
      }
      const std::vector<double>* given0 = nullptr;
      std::string key;
      InputSlot iterated = *slot;
      if (slot->source != -1) iterated.iterationKind = 0;
      for (const std::string& candidate : slotKeys(iterated)) {
        auto found = given.find(candidate);
        if (found != given.end()) {
          given0 = &found->second;
          key = candidate;
        }
      }
      // The numbers as the run's pixel of the quad reads them.
      const std::uint32_t pixel = run.quad != nullptr ? run.quad->pixel() : 0;
      const std::vector<double> pixelNumbers = given0 != nullptr ? program.pixelNumbers(key, *given0, pixel) : std::vector<double>();
      const std::vector<double>* numbers = given0 != nullptr ? &pixelNumbers : nullptr;
      if (numbers == nullptr) {
        run.error = "no input for the slot of attribute " + std::to_string(slot->attribute);
        return;
      }
      if (slot->source == -1 && slot->format == FIXED_POINT_SLOT) {
        writeFixedPointNumbers(run, next, numbers->data(),
                               std::min<std::uint32_t>(slot->componentCount, static_cast<std::uint32_t>(numbers->size())));
        continue;
      }
      if (slot->source == -1) {
        writeNumbers(run, REG_HARDWARE_2, next, numbers->data(),
                     std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(numbers->size())),
                     half ? NumberFormat::HALF : NumberFormat::FLOAT);
        continue;
      }
      if (samples >= facts.presampledUnits.size()) {
        run.error = "a sample slot without its binary entry";
        return;
      }
      double coordinates[4] = {};
      for (std::uint32_t i = 0; i < numbers->size() && i < 4; ++i) coordinates[i] = (*numbers)[i];
      // The level from the coordinates' slopes over the quad, as a sample in the program
      // takes it.
      const std::uint32_t unit = facts.presampledUnits[samples++];
      auto sampler = run.samplers.find(unit);
      const SamplerDimension dimension = sampler != run.samplers.end() ? sampler->second.dimension : SamplerDimension::DIM_2D;
      const std::uint32_t count = dimension == SamplerDimension::DIM_1D ? 1 : dimension == SamplerDimension::DIM_2D ? 2 : 3;
      const auto stored = [&](double number) {
        return half ? static_cast<double>(halfBitsToFloat(runtimeHalfBits(number))) : static_cast<float>(number);
      };
      double gradients[2][3] = {};
      for (std::uint32_t axis = 0; axis < 2; ++axis) {
        const std::vector<double> neighbour = program.pixelNumbers(key, *given0, axis + 1);
        for (std::uint32_t i = 0; i < count && i < numbers->size(); ++i)
          gradients[axis][i] = stored(neighbour[i]) - stored((*given0)[i]);
      }
      double texel[4];
      sampleMachineTexture(run, unit, coordinates, levelFromGradients(gradients[0], gradients[1], count), texel);
      writeNumbers(run, REG_HARDWARE_2, next, texel, channels, half ? NumberFormat::HALF : NumberFormat::FLOAT);
    }
  }

  // Empty when the machine program agrees on the vector with the IR that the level's
  // optimisation list leaves, else what differs: each stage is checked against its own
  // input, the list by the IR check. The run before the list decides whether the vector is
  // compared at all.
  std::string compare(const DifferentialProgram& program, std::uint32_t level, std::uint32_t vector) {
    unwrittenFill_ = UNWRITTEN_FILLS[0];
    const std::string first = compareOnce(program, level, vector);
    if (unwrittenRead_.empty()) return first;
    const std::string read = unwrittenRead_;
    if (!first.empty()) {
      if (first.rfind("not ", 0) == 0 || first.rfind("reference", 0) == 0) return first;
      return first + "\n(the machine program read the unwritten " + read + ")";
    }
    unwrittenFill_ = UNWRITTEN_FILLS[1];
    const std::string second = compareOnce(program, level, vector);
    unwrittenFill_ = UNWRITTEN_FILLS[0];
    if (second.empty()) return "";
    return "failed: the result depends on the unwritten " + read + ": " + second;
  }

  // What a register that nothing wrote holds in the machine runs: a run that reads one is
  // made again with the second word, and both must agree with the IR. Each is a finite
  // number, other than zero, as f32 and as two f16 halves.
  static constexpr std::uint32_t UNWRITTEN_FILLS[2] = {0x3E003E00u, 0xC500C500u};

  std::string compareOnce(const DifferentialProgram& program, std::uint32_t level, std::uint32_t vector) {
    unwrittenRead_.clear();
    // The IR run before the list does not depend on the level, the interface not on the
    // vector. One compile serves the first vectors.
    Reference& cached = references_[program.source + program.entry];
    if (cached.runs.size() <= vector)
      cached.runs = runLinkedProgramOnVectors(program, std::max(vector + 1, VECTORS_AT_ONCE), cached.given);
    const std::map<std::string, std::vector<double>>& given = cached.given[vector];
    const ProgramRunResult& linked = cached.runs[vector];
    // A vector where the program itself is ill-conditioned, or has no defined result (under
    // fast math, or where it reads a variable nothing wrote), says nothing about the machine.
    if (linked.error.rfind("ill-conditioned", 0) == 0 || linked.error == NON_FINITE_UNDER_FASTMATH ||
        linked.error.rfind(UNWRITTEN_DEPENDENCE, 0) == 0)
      return "not compared: " + linked.error;
    if (!linked.completed) return "reference: " + linked.error;
    const ProgramRunResult* optimized = optimizedRun(program, level, vector);
    if (optimized == nullptr) return "no program: the optimisation list stopped";
    const ProgramRunResult& reference = *optimized;
    if (reference.notCovered) return "not covered: after the list: " + reference.error;
    if (!reference.completed) return "reference: after the list: " + reference.error;
    if (!program.fragment) return compareVertex(program, level, given, linked, reference);
    auto colour = reference.outputs.find("out color0");
    if (colour == reference.outputs.end()) return "not compared: no colour";
    auto [interfaceCached, interfaceFresh] = interfaces_.try_emplace({program.source + program.entry, level});
    if (interfaceFresh) interfaceCached->second = interfaceOf(program, level, given);
    const Interface& interface = interfaceCached->second;
    if (!interface.error.empty()) return "not covered: " + interface.error;
    const CapturedProgram machineProgram =
        compileAndRun(program.source, true, program.entry, level, program.includes,
                      [&](MachineRun& run, const BinaryFacts& facts) {
                        fillUnwritten(run);
                        run.samplers = interface.samplers;
                        seedUniforms(run, facts, interface, given);
                        seedInputSlots(run, facts, program, given);
                      }, program.fastmath, program.suppressed);
    unwrittenRead_ = machineProgram.unwrittenRead;
    if (!machineProgram.emitted) return "no program: " + machineProgram.diagnostics;
    if (!machineProgram.run.completed)
      return std::string(machineProgram.run.notCovered ? "not covered: " : "failed: ") + machineProgram.run.error +
             "\n" + machineProgram.dump;
    const IrRuntimeValue& expected = colour->second;
    double lanes[4];
    for (std::uint32_t c = 0; c < expected.count; ++c) {
      const std::uint32_t first = machineProgram.colourRegister;
      auto half = machineProgram.registers.find({REG_HARDWARE_2, first + c / 2});
      auto word = machineProgram.registers.find({REG_HARDWARE_2, first + c});
      const bool isHalf = half != machineProgram.registers.end() &&
                          machineProgram.formats.at({REG_HARDWARE_2, first + c / 2}) == FORMAT_HALF;
      if (isHalf) lanes[c] = readMachineWord(half->second, 1, c % 2);
      else if (word != machineProgram.registers.end()) lanes[c] = readMachineWord(word->second, 0, 0);
      // A discarded pixel has no colour to compare; whether it should be discarded is. A
      // channel the IR leaves unwritten has none either.
      else if (machineProgram.discarded || std::isnan(expected.lanes[c])) lanes[c] = expected.lanes[c];
      else return "the colour's channel " + std::to_string(c) + " is not written\n" + machineProgram.dump;
    }
    ProgramRunResult machine;
    machine.completed = true;
    machine.discarded = machineProgram.discarded;
    IrRuntimeValue value = expected;
    for (std::uint32_t c = 0; c < expected.count; ++c) value.lanes[c] = lanes[c];
    // The colour is f16 in the machine: the coarser tolerance holds.
    value.scalar = IrScalarKind::FP16;
    machine.outputs[colour->first] = value;
    ProgramRunResult expectedColour = reference;
    expectedColour.outputs = {*colour};
    const std::string difference = compareProgramRuns(expectedColour, machine);
    return difference.empty() ? "" : difference + "\n" + machineProgram.dump;
  }

  // The place of a vertex output among the output registers: the slots follow each other in
  // a fixed order (position, the two colours, fog, the ten texture coordinates, point size,
  // the clip distances), each as large as its semantic makes it.
  static bool vertexOutputSlot(const std::string& key, std::uint32_t lanes, std::uint32_t& slot,
                               std::uint32_t& size) {
    const std::size_t digits = key.find_first_of("0123456789");
    if (key.rfind("out ", 0) != 0 || digits == std::string::npos) return false;
    const std::string semantic = key.substr(4, digits - 4);
    const std::uint32_t index = static_cast<std::uint32_t>(std::stoul(key.substr(digits)));
    struct Row {
      const char* semantic;
      std::uint32_t first, indices, size;  // size 0: the leaf's lanes
    };
    static const Row ROWS[] = {{"position", 0, 1, 4}, {"color", 1, 2, 4}, {"fog", 3, 1, 2},
                               {"texcoord", 4, 10, 0}, {"psize", 14, 1, 1}, {"clip", 15, 8, 1}};
    for (const Row& row : ROWS)
      if (semantic == row.semantic && index < row.indices) {
        slot = row.first + index;
        size = row.size != 0 ? row.size : std::max(lanes, 2u);
        return true;
      }
    return false;
  }

  // Whether the binary's vertex block gives the program the output slot: an output that
  // the program never writes need not have one.
  static bool hasVertexOutputSlot(const BinaryFacts& facts, std::uint32_t slot) {
    if (slot == 0) return true;
    if (slot <= 3) return (facts.outputDescriptor >> (12 - slot) & 1) != 0;
    if (slot <= 13) return (facts.texCoordFormats >> (3 * (slot - 4)) & 7) != 0;
    if (slot == 14) return (facts.outputDescriptor & 0x100) != 0;
    return (facts.outputDescriptor >> (slot - 15) & 1) != 0;
  }

  // A lane the IR run leaves unwritten (NaN, which the IR interpreter gives what no one
  // wrote; a computed NaN is a vector without a defined result, left out before) has no
  // value to compare: the machine program may leave it unwritten too.
  static bool allLanesUnwritten(const IrRuntimeValue& value) {
    for (std::uint32_t c = 0; c < value.count; ++c)
      if (!std::isnan(value.lanes[c])) return false;
    return true;
  }

  // A vertex program: its attributes go to the primary registers the parameter records name,
  // one lane to a 32-bit register. The outputs' lanes take the places of their slots, and the
  // output registers hold the slots the binary gives the program one after the other, each
  // as large as the binary's vertex output block makes it (a fog output and a one-lane
  // texture coordinate take two places), as the hardware reads them.
  // An output the program declares half (`linked` runs it with its declared types) may
  // hold its exact value where the IR holds the fp16 rounding of it.
  std::string compareVertex(const DifferentialProgram& program, std::uint32_t level,
                            const std::map<std::string, std::vector<double>>& given,
                            const ProgramRunResult& linked, const ProgramRunResult& reference) {
    auto [interfaceCached, interfaceFresh] = interfaces_.try_emplace({program.source + program.entry, level});
    if (interfaceFresh) interfaceCached->second = interfaceOf(program, level, given);
    const Interface& interface = interfaceCached->second;
    if (!interface.error.empty()) return "not covered: " + interface.error;
    std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> slots;  // slot to output and size
    for (const auto& [key, value] : reference.outputs) {
      std::uint32_t slot, size;
      if (!vertexOutputSlot(key, value.count, slot, size)) return "not covered: the output " + key;
      slots[slot] = {key, size};
    }
    BinaryFacts outputFacts;
    const CapturedProgram machineProgram =
        compileAndRun(program.source, false, program.entry, level, program.includes, [&](MachineRun& run, const BinaryFacts& facts) {
          outputFacts = facts;
          fillUnwritten(run);
          run.samplers = interface.samplers;
          seedUniforms(run, facts, interface, given);
          for (const auto& [key, first] : interface.attributeRegisters) {
            auto numbers = given.find(key);
            if (numbers != given.end())
              writeNumbers(run, REG_HARDWARE_2, first, numbers->second.data(),
                           static_cast<std::uint32_t>(numbers->second.size()), NumberFormat::FLOAT);
          }
        }, program.fastmath, program.suppressed);
    unwrittenRead_ = machineProgram.unwrittenRead;
    if (!machineProgram.emitted) return "no program: " + machineProgram.diagnostics;
    if (!machineProgram.run.completed)
      return std::string(machineProgram.run.notCovered ? "not covered: " : "failed: ") + machineProgram.run.error;
    ProgramRunResult machine;
    machine.completed = true;
    std::uint32_t next = 0;
    for (const auto& [slot, output] : slots) {
      IrRuntimeValue value = reference.outputs.at(output.first);
      if (!hasVertexOutputSlot(outputFacts, slot)) {
        if (!allLanesUnwritten(value))
          return output.first + " has no output slot, but the IR writes it\n" + machineProgram.dump;
        machine.outputs[output.first] = value;
        continue;
      }
      const std::uint32_t lanes = std::min(value.count, output.second);
      auto declared = linked.outputs.find(output.first);
      const bool half = declared != linked.outputs.end() && declared->second.scalar == IrScalarKind::FP16;
      for (std::uint32_t c = 0; c < lanes; ++c, ++next) {
        auto word = machineProgram.registers.find({REG_HARDWARE_1, next});
        if (word != machineProgram.registers.end()) {
          const double written = readMachineWord(word->second, 0, 0);
          if (!half || !agreesUpToHalfRounding(value.lanes[c], written)) value.lanes[c] = written;
        } else if (!std::isnan(value.lanes[c]))
          return output.first + "'s channel " + std::to_string(c) + " is not written\n" + machineProgram.dump;
      }
      next += output.second - lanes;
      machine.outputs[output.first] = value;
    }
    const std::string difference = compareProgramRuns(reference, machine);
    return difference.empty() ? "" : difference + "\n" + machineProgram.dump;
  }

  std::string compare(const std::string& source, std::uint32_t level, std::uint32_t vector) {
    return compare(DifferentialProgram{"machine", source, true, "main"}, level, vector);
  }

  // What the check says of a whole program at a level.
  enum class Verdict {
    AGREED,
    NOT_COVERED,
    MISMATCH,
    // Nothing to say of the machine: no vector with a defined, well-conditioned result, a
    // reference run that fails, or no program binary.
    NOT_CHECKED,
  };
  struct ProgramVerdict {
    Verdict verdict = Verdict::AGREED;
    std::uint32_t agreed = 0;
    // The outcome of the vector that decided, empty when the program agreed.
    std::string detail;
    // The vectors tried and left out, by the reason the reference run gave ("undefined
    // under fast math", "ill-conditioned", "dependent on unwritten contents").
    std::map<std::string, std::uint32_t> notCompared;

    // " (not compared: 2 undefined under fast math)", or empty.
    std::string notComparedText() const {
      std::string text;
      for (const auto& [reason, count] : notCompared)
        text += (text.empty() ? " (not compared: " : ", ") + std::to_string(count) + " " + reason;
      return text.empty() ? text : text + ")";
    }
  };

  static const char* verdictName(Verdict verdict) {
    switch (verdict) {
      case Verdict::AGREED: return "agreed";
      case Verdict::NOT_COVERED: return "not covered";
      case Verdict::MISMATCH: return "MISMATCH";
      case Verdict::NOT_CHECKED: return "not checked";
    }
    return "?";
  }

  // The program on up to four vectors (the edge vectors 0 and 1 and two of distinct
  // lanes), the first outcome other than an agreement deciding. Vectors on which the
  // program has no defined result under fast math (an edge vector often divides by zero)
  // are made up from further vectors, so that at least two are compared where the program
  // allows.
  ProgramVerdict machineVerdict(const DifferentialProgram& program, std::uint32_t level) {
    ProgramVerdict verdict;
    std::string outcome;
    std::uint32_t tried = 0;
    for (std::uint32_t vector : {0u, 1u, 6u, 7u, 2u, 3u, 4u, 5u}) {
      if (tried >= 4 && verdict.agreed >= 2) break;
      ++tried;
      const std::string result = compare(program, level, vector);
      if (std::getenv("VORNA_EXEC_LOG") != nullptr)
        std::cout << "  vector " << vector << ": " << (result.empty() ? "agreed" : result.substr(0, result.find('\n')))
                  << "\n";
      if (result.empty()) {
        ++verdict.agreed;
        continue;
      }
      outcome = result;
      if (result.rfind("not compared: ", 0) == 0)
        ++verdict.notCompared[result.substr(14, result.find(':', 14) - 14)];
      // A vector on which the source itself has no result (an index out of its array) says
      // nothing about the machine either.
      if (outcome.rfind("not compared", 0) != 0 && outcome.rfind("reference", 0) != 0) break;
    }
    if (verdict.agreed > 0 && (outcome.rfind("not compared", 0) == 0 || outcome.rfind("reference", 0) == 0))
      outcome.clear();
    verdict.detail = outcome;
    const auto startsWith = [&](const char* prefix) { return outcome.rfind(prefix, 0) == 0; };
    if (outcome.empty()) verdict.verdict = Verdict::AGREED;
    else if (startsWith("not covered")) verdict.verdict = Verdict::NOT_COVERED;
    else if (startsWith("not compared") || startsWith("reference") || startsWith("no program"))
      verdict.verdict = Verdict::NOT_CHECKED;
    else verdict.verdict = Verdict::MISMATCH;
    return verdict;
  }

  // Drops what the runs of earlier programs keep.
  void forgetPrograms() {
    references_.clear();
    optimized_.clear();
    interfaces_.clear();
  }

private:
  void fillUnwritten(MachineRun& run) const {
    run.fillsUnwritten = true;
    run.unwrittenFill = unwrittenFill_;
  }

  // The fill of the machine run being made, and the first unwritten register it read.
  std::uint32_t unwrittenFill_ = UNWRITTEN_FILLS[0];
  std::string unwrittenRead_;

  // The run of the IR the level's list leaves, on the vector. The list runs once for the
  // first vectors of a program at a level.
  const ProgramRunResult* optimizedRun(const DifferentialProgram& program, std::uint32_t level, std::uint32_t vector) {
    Optimized& cached = optimized_[{program.source + program.entry, level}];
    if (cached.runs.size() <= vector) {
      cached.diagnostics.clear();
      cached.runs = runOptimizedProgram(program, level, std::max(vector + 1, VECTORS_AT_ONCE), cached.diagnostics);
    }
    return cached.runs.size() <= vector ? nullptr : &cached.runs[vector];
  }

  // The vectors whose runs one compile makes.
  static constexpr std::uint32_t VECTORS_AT_ONCE = 8;

  // The runs before the list, by vector, with the numbers each read.
  struct Reference {
    std::vector<std::map<std::string, std::vector<double>>> given;
    std::vector<ProgramRunResult> runs;
  };
  struct Optimized {
    std::vector<ProgramRunResult> runs;
    // What a compile that stopped in the list reported.
    std::string diagnostics;
  };
  std::map<std::string, Reference> references_;
  std::map<std::pair<std::string, std::uint32_t>, Optimized> optimized_;
  std::map<std::pair<std::string, std::uint32_t>, Interface> interfaces_;
};

// One test per optimisation level.
class MachineDifferentialLevelTest : public MachineDifferentialTest,
                                     public ::testing::WithParamInterface<std::uint32_t> {
protected:
  // Compares every program on eight vectors: a mismatch fails, a program the interpreter
  // does not cover is printed. Returns the runs that agreed.
  std::uint32_t checkPrograms(const std::vector<const char*>& sources) {
    std::vector<DifferentialProgram> programs;
    for (const char* source : sources) programs.push_back({"machine", source, true, "main"});
    return checkPrograms(programs);
  }

  std::uint32_t checkPrograms(const std::vector<DifferentialProgram>& programs) {
    std::uint32_t agreed = 0, notCovered = 0, illConditioned = 0, nonFinite = 0, unwritten = 0;
    const std::uint32_t level = GetParam();
    for (const DifferentialProgram& program : programs)
      for (std::uint32_t vector = 0; vector < 8; ++vector) {
        const std::string& source = program.source;
        const std::string outcome = compare(program, level, vector);
        if (outcome.empty()) {
          ++agreed;
        } else if (outcome.rfind("not compared", 0) == 0) {
          ++(outcome.find(NON_FINITE_UNDER_FASTMATH) != std::string::npos ? nonFinite
             : outcome.find(UNWRITTEN_DEPENDENCE) != std::string::npos   ? unwritten
                                                                         : illConditioned);
        } else if (outcome.rfind("not covered", 0) == 0) {
          ++notCovered;
          if (vector == 0) std::cout << "-O" << level << " " << source << ": " << outcome << "\n";
        } else {
          ADD_FAILURE() << "-O" << level << " vector " << vector << " " << source << ": " << outcome;
          break;
        }
      }
    std::cout << agreed << " runs agreed, " << notCovered << " not covered, " << illConditioned
              << " ill-conditioned vectors, " << nonFinite << " undefined under fast math and "
              << unwritten << " " << UNWRITTEN_DEPENDENCE << " left out\n";
    return agreed;
  }
};

// A negated copy of a local array element, stored back through the local memory: the pick
// of the negated channel from the loaded words keeps its negation (the programs stored the
// loaded words unnegated at -O0 to -O2).
TEST_P(MachineDifferentialLevelTest, NegatedLocalArrayCopyKeepsItsNegation) {
  std::ifstream file(fs::path(VORNA_SOURCE_ROOT) / "tests" / "programs" / "repro" / "negated-local-array-copy.cg");
  std::stringstream source;
  source << file.rdbuf();
  const std::string text = source.str();
  EXPECT_GT(checkPrograms({text.c_str()}), 0u);
}

// A discard is decided at the feedback point: the code after it (here the selects of -O0
// to -O2) may reuse the predicate register that carried the decision there.
TEST_P(MachineDifferentialLevelTest, DiscardIsDecidedAtTheFeedbackPoint) {
  const char* source =
      "uniform float4 u0;\n"
      "float4 main(float4 t1 : TEXCOORD1) : COLOR {\n"
      "  int3 v = (t1.wzx > float3(0.5, 0.5, -2.0)) ? int3(u0.wwz * 4.0) : int3(t1.ywy * 4.0);\n"
      "  if (u0.x > 0.0) discard;\n"
      "  return float4(v.xyzz);\n"
      "}\n";
  EXPECT_GT(checkPrograms({source}), 0u);
}

// Integer uniforms reach the machine as 32-bit integer words, which the program reads as
// they are: a loop bound compared with the counter and an operand converted to a float.
// (As float words, a bound of 1 ran the loop 2^30 times.)
TEST_P(MachineDifferentialLevelTest, IntegerUniformsAreIntegerWords) {
  const char* source =
      "uniform int n;\n"
      "uniform int k;\n"
      "float4 main(float4 c : COLOR0) : COLOR {\n"
      "  float4 s = k;\n"
      "  for (int i = 0; i < n; i++) s += c;\n"
      "  return s;\n"
      "}\n";
  const std::uint32_t level = GetParam();
  std::uint32_t agreed = 0;
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(source, level, vector);
    // A vector whose bound the IR run cannot finish says nothing of the machine.
    if (outcome.empty()) ++agreed;
    else if (outcome.rfind("not compared", 0) != 0 && outcome.rfind("reference", 0) != 0)
      ADD_FAILURE() << "vector " << vector << ": " << outcome;
  }
  EXPECT_GE(agreed, 4u);
}

// A uniform that the IR reads only on a branch the vector does not take is still read by
// the machine program (here by the secondary update program): the run gives it a value
// instead of calling the program not covered.
TEST_P(MachineDifferentialLevelTest, UniformReadOnlyOnAnUntakenPathStillCompares) {
  std::ifstream file(fs::path(VORNA_SOURCE_ROOT) / "tests" / "programs" / "repro" / "uniform-read-on-untaken-path.cg");
  std::stringstream source;
  source << file.rdbuf();
  const DifferentialProgram program{"untaken", source.str(), false, "main"};
  // Vector 0 leaves the exponent unread, others read it; a vector without a defined result
  // under fast math is left out.
  std::uint32_t agreed = 0;
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(program, GetParam(), vector);
    if (outcome.rfind("not compared", 0) == 0) continue;
    EXPECT_EQ(outcome, "") << "vector " << vector;
    agreed += outcome.empty();
  }
  EXPECT_GE(agreed, 6u);
}

// A matrix uniform that the IR reads only on a branch the vector does not take is still
// loaded by the machine program (before the branch, or in the secondary update program):
// each of its rows has its place in the uniforms' area whether the IR run read it or not.
TEST_P(MachineDifferentialLevelTest, MatrixUniformReadOnlyOnAnUntakenPathStillCompares) {
  const DifferentialProgram program{"matrix untaken",
                                    "uniform float4x4 m;\n"
                                    "uniform float3x3 n;\n"
                                    "float4 main(float4 a : TEXCOORD0) : COLOR\n"
                                    "{\n"
                                    "  float4 r = a;\n"
                                    "  for (int i = 0; i < 2; i++)\n"
                                    "    if (a.x > 0.5) r = mul(r, m) + float4(mul(r.xyz, n), 0.0);\n"
                                    "  return r * 0.125;\n"
                                    "}\n",
                                    true, "main"};
  std::uint32_t agreed = 0;
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(program, GetParam(), vector);
    if (outcome.rfind("not compared", 0) == 0) continue;
    EXPECT_EQ(outcome, "") << "vector " << vector;
    agreed += outcome.empty();
  }
  EXPECT_GE(agreed, 6u);
}

// Outputs the program never writes (texcoord0 and texcoord1 wholly, texcoord2's z and w)
// have no value to compare: the machine program may give them no slot, or leave their
// registers unwritten, while the outputs after them keep their places.
TEST_P(MachineDifferentialLevelTest, OutputsTheIrLeavesUnwrittenAreNotCompared) {
  const DifferentialProgram program{"unwritten outputs",
                                    "struct out_vertex {\n"
                                    "  float4 position : POSITION;\n"
                                    "  float2 texCoord : TEXCOORD0;\n"
                                    "  float angle : TEXCOORD1;\n"
                                    "  float4 t2 : TEXCOORD2;\n"
                                    "  float4 color : COLOR;\n"
                                    "};\n"
                                    "out_vertex main(float4 position : POSITION, float2 tex : TEXCOORD0,\n"
                                    "                float4 color : COLOR) {\n"
                                    "  out_vertex OUT;\n"
                                    "  OUT.position = position;\n"
                                    "  OUT.t2.xy = tex * 2.0;\n"
                                    "  OUT.color = color;\n"
                                    "  return OUT;\n"
                                    "}\n",
                                    false, "main"};
  std::uint32_t agreed = 0;
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(program, GetParam(), vector);
    EXPECT_EQ(outcome, "") << "vector " << vector;
    agreed += outcome.empty();
  }
  EXPECT_EQ(agreed, 8u);
}

// Members of a uniform structure, scalars, vectors and an array of vectors, each where its
// parameter record places it. They are read only on a branch that not every vector takes,
// so the first vector's run does not name them all: the records must.
TEST_P(MachineDifferentialLevelTest, UniformStructureMembersHaveTheirPlaces) {
  const char* structure =
      "struct input {\n"
      "  float2 texture_size;\n"
      "  float frame_count;\n"
      "  float4 weights[2];\n"
      "};\n";
  const DifferentialProgram programs[] = {
      {"fragment", std::string(structure) +
                       "float4 main(float4 tex : TEXCOORD0, uniform input IN) : COLOR {\n"
                       "  float4 r = tex;\n"
                       "  if (tex.x > 0.25) r = r * IN.weights[1] + IN.frame_count * IN.texture_size.y;\n"
                       "  return r;\n"
                       "}\n",
       true, "main"},
      {"vertex", std::string(structure) +
                     "struct out_vertex { float4 position : POSITION; float4 t1 : TEXCOORD1; };\n"
                     "out_vertex main(float4 position : POSITION, float4 tex : TEXCOORD0, uniform input IN) {\n"
                     "  out_vertex OUT;\n"
                     "  OUT.position = position;\n"
                     "  OUT.t1 = tex;\n"
                     "  if (tex.x > 0.25) OUT.t1 = tex * IN.weights[1] + IN.frame_count * IN.texture_size.y;\n"
                     "  return OUT;\n"
                     "}\n",
       false, "main"},
  };
  for (const DifferentialProgram& program : programs) {
    std::uint32_t agreed = 0;
    for (std::uint32_t vector = 0; vector < 8; ++vector) {
      const std::string outcome = compare(program, GetParam(), vector);
      if (outcome.rfind("not compared", 0) == 0) continue;
      EXPECT_EQ(outcome, "") << program.name << " vector " << vector;
      agreed += outcome.empty();
    }
    EXPECT_GE(agreed, 6u) << program.name;
  }
}

// pow(0, y) is a defined 0 that passes through the infinity of log2(0): a program that
// raises a zero channel to a power (a colour matrix's zero entries, a black pixel) is
// compared on every vector that keeps to finite numbers otherwise.
TEST_P(MachineDifferentialLevelTest, PowerOfZeroIsCompared) {
  const DifferentialProgram program{
      "power of zero",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return float4(pow(float3(abs(a.x), 0.0, abs(a.y)), 2.2), 1.0); }\n",
      true, "main"};
  std::uint32_t agreed = 0;
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(program, GetParam(), vector);
    if (outcome.rfind("not compared", 0) == 0) continue;
    EXPECT_EQ(outcome, "") << "vector " << vector;
    agreed += outcome.empty();
  }
  EXPECT_GE(agreed, 6u);
}

TEST_P(MachineDifferentialLevelTest, SimpleFragmentProgramsAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return a * c; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return a.wzyx + c.xxyy; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c, uniform float4 d) : COLOR "
      "{ return a * c + d; }",
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, uniform float t, uniform float4 k) "
      ": COLOR { return a * t + b * k; }",
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, uniform float t) : COLOR "
      "{ return saturate(lerp(a, b, t)); }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return max(a, c) - min(a, c); }",
      // Two varyings in one instruction: the second's first channel record is a register
      // pair's number once the late fix-ups ran.
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return dot(a, b).xxxx; }",
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return a * b; }",
      // 32-bit three-channel operands read past one register pair: the second source of
      // each dot product comes from a block-local register.
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return dot(a.xyz, b.xyz).xxxx; }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return float4(normalize(a.xyz), 1.0); }",
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR "
      "{ return float4(length(a.xyz), distance(a.xyz, b.xyz), dot(a.zyx, b.xyz), 1.0); }",
      // Block-local registers already taken in the block: the loads keep to the registers
      // those reads can name.
      "float4 main(float3 e : TEXCOORD0, float3 a : TEXCOORD1) : COLOR { return dot(e, normalize(a)).xxxx; }",
      // The same for the channel-wise arithmetic of a half colour, whose 16-bit result
      // cannot be halved into register pairs the way a 32-bit one is.
      "float4 main(float4 a : TEXCOORD0) : COLOR { return (a.xyz * 0.3).xyzz; }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return (a.xyz + a.yzx).xyzz; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return min(a.xyz, c.xyz).xyzz; }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return sin(a.xyz).xyzz; }",
  };
  EXPECT_GT(checkPrograms(programs), 0u);
}

// Constant lanes that the special moves put into a 32-bit result or a replicated test:
// the result's halves read a constant that no two-channel swizzle holds, and the test's
// first source must still read one channel.
TEST_P(MachineDifferentialLevelTest, ConstantLanesOfSpecialMovesAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      "float4 main(uniform sampler2D image, float2 uv : TEXCOORD0) : COLOR "
      "{ return float4(tex2D(image, uv).rgb * float3(31, 63, 31) + 0.5, 1.0); }",
      "float4 main(float2 t : TEXCOORD0) : COLOR "
      "{ float3 c[3]; for (int i = 0; i < 3; i++) c[i] = t.xyx * i; return float4(c[0] + c[1] + c[2], 1.0); }",
      "float4 main(float4 p : TEXCOORD0, float2 uv : TEXCOORD1, uniform float2 edge) : COLOR "
      "{ bool2 flip = (uv > edge) || !(p.xy > 0); return float4(flip ? 1 - uv : uv, 0, 1); }",
  };
  checkPrograms(programs);
}

// Selects, tests, the one-source functions, fractions and control flow.
TEST_P(MachineDifferentialLevelTest, FunctionsSelectsAndBranchesAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return a.x > c.x ? a : c; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return a < c ? a : c * 2; }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return frac(a * 3); }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return floor(a * 3); }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR { return a / (abs(c) + 1); }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return rsqrt(abs(a) + 1); }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return exp2(a) + log2(abs(a) + 1); }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return normalize(a + 2); }",
      "float4 main(float4 a : TEXCOORD0, uniform float t) : COLOR "
      "{ float4 r = a; if (t > 0.5) r = a * 2; else r = a + 1; return r; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR "
      "{ float4 r = 0; for (int i = 0; i < 3; ++i) r += a * c + i; return r; }",
      // The test's c.y is a copy the secondary update program makes: the run must run it
      // first.
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR "
      "{ float4 r = a; if (a.x > c.y) r = r.wzyx * c; return r; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR "
      "{ float4 r = a; if (a.x < c.y) r = r.wzyx * c; return r; }",
  };
  checkPrograms(programs);
}

// The one-source functions of single lanes of a varying, in each precision whose functions
// reach the vector function forms: every function reads one lane and writes into another, so
// each source lane is picked from its register's low or high half (or its word) and each
// result lands in a lane of its own. A varying read only in x keeps one channel in one
// register, a half one in the low half. The varyings keep to where the functions are defined
// and well conditioned.
TEST_P(MachineDifferentialLevelTest, OneSourceFunctionsOfSingleLanesAgreeWithTheIr) {
  const char* const types[] = {"half", "fixed", "float"};
  const char* const functions[] = {"rsqrt(%)", "exp2(%)", "log2(%)", "1.0 / %"};
  const auto call = [](std::string function, const std::string& operand) {
    return function.replace(function.find('%'), 1, operand);
  };
  std::vector<DifferentialProgram> programs;
  const auto add = [&](const std::string& type, const std::string& input, const std::string& body) {
    DifferentialProgram program{"machine",
                                type + "4 main(" + type + input + " c : TEXCOORD0) : COLOR { " + body + " }",
                                true, "main"};
    program.inputRanges.push_back({"in texcoord0", 0.25, 1.75});
    programs.push_back(std::move(program));
  };
  for (const std::string type : types) {
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      // Function f writes lane (f + lane + 1) % 4: never the lane it reads.
      std::string lanes[4];
      for (std::uint32_t f = 0; f < 4; ++f)
        lanes[(f + lane + 1) % 4] = call(functions[f], std::string("c.") + "xyzw"[lane]);
      add(type, "4", "return " + type + "4(" + lanes[0] + ", " + lanes[1] + ", " + lanes[2] + ", " + lanes[3] + ");");
    }
    add(type, "", "return " + type + "4(" + call(functions[0], "c") + ", 0, " + call(functions[2], "c") + ", 1);");
    add(type, "4", "return " + type + "4(normalize(c.wxy), sqrt(c.z));");
    add(type, "4", "return normalize(c.yzwx);");
  }
  EXPECT_GT(checkPrograms(programs), 0u);
}

// A test that reads one lane of a uniform reads it through a copy the secondary update
// program makes into a secondary register of its own, while the main program still reads the
// uniform's other lanes where the driver loads them: the copy must not land on one of those.
TEST_P(MachineDifferentialLevelTest, UpdateProgramCopiesLeaveTheUniformsInPlace) {
  const std::vector<const char*> programs = {
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR "
      "{ float4 r = a; if (a.x < c.w) r = r * c; return r; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR "
      "{ float4 r = a; if (a.z < c.x) r = r.zwxy * c; return r; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c, uniform float4 d) : COLOR "
      "{ float4 r = a; if (a.x < d.y) r = r.wzyx * c + d; return r; }",
      "float4 main(float4 a : TEXCOORD0, uniform float4 c) : COLOR "
      "{ float4 r = a; if (a.x < c.y && a.z < c.x) r = r.wzyx * c; return r; }",
  };
  EXPECT_GT(checkPrograms(programs), 0u);
  const DifferentialProgram vertex{"machine",
                                   "float4 main(float4 p : POSITION, uniform float4 c) : POSITION "
                                   "{ float4 r = p; if (p.x < c.y) r = r.wzyx * c; return r; }",
                                   false, "main"};
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(vertex, GetParam(), vector);
    EXPECT_TRUE(outcome.empty() || outcome.rfind("not co", 0) == 0) << "vector " << vector << ": " << outcome;
  }
}

// Conversions between the 32-bit and 16-bit float formats, lanes kept in place or swizzled.
TEST_P(MachineDifferentialLevelTest, FormatConversionsAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      "half4 main(float4 a : TEXCOORD0) : COLOR { return (half4)a.yxwz; }",
      "half4 main(float4 a : TEXCOORD0) : COLOR { return (half4)(-abs(a.wzxy)); }",
      "half4 main(float4 a : TEXCOORD0, uniform half4 c) : COLOR { return (half4)(a * 3) + c; }",
      "half4 main(float4 a : TEXCOORD0, uniform half4 c) : COLOR { half4 h = c; h.yw = (half2)a.xz; return h; }",
      "float4 main(half4 a : TEXCOORD0, uniform float4 c) : COLOR { return (float4)a.zyxw * c; }",
      "half4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { half4 h = (half4)b; h.yw = (half2)a.xz; return h; }",
      "float4 main(float3 n : TEXCOORD0, uniform float3x3 m) : COLOR { return float4(mul(m, n), 1); }",
  };
  EXPECT_GT(checkPrograms(programs), 0u);
}

// The library's periodic functions, results that keep lanes of an older value, and integer
// bit operations.
TEST_P(MachineDifferentialLevelTest, LibraryKeptLanesAndBitsAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      // At -O0 the result writes x, y and z and keeps w of the older value, and is halved
      // into register pairs: each half must carry the kept lane.
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR "
      "{ float4 c = a * b; c.a *= b.x; return c; }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return sin(a); }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return cos(a * 3); }",
      // The range reduction of two channels reads 2 pi from the constant bank.
      "float4 main(float4 a : TEXCOORD0) : COLOR { return sin(a.zz).xyxy; }",
      "float4 main(float4 a : TEXCOORD0) : COLOR "
      "{ int i = int(a.x * 8); return float4(i & 5, i | 2, i ^ 3, (i << 1) + (i >> 1)); }",
  };
  checkPrograms(programs);
}

// n.z, defined in a later block than n.xy's sum, is the value n.xy's move keeps: folding the
// move into the sum must not leave the sum keeping n.z before n.z exists.
TEST_P(MachineDifferentialLevelTest, KeptValueOfALaterBlockAgreesWithTheIr) {
  checkPrograms({"float4 main(float2 uv : TEXCOORD0, float3 lightTangent : TEXCOORD1, uniform sampler2D albedo, "
                 "uniform sampler2D normalMap) : COLOR { float4 e = tex2D(normalMap, uv); float3 n; "
                 "n.xy = e.wy * 2.0 - 1.0; n.z = sqrt(saturate(1.0 - n.x * n.x - n.y * n.y)); "
                 "float diffuse = saturate(dot(n, normalize(lightTangent))); float4 base = tex2D(albedo, uv); "
                 "return float4(base.rgb * diffuse, base.a); }"});
}

// Samples taken before the program by its input slots, of each dimension, projective and
// into half registers, and a sample inside the program.
TEST_P(MachineDifferentialLevelTest, TextureReadsAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s) : COLOR { return tex2D(s, uv); }",
      "float4 main(float2 uv : TEXCOORD0, float4 c : COLOR0, uniform sampler2D s : TEXUNIT2) : COLOR "
      "{ return tex2D(s, uv) * c; }",
      "float4 main(float3 uv : TEXCOORD1, uniform samplerCUBE s) : COLOR { return texCUBE(s, uv); }",
      "float4 main(float4 uv : TEXCOORD0, uniform sampler2D s) : COLOR { return tex2Dproj(s, uv); }",
      "half4 main(half2 uv : TEXCOORD0, half4 c : TEXCOORD1, uniform sampler2D s) : COLOR "
      "{ return tex2D(s, uv) * c; }",
      "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s : TEXUNIT3, uniform float k) : COLOR "
      "{ return tex2D(s, uv * k); }",
  };
  checkPrograms(programs);
}

// A depth comparison against the texture's own value at the coordinates (samplers "depth"
// and "aaq" read the same procedural texture): the reference lies among the footprint's
// texels, so the result is a share of unequal weights that only the right pairing of texels
// and weights gives.
TEST_P(MachineDifferentialLevelTest, DepthComparisonWeighsTheTexelsAboveTheReference) {
  ASSERT_EQ(textureNumberOfName("uniform depth"), textureNumberOfName("uniform aaq"));
  const char* const source =
      "float4 main(float2 uv : TEXCOORD0, uniform sampler2D depth, uniform sampler2D aaq) : COLOR "
      "{ float r = tex2D(aaq, uv).x; return tex2Dproj(depth, float4(uv, r, 1)) + float4(0, 0, 0, r); }";
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(source, GetParam(), vector);
    EXPECT_TRUE(outcome.empty() || outcome.rfind("not compared", 0) == 0) << "vector " << vector << ": " << outcome;
  }
}

// A sample inside the program reads its unit's four state words from the secondary
// registers the binary loads them into: every vector runs (none "not covered") and agrees.
TEST_P(MachineDifferentialLevelTest, SampleInsideTheProgramReadsItsStateWords) {
  const char* const source = "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s : TEXUNIT3, uniform float k) "
                             ": COLOR { return tex2D(s, uv * k); }";
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    const std::string outcome = compare(source, GetParam(), vector);
    EXPECT_TRUE(outcome.empty() || outcome.rfind("not compared", 0) == 0) << "vector " << vector << ": " << outcome;
  }
}

// Derivatives are differences over the pixels of a quad whose inputs move by fixed slopes
// (QuadDerivatives.h), in the IR and in the machine alike: the gradient opcodes, a
// derivative of a derivative, the implicit level of a sample whose coordinates are scaled
// well past a texel per pixel, and the explicit gradients of a cube. The outputs are scaled
// so that a derivative of 0 cannot pass for a small one.
TEST_P(MachineDifferentialLevelTest, DerivativesAreTheDifferencesOverTheQuad) {
  const std::vector<const char*> programs = {
      "float4 main(float4 t : TEXCOORD0) : COLOR "
      "{ return float4(ddx(t.x), ddy(t.y), ddx(t.z * t.w), fwidth(t.x)) * 2048; }",
      "float4 main(float4 t : TEXCOORD0, float4 c : COLOR0) : COLOR { return ddy(sin(t * 3) + c) * 1024; }",
      "float4 main(float4 t : TEXCOORD0) : COLOR "
      "{ float d = ddx(t.x); return float4(ddx(t.y * d) * 2048, d, 0, 1) * 2048; }",
      "float4 main(float2 uv : TEXCOORD0, uniform sampler2D s) : COLOR { return tex2D(s, uv * 256); }",
      "float4 main(float4 t : TEXCOORD0, uniform samplerCUBE s) : COLOR { return texCUBE(s, t.xyz * 300); }",
      // The longer gradient decides the level: each of the two takes a turn.
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 t2 : TEXCOORD2, uniform samplerCUBE s) "
      ": COLOR { return texCUBE(s, t0.xyz, t1.xyz / 256, t2.xyz / 2048); }",
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 t2 : TEXCOORD2, uniform samplerCUBE s) "
      ": COLOR { return texCUBE(s, t0.xyz, t1.xyz / 2048, t2.xyz / 256); }",
  };
  for (const char* source : programs) {
    std::uint32_t agreed = 0;
    for (std::uint32_t vector = 0; vector < 8; ++vector) {
      const std::string outcome = compare(source, GetParam(), vector);
      EXPECT_TRUE(outcome.empty() || outcome.rfind("not compared", 0) == 0) << source << " vector " << vector << ": " << outcome;
      agreed += outcome.empty();
    }
    EXPECT_GE(agreed, 4u) << source;
  }
}

// Long straight-line rounds of float4 arithmetic: past fifteen rounds the group copies of
// the uniform's reads are split and start at odd registers, and the fix-ups after colouring
// move them to the even register below (at -O2 and above the program ended in an internal
// error instead).
TEST_P(MachineDifferentialLevelTest, LongStraightLineRoundsAgreeWithTheIr) {
  const auto rounds = [](const char* round, int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += round;
    return body;
  };
  const std::string programs[] = {
      "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, uniform float4 k) : COLOR "
      "{ float4 s = a; float4 t = b; " + rounds("s += a; t *= k; s -= t; ", 16) + "return s + t; }",
  };
  std::vector<const char*> sources;
  for (const std::string& program : programs) sources.push_back(program.c_str());
  EXPECT_GT(checkPrograms(sources), 0u);
}

// Programs reduced from generated ones that once ended in an internal error: each gives a
// binary at every level and agrees with the IR (or is not covered).
TEST_P(MachineDifferentialLevelTest, ReducedGeneratedProgramsAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      // A 32-bit result halved into register pairs whose source is an integer conversion,
      // an opcode with no swizzle rules of its own.
      "float4 main(float4 t1 : TEXCOORD1, float4 c0 : COLOR0, uniform float4 u0) : COLOR "
      "{ half3 v0 = half3(c0.wxx); v0 += half3((int3(u0.xxx * 4.0) >> 3)); return t1 * 0.0625 + float4(v0.xyzz); }",
      // An integer multiply by -1: the bank holds all ones only past the indices the
      // encoder can name, so the factor stays an immediate.
      "float4 main(float4 t0 : TEXCOORD0) : COLOR { return float4(int4(t0) * int4(7, 7, -1, -1)); }",
      // A three-channel 32-bit maximum into a half result: the second source spans both
      // register pairs and needs the block-local load the minimum gets.
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR "
      "{ return float4(max(half3(t0.xyz), half3(t1.xyz)).xyzz); }",
      // A half result whose 32-bit second source is read x to w: split by register, the
      // lower piece would read x and z of it, which no block-local load serves any more.
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR "
      "{ half4 v = min(half4(t1), half4(t0.xzww)); return float4(v) * 0.5; }",
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR "
      "{ half4 v = half4(t1.yxwz) * half4(t0.xzww); return float4(v) * 0.5; }",
      // (The product with a 16-bit factor read only by an add into a 32-bit result is
      // repro/fixed3-lerp-of-scaled-uniform-into-word-add.cg.)
      // A three-channel dot product of a multiply-add that reads both block-local registers
      // itself, so its result stays in a temporary: the dot product's second source is read
      // from a block-local copy made just before it.
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR { float3 a = lerp(t1.xyz, t0.xyz, "
      "clamp(float3(-0.75, 0.5, -2.0), t0.wwx, t0.zzz)); return float4(dot(a, a), t0.yzw); }",
      "float4 main(float4 t0 : TEXCOORD0, uniform float4 u0) : COLOR { float3 v = (saturate(t0.xwy) - "
      "float3(fixed3(u0.zxz))) * exp2(sin(abs(t0.yxw)) * 2.0); return float4(-normalize(v).xyzz); }",
      // A store to arr[i] read through arr[1] before the next store to arr[i]: the first
      // store stays (seed 139 lost it in "convert to SSA").
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR { float4 arr[2]; arr[0] = t0; "
      "arr[1] = t1; for (int i = 0; i < 2; i++) { arr[i] = t0 * 2; arr[i] = -arr[1]; } return arr[1]; }",
      // A test combined with a predicate held in a register across the loop: the test
      // updates a private copy of the predicate, made by a predicate move (seeds 637, 937).
      "float4 main(float4 t0 : TEXCOORD0, uniform float4 u0, uniform int un) : COLOR "
      "{ for (int i = 0; i < un; i++) { if (u0.w > 0.0 && t0.z > -2.0) discard; } return t0; }",
      // A sample's level coloured into a block-local register: the sample names it by
      // register pair, so only an even internal register can hold it (seed 601).
      "uniform sampler2D s0; float4 main(float4 t0 : TEXCOORD0) : COLOR "
      "{ return float4(t0.xyz * t0.xyz, 0) + tex2Dlod(s0, t0); }",
      // The fourth channel of a fixed vector written from a sample lives, once coloured, in
      // the second register of the pair: its write and the sample stay (seed 912).
      "uniform sampler1D s2; float4 main(float4 c0 : COLOR0) : COLOR "
      "{ fixed4 v1 = fixed4(c0); v1.w = fixed(tex1D(s2, c0.y).x); return float4(v1 * fixed4(c0)); }",
      // Two partial writes merged after colouring: the moved destination leaves the chain of
      // the temporary it was coloured from (seed 727).
      "float4 main(float4 c0 : COLOR0) : COLOR { float4 v1 = c0; bool4 v2 = (c0 > 0); "
      "v1.xw = -(v1.wz); v2.yw = v2.xz; return v1 + (v2 ? 1 : 0); }",
      // A loaded value kept out of the block-local registers for its other readers: the
      // three-channel dot product that reads it only from one takes a copy (seeds 1020, 1146).
      "float4 main(float4 t1 : TEXCOORD1, float4 c0 : COLOR0) : COLOR "
      "{ float3 v1 = step(normalize(t1.zyx), c0.wxy); return t1 * 0.0625 + float4(v1.xyzz) * 0.5; }",
      "float4 main(float4 t1 : TEXCOORD1, float4 c0 : COLOR0) : COLOR "
      "{ float3 v1 = step(normalize(t1.zyx), cos(c0.wxy)); return t1 * 0.0625 + float4(v1.xyzz) * 0.5; }",
  };
  checkPrograms(programs);
}

// 32-bit sources read from y on in a position that reaches one register pair only: a dot
// product keeps its four-register source in place (moved down, it would read x to z),
// and the halves of a 32-bit result that read y and z of a source which cannot change
// places read it from a copy (each program ended in an internal error instead).
TEST_P(MachineDifferentialLevelTest, WordSourcesReadFromChannelYAgreeWithTheIr) {
  const std::vector<const char*> programs = {
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR { return dot(t0, t1.yzww).xxxx; }",
      "float4 main(float4 t0 : TEXCOORD0) : COLOR { return dot(t0.yzww, t0.yzww).xxxx; }",
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR { return t1 + t0.yzww; }",
      "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR { return t0.yzww - t1.xyzz; }",
  };
  EXPECT_GT(checkPrograms(programs), 0u);
  const char* vertex = "void main(float4 p : POSITION, float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, "
                       "out float4 op : POSITION, out float4 o0 : TEXCOORD0) { op = p; o0 = -t1.xyzz + t0.yzww; }";
  for (std::uint32_t vector = 0; vector < 4; ++vector) {
    const std::string outcome = compare(DifferentialProgram{"machine", vertex, false, "main"}, GetParam(), vector);
    EXPECT_TRUE(outcome.empty() || outcome.rfind("not compared", 0) == 0) << "vector " << vector << ": " << outcome;
  }
}

// A copy of two 32-bit parts that colouring makes an identity on its first part becomes a
// move of the second part alone, which must write the channel of that part and keep the
// first: in normalize(mul(float3x3, v)) the move wrote channel x, and the product's first
// row was then dropped as dead.
TEST_P(MachineDifferentialLevelTest, CopyOfTheSecondPartAloneKeepsTheFirst) {
  const std::vector<const char*> programs = {
      "float4 main(float3 n : TEXCOORD0, uniform float3x3 m) : COLOR { return float4(normalize(mul(m, n)), 1); }",
      "float4 main(float3 n : TEXCOORD0, uniform float3x3 m) : COLOR { return float4(mul(m, n) * n.zxy, 1); }",
  };
  EXPECT_GT(checkPrograms(programs), 0u);
}

// Vertex products of uniforms added to a value: from -O2 the product and the sum are one
// multiply-add, whose 32-bit result is halved into register pairs while a uniform is read
// through channel records, in every source position, swizzled or not; a three-lane
// product stays apart from its add (at -O2 and above each program ended in an internal
// error instead). The selects of four 32-bit lanes read such vectors from one pair too.
TEST_P(MachineDifferentialLevelTest, VertexMultiplyAddsAndSelectsOfUniformsAgreeWithTheIr) {
  struct Case {
    const char* uniforms;
    const char* body;
  };
  const Case cases[] = {
      {"float4 u0, uniform float4 u1", "o0 = u0 * u1 + t0;"},
      {"float4 u0, uniform float4 u1", "o0 = u0 * t0 + u1;"},
      {"float4 u0, uniform float4 u1", "o0 = t0 * u0 + u1;"},
      {"float4 u0, uniform float4 u1, uniform float4 u2", "o0 = u0 * u1 + u2;"},
      {"float4 u0", "o0 = float4(1.5, 2.5, -3.5, 4.5) * t0 + u0;"},
      {"float4 u0, uniform float4 u1", "o0 = -(u0 * u1) + t0;"},
      {"float3 u0, uniform float3 u1", "o0 = t0; o0.xyz = u0 * u1 + t0.xyz;"},
      {"float4 u0, uniform float4 u1", "o0 = u0.wzyx * u1.yzxw + t0;"},
      {"float4 u0, uniform float4 u1", "o0 = u0.xyzx * u1.wwww + t0;"},
      {"float4 u0, uniform float4 u1", "o0 = u0 * u1.xyyz + t0.xzww;"},
      {"float4x4 m, uniform float4 u0", "op = mul(m, p) + u0; o0 = mul(t0, m) * u0 + t0;"},
      {"float4 u0", "o0 = (t0.zzwy > float4(0.0, 0.0, 0.5, 0.5)) ? float4(1, 1, 1, 1) : float4(0, 0, 0, 0);"},
      {"float4 u0", "o0 = (u0.zyyz > float4(0.0, 0.5, 0.5, -0.75)) ? float4(1.0, 2.0, 3.0, 4.0) : u0 * t0;"},
      {"float4 u0, uniform float4 u1", "o0 = (t0 > u1) ? u0 : float4(0.25, 2.0, 3.0, 4.0);"},
      // A half multiply-add (the sine's last step) into a 32-bit result: the upper half
      // keeps the plain multiply-add, whose sources need no internal registers.
      {"float4 u0", "half2 a = sin(half2(t0.yx)); o0 = float4(a.xyyy);"},
      // A multiply-add narrowed for its swizzles whose third source, also read by the next
      // multiply-add, gets no block-local register: it takes the general form back (at -O3
      // and above the program ended in an internal error instead).
      {"float4 u0", "float2 v = p.yx * t0.xy; o0 = v.yxxy + (u0 - v.yxxy) * v.xxyy;"},
  };
  // A source no half can read goes through a swizzled move that the interpreter may not
  // cover: such a program must still compile, and the others agree.
  std::uint32_t agreed = 0;
  for (const Case& c : cases) {
    const std::string source = std::string("void main(float4 p : POSITION, float4 t0 : TEXCOORD0, uniform ") +
                               c.uniforms + ", out float4 op : POSITION, out float4 o0 : TEXCOORD0) { op = p; " +
                               c.body + " }";
    for (std::uint32_t vector = 0; vector < 4; ++vector) {
      const std::string outcome = compare(DifferentialProgram{"machine", source, false, "main"}, GetParam(), vector);
      if (outcome.empty()) ++agreed;
      const bool covered = outcome.rfind("not covered: opcode", 0) != 0;
      EXPECT_TRUE(outcome.empty() || outcome.rfind("not compared", 0) == 0 || !covered)
          << source << "\nvector " << vector << ": " << outcome;
    }
  }
  EXPECT_GE(agreed, 4u * 6);
}

// The geometry functions of two run-time float3 values, in fragment and vertex programs:
// their 32-bit three-channel sources reach past one register pair.
TEST_P(MachineDifferentialLevelTest, GeometryOfTwoRunTimeFloat3ValuesAgreesWithTheIr) {
  const char* bodies[] = {
      "float4(normalize(a), dot(a, b))",
      "float4(length(a), distance(a, b), dot(b, a), 1.0)",
      "float4(normalize(a - b) * length(b), distance(b, a))",
  };
  std::uint32_t agreed = 0;
  for (const char* body : bodies) {
    const std::string fragment =
        std::string("float4 main(float3 a : TEXCOORD0, float3 b : TEXCOORD1) : COLOR { return ") + body + "; }";
    const std::string vertex = std::string("void main(float4 p : POSITION, float3 a : TEXCOORD0, float3 b : TEXCOORD1, "
                                           "out float4 op : POSITION, out float4 o0 : TEXCOORD0) { op = p; o0 = ") +
                               body + "; }";
    // Positive inputs keep the vectors away from a zero length.
    const std::vector<ProgramInputRange> ranges = {{"in texcoord0", 0.25, 4.0}, {"in texcoord1", 0.5, 8.0}};
    for (const bool isFragment : {true, false})
      for (std::uint32_t vector = 0; vector < 4; ++vector) {
        DifferentialProgram program{"machine", isFragment ? fragment : vertex, isFragment, "main"};
        program.inputRanges = ranges;
        const std::string outcome = compare(program, GetParam(), vector);
        agreed += outcome.empty();
        EXPECT_TRUE(outcome.empty() || outcome.rfind("not compared", 0) == 0)
            << program.source << "\nvector " << vector << ": " << outcome;
      }
  }
  EXPECT_GE(agreed, 3u * 2 * 3);
}

INSTANTIATE_TEST_SUITE_P(Levels, MachineDifferentialLevelTest, ::testing::Range(0u, 5u));

// The realistic suite's programs, one test per program and level.
std::vector<std::string> realisticProgramNames() {
  std::vector<std::string> names;
  for (const DifferentialProgram& program : realisticSuite().programs) names.push_back(program.name);
  return names;
}

class RealisticMachineTest : public MachineDifferentialTest,
                             public ::testing::WithParamInterface<std::tuple<std::uint32_t, std::string>> {};

// Each program at each level: a mismatch fails, a program the interpreter does not cover
// (or one the check has nothing to say of) is printed.
// Program files (and realistic-suite programs, under "realistic/") whose machine program gives
// another result than the IR at some levels, with what was found of the cause. Their mismatch is printed, not failed, so that the other
// levels and programs stay checked.
struct KnownMachineFault {
  const char* program;
  std::uint32_t levels;  // bit L: -OL
  const char* fault;
};
// A new mismatch found is mended, or added here with its cause until it is.
const std::vector<KnownMachineFault> KNOWN_MACHINE_FAULTS = {
};

const KnownMachineFault* knownMachineFaultOf(const std::string& program, std::uint32_t level) {
  for (const KnownMachineFault& known : KNOWN_MACHINE_FAULTS)
    if (program == known.program && (known.levels >> level & 1) != 0) return &known;
  return nullptr;
}

TEST_P(RealisticMachineTest, AgreesWithTheIr) {
  const auto& [level, name] = GetParam();
  const DifferentialProgram* program = nullptr;
  for (const DifferentialProgram& p : realisticSuite().programs)
    if (p.name == name) program = &p;
  ASSERT_NE(program, nullptr);
  const ProgramVerdict verdict = machineVerdict(*program, level);
  const KnownMachineFault* known = knownMachineFaultOf("realistic/" + name, level);
  if (known != nullptr) {
    std::cout << "-O" << level << " " << name << ": known fault: " << known->fault << "; now "
              << verdictName(verdict.verdict) << ": " << verdict.detail.substr(0, verdict.detail.find('\n')) << "\n";
  } else if (verdict.verdict == Verdict::MISMATCH) {
    ADD_FAILURE() << "-O" << level << " " << name << ": " << verdict.detail;
  } else if (verdict.verdict == Verdict::AGREED) {
    std::cout << "-O" << level << " " << name << ": " << verdict.agreed << " vectors agreed\n";
  } else {
    std::cout << "-O" << level << " " << name << ": " << verdict.detail.substr(0, verdict.detail.find('\n')) << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Realistic, RealisticMachineTest,
                         ::testing::Combine(::testing::Range(0u, 5u),
                                            ::testing::ValuesIn(realisticProgramNames())),
                         [](const ::testing::TestParamInfo<std::tuple<std::uint32_t, std::string>>& info) {
                           std::string name = std::get<1>(info.param);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return "O" + std::to_string(std::get<0>(info.param)) + "_" + name;
                         });

// The program files of the tree beyond the realistic suite (tests/programs/ with its
// repro/ folder) and the repro folder shared beside the checkout (VORNA_SHARED_DIR, else
// ../shared from the source root), without the shared programs the tree holds already.
std::vector<ProgramFile> readMachineProgramFiles() {
  std::vector<ProgramFile> files;
  std::map<std::string, std::string> treeBodies;
  for (ProgramFile& file : readProgramFiles(fs::path(VORNA_SOURCE_ROOT) / "tests" / "programs")) {
    if (file.program.name.rfind("realistic/", 0) == 0) continue;
    treeBodies[fs::path(file.program.name).filename().string()] = programBody(file.program.source);
    files.push_back(std::move(file));
  }
  for (ProgramFile& file : readProgramFiles(sharedFolder(VORNA_SOURCE_ROOT, "repro"))) {
    auto same = treeBodies.find(file.program.name);
    if (same != treeBodies.end() && same->second == programBody(file.program.source)) continue;
    file.program.name = "shared/repro/" + file.program.name;
    files.push_back(std::move(file));
  }
  return files;
}

const std::vector<ProgramFile>& machineProgramFiles() {
  static const std::vector<ProgramFile> files = readMachineProgramFiles();
  return files;
}

class ProgramFileMachineTest : public MachineDifferentialTest,
                               public ::testing::WithParamInterface<std::tuple<std::size_t, std::uint32_t>> {
protected:
  // The file at the level. One that needs a spill area at -O0 already is checked with its
  // spills, as the corpus and the generated programs are: a file printed from either
  // shows there what it showed there.
  ProgramVerdict verdictOf(const DifferentialProgram& program, std::uint32_t level) {
    ProgramVerdict verdict = machineVerdict(program, level);
    // The 7203 may follow warnings (an unknown pragma) in the diagnostics.
    if (verdict.verdict != Verdict::NOT_CHECKED || verdict.detail.rfind("no program: ", 0) != 0 ||
        verdict.detail.find("error 7203") == std::string::npos)
      return verdict;
    if (level > 0 && !reports(compileLines(program, 0), "error 7203")) return verdict;
    DifferentialProgram checked = program;
    checked.suppressed.push_back(7203);
    return machineVerdict(checked, level);
  }
};

TEST(ProgramFileMachineSetTest, IsFound) { EXPECT_GE(machineProgramFiles().size(), 20u); }

#if defined(VORNA_SANITIZED_TESTS)
// Files whose check takes over ten seconds per level under the sanitizers; the normal build
// checks them at every level.
const std::set<std::string> HEAVY_PROGRAM_FILES = {
    "repro/spilled-block-local-pair-starts-even.cg",
};
#endif

// Each program file at each level: a mismatch fails, anything else but an agreement is
// printed. A program that waits for a work item (its "needs" line) and gives no binary, and
// a program whose compile is slow, are skipped.
TEST_P(ProgramFileMachineTest, AgreesWithTheIr) {
  const auto& [index, level] = GetParam();
  const ProgramFile& file = machineProgramFiles()[index];
  if (!file.slow.empty()) GTEST_SKIP() << "slow until " << file.slow;
#if defined(VORNA_SANITIZED_TESTS)
  if (HEAVY_PROGRAM_FILES.count(file.program.name) != 0) GTEST_SKIP() << "too heavy under the sanitizers";
#endif
  const ProgramVerdict verdict = verdictOf(file.program, level);
  const std::string line = "-O" + std::to_string(level) + " " + file.program.name + ": ";
  if (verdict.verdict == Verdict::NOT_CHECKED && verdict.detail.rfind("no program", 0) == 0 && !file.needs.empty())
    GTEST_SKIP() << "needs " << file.needs;
  const KnownMachineFault* known = knownMachineFaultOf(file.program.name, level);
  if (known != nullptr) {
    std::cout << line << "known fault: " << known->fault << "; now " << verdictName(verdict.verdict) << ": "
              << verdict.detail.substr(0, verdict.detail.find('\n')) << "\n";
  } else if (verdict.verdict == Verdict::MISMATCH) {
    ADD_FAILURE() << line << verdict.detail << "\n" << file.program.source;
  } else if (verdict.verdict == Verdict::AGREED) {
    std::cout << line << verdict.agreed << " vectors agreed\n";
  } else {
    std::cout << line << verdict.detail.substr(0, verdict.detail.find('\n')) << "\n";
  }
}

#if defined(VORNA_SANITIZED_TESTS)
// The sanitizers check the module's memory and arithmetic: no optimisation, the IR's list
// alone, and the whole back end reach every pass; the normal build checks every level.
const std::uint32_t PROGRAM_FILE_LEVELS[] = {0, 1, 3};
#else
const std::uint32_t PROGRAM_FILE_LEVELS[] = {0, 1, 2, 3, 4};
#endif

INSTANTIATE_TEST_SUITE_P(Files, ProgramFileMachineTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, machineProgramFiles().size()),
                                            ::testing::ValuesIn(PROGRAM_FILE_LEVELS)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, std::uint32_t>>& info) {
                           std::string name = machineProgramFiles()[std::get<0>(info.param)].program.name;
                           name = name.substr(0, name.rfind(".cg"));
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name + "_O" + std::to_string(std::get<1>(info.param));
                         });

// The real programs of the shared corpus (VORNA_SHARED_DIR, else ../shared beside the
// checkout), each at every level: the compile ends without an internal error, needs no
// spill area (7203) where -O0 needs none, the IR the list leaves still runs, and the
// machine program (with its spills where -O0 needs a spill area too) agrees with it. Only
// a vector with no defined or no well-conditioned result goes unchecked. A clone on its own
// has no corpus; the set test then says so and skips. Under the sanitizers the corpus runs
// at -O3 only, without its heaviest programs.
const std::vector<ProgramFile>& corpusProgramFiles() { return sharedCorpus(VORNA_SOURCE_ROOT); }

TEST(CorpusMachineSetTest, IsFound) {
  if (corpusProgramFiles().empty()) GTEST_SKIP() << "no corpus at " << sharedFolder(VORNA_SOURCE_ROOT, "corpus");
  EXPECT_GE(corpusProgramFiles().size(), 100u);
}

// Corpus programs that do not yet pass at some levels, with what was found of the cause.
// They are printed, not failed, so that the rest of the corpus stays checked; each is
// mended at its cause and leaves the table.
const std::vector<KnownMachineFault> CORPUS_OPEN_CASES = {
};

#if defined(VORNA_SANITIZED_TESTS)
// The sanitizers check the module's memory and arithmetic, which one level of the whole
// corpus exercises; the normal build checks every level.
const std::uint32_t CORPUS_LEVELS[] = {3};
// The heaviest programs take tens of seconds per level under the sanitizers; the normal
// build checks them at every level.
const std::set<std::string> CORPUS_HEAVY_PROGRAMS = {
    "crt_shaders_crt-lottes-fragment.cg",
    "denoisers_shaders_fast-bilateral-fragment.cg",
    "scalefx_shaders_old_scalefx-pass2-fragment.cg",
    "scalefx_shaders_scalefx-pass3-fragment.cg",
    "sharpen_shaders_adaptive-sharpen-fragment.cg",
    "xbr_shaders_legacy_4xbr-v4.0-fragment.cg",
    "xbr_shaders_xbr-hybrid_2xbr-hybrid-v5-gamma-fragment.cg",
    "xbr_shaders_xbr-lv3-fragment.cg",
    "xbrz_shaders_6xbrz-fragment.cg",
    "xbrz_shaders_xbrz-freescale-multipass_xbrz-freescale-pass0-fragment.cg",
};
#else
const std::uint32_t CORPUS_LEVELS[] = {0, 1, 2, 3, 4};
#endif

class CorpusMachineTest : public MachineDifferentialTest,
                          public ::testing::WithParamInterface<std::tuple<std::size_t, std::uint32_t>> {
protected:
  // Empty when the program passes at the level, else why not.
  std::string failureOf(const DifferentialProgram& program, std::uint32_t level, ProgramVerdict& verdict) {
    const std::vector<std::string> lines = compileLines(program, level);
    if (reports(lines, "error 403")) return "internal error";
    const bool spills = reports(lines, "error 7203");
    if (spills && level > 0 && !reports(compileLines(program, 0), "error 7203"))
      return "needs a spill area where -O0 needs none";
    // A program that needs a spill area at -O0 already is checked as a caller who lowers
    // 7203 compiles it: with its spills.
    DifferentialProgram checked = program;
    if (spills) checked.suppressed.push_back(7203);
    verdict = machineVerdict(checked, level);
    const std::string& detail = verdict.detail;
    switch (verdict.verdict) {
      case Verdict::AGREED: return "";
      case Verdict::MISMATCH:
      case Verdict::NOT_COVERED: return detail;
      case Verdict::NOT_CHECKED:
        // Unchecked only where the source has no defined or no well-conditioned result.
        if (detail.rfind("not compared", 0) == 0) return "";
        return detail;
    }
    return detail;
  }
};

TEST_P(CorpusMachineTest, AgreesWithTheIr) {
  const auto& [index, level] = GetParam();
  const ProgramFile& file = corpusProgramFiles()[index];
#if defined(VORNA_SANITIZED_TESTS)
  if (CORPUS_HEAVY_PROGRAMS.count(file.program.name) != 0) GTEST_SKIP() << "too heavy under the sanitizers";
#endif
  ProgramVerdict verdict;
  const std::string failure = failureOf(file.program, level, verdict);
  const std::string line = "-O" + std::to_string(level) + " corpus/" + file.program.name + ": ";
  const KnownMachineFault* known = nullptr;
  for (const KnownMachineFault& open : CORPUS_OPEN_CASES)
    if (file.program.name == open.program && (open.levels >> level & 1) != 0) known = &open;
  if (known != nullptr) {
    // VORNA_EXEC_LOG=1 prints the whole outcome, the machine program's dump with it.
    const bool whole = std::getenv("VORNA_EXEC_LOG") != nullptr;
    std::cout << line << "open: " << known->fault << "; now "
              << (failure.empty() ? "passes" : whole ? failure : failure.substr(0, failure.find('\n'))) << "\n";
  } else if (!failure.empty()) {
    ADD_FAILURE() << line << failure;
  } else if (verdict.verdict == Verdict::AGREED) {
    std::cout << line << verdict.agreed << " vectors agreed" << verdict.notComparedText() << "\n";
  } else {
    std::cout << line << verdict.detail.substr(0, verdict.detail.find('\n')) << "\n";
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusMachineTest);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusMachineTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, corpusProgramFiles().size()),
                                            ::testing::ValuesIn(CORPUS_LEVELS)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, std::uint32_t>>& info) {
                           std::string name = corpusProgramFiles()[std::get<0>(info.param)].program.name;
                           name = name.substr(0, name.rfind(".cg"));
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name + "_O" + std::to_string(std::get<1>(info.param));
                         });

// Generated programs (tests/support/CgProgramGenerator.h) at every level. The test command
// runs a few seeds of each shape whose machine programs the interpreter covers at every
// level; VORNA_FUZZ_SEEDS=N (from VORNA_FUZZ_FIRST_SEED, by default 1) runs more in
// GeneratedMachineSweep.ManySeedsOnRequest, which prints each outcome other than an
// agreement, the program reduced to what still shows it for each fault, and the counts of
// each finding. The seeds: small programs (11 fragment, 15 vertex); post-processing
// fragments with 37 taps and a struct input (3), with their statements in a helper that
// takes samplers of uniform structs and gives an out parameter (20), with an earlier pass's
// sampler read through its struct (135); post-processing vertex entries with out
// parameters (55) and with a struct output (69).
const std::uint64_t GENERATED_MACHINE_SEEDS[] = {3, 11, 15, 20, 55, 69, 135};

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

class GeneratedMachineTest : public MachineDifferentialTest {
protected:
  // What the check finds of a program at a level, as the corpus check tells it: the
  // faults of the compiler first, then what leaves the program unchecked.
  enum class Finding {
    AGREED,
    MISMATCH,
    INTERNAL_ERROR,
    // Error 7203 at the level where -O0 needs no spill area.
    SPILL_ABOVE_LEVEL_0,
    // The IR the optimisation list leaves fails where the one before it ran.
    BROKEN_REFERENCE,
    NOT_COVERED,
    // The program itself: no defined or well-conditioned result, a reference run that
    // fails before the list (a derivative in divergent control flow, an endless loop), or
    // no binary for a reason of its own (a spill area at -O0 already).
    NOT_CHECKED,
  };
  static constexpr Finding FINDINGS[] = {Finding::AGREED,          Finding::MISMATCH,
                                         Finding::INTERNAL_ERROR,  Finding::SPILL_ABOVE_LEVEL_0,
                                         Finding::BROKEN_REFERENCE, Finding::NOT_COVERED,
                                         Finding::NOT_CHECKED};

  static const char* findingName(Finding finding) {
    switch (finding) {
      case Finding::AGREED: return "agreed";
      case Finding::MISMATCH: return "MISMATCH";
      case Finding::INTERNAL_ERROR: return "INTERNAL ERROR";
      case Finding::SPILL_ABOVE_LEVEL_0: return "SPILL WHERE -O0 NEEDS NONE";
      case Finding::BROKEN_REFERENCE: return "BROKEN IR AFTER THE LIST";
      case Finding::NOT_COVERED: return "not covered";
      case Finding::NOT_CHECKED: return "not checked";
    }
    return "?";
  }
  static bool isFault(Finding finding) {
    return finding != Finding::AGREED && finding != Finding::NOT_COVERED && finding != Finding::NOT_CHECKED;
  }

  struct SeedOutcome {
    Finding finding = Finding::AGREED;
    // The first line of what decided, empty when the program agreed; for a fault the
    // program reduced to what still shows it follows.
    std::string detail;
  };

  // The first line of the compile at the level that starts with `prefix`, or empty.
  static std::string reported(const DifferentialProgram& program, std::uint32_t level, const char* prefix) {
    for (const std::string& text : compileLines(program, level))
      if (text.rfind(prefix, 0) == 0) return text;
    return "";
  }

  SeedOutcome outcomeOf(const DifferentialProgram& program, std::uint32_t level) {
    SeedOutcome outcome;
    outcome.detail = reported(program, level, "error");
    if (outcome.detail.rfind("error 403", 0) == 0) {
      outcome.finding = Finding::INTERNAL_ERROR;
      return outcome;
    }
    const bool spills = outcome.detail.rfind("error 7203", 0) == 0;
    if (spills && level > 0 && reported(program, 0, "error 7203").empty()) {
      outcome.finding = Finding::SPILL_ABOVE_LEVEL_0;
      outcome.detail = "error 7203 above -O0";
      return outcome;
    }
    // A program that needs a spill area at -O0 already is checked with its spills, as the
    // corpus check does.
    DifferentialProgram checked = program;
    if (spills) checked.suppressed.push_back(7203);
    const ProgramVerdict verdict = machineVerdict(checked, level);
    outcome.detail = verdict.verdict == Verdict::MISMATCH ? verdict.detail
                                                           : verdict.detail.substr(0, verdict.detail.find('\n'));
    switch (verdict.verdict) {
      case Verdict::AGREED: outcome.finding = Finding::AGREED; break;
      case Verdict::MISMATCH: outcome.finding = Finding::MISMATCH; break;
      case Verdict::NOT_COVERED: outcome.finding = Finding::NOT_COVERED; break;
      case Verdict::NOT_CHECKED:
        outcome.finding = verdict.detail.rfind("reference: after the list", 0) == 0 ? Finding::BROKEN_REFERENCE
                                                                                    : Finding::NOT_CHECKED;
        break;
    }
    // The checker's own compile of the IR can end in an internal error where the module's
    // did not.
    if (outcome.finding != Finding::MISMATCH && verdict.detail.find("403 internal error") != std::string::npos)
      outcome.finding = Finding::INTERNAL_ERROR;
    return outcome;
  }

  // The outcome of the seed at the level; a fault, or a gap of the checker, is given with
  // the program reduced to what still shows the same. `earlier`, when given, holds the
  // reduction made at another level, and is taken again where it shows the same here.
  SeedOutcome checkSeed(std::uint64_t seed, std::uint32_t level,
                        std::map<Finding, GeneratedProgram>* earlier = nullptr) {
    const GeneratedProgram generated = generateCgProgram(seed);
    SeedOutcome outcome = outcomeOf(differentialProgramOf(generated), level);
    if (!isFault(outcome.finding) && outcome.finding != Finding::NOT_COVERED) return outcome;
    const std::string gap = outcome.detail.substr(0, outcome.detail.find(':', 13));
    const auto stillShows = [&](const GeneratedProgram& candidate) {
      const SeedOutcome again = outcomeOf(differentialProgramOf(candidate), level);
      // A reduction tries thousands of candidates: the runs kept of each would fill memory.
      forgetPrograms();
      return again.finding == outcome.finding &&
             (outcome.finding != Finding::NOT_COVERED || again.detail.rfind(gap, 0) == 0);
    };
    auto known = earlier != nullptr ? earlier->find(outcome.finding) : std::map<Finding, GeneratedProgram>::iterator();
    const bool again = earlier != nullptr && known != earlier->end() && stillShows(known->second);
    const GeneratedProgram reduced = again ? known->second : reduceCgProgram(generated, stillShows);
    if (earlier != nullptr) (*earlier)[outcome.finding] = reduced;
    outcome.detail += "\nreduced program" + std::string(again ? " (as at the level before)" : "") + ":\n" +
                      reduced.printFile("seed" + std::to_string(seed) + ".cg") + "reduced: " +
                      outcomeOf(differentialProgramOf(reduced), level).detail;
    return outcome;
  }
};

class GeneratedMachineSeedTest : public GeneratedMachineTest,
                                 public ::testing::WithParamInterface<std::tuple<std::uint64_t, std::uint32_t>> {};

TEST_P(GeneratedMachineSeedTest, AgreesWithTheIr) {
  const auto& [seed, level] = GetParam();
  const SeedOutcome outcome = checkSeed(seed, level);
  const std::string line = "seed " + std::to_string(seed) + " -O" + std::to_string(level) + ": ";
  if (isFault(outcome.finding))
    ADD_FAILURE() << line << findingName(outcome.finding) << ": " << outcome.detail;
  else
    std::cout << line << findingName(outcome.finding) << " " << outcome.detail.substr(0, outcome.detail.find('\n'))
              << "\n";
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedMachineSeedTest,
                         ::testing::Combine(::testing::ValuesIn(GENERATED_MACHINE_SEEDS),
                                            ::testing::Range(0u, 5u)),
                         [](const ::testing::TestParamInfo<std::tuple<std::uint64_t, std::uint32_t>>& info) {
                           return "seed" + std::to_string(std::get<0>(info.param)) + "_O" +
                                  std::to_string(std::get<1>(info.param));
                         });

class GeneratedMachineSweep : public GeneratedMachineTest {};

TEST_F(GeneratedMachineSweep, ManySeedsOnRequest) {
  const std::uint64_t count = environmentNumber("VORNA_FUZZ_SEEDS", 0);
  const std::uint64_t first = environmentNumber("VORNA_FUZZ_FIRST_SEED", 1);
  if (count == 0) return;
  // VORNA_FUZZ_PRINT=1 prints the seeds' programs as program files instead, unreduced, for
  // a look at what a sweep found.
  if (environmentNumber("VORNA_FUZZ_PRINT", 0) != 0) {
    for (std::uint64_t seed = first; seed < first + count; ++seed)
      std::cout << generateCgProgram(seed).printFile("seed" + std::to_string(seed) + ".cg");
    return;
  }
  std::map<Finding, std::uint32_t> counts;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    std::map<Finding, GeneratedProgram> reductions;
    for (std::uint32_t level = 0; level < 5; ++level) {
      const SeedOutcome outcome = checkSeed(seed, level, &reductions);
      ++counts[outcome.finding];
      if (outcome.finding != Finding::AGREED)
        std::cout << "seed " << seed << " -O" << level << ": " << findingName(outcome.finding) << ": "
                  << outcome.detail << "\n";
    }
    forgetPrograms();
  }
  std::cout << "seeds " << first << " to " << first + count - 1 << " at -O0 to -O4:";
  for (Finding finding : FINDINGS) std::cout << " " << counts[finding] << " " << findingName(finding) << ",";
  std::cout << "\n";
}


}  // namespace
}  // namespace vorna::testing
