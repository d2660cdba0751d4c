// A numeric model of scalar instructions and dual instructions for the pairing tests:
// every register holds a number, and a dual's units multiply (4, 5) and add (2, 3).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "machine/HardwareConstantBank.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "support/MachineDump.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna::testing {

// Values of the registers a paired instruction reads, and the value of each source.
struct DualValues {
  std::map<std::uint32_t, double> temporaries;
  double internal[2] = {1000, 2000};  // what the group's dual left in internal registers 0 and 1

  double source(BackendState* state, const HwInstruction* inst, std::uint32_t i) const {
    const HwArgument& a = inst->sources[i];
    double value = 0;
    if (a.registerType == REG_TEMPORARY) value = temporaries.at(a.registerNumber);
    else if (a.registerType == REG_IMMEDIATE) value = a.registerNumber;
    else if (a.registerType == REG_HARDWARE_CONSTANT && a.registerNumber == HARDWARE_CONSTANT_ONE) value = 1;
    else if (a.registerType == REG_BLOCK_LOCAL) value = internal[a.registerNumber];
    else ADD_FAILURE() << "unexpected operand " << dumpArgument(a);
    return isSourceNegated(state, inst, i) ? -value : value;
  }
  double operation(BackendState* state, const HwInstruction* inst) const {
    const double a = source(state, inst, 0), b = source(state, inst, 1);
    switch (inst->opcode) {
      case 6: return a + b;
      case 8: return a * b;
      case 9: return a * b + source(state, inst, 2);
      default: ADD_FAILURE() << "no operation for opcode " << inst->opcode; return 0;
    }
  }
  // Destination d of a dual: units 4 and 5 multiply, 2 and 3 add.
  double dual(BackendState* state, const HwInstruction* inst, std::uint32_t d) const {
    const std::uint32_t* w = dualWords(inst);
    auto select = [&](std::uint32_t s, auto&& unit) -> double {
      switch (s) {
        case SELECT_INTERNAL0: return internal[0];
        case SELECT_INTERNAL1: return internal[1];
        case SELECT_UNIT4: case SELECT_UNIT5: return unit(s);
        default: return source(state, inst, s - SELECT_SLOT0);
      }
    };
    auto unit = [&](std::uint32_t u, auto&& self) -> double {
      auto operand = [&](std::uint32_t s) { return select(s, [&](std::uint32_t v) { return self(v, self); }); };
      switch (u) {
        case 2: return operand(w[3]) + (w[11] ? -1 : 1) * operand(w[4]);
        case 3: return (w[12] ? -1 : 1) * operand(w[5]) + operand(w[6]);
        case 4: return operand(w[7]) * operand(w[8]);
        case 5: return operand(w[9]) * operand(w[10]);
        default: ADD_FAILURE() << "no unit " << u; return 0;
      }
    };
    if (d == DUAL_SINGLE_RESULT) return w[0] < 2 ? internal[w[0]] : unit(w[0], unit);
    return unit(w[d], unit);
  }
  // A single instruction's result into the register `d` names; `written` gathers the
  // temporaries written.
  void write(const HwArgument& d, std::map<std::uint32_t, double>& written, double v) {
    if (d.registerType == REG_BLOCK_LOCAL)
      internal[d.registerNumber] = v;
    else
      temporaries[d.registerNumber] = written[d.registerNumber] = v;
  }
  // A dual's results into its temporaries and internal registers: every result is computed
  // from the values before the dual.
  void runDual(BackendState* state, const HwInstruction* inst, std::map<std::uint32_t, double>& written) {
    const std::uint32_t* w = dualWords(inst);
    std::map<std::uint32_t, double> results;
    for (std::uint32_t d = 0; d < 3; ++d) {
      if (inst->destinations[d].registerType != REG_TEMPORARY) continue;
      if (d == DUAL_SINGLE_RESULT && w[DUAL_TWO_RESULTS] != 0) continue;
      results[inst->destinations[d].registerNumber] = dual(state, inst, d);
    }
    double next[2] = {internal[0], internal[1]};
    for (std::uint32_t k = 0; k < 2; ++k)
      if (w[DUAL_RESULT1_TO_INTERNAL0 + k] != 0) next[k] = dual(state, inst, DUAL_RESULT1 + k);
    for (auto [t, v] : results) temporaries[t] = written[t] = v;
    internal[0] = next[0];
    internal[1] = next[1];
  }
  // What a dual leaves in internal register k (its result k + 1).
  double internalResult(BackendState* state, const HwInstruction* inst, std::uint32_t k) const {
    return dual(state, inst, DUAL_RESULT1 + k);
  }
};

// Makes `dual`, a placed opcode-26 instruction, a two-result dual with parameter words 1 to
// 12 as given (words 1 and 2 name the units of its results), with its unit flags and a
// pairing record.
inline void makeTwoResultDual(BackendState* state, HwInstruction* dual, const std::uint32_t (&words)[12]) {
  for (std::uint32_t i = 0; i < 12; ++i) dualWords(dual)[1 + i] = words[i];
  dualWords(dual)[DUAL_TWO_RESULTS] = 1;
  setDualResultUnits(state, dual, words[0], words[1]);
  recomputeDualUnitFlags(state, dual);
  attachPairingInfo(state, dual);
}

}  // namespace vorna::testing
