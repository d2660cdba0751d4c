// The back-end callee registry and the placeholders that stand in for unbuilt rows.
#include "machine/BackendCallees.h"

#include <type_traits>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Keeps the table of operations through which the machine core calls higher layers, and fills it
// with placeholders until those layers install their own. The row list is expanded several times,
// into the descriptions, the placeholder table and the comparison switch, so one row yields
// matching entries under one id. A call through an uninstalled slot reaches a placeholder, which
// checks the row's behaviour against the program and either raises the internal error or returns a
// result meaning that nothing was done. Whether a slot is still uninstalled is found by comparing
// its pointer with the placeholder's.
enum class Behaviour { NO_CHANGE, ON_INSTRUCTIONS, ON_MEMORY_ACCESSES, ALWAYS };

struct RowInfo {
  const char* text;
  const char* owner;
  Behaviour behaviour;
  bool built;
};

// Indexed by callee id, so the rows must keep the order of the enumerators; both come from the
// same list.
constexpr RowInfo ROWS[] = {
#define BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) {TEXT, #OWNER, Behaviour::BEHAVIOUR, false},
#define BUILT_BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) {TEXT, #OWNER, Behaviour::BEHAVIOUR, true},
#include "machine/BackendCallees.def"
};
// Stops the build if the number of descriptions and the number of ids ever differ.
static_assert(sizeof ROWS / sizeof ROWS[0] == static_cast<std::uint32_t>(BackendCalleeId::COUNT));

bool programHasInstructions(const BackendState* state) {
  // Empty blocks do not count: a program of functions and blocks without a single instruction
  // gives false.
  for (const HwFunction* f = state->firstFunction; f; f = f->next)
    for (std::uint32_t i = 0; i < f->blockCount; ++i)
      if (f->blocks[i]->firstInstruction != nullptr) return true;
  return false;
}

bool programHasMemoryAccesses(const BackendState* state) {
  // Reads the per-opcode instruction lists instead of walking the blocks, so the answer is only as
  // current as those lists. Both ends of the opcode range are included.
  for (std::uint32_t opcode = HwOpcode::OPCODE_142_UNNAMED; opcode <= HwOpcode::OPCODE_149_UNNAMED; ++opcode)
    if (state->opcodeLists[opcode].head != nullptr) return true;
  return false;
}

// The placeholder's rule: an internal error when the program holds what the row handles.
void standIn(BackendState* state, BackendCalleeId id) {
  bool needed = false;
  switch (ROWS[static_cast<std::uint32_t>(id)].behaviour) {
    // Such a row may be skipped for any program, so its placeholder never raises an error.
    case Behaviour::NO_CHANGE: break;
    case Behaviour::ON_INSTRUCTIONS: needed = programHasInstructions(state); break;
    case Behaviour::ON_MEMORY_ACCESSES: needed = programHasMemoryAccesses(state); break;
    case Behaviour::ALWAYS: needed = true; break;
  }
  if (needed) raiseBackendErrorInCore(state);
}

// The call shapes carry no row id, so the id is a template argument: each row gets its own
// functions, and a failing call still knows which row it stands for.
template <BackendCalleeId ID>
struct Placeholder {
  static std::uint32_t program(BackendState* state) {
    standIn(state, ID);
    return 0;
  }
  static std::uint32_t programMode(BackendState* state, std::uint32_t) {
    standIn(state, ID);
    return 0;
  }
  static void block(BackendState* state, HwBlock*, void*) { standIn(state, ID); }
  static std::uint32_t blockQuery(BackendState* state, HwBlock*, std::uint32_t*) {
    standIn(state, ID);
    return 0;
  }
  static std::uint32_t group(BackendState* state, ImplicitRegisterGroup*) {
    standIn(state, ID);
    return 0;
  }
  static ChainEntry* chain(BackendState* state, std::uint32_t, std::uint32_t) {
    standIn(state, ID);
    return nullptr;
  }
  static std::uint32_t slot(BackendState* state, TemporaryMap*, const HwInterfaceSlot*, HwInterfaceSlot*,
                            std::uint32_t count, std::uint32_t) {
    standIn(state, ID);
    // Handing back the incoming count tells the caller that no slot entries were added.
    return count;
  }
  static HwInstruction* writer(BackendState* state, HwInstruction*, const HwArgument*, std::uint32_t) {
    standIn(state, ID);
    return nullptr;
  }
  static std::uint32_t channels(BackendState* state, const HwInstruction*, std::uint32_t) {
    standIn(state, ID);
    return 0;
  }
  static HwInstruction* definition(BackendState* state, const HwArgument*, std::uint32_t*) {
    standIn(state, ID);
    return nullptr;
  }
  static std::int32_t argument(BackendState* state, TemporaryMap*, std::uint32_t, HwInstruction*,
                               std::int32_t position, const HwInterfaceSlot*, std::uint32_t, std::uint32_t) {
    standIn(state, ID);
    // The position comes back unmoved, since no call arguments were filled.
    return position;
  }
};

// Picks the member by the row's call shape. Shapes that are aliases, such as ChannelQuery for
// ProgramModeStep, match the type they name. A shape not listed falls to the last branch and fails
// to compile unless it is ArgumentExpansion, so a new shape needs a branch and a member here.
template <typename Shape, BackendCalleeId ID>
constexpr Shape placeholderOf() {
  using P = Placeholder<ID>;
  if constexpr (std::is_same_v<Shape, ProgramStep>) return &P::program;
  else if constexpr (std::is_same_v<Shape, ProgramModeStep>) return &P::programMode;
  else if constexpr (std::is_same_v<Shape, BlockStep>) return &P::block;
  else if constexpr (std::is_same_v<Shape, BlockQuery>) return &P::blockQuery;
  else if constexpr (std::is_same_v<Shape, GroupStep>) return &P::group;
  else if constexpr (std::is_same_v<Shape, ChainQuery>) return &P::chain;
  else if constexpr (std::is_same_v<Shape, SlotExpansion>) return &P::slot;
  else if constexpr (std::is_same_v<Shape, WriterQuery>) return &P::writer;
  else if constexpr (std::is_same_v<Shape, DestinationChannels>) return &P::channels;
  else if constexpr (std::is_same_v<Shape, DefinitionQuery>) return &P::definition;
  else return &P::argument;
}

constexpr BackendCallees PLACEHOLDERS = {
#define BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) placeholderOf<SHAPE, BackendCalleeId::NAME>(),
#define BUILT_BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) placeholderOf<SHAPE, BackendCalleeId::NAME>(),
#include "machine/BackendCallees.def"
};

// Initialised at compile time, so the placeholders are in place before any start-up code runs and
// cannot overwrite an operation installed there.
constinit BackendCallees installed = PLACEHOLDERS;

bool holdsPlaceholder(BackendCalleeId id) {
  // The list expands to one case per row, each comparing that row's own slot, because the members
  // differ in type and cannot be indexed.
  switch (id) {
#define BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) \
  case BackendCalleeId::NAME: return installed.NAME == PLACEHOLDERS.NAME;
#define BUILT_BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) \
  case BackendCalleeId::NAME: return installed.NAME == PLACEHOLDERS.NAME;
#include "machine/BackendCallees.def"
    case BackendCalleeId::COUNT: break;
  }
  return false;
}

}  // namespace

// Both accessors return the same object, so an installed operation is seen at once through
// references taken earlier.
const BackendCallees& backendCallees() { return installed; }
BackendCallees& installableBackendCallees() { return installed; }

// The id must be below COUNT; the table is indexed without a check.
const char* getBackendCalleeName(BackendCalleeId id) { return ROWS[static_cast<std::uint32_t>(id)].text; }
const char* getBackendCalleeOwner(BackendCalleeId id) { return ROWS[static_cast<std::uint32_t>(id)].owner; }

// Reports what the row list declares, not what the slot holds: a built row still counts as a
// placeholder until its layer installs the operation.
std::uint32_t isBackendCalleeBuilt(BackendCalleeId id) { return ROWS[static_cast<std::uint32_t>(id)].built ? 1 : 0; }

std::uint32_t isBackendCalleePlaceholder(BackendCalleeId id) { return holdsPlaceholder(id) ? 1 : 0; }

void printBackendCalleePlaceholders(OutputStream& os) {
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(BackendCalleeId::COUNT); ++i) {
    auto id = static_cast<BackendCalleeId>(i);
    if (holdsPlaceholder(id)) os << ROWS[i].text << ' ' << ROWS[i].owner << '\n';
  }
}

}  // namespace vorna
