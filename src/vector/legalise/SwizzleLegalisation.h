// Legalisation of vector source swizzles and constants: every source of a vector
// instruction is made to use a swizzle its opcode can encode, by an equivalent swizzle,
// by placing an immediate vector in the hardware constant bank, by exchanging
// commutative sources or changing opcode 151 into 152, and otherwise by computing the
// source into a temporary.
#pragma once

#include <cstdint>

#include "machine/HardwareConstantBank.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

struct HwFunction;
struct MaterialisationContext;

// The bank rows whose hardware constants the encoder can name: a vector source's channel
// record j placed in row r is numbered 2r + j, and numbers from 64 on have no encoding.
inline constexpr std::uint32_t ENCODABLE_CONSTANT_NUMBERS = ENCODABLE_HARDWARE_CONSTANTS;

// The values of the masked channels of a constant source, read through its swizzle: one
// word per channel for format 0, 16-bit halves (channels 0, 1 in word 0; 2, 3 in word 1,
// low half first) for format 1.
void gatherConstantChannelValues(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                 ChannelMask mask, std::uint32_t* words);
// The immediate vector source k becomes the hardware constants of the bank row: record j
// numbered 2r + j (records 0-3 for format 0, 0-1 for format 1), the records above reset.
void placeConstantInBankRow(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t row);
// Tries to find a bank row and an encodable swizzle that reads source k's used values;
// with success the source is rewritten.
bool placeConstantSourceInBank(BackendState* state, HwInstruction* inst, std::uint32_t k, ChannelMask used);
// For opcodes 173 and 174: the constant source k (1 or 2) reads its values through the
// other source's swizzle.
bool matchConstantToPartnerSwizzle(BackendState* state, HwInstruction* inst, std::uint32_t k, ChannelMask used);

// For the replicated four-destination form of opcode 183: makes the swizzle pair (of
// sources 0 and 1, or a copy) read one channel each, source 1's being x or source 0's,
// placing the constant source k in a bank row when needed.
bool reconcileReplicatedConstants(BackendState* state, HwInstruction* inst, Swizzle* pair, std::uint32_t k);
// The secondary update program is treated first, then every other function in list order.
void legalizeSwizzlesInFunction(BackendState* state, HwFunction* function, MaterialisationContext* context);
// Renumbers the result channels through the gather swizzle (new channel n holds old
// channel gather[n]; `mask` the old channels that move): every source's swizzle, recomposed,
// must stay encodable. Checks only, or with `apply` stores the swizzles and the new write
// mask and points every reader of the result at the new channels.
bool tryRemapResultChannels(BackendState* state, HwInstruction* inst, Swizzle gather, ChannelMask mask,
                            ChannelMask newWrite, bool apply);
void legalizeInstructionSwizzles(BackendState* state, MaterialisationContext* context, HwInstruction* inst);
// The pass over every vector instruction; returns 0.
std::uint32_t legalizeVectorSwizzles(BackendState* state);
// After the block-local allocation and the pairing: a narrowed multiply-add whose second or
// third source is not in a block-local register goes back to the general multiply-add, each
// source whose swizzle that opcode cannot encode computed into a temporary first.
void widenUnplacedNarrowMultiplyAdds(BackendState* state);

}  // namespace vorna
