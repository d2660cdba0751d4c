// Branch and address targets: patching a target into the words, the list of branches that
// wait for their label, and the placement of labels.
#pragma once

#include <cstdint>

#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"

namespace vorna {

// Writes `value` as a target of patch kind `kind` into the instruction at `words` (low word
// first). Relative targets are displacements from that instruction's index; absolute ones
// are offset by baseIndex.
void patchBranchTarget(const EncoderCore& target, EncoderContext& ctx, std::uint32_t kind,
                       std::uint32_t value, std::uint32_t baseIndex,
                       const std::uint32_t* codeBase, std::uint32_t* words,
                       std::uint32_t alignFlag);

// Appends one entry to the pending-branch list; false (and no list) when reallocate fails.
bool addPendingBranch(std::uint32_t label, std::uint32_t* words, std::uint32_t offset,
                      std::uint32_t kind, std::uint32_t alignFlag, EncoderContext& ctx);

// The target of a branch or address load to `label` plus `offset`: patched at once when the
// label is placed, otherwise left zero and listed. False when the list cannot grow.
bool resolveLabelTarget(const EncoderCore& target, EncoderContext& ctx, std::uint32_t label,
                        std::uint32_t offset, std::uint32_t kind, std::uint32_t alignFlag,
                        std::uint32_t baseIndex, const std::uint32_t* codeBase,
                        std::uint32_t* words);

// Places `label` at the instruction index of `out` and patches every branch that waits for
// it. Returns 0, or -1 when the list cannot be resized.
int placeLabel(const EncoderCore& target, EncoderContext& ctx, std::uint32_t label,
               std::uint32_t baseIndex, const std::uint32_t* codeBase, const std::uint32_t* out);

// Entries of the pending-branch list (none when it is null).
std::uint32_t getPendingBranchCount(const EncoderContext& ctx);
const PendingBranch& getPendingBranch(const EncoderContext& ctx, std::uint32_t index);

// Frees the list with the entries whose label was never placed.
void releasePendingBranches(EncoderContext& ctx);

// The instruction index of the 64-bit instruction at `words`.
std::uint32_t getInstructionIndex(const std::uint32_t* codeBase, const std::uint32_t* words);

}  // namespace vorna
