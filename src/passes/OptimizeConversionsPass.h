// "optimize conversions": unused and identity CONVs go, and chains of conversions, through
// shuffles, selects and webs of moves, are folded or retyped where that keeps every value.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "ir/Pass.h"

namespace vorna {

class IrConvInstruction;

class OptimizeConversionsPass final : public BasicBlockPass {
public:
  // With `keepInt32Conversions` no rewrite removes a conversion between a float kind and
  // int32 or uint32.
  explicit OptimizeConversionsPass(bool keepInt32Conversions);

  bool runOnBasicBlock(IrBasicBlock& block) override;

  // The rewrites of one plain CONV, in the order they are tried; each answers whether it
  // replaced the conversion (the web rewrite keeps it and redirects its uses instead). None
  // drops a conversion that changes a value (a narrowing float step rounds and saturates, an
  // integer step truncates and saturates), so the scaled conversion, which would compute a
  // product in a narrower kind, is never made.
  bool foldConversionPair(IrConvInstruction* conv);
  bool foldConversionOfShuffle(IrConvInstruction* conv);
  bool foldConversionOfSelect(IrConvInstruction* conv);
  bool narrowScaledConversion(IrConvInstruction* conv);
  bool convertShuffleLanesSelectively(IrConvInstruction* conv);
  bool retypeConversionWeb(IrConvInstruction* conv);

private:
  // Whether the guard forbids joining a source of one kind with a result of the other.
  bool guardRefuses(IrScalarKind source, IrScalarKind result) const;
  // One pass over the block's conversions; true when it changed something.
  bool sweep(IrBasicBlock& block);

  std::uint8_t keepInt32Conversions_;
};

void createOptimizeConversionsPass(PassRef& out, std::uint32_t keepInt32Conversions);

}  // namespace vorna
