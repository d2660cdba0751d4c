// The registers through which the program meets the hardware: output temporaries and
// their arrays, the input slots' budget, the input ranges, and the register arrays that
// tie them to the hardware's registers after translation.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct ImplicitRegisterGroup;

// Flag word A bits of the interface.
inline constexpr std::uint32_t STATE_FOUR_FIXED_OUTPUTS = 1u << 1;
inline constexpr std::uint32_t STATE_INDEXABLE_OUTPUTS = 1u << 24;
// Flag word B bit: more than 128 outputs of a kind-2 program.
inline constexpr std::uint32_t STATE2_EXTENDED_OUTPUTS = 1u << 8;

// Program kinds 1 and 2: the output temporaries (or their indexable array).
void setUpOutputRegisters(BackendState* state);
// Program kind 0: the input budget, the pre-sampled slot cost and the slots of the
// description's indexable input ranges; returns 1.
std::uint32_t setUpInputSlots(BackendState* state);
// Every kind: the used-input mask and the selected input ranges; one flag word per
// description input range (null: none selected).
void setUpInputRanges(BackendState* state, const std::uint32_t* rangeFlags);
// After translation, kinds 1 and 2: the arrays that deliver the outputs and, for kind 2,
// define the inputs.
void buildInterfaceRegisterArrays(BackendState* state);
// The set-up the code generator runs before translation: the input ranges with its
// per-range flags (or none), then the fragment program's input slots or the outputs of
// the other kinds.
void setUpProgramInterface(BackendState* state, const std::uint32_t* rangeFlags);
// For a register-array element (type 24): 1 when its indexable array has backing kind 0
// or 4; 0 for any other kind or register type.
std::uint32_t isArrayOfBackingKind0Or4(BackendState* state, std::uint32_t registerType, std::uint32_t arrayIndex);

}  // namespace vorna
