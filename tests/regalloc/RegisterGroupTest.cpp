// Register groups: records and runs, linking and cutting, alignment, array elements,
// feasibility tests and the destruction of the map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "regalloc/RegisterGroup.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Each test gets its own state with forty registered temporaries and an empty group map, so
// register numbers below 40 can be used freely and no run carries over from another test.
class RegisterGroupTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The information map and its temporaries have to exist before any group record is made,
    // because a record is also stored in the register information of its temporary, and creating
    // one for a number without information is an internal error.
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 40);
    createRegisterGroupMap(state_);
    // The member initialiser has only a null state to offer, so the builder is replaced once the
    // real state has been set up.
    build = testing::MachineBuilder(state_);
  }

  // Returns the record already held for the number, or makes one that forms a run of its own at
  // the end of the head list. The order of node() calls therefore decides the order in which
  // runs() prints.
  RegisterGroup* node(std::uint32_t n) { return findOrCreateRegisterGroupNode(state_, n); }

  // Every run from its head: "t1e-t2o~t3" ("-" firm, "~" soft, "=" required; e/o the
  // alignment, "!" when fixed), runs separated by spaces in head-list order.
  std::string runs() {
    std::string out;
    // The callback captures nothing and receives the output string through the context pointer.
    // Records inside a run are reached by following next from its head.
    forEachGroupHead(
        state_,
        [](BackendState*, RegisterGroup* head, void* context) {
          std::string& text = *static_cast<std::string*>(context);
          if (!text.empty()) text += " ";
          for (RegisterGroup* n = head; n; n = n->next) {
            text.append("t").append(std::to_string(n->registerNumber));
            text += n->alignment == GROUP_ALIGN_EVEN ? "e" : n->alignment == GROUP_ALIGN_ODD ? "o" : "";
            if (n->alignmentFixed) text += "!";
            // A required link prints "=" even when it is also soft, so "~" and "-" tell only about
            // links that are not required.
            if (n->next) text += n->linkRequired ? "=" : n->linkSoft ? "~" : "-";
            // Links are stored in both directions. Marking a back pointer that does not match
            // makes each comparison of the printed text check the previous pointers as well.
            if (n->next && n->next->previous != n) text += "<broken>";
          }
        },
        &out);
    return out;
  }

  // Looks the records up without creating them, so a null may be passed on for a number that has
  // none. The flags change places here: this helper takes soft first, while linkGroupNodes takes
  // required first.
  bool link(std::uint32_t a, std::uint32_t b, bool soft = false, bool required = false) {
    return linkGroupNodes(state_, a, findRegisterGroupNode(state_, a), b, findRegisterGroupNode(state_, b), required,
                          soft);
  }

  testing::MachineBuilder build{nullptr};
};

TEST_F(RegisterGroupTest, RecordsAndLookups) {
  EXPECT_EQ(findRegisterGroupNode(state_, 3), nullptr);
  RegisterGroup* three = node(3);
  EXPECT_EQ(findRegisterGroupNode(state_, 3), three);
  EXPECT_EQ(node(3), three);
  // The map and the groupWord of the register information must lead to the same record.
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, 3)->groupWord, three);
  // Index 0 is a real array element, so a record that is not bound to an array carries -1.
  EXPECT_EQ(three->arrayIndex, -1);
  EXPECT_BACKEND_INTERNAL_ERROR(createRegisterGroupNode(state_, 3));   // a second record
  EXPECT_BACKEND_INTERNAL_ERROR(createRegisterGroupNode(state_, 99));  // no register information
  node(1);
  // Heads are kept in order of creation, not of register number, so t3 comes before t1.
  EXPECT_EQ(runs(), "t3 t1");
  EXPECT_FALSE(isGroupNodeLinked(three));
  EXPECT_FALSE(isGroupNodeLinked(nullptr));
  EXPECT_EQ(countGroupPredecessors(nullptr), 0u);
  // Zero makes no demand and agrees with any alignment, while two different nonzero values
  // conflict.
  EXPECT_TRUE(alignmentsAgree(0, 2));
  EXPECT_FALSE(alignmentsAgree(1, 2));
  EXPECT_TRUE(nodeAlignmentsAgree(nullptr, three));

  destroyRegisterGroups(state_);
  EXPECT_EQ(state_->registerGroups, nullptr);
  // Destruction must also clear the groupWord of each temporary, otherwise the register
  // information would keep pointing at records that are gone. Lookups without a map answer null,
  // whereas creating a record raises an error.
  for (std::uint32_t t = 0; t < 40; ++t) {
    EXPECT_EQ(findRegisterGroupNode(state_, t), nullptr);
    EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, t)->groupWord, nullptr);
  }
  EXPECT_BACKEND_INTERNAL_ERROR(createRegisterGroupNode(state_, 3));  // no map
}

TEST_F(RegisterGroupTest, LinkingKeepsRunsAndAlignments) {
  node(1);
  node(2);
  node(3);
  node(4);
  EXPECT_TRUE(link(1, 2));
  EXPECT_TRUE(link(2, 3));
  // A record that gains a predecessor leaves the head list, so t2 and t3 are now printed only as
  // part of the run of t1.
  EXPECT_EQ(runs(), "t1-t2-t3 t4");
  // The counts leave out the record itself: t3 has t1 and t2 before it, which makes two.
  EXPECT_EQ(countGroupPredecessors(findRegisterGroupNode(state_, 3)), 2u);
  EXPECT_EQ(countGroupSuccessors(findRegisterGroupNode(state_, 1)), 2u);
  // Aligning one record re-aligns the whole run in alternation, both ways.
  setGroupAlignment(state_, findRegisterGroupNode(state_, 2), GROUP_ALIGN_EVEN, true);
  // Neighbours in a run occupy consecutive registers, so parity must alternate: an even t2 forces
  // t1 and t3 to be odd. The fixed mark spreads together with the alignment.
  EXPECT_EQ(runs(), "t1o!-t2e!-t3o! t4");
  // Linking an unaligned record to an even one makes it odd.
  setGroupAlignment(state_, findRegisterGroupNode(state_, 4), GROUP_ALIGN_EVEN, false);
  node(5);
  EXPECT_TRUE(link(5, 4));
  EXPECT_EQ(runs(), "t1o!-t2e!-t3o! t5o-t4e");
  // Even to even is refused; so is a cycle and a record to itself.
  node(6);
  setGroupAlignment(state_, findRegisterGroupNode(state_, 6), GROUP_ALIGN_EVEN, false);
  // With t4 even, the record after it would have to be odd, but t6 is already even.
  EXPECT_FALSE(link(4, 6));
  EXPECT_FALSE(link(3, 1));
  EXPECT_FALSE(link(2, 2));
  EXPECT_EQ(runs(), "t1o!-t2e!-t3o! t5o-t4e t6e");
  // Null records are found or created once the request is accepted.
  EXPECT_TRUE(linkGroupNodes(state_, 6, findRegisterGroupNode(state_, 6), 7, nullptr, true, false));
  // Record t7 did not exist before this link. It takes the odd alignment that follows from the
  // even t6 and is fixed at once, though t6 itself is not.
  EXPECT_EQ(runs(), "t1o!-t2e!-t3o! t5o-t4e t6e=t7o!");
  // A fixed odd alignment cannot be turned into an even one, and the attempt is an error instead
  // of a refusal.
  EXPECT_BACKEND_INTERNAL_ERROR(setGroupAlignment(state_, findRegisterGroupNode(state_, 7), GROUP_ALIGN_EVEN, false));
  EXPECT_BACKEND_INTERNAL_ERROR(setGroupAlignment(state_, findRegisterGroupNode(state_, 7), 3, false));
}

TEST_F(RegisterGroupTest, SoftAndFirmLinks) {
  for (std::uint32_t t = 1; t <= 4; ++t) node(t);
  EXPECT_TRUE(link(1, 2, true));
  EXPECT_EQ(runs(), "t1~t2 t3 t4");
  EXPECT_FALSE(link(1, 3, true));  // every soft request against an existing link is refused
  EXPECT_TRUE(link(1, 3));         // a firm request replaces a soft link
  // The displaced t2 becomes a head again and joins the end of the list, after t4.
  EXPECT_EQ(runs(), "t1-t3 t4 t2");
  EXPECT_FALSE(link(1, 4));        // but not a firm one
  EXPECT_FALSE(link(4, 3, false)); // nor a firm previous link
  EXPECT_EQ(runs(), "t1-t3 t4 t2");
  // A soft request on a firm pair succeeds and leaves it firm; a firm one makes a soft pair firm.
  EXPECT_TRUE(link(1, 3, true));
  EXPECT_EQ(runs(), "t1-t3 t4 t2");
  EXPECT_TRUE(link(4, 2, true));
  EXPECT_TRUE(link(4, 2));
  EXPECT_EQ(runs(), "t1-t3 t4-t2");
  // A firm request may take over a record whose previous link is soft.
  node(5);
  EXPECT_TRUE(link(5, 1, true));
  // The soft link from t5 to t1 is dropped and the whole run t1-t3 moves behind t2. Since t2
  // already follows t4, one run of four results and t5 is left alone.
  EXPECT_TRUE(link(2, 1));
  EXPECT_EQ(runs(), "t4-t2-t1-t3 t5");

  cutGroupAfter(state_, findRegisterGroupNode(state_, 2));
  // The part cut off starts a new run at the end of the head list, which puts t1-t3 after t5.
  EXPECT_EQ(runs(), "t4-t2 t5 t1-t3");
  // Record t3 ends its run, so there is no link after it to cut.
  EXPECT_BACKEND_INTERNAL_ERROR(cutGroupAfter(state_, findRegisterGroupNode(state_, 3)));
  // The second run is attached to the tail of the first, not to the record passed in: t5 lands
  // after t2, and t1-t3 then lands after t5.
  appendGroupRun(state_, findRegisterGroupNode(state_, 4), findRegisterGroupNode(state_, 5), true);
  appendGroupRun(state_, findRegisterGroupNode(state_, 4), findRegisterGroupNode(state_, 1), false);
  EXPECT_EQ(runs(), "t4-t2~t5-t1-t3");
  detachGroupNode(state_, findRegisterGroupNode(state_, 1));
  // Detaching cuts both links of t1 and does not join its neighbours, so t5 ends its run and t3
  // starts another.
  EXPECT_EQ(runs(), "t4-t2~t5 t1 t3");
  // Appending a run to itself would close it into a cycle.
  EXPECT_BACKEND_INTERNAL_ERROR(appendGroupRun(state_, findRegisterGroupNode(state_, 4),
                                               findRegisterGroupNode(state_, 4), false));
}

TEST_F(RegisterGroupTest, RunsOfRegistersAndArguments) {
  const std::uint32_t numbers[] = {10, 11, 12};
  // The alignment applies to the first number and alternates from there: odd for t10, even for
  // t11, odd for t12. The links are required and the alignments fixed.
  linkRegisterRun(state_, numbers, 3, GROUP_ALIGN_ODD);
  EXPECT_EQ(runs(), "t10o!=t11e!=t12o!");
  const std::uint32_t repeated[] = {20, 20};
  EXPECT_BACKEND_INTERNAL_ERROR(linkRegisterRun(state_, repeated, 2, 0));

  HwArgument arguments[3] = {build.argument("t21"), build.argument("t22"), build.argument("t23")};
  groupArgumentRegisters(state_, arguments, 3, GROUP_ALIGN_NONE);
  // The failed request for t20 twice still leaves a record behind, which is why t20 appears here
  // as a run of its own. Without an alignment the argument registers get required links but no
  // parity.
  EXPECT_EQ(runs(), "t10o!=t11e!=t12o! t20 t21=t22=t23");
  HwArgument constants[2] = {build.argument("#1"), build.argument("t30")};
  groupArgumentRegisters(state_, constants, 2, GROUP_ALIGN_NONE);  // the first is no temporary
  HwArgument mixed[2] = {build.argument("t30"), build.argument("#1")};
  // Once the first argument is a temporary, those after it must be temporaries too, so the same
  // constant that was tolerated in front is an error here.
  EXPECT_BACKEND_INTERNAL_ERROR(groupArgumentRegisters(state_, mixed, 2, GROUP_ALIGN_NONE));
}

TEST_F(RegisterGroupTest, ArrayElements) {
  RegisterArray* a = createRegisterArray(state_, 1, 1, 0, 0xFFFFFFFF, 2);
  RegisterArray* b = createRegisterArray(state_, 1, 1, 0, 0xFFFFFFFF, 2);
  // Writes the binding straight into the record. The position is read through the array, so moving
  // an array later changes the answers for each record bound to it.
  auto bind = [&](std::uint32_t t, RegisterArray* array, std::int32_t index) {
    RegisterGroup* n = node(t);
    n->array = array;
    n->arrayIndex = index;
    return n;
  };
  RegisterGroup* a0 = bind(1, a, 0);
  RegisterGroup* a1 = bind(2, a, 1);
  RegisterGroup* b0 = bind(3, b, 0);
  RegisterGroup* b1 = bind(4, b, 1);
  RegisterGroup* free = node(5);
  EXPECT_TRUE(areArrayElementsAdjacent(a0, a1));
  EXPECT_TRUE(areArrayElementsAdjacent(a1, b0));  // the last of one unplaced array, then element 0
  EXPECT_FALSE(areArrayElementsAdjacent(a0, b1));
  EXPECT_FALSE(areArrayElementsAdjacent(a1, a0));  // within one array the run does not wrap around
  EXPECT_FALSE(tryLinkGroupNodes(state_, 1, a0, 5, free, false, false));  // bound to unbound
  EXPECT_FALSE(tryLinkGroupNodes(state_, 1, a0, 1, a0, false, false));
  EXPECT_FALSE(tryLinkGroupNodes(state_, 1, a0, 4, b1, false, false));
  // From here on a1 and b0 share a run, so the alignment set on a1 below also reaches b0.
  EXPECT_TRUE(tryLinkGroupNodes(state_, 2, a1, 3, b0, false, false));

  // Placed arrays: positions decide.
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), a, 0, 6);
  EXPECT_FALSE(areArrayElementsAdjacent(a1, b0));  // one placed, one not
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), b, 0, 8);
  // With a at 6 its elements lie at 6 and 7, and with b at 8 its first element lies at 8, directly
  // after a1.
  EXPECT_TRUE(areArrayElementsAdjacent(a1, b0));
  EXPECT_FALSE(areArrayElementsAdjacent(a0, b0));
  setAlignmentFromArrayPlacement(state_, a1, false);
  // Element 1 of an array placed at 6 lies at 7, which is odd, and the linked b0 at 8 is even.
  EXPECT_EQ(a1->alignment, GROUP_ALIGN_ODD);
  EXPECT_EQ(b0->alignment, GROUP_ALIGN_EVEN);
  // Moving both arrays up by one keeps a1 and b0 adjacent, now at 8 and 9, but swaps their
  // parities. The alignment recorded earlier thus contradicts the placement, which is an error
  // unless the last argument allows it to be replaced.
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), a, 0, 7);
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), b, 0, 9);
  EXPECT_BACKEND_INTERNAL_ERROR(setAlignmentFromArrayPlacement(state_, a1, false));
  setAlignmentFromArrayPlacement(state_, a1, true);
  EXPECT_EQ(a1->alignment, GROUP_ALIGN_EVEN);
  EXPECT_EQ(b0->alignment, GROUP_ALIGN_ODD);
  EXPECT_TRUE(isGroupNodeInArray(a1));
  EXPECT_FALSE(isGroupNodeInType3Or29Array(a1));

  // An indexable array element stands for the type its backing temporary is bound to.
  IndexableArray backing{REG_TEMPORARY, 1, 0, nullptr, nullptr};
  IndexableArray* table[] = {&backing};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 1;
  rebindRegisterArray(state_, getRegisterArrayList(state_, 1), a, 3, 7);
  // Entry 0 of the table is backed by temporary 1, whose record is bound to array a, and a was
  // just rebound to type 3.
  EXPECT_EQ(getEffectiveRegisterType(state_, nullptr, REG_ARRAY_ELEMENT, 0), 3u);
  EXPECT_EQ(getEffectiveRegisterType(state_, nullptr, REG_TEMPORARY, 1), 3u);
  // Temporary 5 has no array, so it keeps its own type, which is 0.
  EXPECT_EQ(getEffectiveRegisterType(state_, nullptr, REG_TEMPORARY, 5), 0u);
  EXPECT_EQ(getEffectiveRegisterType(state_, nullptr, 6, 1), 6u);
  EXPECT_TRUE(isGroupNodeInType3Or29Array(a0));
  // The table holds one entry, so index 1 lies outside it.
  EXPECT_BACKEND_INTERNAL_ERROR(getEffectiveRegisterType(state_, nullptr, REG_ARRAY_ELEMENT, 1));
}

TEST_F(RegisterGroupTest, ArgumentAlignments) {
  setGroupAlignment(state_, node(1), GROUP_ALIGN_EVEN, false);
  IndexableArray constant{REG_TEMPORARY, 1, 5, nullptr, nullptr};
  IndexableArray indexed{REG_TEMPORARY, 2, 0, nullptr, nullptr};
  IndexableArray* table[] = {&constant, &indexed};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 2;
  // A fixed register answers with the parity of its number. Element a0+3 lies three past t1, which
  // is even, and so is odd. Behind a1 stands t2 without an alignment, so a1+1 gives none, but with
  // an index register the parity of the offset decides: odd for 1, even for 2.
  struct Case {
    const char* operand;
    std::uint32_t expected;
  } cases[] = {
      {"t1", GROUP_ALIGN_EVEN},   {"t2", GROUP_ALIGN_NONE},   {"r2.7", GROUP_ALIGN_ODD},
      {"r2.6", GROUP_ALIGN_EVEN}, {"#3", GROUP_ALIGN_ODD},    {"a0+0", GROUP_ALIGN_EVEN},
      {"a0+3", GROUP_ALIGN_ODD},  {"a1+1", GROUP_ALIGN_NONE}, {"a1+1[t9]", GROUP_ALIGN_ODD},
      {"a1+2[t9]", GROUP_ALIGN_EVEN},
  };
  for (const Case& c : cases) {
    HwArgument argument = build.argument(c.operand);
    EXPECT_EQ(getArgumentAlignment(state_, &argument), c.expected) << c.operand;
  }
}

TEST_F(RegisterGroupTest, FeasibilityTests) {
  for (std::uint32_t t = 1; t <= 6; ++t) node(t);
  EXPECT_TRUE(link(1, 2));
  setGroupAlignment(state_, findRegisterGroupNode(state_, 1), GROUP_ALIGN_EVEN, false);
  // Asks with other register types disallowed and without requesting the end records. A false
  // answer is a refusal, not an error.
  auto can = [&](std::vector<std::uint32_t> temps, std::uint32_t alignment) {
    std::vector<HwArgument> arguments;
    for (std::uint32_t t : temps) arguments.push_back(build.argument(std::string("t").append(std::to_string(t))));
    return canArgumentsFormGroup(state_, static_cast<std::uint32_t>(arguments.size()), arguments.data(), alignment,
                                 false, nullptr, nullptr);
  };
  EXPECT_TRUE(can({1, 2, 3}, 0));
  EXPECT_TRUE(can({1, 2, 3}, GROUP_ALIGN_EVEN));
  // An odd start would need t1 to be odd, but it is already even.
  EXPECT_FALSE(can({1, 2, 3}, GROUP_ALIGN_ODD));
  EXPECT_FALSE(can({1, 3}, 0));     // 1 is followed by 2
  EXPECT_FALSE(can({3, 2}, 0));     // 2 follows 1
  // Starting odd at t3 makes t1 even and t2 odd, which is just what those two already have.
  EXPECT_TRUE(can({3, 1, 2}, GROUP_ALIGN_ODD));
  EXPECT_FALSE(can({2, 1}, 0));
  EXPECT_FALSE(can({4, 5, 4}, 0));  // the same temporary twice
  EXPECT_TRUE(can({}, 0));
  // The questions above must not change anything: no links were made and no alignments set, even
  // where the answer was true.
  EXPECT_EQ(runs(), "t1e-t2o t3 t4 t5 t6");

  RegisterGroup* first = nullptr;
  RegisterGroup* last = nullptr;
  HwArgument withConstant[2] = {build.argument("t5"), build.argument("#1")};
  EXPECT_FALSE(canArgumentsFormGroup(state_, 2, withConstant, 0, false, &first, &last));
  EXPECT_TRUE(canArgumentsFormGroup(state_, 2, withConstant, 0, true, &first, &last));
  EXPECT_EQ(first, findRegisterGroupNode(state_, 5));
  // The constant has no group record, so the end of the run is reported as null.
  EXPECT_EQ(last, nullptr);
  HwArgument many[65];
  for (HwArgument& a : many) a = build.argument("t6");
  // Too many arguments raise an error before the repeated temporary could lead to a plain refusal.
  EXPECT_BACKEND_INTERNAL_ERROR(canArgumentsFormGroup(state_, 65, many, 0, false, nullptr, nullptr));

  struct Consecutive {
    std::vector<const char*> operands;
    std::uint32_t alignment;
    bool expected;
  } runsOfArguments[] = {
      {{"r2.6", "r2.7", "r2.8"}, GROUP_ALIGN_EVEN, true},
      {{"r2.6", "r2.7"}, GROUP_ALIGN_ODD, false},
      {{"r2.6", "r2.8"}, 0, false},
      {{"r2.6", "r3.7"}, 0, false},
      {{"#5", "#5", "#5"}, GROUP_ALIGN_ODD, true},  // immediates repeat one value, unaligned
      {{"#5", "#6"}, 0, false},
      {{"r2.6[t9]", "r2.7[t9]"}, 0, true},
      {{"r2.6[t9]", "r2.7[t8]"}, 0, false},
  };
  // Each row goes through both the array form and the pointer-list form, which must agree.
  // Registers have to share their type and index register and rise by one.
  for (const Consecutive& c : runsOfArguments) {
    std::vector<HwArgument> arguments;
    std::vector<const HwArgument*> pointers;
    for (const char* o : c.operands) arguments.push_back(build.argument(o));
    // Pointers are taken only after the vector is complete, since a later push_back could move the
    // elements and leave them dangling.
    for (const HwArgument& a : arguments) pointers.push_back(&a);
    EXPECT_EQ(areArgumentsConsecutive(state_, arguments.data(), static_cast<std::uint32_t>(arguments.size()),
                                      c.alignment),
              c.expected)
        << c.operands[0] << " ...";
    EXPECT_EQ(canArgumentListFormGroup(state_, pointers.data(), static_cast<std::uint32_t>(pointers.size()),
                                       c.alignment),
              c.expected);
  }
  EXPECT_BACKEND_INTERNAL_ERROR(areArgumentsConsecutive(state_, many, 1, 3));
  const HwArgument* list[2] = {&many[0], &many[1]};
  EXPECT_FALSE(canArgumentListFormGroup(state_, list, 2, 0));  // the same temporary twice
  EXPECT_TRUE(canArgumentListFormGroup(state_, list, 0, 0));
}

TEST_F(RegisterGroupTest, RunsWithinTheRegisterLimit) {
  ProgramDescription description{};
  state_->description = &description;
  description.setTemporaryRegisterCount(4);
  description.words[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = 8;
  // Neither temporary has a record yet, so the link request creates both.
  EXPECT_TRUE(link(1, 2));
  HwInstruction* inst = build("6 t10 = t11, t12");
  // The limit applies to the whole run that would result, including records already linked to the
  // arguments, and not just to the number of arguments.
  auto within = [&](std::vector<const char*> operands) {
    std::vector<HwArgument> arguments;
    for (const char* o : operands) arguments.push_back(build.argument(o));
    return canArgumentsFormGroupWithinLimit(state_, inst, static_cast<std::uint32_t>(arguments.size()),
                                            arguments.data(), 0, true);
  };
  EXPECT_TRUE(within({"t3", "t4", "t5"}));
  EXPECT_FALSE(within({"t3", "t4", "t5", "t6"}));  // four is not below four
  EXPECT_TRUE(within({"t2", "t3"}));              // t1 below t2 counts: three
  // Adding t1, which is linked in front of t2, makes four registers, and four is not below the
  // limit of four.
  EXPECT_FALSE(within({"t2", "t3", "t4"}));
  EXPECT_FALSE(within({"t2", "t1"}));             // not a run at all
  EXPECT_TRUE(within({"t3", "#1"}));              // other types are allowed here
  // Inside the secondary update program the window size is the limit on cores that
  // colour that program in its window.
  HwFunction secondary{};
  HwBlock block{};
  block.function = &secondary;
  secondary.owner = &secondary;
  state_->secondaryUpdateFunction = &secondary;
  // The instruction counts as part of the secondary update program through its block and the
  // function owning that block.
  inst->block = &block;
  // Five registers exceed the temporary limit of four, so this passes only because another limit
  // applies here.
  EXPECT_TRUE(within({"t3", "t4", "t5", "t6", "t7"}));
  // Clearing bit 14 of the first feature word gives a core without this window colouring, and the
  // same five registers are refused again.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 14), testing::TEST_CORE.featureWord1);
  EXPECT_FALSE(within({"t3", "t4", "t5", "t6", "t7"}));
  inst->block = nullptr;
  // A run that starts at an array element needs no limit.
  RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 1, 0, 8);
  for (std::uint32_t i = 0; i < 2; ++i) {
    node(20 + i)->array = array;
    node(20 + i)->arrayIndex = static_cast<std::int32_t>(i);
  }
  // With a limit of zero no ordinary run can fit, so t20 and t21 pass only because their run
  // starts at an array element, as the refusal of t22 and t23 confirms.
  description.setTemporaryRegisterCount(0);
  EXPECT_TRUE(within({"t20", "t21"}));
  EXPECT_FALSE(within({"t22", "t23"}));
}

TEST_F(RegisterGroupTest, GroupSourceOperands) {
  // The two answers are separate: operands may be consecutive and still not fit the source slot of
  // the instruction. In the rows for instruction 44 the immediate holds two halves: 524296 is 8 *
  // 65536 + 8 and is accepted, while 1310728 is 20 * 65536 + 8 and is refused.
  struct Case {
    const char* line;
    std::uint32_t source;
    std::vector<const char*> operands;
    std::uint32_t alignment;
    bool consecutive;
    bool encodable;
  } cases[] = {
      {"6 t10 = t11, t12", 1, {"r2.4", "r2.5"}, GROUP_ALIGN_EVEN, true, true},
      {"6 t10 = t11, t12", 1, {"r2.5", "r2.6"}, GROUP_ALIGN_EVEN, false, false},
      {"6 t10 = t11, t12", 1, {"#100", "#100"}, 0, true, true},
      {"6 t10 = t11, t12", 1, {"#200", "#200"}, 0, true, false},  // past the immediate field
      {"6 t10 = t11, t12", 1, {"r2.4[r4.0]", "r2.5[r4.0]"}, 0, true, true},
      {"6 t10 = t11, t12", 0, {"r2.4[r4.0]", "r2.5[r4.0]"}, 0, true, false},  // no index in this slot
      {"6 t10 = t11, t12", 1, {"r4.0", "r4.1"}, 0, true, false},  // index registers are refused
      {"44 t10 = t11, t12", 1, {"#524296", "#524296"}, 0, true, true},  // offsets 8 and 8 words
      {"44 t10 = t11, t12", 1, {"#1310728", "#1310728"}, 0, true, false},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    std::vector<HwArgument> arguments;
    for (const char* o : c.operands) arguments.push_back(build.argument(o));
    // Both results start as the opposite of what is expected, so a call that leaves one of them
    // unwritten fails the row.
    bool consecutive = !c.consecutive;
    bool encodable = !c.encodable;
    checkGroupSourceOperand(state_, inst, c.source, arguments.data(), static_cast<std::uint32_t>(arguments.size()),
                            c.alignment, &consecutive, &encodable);
    EXPECT_EQ(consecutive, c.consecutive) << c.line << " " << c.operands[0];
    EXPECT_EQ(encodable, c.encodable) << c.line << " " << c.operands[0];
  }
}

}  // namespace
}  // namespace vorna
