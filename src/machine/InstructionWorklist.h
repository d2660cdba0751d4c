// Per-opcode instruction walks and queues of instructions whose entries vanish when an
// instruction is freed.
#pragma once

#include <cstdint>

#include "machine/IntrusiveList.h"

namespace vorna {

struct BackendState;
struct HwInstruction;
struct InstructionWorklist;

struct InstructionWorklistEntry {
  HwInstruction* instruction;
  ListLink instructionLink;  // in the instruction's list of entries
  InstructionWorklist* worklist;
  ListLink queueLink;  // in the worklist's queue
};

struct InstructionWorklist {
  ListLink* head;
  ListLink* tail;
};

// Calls `callback` for every instruction of the opcode, head to tail. The walk is
// registered with the list, so the callback may change opcodes and free or add
// instructions; removed instructions are skipped.
using OpcodeCallback = void (*)(BackendState* state, HwInstruction* inst, void* data);
void forEachInstructionOfOpcode(BackendState* state, std::uint32_t opcode, OpcodeCallback callback, void* data);
// A registered walk the caller advances and ends; the current node is an opcodeLink.
void beginOpcodeIteration(BackendState* state, std::uint32_t opcode, ListIterator* iterator);
void beginOpcodeIterationBackward(BackendState* state, std::uint32_t opcode, ListIterator* iterator);

void initInstructionWorklist(InstructionWorklist* worklist);
InstructionWorklistEntry* pushInstructionWorklist(BackendState* state, InstructionWorklist* worklist,
                                                  HwInstruction* inst);
// The instruction at the head, or null for an empty worklist.
HwInstruction* popInstructionWorklist(BackendState* state, InstructionWorklist* worklist);
// Unlinks and frees every entry that holds the instruction (freeInstruction calls it).
void dropWorklistEntriesOf(BackendState* state, HwInstruction* inst);

}  // namespace vorna
