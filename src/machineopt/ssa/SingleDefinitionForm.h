// Entering single-definition form: every temporary and predicate register gets one
// definition, joins select values where control flow merges, and subroutine calls carry
// their callee's inputs and outputs as explicit arguments.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwBlockGraph;
struct HwInstruction;
struct PagedStack;

// The blocks of one variable's definitions, newest first.
struct DefinitionNode {
  HwBlock* block;
  DefinitionNode* next;
};

// One temporary or predicate register as it was before renaming.
struct VariableRecord {
  DefinitionNode* definitions;
  std::uint32_t dataFormat;  // FORMAT_UNSETTLED until an argument knows it
  std::uint32_t chainClass;  // 1 when the last access met treats it as a channel vector
  PagedStack* names;         // the current names while a function is walked
};

// Variable counts when the phase started: temporaries, then predicates.
struct VariableCounts {
  std::uint32_t temporaries;
  std::uint32_t predicates;
};

struct SingleDefinitionContext;

using JoinArgumentSetter = void (*)(BackendState* state, SingleDefinitionContext* context, HwInstruction* inst,
                                    std::uint32_t isDestination, std::uint32_t index, std::uint32_t variable);
using VariableLookup = VariableRecord* (*)(BackendState* state, SingleDefinitionContext* context,
                                           std::uint32_t registerType, std::uint32_t number,
                                           std::uint32_t elementOffset, std::uint32_t* kind);

struct SingleDefinitionContext {
  const VariableCounts* counts;
  JoinArgumentSetter setJoinArgument;
  VariableLookup lookupVariable;
  std::uint32_t variableCount;
  VariableRecord* variables;
  std::uint32_t* usedTemporaries;
  std::uint32_t* usedPredicates;
  std::uint32_t* definedTemporaries;
  std::uint32_t* definedPredicates;
  std::uint32_t temporaryCount;
  std::uint32_t predicateCount;
};

void enterSingleDefinitionForm(BackendState* state);

void setJoinArgument(BackendState* state, SingleDefinitionContext* context, HwInstruction* inst,
                     std::uint32_t isDestination, std::uint32_t index, std::uint32_t variable);
// The record of a temporary or predicate (kind 0 or 12); none (kind 22) for other types.
VariableRecord* lookupVariable(BackendState* state, SingleDefinitionContext* context, std::uint32_t registerType,
                               std::uint32_t number, std::uint32_t elementOffset, std::uint32_t* kind);

// The renaming walk over the dominator tree below `block`.
void renameBlock(BackendState* state, SingleDefinitionContext* context, HwBlock* block);

}  // namespace vorna
