// Narrowing of fragment output register formats. An output is a group of the main
// program's implicit uses: up to four scalar temporaries, one channel per register, or one
// vector temporary whose data format says how its channels lie. The analysis walks every
// instruction that writes or reads the output's registers; each opcode family caps the
// format it can work on and votes for the formats it prefers. When a narrower format wins,
// the output moves into new registers: every instruction that touches it reads and writes
// the channels at their new places, and those instructions are simplified again.
//
// On cores with vector forms every output is a vector temporary that the code generator
// already stores in the colour output's format (16-bit channels for colour outputs), and
// its writers are vector instructions, none of which the analysis follows: such an output
// keeps its format. Only outputs of four registers, one channel each, are moved; a single
// vector temporary holds its channels in the format its writers give.
#include "machineopt/passes/OutputNarrowing.h"

#include "codegen/EntryInterface.h"
#include "codegen/RegisterArray.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramKind.h"
#include "machine/RegisterChain.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/blend/BlendForms.h"
#include "machineopt/half/HalfConversionForwarding.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "machineopt/simplify/OpcodeRules.h"
#include "machineopt/vector/VectorSimplification.h"
#include "support/StableSort.h"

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

// The data format of the registers of each output format: a register's chain has one
// format, so every operand naming a new register takes it.
constexpr std::uint32_t REGISTER_DATA_FORMATS[3] = {FORMAT_WORD, FORMAT_HALF, FORMAT_WHOLE};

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

// The format the output's registers are in now: four registers hold one channel each; a
// single vector temporary's data format tells it; scalar temporaries hold one channel each. An output in another data format (an
// integer or raw value) is not narrowed; all ones then.
std::uint32_t currentOutputFormat(const ImplicitRegisterGroup* output) {
  if (output->interfaceFlag == 0 || output->count == MAX_OUTPUT_REGISTERS) return OUTPUT_ONE_CHANNEL_PER_REGISTER;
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

// The instructions that write or read one of the output's registers, each once, in
// program order; null when an entry of the registers' chains is not an instruction's (a
// function slot, another group). The array comes from the module allocator.
HwInstruction** collectOutputUses(BackendState* state, const ImplicitRegisterGroup* output, std::uint32_t* count) {
  std::uint32_t total = 0;
  for (std::uint32_t e = 0; e < output->count; ++e) {
    const RegisterChain* chain = findRegisterChainOrNone(state, output->elementType, output->elementNumbers[e]);
    checkBackend(state, chain != nullptr);
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (isOwnEntry(output, entry)) continue;
      // An output register read as an index has no place in a narrower layout.
      if (!isInstructionEntryKind(entry->kind) || isIndexUseEntryKind(entry->kind)) return nullptr;
      ++total;
    }
  }
  HwInstruction** uses = allocateBackendArray<HwInstruction*>(state, total == 0 ? 1 : total);
  std::uint32_t n = 0;
  for (std::uint32_t e = 0; e < output->count; ++e) {
    const RegisterChain* chain = findRegisterChainOrNone(state, output->elementType, output->elementNumbers[e]);
    HwInstruction* last = nullptr;
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (isOwnEntry(output, entry)) continue;
      HwInstruction* inst = getChainEntryInstruction(entry);
      // Entries of one instruction lie together in a chain; an instruction met through an
      // earlier register's chain is taken there.
      if (inst == last || touchesEarlierElement(inst, output, e)) continue;
      last = inst;
      uses[n++] = inst;
    }
  }
  stableSort(uses, uses + n,
             [](const HwInstruction* a, const HwInstruction* b) { return compareInstructionOrder(a, b) < 0; });
  *count = n;
  return uses;
}

using OutputUseVisitor = std::uint32_t (*)(BackendState* state, HwInstruction* inst, void* context);

// Calls `visit` on every instruction that writes or reads the output, in program order,
// until one answers 0; 0 then, and when an entry is not an instruction's. The visitor may
// rewrite the instructions: they are gathered before the first call.
std::uint32_t visitChainsInProgramOrder(BackendState* state, const ImplicitRegisterGroup* output,
                                        OutputUseVisitor visit, void* context) {
  std::uint32_t count = 0;
  HwInstruction** uses = collectOutputUses(state, output, &count);
  if (uses == nullptr) return 0;
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < count && result != 0; ++i) result = visit(state, uses[i], context);
  freeBackendBlock(state, uses);
  return result;
}

// The index of the output register an operand names, or all ones.
std::uint32_t outputElementOf(const ImplicitRegisterGroup* output, const HwArgument& argument) {
  if (argument.registerType != output->elementType || argument.isIndexed()) return NO_FIXED_REGISTER;
  for (std::uint32_t e = 0; e < output->count; ++e)
    if (output->elementNumbers[e] == argument.registerNumber) return e;
  return NO_FIXED_REGISTER;
}

// The uses move in program order, each value of a new register built on the one before:
// that order must be the order they run in, so they must share one block. A value kept
// through a destination that is not the output would keep an output register no one
// writes any more.
bool canMoveUse(BackendState* state, HwInstruction* inst, const ImplicitRegisterGroup* output,
                const HwBlock** block) {
  if (*block == nullptr) *block = inst->block;
  if (inst->block != *block) return false;
  // A pack reading a part of an output register other than its low end names no channel.
  if (getOpcodeDescriptor(state, inst->opcode).paramClass == 26)
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
      if (outputElementOf(output, inst->sources[i]) != NO_FIXED_REGISTER &&
          (i > 1 || getSourceComponent(state, inst, i) != 0))
        return false;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument* kept = inst->preservedSources != nullptr ? inst->preservedSources[d] : nullptr;
    if (kept != nullptr && outputElementOf(output, *kept) != NO_FIXED_REGISTER &&
        outputElementOf(output, inst->destinations[d]) == NO_FIXED_REGISTER)
      return false;
  }
  return true;
}

std::uint32_t analyseUse(BackendState* state, HwInstruction* inst, void* context) {
  return analyseOutputUse(state, inst, static_cast<OutputNarrowingContext*>(context));
}

bool writesTheOutput(const HwInstruction* inst, const ImplicitRegisterGroup* output) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (outputElementOf(output, inst->destinations[d]) != NO_FIXED_REGISTER) return true;
  return false;
}

bool readsTheOutput(const HwInstruction* inst, const ImplicitRegisterGroup* output) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    if (outputElementOf(output, inst->sources[i]) != NO_FIXED_REGISTER) return true;
  return false;
}

// The masked moves and blends work lane by lane on the four 8-bit channels of a register.
bool isByteLaneBlend(std::uint32_t opcode) {
  return (opcode >= HwOpcode::MASKED_MOVE && opcode <= 125) || opcode == 129;
}

// A blend writing an output register writes the lane of its channel: in the layout of one
// channel per register, register e holds channel e in lane e.
bool blendWritesItsLanes(const HwInstruction* inst, const ImplicitRegisterGroup* output) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const std::uint32_t element = outputElementOf(output, inst->destinations[d]);
    if (element != NO_FIXED_REGISTER && (inst->writeMasks[d] & (1u << element)) == 0) return false;
  }
  return true;
}

// Packs whose sources are whole 32-bit registers: once the output's channels share
// registers, no selector reaches one channel of it.
bool readsWholeRegisters(std::uint32_t opcode) {
  return opcode == HwOpcode::OPCODE_71_UNNAMED || opcode == HwOpcode::OPCODE_75_UNNAMED ||
         opcode == HwOpcode::PACK_WITH_ZERO;
}

// A pack may narrow the output it reads when it reads nothing else, and reads the output
// through selectors that still reach one channel once channels share registers.
bool packReadsOnlyTheOutput(BackendState* state, const HwInstruction* inst, const OutputNarrowingContext* context) {
  return readsOnlyTheOutput(state, inst, context) &&
         !(readsWholeRegisters(inst->opcode) && readsTheOutput(inst, context->output));
}

// What the rewrite of one output needs: the chosen format, the new registers, the place
// each new register's writers have reached, and the queue of the instructions it changed.
struct OutputRewrite {
  const ImplicitRegisterGroup* output;
  std::uint32_t format;
  std::uint32_t firstRegister;
  std::uint32_t registerCount;
  // Per new register: the writers still to come, and the value the writers before have
  // built (the preserved source of the next one).
  std::uint32_t writersLeft[MAX_OUTPUT_REGISTERS];
  std::uint32_t writtenMask[MAX_OUTPUT_REGISTERS];
  HwArgument partial[MAX_OUTPUT_REGISTERS];
  HwInstruction** queue;
  std::uint32_t queued;
};

// The channels a write of one position of a new register covers: the half or the byte.
std::uint32_t positionMask(std::uint32_t format, std::uint32_t position) {
  return format == OUTPUT_TWO_CHANNELS_PER_REGISTER ? 0x3u << (2 * position) : 1u << position;
}

// The component selector of a position, in bytes from the register's low end.
std::uint32_t positionComponent(std::uint32_t format, std::uint32_t position) {
  return format == OUTPUT_TWO_CHANNELS_PER_REGISTER ? 2 * position : position;
}

// Destination d, which wrote output register `element`, writes its channel at its new
// place. Every writer of a new register but the last writes a value of its own that the
// next one keeps as its preserved source, so each value keeps a single definition; the last
// writes the new register itself.
void moveOutputDestination(BackendState* state, OutputRewrite* rewrite, HwInstruction* inst, std::uint32_t d,
                           std::uint32_t element, std::uint32_t mask) {
  const std::uint32_t dataFormat = REGISTER_DATA_FORMATS[rewrite->format];
  const OutputChannelPlace place = outputChannelPlace(state, rewrite->format, element);
  const std::uint32_t r = place.registerIndex;
  checkBackend(state, r < rewrite->registerCount && rewrite->writersLeft[r] != 0);
  HwArgument target;
  if (--rewrite->writersLeft[r] == 0)
    makeRegisterArgument(state, REG_TEMPORARY, rewrite->firstRegister + r, dataFormat, &target);
  else
    makeTemporaryArgument(state, dataFormat, &target);
  if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr)
    setPreservedSource(state, inst, d, nullptr);
  setDestination(state, inst, d, &target);
  inst->writeMasks[d] = mask;
  if (rewrite->writtenMask[r] != 0) setPreservedSource(state, inst, d, &rewrite->partial[r]);
  rewrite->writtenMask[r] |= mask;
  inst->liveMasks[d] = rewrite->writtenMask[r];
  rewrite->partial[r] = target;
}

// Source i, which read output register `element`, reads the channel at its place in the
// value of its new register that the writers before it have built.
void moveOutputSource(BackendState* state, OutputRewrite* rewrite, HwInstruction* inst, std::uint32_t i,
                      std::uint32_t element, bool selectsComponent) {
  const OutputChannelPlace place = outputChannelPlace(state, rewrite->format, element);
  const std::uint32_t r = place.registerIndex;
  // The value the writers before have built, or the new register itself.
  const std::uint32_t number =
      rewrite->writtenMask[r] != 0 ? rewrite->partial[r].registerNumber : rewrite->firstRegister + r;
  setSourceRegister(state, inst, i, REG_TEMPORARY, number, REGISTER_DATA_FORMATS[rewrite->format]);
  if (selectsComponent) setSourceComponent(state, inst, i, positionComponent(rewrite->format, place.position));
}

// The rewrite of a conversion (194, or 198) writing an output register: a vector move of
// the converted channel into its half of the new register.
std::uint32_t rewriteConversion(BackendState* state, OutputRewrite* rewrite, HwInstruction* inst) {
  if (rewrite->format != OUTPUT_TWO_CHANNELS_PER_REGISTER || inst->destinationCount != 1) return 0;
  const std::uint32_t element = outputElementOf(rewrite->output, inst->destinations[0]);
  if (element == NO_FIXED_REGISTER || readsTheOutput(inst, rewrite->output)) return 0;
  const OutputChannelPlace place = outputChannelPlace(state, rewrite->format, element);
  std::uint32_t* p = paramWords(inst);
  // The converted channel was result channel 0; it becomes the channel of its half.
  const std::uint32_t selector = swizzleSelector(p[VP_SWIZZLE], 0);
  p[VP_SWIZZLE] = (p[VP_SWIZZLE] & ~(7u << (3 * place.position))) | (selector << (3 * place.position));
  p[VP_RESULT_CHANNELS] = 0;
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
  moveOutputDestination(state, rewrite, inst, 0, element, 1u << place.position);
  return 1;
}

// Moves every read and write of the output that `inst` makes to the new places; 0 when an
// operand has no place there.
std::uint32_t rewriteOutputUse(BackendState* state, HwInstruction* inst, OutputRewrite* rewrite) {
  const ImplicitRegisterGroup* output = rewrite->output;
  if (inst->opcode == HwOpcode::OPCODE_194_UNNAMED || inst->opcode == HwOpcode::OPCODE_198_UNNAMED)
    return rewriteConversion(state, rewrite, inst);
  const bool pack = getOpcodeDescriptor(state, inst->opcode).paramClass == 26;
  if (!pack && !isByteLaneBlend(inst->opcode)) return 0;
  if (pack && readsWholeRegisters(inst->opcode) && readsTheOutput(inst, output)) return 0;
  // A blend's lanes are 8-bit channels; only the format of one register gives them.
  if (!pack && rewrite->format != OUTPUT_FOUR_CHANNELS_PER_REGISTER) return 0;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const std::uint32_t element = outputElementOf(output, inst->sources[i]);
    if (element == NO_FIXED_REGISTER) continue;
    if (pack && (i > 1 || getSourceComponent(state, inst, i) != 0)) return 0;
    moveOutputSource(state, rewrite, inst, i, element, pack);
  }
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const std::uint32_t element = outputElementOf(output, inst->destinations[d]);
    if (element == NO_FIXED_REGISTER) continue;
    const OutputChannelPlace place = outputChannelPlace(state, rewrite->format, element);
    moveOutputDestination(state, rewrite, inst, d, element, positionMask(rewrite->format, place.position));
  }
  return 1;
}

std::uint32_t rewriteUse(BackendState* state, HwInstruction* inst, void* context) {
  return rewriteOutputUse(state, inst, static_cast<OutputRewrite*>(context));
}

// Counts the writers of each new register, for `moveOutputDestination`.
std::uint32_t countWriters(BackendState* state, HwInstruction* inst, void* context) {
  auto* rewrite = static_cast<OutputRewrite*>(context);
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const std::uint32_t element = outputElementOf(rewrite->output, inst->destinations[d]);
    if (element == NO_FIXED_REGISTER) continue;
    const std::uint32_t r = outputChannelPlace(state, rewrite->format, element).registerIndex;
    checkBackend(state, r < rewrite->registerCount);
    ++rewrite->writersLeft[r];
  }
  return 1;
}

// A copy-form 119 whose destination only the copy-form 119 after it reads (as the value it
// keeps) copies the same source under the same predicates into other channels: the second
// takes the first's channels too. 1 when `first` was merged and freed.
std::uint32_t mergeCopyFormPair(BackendState* state, HwInstruction* first) {
  if (!isOpcode119CopyForm(first) || first->destinationCount != 1) return 0;
  const HwArgument& value = first->destinations[0];
  if (value.registerType != REG_TEMPORARY || value.isIndexed()) return 0;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, value.registerNumber);
  if (chain == nullptr) return 0;
  HwInstruction* second = nullptr;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (isDefinitionEntryKind(entry->kind)) {
      if (entry->kind != ENTRY_DESTINATION || entry->owner != first) return 0;
      continue;
    }
    if (entry->kind != ENTRY_PRESERVED_SOURCE || second != nullptr) return 0;
    second = getChainEntryInstruction(entry);
  }
  if (second == nullptr || second == first || second->block != first->block || !isOpcode119CopyForm(second) ||
      second->destinationCount != 1 || !samePredicates(first, second) ||
      !isSameArgument(&first->sources[0], &second->sources[0]) ||
      (first->writeMasks[0] & second->writeMasks[0]) != 0)
    return 0;
  const HwArgument* kept = first->preservedSources != nullptr ? first->preservedSources[0] : nullptr;
  if (kept != nullptr) {
    const HwArgument keptCopy = *kept;
    setPreservedSource(state, second, 0, &keptCopy);
  } else {
    setPreservedSource(state, second, 0, nullptr);
  }
  second->writeMasks[0] |= first->writeMasks[0];
  removeInstruction(state, first->block, first);
  freeInstruction(state, first);
  if ((second->writeMasks[0] & 0xFu) == 0xFu) {
    std::uint32_t copies = 0;
    turnBlendIntoMove(state, second, 0, &copies);
  }
  return 1;
}

// A move whose destination has no other definition: its readers read its source.
void forwardMove(BackendState* state, HwInstruction* move) {
  if (move->destinationCount != 1 || !isUnpredicated(move)) return;
  const HwArgument reg = move->destinations[0];
  if (reg.registerType != REG_TEMPORARY || reg.isIndexed() || move->sources[0].dataFormat != reg.dataFormat) return;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, reg.registerNumber);
  if (chain == nullptr || chain->definition == nullptr || chain->definition->owner != move ||
      chain->definition->kind != ENTRY_DESTINATION || chain->definition->index != 0)
    return;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
    if (isDefinitionEntryKind(entry->kind) && entry != chain->definition) return;
  const HwArgument value = move->sources[0];
  forwardValueAndRemoveDefinition(state, move->block, move, &value, &reg, nullptr);
}

// The simplifications of the instructions the rewrite changed, in the order it changed them.
void simplifyRewrittenUses(BackendState* state, OutputRewrite* rewrite) {
  for (std::uint32_t i = 0; i < rewrite->queued; ++i) {
    HwInstruction* inst = rewrite->queue[i];
    if (inst->block == nullptr) continue;
    if (inst->opcode == HwOpcode::HALF_PACK) simplifyHalfPack(state, inst);
    if (inst->opcode == HwOpcode::MASKED_MOVE && mergeCopyFormPair(state, inst)) continue;
    if (inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE) foldIdentityPack(state, inst);
    if ((inst->opcode == HwOpcode::HALF_PACK || inst->opcode == HwOpcode::PACK_WITH_ZERO ||
         inst->opcode == HwOpcode::UNPACK_HALF) &&
        forwardConversionStep(state, inst, nullptr))
      continue;
    if (inst->opcode == HwOpcode::MOVE) forwardMove(state, inst);
  }
}

// The record of the entry interface that names `from` names `to` instead.
void replaceInterfaceArray(BackendState* state, const RegisterArray* from, RegisterArray* to) {
  EntryInterfaceRecord* record = state->entryInterface;
  if (record == nullptr) return;
  for (RegisterArray*& slot : record->colorArrays)
    if (slot == from) slot = to;
  if (record->fragColorArray == from) record->fragColorArray = to;
  if (record->depthArray == from) record->depthArray = to;
}

// Moves the output into `format`: new registers, every use at the new places, the new group
// in place of the old, and the simplification of what changed.
void narrowOutput(BackendState* state, ImplicitRegisterGroup* output, std::uint32_t format) {
  static constexpr std::uint32_t REGISTERS_PER_FORMAT[3] = {4, 2, 1};
  OutputRewrite rewrite{};
  rewrite.output = output;
  rewrite.format = format;
  rewrite.registerCount = REGISTERS_PER_FORMAT[format];
  rewrite.firstRegister = newTemporaryRange(state, rewrite.registerCount);
  std::uint32_t count = 0;
  rewrite.queue = collectOutputUses(state, output, &count);
  checkBackend(state, rewrite.queue != nullptr);
  for (std::uint32_t i = 0; i < count; ++i) countWriters(state, rewrite.queue[i], &rewrite);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!rewriteUse(state, rewrite.queue[i], &rewrite))
      raiseBackendError(state, 8, "an output use that the narrowed format cannot take", __FILE__, __LINE__);
    rewrite.queued = i + 1;
  }

  std::uint32_t numbers[MAX_OUTPUT_REGISTERS];
  std::uint32_t formats[MAX_OUTPUT_REGISTERS];
  for (std::uint32_t r = 0; r < rewrite.registerCount; ++r) {
    numbers[r] = rewrite.firstRegister + r;
    formats[r] = REGISTER_DATA_FORMATS[format];
  }
  RegisterArrayRequest request;
  request.listFlag = output->program;
  request.kindFlag = output->usesFlag;
  request.backingType = output->backing.registerType;
  request.backingNumber = output->backing.registerNumber;
  request.count = rewrite.registerCount;
  request.elementType = output->elementType;
  request.elementNumbers = numbers;
  request.elementFormats = formats;
  request.floating = output->floating;
  request.followingWords[0] = output->followingWords[0];
  request.followingWords[1] = output->followingWords[1];
  // The group's uses of the new registers join their chains as the array is made.
  // Each new register covers the places its channels took.
  std::uint32_t covered[MAX_OUTPUT_REGISTERS] = {};
  for (std::uint32_t c = 0; c < MAX_OUTPUT_REGISTERS; ++c) {
    const OutputChannelPlace place = outputChannelPlace(state, format, c);
    covered[place.registerIndex] |= 1u << place.position;
  }
  if (output->elementMasks != nullptr) request.laneMasks = covered;
  RegisterArray* narrowed = createRegisterArray(state, request);
  narrowed->indexableArrayIndex = output->indexableArrayIndex;
  // A new register is used where the first of the old ones whose channels it holds was.
  if (output->placementCodes != nullptr) {
    narrowed->placementCodes = allocateBackendArray<std::uint32_t>(state, rewrite.registerCount);
    for (std::uint32_t c = MAX_OUTPUT_REGISTERS; c-- > 0;)
      narrowed->placementCodes[outputChannelPlace(state, format, c).registerIndex] = output->placementCodes[c];
  }
  replaceInterfaceArray(state, output, narrowed);
  deleteImplicitRegisterGroup(state, output);

  simplifyRewrittenUses(state, &rewrite);
  freeBackendBlock(state, rewrite.queue);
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
      if (!packReadsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 3);
      if (!checkPairedOperandChannels(state, context, inst, 3)) return 0;
      favour(context, OUTPUT_FOUR_CHANNELS_PER_REGISTER);
      return 1;
    case 74:
    case 75:
    case 91:
      if (!packReadsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 2);
      if (inst->opcode == 74 && !checkPairedOperandChannels(state, context, inst, 2)) return 0;
      favour(context, OUTPUT_FOUR_CHANNELS_PER_REGISTER);
      return 1;
    case 76:
    case 78:
    case 83:
      if (!packReadsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 1);
      favour(context, OUTPUT_TWO_CHANNELS_PER_REGISTER);
      return 1;
    case 84:
    case 86:
    case 90:
      if (!packReadsOnlyTheOutput(state, inst, context)) return 0;
      capFormat(context, 0);
      favour(context, OUTPUT_ONE_CHANNEL_PER_REGISTER);
      return 1;
    case 119: case 120: case 121: case 122: case 123: case 124: case 125: case 129:
      capFormat(context, 2);
      favour(context, OUTPUT_FOUR_CHANNELS_PER_REGISTER);
      favour(context, OUTPUT_FORMAT_BOUND);
      // A blend works lane by lane: a register of 16-bit pairs has no lanes for it, and
      // where the core's channel order moves a channel to another lane, a value the blend
      // reads besides the output would have to move with it.
      context->excluded |= formatBit(OUTPUT_TWO_CHANNELS_PER_REGISTER);
      if (!readsOnlyTheOutput(state, inst, context) && !hasCoreFeature1(state->core, NATIVE_CHANNEL_ORDER_FEATURE1))
        context->excluded |= formatBit(OUTPUT_FOUR_CHANNELS_PER_REGISTER);
      if (!blendWritesItsLanes(inst, context->output)) return 0;
      return 1;
    case 194: {
      // A conversion into the output: the format it writes suits the output, so an
      // output that only conversions from 16-bit values write goes to 16-bit pairs.
      checkBackend(state, inst->destinationCount == 1);
      const std::uint32_t format = inst->destinations[0].dataFormat;
      checkBackend(state, format == FORMAT_WORD || format == FORMAT_HALF);
      // Only a plain conversion that writes the output moves: its converted channel goes to
      // its place through the swizzle. A converted value is no 8-bit channel.
      const std::uint32_t* p = paramWords(inst);
      if (!writesTheOutput(inst, context->output) || readsTheOutput(inst, context->output) ||
          p[VP_CHANNEL_OFFSET] != 0 || p[VP_RESULT_CHANNELS] != 0)
        return 0;
      capFormat(context, OUTPUT_TWO_CHANNELS_PER_REGISTER);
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
  // The outputs are gathered first: a narrowed output's new group joins the same list.
  std::uint32_t total = 0;
  for (const ImplicitRegisterGroup* g = state->implicitGroupsHead; g; g = g->next) ++total;
  if (total == 0) return;
  ImplicitRegisterGroup** groups = allocateBackendArray<ImplicitRegisterGroup*>(state, total);
  std::uint32_t n = 0;
  for (ImplicitRegisterGroup* g = state->implicitGroupsHead; g; g = g->next) groups[n++] = g;
  for (std::uint32_t i = 0; i < n; ++i) {
    ImplicitRegisterGroup* output = groups[i];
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
    if (!visitChainsInProgramOrder(state, output, &analyseUse, &context)) continue;
    const std::uint32_t chosen = chooseOutputFormat(state, &context, current);
    // A single vector temporary already holds its four channels in the format its writers
    // give; only an output of four channels in four registers moves.
    if (chosen == current || output->count != MAX_OUTPUT_REGISTERS) continue;
    std::uint32_t count = 0;
    HwInstruction** uses = collectOutputUses(state, output, &count);
    const HwBlock* block = nullptr;
    bool movable = uses != nullptr;
    for (std::uint32_t k = 0; movable && k < count; ++k) movable = canMoveUse(state, uses[k], output, &block);
    freeBackendBlock(state, uses);
    if (movable) narrowOutput(state, output, chosen);
  }
  freeBackendBlock(state, groups);
}

}  // namespace vorna
