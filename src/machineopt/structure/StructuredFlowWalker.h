// The walk over structured code that resolves break, continue and exit markers into
// multi-level exits, block by block, with one handler per leading flow-control opcode.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;

// A handler stores the next block into `current`; setting `stop` ends the walk there.
using FlowHandler = void (*)(BackendState* state, HwBlock* block, std::uint32_t* stop, HwBlock** current,
                             void* context);
using FlowEndHandler = void (*)(BackendState* state, std::uint32_t* stop, void* context, HwBlock* current);

// One callback per leading opcode; a null entry means the set has none.
struct FlowHandlerSet {
  FlowHandler onBreak;          // 269
  FlowHandler onContinue;       // 270
  FlowHandler onExit;           // 271
  FlowHandler onIf;             // 262
  FlowHandler onElse;           // 263
  FlowHandler onEndIf;          // 266
  FlowHandler onLoopStart;      // 267
  FlowHandler onContinuePoint;  // 268
  FlowHandler onLoopEnd;        // 265
  FlowHandler onDefault;        // no instruction, or any other first opcode (264 included)
  FlowHandler onExitJoin;       // 272
  FlowEndHandler onEnd;         // the chain ended
};

// Copied by value into nested walks.
struct FlowWalkContext {
  std::int32_t depth;  // conditional regions since the innermost loop start; -1 outside loops
  std::uint32_t level;
  std::uint32_t mode;  // 1: exits may take the branch form; 0: the counted form
  std::uint32_t* breakCount;
  std::uint32_t* continueCount;
  HwBlock** exitJoin;
};

// Walks from `first`; the block the walk stopped on (or null) goes into `out`.
void walkStructuredFlow(BackendState* state, HwBlock* first, std::uint32_t* stop, HwBlock** out,
                        const FlowHandlerSet* handlers, void* context);

// The default handler: the single successor, null when none.
void advanceToSuccessor(BackendState* state, HwBlock* block, std::uint32_t* stop, HwBlock** current,
                        void* context);
[[noreturn]] void reportMissingFlowHandler(BackendState* state);

// The function-level walk: resolves every marker of the chain from `entry`. 1 when it
// created an exit join.
std::uint32_t resolveFunctionExits(BackendState* state, HwBlock* entry, std::uint32_t mode);

}  // namespace vorna
