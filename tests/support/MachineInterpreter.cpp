// The machine interpreter's register model and its table of opcode meanings.
#include "support/MachineInterpreter.h"

#include <cmath>
#include <cstring>

#include "machine/BackendState.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "support/MachineDump.h"
#include "support/NumericConstants.h"
#include "vector/model/VectorModel.h"

namespace vorna::testing {

namespace {

// The source and destination formats of the vector parameter block.
constexpr std::uint32_t VECTOR_FORMAT_F32 = 0;
constexpr std::uint32_t VECTOR_FORMAT_F16 = 1;

float wordFloat(std::uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

std::uint32_t floatWord(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

bool fail(MachineRun& run, const HwInstruction* inst, const std::string& why) {
  run.error = why + " in \"" + dumpInstruction(inst) + "\"";
  return false;
}

// The word a source record reads.
bool readArgument(MachineRun& run, const HwInstruction* inst, const HwArgument& argument,
                  std::uint32_t& word) {
  if (argument.isIndexed()) return fail(run, inst, "an indexed operand");
  switch (argument.registerType) {
    case REG_IMMEDIATE:
      word = argument.registerNumber;
      return true;
    case REG_HARDWARE_CONSTANT:
      word = getHardwareConstantValue(run.state, argument.registerNumber);
      return true;
    case REG_NONE:
    case REG_NO_CHANNELS:
    case REG_IMMEDIATE_VECTOR:
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE:
      return fail(run, inst, "a read of " + dumpArgument(argument));
    default: {
      auto found = run.registers.find({argument.registerType, machineRegisterNumber(run.state, argument)});
      if (found == run.registers.end())
        return fail(run, inst, "a read of the unwritten " + dumpArgument(argument));
      word = found->second;
      return true;
    }
  }
}

bool writeArgument(MachineRun& run, const HwInstruction* inst, const HwArgument& argument,
                   std::uint32_t word) {
  if (argument.isIndexed()) return fail(run, inst, "an indexed destination");
  switch (argument.registerType) {
    case REG_NONE:
    case REG_IMMEDIATE:
    case REG_HARDWARE_CONSTANT:
    case REG_IMMEDIATE_VECTOR:
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE:
    case REG_NO_CHANNELS:
      return fail(run, inst, "a write of " + dumpArgument(argument));
    default:
      run.registers[{argument.registerType, machineRegisterNumber(run.state, argument)}] = word;
      run.formats[{argument.registerType, machineRegisterNumber(run.state, argument)}] = argument.dataFormat;
      return true;
  }
}

bool checkPlain(MachineRun& run, const HwInstruction* inst) {
  if (inst->predicateCount != 0 && inst->predicates != nullptr)
    for (std::uint32_t i = 0; i < inst->predicateCount; ++i)
      if (inst->predicates[i] != nullptr && inst->predicates[i]->registerType != REG_NONE)
        return fail(run, inst, "a predicated instruction");
  return true;
}

// Channel c (0-3) of vector source k, after its swizzle and modifiers.
bool readVectorChannel(MachineRun& run, const HwInstruction* inst, std::uint32_t k,
                       std::uint32_t c, double& value) {
  const std::uint32_t* params = vectorParams(run.state, inst);
  const SwizzleSelector selector = swizzleSelector(params[VP_SWIZZLE + k], c);
  if (isConstantSelector(selector)) {
    value = wordFloat(SWIZZLE_SELECTOR_TABLE[selector].singleBits);
  } else {
    if (isUpperPairSource(run.state, inst, k)) return fail(run, inst, "an upper-pair source");
    const std::uint32_t format = params[VP_FORMAT + k];
    if (format != VECTOR_FORMAT_F32 && format != VECTOR_FORMAT_F16)
      return fail(run, inst, "source format " + std::to_string(format));
    const std::uint32_t perRegister = format == VECTOR_FORMAT_F16 ? 2 : 1;
    const std::uint32_t record = VECTOR_SOURCE_ARGUMENTS * k + 1 + selector / perRegister;
    if (record >= inst->sourceCount) return fail(run, inst, "a channel beyond the sources");
    std::uint32_t word;
    if (!readArgument(run, inst, inst->sources[record], word)) return false;
    value = readMachineWord(word, format, selector % perRegister);
  }
  if (params[VP_ABSOLUTE + 2 * k] != 0) value = std::fabs(value);
  if (params[VP_NEGATE + 2 * k] != 0) value = -value;
  return true;
}

// Writes the four result channels through the destinations: a word register holds one
// channel, a half register two, in channel order; a register whose write mask is 0 keeps
// its value.
bool writeVectorResult(MachineRun& run, const HwInstruction* inst, const double (&result)[4]) {
  std::uint32_t channel = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& destination = inst->destinations[d];
    const std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[d] : 0xF;
    if (destination.dataFormat == FORMAT_HALF) {
      if (channel + 1 >= 4) return fail(run, inst, "more destination channels than four");
      std::uint32_t word = 0;
      if (mask != 0xF) {
        auto found =
            run.registers.find({destination.registerType, machineRegisterNumber(run.state, destination)});
        if (found != run.registers.end()) word = found->second;
      }
      if ((mask & 0x3) != 0)
        word = (word & 0xFFFF0000u) | floatToHalfBits(static_cast<float>(result[channel]));
      if ((mask & 0xC) != 0)
        word = (word & 0xFFFFu) |
               (std::uint32_t{floatToHalfBits(static_cast<float>(result[channel + 1]))} << 16);
      if (!writeArgument(run, inst, destination, word)) return false;
      channel += 2;
    } else if (destination.dataFormat == FORMAT_WORD) {
      if (channel >= 4) return fail(run, inst, "more destination channels than four");
      if (mask != 0 &&
          !writeArgument(run, inst, destination, floatWord(static_cast<float>(result[channel]))))
        return false;
      channel += 1;
    } else {
      return fail(run, inst, "destination format " + std::to_string(destination.dataFormat));
    }
  }
  return true;
}

// A vector operation channel by channel over its source groups.
template <double (*OP)(const double*)>
bool vectorChannelwise(MachineRun& run, const HwInstruction* inst) {
  if (!checkPlain(run, inst)) return false;
  const std::uint32_t groups = inst->sourceCount / VECTOR_SOURCE_ARGUMENTS;
  if (groups == 0 || groups > 3) return fail(run, inst, "an unexpected source count");
  double result[4];
  for (std::uint32_t c = 0; c < 4; ++c) {
    double operands[3] = {};
    for (std::uint32_t k = 0; k < groups; ++k)
      if (!readVectorChannel(run, inst, k, c, operands[k])) return false;
    result[c] = OP(operands);
  }
  return writeVectorResult(run, inst, result);
}

// A dot product of the first `N` channels, in every result channel.
template <std::uint32_t N>
bool vectorDot(MachineRun& run, const HwInstruction* inst) {
  if (!checkPlain(run, inst)) return false;
  if (inst->sourceCount < 2 * VECTOR_SOURCE_ARGUMENTS)
    return fail(run, inst, "an unexpected source count");
  double sum = 0;
  for (std::uint32_t c = 0; c < N; ++c) {
    double a, b;
    if (!readVectorChannel(run, inst, 0, c, a) || !readVectorChannel(run, inst, 1, c, b))
      return false;
    sum += a * b;
  }
  const double result[4] = {sum, sum, sum, sum};
  return writeVectorResult(run, inst, result);
}

double opMove(const double* s) { return s[0]; }
double opAdd(const double* s) { return static_cast<float>(s[0] + s[1]); }
double opMultiply(const double* s) { return static_cast<float>(s[0] * s[1]); }
double opMultiplyAdd(const double* s) { return static_cast<float>(s[0] * s[1] + s[2]); }
double opMinimum(const double* s) { return std::fmin(s[0], s[1]); }
double opMaximum(const double* s) { return std::fmax(s[0], s[1]); }

// A register copy, word for word.
bool move(MachineRun& run, const HwInstruction* inst) {
  if (!checkPlain(run, inst)) return false;
  if (inst->sourceCount < 1 || inst->destinationCount != 1)
    return fail(run, inst, "an unexpected operand count");
  std::uint32_t word;
  return readArgument(run, inst, inst->sources[0], word) &&
         writeArgument(run, inst, inst->destinations[0], word);
}

bool nothing(MachineRun&, const HwInstruction*) { return true; }

struct MeaningRow {
  std::uint32_t opcode;
  MachineMeaning meaning;
};

// Every opcode's meaning, once. The narrow forms differ from the wide ones only in the
// formats their operands carry.
const MeaningRow MEANINGS[] = {
    {HwOpcode::MOVE, &move},
    {HwOpcode::NO_OPERATION, &nothing},
    {HwOpcode::NO_OPERATION_ALTERNATE, &nothing},
    {HwOpcode::VECTOR_MOVE, &vectorChannelwise<&opMove>},
    {HwOpcode::VECTOR_ADD, &vectorChannelwise<&opAdd>},
    {HwOpcode::VECTOR_ADD_NARROW, &vectorChannelwise<&opAdd>},
    {HwOpcode::VECTOR_MULTIPLY, &vectorChannelwise<&opMultiply>},
    {HwOpcode::VECTOR_MULTIPLY_NARROW, &vectorChannelwise<&opMultiply>},
    {HwOpcode::VECTOR_MULTIPLY_ADD, &vectorChannelwise<&opMultiplyAdd>},
    {HwOpcode::VECTOR_MULTIPLY_ADD_NARROW, &vectorChannelwise<&opMultiplyAdd>},
    {HwOpcode::VECTOR_MINIMUM, &vectorChannelwise<&opMinimum>},
    {HwOpcode::VECTOR_MAXIMUM, &vectorChannelwise<&opMaximum>},
    {HwOpcode::VECTOR_DOT_PRODUCT, &vectorDot<4>},
    {HwOpcode::VECTOR_DOT_PRODUCT_3, &vectorDot<3>},
    {HwOpcode::VECTOR_DOT_PRODUCT_2, &vectorDot<2>},
};

}  // namespace

std::uint32_t machineRegisterNumber(const BackendState* state, const HwArgument& argument) {
  return state != nullptr && (state->flags & STATE_ALTERNATE_NUMBERS) != 0 ? argument.alternateNumber
                                                                          : argument.registerNumber;
}

double readMachineWord(std::uint32_t word, std::uint32_t format, std::uint32_t half) {
  if (format == VECTOR_FORMAT_F16)
    return halfBitsToFloat(static_cast<std::uint16_t>(half != 0 ? word >> 16 : word & 0xFFFF));
  return wordFloat(word);
}

MachineMeaning findMachineMeaning(std::uint32_t opcode) {
  for (const MeaningRow& row : MEANINGS)
    if (row.opcode == opcode) return row.meaning;
  return nullptr;
}

std::set<std::uint32_t> coveredMachineOpcodes() {
  std::set<std::uint32_t> opcodes;
  for (const MeaningRow& row : MEANINGS) opcodes.insert(row.opcode);
  return opcodes;
}

std::set<std::uint32_t> uncoveredOpcodesOf(const HwBlockGraph* graph, std::string* shape) {
  std::set<std::uint32_t> uncovered;
  if (shape != nullptr) shape->clear();
  for (std::uint32_t b = 0; b < graph->blockCount; ++b) {
    const HwBlock* block = graph->blocks[b];
    if (block == nullptr) continue;
    if (shape != nullptr && graph->blockCount != 1 && shape->empty())
      *shape = std::to_string(graph->blockCount) + " blocks";
    for (const HwInstruction* inst = block->firstInstruction; inst != nullptr;
         inst = inst->blockNext)
      if (findMachineMeaning(inst->opcode) == nullptr) uncovered.insert(inst->opcode);
  }
  return uncovered;
}

MachineRunResult runMachineGraph(MachineRun& run, const HwBlockGraph* graph) {
  MachineRunResult result;
  std::string shape;
  const std::set<std::uint32_t> uncovered = uncoveredOpcodesOf(graph, &shape);
  if (!uncovered.empty() || !shape.empty()) {
    result.notCovered = true;
    result.error = shape.empty() ? "opcode " + std::to_string(*uncovered.begin()) + " has no meaning"
                                 : "control flow (" + shape + ")";
    return result;
  }
  for (const HwInstruction* inst = graph->entryBlock->firstInstruction; inst != nullptr;
       inst = inst->blockNext)
    if (!findMachineMeaning(inst->opcode)(run, inst)) {
      // A form the meaning does not model yet (or a read of a register the run was not
      // given): never a pass.
      result.notCovered = true;
      result.error = run.error;
      return result;
    }
  result.completed = true;
  return result;
}

}  // namespace vorna::testing
