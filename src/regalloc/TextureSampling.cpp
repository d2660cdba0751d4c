// Texture-sampling services.
#include "regalloc/TextureSampling.h"

#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machineopt/phases/IntegerOperationExpansion.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/IntegerExpansion.h"
#include "regalloc/VectorSourceSetters.h"

namespace vorna {
namespace {

// Emits the instructions that prepare a texture sample: coordinate gradients, the sampler-state
// words, and a coordinate vector multiplied by the reciprocal of a channel. For gradients,
// computeGradientLayout must run first, because it allocates the registers that
// emitTextureGradients writes and attachGradientSources then hangs on the sample. The layout and
// the emitter both branch on hasVectorForms, so they agree on whether a register holds several
// gradients or just one. The new instructions go in front of a given instruction, in the order in
// which they are emitted.
constexpr std::uint32_t FEATURE_A_VECTOR_FORMS = 1u << 27;
constexpr std::uint32_t OPTION_BYTE_OFFSETS = 1u << 18;
constexpr std::uint32_t INTEGER_MULTIPLY_ADD = 3;
// A swizzle has three bits per destination channel, x lowest. 0x688 is 011 010 001 000, so x, y, z
// and w read channels 0, 1, 2 and 3; 0x208 reads 0, 1, 0, 1.
constexpr std::uint32_t SWIZZLE_XYZW = 0x688;
constexpr std::uint32_t SWIZZLE_XYXY = 0x208;
constexpr std::uint32_t SWIZZLE_WWWW = 0x6DB;
constexpr std::uint32_t BROADCAST[4] = {0x000, 0x249, 0x492, 0x6DB};
// Source slots 12 to 18 inclusive give room for the seven registers of MAX_GRADIENT_REGISTERS.
constexpr std::uint32_t GRADIENT_SOURCE = 12;
constexpr std::uint32_t GRADIENT_SOURCE_END = 18;
constexpr std::uint32_t MAX_GRADIENT_REGISTERS = 7;
// Bits of each channel format of a texture's state.
constexpr std::uint32_t CHANNEL_FORMAT_BITS[21] = {0, 8, 8, 16, 16, 16, 32, 0, 0, 0, 8,
                                                   10, 8, 16, 32, 8, 16, 32, 16, 16, 32};

// A state without a core description counts as having no vector forms and takes the scalar path.
bool hasVectorForms(const BackendState* state) {
  return state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS);
}

// Since insertion is directly before a fixed instruction, successive calls with the same `before`
// leave their instructions in call order. The helpers rely on this to define a temporary ahead of
// its use.
HwInstruction* newInstruction(BackendState* state, std::uint32_t opcode, HwBlock* block, HwInstruction* before) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  insertInstructionBefore(state, block, inst, before);
  return inst;
}

// Source group `group` of a vector instruction reads the coordinate: the temporary in its
// format, or the argument record with its channel records cleared.
void setCoordinateSource(BackendState* state, HwInstruction* inst, std::uint32_t group, std::uint32_t temporary,
                         std::uint32_t format, const HwArgument* argument) {
  // With an argument record, `temporary` and `format` are ignored and the source format comes from
  // the record itself. The swizzle word is left alone either way, so callers may set it before or
  // after.
  if (argument) setVectorSourceFromArgument(state, inst, group, argument);
  else setVectorSourceToTemp(state, inst, group, temporary, format);
}

// Produces the x and y gradients with one vector instruction each. For one or two coordinates both
// results share a register: the y instruction writes its own channels and preserves those of the x
// instruction. Three coordinates need two registers.
void emitVectorGradients(BackendState* state, HwBlock* block, HwInstruction* sample, std::uint32_t n,
                         std::uint32_t format, std::uint32_t coordinate, const HwArgument* coordinates,
                         const HwArgument* scale, const GradientLayout& layout) {
  const HwArgument* argument = coordinates;
  // Packed coordinates are first converted to halves in a new temporary. From here on that
  // temporary replaces the caller's operand, so the argument pointer must be cleared or the
  // gradients would still read the packed value.
  if (format == FORMAT_PACKED) {
    const std::uint32_t converted = newTemporary(state);
    HwInstruction* convert = newInstruction(state, HwOpcode::OPCODE_198_UNNAMED, block, sample);
    setDestinationRegister(state, convert, 0, REG_TEMPORARY, converted, FORMAT_HALF);
    paramWords(convert)[0] = swapSwizzleConstantSelectors(state, getIdentitySwizzle(state));
    setCoordinateSource(state, convert, 0, coordinate, FORMAT_PACKED, argument);
    // The argument path stored the record's own dataFormat in this word, so the packed format is
    // set again after the source.
    paramWords(convert)[12] = FORMAT_PACKED;
    coordinate = converted;
    format = FORMAT_HALF;
    argument = nullptr;
  }
  // When scaling, the raw gradients go to a separate range and the multiplies below write the
  // layout's registers; otherwise the gradients go there directly.
  const std::uint32_t t = scale ? newTemporaryRange(state, layout.registerCount) : layout.firstTemporary;
  struct Form {
    std::uint32_t writeMask, liveMask, swizzle;
  };
  // Indexed by n - 1. For n = 2 the x gradients fill channels x and y (mask 3) and the y gradients
  // fill z and w (mask 12), with the XYXY swizzle feeding coordinates 0 and 1 to both halves. The
  // second live mask of 15 covers the preserved channels as well as the written ones.
  static constexpr Form FIRST[3] = {{1, 3, 0}, {3, 3, SWIZZLE_XYXY}, {7, 7, SWIZZLE_XYZW}};
  static constexpr Form SECOND[3] = {{2, 3, 0}, {12, 15, SWIZZLE_XYXY}, {7, 7, SWIZZLE_XYZW}};
  const Form& first = FIRST[n - 1];
  const Form& second = SECOND[n - 1];

  HwInstruction* dx = newInstruction(state, HwOpcode::VECTOR_GRADIENT_X, block, sample);
  copyPredicate(state, dx, sample);
  // With three coordinates this is the final register; otherwise it is an intermediate that the y
  // instruction merges into t.
  const std::uint32_t g = n == 3 ? t : newTemporary(state);
  setDestinationRegister(state, dx, 0, REG_TEMPORARY, g, layout.format);
  dx->writeMasks[0] = first.writeMask;
  dx->liveMasks[0] = first.liveMask;
  paramWords(dx)[0] = first.swizzle;
  setCoordinateSource(state, dx, 0, coordinate, format, argument);

  HwInstruction* dy = newInstruction(state, HwOpcode::VECTOR_GRADIENT_Y, block, sample);
  copyPredicate(state, dy, sample);
  setDestinationRegister(state, dy, 0, REG_TEMPORARY, n == 3 ? t + 1 : t, layout.format);
  // Channels outside the y instruction's write mask are taken from g; without this source the x
  // gradients would be lost.
  if (n != 3) {
    HwArgument partial;
    makeRegisterArgument(state, REG_TEMPORARY, g, layout.format, &partial);
    setPreservedSource(state, dy, 0, &partial);
  }
  dy->writeMasks[0] = second.writeMask;
  dy->liveMasks[0] = second.liveMask;
  paramWords(dy)[0] = second.swizzle;
  setCoordinateSource(state, dy, 0, coordinate, format, argument);

  // The factor is the VECTOR_EXP2 result of the scale's x channel, not the scale itself: a scale
  // of 1 doubles the gradients and 0 leaves them as they are. It is kept in channel w, which the
  // multiplies read through SWIZZLE_WWWW.
  if (!scale) return;
  const std::uint32_t s = newTemporary(state);
  HwInstruction* move = newInstruction(state, HwOpcode::VECTOR_EXP2, block, sample);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, s, scale->dataFormat);
  move->writeMasks[0] = 8;
  move->liveMasks[0] = 8;
  paramWords(move)[0] = 0;
  setVectorSourceFromArgument(state, move, 0, scale);
  for (std::uint32_t k = 0; k < layout.registerCount; ++k) {
    HwInstruction* multiply = newInstruction(state, HwOpcode::VECTOR_MULTIPLY, block, sample);
    setDestinationRegister(state, multiply, 0, REG_TEMPORARY, layout.firstTemporary + k, layout.format);
    multiply->writeMasks[0] = layout.channelMasks[k];
    multiply->liveMasks[0] = layout.channelMasks[k];
    setVectorSourceToTemp(state, multiply, 0, t + k, layout.format);
    setVectorSourceToTemp(state, multiply, 1, s, scale->dataFormat);
    paramWords(multiply)[0] = SWIZZLE_XYZW;
    paramWords(multiply)[1] = SWIZZLE_WWWW;
  }
}

// Computes one gradient per register: component i puts its x gradient in register 2 * i and its y
// gradient in 2 * i + 1. For n = 2 the order is therefore x and y of component 0, then x and y of
// component 1.
void emitScalarGradients(BackendState* state, HwBlock* block, HwInstruction* sample, std::uint32_t n,
                         std::uint32_t format, std::uint32_t coordinate, const HwArgument* coordinates,
                         const HwArgument* scale, const GradientLayout& layout) {
  std::uint32_t s = 0;
  std::uint32_t t = layout.firstTemporary;
  // As in the vector form, the factor is the EXP2 result of the scale, and the raw gradients move
  // to a range of their own so that the layout's registers receive the products.
  if (scale) {
    s = newTemporary(state);
    HwInstruction* copy = newInstruction(state, HwOpcode::EXP2, block, sample);
    setDestinationRegister(state, copy, 0, REG_TEMPORARY, s, FORMAT_WORD);
    setSourceArgument(state, copy, 0, scale);
    t = newTemporaryRange(state, 2 * n);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    // The operand that holds component i, and its selector within the register.
    HwArgument x;
    std::uint32_t selector = 0;
    // Halves lie two to a register, so component 2 is in the second register with selector 0, and
    // component 1 is in the first with selector 2.
    if (format == FORMAT_HALF) {
      if (coordinates) x = coordinates[i / 2];
      else makeRegisterArgument(state, REG_TEMPORARY, coordinate + i / 2, FORMAT_HALF, &x);
      x.dataFormat = FORMAT_HALF;
      selector = i % 2 ? 2 : 0;
    } else if (format == FORMAT_PACKED || format == FORMAT_WHOLE) {
      // The component is unpacked into a register of its own first.
      const std::uint32_t unpacked = newTemporary(state);
      HwInstruction* unpack = newInstruction(state, HwOpcode::OPCODE_84_UNNAMED, block, sample);
      setDestinationRegister(state, unpack, 0, REG_TEMPORARY, unpacked, FORMAT_WORD);
      if (coordinates) setSourceArgument(state, unpack, 0, &coordinates[0]);
      else setSourceRegister(state, unpack, 0, REG_TEMPORARY, coordinate, format);
      paramWords(unpack)[2] = 1;
      // The operand word counts down as the component goes up: components 0, 1 and 2 use 2, 1 and
      // 0. With n at most 3 the subtraction can't wrap.
      setPairedOperandWord(state, unpack, 0, 2 - i);
      makeRegisterArgument(state, REG_TEMPORARY, unpacked, FORMAT_WORD, &x);
    } else {
      if (coordinates) x = coordinates[i];
      else makeRegisterArgument(state, REG_TEMPORARY, coordinate + i, FORMAT_WORD, &x);
      x.dataFormat = FORMAT_WORD;
    }
    // Both sources of a gradient instruction are the same operand, with the same half selector.
    for (std::uint32_t d = 0; d < 2; ++d) {
      HwInstruction* gradient = newInstruction(state, d ? HwOpcode::GRADIENT_Y : HwOpcode::GRADIENT_X, block, sample);
      setDestinationRegister(state, gradient, 0, REG_TEMPORARY, t + 2 * i + d, FORMAT_WORD);
      setSourceArgument(state, gradient, 0, &x);
      setSourceArgument(state, gradient, 1, &x);
      setSourceComponent(state, gradient, 0, selector);
      setSourceComponent(state, gradient, 1, selector);
    }
    if (!scale) continue;
    for (std::uint32_t d = 0; d < 2; ++d) {
      HwInstruction* multiply = newInstruction(state, HwOpcode::MULTIPLY, block, sample);
      setDestinationRegister(state, multiply, 0, REG_TEMPORARY, layout.firstTemporary + 2 * i + d, FORMAT_WORD);
      setSourceRegister(state, multiply, 0, REG_TEMPORARY, t + 2 * i + d, FORMAT_WORD);
      setSourceRegister(state, multiply, 1, REG_TEMPORARY, s, FORMAT_WORD);
    }
  }
}

}  // namespace

void computeGradientLayout(BackendState* state, std::uint32_t n, std::uint32_t format, GradientLayout* layout) {
  *layout = GradientLayout{};
  checkBackend(state, n >= 1 && n <= 3);
  // Scalar registers hold one gradient each, so n coordinates need 2 * n of them, at most six,
  // which fits both channelMasks and the sample's gradient slots.
  if (!hasVectorForms(state)) {
    layout->registerCount = 2 * n;
    layout->format = FORMAT_WORD;
    for (std::uint32_t k = 0; k < layout->registerCount; ++k) layout->channelMasks[k] = 0xF;
  } else {
    // Packed coordinates yield half gradients, matching the conversion made in
    // emitVectorGradients. The masks 3, 15 and 7 are the channels filled in each register for one,
    // two and three coordinates.
    checkBackend(state, format <= FORMAT_PACKED);
    layout->format = format == FORMAT_PACKED ? FORMAT_HALF : format;
    static constexpr std::uint32_t COUNT[3] = {1, 1, 2};
    static constexpr std::uint32_t MASK[3] = {3, 15, 7};
    layout->registerCount = COUNT[n - 1];
    for (std::uint32_t k = 0; k < layout->registerCount; ++k) layout->channelMasks[k] = MASK[n - 1];
  }
  // The registers must be consecutive, since the emitters and attachGradientSources address them
  // as firstTemporary plus an index.
  layout->firstTemporary = newTemporaryRange(state, layout->registerCount);
}

void emitTextureGradients(BackendState* state, HwBlock* block, HwInstruction* sample, std::uint32_t n,
                          std::uint32_t format, std::uint32_t coordinate, const HwArgument* coordinates,
                          const HwArgument* scale, const GradientLayout& layout) {
  checkBackend(state, n >= 1 && n <= 3);
  if (hasVectorForms(state)) emitVectorGradients(state, block, sample, n, format, coordinate, coordinates, scale, layout);
  else emitScalarGradients(state, block, sample, n, format, coordinate, coordinates, scale, layout);
}

// Parameter word 2 holds the register count and the words from 8 on hold the channel masks,
// parallel to the sources from slot 12. A null layout gives a count of zero.
void attachGradientSources(BackendState* state, HwInstruction* sample, const GradientLayout* layout) {
  const std::uint32_t count = layout ? layout->registerCount : 0;
  checkBackend(state, count <= MAX_GRADIENT_REGISTERS && sample->sourceCount > GRADIENT_SOURCE_END);
  std::uint32_t* words = paramWords(sample);
  words[2] = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    setSourceRegister(state, sample, GRADIENT_SOURCE + i, REG_TEMPORARY, layout->firstTemporary + i, layout->format);
    words[8 + i] = layout->channelMasks[i];
  }
  // Slots past the count are overwritten with a zero immediate vector, so no earlier operand stays
  // in them.
  for (std::uint32_t i = GRADIENT_SOURCE + count; i <= GRADIENT_SOURCE_END; ++i)
    setSourceRegister(state, sample, i, REG_IMMEDIATE_VECTOR, 0, FORMAT_WORD);
}

void loadSamplerStateWords(BackendState* state, HwBlock* block, HwInstruction* sample, HwArgument* out,
                           std::uint32_t texture, std::uint32_t stateSet, std::uint32_t extraWord,
                           const HwArgument* extraOperand, const HwArgument* furtherSource) {
  const ProgramDescription* description = state->description;
  checkBackend(state, description != nullptr);
  const ProgramInterface* interface = getProgramInterface(state);
  const std::uint32_t n = interface->samplerStateWordCount;
  checkBackend(state, n <= 4);
  // A base register other than -1 means the state words are already in hardware registers, and no
  // load is emitted.
  if (description->samplerStateBaseRegister != -1) {
    std::uint32_t r = 0;
    checkBackend(state, texture <= description->textureCount);
    // r counts the state units taken by the textures before this one, because a texture may take
    // more than one.
    for (std::uint32_t t = 0; t < texture; ++t) {
      const DescriptionTexture& record = description->textures[t];
      checkBackend(state, record.wordSize != 0);
      if (record.singleWord) {
        checkBackend(state, record.wordSize == 4);
        ++r;
        continue;
      }
      std::uint32_t bits = 0;
      for (std::uint32_t format : record.channelFormats) {
        checkBackend(state, format < 21);
        bits += CHANNEL_FORMAT_BITS[format];
      }
      // Rounds up to whole words of the texture's word size: channels of 16, 16, 16 and 0 bits
      // make 48 bits, which with 4-byte words gives (48 + 31) / 32 = 2 units.
      r += (bits + 8 * record.wordSize - 1) / (8 * record.wordSize);
    }
    // Each unit has n words. With base 10, n = 4, r = 2 and state set 1, the words are registers
    // 22 to 25.
    for (std::uint32_t i = 0; i < n; ++i)
      makeRegisterArgument(state, REG_HARDWARE_3,
                           static_cast<std::uint32_t>(description->samplerStateBaseRegister) + n * (r + stateSet) + i,
                           FORMAT_WORD, &out[i]);
  } else {
    // A word index becomes a byte offset or a four-word row plus component, depending on the
    // option bit: word 13 is offset 52, or row 3 component 1.
    auto load = [&](std::uint32_t word, HwArgument* destination) {
      ConstantLocation location{};
      std::uint32_t component = 0;
      if (state->optionBits & OPTION_BYTE_OFFSETS) {
        location.offset = 4 * word;
      } else {
        location.offset = word / 4;
        component = word % 4;
      }
      location.buffer = interface->samplerStateBuffer;
      emitConstantBufferLoad(state, block, sample, location, component, destination, nullptr, 0, 0, 0, 0);
    };
    // A texture's record has four sets of n state words, followed by the extra words, one per
    // state set. For n = 4 the stride is 24 words; texture 1 with a zero base starts at word 24,
    // so state set 2 loads words 32 to 35 and its extra word is 42.
    const std::uint32_t perTexture = 4 * (n + 2);
    const std::uint32_t first = texture * perTexture + description->samplerStateWordBase;
    for (std::uint32_t i = 0; i < n; ++i) load(first + stateSet * n + i, &out[i]);
    if (extraWord) {
      // Word 2 becomes extra word x extra operand + word 2.
      checkBackend(state, n >= 3 && extraOperand != nullptr);
      HwArgument extra;
      load(first + 4 * n + stateSet, &extra);
      // The loaded word is saved before out[2] is redirected to a new temporary, because it is the
      // addend of the multiply-add that writes that temporary.
      const HwArgument previous = out[2];
      makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), FORMAT_WORD, &out[2]);
      static constexpr IntegerExpansionServices MULTIPLIES{&expandIntegerMultiply, nullptr, nullptr, nullptr};
      expandIntegerOperation(state, &MULTIPLIES, block, sample, INTEGER_MULTIPLY_ADD, &out[2], nullptr,
                             NO_PREDICATE_NUMBER, false, IntegerOperand{extra, false},
                             IntegerOperand{*extraOperand, false}, false, IntegerOperand{previous, false}, false);
    }
  }
  // The words past the count read as zero; a further source then rewrites word 3 from
  // what it held (a state word, or that zero).
  for (std::uint32_t i = n; i < 4; ++i) makeRegisterArgument(state, REG_IMMEDIATE, 0, FORMAT_WORD, &out[i]);
  // The OR with zero copies word 3 unchanged into a new temporary. With n = 3 it copies the zero
  // filled in just above, so this step must come after the fill.
  if (furtherSource && furtherSource->registerType != REG_TEMPORARY) {
    checkBackend(state, n >= 3);
    const std::uint32_t temporary = newTemporary(state);
    HwInstruction* copy = newInstruction(state, HwOpcode::OR, block, sample);
    setDestinationRegister(state, copy, 0, REG_TEMPORARY, temporary, FORMAT_WORD);
    setSourceArgument(state, copy, 0, &out[3]);
    setSourceRegister(state, copy, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
    makeRegisterArgument(state, REG_TEMPORARY, temporary, FORMAT_WORD, &out[3]);
  }
}

// Emits a reciprocal of the chosen channel and then a multiply of the second vector by it. If that
// channel holds 4, a second vector starting 8, 4, 2 becomes 2, 1, 0.5 in the channels of
// writeMask.
void emitChannelBroadcastMerge(BackendState* state, HwBlock* block, HwInstruction* before,
                               std::uint32_t destination, const HwArgument* source, HwInstruction* sourceOf,
                               std::uint32_t sourceIndex, std::uint32_t sourceTemporary, std::uint32_t channel,
                               std::uint32_t format, HwInstruction* second, std::uint32_t secondIndex,
                               std::uint32_t secondTemporary, std::uint32_t writeMask) {
  checkBackend(state, channel < 4);
  const std::uint32_t t = newTemporary(state);
  HwInstruction* broadcast = newInstruction(state, HwOpcode::VECTOR_RECIPROCAL, block, before);
  setDestinationRegister(state, broadcast, 0, REG_TEMPORARY, t, format);
  broadcast->writeMasks[0] = 8;
  broadcast->liveMasks[0] = 8;
  // The first operand comes from the record if given, else from a slot of sourceOf, else from the
  // temporary. `format` describes the source only in the last case; the others keep the record's
  // own format.
  if (source) {
    setVectorSourceFromArgument(state, broadcast, 0, source);
  } else if (sourceOf) {
    // The operand is copied out before its slot is reset. sourceOf and second must not name the
    // same slot, or the second move would read it after this reset.
    const HwArgument moved = sourceOf->sources[sourceIndex];
    resetSourceArgument(state, sourceOf, sourceIndex);
    setVectorSourceFromArgument(state, broadcast, 0, &moved);
  } else {
    setVectorSourceToTemp(state, broadcast, 0, sourceTemporary, format);
  }
  // The chosen channel is replicated across the swizzle, so the w channel, the one written,
  // receives its reciprocal.
  paramWords(broadcast)[0] = BROADCAST[channel];

  HwInstruction* merge = newInstruction(state, HwOpcode::VECTOR_MULTIPLY, block, before);
  setDestinationRegister(state, merge, 0, REG_TEMPORARY, destination, format);
  merge->writeMasks[0] = writeMask;
  merge->liveMasks[0] = writeMask;
  setVectorSourceToTemp(state, merge, 0, t, format);
  paramWords(merge)[0] = SWIZZLE_WWWW;
  if (second) {
    const HwArgument moved = second->sources[secondIndex];
    resetSourceArgument(state, second, secondIndex);
    setVectorSourceFromArgument(state, merge, 1, &moved);
  } else {
    setVectorSourceToTemp(state, merge, 1, secondTemporary, format);
  }
  paramWords(merge)[1] = SWIZZLE_XYZW;
}

}  // namespace vorna
