// "convert dot products": scalar sums of products of matching vector components become
// DOT2, DOT3 or DOT4 instructions added to the remaining terms.
#pragma once

#include "ir/Pass.h"

namespace vorna {

class IrInstruction;

class ConvertDotProductsPass final : public BasicBlockPass {
public:
  ConvertDotProductsPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;

private:
  // Rewrites the sum that ends at the ADD, if it holds a dot product.
  void convertSum(IrInstruction* sum);
};

void createConvertDotProductsPass(PassRef& out);

}  // namespace vorna
