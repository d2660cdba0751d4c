// The per-block peephole over 16-bit half packs: conversions forwarded into their
// readers, two half writes of one register merged into one instruction, and readers of
// a pack reading what was packed.
#pragma once

namespace vorna {

struct BackendState;
struct HwBlock;

void simplifyHalfConversionsInBlock(BackendState* state, HwBlock* block);

}  // namespace vorna
