// Materialising moves: computed once in the secondary update program, constant channels
// folded into the definition of the copied value, identity copies handed on.
#include <gtest/gtest.h>

#include "machine/AllocatorServices.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/VectorTestKit.h"
#include "vector/legalise/SourceMaterialisation.h"

namespace vorna {
namespace {

using testing::sw;

struct Secondary {
  std::uint32_t room = 1;
  std::uint32_t roomAsked = 0;
  std::uint32_t bindings = 0;
  std::uint32_t bindingSize = 0;
  std::uint32_t liveOut[32] = {};  // the bindings' record of delivered channels
} g_secondary;

std::uint32_t room(BackendState*, std::uint32_t, std::uint32_t count, std::uint32_t dryRun) {
  g_secondary.roomAsked = count;
  return g_secondary.room && (dryRun || count);
}
void bind(BackendState*, std::int32_t, std::uint32_t, std::uint32_t size, std::uint32_t, std::uint32_t) {
  ++g_secondary.bindings;
  g_secondary.bindingSize = size;
}
void setLiveOut(BackendState*, std::uint32_t type, std::uint32_t number, std::uint32_t mask) {
  if (type == REG_TEMPORARY && number < 32) g_secondary.liveOut[number] = mask;
}
const AllocatorServices SERVICES = [] {
  AllocatorServices services{nullptr, nullptr, bind, nullptr, nullptr, room, nullptr, nullptr, nullptr};
  services.setUpdateProgramLiveOut = setLiveOut;
  return services;
}();

class SourceMaterialisationTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    g_secondary = Secondary();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    for (int i = 0; i < 30; ++i) newTemporary(state_);
    enableRegisterChains(state_);
    state_->allocatorServices = &SERVICES;
    state_->optionBits |= 0x100;
    main_ = build.buildFunction("entry: exit; exit:", true, "main");
    secondary_ = build.buildFunction("entry: exit; exit:", true, "SECONDARY UPDATE");
    state_->mainFunction = main_.function;
    state_->secondaryUpdateFunction = secondary_.function;
    // Like the update program the back end sets up, the exit has no live-out set yet.
    EXPECT_EQ(secondary_.function->exitBlock->registers, nullptr);
  }
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles,
                     std::initializer_list<std::uint32_t> formats = {}) {
    HwInstruction* inst = vec(line, swizzles, formats);
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) inst->liveMasks[d] = inst->writeMasks[d];
    appendInstruction(state_, main_["entry"], inst);
    return inst;
  }
  std::string mainText() { return text(main_["entry"]); }
  std::string secondaryText() { return text(secondary_.function->exitBlock); }
  std::string text(const HwBlock* block) {
    std::string out;
    for (const HwInstruction* i = block->firstInstruction; i; i = i->blockNext) out.append(dump(i)).append("\n");
    return out;
  }
  testing::BuiltFunction main_;
  testing::BuiltFunction secondary_;
};

TEST_F(SourceMaterialisationTest, ProgramConstantsAreComputedOnceInTheSecondaryProgram) {
  HwInstruction* first = add("157 t6 = t2, v, v, v, v, v, #1, #2, #3, #4", {"xyzw", "xyzw"});
  HwInstruction* second = add("157 t7.xy = t3, v, v, v, v, v, #1, #2, #3, #4", {"xyzw", "xyzw"});
  for (HwInstruction* inst : {first, second}) paramWords(inst)[VP_NEGATE + 2] = 1;
  MaterialisationContext context;
  materialiseVectorSource(state_, &context, first, 1, sw("xyzw"), SWIZZLE_XYZW, true, true);
  materialiseVectorSource(state_, &context, second, 1, sw("xyzw"), SWIZZLE_XYZW, true, true);
  EXPECT_EQ(g_secondary.bindings, 1u);
  EXPECT_EQ(g_secondary.bindingSize, 4u);
  EXPECT_EQ(secondaryText(),
            "153 t30 = v, #1, #2, #3, #4, v, #1065353216, #1065353216, #1065353216, #1065353216 | -xyzw/0 xyzw/0\n");
  EXPECT_EQ(mainText(),
            "157 t6 = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n"
            "157 t7.xy = t3, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n");
  EXPECT_EQ(getRegisterChannels(state_, secondary_.function->exitBlock->registers, REG_TEMPORARY, 30, 0), 15u);
  // The binding's pruning reads its own record: without the channels there it would drop
  // the binding, and the main program would read a register the update program never keeps.
  EXPECT_EQ(g_secondary.liveOut[30], 15u);
  finishMaterialisingMoves(state_, &context);
}

TEST_F(SourceMaterialisationTest, WithoutRoomTheMoveStaysNextToItsUser) {
  g_secondary.room = 0;
  HwInstruction* half = add("157 t6:h = t2:h, v, v, v, v, v, #1:h, #2:h, v, v", {"xyzw", "xyzw"}, {1, 1});
  paramWords(half)[VP_NEGATE + 2] = 1;
  MaterialisationContext context;
  materialiseVectorSource(state_, &context, half, 1, sw("xyzw"), SWIZZLE_XYZW, true, true);
  EXPECT_EQ(g_secondary.roomAsked, 2u);
  EXPECT_EQ(g_secondary.bindings, 0u);
  EXPECT_EQ(secondaryText(), "");
  EXPECT_NE(mainText().find("153 t30:h = v, #1:h, #2:h"), std::string::npos) << mainText();
  finishMaterialisingMoves(state_, &context);
}

TEST_F(SourceMaterialisationTest, ConstantChannelsFoldIntoTheDefinition) {
  // The move copies t9 and adds 1.0 in w: the definition writes w itself, reading its
  // constant operand from the secondary program where a plain move cannot select 1.0, and
  // the copy gives way to t9.
  add("171 t9.xyz = v, #1, #2, #3, #4", {"xyzw"});
  HwInstruction* copy = add("171 t10 = t9, v, v, v, v", {"xyz1"});
  add("153 t11 = t10, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  // Without a constant operand the copy keeps the constant in its multiplying form.
  add("171 t16.xyz = t5, v, v, v, v", {"xyzw"});
  HwInstruction* kept = add("171 t17 = t16, v, v, v, v", {"xyz1"});
  // An addition takes 1.0 in its second source; a negated product is left alone.
  add("155 t12.xy = t3, v, v, v, v, t4, v, v, v, v", {"xyzw", "xyzw"});
  HwInstruction* sum = add("171 t13.xyw = t12, v, v, v, v", {"xyz1"});
  HwInstruction* product = add("153 t14.xy = t3, v, v, v, v, t4, v, v, v, v", {"xyzw", "xyzw"});
  paramWords(product)[VP_NEGATE] = 1;
  HwInstruction* scaled = add("171 t15.xyz = t14, v, v, v, v", {"xy0w"});
  MaterialisationContext context;
  MaterialisationKey key;
  for (HwInstruction* move : {copy, sum, scaled, kept}) {
    buildMaterialisationKey(state_, move, 0, false, &key);
    context.local[key].push_back(move);
  }
  finishMaterialisingMoves(state_, &context);
  EXPECT_EQ(mainText(),
            "171 t9 = t30, v, v, v, v | xyzw/0\n"
            "153 t11 = t9, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0\n"
            "171 t16.xyz = t5, v, v, v, v | xyzw/0\n"
            "153 t17 = t16, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | xyz1/0 xyzw/0\n"
            "155 t12.xyw = t3, v, v, v, v, t4, v, v, v, v | xyz0/0 xyz1/0\n"
            "153 t14.xy = t3, v, v, v, v, t4, v, v, v, v | -xyzw/0 xyzw/0\n"
            "153 t15.xyz = t14, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | xy0w/0 xyzw/0\n");
  EXPECT_EQ(secondaryText(),
            "153 t30 = v, #1, #2, #3, #4, v, #1065353216, #1065353216, #1065353216, #1065353216 | xyz1/0 xyzw/0\n");
  EXPECT_EQ(g_secondary.bindings, 1u);
}

TEST_F(SourceMaterialisationTest, VectorMovesLeftAsIdentityCopiesAreQueued) {
  HwInstruction* move = add("171 t6.xy = t2, v, v, v, v", {"yxzw"});
  paramWords(move)[VP_NEGATE] = 1;
  g_secondary.room = 0;
  MaterialisationContext context;
  materialiseVectorSource(state_, &context, move, 0, sw("yxzw"), SWIZZLE_XYZW, true, true);
  EXPECT_NE(move->flags & 0x4000, 0u);
  finishMaterialisingMoves(state_, &context);
  EXPECT_EQ(move->flags & 0x4000, 0u);
}

}  // namespace
}  // namespace vorna
