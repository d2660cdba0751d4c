// Packing of 16-bit texture results: the sample instructions of one texture read write
// their channels two per register, into the lower and upper halves of new temporaries, and
// every reader reads the right half instead of a whole register.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// Packing kinds of a texture read's {kind, known} result pair.
inline constexpr std::uint32_t TEXTURE_RESULTS_PACKED = 2;
inline constexpr std::uint32_t TEXTURE_RESULTS_UNPACKED = 3;

// Whether the reader accepts 16-bit halves of the registers in `oldMask` (bit i: the i-th
// register being packed); without `check` an accepting two-source pack of whole registers
// becomes the pack of halves. A refusal outside `check` is an internal error.
std::uint32_t checkHalfUse(BackendState* state, HwInstruction* reader, std::uint32_t oldMask, std::uint32_t check);

// Whether every reader of the n (at most 4) old temporaries can read a 16-bit half instead;
// without `check` source reads of old register i become reads of half `components[i]` (0
// lower, 2 upper) of new register i in format 1.
std::uint32_t redirectUsesToRegisterHalves(BackendState* state, std::uint32_t n, const std::uint32_t* oldRegisters,
                                           const std::uint32_t* newRegisters, const std::uint32_t* components,
                                           std::uint32_t check);

// Whether every sample instruction of texture read `read`, its implicit result group and
// their readers can take packed results (check), or packs them all.
std::uint32_t packHalfResultsOfGroup(BackendState* state, std::uint32_t read, std::uint32_t check);

// Packs the results of every texture read still marked unpacked whose channels are all of
// 16-bit formats and whose readers allow it, and marks it packed.
void packHalfTextureResults(BackendState* state);

}  // namespace vorna
