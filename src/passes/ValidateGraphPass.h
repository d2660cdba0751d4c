// The last pass of the pipeline: checks that every operand is defined before its use, that
// instructions and blocks are well formed, and that constant address indices stay in bounds.
#pragma once

#include <cstdint>

#include "ir/AggregateAddressing.h"
#include "ir/Pass.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/WalkMarks.h"

namespace vorna {

class DiagnosticEngine;
class IrBasicBlock;
class IrFunction;
class IrInstruction;
class IrValue;

// A broken graph is an internal error; an out-of-bounds constant index is the program's
// error (8403), reported once, after which the pass fails and the list stops.
class ValidateGraphPass final : public ReadOnlyModulePass {
public:
  // What the run was checking, so that a tool that catches the internal error of a broken
  // graph can say where the graph broke.
  struct Position {
    const IrFunction* function = nullptr;
    const IrBasicBlock* block = nullptr;
    // Null once the block's edges are checked.
    const IrInstruction* instruction = nullptr;
    // The operand whose definition is checked; NO_OPERAND while the instruction's own form
    // is.
    std::uint32_t operand = NO_OPERAND;
  };
  static constexpr std::uint32_t NO_OPERAND = UINT32_MAX;

  // The engine may be null when bounds are not checked: nothing is reported then.
  ValidateGraphPass(DiagnosticEngine* engine, std::uint8_t checkBounds);

  bool inspectModule(IrModule& module) override;
  const Position& getPosition() const { return position_; }

private:
  bool validateBlock(IrBasicBlock& block);
  // True when the operand is exempt or defined on a path before the instruction; a
  // missing definition is an internal error.
  bool checkOperandDefinition(IrInstruction* instruction, IrValue* operand);
  // Whether the operand is defined on a path before the instruction; with onlyNamedBlock,
  // only the block the operand (an instruction) names is searched.
  bool findDefinitionBackwards(IrInstruction* instruction, IrValue* operand, bool onlyNamedBlock);
  bool checkAddressBounds(IrInstruction* instruction);

  // Ids of the values an operand may name without being an instruction.
  Set<std::uint32_t> knownValues_;
  // The instructions of the block being validated that come before the current one, so
  // that an operand defined earlier in the same block needs no backward search.
  WalkMarks earlierInBlock_;
  // The blocks a backward search has reached, by id.
  WalkMarks visitedBlocks_;
  DiagnosticEngine* engine_;
  std::uint8_t checkBounds_;
  IrValueList indices_;
  Position position_;
};

}  // namespace vorna
