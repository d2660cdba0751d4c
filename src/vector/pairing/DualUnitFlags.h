// The derived words of a dual instruction's parameter block: which units run, which
// internal registers are read, and the source slots and internal-register sources that
// follow from them.
#pragma once

namespace vorna {

struct BackendState;
struct HwInstruction;

// Rederives words 14 to 19 from the selector words, empties the source slots no running
// unit reads (with their modifier words) and sets sources 3 and 4 to the internal
// registers read. A selector outside the combinations the units take is an internal error.
void recomputeDualUnitFlags(BackendState* state, HwInstruction* dual);

}  // namespace vorna
