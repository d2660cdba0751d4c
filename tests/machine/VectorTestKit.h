// Vector instructions for the vector tests: one-line instructions with their swizzles and
// formats, swizzles written as letters, and a printed form of the sources' words.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "machine/BackendPipeline.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/vector/VectorModel.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna::testing {

// "xyzw" is 0x688; 0 1 2 h are the constant selectors.
inline Swizzle sw(const char* letters) {
  Swizzle s = 0;
  for (std::uint32_t c = 0; c < 4 && letters[c]; ++c)
    s |= static_cast<Swizzle>(std::string("xyzw012h").find(letters[c])) << (3 * c);
  return s;
}

inline std::string swizzleText(Swizzle s) {
  std::string out;
  for (std::uint32_t c = 0; c < 4; ++c) out += "xyzw012h"[swizzleSelector(s, c)];
  return out;
}

class VectorTest : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = MachineBuilder(state_);
  }

  // The instruction of the line with source k's swizzle and format from the lists
  // (formats default to 0).
  HwInstruction* vec(const std::string& line, std::initializer_list<const char*> swizzles,
                     std::initializer_list<std::uint32_t> formats = {}) {
    HwInstruction* inst = build(line);
    std::uint32_t* p = paramWords(inst);
    std::uint32_t k = 0;
    for (const char* s : swizzles) {
      p[VP_SWIZZLE + k] = sw(s);
      p[VP_FORMAT + k] = 0;
      ++k;
    }
    k = 0;
    for (std::uint32_t f : formats) p[VP_FORMAT + k++] = f;
    return inst;
  }

  // The instruction's line, then per source "swizzle/format" with "-" for negate, "|"
  // for absolute and "^" for the upper register pair.
  std::string dump(const HwInstruction* inst) {
    std::string out = dumpInstruction(inst);
    const std::uint32_t* p = paramWords(inst);
    const std::uint32_t count = getVectorSourceCount(state_, inst);
    for (std::uint32_t k = 0; k < count; ++k) {
      out += k ? " " : " | ";
      if (p[VP_NEGATE + 2 * k]) out += "-";
      if (p[VP_ABSOLUTE + 2 * k]) out += "|";
      if ((p[VP_UPPER_PAIR] >> k) & 1) out += "^";
      out += swizzleText(p[VP_SWIZZLE + k]) + "/" + std::to_string(static_cast<std::int32_t>(p[VP_FORMAT + k]));
    }
    return out;
  }

  MachineBuilder build{nullptr};
};

// Adds " live m" with destination 0's live mask to an instruction's line.
inline void appendLiveMask0(const HwInstruction* inst, std::string& out) {
  out.append(" live ").append(std::to_string(inst->liveMasks[0]));
}

// A function "entry: exit; exit:" whose temporaries t0-t29 and first predicates have their
// information records (new ones are numbered after them), with register chains kept unless
// the fixture is made without them.
class OneBlockVectorTest : public VectorTest {
protected:
  explicit OneBlockVectorTest(int predicates = 4, bool chains = true) : predicates_(predicates), chains_(chains) {}

  void SetUp() override {
    VectorTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    for (int i = 0; i < 30; ++i) newTemporary(state_);
    for (int i = 0; i < predicates_; ++i) newPredicateRegister(state_);
    if (chains_) enableRegisterChains(state_);
    f_ = build.buildFunction("entry: exit; exit:");
  }

  // Appends the instruction to the entry block, with `preserved` as its preserved source 0.
  HwInstruction* appendToEntry(HwInstruction* inst, const char* preserved = nullptr) {
    if (preserved) {
      const HwArgument old = build.argument(preserved);
      setPreservedSource(state_, inst, 0, &old);
    }
    appendInstruction(state_, f_["entry"], inst);
    return inst;
  }

  // The entry block, a line per instruction: vector instructions (parameter class 18) with
  // their source words, then what `describe` adds, then the preserved source 0.
  std::string entryBlock(const std::function<void(const HwInstruction*, std::string&)>& describe = {}) {
    std::string out;
    for (const HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) {
      out.append(getOpcodeDescriptor(state_, i->opcode).paramClass == 18 ? dump(i) : dumpInstruction(i));
      if (describe) describe(i, out);
      if (i->preservedSources && i->preservedSources[0]) out.append(" <- ").append(dumpArgument(*i->preservedSources[0]));
      out.append("\n");
    }
    return out;
  }

  BuiltFunction f_;

private:
  int predicates_;
  bool chains_;
};

// A one-block vector fixture whose host answers the dual-issue option from `vdualOn_`.
class VdualVectorTest : public OneBlockVectorTest {
protected:
  void SetUp() override {
    OneBlockVectorTest::SetUp();
    callbacks_.isOptionEnabled = [](void* host, std::uint32_t id) -> std::uint32_t {
      return id == ENABLE_VDUAL_OPTION && *static_cast<bool*>(host) ? 1 : 0;
    };
    callbacks_.inputRegister = nullptr;
    state_->host = &vdualOn_;
    state_->hostCallbacks = &callbacks_;
  }

  BackendHostCallbacks callbacks_{};
  bool vdualOn_ = true;
};

}  // namespace vorna::testing
