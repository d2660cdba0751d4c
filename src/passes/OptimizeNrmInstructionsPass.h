// "optimize NRM instructions": repeated and reversed normalized differences share one NRM,
// a normalized difference added to its negation becomes zero, and double negations go.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/InlineVector.h"

namespace vorna {

class IrInstruction;
class IrValue;

// The wrappers met on the way down to a matched terminal, outermost first. Once a first
// chain is `fixed`, a later match must walk the same wrappers.
struct WrapperChain {
  InlineVector<IrInstruction*, 4> wrappers;
  std::uint8_t fixed = 0;
};

// One pattern attempt: the values captured for the roles a and b (index 0 and 1) and the
// chain recorded for the first operand. The room for more is the shape of a general matcher.
struct NrmMatchState {
  IrValue* captures[8] = {};
  WrapperChain chains[8];
};

// Whether the value is, under a chain of wrappers, NRM(SUB(a, b)) (or NRM(SUB(b, a)) with
// `swapped`) for the captures of the state.
bool matchNrmOfSubChain(IrValue* value, NrmMatchState& state, bool swapped = false);
// The same with NEG(NRM(SUB(a, b))) as the terminal.
bool matchNegNrmOfSubChain(IrValue* value, NrmMatchState& state, bool swapped = false);

class OptimizeNrmInstructionsPass final : public BasicBlockPass {
public:
  OptimizeNrmInstructionsPass();

  bool runOnBasicBlock(IrBasicBlock& block) override;

private:
  // One walk over the block; true when it changed something.
  bool walkBlock(IrBasicBlock& block);
};

void createOptimizeNrmInstructionsPass(PassRef& out);

}  // namespace vorna
