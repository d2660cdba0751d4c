// Shared pieces of the encoder tests: the one core's description, a recording encoder
// context with a label table, operand and record builders, and the hex form of words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "encoder/AsmInstruction.h"
#include "encoder/BranchTargets.h"
#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"
#include "encoder/InstructionEncoder.h"
#include "support/CountingAllocator.h"
#include "support/OutputStream.h"

namespace vorna::testing {

// The SGX543 core the compiler targets (default revision: no errata).
inline EncoderCore sgx543Core() {
  EncoderCore core;
  core.featureWordA = 0xB8795041u;
  core.featureWordB = 0x2C79BBFFu;
  core.errataWord = 0;
  core.secondErrataWord = 2;
  core.firstLimit = 8;
  core.secondLimit = 16;
  core.branchFieldWidth = 20;
  core.internalRegisterLimit = 3;
  core.restrictedSpecialRegisters = (std::uint64_t{1} << 19) | (std::uint64_t{1} << 34);
  return core;
}

// A core of the same family whose indexed operands carry their bank in the number field.
inline EncoderCore coreWithoutIndexBankField() {
  EncoderCore core = sgx543Core();
  core.featureWordB &= ~(1u << 7);
  return core;
}

// A core of the same family whose branch targets must be even where a format asks.
inline EncoderCore coreWithEvenBranchTargets() {
  EncoderCore core = sgx543Core();
  core.featureWordA &= ~1u;
  return core;
}

// An encoder context that records reports and labels and hands out memory from the C heap,
// counting live blocks; reallocation can be made to fail.
class RecordingEncoder {
public:
  RecordingEncoder() {
    ctx.userData = this;
    ctx.reallocate = &RecordingEncoder::reallocate;
    ctx.getLabel = [](void* self, std::uint32_t label) {
      auto& labels = static_cast<RecordingEncoder*>(self)->labels;
      auto it = labels.find(label);
      return it == labels.end() ? LABEL_NOT_PLACED : it->second;
    };
    ctx.setLabel = [](void* self, std::uint32_t label, std::uint32_t index) {
      static_cast<RecordingEncoder*>(self)->labels[label] = index;
    };
    ctx.reserved = [](void*) -> std::uint32_t { return 0; };
    ctx.reportError = [](void* self, std::uint32_t a, std::uint32_t b) {
      auto* encoder = static_cast<RecordingEncoder*>(self);
      ++encoder->reports;
      if (a != 0 || b != 0) ++encoder->badReportArguments;
    };
  }
  RecordingEncoder(const RecordingEncoder&) = delete;
  RecordingEncoder& operator=(const RecordingEncoder&) = delete;
  ~RecordingEncoder() {
    EXPECT_TRUE(liveBlocks.empty()) << "pending-branch list leaked";
    EXPECT_EQ(badReportArguments, 0);
  }

  EncoderContext ctx;
  std::map<std::uint32_t, std::uint32_t> labels;
  int reports = 0;
  int badReportArguments = 0;
  int reallocations = 0;
  // The reallocation `failAt` calls from now fails (1 = the next); 0 never.
  int failAt = 0;
  std::set<void*> liveBlocks;

private:
  static void* reallocate(void* self, void* old, std::size_t newSize, std::size_t oldSize) {
    auto* encoder = static_cast<RecordingEncoder*>(self);
    ++encoder->reallocations;
    if (old) {
      EXPECT_EQ(encoder->liveBlocks.count(old), 1u) << "unknown block";
    }
    if (newSize == 0) {
      encoder->liveBlocks.erase(old);
      std::free(old);
      return nullptr;
    }
    if (encoder->failAt > 0 && --encoder->failAt == 0) return nullptr;
    (void)oldSize;
    void* block = std::realloc(old, newSize);
    if (block) {
      encoder->liveBlocks.erase(old);
      encoder->liveBlocks.insert(block);
    }
    return block;
  }
};

inline AsmOperand operand(std::uint32_t kind, std::uint32_t number, std::uint32_t flags = 0,
                          std::uint32_t indexMode = 0) {
  AsmOperand result;
  result.kind = kind;
  result.number = number;
  result.flags = flags;
  result.indexMode = indexMode;
  return result;
}
inline AsmOperand temp(std::uint32_t n, std::uint32_t flags = 0) {
  return operand(OPERAND_TEMPORARY, n, flags);
}
inline AsmOperand constant(std::uint32_t n) { return operand(OPERAND_CONSTANT, n); }
inline AsmOperand imm(std::uint32_t n, std::uint32_t flags = 0) {
  return operand(OPERAND_IMMEDIATE, n, flags);
}
inline AsmOperand label(std::uint32_t n) { return operand(OPERAND_LABEL, n); }
inline AsmOperand swizzle(std::uint32_t n) { return operand(OPERAND_SWIZZLE, n); }

inline AsmInstruction record(std::uint32_t opcode, std::initializer_list<AsmOperand> operands,
                             std::uint32_t control = 0) {
  AsmInstruction inst;
  inst.opcode = opcode;
  inst.control = control;
  std::uint32_t i = 0;
  for (const AsmOperand& op : operands) inst.operands[i++] = op;
  return inst;
}

inline std::string printed(const AsmInstruction& inst) {
  StringOutputStream os;
  printInstruction(os, inst);
  return std::string(os.str());
}

// "0x0F600000 0x00080000": the low word, then the high word.
inline std::string hexWords(std::uint32_t low, std::uint32_t high) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X 0x%08X", low, high);
  return text;
}
inline std::string hexWords(const std::uint32_t* words) { return hexWords(words[0], words[1]); }

// Encodes `inst` alone as instruction 1 of a fresh buffer: its two words in hex, followed by
// " reported N" when the encoder reported N inputs.
inline std::string encodedWords(const EncoderCore& core, const AsmInstruction& inst) {
  RecordingEncoder encoder;
  std::uint32_t code[4] = {};
  encodeInstruction(core, inst, code, &code[2], 0, encoder.ctx);
  releasePendingBranches(encoder.ctx);
  std::string text = hexWords(&code[2]);
  if (encoder.reports != 0) text += " reported " + std::to_string(encoder.reports);
  return text;
}

// The SGX543 without its vector forms, with the given errata word.
inline EncoderCore scalarCore(std::uint32_t errata = 0) {
  EncoderCore core = sgx543Core();
  core.featureWordA &= ~(1u << 27);
  core.errataWord = errata;
  return core;
}

// A row of an encoding table: what it shows, the core, the record and its words as
// `encodedWords` prints them.
struct CoreWordCase {
  const char* what;
  EncoderCore core;
  AsmInstruction inst;
  const char* words;
};

inline void checkWordCases(const CoreWordCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_EQ(encodedWords(cases[i].core, cases[i].inst), cases[i].words) << cases[i].what;
}

}  // namespace vorna::testing
