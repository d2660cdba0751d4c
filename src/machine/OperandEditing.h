// Writing the operands of machine instructions so that each slot's chain entries stay in
// step with the register chains.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"

namespace vorna {

struct HwBlock;
struct HwInstruction;

// Whether an operand of an instruction writes its record without chain entries.
bool skipsChainBookkeeping(const BackendState* state, const HwInstruction* inst, const HwArgument* argument);

// A record with default fields, the type, number and format, and the register's
// information record.
void makeRegisterArgument(BackendState* state, std::uint32_t registerType, std::uint32_t number,
                          std::uint32_t dataFormat, HwArgument* out);

void setSourceRegister(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t registerType,
                       std::uint32_t number, std::uint32_t dataFormat);
void setSourceArrayElement(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t array,
                           std::uint32_t offset, std::uint32_t dataFormat);
// Source i becomes element `offset` of array `array` read as an immediate (type 25).
void setSourceArrayImmediate(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t array,
                             std::uint32_t offset);
// A copy of `argument` as source i: register or array element (either kind, with its
// offset), then its index part.
void setSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwArgument* argument);
// The index part of a slot: kind 5 source, 3 destination, 2 preserved source.
void setArgumentIndex(BackendState* state, HwInstruction* inst, std::uint32_t kind, std::uint32_t i,
                      std::uint32_t indexType, std::uint32_t indexNumber, std::uint32_t indexWord0,
                      std::uint32_t indexWord1);
void resetSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i);

void setDestination(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwArgument* argument);
void setDestinationRegister(BackendState* state, HwInstruction* inst, std::uint32_t i,
                            std::uint32_t registerType, std::uint32_t number, std::uint32_t dataFormat);
void clearDestination(BackendState* state, HwInstruction* inst, std::uint32_t i);
// Replaces (or, with null, removes) the preserved source of destination i.
void setPreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwArgument* argument);

// Moves other's source j into inst's source i; other's slot becomes the default operand.
void transferSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                            std::uint32_t j);
// Exchanges two sources by setting each anew from a copy of the other.
void swapSourceArguments(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                         std::uint32_t j);

// The condition of a two-way block becomes predicate register p, its entry a use of p.
void setBlockBranchPredicate(BackendState* state, HwBlock* block, std::uint32_t predicate);

}  // namespace vorna

namespace vorna {

// Source i becomes a copy of other's source j with entries of its own; other keeps its.
void copySourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwInstruction* other,
                        std::uint32_t j);
// Gives the instruction an opcode of the same parameter class, keeping its parameter
// block and destinations; the sources take the new opcode's count.
void changeOpcodeKeepingParams(BackendState* state, HwInstruction* inst, std::uint32_t opcode);

}  // namespace vorna
