// Address chains (roots, flattened indices, leaf slots, pointer users) and aggregate copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ir/AggregateAddressing.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Builds small address chains in one entry block and checks what the addressing helpers derive
// from them: the root pointer, the indices gathered along the chain, the type each index applies
// to, the leaf slot reached, and the loads and stores that use an address. Insta() and gep()
// append to block_, so creation order is instruction order within a test. Types and index lists
// are compared as printed text. The last two tests turn to aggregate copies, which need an
// instruction to insert before, and to malformed input that must raise an internal error.
class AggregateAddressingTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    block_ = makeFunction("f")->getEntryBlock();
  }

  // With an empty list the data pointer comes from noTypes, so get() receives a real array even
  // when begin() is null. The name table holds eight null entries, so a list should not go beyond
  // eight members.
  static IrStructType* makeStruct(std::initializer_list<IrType*> members) {
    static IrType* const noTypes[1] = {nullptr};
    static const char* const noNames[8] = {};
    return IrStructType::get(static_cast<std::uint32_t>(members.size()),
                             members.size() ? members.begin() : noTypes, noNames);
  }
  // struct {4/fp32, 2/int32[3]}
  static IrStructType* vectorAndArray() {
    // The vector is leaf 0 and the three array elements are leaves 1 to 3. The leaf numbers
    // expected below rest on this layout.
    return makeStruct({f32(4), IrArrayType::get(3, i32(2))});
  }

  IrInstaInstruction* insta(IrType* pointee) {
    return IrInstaInstruction::create(block_, ptr(pointee), SourceLocation());
  }
  // Takes the pointee type of the result and wraps it in ptr(). Nothing here compares that type
  // with what the indices select, so each caller has to pass a matching one.
  IrGetElemPtrInstruction* gep(IrValue* base, IrType* result, std::vector<IrValue*> indices) {
    auto* step = IrGetElemPtrInstruction::create(block_, ptr(result),
                                                 static_cast<std::uint32_t>(indices.size()),
                                                 SourceLocation());
    // The base takes operand 0, which shifts index k to operand k + 1. The count given to create()
    // covers the indices alone.
    step->setOperand(0, base);
    for (std::size_t k = 0; k < indices.size(); ++k)
      step->setOperand(static_cast<std::uint32_t>(k + 1), indices[k]);
    return step;
  }
  // Prints as int32{value}, the form the expected index lists use.
  static IrValue* idx(std::int32_t value) { return i32Splat(value, 1); }

  // Joins the operands with ", "; constants come out by value and other values by number, such as
  // %77. An empty list gives an empty string.
  static std::string printedList(const IrValueList& values) {
    std::string text;
    for (IrValue* value : values) text += (text.empty() ? "" : ", ") + printed(value, 0, true);
    return text;
  }
  static std::string printedTypes(const IrTypeList& types) {
    std::string text;
    for (IrType* type : types) text += (text.empty() ? "" : ", ") + printed(type);
    return text;
  }

  IrBasicBlock* block_ = nullptr;
};

// An address that no GETELEMPTR computed is its own root. For a chain of steps the walk must go
// through the intermediate row pointer and stop at the argument.
TEST_F(AggregateAddressingTest, PointerRootFollowsTheAddressChain) {
  IrInstaInstruction* local = insta(f32(4));
  EXPECT_EQ(getPointerRoot(local), local);

  IrFunction* function = block_->getFunction();
  IrType* arrays = IrArrayType::get(2, IrArrayType::get(3, f32(1)));
  IrArgument* argument = function->addArgument(ptr(arrays), "a", ARGUMENT_IN, SourceLocation());
  // The first index steps through the pointer and the second picks row 1. The next step starts
  // again with a 0 for its own pointer.
  IrValue* row = gep(argument, IrArrayType::get(3, f32(1)), {idx(0), idx(1)});
  IrValue* element = gep(row, f32(1), {idx(0), idx(2)});
  EXPECT_EQ(getPointerRoot(element), argument);
}

// Struct members add up and array lengths multiply, while a vector, a pointer, a sampler or a
// predicate counts as one leaf.
TEST_F(AggregateAddressingTest, LeafCounts) {
  struct Case {
    IrType* type;
    std::uint32_t leaves;
  };
  // Gives 1 for the vector, 3 for the array and 1 for the pointer, so 5. Four of these in an array
  // make 20, and a pointer to one is still a single leaf.
  IrType* mixed = makeStruct({f32(4), IrArrayType::get(3, i32(2)), ptr(vec(IrScalarKind::BOOL, 1))});
  const Case cases[] = {
      {mixed, 5},
      {makeStruct({}), 0},
      {IrPredType::get(), 1},
      {IrSamplerType::get(SamplerDimension::DIM_2D), 1},
      {ptr(mixed), 1},
      {IrArrayType::get(4, mixed), 20},
      {IrArrayType::get(2, makeStruct({})), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(getLeafCount(c.type), c.leaves) << printed(c.type);
}

// Runs each address through the helpers in turn: index list, type path, leaf resolution, and then
// the same resolution starting from a load and a store.
TEST_F(AggregateAddressingTest, FlattenedIndicesAndConstantLeaves) {
  IrType* aggregate = vectorAndArray();
  IrType* array = IrArrayType::get(3, i32(2));
  IrValue* variable = insta(aggregate);
  IrValue* scalar = insta(f32(4));
  // Not a constant, so no leaf can be named once it indexes the array. The index list still shows
  // it, as %77.
  IrValue* unknown = value(i32(1), 77);
  // {4/fp32, 1/int32}[4]: two leaves per element
  IrType* records = IrArrayType::get(4, makeStruct({f32(4), i32(1)}));
  // Element 2 starts at leaf 2 * 2 = 4, and its member 1 is the next one, which gives the leaf
  // index 5 expected for this table.
  IrValue* table = insta(records);
  struct Case {
    const char* title;
    IrValue* address;
    // Indices of the whole chain. Where two steps meet, the second step's leading 0 is dropped:
    // {0, 1} followed by {0, 2} reads 0, 1, 2.
    const char* indices;
    // One type per index, namely the type that index is applied to, so the path starts with the
    // pointer and leaves out the final result.
    const char* typePath;
    IrValue* root;  // of the constant leaf, or null
    // Checked even when root is null. It then holds the first leaf of the part reached by constant
    // indices, for example 1 for the array member, because the vector before it takes leaf 0.
    std::uint32_t leafIndex;
    const char* leafType;  // "" when none is reported
    // Separate from root: the address of a whole array member has constant indices but does not
    // name a single leaf.
    bool constantIndices;
  };
  const Case cases[] = {
      {"a member's element", gep(variable, i32(2), {idx(0), idx(1), idx(2)}),
       "int32{0}, int32{1}, int32{2}", "*struct {4/fp32, 2/int32[3]}, struct {4/fp32, 2/int32[3]}, 2/int32[3]",
       variable, 3, "2/int32", true},
      {"a whole array member", gep(variable, array, {idx(0), idx(1)}), "int32{0}, int32{1}",
       "*struct {4/fp32, 2/int32[3]}, struct {4/fp32, 2/int32[3]}", nullptr, 1, "", true},
      {"the first member", gep(variable, f32(4), {idx(0), idx(0)}), "int32{0}, int32{0}",
       "*struct {4/fp32, 2/int32[3]}, struct {4/fp32, 2/int32[3]}", variable, 0, "4/fp32", true},
      {"a chain of two steps", gep(gep(variable, array, {idx(0), idx(1)}), i32(2), {idx(0), idx(2)}),
       "int32{0}, int32{1}, int32{2}", "*struct {4/fp32, 2/int32[3]}, struct {4/fp32, 2/int32[3]}, 2/int32[3]",
       variable, 3, "2/int32", true},
      {"a float index counts as its integer",
       gep(variable, i32(2), {idx(0), idx(1), f32Splat(2.0, 1)}), "int32{0}, int32{1}, fp32{2.0}",
       "*struct {4/fp32, 2/int32[3]}, struct {4/fp32, 2/int32[3]}, 2/int32[3]", variable, 3, "2/int32", true},
      {"a computed array index", gep(variable, i32(2), {idx(0), idx(1), unknown}),
       "int32{0}, int32{1}, %77", "*struct {4/fp32, 2/int32[3]}, struct {4/fp32, 2/int32[3]}, 2/int32[3]",
       nullptr, 1, "", false},
      {"a member of an array element", gep(table, i32(1), {idx(0), idx(2), idx(1)}),
       "int32{0}, int32{2}, int32{1}",
       "*struct {4/fp32, 1/int32}[4], struct {4/fp32, 1/int32}[4], struct {4/fp32, 1/int32}", table,
       5, "1/int32", true},
      {"the root of an aggregate", variable, "int32{0}", "*struct {4/fp32, 2/int32[3]}", nullptr, 0, "",
       true},
      {"the root of a leaf", scalar, "int32{0}", "*4/fp32", scalar, 0, "4/fp32", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    IrValueList indices;
    // The call fills the list and also returns the root. An address that is its own root still
    // yields one index, int32{0}, so skipping the first entry below stays within the list.
    EXPECT_EQ(getAddressIndexList(c.address, indices), getPointerRoot(c.address));
    EXPECT_EQ(printedList(indices), c.indices);
    IrValueList pastFirst;
    EXPECT_EQ(getAddressIndicesPastFirst(c.address, pastFirst), getPointerRoot(c.address));
    // The form of std::equal with both end iterators also fails when the lengths differ, so a
    // missing or extra index does not slip through.
    EXPECT_TRUE(std::equal(pastFirst.begin(), pastFirst.end(), indices.begin() + 1, indices.end()));

    IrTypeList types;
    // The indices count from the root, so the root is passed here and not the address at the end
    // of the chain.
    collectTypePath(getPointerRoot(c.address), indices, types);
    EXPECT_EQ(printedTypes(types), c.typePath);

    // No case expects 99, so a call that left the output unwritten would show up in the
    // comparison.
    std::uint32_t leafIndex = 99;
    IrType* leafType = nullptr;
    EXPECT_EQ(resolveConstantLeafAddress(c.address, leafIndex, &leafType), c.root);
    EXPECT_EQ(leafIndex, c.leafIndex);
    EXPECT_EQ(leafType ? printed(leafType) : "", c.leafType);

    // The same through a load and a store of that address.
    auto* load = IrLdInstruction::create(block_, f32(1), SourceLocation());
    load->setOperand(0, c.address);
    auto* store = IrStInstruction::create(block_, SourceLocation());
    // Operand 1 of a store is the address. The stored value stays unset and the load is 1/fp32 for
    // every case, because these queries look at the address only.
    store->setOperand(1, c.address);
    for (IrInstruction* access : {static_cast<IrInstruction*>(load), static_cast<IrInstruction*>(store)}) {
      // Passing null for the leaf type is allowed when the caller needs just the root and the
      // slot.
      EXPECT_EQ(resolveConstantLeafAccess(access, leafIndex, nullptr), c.root);
      EXPECT_EQ(leafIndex, c.leafIndex);
      EXPECT_EQ(hasConstantAddressIndices(access), c.constantIndices);
    }
  }
}

// Covers a direct store, and two loads that reach the variable through an address step. The walk
// has to look through that step to find them.
TEST_F(AggregateAddressingTest, PointerUsersInUseListOrder) {
  IrType* pair = IrArrayType::get(2, f32(1));
  IrInstaInstruction* variable = insta(pair);
  IrValue* element = gep(variable, f32(1), {idx(0), idx(1)});
  auto* first = IrLdInstruction::create(block_, f32(1), SourceLocation());
  first->setOperand(0, element);
  auto* second = IrLdInstruction::create(block_, f32(1), SourceLocation());
  second->setOperand(0, element);
  auto* store = IrStInstruction::create(block_, SourceLocation());
  // This makes the store a user of the loaded value, which is not a pointer use. The store is
  // listed once, for its address operand.
  store->setOperand(0, first);
  store->setOperand(1, variable);

  // Use lists hold the newest use first.
  IrValueList users;
  // With false the address step itself is left out and its own users take its place: the store is
  // newest on the variable, then come the loads of the element, newest first.
  collectPointerUsers(variable, users, false);
  EXPECT_EQ(std::vector<IrValue*>(users.begin(), users.end()),
            (std::vector<IrValue*>{store, second, first}));
  users.clear();
  // With true the step is listed as well, directly ahead of the users found through it.
  collectPointerUsers(variable, users, true);
  EXPECT_EQ(std::vector<IrValue*>(users.begin(), users.end()),
            (std::vector<IrValue*>{store, element, second, first}));
}

TEST_F(AggregateAddressingTest, ElementwiseCopyEmitsOneGroupPerLeaf) {
  // Three leaves: the vector and two array elements. At four instructions for each leaf the copy
  // emits twelve.
  IrType* aggregate = makeStruct({f32(4), IrArrayType::get(2, i32(1))});
  IrInstaInstruction* source = insta(aggregate);
  IrInstaInstruction* destination = insta(aggregate);
  // Serves as the insertion point and also ends the walk over the emitted code below.
  IrInstruction* before = IrRetInstruction::create(block_, SourceLocation());
  SourceLocation location = SourceLocation::makeFileLocation(3, 0x1234);
  copyAggregateElementwise(destination, source, before, location);

  // Each emitted instruction as opcode, type and operands, naming the two variables and
  // the emitted instructions by position.
  std::map<const IrValue*, std::string> names = {{source, "src"}, {destination, "dst"}};
  std::vector<std::string> emitted;
  // The destination was created last before the RET, so what lies between the two is exactly the
  // copy.
  for (IrInstruction* instruction = destination->getNext(); instruction != before;
       instruction = instruction->getNext()) {
    std::string text = std::string(getOpcodeName(instruction->getOpcode())) + " " +
                       printed(instruction->getType());
    for (std::uint32_t k = 0; k < instruction->getOperandCount(); ++k) {
      IrValue* operand = instruction->getOperand(k);
      text.append(" ").append(names.count(operand) ? names[operand] : printed(operand, 0, true));
    }
    EXPECT_EQ(instruction->getLocation(), location);
    // The name is added after the instruction's own text is built and before the push, so the
    // first instruction becomes #0 and later operands can refer back to it.
    names[instruction] = std::string("#").append(std::to_string(emitted.size()));
    emitted.push_back(text);
  }
  // In each group the source address comes first, then the destination address, the load and the
  // store. "ST void #2 #1" stores the value loaded by #2 to the address from #1.
  EXPECT_EQ(emitted, (std::vector<std::string>{
                         "GETELEMPTR *4/fp32 src uint32{0} uint32{0}",
                         "GETELEMPTR *4/fp32 dst uint32{0} uint32{0}",
                         "LD 4/fp32 #0",
                         "ST void #2 #1",
                         "GETELEMPTR *1/int32 src uint32{0} uint32{1} uint32{0}",
                         "GETELEMPTR *1/int32 dst uint32{0} uint32{1} uint32{0}",
                         "LD 1/int32 #4",
                         "ST void #6 #5",
                         "GETELEMPTR *1/int32 src uint32{0} uint32{1} uint32{1}",
                         "GETELEMPTR *1/int32 dst uint32{0} uint32{1} uint32{1}",
                         "LD 1/int32 #8",
                         "ST void #10 #9",
                     }));
}

// Each case breaks one precondition of a helper. The lambdas put off the call until the loop runs
// it inside the internal error check.
TEST_F(AggregateAddressingTest, BrokenAddressesAreInternalErrors) {
  IrValue* notPointer = value(f32(4), 1);
  IrValue* variable = insta(vectorAndArray());
  IrValue* scalar = insta(f32(4));
  IrValue* other = insta(makeStruct({f32(4)}));
  IrInstruction* before = IrRetInstruction::create(block_, SourceLocation());
  struct Case {
    const char* title;
    std::function<void()> action;
  };
  const Case cases[] = {
      {"root of a non-pointer", [&] { getPointerRoot(notPointer); }},
      {"index list of a non-pointer",
       [&] {
         IrValueList list;
         getAddressIndexList(notPointer, list);
       }},
      {"users of a non-pointer",
       [&] {
         IrValueList list;
         collectPointerUsers(notPointer, list, false);
       }},
      {"leaves of void", [&] { getLeafCount(IrVoidType::get()); }},
      {"type path with a computed struct index",
       [&] {
         IrValueList list;
         list.push_back(idx(0));
         // The members of a struct differ in type, so the path cannot go on without knowing which
         // member is meant. A computed array index is accepted, since the elements share one type.
         list.push_back(value(i32(1), 2));
         IrTypeList types;
         collectTypePath(variable, list, types);
       }},
      {"type path past a leaf",
       [&] {
         IrValueList list;
         list.push_back(idx(0));
         list.push_back(idx(0));
         // The first index steps through the pointer to the vector, which is a leaf, so the list
         // runs on with nothing left to step into.
         list.push_back(idx(0));
         IrTypeList types;
         collectTypePath(scalar, list, types);
       }},
      {"struct index past the last member",
       [&] {
         std::uint32_t leafIndex = 0;
         // The struct has members 0 and 1, so index 2 is the first one out of range.
         resolveConstantLeafAddress(gep(variable, f32(4), {idx(0), idx(2)}), leafIndex, nullptr);
       }},
      {"constant leaf with an index after the leaf",
       [&] {
         std::uint32_t leafIndex = 0;
         // Index 0 already reaches the vector leaf; the index 1 behind it would select inside a
         // leaf, which has no slot of its own.
         resolveConstantLeafAddress(gep(scalar, f32(1), {idx(0), idx(1)}), leafIndex, nullptr);
       }},
      {"leaf access of a non-memory instruction",
       [&] {
         std::uint32_t leafIndex = 0;
         // The RET is neither a load nor a store and so has no address operand to resolve.
         resolveConstantLeafAccess(before, leafIndex, nullptr);
       }},
      {"copy between different aggregates",
       [&] { copyAggregateElementwise(other, variable, before, SourceLocation()); }},
      {"copy of a non-aggregate", [&] { copyAggregateElementwise(notPointer, notPointer, before, SourceLocation()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_INTERNAL_ERROR(c.action());
  }
}

}  // namespace
}  // namespace vorna
