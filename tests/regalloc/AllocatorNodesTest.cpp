// Allocator nodes: numbering, operand and node lookups, allocatable operands and the
// registers colours resolve to.
#include <gtest/gtest.h>

#include <string>

#include "codegen/RegisterArray.h"
#include "machine/HwArgument.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Checks the numbering that ties registers to allocator nodes, the way back from a node or its
// colour to a register, and the banks and node array that prepareAllocatorState builds. The first
// fixture assembles an allocator by hand over a fixed node array, so single lookups run without a
// whole preparation. The second lets prepareAllocatorState create the allocator and calls it again
// on the same pointer, as repeated iterations do. In both, temporaries must exist before the nodes
// are numbered, because the node count is taken from the state's temporary count.
class AllocatorNodesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 8);
    allocator_.state = state_;
  }

  // Type-2, type-1 and type-7 banks of 4, 2 and 1 registers, 6 hardware temporaries, and
  // the state's temporaries as nodes.
  void number(std::uint32_t type1 = 2, std::uint32_t type7 = 1) {
    // Call this after a test has made its arrays and temporaries: temporaryCount is read here
    // once, and later temporaries would have no node. The total must stay within the 32 entries of
    // nodes_.
    setAllocatorNodeNumbering(&allocator_, 4, type1, type7, 6, state_->temporaryCount);
    for (AllocatorNode& node : nodes_) initialiseAllocatorNode(&node);
    allocator_.nodes = nodes_;
  }

  static HwArgument argument(std::uint32_t type, std::uint32_t number) {
    HwArgument a;
    a.registerType = type;
    a.registerNumber = number;
    return a;
  }

  AllocatorState allocator_{};
  AllocatorNode nodes_[32]{};
};

TEST_F(AllocatorNodesTest, NodesNumberBanksThenTemporaries) {
  number();
  // Type 2 takes nodes 0-3, type 1 nodes 4-5, type 7 node 6, and the eight temporaries nodes 7-14.
  // Colours count hardware registers instead of temporaries, 4 + 2 + 1 + 6 = 13, and the largest
  // bank is the six hardware temporaries.
  EXPECT_EQ(allocator_.firstType1Node, 4u);
  EXPECT_EQ(allocator_.firstType7Node, 6u);
  EXPECT_EQ(allocator_.firstTempNode, 7u);
  EXPECT_EQ(allocator_.nodeCount, 15u);
  EXPECT_EQ(allocator_.colourCount, 13u);
  EXPECT_EQ(allocator_.maxBankCount, 6u);
  struct Case {
    std::uint32_t type, number, node;
  };
  for (const Case& c : {Case{2, 3, 3}, Case{1, 1, 5}, Case{7, 0, 6}, Case{REG_TEMPORARY, 0, 7}, Case{REG_TEMPORARY, 7, 14}}) {
    const HwArgument a = argument(c.type, c.number);
    EXPECT_EQ(argumentToNode(&allocator_, &a), c.node);
    // Neither 99 is an expected answer, so an output left unwritten fails the comparison.
    std::uint32_t type = 99;
    std::uint32_t number = 99;
    nodeToRegister(&allocator_, c.node, &type, &number);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(number, c.number);
  }
  std::uint32_t type = 0;
  // Node 15 is one past the last, and t8 below would map to that same node. Predicates have no
  // nodes at all.
  EXPECT_BACKEND_INTERNAL_ERROR(nodeToRegister(&allocator_, 15, &type, nullptr));
  const HwArgument beyond = argument(REG_TEMPORARY, 8);
  EXPECT_BACKEND_INTERNAL_ERROR(argumentToNode(&allocator_, &beyond));
  const HwArgument predicate = argument(REG_PREDICATE, 0);
  EXPECT_BACKEND_INTERNAL_ERROR(argumentToNode(&allocator_, &predicate));
}

TEST_F(AllocatorNodesTest, WithoutType1AndType7TheTemporariesFollowType2) {
  number(0, 0);
  std::uint32_t type = 99;
  std::uint32_t number = 99;
  // Empty banks take no node numbers, so node 4, which is a type-1 register in the default
  // numbering, is t0 here.
  nodeToRegister(&allocator_, 4, &type, &number);
  EXPECT_EQ(type, static_cast<std::uint32_t>(REG_TEMPORARY));
  EXPECT_EQ(number, 0u);
}

TEST_F(AllocatorNodesTest, ArrayElementsAndTheirRanges) {
  // Made before number() so that its three temporaries are counted: there are now eleven, on nodes
  // 7-17.
  const std::uint32_t index = createIndexableArray(state_, 4, 0, 1, 3);  // t8 .. t10
  number();
  HwArgument element = argument(REG_ARRAY_ELEMENT, index);
  element.elementOffset = 2;
  // The offset selects the element: t8 + 2 is t10, on node 7 + 10.
  EXPECT_EQ(argumentToNode(&allocator_, &element), 7u + 10u);
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(getArrayNodeRange(&allocator_, &element, &first, &end));  // not indexed
  // A range is given only for an element with an index register, since such an access may reach
  // the whole array. The end is exclusive: t8 to t10 are nodes 15 to 17, so it is 18.
  element.indexType = REG_TEMPORARY;
  getArrayNodeRange(&allocator_, &element, &first, &end);
  EXPECT_EQ(first, 15u);
  EXPECT_EQ(end, 18u);
  // Only one array was created, so 5 names none.
  HwArgument missing = argument(REG_ARRAY_ELEMENT, 5);
  EXPECT_BACKEND_INTERNAL_ERROR(argumentToNode(&allocator_, &missing));
}

TEST_F(AllocatorNodesTest, TemporariesInSecondaryRegistersAreNotAllocatableInMode0) {
  number();
  createRegisterGroupMap(state_);
  // Places t2 in register 0 of type 3. The binding below records this in the register group of t2,
  // while t3 stays free for comparison.
  RegisterArray* secondaries = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 3, 0, 1);
  secondaries->elementType = REG_TEMPORARY;
  secondaries->elementNumbers[0] = 2;
  bindRegisterArrayGroup(state_, secondaries);
  const HwArgument placed = argument(REG_TEMPORARY, 2);
  const HwArgument free = argument(REG_TEMPORARY, 3);
  EXPECT_FALSE(isAllocatableOperand(&allocator_, &placed));
  EXPECT_TRUE(isAllocatableOperand(&allocator_, &free));
  // The same operand becomes allocatable through the mode alone; its group is unchanged.
  allocator_.mode = 1;
  EXPECT_TRUE(isAllocatableOperand(&allocator_, &placed));
  const HwArgument type2 = argument(2, 4);
  const HwArgument type1 = argument(1, 1);
  const HwArgument predicate = argument(REG_PREDICATE, 0);
  EXPECT_FALSE(isAllocatableOperand(&allocator_, &type2));  // beyond the four
  EXPECT_TRUE(isAllocatableOperand(&allocator_, &type1));
  EXPECT_FALSE(isAllocatableOperand(&allocator_, &predicate));
}

TEST_F(AllocatorNodesTest, ColoursResolveToRegistersAndRaiseHighWaterMarks) {
  number();
  // Temporary t is node 7 + t, so these are the colours of t1 to t4. Node 12, for t5, keeps its
  // initial state.
  nodes_[7 + 1].inlineAssignment = {BANK_TEMP, 4};
  nodes_[7 + 2].inlineAssignment = {BANK_TEMP, 2};
  nodes_[7 + 2].flags |= NODE_REDUCED_TEMPS;
  nodes_[7 + 3].inlineAssignment = {BANK_TYPE2, 1};
  nodes_[7 + 4].inlineAssignment = {BANK_NONE, 0};
  std::uint32_t type = REG_TEMPORARY;
  std::uint32_t number = 1;
  // Type and number are both input and output: they go in as t1 and come back as its hardware
  // register, so they must be set again before the next call.
  resolveAssignedRegister(&allocator_, &type, &number, true);
  EXPECT_EQ(type, static_cast<std::uint32_t>(REG_TEMPORARY));
  EXPECT_EQ(number, 4u);
  type = REG_TEMPORARY;
  number = 2;
  resolveAssignedRegister(&allocator_, &type, &number, true);
  type = REG_TEMPORARY;
  number = 3;
  resolveAssignedRegister(&allocator_, &type, &number, true);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(number, 1u);
  // A mark is the highest register number plus one: temporary register 4 gives 5, register 2 of
  // the node flagged NODE_REDUCED_TEMPS gives 3, and type-2 register 1 gives 2.
  EXPECT_EQ(allocator_.tempHighWater, 5u);
  EXPECT_EQ(allocator_.reducedTempHighWater, 3u);
  EXPECT_EQ(allocator_.type2HighWater, 2u);
  type = REG_TEMPORARY;
  number = 4;
  resolveAssignedRegister(&allocator_, &type, &number, false);
  // BANK_NONE is a valid outcome that resolves to an operand without channels. It differs from a
  // node that was never coloured, which is an internal error.
  EXPECT_EQ(type, static_cast<std::uint32_t>(REG_NO_CHANNELS));
  EXPECT_EQ(number, 0u);
  type = REG_TEMPORARY;
  number = 5;  // never coloured
  EXPECT_BACKEND_INTERNAL_ERROR(resolveAssignedRegister(&allocator_, &type, &number, false));
}

TEST_F(AllocatorNodesTest, RegisterGroupsOfTemporaryNodesOnly) {
  number();
  createRegisterGroupMap(state_);
  // Node 9 is t2. The find call reports a missing group as null, while the get call creates it,
  // and later finds return that same group.
  EXPECT_EQ(findNodeRegisterGroup(&allocator_, 9), nullptr);
  RegisterGroup* group = getNodeRegisterGroup(&allocator_, 9);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->registerNumber, 2u);
  EXPECT_EQ(findNodeRegisterGroup(&allocator_, 9), group);
  // Node 6 is the type-7 register, and hardware nodes have no group to look up.
  EXPECT_BACKEND_INTERNAL_ERROR(findNodeRegisterGroup(&allocator_, 6));
}

// Leaves the allocator's creation to prepareAllocatorState. The inputs are members so that a test
// can change the program kind, the core or a bank count before it prepares.
class AllocatorSetUpTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 8);
    description_.setTemporaryRegisterCount(10);
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    description_.words[ProgramDescription::BOUND_REGISTER_CHECK_WORD] = 2;  // secondary window 2 ..
    description_.words[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = 6;  // .. 7
    state_->description = &description_;
    inputs_.type2Registers = 5;
    inputs_.type1Registers = 3;
    inputs_.type7Registers = 1;
    inputs_.kind0Divisor = 2;
    inputs_.usedSecondaryRegisters = 3;
  }
  void TearDown() override {
    // Goes first because the allocator is destroyed through state_, which belongs to the base
    // fixture.
    destroyAllocatorState(state_, &allocator_);
    BackendTest::TearDown();
  }

  // Prints a table in its stored order. The second number is a count and not an end, so "t2[5,3)"
  // means registers 5, 6 and 7.
  static std::string table(const BankTable& t) {
    std::string out;
    for (std::uint32_t r = 0; r < t.count; ++r) {
      // Indexed by the bank kind, so the names must keep the order of the kind values.
      static const char* const KINDS[] = {"t2", "t1", "t7", "temp"};
      out.append(r ? " " : "").append(KINDS[t.ranges[r].kind]).append("[");
      out.append(std::to_string(t.ranges[r].first)).append(",").append(std::to_string(t.ranges[r].count)).append(")");
    }
    return out;
  }

  ProgramDescription description_{};
  AllocatorBankInputs inputs_{};
  AllocatorState* allocator_ = nullptr;
};

TEST_F(AllocatorSetUpTest, MainProgramBanksAndMarks) {
  RegisterArray* outputs = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 0, 0, 2);
  outputs->elementType = REG_TEMPORARY;
  outputs->elementNumbers[0] = 3;
  outputs->elementNumbers[1] = 4;
  state_->optionBits |= 1u << 6;
  prepareAllocatorState(state_, &allocator_, 0, inputs_);
  ASSERT_NE(allocator_, nullptr);
  // Type 7 is four times the core's count on the vector core.
  EXPECT_EQ(allocator_->type7Count, 4u);
  // The temporaries follow 5 + 3 + 4 bank registers, giving 12 + 8 = 20 nodes; the colours are the
  // same 12 plus ten hardware temporaries. The table order differs from the node order: type 7
  // comes first there, though type 2 has the lowest nodes.
  EXPECT_EQ(allocator_->firstTempNode, 12u);
  EXPECT_EQ(allocator_->nodeCount, 20u);
  EXPECT_EQ(allocator_->colourCount, 22u);
  EXPECT_EQ(table(allocator_->bankTable), "t7[0,4) t2[0,5) t1[0,3) temp[0,10)");
  // The divisor of 2 halves the ten temporaries to five and leaves the other banks as they are.
  EXPECT_EQ(table(allocator_->reducedBankTable), "t7[0,4) t2[0,5) t1[0,3) temp[0,5)");
  EXPECT_EQ(table(allocator_->type2OnlyTable), "t2[0,5)");
  EXPECT_EQ(allocator_->noType2Flag, 1u);
  // This is t4, the second array element. Being in the array is enough to mark it referenced. Mask
  // bits follow the bank kinds, so 12 = 4 + 8 leaves type 7 and the temporaries, while t5, in no
  // array, keeps all four banks.
  const AllocatorNode& element = allocator_->nodes[12 + 4];
  EXPECT_EQ(element.flags, static_cast<std::uint32_t>(NODE_REFERENCED));
  EXPECT_EQ(element.bankMask, 12u);
  EXPECT_EQ(allocator_->nodes[12 + 5].bankMask, 15u);
  // Slot -1 means not spilled. The assignments pointer refers to storage inside the node itself,
  // so a node copied bytewise would still point into the old one.
  EXPECT_EQ(allocator_->nodes[0].spillSlot, -1);
  EXPECT_EQ(allocator_->nodes[0].assignments, &allocator_->nodes[0].inlineAssignment);

  // Another iteration with the same count keeps the node array; a new temporary makes a
  // new one.
  AllocatorNode* nodes = allocator_->nodes;
  // A mark left from the previous iteration, which must be cleared even though the array is
  // reused.
  allocator_->nodes[3].flags = NODE_SPILL_CHOSEN;
  prepareAllocatorState(state_, &allocator_, 0, inputs_);
  EXPECT_EQ(allocator_->nodes, nodes);
  EXPECT_EQ(allocator_->nodes[3].flags, 0u);
  newTemporary(state_);
  prepareAllocatorState(state_, &allocator_, 0, inputs_);
  EXPECT_EQ(allocator_->nodeCount, 21u);
}

TEST_F(AllocatorSetUpTest, SecondaryProgramBanks) {
  // Where the secondary program may use no hardware temporaries it takes the main layout.
  prepareAllocatorState(state_, &allocator_, 1, inputs_);
  EXPECT_EQ(table(allocator_->bankTable), "t7[0,4) t2[0,8) t1[0,0) temp[0,0)");
  EXPECT_EQ(table(allocator_->reducedBankTable), "t7[0,4) t2[0,8) t1[0,0) temp[0,0)");
  // Otherwise the used secondary registers come first, then the temporaries.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 14), testing::TEST_CORE.featureWord1);
  prepareAllocatorState(state_, &allocator_, 1, inputs_);
  EXPECT_EQ(allocator_->type2Count, 8u);  // the window's end
  EXPECT_EQ(allocator_->type1Count, 0u);
  // The window starts at 2 and three registers are used, so the first range ends at 2 + 3 = 5. The
  // rest of the window, 5 to 7, comes last, after the temporaries, which makes type 2 appear twice
  // in one table.
  EXPECT_EQ(table(allocator_->bankTable), "t2[0,5) temp[0,10) t2[5,3)");
  EXPECT_EQ(allocator_->reducedBankTable.count, 0u);
  EXPECT_EQ(allocator_->noType2Flag, 0u);
  // 2 + 7 = 9 lies past the window's end at 8.
  inputs_.usedSecondaryRegisters = 7;  // beyond the window
  EXPECT_BACKEND_INTERNAL_ERROR(prepareAllocatorState(state_, &allocator_, 1, inputs_));
}

TEST_F(AllocatorSetUpTest, ArraysBackedByType7AreAnInternalError) {
  // The array lies in type-7 register 0 and holds t1.
  RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 7, 0, 1);
  array->elementType = REG_TEMPORARY;
  array->elementNumbers[0] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(prepareAllocatorState(state_, &allocator_, 0, inputs_));
}

TEST_F(AllocatorSetUpTest, VertexProgramsHaveNoReducedTemporaries) {
  description_.setProgramKind(PROGRAM_KIND_VERTEX);
  prepareAllocatorState(state_, &allocator_, 0, inputs_);
  // Only the temporary range shrinks to nothing, whatever the divisor; it stays in the table with
  // count 0.
  EXPECT_EQ(table(allocator_->reducedBankTable), "t7[0,4) t2[0,5) t1[0,3) temp[0,0)");
}

TEST_F(AllocatorSetUpTest, ArraysOfNodes) {
  // Both arrays hold t5, at index 0 here and at index 1 in the second, so the lookup has to
  // choose.
  RegisterArray* first = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 2, 0, 1);
  first->elementType = REG_TEMPORARY;
  first->elementNumbers[0] = 5;
  RegisterArray* second = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 2, 1, 2);
  second->elementType = REG_TEMPORARY;
  second->elementNumbers[0] = 6;
  second->elementNumbers[1] = 5;
  prepareAllocatorState(state_, &allocator_, 0, inputs_);
  const std::uint32_t base = allocator_->firstTempNode;
  ImplicitRegisterGroup* found = nullptr;
  std::uint32_t index = 9;
  findRegisterArrayOfNode(state_, allocator_, base + 5, &found, &index);
  EXPECT_EQ(found, first);  // the first on the list wins
  EXPECT_EQ(index, 0u);
  // The index output is optional.
  findRegisterArrayOfNode(state_, allocator_, base + 6, &found, nullptr);
  EXPECT_EQ(found, second);
  EXPECT_BACKEND_INTERNAL_ERROR(findRegisterArrayOfNode(state_, allocator_, base + 7, &found, &index));

  // The result comes from the node's colour and not from the array's own place: the array starts
  // at type-2 register 0, yet 3 is returned.
  allocator_->nodes[base + 5].inlineAssignment = {BANK_TYPE2, 3};
  EXPECT_EQ(getSingleElementArrayRegister(allocator_, first), 3u);
  EXPECT_BACKEND_INTERNAL_ERROR(getSingleElementArrayRegister(allocator_, second));  // two elements
  // The same number in the temporary bank is refused, because the function answers with a bare
  // number that is meant as a type-2 register.
  allocator_->nodes[base + 5].inlineAssignment = {BANK_TEMP, 3};
  EXPECT_BACKEND_INTERNAL_ERROR(getSingleElementArrayRegister(allocator_, first));
}

}  // namespace
}  // namespace vorna
