// Constant-buffer load promotion.
#include "regalloc/ConstantLoadPromotion.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {
namespace {

constexpr std::uint32_t OPCODE_CONSTANT_LOAD = 31;
constexpr std::uint32_t OPCODE_SPECIAL_CONSTANT = 32;
constexpr std::uint32_t OPTION_RESERVED_SPECIALS = 1u << 8;
constexpr std::uint32_t FEATURE_A_RESERVED_SPECIALS = 1u << 14;

bool hasInstructionsOf(BackendState* state, std::uint32_t opcode) {
  return state->opcodeLists[opcode].head != nullptr;
}

}  // namespace

void promoteConstantLoads(BackendState* state) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  state->flags |= STATE_CONSTANT_RANGES_BUILT;

  // Choosing and lowering loads is not built yet: a program that has any must not pass
  // through silently.
  checkBackend(state, !hasInstructionsOf(state, OPCODE_CONSTANT_LOAD) &&
                          !hasInstructionsOf(state, OPCODE_SPECIAL_CONSTANT) && file->rangeCandidateCount == 0);

  file->reservedSpecials = 0;
  if ((state->optionBits & OPTION_RESERVED_SPECIALS) && state->core &&
      (state->core->featureWord0 & FEATURE_A_RESERVED_SPECIALS)) {
    checkBackend(state, file->limit >= 1);
    file->limit -= 1;
    file->reservedSpecials = 1;
  }

  checkBackend(state, file->limit + file->reservedSpecials == file->limitCopies[0]);
}

}  // namespace vorna
