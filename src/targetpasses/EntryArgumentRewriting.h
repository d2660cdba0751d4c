// Reshaping the entry function's arguments for the hardware: aggregates split into leaf
// arguments, written inputs given a local copy, arguments retyped to the format the
// hardware delivers or accepts, and outputs clamped before the exit. Each rewrite routes
// the body's accesses through a local (INSTA) and copies between it and the argument on
// entry (inputs) or on every edge into the exit block (outputs).
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class AnnotationRecord;
class IrArgument;
class IrCmovInstruction;
class IrFunction;
class IrInstruction;
class IrType;
class IrValue;
class IrVectorType;

// One integer constant (32 bits, one component) per level from the argument's pointer down
// to a leaf; the first is always 0, for the pointer level.
using ArgumentIndexPath = InlineVector<IrValue*, 8>;

// Replaces an argument whose pointee is a struct or an array by one argument per bound leaf,
// placed where it stood.
void splitAggregateArgument(IrFunction* function, IrArgument* argument);

// The recursive step of the split: `cursor` walks the aggregate's binding records and
// `path` addresses `type` inside `local`. New arguments go before `insertBefore` (at the end
// of the list when it is null).
void createLeafArguments(IrFunction* function, IrArgument* aggregate, IrType* type,
                         AnnotationRecord*& cursor, ArgumentIndexPath& path, IrInstruction* local,
                         IrArgument* insertBefore);

// Whether some store into the aggregate may reach the leaf at the path.
bool isLeafWritten(IrArgument* aggregate, const ArgumentIndexPath& path);

// Gives an input-only argument that the program writes (by a store or as an out parameter
// of a call) a local copy that every access then uses.
void copyWrittenInput(IrArgument* argument);

// Changes a scalar or vector argument to `kind` with `count` components (at least its own
// count), converting on entry or before the exit.
void retypeArgument(IrArgument* argument, IrScalarKind kind, std::uint32_t count);

// (loaded ne 0) as a bool vector of the target type, before the position.
IrCmovInstruction* convertToBool(IrVectorType* boolType, IrValue* loaded, IrInstruction* position,
                                 SourceLocation location);

// Clamps the value stored in a scalar or vector output to [low, high] on the way to the exit.
void clampOutputArgument(IrArgument* argument, double low, double high);

}  // namespace vorna
