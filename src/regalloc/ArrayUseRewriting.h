// After the secondary update program is coloured: the main program's reads of the values it
// leaves in secondary registers become reads of those registers (type 3).
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

struct BackendState;
struct HwInstruction;
struct RegisterChain;

// The backing kind of an indexable array of constants the secondary program loads.
inline constexpr std::uint32_t ARRAY_KIND_CONSTANT_RANGE = 5;
// The kind given for the single register of a register array.
inline constexpr std::uint32_t ARRAY_KIND_NONE = 0xFFFFFFFFu;

// Marks an instruction already on the rewritten list.
inline constexpr std::uint32_t INST_ON_REWRITTEN_LIST = 1u << 16;

// Rewrites every source use of `chain` outside the secondary update program into a type-3
// register: the element offset for an indexed element of a kind-5 array, `base` plus the
// element offset for any other array element, `base` for a plain register. Each rewritten
// instruction is appended to `rewritten` once. `arrayKind` is the kind of the array the
// chain belongs to, or ARRAY_KIND_NONE.
void rewriteArrayUsesToType3(BackendState* state, RegisterChain* chain, std::uint32_t base,
                             std::uint32_t arrayKind, Vector<HwInstruction*>& rewritten);

}  // namespace vorna
