// Source operand legalisation before register allocation: every source an opcode does
// not accept in its slot is exchanged with its partner, read from the hardware constant
// bank or a secondary register that holds its value, or copied into a temporary.
#pragma once

#include <cstdint>

#include "machineopt/structure/BlockCollections.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// What the layers above the machine transformations answer. A null entry answers
// conservatively: the register type unchanged, no constant binding, the source's own format for a binding's chain, no operand group, every
// channel of a non-vector source read.
struct SourceLegalisationServices {
  std::uint32_t (*effectiveRegisterType)(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                         std::uint32_t number);
  // Non-zero when a constant binding holds the value; with out-parameters, its register.
  std::uint32_t (*constantRegister)(BackendState* state, std::uint32_t value, std::uint32_t* type,
                                    std::uint32_t* number);
  // The data format the register's chain records (9 when none); -1 when it has no chain.
  std::int32_t (*chainFormat)(BackendState* state, std::uint32_t type, std::uint32_t number);
  // Non-zero when source i belongs to a multi-register operand group.
  std::uint32_t (*inOperandGroup)(BackendState* state, const HwInstruction* inst, std::uint32_t i);
  // The channels the instruction reads of source i.
  std::uint32_t (*sourceReadMask)(BackendState* state, const HwInstruction* inst, std::uint32_t i);
};

// One entry of the per-block constant use list.
struct ConstantUse {
  std::uint32_t registerType;
  std::uint32_t registerNumber;
  // A constant read in another format is another value (a literal's bits read as 16-bit):
  // it takes a copy of its own.
  std::uint32_t dataFormat;
  std::uint32_t useCount;
  HwInstruction* copy;
};

using ConstantUseList = ArenaVector<ConstantUse>;

void legaliseSourceOperands(BackendState* state, const SourceLegalisationServices* services);
void legaliseSourcesInBlock(BackendState* state, HwBlock* block, const SourceLegalisationServices* services);

std::uint32_t isSourceLegalInSlot(BackendState* state, const SourceLegalisationServices* services,
                                  const HwInstruction* inst, std::uint32_t slot, const HwInstruction* source,
                                  std::uint32_t sourceIndex);
std::uint32_t canUseHardwareConstant(BackendState* state, const HwInstruction* inst, std::uint32_t slot,
                                     std::uint32_t sourceIndex, std::uint32_t bankIndex, std::uint32_t negate);
std::uint32_t findOrAddConstantUse(BackendState* state, ConstantUseList* list, const HwArgument* argument);
void copySourceToTemporary(BackendState* state, HwBlock* block, HwInstruction* inst, std::uint32_t sourceIndex,
                           ConstantUse* entry);

}  // namespace vorna
