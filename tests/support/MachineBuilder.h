// Machine instructions stated in one line each, for back-end tests:
//
//   build("6 t120.xy = t121, #5")         opcode 6, destination t120 writing x and y
//   build("(!p2) 1 r7.3:h = t120[r4.0]")  predicated on !p2, a half-format source indexed by r4.0
//   build("26 t1, _, _, _, _ = t2, t3, t4, v, v")
//
// Operands: tN temporary, pN predicate, #N immediate, rT.N register N of type T, aN+K
// element K of indexable array N, iN+K its immediate form, v immediate vector, _ writes
// nothing, - no register. Suffixes: .xyzw write mask (destinations), :h :p :w data format
// 1, 2, 3, [operand] index part. A line with more or fewer destinations than the opcode's
// usual count sets that count; sources not named keep the default operand. "(pN)" or
// "(!pN)" predicates the whole instruction, "(pN,pM,..)" per channel.
//
// Control-flow graphs, one block per clause:
//
//   buildFunction("entry: a b; a: join; b: join; join: exit; exit:")
//
// The first block named is the entry and the block named "exit" the exit (the function's
// first block). One successor makes a jump, two a uniform two-way branch, more a
// multi-way branch; a block listed with none keeps terminator kind 5. Predecessor lists
// are built afterwards unless asked otherwise.
#pragma once

#include <map>
#include <string>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"

namespace vorna::testing {

struct BuiltFunction {
  HwFunction* function = nullptr;
  std::map<std::string, HwBlock*> blocks;
  HwBlock* operator[](const std::string& name) const;
};

// Builds the predecessor lists of every block of every function and marks them built, as
// program preparation does.
void buildAllPredecessorLists(BackendState* state);

class MachineBuilder {
public:
  explicit MachineBuilder(BackendState* state) : state_(state) {}
  // A new instruction, in no block; a malformed line fails the test and returns null.
  HwInstruction* operator()(const std::string& line);
  // One operand in the same notation.
  HwArgument argument(const std::string& text);
  // A function (named `name`) in the notation above; a malformed text fails the test.
  BuiltFunction buildFunction(const std::string& text, bool buildPredecessors = true, const char* name = "f");

private:
  BackendState* state_;
};

}  // namespace vorna::testing
