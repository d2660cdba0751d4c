// The invariant checker of the machine IR: every listed instruction is consistent with
// its opcode, its argument arrays, its chain entries and its parameter block.
#pragma once

#include <string>
#include <vector>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"

namespace vorna::testing {

// One line per broken invariant; empty when everything holds. Walks every per-opcode
// list and checks `extra` instructions (parked or unlisted ones) too.
std::vector<std::string> checkMachineInvariants(const BackendState* state,
                                                const std::vector<const HwInstruction*>& extra = {});

// The graph of one function or region: blocks at their positions, both ends of every
// edge, one join source per predecessor, the join lists and the instruction positions.
// checkMachineInvariants runs it over every function of the state.
std::vector<std::string> checkFunctionInvariants(const BackendState* state, const HwBlockGraph* function);

}  // namespace vorna::testing

#define EXPECT_MACHINE_VALID(state, ...)                                                   \
  do {                                                                                     \
    std::vector<std::string> problems_ = ::vorna::testing::checkMachineInvariants(state __VA_OPT__(, ) __VA_ARGS__); \
    for (const std::string& problem_ : problems_) ADD_FAILURE() << problem_;               \
  } while (false)
