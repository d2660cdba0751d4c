// Constant-buffer load promotion: groups served from secondary registers, the greedy
// choice under a register limit, and the lowering of the rest to memory loads.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/ProgramDescription.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/ConstantLoadPromotion.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpBlock;

class ConstantLoadPromotionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->description = &description_;
    state_->temporaryInfo = createRegisterInfoMap(state_);
    description_.binding(0).sizeInWords = 64;
    description_.words[ProgramDescription::MEMORY_BASE_REGISTER_WORD] = 100;
    limit(127);
    function_ = testing::MachineBuilder(state_).buildFunction("exit:");
  }
  void limit(std::uint32_t registers) {
    SecondaryLayout layout{};
    layout.registerCount = registers;
    createSecondaryUpdateProgramFrom(state_, layout);
  }
  HwBlock* block() { return function_["exit"]; }
  // A scalar load of one word of buffer 0 into a new temporary with the given write mask.
  HwInstruction* load(std::uint32_t element, std::uint32_t component, std::uint32_t mask = 1,
                      std::uint32_t isVector = 0, std::uint32_t destinationFormat = 0) {
    HwArgument destination;
    emitConstantBufferLoad(state_, block(), nullptr, {element, 0, 0, 0, 0}, component, &destination, nullptr,
                           destinationFormat, isVector, 0, 0);
    HwInstruction* inst = block()->lastInstruction;
    inst->writeMasks[0] = mask;
    return inst;
  }
  // An instruction after the loads; vector readers read every source with the identity
  // swizzle in 32-bit channels.
  HwInstruction* place(const char* line, bool vector = false) {
    HwInstruction* inst = testing::MachineBuilder(state_)(line);
    if (vector)
      for (std::uint32_t s = 0; s < 4; ++s) {
        paramWords(inst)[s] = 0x688;
        paramWords(inst)[12 + s] = 0;
      }
    appendInstruction(state_, block(), inst);
    return inst;
  }
  std::string channels() {
    std::string out;
    for (ConstantChannel* c = getSecondaryRegisterFile(state_)->channelHead; c; c = c->next)
      out += std::to_string(c->element) + "/" + std::to_string(c->format) + " ";
    return out;
  }

  ProgramDescription description_{};
  testing::BuiltFunction function_;
};

TEST_F(ConstantLoadPromotionTest, LoadsOfOneWordShareOneSecondaryRegister) {
  load(1, 0, 1);
  load(1, 0, 2);
  promoteConstantLoads(state_);
  EXPECT_EQ(state_->opcodeLists[31].head, nullptr);
  EXPECT_NE(state_->flags & STATE_CONSTANT_RANGES_BUILT, 0u);
  // One binding of one register; both loads read its temporary.
  EXPECT_EQ(state_->secondaryRegistersUsed, 1u);
  EXPECT_EQ(channels(), "4/0 ");
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  1 t0.x = t2\n  1 t1.y = t2\n");
}

// A fixed-point load served from secondary registers: x, y and z come from the word at the
// element and w from the word three elements on, each bound to a register of its own, and
// the combine reads both. Without w only the first word is bound.
TEST_F(ConstantLoadPromotionTest, APackedLoadReadsEachWordFromItsOwnRegister) {
  load(1, 0, 0xF, 0, FORMAT_PACKED);
  load(2, 0, 0x7, 0, FORMAT_PACKED);
  promoteConstantLoads(state_);
  EXPECT_EQ(state_->secondaryRegistersUsed, 3u);
  EXPECT_EQ(channels(), "4/2 7/2 8/2 ");
  EXPECT_EQ(dumpBlock(block()),
            "b1 entry exit exit\n"
            "  1 t4:p = t2:p\n  1 t5:p = t3:p\n  223 t0:p = t4:p, t5:p\n"
            "  1 t7:p = t6:p\n  223 t1:p.xyz = t7:p, v:p\n");
}

// In a buffer the driver fills, a packed value's w is the word after its x, y and z: the
// combine reads it from the next register of the buffer, not from the first one again.
// Without w only the first word is read.
TEST_F(ConstantLoadPromotionTest, APackedLoadOfADriverFilledBufferReadsTwoRegisters) {
  description_.binding(0).storageClass = DescriptionBinding::STORAGE_REGISTERS;
  description_.binding(0).firstRegister = 10;
  state_->optionBits |= 1u << 18;
  HwArgument destination;
  emitConstantBufferLoad(state_, block(), nullptr, {8, 0, 0, 0, 0}, 0, &destination, nullptr, FORMAT_PACKED, 0, 0,
                         0);
  block()->lastInstruction->writeMasks[0] = 0xF;
  emitConstantBufferLoad(state_, block(), nullptr, {16, 0, 0, 0, 0}, 0, &destination, nullptr, FORMAT_PACKED, 0, 0,
                         0);
  block()->lastInstruction->writeMasks[0] = 0x7;
  promoteConstantLoads(state_);
  std::string registers;
  for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next)
    registers.append(std::to_string(b->array->backing.registerNumber)).append(" ");
  EXPECT_EQ(registers, "12 13 14 ");
  EXPECT_EQ(dumpBlock(block()),
            "b1 entry exit exit\n"
            "  1 t4:p = t2:p\n  1 t5:p = t3:p\n  223 t0:p = t4:p, t5:p\n"
            "  1 t7:p = t6:p\n  223 t1:p.xyz = t7:p, v:p\n");
}

TEST_F(ConstantLoadPromotionTest, WithoutRoomLoadsBecomeMemoryLoadsOrImmediates) {
  const std::uint32_t bits[] = {1u << 8};
  const std::uint32_t words[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0x3F800000};
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state_);
  limit(0);
  file->knownWordCount = 32;
  file->knownBits = bits;
  file->knownWords = words;
  load(2, 0);  // known: 1.0
  load(3, 1);  // unknown: a memory load at the word's place in the fill list
  promoteConstantLoads(state_);
  EXPECT_EQ(state_->opcodeLists[31].head, nullptr);
  const std::string text = dumpBlock(block());
  EXPECT_NE(text.find("1 t0.x = #1065353216"), std::string::npos) << text;
  EXPECT_NE(text.find("33 t1.x = r3.100, #0, #0, #0, #1024"), std::string::npos) << text;
  // The fill list names word 13 (element 3, component 1) at position 0.
  EXPECT_EQ(state_->bindings[0].word0, 1u);
}

TEST_F(ConstantLoadPromotionTest, AVectorLoadReadsOnlyTheWrittenChannels) {
  limit(0);
  load(0, 0, 0x5, 1);  // x and z of a format-0 vector
  promoteConstantLoads(state_);
  const std::string text = dumpBlock(block());
  // Two memory loads feed sources 1 and 3 of the vector move; 2 and 4 stay empty.
  EXPECT_EQ(text.find("33 ", text.find("33 ") + 1) != std::string::npos, true) << text;
  EXPECT_EQ(text.find("33 ", text.find("33 ", text.find("33 ") + 1) + 1), std::string::npos) << text;
  HwInstruction* move = block()->lastInstruction;
  ASSERT_EQ(move->opcode, 171u);
  EXPECT_EQ(move->sources[0].registerType, REG_IMMEDIATE_VECTOR);
  EXPECT_EQ(move->sources[1].registerType, REG_TEMPORARY);
  EXPECT_EQ(move->sources[2].registerType, REG_IMMEDIATE_VECTOR);
  EXPECT_EQ(move->sources[3].registerType, REG_TEMPORARY);
  EXPECT_EQ(move->sources[4].registerType, REG_IMMEDIATE_VECTOR);
  EXPECT_EQ(move->writeMasks[0], 0x5u);
}

TEST_F(ConstantLoadPromotionTest, TheGreedyChoiceTakesTheGreatestBenefitThatFits) {
  limit(1);
  load(5, 0, 1);  // benefit 5
  load(6, 0, 1);  // benefit 10 with the next
  load(6, 0, 1);
  promoteConstantLoads(state_);
  EXPECT_EQ(channels(), "24/0 ");
  EXPECT_EQ(state_->opcodeLists[33].head != nullptr, true);  // word 20 went to memory
  EXPECT_EQ(getSecondaryRegisterFile(state_)->limit, 1u);
}

TEST_F(ConstantLoadPromotionTest, BaseRegistersUnderOptionBit14) {
  // Each buffer with loads keeps one register back for its base address; one that is
  // not used returns to the limit.
  limit(1);
  state_->optionBits |= 1u << 14;
  description_.binding(3).sizeInWords = 8;
  HwArgument destination;
  emitConstantBufferLoad(state_, block(), nullptr, {0, 0, 0, 3, 0}, 2, &destination, nullptr, 0, 0, 0, 0);
  promoteConstantLoads(state_);
  // The only register went to the base address, so the load reads memory through it.
  EXPECT_EQ(state_->bindings[3].registerArgument.registerType, REG_TEMPORARY);
  EXPECT_EQ(state_->bindings[3].registerArgument.registerNumber, 1u);
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  33 t0 = t1, #0, #0, #0, #128\n");
  EXPECT_EQ(channels(), "-1/7 ");
  EXPECT_EQ(getSecondaryRegisterFile(state_)->limit, 1u);
}

TEST_F(ConstantLoadPromotionTest, ARangeThatDoesNotFitLeavesRoomForAGroup) {
  IndexRange extent[] = {{0, 4}};
  description_.indexRanges[0] = {extent, 1, 1};
  description_.binding(0).indexRangeCount = 1;
  state_->optionBits |= 1u << 3;
  limit(1);
  HwArgument destination;
  emitConstantBufferLoad(state_, block(), nullptr, {1, 0, 1, 0, 0}, 0, &destination, nullptr, 0, 0, 0, 0);
  load(2, 0, 1);
  promoteConstantLoads(state_);
  // The array needs sixteen registers; the plain load takes the one register there is.
  EXPECT_EQ(channels(), "8/0 ");
  // The indexed load reads memory; its word sits in the array's extent, which joined the
  // fill list whole.
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  33 t0 = r3.100, #16, t54, #16, #1024\n  1 t1.x = t2\n");
  EXPECT_EQ(state_->bindings[0].word0, 16u);
  EXPECT_EQ(state_->rangeCandidates.count, 0u);
}

TEST_F(ConstantLoadPromotionTest, DriverFilledBuffersAreReadInPlace) {
  description_.binding(0).storageClass = DescriptionBinding::STORAGE_REGISTERS;
  description_.binding(0).firstRegister = 10;
  description_.binding(0).sizeInWords = 2;
  load(1, 0, 1);  // address 4
  load(1, 0, 2);
  load(0, 0, 1);  // address 0
  promoteConstantLoads(state_);
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  1 t0.x = t4\n  1 t1.y = t4\n  1 t2.x = t3\n");
  ConstantBinding* first = getSecondaryRegisterFile(state_)->bindingHead;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, static_cast<std::uint32_t>(BINDING_RANGE_MEMBER));
  // Address 0 comes first in the buffer's list: its register is the record's first.
  EXPECT_EQ(first->array->backing.registerNumber, 10u);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->array->backing.registerNumber, 11u);
  EXPECT_EQ(first->next->array->elementMasks[0], 3u);
  EXPECT_EQ(state_->secondaryRegistersUsed, 0u);
  // An offset past the record is refused.
  load(2, 0, 1);
  EXPECT_BACKEND_INTERNAL_ERROR(promoteConstantLoads(state_));
}

// The code generator lists a buffer's loads in parameter order, so loads of one word need not
// follow each other: each word still gets one binding, else two temporaries of the update
// program would name one register.
TEST_F(ConstantLoadPromotionTest, DriverFilledWordsReadOutOfAddressOrderShareOneBinding) {
  description_.binding(0).storageClass = DescriptionBinding::STORAGE_REGISTERS;
  description_.binding(0).firstRegister = 10;
  description_.binding(0).sizeInWords = 2;
  HwInstruction* loads[] = {load(0, 0, 1), load(1, 0, 1), load(0, 0, 2), load(1, 0, 2)};
  // The list in block order: addresses 0, 4, 0, 4.
  for (HwInstruction* inst : loads) setBindingSlot(state_, inst, 0);
  promoteConstantLoads(state_);
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  1 t0.x = t4\n  1 t1.x = t5\n  1 t2.y = t4\n  1 t3.y = t5\n");
  std::string registers;
  for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next)
    registers.append(std::to_string(b->array->backing.registerNumber))
        .append("/")
        .append(std::to_string(b->array->elementMasks[0]))
        .append(" ");
  EXPECT_EQ(registers, "10/3 11/3 ");
}

TEST_F(ConstantLoadPromotionTest, ARangeThatFitsBecomesAnArrayOfSecondaryRegisters) {
  IndexRange extent[] = {{0, 4}};
  description_.indexRanges[0] = {extent, 1, 1};
  description_.binding(0).indexRangeCount = 1;
  state_->optionBits |= 1u << 3;
  HwArgument destination;
  emitConstantBufferLoad(state_, block(), nullptr, {1, 0, 1, 0, 0}, 0, &destination, nullptr, 0, 0, 0, 0);
  load(2, 0, 1);
  promoteConstantLoads(state_);
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state_);
  ASSERT_NE(file->rangeHead, nullptr);
  EXPECT_EQ(file->rangeHead->next, nullptr);
  EXPECT_EQ(state_->opcodeLists[31].head, nullptr);
  // Sixteen words, one binding (one register) each, in offset order; the range's loads
  // read its elements, the indexed one through its index register.
  EXPECT_EQ(state_->secondaryRegistersUsed, 16u);
  EXPECT_EQ(file->rangeHead->reservedRegisters, 0u);
  std::uint32_t bindings = 0;
  for (ConstantBinding* b = file->rangeHead->firstBinding; b; b = b->rangeNext) ++bindings;
  EXPECT_EQ(bindings, 16u);
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  1 t0 = a0+4[t54]\n  1 t1.x = a0+8\n");
}

TEST_F(ConstantLoadPromotionTest, ARangeWinsATieWithAGroup) {
  // Room for the range or the group, not both; both are worth 5.
  IndexRange extent[] = {{0, 4}};
  description_.indexRanges[0] = {extent, 1, 1};
  description_.binding(0).indexRangeCount = 1;
  state_->optionBits |= 1u << 3;
  limit(16);
  HwArgument destination;
  emitConstantBufferLoad(state_, block(), nullptr, {1, 0, 1, 0, 0}, 0, &destination, nullptr, 0, 0, 0, 0);
  load(20, 0, 1);
  promoteConstantLoads(state_);
  ASSERT_NE(getSecondaryRegisterFile(state_)->rangeHead, nullptr);
  const std::string text = dumpBlock(block());
  EXPECT_NE(text.find("1 t0 = a0+4[t54]"), std::string::npos) << text;
  EXPECT_NE(text.find("33 t1.x = "), std::string::npos) << text;
}

TEST_F(ConstantLoadPromotionTest, AnIndexedArrayOfADriverFilledBufferIsReadInPlace) {
  IndexRange extent[] = {{0, 4}};
  description_.indexRanges[0] = {extent, 1, 1};
  description_.binding(0).indexRangeCount = 1;
  description_.binding(0).storageClass = DescriptionBinding::STORAGE_REGISTERS;
  description_.binding(0).firstRegister = 10;
  state_->optionBits |= 1u << 3;
  HwArgument destination;
  emitConstantBufferLoad(state_, block(), nullptr, {1, 0, 1, 0, 0}, 0, &destination, nullptr, 0, 0, 0, 0);
  const std::uint32_t loadIndexScale = static_cast<BindingSlotParams*>(block()->firstInstruction->params)->words[5];
  promoteConstantLoads(state_);
  // Four registers from the record's first, one range member each, read through an
  // array; the load's address 4 is the second of them.
  std::string registers;
  for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next) {
    EXPECT_EQ(b->kind, static_cast<std::uint32_t>(BINDING_RANGE_MEMBER));
    registers.append(std::to_string(b->array->backing.registerNumber)).append(" ");
  }
  EXPECT_EQ(registers, "10 11 12 13 ");
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  1 t0 = a0+1[t54]\n");
  // The element steps by the load's index scale in bytes, indexed by the index's first
  // element.
  const HwArgument& element = block()->firstInstruction->sources[0];
  EXPECT_EQ(element.indexWord1, loadIndexScale);
  EXPECT_EQ(element.indexWord0, 0u);
  EXPECT_EQ(state_->rangeCandidates.count, 0u);
  EXPECT_EQ(state_->secondaryRegistersUsed, 0u);
}

// Serving one array removes its candidate; the loads of the arrays made after it still
// find theirs.
TEST_F(ConstantLoadPromotionTest, EachIndexedArrayOfADriverFilledBufferIsReadInPlace) {
  IndexRange extents[] = {{0, 2}, {2, 4}};
  description_.indexRanges[0] = {extents, 2, 2};
  description_.binding(0).indexRangeCount = 2;
  description_.binding(0).storageClass = DescriptionBinding::STORAGE_REGISTERS;
  description_.binding(0).firstRegister = 10;
  state_->optionBits |= 1u << 3;
  HwArgument destination;
  emitConstantBufferLoad(state_, block(), nullptr, {1, 0, 1, 0, 0}, 0, &destination, nullptr, 0, 0, 0, 0);
  emitConstantBufferLoad(state_, block(), nullptr, {3, 0, 1, 0, 0}, 0, &destination, nullptr, 0, 0, 0, 0);
  promoteConstantLoads(state_);
  std::string registers;
  for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next)
    registers.append(std::to_string(b->array->backing.registerNumber)).append(" ");
  EXPECT_EQ(registers, "10 11 12 13 ");
  EXPECT_EQ(dumpBlock(block()), "b1 entry exit exit\n  1 t0 = a0+1[t54]\n  1 t1 = a1+1[t54]\n");
  EXPECT_EQ(state_->rangeCandidates.count, 0u);
}

TEST_F(ConstantLoadPromotionTest, TheMovesMadeAreForwardedOrFolded) {
  HwInstruction* loads[] = {
      load(1, 0, 1),       // t0: a scalar move, forwarded into its reader
      load(2, 0, 0xF, 1),  // t1: a vector move of a whole register nothing reads, folded away
      load(3, 0, 0x3, 1),  // t2: a vector move of two channels of a live register: it stays
  };
  // Chains as the pass finds them: made from the finished loads.
  enableRegisterChains(state_);
  for (HwInstruction* inst : loads) {
    const HwArgument destination = inst->destinations[0];
    clearDestination(state_, inst, 0);
    setDestination(state_, inst, 0, &destination);
  }
  newTemporary(state_);
  newTemporary(state_);
  place("6 t3 = t0, #5");
  place("155 t4 = t2, -, -, -, -, t2", true);
  promoteConstantLoads(state_);
  const std::string text = dumpBlock(block());
  EXPECT_EQ(text.find("1 t0"), std::string::npos) << text;
  EXPECT_EQ(text.find("171 t1"), std::string::npos) << text;
  EXPECT_NE(text.find("171 t2.xy = "), std::string::npos) << text;
  EXPECT_NE(text.find("6 t3 = t7, #5"), std::string::npos) << text;
  EXPECT_NE(text.find("155 t4 = t2, -, -, -, -, t2"), std::string::npos) << text;
  EXPECT_EQ(findRegisterChainOrNone(state_, REG_TEMPORARY, 0)->firstEntry, nullptr);
}

}  // namespace
}  // namespace vorna
