// The constant bindings' share of the conversion to 32-bit register numbering.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct ConstantBinding;
struct TemporaryMap;

// Replaces every binding of a temporary by one binding per 32-bit register the temporary
// becomes, moving its live channels in the update program's exit set along.
void convertBindingsToRegisterWidth(BackendState* state, TemporaryMap* map);

// The data format by which the conversion moves the binding to the temporary's 32-bit
// registers, or -1 when it leaves the binding and the temporary's number as they are.
std::int32_t bindingRegisterWidthFormat(const ConstantBinding* binding);

}  // namespace vorna
