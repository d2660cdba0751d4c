// Conditional assignments as selects: predicated moves become a select of two values by a
// test result held in a temporary.
#pragma once

namespace vorna {

struct BackendState;
struct HwInstruction;

// Whether the only use of `inst`'s destination 0 is as the old value of destination 0 of a
// predicated instruction of `opcode` whose predicate is the opposite of `inst`'s (or `inst`
// is unpredicated); that instruction is stored in `partner`.
bool findComplementaryPredicatedUse(BackendState* state, HwInstruction* inst, HwInstruction** partner,
                                    unsigned opcode);
// Puts `replacement` in the place of `old`, which is removed and freed.
void replaceInstruction(BackendState* state, HwInstruction* old, HwInstruction* replacement);
void formSelects(BackendState* state);

}  // namespace vorna
