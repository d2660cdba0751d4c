// Computing a vector source that an instruction cannot encode into a temporary by a
// separate move, which the instruction then reads plainly. The moves of one run are
// shared: a later source with the same operand and modifiers in the same function reads
// (and, when needed, widens) the move made for an earlier one.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"
#include "machine/InstructionWorklist.h"
#include "machine/vector/VectorModel.h"
#include "support/Containers.h"

namespace vorna {

// What a shared move computes: the operand (its head, or an immediate vector's channel
// records), its modifiers and the function that holds it.
struct MaterialisationKey {
  std::uint32_t negate = 0;
  std::uint32_t absolute = 0;
  std::uint32_t functionIndex = 0;
  std::uint32_t argumentCount = 0;
  HwArgument arguments[4];
};

int compareMaterialisationKeys(const MaterialisationKey& a, const MaterialisationKey& b);

struct MaterialisationKeyLess {
  bool operator()(const MaterialisationKey& a, const MaterialisationKey& b) const {
    return compareMaterialisationKeys(a, b) < 0;
  }
};

// The moves of each key in creation order.
using MaterialisationMap = Map<MaterialisationKey, Vector<HwInstruction*>, MaterialisationKeyLess>;

// The moves placed next to their users, those placed in the secondary update program,
// and the vector moves that became identity copies, for the optimiser's simplification.
struct MaterialisationContext {
  MaterialisationMap local;
  MaterialisationMap secondary;
  InstructionWorklist worklist{nullptr, nullptr};
};

struct MaterialisationResult {
  HwInstruction* move = nullptr;
  bool inPlace = false;
  std::int32_t number = -1;
};

void buildMaterialisationKey(BackendState* state, const HwInstruction* inst, std::uint32_t k, bool withModifiers,
                             MaterialisationKey* out);
// A move of the key's list that can serve channels C of a source computed under S.
bool findMaterialisingMove(BackendState* state, const MaterialisationMap& map, const MaterialisationKey& key,
                           Swizzle s, ChannelMask c, bool allowExtension, MaterialisationResult* out);

// Source k of the instruction is computed under swizzle S (with its negate and absolute
// words when `withModifiers`) by a move that dominates it, and then read through V.
void materialiseVectorSource(BackendState* state, MaterialisationContext* context, HwInstruction* inst,
                             std::uint32_t k, Swizzle s, Swizzle v, bool allowExtension, bool withModifiers);

// Source k computed whole under its own swizzle (constants included) into a new temporary
// by a move placed right before the instruction, which then reads the temporary through
// xyzw with its own modifiers. Nothing is shared or hoisted. Returns the move.
HwInstruction* materialiseSourceInPlace(BackendState* state, HwInstruction* inst, std::uint32_t k);

// Source k computed once per draw in the secondary update program, when it holds a value
// fixed for the whole program, hoisting is enabled and secondary registers are free: 1
// when it was (with `probe`, could be) done. The move made goes to moveOut when given.
bool materialiseInSecondaryProgram(BackendState* state, MaterialisationContext* context, HwInstruction* inst,
                                   std::uint32_t k, Swizzle s, Swizzle v, ChannelMask c, bool allowExtension,
                                   bool withModifiers, bool probe, HwInstruction** moveOut);

// The constant selector (4 to 7) that channel c of the move's source 0 reads, directly or
// through an immediate or bank record holding 0, 0.5, 1.0 or 2.0.
bool getChannelConstantSelector(BackendState* state, const HwInstruction* move, std::uint32_t c,
                                SwizzleSelector* out);
// Moves the constant channels of a move into the instruction of its block that defines
// the value it copies, which then writes them itself.
bool foldConstantChannelsIntoDefinition(BackendState* state, HwInstruction* move, bool allowHoisting);

// Ends a run, local moves first, then those of the secondary program: moves whose written
// channels read constants have them folded into their source's definition (an identity
// copy left over disappears) or take the multiplying form; the others have their unwritten
// selectors cleared. Then the identity copies queued by the run are handed on.
void finishMaterialisingMoves(BackendState* state, MaterialisationContext* context);

}  // namespace vorna
