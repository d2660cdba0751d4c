// Recognisers of the blend parameter forms the allocator treats specially, and the source
// exchange of three-source blends.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// Opcode 119 or 224 whose parameter words make the result a copy of source 0.
bool isOpcode119CopyForm(const HwInstruction* inst);

// Opcode 119 in a product form: selector 6 (source 0 times source 1, value 0) always,
// selector 9 (source 0 times channel 3 of source 1, value 1) only when `valueOut` is given.
bool matchOpcode119ConstantForm(const HwInstruction* inst, std::uint32_t* valueOut);

// Whether a three-source blend (parameter class 5) can exchange its first source with
// another one. On success the kind (1 or 2) and the two exchanged source positions are
// stored.
bool matchThreeSourceExchange(BackendState* state, const HwInstruction* inst, std::uint32_t* kindOut,
                              std::uint32_t* pairOut);
// Performs the exchange a match reported.
void applyThreeSourceExchange(BackendState* state, HwInstruction* inst, std::uint32_t kind);

}  // namespace vorna
