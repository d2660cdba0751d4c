// Services of texture-sample lowering: the gradients of a sample's coordinates, the
// sampler-state words a sample reads, and merging one channel into a coordinate vector.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

struct GradientLayout {
  std::uint32_t registerCount;
  std::uint32_t firstTemporary;
  std::uint32_t format;
  std::uint32_t channelMasks[8];
};

void computeGradientLayout(BackendState* state, std::uint32_t coordinateCount, std::uint32_t coordinateFormat,
                           GradientLayout* layout);
// Computes the gradients of the coordinates (a temporary, or per-register argument
// records) into the layout's registers, scaled by `scale` when given; before `sample`.
void emitTextureGradients(BackendState* state, HwBlock* block, HwInstruction* sample,
                          std::uint32_t coordinateCount, std::uint32_t coordinateFormat,
                          std::uint32_t coordinateTemporary, const HwArgument* coordinates,
                          const HwArgument* scale, const GradientLayout& layout);
// Sources 12 onwards take the gradient registers (none for a null layout).
void attachGradientSources(BackendState* state, HwInstruction* sample, const GradientLayout* layout);
// Fills out[0..3] with the sampler-state words of a texture's state set.
void loadSamplerStateWords(BackendState* state, HwBlock* block, HwInstruction* sample, HwArgument* out,
                           std::uint32_t texture, std::uint32_t stateSet, std::uint32_t extraWord,
                           const HwArgument* extraOperand, const HwArgument* furtherSource);
// destination = the second operand with its w channel replaced by channel `channel` of
// the source; before `before`.
void emitChannelBroadcastMerge(BackendState* state, HwBlock* block, HwInstruction* before,
                               std::uint32_t destination, const HwArgument* source, HwInstruction* sourceOf,
                               std::uint32_t sourceIndex, std::uint32_t sourceTemporary, std::uint32_t channel,
                               std::uint32_t format, HwInstruction* second, std::uint32_t secondIndex,
                               std::uint32_t secondTemporary, std::uint32_t writeMask);

}  // namespace vorna
