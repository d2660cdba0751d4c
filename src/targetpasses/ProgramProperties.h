// The resources and facts of one hardware program that the target passes, the code
// generator and the program-binary writer share, the placement of a uniform, and the
// allocation and print callbacks handed to the low-level back end.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "ir/IrVocabulary.h"
#include "support/Containers.h"
#include "target/ProgramResourceQueries.h"
#include "target/UniformBinding.h"

namespace vorna {

class GpuTargetDescription;
class IrInstruction;
class IrSampler;
class IrTemp;
class IrType;
class IrValue;
class OutputStream;
class ProgramBinding;
class SamplerBinding;

inline constexpr std::uint32_t REGISTER_RANGE_KIND_COUNT = 20;
inline constexpr std::uint32_t NO_REGISTER = 0xFFFFFFFF;

struct RegisterRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const RegisterRange&, const RegisterRange&) = default;
};

struct RangeSizeEntry {
  std::uint32_t present = 0;
  std::uint32_t size = 0;
};

// The texture unit and the word within the 16-byte texture-state slot.
struct SamplerSlotLocation {
  std::uint32_t textureUnit = 0;
  std::uint32_t word = 0;
};

struct SamplerUsage {
  std::uint8_t usageFlags = 0;
  std::uint8_t usageSecondFlag = 0;
};

// A binding record named by its list's owner and its position there, so that the maps
// keyed by records come out in program order and never in address order.
struct BindingRecordKey {
  std::uint32_t ownerId = 0;
  std::uint32_t position = 0;
  static BindingRecordKey of(const ProgramBinding* record);
  friend auto operator<=>(const BindingRecordKey&, const BindingRecordKey&) = default;
};

// What the reads of one sampler return.
struct SamplerResultFormat {
  // Bit per result scalar kind: fp32 0, fp16 1, int8 2, uint8 3, int16 4, uint16 5,
  // int32 6, uint32 7.
  std::uint32_t formatMask = 0;
  std::uint32_t componentCount = 0;
  bool sinf = false;
  bool pcf = false;
};

class ProgramProperties final : public ProgramResourceQueries {
public:
  explicit ProgramProperties(const GpuTargetDescription* target);
  ProgramProperties(const ProgramProperties&) = delete;
  ProgramProperties& operator=(const ProgramProperties&) = delete;

  // Copies every flag, word, map, list and the register-range table.
  void assign(const ProgramProperties& source);

  const GpuTargetDescription* getTarget() const { return target_; }

  // The nine facts about the program.
  bool hasDiscard = false;
  // The last discard met in walk order is conditional.
  bool hasConditionalDiscard = false;
  bool writesDepth = false;
  // The colour output takes 5 to 8 bytes.
  bool wideColorOutput = false;
  bool readsSpriteCoord = false;
  bool storesToMemory = false;
  bool readsCurrentColor = false;
  bool readsVertexIndex = false;
  bool readsInstanceIndex = false;

  // Bit 0 red, 1 green, 2 blue, 3 alpha.
  std::uint32_t colorWriteMask = 15;
  std::uint32_t scratchSize = 0;

  std::uint32_t getStateRegisterBase() const { return stateRegisterBase_; }
  void setStateRegisterBase(std::uint32_t base);
  std::uint32_t getReservedRegister() const { return reservedRegister_; }
  void setReservedRegister(std::uint32_t reg);
  std::uint32_t getIndexedBufferMask() const { return indexedBufferMask_; }
  void setIndexedBufferMask(std::uint32_t mask) { indexedBufferMask_ = mask; }
  std::uint32_t getStoredBufferMask() const { return storedBufferMask_; }
  void setStoredBufferMask(std::uint32_t mask) { storedBufferMask_ = mask; }

  // Uniforms. A range kind above 19 is an internal error on either side.
  void setUniformBinding(IrValue* variable, const UniformBinding& binding);
  const UniformBinding& getUniformBinding(const IrValue* variable) const override;

  // Entry parameters: the first pair given for a record stays.
  void addRegisterRange(const ProgramBinding* record, std::uint32_t first, std::uint32_t count);
  RegisterRange getRegisterRange(const ProgramBinding* record) const;
  bool hasRegisterRange(const ProgramBinding* record) const;

  // Temps of address space 3 only.
  void setTempOffset(IrTemp* temp, std::uint32_t offset);
  std::uint32_t getTempOffset(const IrTemp* temp) const;

  void setRangeSize(std::uint32_t kind, RangeSizeEntry entry);
  RangeSizeEntry& getRangeEntry(std::uint32_t kind);
  const RangeSizeEntry& getRangeEntry(std::uint32_t kind) const;

  // The n-th distinct sampler asking gets offset 16n.
  std::uint32_t getOrAssignSamplerSlot(const SamplerBinding* binding);
  std::uint32_t getSamplerSlot(const SamplerBinding* binding) const;
  SamplerSlotLocation findSamplerBySlot(std::uint32_t offset) const;

  // Texture reads, in the order the code generator met them.
  void addTextureRead(IrInstruction* instruction);
  void clearTextureReads() { textureReads_.clear(); }
  std::uint32_t getTextureReadCount() const { return static_cast<std::uint32_t>(textureReads_.size()); }
  std::uint32_t getTextureReadIndex(const IrInstruction* instruction) const override;
  IrInstruction* getTextureRead(std::uint32_t index) const;
  // The sampler type of a texture sample's first operand, or null.
  IrType* getTextureReadSamplerType(std::uint32_t index) const override;
  // The sampler record behind a read, or null when it cannot be told.
  const SamplerBinding* getTextureReadSampler(std::uint32_t index) const;
  SamplerResultFormat getSamplerResultFormat(const SamplerBinding* binding) const;

  void setGeneratorPair(std::uint32_t key, std::uint32_t value) { generatorPairs_[key] = value; }
  const Map<std::uint32_t, std::uint32_t>& getGeneratorPairs() const { return generatorPairs_; }

  SamplerUsage& getSamplerUsage(IrSampler* sampler);
  const SamplerUsage* findSamplerUsage(const IrSampler* sampler) const;
  // By texture-read position: listed in the emitted table, sampled by the code.
  SamplerUsage& getTextureReadUsage(std::uint32_t position) { return textureReadUsage_[position]; }
  const Map<std::uint32_t, SamplerUsage>& getTextureReadUsages() const { return textureReadUsage_; }
  // Empties both usage maps before the code generator refills them.
  void clearTextureUsage();

  // One line per fact, map entry and list entry, in key order.
  void print(OutputStream& stream) const;

private:
  struct UniformEntry {
    IrValue* variable;
    UniformBinding binding;
  };
  struct RegisterRangeEntry {
    const ProgramBinding* record;
    RegisterRange range;
  };
  struct TempEntry {
    IrTemp* temp;
    std::uint32_t offset;
  };
  struct SamplerSlotEntry {
    const SamplerBinding* binding;
    std::uint32_t offset;
  };
  struct SamplerUsageEntry {
    IrSampler* sampler;
    SamplerUsage usage;
  };

  std::uint32_t stateRegisterBase_ = 0;
  std::uint32_t reservedRegister_ = NO_REGISTER;
  std::uint32_t indexedBufferMask_ = 0;
  std::uint32_t storedBufferMask_ = 0;
  Map<std::uint32_t, UniformEntry> uniformBindings_;
  Map<BindingRecordKey, RegisterRangeEntry> registerRanges_;
  Map<std::uint32_t, TempEntry> tempOffsets_;
  RangeSizeEntry rangeSizes_[REGISTER_RANGE_KIND_COUNT];
  Map<BindingRecordKey, SamplerSlotEntry> samplerSlots_;
  Vector<IrInstruction*> textureReads_;
  Map<std::uint32_t, std::uint32_t> generatorPairs_;
  Map<std::uint32_t, SamplerUsageEntry> samplerUsage_;
  Map<std::uint32_t, SamplerUsage> textureReadUsage_;
  const GpuTargetDescription* target_;
};

// The callbacks through which the low-level back end allocates, frees and prints.
void* backendAllocate(std::size_t size);
void backendFree(void* block);
// Prints the formatted text and a line feed unless the module-wide quiet flag is set.
void backendPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Set when the module loads; each code generator sets it to the inverse of its
// above-level-1 option.
void setBackendQuiet(bool quiet);
bool isBackendQuiet();

}  // namespace vorna
