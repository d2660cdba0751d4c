// Delivering the results of dual instructions before the pairing pass schedules the block,
// so that as few as possible need a move out of their internal register: routing them to
// their readers, folding them into destination 0, merging two readers, splitting the dual
// or carrying the result through a later instruction.
#pragma once

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct PairingContext;

// The per-dual step; the dual may be removed (split), so the caller takes the next
// instruction first.
void runDualResultStep(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual);
// For a dual with both results in use: two opcode-71 readers, one per result, exchange
// operands so that the earlier one reads both results. Refusal leaves them as they were.
void mergeResultReaders(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual);

}  // namespace vorna
