// "create literal buffer": a Cg table read with a run-time index, and the conditions under
// which a table stays where it is, on hand-built IR.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CgPipelineFixture.h"
#include "PassFixture.h"
#include "ir/IrAnnotation.h"
#include "ir/IrConstant.h"
#include "passes/ConstantPropagationPass.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/CreateLiteralBufferPass.h"
#include "passes/InlineFunctionCallsPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"
#include "passes/SimplifyControlFlowGraphPass.h"
#include "support/Casting.h"

namespace vorna {
namespace {

// "name: (1, 0, 0, 1) (0.5h, 2h) (3i, 0u)" for each constant of the literal buffer; the
// suffix tells half ("h") and fixed ("x") floats and signed ("i") and unsigned ("u")
// integers.
std::string describeLiteralBuffer(const IrModule& module) {
  // A module without this buffer reads as "none". A buffer that exists but has no members gives an
  // empty string, so the two outcomes stay apart in a failed comparison.
  const IrConstantBuffer* buffer = module.findConstantBuffer(-2);
  if (buffer == nullptr) return "none";
  std::string text;
  for (IrGlobalConstant* constant = buffer->getFirstMember(); constant != nullptr;
       constant = constant->getNext()) {
    text += std::string(constant->getName() != nullptr ? constant->getName() : "") + ":";
    // The cast is unchecked and relies on this annotation kind being a list annotation. A constant
    // without one still gets its line, with nothing after the colon.
    const auto* list = static_cast<const IrListAnnotation*>(
        constant->findAnnotation(IrAnnotationKind::LITERAL_BUFFER));
    for (AnnotationRecord* record = list != nullptr ? list->getFirstRecord() : nullptr;
         record != nullptr; record = record->getNext()) {
      text += " (";
      if (const auto* floats = dyn_cast<FloatLiteralRecord>(record)) {
        for (std::uint32_t i = 0; i < floats->getCount(); ++i) {
          const FloatConstant& value = floats->getValue(i);
          char number[32];
          // %g keeps six significant digits and drops trailing zeros, so 1.0 prints as 1 and a
          // third as 0.333333. Even a long value such as -1.79769e+308 fits in 32 characters.
          std::snprintf(number, sizeof number, "%g", value.toDouble());
          text += std::string(i != 0 ? ", " : "") + number;
          if (value.kind == FloatKind::HALF) text += "h";
          if (value.kind == FloatKind::FIXED) text += "x";
          if (value.kind == FloatKind::DOUBLE) text += "d";
        }
      } else {
        const auto* ints = cast<IntLiteralRecord>(record);
        for (std::uint32_t i = 0; i < ints->getCount(); ++i) {
          // The width follows the sign letter, so an unsigned 16-bit 7 prints as 7u16.
          const IntegerConstant& value = ints->getValue(i);
          text += std::string(i != 0 ? ", " : "") +
                  (value.isSigned != 0 ? std::to_string(value.getSignExtended())
                                       : std::to_string(value.value)) +
                  (value.isSigned != 0 ? "i" : "u") + std::to_string(value.width);
        }
      }
      text += ")";
    }
    text += "\n";
  }
  return text;
}

class CreateLiteralBufferProgramTest : public testing::CgPipelineTest {
protected:
  // The level-1 passes that bring a table's stores into constant form, the pass, and the
  // dead-code removal after it.
  static std::vector<PassMaker> road() {
    return ssaAndLiteralBufferPasses();
  }
};

TEST_F(CreateLiteralBufferProgramTest, ATableReadWithARunTimeIndexMovesToTheLiteralBuffer) {
  // The same table is compiled twice and only the return statement differs, so the kind of index
  // alone decides the outcome.
  const std::string table =
      "float4 main(float4 c : COLOR0) : COLOR {\n  float4 t[4];\n  t[0] = float4(1, 0, 0, 1);\n"
      "  t[1] = float4(0, 1, 0, 1);\n  t[2] = float4(0, 0, 1, 1);\n"
      "  t[3] = float4(0.5, 0.25, 2, 1);\n";
  std::string literals;
  std::uint32_t addressSpace = 0;
  std::uint32_t stores = 0;
  // Writes into the captured locals on each run. The store count is reset every time, but
  // addressSpace keeps its last value, so it means something only after a run whose block holds an
  // element address.
  auto inspect = [&](IrModule& module) {
    literals = describeLiteralBuffer(module);
    stores = 0;
    for (IrInstruction* instruction : *module.getFirstFunction()->getEntryBlock()->getNext()) {
      if (instruction->isStInstruction()) ++stores;
      if (instruction->isGetElemPtrInstruction())
        addressSpace = cast<IrPointerType>(instruction->getType())->getAddressSpace();
    }
  };
  const testing::OptimisedProgram dynamic =
      optimise(table + "  return t[(int)c.x];\n}\n", 1, true, road(), inspect);
  EXPECT_TRUE(dynamic.succeeded);
  EXPECT_EQ(literals, "t: (1, 0, 0, 1) (0, 1, 0, 1) (0, 0, 1, 1) (0.5, 0.25, 2, 1)\n");
  EXPECT_NE(dynamic.module.find("constant buffer: literal"), std::string::npos);
  // Only the colour's store is left; the table is read through constant memory.
  EXPECT_EQ(stores, 1u);
  // The check is on the type of the element address itself, so swapping its base operand without
  // retyping the address would fail here.
  EXPECT_EQ(addressSpace, 1u);

  // Read with constant indices only, the table stays.
  const testing::OptimisedProgram constant =
      optimise(table + "  return t[2] + t[3];\n}\n", 1, true, road(), inspect);
  EXPECT_TRUE(constant.succeeded);
  EXPECT_EQ(literals, "none");
}

// Builds tables directly as IR. The members are public because the case builders further down are
// captureless lambdas that reach the fixture only through a reference.
class CreateLiteralBufferPassTest : public testing::PassTest {
public:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    // The body gets no terminator here, so its last instruction is whatever a test added last;
    // several checks read the output store from there.
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }

  IrValue* input(IrType* type, std::uint32_t label) { return value(type, label); }
  IrFunction* callee() { return function("callee", 1); }
  IrInstruction* table(IrType* element, std::uint32_t count, const char* name = "t") {
    return local(body_, IrArrayType::get(count, element), name);
  }
  IrInstruction* element(IrValue* aggregate, IrValue* index, IrBasicBlock* where = nullptr) {
    auto* pointee = cast<IrPointerType>(aggregate->getType())->getPointee();
    IrInstruction* address = IrGetElemPtrInstruction::create(
        where != nullptr ? where : body_, ptr(pointee->getElementType(0)), 2, SourceLocation());
    address->setOperand(0, aggregate);
    // The first index steps over whole aggregates and stays 0; the second picks the element. With
    // the base pointer in operand 0, two indices make three operands.
    address->setOperand(1, i32Splat(0, 1));
    address->setOperand(2, index);
    return address;
  }
  IrInstruction* fill(IrValue* aggregate, std::int32_t index, IrValue* constant) {
    return store(body_, constant, element(aggregate, i32Splat(index, 1)));
  }
  // A run-time read of the table, stored to an output.
  IrInstruction* readAnywhere(IrValue* aggregate, IrBasicBlock* where = nullptr) {
    IrBasicBlock* block = where != nullptr ? where : body_;
    // The index is no constant, which makes the table a candidate for the move. Storing the loaded
    // value gives the load a user and puts that store last in the block.
    IrInstruction* read = load(block, element(aggregate, value(i32(1), 9001), block));
    store(block, read, value(ptr(read->getType()), 9099));
    return read;
  }
  std::string run() {
    // This is EXPECT and not ASSERT because a GoogleTest ASSERT needs a function that returns
    // void. The lambda supplies the creator's second argument, which runPass has no way to pass.
    EXPECT_TRUE(runPass([](PassRef& p) { createCreateLiteralBufferPass(p, nullptr); }));
    return describeLiteralBuffer(*module());
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

// Leaves never stored read as zeros; each record keeps its leaf's precision or integer kind.
TEST_F(CreateLiteralBufferPassTest, RecordsFollowTheLeafTypes) {
  FloatConstant halves[2];
  halves[0].initFromDouble(FloatKind::HALF, 0.5);
  halves[1].initFromDouble(FloatKind::HALF, 2.0);
  IrInstruction* h = table(vec(IrScalarKind::FP16, 2), 3, "h");
  fill(h, 1, IrFloatVectorConstant::get(halves, 2));
  // Only component 0 changes, so h[2] becomes (4, 2). h[1] must still read (0.5, 2), so the
  // constant made from this array earlier may not change with it.
  halves[0].initFromDouble(FloatKind::HALF, 4.0);
  fill(h, 2, IrFloatVectorConstant::get(halves, 2));
  readAnywhere(h);
  IrInstruction* u = table(vec(IrScalarKind::UINT16, 2), 3, "u");
  IntegerConstant shorts[2];
  shorts[0].initUnsigned(16, 7);
  shorts[1].initUnsigned(16, 65535);
  fill(u, 0, IrIntVectorConstant::get(shorts, 2));
  shorts[1].initUnsigned(16, 1);
  fill(u, 1, IrIntVectorConstant::get(shorts, 2));
  readAnywhere(u);
  IrInstruction* t = table(f32(1), 3, "t");
  fill(t, 1, f32Splat(1.0 / 3.0, 1));
  fill(t, 2, f32Splat(2.0, 1));
  readAnywhere(t);
  EXPECT_EQ(run(), "h: (0h, 0h) (0.5h, 2h) (4h, 2h)\n"
                   "u: (7u16, 65535u16) (7u16, 1u16) (0u16, 0u16)\n"
                   "t: (0) (0.333333) (2)\n");
  // The constants take the tables' names; the tables lose every store.
  for (IrInstruction* instruction : *body_)
    EXPECT_FALSE(instruction->isStInstruction() &&
                 instruction->getOperand(1)->isGetElemPtrInstruction());
}

TEST_F(CreateLiteralBufferPassTest, OneConstantEverywhereReplacesTheLoads) {
  IrInstruction* t = table(f32(4), 2);
  // Both elements get 2.0, so the read yields 2.0 whatever its index is at run time, and no buffer
  // is needed. An element left out would read as zero and break this.
  fill(t, 0, f32Splat(2.0, 4));
  fill(t, 1, f32Splat(2.0, 4));
  readAnywhere(t);
  IrValue* output = body_->getLastInstruction()->getOperand(1);
  EXPECT_EQ(run(), "none");
  // The comparison is by pointer and relies on equal constants being one shared object.
  EXPECT_EQ(body_->getLastInstruction()->getOperand(0), f32Splat(2.0, 4));
  EXPECT_EQ(body_->getLastInstruction()->getOperand(1), output);
}

// A shared constant cannot stand in for a leaf of another type that no store wrote.
TEST_F(CreateLiteralBufferPassTest, ALeafOfAnotherTypeKeepsItsOwnRecord) {
  // Member 0 is an array of two float4 rows, both filled with 1.0 below; member 1 is a float2 that
  // is never stored. The rows alone would allow the shortcut of the test above.
  IrType* members[2] = {IrArrayType::get(2, f32(4)), f32(2)};
  const char* names[2] = {"rows", "extra"};
  IrInstruction* s = local(body_, IrStructType::get(2, members, names), "s");
  for (std::int32_t i = 0; i < 2; ++i) {
    IrInstruction* row = IrGetElemPtrInstruction::create(body_, ptr(f32(4)), 3, SourceLocation());
    row->setOperand(0, s);
    row->setOperand(1, i32Splat(0, 1));
    row->setOperand(2, i32Splat(0, 1));
    row->setOperand(3, i32Splat(i, 1));
    store(body_, f32Splat(1.0, 4), row);
  }
  // Without this run-time row index the struct would be read with constant indices only and would
  // stay as it is.
  IrInstruction* dynamicRow =
      IrGetElemPtrInstruction::create(body_, ptr(f32(4)), 3, SourceLocation());
  dynamicRow->setOperand(0, s);
  dynamicRow->setOperand(1, i32Splat(0, 1));
  dynamicRow->setOperand(2, i32Splat(0, 1));
  dynamicRow->setOperand(3, value(i32(1), 9001));
  store(body_, load(body_, dynamicRow), value(ptr(f32(4)), 9098));
  IrInstruction* extra = IrGetElemPtrInstruction::create(body_, ptr(f32(2)), 2, SourceLocation());
  extra->setOperand(0, s);
  extra->setOperand(1, i32Splat(0, 1));
  extra->setOperand(2, i32Splat(1, 1));
  IrInstruction* extraRead = load(body_, extra);
  store(body_, extraRead, value(ptr(f32(2)), 9099));
  EXPECT_EQ(run(), "s: (1, 1, 1, 1) (1, 1, 1, 1) (0, 0)\n");
  EXPECT_EQ(body_->getLastInstruction()->getOperand(0), extraRead);
}

TEST_F(CreateLiteralBufferPassTest, TablesThatStay) {
  struct Case {
    const char* name;
    void (*build)(CreateLiteralBufferPassTest& test);
  };
  // Every case but the last reads its table with a run-time index and so would be a candidate; one
  // detail in each holds it back.
  const Case cases[] = {
      {"an element stored twice",
       [](CreateLiteralBufferPassTest& test) {
         IrInstruction* t = test.table(f32(4), 2);
         test.fill(t, 0, f32Splat(1.0, 4));
         test.fill(t, 0, f32Splat(2.0, 4));
         test.readAnywhere(t);
       }},
      {"a store of a computed value",
       [](CreateLiteralBufferPassTest& test) {
         IrInstruction* t = test.table(f32(4), 2);
         test.fill(t, 0, test.input(f32(4), 9002));
         test.readAnywhere(t);
       }},
      {"a store through a run-time index",
       [](CreateLiteralBufferPassTest& test) {
         IrInstruction* t = test.table(f32(4), 2);
         store(test.body_, f32Splat(1.0, 4), test.element(t, test.input(i32(1), 9003)));
         test.readAnywhere(t);
       }},
      {"a table passed to a call",
       [](CreateLiteralBufferPassTest& test) {
         // The callee receives the table's address and could write through it. It declares no
         // arguments, so the call's operand count is set before operand 0 is.
         IrInstruction* t = test.table(f32(4), 2);
         test.fill(t, 0, f32Splat(1.0, 4));
         test.readAnywhere(t);
         IrFunction* callee = test.callee();
         IrCallInstruction* call = IrCallInstruction::create(test.body_, callee, SourceLocation());
         call->setOperandCount(1);
         call->setOperand(0, t);
       }},
      {"a store after the load",
       [](CreateLiteralBufferPassTest& test) {
         // The read runs before the store, so it must not see the 1.0 that a constant table would
         // show it.
         IrInstruction* t = test.table(f32(4), 2);
         test.readAnywhere(t);
         test.fill(t, 0, f32Splat(1.0, 4));
       }},
      {"a store in a branch the load does not pass",
       [](CreateLiteralBufferPassTest& test) {
         // The body branches to side or straight to join, so the store does not dominate the load
         // in join: on the direct path element 0 is never written.
         IrInstruction* t = test.table(f32(4), 2);
         IrBasicBlock* side = block(test.main_, "side");
         IrBasicBlock* join = block(test.main_, "join");
         brc(test.body_, side, join, f32Splat(1.0, 1), f32Splat(2.0, 1));
         store(side, f32Splat(1.0, 4), test.element(t, i32Splat(0, 1), side));
         br(side, join);
         test.readAnywhere(t, join);
       }},
      {"read with constant indices only",
       [](CreateLiteralBufferPassTest& test) {
         IrInstruction* t = test.table(f32(4), 2);
         test.fill(t, 0, f32Splat(1.0, 4));
         load(test.body_, test.element(t, i32Splat(1, 1)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds another function named main to the same module and points the helpers at it.
    // The literal buffer belongs to the module, so one created by an earlier case would also show
    // up in the later ones.
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
    c.build(*this);
    EXPECT_EQ(run(), "none");
    // Nothing was removed: the INSTA still has its stores.
    bool stored = false;
    // All blocks are searched because one case puts its store in a side block. Only a stored
    // vector constant counts, so the output store of a loaded value does not.
    for (IrBasicBlock* block = main_->getFirstBlock(); block != nullptr; block = block->getNext())
      for (IrInstruction* instruction : *block)
        if (instruction->isStInstruction() && instruction->getOperand(0)->isVectorConstant())
          stored = true;
    EXPECT_TRUE(stored || std::string(c.name) == "a store of a computed value");
  }
}

}  // namespace
}  // namespace vorna
