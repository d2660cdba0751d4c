// Questions answered from the use/definition chains: definitions, sole and last uses, read
// channels, block locality, and walks over several chains together in program order.
#pragma once

#include <cstdint>

#include "machine/ChainEntry.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct RegisterChain;
struct RegisterInfo;

HwInstruction* getDefiningInstruction(const RegisterChain* chain, std::uint32_t* index);
HwInstruction* findDefiningInstruction(BackendState* state, std::uint32_t type, std::uint32_t number,
                                       std::uint32_t* index);
HwInstruction* getSourceDefinition(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                                   std::uint32_t* index);

std::uint32_t getSoleUse(BackendState* state, const RegisterInfo* info, void** owner, std::uint32_t* kind,
                         std::uint32_t* index);
std::uint32_t getSoleUseOfDestination(BackendState* state, const HwArgument* argument, void** owner,
                                      std::uint32_t* kind, std::uint32_t* index);
std::int32_t soleUseSourceIndex(BackendState* state, const HwInstruction* inst, const HwArgument* argument);
std::uint32_t isSoleUseBySource(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                                const HwArgument* argument);
std::uint32_t isSoleUseByPredicate(BackendState* state, const HwInstruction* inst, const HwArgument* argument);
std::uint32_t isSoleUseByPreservedSource(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                                         const HwArgument* argument);
std::uint32_t collectUsesWithinInstruction(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                           std::uint32_t number, std::uint32_t* sourceMask,
                                           std::uint32_t* preservedMask);
std::int64_t sourceUseMaskWithinInstruction(BackendState* state, const HwInstruction* inst,
                                            const HwArgument* argument);
HwInstruction* findLastInstructionUse(BackendState* state, std::uint32_t type, std::uint32_t number);
std::uint32_t isLastUseOfSource(BackendState* state, const HwInstruction* inst, std::uint32_t i);

std::uint32_t getChainEntryReadMask(BackendState* state, const ChainEntry* entry);
std::uint32_t unionChainReadMasks(BackendState* state, const RegisterChain* chain);

std::uint32_t isRegisterUsedOutsideBlock(BackendState* state, const RegisterChain* chain, const HwBlock* block);

// A walk over several chains at once that stands on each owner where any of them has an
// entry, in program order. Each cursor's successor is read ahead, so the caller may take
// the entry a cursor stands on out of its chain before advancing.
struct MergedChainWalk {
  std::uint32_t chainCount;
  std::uint32_t currentClass;  // 0 once the walk is over
  void* currentOwner;
  ChainEntry** cursors;
  ChainEntry** nextLinks;
};

MergedChainWalk* beginMergedChainWalk(BackendState* state, std::uint32_t count, RegisterChain* const* chains);
void selectMergedWalkOwner(MergedChainWalk* walk);
inline bool isMergedWalkValid(const MergedChainWalk* walk) { return walk->currentOwner != nullptr; }
bool isMergedWalkOnOwner(const MergedChainWalk* walk, std::uint32_t i);
ChainEntry* mergedWalkEntry(const MergedChainWalk* walk, std::uint32_t i);
void advanceMergedChainWalk(MergedChainWalk* walk, std::uint32_t i);
void advanceMergedWalk(MergedChainWalk* walk);
void endMergedChainWalk(BackendState* state, MergedChainWalk* walk);

// callback(state, instruction, source bits (one word per 32 sources), context): 0 stops.
using InstructionReadCallback = std::uint32_t (*)(BackendState* state, HwInstruction* inst,
                                                  const std::uint32_t* sourceBits, void* context);
std::uint32_t forEachInstructionReadingRegisters(BackendState* state, std::uint32_t count,
                                                 RegisterChain* const* chains, const std::uint32_t* masks,
                                                 InstructionReadCallback callback, void* context);

}  // namespace vorna
