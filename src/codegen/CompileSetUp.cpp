// The compile set-up: the program description, the back end's option word and callbacks,
// and the state fields the code generator owns.
#include <cstring>

#include "codegen/CodeGenServices.h"
#include "codegen/CodeGenerator.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/Profile.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {

namespace {

bool reservesRegister(const ProgramProperties& properties) {
  return properties.hasDiscard || properties.writesDepth;
}

}  // namespace

void UsseCodeGenerator::setDescriptionDefaults() {
  std::uint32_t* w = description_->words;
  w[0] = 0;
  w[1] = 0;
  w[3] = 0xFFFFFFFF;
  w[ProgramDescription::SPILL_REGISTER_WORD] = 0xFFFFFFFF;
  w[ProgramDescription::BUDGET_REGISTER_WORD] = 0xFFFFFFFF;
  w[ProgramDescription::MEMORY_REGION_COUNT_WORD] = 0;
  w[12] = 0;
  w[ProgramDescription::SAMPLE_LIMIT_WORD] =
      (facts_.multisampleCode == 2 || facts_.multisampleCode == 4) ? 64 : 60;
  w[19] = 0;
  w[ProgramDescription::CORE_ID_WORD] = 7;
  w[ProgramDescription::CORE_REVISION_WORD] = 216;
  w[34] = 0xFFFFFFFF;
  w[35] = 0xFFFFFFFF;
  w[36] = 0;
  w[37] = 0;
  w[ProgramDescription::LEVEL_WORD] = options_.optimisationLevel > 1 ? 0xFFFFFFFF : 0;
  w[ProgramDescription::WORD_45] = 4;
  static constexpr std::uint32_t FINAL_WORDS[] = {3, 1, 1, 1, 2, 1};
  for (std::uint32_t i = 0; i < 6; ++i) w[ProgramDescription::FINAL_WORD_FIRST + i] = FINAL_WORDS[i];
  // The final words are the phase placeholders' flag word, their four counts (program
  // start, after feedback, after split, program end) and the identifier count: each phase
  // starts with the no-operation the hardware-code pass turns into its phase word, and a
  // program with feedback ends with the two it turns into the feedback and its phase end.
  const std::uint32_t* placeholderWords = w + ProgramDescription::FINAL_WORD_FIRST;
  description_->placeholders.flagWord1 = placeholderWords[0];
  for (std::uint32_t i = 0; i < 4; ++i) description_->placeholders.counts[i] = placeholderWords[1 + i];
  description_->identifierCount = placeholderWords[5];
  if (literals_->size != 0) {
    freeMemory(literals_->usedBits);
    freeMemory(literals_->values);
  }
  std::memset(literals_, 0, sizeof(*literals_));
  literalPlaces_.clear();
}

bool UsseCodeGenerator::setUpCompile() {
  if (!services_->scanTextureReads(*this)) return false;
  setDescriptionDefaults();
  std::uint32_t* w = description_->words;
  switch (facts_.profile->getKind()) {
    case PROFILE_KIND_FRAGMENT: {
      description_->setProgramKind(PROGRAM_KIND_FRAGMENT);
      w[ProgramDescription::INPUT_BUFFER_SIZE_WORD] = 0;
      w[31] = 0;
      w[ProgramDescription::BOUND_REGISTER_CHECK_WORD] = 0;
      w[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = 127;
      w[ProgramDescription::FRAGMENT_WORD_15] = 5;
      w[ProgramDescription::WIDE_COLOR_WORD] = properties_->wideColorOutput ? 1 : 0;
      std::uint32_t mode;
      if (facts_.moduleFlag == 0)
        mode = 2;
      else if (!properties_->wideColorOutput ||
               isBackEndOptionEnabled(ALLOW_OUTPUT_WRITES_IN_DOUBLE_PARTITION))
        mode = 1;
      else
        mode = facts_.multisampleCode > 1 ? 0 : 2;
      w[ProgramDescription::PARTITION_MODE_WORD] = mode;
      w[ProgramDescription::OUTPUT_MODE_WORD] = 3;
      break;
    }
    case PROFILE_KIND_VERTEX: {
      description_->setProgramKind(PROGRAM_KIND_VERTEX);
      if (description_->inputBuffer != nullptr) freeMemory(description_->inputBuffer);
      auto* buffer = static_cast<std::uint32_t*>(allocate(2 * sizeof(std::uint32_t)));
      buffer[0] = 0;
      buffer[1] = 63;
      description_->inputBuffer = buffer;
      w[ProgramDescription::INPUT_BUFFER_SIZE_WORD] = 1;
      w[ProgramDescription::BOUND_REGISTER_CHECK_WORD] = 0;
      w[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = 128;
      break;
    }
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  optionWord0_ = options_.optimisationLevel <= 1 ? BACKEND_OPTIONS_UNOPTIMISED
                                                 : BACKEND_OPTIONS_OPTIMISED;
  if (reservesRegister(*properties_)) {
    optionWord0_ |= BACKEND_OPTIONS_RESERVED_REGISTER;
    w[ProgramDescription::RESERVED_REGISTER_MODE_WORD] = 2;
  }
  w[198] = 1;

  state_->allocate = backendAllocate;
  state_->free = backendFree;
  state_->print = backendPrint;
  state_->description = description_;

  if (!layOutConstantRegisters()) return false;

  services_->initBackendState(*this, state_, optionWord0_, 0, literals_, description_);
  stateInitialised_ = 1;
  state_->freshGroupCopies = options_.pressureAttempt != 0 ? 1 : 0;
  state_->spillEndsAttempt = options_.pressureAttempt != 0 || keptOnlyWithoutSpill_ != 0 ? 1 : 0;
  state_->endedAtSpillSlot = 0;
  if (!bindLiteralBuffer()) return false;

  if (properties_->scratchSize != 0) {
    // The per-invocation area: its size goes into every scratch address and into the
    // binary, and range promotion takes from it what it moves into registers.
    state_->flags |= STATE_MEMORY_TEMPORARIES;
    state_->scratchMemorySize = properties_->scratchSize;
  }
  state_->bufferCount = 1;
  state_->bufferTable = allocateBackendArray<std::uint32_t[2]>(state_, 1);
  state_->bufferTable[0][0] = 0;
  state_->bufferTable[0][1] = 1;
  // One slot per buffer, empty until a range is built for it; the back end walks them all.
  state_->bufferRanges = allocateBackendArray<BufferRange*>(state_, 1);
  state_->bufferRanges[0] = nullptr;
  state_->indexableArrayCount = 1;
  state_->indexableArrays = allocateBackendArray<IndexableArray*>(state_, 1);

  services_->fillTextureReadFormats(*this);
  collectReservedRanges();
  for (std::uint32_t b = 0; b < DESCRIPTION_BINDING_COUNT; ++b) {
    const DescriptionBinding& record = description_->binding(b);
    if (record.storageClass == DescriptionBinding::STORAGE_MEMORY && record.sizeInWords != 0)
      state_->bindings[b].lastWord = 1;
  }
  if (description_->getProgramKind() == PROGRAM_KIND_FRAGMENT) {
    std::uint32_t* record = state_->programKindRecord;
    checkInternal(record != nullptr);
    record[30] = 15;
    record[31] = 15;
    std::uint32_t temporary = newTemporary(state_);
    record[32] = temporary;
    record[33] = 0;
    record[34] = temporary;
    record[35] = 0xFFFFFFFF;
  }
  finishRegisterSetUp();
  if (options_.extraDivergentBranch != 0) ++state_->divergentBranchCount;
  return true;
}

void UsseCodeGenerator::collectReservedRanges() {
  reservedPairs_.clear();
  if (reservesRegister(*properties_)) {
    std::uint32_t first = properties_->getReservedRegister();
    reservedPairs_.push_back(first);
    reservedPairs_.push_back(first + 1);
  }
  for (std::uint32_t b = 0; b < DESCRIPTION_BINDING_COUNT; ++b) {
    const DescriptionBinding& record = description_->binding(b);
    if (record.storageClass != DescriptionBinding::STORAGE_MEMORY || record.sizeInWords == 0)
      continue;
    std::uint32_t first = state_->bindings[b].registerArgument.registerNumber;
    reservedPairs_.push_back(first);
    reservedPairs_.push_back(first + 1);
  }
}

void UsseCodeGenerator::finishRegisterSetUp() {
  state_->flags |= STATE_VECTOR_BLOCK_SIMPLIFY;
  // The numbers below these are fixed registers of the program interface (the depth
  // output is temporary 52), so the counters hand out numbers above them.
  state_->temporaryCount = 120;
  state_->predicateCount = 6;
  // Freed on every way out, an unwinding failure of the record set-up included.
  struct InputArray {
    std::uint32_t* words = nullptr;
    ~InputArray() {
      if (words != nullptr) freeMemory(words);
    }
  } input;
  std::uint32_t inputCount = description_->getInputBufferSize();
  if (inputCount != 0) {
    input.words = static_cast<std::uint32_t*>(allocate(inputCount * sizeof(std::uint32_t)));
    std::memset(input.words, 0, inputCount * sizeof(std::uint32_t));
  }
  switch (description_->getProgramKind()) {
    case PROGRAM_KIND_FRAGMENT:
    case PROGRAM_KIND_VERTEX:
    case PROGRAM_KIND_OTHER:
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  services_->setUpProgramRecords(*this, state_, input.words);
  if (description_->getProgramKind() == PROGRAM_KIND_FRAGMENT) {
    std::uint32_t* record = state_->programKindRecord;
    checkInternal(record != nullptr);
    record[36] = facts_.multisampleCode == 0 ? 1 : facts_.multisampleCode;
    record[24] = 0;
  }
}

}  // namespace vorna
