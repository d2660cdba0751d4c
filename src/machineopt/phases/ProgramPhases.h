// The steps that give the allocated program the phase shape the hardware accepts: empty
// phases dropped, phase starts padded, placeholder slots, the end of the pre-split phase.
#pragma once

#include <cstdint>

#include "machine/ProgramDescription.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// Instruction flag: the last instruction of the pre-split phase.
inline constexpr std::uint32_t INST_PRE_SPLIT_END = 1u << 17;
// Instruction word 21 of placeholder slots at the program end.
inline constexpr std::uint32_t PLACEHOLDER_AT_END = 1;


std::uint32_t hasActiveSplitPoint(BackendState* state);
std::uint32_t hasLoopInDominatorSubtree(BackendState* state, const HwBlock* block);
void padPhaseStart(BackendState* state, HwBlock* block);
std::uint32_t setSourceConversionMode(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t mode,
                                      std::uint32_t queryOnly);

// Clears a feedback point or split point whose phase turned out an empty exit.
void clearEmptyPhases(BackendState* state);
// Opens a fragment program with opcode 115 where the core needs it.
void insertOpeningInstruction(BackendState* state);
// Pads the phase starts whose first executed instruction on some path is opcode 186.
void padRestrictedPhaseStarts(BackendState* state);
// Inserts the placeholder no-operation slots; answers the first program-end slot, if any.
HwInstruction* insertPlaceholderSlots(BackendState* state, const PhasePlaceholders& placeholders);
// Marks the last instruction of the pre-split phase.
void markPreSplitPhaseEnd(BackendState* state);

// Puts a per-instance skip in front of a sample-rate phase that holds loops, where the
// core needs it and the program branches divergently.
void insertSampleRateInstanceSkip(BackendState* state);
// Creates the state's opcode-96 identifier set and fills it when asked to.
void collectSampleIdentifiers(BackendState* state);
// Turns register-array element operands into their backing registers.
void resolveRegisterArrayOperands(BackendState* state);
// Pads the phase starts where an opcode that may not come first occurs in the program.
void padRestrictedFirstInstructions(BackendState* state);

// The last pass of the back-end pipeline: gives the allocated program the shape the
// hardware accepts (every step above, the late vector fix-ups, the memory waits and data
// fences, the gradient synchronisation marks and the hazard spacing of the layout).
void finishProgramPhases(BackendState* state);

}  // namespace vorna
