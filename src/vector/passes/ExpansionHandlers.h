// The vector layer's handlers of the table-driven expansion: opcodes with no direct
// hardware form, or writing more result channels than one hardware instruction may.
#pragma once

#include "machineopt/passes/TableDrivenExpansion.h"

namespace vorna {

struct BackendState;
struct HwInstruction;

void expandOpcode158(BackendState* state, HwInstruction* inst);
void expandSelectModes(BackendState* state, HwInstruction* inst);
void splitByResultChannelLimit(BackendState* state, HwInstruction* inst);
void splitTwoChannelInstruction(BackendState* state, HwInstruction* inst);
void expandOpcode254(BackendState* state, HwInstruction* inst);
void expandInterleave(BackendState* state, HwInstruction* inst);
void expandHalfSelectOps(BackendState* state, HwInstruction* inst);

// The handlers this layer hands to the table-driven expansion; the rows it has not built
// yet stay null and stop the back end when an instruction needs them.
const ExpansionHandlers& getVectorExpansionHandlers();

}  // namespace vorna
