// Program preparation and the back-end pipeline: the fixed order in which the machine
// passes of the back end run over a translated program, with their guards.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;

// The candidate of range promotion: score, the range's slot, the registers it needs and
// a priority word (1 ranks first).
struct BufferRangeCandidate {
  std::uint32_t score;
  std::uint32_t slot;
  std::uint32_t needed;
  std::uint32_t priority;
};

inline constexpr std::uint32_t ENABLE_VDUAL_OPTION = 0x1000000Cu;
inline constexpr std::uint32_t MAX_PROMOTED_RANGES = 16;

// Run once after translation: orders the functions, drops the unused ones, builds the
// predecessor arrays, simplifies every graph and makes partial writes explicit.
void prepareBackendProgram(BackendState* state);
// Run once after preparation.
void runBackendPipeline(BackendState* state);

void makePartialWritesExplicit(BackendState* state, HwBlock* block, void* ignored);
void simplifyVectorBlockRepeatedly(BackendState* state, HwBlock* block, void* ignored);
void propagateCopiesIfMarked(BackendState* state, HwBlock* block, void* ignored);
int compareRangeCandidates(const BufferRangeCandidate* a, const BufferRangeCandidate* b);
// Moves the most used memory-held ranges into consecutive temporaries, within the
// state's register budget.
void promoteBufferRanges(BackendState* state);
// Vertex programs: marks the outputs the secondary-update program defines.
void markSecondaryDefinedOutputs(BackendState* state);

}  // namespace vorna
