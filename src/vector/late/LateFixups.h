// The late vector fix-up pass: the fixed sequence of steps that readies every operand for
// the encoder once registers are allocated.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendCallees;
struct BackendState;
struct HwBlock;
struct HwInstruction;
struct RegisterGroupEntry;

void runLateVectorFixups(BackendState* state);
// Per-block callbacks of the snapshot and unit steps; the argument is not read.
void snapshotRegisterNumbers(BackendState* state, HwBlock* block, void* argument);
void convertRegisterNumberUnits(BackendState* state, HwBlock* block, void* argument);
// The number of the group's first argument in the hardware unit of its operand.
void convertGroupRegisterNumbers(BackendState* state, HwInstruction* inst, bool isDestination,
                                 std::uint32_t firstArgument);

// Installs the pass as the back end's late vector fix-up operation.
void installLateVectorCallees(BackendCallees& callees);

}  // namespace vorna
