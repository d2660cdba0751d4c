// The program layout walk: every function's blocks in depth-first order with their
// control transfers made explicit and their labels numbered, the main program first and
// the secondary-update program last, reported to the caller's callbacks.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwFunction;
struct LayoutWalker;

// The walk's modes.
inline constexpr std::uint32_t LAYOUT_MAIN_PROGRAM = 0;
inline constexpr std::uint32_t LAYOUT_SECONDARY_PROGRAM = 1;
inline constexpr std::uint32_t LAYOUT_BOTH_PROGRAMS = 2;

// label: a slot of the walker's label map (or a caller's word) holding a label number,
// -1 while the label has none yet; predicate -1 for an unconditional transfer.
using LayoutEmitTransfer = void (*)(BackendState* state, LayoutWalker* walker, std::uint32_t opcode,
                                    std::int32_t* label, std::int32_t predicate, std::uint32_t negate,
                                    std::uint32_t mark, std::uint32_t reserved);
using LayoutDefineLabel = void (*)(BackendState* state, LayoutWalker* walker, std::int32_t label,
                                   std::uint32_t mark);
using LayoutStage = std::uint32_t (*)(BackendState* state, LayoutWalker* walker, std::uint32_t stage);
using LayoutSeparator = void (*)(BackendState* state, LayoutWalker* walker);
// The new output position, null when no output space was obtained.
using LayoutEmitBlock = void* (*)(BackendState* state, HwBlock* block, void* cursor, LayoutWalker* walker);

struct LayoutWalker {
  void* cursor;
  std::uint32_t lastTransfer;
  std::int32_t pendingLabel;
  std::int32_t newLabel;
  LayoutEmitTransfer emitTransfer;
  LayoutDefineLabel defineLabel;
  LayoutStage stage;
  LayoutSeparator separator;  // may be null
  LayoutEmitBlock emitBlock;
  std::int32_t* labelMap;  // per block position of the function being walked
  void* savedOutputBase;
  void* context;  // the caller's
};

// Walks the program; the walker lives on the walk's stack, `context` is handed to the
// callbacks through it.
void walkProgramLayout(BackendState* state, LayoutEmitBlock emitBlock, LayoutEmitTransfer emitTransfer,
                       LayoutDefineLabel defineLabel, LayoutStage stage, LayoutSeparator separator,
                       std::uint32_t mode, void* context = nullptr);
// The stage callback both callers use to record where the program's sections start.
std::uint32_t recordLayoutPositions(BackendState* state, LayoutWalker* walker, std::uint32_t stage);
std::uint32_t blockNeedsLabel(BackendState* state, HwBlock* block);
void layoutBlock(BackendState* state, HwBlock* block, LayoutWalker* walker);

// For the callers' emitTransfer.
std::uint32_t needsLayoutSeparator(BackendState* state, std::uint32_t previousOpcode, std::uint32_t newOpcode);
void setLayoutTerminator(LayoutWalker* walker, std::uint32_t opcode);
void flushLayoutSeparator(BackendState* state, LayoutWalker* walker, void* ignored, std::int32_t label);
void noteLayoutControlTransfer(BackendState* state, LayoutWalker* walker, std::uint32_t opcode, std::int32_t* label,
                               std::int32_t predicate, std::uint32_t negate, std::uint32_t mark);

// 1 when emission must end the function's exit block explicitly.
std::uint32_t exitBlockNeedsEnd(BackendState* state, HwFunction* function);

}  // namespace vorna
