// Regrouping of products of values fixed for the whole program: (p * x) * q becomes
// (p * q) * x, so that the product of the fixed values can move to the secondary update
// program.
#pragma once

namespace vorna {

struct BackendState;
struct HwInstruction;

// `product` is a componentwise product (opcode 153); it and its only reader are rewritten
// in place when they qualify.
void regroupConstantProduct(BackendState* state, HwInstruction* product);

}  // namespace vorna
