// The simplification engine: worklists of instructions run through the per-opcode rules
// and the follow-up step of each rewritten instruction's opcode, the fixed-point sweep of
// the per-opcode callbacks, and the registry of the steps other rewrites supply.
#pragma once

#include <cstdint>

namespace vorna {

class OutputStream;
struct BackendState;
struct HwBlock;
struct HwInstruction;
struct InstructionWorklist;

// The call shapes of the steps other rewrites supply: an instruction step answers 1 when
// it changed the program.
using InstructionStep = std::uint32_t (*)(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist);
using WholeProgramStep = void (*)(BackendState* state);
// A block pass answering 1 when the block changed; the flag asks for copy propagation.
using BlockPrePass = std::uint32_t (*)(BackendState* state, HwBlock* block, std::uint32_t* needsCopyPropagation);
// Merges an instruction with the one instruction using its result, reported in `partner`;
// 1 on a merge. A merge that leaves `replacePartner` set asks the caller to put the
// instruction in the partner's place and delete the partner.
using PairMergeStep = std::uint32_t (*)(BackendState* state, HwInstruction* inst, HwInstruction** partner,
                                        std::uint32_t* replacePartner, std::uint32_t* needsCopyPropagation);

struct SimplificationSteps {
#define SIMPLIFICATION_STEP(NAME, TEXT, OWNER, SHAPE) SHAPE NAME;
#include "machineopt/simplify/SimplificationSteps.def"
};

enum class SimplificationStepId : std::uint32_t {
#define SIMPLIFICATION_STEP(NAME, TEXT, OWNER, SHAPE) NAME,
#include "machineopt/simplify/SimplificationSteps.def"
  COUNT
};

const SimplificationSteps& simplificationSteps();
// The owner of a step installs it here once, at start-up.
SimplificationSteps& installableSimplificationSteps();
// 1 while the row's slot holds its placeholder.
std::uint32_t isSimplificationStepPlaceholder(SimplificationStepId id);
// One line per row still served by its placeholder: "description OWNER".
void printSimplificationStepPlaceholders(OutputStream& os);

// Entries.
void simplifyAllInstructions(BackendState* state);
void simplifyWorklist(BackendState* state, InstructionWorklist* worklist);
// Empties a caller-built list of moves, predicate moves, opcode-5 and -90 instructions and
// vector moves (an instruction freed meanwhile leaves the list; the queued flag marks the
// others and is cleared as each is taken), then simplifies what their steps queued.
void processSimplificationWorklist(BackendState* state, InstructionWorklist* list);
void simplifyUntilStable(BackendState* state);
void simplifyUntilStableThenControlFlow(BackendState* state);
void simplifyConditionsAndMoves(BackendState* state);

// The per-instruction callbacks of the fixed-point sweep: each ORs its result into
// `changed` and returns it.
std::uint32_t simplifyMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed);
std::uint32_t simplifyPredicateMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed);
std::uint32_t forwardConvertingMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed);
std::uint32_t foldVectorMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed);

}  // namespace vorna
