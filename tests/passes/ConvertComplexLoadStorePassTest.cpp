// "convert complex load/store": aggregate stores split leaf by leaf, in element order.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/ConvertComplexLoadStorePass.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::PassTest;

// Stores structs and arrays from a body block into locals of the entry block and checks what the
// pass makes of them. An aggregate store becomes element reads, element addresses and one store
// per vector leaf; an empty struct leaves no store, and a plain vector store is kept as it is. A
// load of an aggregate is refused with an internal error.
class ConvertComplexLoadStorePassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

TEST_F(ConvertComplexLoadStorePassTest, NestedAggregateStoreSplitsIntoLeafStoresInElementOrder) {
  const char* names[] = {"a", "b"};
  IrType* members[] = {f32(4), IrArrayType::get(2, f32(2))};
  IrType* record = IrStructType::get(2, members, names);
  // The local variable hides the fixture's function of the same name, hence this->.
  IrValue* value = this->value(record, 90);
  IrInstruction* target = local(main_->getEntryBlock(), record, "s");
  // The leaves are the float4 and the two float2 of the array. The array is reached by one GETELEM
  // and one GETELEMPTR, and its elements are taken from those results. In each address the first
  // index, 0, stays on the object pointed to and the second picks the element.
  store(body_, value, target);
  ret(body_);
  ASSERT_TRUE(runPass(createConvertComplexLoadStorePass));
  // %2 is the stored value, %4 the local.
  EXPECT_EQ(renumbered(lines(body_)),
            "%1 4/fp32 GETELEM %2, uint32{0}\n"
            "%3 *4/fp32 GETELEMPTR %4, uint32{0}, uint32{0}\n"
            "%5 void ST %1, %3\n"
            "%6 2/fp32[2] GETELEM %2, uint32{1}\n"
            "%7 *2/fp32[2] GETELEMPTR %4, uint32{0}, uint32{1}\n"
            "%8 2/fp32 GETELEM %6, uint32{0}\n"
            "%9 *2/fp32 GETELEMPTR %7, uint32{0}, uint32{0}\n"
            "%10 void ST %8, %9\n"
            "%11 2/fp32 GETELEM %6, uint32{1}\n"
            "%12 *2/fp32 GETELEMPTR %7, uint32{0}, uint32{1}\n"
            "%13 void ST %11, %12\n"
            "%14 void RET \n");
}

TEST_F(ConvertComplexLoadStorePassTest, EmptyStructStoreDisappearsAndVectorStoreStays) {
  // C++ has no arrays of length zero, so one unused slot stands in; the count of 0 passed below
  // makes the struct empty.
  IrType* noTypes[1] = {};
  const char* noNames[1] = {};
  IrType* empty = IrStructType::get(0, noTypes, noNames);
  store(body_, value(empty, 91), local(main_->getEntryBlock(), empty, "e"));
  IrInstruction* plain =
      store(body_, value(f32(4), 92), local(main_->getEntryBlock(), f32(4), "v"));
  ret(body_);
  ASSERT_TRUE(runPass(createConvertComplexLoadStorePass));
  EXPECT_EQ(renumbered(lines(body_)), "%1 void ST %2, %3\n%4 void RET \n");
  // The same instruction is still there, not an equal one made anew.
  EXPECT_EQ(body_->getFirstInstruction(), plain);
}

TEST_F(ConvertComplexLoadStorePassTest, AggregateLoadIsAnInternalError) {
  const char* names[] = {"a"};
  IrType* members[] = {f32(4)};
  IrType* record = IrStructType::get(1, members, names);
  IrInstruction* variable = local(main_->getEntryBlock(), record, "s");
  IrInstruction* read = IrLdInstruction::create(body_, f32(4), SourceLocation());
  read->setOperand(0, variable);
  // IR generation never makes this load; only its type can say so.
  read->setType(record);
  ret(body_);
  EXPECT_INTERNAL_ERROR(runPass(createConvertComplexLoadStorePass));
}

}  // namespace
}  // namespace vorna
