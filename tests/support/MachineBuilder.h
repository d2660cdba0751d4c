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
#pragma once

#include <string>

#include "machine/BackendState.h"
#include "machine/HwInstruction.h"

namespace vorna::testing {

class MachineBuilder {
public:
  explicit MachineBuilder(BackendState* state) : state_(state) {}
  // A new instruction, in no block; a malformed line fails the test and returns null.
  HwInstruction* operator()(const std::string& line);
  // One operand in the same notation.
  HwArgument argument(const std::string& text);

private:
  BackendState* state_;
};

}  // namespace vorna::testing
