// "remove dead code": unreachable functions, unused buffers and constants, write-only
// variables, dead stores, result narrowing and unused entry bindings.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "analysis/AnalysisAccess.h"
#include "analysis/CallGraphAnalysis.h"
#include "ir/IrAnnotation.h"
#include "ir/ProgramBinding.h"
#include "passes/RemoveDeadCodePass.h"

namespace vorna {
namespace {

using testing::PassTest;

// Requires the call graph after the pass, which keeps it, so the test sees the same graph.
class CallGraphReader final : public ModulePass {
public:
  CallGraphReader() : ModulePass("call graph reader") {}
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired(CallGraphAnalysis::ID);
  }
  // Copies the node count into a field while the graph is at hand, because the test looks at it
  // only after the manager has finished.
  bool runOnModule(IrModule&) override {
    nodes = getRequiredAnalysis<CallGraphAnalysis>(*this).getCallGraph().getNodes().size();
    return true;
  }
  std::size_t nodes = 0;
};

// Gives each test a main with an entry block, an empty body block and the module-level temp out_.
// Storing a result to out_ is how a test keeps that result alive: such a store survives the pass,
// and so does whatever feeds it. A value that reaches no such store, return or call is fair game
// for removal.
class RemoveDeadCodePassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    entry_ = main_->getEntryBlock();
    body_ = block(main_, "body");
    out_ = IrTemp::create(module(), ptr(f32(4), 2), "out", SourceLocation());
  }
  bool run() { return runPass(createRemoveDeadCodePass); }
  // Ends main: the entry block branches to the body, which returns.
  void finish() {
    // Both terminators are added here, so a test must call this after it has put its last
    // instruction into entry_ and body_; anything created later would land behind the branch or
    // the return.
    br(entry_, body_);
    ret(body_);
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
  IrBasicBlock* body_ = nullptr;
  IrTemp* out_ = nullptr;
};

// The function "used" has two callers, one of which is itself unreachable. Removing "unused" must
// take its call along, yet "used" has to stay because main calls it as well.
TEST_F(RemoveDeadCodePassTest, FunctionsTheFirstFunctionCannotReachGoWithTheirNodes) {
  IrFunction* used = function("used", 1);
  br(used->getEntryBlock(), used->getExitBlock());
  IrFunction* unused = function("unused", 1);
  IrCallInstruction::create(unused->getEntryBlock(), used, SourceLocation());
  br(unused->getEntryBlock(), unused->getExitBlock());
  IrCallInstruction::create(body_, used, SourceLocation());
  finish();

  // The manager is set up by hand here instead of through run(), since a second pass has to follow
  // in the same pipeline and read the call graph that the first one leaves behind.
  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  PassRef pass;
  createRemoveDeadCodePass(pass);
  manager->addPass(pass.get());
  PassRef reader(makeObject<CallGraphReader>());
  manager->addPass(reader.get());
  registerAllAnalysisFactories(*manager);
  manager->prepare();
  ASSERT_TRUE(manager->run(*module()));
  EXPECT_EQ(module()->getFunctionCount(), 2u);
  EXPECT_EQ(main_->getNext(), used);
  // Of the three functions built, main and "used" remain. A node left over for the removed
  // function would make this count too high.
  EXPECT_EQ(static_cast<CallGraphReader&>(*reader).nodes, 2u);
}

TEST_F(RemoveDeadCodePassTest, UnusedConstantsAndBuffers) {
  auto constant = [&](IrConstantBuffer* buffer, const char* name) {
    return IrGlobalConstant::create(buffer, ptr(f32(4), 1), name, SourceLocation());
  };
  // The default buffer behaves differently from the others: it loses its unused member "d" but
  // stays in the module with no members, so two buffers remain at the end, this one and "used".
  IrConstantBuffer* defaults = module()->findConstantBuffer(IrConstantBuffer::DEFAULT_INDEX);
  constant(defaults, "d");
  // All unused, one of them marked never to strip: the buffer goes all the same.
  IrConstantBuffer* unused = IrConstantBuffer::create(module(), 0, 2, 0, 1, 0);
  NoStripAnnotation::create(constant(unused, "kept"), SourceLocation());
  constant(unused, "u");
  // One used constant keeps the buffer; its unused neighbour goes.
  IrConstantBuffer* used = IrConstantBuffer::create(module(), 1, 2, 0, 1, 0);
  IrGlobalConstant* read = constant(used, "r");
  constant(used, "dropped");
  // Loading "r" and storing it to out_ is the use that keeps the constant, and with it the second
  // buffer.
  store(body_, load(body_, read), out_);
  finish();

  ASSERT_TRUE(run());
  EXPECT_EQ(module()->getConstantBufferCount(), 2u);
  EXPECT_EQ(module()->getFirstConstantBuffer(), defaults);
  EXPECT_EQ(defaults->getMemberCount(), 0u);
  EXPECT_EQ(defaults->getNext(), used);
  EXPECT_EQ(used->getMemberCount(), 1u);
  EXPECT_EQ(used->getFirstMember(), read);
}

// The removal has to cascade. Nothing loads v, so its store is dead; then the sum has no user, and
// after it the load of out_ has none either. Only the return is left in the body, and only the
// branch in the entry block, because the local goes too.
TEST_F(RemoveDeadCodePassTest, AWriteOnlyLocalGoesWithWhatItStores) {
  IrInstruction* v = local(entry_, f32(4));
  IrInstruction* sum = binary(body_, IrOpcode::ADD, load(body_, out_), f32Splat(1.0, 4));
  store(body_, sum, v);
  finish();
  ASSERT_TRUE(run());
  EXPECT_EQ(entry_->getInstructionCount(), 1u);
  EXPECT_EQ(renumbered(lines(body_)), "%1 void RET \n");
}

TEST_F(RemoveDeadCodePassTest, AStoreAfterEveryReadIsDeadOutsideLoops) {
  // Each function reads the local and stores it out, then stores the local again. That
  // later store is dead, unless a loop takes it back to the read.
  IrInstruction* late[2];
  // Both arrays are indexed by inLoop: element 0 belongs to "straight" and element 1 to "loop".
  IrBasicBlock* write[2];
  for (bool inLoop : {false, true}) {
    IrFunction* f = function(inLoop ? "loop" : "straight", 1);
    IrBasicBlock* read = block(f, "read");
    write[inLoop] = block(f, "write");
    IrInstruction* v = local(f->getEntryBlock(), f32(4));
    store(f->getEntryBlock(), f32Splat(1.0, 4), v);
    br(f->getEntryBlock(), read);
    store(read, load(read, v), out_);
    br(read, write[inLoop]);
    late[inLoop] = store(write[inLoop], f32Splat(2.0, 4), v);
    // The loop form makes the read block a successor of the write block, so the value stored last
    // can reach the load on the next round. In the straight form control returns, and no load can
    // follow the store.
    if (inLoop)
      brc(write[inLoop], read, f->getExitBlock(), f32Splat(0.0, 1), f32Splat(1.0, 1));
    else
      ret(write[inLoop]);
    // Called from main, so that the function stays.
    IrCallInstruction::create(body_, f, SourceLocation());
  }
  finish();
  ASSERT_TRUE(run());
  // Just the return is left in the straight function, while in the loop the late store still opens
  // its block.
  EXPECT_EQ(write[0]->getInstructionCount(), 1u);
  EXPECT_EQ(write[1]->getFirstInstruction(), late[1]);
}

// A store can matter although no load follows it in the same function. The one through r is seen
// by the caller through the out argument, and the one to "shared" goes to memory that outlives the
// call. The callee therefore contains no load at all.
TEST_F(RemoveDeadCodePassTest, StoresToOutArgumentsAndUnstrippedSpacesStay) {
  IrFunction* callee = function("callee", 1);
  IrArgument* result = callee->addArgument(ptr(f32(4)), "r", ARGUMENT_OUT, SourceLocation());
  IrTemp* shared = IrTemp::create(module(), ptr(f32(4), 2), "shared", SourceLocation());
  IrInstruction* toArgument = store(callee->getEntryBlock(), f32Splat(1.0, 4), result);
  IrInstruction* toShared = store(callee->getEntryBlock(), f32Splat(1.0, 4), shared);
  br(callee->getEntryBlock(), callee->getExitBlock());
  IrInstruction* v = local(entry_, f32(4));
  // Operand 0 of the call matches the callee's parameter r, so the load of v on the next line
  // reads what the callee stored.
  IrCallInstruction::create(body_, callee, SourceLocation())->setOperand(0, v);
  store(body_, load(body_, v), out_);
  finish();

  ASSERT_TRUE(run());
  EXPECT_EQ(toArgument->getBlock(), callee->getEntryBlock());
  EXPECT_EQ(toShared->getBlock(), callee->getEntryBlock());
}

// Narrowing travels from users back to definitions. DOT3 reads three components of b, so b shrinks
// from four to three; b is a componentwise MUL of a, so a then shrinks to three as well. On the
// other chain bits shrinks to three for the same reason, but its operand c keeps all four, because
// the reinterpreting conversion stops the demand from passing through.
TEST_F(RemoveDeadCodePassTest, ResultsNarrowToTheComponentsTheirUsersRead) {
  IrInstruction* a = binary(body_, IrOpcode::ADD, load(body_, out_), f32Splat(1.0, 4));
  IrInstruction* b = binary(body_, IrOpcode::MUL, a, a);
  IrInstruction* dot = binary(body_, IrOpcode::DOT3, b, b, f32(1));
  // A reinterpreting CONV needs every component of what it reads.
  IrInstruction* c = binary(body_, IrOpcode::SUB, load(body_, out_), f32Splat(1.0, 4));
  IrInstruction* bits = IrConvInstruction::create(body_, i32(4), SourceLocation());
  bits->setOperand(0, c);
  static_cast<IrConvInstruction*>(bits)->setReinterpret(true);
  IrInstruction* first = binary(body_, IrOpcode::DOT3, bits, bits, i32(1));
  // Packs both dot results into one vector so that a single store keeps the two chains alive. The
  // integer result is converted to float first to fit the vector's type.
  IrShufInstruction* both = IrShufInstruction::create(body_, f32(4), 2, SourceLocation());
  IrInstruction* asFloat = IrConvInstruction::create(body_, f32(1), SourceLocation());
  asFloat->setOperand(0, first);
  both->setOperand(0, dot);
  both->setOperand(1, asFloat);
  // Component 1 is taken from operand 1, component 0, which is the converted integer dot product.
  both->setSelector(1, ShufSelector{1, 0});
  store(body_, both, out_);
  finish();
  ASSERT_TRUE(run());
  EXPECT_EQ(printed(a->getType()), "3/fp32");
  EXPECT_EQ(printed(b->getType()), "3/fp32");
  EXPECT_EQ(printed(c->getType()), "4/fp32");
  EXPECT_EQ(printed(bits->getType()), "3/int32");
}

TEST_F(RemoveDeadCodePassTest, UnreadEntryBindingsAreMarkedDeadAndNonrefReadsZero) {
  IrArgument* input = main_->addArgument(ptr(IrArrayType::get(3, f32(4))), "in", ARGUMENT_IN,
                                         SourceLocation());
  // The three bindings belong to the three array elements in order: COLOR to element 0, NONREF to
  // element 1 and FOG to element 2.
  BindingListAnnotation* list = BindingListAnnotation::create(input, BindingCategory::VARYING);
  const VaryingSemantic semantics[] = {VaryingSemantic::COLOR, VaryingSemantic::NONREF,
                                       VaryingSemantic::FOG};
  for (VaryingSemantic semantic : semantics)
    VaryingBinding::create(list, semantic, 0, 0, SourceLocation(), 0, 0, 0, "in",
                           SourceLocation());
  // Loads one element of the input array through its own address instruction. Constant indices let
  // the pass tell which elements are read.
  auto element = [&](std::int32_t index) {
    IrInstruction* address = IrGetElemPtrInstruction::create(body_, ptr(f32(4)), 2, SourceLocation());
    address->setOperand(0, input);
    address->setOperand(1, i32Splat(0, 1));
    address->setOperand(2, i32Splat(index, 1));
    return load(body_, address);
  };
  IrInstruction* sum = binary(body_, IrOpcode::ADD, element(0), element(1));
  store(body_, sum, out_);
  finish();
  ASSERT_TRUE(run());
  // The load of element 1 has been replaced by a zero vector, while the ADD itself remains.
  EXPECT_EQ(printed(sum->getOperand(1)), "fp32{0.0, 0.0, 0.0, 0.0}");
  std::string dead;
  // Builds one digit per binding, with 1 for dead. COLOR is read and gives 0. NONREF gives 1
  // although the program loaded it, since that load became a constant, and FOG gives 1 because
  // nothing reads element 2.
  for (AnnotationRecord* record = list->getFirstRecord(); record != nullptr;
       record = record->getNext())
    dead += static_cast<ProgramBinding*>(record)->isDead() ? '1' : '0';
  EXPECT_EQ(dead, "011");
}

}  // namespace
}  // namespace vorna
