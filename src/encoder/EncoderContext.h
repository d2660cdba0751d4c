// The encoder's link to its caller: memory, the label table, error reports, and the list of
// branches that wait for a label to be placed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorna {

// The label index of a label that is not placed yet.
constexpr std::uint32_t LABEL_NOT_PLACED = 0xFFFFFFFFu;

// Patch kinds of a branch target field.
enum BranchPatchKind : std::uint32_t {
  PATCH_ABSOLUTE = 0,
  PATCH_RELATIVE = 1,
  PATCH_VALUE_32 = 2,  // a full 32-bit value split over both words
  // An instruction index given directly, in an absolute (3) or a relative (4) branch; both
  // are written as absolute values.
  PATCH_ADDRESS_ABSOLUTE_BRANCH = 3,
  PATCH_ADDRESS_RELATIVE_BRANCH = 4,
};

// One branch or address load written with a zero target until its label is placed.
struct PendingBranch {
  std::uint32_t label;
  std::uint32_t kind;
  std::uint32_t* words;  // the instruction's two words, low word first
  std::uint32_t alignFlag;
  std::uint32_t offset;  // a signed instruction offset added to the label's index
};

// The block behind EncoderContext::pendingBranches: a count, then that many entries. It
// comes from the context's reallocate callback and holds exactly `count` entries.
struct PendingBranchList {
  std::uint32_t count;
};

struct EncoderContext {
  void* userData = nullptr;
  // Owned by the encoder; null when no branch waits.
  PendingBranchList* pendingBranches = nullptr;
  // Allocates (oldBlock null), resizes keeping the first min(oldSize, newSize) bytes, or
  // frees (newSize 0). On failure returns null and leaves the old block as it was.
  void* (*reallocate)(void* userData, void* oldBlock, std::size_t newSize,
                      std::size_t oldSize) = nullptr;
  // The instruction index of a label, LABEL_NOT_PLACED while it is not placed.
  std::uint32_t (*getLabel)(void* userData, std::uint32_t label) = nullptr;
  void (*setLabel)(void* userData, std::uint32_t label, std::uint32_t index) = nullptr;
  // Never called by the encoder.
  std::uint32_t (*reserved)(void* userData) = nullptr;
  // Called for every input that cannot be encoded, always with the further arguments 0.
  // The encoder goes on as if it returned.
  void (*reportError)(void* userData, std::uint32_t, std::uint32_t) = nullptr;
};

// Reports one unencodable input through the context.
inline void reportEncoderError(EncoderContext& ctx) { ctx.reportError(ctx.userData, 0, 0); }

}  // namespace vorna
