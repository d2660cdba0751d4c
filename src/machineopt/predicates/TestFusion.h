// Fusion of an arithmetic instruction into the test that only copies its result.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

// The test code for exchanged operands: 2 and 5, 3 and 6 exchange, 4 and 7 stay; 0 (and
// `out` untouched) for a code with no such form.
std::uint32_t swapTestCode(std::uint32_t code, std::uint32_t* out);
void fuseOperationsIntoTests(BackendState* state);

}  // namespace vorna
