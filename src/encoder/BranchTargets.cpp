// Branch target patching, the pending-branch list and label placement.
#include "encoder/BranchTargets.h"

#include <cstddef>

#include "support/FatalError.h"

namespace vorna {

namespace {

// The entries start after the count, at the entries' own alignment.
constexpr std::size_t ENTRIES_OFFSET =
    (sizeof(PendingBranchList) + alignof(PendingBranch) - 1) / alignof(PendingBranch) *
    alignof(PendingBranch);

// The header offset counts even for zero entries, so this is the exact size handed to reallocate
// as the old size of a block.
constexpr std::size_t listBytes(std::uint32_t count) {
  return ENTRIES_OFFSET + std::size_t{count} * sizeof(PendingBranch);
}

// The pointer holds until the next resizeList, which may move the block.
PendingBranch* entriesOf(PendingBranchList* list) {
  return reinterpret_cast<PendingBranch*>(reinterpret_cast<char*>(list) + ENTRIES_OFFSET);
}

// Resizes the list block to `count` entries, freeing it at 0. On failure the old block is
// released too, so that a lost list never leaks; false then.
bool resizeList(EncoderContext& ctx, std::uint32_t count, std::size_t oldBytes) {
  PendingBranchList* old = ctx.pendingBranches;
  if (count == 0) {
    if (old) ctx.reallocate(ctx.userData, old, 0, oldBytes);
    ctx.pendingBranches = nullptr;
    return true;
  }
  void* block = ctx.reallocate(ctx.userData, old, listBytes(count), oldBytes);
  if (!block) {
    // The failed reallocate is taken to have left the old block in place, so it is released here
    // with its own size.
    if (old) ctx.reallocate(ctx.userData, old, 0, oldBytes);
    ctx.pendingBranches = nullptr;
    return false;
  }
  ctx.pendingBranches = static_cast<PendingBranchList*>(block);
  // The count covers a newly added entry before that entry is written; addPendingBranch fills the
  // slot right after.
  ctx.pendingBranches->count = count;
  return true;
}

}  // namespace

// An instruction is two words, so words at codeBase + 6 gives index 3. A pointer before codeBase
// would wrap in the unsigned cast, hence the check.
std::uint32_t getInstructionIndex(const std::uint32_t* codeBase, const std::uint32_t* words) {
  checkInternal(words >= codeBase);
  return static_cast<std::uint32_t>((words - codeBase) / 2);
}

void patchBranchTarget(const EncoderCore& target, EncoderContext& ctx, std::uint32_t kind,
                       std::uint32_t value, std::uint32_t baseIndex,
                       const std::uint32_t* codeBase, std::uint32_t* words,
                       std::uint32_t alignFlag) {
  std::uint32_t bits = target.branchFieldWidth;
  checkInternal(bits >= 1 && bits <= 31);
  // A width of 8 gives mask 0xFF. The range check above keeps the shift below the width of the
  // type.
  std::uint32_t mask = (1u << bits) - 1;
  std::uint32_t written = 0;
  switch (kind) {
  case PATCH_RELATIVE: {
    if (!target.allowsOddBranchTargets() && alignFlag != 0 && (value & 1) != 0)
      reportEncoderError(ctx);
    // Computed in 64 bits so that backward branches go negative instead of wrapping. With width 8,
    // value 3 seen from index 5 gives -2, inside -128 to 127, and is stored as 0xFE.
    std::int64_t displacement = std::int64_t{value} - getInstructionIndex(codeBase, words);
    std::int64_t half = std::int64_t{1} << (bits - 1);
    if (displacement < -half || displacement >= half) reportEncoderError(ctx);
    written = static_cast<std::uint32_t>(displacement);
    break;
  }
  case PATCH_ABSOLUTE:
  case PATCH_ADDRESS_ABSOLUTE_BRANCH:
  case PATCH_ADDRESS_RELATIVE_BRANCH:
    // The base is added before both checks, because it can change the parity as well as the range.
    written = baseIndex + value;
    if (written > mask) reportEncoderError(ctx);
    if (!target.allowsOddBranchTargets() && alignFlag != 0 && (written & 1) != 0)
      reportEncoderError(ctx);
    break;
  case PATCH_VALUE_32:
    // All 32 bits are stored, so no range check applies: bits 0-20 go to word 0, bits 21-25 to
    // word 1 from bit 4, bits 26-31 to word 1 from bit 12. 0x04200001 writes 1 to word 0 and
    // 0x1010 to word 1.
    written = baseIndex + value;
    words[0] = (words[0] & ~0x1FFFFFu) | (written & 0x1FFFFFu);
    words[1] = (words[1] & ~0x3F1F0u) | ((written >> 21) & 0x1F) << 4 |
               ((written >> 26) & 0x3F) << 12;
    return;
  default:
    // Patch kinds come from the formats, never from the record.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  words[0] = (words[0] & ~mask) | (written & mask);
}

bool addPendingBranch(std::uint32_t label, std::uint32_t* words, std::uint32_t offset,
                      std::uint32_t kind, std::uint32_t alignFlag, EncoderContext& ctx) {
  // Read before the resize, which overwrites the stored count.
  std::uint32_t count = getPendingBranchCount(ctx);
  std::size_t oldBytes = ctx.pendingBranches ? listBytes(count) : 0;
  if (!resizeList(ctx, count + 1, oldBytes)) return false;
  entriesOf(ctx.pendingBranches)[count] = PendingBranch{label, kind, words, alignFlag, offset};
  return true;
}

bool resolveLabelTarget(const EncoderCore& target, EncoderContext& ctx, std::uint32_t label,
                        std::uint32_t offset, std::uint32_t kind, std::uint32_t alignFlag,
                        std::uint32_t baseIndex, const std::uint32_t* codeBase,
                        std::uint32_t* words) {
  std::uint32_t index = ctx.getLabel(ctx.userData, label);
  if (index != LABEL_NOT_PLACED) {
    patchBranchTarget(target, ctx, kind, index + offset, baseIndex, codeBase, words, alignFlag);
    return true;
  }
  // The offset is stored unadded, since the label's index is still unknown; placeLabel adds it.
  return addPendingBranch(label, words, offset, kind, alignFlag, ctx);
}

int placeLabel(const EncoderCore& target, EncoderContext& ctx, std::uint32_t label,
               std::uint32_t baseIndex, const std::uint32_t* codeBase, const std::uint32_t* out) {
  std::uint32_t index = getInstructionIndex(codeBase, out);
  ctx.setLabel(ctx.userData, label, index);
  if (!ctx.pendingBranches) return 0;

  std::uint32_t oldCount = ctx.pendingBranches->count;
  std::uint32_t count = oldCount;
  PendingBranch* entries = entriesOf(ctx.pendingBranches);
  // Removal moves the last entry into the freed slot, so i stays put to examine it. Placing A in A
  // B A C leaves C B.
  for (std::uint32_t i = 0; i < count;) {
    if (entries[i].label != label) {
      ++i;
      continue;
    }
    PendingBranch entry = entries[i];
    patchBranchTarget(target, ctx, entry.kind, index + entry.offset, baseIndex, codeBase,
                      entry.words, entry.alignFlag);
    entries[i] = entries[count - 1];
    --count;
  }
  if (count == oldCount) return 0;
  // The stored count was untouched during the loop, so oldCount still describes the block. Count 0
  // frees it.
  return resizeList(ctx, count, listBytes(oldCount)) ? 0 : -1;
}

std::uint32_t getPendingBranchCount(const EncoderContext& ctx) {
  return ctx.pendingBranches ? ctx.pendingBranches->count : 0;
}

const PendingBranch& getPendingBranch(const EncoderContext& ctx, std::uint32_t index) {
  checkInternal(index < getPendingBranchCount(ctx));
  return entriesOf(ctx.pendingBranches)[index];
}

void releasePendingBranches(EncoderContext& ctx) {
  if (!ctx.pendingBranches) return;
  ctx.reallocate(ctx.userData, ctx.pendingBranches, 0, listBytes(ctx.pendingBranches->count));
  ctx.pendingBranches = nullptr;
}

}  // namespace vorna
