// The module: its default buffer, module-level variables, symbol names and the dump.
#include <gtest/gtest.h>

#include <string>

#include "ir/ProgramBinding.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Compares a module's state and its text dump with expected values. A new module already owns the
// default constant buffer, which takes id 1, so the ids of later objects start at 2. Variables,
// buffers and functions are created through static factories that link the object into its owner,
// and are then printed. Ids follow creation order while the dump groups objects by owner, so
// swapping two creations changes the expected text.
class IrModuleTest : public IrTest {};

const std::string RULE_EQUALS(80, '=');
const std::string RULE_DASHES(80, '-');

TEST_F(IrModuleTest, ANewModuleHasItsDefaultBuffer) {
  IrModule* m = module();
  ASSERT_EQ(m->getConstantBufferCount(), 1u);
  IrConstantBuffer* buffer = m->getFirstConstantBuffer();
  // Index -1 marks the default buffer and -2 the literal one, and both print a word. Buffer 3 in
  // the dump below prints its number instead.
  EXPECT_EQ(buffer->getIndex(), -1);
  EXPECT_EQ(buffer->getStorageClass(), 0u);
  EXPECT_EQ(buffer->getReadWrite(), 0u);
  EXPECT_EQ(buffer->getStrip(), 1);
  EXPECT_EQ(buffer->getSymbols(), 1);
  EXPECT_EQ(printed(buffer), "%1 constant buffer: default\n");
  EXPECT_EQ(m->findConstantBuffer(-1), buffer);
  // Looking up a missing index gives null and creates nothing; the literal buffer exists after the
  // explicit create.
  EXPECT_EQ(m->findConstantBuffer(-2), nullptr);
  IrConstantBuffer* literal = IrConstantBuffer::create(m, -2, 0, 0, 1, 0);
  EXPECT_EQ(m->findConstantBuffer(-2), literal);
  EXPECT_EQ(printed(literal), "%2 constant buffer: literal\n");
  EXPECT_EQ(m->getFlag(4), 0);
}

TEST_F(IrModuleTest, SymbolNamesAreInternedOnce) {
  bool isNew = false;
  // A local array, so that a returned pointer different from it shows that the table stores a
  // copy. The second lookup passes other memory with the same text and gets the first pointer
  // back, which lets interned names be compared by address.
  char text[] = "shade";
  const char* first = module()->registerSymbolName(text, isNew);
  EXPECT_TRUE(isNew);
  EXPECT_NE(first, text);
  const char* second = module()->registerSymbolName("shade", isNew);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(second, first);
  module()->registerSymbolName("other", isNew);
  EXPECT_TRUE(isNew);
}

TEST_F(IrModuleTest, VariablesCheckTheirTypesAndPrintUnnamedForms) {
  IrModule* m = module();
  IrType* sampler = IrSamplerType::get(SamplerDimension::DIM_2D);
  SourceLocation none;
  // The second argument of ptr matters: a temp is refused with 1 and accepted with 2 or 3, a
  // sampler is refused with 0 and accepted with 1. A type that is no pointer is refused as well.
  EXPECT_THROW(IrTemp::create(m, ptr(f32(4), 1), "t", none), FatalErrorSignal);
  EXPECT_THROW(IrTemp::create(m, f32(4), "t", none), FatalErrorSignal);
  EXPECT_THROW(IrSampler::create(m, ptr(sampler, 0), "s", none), FatalErrorSignal);
  EXPECT_THROW(IrGlobalConstant::create(m->getFirstConstantBuffer(), f32(4), "g", none),
               FatalErrorSignal);
  // A refused variable leaves no trace in the module and takes no id: the first accepted one is
  // %2.
  EXPECT_EQ(m->getTempCount() + m->getSamplerCount(), 0u);
  EXPECT_EQ(m->getFirstConstantBuffer()->getMemberCount(), 0u);

  // The initializers run in order, which fixes the ids at 2 to 5. An empty name prints a
  // placeholder that differs by class.
  struct Case {
    IrValue* value;
    const char* text;
  } cases[] = {
      {IrTemp::create(m, ptr(f32(4), 2), "", none), "%2 temp: *4/fp32 - '<unnamed>'\n"},
      {IrTemp::create(m, ptr(f32(4), 3), "t", none), "%3 temp: *4/fp32 - 't'\n"},
      {IrSampler::create(m, ptr(sampler, 1), "", none), "%4 sampler: *sampler2D - 'unnamed'\n"},
      {IrGlobalConstant::create(m->getFirstConstantBuffer(), ptr(f32(4), 1), "", none),
       "%5 const: *4/fp32 - 'noname'\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printed(c.value), c.text);
    EXPECT_EQ(printed(c.value, 1, true), "  %" + std::to_string(c.value->getId()));
  }
}

TEST_F(IrModuleTest, EmptyModuleDump) {
  // With no function to print, the two closing rules follow each other directly.
  EXPECT_EQ(printed(module()), "\n" + RULE_EQUALS +
                                   "\n"
                                   "Platform agnostic CFG (SSA form)\n"
                                   "Target: SGX - 543 (rev 100), ISA: USSEv2\n"
                                   "Profile: qev_fp_tarn\n" +
                                   RULE_DASHES +
                                   "\n"
                                   "  %1 constant buffer: default\n"
                                   "\n" +
                                   RULE_DASHES + "\n" + RULE_DASHES + "\n\n");
  // A module prints at indent 0 and in full; it has no reference form.
  EXPECT_THROW(printed(module(), 1), FatalErrorSignal);
  EXPECT_THROW(printed(module(), 0, true), FatalErrorSignal);
}

TEST_F(IrModuleTest, SmallModuleDump) {
  IrModule* m = module();
  SourceLocation none;
  IrType* v4 = f32(4);
  IrConstantBuffer* buffer = IrConstantBuffer::create(m, 3, 2, 0, 0, 1);
  IrGlobalConstant* scale = IrGlobalConstant::create(buffer, ptr(v4, 1), "scale", none);
  // matrix is created after scale and so has the higher id, 4 against 3, but it prints first
  // because its buffer comes first.
  IrGlobalConstant::create(m->getFirstConstantBuffer(), ptr(IrArrayType::get(4, v4), 1), "matrix",
                           none);
  IrSampler* sampler =
      IrSampler::create(m, ptr(IrSamplerType::get(SamplerDimension::DIM_2D), 1), "tex", none);
  SamplerBinding::create(BindingListAnnotation::create(sampler, BindingCategory::SAMPLER), 0, "tex",
                         none);
  IrTemp::create(m, ptr(v4, 2), "scratch", none);

  IrFunction* main = IrFunction::create(m, "main", 0, nullptr, none);
  IrArgument* color = main->addArgument(ptr(v4), "color", ARGUMENT_OUT, none);
  auto* outputs = BindingListAnnotation::create(color, BindingCategory::FRAGMENT_OUTPUT);
  FragmentOutputBinding::create(outputs, FragmentOutputSemantic::COLOR, 0, 0, none, 0, "color",
                                none);
  // The exit block is created before the entry block, which gives them ids 9 and 10. main itself
  // takes 7, which the dump does not show.
  IrBasicBlock* entry = main->createEntryAndExitBlocks();
  IrBasicBlock* exit = main->getExitBlock();
  // An edge is stored at both ends and neither call sets the other end, so both are needed for the
  // --> and <-- lines.
  entry->addSuccessor(exit);
  exit->addPredecessor(entry);
  IrInstruction* load = IrLdInstruction::create(entry, v4, none);
  load->setOperand(0, scale);
  IrInstruction* product = IrBinaryInstruction::create(entry, IrOpcode::MUL, v4, none);
  product->setName("tmp");
  product->setOperand(0, load);
  // The constant takes id 13 between the MUL and the ST but prints by value, which explains the
  // gap from %12 to %14.
  product->setOperand(1, f32Splat(0.5, 4));
  IrInstruction* store = IrStInstruction::create(entry, none);
  store->setOperand(0, product);
  store->setOperand(1, color);
  IrRetInstruction::create(entry, none);

  const std::string expected = "\n" + RULE_EQUALS + "\n" +
                               "Platform agnostic CFG (SSA form)\n"
                               "Target: SGX - 543 (rev 100), ISA: USSEv2\n"
                               "Profile: qev_fp_tarn\n" +
                               RULE_DASHES + "\n" +
                               "  %1 constant buffer: default\n"
                               "    %4 const: *4/fp32[4] - 'matrix'\n"
                               "\n"
                               "  %2 constant buffer: 3\n"
                               "    %3 const: *4/fp32 - 'scale'\n"
                               "\n"
                               "  %5 sampler: *sampler2D - 'tex'\n"
                               "    'tex' - texUnit:0\n"
                               "\n"
                               "  %6 temp: *4/fp32 - 'scratch'\n"
                               "\n" +
                               RULE_DASHES + "\n" +
                               "  func:main\n"
                               "    arguments:\n"
                               "      %8 out   arg: *4/fp32 - 'color'\n"
                               "        'color' - color0\n"
                               "\n"
                               "    body:\n"
                               "      block:10 - entry\n"
                               "        <-- \n"
                               "        %11 4/fp32 LD %3\n"
                               "        %12 4/fp32 'tmp': MUL %11, fp32{0.5, 0.5, 0.5, 0.5}\n"
                               "        %14 void ST %12, %8\n"
                               "        %15 void RET \n"
                               "        --> block:9\n"
                               "\n"
                               "      block:9 - exit\n"
                               "        <-- block:10\n"
                               "        --> \n"
                               "\n"
                               "\n" +
                               RULE_DASHES + "\n\n";
  EXPECT_EQ(printed(m), expected);
}

}  // namespace
}  // namespace vorna
