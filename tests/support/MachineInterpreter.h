// Runs a machine program as the encoder receives it: register banks keyed by register type
// and number, one 32-bit word per register, and the meaning of each opcode defined once, in
// one table keyed by HwOpcode. An opcode without a row makes the run "not covered", never a
// pass.
//
// The run follows the blocks' terminators from the entry (a branch takes its first
// successor when its predicate holds) and into called functions; predicates hold back
// whole instructions or single channels. The meanings cover f32 and f16 vector arithmetic,
// selects, tests into predicates, the one-source functions, moves, pair combines, the
// conversions between floats and small integers and texture samples (through the
// procedural texture of the unit their state words name).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "ir/IrVocabulary.h"

namespace vorna {
struct BackendState;
struct ProgramBinaryContents;
struct HwArgument;
struct HwBlock;
struct HwBlockGraph;
struct HwInstruction;
}  // namespace vorna

namespace vorna::testing {

class QuadDerivatives;

// The sampler of a texture unit as a run sees it: the procedural texture it reads, and the
// dimension its coordinates address.
struct MachineSampler {
  std::uint32_t texture = 0;
  SamplerDimension dimension = SamplerDimension::DIM_2D;
};

// (register type, register number) to the register's word.
using MachineRegisterFile = std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>;

struct MachineRun {
  BackendState* state = nullptr;
  MachineRegisterFile registers;
  // The format of each register's last write (FORMAT_WORD or FORMAT_HALF).
  MachineRegisterFile formats;
  // The memory the loads read, one 32-bit word per byte address divisible by four.
  std::map<std::uint32_t, std::uint32_t> memory;
  // By texture unit; a unit without an entry reads the texture of its own number.
  std::map<std::uint32_t, MachineSampler> samplers;
  // The graph being run is the secondary update program, whose type-2 registers are the
  // main program's type-3 ones.
  bool inSecondaryProgram = false;
  // A read of a register that nothing wrote is not covered, unless `fillsUnwritten` is set:
  // then it reads `unwrittenFill`, as do the part of a register that a partial write keeps,
  // a vector source record that was never placed but a dead channel reaches and a word of a
  // binding's area that the run did not place, and the first such read is named in
  // `unwrittenRead`. What the hardware holds there is arbitrary: a program whose result
  // changes with the fill depends on it.
  bool fillsUnwritten = false;
  std::uint32_t unwrittenFill = 0;
  std::string unwrittenRead;
  // The quad of the run's pixel (QuadDerivatives.h): the gradient opcodes and the implicit
  // level of a sample take the differences of its records. Without one the run stands for
  // every pixel of its quad: every derivative is 0.
  QuadDerivatives* quad = nullptr;
  // The first derivative the run took where the quad's pixels had taken different paths to
  // it, as a failure names it; the run goes on with differences of 0 there. Only a pixel
  // whose results count fails with it: a discarded one keeps running as a helper of its
  // quad, and nothing it computes after its neighbours left its path is delivered.
  std::string quadDiverged;
  // The block at whose end the program passes its feedback point (the block after the
  // feedback block), or null. The outputs delivered there, the discard predicate among
  // them, are the values the registers hold as the run leaves it: the program may reuse
  // their registers afterwards.
  const HwBlock* feedbackPoint = nullptr;
  bool passedFeedbackPoint = false;
  MachineRegisterFile atFeedbackPoint;
  std::string error;
  // Set with `error` when the program itself is at fault (it reads what it never placed),
  // not the meanings' model.
  bool faulted = false;
};

// Gives the instruction's meaning to `run`; false with `run.error` set when the instruction
// uses a form the meaning does not model.
using MachineMeaning = bool (*)(MachineRun& run, const HwInstruction* inst);

// The table's row for the opcode, or null: the opcode is not covered.
MachineMeaning findMachineMeaning(std::uint32_t opcode);
// The opcodes of the table, for the report.
std::set<std::uint32_t> coveredMachineOpcodes();

// The opcodes in the graph that have no meaning, and whether its shape is one the slice
// runs (`shape` says why not).
std::set<std::uint32_t> uncoveredOpcodesOf(const HwBlockGraph* graph, std::string* shape);

struct MachineRunResult {
  bool completed = false;
  // A form the meanings do not model; neither completed nor not covered is a fault of the
  // program.
  bool notCovered = false;
  std::string error;
};

// The secondary registers that the program binary gives a literal value.
void seedRegisterLiterals(MachineRun& run, const ProgramBinaryContents& binary);

// The state words of the texture units that the binary places in secondary registers: word k
// of unit u holds samplerStateMarker(u, k), which a sample reads back to find its unit, so
// that a sample through misplaced words fails instead of reading some texture.
void seedSamplerStates(MachineRun& run, const ProgramBinaryContents& binary);

// The areas the runtime hands the program: each binding kind gets an area of its own at
// machineBindingAddress(kind), and each register binding's register the area's address plus
// its value. The literal buffer (kind 16) holds the binary's literal words and the sampler
// state area (kind 15) the markers of the units its sampler buffer entries place there.
void seedMemoryAreas(MachineRun& run, const ProgramBinaryContents& binary);
std::uint32_t machineBindingAddress(std::uint32_t kind);
std::uint32_t samplerStateMarker(std::uint32_t unit, std::uint32_t word);

// The channels of a sample of the unit's texture at `coordinates` (already divided for a
// projective read) and level `level`, as the procedural texture gives them.
void sampleMachineTexture(const MachineRun& run, std::uint32_t unit, const double* coordinates, double level,
                          double channels[4]);

// Runs the graph's blocks on `run.registers`.
MachineRunResult runMachineGraph(MachineRun& run, const HwBlockGraph* graph);

// The register an operand names, in 32-bit registers: once the late fix-ups have turned the
// first register of each group into the encoder's unit (a 64-bit pair's number is halved),
// the number the fix-ups kept aside is the register's identity.
std::uint32_t machineRegisterNumber(const BackendState* state, const HwArgument& argument);

// The word's value read in the format (0 a float, 1 the half `half` of the word).
double readMachineWord(std::uint32_t word, std::uint32_t format, std::uint32_t half);

}  // namespace vorna::testing
