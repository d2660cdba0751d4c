// Narrowing of fragment output register formats. An output is a group of the main
// program's implicit uses: up to four scalar temporaries, one channel per register, or one
// vector temporary whose data format says how its channels lie. The analysis walks every
// instruction that writes or reads the output's registers; each opcode family caps the
// format it can work on and votes for the formats it prefers.
//
// On cores with vector forms every output is a vector temporary that the code generator
// already stores in the colour output's format (16-bit channels for colour outputs), and
// its writers are vector instructions, none of which the analysis follows: such an output
// keeps its format. Moving an output into another layout is not done here; a format the
// analysis would choose over the present one leaves the output as it is, which is always
// correct.
#include "machineopt/passes/OutputNarrowing.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramKind.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

constexpr std::uint32_t NO_FIXED_REGISTER = 0xFFFFFFFFu;
constexpr std::uint32_t MAX_OUTPUT_REGISTERS = 4;
constexpr std::uint32_t NATIVE_CHANNEL_ORDER_FEATURE1 = 13;

// Where each channel lands, per format. With the native channel order (core feature word
// 1 bit 13) the channels keep their order in every format. Otherwise the core holds packed
// channels in its hardware order, x and z exchanged, as memory accesses see them: the two
// narrower formats place channel 0 where channel 2 would be and the reverse. The format
// with one channel per register is the output's own layout and keeps it in both.
constexpr OutputChannelPlace NATIVE_ORDER_PLACES[3][4] = {
    {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
    {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
    {{0, 0}, {0, 1}, {0, 2}, {0, 3}},
};
constexpr OutputChannelPlace HARDWARE_ORDER_PLACES[3][4] = {
    {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
    {{1, 0}, {0, 1}, {0, 0}, {1, 1}},
    {{0, 2}, {0, 1}, {0, 0}, {0, 3}},
};

constexpr std::uint32_t formatBit(std::uint32_t format) { return 1u << format; }

void capFormat(OutputNarrowingContext* context, std::uint32_t highest) {
  if (context->highestAllowed > highest) context->highestAllowed = highest;
}

void favour(OutputNarrowingContext* context, std::uint32_t format) {
  ++context->counters[format];
  context->acceptable |= formatBit(format);
}

// Whether the argument names one of the output's registers.
bool isOutputRegister(const ImplicitRegisterGroup* output, const HwArgument& argument) {
  if (argument.registerType != output->elementType || argument.isIndexed()) return false;
  for (std::uint32_t e = 0; e < output->count; ++e)
    if (output->elementNumbers[e] == argument.registerNumber) return true;
  return false;
}

// Packs and unpacks can take the output apart only when it is all they read.
bool readsOnlyTheOutput(BackendState* state, const HwInstruction* inst, const OutputNarrowingContext* context) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    if (isOutputRegister(context->output, inst->sources[i])) continue;
    if (inst->sources[i].registerType == REG_NONE) continue;
    if (getSourceReadMask(state, inst, i) != 0) return false;
  }
  return true;
}

// The paired-operand packs select a part of each source register by a component word.
// Once the output's channels move to the places of the narrower format, a selector
// other than the whole register no longer names the channel it named: such a pack keeps
// the output as it is.
bool checkPairedOperandChannels(BackendState* state, const OutputNarrowingContext* context,
                                const HwInstruction* inst, std::uint32_t format) {
  const std::uint32_t paramClass = getOpcodeDescriptor(state, inst->opcode).paramClass;
  checkBackend(state, paramClass == 26 && format <= OUTPUT_FORMAT_BOUND);
  for (std::uint32_t i = 0; i < inst->sourceCount && i < 2; ++i)
    if (isOutputRegister(context->output, inst->sources[i]) && getSourceComponent(state, inst, i) != 0) return false;
  return true;
}

// The format the output's registers are in now: a vector temporary's data format tells
// it; scalar temporaries hold one channel each. An output in another data format (an
// integer or raw value) is not narrowed; all ones then.
std::uint32_t currentOutputFormat(const ImplicitRegisterGroup* output) {
  if (output->interfaceFlag == 0) return OUTPUT_ONE_CHANNEL_PER_REGISTER;
  if (output->count != 1 || output->elementFormats == nullptr) return NO_FIXED_REGISTER;
  switch (output->elementFormats[0]) {
    case FORMAT_WORD: return OUTPUT_ONE_CHANNEL_PER_REGISTER;
    case FORMAT_HALF:
    case FORMAT_PACKED: return OUTPUT_TWO_CHANNELS_PER_REGISTER;
    case FORMAT_WHOLE:
    case 4: return OUTPUT_FOUR_CHANNELS_PER_REGISTER;
    default: return NO_FIXED_REGISTER;
  }
}

bool isOwnEntry(const ImplicitRegisterGroup* output, const ChainEntry* entry) {
  return entry->kind == ENTRY_IMPLICIT_USE && entry->owner == output;
}

// Whether `inst` touches the register of an element before `element`: it was visited
// through that element's chain already.
bool touchesEarlierElement(const HwInstruction* inst, const ImplicitRegisterGroup* output, std::uint32_t element) {
  auto earlier = [&](const HwArgument& argument) {
    if (argument.registerType != output->elementType || argument.isIndexed()) return false;
    for (std::uint32_t e = 0; e < element; ++e)
      if (output->elementNumbers[e] == argument.registerNumber) return true;
    return false;
  };
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    if (earlier(inst->sources[i])) return true;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (earlier(inst->destinations[d])) return true;
    if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr &&
        earlier(*inst->preservedSources[d]))
      return true;
  }
  return false;
}

// Runs the analysis over every instruction that writes or reads one of the output's
// registers, each once, in the order of the registers' chains; 0 when an entry is not an
// instruction's (a function slot, another group) or an instruction refuses.
std::uint32_t analyseOutputUses(BackendState* state, const ImplicitRegisterGroup* output,
                                OutputNarrowingContext* context) {
  for (std::uint32_t e = 0; e < output->count; ++e) {
    const RegisterChain* chain = findRegisterChainOrNone(state, output->elementType, output->elementNumbers[e]);
    checkBackend(state, chain != nullptr);
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (isOwnEntry(output, entry)) continue;
      if (!isInstructionEntryKind(entry->kind)) return 0;
      HwInstruction* inst = getChainEntryInstruction(entry);
      if (touchesEarlierElement(inst, output, e)) continue;
      if (!analyseOutputUse(state, inst, context)) return 0;
    }
  }
  return 1;
}

}  // namespace

OutputChannelPlace outputChannelPlace(BackendState* state, std::uint32_t format, std::uint32_t channel) {
  checkBackend(state, format < OUTPUT_FORMAT_BOUND && channel < 4);
  return hasCoreFeature1(state->core, NATIVE_CHANNEL_ORDER_FEATURE1) ? NATIVE_ORDER_PLACES[format][channel]
                                                                     : HARDWARE_ORDER_PLACES[format][channel];
}

std::uint32_t channelRegisterMask(BackendState* state, std::uint32_t registerIndex, std::uint32_t channelMask,
                                  std::uint32_t format) {
  switch (format) {
    case OUTPUT_ONE_CHANNEL_PER_REGISTER:
      if (registerIndex < 4) return channelMask & (1u << registerIndex);
      break;
    case OUTPUT_TWO_CHANNELS_PER_REGISTER:
      if (registerIndex < 2) {
        const std::uint32_t halves = ((channelMask & 0x3) != 0 ? 1u : 0u) | ((channelMask & 0xC) != 0 ? 2u : 0u);
        return halves << (2 * registerIndex);
      }
      break;
    case OUTPUT_FOUR_CHANNELS_PER_REGISTER:
    case OUTPUT_FORMAT_BOUND:
      if (registerIndex == 0) return channelMask;
      break;
    default: break;
  }
  raiseBackendError(state, 8, "channel mask of an output register outside its format", __FILE__, __LINE__);
}

std::uint32_t analyseOutputUse(BackendState* state, HwInstruction* inst, OutputNarrowingContext* context) {
  switch (inst->opcode) {
    case 70:
    case 71:
      if (!readsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 3);
      if (!checkPairedOperandChannels(state, context, inst, 3)) return 0;
      favour(context, OUTPUT_FOUR_CHANNELS_PER_REGISTER);
      return 1;
    case 74:
    case 75:
    case 91:
      if (!readsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 2);
      if (inst->opcode == 74 && !checkPairedOperandChannels(state, context, inst, 2)) return 0;
      favour(context, OUTPUT_FOUR_CHANNELS_PER_REGISTER);
      return 1;
    case 76:
    case 78:
    case 83:
      if (!readsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 1);
      favour(context, OUTPUT_TWO_CHANNELS_PER_REGISTER);
      return 1;
    case 84:
    case 86:
    case 90:
      if (!readsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 0);
      favour(context, OUTPUT_ONE_CHANNEL_PER_REGISTER);
      return 1;
    case 119: case 120: case 121: case 122: case 123: case 124: case 125: case 129:
      capFormat(context, 2);
      favour(context, OUTPUT_FOUR_CHANNELS_PER_REGISTER);
      favour(context, OUTPUT_FORMAT_BOUND);
      return 1;
    case 194: {
      // A conversion into the output: the format it writes suits the output, so an
      // output that only conversions from 16-bit values write goes to 16-bit pairs.
      checkBackend(state, inst->destinationCount == 1);
      const std::uint32_t format = inst->destinations[0].dataFormat;
      checkBackend(state, format == FORMAT_WORD || format == FORMAT_HALF);
      favour(context, format);
      return 1;
    }
    default: break;
  }
  if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_FLAG9) != 0) {
    // Arithmetic on single channels: the output must keep a channel per register.
    capFormat(context, 0);
    favour(context, OUTPUT_ONE_CHANNEL_PER_REGISTER);
    favour(context, OUTPUT_TWO_CHANNELS_PER_REGISTER);
    return 1;
  }
  return 0;
}

std::uint32_t chooseOutputFormat(BackendState* state, const OutputNarrowingContext* context,
                                 std::uint32_t currentFormat) {
  const std::uint32_t excluded = context->excluded | formatBit(OUTPUT_FORMAT_BOUND);
  const std::uint32_t top = context->highestAllowed > currentFormat ? context->highestAllowed : currentFormat;
  std::uint32_t chosen = currentFormat;
  std::uint32_t best = 0;
  for (std::uint32_t k = top + 1; k-- > 0;) {
    if (k > OUTPUT_FORMAT_BOUND) continue;
    if ((context->acceptable & formatBit(k)) == 0 || (excluded & formatBit(k)) != 0) continue;
    if (context->counters[k] > best) {
      best = context->counters[k];
      chosen = k;
    }
  }
  if (chosen != currentFormat && chosen >= OUTPUT_FORMAT_BOUND)
    raiseBackendError(state, 8, "output format choice outside the formats", __FILE__, __LINE__);
  return chosen;
}

void narrowOutputFormats(BackendState* state) {
  if (state->description == nullptr || state->description->getProgramKind() != PROGRAM_KIND_FRAGMENT) return;
  for (ImplicitRegisterGroup* output = state->implicitGroupsHead; output; output = output->next) {
    if (output->program != 1 || output->usesFlag != 1 || output->elementType != REG_TEMPORARY) continue;
    // Outputs at a fixed hardware register and outputs of an indexable array stay.
    if (output->backing.registerNumber != NO_FIXED_REGISTER || output->indexableArrayIndex != -1) continue;
    checkBackend(state, output->count <= MAX_OUTPUT_REGISTERS);
    const std::uint32_t current = currentOutputFormat(output);
    if (current == NO_FIXED_REGISTER) continue;
    OutputNarrowingContext context{};
    context.highestAllowed = OUTPUT_FORMAT_BOUND;
    context.excluded = formatBit(OUTPUT_FORMAT_BOUND);
    context.output = output;
    if (!analyseOutputUses(state, output, &context)) continue;
    // A narrower layout would need every use moved to the new places; the output keeps
    // the layout its uses work on now.
    (void)chooseOutputFormat(state, &context, current);
  }
}

}  // namespace vorna
