// Hoisting into the secondary update program.
#include "machineopt/hoisting/SecondaryHoisting.h"

#include "machine/AllocatorServices.h"
#include "machine/ArgumentQueries.h"
#include "machine/BackendSetUp.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterSet.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

// Works by elimination: each test that fails returns 0 with the instruction untouched, and only
// then does hoistInstructionToSecondaryProgram check for room and do the move. With the option off
// it returns before the shape check, so an unexpected operand count raises an error only when
// hoisting is enabled.
std::uint32_t tryHoistToSecondaryProgram(BackendState* state, HwInstruction* inst, bool dryRun,
                                         bool checkPreservedSource) {
  if ((state->optionBits & OPTION_SECONDARY_HOISTING) == 0) return 0;
  if (inst->destinationCount != 1 || inst->sourceCount < VECTOR_SOURCE_ARGUMENTS) raiseVectorInternalError(state);
  const HwArgument& head = inst->sources[0];
  // An immediate vector spreads its values over the arguments after the head, so each of those
  // must be constant; for other register types the head alone decides.
  if (head.registerType == REG_IMMEDIATE_VECTOR) {
    for (std::uint32_t c = 1; c < VECTOR_SOURCE_ARGUMENTS; ++c)
      if (!isProgramConstantOperand(state, &inst->sources[c])) return 0;
  } else if (!isProgramConstantOperand(state, &head)) {
    return 0;
  }
  // A partial write takes its unwritten channels from the preserved source, so that value must be
  // fixed for the program too.
  if (checkPreservedSource && inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr &&
      !isProgramConstantOperand(state, inst->preservedSources[0]))
    return 0;
  return hoistInstructionToSecondaryProgram(state, inst, dryRun);
}

// Room is tested before the instruction is unlinked, so a 0 leaves it in its old block.
std::uint32_t hoistInstructionToSecondaryProgram(BackendState* state, HwInstruction* inst, bool dryRun) {
  const HwArgument destination = inst->destinations[0];
  std::uint32_t size;
  // The size counts registers for a whole vector: four 32-bit or two 16-bit ones. Any other format
  // raises an error, so callers must filter formats first.
  switch (destination.dataFormat) {
    case FORMAT_WORD: size = 4; break;
    case FORMAT_HALF: size = 2; break;
    default: raiseVectorInternalError(state);
  }
  const AllocatorServices* services = getAllocatorServices(state, true);
  if (services->hasSecondaryRegisterRoom == nullptr || services->createValueBinding == nullptr)
    raiseVectorInternalError(state);
  // The size is the first index as well as the count: on cores that reserve secondary
  // registers above a base, a hoisted vector's reservation reaches size + 5.
  if (!services->hasSecondaryRegisterRoom(state, size, size, dryRun ? 1 : 0)) return 0;
  if (dryRun) return 1;

  HwFunction* secondary = state->secondaryUpdateFunction;
  if (secondary == nullptr || secondary->exitBlock == nullptr) raiseVectorInternalError(state);
  HwBlock* exit = secondary->exitBlock;
  if (inst->block != nullptr) removeInstruction(state, inst->block, inst);
  // The null position appends, keeping the instruction behind earlier hoisted values it may read.
  insertInstructionBefore(state, exit, inst, nullptr);
  // One mask feeds both the binding and the live-out set, so they agree: with 0x7, a 32-bit vector
  // still asks for four registers, but only the lower three channels are marked live.
  const std::uint32_t live = inst->liveMasks[0];
  services->createValueBinding(state, static_cast<std::int32_t>(destination.dataFormat), 1, size,
                               destination.registerNumber, live);
  // The update program's live-out set starts empty; the first value it leaves makes it.
  if (exit->registers == nullptr) exit->registers = createRegisterSet(state);
  setRegisterChannels(state, exit->registers, REG_TEMPORARY, destination.registerNumber, 0, live);
  return 1;
}

}  // namespace vorna
