// The dual-issue format: two arithmetic instructions written as one 64-bit instruction.
#pragma once

#include "encoder/InstructionEncoder.h"

namespace vorna {

// `call.inst` is the first instruction of the pair, its `pairSecond` the second.
int encodePairedInstruction(const EncodeCall& call);

}  // namespace vorna
