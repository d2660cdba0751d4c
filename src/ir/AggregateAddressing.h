// Questions asked of address chains (root, flattened indices, leaf slots, users) and the
// leaf-by-leaf copy of an aggregate variable.
#pragma once

#include <cstdint>

#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class IrInstruction;
class IrType;
class IrValue;

using IrValueList = InlineVector<IrValue*, 8>;
using IrTypeList = InlineVector<IrType*, 8>;

// Follows operand 0 of GETELEMPTRs from the address to the variable it belongs to.
// Internal error unless the address is of pointer type.
IrValue* getPointerRoot(IrValue* address);

// The number of non-aggregate slots (pred, vector, sampler, pointer) of a type; internal
// error for void.
std::uint32_t getLeafCount(const IrType* type);

// Appends the indices that reach the address from its root in one step (a leading signed
// 0, then each GETELEMPTR's indices after its first, root side first) and returns the root.
IrValue* getAddressIndexList(IrValue* address, IrValueList& indices);
// The same indices without the leading 0, which every list shares: for comparing two
// lists without making the constant each time.
IrValue* getAddressIndicesPastFirst(IrValue* address, IrValueList& indices);

// Appends, for each index, the type reached before the index is applied to the base's type.
void collectTypePath(IrValue* base, const IrValueList& indices, IrTypeList& types);

// The root when the address designates exactly one leaf through constant indices, with the
// leaf's depth-first number (and type when asked); null for a whole aggregate or at the
// first index that is not constant (the leaf number then holds the count so far).
IrValue* resolveConstantLeafAddress(IrValue* address, std::uint32_t& leafIndex,
                                    IrType** leafType);
// The same for the address operand of a memory instruction.
IrValue* resolveConstantLeafAccess(IrInstruction* instruction, std::uint32_t& leafIndex,
                                   IrType** leafType);
bool hasConstantAddressIndices(IrInstruction* instruction);

// Appends every instruction that reads or writes through the pointer or an address derived
// from it, in use-list order; with `includeAddresses` the GETELEMPTRs too, each before the
// users it feeds.
void collectPointerUsers(IrValue* pointer, IrValueList& users, bool includeAddresses);

// Inserts before `before`, for each leaf in depth-first order, the two GETELEMPTRs, the LD
// and the ST that copy it from the source aggregate into the destination.
void copyAggregateElementwise(IrValue* destination, IrValue* source, IrInstruction* before,
                              SourceLocation location);

}  // namespace vorna
