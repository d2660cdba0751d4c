// The per-opcode rules of the conversion into encoder records: the generic descriptor rule
// and the rules of the machine opcodes that choose their assembler opcode, add operands or
// move parameter words into the record's header words.
#pragma once

#include <cstdint>

#include "encoder/AsmInstruction.h"

namespace vorna {

class OutputStream;
struct BackendState;
struct HwInstruction;

// Fills the opcode and operands of `record` (and of `second` for pairs) after the common
// part has filled its header words.
void applyConversionRule(BackendState* state, const HwInstruction* inst, AsmInstruction& record,
                         AsmInstruction& second);

// One line per step of the rules that is not built yet, with the work item that owns it. An
// instruction that needs such a step ends the compile with an internal error.
void printUnbuiltConversionRules(OutputStream& os);

}  // namespace vorna
