// Rewrite plans of vector instructions: the search for an opcode, source order, swizzles
// and upper-pair flags an instruction can carry, their application, and the halving of an
// instruction into two channel pairs.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

struct BackendState;
struct HwInstruction;

struct VectorRewritePlan {
  std::uint32_t opcode;
  std::uint32_t exchange;  // sources 0 and 1 are exchanged first
  Swizzle swizzles[4];
  std::uint32_t upperFlags[4];
  Swizzle producerSwizzles[4];  // for the caller to apply where each source is produced
};

// Which register pair each destination (entries 0-4, the first `count`) and source (5-8)
// must use: exempt entries take no part; pair 0 lower, 1 upper.
struct RegisterPairUsage {
  std::uint32_t count;
  struct Entry {
    std::uint32_t exempt;
    std::uint32_t pair;
  } entries[9];
};

// The formats of an instruction's slots beside block-local operands: one entry per
// destination that names registers and one per vector source. A block-local slot is read
// or written whole from a 128-bit block-local register.
inline constexpr std::uint32_t SLOT_FORMAT_MAX = 4;

struct SlotFormat {
  bool blockLocal;
  std::uint32_t format;
};

struct SlotFormatList {
  std::uint32_t destinationCount;
  SlotFormat destinations[SLOT_FORMAT_MAX];
  std::uint32_t sourceCount;
  SlotFormat sources[SLOT_FORMAT_MAX];
};

// An encodable form of a vector instruction beside block-local operands: the opcode,
// source order, swizzles and upper-pair flags it takes, and for each source the swizzle
// through which a copy of its value must be made first (identity: read as it is).
using VectorEncodingChoice = VectorRewritePlan;

// Searches an encodable form for the instruction with the slot formats of `list`, source
// k reading channels `masks[k]` through `swizzles[k]`. A multiply-add may take the other
// multiply-add opcode; with `alternativeForms` an add or three-channel dot product may
// also take its narrow form. A source fed by a load marker may be read packed from a copy.
bool findVectorEncoding(BackendState* state, bool alternativeForms, const HwInstruction* inst,
                        const ChannelMask* masks, const SlotFormatList* list, const Swizzle* swizzles,
                        VectorEncodingChoice* choice);
void applyVectorEncoding(BackendState* state, HwInstruction* inst, const VectorEncodingChoice* choice);

// Splits the instruction into one writing channels x, y and one writing z, w (either may
// be absent), each reading a 32-bit source outside block-local registers from one
// register pair. `checkOnly` builds nothing. Not placed; false when a half has no
// encodable form.
bool splitVectorInstructionByGroups(BackendState* state, HwInstruction* inst, const SlotFormatList* list,
                                    bool checkOnly, HwInstruction** first, HwInstruction** second);

bool tryVectorRewritePlan(BackendState* state, const HwInstruction* inst, const ChannelMask* masks,
                          std::uint32_t opcode, bool allowUpper, bool exchange, const RegisterPairUsage* usage,
                          const Swizzle* swizzles, const Swizzle* producerSwizzles, const std::uint32_t* upperFlags,
                          VectorRewritePlan* plan);
bool tryPlanWithCommute(BackendState* state, const HwInstruction* inst, std::uint32_t opcode, bool allowUpper,
                        const ChannelMask* masks, const RegisterPairUsage* usage, const Swizzle* swizzles,
                        const Swizzle* producerSwizzles, const std::uint32_t* upperFlags, VectorRewritePlan* plan);
bool tryPlanWithPackedProducers(BackendState* state, const HwInstruction* inst, std::uint32_t opcode, bool allowUpper,
                                const ChannelMask* masks, const RegisterPairUsage* usage, const Swizzle* swizzles,
                                const Swizzle* producerSwizzles, const std::uint32_t* upperFlags,
                                VectorRewritePlan* plan);
bool tryPlanWithCommuteOrPacking(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                 bool allowUpper, bool allowPacking, const ChannelMask* masks,
                                 const RegisterPairUsage* usage, const Swizzle* swizzles,
                                 const Swizzle* producerSwizzles, const std::uint32_t* upperFlags,
                                 VectorRewritePlan* plan);
bool findVectorRewritePlan(BackendState* state, bool allowOtherOpcodes, const HwInstruction* inst, bool allowPacking,
                           const ChannelMask* masks, const RegisterPairUsage* usage, const Swizzle* swizzles,
                           const Swizzle* producerSwizzles, const std::uint32_t* upperFlags, VectorRewritePlan* plan);
void applyVectorRewritePlan(BackendState* state, HwInstruction* inst, const VectorRewritePlan* plan);
// Plans the instruction restricted to channels c and c + 1 (c = 0 or 2) of its write mask;
// true without touching the plan when it writes neither. A multiply-add may take the other
// multiply-add opcode unless `sameOpcode`.
bool planChannelPairRewrite(BackendState* state, const HwInstruction* inst, bool shiftSwizzles,
                            const RegisterPairUsage* usage, std::uint32_t c, VectorRewritePlan* plan,
                            bool sameOpcode = false);
// Dot products and the replicated scalar operations: every result channel reads the same
// source channels, so their halves keep the sources as they are.
bool halvesKeepSources(std::uint32_t opcode);
// Halves the instruction into two instructions of two channels each (not placed).
bool splitIntoChannelPairs(BackendState* state, HwInstruction* inst, const RegisterPairUsage* usage, bool dryRun,
                           HwInstruction** first, HwInstruction** second, bool sameOpcode = false);
bool commuteFirstTwoSources(BackendState* state, HwInstruction* inst, bool checkSwizzles);

}  // namespace vorna
