// The table-driven expansion and this layer's expansion handlers.
#include "machineopt/passes/TableDrivenExpansion.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machineopt/phases/PseudoOpcodeExpansion.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// This table and the name table below include the same list that generates the enumeration, so a
// kind's value indexes both, and adding a kind there keeps all three in step.
constexpr const char* HANDLER_OWNERS[EXPANSION_HANDLER_COUNT] = {
#define HANDLER_KIND(kind, owner) owner,
#include "machineopt/passes/ExpansionHandlerKinds.def"
};

constexpr const char* HANDLER_NAMES[EXPANSION_HANDLER_COUNT] = {
#define HANDLER_KIND(kind, owner) #kind,
#include "machineopt/passes/ExpansionHandlerKinds.def"
};

// The rows of this layer's own handlers receive the supplied handlers as their context,
// so that opcode 252 can hand over to the vector form.
void expandFloatToIntegerRow(BackendState* state, HwInstruction* inst, void* context) {
  const auto* supplied = static_cast<const ExpansionHandlers*>(context);
  // A null context is passed on as a null vector handler, so the decision about the vector form
  // stays with expandOpcode252.
  expandOpcode252(state, inst, supplied ? supplied->handlers[EXPAND_VECTOR_FLOAT_TO_INTEGER] : nullptr);
}

void expandConversion253Row(BackendState* state, HwInstruction* inst, void*) { expandOpcode253(state, inst); }

void expandOpcode24Row(BackendState* state, HwInstruction* inst, void*) { expandOpcode24(state, inst); }

// This layer's handlers; null where the item that builds one has not landed.
constexpr ExpansionHandler OWN_HANDLERS[EXPANSION_HANDLER_COUNT] = {
    expandFloatToIntegerRow, expandConversion253Row, expandOpcode24Row,
};

// Relies on the own kinds being numbered first, ending at EXPAND_OPCODE_24. OWN_HANDLERS is filled
// by position, so the enumeration, that table and this bound must change together.
bool isOwnKind(ExpansionHandlerKind kind) { return kind <= EXPAND_OPCODE_24; }

// The included list becomes one comparison per row against a running counter. Rows numbered 0, 1,
// 3 fail at the third, where the counter is 2.
constexpr bool rowsInOrder() {
  std::uint32_t row = 0;
#define EXPANSION_RULE(n, opcode, kind, mask) \
  if (n != row++) return false;
#include "machineopt/passes/ExpansionRules.def"
  // Catches a row dropped from the end or added past the declared count, which the comparisons
  // above let through.
  return row == EXPANSION_RULE_COUNT;
}
static_assert(rowsInOrder(), "expansion rows are numbered 0 to 18 in order");

// A row whose handler is missing fails only when an instruction needs it.
void failLoudHandler(BackendState* state, HwInstruction*, void*) { raiseBackendErrorInCore(state); }

}  // namespace

const ExpansionRule EXPANSION_RULES[EXPANSION_RULE_COUNT] = {
#define EXPANSION_RULE(n, opcode, kind, mask) {opcode, kind, mask},
#include "machineopt/passes/ExpansionRules.def"
};

// An own kind returns its own entry even when the caller supplied one for it, so `supplied` cannot
// override this layer.
ExpansionHandler findExpansionHandler(ExpansionHandlerKind kind, const ExpansionHandlers* supplied) {
  if (kind >= EXPANSION_HANDLER_COUNT) return nullptr;
  if (isOwnKind(kind)) return OWN_HANDLERS[kind];
  return supplied ? supplied->handlers[kind] : nullptr;
}

void expandTableDrivenOpcodes(BackendState* state, const ExpansionHandlers* supplied) {
  // Without a core description the feature word is 0, which leaves just the rows whose mask is 0.
  const std::uint32_t features = state->core ? state->core->featureWord0 : 0;
  for (const ExpansionRule& rule : EXPANSION_RULES) {
    // One shared bit is enough: mask 0x6 passes with features 0x2.
    if (rule.featureMask != 0 && (rule.featureMask & features) == 0) continue;
    // The list is read when its row is reached, so instructions an earlier row's handler put there
    // are expanded too.
    if (state->opcodeLists[rule.opcode].head == nullptr) continue;
    ExpansionHandler handler = findExpansionHandler(rule.handler, supplied);
    void* context = isOwnKind(rule.handler) ? const_cast<ExpansionHandlers*>(supplied) : nullptr;
    forEachInstructionOfOpcode(state, rule.opcode, handler ? handler : failLoudHandler, context);
  }
}

void printUnbuiltExpansionHandlers(OutputStream& out, const ExpansionHandlers* supplied) {
  for (std::uint32_t kind = 0; kind < EXPANSION_HANDLER_COUNT; ++kind) {
    if (findExpansionHandler(static_cast<ExpansionHandlerKind>(kind), supplied) != nullptr) continue;
    out << HANDLER_NAMES[kind] << " " << HANDLER_OWNERS[kind] << "\n";
  }
}

}  // namespace vorna
