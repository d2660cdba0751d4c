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

// The work item that owns the rule of a machine opcode whose rule is not built yet, or null.
// Such an opcode ends the compile with an internal error when it is converted.
const char* getUnbuiltConversionRuleOwner(std::uint32_t opcode);
// One line per run of machine opcodes whose rule is not built: "opcodes first-last owner".
void printUnbuiltConversionRules(OutputStream& os);

}  // namespace vorna
