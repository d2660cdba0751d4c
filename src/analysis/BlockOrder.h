// Orders IR values by their numeric ids, so that sets and maps of blocks walk the same way
// whatever the addresses the allocator hands out.
#pragma once

#include "ir/IrBasicBlock.h"
#include "support/Containers.h"

namespace vorna {

struct ValueIdLess {
  // Lets const pointers look entries up.
  using is_transparent = void;
  bool operator()(const IrValue* a, const IrValue* b) const { return a->getId() < b->getId(); }
};

// An ordered set of blocks, ascending by value id.
using BlockSet = Set<IrBasicBlock*, ValueIdLess>;
using BlockList = Vector<IrBasicBlock*>;

}  // namespace vorna
