// Register groups of instruction operands, by the opcode's descriptor flags, and the
// channels destinations really write.
#include "machine/OperandRegisterGroups.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/ProgramDescription.h"

namespace vorna {

namespace {

// Parameter words of the sampling opcodes' destination groups.
constexpr std::uint32_t SAMPLING_GROUP_COUNT_WORD = 24;
constexpr std::uint32_t SAMPLING_FIRST_GROUP_WORD = 25;

constexpr std::uint32_t OPCODE_FLAG0_BIT17 = 1u << 17;
constexpr std::uint32_t OPCODE_FLAG0_BIT21 = 1u << 21;
constexpr std::uint32_t OPCODE_FLAG0_BIT27 = 1u << 27;
// Vector parameter blocks: the data format of vector source s is word 12 + s.
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
constexpr std::uint32_t VECTOR_DESTINATION_PAIR_WORD = 18;

void add(BackendState* state, RegisterGroupList* out, std::uint32_t first, std::uint32_t count, std::uint32_t flag) {
  checkBackend(state, out->count < MAX_OPERAND_REGISTER_GROUPS);
  out->groups[out->count++] = RegisterGroupEntry{first, count, flag};
}

const std::uint32_t* requireParams(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->params != nullptr);
  return paramWords(inst);
}

const HwArgument& sourceAt(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  checkBackend(state, i < inst->sourceCount);
  return inst->sources[i];
}

void listSamplingSources(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  const std::uint32_t* words = requireParams(state, inst);
  const std::uint32_t flag = hasCoreFeature(state->core, 27) ? 1 : 0;
  add(state, out, 0, words[0], flag);
  if (sourceAt(state, inst, 6).registerType != REG_IMMEDIATE_VECTOR)
    add(state, out, 6, state->coreUnitCount, flag);
  else
    checkBackend(state, (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_FLAG0_BIT21) != 0);
  if (inst->opcode == 97) add(state, out, 12, words[2], flag);
  if (inst->opcode == 95 || inst->opcode == 96) add(state, out, 11, 1, flag);
  add(state, out, 19, 1, 0);
}

void listVectorSources(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  const std::uint32_t* words = requireParams(state, inst);
  for (std::uint32_t s = 0; s < inst->sourceCount / 5; ++s) {
    std::uint32_t count;
    switch (words[VECTOR_FORMAT_WORD + s]) {
      case 0: count = 4; break;
      case 1: case 2: count = 2; break;
      default: raiseBackendErrorInCore(state);
    }
    const std::uint32_t first = 5 * s + 1;
    while (count > 0 && sourceAt(state, inst, first + count - 1).registerType == REG_IMMEDIATE_VECTOR) --count;
    std::uint32_t flag = 1;
    if (inst->opcode == 186 && s == 0) flag = getLayoutRowWord1(state, inst) != 0 ? 1 : 0;
    add(state, out, first, count, flag);
  }
}

void listSourcePairs(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  for (std::uint32_t k = 0; 2 * k < inst->sourceCount; ++k) {
    const bool packed = sourceAt(state, inst, 2 * k).dataFormat == FORMAT_PACKED;
    std::uint32_t count = 1;
    if (packed)
      count = 2 * k + 1 < inst->sourceCount &&
                      inst->sources[2 * k + 1].registerType == REG_IMMEDIATE_VECTOR
                  ? 1
                  : 2;
    add(state, out, 2 * k, count, packed ? 1 : 0);
  }
}

std::uint32_t trimmedDestinationCount(const HwInstruction* inst, std::uint32_t first, std::uint32_t count) {
  while (count > 0 && inst->destinations[first + count - 1].registerType == REG_NO_CHANNELS) --count;
  return count;
}

std::uint32_t plainDestinationFlag(BackendState* state, const HwInstruction* inst,
                                   const HwOpcodeDescriptor& descriptor) {
  const std::uint32_t opcode = inst->opcode;
  if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
    if (inst->destinationCount == 1 && (descriptor.flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION)) return 0;
    if (opcode >= 195 && opcode <= 197) return 0;
    if (opcode == 194 && requireParams(state, inst)[45] == 0) return 0;
    return 1;
  }
  if ((descriptor.flags0 & OPCODE_FLAG0_BIT27) && inst->destinationCount > 0 &&
      inst->destinations[0].dataFormat == FORMAT_PACKED)
    return 1;
  if (opcode == 222) return 1;
  if (hasCoreFeature(state->core, 27) && (descriptor.flags0 & OPCODE_CORE_GROUPING)) {
    checkBackend(state, state->description != nullptr &&
                            requireParams(state, inst)[3] <
                                state->description->words[ProgramDescription::TEXTURE_READ_COUNT_WORD]);
    if (inst->destinationCount >= 2) return 1;
  }
  return 0;
}

}  // namespace

void listMultiRegisterSources(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  out->count = 0;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.flags0 & OPCODE_SAMPLING_GROUPS) listSamplingSources(state, inst, out);
  else if (inst->opcode == 127) add(state, out, 0, 2, 0);
  else if (descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) listVectorSources(state, inst, out);
  else if (descriptor.flags0 & OPCODE_SOURCE_PAIRS) listSourcePairs(state, inst, out);
}

void listMultiRegisterDestinations(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  out->count = 0;
  const std::uint32_t opcode = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, opcode);
  const std::uint32_t count = inst->destinationCount;
  if (hasCoreFeature(state->core, 27) && (opcode == 135 || opcode == 176)) {
    checkBackend(state, count == 1);
    add(state, out, 0, 1, 1);
    return;
  }
  if (!(descriptor.flags0 & (OPCODE_CORE_GROUPING | OPCODE_FLAG0_BIT17))) return;
  if (opcode == 186) {
    checkBackend(state, requireParams(state, inst)[VECTOR_DESTINATION_PAIR_WORD] == 0);
    for (std::uint32_t g = 0; g < 2; ++g) {
      checkBackend(state, 4 * g < count);
      const std::uint32_t n = trimmedDestinationCount(inst, 4 * g, count - 4 * g < 4 ? count - 4 * g : 4);
      add(state, out, 4 * g, n, g == 1 ? 1 : (getLayoutRowWord2(state, inst) != 0 ? 1 : 0));
    }
    return;
  }
  if (opcode == 183) {
    if (count > 4) add(state, out, 4, count - 4, 1);
    return;
  }
  if ((descriptor.flags0 & OPCODE_VECTOR_FORMAT) && requireParams(state, inst)[VECTOR_DESTINATION_PAIR_WORD] != 0) {
    checkBackend(state, count == 2 && inst->writeMasks[0] == 0);
    add(state, out, 1, 1, 2);
    return;
  }
  if (opcode == 185) {
    checkBackend(state, count == 2);
    add(state, out, 0, 2, 1);
    return;
  }
  add(state, out, 0, count, plainDestinationFlag(state, inst, descriptor));
}

void forEachSourceRegisterGroup(BackendState* state, HwInstruction* inst, RegisterGroupCallback callback,
                                void* data) {
  RegisterGroupList list;
  listMultiRegisterSources(state, inst, &list);
  if (list.count == 0) {
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      const RegisterGroupEntry single{i, 1, 0};
      callback(state, inst, &single, data);
    }
    return;
  }
  for (std::uint32_t g = 0; g < list.count; ++g) callback(state, inst, &list.groups[g], data);
}

void forEachDestinationRegisterGroup(BackendState* state, HwInstruction* inst, RegisterGroupCallback callback,
                                     void* data) {
  RegisterGroupList list;
  listMultiRegisterDestinations(state, inst, &list);
  if (list.count == 0) {
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      const RegisterGroupEntry single{i, 1, 0};
      callback(state, inst, &single, data);
    }
    return;
  }
  for (std::uint32_t g = 0; g < list.count; ++g) callback(state, inst, &list.groups[g], data);
}

bool hasDestinationFormatConstraint(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
    if (inst->opcode == 183 && i < 4) return false;
    checkBackend(state, i < inst->destinationCount);
    return inst->destinations[i].dataFormat != FORMAT_PACKED;
  }
  if (descriptor.flags0 & OPCODE_SAMPLING_GROUPS) {
    const std::uint32_t* words = paramWords(inst);
    checkBackend(state, words != nullptr);
    const std::uint32_t groups = words[SAMPLING_GROUP_COUNT_WORD];
    std::uint32_t first = 0;
    for (std::uint32_t k = 0; k < groups; ++k) {
      const std::uint32_t* group = words + SAMPLING_FIRST_GROUP_WORD + 4 * k;
      if (i < first + group[0]) return group[3] != 0;
      first += group[0];
    }
    raiseBackendErrorInCore(state);
  }
  return false;
}

}  // namespace vorna
