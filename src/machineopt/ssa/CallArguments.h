// Leaving single-definition form: the implicit register transfers of subroutine calls
// become ordinary moves in blocks of their own, and the function slots go away.
#pragma once

namespace vorna {

struct BackendState;
struct HwInstruction;

// Expands every call's arguments, simplifies the control flow and drops every function's
// slots. Nothing happens in a program without calls.
void leaveSingleDefinitionForm(BackendState* state);

// The moves of one call: N2 (argument moves) -> N (the call alone) -> B (result moves).
void expandCallArguments(BackendState* state, HwInstruction* call, void* unused);

}  // namespace vorna
