// Register use sets: the register channels an instruction or stretch reads or writes, with
// the data formats that touch each register, the clash tests between them and the
// searches built on them.
#pragma once

#include <cstdint>

#include "machine/SparseBitSet.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

// Per tracked register type (0, 1, 2, 4, 7 in that order).
struct RegisterTypeUses {
  SparseBitSet channels;              // bits 4n..4n+3: channels of register n touched
  SparseBitSet format2Registers;      // bit n: touched by an operand of data format 2
  SparseBitSet otherFormatRegisters;  // bit n: touched by an operand of another format
};

inline constexpr std::uint32_t USE_SET_TYPE_COUNT = 5;

// Takes the register uses a collector adds in place of a set's bits, for a caller that
// only walks them once: a tracked type's channels by its index in `types`, and the value a
// use of predicate n leaves. The set still keeps namedPredicates and its flags.
struct RegisterUseSink {
  void (*addChannels)(void* context, std::uint32_t typeIndex, std::uint32_t number, std::uint32_t mask,
                      std::uint32_t dataFormat);
  void (*setPredicate)(void* context, std::uint32_t number, bool value);
  void* context;
};

struct RegisterUseSet {
  RegisterTypeUses types[USE_SET_TYPE_COUNT];
  SparseBitSet predicates;
  // Bit n: an operand named predicate n, whatever it left in `predicates` (the last one
  // named wins there); bit 31 stands for every predicate from 31 on.
  std::uint32_t namedPredicates;
  std::uint32_t touchesMemory;
  std::uint32_t keepsOrder;
  RegisterUseSink* sink;  // null: the uses go into the bits above
};

struct ReadWriteUseSets {
  RegisterUseSet reads;
  RegisterUseSet writes;
};

void initRegisterUseSet(RegisterUseSet* set);
void clearRegisterUseSet(BackendState* state, RegisterUseSet* set);
void initReadWriteUseSets(ReadWriteUseSets* pair);
void clearReadWriteUseSets(BackendState* state, ReadWriteUseSets* pair);

void addRegisterUse(BackendState* state, RegisterUseSet* set, std::uint32_t type, std::uint32_t number,
                    std::uint32_t mask, std::uint32_t dataFormat);
std::uint32_t getRegisterUseChannels(BackendState* state, RegisterUseSet* set, std::uint32_t type,
                                     std::uint32_t number);
void removeRegisterUseChannels(BackendState* state, RegisterUseSet* set, std::uint32_t type, std::uint32_t number,
                               std::uint32_t mask);

void collectWrittenRegisters(BackendState* state, const HwInstruction* inst, RegisterUseSet* set);
// The channels of one register that collectWrittenRegisters would record for the
// instruction, without building the set.
std::uint32_t writtenRegisterChannels(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                      std::uint32_t number);

// The answers of findPreviousWriter for every instruction of a block in one sweep down the
// block: the table keeps the latest writer of each channel of each register written so far.
// Between `pass` calls, `find` answers for the instruction the sweep stands at.
class PreviousWriterTable {
public:
  PreviousWriterTable(BackendState* state, const HwBlock* block);
  ~PreviousWriterTable();
  PreviousWriterTable(const PreviousWriterTable&) = delete;
  PreviousWriterTable& operator=(const PreviousWriterTable&) = delete;

  HwInstruction* find(std::uint32_t type, std::uint32_t number, std::uint32_t mask);
  // Whether `find` may answer for a register of this type at all: the table records no
  // writer of constants, immediates or empty operands.
  static bool mayFindWriterOf(std::uint32_t type);
  // The sweep moves past the instruction: its writes count from the next one on.
  void pass(HwInstruction* inst);

private:
  struct Entry;
  Entry* lookUp(std::uint32_t type, std::uint32_t number, bool create);
  void record(std::uint32_t type, std::uint32_t number, std::uint32_t mask);

  BackendState* state_;
  Entry* entries_ = nullptr;
  std::uint32_t capacity_ = 0;  // a power of two, at least twice the registers the block can write
  HwInstruction* current_ = nullptr;
  std::uint32_t passed_ = 0;
};
void collectReadRegisters(BackendState* state, const HwInstruction* inst, RegisterUseSet* set);
// With a selection (bit k: source k), only the selected sources are read.
void collectSelectedSourceReads(BackendState* state, const HwInstruction* inst, RegisterUseSet* set,
                                const std::uint32_t* sourceSelection);
// From `first` up to but not including `end` (exactly `first` when they are equal), with
// the instructions chained under each.
void collectRangeReadsAndWrites(BackendState* state, ReadWriteUseSets* pair, const HwInstruction* first,
                                const HwInstruction* end);

// The registers the instruction's destinations name, whatever channels they write: a
// reader of any channel of them stays on its side. `extra` (when given) is set to 0.
void collectCompareRegisters(BackendState* state, const HwInstruction* inst, RegisterUseSet* set,
                             std::uint32_t* extra);
std::uint32_t areRegisterUsesDisjoint(BackendState* state, RegisterUseSet* a, RegisterUseSet* b);
std::uint32_t instructionWritesAnyOf(BackendState* state, RegisterUseSet* set, const HwInstruction* inst);
std::uint32_t instructionReadsAnyOf(BackendState* state, RegisterUseSet* set, const HwInstruction* inst);
std::uint32_t touchesAnyType7Register(BackendState* state, RegisterUseSet* set);

// The previous writer of an operand's register (by its register number) in the block.
HwInstruction* findPreviousOperandWriter(BackendState* state, HwInstruction* inst, const HwArgument* operand,
                                         std::uint32_t mask);

// Whether an instruction may move within its block.
bool canChangePosition(const HwInstruction* inst);
using MoveUpAccept = std::uint32_t (*)(BackendState* state, HwInstruction* candidate, HwInstruction* first,
                                       void* context);
// A test without side effects that is false wherever the accept callback would refuse:
// candidates it turns down skip the clash tests.
using MoveUpFilter = bool (*)(const HwInstruction* candidate, const HwInstruction* first);
// Looks from `start` on for an instruction that may move up to just before `first`.
std::uint32_t canMoveInstructionUp(BackendState* state, HwInstruction* first, HwInstruction* start,
                                   HwInstruction** found, MoveUpAccept accept, void* context,
                                   MoveUpFilter filter = nullptr);
HwInstruction* findPreviousWriter(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                  std::uint32_t number, std::uint32_t mask);
std::uint32_t getUnusedInternalRegisterMask(BackendState* state, const HwInstruction* a, const HwInstruction* b);
std::uint32_t findFittingShift(std::uint32_t value, std::uint32_t mask, std::uint32_t* shift);
// Frees a singly linked list of arena blocks linked through their second word.
void freeLinkedBlocks(BackendState* state, void** headSlot);

}  // namespace vorna
