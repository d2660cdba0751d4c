// Set-up of the back-end state from the code generator's option words and description,
// and its release.
#include "machine/BackendSetUp.h"

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/BufferRange.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramKindRecords.h"
#include "machine/SparseArray.h"

namespace vorna {

namespace {

// Fills a BackendState from the option words and a description before a compile and takes its
// contents apart afterwards. initBackendState looks up the core early, since partition size and
// internal register count derive from it, then empties the lists and creates the secondary-update
// program and the record that fits the program kind. The state keeps the description pointer and
// releaseBackendState reads through it again, so the description has to outlive the release.
// Release takes down functions, chains, tables and groups one after another but leaves the arena
// itself to freeAllBackendMemory.
constexpr std::uint32_t MAX_INTERNAL_REGISTERS = 16;

// A non-zero result keeps the pipeline from packing half texture results. Fragment programs also
// test b1 alone, with bit 4 folded onto bit 0: b1 = 0x10 becomes 0x11, so the result is 1.
// Otherwise one common bit of masks A and B at any index from 0 to 2 is enough.
std::uint32_t computeMaskOverlap(const BackendState* state, const ProgramDescription* d) {
  if ((state->optionBits & OPTION_MASK_OVERLAP) == 0) return 0;
  std::uint32_t b1 = d->getInputMaskB(1);
  if (d->getProgramKind() == PROGRAM_KIND_FRAGMENT && ((b1 | (b1 >> 4)) & 1) != 0) return 1;
  for (std::uint32_t i = 0; i < 3; ++i)
    if ((d->getInputMaskA(i) & d->getInputMaskB(i)) != 0) return 1;
  return 0;
}

// The layout depends on the kind, but the record hangs on a plain word pointer, so a reader has to
// know the kind before it interprets the words. Kinds other than the three tested here leave the
// pointer null.
void createProgramKindRecord(BackendState* state, ProgramKind kind) {
  if (kind == PROGRAM_KIND_FRAGMENT) {
    auto* words = allocateBackendArray<std::uint32_t>(state, FRAGMENT_RECORD_WORDS);
    for (std::uint32_t i = 0; i < FRAGMENT_RECORD_FORMAT_WORDS; ++i) words[i] = 9;
    words[FRAGMENT_RECORD_SAMPLE_COUNT_WORD] = 1;
    state->programKindRecord = words;
  } else if (kind == PROGRAM_KIND_VERTEX || kind == PROGRAM_KIND_OTHER) {
    auto* record = allocateBackendArray<VertexProgramRecord>(state, 1);
    record->markWord = -1;
    state->programKindRecord = reinterpret_cast<std::uint32_t*>(record);
  }
}

// Has to see the same kind as at creation: only vertex and other records own further arrays, and
// these go before the record that points to them.
void releaseProgramKindRecord(BackendState* state) {
  if (state->programKindRecord == nullptr) return;
  ProgramKind kind = state->description ? state->description->getProgramKind() : PROGRAM_KIND_FRAGMENT;
  if (kind == PROGRAM_KIND_VERTEX || kind == PROGRAM_KIND_OTHER) {
    VertexProgramRecord* record = vertexProgramRecord(state);
    freeBackendBlock(state, record->outputRegisters);
    freeBackendBlock(state, record->secondaryDefinedBits);
  }
  freeBackendBlock(state, state->programKindRecord);
}

// Deletes the groups of one list from its head until it is empty.
void deleteGroupList(BackendState* state, void* const* head) {
  while (*head != nullptr) {
    void* before = *head;
    deleteImplicitRegisterGroup(state, static_cast<ImplicitRegisterGroup*>(before));
    // The loop ends only because deletion unlinks the head. A group that stayed there would be
    // deleted again and again, so that case raises an internal error instead.
    checkBackend(state, *head != before);
  }
}

void deleteAllFunctions(BackendState* state) {
  while (state->lastFunction != nullptr) {
    if (deleteFunction(state, state->lastFunction) != 0) continue;
    // The oldest function is still called by a newer one: take one nobody calls first.
    HwFunction* uncalled = state->firstFunction;
    while (uncalled != nullptr && uncalled->calls != nullptr) uncalled = uncalled->next;
    // When each remaining function is called by another, as in a cycle of calls, none can go first
    // and the release ends in an internal error.
    checkBackend(state, uncalled != nullptr);
    deleteFunction(state, uncalled);
  }
}

}  // namespace

// The state must come with a working allocate callback and an arenaHead that is null or already
// valid, because arrays are allocated here and neither field is set.
void initBackendState(BackendState* state, std::uint32_t optionBits, std::uint32_t optionBits2,
                      void* hostFlagBlock, const ProgramDescription* description) {
  checkBackend(state, description != nullptr);
  state->flags = state->flags2 = state->flags3 = 0;
  state->optionBits = optionBits;
  state->optionBits2 = optionBits2;
  state->hostFlagBlock = hostFlagBlock;
  state->temporaryCount = state->predicateCount = 0;
  state->instructionCounter = state->blockCounter = 0;

  for (std::uint32_t i = 0; i < BACKEND_BINDING_COUNT; ++i) {
    BackendBinding& binding = state->bindings[i];
    binding.word0 = 0;
    binding.arrayA = binding.arrayB = nullptr;
    binding.listHead = binding.listTail = nullptr;
    initArgument(&binding.registerArgument);
    const DescriptionBinding& record = description->binding(i);
    // Only a memory binding with an assigned base register, that is, not -1, starts out with a
    // hardware register; the others keep what initArgument stored.
    if (record.storageClass == DescriptionBinding::STORAGE_MEMORY && record.baseRegister != -1) {
      binding.registerArgument.registerType = REG_HARDWARE_3;
      binding.registerArgument.registerNumber = static_cast<std::uint32_t>(record.baseRegister);
    }
    binding.lastWord = 0;
  }

  state->description = description;
  state->coreRevision = findCoreRevision(description->getCoreIdentity());
  // The code generator always asks for a listed core; anything else cannot be compiled for.
  checkBackend(state, state->coreRevision != nullptr);
  state->core = state->coreRevision->core;
  state->coreErrata = state->coreRevision->errataWords;
  state->coreUnitCount = state->core->unitCount;

  state->partitionRegisterCount =
      (optionBits & OPTION_PARTITION_FROM_DESCRIPTION) != 0 ? description->getPartitionMode() : 4;
  state->partitionSize = state->partitionRegisterCount * state->core->partitionFactor * 64;
  // Cores with feature 27 count each internal register four times: a core value of 3 gives 12,
  // while 5 would give 20 and fail the limit of 16 below.
  state->internalRegisterCount =
      state->core->internalRegisterCount * (hasCoreFeature(state->core, 27) ? 4 : 1);
  checkBackend(state, state->internalRegisterCount <= MAX_INTERNAL_REGISTERS);

  static constexpr std::int32_t SECTION_STARTS[8] = {0, 0, -1, -1, 0, -1, -1, 0};
  for (std::uint32_t i = 0; i < 8; ++i) state->sectionStart[i] = SECTION_STARTS[i];
  state->emissionContext = nullptr;
  state->outputWriteBlock = state->outputWriteBlock2 = state->splitPointBlock = nullptr;
  state->phaseWord = 0;

  std::uint32_t entries = description->getEntryCount();
  state->descriptionBits = createBitVector(state, entries);
  state->descriptionPairs = entries != 0 ? allocateBackendArray<std::uint32_t[2]>(state, entries) : nullptr;

  state->scratchMemorySize = 0;
  state->indexableArrayCount = 0;
  state->indexableArrays = nullptr;
  // The allowance that promoteBufferRanges spends; a single range that needs all 16 still fits.
  state->registerBudget = 16;
  state->implicitGroupsHead = state->implicitGroupsTail = nullptr;
  state->implicitGroupCounter = 0;
  state->functionCount = 0;
  state->firstFunction = state->lastFunction = nullptr;
  state->firstBlock = state->lastBlock = nullptr;

  // The conditional covers the whole and-expression: the offset is 1 only when the core lacks
  // feature 9 and the option bit is clear.
  state->registerBaseOffset =
      !hasCoreFeature(state->core, 9) && (optionBits & OPTION_NO_REGISTER_BASE_OFFSET) == 0 ? 1 : 0;
  state->divergentBranchCount = 0;
  if ((optionBits & OPTION_TWENTY_BINDINGS) != 0) {
    state->bindingCount = 20;
    state->bindingLimitA = 17;
    state->bindingLimitB = 16;
  } else {
    state->bindingCount = 1;
    state->bindingLimitA = state->bindingLimitB = 0;
  }

  // The function and block lists have to be empty by now; clearing them after this call would lose
  // whatever it links into them.
  backendCallees().createSecondaryUpdateProgram(state);

  state->maskOverlap = computeMaskOverlap(state, description);

  state->bufferCount = description->getBufferTableCount();
  state->bufferTable = nullptr;
  if (state->bufferCount != 0) {
    checkBackend(state, description->bufferTableEntries != nullptr);
    state->bufferTable = allocateBackendArray<std::uint32_t[2]>(state, state->bufferCount);
    for (std::uint32_t i = 0; i < state->bufferCount; ++i) {
      state->bufferTable[i][0] = description->bufferTableEntries[i][0];
      state->bufferTable[i][1] = description->bufferTableEntries[i][1];
    }
  }

  for (IntrusiveList& list : state->opcodeLists) initIntrusiveList(&list);

  state->programKindRecord = nullptr;
  createProgramKindRecord(state, description->getProgramKind());

  state->descriptionParameterA = description->getTuningWordA();
  state->descriptionParameterB = description->getTuningWordB();
  state->descriptionParameterC = description->getTuningWordC();
  // The code generator writes 1 and 2 there: mode 1, which converts single instructions.
  state->predicationMode = description->getTuningWordB();
  state->predicationSizeLimit = description->getTuningWordC();
  // Without the option the level is all ones, which is not 0, so the passes guarded by optimising
  // run.
  state->optimizationLevel =
      (optionBits & OPTION_LEVEL_FROM_DESCRIPTION) != 0 ? description->getLevelWord() : 0xFFFFFFFFu;

  state->temporaryInfo = state->predicateInfo = nullptr;
  state->changedChainsHead = state->changedChainsTail = nullptr;
  state->chainListHead = state->chainListTail = nullptr;
  state->packedChainsHead = state->packedChainsTail = nullptr;
  state->vectorChainsHead = state->vectorChainsTail = nullptr;
  state->registerGroups = nullptr;
  for (std::uint32_t& word : state->codeGeneratorWords) word = 0;
  state->phaseSplitWord = -1;
}

void releaseBackendState(BackendState* state) {
  deleteAllFunctions(state);
  // Set-up makes bindingCount 1 or 20; the second bound keeps the index inside the fixed array.
  for (std::uint32_t i = 0; i < state->bindingCount && i < BACKEND_BINDING_COUNT; ++i) {
    destroySparseArray(state, &state->bindings[i].arrayA);
    destroySparseArray(state, &state->bindings[i].arrayB);
  }
  backendCallees().releaseRegisterChains(state);
  if (state->bufferRanges != nullptr) {
    // Slots may be null, since promoteBufferRanges frees unused ranges early; freeing null does
    // nothing.
    for (std::uint32_t i = 0; i < state->bufferCount; ++i) freeBackendBlock(state, state->bufferRanges[i]);
    freeBackendBlock(state, state->bufferRanges);
  }
  if (state->indexableArrays != nullptr) {
    for (std::uint32_t i = 0; i < state->indexableArrayCount; ++i) {
      // The tables are released while the record that leads to them still exists.
      if (state->indexableArrays[i] != nullptr) releaseIndexableArrayTables(state, state->indexableArrays[i]);
      freeBackendBlock(state, state->indexableArrays[i]);
    }
    freeBackendBlock(state, state->indexableArrays);
  }
  state->indexableArrayCount = 0;
  backendCallees().releaseConstantBankLists(state);
  releaseRangeCandidates(state);
  deleteGroupList(state, reinterpret_cast<void* const*>(&state->implicitGroupsHead));
  releaseProgramKindRecord(state);
  deleteGroupList(state, &state->constantGroupsHead);
  freeBackendBlock(state, state->descriptionBits);
  freeBackendBlock(state, state->descriptionPairs);
  freeBackendBlock(state, state->bufferTable);
}

// deleteGroupList relies on the callee behind this to unlink the group from its list.
void deleteImplicitRegisterGroup(BackendState* state, ImplicitRegisterGroup* group) {
  backendCallees().deleteImplicitGroup(state, group);
}

}  // namespace vorna
