// Parameter classes of machine opcodes: the block each class gives an instruction, its
// defaults and its order, and the vector layout table.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwFunction;
struct HwInstruction;

inline constexpr std::uint32_t HW_PARAM_CLASS_COUNT = 36;

// The classes whose blocks hold links beside their words.
struct BindingSlotParams {  // class 13
  std::uint32_t words[8];   // w6 names the binding slot
  HwInstruction* previous;  // w8, w9: the slot's list
  HwInstruction* next;
  std::uint32_t w10;
  std::uint32_t w11;
};

struct CallParams {  // class 17
  HwInstruction* nextCall;  // the callee's next call
  HwFunction* callee;
  HwBlock* callingBlock;  // the block whose counts hold this call
  std::uint32_t w3;
};

struct JoinParams {  // class 29
  HwInstruction* owner;
  JoinParams* previous;  // the block's joins
  JoinParams* next;
  std::uint32_t w3;
};

struct ArrayEntryParams {  // class 30
  HwInstruction* owner;
  std::uint32_t w1, w2, w3;
  std::uint32_t w4;  // the array-table index, -1 when none
  ArrayEntryParams* previous;
  ArrayEntryParams* next;
};

struct HwOpcodeClassOps {
  void (*init)(BackendState* state, HwInstruction* inst);
  void (*free)(BackendState* state, HwInstruction* inst);
  int (*compare)(BackendState* state, const HwInstruction* a, const HwInstruction* b);
};

extern const HwOpcodeClassOps HW_OPCODE_CLASS_OPS[HW_PARAM_CLASS_COUNT];

// The words the class's order reads, in the order it reads them, when that order is the
// first difference of these sequences taken as a signed 32-bit difference: classes 0, 13 and
// 18, whose orders read a fixed list of words for a given opcode. False for every other
// class (their orders read words under a condition on one side, or as many as one side
// has sources) and for an instruction without its block.
inline constexpr std::uint32_t PARAM_ORDER_WORDS_MAX = 32;
bool getParamOrderWords(BackendState* state, const HwInstruction* inst, std::uint32_t* words,
                        std::uint32_t* count);

// Size in bytes of a class's parameter block (0 for classes without one).
std::uint32_t paramBlockSize(std::uint32_t paramClass);

// Copies the parameter block of `from` into `to` (same opcode) the way a clone needs it.
void copyParamBlockForClone(BackendState* state, HwInstruction* to, const HwInstruction* from);

// The joins of a block and the instructions listed per array and per binding slot.
void linkJoinIntoBlock(BackendState* state, HwInstruction* join, HwBlock* block);
void unlinkJoinFromBlock(BackendState* state, HwInstruction* join);
void setArrayEntryArray(BackendState* state, HwInstruction* inst, std::uint32_t arrayIndex);
void setBindingSlot(BackendState* state, HwInstruction* inst, std::uint32_t slot);
void setCallee(BackendState* state, HwInstruction* call, HwFunction* callee);

// Twenty rows of four words; vector instructions of class 18 name rows in params 30 and 32.
extern const std::uint32_t VECTOR_LAYOUT_TABLE[20][4];
std::uint32_t getLayoutRowWord1(BackendState* state, const HwInstruction* inst);
std::uint32_t getLayoutRowWord2(BackendState* state, const HwInstruction* inst);

}  // namespace vorna
