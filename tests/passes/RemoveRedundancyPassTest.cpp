// "remove redundancy": equal expressions within a block and down the dominator tree, what
// is never merged, what a store or a call clobbers, and hoisting out of the two arms of a
// branch. Each result is stored, so the dump shows which instruction each store reads.
#include <gtest/gtest.h>

#include <functional>

#include "PassFixture.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "passes/RemoveRedundancyPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class RemoveRedundancyPassTest : public PassTest {
protected:
  // Builds a fresh main for every case and points body_ at its new block, so instructions from
  // earlier cases don't show up in the dump. The body gets no terminator, which is why the
  // expected texts end with the case's own instructions.
  void startCase() {
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  // Gives a result a use that the dump can show. The address value has the same number each time,
  // so stores of one type within a case print the same address operand.
  void keep(IrBasicBlock* where, IrValue* result) {
    store(where, result, value(ptr(result->getType()), 9099));
  }
  // Runs the pass and returns the body's dump with its values renumbered. The hoisting argument is
  // spelled out in each lambda and not captured, because only lambdas without captures convert to
  // a common function pointer type in the conditional expression.
  std::string runBody(std::uint32_t hoisting = 0) {
    EXPECT_TRUE(runPass(hoisting == 0 ? [](PassRef& p) { createRemoveRedundancyPass(p, 0); }
                                      : [](PassRef& p) { createRemoveRedundancyPass(p, 1); }));
    return renumbered(lines(body_));
  }
  IrInstruction* op(IrOpcode opcode, IrValue* a, IrValue* b) { return binary(body_, opcode, a, b); }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

struct BlockCase {
  const char* name;
  // Runs after startCase(), so that it adds its instructions to the block of its own case.
  std::function<void()> build;
  const char* expected;
};

// Merging redirects uses and leaves the redundant instruction where it was. In the first case the
// second ADD is still printed as %6, but the second store reads %1. So the operands of the stores
// tell whether two values were merged, not the number of instructions.
TEST_F(RemoveRedundancyPassTest, EqualExpressionsInOneBlock) {
  IrValue* x = value(f32(4), 9001);
  IrValue* y = value(f32(4), 9002);
  const BlockCase cases[] = {
      {"ADD x, y and ADD y, x are one value",
       [&] {
         keep(body_, op(IrOpcode::ADD, x, y));
         keep(body_, op(IrOpcode::ADD, y, x));
       },
       "%1 4/fp32 ADD %2, %3\n%4 void ST %1, %5\n"
       "%6 4/fp32 ADD %3, %2\n%7 void ST %1, %5\n"},
      {"SUB x, y and SUB y, x differ",
       [&] {
         keep(body_, op(IrOpcode::SUB, x, y));
         keep(body_, op(IrOpcode::SUB, y, x));
       },
       "%1 4/fp32 SUB %2, %3\n%4 void ST %1, %5\n"
       "%6 4/fp32 SUB %3, %2\n%7 void ST %6, %5\n"},
      {"SUB x, y and SUB y, x read only as squares are one value",
       [&] {
         // Swapping the operands of a SUB only flips the sign, and a dot product of the difference
         // with itself cancels that: 5 - 3 = 2 and 3 - 5 = -2 both square to 4. Once both DOT4s
         // read %1 they are equal too, so the second store reads %4.
         IrInstruction* d1 = op(IrOpcode::SUB, x, y);
         keep(body_, binary(body_, IrOpcode::DOT4, d1, d1, f32(1)));
         IrInstruction* d2 = op(IrOpcode::SUB, y, x);
         keep(body_, binary(body_, IrOpcode::DOT4, d2, d2, f32(1)));
       },
       "%1 4/fp32 SUB %2, %3\n%4 1/fp32 DOT4 %1, %1\n%5 void ST %4, %6\n"
       "%7 4/fp32 SUB %3, %2\n%8 1/fp32 DOT4 %1, %1\n%9 void ST %4, %6\n"},
      {"two loads of one address, two locals",
       [&] {
         // Equal loads are not merged here: the second store still reads the second load, %5.
         IrValue* address = value(ptr(f32(4)), 9003);
         keep(body_, load(body_, address));
         keep(body_, load(body_, address));
         local(body_, f32(4));
         local(body_, f32(4));
       },
       "%1 4/fp32 LD %2\n%3 void ST %1, %4\n%5 4/fp32 LD %2\n%6 void ST %5, %4\n"
       "%7 *4/fp32 'v': INSTA \n%8 *4/fp32 'v': INSTA \n"},
      {"CMPs combined by AND and by OR differ",
       [&] {
         IrValue* p = value(IrPredType::get(), 9004);
         // Predicates are not stored as the other results are. Instead, each compare is read by a
         // second compare through its combine operand, and that operand shows the merge: the third
         // holder reads %1, the first AND compare, while the OR compare keeps its own reader.
         IrInstruction* holders[3];
         const CompareCombine combines[] = {CompareCombine::AND, CompareCombine::OR,
                                            CompareCombine::AND};
         for (int i = 0; i < 3; ++i) {
           IrCmpInstruction* cmp =
               IrCmpInstruction::create(body_, IrCompareCondition::LT, SourceLocation());
           cmp->setOperand(0, x);
           cmp->setOperand(1, y);
           cmp->setCombine(p, combines[i]);
           IrCmpInstruction* holder =
               IrCmpInstruction::create(body_, IrCompareCondition::EQ, SourceLocation());
           holder->setOperand(0, x);
           holder->setOperand(1, x);
           holder->setCombine(cmp, CompareCombine::AND);
           holders[i] = holder;
         }
         (void)holders;
       },
       "%1 pred CMP.lt %2, %3 AND %4\n%5 pred CMP.eq %2, %2 AND %1\n"
       "%6 pred CMP.lt %2, %3 OR %4\n%7 pred CMP.eq %2, %2 AND %6\n"
       "%8 pred CMP.lt %2, %3 AND %4\n%9 pred CMP.eq %2, %2 AND %1\n"},
      {"texture samples that differ only in the explicit flag are one value",
       [&] {
         IrValue* sampler = value(IrSamplerType::get(SamplerDimension::DIM_2D), 9005);
         // The flag changes the printed opcode to TEXLD.explicit but not the value, so both stores
         // read the first sample.
         for (std::uint8_t explicitLod : {0, 1}) {
           IrTexLdInstruction* sample = IrTexLdInstruction::create(
               body_, IrOpcode::TEXLD, f32(4), 0, explicitLod, SourceLocation());
           sample->setOperand(0, sampler);
           sample->setOperand(1, x);
           keep(body_, sample);
         }
       },
       "%1 4/fp32 TEXLD %2, %3\n%4 void ST %1, %5\n"
       "%6 4/fp32 TEXLD.explicit %2, %3\n%7 void ST %1, %5\n"},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before build(), because the case's lambda adds to whatever block body_ points at.
    startCase();
    c.build();
    EXPECT_EQ(runBody(), c.expected);
  }
}

// A store or a call that may write the loaded memory ends the loads' entries and every
// entry computed from them; one that cannot keeps them.
TEST_F(RemoveRedundancyPassTest, StoresAndCallsClobberLoads) {
  // Both callees have empty bodies and differ only in the direction of their parameter. The call
  // to "writes" is still expected to clobber, so the out argument decides and not what the body
  // does.
  IrValue* x = value(f32(4), 9001);
  IrFunction* writes = function("writes", 1);
  writes->addArgument(ptr(f32(4)), "p", ARGUMENT_OUT, SourceLocation());
  br(writes->getEntryBlock(), writes->getExitBlock());
  IrFunction* reads = function("reads", 1);
  reads->addArgument(ptr(f32(4)), "p", ARGUMENT_IN, SourceLocation());
  br(reads->getEntryBlock(), reads->getExitBlock());
  struct Case {
    const char* name;
    // Writes between the two sums, given the loaded local and another one.
    std::function<void(IrValue* loaded, IrValue* other)> between;
    // Whether the second sum is replaced by the first.
    bool merged;
  };
  const Case cases[] = {
      {"a store to the loaded local", [&](IrValue* p, IrValue*) { store(body_, x, p); }, false},
      {"a store to another local", [&](IrValue*, IrValue* q) { store(body_, x, q); }, true},
      {"a call writing the loaded local through an out argument",
       [&](IrValue* p, IrValue*) {
         IrCallInstruction::create(body_, writes, SourceLocation())->setOperand(0, p);
       },
       false},
      {"a call writing another local",
       [&](IrValue*, IrValue* q) {
         IrCallInstruction::create(body_, writes, SourceLocation())->setOperand(0, q);
       },
       true},
      {"a call without out argument",
       [&](IrValue* p, IrValue*) {
         IrCallInstruction::create(body_, reads, SourceLocation())->setOperand(0, p);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    IrValue* p = local(body_, f32(4), "p");
    IrValue* q = local(body_, f32(4), "q");
    // Loaded once and used by both sums, so the two ADDs have identical operands. When they are
    // kept apart, that is due solely to the write between them.
    IrInstruction* loaded = load(body_, p);
    IrInstruction* first = op(IrOpcode::ADD, loaded, x);
    // This store also lies between the two sums. It goes through a separate pointer value, and the
    // merged cases show that it does not end the entries for p.
    keep(body_, first);
    c.between(p, q);
    IrInstruction* second = op(IrOpcode::ADD, loaded, x);
    IrInstruction* reader = store(body_, second, value(ptr(f32(4)), 9098));
    runBody();
    // The second store's operand is the first sum if the entry survived the write, and its own sum
    // otherwise.
    EXPECT_EQ(reader->getOperand(0), c.merged ? first : second);
  }
}

// Down the dominator tree, never across: the two arms of a branch keep their own copies
// unless the hoisting form moves one copy to the end of the branching block.
TEST_F(RemoveRedundancyPassTest, DominatorScopeAndHoisting) {
  IrValue* x = value(f32(4), 9001);
  IrValue* y = value(f32(4), 9002);
  for (std::uint32_t hoisting : {0u, 1u}) {
    SCOPED_TRACE(hoisting);
    IrFunction* f = function("diamond");
    IrBasicBlock* entry = f->getEntryBlock();
    IrBasicBlock* left = block(f, "left");
    IrBasicBlock* right = block(f, "right");
    IrBasicBlock* join = block(f, "join");
    // The entry block dominates both arms, so this sum can serve the one in the left arm, which
    // has its operands swapped.
    IrInstruction* above = binary(entry, IrOpcode::ADD, x, y);
    keep(entry, above);
    brc(entry, left, right, x, y);
    IrInstruction* again = binary(left, IrOpcode::ADD, y, x);
    IrInstruction* leftProduct = binary(left, IrOpcode::MUL, x, y);
    IrInstruction* leftReader = store(left, leftProduct, value(ptr(f32(4)), 9098));
    keep(left, again);
    br(left, join);
    // The operands are in the opposite order from the left arm's product, so hoisting must
    // recognise the two as equal regardless of order.
    IrInstruction* rightProduct = binary(right, IrOpcode::MUL, y, x);
    IrInstruction* rightReader = store(right, rightProduct, value(ptr(f32(4)), 9098));
    br(right, join);
    // Neither arm dominates the join block, so without hoisting this product can't reuse theirs. A
    // copy in the entry block dominates the join as well, which lets the hoisting form serve it
    // too.
    IrInstruction* joinProduct = binary(join, IrOpcode::MUL, x, y);
    IrInstruction* joinReader = store(join, joinProduct, value(ptr(f32(4)), 9098));
    ret(join);

    EXPECT_TRUE(runPass(hoisting == 0 ? [](PassRef& p) { createRemoveRedundancyPass(p, 0); }
                                      : [](PassRef& p) { createRemoveRedundancyPass(p, 1); }));
    // Holds in both forms, since reuse from a dominating block does not depend on hoisting: the
    // store of this sum now reads the one above the branch.
    EXPECT_FALSE(again->hasUses());
    if (hoisting == 0) {
      EXPECT_EQ(leftReader->getOperand(0), leftProduct);
      EXPECT_EQ(rightReader->getOperand(0), rightProduct);
      EXPECT_EQ(joinReader->getOperand(0), joinProduct);
      continue;
    }
    // The copy sits before the branch, and every product reads it.
    IrInstruction* copy = entry->getLastInstruction()->getPrevious();
    // Stops the test here if no product was hoisted, because the comparisons below would then be
    // made against an unrelated instruction.
    ASSERT_EQ(copy->getOpcode(), IrOpcode::MUL);
    EXPECT_EQ(leftReader->getOperand(0), copy);
    EXPECT_EQ(rightReader->getOperand(0), copy);
    EXPECT_EQ(joinReader->getOperand(0), copy);
  }
}

}  // namespace
}  // namespace vorna
