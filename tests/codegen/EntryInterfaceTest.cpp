// The entry interface: fragment inputs, the colour and depth outputs, vertex attributes
// and outputs bound to registers, and the fix-ups run after translation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodeGenFixture.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/ProgramBinding.h"
#include "machine/HwFunction.h"
#include "machine/ProgramInterface.h"
#include "support/InternalError.h"
#include "support/MachineDump.h"

namespace vorna {
namespace {

// Checks how a program's inputs and outputs are given registers and temporaries. A test first
// declares arguments and their bindings on the IR function, then calls make(), adjusts the
// description or back-end state if needed, and finally runs createBackEndFunctions() or
// translateIrToBackEnd(). The outcome is read from the requests recorded in services_, from the
// EntryInterfaceRecord and through getBindingOperand(). The binding helpers share lists_:
// argument() appends a list and the binding is then attached to the last one. Fragment programs
// are the default; vertex tests pass getVertexProfile() to make().
class EntryInterfaceTest : public testing::CodeGenTest {
protected:
  // Gives the function a minimal control flow of entry to exit. The edge is entered at both ends
  // by separate calls, so a change to one must be matched in the other.
  void SetUp() override {
    CodeGenTest::SetUp();
    IrBrInstruction::create(function_->getEntryBlock(), SourceLocation());
    function_->getEntryBlock()->addSuccessor(function_->getExitBlock());
    function_->getExitBlock()->addPredecessor(function_->getEntryBlock());
  }

  // Wraps the type in a pointer before adding the argument, so callers pass the value type. The
  // new list goes to the back of lists_, where the binding helpers pick it up straight afterwards.
  IrArgument* argument(IrType* type, BindingCategory category) {
    IrArgument* arg = function_->addArgument(ptr(type), "a", 0, SourceLocation());
    lists_.push_back(BindingListAnnotation::create(arg, category));
    return arg;
  }
  // Declares the argument and binds it in one step. The dead mark is set after creation, before
  // any generator exists to look at it.
  VaryingBinding* varying(IrType* type, VaryingSemantic semantic, std::uint32_t index,
                          bool dead = false, std::uint8_t centroid = 0) {
    argument(type, BindingCategory::VARYING);
    auto* binding = VaryingBinding::create(lists_.back(), semantic, index, 0, SourceLocation(), 0,
                                           centroid, 0, "v", SourceLocation());
    binding->setDead(dead);
    return binding;
  }
  FragmentOutputBinding* output(IrType* type, FragmentOutputSemantic semantic,
                                std::uint32_t index = 0) {
    argument(type, BindingCategory::FRAGMENT_OUTPUT);
    return FragmentOutputBinding::create(lists_.back(), semantic, index, 0, SourceLocation(), 0,
                                         "o", SourceLocation());
  }
  // Takes the semantic as a plain number and casts it, so that tests can name attributes by their
  // number.
  AttributeBinding* attribute(IrType* type, std::uint32_t semantic) {
    argument(type, BindingCategory::ATTRIBUTE);
    return AttributeBinding::create(lists_.back(), static_cast<AttributeSemantic>(semantic), 0, 0,
                                    SourceLocation(), "i", SourceLocation());
  }
  // Writes an operand as type:number/format, so "0:101/1" is register type 0, number 101, format
  // 1. It needs a generator from make(), and a binding that received no register ends in an
  // internal error instead of a text.
  std::string operand(const ProgramBinding* binding, std::uint32_t mask = 15) {
    HwArgument a = generator_->getBindingOperand(binding, mask);
    return std::to_string(a.registerType) + ":" + std::to_string(a.registerNumber) + "/" +
           std::to_string(a.dataFormat);
  }
  // Lists the arrays in the order they were requested, each followed by a line break, so an
  // expected text must end in one too.
  std::string arrays() const {
    std::string out;
    for (const auto& array : services_.arrays) out += array.text() + "\n";
    return out;
  }

  std::vector<BindingListAnnotation*> lists_;
};

TEST_F(EntryInterfaceTest, FragmentInputsColourAndDepth) {
  VaryingBinding* uv = varying(f32(2), VaryingSemantic::TEXCOORD, 1, false, 1);
  varying(f32(1), VaryingSemantic::FACE, 0);
  VaryingBinding* tint = varying(vec(IrScalarKind::FP16, 4), VaryingSemantic::COLOR, 0);
  varying(f32(4), VaryingSemantic::FOG, 0, true);
  FragmentOutputBinding* color = output(f32(4), FragmentOutputSemantic::COLOR);
  FragmentOutputBinding* depth = output(f32(1), FragmentOutputSemantic::DEPTH);
  UsseCodeGenerator& generator = make();
  // The description belongs to the generator, so the mode can be set only after make(), and it
  // must be in place before createBackEndFunctions() lays out the colour arrays.
  generator.getDescription()->words[ProgramDescription::PARTITION_MODE_WORD] = 1;
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);

  // Face gets no register here; the dead fog input none at all.
  ASSERT_EQ(services_.inputs.size(), 2u);
  // Entry 0 comes from uv: its index 1 and centroid 1 are the values passed to varying().
  EXPECT_EQ(services_.inputs[0].kind, 0u);
  EXPECT_EQ(services_.inputs[0].index, 1u);
  EXPECT_EQ(services_.inputs[0].centroid, 1u);
  // Entry 1 comes from tint. Its half-precision type shows as format 1 here and again in its
  // operand below.
  EXPECT_EQ(services_.inputs[1].kind, 1u);
  EXPECT_EQ(services_.inputs[1].format, 1u);
  // The two live inputs get neighbouring registers, 100 and 101; the face input declared between
  // them uses up no number.
  EXPECT_EQ(operand(uv), "0:100/0");
  EXPECT_EQ(operand(tint), "0:101/1");

  EntryInterfaceRecord& record = generator.getEntryInterface();
  // Cuts the number out of the operand text: for "0:57/0" it skips the two characters "0:" and
  // takes the two up to the slash. This relies on a register type of one digit.
  const std::string colorTemporary = operand(color).substr(2, operand(color).find('/') - 2);
  // The colour array is requested before the depth array. The colour's temporary is read back
  // rather than fixed, while the depth is expected in temporary 52 with the one-lane mask 1.
  EXPECT_EQ(arrays(), "list 1 kind 1 backing 1:0 elements t" + colorTemporary +
                          "/0 floating 1\n"
                          "list 1 kind 1 backing 0:0 elements t52/0 floating 1 masks 1\n");
  EXPECT_EQ(record.colorRegisterCount, 1u);
  EXPECT_EQ(record.outputWord, 1u);
  EXPECT_EQ(services_.indexOf(record.colorArrays[0]), 0u);
  // In partition mode 1 the second colour array stays null; mode 2 is covered by the next test.
  EXPECT_EQ(record.colorArrays[1], nullptr);
  EXPECT_EQ(services_.indexOf(record.depthArray), 1u);
  EXPECT_EQ(generator.getBackendState()->largestColorRegisterCount, 1u);
  EXPECT_EQ(operand(depth), "0:52/0");
  EXPECT_NE(generator.getBackendState()->flags & STATE_DEPTH_OUTPUT, 0u);
  // The state points at the generator's own record, not at a copy, so later changes to the record
  // are seen through both.
  EXPECT_EQ(generator.getBackendState()->entryInterface, &record);
}

// In the double partition mode both colour arrays are the one array, backed by the
// unplaced register; a wide integer colour takes two elements.
TEST_F(EntryInterfaceTest, DoublePartitionAndWideIntegerColour) {
  output(vec(IrScalarKind::UINT8, 4), FragmentOutputSemantic::COLOR);
  // Set before make(), together with the output, so that the generator finds it when it sizes the
  // colour.
  properties_->wideColorOutput = true;
  UsseCodeGenerator& generator = make();
  generator.getDescription()->words[ProgramDescription::PARTITION_MODE_WORD] = 2;
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  ASSERT_EQ(services_.arrays.size(), 1u);
  // Compares just the first 27 characters, up to the space after the backing, because the
  // temporaries that follow are not fixed by this test.
  EXPECT_EQ(services_.arrays[0].text().substr(0, 27), "list 1 kind 1 backing 2:-1 ");
  // The wide colour needs two elements, matching colorRegisterCount below, and an integer type
  // makes the array non-floating.
  EXPECT_EQ(services_.arrays[0].request.count, 2u);
  EXPECT_EQ(services_.arrays[0].request.floating, 0u);
  EntryInterfaceRecord& record = generator.getEntryInterface();
  EXPECT_EQ(record.colorArrays[0], record.colorArrays[1]);
  EXPECT_EQ(record.colorRegisterCount, 2u);
  EXPECT_EQ(record.depthArray, nullptr);
}

TEST_F(EntryInterfaceTest, FragColorVaryingHasAFilledLaneMap) {
  VaryingBinding* fragColor = varying(f32(3), VaryingSemantic::FRAGCOLOR, 0);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  // This varying is not requested as an interpolated input; its value is reached through a
  // register array instead.
  EXPECT_TRUE(services_.inputs.empty());
  ASSERT_EQ(services_.arrays.size(), 1u);
  std::string text = services_.arrays[0].text();
  EXPECT_EQ(text.substr(0, 26), "list 1 kind 0 backing 1:0 ");
  // Mask 7 is binary 111, one bit for each of the three lanes of the f32(3) type.
  EXPECT_NE(text.find("floating 1 masks 7 bits 1 set"), std::string::npos) << text;
  EXPECT_EQ(services_.indexOf(generator.getEntryInterface().fragColorArray), 0u);
  EXPECT_EQ(generator.getBackendState()->largestColorRegisterCount, 1u);
  EXPECT_EQ(operand(fragColor).substr(0, 2), "0:");
}

TEST_F(EntryInterfaceTest, MalformedInterfacesAreInternalErrors) {
  // Colour index 1 is what makes this interface malformed; the other tests use index 0.
  output(f32(4), FragmentOutputSemantic::COLOR, 1);
  EXPECT_INTERNAL_ERROR(make().createBackEndFunctions());
}

TEST_F(EntryInterfaceTest, SamplerArgumentIsAnInternalError) {
  // There is no helper for samplers, so the binding is attached by hand to the list argument() has
  // just appended.
  argument(f32(4), BindingCategory::SAMPLER);
  SamplerBinding::create(lists_.back(), 0, "s", SourceLocation());
  EXPECT_INTERNAL_ERROR(make().createBackEndFunctions());
}

TEST_F(EntryInterfaceTest, AttributeInAFragmentProgramIsAnInternalError) {
  // make() without a profile builds a fragment program, and there an attribute is refused; the
  // next test shows attributes accepted under the vertex profile.
  attribute(f32(4), 1);
  EXPECT_INTERNAL_ERROR(make().createBackEndFunctions());
}

// The instance attribute binds after every other one, whatever its position.
TEST_F(EntryInterfaceTest, VertexAttributesTakeConsecutiveRegisters) {
  // Declared first on purpose, so that binding in plain argument order would give it register 0
  // and fail the test.
  AttributeBinding* instance = attribute(f32(1), 17);
  AttributeBinding* position = attribute(f32(4), 11);
  AttributeBinding* normal = attribute(f32(3), 9);
  UsseCodeGenerator& generator = make(getVertexProfile());
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getEntryInterface().inputArrayCount, 3u);
  ASSERT_EQ(services_.arrays.size(), 3u);
  // Writes a binding's registers as first+count. The properties hold these ranges once
  // createBackEndFunctions() has run.
  auto range = [&](const ProgramBinding* binding) {
    RegisterRange r = properties_->getRegisterRange(binding);
    return std::to_string(r.first) + "+" + std::to_string(r.count);
  };
  // Position takes 0 to 3. The three-lane normal still occupies four registers, 4 to 7, which
  // leaves 8 for the one-lane instance attribute.
  EXPECT_EQ(range(position), "0+4");
  EXPECT_EQ(range(normal), "4+4");
  EXPECT_EQ(range(instance), "8+1");
  EXPECT_EQ(services_.arrays[0].request.backingType, 2u);
  // Arrays are requested in binding order, not argument order, so the last one is the instance
  // attribute and is backed by its register 8.
  EXPECT_EQ(services_.arrays[2].request.backingNumber, 8u);
  // The normal's mask covers three lanes although its range holds four registers.
  EXPECT_EQ(services_.arrays[1].masks, std::vector<std::uint32_t>{7});
  // Each element reserves four temporaries.
  EXPECT_EQ(services_.arrays[1].numbers[0], services_.arrays[0].numbers[0] + 4);
}

// Dead texture coordinates above the highest live one are dropped, lower ones keep their
// slot, and a dead position stays.
TEST_F(EntryInterfaceTest, DeadVertexOutputsKeepTheirSlotsBelowTheLiveOnes) {
  VaryingBinding* position = varying(f32(4), VaryingSemantic::POSITION, 0, true);
  VaryingBinding* low = varying(f32(2), VaryingSemantic::TEXCOORD, 0, true);
  VaryingBinding* live = varying(f32(3), VaryingSemantic::TEXCOORD, 1);
  VaryingBinding* high = varying(f32(2), VaryingSemantic::TEXCOORD, 3, true);
  UsseCodeGenerator& generator = make(getVertexProfile());
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  // Position keeps registers 0 to 3 although it is dead. The dead coordinate 0 keeps 4 and 5
  // because coordinate 1 above it is live, so that one starts at 6.
  EXPECT_EQ(operand(position), "0:0/0");
  EXPECT_EQ(operand(low), "0:4/0");
  EXPECT_EQ(operand(live), "0:6/0");
  // Coordinate 3 lies above the highest live one and has no register, so asking for its operand is
  // an error.
  EXPECT_INTERNAL_ERROR(operand(high));
  const std::int32_t* table = generator.getEntryInterface().outputRegisters;
  // The table is indexed by output word, and an entry holds the first register of the output
  // covering that word. Word 5 is the second of the pair at 4, and word 8 the third of the
  // coordinate at 6; word 9 belongs to nothing.
  EXPECT_EQ(table[3], 0);
  EXPECT_EQ(table[5], 4);
  EXPECT_EQ(table[8], 6);
  EXPECT_EQ(table[9], UNSET_OUTPUT_REGISTER);
}

// A one-lane texture coordinate takes two registers, as the vertex output words count it:
// the next coordinate starts two registers on.
TEST_F(EntryInterfaceTest, OneLaneTextureCoordinateTakesTwoRegisters) {
  varying(f32(4), VaryingSemantic::POSITION, 0);
  VaryingBinding* scalar = varying(f32(1), VaryingSemantic::TEXCOORD, 0);
  VaryingBinding* next = varying(f32(2), VaryingSemantic::TEXCOORD, 1);
  UsseCodeGenerator& generator = make(getVertexProfile());
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(operand(scalar), "0:4/0");
  EXPECT_EQ(operand(next), "0:6/0");
  const std::int32_t* table = generator.getEntryInterface().outputRegisters;
  // Words 4 and 5 both name register 4, so the second register is reserved for the scalar although
  // it has one lane.
  EXPECT_EQ(table[4], 4);
  EXPECT_EQ(table[5], 4);
  EXPECT_EQ(table[6], 6);
}

// The outputs live in the temporaries the program interface set up, and the back end's
// output slot table is the one filled here.
TEST_F(EntryInterfaceTest, VertexOutputsFillTheProgramInterfacesSlots) {
  VaryingBinding* position = varying(f32(4), VaryingSemantic::POSITION, 0);
  UsseCodeGenerator& generator = make(getVertexProfile());
  ProgramInterface* interface = getProgramInterface(generator.getBackendState());
  // Moves the base of the outputs from 0 to 40, so the position must appear at 40.
  interface->firstOutputTemporary = 40;
  std::uint32_t slots[128];
  // Marks the slots beforehand, so that those the generator does not write can be told apart.
  for (std::uint32_t& slot : slots) slot = 0xFFFFFFFFu;
  interface->outputSlots = slots;
  interface->outputSlotCount = 128;
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(operand(position), "0:40/0");
  // The position's four lanes all name its first temporary, 40, rather than 40 to 43; the fifth
  // slot keeps its mark.
  EXPECT_EQ(std::vector<std::uint32_t>(slots, slots + 5),
            (std::vector<std::uint32_t>{40, 40, 40, 40, 0xFFFFFFFFu}));
  // The back-end state outlives this function's local array, so the pointer is cleared before the
  // array goes away.
  interface->outputSlots = nullptr;
}

// After translation: predicate 0 starts true for a discarding program, and the depth
// temporary starts as the interpolated depth; both ahead of the program's code.
TEST_F(EntryInterfaceTest, FixUpsGoAheadOfTheProgram) {
  output(f32(1), FragmentOutputSemantic::DEPTH);
  UsseCodeGenerator& generator = make();
  BackendState* state = generator.getBackendState();
  // The program has no discard instruction, so the flags that call for the predicate fix-up are
  // set by hand.
  state->flags |= STATE_PROGRAM_DISCARDS | STATE_DISCARD_PREDICATE_INIT;
  ASSERT_TRUE(generator.translateIrToBackEnd());
  ASSERT_EQ(services_.inputs.size(), 1u);
  // No varying was declared; this input is the interpolated depth, requested because the program
  // has a depth output.
  EXPECT_EQ(services_.inputs[0].kind, 3u);
  EXPECT_EQ(services_.arrays.back().text(), "list 1 kind 1 backing 12:1 elements t0/9 floating 0");
  EXPECT_EQ(services_.indexOf(generator.getEntryInterface().discardArray),
            services_.arrays.size() - 1);
  HwBlock* entry = state->mainFunction->entryBlock;
  ASSERT_NE(entry->firstInstruction, nullptr);
  EXPECT_EQ(entry->firstInstruction->opcode, 171u);
  // A swizzle has three bits per lane, and 0x492 is 2 in all four, so the move reads lane z of its
  // source everywhere.
  EXPECT_EQ(paramWords(entry->firstInstruction)[0], 0x492u);
  EXPECT_EQ(entry->firstInstruction->destinations[0].registerNumber, 52u);
  // The predicate test comes second: the depth move stands ahead of it in the entry block.
  HwInstruction* test = entry->firstInstruction->blockNext;
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->opcode, 27u);
  EXPECT_EQ(paramWords(test)[0], 103u);
  EXPECT_EQ(paramWords(test)[3], 1u);
  EXPECT_EQ(test->destinations[0].registerType, REG_PREDICATE);
  EXPECT_EQ(test->destinations[0].registerNumber, 0u);
}

// Output placement and the allocator find a fragment program's outputs in the back end's
// program interface: the colour as the primary output, the discard predicate and the depth
// as the further outputs of flag bits 14 and 11.
TEST_F(EntryInterfaceTest, TheBackEndSeesTheFragmentOutputs) {
  output(f32(4), FragmentOutputSemantic::COLOR);
  output(f32(1), FragmentOutputSemantic::DEPTH);
  UsseCodeGenerator& generator = make();
  BackendState* state = generator.getBackendState();
  generator.getDescription()->words[ProgramDescription::PARTITION_MODE_WORD] = 2;
  // The discard flag alone is enough for a discard array; the predicate's initial value is not
  // asked for here.
  state->flags |= STATE_PROGRAM_DISCARDS;
  ASSERT_TRUE(generator.translateIrToBackEnd());
  const EntryInterfaceRecord& record = generator.getEntryInterface();
  const ProgramInterface* interface = getProgramInterface(state);
  ASSERT_NE(record.colorArrays[0], nullptr);
  EXPECT_EQ(interface->primaryOutputArray, record.colorArrays[0]);
  EXPECT_EQ(interface->primaryOutputElement, 0u);
  ASSERT_NE(record.discardArray, nullptr);
  // The discard array is listed twice, as the first further output and as the reserved predicate.
  // The depth follows it, and a null entry marks the end of the used ones.
  EXPECT_EQ(interface->furtherOutputArrays[0], record.discardArray);
  EXPECT_EQ(interface->reservedPredicateArray, record.discardArray);
  ASSERT_NE(record.depthArray, nullptr);
  EXPECT_EQ(interface->furtherOutputArrays[1], record.depthArray);
  EXPECT_EQ(interface->furtherOutputArrays[2], nullptr);
}

}  // namespace
}  // namespace vorna
