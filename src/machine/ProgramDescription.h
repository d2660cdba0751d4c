// The code generator's description of the program it hands to the back end: a record of
// 32-bit words, read only through named accessors, with the 20 buffer binding records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/BackendState.h"
#include "machine/ProgramKind.h"

namespace vorna {

inline constexpr std::uint32_t DESCRIPTION_BINDING_COUNT = 20;

// One binding record of the description: seven words. The index ranges themselves live
// beside the word table (a list cannot sit in a 32-bit word on every host); the record
// keeps their count.
struct DescriptionBinding {
  static constexpr std::uint32_t STORAGE_DEFAULT = 0;
  static constexpr std::uint32_t STORAGE_REGISTERS = 1;
  static constexpr std::uint32_t STORAGE_MEMORY = 2;

  std::uint32_t storageClass;
  std::int32_t firstRegister;  // -1 none
  std::uint32_t sizeInWords;
  std::int32_t baseRegister;   // -1 none
  std::uint32_t fifthWord;
  std::uint32_t indexRangeCount;
  std::uint32_t indexRangeListWord;  // always 0 here: see ProgramDescription::indexRanges
};
static_assert(sizeof(DescriptionBinding) == 7 * sizeof(std::uint32_t));

// The index ranges of one binding record: {start byte, end byte} pairs.
struct IndexRange {
  std::uint32_t start;
  std::uint32_t end;
};
struct IndexRangeList {
  IndexRange* ranges;  // module-allocated, owned by the description's holder
  std::uint32_t count;
  std::uint32_t capacity;
};

// What the description says of one texture's sampler state.
struct DescriptionTexture {
  std::uint32_t channelFormats[4];
  std::uint32_t singleWord;
  std::uint32_t wordSize;  // bytes
};

// The placeholder no-operation slots a program asks for: per group (program start, after
// feedback, after split, program end) a count, and a flag word whose bits 1 to 4 choose
// opcode 113 over 112 for the groups.
struct PhasePlaceholders {
  std::uint32_t flagWord1;
  std::uint32_t counts[4];
};

struct ProgramDescription {
  static constexpr std::uint32_t KIND_WORD = 2;
  static constexpr std::uint32_t MEMORY_BASE_REGISTER_WORD = 3;
  static constexpr std::uint32_t SPILL_REGISTER_WORD = 4;
  // The spill register word when no register holds the spill area's base.
  static constexpr std::uint32_t UNRESERVED_SPILL_REGISTER = 1024;
  static constexpr std::uint32_t TEXTURE_STATE_WORD = 7;
  static constexpr std::uint32_t BOUND_REGISTER_CHECK_WORD = 8;
  static constexpr std::uint32_t MAX_CONSTANT_REGISTERS_WORD = 9;
  static constexpr std::uint32_t BUDGET_REGISTER_WORD = 10;
  static constexpr std::uint32_t MEMORY_REGION_COUNT_WORD = 11;
  static constexpr std::uint32_t OUTPUT_MODE_WORD = 13;
  static constexpr std::uint32_t PARTITION_MODE_WORD = 14;
  static constexpr std::uint32_t FRAGMENT_WORD_15 = 15;
  static constexpr std::uint32_t RESERVED_REGISTER_MODE_WORD = 16;
  static constexpr std::uint32_t SAMPLE_LIMIT_WORD = 18;
  // The count of description entries (sizes the state's entry bits and pairs).
  static constexpr std::uint32_t ENTRY_COUNT_WORD = 19;
  // Two triples of input-mask words, compared when option bit 2 is set.
  static constexpr std::uint32_t INPUT_MASK_A_WORD = 20;
  static constexpr std::uint32_t INPUT_MASK_B_WORD = 23;
  static constexpr std::uint32_t CORE_ID_WORD = 28;
  static constexpr std::uint32_t CORE_REVISION_WORD = 29;
  static constexpr std::uint32_t INPUT_BUFFER_SIZE_WORD = 30;
  static constexpr std::uint32_t LEVEL_WORD = 44;
  static constexpr std::uint32_t WORD_45 = 45;  // the first tuning word
  static constexpr std::uint32_t TEXTURE_READ_COUNT_WORD = 48;
  static constexpr std::uint32_t FIRST_BINDING_WORD = 53;
  static constexpr std::uint32_t TEXTURE_FLAGS_WORD = 194;
  static constexpr std::uint32_t FINAL_WORD_FIRST = 195;
  // The second and third tuning words, among the final words (1 and 2).
  static constexpr std::uint32_t TUNING_WORD_B = 198;
  static constexpr std::uint32_t TUNING_WORD_C = 199;
  static constexpr std::uint32_t WIDE_COLOR_WORD = 202;
  static constexpr std::uint32_t WORD_COUNT = 203;
  // Words of a sampler format record; words 1 to 4 are the data formats of lanes 0 to 3.
  static constexpr std::uint32_t SAMPLER_FORMAT_RECORD_WORDS = 17;

  std::uint32_t words[WORD_COUNT];
  // Word 31's two-word buffer of a vertex program ({0, 63}), null otherwise.
  std::uint32_t* inputBuffer;
  // Words 49 and 50: the texture-read scan's 17-word sampler format records and
  // {dimension, 0} pairs, one per texture read (owned by the code generator).
  std::uint32_t* samplerFormatRecords;
  std::uint32_t (*textureDimensionPairs)[2];
  IndexRangeList indexRanges[DESCRIPTION_BINDING_COUNT];
  // The program's hardware interface: outputs used (bit i = output component i; the
  // translation of a vertex program's outputs fills it), attributes, input ranges
  // {first, end} and input counts (the code generator leaves these empty).
  std::uint32_t outputMask[4];
  std::uint32_t attributeMask;
  std::uint32_t noPresampleAttributeMask;
  IndexRangeList inputRanges;
  IndexRangeList indexableInputRanges;
  std::uint32_t reservedInputCount;
  std::uint32_t otherKindInputCount;  // inputs of a kind-2 program
  std::uint32_t outputExtension;
  // The two-word entries of the back end's buffer table (word 11 counts them), or null.
  const std::uint32_t (*bufferTableEntries)[2];
  // Sampler state: the secondary register of its first word (-1 when it is read from the
  // sampler-state buffer, starting at the word base), and the textures in texture order.
  std::int32_t samplerStateBaseRegister;
  std::uint32_t samplerStateWordBase;
  const DescriptionTexture* textures;
  std::uint32_t textureCount;
  // The placeholder slots and the number of identifiers opcode-96 instructions may name;
  // the code generator leaves them 0.
  PhasePlaceholders placeholders;
  std::uint32_t identifierCount;
  // Instances sharing one per-instance memory partition, read in place of the default 4
  // when the code generator's first option word has bit 22 set.
  std::uint32_t instanceMultiplier;

  ProgramKind getProgramKind() const { return static_cast<ProgramKind>(words[KIND_WORD]); }
  void setProgramKind(ProgramKind kind) { words[KIND_WORD] = kind; }
  std::uint32_t getPartitionMode() const { return words[PARTITION_MODE_WORD]; }
  std::uint32_t getOutputMode() const { return words[OUTPUT_MODE_WORD]; }
  std::uint32_t getLevelWord() const { return words[LEVEL_WORD]; }
  std::uint32_t getMaxConstantRegisters() const { return words[MAX_CONSTANT_REGISTERS_WORD]; }
  std::uint32_t getSpillRegister() const { return words[SPILL_REGISTER_WORD]; }
  bool hasSpillRegister() const { return words[SPILL_REGISTER_WORD] != UNRESERVED_SPILL_REGISTER; }
  std::uint32_t getBudgetRegister() const { return words[BUDGET_REGISTER_WORD]; }
  std::uint32_t getInputBufferSize() const { return words[INPUT_BUFFER_SIZE_WORD]; }
  // The secondary register window: its first register (word 8, which stays 0 while
  // constant registers are bound) and its size (word 9).
  std::uint32_t getFirstSecondaryRegister() const { return words[BOUND_REGISTER_CHECK_WORD]; }
  std::uint32_t getSecondaryRegisterCount() const { return words[MAX_CONSTANT_REGISTERS_WORD]; }
  // The secondary register that holds the base address of buffers read from memory.
  std::uint32_t getMemoryBaseRegister() const { return words[MEMORY_BASE_REGISTER_WORD]; }
  // A binding record's index ranges {first, end}: as many as its sixth field says.
  const IndexRange* getBindingExtents(std::uint32_t index, std::uint32_t* count) const {
    *count = binding(index).indexRangeCount;
    return indexRanges[index].ranges;
  }
  // {core id, revision}.
  const std::uint32_t* getCoreIdentity() const { return &words[CORE_ID_WORD]; }
  std::uint32_t getEntryCount() const { return words[ENTRY_COUNT_WORD]; }
  std::uint32_t getInputMaskA(std::uint32_t i) const { return words[INPUT_MASK_A_WORD + i]; }
  std::uint32_t getInputMaskB(std::uint32_t i) const { return words[INPUT_MASK_B_WORD + i]; }
  std::uint32_t getBufferTableCount() const { return words[MEMORY_REGION_COUNT_WORD]; }
  std::uint32_t getTuningWordA() const { return words[WORD_45]; }
  std::uint32_t getTuningWordB() const { return words[TUNING_WORD_B]; }
  std::uint32_t getTuningWordC() const { return words[TUNING_WORD_C]; }

  DescriptionBinding& binding(std::uint32_t index) {
    return reinterpret_cast<DescriptionBinding*>(&words[FIRST_BINDING_WORD])[index];
  }
  const DescriptionBinding& binding(std::uint32_t index) const {
    return reinterpret_cast<const DescriptionBinding*>(&words[FIRST_BINDING_WORD])[index];
  }

  // The number of temporary registers the allocator may colour with. The code generator
  // leaves it 0; the allocator raises it, and register groups compare their runs with it.
  static constexpr std::uint32_t TEMPORARY_REGISTER_COUNT_WORD = 5;
  std::uint32_t getTemporaryRegisterCount() const { return words[TEMPORARY_REGISTER_COUNT_WORD]; }
  void setTemporaryRegisterCount(std::uint32_t count) { words[TEMPORARY_REGISTER_COUNT_WORD] = count; }
};

static_assert(offsetof(ProgramDescription, words) == 0);
static_assert(ProgramDescription::FIRST_BINDING_WORD + 7 * DESCRIPTION_BINDING_COUNT == 193,
              "the binding records end at word 192");
static_assert(ProgramDescription::TEXTURE_FLAGS_WORD < ProgramDescription::FINAL_WORD_FIRST);
static_assert(ProgramDescription::INPUT_MASK_B_WORD + 3 <= ProgramDescription::CORE_ID_WORD);

// The back end optimises when the level word is set, which the code generator does for
// compile levels 2 and above.
inline bool backendOptimising(const BackendState* state) {
  return state->description != nullptr && state->description->getLevelWord() != 0;
}

}  // namespace vorna
