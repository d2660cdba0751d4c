// "build program properties": the facts it records about the colour output, discards,
// special inputs, the scratch area and the constant buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ir/PassManager.h"
#include "support/HardwareProgramFixture.h"
#include "support/InternalError.h"
#include "targetpasses/BuildProgramPropertiesPass.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {
namespace {

using testing::HardwareProgramTest;

// Builds small IR modules by hand, runs the program-properties pass over them and checks the facts
// it leaves in a ProgramProperties object. Cases that should succeed go through a pass list and
// are compared through the printed dump or the fields, while broken modules go straight to the
// pass. The module, the function and its entry block are shared fixture state, so a test with
// several cases has to call freshModule() or rebuild them itself between cases.
class BuildProgramPropertiesPassTest : public HardwareProgramTest {
protected:
  // Runs the pass through a pass list and prints what it recorded.
  std::string run(ProgramProperties& properties) {
    PassManagerRef manager = PassManager::create(nullptr, nullptr);
    PassRef pass = createBuildProgramPropertiesPass(&properties);
    manager->addPass(pass.get());
    // The manager is prepared after the pass is added and before the module is run. The pass
    // writes into the caller's object, which therefore has to outlive the run.
    manager->prepare();
    EXPECT_TRUE(manager->run(*module()));
    return dump(properties);
  }
  std::string run() {
    ProgramProperties properties(gpu_.get());
    return run(properties);
  }
  // Runs the pass alone, outside a pass list, for the cases that end in an internal error.
  bool inspect(ProgramProperties& properties) {
    PassRef pass = createBuildProgramPropertiesPass(&properties);
    return static_cast<ModulePass*>(pass.get())->runOnModule(*module());
  }
  // Starts over with an empty module holding an empty entry function.
  void freshModule() {
    if (module_ != nullptr) module_->release();
    // With the pointer cleared, makeFunction() has to start from a new module. function_ and
    // block_ still point into the released one until they are set again just below.
    module_ = nullptr;
    function_ = makeFunction("main");
    block_ = function_->getEntryBlock();
  }

  // The argument is a pointer to the given type, bound as a COLOR fragment output. Tests vary the
  // type and the index because the pass rejects some of both.
  IrArgument* colorOutput(IrType* type, std::uint32_t index = 0) {
    IrArgument* argument = function_->addArgument(ptr(type), "c", ARGUMENT_OUT, SourceLocation());
    auto* list = BindingListAnnotation::create(argument, BindingCategory::FRAGMENT_OUTPUT);
    FragmentOutputBinding::create(list, FragmentOutputSemantic::COLOR, index, 0, SourceLocation(),
                                  0, "c", SourceLocation());
    return argument;
  }
  static IrType* half4() { return vec(IrScalarKind::FP16, 4); }

  void store(IrBasicBlock* block, IrValue* value, IrValue* address) {
    IrStInstruction* st = IrStInstruction::create(block, SourceLocation());
    st->setOperand(0, value);
    st->setOperand(1, address);
  }
  // Records the edge on both blocks, since the block graph of these tests is wired by hand, apart
  // from any branch instruction.
  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }
  IrBasicBlock* newBlock(const char* name) {
    return IrBasicBlock::create(function_, name, SourceLocation());
  }
  void kill(IrBasicBlock* block) { IrKillInstruction::create(block, SourceLocation()); }
  void killc(IrBasicBlock* block) {
    IrKillcInstruction::create(block, SourceLocation())->setOperand(0, pred(block));
  }
};

// The tail of the dump for a program without scratch temps or buffer accesses, shared by the tests
// that care only about the flags and the mask.
constexpr char DEFAULTS_AFTER_MASK[] =
    "  state register base: 0\n"
    "  reserved register: none\n"
    "  scratch size: 0\n"
    "  indexed buffers: 0x0\n"
    "  stored buffers: 0x0\n";

// float4 main() : COLOR { return float4(1,0,0,1); } with its colour output retyped to
// half4 by the entry-argument binding.
TEST_F(BuildProgramPropertiesPassTest, FirstProgramWritesAllOfAWideColour) {
  IrArgument* color = colorOutput(half4());
  store(block_, IrVectorConstant::getSplatOfType(half4(), 0, 0, 1.0), color);
  IrBrInstruction::create(block_, SourceLocation());
  link(block_, function_->getExitBlock());
  IrRetInstruction::create(function_->getExitBlock(), SourceLocation());
  std::string expected =
      "program properties\n"
      "  flags: wide-color\n"
      "  color write mask: 0xf\n";
  expected += DEFAULTS_AFTER_MASK;
  EXPECT_EQ(run(), expected);
}

// State 2 clears the component's bit and raises current-color; states 0 and 1 both leave the bit
// set. For {2, 1, 0, 1} only component 0 is cleared, which gives binary 1110 or 0xe. The functions
// contain no store, so the mask comes from the annotation alone.
TEST_F(BuildProgramPropertiesPassTest, ColourWriteStatesShapeTheMask) {
  struct Case {
    std::uint32_t states[4];
    const char* flags;
    const char* mask;
  } cases[] = {
      {{1, 1, 1, 2}, "wide-color current-color", "0x7"},
      {{2, 1, 0, 1}, "wide-color current-color", "0xe"},
      {{1, 0, 1, 1}, "wide-color", "0xf"},
      {{2, 2, 2, 2}, "wide-color current-color", "0x0"},
  };
  for (const Case& c : cases) {
    freshModule();
    ColorWriteAnnotation* states = ColorWriteAnnotation::create(colorOutput(half4()));
    for (std::uint32_t i = 0; i < 4; ++i) states->setComponent(i, c.states[i]);
    EXPECT_EQ(run(), std::string("program properties\n  flags: ") + c.flags +
                         "\n  color write mask: " + c.mask + "\n" + DEFAULTS_AFTER_MASK);
  }
}

TEST_F(BuildProgramPropertiesPassTest, ColourWidthDecidesTheWideFlag) {
  ProgramProperties properties(gpu_.get());
  // Set beforehand so that the check below proves the pass clears the flag for an 8-bit colour,
  // not merely that it starts out false.
  properties.wideColorOutput = true;
  colorOutput(vec(IrScalarKind::UINT8, 4));
  run(properties);
  EXPECT_FALSE(properties.wideColorOutput);
  EXPECT_EQ(properties.colorWriteMask, 15u);

  // Without a colour output nothing is written and the wide flag keeps its value.
  freshModule();
  run(properties);
  EXPECT_EQ(properties.colorWriteMask, 0u);
  EXPECT_FALSE(properties.wideColorOutput);
}

TEST_F(BuildProgramPropertiesPassTest, BrokenEntryBindingsAreInternalErrors) {
  ProgramProperties properties(gpu_.get());
  colorOutput(f32(4));
  EXPECT_INTERNAL_ERROR(inspect(properties));
  // Each broken module is dropped before the next, or its fault would raise the error again and
  // hide what the new case does. The faults in turn are a full-float colour, a colour index of 1,
  // an argument without a binding list, and a temp whose type is no longer a pointer.
  freshModule();
  colorOutput(half4(), 1);
  EXPECT_INTERNAL_ERROR(inspect(properties));
  freshModule();
  function_->addArgument(ptr(f32(1)), "bare", ARGUMENT_IN, SourceLocation());
  EXPECT_INTERNAL_ERROR(inspect(properties));
  freshModule();
  IrTemp::create(module(), ptr(f32(1), 3), "retyped", SourceLocation())->setType(f32(1));
  EXPECT_INTERNAL_ERROR(inspect(properties));
}

// The search text runs from the start of the flags line through the mask, so an extra flag would
// fail as well. The TEXCOORD input and the dead FRAGCOLOR input add none, and the mask is zero
// because depth is the only fragment output.
TEST_F(BuildProgramPropertiesPassTest, SpecialInputsAndOutputsSetTheirFlags) {
  IrArgument* inputs = function_->addArgument(
      ptr(IrArrayType::get(5, f32(4))), "in", ARGUMENT_IN, SourceLocation());
  auto* varyings = BindingListAnnotation::create(inputs, BindingCategory::VARYING);
  SourceLocation none;
  VaryingBinding::create(varyings, VaryingSemantic::SPRITECOORD, 0, 0, none, 0, 0, 0, "s", none);
  VaryingBinding::create(varyings, VaryingSemantic::TEXCOORD, 0, 0, none, 0, 0, 0, "t", none);
  VaryingBinding::create(varyings, VaryingSemantic::FRAGCOLOR, 0, 0, none, 0, 0, 0, "f", none)
      ->setDead(true);
  IrArgument* attributes =
      function_->addArgument(ptr(IrArrayType::get(2, i32(1))), "a", ARGUMENT_IN, none);
  auto* list = BindingListAnnotation::create(attributes, BindingCategory::ATTRIBUTE);
  AttributeBinding::create(list, AttributeSemantic::INDEX, 0, 0, none, "i", none);
  AttributeBinding::create(list, AttributeSemantic::INSTANCE, 0, 0, none, "n", none);
  IrArgument* depth = function_->addArgument(ptr(f32(1)), "d", ARGUMENT_OUT, none);
  FragmentOutputBinding::create(
      BindingListAnnotation::create(depth, BindingCategory::FRAGMENT_OUTPUT),
      FragmentOutputSemantic::DEPTH, 0, 0, none, 0, "d", none);
  // The store through a pointer in address space 4 is what raises memory-store.
  store(block_, f32Splat(0.0, 4), value(ptr(f32(4), 4), 9));

  std::string text = run();
  EXPECT_NE(text.find("  flags: depth sprite-coord memory-store vertex-index instance-index\n"
                      "  color write mask: 0x0\n"),
            std::string::npos)
      << text;
}

// Every shape has a discard, and only the last one counts. A kill in the join block lies on all
// paths and is unconditional even after a killc in one arm. A kill in one arm is conditional even
// though the entry block also kills, and a killc after a kill in the same block is conditional
// too.
TEST_F(BuildProgramPropertiesPassTest, TheLastDiscardDecidesWhetherItIsConditional) {
  enum Shape { ONE_BLOCK, KILLC_THEN_DOMINATING_KILL, KILL_IN_ONE_ARM, KILL_THEN_KILLC };
  struct Case {
    Shape shape;
    bool conditional;
  } cases[] = {{ONE_BLOCK, false},
               {KILLC_THEN_DOMINATING_KILL, false},
               {KILL_IN_ONE_ARM, true},
               {KILL_THEN_KILLC, true}};
  for (const Case& c : cases) {
    if (module_ != nullptr) module_->release();
    module_ = nullptr;
    if (c.shape == ONE_BLOCK) {
      // A function whose only block is both entry and exit.
      function_ = IrFunction::create(module(), "main", 1, nullptr, SourceLocation());
      kill(IrBasicBlock::create(function_, "only", SourceLocation()));
    } else {
      freshModule();
      IrBasicBlock* exit = function_->getExitBlock();
      IrBasicBlock* left = newBlock("left");
      IrBasicBlock* right = newBlock("right");
      IrBasicBlock* join = newBlock("join");
      // A diamond: the entry branches to left and right, and both meet in join before the exit.
      // Only join and the entry lie on every path.
      link(block_, left);
      link(block_, right);
      link(left, join);
      link(right, join);
      link(join, exit);
      if (c.shape == KILLC_THEN_DOMINATING_KILL) {
        killc(left);
        kill(join);
      } else if (c.shape == KILL_IN_ONE_ARM) {
        kill(block_);
        kill(right);
      } else {
        kill(join);
        killc(join);
      }
    }
    ProgramProperties properties(gpu_.get());
    run(properties);
    EXPECT_TRUE(properties.hasDiscard) << c.shape;
    EXPECT_EQ(properties.hasConditionalDiscard, c.conditional) << c.shape;
  }
}

// Only temps in address space 3 take up scratch space. The float4 occupies bytes 0 to 15, the
// integer follows at 16 and the total is 16 + 4 = 20. Had the temp in space 0 been counted, the
// second offset would be 32.
TEST_F(BuildProgramPropertiesPassTest, ScratchTempsAreLaidEndToEnd) {
  IrTemp* first = IrTemp::create(module(), ptr(f32(4), 3), "a", SourceLocation());
  IrTemp::create(module(), ptr(f32(4), 0), "local", SourceLocation());
  IrTemp* second = IrTemp::create(module(), ptr(i32(1), 3), "b", SourceLocation());
  ProgramProperties properties(gpu_.get());
  std::string text = run(properties);
  EXPECT_EQ(properties.getTempOffset(first), 0u);
  EXPECT_EQ(properties.getTempOffset(second), 16u);
  EXPECT_EQ(properties.scratchSize, 20u);
  EXPECT_NE(text.find("  scratch size: 20\n"), std::string::npos) << text;
}

// The two masks are independent: a store sets the stored bit whatever its index, and a variable
// index sets the indexed bit for loads and stores alike. Buffer 5, loaded at a constant index,
// appears in neither.
TEST_F(BuildProgramPropertiesPassTest, BufferMasksMarkStoredAndIndexedBuffers) {
  IrValue* variableIndex = value(i32(1), 1);
  auto member = [&](std::int32_t index) {
    IrConstantBuffer* buffer = IrConstantBuffer::create(module(), index, 2, 1, 0, 1);
    return IrGlobalConstant::create(buffer, ptr(IrArrayType::get(4, f32(4)), 4), "m",
                                    SourceLocation());
  };
  auto element = [&](IrValue* base, IrValue* index) {
    IrGetElemPtrInstruction* address =
        IrGetElemPtrInstruction::create(block_, ptr(f32(4), 4), 2, SourceLocation());
    address->setOperand(0, base);
    address->setOperand(1, i32Splat(0, 1));
    address->setOperand(2, index);
    return address;
  };
  // Buffer 3: a store through a variable index.
  store(block_, f32Splat(1.0, 4), element(member(3), variableIndex));
  // Buffer 5: a load at a constant index; buffer 7: a load at a variable index.
  load(element(member(5), i32Splat(2, 1)), f32(4));
  load(element(member(7), variableIndex), f32(4));
  // Buffer 9: a store at a constant index.
  store(block_, f32Splat(1.0, 4), element(member(9), i32Splat(1, 1)));
  // Indices are taken modulo 256 and only bits below 32 exist.
  store(block_, f32Splat(1.0, 4), element(member(256 + 12), variableIndex));
  // Index 268 above wraps to 268 - 256 = 12 and sets bit 12, while 40 is unchanged by the modulo
  // and has no bit in a 32-bit mask, so this store leaves no trace.
  store(block_, f32Splat(1.0, 4), element(member(40), variableIndex));
  // The literal and default buffers never count.
  store(block_, f32Splat(1.0, 4), element(member(IrConstantBuffer::LITERAL_INDEX), variableIndex));

  ProgramProperties properties(gpu_.get());
  run(properties);
  EXPECT_EQ(properties.getStoredBufferMask(), (1u << 3) | (1u << 9) | (1u << 12));
  EXPECT_EQ(properties.getIndexedBufferMask(), (1u << 3) | (1u << 7) | (1u << 12));
}

}  // namespace
}  // namespace vorna
