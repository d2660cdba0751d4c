// Functions and blocks of the machine IR, as far as instructions refer to them: the
// owner of a block, the call counts and call lists kept for call instructions, and the
// list of joins of a block.
#pragma once

#include <cstdint>

#include "machine/IntrusiveList.h"

namespace vorna {

struct BackendState;
struct HwInstruction;
struct JoinParams;

struct HwFunction {
  const char* name;  // null for a function made by the back end
  std::uint32_t index;
  std::uint32_t callCount;  // calls placed in the function's blocks
  HwInstruction* calls;     // first call of this function, chained through the call's params
  HwFunction* previous;
  HwFunction* next;
};

struct HwBlock {
  ListLink allBlocksLink;  // in the state's list of all blocks
  HwFunction* function;
  std::uint32_t id;
  std::uint32_t blockCallCount;
  JoinParams* firstJoin;  // the block's joins (opcode 3), through their params
  JoinParams* lastJoin;
  HwInstruction* firstInstruction;
  HwInstruction* lastInstruction;
};

// Deletes a function that nothing calls any more.
void deleteFunction(BackendState* state, HwFunction* function);

}  // namespace vorna
