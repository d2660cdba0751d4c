// Writing the operands of machine instructions so that each slot's chain entries stay in
// step with the register chains.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"

namespace vorna {

struct HwBlock;
struct HwInstruction;

// An operand slot: {instruction, entry kind (1 to 5), index}.
struct OperandSlot {
  HwInstruction* inst;
  std::uint32_t kind;
  std::uint32_t index;
};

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
// Frees the block of destination i's preserved source, whose entries have left their
// chains, and clears both slots.
void freePreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i);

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

void setSourceIndex(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t indexType,
                    std::uint32_t indexNumber, std::uint32_t indexWord0, std::uint32_t indexWord1);
void setDestinationIndex(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t indexType,
                         std::uint32_t indexNumber, std::uint32_t indexWord0, std::uint32_t indexWord1);
void setPreservedSourceIndex(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t indexType,
                             std::uint32_t indexNumber, std::uint32_t indexWord0, std::uint32_t indexWord1);
void setDestinationOrSourceRegister(BackendState* state, HwInstruction* inst, bool isDestination, std::uint32_t i,
                                    std::uint32_t registerType, std::uint32_t number, std::uint32_t dataFormat);
// Writes an operand into the slot: a preserved source, an index part (the operand's type
// and number as index register, its element offset as index word 0) or a source.
void setArgumentBySlot(BackendState* state, const OperandSlot& slot, const HwArgument* argument);
void setPreservedSourceRegister(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                std::uint32_t registerType, std::uint32_t number, std::uint32_t dataFormat);
void copyPreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwInstruction* other,
                         std::uint32_t j);
void movePreservedSource(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                         std::uint32_t j);
// Source i takes over other's preserved source j with its entries; that record is left
// as the default operand.
void movePreservedSourceToSource(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                                 std::uint32_t j);
void transferDestinationArgument(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                                 std::uint32_t j);
void transferArgument(BackendState* state, HwInstruction* inst, bool isDestination, std::uint32_t i,
                      HwInstruction* other, std::uint32_t j);
void setDestinationOrSourceArrayElement(BackendState* state, HwInstruction* inst, bool isDestination,
                                        std::uint32_t i, std::uint32_t array, std::uint32_t offset,
                                        std::uint32_t dataFormat);

// Constants as sources: an immediate when the slot can encode it, else a constant binding
// of the value, else a new constant load in front of the instruction.
void setSourceConstant(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value);
bool canEncodeImmediateOperand(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                               std::uint32_t component, std::uint32_t value);
// The immediate fields of the memory opcodes; true when encodable, with the field in out.
bool encodeScaledOffsetPair(BackendState* state, std::uint32_t opcode, std::uint32_t value, std::uint32_t* out);
bool encodeScaledProduct(BackendState* state, const HwInstruction* inst, std::uint32_t value, std::uint32_t* out);

void convertToMaskedMove(BackendState* state, HwInstruction* inst);
// 1 when a plain move was made, 0 when live channels outside the write mask needed a
// masked move.
std::uint32_t convertToConstantMove(BackendState* state, HwInstruction* inst, std::uint32_t value);
HwInstruction* createChannelMoveBefore(BackendState* state, HwBlock* block, HwInstruction* before,
                                       std::uint32_t writeMask, const HwArgument* source, std::uint32_t swizzle,
                                       bool highHalf, std::uint32_t destinationType);
// Separates the pass-through channels of destination i into a move before or after the
// instruction; the new register in newRegisterOut. moveOut names a record that receives
// the last split register when a per-channel predicated move was split further; otherwise
// the pointer it names is cleared.
void splitDestinationWrite(BackendState* state, HwInstruction* inst, std::uint32_t i, bool before,
                           HwArgument* newRegisterOut, HwArgument** moveOut);
// Makes every destination's pass-through explicit in moves before `before`, so that the
// instruction can be removed and freed.
void expandPreservedSources(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* before);
void expandPreservedSourcesBeforeInstruction(BackendState* state, HwInstruction* inst);

}  // namespace vorna
