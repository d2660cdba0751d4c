// "straight line vectorizer": like operations of one block that feed the lanes of one SHUF,
// or that work on different leading lanes of the same sources, become one vector operation.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class IrValue;

class StraightLineVectorizerPass final : public BasicBlockPass {
public:
  StraightLineVectorizerPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;

  // A SHUF gathering its lanes from like instructions becomes one instruction over gathered
  // operands.
  static void vectorizeGatherShuffles(IrBasicBlock& block);
  // Like instructions on lanes of the same sources become one; answers whether any did.
  static bool mergeLaneGroups(IrBasicBlock& block);
};

// For a one-operand SHUF whose first `count` lanes pick strictly increasing components: its
// operand and those components. Otherwise the value itself with lanes 0 to count-1.
IrValue* getShuffleLaneSource(IrValue* value, std::uint32_t count, std::uint32_t lanes[4]);

void createStraightLineVectorizerPass(PassRef& out);

}  // namespace vorna
