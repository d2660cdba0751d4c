// Register sets (the channels of each register whose value is still needed, per block and
// per function) and register use sets (what an instruction or stretch reads and writes).
#pragma once

#include <cstdint>

#include "machine/SparseBitSet.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

struct RegisterSet {
  SparseBitSet predicates;     // bit n: predicate n
  SparseBitSet type2Channels;  // bits 4n..4n+3: channels of register n
  SparseBitSet type0Channels;
  SparseBitSet type1Channels;
  SparseBitSet type7Channels;
  std::uint32_t indexChannels;  // index registers 0 to 7, four bits each
  std::uint32_t type9Whole;
};

void initRegisterSet(RegisterSet* set);
void clearRegisterSet(BackendState* state, RegisterSet* set);
void copyRegisterSet(BackendState* state, const RegisterSet* source, RegisterSet* destination);
void copyRegisterSetIfBoth(BackendState* state, const RegisterSet* source, RegisterSet* destination);
void unionRegisterSet(BackendState* state, RegisterSet* destination, RegisterSet* source);
std::uint32_t getRegisterChannels(BackendState* state, RegisterSet* set, std::uint32_t type, std::uint32_t number,
                                  std::uint32_t elementOffset);
void setRegisterChannels(BackendState* state, RegisterSet* set, std::uint32_t type, std::uint32_t number,
                         std::uint32_t elementOffset, std::uint32_t mask);
void addRegisterChannels(BackendState* state, RegisterSet* set, std::uint32_t type, std::uint32_t number,
                         std::uint32_t elementOffset, std::uint32_t mask);
// ORs the mask into every register an indexed operand could reach.
void addWholeBankChannels(BackendState* state, RegisterSet* set, const HwArgument* operand, std::uint32_t mask);
// A new empty set on the arena, and its release (chunks and record).
RegisterSet* createRegisterSet(BackendState* state);
void destroyRegisterSet(BackendState* state, RegisterSet** slot);

}  // namespace vorna
