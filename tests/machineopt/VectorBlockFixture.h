// A one-block machine function for the pack and blend tests: instructions stated with
// their parameter words, live mask and kept register, and a dump that shows all three.
#pragma once

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/OperandEditing.h"

namespace vorna::testing {

// One instruction of a fixture: its line, its first parameter words, its live mask and the
// register its destination keeps in the channels it does not write ("" none).
struct Line {
  const char* text;
  std::vector<std::uint32_t> words = {};
  std::uint32_t live = 15;
  const char* keep = "";
};

class VectorBlockTest : public OneBlockChainTest {
protected:
  HwInstruction* add(HwBlock* block, const Line& line) {
    HwInstruction* inst = build(line.text);
    appendInstruction(state_, block, inst);
    for (std::uint32_t w = 0; w < line.words.size(); ++w) paramWords(inst)[w] = line.words[w];
    inst->liveMasks[0] = line.live;
    if (*line.keep != 0) {
      HwArgument kept = build.argument(line.keep);
      setPreservedSource(state_, inst, 0, &kept);
    }
    return inst;
  }
  HwInstruction* add(const Line& line) { return add(block_, line); }
  // Each case of a table starts from a fresh state: a register's chain keeps the data
  // format it was first used with.
  void restart() {
    TearDown();
    SetUp();
  }

  // Each instruction with its parameter words, live mask and kept register.
  static std::string dump(const HwBlock* block) {
    std::string text;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      text.append(dumpInstruction(inst, true));
      if (inst->destinationCount != 0) {
        text.append(" live=").append(std::to_string(inst->liveMasks[0]));
        if (inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr)
          text.append(" keep=").append(dumpArgument(*inst->preservedSources[0]));
      }
      text.append("\n");
    }
    return text;
  }
  std::string dump() const { return dump(block_); }
};

}  // namespace vorna::testing
