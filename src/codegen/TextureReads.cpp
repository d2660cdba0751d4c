// Texture reads: the sampler format record and dimension pair of every read, the result
// formats the back end keeps per read, and after emission which reads and samplers the
// finished program still uses.
#include <cstring>

#include "codegen/CodeGenServices.h"
#include "codegen/CodeGenerator.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/BlockWalkers.h"
#include "machine/HwInstruction.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/GpuTargetDescription.h"
#include "target/Profile.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {

namespace {

// The kinds of texture read that get a sampler format record. OTHER marks an instruction that is
// no texture read: the scan skips it, and the later switches treat it as an internal error.
enum class ReadShape { TEXLD, SINF, RSD, OTHER };

// The scan, the record set-up and the result formats all classify through this function, so a new
// kind of read has to be added here and in each switch over ReadShape.
ReadShape classifyRead(const TargetBuiltinTable& builtins, const IrInstruction* instruction) {
  if (instruction->isTexLdInstruction()) return ReadShape::TEXLD;
  if (const auto* intrin = dyn_cast<IrIntrinInstruction>(instruction)) {
    if (builtins.isSinfTexture(intrin->getIntrinsicId())) return ReadShape::SINF;
    if (builtins.isRsdOrIrsdTexture(intrin->getIntrinsicId())) return ReadShape::RSD;
  }
  return ReadShape::OTHER;
}

// Codes are not unique per kind: BOOL and UINT8 both give 12, so the scalar kind cannot be
// recovered from the code. A kind without a code is a fatal error.
std::uint32_t laneFormatCode(IrScalarKind kind) {
  switch (kind) {
    case IrScalarKind::BOOL: return 12;
    case IrScalarKind::FP32: return 6;
    case IrScalarKind::FP16: return 5;
    case IrScalarKind::FX10: return 11;
    case IrScalarKind::INT32: return 17;
    case IrScalarKind::INT16: return 16;
    case IrScalarKind::INT8: return 15;
    case IrScalarKind::UINT32: return 14;
    case IrScalarKind::UINT16: return 13;
    case IrScalarKind::UINT8: return 12;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The dimension code of a built-in's texture dimension: 1D, 2D and cube.
std::uint32_t builtinDimensionCode(std::uint32_t dimension) {
  switch (dimension) {
    case TEXTURE_DIMENSION_1D: return 0;
    case TEXTURE_DIMENSION_2D: return 1;
    case TEXTURE_DIMENSION_CUBE: return 3;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Fills words 1 to 4 of a record, replacing the defaults there. Unused lanes are set to 0: an FP16
// result with two lanes gives 5, 5, 0, 0.
void setLanes(std::uint32_t* record, IrScalarKind kind, std::uint32_t lanes) {
  checkInternal(lanes <= 4);
  const std::uint32_t code = laneFormatCode(kind);
  for (std::uint32_t lane = 0; lane < 4; ++lane) record[1 + lane] = lane < lanes ? code : 0;
}

// The back end's {format, known} pair for a read's result scalar kind.
void setResultFormat(std::uint32_t* pair, IrScalarKind kind) {
  // FP32 gives {3, 1}, FP16 gives {2, 1} and every other kind {0, 0}. The second word later
  // decides whether the read gets its bit in textureReadBits.
  pair[0] = kind == IrScalarKind::FP32 ? 3 : kind == IrScalarKind::FP16 ? 2 : 0;
  pair[1] = kind == IrScalarKind::FP32 || kind == IrScalarKind::FP16 ? 1 : 0;
}

// A texture instruction must have a vector type as its result; anything else stops here as an
// internal error rather than as a null pointer in the callers.
const IrVectorType* texldResultType(const IrInstruction* read) {
  const auto* type = dyn_cast<IrVectorType>(read->getType());
  checkInternal(type != nullptr);
  return type;
}

}  // namespace

// Overwrites the whole record, so callers must run it before they set words of their own.
void initSamplerFormatRecord(std::uint32_t* record) {
  static constexpr std::uint32_t DEFAULTS[SAMPLER_FORMAT_RECORD_WORDS] = {
      0, 1, 1, 1, 1, 0x688, 0, 4, 0xFFFFFFFF, 0, 0, 0, 1, 1, 2, 8, 0};
  std::memcpy(record, DEFAULTS, sizeof(DEFAULTS));
}

// Works in two passes, because the tables can be sized only once all reads are counted: the first
// registers every read of every function, the second fills one record and one dimension pair per
// read. It returns false when a read was reported to the user as an error.
bool IrToUsseTranslator::scanTextureReads() {
  const TargetBuiltinTable& builtins = properties_->getTarget()->getBuiltinTable();
  // Starting from an empty list keeps the positions dense and matching the new tables when the
  // scan is run again.
  properties_->clearTextureReads();
  Map<std::uint32_t, IrInstruction*> reads;
  for (IrFunction* function = module_->getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    for (IrBasicBlock* block = function->getEntryBlock(); block != nullptr;
         block = block->getNext()) {
      for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
           instruction = instruction->getNext()) {
        if (classifyRead(builtins, instruction) == ReadShape::OTHER) continue;
        properties_->addTextureRead(instruction);
        reads.emplace(instruction->getId(), instruction);
      }
    }
  }

  const std::uint32_t count = properties_->getTextureReadCount();
  std::uint32_t* w = description_->words;
  w[ProgramDescription::TEXTURE_READ_COUNT_WORD] = count;
  // Tables of an earlier scan are released here. Resetting the pointers matters when the new count
  // is 0, as the description then receives null instead of a freed address.
  if (samplerFormats_ != nullptr) freeMemory(samplerFormats_);
  if (textureDimensions_ != nullptr) freeMemory(textureDimensions_);
  samplerFormats_ = nullptr;
  textureDimensions_ = nullptr;
  if (count != 0) {
    // The count is widened before the multiplication so that the byte size is not computed in 32
    // bits.
    const std::size_t recordBytes = std::size_t(count) * SAMPLER_FORMAT_RECORD_WORDS * 4;
    samplerFormats_ = static_cast<std::uint32_t*>(allocate(recordBytes));
    std::memset(samplerFormats_, 0, recordBytes);
    // Two words per read, so three reads take 24 bytes.
    textureDimensions_ = static_cast<std::uint32_t*>(allocate(std::size_t(count) * 8));
    std::memset(textureDimensions_, 0, std::size_t(count) * 8);
  }
  // The description gets the translator's own tables, not copies, so these pointers hold only
  // until the tables are released, for instance by the next scan.
  description_->samplerFormatRecords = samplerFormats_;
  description_->textureDimensionPairs =
      reinterpret_cast<std::uint32_t(*)[2]>(textureDimensions_);
  w[ProgramDescription::TEXTURE_FLAGS_WORD] = 0;
  w[ProgramDescription::TEXTURE_STATE_WORD] = 0xFFFFFFFF;

  for (const auto& [id, read] : reads) {
    // The record's place comes from the properties and not from the order of this loop, so
    // position p means the same read in every per-read table.
    const std::uint32_t position = properties_->getTextureReadIndex(read);
    switch (classifyRead(builtins, read)) {
      case ReadShape::TEXLD:
        if (!setUpTexldRecord(read, position)) return false;
        break;
      case ReadShape::SINF: setUpBuiltinRecord(read, position, true); break;
      case ReadShape::RSD: setUpBuiltinRecord(read, position, false); break;
      case ReadShape::OTHER: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  return true;
}

// Fills the record and dimension pair of a texture instruction from its result type and its
// sampler's type. It returns false only for a sampler of abstract dimension, after reporting it.
bool IrToUsseTranslator::setUpTexldRecord(IrInstruction* read, std::uint32_t position) {
  std::uint32_t* record = samplerFormats_ + position * SAMPLER_FORMAT_RECORD_WORDS;
  initSamplerFormatRecord(record);
  const IrVectorType* type = texldResultType(read);
  const std::uint32_t lanes = type->getComponentCount();
  record[5] = 0x688;
  // The condition covers the whole `||` expression: four lanes or a Pcf read give 0, while a
  // three-lane read that is not Pcf gives 1.
  record[11] = lanes == 4 || cast<IrTexLdInstruction>(read)->isPcf() ? 0 : 1;
  setLanes(record, type->getScalarKind(), lanes);

  IrType* samplerType = properties_->getTextureReadSamplerType(position);
  checkInternal(samplerType != nullptr);
  std::uint32_t code;
  switch (cast<IrSamplerType>(samplerType)->getDimension()) {
    case SamplerDimension::DIM_1D: code = 0; break;
    case SamplerDimension::DIM_2D: code = 1; break;
    case SamplerDimension::CUBE: code = 2; break;
    case SamplerDimension::DIM_3D: code = 3; break;
    // An abstract sampler has no dimension to encode. This is an error in the user's program, so
    // it is reported at the read instead of raising an internal error.
    case SamplerDimension::ABSTRACT: {
      SourceLocation location = read->getLocation();
      DiagnosticBuilder::startAt(*diagnostics_, location,
                                 diag::optimizer::TEXTURE_QUERY_FROM_ABSTRACT_SAMPLER)
          .addString(getProfile()->getName().data())
          .addTokenRangeAt(location)
          .emit();
      // The note pointing at the declaration is added only when the read can be traced to a
      // sampler binding.
      if (const SamplerBinding* sampler = properties_->getTextureReadSampler(position)) {
        SourceLocation declaration = sampler->getList()->getOwner()->getLocation();
        DiagnosticBuilder::startAt(*diagnostics_, declaration, diag::core::DECLARATION_IS_HERE)
            .emit();
      }
      return false;
    }
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  textureDimensions_[position * 2] = code;
  textureDimensions_[position * 2 + 1] = 0;
  return true;
}

// Does for a built-in what setUpTexldRecord does for a texture instruction, but takes the
// dimension from the built-in table, so no sampler type is needed and nothing is reported to the
// user.
void IrToUsseTranslator::setUpBuiltinRecord(IrInstruction* read, std::uint32_t position,
                                            bool sinf) {
  const TargetBuiltinTable& builtins = properties_->getTarget()->getBuiltinTable();
  const auto* intrin = cast<IrIntrinInstruction>(read);
  std::uint32_t* record = samplerFormats_ + position * SAMPLER_FORMAT_RECORD_WORDS;
  // These values stand for the SINF form, whose lane words become 14, 14, 0, 0. The RSD forms
  // replace them with the shape of their own result.
  IrScalarKind kind = IrScalarKind::UINT32;
  std::uint32_t lanes = 2;
  if (!sinf) {
    TextureResultShape shape = getTextureResultFormat(intrin);
    kind = shape.scalarKind;
    lanes = shape.componentCount;
  }
  initSamplerFormatRecord(record);
  record[11] = 0;
  record[5] = 0x688;
  setLanes(record, kind, lanes);
  textureDimensions_[position * 2] =
      builtinDimensionCode(builtins.getTextureDimension(intrin->getIntrinsicId()));
  textureDimensions_[position * 2 + 1] = 0;
}

// Needs scanTextureReads to have run, as it takes the count from the description and checks it
// against the registered reads. An FP16 read at position 2 gets the pair {2, 1} and bit 2 set.
void IrToUsseTranslator::fillTextureResultFormats() {
  const TargetBuiltinTable& builtins = properties_->getTarget()->getBuiltinTable();
  const std::uint32_t count =
      description_->words[ProgramDescription::TEXTURE_READ_COUNT_WORD];
  checkInternal(count == properties_->getTextureReadCount());
  state_->textureReadCount = count;
  state_->textureResultFormats = allocateBackendArray<std::uint32_t[2]>(state_, count);
  state_->textureReadBits = createBitVector(state_, count);
  for (std::uint32_t position = 0; position < count; ++position) {
    IrInstruction* read = properties_->getTextureRead(position);
    checkInternal(read != nullptr);
    std::uint32_t* pair = state_->textureResultFormats[position];
    switch (classifyRead(builtins, read)) {
      case ReadShape::TEXLD: setResultFormat(pair, texldResultType(read)->getScalarKind()); break;
      // SINF results count as having no known format, so their bit in textureReadBits stays clear.
      case ReadShape::SINF: pair[0] = pair[1] = 0; break;
      case ReadShape::RSD: setResultFormat(pair, getTextureResultFormat(read).scalarKind); break;
      case ReadShape::OTHER: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    // Reads of a known result format are the ones whose result layout the back end owns
    // and may repack; the others keep the layout the hardware gives.
    if (pair[1] != 0) setBitVectorBit(state_->textureReadBits, position);
  }
}

namespace {

using ReadUsageMap = Map<std::uint32_t, SamplerUsage>;

// The texture-sample instructions name their read in the fourth word of their parameters.
void markSampledTextureReads(BackendState*, HwBlock* block, void* context) {
  // forEachBlock hands its context through as an untyped pointer; it must be the ReadUsageMap that
  // collectTextureUsage passes.
  auto& usage = *static_cast<ReadUsageMap*>(context);
  for (HwInstruction* instruction = block->firstInstruction; instruction != nullptr;
       instruction = instruction->blockNext) {
    // The range test relies on the texture sample opcodes being numbered without a gap between
    // these two ends.
    if (instruction->opcode < HwOpcode::TEXTURE_SAMPLE || instruction->opcode > HwOpcode::TEXTURE_SAMPLE_GRADIENT)
      continue;
    usage[paramWords(instruction)[3]].usageSecondFlag = 1;
  }
}

}  // namespace

// Joins two sources per read: usageSecondFlag is set for reads named by sample instructions in the
// machine program, usageFlags for those on the emitted list. The result is then summed up per
// sampler and stored in the properties.
void IrToUsseTranslator::collectTextureUsage() {
  ReadUsageMap reads;
  forEachBlock(state_, nullptr, markSampledTextureReads, 1, &reads);
  Vector<std::int32_t> listed;
  services().getEmittedTextureReads(*static_cast<UsseCodeGenerator*>(this), listed);
  // An entry of -1 names no read; without the test the cast would turn it into position
  // 0xFFFFFFFF.
  for (std::int32_t position : listed)
    if (position != -1) reads[static_cast<std::uint32_t>(position)].usageFlags = 1;

  struct SamplerEntry {
    IrSampler* sampler;
    SamplerUsage usage;
  };
  Map<std::uint32_t, SamplerEntry> samplers;
  for (const auto& [position, usage] : reads) {
    const SamplerBinding* binding = properties_->getTextureReadSampler(position);
    // A read without a sampler binding keeps its own usage but adds to no sampler.
    if (binding == nullptr) continue;
    checkInternal(binding->getFlag() == 0);
    BindingListAnnotation* list = binding->getList();
    checkInternal(list != nullptr && list->getCategory() == BindingCategory::SAMPLER &&
                  list->getRecordCount() == 1);
    auto* sampler = dyn_cast<IrSampler>(list->getOwner());
    checkInternal(sampler != nullptr);
    SamplerEntry& entry = samplers[sampler->getId()];
    entry.sampler = sampler;
    // Several reads can share a sampler, so flags are merged: if one read has only the first flag
    // and another only the second, the sampler ends up with both.
    entry.usage.usageFlags |= usage.usageFlags;
    entry.usage.usageSecondFlag |= usage.usageSecondFlag;
  }

  // Cleared before storing, so that a read or sampler the program no longer uses does not keep
  // flags from an earlier run.
  properties_->clearTextureUsage();
  for (const auto& [position, usage] : reads) properties_->getTextureReadUsage(position) = usage;
  for (const auto& [id, entry] : samplers) properties_->getSamplerUsage(entry.sampler) = entry.usage;
}

}  // namespace vorna
