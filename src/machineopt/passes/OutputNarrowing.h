// Narrowing of the register format of fragment program outputs: an output whose every
// writer and reader can work on two 16-bit channels per register, or on all four channels
// in one register, would take fewer registers in that format.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
struct ImplicitRegisterGroup;

// Output formats: how the four channels of an output lie in its registers.
enum OutputFormat : std::uint32_t {
  OUTPUT_ONE_CHANNEL_PER_REGISTER = 0,  // four registers
  OUTPUT_TWO_CHANNELS_PER_REGISTER = 1,  // two registers of 16-bit pairs
  OUTPUT_FOUR_CHANNELS_PER_REGISTER = 2,  // one register
  OUTPUT_FORMAT_BOUND = 3,                // the start of the analysis; never chosen
};

// Where one channel of an output lies in a given format: the register and the position in
// it (the register itself, the half, or the byte).
struct OutputChannelPlace {
  std::uint8_t registerIndex;
  std::uint8_t position;
};

// What the analysis gathers over the instructions that touch one output.
struct OutputNarrowingContext {
  std::uint32_t acceptable;      // a bit per format
  std::uint32_t excluded;        // a bit per format; format 3 always
  std::uint32_t highestAllowed;  // starts at 3
  std::uint32_t counters[4];     // per format, the uses that favour it
  const ImplicitRegisterGroup* output;
};

// The pipeline pass: for fragment programs, every output that the analysis allows is
// stored in the format most of its uses favour.
void narrowOutputFormats(BackendState* state);

// The place of channel `channel` in format `format` (0 to 2), as the core orders channels.
OutputChannelPlace outputChannelPlace(BackendState* state, std::uint32_t format, std::uint32_t channel);

// The channels of register `registerIndex` of an output of format `format` that the
// channel mask touches: format 0 one bit per register, format 1 a bit per half (channels
// 0-1 and 2-3), formats 2 and 3 the mask itself in register 0. Anything else is an
// internal error.
std::uint32_t channelRegisterMask(BackendState* state, std::uint32_t registerIndex, std::uint32_t channelMask,
                                  std::uint32_t format);

// The analysis step for one instruction that reads or writes the output; 0 forbids any
// narrowing of it.
std::uint32_t analyseOutputUse(BackendState* state, HwInstruction* inst, OutputNarrowingContext* context);

// The format the analysis chooses for an output now in `currentFormat`; `currentFormat`
// itself when it stays.
std::uint32_t chooseOutputFormat(BackendState* state, const OutputNarrowingContext* context,
                                 std::uint32_t currentFormat);

}  // namespace vorna
