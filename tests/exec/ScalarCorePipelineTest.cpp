// The whole back end on the core without vector forms: a compile's state, switched to that
// core, takes a machine program of scalar arithmetic in place of the one the code generator
// made (which uses the vector forms), runs the pipeline through pairing, allocation and
// emission, and the encoded program computes what the scalar program did on both sides of
// its branch.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "encoder/BackEndCodeGenServices.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "support/CompileHarness.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna::testing {
namespace {

constexpr std::uint32_t INPUT = 120;   // the texture coordinate's register
constexpr std::uint32_t OUTPUT = 121;  // the colour's register
// The branch is taken for the first input and not for the second.
constexpr double INPUT_VALUES[] = {1.5, 0.5};
constexpr std::uint32_t ONE_BITS = 0x3f800000;  // 1.0f
constexpr std::uint32_t CORE_FEATURE_DUAL_SLOT_LAYOUT = 1u << 10;

// Register values of a run: (type, number) -> value.
using Registers = std::map<std::pair<std::uint32_t, std::uint32_t>, double>;

// Runs a program of sums, products, multiply-adds, moves, tests and dual instructions from
// its entry, following jumps and branches on predicates; anything else it cannot read fails
// the test.
class ScalarRun {
public:
  Registers registers;

  void run(BackendState* state, const HwFunction* function) {
    std::uint32_t visited = 0;
    for (const HwBlock* block = function->entryBlock; block != nullptr;) {
      if (++visited > 64) {
        ADD_FAILURE() << "a run that does not end";
        return;
      }
      for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) step(state, inst);
      switch (block->terminatorKind) {
        case TERMINATOR_EXIT: block = nullptr; break;
        case TERMINATOR_JUMP: block = block->successors[0].block; break;
        // A branch goes to its first successor when its predicate holds.
        case TERMINATOR_BRANCH: {
          auto found = registers.find({REG_PREDICATE, block->condition.registerNumber});
          if (block->condition.registerType != REG_PREDICATE || found == registers.end()) {
            ADD_FAILURE() << "a branch on " << dumpArgument(block->condition);
            return;
          }
          block = block->successors[found->second != 0 ? 0 : 1].block;
          break;
        }
        default: ADD_FAILURE() << "terminator kind " << block->terminatorKind; return;
      }
    }
  }

private:
  double read(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
    const HwArgument& a = inst->sources[i];
    double value = 0;
    if (a.registerType == REG_HARDWARE_CONSTANT && a.registerNumber == HARDWARE_CONSTANT_ONE) {
      value = 1;
    } else if (a.registerType == REG_HARDWARE_CONSTANT && a.registerNumber == HARDWARE_CONSTANT_ZERO) {
      value = 0;
    } else if (a.registerType == REG_IMMEDIATE) {
      value = std::bit_cast<float>(a.registerNumber);
    } else {
      auto found = registers.find({a.registerType, a.registerNumber});
      if (found == registers.end()) {
        ADD_FAILURE() << "a read of the unwritten " << dumpArgument(a) << " in " << dumpInstruction(inst);
        return 0;
      }
      value = found->second;
    }
    return isSourceNegated(state, inst, i) ? -value : value;
  }
  void write(const HwArgument& d, double value) {
    if (d.registerType != REG_NO_CHANNELS) registers[{d.registerType, d.registerNumber}] = value;
  }

  // Units 4 and 5 multiply, 2 and 3 add; internal registers 0 and 1 are read through
  // sources 3 and 4.
  double unit(BackendState* state, const HwInstruction* inst, std::uint32_t u) {
    const std::uint32_t* w = dualWords(inst);
    auto operand = [&](std::uint32_t s) -> double {
      switch (s) {
        case SELECT_INTERNAL0: return read(state, inst, DUAL_INTERNAL0_READ);
        case SELECT_INTERNAL1: return read(state, inst, DUAL_INTERNAL1_READ);
        case SELECT_UNIT4: case SELECT_UNIT5: return unit(state, inst, s);
        default: return read(state, inst, s - SELECT_SLOT0);
      }
    };
    switch (u) {
      case DUAL_UNIT_ADD2: return operand(w[DUAL_UNIT2_FIRST]) + (w[DUAL_NEGATE_UNIT2_SECOND] ? -1 : 1) * operand(w[DUAL_UNIT2_SECOND]);
      case DUAL_UNIT_ADD3: return (w[DUAL_NEGATE_UNIT3_FIRST] ? -1 : 1) * operand(w[DUAL_UNIT3_FIRST]) + operand(w[DUAL_UNIT3_SECOND]);
      case DUAL_UNIT_MUL4: return operand(w[DUAL_UNIT4_FIRST]) * operand(w[DUAL_UNIT4_SECOND]);
      case DUAL_UNIT_MUL5: return operand(w[DUAL_UNIT5_FIRST]) * operand(w[DUAL_UNIT5_SECOND]);
      default: ADD_FAILURE() << "no unit " << u << " in " << dumpInstruction(inst); return 0;
    }
  }

  // The operation of word 0 (a sum or a difference) against zero by the code of word 3.
  bool test(BackendState* state, const HwInstruction* inst) {
    const std::uint32_t* w = paramWords(inst);
    const double a = read(state, inst, 0), b = read(state, inst, 1);
    const double value = w[0] == HwOpcode::SUBTRACT ? a - b : w[0] == HwOpcode::ADD ? a + b : 0;
    if (w[0] != HwOpcode::SUBTRACT && w[0] != HwOpcode::ADD) ADD_FAILURE() << "a test of " << dumpInstruction(inst);
    switch (w[3]) {
      case 1: return true;
      case 2: return value > 0;
      case 3: return value >= 0;
      case 4: return value == 0;
      case 5: return value < 0;
      case 6: return value <= 0;
      case 7: return value != 0;
      default: ADD_FAILURE() << "test code " << w[3] << " in " << dumpInstruction(inst); return false;
    }
  }

  void step(BackendState* state, const HwInstruction* inst) {
    // Markers of the program's phases write nothing.
    if (inst->destinationCount == 0 || inst->destinations[0].registerType == REG_NONE) return;
    if (!isUnpredicated(inst)) {
      ADD_FAILURE() << "a predicated " << dumpInstruction(inst);
      return;
    }
    switch (inst->opcode) {
      case HwOpcode::TEST: write(inst->destinations[0], test(state, inst) ? 1 : 0); return;
      case HwOpcode::MOVE: write(inst->destinations[0], read(state, inst, 0)); return;
      case HwOpcode::ADD: write(inst->destinations[0], read(state, inst, 0) + read(state, inst, 1)); return;
      case HwOpcode::MULTIPLY: write(inst->destinations[0], read(state, inst, 0) * read(state, inst, 1)); return;
      case HwOpcode::MULTIPLY_ADD:
        write(inst->destinations[0], read(state, inst, 0) * read(state, inst, 1) + read(state, inst, 2));
        return;
      case DUAL_OPCODE: break;
      default: ADD_FAILURE() << "no meaning for " << dumpInstruction(inst); return;
    }
    const std::uint32_t* w = dualWords(inst);
    // Every result is computed from the registers as they were before the instruction.
    std::map<std::uint32_t, double> results;
    if (w[DUAL_TWO_RESULTS] == 0) {
      const std::uint32_t feed = w[DUAL_DESTINATION0_SOURCE];
      results[DUAL_SINGLE_RESULT] = feed < 2 ? read(state, inst, DUAL_INTERNAL0_READ + feed) : unit(state, inst, feed);
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
      const std::uint32_t u = w[DUAL_RESULT1_UNIT + k];
      if (u == DUAL_NONE) continue;
      if (w[DUAL_TWO_RESULTS] != 0) results[DUAL_RESULT1 + k] = unit(state, inst, u);
      if (w[DUAL_RESULT1_TO_INTERNAL0 + k] != 0) results[DUAL_INTERNAL0_WRITE + k] = unit(state, inst, u);
    }
    for (auto [d, value] : results) write(inst->destinations[d], value);
  }
};

// Switches the compile to the core without vector forms and replaces the main program by
// one with a branch: an entry block that branches on a test of the input around a block
// of its own into the block that writes the output.
struct ScalarProgramServices final : BackEndCodeGenServices {
  CoreDescriptor core{};
  CoreRevisionDescriptor revision{};
  bool secondLayout = false;
  double expected[2] = {0, 0};
  double computed[2] = {-1, -1};
  std::uint32_t blocksWithDuals = 0;
  std::string dump;

  void prepareBackendProgram(UsseCodeGenerator& generator, BackendState* state) override {
    core = *state->core;
    core.featureWord0 &= ~CORE_FEATURE_VECTOR;
    if (secondLayout) core.featureWord0 |= CORE_FEATURE_DUAL_SLOT_LAYOUT;
    revision = *state->coreRevision;
    revision.core = &core;
    state->core = &core;
    state->coreRevision = &revision;
    state->internalRegisterCount = core.internalRegisterCount;
    HwFunction* main = state->mainFunction;
    for (std::uint32_t b = 0; b < main->blockCount; ++b) deleteAllInstructions(state, main->blocks[b]);
    // The colour and the coordinate become single registers, read and written by scalar
    // instructions.
    for (ImplicitRegisterGroup* group = state->implicitGroupsHead; group; group = group->next) {
      for (std::uint32_t i = 0; i < group->count; ++i) removeImplicitGroupEntry(state, group, i);
      group->interfaceFlag = 0;
      for (std::uint32_t i = 0; i < group->count; ++i) {
        if (group->usesFlag != 0) addImplicitGroupUse(state, group, i);
        else addImplicitGroupDefinition(state, group, i);
      }
    }
    MachineBuilder build(state);
    std::string t[6];
    for (std::string& name : t) name = "t" + std::to_string(newTemporary(state));
    const std::string a = "t" + std::to_string(INPUT);
    const std::uint32_t p = newPredicateRegister(state);
    HwBlock* entry = main->entryBlock;
    ASSERT_EQ(entry->successorCount, 1u);
    HwBlock* last = entry->successors[0].block;
    HwBlock* side = createBlock(state, main);
    auto put = [&](HwBlock* block, const std::string& line) {
      HwInstruction* inst = build(line);
      appendInstruction(state, block, inst);
      return inst;
    };
    // The entry: a product and two sums of the input and the test a - 1 > 0; when it holds,
    // the side block redefines the last sum from a product and a sum of the same operands
    // (a pair on both slot layouts); the last block writes the output.
    put(entry, "8 " + t[0] + " = " + a + ", " + a);
    put(entry, "6 " + t[1] + " = " + a + ", " + a);
    put(entry, "6 " + t[5] + " = " + t[0] + ", " + t[1]);
    HwInstruction* test = put(entry, "27 p" + std::to_string(p) + " = " + a + ", #" + std::to_string(ONE_BITS));
    paramWords(test)[0] = HwOpcode::SUBTRACT;
    paramWords(test)[3] = 2;
    put(side, "8 " + t[2] + " = " + t[0] + ", " + t[1]);
    put(side, "6 " + t[3] + " = " + t[0] + ", " + t[1]);
    put(side, "8 " + t[4] + " = " + t[2] + ", " + t[3]);
    put(side, "6 " + t[5] + " = " + t[4] + ", " + t[2]);
    put(last, "6 t" + std::to_string(OUTPUT) + ":h = " + t[5] + ", " + t[0]);
    setBlockPredicatedBranch(state, entry, p, side, last, 0);
    setBlockJump(state, side, last);
    for (std::uint32_t i = 0; i < 2; ++i) {
      ScalarRun before;
      before.registers[{REG_TEMPORARY, INPUT}] = INPUT_VALUES[i];
      before.run(state, main);
      expected[i] = before.registers[{REG_TEMPORARY, OUTPUT}];
    }
    BackEndCodeGenServices::prepareBackendProgram(generator, state);
  }

  // The input and the output now sit in the registers of their groups.
  std::uint32_t emitProgram(UsseCodeGenerator& generator, BackendState* state, void* emitted) override {
    const std::uint32_t failure = BackEndCodeGenServices::emitProgram(generator, state, emitted);
    HwFunction* main = state->mainFunction;
    dump = dumpFunction(main);
    for (std::uint32_t b = 0; b < main->blockCount; ++b) {
      std::uint32_t inBlock = 0;
      for (const HwInstruction* inst = main->blocks[b]->firstInstruction; inst; inst = inst->blockNext)
        inBlock += inst->opcode == DUAL_OPCODE ? 1 : 0;
      blocksWithDuals += inBlock != 0 ? 1 : 0;
    }
    std::pair<std::uint32_t, std::uint32_t> input{}, output{};
    for (const ImplicitRegisterGroup* group = state->implicitGroupsHead; group; group = group->next) {
      (group->usesFlag != 0 ? output : input) = {group->backing.registerType, group->backing.registerNumber};
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
      ScalarRun after;
      after.registers[input] = INPUT_VALUES[i];
      after.run(state, main);
      computed[i] = after.registers.count(output) ? after.registers[output] : -1;
    }
    return failure;
  }
};

// Both slot layouts: on the second only the pattern tables pair, whose duals the encoder
// takes there too. The branch keeps two blocks with arithmetic apart, and each is paired.
TEST(ScalarCorePipelineTest, TheScalarCorePairsAndEncodesItsBlocks) {
  for (std::uint32_t level : {2u, 3u, 4u}) {
    for (bool second : {false, true}) {
      SCOPED_TRACE("-O" + std::to_string(level) + (second ? ", second slot layout" : ""));
      ScalarProgramServices services;
      services.secondLayout = second;
      installDefaultCodeGenServices(&services);
      CompileHarness harness;
      harness.options().programType = VORNA_PROGRAM_FRAGMENT;
      harness.options().optimizationLevel = level;
      const CompileResult result = harness.compile("float4 main(float4 a : TEXCOORD0) : COLOR { return a * a; }");
      installBackEndCodeGenServices();
      SCOPED_TRACE(services.dump);
      EXPECT_TRUE(result.diagnostics.empty()) << result.lines().front();
      EXPECT_FALSE(result.program.empty());
      EXPECT_GE(services.blocksWithDuals, 2u);
      EXPECT_EQ(services.computed[0], services.expected[0]);
      EXPECT_EQ(services.computed[1], services.expected[1]);
      EXPECT_EQ(services.expected[0], 44.4375);  // p (a² + 2a) + p + a², p = a² · 2a, for a = 1.5
      EXPECT_EQ(services.expected[1], 1.5);      // a² + 2a + a² for a = 0.5
    }
  }
}

}  // namespace
}  // namespace vorna::testing
