// The USSE code generator behind the hardware-code pass: option words, module facts, and
// the emitted program and resources in the pass's records.
#include "driver/UsseHardwareCodeGenerator.h"

#include "encoder/ProgramEmission.h"
#include "machine/BackendState.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/ProgramDescription.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/FatalError.h"
#include "target/FeatureRegistry.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

// The code generator allocates emission's record as a zero-filled block of this size.
static_assert(sizeof(EmittedProgram) <= EMITTED_PROGRAM_WORDS * sizeof(std::uint32_t));

// Drives one back-end run and copies its results into records that outlive it. The constructor
// checks the inputs, translates options and module facts and creates the generator. compile may be
// called once: it runs the generator, on success converts the emitted program and collects
// constants and register ranges, then releases the generator. The getters defined here read only
// copied members and require that compile has been called.
CodeGenOptionWords makeCodeGenOptionWords(const CodeGeneratorOptions& options) {
  // Zeroed first, so a word without an assignment below reads as 0.
  CodeGenOptionWords words{};
  words.consoleOutput = options.aboveLevel1;
  words.verbose = options.aboveLevel3;
  words.fastIntegers = options.fastInt;
  words.driverFlag3 = options.fastPrecision;
  words.secondAttempt = options.retryByte4;
  words.extraDivergentBranch = options.extraFlag;
  words.secondAttemptRegisters = options.retryByte6;
  words.pressureAttempt = options.pressureAttempt;
  words.optimisationLevel = options.levelWord;
  words.driverWords[0] = options.majorVersion;
  words.driverWords[1] = options.minorVersion;
  return words;
}

CodeGenModuleFacts makeCodeGenModuleFacts(const IrModule& module, const Profile* profile,
                                          const DataLayout* layout) {
  CodeGenModuleFacts facts;
  facts.profile = profile;
  // Only the pointer is stored, so the layout must outlive the use of these facts; the constructor
  // passes its own member.
  facts.layout = layout;
  facts.multisampleCode = getMultisampleMode(module);
  facts.moduleFlag = hasNativeColorEntry(module) ? 1 : 0;
  return facts;
}

// Copies by value, so the record stays usable after the program's memory is gone. Its lists are
// cleared before they are filled, so a reused record keeps nothing from an earlier run.
void convertEmittedProgram(const EmittedProgram& program, std::uint32_t firstSecondaryRegister,
                           EmittedProgramRecord& record, std::uint32_t& secondaryRegisterTotal) {
  auto copyCode = [](const EmittedCode& code, Vector<InstructionWord>& out) {
    out.clear();
    // A null array is accepted only with a count of zero.
    checkInternal(code.count == 0 || code.words != nullptr);
    // An instruction takes two consecutive words: instruction 3 is words 6 and 7.
    for (std::uint32_t i = 0; i < code.count; ++i)
      out.push_back({code.words[2 * i], code.words[2 * i + 1]});
  };
  record.flags = program.status;
  copyCode(program.primary, record.primary);
  copyCode(program.secondary, record.secondary);
  record.primaryAttributeRegisterCount = program.primaryRegisterCount;
  // The low half of the second count word is the header's register count.
  record.registerCount = static_cast<std::uint16_t>(program.emittedCount);
  record.iterations.clear();
  checkInternal(program.iterationCount == 0 || program.iterations != nullptr);
  for (std::uint32_t i = 0; i < program.iterationCount; ++i) {
    EmittedIteration iteration;
    for (std::uint32_t w = 0; w < 9; ++w) iteration.words[w] = program.iterations[i].words[w];
    record.iterations.push_back(iteration);
  }
  // Word 0 gives bits 0 to 31 and word 1 bits 32 to 63, so bit 1 of word 1 becomes bit 33. The
  // widening must come before the shift, as shifting a 32-bit value by 32 is undefined.
  record.inputRegisterMask = std::uint64_t{program.vertexRegisterSet[0]} |
                             (std::uint64_t{program.vertexRegisterSet[1]} << 32);
  record.spillBytes = program.kind17AreaBytes;
  record.temporaryArrayBytes = program.kind18AreaBytes;
  // The value the register bindings of the binary carry.
  record.registerResidentDataSize = static_cast<std::uint32_t>(program.registerBase);
  record.feedbackInstruction = program.markerIndex;
  record.phases.clear();
  // Checked before the count is used to index phases.
  checkInternal(program.phaseCount <= 3);
  for (std::uint32_t i = 0; i < program.phaseCount; ++i) {
    const ProgramPhase& phase = program.phases[i];
    EmittedPhase out;
    out.split = phase.afterSplit != 0 ? 1 : 0;
    out.classFlag = phase.afterFeedback != 0 ? 1 : 0;
    out.firstInstruction = phase.start;
    out.temporaryCount = phase.temporaryCount;
    record.phases.push_back(out);
  }
  // The extent is relative to the first secondary register: an extent of 12 with a first register
  // of 4 gives a total of 16.
  secondaryRegisterTotal = program.secondaryExtentWord + firstSecondaryRegister;
}

UsseHardwareCodeGenerator::UsseHardwareCodeGenerator(const CodeGeneratorInputs& inputs) {
  checkInternal(inputs.module != nullptr && inputs.options != nullptr &&
                inputs.features != nullptr && inputs.profile != nullptr);
  // words_ and layout_ are members, not locals, because the generator is handed their addresses
  // and runs only later, in compile.
  words_ = makeCodeGenOptionWords(*inputs.options);
  const CodeGenModuleFacts facts = makeCodeGenModuleFacts(*inputs.module, inputs.profile, &layout_);
  createUsseCodeGenerator(generator_, inputs.module, inputs.properties, &words_, *inputs.features,
                          inputs.diagnostics, inputs.transformOptions, facts);
  generator_->setKeptOnlyWithoutSpill(inputs.options->keptOnlyWithoutSpill != 0);
}

UsseHardwareCodeGenerator::~UsseHardwareCodeGenerator() {
  // compile releases the generator itself and clears the pointer. One is left here only if compile
  // was never called or did not reach its end.
  if (generator_ != nullptr) generator_->release();
}

std::uint32_t UsseHardwareCodeGenerator::compile() {
  // A second call would find a null generator. The flag is set before the run, so a run that fails
  // also counts as the one allowed.
  checkInternal(!compiled_);
  compiled_ = true;
  const std::uint32_t result = generator_->compileWithUsseBackEnd();
  if (result == CODEGEN_SUCCESS) {
    const auto* program = static_cast<const EmittedProgram*>(generator_->getEmittedProgram());
    checkInternal(program != nullptr);
    // The conversion reads the description and the program through the generator, so it has to
    // come before the release below, as do the other reads.
    convertEmittedProgram(*program, generator_->getDescription()->getFirstSecondaryRegister(),
                          emitted_, resources_.secondaryRegisterTotal);
    fragmentWord_ = program->fragmentWord;
    collectResources();
    partitionMode_ = generator_->getDescription()->getPartitionMode();
  }
  // Read whatever the result was, since getFragmentOutputRegister depends on it after a failed run
  // too.
  vertex_ = generator_->getProfile()->isVertex();
  // Everything the pass reads later has been copied out. The back end's state of a run is as
  // large as the program many times over, and the pass keeps a run that stands while it makes
  // the next ones: holding every state would multiply the peak by the number of runs.
  generator_->release();
  generator_ = nullptr;
  // The back end's code for a run that ended at the spill is replaced by the pass's own code;
  // other results go through unchanged.
  return result == CODEGEN_ENDED_AT_SPILL ? COMPILE_ENDED_AT_SPILL : result;
}

// Fills resources_ from the back end's state and the program description. Both are reached through
// the generator, so this runs before compile releases it.
void UsseHardwareCodeGenerator::collectResources() {
  BackendState* state = generator_->getBackendState();
  const ProgramDescription& description = *generator_->getDescription();

  resources_.constantChannels.clear();
  const SecondaryRegisterFile* file = state->secondaryRegisterFile;
  for (const ConstantChannel* c = file != nullptr ? file->channelHead : nullptr; c != nullptr;
       c = c->next) {
    // The bound registers take the binding's used channels in order.
    const ConstantBinding* binding = c->binding;
    checkInternal(binding != nullptr && binding->array != nullptr);
    // The rank is the number of non-null entries ahead of this channel. With channels A, null, C
    // the rank of C is 1, so a backing register of 8 gives it register 9.
    std::uint32_t rank = 0;
    bool found = false;
    for (const ConstantChannel* member : binding->channels) {
      if (member == c) {
        found = true;
        break;
      }
      if (member != nullptr) ++rank;
    }
    // Without a match the rank would equal the number of used channels, and the register would lie
    // just past the binding's own.
    checkInternal(found);
    EmittedConstantChannel channel;
    channel.element = static_cast<std::uint32_t>(c->element);
    channel.format = c->format;
    channel.buffer = c->buffer;
    channel.registerType = binding->array->backing.registerType;
    channel.registerNumber = binding->array->backing.registerNumber + rank;
    resources_.constantChannels.push_back(channel);
  }

  resources_.constantData.clear();
  const std::uint32_t literalBytes = generator_->getLiteralBufferSize();
  // The loop reads whole words: 12 bytes give offsets 0, 4 and 8. With a size that is not a
  // multiple of 4, the last read would pass the end.
  checkInternal(literalBytes % 4 == 0);
  for (std::uint32_t offset = 0; offset < literalBytes; offset += 4)
    resources_.constantData.push_back(generator_->getLiteralWord(offset).value);

  // The same index selects one register range in the state, the description and the result, so the
  // three must keep the same order.
  for (std::uint32_t i = 0; i < REGISTER_RANGE_KIND_COUNT; ++i) {
    const BackendBinding& binding = state->bindings[i];
    const DescriptionBinding& source = description.binding(i);
    EmittedRegisterRange& range = resources_.ranges[i];
    // A nonzero last word marks the range as used. The other fields are copied either way, so
    // readers need this flag to tell.
    range.usage = binding.lastWord != 0 ? 1 : 0;
    range.registerType = binding.registerArgument.registerType;
    range.registerNumber = binding.registerArgument.registerNumber;
    range.record.storageClass = source.storageClass;
    range.record.firstRegister = source.firstRegister;
    range.record.sizeInWords = source.sizeInWords;
    range.record.baseAddressRegister = source.baseRegister;
    range.record.reservedWord = source.fifthWord;
    range.record.indexRangeCount = source.indexRangeCount;
  }
  resources_.spillRegister = description.words[ProgramDescription::SPILL_REGISTER_WORD];
  resources_.temporaryArrayRegister = description.words[ProgramDescription::BUDGET_REGISTER_WORD];
}

// The value is taken from the description only when the run succeeds.
std::uint32_t UsseHardwareCodeGenerator::getPartitionMode() const {
  checkInternal(compiled_);
  return partitionMode_;
}

// For a vertex profile the result is false and the caller's word stays untouched. Otherwise the
// low 16 bits are stored: 0x00030102 gives 0x0102.
bool UsseHardwareCodeGenerator::getFragmentOutputRegister(std::uint16_t& word) const {
  checkInternal(compiled_);
  if (vertex_) return false;
  word = static_cast<std::uint16_t>(fragmentWord_);
  return true;
}

// The back end is created here but not yet run; the caller has to call compile before it asks for
// results.
UniquePtr<HardwareCodeGenerator> createUsseHardwareCodeGenerator(const CodeGeneratorInputs& inputs) {
  return UniquePtr<HardwareCodeGenerator>(makeObject<UsseHardwareCodeGenerator>(inputs));
}

}  // namespace vorna
