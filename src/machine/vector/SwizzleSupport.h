// Swizzle support by opcode: which swizzles each source of a vector opcode can encode,
// and the encodable form a rewrite must store.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

enum SwizzleClass : std::uint32_t {
  SWIZZLE_CLASS_LISTED = 0,       // one entry of a list, on the channels that matter
  SWIZZLE_CLASS_NO_CONSTANTS = 1,  // source channels only, on the channels that matter
  SWIZZLE_CLASS_ANY = 2,
};

struct SwizzleGroup {
  std::uint32_t count;
  const Swizzle* entries;
};

// Groups and their entries are searched in order; the first match wins.
struct SwizzleList {
  std::uint32_t groupCount;
  const SwizzleGroup* groups;
};

// The class of source k of the opcode and, for a listed class, its list (null otherwise).
// The instruction is read only for opcode 186.
SwizzleClass getSourceSwizzleClass(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                   std::uint32_t k, const SwizzleList** listOut);
// The list of source k when its class is listed, or null: also for a source that the
// opcode's swizzle rules do not name, which getSourceSwizzleClass refuses.
const SwizzleList* findSourceSwizzleList(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                         std::uint32_t k);
// 1 when source k of the opcode can use the swizzle on the channels of the mask; the
// swizzle to encode goes to out (when given).
bool findSupportedSwizzle(BackendState* state, const HwInstruction* inst, std::uint32_t opcode, std::uint32_t k,
                          Swizzle swizzle, ChannelMask mask, Swizzle* out);
// Whether every source of the instruction, re-encoded with the opcode and the given
// swizzles, is encodable; the swizzles are rewritten in place to their encodable forms.
// Without masks each source's mask is the channels the instruction reads from it.
bool checkSwizzlesSupported(BackendState* state, std::uint32_t opcode, const HwInstruction* inst,
                            const ChannelMask* masks, Swizzle* swizzles);
// The same with only source k's swizzle replaced; its encodable form goes to out.
bool checkSourceSwizzleForOpcode(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                 std::uint32_t k, Swizzle swizzle, Swizzle* out);
// Opcode 183 with four destinations in the replicated scalar form (word 22 = 1) whose
// inner opcode maps its sources channel to channel.
bool isReplicatedScalarForm(BackendState* state, std::uint32_t opcode, const HwInstruction* inst);
// Whether one source's swizzle may change without looking at the others.
bool hasIndependentSourceSwizzles(BackendState* state, const HwInstruction* inst);

}  // namespace vorna
