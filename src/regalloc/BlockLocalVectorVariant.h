// What the block-local register allocation needs to know about the vector core: how its
// transfer markers become vector moves, which arguments are block-local, and whether the
// formats an instruction's slots read go together.
#pragma once

#include <cstdint>

#include "machineopt/simplify/OptimiserHelpers.h"
#include "regalloc/BlockLocalCandidates.h"

namespace vorna {

struct HwArgument;

extern const BlockLocalVariant VECTOR_BLOCK_LOCAL_VARIANT;

// A store marker back to a program-wide register: a 16-bit value moves whole, a 32-bit one
// one register pair per vector move.
void lowerVectorStoreMarker(BackendState* state, HwInstruction* marker);
// A load marker from a program-wide register: one vector move of the live channels.
void lowerVectorLoadMarker(BackendState* state, HwInstruction* marker);

// The argument is a temporary whose candidate is in a block list. With `registerOut` the
// candidate must hold a register, which is given.
bool isBlockLocalArgument(BackendState* state, const BlockLocalAllocationContext* context,
                          const HwArgument* argument, std::uint32_t* registerOut);
// Source slot `slot` agrees with the formats seen so far (`*common`, -1 before the first):
// a masked slot reads `format`, a block-local argument fits any, another argument brings
// its own. A 16-bit slot fits beside packed ones.
bool haveCompatibleSourceFormats(BackendState* state, const BlockLocalAllocationContext* context,
                                 const HwInstruction* inst, std::uint32_t slotMask, std::uint32_t format,
                                 std::uint32_t slot, std::int32_t* common);
// Slot 0 and the slot read beside it (11 for the biased and replacing samples, 12 for
// other instructions that read a second one) agree in format.
bool checkInstructionFormats(BackendState* state, const BlockLocalAllocationContext* context,
                             const HwInstruction* inst, std::uint32_t slotMask, std::uint32_t format);

// Whether an instruction of the grouped core forms (descriptor flag 6) can take the value
// in the masked slots: the formats must agree, and a paired read in mode 3 whose other
// half is loaded reads that load in place (commit mode).
bool checkFormattedInstruction(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                               HwInstruction* inst, std::uint32_t sourceMask, bool checkOnly);
// Whether vector instruction `inst` can read (source slots of `sourceMask`) or write
// (`destination`, -1 none) a value in a block-local register: its other sources made
// encodable beside block-local operands, an encodable form must exist. Commit mode
// rewrites the instruction into that form; a source that the form reads packed gets a
// copy through its swizzle from what its load marker loads. `alternativeForms` lets the
// form change an add or a three-channel dot product into its narrow opcode.
bool checkVectorOperands(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                         std::uint32_t* reservation, HwInstruction* inst, bool alternativeForms,
                         std::int32_t destination, std::uint32_t sourceMask, bool checkOnly);
// Callback C of the vector core: splits the instruction into two halves, each reading
// the loads of the masked sources in place, that a 32-bit source read from both of its
// register pairs divides between them: one half reads the lower pair, the other the
// upper one (through its upper-pair flag on the first attempt, through the plain swizzle
// on the retry, where the destination counts as an ordinary register).
bool tryVectorMarkerPairing(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                            HwInstruction* inst, std::uint32_t sourceMask, bool firstAttempt);
// The lowest block-local register that no candidate other than `value` holds at the
// instruction: each register's list is walked in order, a candidate defined after the
// instruction ending the walk (`next`, the place of a candidate given the register there),
// one read after it making the register busy. `reg` is -1 when every register is busy;
// `known` is false when a list names an instruction outside the block (check mode only,
// commit mode stops with an internal error).
struct FreeBlockLocalRegister {
  std::int32_t reg;
  BlockLocalCandidate* next;
  bool known;
};
FreeBlockLocalRegister findFreeBlockLocalRegister(BackendState* state, const BlockLocalAllocationContext* context,
                                                  const BlockLocalCandidate* value, const HwInstruction* inst,
                                                  bool checkOnly);
// Callback A of the vector core: store markers and the grouped core forms take block-local
// operands; vector instructions are not yet weighed and keep their markers.
bool checkVectorInstructionOperands(BackendState* state, BlockLocalAllocationContext* context,
                                    BlockLocalBlockLists* lists, std::uint32_t* reservation, HwInstruction* inst,
                                    std::uint32_t sourceMask, bool checkOnly);
// Callback B of the vector core: a load marker, a grouped core form or a vector
// definition can define the value; a vector definition is written apart by register
// pairs by the later halving; other definitions keep their markers.
bool fitVectorCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                        std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                        std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups);
// Destination `destination` holds a 32-bit value live in z or w: written to an ordinary
// register, it takes one instruction per register pair.
bool writesBothRegisterPairs(const HwInstruction* definition, std::uint32_t destination);
// Whether vector definition `definition` can write destination `destination`, a value
// kept in an ordinary register over the range, with the slots of `sourceMask` reading the
// value it keeps. A 16-bit value, or a 32-bit one live in x and y alone, is written by one
// instruction in an encodable form (commit mode: rewritten into it, a 32-bit one writing
// x and y only); a 32-bit value live in z or w is written by one instruction per register
// pair (commit mode: the halves take the definition's place), and one that writes both
// pairs counts in `bothGroups` (may be null).
bool fitVectorDefinition(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                         std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                         std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups);

// The instruction, given a result in a block-local register, would read a 32-bit source
// whole from an ordinary register: its result is then not halved by register pairs, and a
// slot that reaches one register pair cannot take the source past channel y. Sources held
// in block-local registers, assigned or still pending, and immediates are read in place.
// Whether a vector instruction reading the value would be left without block-local
// registers for the sources that only those can hold, were the value to take one.
bool crowdsRequiredSources(BackendState* state, const BlockLocalAllocationContext* context,
                           const RegisterChain* chain);
bool readsOrdinarySourceWhole(BackendState* state, const BlockLocalAllocationContext* context,
                              const HwInstruction* inst);

// A load marker (258) whose value nobody reads any more goes, with its candidate and the
// register it held.
void removeUnusedLoadMarker(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                            HwInstruction* marker);
// The masked sources, each fed by a load marker, read what the marker loads: a load's
// register (the load goes once unread) or an operand load's copied operands.
void bypassLoadMarkers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                       HwInstruction* inst, std::uint32_t sourceMask);

// What a folded vector move hands the readers of its result: the swizzle through which
// the result reads its source, and the source's data format.
struct SwizzledValue {
  std::uint32_t swizzle;
  std::uint32_t format;
  // The allocation's context, for the formats of block-local operands (may be null).
  const BlockLocalAllocationContext* context = nullptr;
  // The forwarded value stands in a block-local register.
  bool blockLocal = false;
};
// The base swizzle (parameter word 1) through which a sample reads the forwarded value as
// its coordinates: 0 when the composed swizzle reads the value's channels in order, 1 when
// it reads z and w of a 32-bit value outside block-local registers as the first two, -1
// when neither.
std::int32_t getSampleCoordinateBase(const HwInstruction* sample, const SwizzledValue* forwarded);
// Forwarding callback (`ValueUseCallback`, context a SwizzledValue): a sample that reads
// the value as its coordinates alone, in a format its other slot agrees with, reads the
// move's source when the swizzles compose into its base swizzle; a vector instruction
// that reads the result only through head arguments of its format, without reading a
// source's upper register pair, reads the move's source instead through the swizzles
// composed, when its opcode can encode them; anything else keeps the move.
std::uint32_t rewriteSwizzledUse(BackendState* state, HwBlock* block, HwInstruction* user, const UseSet* uses,
                                 const HwArgument* value, const HwArgument* reg, void* context, std::uint32_t check);

}  // namespace vorna
