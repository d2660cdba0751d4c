// Moving chain entries between slots, re-sorting an instruction's entries after it moved,
// and renaming registers in their entries without rebuilding the chains.
#pragma once

#include <cstdint>

#include "machine/ChainEntry.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwFunction;
struct HwInstruction;
struct RegisterChain;

void moveChainEntry(BackendState* state, std::uint32_t type, std::uint32_t number, ChainEntry* from, ChainEntry* to);
void moveArgumentEntries(BackendState* state, const HwArgument* argument, ChainEntryPair* from, ChainEntryPair* to);
void moveDefinitionEntry(BackendState* state, std::uint32_t type, std::uint32_t number, ChainEntry* from,
                         ChainEntry* to);
// Destination i of `inst` takes over the entries of destination j of `other`.
void transferDestinationEntries(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                                std::uint32_t j);
void moveFunctionInputSlot(BackendState* state, HwFunction* function, std::uint32_t to, std::uint32_t from);
void rewriteChainEntryRegister(BackendState* state, RegisterChain* oldChain, ChainEntry* entry,
                               const HwArgument* newArgument, bool keepFormat);
void rewriteArgumentRegister(BackendState* state, RegisterChain* oldChain, ChainEntry* entry,
                             const HwArgument* newArgument);
// Replaces a temporary or predicate by another in every use; 0 when a refusal applies.
std::uint32_t substituteRegisterUses(BackendState* state, const HwArgument* oldArgument,
                                     const HwArgument* newArgument, bool refuseImplicitGroupUses,
                                     bool refuseConstantBindingUses, bool checkOnly);

}  // namespace vorna
