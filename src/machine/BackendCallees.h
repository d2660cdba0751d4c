// The registry of the operations of higher layers that the machine core calls: one slot
// per row of BackendCallees.def, a fail-loud placeholder until the owning layer installs
// its operation.
#pragma once

#include <cstdint>

namespace vorna {

class OutputStream;
struct BackendState;
struct ChainEntry;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct HwInterfaceSlot;
struct ImplicitRegisterGroup;
struct TemporaryMap;

// The call shapes of the rows.
using ProgramStep = std::uint32_t (*)(BackendState* state);
using ProgramModeStep = std::uint32_t (*)(BackendState* state, std::uint32_t mode);
// A channel or channel mask in another order.
using ChannelQuery = ProgramModeStep;
using BlockStep = void (*)(BackendState* state, HwBlock* block, void* context);
// Non-zero when the block changed; the flag asks for copy propagation.
using BlockQuery = std::uint32_t (*)(BackendState* state, HwBlock* block, std::uint32_t* flag);
using GroupStep = std::uint32_t (*)(BackendState* state, ImplicitRegisterGroup* group);
using GroupQuery = GroupStep;
// The definition entry of a register's chain, or null.
using ChainQuery = ChainEntry* (*)(BackendState* state, std::uint32_t registerType, std::uint32_t number);
// Adds the entries of a grouped interface slot to `target` (when given) from `count`; the
// new count.
using SlotExpansion = std::uint32_t (*)(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* slot,
                                        HwInterfaceSlot* target, std::uint32_t count, std::uint32_t keepMask);
// Fills a call's arguments at and below `position` for old argument `oldIndex`; the new
// current position.
using ArgumentExpansion = std::int32_t (*)(BackendState* state, TemporaryMap* map, std::uint32_t isDestination,
                                           HwInstruction* call, std::int32_t position, const HwInterfaceSlot* slot,
                                           std::uint32_t oldIndex, std::uint32_t keepMask);

// The latest earlier instruction of the block that writes channels of `mask` of the
// operand, or null.
using WriterQuery = HwInstruction* (*)(BackendState* state, HwInstruction* inst, const HwArgument* operand,
                                       std::uint32_t mask);
// The channels of destination d that its preserved source passes through.
using DestinationChannels = std::uint32_t (*)(BackendState* state, const HwInstruction* inst, std::uint32_t d);
// The instruction defining a temporary operand (and its destination index), or null.
using DefinitionQuery = HwInstruction* (*)(BackendState* state, const HwArgument* operand,
                                           std::uint32_t* destinationIndex);

enum class BackendCalleeId : std::uint32_t {
#define BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) NAME,
#define BUILT_BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) NAME,
#include "machine/BackendCallees.def"
  COUNT
};

struct BackendCallees {
#define BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) SHAPE NAME;
#define BUILT_BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) SHAPE NAME;
#include "machine/BackendCallees.def"
};

// The table the machine core calls through. Until a layer installs an operation its slot
// holds the row's placeholder.
const BackendCallees& backendCallees();
// Installs operations; a layer calls it once, at start-up, for the rows it builds.
BackendCallees& installableBackendCallees();

const char* getBackendCalleeName(BackendCalleeId id);
const char* getBackendCalleeOwner(BackendCalleeId id);
// 1 for a row whose operation is built (its layer installs it).
std::uint32_t isBackendCalleeBuilt(BackendCalleeId id);
// 1 while the row's slot holds its placeholder.
std::uint32_t isBackendCalleePlaceholder(BackendCalleeId id);
// One line per row still served by its placeholder: "description OWNER".
void printBackendCalleePlaceholders(OutputStream& os);

}  // namespace vorna
