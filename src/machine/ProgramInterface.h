// The program's interface with the hardware as the back end keeps it: the registers that
// collect the outputs, the input slots of fragment programs, the input ranges and the
// output sizes.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct ImplicitRegisterGroup;
struct InputSlot;

// An indexable input range: its array, one slot per attribute, the description's range.
struct InputRangeRecord {
  std::uint32_t arrayIndex;
  InputSlot** slots;
  std::uint32_t first;
  std::uint32_t end;
};

struct ProgramInterface {
  std::int32_t outputArrayIndex;  // the indexable array of the outputs, -1 for plain temporaries
  std::uint32_t firstOutputTemporary;
  ImplicitRegisterGroup* outputArray;  // the outputs' use array, null until built
  std::uint32_t outputRegisterCount;
  std::int32_t inputArrayIndex;  // kind 2: the inputs' indexable array, -1 none
  ImplicitRegisterGroup* reservedPredicateArray;
  std::uint32_t* outputSlots;  // per output component: the temporary holding it, -1 none
  std::uint32_t outputSlotCount;
  // Input slots of a fragment program, in creation (later: placement) order.
  std::uint32_t slotCount;
  InputSlot* slotHead;
  InputSlot* slotTail;
  std::uint32_t slotRegisterTotal;
  std::uint32_t registerAfterFixedSlots;
  std::uint32_t inputRangeCount;
  InputRangeRecord* inputRanges;
  std::uint32_t inputBudget;
  std::uint32_t presampledSlotCost;
  std::uint32_t clearedWords[4];
  // Inputs merged into the first slot array when slots are trimmed.
  ImplicitRegisterGroup* mergeArrays[2];
  // Output sizes: the two words, their minimum, and the register count of a fragment
  // program's kind-1 output as the code generator records it.
  std::uint32_t outputSizes[2];
  std::uint32_t minimumOutputSize;
  std::uint32_t kind1OutputRegisters;
  std::uint32_t usedOutputRegisters;  // a vertex program's highest used output + 1
  // The output arrays: the primary one and its element, and the three further fragment
  // outputs selected by flag word A bits 14, 11 and 12.
  ImplicitRegisterGroup* primaryOutputArray;
  std::uint32_t primaryOutputElement;
  ImplicitRegisterGroup* furtherOutputArrays[3];
  // Every array that delivers outputs to the hardware.
  ImplicitRegisterGroup* outputArrays[8];
  std::uint32_t outputArrayCount;
  // The used-input mask and the selected input ranges with their compacted positions.
  std::uint32_t usedInputMask[4];
  std::uint32_t selectedRangeCount;
  std::uint32_t (*selectedRanges)[2];
  std::uint32_t (*compactedRanges)[2];
  // Words of sampler state per texture and state set, and the buffer that holds them.
  std::uint32_t samplerStateWordCount;
  std::uint32_t samplerStateBuffer;
  // Attributes whose z component a pre-sampled projection reads as w.
  std::uint32_t zAsWAttributeMask;
  // The divisor of a fragment program's temporaries that values live across the split
  // point may use; 0 stands for the default, 1.
  std::uint32_t kind0Divisor;
};

// The state's record, made zeroed (no output or input array) on first use.
ProgramInterface* getProgramInterface(BackendState* state);

}  // namespace vorna
