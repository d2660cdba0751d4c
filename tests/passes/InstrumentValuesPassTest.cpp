// "instrument values": the trace a program with markers writes (mode 2), and the size
// header that a size-only run (mode 1) leaves instead, read from the rewritten IR.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PassFixture.h"
#include "ir/IrConstant.h"
#include "passes/InstrumentValuesPass.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "target/DataLayout.h"

namespace vorna::testing {
namespace {

const SourceLocation HERE = SourceLocation::makeFileLocation(1, 10);

class InstrumentValuesPassTest : public PassTest {
protected:
  // main: entry -> body -> exit, with `markers` filling the body before its RET.
  template <typename Markers>
  IrFunction* program(Markers markers) {
    IrFunction* main = IrFunction::create(module(), "main", 0, nullptr, HERE);
    main->createEntryAndExitBlocks();
    IrBasicBlock* body = block(main, "body");
    br(main->getEntryBlock(), body);
    markers(body);
    ret(body);
    return main;
  }
  bool run(std::uint32_t mode) {
    PassManagerRef manager = PassManager::create(nullptr, nullptr);
    PassRef pass;
    createInstrumentValuesPass(pass, &layout_, mode);
    manager->addPass(pass.get());
    manager->prepare();
    return manager->run(*module());
  }

  // What the blocks write to the trace in order: "=V" for each store of V (a uint32
  // constant in hex, anything else "v") through a trace pointer, "+N" for each advance.
  static std::string trace(const IrFunction* function) {
    std::string text;
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext())
      for (IrInstruction* instruction : *block) {
        char item[32] = "";
        if (instruction->isStInstruction()) {
          const auto* address = dyn_cast<IrConvInstruction>(instruction->getOperand(1));
          if (address == nullptr) continue;
          const auto* value = dyn_cast<IrIntVectorConstant>(instruction->getOperand(0));
          if (value != nullptr)
            std::snprintf(item, sizeof item, "=%X ", value->getComponent(0)->value);
          else
            std::snprintf(item, sizeof item, "=v ");
        } else if (instruction->getOpcode() == IrOpcode::ADD) {
          const auto* size = dyn_cast<IrIntVectorConstant>(instruction->getOperand(1));
          if (size != nullptr) std::snprintf(item, sizeof item, "+%u ", size->getComponent(0)->value);
        }
        text += item;
      }
    return text;
  }

  // A kind-0 marker on a float4, a kind-3 marker and a kind-1 marker on a bool.
  void markers(IrBasicBlock* body) {
    IrTemp* vector = IrTemp::create(module(), ptr(f32(4)), "v", HERE);
    IrInstruction* sized = IrInstrmInstruction::create(body, 0, 7, HERE);
    sized->setOperand(0, vector);
    IrInstrmInstruction::create(body, 3, 9, HERE);
    IrTemp* flag = IrTemp::create(module(), ptr(vec(IrScalarKind::BOOL, 1)), "b", HERE);
    IrInstruction* flagValue = load(body, flag);
    IrInstruction* boolean = IrInstrmInstruction::create(body, 1, 8, HERE);
    boolean->setOperand(0, flagValue);
  }

  DataLayout layout_;
};

TEST_F(InstrumentValuesPassTest, FullTraceRecordsEachMarker) {
  IrFunction* main = program([this](IrBasicBlock* body) { markers(body); });
  ASSERT_TRUE(run(2));
  const std::uint32_t boolSize = layout_.getTypeSize(vec(IrScalarKind::BOOL, 1));
  EXPECT_EQ(trace(main), "=494E5354 +4 "
                         "=2 +4 =7 +4 =10 +4 =v +16 "
                         "=5 +4 =9 +4 "
                         "=3 +4 =8 +4 =v +" + std::to_string(boolSize) + " "
                         "=1 +4 =49454E44 +4 ");
  for (IrBasicBlock* block = main->getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction : *block) EXPECT_FALSE(instruction->isInstrmInstruction());
  EXPECT_STREQ(main->getExitBlock()->getPredecessor(0)->getName(), "preexit");
}

TEST_F(InstrumentValuesPassTest, SizeOnlyRunsWriteTheHeaderAtEachExit) {
  IrFunction* main = program([this](IrBasicBlock* body) { markers(body); });
  ASSERT_TRUE(run(1));
  const std::uint32_t boolSize = layout_.getTypeSize(vec(IrScalarKind::BOOL, 1));
  // The same advances as the full trace, and then the 20-byte header whose third word is
  // the count taken before the header reset the address.
  EXPECT_EQ(trace(main), "+4 +4 +4 +4 +16 +4 +4 +4 +4 +" + std::to_string(boolSize) +
                             " +4 +4 "
                             "=494E5354 +4 =10 +4 =v +4 =1 +4 =49454E44 +4 ");
  IrBasicBlock* preexit = main->getExitBlock()->getPredecessor(0);
  const IrInstruction* count = nullptr;
  for (IrInstruction* instruction : *preexit)
    if (instruction->getOpcode() == IrOpcode::SUB) count = instruction;
  ASSERT_NE(count, nullptr);
  // Current address minus start address.
  EXPECT_EQ(cast<IrInstruction>(count->getOperand(0))->getOperand(0)->getName(),
            std::string("instrm_addr"));
  EXPECT_EQ(cast<IrInstruction>(count->getOperand(1))->getOperand(0)->getName(),
            std::string("instrm_start_addr"));
}

TEST_F(InstrumentValuesPassTest, DiscardingPathsEndTheTraceToo) {
  IrFunction* main = IrFunction::create(module(), "main", 0, nullptr, HERE);
  main->createEntryAndExitBlocks();
  IrBasicBlock* body = block(main, "body");
  IrBasicBlock* discard = block(main, "discard");
  IrBasicBlock* normal = block(main, "normal");
  br(main->getEntryBlock(), body);
  IrInstrmInstruction::create(body, 4, 1, HERE);
  brc(body, discard, normal, f32Splat(0, 1), f32Splat(1, 1));
  link(discard, main->getExitBlock());
  IrKillInstruction::create(discard, HERE);
  ret(normal);
  ASSERT_TRUE(run(2));
  std::string names;
  for (IrBasicBlock* predecessor : main->getExitBlock()->getPredecessors()) {
    names += predecessor->getName();
    names += ' ';
    // Each exit path writes the end record before leaving.
    std::string ends;
    for (IrInstruction* instruction : *predecessor)
      if (instruction->isStInstruction()) ends += "s";
    EXPECT_EQ(ends, "ssss");
  }
  EXPECT_EQ(names, "preexit-kill preexit ");
}

TEST_F(InstrumentValuesPassTest, VariablesWithoutMarkersAndEmptyBodies) {
  // Markers nowhere: the two variables are made, nothing else changes.
  IrFunction* main = program([](IrBasicBlock*) {});
  ASSERT_TRUE(run(2));
  EXPECT_EQ(trace(main), "");
  EXPECT_EQ(main->getExitBlock()->getPredecessor(0)->getName(), std::string("body"));
  const IrTemp* temp = module()->getFirstTemp();
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(dump(temp).find("instrm_addr") != std::string::npos, true) << dump(temp);
}

TEST_F(InstrumentValuesPassTest, MarkersWithoutABodyAreAnInternalError) {
  IrFunction* main = IrFunction::create(module(), "main", 0, nullptr, HERE);
  main->createEntryAndExitBlocks();
  link(main->getEntryBlock(), main->getExitBlock());
  IrFunction* other = IrFunction::create(module(), "other", 0, nullptr, HERE);
  other->createEntryAndExitBlocks();
  IrBasicBlock* body = block(other, "body");
  br(other->getEntryBlock(), body);
  IrInstrmInstruction::create(body, 3, 1, HERE);
  ret(body);
  EXPECT_INTERNAL_ERROR(run(2));
  PassRef pass;
  EXPECT_INTERNAL_ERROR(createInstrumentValuesPass(pass, nullptr, 1));
}

}  // namespace
}  // namespace vorna::testing
