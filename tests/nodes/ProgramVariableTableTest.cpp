// The program variable table: register blocks, memory offsets, value and edge registers,
// and the variables it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "NodeBuilderFixture.h"
#include "support/InternalError.h"

namespace vorna::testing {
namespace {

// Checks how variables and values of a program are given places: register numbers for pointer
// space 0 and for instruction results, byte offsets for spaces 2 and 3. The first test declares
// variables in several spaces, calls `prepare()` and then queries `table`. Registers share one
// running count, and each memory space has its own. The second test builds functions with a
// variable the table cannot place and expects `fill()` to fail.
class ProgramVariableTableTest : public NodeBuilderTest {};

TEST_F(ProgramVariableTableTest, RegistersAndOffsetsCountInEntryOrder) {
  // The second argument of `ptr` is the address space, and it decides which count a variable draws
  // from. The variables are interleaved on purpose, so a count shared between spaces would show up
  // as a gap.
  IrInstaInstruction* one = IrInstaInstruction::create(entry, ptr(f32(4), 0), SourceLocation());
  IrInstaInstruction* three =
      IrInstaInstruction::create(entry, ptr(IrArrayType::get(3, f32(4)), 0), SourceLocation());
  IrInstaInstruction* lds16 = IrInstaInstruction::create(entry, ptr(f32(4), 2), SourceLocation());
  IrInstaInstruction* lds4 = IrInstaInstruction::create(entry, ptr(f32(1), 2), SourceLocation());
  IrInstaInstruction* thread = IrInstaInstruction::create(entry, ptr(f32(4), 3), SourceLocation());
  IrInstaInstruction* uniform = IrInstaInstruction::create(entry, ptr(f32(4), 1), SourceLocation());
  IrInstaInstruction* shared = IrInstaInstruction::create(entry, ptr(f32(4), 4), SourceLocation());
  IrTemp* temp = IrTemp::create(module(), ptr(f32(4), 3), "t", SourceLocation());
  IrArgument* input = function->addArgument(ptr(f32(4)), "i", ARGUMENT_IN, SourceLocation());
  // The binding makes this argument an input of the entry point, which is why it is expected to
  // get neither a register block nor an offset below.
  auto* list = BindingListAnnotation::create(input, BindingCategory::ATTRIBUTE);
  AttributeBinding::create(list, AttributeSemantic::POSITION, 0, 0, SourceLocation(), "i",
                           SourceLocation());
  IrPhiInstruction* phi = IrPhiInstruction::create(entry, f32(4), 2, SourceLocation());
  IrBinaryInstruction* sum = IrBinaryInstruction::create(entry, IrOpcode::ADD, f32(4), SourceLocation());
  prepare();

  EXPECT_EQ(table->getRegisterVariableBase(one), 0u);
  // `one` takes registers 0 to 3. `three` holds 3 * 4 = 12 registers, 4 to 15, so the first value
  // register is 16.
  EXPECT_EQ(table->getRegisterVariableBase(three), 4u);
  EXPECT_EQ(table->getValueRegister(sum), 16u);
  // Asking again must return the same register, since the writer and the readers of a value each
  // look it up.
  EXPECT_EQ(table->getValueRegister(sum), 16u);
  // Each incoming edge of the phi has its own four registers. The phi was created before `sum` but
  // comes after it here, so the numbers match the order of these calls; reordering the calls may
  // change them.
  EXPECT_EQ(table->getIncomingRegister(phi, 0), 20u);
  EXPECT_EQ(table->getIncomingRegister(phi, 1), 24u);
  EXPECT_EQ(table->getIncomingRegister(phi, 0), 20u);
  // The offset is relative to the variable's base: leaf 2 starts after two vectors of four
  // registers, 2 * 4 = 8.
  EXPECT_EQ(table->getLeafRegisterOffset(three, 2), 8u);
  EXPECT_EQ(table->getMemoryVariableOffset(lds16), 0u);
  // The four-lane vector takes bytes 0 to 15 and the single float 16 to 19, so the next offset in
  // space 2 is 20. Space 3 starts again at 0.
  EXPECT_EQ(table->getMemoryVariableOffset(lds4), 16u);
  EXPECT_EQ(table->getMemoryVariableOffset(thread), 0u);
  EXPECT_EQ(table->getNextOffset(2), 20u);
  EXPECT_EQ(table->getMemoryVariableOffset(temp), 16u);  // temps after the functions
  EXPECT_EQ(table->getNextOffset(3), 32u);
  // Entry-point inputs, uniforms and shared memory get neither.
  for (const IrValue* variable : {static_cast<const IrValue*>(input),
                                  static_cast<const IrValue*>(uniform),
                                  static_cast<const IrValue*>(shared)}) {
    EXPECT_FALSE(table->hasRegisterVariable(variable));
    EXPECT_FALSE(table->hasMemoryVariable(variable));
  }
  // Asking for a place of the wrong kind is an error, not a special return value, so callers have
  // to test with `hasRegisterVariable` or `hasMemoryVariable` first.
  EXPECT_INTERNAL_ERROR(table->getRegisterVariableBase(input));
  EXPECT_INTERNAL_ERROR(table->getMemoryVariableOffset(one));
  // Registers hold vectors, predicates and pointers only.
  EXPECT_INTERNAL_ERROR(table->getValueRegister(value(IrArrayType::get(2, f32(4)), 1)));
}

TEST_F(ProgramVariableTableTest, RefusedVariables) {
  struct Case {
    const char* title;
    std::function<void(IrTest&, IrFunction*, IrBasicBlock*)> build;
  };
  const Case cases[] = {
      {"register variable indexed at run time",
       [](IrTest&, IrFunction*, IrBasicBlock* block) {
         IrType* array = IrArrayType::get(2, IrVectorType::get(IrScalarKind::FP32, 4));
         IrInstaInstruction* variable = IrInstaInstruction::create(
             block, IrPointerType::get(array, 0, 0), SourceLocation());
         // The index is the result of an instruction and not a constant, so the register to access
         // cannot be named in advance. What it adds is irrelevant, and its operands are left
         // unset.
         IrBinaryInstruction* index = IrBinaryInstruction::create(
             block, IrOpcode::ADD, IrVectorType::get(IrScalarKind::INT32, 1), SourceLocation());
         IrGetElemPtrInstruction* element = IrGetElemPtrInstruction::create(
             block, IrPointerType::get(IrVectorType::get(IrScalarKind::FP32, 4), 0, 0), 2,
             SourceLocation());
         // Operand 0 is the variable, operand 1 a constant 0, and operand 2 picks the array
         // element; only the last makes the access dynamic.
         element->setOperand(0, variable);
         element->setOperand(1, IrVectorConstant::getOfTypeFromInt(IrVectorType::get(IrScalarKind::INT32, 1), 0));
         element->setOperand(2, index);
         IrLdInstruction* load =
             IrLdInstruction::create(block, IrVectorType::get(IrScalarKind::FP32, 4), SourceLocation());
         load->setOperand(0, element);
       }},
      {"variable in space 5",
       [](IrTest&, IrFunction*, IrBasicBlock* block) {
         IrInstaInstruction::create(block, IrPointerType::get(IrVectorType::get(IrScalarKind::FP32, 4), 5, 0),
                                    SourceLocation());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    IrFunction* f = makeFunction(c.title);
    c.build(*this, f, f->getEntryBlock());
    // The table is created once the function is complete, and the error is expected from `fill()`,
    // not from creation.
    ProgramVariableTable* refused = createProgramVariableTable(module(), &lowering);
    EXPECT_INTERNAL_ERROR(refused->fill());
    destroyObject(refused);
    // The function leaves the module before it is destroyed, so the module holds no dangling
    // pointer. Were it left in, the next case could fail on the variable of this one and prove
    // nothing about its own.
    module()->removeFunction(f);
    destroyObject(f);
  }
}

}  // namespace
}  // namespace vorna::testing
