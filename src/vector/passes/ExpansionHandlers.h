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
void expandOpcode175(BackendState* state, HwInstruction* inst);
// The vector-core form of the float-to-integer expansion.
void expandOpcode252Vector(BackendState* state, HwInstruction* inst);
// Makes every source read, for channel `target`, what it read for channel `c`; in check
// mode only answers whether every source can. Opcodes whose sources do not follow the
// result channels answer yes unchanged; opcodes it does not know answer no.
bool retargetSourceChannels(BackendState* state, HwInstruction* inst, std::uint32_t c, std::uint32_t target,
                            bool checkOnly);

// The handlers this layer hands to the table-driven expansion; the rows it has not built
// yet stay null and stop the back end when an instruction needs them.
const ExpansionHandlers& getVectorExpansionHandlers();

}  // namespace vorna
