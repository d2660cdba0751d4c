// Buffer access expansion: per-channel loads and stores with their addresses, packing of
// half and packed formats, run-time indices, and promoted ranges rewritten into moves.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BufferRange.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/MemoryAccessExpansion.h"
#include "machine/ProgramDescription.h"
#include "regalloc/VectorSourceSetters.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class MemoryAccessExpansionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    saved_ = backendCallees();
    installableBackendCallees().mapChannelMaskToHardwareOrder = &mapChannelMaskToHardwareOrder;
    installableBackendCallees().mapChannelToHardwareOrder = &mapChannelToHardwareOrder;
    description_.words[ProgramDescription::BUDGET_REGISTER_WORD] = 7;
    state_->description = &description_;
    state_->temporaryCount = 300;
    useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
    function_ = build.buildFunction("entry: exit; exit:", false, "main");
    block_ = function_["entry"];
  }
  void TearDown() override {
    installableBackendCallees() = saved_;
    BackendTest::TearDown();
  }

  // Ranges as {byteSize, useScore, promoted, staticAccess, firstTemporary}.
  struct RangeRow {
    std::uint32_t byteSize, useScore, promoted, staticAccess, firstTemporary;
  };
  void ranges(std::initializer_list<RangeRow> rows) {
    state_->bufferCount = static_cast<std::uint32_t>(rows.size());
    state_->bufferRanges = allocateBackendArray<BufferRange*>(state_, state_->bufferCount);
    std::uint32_t i = 0;
    for (const RangeRow& s : rows) {
      BufferRange* range = allocateBackendArray<BufferRange>(state_, 1);
      *range = BufferRange{0, s.byteSize, 4, s.useScore, 0, 0, 0, s.firstTemporary, s.staticAccess, s.promoted};
      state_->bufferRanges[i++] = range;
    }
  }

  HwInstruction* access(const char* line, std::uint32_t mask, std::uint32_t offset, std::uint32_t range,
                        std::uint32_t kind, std::uint32_t stride = 0) {
    HwInstruction* inst = build(line);
    std::uint32_t* p = paramWords(inst);
    p[ACCESS_CHANNEL_MASK] = mask;
    p[ACCESS_VECTOR_OFFSET] = offset;
    p[ACCESS_RANGE_INDEX] = range;
    p[ACCESS_FORMAT_KIND] = kind;
    p[ACCESS_INDEX_STRIDE] = stride;
    appendInstruction(state_, block_, inst);
    return inst;
  }

  std::string body() {
    std::string text;
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst)).append("\n");
    return text;
  }

  testing::MachineBuilder build{nullptr};
  BackendCallees saved_{};
  ProgramDescription description_{};
  testing::BuiltFunction function_;
  HwBlock* block_ = nullptr;
};

TEST_F(MemoryAccessExpansionTest, LoadsOfEveryChannelAtTheirAddresses) {
  // The base of range 3 leaves out the promoted range 1 and the unused range 2.
  ranges({{32, 1, 0, 1, 0}, {16, 1, 1, 1, 0}, {64, 0, 0, 1, 0}, {64, 1, 0, 1, 0}});
  access("142 t5 = #0", 0b1010, 1, 3, 0);
  expandMemoryAccesses(state_, block_, nullptr);
  // base 32: y at 32 + 4 * (1 + 4 * 1) = 52, w 8 further.
  EXPECT_EQ(body(), "44 t5 = r3.7, #52, #0, r10.0\n44 t5 = r3.7, #60, #0, r10.0\n");
  EXPECT_NE(state_->flags3 & 0x4, 0u);
}

TEST_F(MemoryAccessExpansionTest, HalfFormatStoresPackTheUpperChannels) {
  ranges({{16, 1, 0, 1, 0}});
  state_->scratchMemorySize = 3;
  access("146 _ = #0, t20, t21", 0b1001, 0, 0, 1);
  expandMemoryAccesses(state_, block_, nullptr);
  // x stores t20 itself; w packs t21 into the upper half of a staging temporary first.
  EXPECT_EQ(body(),
            "41 - = r3.7, #196608, t20\n"
            "82 t300:h.xy = t21, #0\n"
            "41 - = r3.7, #196614, t300:h\n");
  EXPECT_EQ(getPairedOperandWord(state_, block_->firstInstruction->blockNext, 0), 2u);
}

TEST_F(MemoryAccessExpansionTest, PackedLoadsUnpackEachChannel) {
  ranges({{16, 1, 0, 1, 0}});
  access("142 t5:p = #0", 0b0011, 0, 0, 2);
  expandMemoryAccesses(state_, block_, nullptr);
  // The test core keeps the native channel order: x is loaded into t5 itself, y into a
  // staging temporary, and each is unpacked into its channel of t5.
  std::string text = body();
  EXPECT_EQ(text,
            "40 t5:p = r3.7, #0, #0, r10.0\n"
            "74 t5:p.x = t5:p, #0\n"
            "40 t300:p = r3.7, #2, #0, r10.0\n"
            "74 t5:p.y = t300:p, #0\n");
  EXPECT_NE(block_->firstInstruction->blockNext->preservedSources[0], nullptr);
}

TEST_F(MemoryAccessExpansionTest, RunTimeIndicesAndTheInstanceBase) {
  ranges({{16, 1, 0, 0, 0}});
  access("142 t5 = t9", 0b0011, 0, 0, 0, 3);
  state_->optionBits = 1u << 4;
  expandMemoryAccesses(state_, block_, nullptr);
  // The address (the area size in its upper half) is the whole addend of the index
  // computation, too wide for an immediate field: it comes from a loaded constant.
  EXPECT_EQ(body(),
            "98 t67 = r5.40, #2\n"
            "103 t67 = r5.25, t67\n"
            "98 t67 = t67, #16\n"
            "51 t67 = t67, #1, r3.7\n"
            "4 t301 = #65536\n"
            "52 t300, _ = t9, #12, t301, v\n"
            "42 t5 = t67, t300, #0, r10.0\n"
            "4 t303 = #65540\n"
            "52 t302, _ = t9, #12, t303, v\n"
            "42 t5 = t67, t302, #0, r10.0\n");
}

TEST_F(MemoryAccessExpansionTest, PromotedRangesBecomeMoves) {
  ranges({{16, 1, 1, 1, 200}});
  access("142 t5 = #0", 0b0011, 1, 0, 0);
  access("146 _ = #0, t30, t31, t32, t33", 0b1100, 0, 0, 0);
  expandMemoryAccesses(state_, block_, nullptr);
  EXPECT_EQ(block_->instructionCount, 2u);  // left for the promoted rewrite
  rewritePromotedMemoryAccesses(state_, block_, nullptr);
  EXPECT_EQ(body(),
            "1 t5 = t204\n"
            "1 t6 = t205\n"
            "1 t202 = t32\n"
            "1 t203 = t33\n");
}

TEST_F(MemoryAccessExpansionTest, MalformedAccesses) {
  ranges({{16, 1, 0, 1, 0}});
  struct Case {
    const char* line;
    std::uint32_t mask, range, kind;
  };
  const Case cases[] = {{"142 t5 = #0", 0, 0, 0},         // no channel
                        {"142 t5 = #0", 1, 1, 0},         // no such range
                        {"142 t5 = #0", 1, 0, 5},         // format 5 needs option bit 23
                        {"149 _ = #0, t20", 0b0100, 0, 0}};  // no data for channel z
  for (const Case& c : cases) {
    HwInstruction* inst = access(c.line, c.mask, 0, c.range, c.kind);
    SCOPED_TRACE(c.line);
    EXPECT_BACKEND_INTERNAL_ERROR(expandMemoryAccess(state_, block_, inst));
    removeInstruction(state_, block_, inst);
    freeInstruction(state_, inst);
  }
  EXPECT_EQ(expandMemoryAccess(state_, block_, build("1 t1 = t2")), 0u);
}

}  // namespace
}  // namespace vorna
