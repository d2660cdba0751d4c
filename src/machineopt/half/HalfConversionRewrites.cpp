// The program-wide pass over 16-bit half conversions: packs whose readers can read the
// packed value directly are forwarded into them.
#include "machineopt/half/HalfConversionRewrites.h"

#include "machine/HwOpcode.h"
#include "machine/InstructionWorklist.h"
#include "machineopt/half/HalfConversionForwarding.h"

namespace vorna {

namespace {

void forwardPack(BackendState* state, HwInstruction* inst, void*) { forwardConversionStep(state, inst, nullptr); }

}  // namespace

void runHalfConversionRewrites(BackendState* state) {
  forEachInstructionOfOpcode(state, HwOpcode::PACK_WITH_ZERO, &forwardPack, nullptr);
  forEachInstructionOfOpcode(state, HwOpcode::HALF_PACK, &forwardPack, nullptr);
}

}  // namespace vorna
