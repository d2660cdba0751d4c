// A test that copies the result of an arithmetic instruction (wrapped operation 5), or
// subtracts it from zero (wrapped operation 7 with the zero constant first), is done by
// the arithmetic instruction itself: it becomes the test of its own operation, with the
// test code exchanged for the subtraction from zero, and keeps its result as a second
// destination when something else still reads it.
#include "machineopt/predicates/TestFusion.h"

#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorModel.h"
#include "machine/vector/VectorSources.h"

namespace vorna {

namespace {

constexpr std::uint32_t TEST_OPERATION_WORD = 0;
constexpr std::uint32_t TEST_CODE_WORD = 3;
// The hardware constant holding 0.
constexpr std::uint32_t HARDWARE_CONSTANT_ZERO = 48;

bool isProducerOpcode(std::uint32_t opcode) {
  switch (opcode) {
    case 6: case 7: case 8: case 12: case 20: case 21: case 22: case 23: case 25: return true;
    default: return false;
  }
}

bool isCandidateProducer(BackendState* state, const HwInstruction* producer, const HwInstruction* test) {
  if (!isProducerOpcode(producer->opcode) || producer->destinationCount != 1 || producer->sourceCount != 2)
    return false;
  if (producer->destinations[0].registerType != REG_TEMPORARY || producer->destinations[0].isIndexed()) return false;
  if (!samePredicates(producer, test) || !isUnpredicated(producer)) return false;
  if (producer->sources[0].dataFormat != FORMAT_WORD) return false;
  // The test keeps no modifier words of its own for the operands.
  return !hasSourceModifier(state, producer, 0) && !hasSourceModifier(state, producer, 1);
}

// Whether anything besides the test reads the producer's result.
bool hasOtherReaders(const HwInstruction* producer, const HwInstruction* test) {
  const RegisterChain* chain =
      producer->destinationEntries ? producer->destinationEntries[0].registerEntry.chain : nullptr;
  if (chain == nullptr) return true;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next)
    if (entry != chain->definition && entry->owner != test) return true;
  return false;
}

void fuse(BackendState* state, HwInstruction* producer, HwInstruction* test, std::uint32_t code) {
  const std::uint32_t operation = producer->opcode;
  const std::uint32_t components[2] = {getSourceComponent(state, producer, 0), getSourceComponent(state, producer, 1)};
  const std::uint32_t testWord4 = paramWords(test)[4];
  const std::uint32_t testWord5 = paramWords(test)[5];
  const bool toRegister = test->opcode == HwOpcode::TEST_TO_REGISTER;
  const bool keepResult = !toRegister && hasOtherReaders(producer, test);
  const HwArgument result = producer->destinations[0];
  const std::uint32_t resultWrite = producer->writeMasks[0];
  const std::uint32_t resultLive = producer->liveMasks[0];
  setOpcodeWithDestinations(state, producer, test->opcode, keepResult ? 2 : 1);
  std::uint32_t* words = paramWords(producer);
  words[TEST_OPERATION_WORD] = operation;
  words[1] = components[0];
  words[2] = components[1];
  words[TEST_CODE_WORD] = code;
  words[4] = testWord4;
  words[5] = testWord5;
  transferDestinationArgument(state, producer, 0, test, 0);
  producer->writeMasks[0] = test->writeMasks[0];
  producer->liveMasks[0] = test->liveMasks[0];
  if (keepResult) {
    setDestination(state, producer, 1, &result);
    producer->writeMasks[1] = resultWrite;
    producer->liveMasks[1] = resultLive;
  }
  removeInstruction(state, test->block, test);
  freeInstruction(state, test);
}

// Tries the test's sources in order; true when the test was fused away.
bool fuseTest(BackendState* state, HwInstruction* test) {
  if (test->params == nullptr || test->sourceCount < 2 || test->destinationCount != 1 || !isUnpredicated(test))
    return false;
  const std::uint32_t* words = paramWords(test);
  for (std::uint32_t i = 0; i < test->sourceCount && i < 2; ++i) {
    const HwArgument& source = test->sources[i];
    if (source.registerType == REG_IMMEDIATE_VECTOR || source.registerType != REG_TEMPORARY || source.isIndexed())
      continue;
    std::uint32_t index = 0;
    HwInstruction* producer = findDefiningInstruction(state, source.registerType, source.registerNumber, &index);
    if (producer == nullptr || producer->block != test->block || !isCandidateProducer(state, producer, test)) continue;
    if (!isSameArgument(&source, &producer->destinations[0]) || words[1 + i] != 0) continue;
    std::uint32_t code = words[TEST_CODE_WORD];
    if (words[TEST_OPERATION_WORD] == HwOpcode::SINGLE_SOURCE) {
      if (i != 0) continue;
    } else if (words[TEST_OPERATION_WORD] == HwOpcode::SUBTRACT) {
      const HwArgument& zero = test->sources[0];
      if (i != 1 || producer->opcode != HwOpcode::ADD || zero.registerType != REG_HARDWARE_CONSTANT ||
          zero.registerNumber != HARDWARE_CONSTANT_ZERO || words[1] != 0)
        continue;
      if (swapTestCode(code, &code) == 0) continue;
    } else {
      continue;
    }
    if (isSoleUseBySource(state, test, i, &producer->destinations[0]) == 0 &&
        (test->opcode == HwOpcode::TEST_TO_REGISTER || !isUnpredicated(test)))
      continue;
    fuse(state, producer, test, code);
    return true;
  }
  return false;
}

// Vector operations of two sources that a vector test performs itself.
bool isVectorProducerOpcode(std::uint32_t opcode) {
  return opcode == HwOpcode::VECTOR_ADD || opcode == HwOpcode::VECTOR_MULTIPLY || opcode == HwOpcode::VECTOR_MINIMUM ||
         opcode == HwOpcode::VECTOR_MAXIMUM;
}

// The channels of the tested value a vector test decides by: every channel of a test with
// one predicate per channel whose predicate is written, channel x of a test with one.
ChannelMask testedChannels(BackendState* state, const HwInstruction* test) {
  const std::uint32_t form = vectorParams(state, test)[VP_FORM];
  if (form == 1) return 1;
  if (form != 2) return 0;
  ChannelMask channels = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    const std::uint32_t type = test->destinations[c].registerType;
    if (type != REG_NONE && type != REG_NO_CHANNELS) channels |= 1u << c;
  }
  return channels;
}

// A vector test of source k plus zero, where source k is the only read of a vector
// operation's result, becomes that operation tested: the operation's sources read through
// the test's swizzle, so that each tested channel sees the value it saw before.
bool fuseVectorTest(BackendState* state, HwInstruction* test) {
  if (!isUnpredicated(test) || test->destinationCount != 4 || test->sourceCount != 2 * VECTOR_SOURCE_ARGUMENTS)
    return false;
  const std::uint32_t* t = vectorParams(state, test);
  if (t[VP_INNER_OPCODE] != HwOpcode::VECTOR_ADD) return false;
  const ChannelMask tested = testedChannels(state, test);
  if (tested == 0) return false;
  for (std::uint32_t k = 0; k < 2; ++k) {
    const HwArgument& source = test->sources[k * VECTOR_SOURCE_ARGUMENTS];
    if (source.registerType != REG_TEMPORARY || source.isIndexed()) continue;
    if (t[VP_ABSOLUTE + 2 * k] != 0 || ((t[VP_UPPER_PAIR] >> k) & 1) != 0) continue;
    // Testing the negated value is testing the value the other way round, as for a
    // subtraction from zero.
    std::uint32_t code = t[VP_COMPARISON];
    if (t[VP_NEGATE + 2 * k] != 0 && swapTestCode(code, &code) == 0) continue;
    if (!sourceEqualsConstantInAllChannels(state, test, 1 - k, 0)) continue;
    std::uint32_t index = 0;
    HwInstruction* producer = findDefiningInstruction(state, source.registerType, source.registerNumber, &index);
    if (producer == nullptr || producer->block != test->block || !isVectorProducerOpcode(producer->opcode) ||
        producer->destinationCount != 1 || index != 0 || !isUnpredicated(producer) ||
        !isSameArgument(&source, &producer->destinations[0]) || producer->sourceCount != test->sourceCount)
      continue;
    std::uint32_t* p = vectorParams(state, producer);
    if (p[VP_CHANNEL_OFFSET] != 0 || producer->destinations[0].dataFormat != t[VP_FORMAT + k]) continue;
    // Each tested channel reads a channel the operation writes, never a constant.
    const Swizzle swizzle = t[VP_SWIZZLE + k];
    bool reaches = true;
    for (std::uint32_t c = 0; c < 4; ++c) {
      if ((tested & (1u << c)) == 0) continue;
      const SwizzleSelector selector = swizzleSelector(swizzle, c);
      if (selector >= 4 || (producer->writeMasks[0] & (1u << selector)) == 0) reaches = false;
    }
    if (!reaches) continue;
    const ModifierPositions allowed = modifierPositionsOf(HwOpcode::VECTOR_TEST, producer->opcode);
    bool fits = true;
    for (std::uint32_t j = 0; j < 2; ++j) {
      if (p[VP_NEGATE + 2 * j] != 0 && ((allowed.negate >> j) & 1) == 0) fits = false;
      if (p[VP_ABSOLUTE + 2 * j] != 0 && ((allowed.absolute >> j) & 1) == 0) fits = false;
    }
    if (!fits || isSoleUseBySource(state, test, k * VECTOR_SOURCE_ARGUMENTS, &producer->destinations[0]) == 0)
      continue;

    const std::uint32_t operation = producer->opcode;
    for (std::uint32_t j = 0; j < 2; ++j) p[VP_SWIZZLE + j] = composeSwizzles(p[VP_SWIZZLE + j], swizzle);
    clearDestination(state, producer, 0);
    changeOpcodeKeepingParams(state, producer, HwOpcode::VECTOR_TEST);
    setDestinationCount(state, producer, test->destinationCount);
    for (std::uint32_t d = 0; d < test->destinationCount; ++d) {
      transferDestinationArgument(state, producer, d, test, d);
      producer->writeMasks[d] = test->writeMasks[d];
      producer->liveMasks[d] = test->liveMasks[d];
    }
    p[VP_INNER_OPCODE] = operation;
    p[VP_COMPARISON] = code;
    p[VP_MODE] = t[VP_MODE];
    p[VP_FORM] = t[VP_FORM];
    removeInstruction(state, test->block, test);
    freeInstruction(state, test);
    return true;
  }
  return false;
}

}  // namespace

std::uint32_t swapTestCode(std::uint32_t code, std::uint32_t* out) {
  switch (code) {
    case 2: *out = 5; return 1;
    case 5: *out = 2; return 1;
    case 3: *out = 6; return 1;
    case 6: *out = 3; return 1;
    case 4: case 7: *out = code; return 1;
    default: return 0;
  }
}

void fuseOperationsIntoTests(BackendState* state) {
  constexpr std::uint32_t TEST_OPCODES[] = {HwOpcode::TEST, HwOpcode::TEST_TO_REGISTER};
  for (std::uint32_t opcode : TEST_OPCODES)
    forEachInstructionOfOpcode(state, opcode, [](BackendState* s, HwInstruction* test, void*) { fuseTest(s, test); },
                               nullptr);
  forEachInstructionOfOpcode(
      state, HwOpcode::VECTOR_TEST, [](BackendState* s, HwInstruction* test, void*) { fuseVectorTest(s, test); },
      nullptr);
}

}  // namespace vorna
