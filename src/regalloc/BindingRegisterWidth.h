// The constant bindings' share of the conversion to 32-bit register numbering.
#pragma once

namespace vorna {

struct BackendState;
struct TemporaryMap;

// Replaces every binding of a temporary by one binding per 32-bit register the temporary
// becomes, moving its live channels in the update program's exit set along.
void convertBindingsToRegisterWidth(BackendState* state, TemporaryMap* map);

}  // namespace vorna
