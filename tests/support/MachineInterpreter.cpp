// The machine interpreter's register model and its table of opcode meanings.
#include "support/MachineInterpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/BackendState.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/ProgramDescription.h"
#include "targetpasses/ProgramBinaryContents.h"
#include "support/MachineDump.h"
#include "support/NumericConstants.h"
#include "support/ProceduralTexture.h"
#include "support/QuadDerivatives.h"
#include "support/RuntimeHalf.h"
#include "vector/late/HardwareForms.h"
#include "machine/vector/VectorModel.h"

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

// The hardware's 16-bit float has no infinity or NaN: exponent 31 is an ordinary exponent,
// so every pattern an operand holds is a finite value up to 131008. Results are still
// written as the nearest IEEE half (an overflow becomes 0x7C00, which reads back as 65536),
// and outputs are read as IEEE halves to compare with the IR.
double hardwareHalfValue(std::uint16_t bits) {
  if ((bits & 0x7C00) != 0x7C00) return halfBitsToFloat(bits);
  const double magnitude = std::ldexp(1.0 + (bits & 0x3FF) / 1024.0, 16);
  return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

double readSourceWord(std::uint32_t word, std::uint32_t format, std::uint32_t half) {
  if (format == VECTOR_FORMAT_F16)
    return hardwareHalfValue(static_cast<std::uint16_t>(half != 0 ? word >> 16 : word & 0xFFFF));
  return readMachineWord(word, format, half);
}

std::uint32_t floatWord(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// The register an operand names in the run's banks: the secondary update program writes the
// secondary registers as register type 2, which the main program reads as type 3.
std::pair<std::uint32_t, std::uint32_t> registerKey(const MachineRun& run, const HwArgument& argument) {
  const std::uint32_t type =
      run.inSecondaryProgram && argument.registerType == REG_HARDWARE_2 ? REG_HARDWARE_3 : argument.registerType;
  return {type, machineRegisterNumber(run.state, argument)};
}

bool fail(MachineRun& run, const HwInstruction* inst, const std::string& why) {
  run.error = why + " in \"" + dumpInstruction(inst) + "\"";
  return false;
}

// A derivative whose quad's pixels took different paths to it: its differences are 0 (the
// quad's records say so), and the run goes on in case its pixel is discarded.
void noteQuadDiverged(MachineRun& run, const HwInstruction* inst) {
  if (run.quadDiverged.empty()) run.quadDiverged = std::string(QUAD_DIVERGED) + " in \"" + dumpInstruction(inst) + "\"";
}

// The word a source record reads.
bool readArgument(MachineRun& run, const HwInstruction* inst, const HwArgument& argument,
                  std::uint32_t& word);

// The register an indexed source reaches. The index counts in the operand's unit, as the
// index computations scale it (their stride over the unit): one register for a 32-bit
// operand, two for a register pair; only its low 16 bits, signed, take part (the computation
// keeps no more). Units below a register address bytes within one: not modelled.
bool readIndexedArgument(MachineRun& run, const HwInstruction* inst, const HwArgument& argument,
                         std::uint32_t& word) {
  const std::ptrdiff_t n = &argument - inst->sources;
  if (n < 0 || n >= static_cast<std::ptrdiff_t>(inst->sourceCount) || argument.indexType != REG_INDEX)
    return fail(run, inst, "an indexed operand");
  const std::uint32_t unit =
      1u << argumentUnitSizeLog2ForIndexing(run.state, inst, false, static_cast<std::uint32_t>(n));
  if (unit < 4) return fail(run, inst, "an indexed operand of " + std::to_string(unit) + "-byte units");
  auto index = run.registers.find({REG_INDEX, argument.indexNumber});
  if (index == run.registers.end()) return fail(run, inst, "a read of the unwritten index " + numbered("r4.", argument.indexNumber));
  const std::int32_t steps = static_cast<std::int16_t>(index->second & 0xFFFF);
  HwArgument element = argument;
  element.indexType = NO_INDEX_REGISTER;
  const std::uint32_t number = machineRegisterNumber(run.state, argument) + static_cast<std::uint32_t>(steps * static_cast<std::int32_t>(unit / 4));
  element.registerNumber = element.alternateNumber = number;
  return readArgument(run, inst, element, word);
}

bool readArgument(MachineRun& run, const HwInstruction* inst, const HwArgument& argument,
                  std::uint32_t& word) {
  if (argument.isIndexed()) return readIndexedArgument(run, inst, argument, word);
  switch (argument.registerType) {
    case REG_IMMEDIATE:
      word = argument.registerNumber;
      return true;
    case REG_HARDWARE_CONSTANT: {
      // Before allocation every number is a bank index, two to a row, and the bank answers.
      // The program the encoder receives also holds the fixed numbers of the late fix-ups,
      // which are final encoder fields with their own values; every other number still
      // reads its row.
      const std::uint32_t number = argument.registerNumber;
      if ((run.state->flags2 & STATE2_ALLOCATED) == 0) {
        word = getHardwareConstantValue(run.state, number);
        return true;
      }
      switch (number) {
        case HARDWARE_CONSTANT_ZERO: word = 0; return true;
        case HARDWARE_CONSTANT_ONE: word = floatWord(1.0f); return true;
        case HARDWARE_CONSTANT_HALF_ONES: word = 0x3C003C00u; return true;
        default: break;
      }
      if (number / 2 >= HARDWARE_CONSTANT_PAIR_ROWS || HARDWARE_CONSTANT_PAIR_BANK[number / 2].reserved != 0)
        return fail(run, inst, "the hardware constant " + std::to_string(number) + " after allocation");
      word = HARDWARE_CONSTANT_PAIR_BANK[number / 2].values[number & 1];
      return true;
    }
    case REG_NONE:
    case REG_NO_CHANNELS:
    case REG_IMMEDIATE_VECTOR:
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE:
      return fail(run, inst, "a read of " + dumpArgument(argument));
    default: {
      auto found = run.registers.find(registerKey(run, argument));
      if (found != run.registers.end()) {
        word = found->second;
        return true;
      }
      if (!run.fillsUnwritten) return fail(run, inst, "a read of the unwritten " + dumpArgument(argument));
      if (run.unwrittenRead.empty())
        run.unwrittenRead = dumpArgument(argument) + " in \"" + dumpInstruction(inst) + "\"";
      word = run.unwrittenFill;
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
      run.registers[registerKey(run, argument)] = word;
      run.formats[registerKey(run, argument)] = argument.dataFormat;
      return true;
  }
}

// The word a register holds; for one not yet written, the run's fill, or zero.
std::uint32_t heldWord(const MachineRun& run, const HwArgument& argument) {
  auto found = run.registers.find(registerKey(run, argument));
  if (found != run.registers.end()) return found->second;
  return run.fillsUnwritten ? run.unwrittenFill : 0;
}

// The bits of the bytes that a write mask names (bit c for byte c).
std::uint32_t maskedBytes(std::uint32_t mask) {
  std::uint32_t bytes = 0;
  for (std::uint32_t i = 0; i < 4; ++i)
    if ((mask >> i) & 1) bytes |= 0xFFu << (8 * i);
  return bytes;
}

// `word` written to destination 0 in the bytes of its write mask; the others keep what the
// register held.
bool writeMaskedWord(MachineRun& run, const HwInstruction* inst, std::uint32_t word) {
  const HwArgument& destination = inst->destinations[0];
  const std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[0] & 0xF : 0xF;
  if (mask != 0xF) {
    const std::uint32_t bytes = maskedBytes(mask);
    word = (word & bytes) | (heldWord(run, destination) & ~bytes);
  }
  return writeArgument(run, inst, destination, word);
}

// Predicate registers keep their own numbers through the late fix-ups.
bool readPredicate(MachineRun& run, const HwInstruction* inst, std::uint32_t number, bool& value) {
  auto found = run.registers.find({REG_PREDICATE, number});
  if (found == run.registers.end()) return fail(run, inst, "a read of the unwritten " + numbered("p", number));
  value = found->second != 0;
  return true;
}

void writePredicate(MachineRun& run, std::uint32_t number, bool value) {
  run.registers[{REG_PREDICATE, number}] = value ? 1 : 0;
  run.formats[{REG_PREDICATE, number}] = FORMAT_WORD;
}

// Which channels the instruction's predicates let through (bit c for channel c): all or
// none for a whole-instruction predicate, one predicate register per channel otherwise.
bool enabledChannels(MachineRun& run, const HwInstruction* inst, std::uint32_t& enabled) {
  enabled = 0xF;
  if (inst->predicateCount == 0 || inst->predicates == nullptr) return true;
  const bool negated = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  const bool perChannel = (inst->flags & INST_PREDICATE_PER_CHANNEL) != 0;
  if (!perChannel) {
    const HwArgument* predicate = inst->predicates[0];
    if (predicate == nullptr || predicate->registerType == REG_NONE) return true;
    if (predicate->registerType != REG_PREDICATE) return fail(run, inst, "a predicate of another bank");
    bool value;
    if (!readPredicate(run, inst, predicate->registerNumber, value)) return false;
    enabled = value != negated ? 0xF : 0;
    return true;
  }
  enabled = 0;
  for (std::uint32_t c = 0; c < inst->predicateCount && c < 4; ++c) {
    const HwArgument* predicate = inst->predicates[c];
    if (predicate == nullptr || predicate->registerType != REG_PREDICATE)
      return fail(run, inst, "a channel without its predicate");
    bool value;
    if (!readPredicate(run, inst, predicate->registerNumber, value)) return false;
    if (value != negated) enabled |= 1u << c;
  }
  return true;
}

// Channel c (0-3) of vector source k, after its swizzle and modifiers.
// The compiler places only the records of the channels that live results read (a source's
// read channels come from the write and live masks of its destinations), while the
// hardware computes every written channel from the register that the group's first record
// implies for it. So a `dead` channel (written, but no one reads it afterwards) may reach a
// record that was never placed: what it reads there is arbitrary, and a run that fills the
// unwritten registers reads its fill, so that a result that depends on it changes with the
// fill. On a live channel such a read is not covered, except in the tests into a mask
// (vectorTestByteMask, vectorTestMask), whose `dead` covers their live channels too.
bool readVectorChannel(MachineRun& run, const HwInstruction* inst, std::uint32_t k,
                       std::uint32_t c, double& value, bool dead = false) {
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
    if (dead && run.fillsUnwritten && inst->sources[record].registerType == REG_IMMEDIATE_VECTOR) {
      if (run.unwrittenRead.empty())
        run.unwrittenRead = "record " + std::to_string(record) +
                            (inst->opcode == HwOpcode::VECTOR_TEST_BYTE_MASK ? " read by a byte-mask channel in \""
                             : inst->opcode == HwOpcode::VECTOR_TEST_MASK    ? " read by a test-mask channel in \""
                                                                              : " read by a dead channel in \"") +
                            dumpInstruction(inst) + "\"";
      word = run.unwrittenFill;
    } else if (!readArgument(run, inst, inst->sources[record], word)) {
      return false;
    }
    value = readSourceWord(word, format, selector % perRegister);
  }
  if (params[VP_ABSOLUTE + 2 * k] != 0) value = std::fabs(value);
  if (params[VP_NEGATE + 2 * k] != 0) value = -value;
  return true;
}

// Writes the result channels in `enabled` through the destinations: a word register holds
// one channel, a half register two, in channel order; a register whose write mask is 0, and
// a channel its predicate holds back, keep their values.
// Only the destinations from `first` on, `count` of them, take part (all by default).
bool writeVectorResult(MachineRun& run, const HwInstruction* inst, const double (&result)[4],
                       std::uint32_t enabled = 0xF, std::uint32_t first = 0, std::uint32_t count = ~0u) {
  if (vectorParams(run.state, inst)[VP_CHANNEL_OFFSET] != 0) return fail(run, inst, "a destination channel offset");
  std::uint32_t channel = 0;
  const std::uint32_t end = count < inst->destinationCount - first ? first + count : inst->destinationCount;
  for (std::uint32_t d = first; d < end; ++d) {
    const HwArgument& destination = inst->destinations[d];
    std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[d] : 0xF;
    if (destination.dataFormat == FORMAT_HALF) {
      if (channel + 1 >= 4) return fail(run, inst, "more destination channels than four");
      if (((enabled >> channel) & 1) == 0) mask &= ~0x3u;
      if (((enabled >> (channel + 1)) & 1) == 0) mask &= ~0xCu;
      std::uint32_t word = mask != 0xF ? heldWord(run, destination) : 0;
      if ((mask & 0x3) != 0)
        word = (word & 0xFFFF0000u) | runtimeHalfBits(result[channel]);
      if ((mask & 0xC) != 0)
        word = (word & 0xFFFFu) |
               (std::uint32_t{runtimeHalfBits(result[channel + 1])} << 16);
      if ((mask & 0xF) != 0 && !writeArgument(run, inst, destination, word)) return false;
      channel += 2;
    } else if (destination.dataFormat == FORMAT_WORD) {
      if (channel >= 4) return fail(run, inst, "more destination channels than four");
      if (mask != 0 && ((enabled >> channel) & 1) != 0 &&
          !writeArgument(run, inst, destination, floatWord(static_cast<float>(result[channel]))))
        return false;
      channel += 1;
    } else {
      return fail(run, inst, "destination format " + std::to_string(destination.dataFormat));
    }
  }
  return true;
}

// The result channels the destinations write (bit c for channel c), as writeVectorResult
// assigns them: only those are computed, since the sources of an instruction that writes
// one register pair need not carry the other pair's channels.
std::uint32_t writtenChannels(const HwInstruction* inst, std::uint32_t first = 0, std::uint32_t count = ~0u) {
  std::uint32_t channels = 0;
  std::uint32_t channel = 0;
  const std::uint32_t end = count < inst->destinationCount - first ? first + count : inst->destinationCount;
  for (std::uint32_t d = first; d < end && channel < 4; ++d) {
    const std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[d] : 0xF;
    if (inst->destinations[d].dataFormat == FORMAT_HALF) {
      if ((mask & 0x3) != 0) channels |= 1u << channel;
      if ((mask & 0xC) != 0 && channel + 1 < 4) channels |= 2u << channel;
      channel += 2;
    } else {
      if (mask != 0) channels |= 1u << channel;
      channel += 1;
    }
  }
  return channels;
}

// The result channels that the destinations write but no one reads afterwards (bit c for
// channel c, laid out as writtenChannels lays them): their bytes are outside the live mask.
std::uint32_t deadChannels(const HwInstruction* inst) {
  if (inst->liveMasks == nullptr) return 0;
  std::uint32_t channels = 0;
  std::uint32_t channel = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount && channel < 4; ++d) {
    const std::uint32_t live = inst->liveMasks[d];
    if (inst->destinations[d].dataFormat == FORMAT_HALF) {
      if ((live & 0x3) == 0) channels |= 1u << channel;
      if ((live & 0xC) == 0 && channel + 1 < 4) channels |= 2u << channel;
      channel += 2;
    } else {
      if ((live & 0xF) == 0) channels |= 1u << channel;
      channel += 1;
    }
  }
  return channels & writtenChannels(inst);
}

// The value of an operation channel by channel, or of a dot product in every channel: the
// arithmetic that the vector operations and the tests that wrap them share.
struct VectorArithmetic {
  std::uint32_t opcode;
  std::uint32_t sources;
  double (*channel)(const double*);  // null for a dot product
  std::uint32_t dotChannels;
};

double opMove(const double* s) { return s[0]; }
double opAdd(const double* s) { return static_cast<float>(s[0] + s[1]); }
double opMultiply(const double* s) { return static_cast<float>(s[0] * s[1]); }
double opMultiplyAdd(const double* s) { return static_cast<float>(s[0] * s[1] + s[2]); }
double opMinimum(const double* s) { return runtimeMinimum(s[0], s[1]); }
double opMaximum(const double* s) { return runtimeMaximum(s[0], s[1]); }
// The fraction opcode takes the integer part of its second source from its first: with
// the same source twice it is the fraction, with 0 and |x| the negated whole part that
// the truncation expansion builds on.
double opFraction(const double* s) { return static_cast<float>(s[0] - std::floor(s[1])); }

// The two-source gradients take source 0 of the quad's neighbour along the axis less source
// 1 of its first pixel (see gradientOperation). A run without a quad stands for every member
// of its quad, so the neighbour reads the same registers.
double opGradient(const double* s) { return static_cast<float>(s[0] - s[1]); }

const VectorArithmetic VECTOR_ARITHMETIC[] = {
    {HwOpcode::VECTOR_MOVE, 1, &opMove, 0},
    {HwOpcode::OPCODE_172_UNNAMED, 1, &opMove, 0},
    {HwOpcode::OPCODE_200_UNNAMED, 1, &opMove, 0},
    {HwOpcode::VECTOR_ADD, 2, &opAdd, 0},
    {HwOpcode::VECTOR_ADD_NARROW, 2, &opAdd, 0},
    {HwOpcode::VECTOR_MULTIPLY, 2, &opMultiply, 0},
    {HwOpcode::VECTOR_MULTIPLY_NARROW, 2, &opMultiply, 0},
    {HwOpcode::VECTOR_MULTIPLY_ADD, 3, &opMultiplyAdd, 0},
    {HwOpcode::VECTOR_MULTIPLY_ADD_NARROW, 3, &opMultiplyAdd, 0},
    {HwOpcode::VECTOR_MINIMUM, 2, &opMinimum, 0},
    {HwOpcode::VECTOR_MAXIMUM, 2, &opMaximum, 0},
    {HwOpcode::VECTOR_FRACTION, 2, &opFraction, 0},
    {HwOpcode::OPCODE_161_UNNAMED, 2, &opGradient, 0},
    {HwOpcode::OPCODE_162_UNNAMED, 2, &opGradient, 0},
    {HwOpcode::VECTOR_DOT_PRODUCT, 2, nullptr, 4},
    {HwOpcode::VECTOR_DOT_PRODUCT_3, 2, nullptr, 3},
    {HwOpcode::VECTOR_DOT_PRODUCT_2, 2, nullptr, 2},
    {HwOpcode::VECTOR_DOT_PRODUCT_NARROW, 2, nullptr, 4},
    {HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW, 2, nullptr, 3},
};

const VectorArithmetic* findVectorArithmetic(std::uint32_t opcode) {
  for (const VectorArithmetic& row : VECTOR_ARITHMETIC)
    if (row.opcode == opcode) return &row;
  return nullptr;
}

// Whether term c of a dot product is 0 whatever source k holds there: the other source
// selects the constant 0, and source k reads a 16-bit value from a record that was never
// placed. The hardware's 16-bit format has no infinity or NaN, so the product is 0 for every
// value of the register that the group implies, and the compiler need not place its record.
// A 32-bit value may be an infinity or a NaN, whose product with 0 is a NaN: that read stays.
bool zeroTimesUnplacedHalf(const MachineRun& run, const HwInstruction* inst, std::uint32_t k, std::uint32_t c) {
  const std::uint32_t* params = vectorParams(run.state, inst);
  const SwizzleSelector selector = swizzleSelector(params[VP_SWIZZLE + k], c);
  const SwizzleSelector other = swizzleSelector(params[VP_SWIZZLE + (1 - k)], c);
  if (isConstantSelector(selector) || !isConstantSelector(other) || SWIZZLE_SELECTOR_TABLE[other].singleBits != 0)
    return false;
  if (params[VP_FORMAT + k] != VECTOR_FORMAT_F16 || isUpperPairSource(run.state, inst, k)) return false;
  const std::uint32_t record = VECTOR_SOURCE_ARGUMENTS * k + 1 + selector / 2;
  return record < inst->sourceCount && inst->sources[record].registerType == REG_IMMEDIATE_VECTOR;
}

// The result channels `channels` of `arithmetic` over the instruction's source groups (the
// others are 0); those in `dead` no one reads afterwards (readVectorChannel).
bool computeVector(MachineRun& run, const HwInstruction* inst, const VectorArithmetic& arithmetic,
                   std::uint32_t channels, double (&result)[4], std::uint32_t dead = 0) {
  for (double& r : result) r = 0;
  if (inst->sourceCount < arithmetic.sources * VECTOR_SOURCE_ARGUMENTS)
    return fail(run, inst, "an unexpected source count");
  if (arithmetic.channel == nullptr) {
    double sum = 0;
    for (std::uint32_t c = 0; c < arithmetic.dotChannels; ++c) {
      if (zeroTimesUnplacedHalf(run, inst, 0, c) || zeroTimesUnplacedHalf(run, inst, 1, c)) continue;
      double a, b;
      if (!readVectorChannel(run, inst, 0, c, a) || !readVectorChannel(run, inst, 1, c, b)) return false;
      sum += a * b;
    }
    for (double& r : result) r = static_cast<float>(sum);
    return true;
  }
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((channels >> c) & 1) == 0) continue;
    double operands[3] = {};
    for (std::uint32_t k = 0; k < arithmetic.sources; ++k)
      if (!readVectorChannel(run, inst, k, c, operands[k], ((dead >> c) & 1) != 0)) return false;
    result[c] = arithmetic.channel(operands);
  }
  return true;
}

bool vectorOperation(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const VectorArithmetic* arithmetic = findVectorArithmetic(inst->opcode);
  double result[4];
  return arithmetic != nullptr &&
         computeVector(run, inst, *arithmetic, writtenChannels(inst) & enabled, result, deadChannels(inst)) &&
         writeVectorResult(run, inst, result, enabled);
}

// The vector moves (171, 172). The hardware's 16-bit format has no NaN or infinity (exponent
// 31 is an ordinary exponent), so a move within that format that changes neither sign nor
// magnitude carries its lanes bit for bit, where the IEEE round trip of the other operations
// would quiet a lane that reads as a NaN: the codes of a packed pair, which the self-move that
// makes a pair whole passes through as halves, come out as they went in.
bool vectorMove(MachineRun& run, const HwInstruction* inst) {
  const std::uint32_t* params = vectorParams(run.state, inst);
  bool exact = params[VP_FORMAT] == VECTOR_FORMAT_F16 && params[VP_NEGATE] == 0 && params[VP_ABSOLUTE] == 0 &&
               !isUpperPairSource(run.state, inst, 0) && inst->sourceCount >= VECTOR_SOURCE_ARGUMENTS;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    exact = exact && inst->destinations[d].dataFormat == FORMAT_HALF;
  if (!exact) return vectorOperation(run, inst);
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  // The lanes of the source registers, read before the move writes (it may move a pair onto
  // itself); a constant selector and a record never placed keep the operation's value.
  const std::uint32_t channels = writtenChannels(inst) & enabled;
  std::uint32_t carried = 0;
  std::uint16_t lanes[4] = {};
  for (std::uint32_t c = 0; c < 4; ++c) {
    const SwizzleSelector selector = swizzleSelector(params[VP_SWIZZLE], c);
    if (((channels >> c) & 1) == 0 || isConstantSelector(selector)) continue;
    const std::uint32_t record = 1 + selector / 2;
    if (record >= inst->sourceCount || inst->sources[record].registerType == REG_IMMEDIATE_VECTOR) continue;
    std::uint32_t word;
    if (!readArgument(run, inst, inst->sources[record], word)) return false;
    lanes[c] = static_cast<std::uint16_t>(selector % 2 != 0 ? word >> 16 : word & 0xFFFF);
    carried |= 1u << c;
  }
  if (!vectorOperation(run, inst)) return false;
  std::uint32_t channel = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount && channel < 4; ++d, channel += 2) {
    const HwArgument& destination = inst->destinations[d];
    std::uint32_t word = heldWord(run, destination);
    const std::uint32_t before = word;
    if ((carried >> channel) & 1) word = (word & 0xFFFF0000u) | lanes[channel];
    if (channel + 1 < 4 && ((carried >> (channel + 1)) & 1))
      word = (word & 0xFFFFu) | std::uint32_t{lanes[channel + 1]} << 16;
    if (word != before && !writeArgument(run, inst, destination, word)) return false;
  }
  return true;
}

// The two-source gradients (161 along x, 162 along y) in the run's quad: each written
// channel is source 0 as the neighbour along the axis read it less source 1 as the quad's
// first pixel read it, at the same execution of the instruction (0 in the quad's first
// round).
bool gradientOperation(MachineRun& run, const HwInstruction* inst) {
  if (run.quad == nullptr) return vectorOperation(run, inst);
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t channels = writtenChannels(inst) & enabled;
  const std::uint32_t dead = deadChannels(inst);
  if (inst->sourceCount < 2 * VECTOR_SOURCE_ARGUMENTS) return fail(run, inst, "an unexpected source count");
  std::vector<double> values(8, 0.0);
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((channels >> c) & 1) != 0 && (!readVectorChannel(run, inst, 0, c, values[c], ((dead >> c) & 1) != 0) ||
                                       !readVectorChannel(run, inst, 1, c, values[4 + c], ((dead >> c) & 1) != 0)))
      return false;
  const std::vector<double>* previous[QUAD_PIXELS];
  if (!run.quad->take(inst, values, previous)) noteQuadDiverged(run, inst);
  const std::uint32_t axis = inst->opcode == HwOpcode::OPCODE_162_UNNAMED ? 2 : 1;
  double result[4] = {0, 0, 0, 0};
  for (std::uint32_t c = 0; c < 4 && previous[0] != nullptr; ++c)
    if (((channels >> c) & 1) != 0) result[c] = static_cast<float>((*previous[axis])[c] - (*previous[0])[4 + c]);
  return writeVectorResult(run, inst, result, enabled);
}

// The pack between the two pair formats (16-bit and 32-bit floats): each written channel
// keeps its place and converts the source channel its selector names. A 32-bit source in
// a block-local register holds all four channels; elsewhere it is one register pair whose
// second operand is the immediate 0, so that only x and y reach it.
bool pairFormatPack(MachineRun& run, const HwInstruction* inst) {
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_FORMAT] == VECTOR_FORMAT_F32 && inst->sourceCount > 1 &&
      inst->sources[1].registerType != REG_BLOCK_LOCAL)
    for (std::uint32_t c = 0; c < 4; ++c) {
      const SwizzleSelector selector = swizzleSelector(params[VP_SWIZZLE], c);
      if (((writtenChannels(inst) >> c) & 1) != 0 && !isConstantSelector(selector) && selector > 1)
        return fail(run, inst, "a pack reading z or w of a 32-bit source");
    }
  return vectorOperation(run, inst);
}

// The swizzled move of byte lanes: with data format 3 (the whole value in one register) its
// four channels are the bytes of its one source register, x the lowest, and channel c of
// the result is the source byte that selector c of the swizzle (parameter word 0) names.
// Channels outside the write mask keep the register's bytes. Opcode 216, the conversion of
// byte format 10 into itself, moves its bytes the same way.
bool swizzledByteMove(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (inst->destinationCount != 1 || inst->sourceCount < 1) return fail(run, inst, "an unexpected operand count");
  const HwArgument& destination = inst->destinations[0];
  const std::uint32_t byteFormat = inst->opcode == HwOpcode::OPCODE_216_UNNAMED ? 10u : static_cast<std::uint32_t>(FORMAT_WHOLE);
  if (params[VP_FORMAT] != byteFormat || destination.dataFormat != byteFormat)
    return fail(run, inst, "byte lanes of format " + std::to_string(params[VP_FORMAT]));
  if (params[VP_ABSOLUTE] != 0 || params[VP_NEGATE] != 0) return fail(run, inst, "a source modifier");
  const std::uint32_t mask = (inst->writeMasks != nullptr ? inst->writeMasks[0] : 0xF) & enabled & 0xF;
  if (mask == 0) return true;
  std::uint32_t source;
  if (!readArgument(run, inst, inst->sources[0], source)) return false;
  std::uint32_t word = mask != 0xF ? heldWord(run, destination) : 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((mask >> c) & 1) == 0) continue;
    const SwizzleSelector selector = swizzleSelector(params[VP_SWIZZLE], c);
    if (isConstantSelector(selector)) return fail(run, inst, "a constant byte selector");
    const std::uint32_t byte = (source >> (8 * selector)) & 0xFF;
    word = (word & ~(0xFFu << (8 * c))) | byte << (8 * c);
  }
  return writeArgument(run, inst, destination, word);
}

// The conversions of floats to 16-bit integers (203 signed, 204 unsigned): lanes 0 and 1 of
// the result are the low and high halves of the destination word, written where the write
// mask names bytes 0-1 and 2-3, from channels 0 and 1 of the vector source. A value is cut
// toward zero, as the IR's conversion is, and held to the 16-bit range; NaN gives 0.
bool floatToInteger16(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->destinationCount != 1) return fail(run, inst, "an unexpected operand count");
  const HwArgument& destination = inst->destinations[0];
  if (destination.dataFormat != FORMAT_WORD && destination.dataFormat != FORMAT_HALF)
    return fail(run, inst, "a conversion into format " + std::to_string(destination.dataFormat));
  if (vectorParams(run.state, inst)[VP_CHANNEL_OFFSET] != 0) return fail(run, inst, "a destination channel offset");
  const std::uint32_t mask = (inst->writeMasks != nullptr ? inst->writeMasks[0] : 0xF) & 0xF;
  const bool isSigned = inst->opcode == HwOpcode::OPCODE_203_UNNAMED;
  std::uint32_t word = mask != 0xF ? heldWord(run, destination) : 0;
  bool written = false;
  for (std::uint32_t lane = 0; lane < 2; ++lane) {
    const std::uint32_t bytes = 3u << (2 * lane);
    if ((mask & bytes) == 0 || ((enabled >> lane) & 1) == 0) continue;
    if ((mask & bytes) != bytes) return fail(run, inst, "a write of one byte of a 16-bit lane");
    double value;
    if (!readVectorChannel(run, inst, 0, lane, value)) return false;
    const double low = isSigned ? -32768.0 : 0.0, high = isSigned ? 32767.0 : 65535.0;
    const double cut = std::isnan(value) ? 0.0 : std::trunc(value);
    const auto integer = static_cast<std::int32_t>(cut < low ? low : cut > high ? high : cut);
    word = (word & ~(0xFFFFu << (16 * lane))) | (static_cast<std::uint32_t>(integer) & 0xFFFF) << (16 * lane);
    written = true;
  }
  return !written || writeArgument(run, inst, destination, word);
}

// The move of 16-bit lanes (207, and 208, the conversion of the signed 16-bit format into
// itself, which leaves the bits as they are), the join of two halves: lane c of the destination (the
// low half for c = 0, the high one for c = 1) is written where the write mask names its two
// bytes (bits 0-1, 2-3), from the half of the source register that selector c of the
// swizzle names (x the low half, y the high one: the half selects 0 and 2 become the
// replicated swizzles xxxx and yyyy); the other half keeps what the register held (the
// preserved source).
bool halfLaneMove(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->destinationCount != 1 || inst->sourceCount < 1) return fail(run, inst, "an unexpected operand count");
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_ABSOLUTE] != 0 || params[VP_NEGATE] != 0) return fail(run, inst, "a source modifier");
  if (params[VP_CHANNEL_OFFSET] != 0) return fail(run, inst, "a destination channel offset");
  if (enabled != 0xF && enabled != 0) return fail(run, inst, "a lane move predicated per channel");
  const std::uint32_t mask = (inst->writeMasks != nullptr ? inst->writeMasks[0] : 0xF) & 0xF;
  if (enabled == 0 || mask == 0) return true;
  const HwArgument& destination = inst->destinations[0];
  std::uint32_t source;
  if (!readArgument(run, inst, inst->sources[0], source)) return false;
  std::uint32_t word = mask != 0xF ? heldWord(run, destination) : 0;
  for (std::uint32_t h = 0; h < 2; ++h) {
    const std::uint32_t bytes = (mask >> (2 * h)) & 3;
    if (bytes == 0) continue;
    if (bytes != 3) return fail(run, inst, "a write of one byte of a 16-bit lane");
    const SwizzleSelector selector = swizzleSelector(params[VP_SWIZZLE], h);
    if (selector > 1) return fail(run, inst, "a 16-bit lane from selector " + std::to_string(selector));
    const std::uint32_t lane = (source >> (16 * selector)) & 0xFFFF;
    word = (word & ~(0xFFFFu << (16 * h))) | lane << (16 * h);
  }
  return writeArgument(run, inst, destination, word);
}

// The conversions of small integers to floats: bytes (194 unsigned, 195 signed) and 16-bit
// integers (196 unsigned, 197 signed). The one source register holds four bytes or two
// halves, lowest first, and selector c of the swizzle picks the one that result channel c
// converts; the result goes out like any vector result. With the normalise word (45) set
// the integer is scaled by the single-precision reciprocal of the largest value of its type,
// as the IR's scaled conversions are (so the signed -128 gives a little below -1).
bool integerToFloat(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 1 || inst->destinationCount == 0) return fail(run, inst, "an unexpected operand count");
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_ABSOLUTE] != 0 || params[VP_NEGATE] != 0) return fail(run, inst, "a source modifier");
  std::uint32_t source;
  if (!readArgument(run, inst, inst->sources[0], source)) return false;
  const std::uint32_t opcode = inst->opcode;
  const bool bytes = opcode == HwOpcode::OPCODE_194_UNNAMED || opcode == HwOpcode::OPCODE_195_UNNAMED;
  const bool isSigned = opcode == HwOpcode::OPCODE_195_UNNAMED || opcode == HwOpcode::OPCODE_197_UNNAMED;
  const std::uint32_t bits = bytes ? 8 : 16;
  const double largest = static_cast<double>((1u << (isSigned ? bits - 1 : bits)) - 1);
  const double factor = params[VP_RESULT_CHANNELS] != 0 ? static_cast<float>(1.0 / largest) : 1.0;
  const std::uint32_t channels = writtenChannels(inst) & enabled;
  double result[4] = {};
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((channels >> c) & 1) == 0) continue;
    const SwizzleSelector selector = swizzleSelector(params[VP_SWIZZLE], c);
    if (isConstantSelector(selector) || selector >= 32 / bits)
      return fail(run, inst, "an integer picked by selector " + std::to_string(selector));
    const std::uint32_t field = (source >> (bits * selector)) & ((1u << bits) - 1);
    const std::int32_t integer =
        isSigned && (field >> (bits - 1)) != 0 ? static_cast<std::int32_t>(field) - (1 << bits)
                                                : static_cast<std::int32_t>(field);
    result[c] = integer * factor;
  }
  return writeVectorResult(run, inst, result, enabled);
}

// The one-source functions read one channel of their source, the one bits 9-11 of the
// swizzle word name (which the encoder turns into the operand's channel select).
template <double (*FUNCTION)(double)>
bool vectorFunction(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  double value;
  if (!readVectorChannel(run, inst, 0, 3, value)) return false;
  const double one = static_cast<float>(FUNCTION(value));
  const double result[4] = {one, one, one, one};
  return writeVectorResult(run, inst, result, enabled);
}

double functionReciprocal(double x) { return 1.0 / x; }
double functionReciprocalSquareRoot(double x) { return 1.0 / std::sqrt(x); }
double functionLog2(double x) { return std::log2(x); }
double functionExp2(double x) { return std::exp2(x); }

// The test codes of the tests and selects: how a value compares with zero.
bool passesTest(std::uint32_t code, double value, bool& passes) {
  switch (code) {
    case 1: passes = true; return true;
    case 2: passes = value > 0; return true;
    case 3: passes = value >= 0; return true;
    case 4: passes = value == 0; return true;
    case 5: passes = value < 0; return true;
    case 6: passes = value <= 0; return true;
    case 7: passes = value != 0; return true;
    case 8: passes = !std::signbit(value); return true;
    case 9: passes = std::signbit(value); return true;
    default: return false;
  }
}

// The selects' sources 1 and 2 are encoded with one swizzle, word 1's: a word 2 that
// selects other channels at a channel written describes a program the binary does not hold,
// a fault of the program.
bool selectSwizzlesAgree(MachineRun& run, const HwInstruction* inst, std::uint32_t channels) {
  const std::uint32_t* params = vectorParams(run.state, inst);
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((channels >> c) & 1) != 0 &&
        swizzleSelector(params[VP_SWIZZLE + 1], c) != swizzleSelector(params[VP_SWIZZLE + 2], c)) {
      run.faulted = true;
      return fail(run, inst, "sources 1 and 2 read through different swizzles");
    }
  return true;
}

// Channel by channel: source 1 where source 0 passes the test of word 23, else source 2.
bool vectorSelect(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 3 * VECTOR_SOURCE_ARGUMENTS) return fail(run, inst, "an unexpected source count");
  const std::uint32_t code = vectorParams(run.state, inst)[VP_SELECT_MODE];
  double result[4] = {};
  const std::uint32_t channels = writtenChannels(inst) & enabled;
  const std::uint32_t dead = deadChannels(inst);
  if (!selectSwizzlesAgree(run, inst, channels)) return false;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((channels >> c) & 1) == 0) continue;
    double condition, value;
    bool passes;
    if (!readVectorChannel(run, inst, 0, c, condition, ((dead >> c) & 1) != 0)) return false;
    if (!passesTest(code, condition, passes)) return fail(run, inst, "select mode " + std::to_string(code));
    if (!readVectorChannel(run, inst, passes ? 1 : 2, c, value, ((dead >> c) & 1) != 0)) return false;
    result[c] = value;
  }
  return writeVectorResult(run, inst, result, enabled);
}

// A vector test: the wrapped operation (word 19) tested against zero by the code of word
// 20. The replicated form (word 22 = 1) gives one predicate from the first channel, the
// per-channel form (word 22 = 2) one predicate per channel.
bool vectorTest(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  if (enabled != 0xF) return fail(run, inst, "a test predicated per channel");
  const std::uint32_t* params = vectorParams(run.state, inst);
  const VectorArithmetic* arithmetic = findVectorArithmetic(params[VP_INNER_OPCODE]);
  if (arithmetic == nullptr) return fail(run, inst, "the wrapped opcode " + std::to_string(params[VP_INNER_OPCODE]));
  if (inst->destinationCount != 4) return fail(run, inst, "a test with a register result");
  const std::uint32_t form = params[VP_FORM];
  if (form != 1 && form != 2) return fail(run, inst, "test form " + std::to_string(form));
  double result[4];
  if (!computeVector(run, inst, *arithmetic, form == 1 ? 1u : 0xFu, result)) return false;
  for (std::uint32_t d = 0; d < (form == 1 ? 1u : 4u); ++d) {
    const HwArgument& destination = inst->destinations[d];
    if (destination.registerType == REG_NONE) continue;
    if (destination.registerType != REG_PREDICATE) return fail(run, inst, "a test result outside the predicates");
    bool passes;
    if (!passesTest(params[VP_COMPARISON], result[d], passes))
      return fail(run, inst, "test code " + std::to_string(params[VP_COMPARISON]));
    writePredicate(run, destination.registerNumber, passes);
  }
  return true;
}

// A vector test into a register mask: the wrapped operation (word 19) tested channel by
// channel by the code of word 20, each written channel 1.0 where the test passes and 0.0
// where it fails, in the destination's format, so that a dot product of the mask with
// weights sums the weights of the passing channels (the percentage-closer read) and a
// select on "not zero" picks as the select on the test itself would. Word 21 is the result
// kind: kind 5 is that mask; the others are not modelled.
// A written channel may read a record that was never placed even when the masks call it
// live: a one-channel test into a half register writes both halves, and a move of the whole
// register counts both as read. As with the byte-mask test, such a channel reads the run's
// fill, and the second fill proves that the result does not depend on it.
bool vectorTestMask(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_MODE] != 5) return fail(run, inst, "test result kind " + std::to_string(params[VP_MODE]));
  const VectorArithmetic* arithmetic = findVectorArithmetic(params[VP_INNER_OPCODE]);
  if (arithmetic == nullptr) return fail(run, inst, "the wrapped opcode " + std::to_string(params[VP_INNER_OPCODE]));
  const std::uint32_t channels = writtenChannels(inst) & enabled;
  double result[4];
  if (!computeVector(run, inst, *arithmetic, channels, result, channels)) return false;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((channels >> c) & 1) == 0) continue;
    bool passes;
    if (!passesTest(params[VP_COMPARISON], result[c], passes))
      return fail(run, inst, "test code " + std::to_string(params[VP_COMPARISON]));
    result[c] = passes ? 1.0 : 0.0;
  }
  return writeVectorResult(run, inst, result, enabled);
}

// The byte-mask test (result kind 1 in word 21): the wrapped operation (word 19) tested
// channel by channel by the code of word 20 into the first register of its pair, byte c all
// ones where channel c passes and zero where it fails. Only the live channels are computed
// (a dead one may read sources that hold nothing), the others are zero; the second register
// of the pair is never read and is not written.
// A live byte may still come from a record that was never placed: a one-channel test whose
// predicate is held in a register keeps only that channel's records, but its readers (an AND
// or OR with the held mask, then a shift of the channel's bit into the sign) read the whole
// word, so the liveness counts every byte. The hardware tests whatever the registers after
// the first record hold there, so such a byte is arbitrary: the run reads its fill, and the
// second fill proves that the result does not depend on it.
bool vectorTestByteMask(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_MODE] != 1) return fail(run, inst, "test result kind " + std::to_string(params[VP_MODE]));
  const VectorArithmetic* arithmetic = findVectorArithmetic(params[VP_INNER_OPCODE]);
  if (arithmetic == nullptr) return fail(run, inst, "the wrapped opcode " + std::to_string(params[VP_INNER_OPCODE]));
  if (inst->destinationCount != 2) return fail(run, inst, "a byte-mask test without its register pair");
  const HwArgument& destination = inst->destinations[0];
  const std::uint32_t written = (inst->writeMasks != nullptr ? inst->writeMasks[0] : 0xF) & enabled & 0xF;
  const std::uint32_t live = inst->liveMasks != nullptr ? inst->liveMasks[0] : 0xF;
  if (written == 0) return true;
  std::uint32_t word = written != 0xF ? heldWord(run, destination) : 0;
  double result[4];
  if (!computeVector(run, inst, *arithmetic, written & live, result, written & live)) return false;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((written >> c) & 1) == 0) continue;
    bool passes = false;
    if (((live >> c) & 1) != 0 && !passesTest(params[VP_COMPARISON], result[c], passes))
      return fail(run, inst, "test code " + std::to_string(params[VP_COMPARISON]));
    word = (word & ~(0xFFu << (8 * c))) | (passes ? 0xFFu << (8 * c) : 0);
  }
  return writeArgument(run, inst, destination, word);
}

// The mask select: channel by channel, source 1 where byte c of the byte mask that argument
// 1 names (the first record of source 0) passes the test of word 23, read as 1.0 when all
// ones and 0 when zero (the numbers of the test it stands for), else source 2.
bool vectorMaskSelect(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 3 * VECTOR_SOURCE_ARGUMENTS) return fail(run, inst, "an unexpected source count");
  const std::uint32_t code = vectorParams(run.state, inst)[VP_SELECT_MODE];
  const std::uint32_t channels = writtenChannels(inst) & enabled;
  double result[4] = {};
  if (!selectSwizzlesAgree(run, inst, channels)) return false;
  if (channels != 0) {
    std::uint32_t mask;
    if (!readArgument(run, inst, inst->sources[1], mask)) return false;
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (((channels >> c) & 1) == 0) continue;
      const std::uint32_t byte = (mask >> (8 * c)) & 0xFF;
      if (byte != 0 && byte != 0xFF) return fail(run, inst, "mask byte " + std::to_string(byte));
      bool passes;
      if (!passesTest(code, byte != 0 ? 1.0 : 0.0, passes)) return fail(run, inst, "select mode " + std::to_string(code));
      if (!readVectorChannel(run, inst, passes ? 1 : 2, c, result[c], ((deadChannels(inst) >> c) & 1) != 0))
        return false;
    }
  }
  return writeVectorResult(run, inst, result, enabled);
}

std::uint32_t wordAnd(std::uint32_t a, std::uint32_t b);
std::uint32_t wordOr(std::uint32_t a, std::uint32_t b);
std::uint32_t wordXor(std::uint32_t a, std::uint32_t b);
std::uint32_t wordShiftLeft(std::uint32_t a, std::uint32_t b);

// The scalar test: the operation of word 0 tested by the code of word 3 into a predicate.
// The pair form takes its operands as register pairs, sources 0 and 2; a 32-bit operand
// leaves the second register of its pair empty. Word 4 names the channel the float
// operations compare (0-3 one channel; the forms over several channels are not modelled):
// a 32-bit float has channel x only, and a register of four 8-bit channels (the whole
// value in one register: the flags of a boolean vector) gives the byte of that channel as
// a fraction of 255, so that a flag compares with a flag, not its word with a float.
//
// The forms that write a register (28 and 233) leave the outcome in every byte their write
// mask names, 0xFF when the test passes and 0 when it fails, so that each reader of the
// register finds it where it looks: the retest of one channel c in bit 8c, the test of all
// channels in an all-ones word, the test of any channel in a word that is not zero (the
// retests of a spilled predicate read it these three ways). Word 5 is the result form:
// 1 after the float operations of the 8-bit group, 4 after the others on the cores with
// vector forms; the other forms are not modelled.
double fixedCodeValue(std::uint32_t code);
bool readPackedCode(MachineRun& run, const HwInstruction* inst, std::uint32_t first, std::uint32_t c,
                    std::uint32_t& code);

bool scalarTest(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  const std::uint32_t* params = paramWords(inst);
  const bool pairs = inst->opcode == HwOpcode::PAIR_TEST || inst->opcode == HwOpcode::PAIR_TEST_TO_REGISTER;
  const bool toRegister =
      inst->opcode == HwOpcode::TEST_TO_REGISTER || inst->opcode == HwOpcode::PAIR_TEST_TO_REGISTER;
  const std::uint32_t second = pairs ? 2 : 1;
  if (params[4] > 3 || (toRegister ? params[5] != 1 && params[5] != 4 : params[5] != 0) ||
      inst->destinationCount != 1 || inst->sourceCount <= second ||
      (inst->destinations[0].registerType == REG_PREDICATE) == toRegister)
    return fail(run, inst, "a test form");
  if (pairs)
    for (std::uint32_t k : {1u, 3u})
      if (k < inst->sourceCount && inst->sources[k].registerType != REG_IMMEDIATE_VECTOR &&
          inst->sources[k].registerType != REG_NONE)
        return fail(run, inst, "a test of a register pair");
  std::uint32_t a, b;
  if (!readArgument(run, inst, inst->sources[0], a) || !readArgument(run, inst, inst->sources[second], b))
    return false;
  // The channel of word 4 of a float operand.
  const std::uint32_t channel = params[4];
  auto floatChannel = [&](const HwArgument& argument, std::uint32_t word, double& value) {
    if (argument.dataFormat == FORMAT_PACKED && pairs) {
      std::uint32_t code;
      if (!readPackedCode(run, inst, static_cast<std::uint32_t>(&argument - inst->sources), channel, code)) return false;
      value = fixedCodeValue(code);
      return true;
    }
    if (argument.dataFormat == FORMAT_WHOLE && argument.registerType != REG_IMMEDIATE_VECTOR) {
      value = static_cast<double>((word >> (8 * channel)) & 0xFF) / 255.0;
      return true;
    }
    if (argument.dataFormat != FORMAT_WORD || channel != 0) return fail(run, inst, "a float test of another format");
    value = wordFloat(word);
    return true;
  };
  double x = 0, y = 0;
  double difference;
  switch (params[0]) {
    case HwOpcode::FLOAT_SUBTRACT:
    case HwOpcode::PAIR_FLOAT_SUBTRACT:
      if (pairs != (params[0] == HwOpcode::PAIR_FLOAT_SUBTRACT)) return fail(run, inst, "a float test of another format");
      if (!floatChannel(inst->sources[0], a, x) || !floatChannel(inst->sources[second], b, y)) return false;
      difference = static_cast<float>(x - y);
      break;
    case HwOpcode::PAIR_FLOAT_ADD:
      if (!pairs) return fail(run, inst, "a float test of another format");
      if (!floatChannel(inst->sources[0], a, x) || !floatChannel(inst->sources[second], b, y)) return false;
      difference = static_cast<float>(x + y);
      break;
    // Integers compare without the wrap-around of their difference.
    case HwOpcode::INTEGER_SUBTRACT_32:
      if (channel != 0) return fail(run, inst, "an integer test of a channel");
      difference = static_cast<double>(static_cast<std::int32_t>(a)) - static_cast<std::int32_t>(b);
      break;
    case HwOpcode::UNSIGNED_SUBTRACT_32:
      if (channel != 0) return fail(run, inst, "an integer test of a channel");
      difference = static_cast<double>(a) - static_cast<double>(b);
      break;
    // The bitwise operations and the shift by the low five bits, whose 32-bit result is
    // tested as a signed integer: the retests of a spilled predicate shift the bit they
    // read into the sign.
    case HwOpcode::SHIFT_LEFT:
    case HwOpcode::AND:
    case HwOpcode::XOR:
    case HwOpcode::OR: {
      if (channel != 0) return fail(run, inst, "an integer test of a channel");
      const std::uint32_t result = params[0] == HwOpcode::SHIFT_LEFT ? wordShiftLeft(a, b)
                                   : params[0] == HwOpcode::AND       ? wordAnd(a, b)
                                   : params[0] == HwOpcode::XOR       ? wordXor(a, b)
                                                                      : wordOr(a, b);
      difference = static_cast<std::int32_t>(result);
      break;
    }
    default: return fail(run, inst, "the wrapped opcode " + std::to_string(params[0]));
  }
  bool passes;
  if (!passesTest(params[3], difference, passes)) return fail(run, inst, "test code " + std::to_string(params[3]));
  if (!toRegister) {
    writePredicate(run, inst->destinations[0].registerNumber, passes);
    return true;
  }
  const HwArgument& destination = inst->destinations[0];
  const std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[0] & 0xF : 0xF;
  std::uint32_t word = heldWord(run, destination);
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((mask >> c) & 1) != 0) word = (word & ~(0xFFu << (8 * c))) | (passes ? 0xFFu << (8 * c) : 0);
  return writeArgument(run, inst, destination, word);
}

// The 32-bit word that result channel n of a combine picks.
bool combinedWord(MachineRun& run, const HwInstruction* inst, std::uint32_t n, std::uint32_t& word) {
  const std::uint32_t* params = vectorParams(run.state, inst);
  const std::uint32_t selector = (params[VP_PART_SELECTORS] >> (3 * n)) & 7;
  if (selector > 3) return fail(run, inst, "part selector " + std::to_string(selector));
  const std::uint32_t source = selector / 2;
  const SwizzleSelector lane = swizzleSelector(params[VP_SWIZZLE + source], selector & 1);
  if (lane > 1) return fail(run, inst, "a combine lane beyond the pair");
  const std::uint32_t record = VECTOR_SOURCE_ARGUMENTS * source + 1 + lane;
  if (record >= inst->sourceCount) return fail(run, inst, "a combine beyond the sources");
  return readArgument(run, inst, inst->sources[record], word);
}

// Two register pairs combined: result channel n is the register that the selector n of
// word 46 picks (0 and 1 the lanes of source 0's swizzle, 2 and 3 those of source 1's).
bool pairCombine(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_FORMAT] != VECTOR_FORMAT_F32 || params[VP_CHANNEL_OFFSET] != 0)
    return fail(run, inst, "a combine of another format");
  auto picked = [&](std::uint32_t n, std::uint32_t& word) { return combinedWord(run, inst, n, word); };
  // Into 16-bit registers the picked words are converted, two channels to a register.
  if (inst->destinationCount != 0 && inst->destinations[0].dataFormat == FORMAT_HALF) {
    const std::uint32_t channels = writtenChannels(inst) & enabled;
    double result[4] = {};
    for (std::uint32_t n = 0; n < 4; ++n) {
      std::uint32_t word;
      if (((channels >> n) & 1) == 0) continue;
      if (!picked(n, word)) return false;
      result[n] = wordFloat(word);
    }
    return writeVectorResult(run, inst, result, enabled);
  }
  // Every source is read before any destination is written: a destination may be a
  // register that another channel reads.
  std::uint32_t words[4] = {};
  std::uint32_t written = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount && d < 4; ++d) {
    if (inst->writeMasks[d] == 0 || ((enabled >> d) & 1) == 0) continue;
    if (inst->destinations[d].dataFormat != FORMAT_WORD) return fail(run, inst, "a combine into another format");
    if (!picked(d, words[d])) return false;
    written |= 1u << d;
  }
  for (std::uint32_t d = 0; d < 4; ++d)
    if (((written >> d) & 1) != 0 && !writeArgument(run, inst, inst->destinations[d], words[d])) return false;
  return true;
}

// The fixed-point vectors (data format 2): four 10-bit two's-complement codes in units of
// 1/255 over a register pair, channels 0-2 in bits 0-9, 10-19 and 20-29 of the first register
// and channel 3 in bits 0-9 of the second. A conversion into them rounds to the nearest code
// and holds the value to the range -2 to 2, as the compiler's own constants are converted.
constexpr std::uint32_t FIXED_CODE_BITS = 0x3FF;

double fixedCodeValue(std::uint32_t code) {
  const std::int32_t n = static_cast<std::int32_t>(code & FIXED_CODE_BITS);
  return (n >= 512 ? n - 1024 : n) / 255.0;
}

std::uint32_t fixedCodeOf(double value) { return floatToFixedBits(static_cast<float>(value)); }

std::uint32_t packedShift(std::uint32_t c) { return c == 3 ? 0 : 10 * c; }

// The register that holds channel c of the fixed-point vector whose register pair sources
// `first` and `first` + 1 name. A pair named by its first register alone reads the register
// after it for channel 3.
bool packedArgument(MachineRun& run, const HwInstruction* inst, std::uint32_t first, std::uint32_t c,
                    HwArgument& argument) {
  const std::uint32_t record = first + (c == 3 ? 1 : 0);
  if (record >= inst->sourceCount) return fail(run, inst, "a fixed-point channel beyond the sources");
  argument = inst->sources[record];
  const std::uint32_t type = argument.registerType;
  if (c == 3 && (type == REG_IMMEDIATE_VECTOR || type == REG_NONE)) {
    argument = inst->sources[first];
    if (argument.isIndexed() || argument.registerType == REG_IMMEDIATE || argument.registerType == REG_HARDWARE_CONSTANT)
      return fail(run, inst, "the second register of " + dumpArgument(argument));
    argument.registerNumber = argument.alternateNumber = machineRegisterNumber(run.state, argument) + 1;
  }
  return true;
}

// The code of channel c of the fixed-point vector whose register pair sources `first` and
// `first` + 1 name.
bool readPackedCode(MachineRun& run, const HwInstruction* inst, std::uint32_t first, std::uint32_t c,
                    std::uint32_t& code) {
  HwArgument argument;
  std::uint32_t word;
  if (!packedArgument(run, inst, first, c, argument) || !readArgument(run, inst, argument, word)) return false;
  code = (word >> packedShift(c)) & FIXED_CODE_BITS;
  return true;
}

// The code of result channel c of a swizzled read of the fixed-point pair that sources
// `first` and `first` + 1 name: the channel that selector c of `swizzle` names, or its constant.
bool readSwizzledPackedCode(MachineRun& run, const HwInstruction* inst, std::uint32_t swizzle, std::uint32_t first,
                            std::uint32_t c, std::uint32_t& code) {
  const SwizzleSelector selector = swizzleSelector(swizzle, c);
  if (isConstantSelector(selector)) {
    code = fixedCodeOf(wordFloat(SWIZZLE_SELECTOR_TABLE[selector].singleBits));
    return true;
  }
  return readPackedCode(run, inst, first, selector, code);
}

// The channels a fixed-point result writes (bit c for channel c): destination 0's write mask
// names the channels of the pair, and a second destination, the pair's second register,
// adds channel 3 when its mask names its first channel.
std::uint32_t packedWriteMask(const HwInstruction* inst) {
  if (inst->writeMasks == nullptr) return 0xF;
  std::uint32_t mask = inst->writeMasks[0] & 0xF;
  if (inst->destinationCount >= 2 && (inst->writeMasks[1] & 1) != 0) mask |= 8;
  return mask;
}

// Writes the codes of the channels in `channels` into the fixed-point destination: channels
// 0-2 into its first register, channel 3 into the second destination, or into the register
// after the first when there is only one; the other bits keep what the registers held.
bool writePackedResult(MachineRun& run, const HwInstruction* inst, const std::uint32_t (&codes)[4],
                       std::uint32_t channels) {
  if (inst->destinationCount == 0 || inst->destinations[0].dataFormat != FORMAT_PACKED)
    return fail(run, inst, "a fixed-point result into another format");
  const HwArgument& first = inst->destinations[0];
  if ((channels & 7) != 0) {
    std::uint32_t word = heldWord(run, first);
    for (std::uint32_t c = 0; c < 3; ++c)
      if (((channels >> c) & 1) != 0)
        word = (word & ~(FIXED_CODE_BITS << packedShift(c))) | (codes[c] & FIXED_CODE_BITS) << packedShift(c);
    if (!writeArgument(run, inst, first, word)) return false;
  }
  if ((channels & 8) != 0) {
    HwArgument second = first;
    if (inst->destinationCount >= 2) {
      second = inst->destinations[1];
    } else {
      if (first.isIndexed()) return fail(run, inst, "an indexed fixed-point destination");
      second.registerNumber = second.alternateNumber = machineRegisterNumber(run.state, first) + 1;
    }
    if (second.registerType == REG_NONE || second.registerType == REG_NO_CHANNELS) return true;
    const std::uint32_t word = (heldWord(run, second) & ~FIXED_CODE_BITS) | (codes[3] & FIXED_CODE_BITS);
    if (!writeArgument(run, inst, second, word)) return false;
    run.formats[registerKey(run, second)] = FORMAT_PACKED;
  }
  return true;
}

// The swizzled moves of fixed-point vectors (193, and 234 from the plain moves): result
// channel c is the channel of the source pair (sources 0 and 1) that selector c of word 0
// names.
bool packedMove(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t channels = packedWriteMask(inst) & enabled;
  if (channels == 0) return true;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_ABSOLUTE] != 0 || params[VP_NEGATE] != 0) return fail(run, inst, "a source modifier");
  if (params[VP_CHANNEL_OFFSET] != 0) return fail(run, inst, "a destination channel offset");
  std::uint32_t codes[4] = {};
  std::uint32_t copied = channels;
  // As with a register copy, channel 3 copied from a second register that holds nothing yet
  // leaves the destination's second register holding nothing: a fixed-point vector of fewer
  // than four channels never writes it, and a copy of the whole pair carries it along.
  if ((channels & 8) != 0 && swizzleSelector(params[VP_SWIZZLE], 3) == 3 && inst->destinationCount >= 2) {
    HwArgument second;
    if (!packedArgument(run, inst, 0, 3, second)) return false;
    if (second.registerType != REG_IMMEDIATE && second.registerType != REG_HARDWARE_CONSTANT &&
        run.registers.find(registerKey(run, second)) == run.registers.end()) {
      copied &= 7;
      run.registers.erase(registerKey(run, inst->destinations[1]));
      run.formats.erase(registerKey(run, inst->destinations[1]));
    }
  }
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((copied >> c) & 1) != 0 && !readSwizzledPackedCode(run, inst, params[VP_SWIZZLE], 0, c, codes[c]))
      return false;
  return copied == 0 || writePackedResult(run, inst, codes, copied);
}

// The conversion of a fixed-point vector (sources 0 and 1, the pair) to floats (199): result
// channel c is the value of the channel that selector c of word 0 names; the result goes out
// like any vector result.
bool packedToFloat(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_ABSOLUTE] != 0 || params[VP_NEGATE] != 0) return fail(run, inst, "a source modifier");
  const std::uint32_t channels = writtenChannels(inst) & enabled;
  double result[4] = {};
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t code;
    if (((channels >> c) & 1) == 0) continue;
    if (!readSwizzledPackedCode(run, inst, params[VP_SWIZZLE], 0, c, code)) return false;
    result[c] = fixedCodeValue(code);
  }
  return writeVectorResult(run, inst, result, enabled);
}

// The fixed-point channels that the destinations write but no one reads afterwards, laid
// out as packedWriteMask lays them: channel 3 is live by bit 0 of the second destination.
std::uint32_t packedDeadChannels(const HwInstruction* inst) {
  if (inst->liveMasks == nullptr) return 0;
  std::uint32_t live = inst->liveMasks[0] & 0xF;
  if (inst->destinationCount >= 2 && (inst->liveMasks[1] & 1) != 0) live |= 8;
  return packedWriteMask(inst) & ~live & 0xF;
}

// The conversion of a float vector to fixed point (191): channel c of the vector source, in
// the format of word 12, after its swizzle and modifiers. A dead channel may read a record
// the source no longer names (the pair made whole writes channel 3 of a three-channel
// conversion): it reads the run's fill.
bool floatToPacked(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (vectorParams(run.state, inst)[VP_CHANNEL_OFFSET] != 0) return fail(run, inst, "a destination channel offset");
  const std::uint32_t channels = packedWriteMask(inst) & enabled;
  const std::uint32_t dead = packedDeadChannels(inst);
  std::uint32_t codes[4] = {};
  for (std::uint32_t c = 0; c < 4; ++c) {
    double value;
    if (((channels >> c) & 1) == 0) continue;
    if (!readVectorChannel(run, inst, 0, c, value, ((dead >> c) & 1) != 0)) return false;
    codes[c] = fixedCodeOf(value);
  }
  return channels == 0 || writePackedResult(run, inst, codes, channels);
}

bool combinedWord(MachineRun& run, const HwInstruction* inst, std::uint32_t n, std::uint32_t& word);

// The same conversion of two 32-bit float register pairs combined (192, the form that takes
// an immediate source apart): result channel n is the word that selector n of word 46 picks,
// as the combine (201) picks it, with the modifiers of the source it comes from.
bool combinedFloatToPacked(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (params[VP_FORMAT] != VECTOR_FORMAT_F32 || params[VP_CHANNEL_OFFSET] != 0)
    return fail(run, inst, "a combine of another format");
  const std::uint32_t channels = packedWriteMask(inst) & enabled;
  std::uint32_t codes[4] = {};
  for (std::uint32_t n = 0; n < 4; ++n) {
    std::uint32_t word;
    if (((channels >> n) & 1) == 0) continue;
    if (!combinedWord(run, inst, n, word)) return false;
    const std::uint32_t source = ((params[VP_PART_SELECTORS] >> (3 * n)) & 7) / 2;
    double value = wordFloat(word);
    if (params[VP_ABSOLUTE + 2 * source] != 0) value = std::fabs(value);
    if (params[VP_NEGATE + 2 * source] != 0) value = -value;
    codes[n] = fixedCodeOf(value);
  }
  return channels == 0 || writePackedResult(run, inst, codes, channels);
}

// A register copy: the bytes of the write mask, word for word.
bool move(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 1 || inst->destinationCount != 1)
    return fail(run, inst, "an unexpected operand count");
  if (enabled == 0) return true;
  // A whole copy of a register that holds nothing yet leaves the destination holding
  // nothing: the partial writes that keep a register's other lanes carry its earlier value
  // around a loop, and on the first pass that value is whatever the register held. Only a
  // later read of what was never written is the program's use of it.
  const HwArgument& source = inst->sources[0];
  const std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[0] & 0xF : 0xF;
  if (mask == 0xF && source.registerType == REG_TEMPORARY && !source.isIndexed() &&
      inst->destinations[0].registerType == REG_TEMPORARY && !inst->destinations[0].isIndexed() &&
      run.registers.find(registerKey(run, source)) == run.registers.end()) {
    run.registers.erase(registerKey(run, inst->destinations[0]));
    run.formats.erase(registerKey(run, inst->destinations[0]));
    return true;
  }
  std::uint32_t word;
  if (!readArgument(run, inst, source, word)) return false;
  return writeMaskedWord(run, inst, word);
}

// The masked moves (119, and 224 whose sources come in register pairs: value 0-1, second
// source 2-3) blend the channels of their registers: for channels 0-2 by the operation of
// word 4, for channel 3 by that of word 5, (value x factor A) op (second x factor B), with the
// factors that words 0 and 1 select, complemented (one minus the factor) by words 2 and 3.
// The selectors are the code generator's: 0 zero, 5 the value's channel, 6 the second
// source's channel, 8 the value's alpha, 9 the second source's alpha. On 8-bit channels (the
// four bytes of a register, x the lowest) a product rounds to the nearest 1/255, sums
// saturate at 1.0 and differences at 0. A 224 with two destinations writes the two registers
// of its pairs one by one: destination d from value register d and second register 2 + d.
// Between fixed-point pairs the channels are the pairs' 10-bit codes, and each result is
// converted back to a code as any value is, rounded and held to -2 to 2. A packed (10-bit)
// register of 119 is copied only whole, by the copy form.
constexpr std::uint32_t BLEND_ZERO = 0;
constexpr std::uint32_t BLEND_VALUE = 5;
constexpr std::uint32_t BLEND_SECOND = 6;
constexpr std::uint32_t BLEND_VALUE_ALPHA = 8;
constexpr std::uint32_t BLEND_SECOND_ALPHA = 9;

bool knownBlendFactor(std::uint32_t selector) {
  return selector == BLEND_ZERO || selector == BLEND_VALUE || selector == BLEND_SECOND ||
         selector == BLEND_VALUE_ALPHA || selector == BLEND_SECOND_ALPHA;
}

// The factor that `selector` names, `one` standing for 1.0, from the channel and the alpha of
// the value and of the second source.
template <typename T>
T blendFactor(std::uint32_t selector, bool complement, T one, T value, T second, T valueAlpha, T secondAlpha) {
  T factor = 0;
  switch (selector) {
    case BLEND_VALUE: factor = value; break;
    case BLEND_SECOND: factor = second; break;
    case BLEND_VALUE_ALPHA: factor = valueAlpha; break;
    case BLEND_SECOND_ALPHA: factor = secondAlpha; break;
    default: break;
  }
  return complement ? one - factor : factor;
}

bool maskedMove(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled != 0xF && enabled != 0) return fail(run, inst, "a masked move predicated per channel");
  const bool pairs = inst->opcode == HwOpcode::PAIR_MASKED_MOVE;
  const std::uint32_t count = inst->destinationCount;
  if (count < 1 || count > (pairs ? 2u : 1u) || inst->sourceCount < (pairs ? 4u : 2u))
    return fail(run, inst, "an unexpected operand count");
  if (enabled == 0) return true;
  const std::uint32_t* p = paramWords(inst);
  if (!knownBlendFactor(p[0]) || !knownBlendFactor(p[1])) return fail(run, inst, "a blend factor of a channel");
  for (std::uint32_t w = 4; w < 6; ++w)
    if (p[w] != 18 && p[w] != 19 && p[w] != 22 && p[w] != 23)
      return fail(run, inst, "blend operation " + std::to_string(p[w]));
  // A term of a zero factor that is not complemented reads nothing; a factor may read the
  // other source.
  const bool termA = p[0] != BLEND_ZERO || p[2] != 0;
  const bool termB = p[1] != BLEND_ZERO || p[3] != 0;
  auto names = [&](std::uint32_t plain, std::uint32_t alpha) {
    return (termA && (p[0] == plain || p[0] == alpha)) || (termB && (p[1] == plain || p[1] == alpha));
  };
  const bool readsValue = termA || names(BLEND_VALUE, BLEND_VALUE_ALPHA);
  const bool readsSecond = termB || names(BLEND_SECOND, BLEND_SECOND_ALPHA);
  const bool readsAlpha = names(BLEND_VALUE_ALPHA, BLEND_SECOND_ALPHA);
  auto combine = [](std::uint32_t operation, auto a, auto b) {
    switch (operation) {
      case 18: return a + b;
      case 19: return a - b;
      case 22: return a < b ? a : b;
      default: return a > b ? a : b;
    }
  };
  if (pairs && inst->destinations[0].dataFormat == FORMAT_PACKED) {
    const std::uint32_t channels = packedWriteMask(inst);
    std::uint32_t valueCodes[4] = {}, secondCodes[4] = {};
    const std::uint32_t needed = channels | (readsAlpha ? 8u : 0u);
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (((needed >> c) & 1) == 0) continue;
      if (readsValue && !readPackedCode(run, inst, 0, c, valueCodes[c])) return false;
      if (readsSecond && !readPackedCode(run, inst, 2, c, secondCodes[c])) return false;
    }
    std::uint32_t codes[4] = {};
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (((channels >> c) & 1) == 0) continue;
      const double value = fixedCodeValue(valueCodes[c]), second = fixedCodeValue(secondCodes[c]);
      const double valueAlpha = fixedCodeValue(valueCodes[3]), secondAlpha = fixedCodeValue(secondCodes[3]);
      const double a = value * blendFactor(p[0], p[2] != 0, 1.0, value, second, valueAlpha, secondAlpha);
      const double b = second * blendFactor(p[1], p[3] != 0, 1.0, value, second, valueAlpha, secondAlpha);
      codes[c] = fixedCodeOf(combine(c == 3 ? p[5] : p[4], a, b));
    }
    return writePackedResult(run, inst, codes, channels);
  }
  // Every source is read before any destination is written.
  std::uint32_t words[2] = {};
  for (std::uint32_t d = 0; d < count; ++d) {
    const HwArgument& destination = inst->destinations[d];
    const std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[d] & 0xF : 0xF;
    const HwArgument& valueSource = inst->sources[pairs ? d : 0];
    const HwArgument& secondSource = inst->sources[pairs ? 2 + d : 1];
    std::uint32_t value = 0, second = 0;
    if (readsValue && !readArgument(run, inst, valueSource, value)) return false;
    if (readsSecond && !readArgument(run, inst, secondSource, second)) return false;
    const std::uint32_t old = heldWord(run, destination);
    if (destination.dataFormat == FORMAT_PACKED || valueSource.dataFormat == FORMAT_PACKED) {
      // A packed register's channels are not bytes: only its whole copy is modelled.
      const std::uint32_t whole = d == 0 ? 0x7u : 0x8u;
      const bool copies = p[0] == BLEND_ZERO && p[2] != 0 && (!termB || second == 0);
      if (!copies || (p[4] != 18 && p[4] != 19) || (p[5] != 18 && p[5] != 19) || (mask & whole) != whole)
        return fail(run, inst, "a blend of packed channels");
      words[d] = value;
      continue;
    }
    const std::int32_t valueAlpha = static_cast<std::int32_t>(value >> 24), secondAlpha = static_cast<std::int32_t>(second >> 24);
    std::uint32_t word = old;
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (((mask >> c) & 1) == 0) continue;
      const std::int32_t x = static_cast<std::int32_t>((value >> (8 * c)) & 0xFF);
      const std::int32_t y = static_cast<std::int32_t>((second >> (8 * c)) & 0xFF);
      const std::int32_t a = (x * blendFactor(p[0], p[2] != 0, 255, x, y, valueAlpha, secondAlpha) + 127) / 255;
      const std::int32_t b = (y * blendFactor(p[1], p[3] != 0, 255, x, y, valueAlpha, secondAlpha) + 127) / 255;
      const std::int32_t result = std::clamp(combine(c == 3 ? p[5] : p[4], a, b), 0, 255);
      word = (word & ~(0xFFu << (8 * c))) | static_cast<std::uint32_t>(result) << (8 * c);
    }
    words[d] = word;
  }
  for (std::uint32_t d = 0; d < count; ++d)
    if (!writeArgument(run, inst, inst->destinations[d], words[d])) return false;
  return true;
}

// The 8-bit integer multiply-add: per byte (x the lowest), term 0 + term 1 x term 2, each
// term a byte of a source by its selector (4, 5, 6 the byte of sources 0, 1, 2; 7, 8, 9
// their fourth byte), complemented (255 minus it) by its flag. Bytes x to z take their terms
// by words 0 to 2, byte w by word 3 and the fixed selectors 8 and 9; the complement flags are
// words 4 to 7 for the four selector words and 8, 9 for the fixed ones. Word 10 negates term
// 0; word 11 holds the result to 0 to 255, which otherwise wraps.
bool integerMultiplyAdd8(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled != 0xF && enabled != 0) return fail(run, inst, "a byte multiply-add predicated per channel");
  if (inst->destinationCount != 1 || inst->sourceCount != 3) return fail(run, inst, "an unexpected operand count");
  if (enabled == 0) return true;
  const std::uint32_t* p = paramWords(inst);
  const std::uint32_t selectors[2][3] = {{p[0], p[1], p[2]}, {p[3], 8, 9}};
  const std::uint32_t complements[2][3] = {{p[4], p[5], p[6]}, {p[7], p[8], p[9]}};
  for (const auto& group : selectors)
    for (std::uint32_t selector : group)
      if (selector < 4 || selector > 9) return fail(run, inst, "byte selector " + std::to_string(selector));
  std::uint32_t sources[3] = {};
  for (std::uint32_t k = 0; k < 3; ++k)
    if (!readArgument(run, inst, inst->sources[k], sources[k])) return false;
  std::uint32_t word = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    const std::uint32_t group = c == 3 ? 1 : 0;
    std::int32_t terms[3] = {};
    for (std::uint32_t t = 0; t < 3; ++t) {
      const std::uint32_t selector = selectors[group][t];
      const std::uint32_t byte = selector >= 7 ? 3 : c;
      std::int32_t value = static_cast<std::int32_t>((sources[(selector - 4) % 3] >> (8 * byte)) & 0xFF);
      if (complements[group][t] != 0) value = 255 - value;
      terms[t] = value;
    }
    std::int32_t result = (p[10] != 0 ? -terms[0] : terms[0]) + terms[1] * terms[2];
    result = p[11] != 0 ? std::clamp(result, 0, 255) : (result & 0xFF);
    word |= static_cast<std::uint32_t>(result) << (8 * c);
  }
  return writeMaskedWord(run, inst, word);
}

// The two-group blends of register pairs (225 with two sources, 226 with three; each source
// a pair, 0-1, 2-3, 4-5, of which a byte vector reads only the first register) compute
// channels 0-2 and channel 3 by their own selector words, (term A x factor A) op (term B x
// factor B), each factor complemented (one minus it) when its flag is set:
// - 225: channels 0-2 by words 0-5 and channel 3 by words 6-11 (factor A, factor B, their
//   complement flags, then a flag word and the operation for channels 0-2, the operation and
//   a flag word for channel 3); the terms are sources 0 and 1; selectors as for the masked
//   moves (5, 6 the channel of source 0 or 1; 8, 9 their channel 3).
// - 226: channels 0-2 by words 0-5 and channel 3 by words 7-12 in the same order (a flag
//   word before each operation); the terms are sources 1 and 2; selector 4 + k names the
//   channel of source k, 7 + k its channel 3. Word 6 is the form of channel 3: 222 blends the
//   channels 3 of sources 1 and 2 as channels 0-2 blend theirs; 224 blends the two factors
//   by channel 3 of source 0, (1 - s0.w) x factor A + s0.w x factor B. The 224 form is the
//   one reading that keeps each builder of it what it computes: a product into channel 3
//   (factors 0 and s2.w) gives s0.w x s2.w, a copy (factor B complemented zero) gives s0.w,
//   and the interpolation that exchanges into the 222 form (factors s1.w and s2.w) gives
//   lerp(s1.w, s2.w, s0.w) in both forms.
// The flag words change how source 0 is read; only their clear value is modelled.
constexpr std::uint32_t CHANNEL3_BLEND_FORM = 222;
constexpr std::uint32_t CHANNEL3_INTERPOLATION_FORM = 224;

struct BlendGroup {
  std::uint32_t factorA, factorB;
  bool complementA, complementB;
  std::uint32_t flag, operation;
};

bool pairBlend(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled != 0xF && enabled != 0) return fail(run, inst, "a blend predicated per channel");
  const bool three = inst->opcode == HwOpcode::PAIR_THREE_SOURCE_BLEND;
  const bool packed = inst->destinationCount >= 1 && inst->destinations[0].dataFormat == FORMAT_PACKED;
  if (inst->destinationCount < 1 || inst->destinationCount > (packed ? 2u : 1u) || inst->sourceCount < (three ? 6u : 4u))
    return fail(run, inst, "an unexpected operand count");
  if (!packed && inst->destinations[0].dataFormat != FORMAT_WHOLE) return fail(run, inst, "a blend of another format");
  if (enabled == 0) return true;
  const std::uint32_t* p = paramWords(inst);
  const std::uint32_t form = three ? p[6] : 0;
  const BlendGroup groups[2] = {
      {p[0], p[1], p[2] != 0, p[3] != 0, p[4], p[5]},
      three ? BlendGroup{p[7], p[8], p[9] != 0, p[10] != 0, p[11], p[12]}
            : BlendGroup{p[6], p[7], p[8] != 0, p[9] != 0, p[11], p[10]}};
  if (three && form != CHANNEL3_BLEND_FORM && form != CHANNEL3_INTERPOLATION_FORM)
    return fail(run, inst, "channel-3 form " + std::to_string(form));
  // A selector as {source, reads channel 3}; source -1 is zero.
  const std::uint32_t channelBase = three ? 4 : 5, alphaBase = three ? 7 : 8, count = three ? 3 : 2;
  auto decode = [&](std::uint32_t selector, std::int32_t& source, bool& alpha) {
    source = -1;
    alpha = false;
    if (selector == 0) return true;
    if (selector >= channelBase && selector < channelBase + count) {
      source = static_cast<std::int32_t>(selector - channelBase);
    } else if (selector >= alphaBase && selector < alphaBase + count) {
      source = static_cast<std::int32_t>(selector - alphaBase);
      alpha = true;
    } else {
      return false;
    }
    return true;
  };
  for (const BlendGroup& group : groups) {
    std::int32_t source;
    bool alpha;
    if (!decode(group.factorA, source, alpha) || !decode(group.factorB, source, alpha))
      return fail(run, inst, "a blend factor of a channel");
    if (group.flag != 0) return fail(run, inst, "a blend flag word");
    if (group.operation != 18 && group.operation != 19 && group.operation != 22 && group.operation != 23)
      return fail(run, inst, "blend operation " + std::to_string(group.operation));
  }
  // Channel c of source k, read once: a fixed-point code's value, or a byte (0-255).
  double values[3][4] = {};
  std::uint32_t words[3] = {};
  bool wordRead[3] = {}, valueRead[3][4] = {};
  auto channel = [&](std::uint32_t k, std::uint32_t c, double& value) {
    if (valueRead[k][c]) {
      value = values[k][c];
      return true;
    }
    if (packed) {
      std::uint32_t code;
      if (!readPackedCode(run, inst, 2 * k, c, code)) return false;
      values[k][c] = fixedCodeValue(code);
    } else {
      if (!wordRead[k] && !readArgument(run, inst, inst->sources[2 * k], words[k])) return false;
      wordRead[k] = true;
      values[k][c] = static_cast<double>((words[k] >> (8 * c)) & 0xFF);
    }
    valueRead[k][c] = true;
    value = values[k][c];
    return true;
  };
  const double one = packed ? 1.0 : 255.0;
  // The factor a selector names for channel c, complemented or not.
  auto factor = [&](std::uint32_t selector, bool complement, std::uint32_t c, double& value) {
    std::int32_t source;
    bool alpha;
    decode(selector, source, alpha);
    value = 0;
    if (source >= 0 && !channel(static_cast<std::uint32_t>(source), alpha ? 3 : c, value)) return false;
    if (complement) value = one - value;
    return true;
  };
  // A term times its factor; on bytes rounded to the nearest 1/255.
  auto product = [&](double term, double by) { return packed ? term * by : std::floor((term * by + 127) / 255); };
  const std::uint32_t channels = packed ? packedWriteMask(inst) : inst->writeMasks[0] & 0xF;
  double result[4] = {};
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((channels >> c) & 1) == 0) continue;
    const BlendGroup& group = groups[c == 3 ? 1 : 0];
    const bool termA = group.factorA != 0 || group.complementA, termB = group.factorB != 0 || group.complementB;
    double a = 0, b = 0, fa, fb;
    if (termA && !factor(group.factorA, group.complementA, c, fa)) return false;
    if (termB && !factor(group.factorB, group.complementB, c, fb)) return false;
    if (c == 3 && form == CHANNEL3_INTERPOLATION_FORM) {
      double by = 0;
      if ((termA || termB) && !channel(0, 3, by)) return false;
      if (termA) a = product(one - by, fa);
      if (termB) b = product(by, fb);
    } else {
      const std::uint32_t first = three ? 1 : 0;
      double x, y;
      if (termA) {
        if (!channel(first, c, x)) return false;
        a = product(x, fa);
      }
      if (termB) {
        if (!channel(first + 1, c, y)) return false;
        b = product(y, fb);
      }
    }
    switch (group.operation) {
      case 18: result[c] = a + b; break;
      case 19: result[c] = a - b; break;
      case 22: result[c] = std::min(a, b); break;
      default: result[c] = std::max(a, b); break;
    }
  }
  if (packed) {
    std::uint32_t codes[4] = {};
    for (std::uint32_t c = 0; c < 4; ++c) codes[c] = fixedCodeOf(result[c]);
    return writePackedResult(run, inst, codes, channels);
  }
  std::uint32_t word = heldWord(run, inst->destinations[0]);
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((channels >> c) & 1) == 0) continue;
    const auto byte = static_cast<std::uint32_t>(std::clamp(result[c], 0.0, 255.0));
    word = (word & ~(0xFFu << (8 * c))) | byte << (8 * c);
  }
  return writeArgument(run, inst, inst->destinations[0], word);
}

// The scalar selects: destination = source 1 when source 0 passes the test code of word 0,
// else source 2, word for word under the write mask's bytes. 131 tests a 32-bit float; 134
// and its late form 177 (on the cores with vector forms) a 32-bit signed integer. The test
// move 178 tests the first 8-bit channel of its source: its one use, the end of the
// float-to-integer expansion, tests the first byte of a byte-mask test whose other bytes
// nothing writes.
bool scalarSelect(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 3 || inst->destinationCount != 1) return fail(run, inst, "an unexpected operand count");
  if (enabled == 0) return true;
  std::uint32_t condition;
  if (!readArgument(run, inst, inst->sources[0], condition)) return false;
  const double value = inst->opcode == HwOpcode::SELECT_FLOAT         ? static_cast<double>(wordFloat(condition))
                       : inst->opcode == HwOpcode::OPCODE_178_UNNAMED ? static_cast<double>(condition & 0xFF)
                                                                      : static_cast<std::int32_t>(condition);
  bool passes;
  if (!passesTest(paramWords(inst)[0], value, passes))
    return fail(run, inst, "select code " + std::to_string(paramWords(inst)[0]));
  std::uint32_t word;
  if (!readArgument(run, inst, inst->sources[passes ? 1 : 2], word)) return false;
  return writeMaskedWord(run, inst, word);
}

// A load of 32-bit words from memory (34 and 38 read one and two bytes: not modelled). The address is source 0 plus the
// offset operand of source 1, whose two 16-bit halves multiply (a byte offset o is
// o | 0x10000). A single fetch reads the word at that address; a repeated load (word 6
// set, the burst the encoder marks with control bit 31) starts one word past it and fills
// its destinations, in their order, from the consecutive words there. The register
// bindings sit one word below their areas, so a single fetch carries the offset bias in its
// offset (the state words of a sampler at words 0 to 3 of the state area are read with the
// offsets 4 to 16, and a uniform's one-word load is raised by 4), while a burst of the
// uniform selection is not. Source 3 is the fence the load signals, which a wait on it
// (50) finds done.
//
// A word of a binding's area that the run did not place (past the end of the literal buffer,
// which the pair load of a one-word fixed-point element at its end reaches with its second
// destination) holds whatever the memory there holds: a run that fills the unwritten
// registers reads its fill there too, so that a result that depends on it changes with the
// fill. An address outside every area is not covered.
bool isBindingAreaAddress(std::uint32_t address) {
  return address >= machineBindingAddress(0) && address < machineBindingAddress(DESCRIPTION_BINDING_COUNT);
}

bool memoryLoad(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  if (inst->sourceCount < 2 || inst->destinationCount == 0) return fail(run, inst, "an unexpected operand count");
  std::uint32_t base, offset;
  if (!readArgument(run, inst, inst->sources[0], base) || !readArgument(run, inst, inst->sources[1], offset))
    return false;
  const bool burst = paramWords(inst)[6] != 0;
  const std::uint32_t address = base + (offset & 0xFFFF) * (offset >> 16) + (burst ? 4 : 0);
  // A load of several registers fills them from consecutive words.
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (inst->writeMasks != nullptr && (inst->writeMasks[d] & 0xF) != 0xF) return fail(run, inst, "a partial load");
    const std::uint32_t at = address + 4 * d;
    auto word = run.memory.find(at);
    if (word == run.memory.end() && run.fillsUnwritten && (at & 3) == 0 && isBindingAreaAddress(at)) {
      if (run.unwrittenRead.empty())
        run.unwrittenRead = "word at the address " + std::to_string(at) + " in \"" + dumpInstruction(inst) + "\"";
      if (!writeArgument(run, inst, inst->destinations[d], run.unwrittenFill)) return false;
      continue;
    }
    if (word == run.memory.end()) {
      // A misaligned word is the program's fault; an area the run was not given is not.
      run.faulted = (at & 3) != 0;
      return fail(run, inst, "a load of the address " + std::to_string(at) + ", which holds nothing");
    }
    if (!writeArgument(run, inst, inst->destinations[d], word->second)) return false;
  }
  return true;
}

// The loads and stores of the local memory (44 and 45): a 32-bit word of the invocation's
// own slice of a per-instance area. Source 0 is the area's base, source 1 the offset, whose
// bits 0-17 are the byte offset within the slice and bits 18-31 the slice's size in words
// (the stride between instances, as the spill addresses are built); a run is instance 0,
// so the word is at the base plus the byte offset. The base is the secondary register that
// the program description reserves for the temporary arrays (its word 10), which the
// runtime loads with the area's address; a run that finds it unwritten gives it
// LOCAL_AREA_ADDRESS. Any other base must hold an address the program or the run gave.
// Source 2 of a store is the value; a load signals the fence of its source 3.
constexpr std::uint32_t LOCAL_AREA_ADDRESS = 21u << 20;

bool localAddress(MachineRun& run, const HwInstruction* inst, std::uint32_t& address) {
  const HwArgument& baseArgument = inst->sources[0];
  if (baseArgument.registerType == REG_HARDWARE_3 && !baseArgument.isIndexed() && run.state->description != nullptr &&
      machineRegisterNumber(run.state, baseArgument) == run.state->description->getBudgetRegister() &&
      run.registers.find(registerKey(run, baseArgument)) == run.registers.end()) {
    run.registers[registerKey(run, baseArgument)] = LOCAL_AREA_ADDRESS;
    run.formats[registerKey(run, baseArgument)] = FORMAT_WORD;
  }
  std::uint32_t base, offset;
  if (!readArgument(run, inst, baseArgument, base) || !readArgument(run, inst, inst->sources[1], offset))
    return false;
  if ((offset >> 18) == 0) return fail(run, inst, "a local offset without its slice size");
  if ((offset & 0x3FFFF) >= (offset >> 18) * 4) {
    run.faulted = true;
    return fail(run, inst, "a local offset beyond its slice");
  }
  address = base + (offset & 0x3FFFF);
  return true;
}

// The 16-bit loads and stores (40 and 41) address a half-word of the slice as the 32-bit ones
// (44 and 45) address a word: a 16-bit store writes the low half of source 2 (the channels
// it reads), a 16-bit load gives the half-word in the low half of its destination, within
// the destination's write mask.
bool localStoreOf(MachineRun& run, const HwInstruction* inst, std::uint32_t bytes) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  if (inst->sourceCount < 3) return fail(run, inst, "an unexpected operand count");
  if (paramWords(inst) != nullptr && paramWords(inst)[6] != 0) return fail(run, inst, "a repeated store");
  std::uint32_t address, value;
  if (!localAddress(run, inst, address) || !readArgument(run, inst, inst->sources[2], value)) return false;
  if (bytes == 4) {
    run.memory[address] = value;
    return true;
  }
  if ((address & 1) != 0) {
    run.faulted = true;
    return fail(run, inst, "a 16-bit store at the odd address " + std::to_string(address));
  }
  const std::uint32_t shift = (address & 2) * 8;
  auto held = run.memory.find(address & ~3u);
  const std::uint32_t old = held != run.memory.end() ? held->second : 0;
  run.memory[address & ~3u] = (old & ~(0xFFFFu << shift)) | ((value & 0xFFFFu) << shift);
  return true;
}

bool localLoadOf(MachineRun& run, const HwInstruction* inst, std::uint32_t bytes) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  if (inst->sourceCount < 2 || inst->destinationCount != 1) return fail(run, inst, "an unexpected operand count");
  if (paramWords(inst) != nullptr && paramWords(inst)[6] != 0) return fail(run, inst, "a repeated load");
  if (bytes == 4 && inst->writeMasks != nullptr && (inst->writeMasks[0] & 0xF) != 0xF)
    return fail(run, inst, "a partial load");
  std::uint32_t address;
  if (!localAddress(run, inst, address)) return false;
  if (bytes == 2 && (address & 1) != 0) {
    run.faulted = true;
    return fail(run, inst, "a 16-bit load at the odd address " + std::to_string(address));
  }
  auto word = run.memory.find(bytes == 4 ? address : address & ~3u);
  if (word == run.memory.end()) {
    run.faulted = (address & 3) != 0 && bytes == 4;
    return fail(run, inst, "a load of the local address " + std::to_string(address) + ", which holds nothing");
  }
  if (bytes == 4) return writeArgument(run, inst, inst->destinations[0], word->second);
  return writeMaskedWord(run, inst, (word->second >> ((address & 2) * 8)) & 0xFFFFu);
}

bool localStore(MachineRun& run, const HwInstruction* inst) { return localStoreOf(run, inst, 4); }
bool localLoad(MachineRun& run, const HwInstruction* inst) { return localLoadOf(run, inst, 4); }
bool localStore16(MachineRun& run, const HwInstruction* inst) { return localStoreOf(run, inst, 2); }
bool localLoad16(MachineRun& run, const HwInstruction* inst) { return localLoadOf(run, inst, 2); }

// The spill loads and stores (47 and 48) address the per-instance spill area as the local
// accesses address theirs: source 0 is the area's base, which the secondary update program
// computes into the spill register, source 1 the offset with the slice size in its bits
// 18-31. A store writes the whole word of source 2, as its encoding has no mask (its word 0,
// the channels live, is the allocator's, and names channels, not bytes, of a fixed-point
// vector); a load gives the whole word.
bool spillStore(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  if (inst->sourceCount < 3 || paramWords(inst) == nullptr) return fail(run, inst, "an unexpected operand count");
  std::uint32_t address, value;
  if (!localAddress(run, inst, address) || !readArgument(run, inst, inst->sources[2], value)) return false;
  run.memory[address] = value;
  return true;
}

bool spillLoad(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  if (inst->sourceCount < 2 || inst->destinationCount != 1) return fail(run, inst, "an unexpected operand count");
  std::uint32_t address;
  if (!localAddress(run, inst, address)) return false;
  auto word = run.memory.find(address);
  if (word == run.memory.end()) {
    run.faulted = (address & 3) != 0;
    return fail(run, inst, "a load of the spill address " + std::to_string(address) + ", which holds nothing");
  }
  return writeMaskedWord(run, inst, word->second);
}

// The 16-bit multiply-add in the form the address computations use (words 1 and 3 name the
// low half of sources 1 and 2, 44): the low halves of sources 0 and 1 multiplied, as signed
// 16-bit values, plus source 2 as a 32-bit addend.
bool integerMultiplyAdd16(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 3 || inst->destinationCount != 1) return fail(run, inst, "an unexpected operand count");
  if (enabled == 0) return true;
  const std::uint32_t* params = paramWords(inst);
  if (params[0] != 0 || params[1] != 44 || params[3] != 44) return fail(run, inst, "a 16-bit multiply-add form");
  std::uint32_t a, b, c;
  if (!readArgument(run, inst, inst->sources[0], a) || !readArgument(run, inst, inst->sources[1], b) ||
      !readArgument(run, inst, inst->sources[2], c))
    return false;
  const std::int32_t product = std::int32_t{static_cast<std::int16_t>(a & 0xFFFF)} * static_cast<std::int16_t>(b & 0xFFFF);
  std::uint32_t word = static_cast<std::uint32_t>(product) + c;
  return writeMaskedWord(run, inst, word);
}

// The 16-bit multiply-add with a 32-bit result (52). Word 1 makes the halves of sources 0
// and 1 signed; words 2 to 4 name the half each of sources 0 to 2 reads (0 the low, 2 the
// high one, as the encoder's half selects take them); word 0 says how source 2 is added:
// 39 its half as unsigned, 40 as signed, 41 the whole word. Source 3, a carry in from an
// internal register, and destination 1, the carry out, chain wider sums: not modelled.
bool integerMultiplyAddExtended(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 4 || inst->destinationCount != 2) return fail(run, inst, "an unexpected operand count");
  if (enabled == 0) return true;
  if (inst->sources[3].registerType != REG_IMMEDIATE_VECTOR) return fail(run, inst, "a carry into a multiply-add");
  const std::uint32_t carryOut = inst->destinations[1].registerType;
  if (carryOut != REG_NO_CHANNELS && carryOut != REG_NONE) return fail(run, inst, "a carry out of a multiply-add");
  const std::uint32_t* params = paramWords(inst);
  const std::uint32_t mode = params[0];
  if (mode < 39 || mode > 41) return fail(run, inst, "multiply-add mode " + std::to_string(mode));
  for (std::uint32_t k = 2; k < 5; ++k)
    if (params[k] != 0 && params[k] != 2) return fail(run, inst, "a multiply-add half select");
  std::uint32_t words[3];
  for (std::uint32_t k = 0; k < 3; ++k)
    if (!readArgument(run, inst, inst->sources[k], words[k])) return false;
  const auto half = [&](std::uint32_t k, bool isSigned) -> std::uint32_t {
    const std::uint32_t bits = (params[2 + k] == 2 ? words[k] >> 16 : words[k]) & 0xFFFF;
    return isSigned ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(bits))) : bits;
  };
  const bool factorsSigned = params[1] != 0;
  const std::uint32_t addend = mode == 41 ? words[2] : half(2, mode == 40);
  std::uint32_t word = half(0, factorsSigned) * half(1, factorsSigned) + addend;
  return writeMaskedWord(run, inst, word);
}

// The two-source operations on 32-bit words: bitwise and shifts (by the low five bits).
// With parameter word 1 set, and, or and exclusive or work on the two 16-bit halves of the
// word alike, so an immediate second source, which then holds one half, serves both.
template <std::uint32_t (*operation)(std::uint32_t, std::uint32_t), bool byHalves = false>
bool wordOperation(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 2 || inst->destinationCount != 1) return fail(run, inst, "an unexpected operand count");
  if (enabled == 0) return true;
  if (inst->writeMasks != nullptr && (inst->writeMasks[0] & 0xF) != 0xF) return fail(run, inst, "a partial word write");
  std::uint32_t a, b;
  if (!readArgument(run, inst, inst->sources[0], a) || !readArgument(run, inst, inst->sources[1], b)) return false;
  if (byHalves && paramWords(inst)[1] != 0 && inst->sources[1].registerType == REG_IMMEDIATE)
    b = (b & 0xFFFFu) * 0x10001u;
  return writeArgument(run, inst, inst->destinations[0], operation(a, b));
}

std::uint32_t wordAnd(std::uint32_t a, std::uint32_t b) { return a & b; }
std::uint32_t wordOr(std::uint32_t a, std::uint32_t b) { return a | b; }
std::uint32_t wordXor(std::uint32_t a, std::uint32_t b) { return a ^ b; }
std::uint32_t wordShiftLeft(std::uint32_t a, std::uint32_t b) { return a << (b & 31); }
std::uint32_t wordShiftRight(std::uint32_t a, std::uint32_t b) { return a >> (b & 31); }
std::uint32_t wordShiftRightArithmetic(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> (b & 31));
}

// The 32-bit integer multiply-add, in two steps that each add source 0 times a part of
// source 1 to source 2: step 1 (word 1 = 1) the low 16 bits of source 1 (sign-extended
// when word 0 says signed), step 2 (word 1 = 2) the rest of it, so that step 2 after step
// 1 gives the whole product plus the addend, modulo 2^32. The product is negated when
// exactly one factor is (words 2 and 3), the addend by word 4. A second destination, the
// upper word of the sum, is not modelled.
bool integerMultiplyAdd32(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (inst->sourceCount < 3 || inst->destinationCount < 1 || inst->destinationCount > 2)
    return fail(run, inst, "an unexpected operand count");
  if (inst->destinationCount == 2 && inst->destinations[1].registerType != REG_NO_CHANNELS &&
      inst->destinations[1].registerType != REG_NONE)
    return fail(run, inst, "the upper word of a multiply-add");
  if (enabled == 0) return true;
  if (inst->writeMasks != nullptr && (inst->writeMasks[0] & 0xF) != 0xF) return fail(run, inst, "a partial word write");
  const std::uint32_t* params = paramWords(inst);
  const bool isSigned = params[0] != 0;
  const std::uint32_t step = params[1];
  if (step != 1 && step != 2) return fail(run, inst, "multiply-add step " + std::to_string(step));
  std::uint32_t a, b, c;
  if (!readArgument(run, inst, inst->sources[0], a) || !readArgument(run, inst, inst->sources[1], b) ||
      !readArgument(run, inst, inst->sources[2], c))
    return false;
  const std::uint32_t low = isSigned ? static_cast<std::uint32_t>(static_cast<std::int16_t>(b & 0xFFFF)) : b & 0xFFFF;
  std::uint32_t product = a * (step == 1 ? low : b - low);
  if ((params[2] != 0) != (params[3] != 0)) product = 0u - product;
  if (params[4] != 0) c = 0u - c;
  return writeArgument(run, inst, inst->destinations[0], product + c);
}

// `count` values of the register group that `first` starts: one to a 32-bit register, two
// to a 16-bit one (low half first).
bool readRegisterGroup(MachineRun& run, const HwInstruction* inst, const HwArgument& first, std::uint32_t count,
                       double* values) {
  if (first.dataFormat != FORMAT_WORD && first.dataFormat != FORMAT_HALF)
    return fail(run, inst, "a register group of format " + std::to_string(first.dataFormat));
  const std::uint32_t perRegister = first.dataFormat == FORMAT_HALF ? 2 : 1;
  const std::uint32_t number = machineRegisterNumber(run.state, first);
  for (std::uint32_t r = 0; r * perRegister < count; ++r) {
    HwArgument part = first;
    if (r != 0) {
      if (first.registerType == REG_IMMEDIATE || first.registerType == REG_HARDWARE_CONSTANT)
        return fail(run, inst, "a register group of constants");
      part.registerNumber = part.alternateNumber = number + r;
    }
    std::uint32_t word;
    if (!readArgument(run, inst, part, word)) return false;
    for (std::uint32_t h = 0; h < perRegister && r * perRegister + h < count; ++h)
      values[r * perRegister + h] = readSourceWord(word, perRegister - 1, h);
  }
  return true;
}

// The texels and weights of a depth comparison. The weights come in the reverse order of the
// texels: the comparison's dot product reads its pass mask swizzled w, z, y, x against them,
// so the weight of texel t is in lane 3 - t.
bool writeFootprint(MachineRun& run, const HwInstruction* inst, std::uint32_t unit, const double* coordinates,
                    double level) {
  if (inst->destinationCount != 6) return fail(run, inst, "an interleaved sample of " + std::to_string(inst->destinationCount) + " destinations");
  for (std::uint32_t d = 0; d < 6; ++d)
    if (inst->destinations[d].dataFormat != (d < 4 ? FORMAT_WORD : FORMAT_HALF))
      return fail(run, inst, "an interleaved sample form");
  MachineSampler sampler{unit, SamplerDimension::DIM_2D};
  auto found = run.samplers.find(unit);
  if (found != run.samplers.end()) sampler = found->second;
  double texels[4];
  double weights[4];
  proceduralFootprint(sampler.texture, sampler.dimension, coordinates, level, texels, weights);
  for (std::uint32_t d = 0; d < 6; ++d) {
    const HwArgument& destination = inst->destinations[d];
    if (destination.registerType == REG_NONE) continue;
    const std::uint32_t word =
        d < 4 ? floatWord(static_cast<float>(texels[d]))
              : runtimeHalfBits(weights[3 - 2 * (d - 4)]) | std::uint32_t{runtimeHalfBits(weights[2 - 2 * (d - 4)])} << 16;
    if (!writeArgument(run, inst, destination, word)) return false;
  }
  return true;
}

// A texture sample: the coordinates from the register group of source 0 (word 6 of them,
// divided by the one of lane word 17 for a projective read), the unit from the four state
// words that source 6 starts, the level from source 11 (a bias or a replacement) or from
// the gradients that source 12 starts; the channels go to the destinations in the result
// format of word 27.
bool textureSample(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  if (enabled == 0) return true;
  if (enabled != 0xF) return fail(run, inst, "a sample predicated per channel");
  const std::uint32_t* params = paramWords(inst);
  // Word 15 names the special reads: sample information (1) and raw sample data (2) are not
  // modelled; the interleaved raw data (3) of a depth comparison is, in the one shape the
  // comparison reads: four 32-bit texels, then their weights in two fp16 pairs.
  const std::uint32_t mode = params[15];
  if (mode != 0 && mode != 3) return fail(run, inst, "sample mode " + std::to_string(mode));
  const std::uint32_t count = params[6];
  const bool projected = params[16] != 0;
  if (count < 1 || count > 3 || inst->sourceCount < 13) return fail(run, inst, "a sample form");
  if (projected && params[17] < count) return fail(run, inst, "a projection lane among the coordinates");
  double coordinates[4] = {};
  if (!readRegisterGroup(run, inst, inst->sources[0], projected ? params[17] + 1 : count, coordinates)) return false;
  if (projected)
    for (std::uint32_t i = 0; i < count; ++i) coordinates[i] /= coordinates[params[17]];
  // The state words travel through the registers as they are: each must still be its unit's.
  const HwArgument& words = inst->sources[6];
  const std::uint32_t number = machineRegisterNumber(run.state, words);
  std::uint32_t unit = 0;
  for (std::uint32_t k = 0; k < 4; ++k) {
    HwArgument part = words;
    part.registerNumber = part.alternateNumber = number + k;
    std::uint32_t word;
    if (!readArgument(run, inst, k == 0 ? words : part, word)) return false;
    if (k == 0) unit = (word >> 4) & 0xFF;
    if (word != samplerStateMarker(unit, k)) {
      run.faulted = true;
      return fail(run, inst, "state word " + std::to_string(k) + " is not a sampler's");
    }
  }
  double level = 0;
  switch (inst->opcode) {
    case HwOpcode::TEXTURE_SAMPLE:
    case HwOpcode::TEXTURE_SAMPLE_BIAS: {
      // The level from the differences of the coordinates over the quad, moved by the bias
      // of source 11; without a quad, the bias alone.
      double bias = 0;
      if (inst->opcode == HwOpcode::TEXTURE_SAMPLE_BIAS && !readRegisterGroup(run, inst, inst->sources[11], 1, &bias))
        return false;
      level = bias;
      if (run.quad == nullptr) break;
      std::vector<double> dx;
      std::vector<double> dy;
      if (!run.quad->implicitGradients(inst, std::vector<double>(coordinates, coordinates + count), dx, dy))
        noteQuadDiverged(run, inst);
      level = levelFromGradients(dx.data(), dy.data(), count, bias);
      break;
    }
    case HwOpcode::TEXTURE_SAMPLE_REPLACE:
      if (!readRegisterGroup(run, inst, inst->sources[11], 1, &level)) return false;
      break;
    case HwOpcode::TEXTURE_SAMPLE_GRADIENT: {
      // Derivatives along x for every coordinate, then along y, in the group that source 12
      // starts; a cube's along y start a group of their own at source 16.
      double gradients[6] = {};
      if (count == 3) {
        if (inst->sourceCount < 17 || !readRegisterGroup(run, inst, inst->sources[12], 3, gradients) ||
            !readRegisterGroup(run, inst, inst->sources[16], 3, gradients + 3))
          return false;
      } else if (!readRegisterGroup(run, inst, inst->sources[12], 2 * count, gradients)) {
        return false;
      }
      level = levelFromGradients(gradients, gradients + count, count);
      break;
    }
    default: return fail(run, inst, "a sample opcode");
  }
  if (mode == 3) return writeFootprint(run, inst, unit, coordinates, level);
  double channels[4];
  sampleMachineTexture(run, unit, coordinates, level, channels);
  if (params[27] != 5 && params[27] != 6) return fail(run, inst, "sample result format " + std::to_string(params[27]));
  std::uint32_t channel = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount && channel < 4; ++d) {
    const HwArgument& destination = inst->destinations[d];
    if (destination.registerType == REG_NONE) {
      channel += destination.dataFormat == FORMAT_HALF ? 2 : 1;
      continue;
    }
    std::uint32_t word;
    if (destination.dataFormat == FORMAT_HALF) {
      word = runtimeHalfBits(channels[channel]) |
             (channel + 1 < 4 ? std::uint32_t{runtimeHalfBits(channels[channel + 1])} << 16 : 0);
      channel += 2;
    } else if (destination.dataFormat == FORMAT_WORD) {
      word = floatWord(static_cast<float>(channels[channel++]));
    } else {
      return fail(run, inst, "a sample into format " + std::to_string(destination.dataFormat));
    }
    if (!writeArgument(run, inst, destination, word)) return false;
  }
  return true;
}

bool nothing(MachineRun&, const HwInstruction*) { return true; }

// The members of a repeat group run one after another, each with the registers it names.
// The modes say how the hardware steps the operand fields from one repetition to the next:
// an increment (kind 0), or a swizzle of register offsets (kind 1) whose first offset the
// fields of the head, and of the instructions run under the mode before it, are lowered by.
// Either way only the encoder's fields change; the runs read the numbers the late fix-ups
// kept aside, which the modes leave alone.
bool repeatModes(MachineRun& run, const HwInstruction* inst) {
  if (inst->sourceCount < 8) return fail(run, inst, "an unexpected operand count");
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    const HwArgument& kind = inst->sources[4 + slot];
    if (kind.registerType != REG_IMMEDIATE || kind.registerNumber > 1) return fail(run, inst, "a repeat mode kind");
    if (kind.registerNumber == 1 && (run.state->flags & STATE_ALTERNATE_NUMBERS) == 0)
      return fail(run, inst, "a swizzle repeat mode over registers without their kept numbers");
  }
  return true;
}

// The base offsets move the window of register numbers that the operand fields of the
// instructions after them reach; the fields are rebased, the registers' identities kept
// aside are not, and those are what the runs read.
bool baseOffsets(MachineRun& run, const HwInstruction* inst) {
  if ((run.state->flags & STATE_ALTERNATE_NUMBERS) == 0)
    return fail(run, inst, "base offsets over registers without their kept numbers");
  return true;
}

bool runGraph(MachineRun& run, const HwBlockGraph* graph, std::uint32_t depth);

// A call runs the callee's blocks on the same registers.
bool call(MachineRun& run, const HwInstruction* inst) {
  const auto* params = static_cast<const CallParams*>(inst->params);
  if (params == nullptr || params->callee == nullptr) return fail(run, inst, "a call without its callee");
  return runGraph(run, params->callee, 1);
}

struct MeaningRow {
  std::uint32_t opcode;
  MachineMeaning meaning;
};

// A dual-issue instruction (opcode 186): two operations that read the shared sources the
// words 38 to 43 name and write their own destination groups. The destinations come in two
// groups of equal size; the first belongs to the primary operation unless word 29 says the
// secondary's. The codes of words 30 and 32 (scalar, three- and four-channel forms of one
// operation compute alike here: the write masks limit the channels).
//
// The forms after allocation and the register-width conversion, as the encoder of 186
// reads them (it names each group by its first record only):
// - a destination group holds one record per 32-bit register in channel order; a record
//   without a register (`_`) or with an empty mask is not written. An operation with one
//   result (the scalar codes 0, 7 and 10, the dot products 3 to 6, the functions 15 to 19)
//   writes the group's first record alone.
// - a source group is a marker record and one record per channel; a channel reads the record
//   its selector names. A source of which only the first record is placed (an internal
//   register, or the one register an operation with one result reads) serves the channels
//   that operation computes, so only the written channels are computed.
bool dualOperation(MachineRun& run, const HwInstruction* inst) {
  std::uint32_t enabled;
  if (!enabledChannels(run, inst, enabled)) return false;
  const std::uint32_t* params = vectorParams(run.state, inst);
  if (inst->destinationCount % 2 != 0) return fail(run, inst, "an odd destination count");
  const std::uint32_t group = inst->destinationCount / 2;
  auto placed = [](const HwArgument& a) {
    return a.registerType != REG_NO_CHANNELS && a.registerType != REG_NONE && a.registerType != REG_IMMEDIATE_VECTOR;
  };
  double results[2][4] = {};
  std::uint32_t writes[2] = {};
  std::uint32_t dead[2] = {};
  std::uint32_t records[2] = {};
  // Both operations read their sources before either writes.
  for (std::uint32_t role = 0; role < 2; ++role) {
    const std::uint32_t code = params[role == 0 ? 30 : 32];
    const std::uint32_t* operands = params + (role == 0 ? 38 : 41);
    const std::uint32_t first = (params[29] == role ? 0 : group);
    // The scalar forms (codes 0, 7, 10), the dot products and the functions have one result.
    const bool single = code == 0 || (code >= 3 && code <= 7) || code == 10 || (code >= 15 && code <= 19);
    // A 16-bit group holds two channels per register, so only its first two records name
    // registers.
    const bool halves = inst->destinations[first].dataFormat == FORMAT_HALF;
    records[role] = halves && group > 2 ? 2 : group;
    std::uint32_t channels = 0;
    for (std::uint32_t d = 0; d < records[role] && d < 4; ++d) {
      const std::uint32_t mask = inst->writeMasks != nullptr ? inst->writeMasks[first + d] : 0xF;
      if (placed(inst->destinations[first + d]) && (mask & 0xF) != 0) channels |= (halves ? 3u : 1u) << (halves ? 2 * d : d);
    }
    if (single) channels &= 1;
    channels &= writtenChannels(inst, first, records[role]) & enabled;
    // A channel no one reads afterwards (its record's live mask is empty) may read a
    // source record that was never placed: the encoder names a source group by its first
    // record, so the hardware reads whatever follows it. Its register is left holding an
    // unknown value instead of being computed.
    bool words = true;
    for (std::uint32_t d = 0; d < group; ++d) words = words && inst->destinations[first + d].dataFormat == FORMAT_WORD;
    for (std::uint32_t d = 0; words && d < group && d < 4; ++d)
      if (((channels >> d) & 1) != 0 && inst->liveMasks != nullptr && (inst->liveMasks[first + d] & 0xF) == 0) {
        channels &= ~(1u << d);
        dead[role] |= 1u << d;
      }
    writes[role] = channels;
    double (&result)[4] = results[role];
    // Channel c of the operation's operand k: the record its selector names.
    auto read = [&](std::uint32_t k, std::uint32_t c, double& value) {
      if (operands[k] > 3) return fail(run, inst, "an unplaced dual source");
      return readVectorChannel(run, inst, operands[k], c, value);
    };
    if (code <= 2 || (code >= 7 && code <= 14) || code == 19) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (((channels >> c) & 1) == 0) continue;
        double s[3] = {};
        const std::uint32_t count = code <= 2 ? 3 : code >= 13 && code <= 14 ? 1 : code == 19 ? 1 : 2;
        for (std::uint32_t k = 0; k < count; ++k)
          if (!read(k, c, s[k])) return false;
        if (code <= 2) result[c] = opMultiplyAdd(s);
        else if (code <= 9) result[c] = opMultiply(s);
        else if (code <= 12) result[c] = opAdd(s);
        else if (code <= 14) result[c] = opMove(s);
        else result[c] = static_cast<float>(s[0] - std::floor(s[0]));
      }
    } else if (code <= 6) {
      if (channels == 0) continue;
      const std::uint32_t n = code == 3 || code == 5 ? 3 : 4;
      const bool self = code >= 5;
      double sum = 0;
      for (std::uint32_t c = 0; c < n; ++c) {
        double a = 0, b = 0;
        if (!read(0, c, a) || (!self && !read(1, c, b)))
          return false;
        sum += a * (self ? a : b);
      }
      result[0] = static_cast<float>(sum);
    } else if (code <= 18) {
      if (channels == 0) continue;
      // The functions read the channel their source's x selector names.
      double value;
      if (!read(0, 0, value)) return false;
      double (*function)(double) = code == 15   ? &functionReciprocalSquareRoot
                                   : code == 16 ? &functionReciprocal
                                   : code == 17 ? &functionLog2
                                                : &functionExp2;
      result[0] = static_cast<float>(function(value));
    } else {
      return fail(run, inst, "dual code " + std::to_string(code));
    }
  }
  for (std::uint32_t role = 0; role < 2; ++role) {
    const std::uint32_t first = (params[29] == role ? 0 : group);
    if (!writeVectorResult(run, inst, results[role], writes[role], first, records[role])) return false;
    for (std::uint32_t d = 0; d < group && d < 4; ++d)
      if (((dead[role] >> d) & 1) != 0) {
        run.registers.erase(registerKey(run, inst->destinations[first + d]));
        run.formats.erase(registerKey(run, inst->destinations[first + d]));
      }
  }
  return true;
}

// Every opcode's meaning, once. The narrow forms differ from the wide ones only in the
// formats their operands carry.
const MeaningRow MEANINGS[] = {
    {HwOpcode::MOVE, &move},
    // The load of an immediate too wide for an operand field is a copy of it.
    {HwOpcode::IMMEDIATE_LOAD, &move},
    {HwOpcode::ABSOLUTE_LOAD_4, &memoryLoad},
    {HwOpcode::LOCAL_LOAD_4, &localLoad},
    {HwOpcode::LOCAL_STORE_4, &localStore},
    {HwOpcode::LOCAL_LOAD_2, &localLoad16},
    {HwOpcode::LOCAL_STORE_2, &localStore16},
    {HwOpcode::SPILL_LOAD, &spillLoad},
    {HwOpcode::SPILL_STORE, &spillStore},
    {HwOpcode::INTEGER_MULTIPLY_ADD_16, &integerMultiplyAdd16},
    {HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED, &integerMultiplyAddExtended},
    {HwOpcode::SELECT_FLOAT, &scalarSelect},
    {HwOpcode::SELECT_INTEGER, &scalarSelect},
    {HwOpcode::OPCODE_177_UNNAMED, &scalarSelect},
    {HwOpcode::OPCODE_178_UNNAMED, &scalarSelect},
    {HwOpcode::INTEGER_MULTIPLY_ADD_8, &integerMultiplyAdd8},
    {HwOpcode::MASKED_MOVE, &maskedMove},
    {HwOpcode::PAIR_MASKED_MOVE, &maskedMove},
    // The pair blends: words and selectors as pairBlend gives them; channel 3 of 226's
    // form 224 (the interpolation by source 0's w) is derived there from its builders.
    {HwOpcode::PAIR_TWO_SOURCE_BLEND, &pairBlend},
    {HwOpcode::PAIR_THREE_SOURCE_BLEND, &pairBlend},
    {HwOpcode::TEST, &scalarTest},
    {HwOpcode::PAIR_TEST, &scalarTest},
    {HwOpcode::TEST_TO_REGISTER, &scalarTest},
    {HwOpcode::PAIR_TEST_TO_REGISTER, &scalarTest},
    {HwOpcode::WAIT_DATA_FENCE, &nothing},
    {HwOpcode::CALL, &call},
    {HwOpcode::NO_OPERATION, &nothing},
    {HwOpcode::NO_OPERATION_ALTERNATE, &nothing},
    {HwOpcode::REPEAT_MODES, &repeatModes},
    // The operand modes choose how the operand fields that follow are encoded; the operands
    // carry their formats and numbers, whose values the modes leave alone.
    {HwOpcode::OPERAND_MODES, &nothing},
    {HwOpcode::ALIGNMENT_FILLER, &nothing},
    {HwOpcode::REGISTER_BASE_OFFSETS, &baseOffsets},
    {HwOpcode::VECTOR_MOVE, &vectorMove},
    {HwOpcode::OPCODE_172_UNNAMED, &vectorMove},
    {HwOpcode::OPCODE_200_UNNAMED, &pairFormatPack},
    {HwOpcode::VECTOR_ADD, &vectorOperation},
    {HwOpcode::VECTOR_ADD_NARROW, &vectorOperation},
    {HwOpcode::VECTOR_MULTIPLY, &vectorOperation},
    {HwOpcode::VECTOR_MULTIPLY_NARROW, &vectorOperation},
    {HwOpcode::VECTOR_MULTIPLY_ADD, &vectorOperation},
    {HwOpcode::VECTOR_MULTIPLY_ADD_NARROW, &vectorOperation},
    {HwOpcode::VECTOR_MINIMUM, &vectorOperation},
    {HwOpcode::VECTOR_MAXIMUM, &vectorOperation},
    {HwOpcode::VECTOR_FRACTION, &vectorOperation},
    {HwOpcode::OPCODE_161_UNNAMED, &gradientOperation},
    {HwOpcode::OPCODE_162_UNNAMED, &gradientOperation},
    {HwOpcode::VECTOR_DOT_PRODUCT, &vectorOperation},
    {HwOpcode::VECTOR_DOT_PRODUCT_3, &vectorOperation},
    {HwOpcode::VECTOR_DOT_PRODUCT_2, &vectorOperation},
    {HwOpcode::VECTOR_DOT_PRODUCT_NARROW, &vectorOperation},
    {HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW, &vectorOperation},
    {HwOpcode::SHIFT_LEFT, &wordOperation<&wordShiftLeft>},
    {HwOpcode::SHIFT_RIGHT, &wordOperation<&wordShiftRight>},
    {HwOpcode::ARITHMETIC_SHIFT_RIGHT, &wordOperation<&wordShiftRightArithmetic>},
    {HwOpcode::AND, &wordOperation<&wordAnd, true>},
    {HwOpcode::XOR, &wordOperation<&wordXor, true>},
    {HwOpcode::OR, &wordOperation<&wordOr, true>},
    {HwOpcode::INTEGER_MULTIPLY_ADD_32, &integerMultiplyAdd32},
    {HwOpcode::VECTOR_SELECT, &vectorSelect},
    {HwOpcode::OPCODE_174_UNNAMED, &vectorMaskSelect},
    {HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, &vectorFunction<&functionReciprocalSquareRoot>},
    {HwOpcode::VECTOR_RECIPROCAL, &vectorFunction<&functionReciprocal>},
    {HwOpcode::VECTOR_LOG2, &vectorFunction<&functionLog2>},
    {HwOpcode::VECTOR_EXP2, &vectorFunction<&functionExp2>},
    {HwOpcode::VECTOR_TEST, &vectorTest},
    {HwOpcode::VECTOR_TEST_MASK, &vectorTestMask},
    {HwOpcode::VECTOR_TEST_BYTE_MASK, &vectorTestByteMask},
    {HwOpcode::VECTOR_TWO_DESTINATION_GROUPS, &dualOperation},
    {HwOpcode::OPCODE_201_UNNAMED, &pairCombine},
    {HwOpcode::OPCODE_191_UNNAMED, &floatToPacked},
    {HwOpcode::OPCODE_192_UNNAMED, &combinedFloatToPacked},
    {HwOpcode::SELECTOR_MOVE, &packedMove},
    {HwOpcode::OPCODE_234_UNNAMED, &packedMove},
    {HwOpcode::OPCODE_199_UNNAMED, &packedToFloat},
    {HwOpcode::SWIZZLED_MOVE, &swizzledByteMove},
    {HwOpcode::OPCODE_207_UNNAMED, &halfLaneMove},
    {HwOpcode::OPCODE_208_UNNAMED, &halfLaneMove},
    {HwOpcode::OPCODE_216_UNNAMED, &swizzledByteMove},
    {HwOpcode::OPCODE_194_UNNAMED, &integerToFloat},
    {HwOpcode::OPCODE_195_UNNAMED, &integerToFloat},
    {HwOpcode::OPCODE_196_UNNAMED, &integerToFloat},
    {HwOpcode::OPCODE_197_UNNAMED, &integerToFloat},
    {HwOpcode::OPCODE_203_UNNAMED, &floatToInteger16},
    {HwOpcode::OPCODE_204_UNNAMED, &floatToInteger16},
    {HwOpcode::TEXTURE_SAMPLE, &textureSample},
    {HwOpcode::TEXTURE_SAMPLE_BIAS, &textureSample},
    {HwOpcode::TEXTURE_SAMPLE_REPLACE, &textureSample},
    {HwOpcode::TEXTURE_SAMPLE_GRADIENT, &textureSample},
};

// Blocks a run may pass through before it stops uncovered. From half the budget on, the
// run keeps the state it had on entering one block: entering that block again with the same
// registers and memory proves a loop that never ends, a fault of the program.
constexpr std::uint32_t BLOCK_BUDGET = 1u << 16;

struct RunSnapshot {
  const HwBlock* block = nullptr;
  MachineRegisterFile registers;
  std::map<std::uint32_t, std::uint32_t> memory;
};

bool runGraph(MachineRun& run, const HwBlockGraph* graph, std::uint32_t depth) {
  if (depth > 8) {
    run.error = "calls nested too deep";
    return false;
  }
  std::uint32_t visited = 0;
  RunSnapshot snapshot;
  for (const HwBlock* block = graph->entryBlock; block != nullptr;) {
    if (++visited > BLOCK_BUDGET) {
      run.error = "a run longer than " + std::to_string(BLOCK_BUDGET) + " blocks";
      return false;
    }
    if (visited == BLOCK_BUDGET / 2) {
      snapshot = {block, run.registers, run.memory};
    } else if (block == snapshot.block && run.registers == snapshot.registers && run.memory == snapshot.memory) {
      run.error = "a run that does not end: b" + std::to_string(block->id) + " is entered again with the same state";
      run.faulted = true;
      return false;
    }
    for (const HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext)
      for (const HwInstruction* member = inst; member != nullptr; member = member->chainedNext)
        if (!findMachineMeaning(member->opcode)(run, member)) return false;
    if (block == run.feedbackPoint) {
      run.passedFeedbackPoint = true;
      run.atFeedbackPoint = run.registers;
    }
    switch (block->terminatorKind) {
      case TERMINATOR_EXIT: block = nullptr; break;
      case TERMINATOR_JUMP: block = block->successors[0].block; break;
      // A branch goes to its first successor when its predicate holds.
      case TERMINATOR_BRANCH: {
        bool holds;
        if (block->condition.registerType != REG_PREDICATE || block->successorCount != 2) {
          run.error = "a branch on " + dumpArgument(block->condition);
          return false;
        }
        auto found = run.registers.find({REG_PREDICATE, block->condition.registerNumber});
        if (found == run.registers.end()) {
          run.error = "a branch on the unwritten " + numbered("p", block->condition.registerNumber);
          return false;
        }
        holds = found->second != 0;
        block = block->successors[holds ? 0 : 1].block;
        break;
      }
      default:
        run.error = "terminator kind " + std::to_string(block->terminatorKind);
        return false;
    }
  }
  return true;
}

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

namespace {

void collectUncovered(const HwBlockGraph* graph, std::set<std::uint32_t>& uncovered, std::string* shape,
                      std::set<const HwBlockGraph*>& seen) {
  if (!seen.insert(graph).second) return;
  for (std::uint32_t b = 0; b < graph->blockCount; ++b) {
    const HwBlock* block = graph->blocks[b];
    if (block == nullptr) continue;
    const bool known = block->terminatorKind == TERMINATOR_EXIT || block->terminatorKind == TERMINATOR_JUMP ||
                       block->terminatorKind == TERMINATOR_BRANCH;
    if (shape != nullptr && shape->empty() && ((block->flags & BLOCK_REGION) != 0 || !known))
      *shape = (block->flags & BLOCK_REGION) != 0 ? "a region block"
                                                  : "terminator kind " + std::to_string(block->terminatorKind);
    for (const HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
      for (const HwInstruction* member = inst; member != nullptr; member = member->chainedNext)
        if (findMachineMeaning(member->opcode) == nullptr) uncovered.insert(member->opcode);
      if (inst->opcode == HwOpcode::CALL && inst->params != nullptr) {
        const HwFunction* callee = static_cast<const CallParams*>(inst->params)->callee;
        if (callee != nullptr) collectUncovered(callee, uncovered, shape, seen);
      }
    }
  }
}

}  // namespace

std::set<std::uint32_t> uncoveredOpcodesOf(const HwBlockGraph* graph, std::string* shape) {
  std::set<std::uint32_t> uncovered;
  if (shape != nullptr) shape->clear();
  std::set<const HwBlockGraph*> seen;
  collectUncovered(graph, uncovered, shape, seen);
  return uncovered;
}

namespace {

// Literal and state-word offsets count from the first register of the secondary registers'
// own range (kind 19), which follows the ranges filled from buffers.
std::uint32_t secondaryRegisterBase(const ProgramBinaryContents& binary) {
  constexpr std::uint32_t SECONDARY_REGISTER_RANGE = 19;
  std::uint32_t base = 0;
  for (const SecondaryRegisterRange& range : binary.secondaryRegisterRanges)
    if (range.kind == SECONDARY_REGISTER_RANGE) base = range.firstRegister;
  return base;
}

}  // namespace

std::uint32_t samplerStateMarker(std::uint32_t unit, std::uint32_t word) {
  return 0x7E570000u | (unit & 0xFF) << 4 | (word & 3);
}

void seedSamplerStates(MachineRun& run, const ProgramBinaryContents& binary) {
  const std::uint32_t base = secondaryRegisterBase(binary);
  for (const SamplerRegisterEntry& entry : binary.samplerRegisterEntries) {
    run.registers[{REG_HARDWARE_3, base + entry.registerOffset}] = samplerStateMarker(entry.slot / 4, entry.slot % 4);
    run.formats[{REG_HARDWARE_3, base + entry.registerOffset}] = FORMAT_WORD;
  }
}

void sampleMachineTexture(const MachineRun& run, std::uint32_t unit, const double* coordinates, double level,
                          double channels[4]) {
  MachineSampler sampler{unit, SamplerDimension::DIM_2D};
  auto found = run.samplers.find(unit);
  if (found != run.samplers.end()) sampler = found->second;
  sampleProceduralTexture(sampler.texture, sampler.dimension, coordinates, level, channels);
}

std::uint32_t machineBindingAddress(std::uint32_t kind) { return (kind + 1) << 20; }

void seedMemoryAreas(MachineRun& run, const ProgramBinaryContents& binary) {
  constexpr std::uint32_t SAMPLER_STATE_AREA = 15;
  constexpr std::uint32_t LITERAL_BUFFER = 16;
  const std::uint32_t base = secondaryRegisterBase(binary);
  for (const RegisterBindingEntry& binding : binary.registerBindings) {
    const std::uint32_t key = base + binding.registerOffset;
    run.registers[{REG_HARDWARE_3, key}] =
        machineBindingAddress(binding.kind) + static_cast<std::uint32_t>(binding.value);
    run.formats[{REG_HARDWARE_3, key}] = FORMAT_WORD;
  }
  for (std::uint32_t i = 0; i < binary.literalBuffer.size(); ++i)
    run.memory[machineBindingAddress(LITERAL_BUFFER) + 4 * i] = binary.literalBuffer[i];
  // An entry places one state word: slot 4u + k is word k of unit u.
  for (const SamplerBufferEntry& entry : binary.samplerBufferEntries)
    run.memory[machineBindingAddress(SAMPLER_STATE_AREA) + 4 * entry.wordOffset] =
        samplerStateMarker(entry.slot / 4, entry.slot % 4);
}

void seedRegisterLiterals(MachineRun& run, const ProgramBinaryContents& binary) {
  const std::uint32_t base = secondaryRegisterBase(binary);
  for (const RegisterLiteral& literal : binary.registerLiterals) {
    run.registers[{REG_HARDWARE_3, base + literal.registerOffset}] = literal.value;
    run.formats[{REG_HARDWARE_3, base + literal.registerOffset}] = FORMAT_WORD;
  }
}

MachineRunResult runMachineGraph(MachineRun& run, const HwBlockGraph* graph) {
  MachineRunResult result;
  std::string shape;
  const std::set<std::uint32_t> uncovered = uncoveredOpcodesOf(graph, &shape);
  if (!uncovered.empty() || !shape.empty()) {
    result.notCovered = true;
    std::string opcodes;
    for (const std::uint32_t opcode : uncovered) opcodes += (opcodes.empty() ? "" : ", ") + std::to_string(opcode);
    result.error = !shape.empty()            ? "control flow (" + shape + ")"
                   : uncovered.size() == 1 ? "opcode " + opcodes + " has no meaning"
                                           : "opcodes " + opcodes + " have no meaning";
    return result;
  }
  // A form the meaning does not model yet (or a read of a register the run was not given)
  // is never a pass.
  if (!runGraph(run, graph, 0)) {
    result.notCovered = !run.faulted;
    result.error = run.error;
    return result;
  }
  result.completed = true;
  return result;
}

}  // namespace vorna::testing
