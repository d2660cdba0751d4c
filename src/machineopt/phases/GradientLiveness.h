// Which instructions a gradient computation needs (the rest may be skipped for inactive
// instances), the refusal of gradients in the sample-rate phase, and the synchronisation
// marks in front of gradient instructions.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwFunction;
struct HwInstruction;

// Instruction flags this pass reads and writes.
inline constexpr std::uint32_t INST_SKIPPABLE = 1u << 3;
inline constexpr std::uint32_t INST_GRADIENT_SYNC = 1u << 4;
inline constexpr std::uint32_t INST_PREDICATES_UNREAD = 1u << 6;
inline constexpr std::uint32_t INST_REMOVAL_MARK = 1u << 11;

// The state at one program point: what a later gradient computation depends on.
struct GradientLivenessRecord {
  std::uint32_t* temporaries;    // 4 channel bits per temporary
  std::uint32_t* arrayElements;  // 1 bit per register-array element
  std::uint32_t predicatesNeeded;
  std::uint32_t predicatesRead;
  std::uint32_t indexRegistersNeeded;
  std::uint32_t* blockLocals;  // 4 channel bits per block-local register
  std::uint32_t* memoryAreas;  // 1 bit per memory area
};

// What the layers above answer, and the counts the state does not keep itself.
struct GradientLivenessServices {
  // Non-zero when the block runs after the split point (the allocator's answer); null
  // answers 0.
  std::uint32_t (*isBlockAfterSplitPoint)(BackendState* state, const HwBlock* block);
  std::uint32_t arrayElementCount;  // register-array elements (register type 24)
  std::uint32_t memoryAreaCount;    // areas of the program description
  // The first word of the fragment record's kill list; read when the program holds a kill.
  std::uint32_t killListFirstWord;
};

void setBitInWords(std::uint32_t* words, std::uint32_t bit, std::uint32_t value);

void initGradientLivenessRecord(BackendState* state, const GradientLivenessServices* services,
                                GradientLivenessRecord* record);
void freeGradientLivenessRecord(BackendState* state, GradientLivenessRecord* record);
void copyGradientLivenessRecord(BackendState* state, const GradientLivenessServices* services,
                                GradientLivenessRecord* to, const GradientLivenessRecord* from);
void mergeGradientLiveness(BackendState* state, const GradientLivenessServices* services,
                           GradientLivenessRecord* to, const GradientLivenessRecord* from);
void markArgumentGradientLive(BackendState* state, const GradientLivenessServices* services,
                              GradientLivenessRecord* record, const HwArgument* argument, std::uint32_t mask);

void markSkippableByDescriptor(BackendState* state, HwBlock* block);
void computeGradientLiveness(BackendState* state, const GradientLivenessServices* services);
void solveGradientLivenessOfFunction(BackendState* state, const GradientLivenessServices* services,
                                     GradientLivenessRecord* functionRecords, HwFunction* function,
                                     GradientLivenessRecord* record);

bool isGradientSyncCandidate(BackendState* state, const HwInstruction* inst);
void placeGradientSyncBefore(BackendState* state, HwBlock* block, HwInstruction* inst);
void markGradientSyncPoints(BackendState* state, HwBlock* block);

}  // namespace vorna
