// Call inlining: a copy of the callee's body in place of a CALL, with the callee's
// arguments mapped onto the call's values or onto private copies of them.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "support/IdIndex.h"

namespace vorna {

class AliasQuery;
class IrCallInstruction;
class IrValue;

// Callee values (arguments, blocks, instructions) to their caller counterparts. It lives for
// one inlining.
class InlineValueMap {
public:
  struct Entry {
    IrValue* from;
    IrValue* to;
  };

  void set(IrValue* from, IrValue* to);
  // The entry's value; internal error when the value has no entry or the entry no value.
  IrValue* lookup(const IrValue* from) const;
  bool contains(const IrValue* from) const;
  // The entries of callee blocks, ordered by the blocks' ids; a body's instructions far
  // outnumber its blocks, so they are left out of the sort.
  void collectBlocksInIdOrder(Vector<Entry>& out) const;

private:
  Vector<Entry> entries_;  // in the order first set
  IdIndex places_;         // callee value id to its entry's place

};

using CallInstructionList = Vector<IrCallInstruction*>;

// Maps each callee argument to the call's value, first copying an in argument into a new
// local variable before the call when the body might write it (a store, a pass to a nested
// call's out argument that may alias it, or any other use than a load).
void bindCallArguments(IrCallInstruction* call, InlineValueMap& map, AliasQuery& aliases);

// Replaces the call by a copy of its callee's body; the CALLs of the copy are appended to
// `newCalls` in rewiring order. Always true.
bool inlineCall(IrCallInstruction* call, AliasQuery& aliases, CallInstructionList& newCalls);

}  // namespace vorna
