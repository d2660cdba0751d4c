// Vector instructions for the vector tests: one-line instructions with their swizzles and
// formats, swizzles written as letters, and a printed form of the sources' words.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "machine/HwInstruction.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"
#include "vector/model/VectorModel.h"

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

}  // namespace vorna::testing
