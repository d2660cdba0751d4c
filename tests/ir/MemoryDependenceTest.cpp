// Clobber queries over recorded regions, answered by the trivial alias analysis.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "analysis/TrivialAliasAnalysis.h"
#include "ir/AggregateAddressing.h"
#include "ir/AliasQuery.h"
#include "support/Casting.h"
#include "ir/MemoryDependence.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// The trivial alias analysis, counting the alias questions it is asked.
class CountingAliasAnalysis final : public AliasQuery {
public:
  CountingAliasAnalysis() { createTrivialAliasAnalysis(analysis_); }
  // Counts before passing the question on, so the tests can tell an answer found without alias
  // analysis from one that needed it.
  AliasResult alias(IrValue* a, IrValue* b) override {
    ++queries;
    return trivial().alias(a, b);
  }
  // Not counted, which is why a load from constant memory can expect zero queries although this
  // may be called.
  bool pointsToConstantMemory(IrValue* pointer) override {
    return trivial().pointsToConstantMemory(pointer);
  }

  int queries = 0;

private:
  // The cast relies on the constructor having filled analysis_ with the trivial alias analysis;
  // nothing else assigns it.
  TrivialAliasAnalysis& trivial() { return static_cast<TrivialAliasAnalysis&>(*analysis_); }

  PassRef analysis_;
};

class MemoryDependenceTest : public IrTest {
protected:
  // Sets up one address of each kind that the queries tell apart: locals, a module temp, constant
  // memory and pointer arguments, plus a callee with an in, an out and an inout argument.
  void SetUp() override {
    IrTest::SetUp();
    IrType* array = IrArrayType::get(4, f32(4));
    block_ = makeFunction("f")->getEntryBlock();
    a_ = IrInstaInstruction::create(block_, ptr(array), SourceLocation());
    b_ = IrInstaInstruction::create(block_, ptr(array), SourceLocation());
    temp_ = IrTemp::create(module(), ptr(array), "t", SourceLocation());
    // The pointer is in address space 1, which the alias analysis reports as constant memory.
    constant_ = value(ptr(f32(4), 1), 1);
    IrFunction* function = block_->getFunction();
    // Unlike the pointers made by ptr, these are marked as aliasing, so p_ and q_ may refer to the
    // same memory and a store through one leaves the other in doubt.
    IrType* aliasing = IrPointerType::get(f32(4), 0, 1);
    p_ = function->addArgument(aliasing, "p", ARGUMENT_IN, SourceLocation());
    q_ = function->addArgument(aliasing, "q", ARGUMENT_IN, SourceLocation());
    // g(in x, out y, inout z)
    callee_ = IrFunction::create(module(), "g", 1, nullptr, SourceLocation());
    callee_->addArgument(ptr(array), "x", ARGUMENT_IN, SourceLocation());
    callee_->addArgument(ptr(array), "y", ARGUMENT_OUT, SourceLocation());
    callee_->addArgument(ptr(array), "z", ARGUMENT_IN | ARGUMENT_OUT, SourceLocation());
  }

  // Operand 1 is a zero that steps through the pointer to the array, and operand 2 picks the
  // element. Two calls with the same arguments make two instructions, so equal addresses have to
  // be recognised by their operands, not by pointer.
  IrValue* element(IrValue* base, IrValue* index) {
    auto* step = IrGetElemPtrInstruction::create(block_, ptr(f32(4)), 2, SourceLocation());
    step->setOperand(0, base);
    step->setOperand(1, i32Splat(0, 1));
    step->setOperand(2, index);
    return step;
  }
  IrValue* element(IrValue* base, std::int32_t index) { return element(base, i32Splat(index, 1)); }
  IrInstruction* load(IrValue* address) {
    auto* instruction = IrLdInstruction::create(block_, f32(4), SourceLocation());
    instruction->setOperand(0, address);
    return instruction;
  }
  // The stored value is operand 0 and the address operand 1, whereas a load has its address at
  // operand 0.
  IrInstruction* store(IrValue* address) {
    auto* instruction = IrStInstruction::create(block_, SourceLocation());
    instruction->setOperand(0, f32Splat(1.0, 4));
    instruction->setOperand(1, address);
    return instruction;
  }
  // Operands follow the arguments of callee_: x is read, y is written, z is both. The position of
  // an address therefore decides whether the call can clobber it.
  IrInstruction* call(IrValue* x, IrValue* y, IrValue* z) {
    auto* instruction = IrCallInstruction::create(block_, callee_, SourceLocation());
    instruction->setOperand(0, x);
    instruction->setOperand(1, y);
    instruction->setOperand(2, z);
    return instruction;
  }

  IrBasicBlock* block_ = nullptr;
  IrValue* a_ = nullptr;
  IrValue* b_ = nullptr;
  IrValue* temp_ = nullptr;
  IrValue* constant_ = nullptr;
  IrValue* p_ = nullptr;
  IrValue* q_ = nullptr;
  IrFunction* callee_ = nullptr;
};

// A load is clobbered by what writes its address, a store by what reads it.
enum class Query { LOAD, STORE };

// The query counts pin down how much work an answer takes, not just the answer, so a change that
// asks more alias questions fails here even when its results are right.
TEST_F(MemoryDependenceTest, ClobberQueries) {
  struct Case {
    const char* title;
    Query query;
    // Records the region and returns the queried address.
    std::function<IrValue*(MemoryDependence&)> region;
    ClobberResult expected;
    int aliasQueries;  // -1: not counted
  };
  const Case cases[] = {
      {"empty record, load", Query::LOAD, [&](MemoryDependence&) { return a_; },
       ClobberResult::NOT_CLOBBERED, 0},
      {"empty record, store", Query::STORE, [&](MemoryDependence&) { return a_; },
       ClobberResult::NOT_CLOBBERED, 0},
      {"load from constant memory, region with a store and a call", Query::LOAD,
       [&](MemoryDependence& record) {
         // Both the store and the call write a_, but the constant address settles the answer
         // before the region matters.
         record.addInstruction(store(a_));
         record.addInstruction(call(a_, a_, a_));
         return constant_;
       },
       ClobberResult::NOT_CLOBBERED, 0},
      {"load rooted at a module temp, region with a call", Query::LOAD,
       [&](MemoryDependence& record) {
         // The call gets nothing but b_, yet its callee could reach a module temp without being
         // passed it. The answer is therefore a may, with no alias question asked.
         record.addInstruction(call(b_, b_, b_));
         return element(temp_, 1);
       },
       ClobberResult::MAY_BE_CLOBBERED, 0},
      {"store rooted at a module temp, region with a call", Query::STORE,
       [&](MemoryDependence& record) {
         record.addInstruction(call(b_, b_, b_));
         return temp_;
       },
       ClobberResult::MAY_BE_CLOBBERED, 0},
      {"load rooted at an argument, region with an unrelated call", Query::LOAD,
       [&](MemoryDependence& record) {
         // A load asks about the arguments the callee can write, y and z, and skips x: two
         // queries.
         record.addInstruction(call(b_, b_, b_));
         return p_;
       },
       ClobberResult::NOT_CLOBBERED, 2},
      {"load of a local passed to an out argument", Query::LOAD,
       [&](MemoryDependence& record) {
         // The count is left open here, since it depends on how soon the search stops after the
         // match at y.
         record.addInstruction(call(b_, a_, b_));
         return a_;
       },
       ClobberResult::CLOBBERED, -1},
      {"load of a local passed to an in argument only", Query::LOAD,
       [&](MemoryDependence& record) {
         record.addInstruction(call(a_, b_, b_));
         return a_;
       },
       ClobberResult::NOT_CLOBBERED, 2},
      {"store to a local passed to an inout argument", Query::STORE,
       [&](MemoryDependence& record) {
         record.addInstruction(call(b_, b_, a_));
         return a_;
       },
       ClobberResult::CLOBBERED, -1},
      {"store to a local passed to an out argument only", Query::STORE,
       [&](MemoryDependence& record) {
         // A store asks about the arguments the callee can read, x and z. Both are b_, and a_ at y
         // is merely written, so two queries find nothing.
         record.addInstruction(call(b_, a_, b_));
         return a_;
       },
       ClobberResult::NOT_CLOBBERED, 2},
      {"store to a location another store writes", Query::STORE,
       [&](MemoryDependence& record) {
         // Stores are not looked at for a store query, so even the same address costs no question.
         record.addInstruction(store(element(a_, 1)));
         return element(a_, 1);
       },
       ClobberResult::NOT_CLOBBERED, 0},
      {"store to a location a load reads", Query::STORE,
       [&](MemoryDependence& record) {
         record.addInstruction(load(element(a_, 1)));
         return element(a_, 1);
       },
       ClobberResult::CLOBBERED, 1},
      {"load of a location only loads read", Query::LOAD,
       [&](MemoryDependence& record) {
         record.addInstruction(load(element(a_, 1)));
         return element(a_, 1);
       },
       ClobberResult::NOT_CLOBBERED, 0},
      {"load beside stores to other elements and variables", Query::LOAD,
       [&](MemoryDependence& record) {
         // One store differs in the element, the other in the variable. Neither settles the
         // search, so both are asked about.
         record.addInstruction(store(element(a_, 2)));
         record.addInstruction(store(element(b_, 1)));
         return element(a_, 1);
       },
       ClobberResult::NOT_CLOBBERED, 2},
      {"load of an aliasing argument beside a store through another", Query::LOAD,
       [&](MemoryDependence& record) {
         record.addInstruction(store(q_));
         return p_;
       },
       ClobberResult::MAY_BE_CLOBBERED, 1},
      {"the older store decides: may before must", Query::LOAD,
       [&](MemoryDependence& record) {
         // Creation order sets the ids, and the search goes by id, not by the order of recording,
         // which is reversed here on purpose. The computed index may equal 1, so the first
         // question yields a may and the exact store is not reached.
         IrInstruction* computed = store(element(a_, value(i32(1), 5)));
         IrInstruction* exact = store(element(a_, 1));
         record.addInstruction(exact);
         record.addInstruction(computed);
         return element(a_, 1);
       },
       ClobberResult::MAY_BE_CLOBBERED, 1},
      {"the older store decides: must before may", Query::LOAD,
       [&](MemoryDependence& record) {
         // The mirror case: the exact store now has the lower id, so it answers first and the
         // search ends with a must after one query.
         IrInstruction* exact = store(element(a_, 1));
         IrInstruction* computed = store(element(a_, value(i32(1), 5)));
         record.addInstruction(computed);
         record.addInstruction(exact);
         return element(a_, 1);
       },
       ClobberResult::CLOBBERED, 1},
      {"a removed store no longer clobbers", Query::LOAD,
       [&](MemoryDependence& record) {
         IrInstruction* only = store(element(a_, 1));
         record.addInstruction(only);
         record.removeInstruction(only);
         return element(a_, 1);
       },
       ClobberResult::NOT_CLOBBERED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The analysis and the record are new for each case, so counts start at zero. The instructions
    // of earlier cases stay in block_, but the record knows just those its own region adds.
    CountingAliasAnalysis aliases;
    MemoryDependence record(aliases);
    // Has to run before the query, as it fills the record as well as choosing the address.
    IrValue* address = c.region(record);
    ClobberResult result =
        c.query == Query::LOAD ? record.getLoadClobber(address) : record.getStoreClobber(address);
    EXPECT_EQ(result, c.expected);
    if (c.aliasQueries >= 0) {
      EXPECT_EQ(aliases.queries, c.aliasQueries);
    }
  }
}

TEST_F(MemoryDependenceTest, RecordsMemoryInstructionsOnceInIdOrder) {
  CountingAliasAnalysis aliases;
  MemoryDependence record(aliases);
  IrInstruction* earlierStore = store(a_);
  IrInstruction* firstLoad = load(a_);
  IrInstruction* theCall = call(a_, b_, b_);
  IrInstruction* laterStore = store(b_);
  // Recorded ahead of its block, so addBlock meets it a second time. It must appear once, and
  // after earlierStore.
  record.addInstruction(laterStore);
  record.addBlock(block_);
  record.removeInstruction(firstLoad);
  // Removing an instruction that is no longer recorded has no effect, and neither does removing
  // a_, which is not a load, store or call.
  record.removeInstruction(firstLoad);
  record.removeInstruction(cast<IrInstruction>(a_));

  using Set = MemoryDependence::InstructionSet;
  // Copied into a vector so that the comparison covers the order as well as the members.
  EXPECT_EQ(std::vector<IrInstruction*>(record.getStores().begin(), record.getStores().end()),
            (std::vector<IrInstruction*>{earlierStore, laterStore}));
  EXPECT_TRUE(record.getLoads().empty());
  EXPECT_EQ(record.getCalls(), (Set{theCall}));
}

TEST_F(MemoryDependenceTest, NonPointerAddressIsAnInternalError) {
  CountingAliasAnalysis aliases;
  MemoryDependence record(aliases);
  // The record is empty, so the error must come from checking the type of the address, before any
  // recorded instruction is considered.
  IrValue* notPointer = value(f32(4), 9);
  EXPECT_THROW(record.getStoreClobber(notPointer), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
