// Printed forms of machine instructions in the notation of MachineBuilder, so that a
// test compares a dump instead of poking at fields.
#pragma once

#include <string>

#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"

namespace vorna::testing {

// The prefix followed by the decimal number (built by appending, which keeps GCC's
// string-overlap warning quiet in optimised builds).
std::string numbered(const char* prefix, long long n);

std::string dumpArgument(const HwArgument& argument);
// "(!p2) 6 t120.xy = t121, #5"; with `withParams`, the non-zero parameter words follow
// as " {w0=1 w3=-1}".
std::string dumpInstruction(const HwInstruction* inst, bool withParams = false);
// The instructions of an opcode's list, one line each, as "#id line".
std::string dumpOpcodeList(const BackendState* state, std::uint32_t opcode);
// A block's header line, "b3 entry preds(b1/0 b2/1) branch b4 b5", then its instructions
// indented by two spaces, one per line (with their parameter words when the environment sets
// VORNA_DUMP_PARAMS, for reading a failing program's dump).
std::string dumpBlock(const HwBlock* block);
// The blocks in array order.
std::string dumpFunction(const HwBlockGraph* function);
// The gradient restructuring's marks in block order: marked edges as "b3>b4" and
// start-marked blocks as "*b5".
std::string dumpGradientMarks(const HwBlockGraph* function);

}  // namespace vorna::testing
