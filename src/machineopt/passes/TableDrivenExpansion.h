// The table-driven expansion of pseudo-instructions: every instruction of a row's opcode
// is replaced by its handler, row by row in table order, under the row's feature mask.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
class OutputStream;

enum ExpansionHandlerKind : std::uint32_t {
#define HANDLER_KIND(kind, owner) kind,
#include "machineopt/passes/ExpansionHandlerKinds.def"
  EXPANSION_HANDLER_COUNT
};

using ExpansionHandler = void (*)(BackendState* state, HwInstruction* inst, void* context);

struct ExpansionRule {
  std::uint32_t opcode;
  ExpansionHandlerKind handler;
  std::uint32_t featureMask;
};

inline constexpr std::uint32_t EXPANSION_RULE_COUNT = 19;
extern const ExpansionRule EXPANSION_RULES[EXPANSION_RULE_COUNT];

// The handlers a higher layer supplies (the vector subsystem's); a null entry, or one of
// this layer's handlers not built yet, stops the back end when an instruction needs it.
struct ExpansionHandlers {
  ExpansionHandler handlers[EXPANSION_HANDLER_COUNT];
};

void expandTableDrivenOpcodes(BackendState* state, const ExpansionHandlers* supplied);

// The handler a row runs: this layer's own, else the supplied one, else null.
ExpansionHandler findExpansionHandler(ExpansionHandlerKind kind, const ExpansionHandlers* supplied);

// One line per handler that neither this layer nor `supplied` (the handlers the pipeline
// hands in) provides, with the item that builds it.
void printUnbuiltExpansionHandlers(OutputStream& out, const ExpansionHandlers* supplied);

}  // namespace vorna
