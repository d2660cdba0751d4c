// "kest legalize memory stores": a write into a read/write buffer that a discard or a depth
// write follows on every path is an error at the write, once per such pair.
#include <gtest/gtest.h>

#include "targetpasses/LegalizeMemoryStoresPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Checks that a buffer write is reported exactly when a discard or depth write is certain to come
// after it. Each case builds the control flow of `main` by hand, runs the pass and compares the
// collected diagnostics as text. The statements in this string never get compiled; they only
// supply the locations that `at` looks up, so a reported column tells which write was meant: 1 for
// buf[0], 13 for buf[1] and 45 for the call f().
constexpr const char* SOURCE = "buf[0] = a; buf[1] = b; discard; depth = d; f();";

// Members are public because the builders in the case table are lambdas that take the fixture by
// reference. C++ does not let a derived test class reach protected members through a reference to
// its base.
class LegalizeMemoryStoresPassTest : public TargetPassTest {
public:
  using IrTest::makeFunction;
  using IrTest::pred;

  void SetUp() override {
    TargetPassTest::SetUp();
    setSource(SOURCE);
  }
  // main: entry -> first; the test links the rest. Makes the buffer and the depth output.
  void start() {
    main_ = makeFunction("main");
    buffer_ = value(ptr(f32(4), 4), 80);
    // What makes this output the depth is the DEPTH semantic on its binding, not its name.
    depth_ = argument(f32(1), "depth", ARGUMENT_OUT, at("depth"));
    output(bindings(depth_, BindingCategory::FRAGMENT_OUTPUT), FragmentOutputSemantic::DEPTH, 0,
           "depth", at("depth"));
  }
  IrBasicBlock* block(const char* name) {
    return IrBasicBlock::create(main_, name, SourceLocation());
  }
  // The edge and the BR belong together: one without the other would leave the block's successors
  // and its terminator in disagreement.
  static void jump(IrBasicBlock* from, IrBasicBlock* to) {
    link(from, to);
    IrBrInstruction::create(from, SourceLocation());
  }
  // The order of the links counts: `taken` becomes successor 0 and `other` successor 1.
  void branch(IrBasicBlock* from, IrBasicBlock* taken, IrBasicBlock* other) {
    link(from, taken);
    link(from, other);
    IrBrcInstruction::create(from, SourceLocation())->setOperand(0, pred(from));
    from->getLastInstruction()->setOperand(0, from->getLastInstruction()->getPrevious());
  }
  // An unconditional KILL ends the block, so the exit is its only successor.
  void discard(IrBasicBlock* from) {
    link(from, main_->getExitBlock());
    IrKillInstruction::create(from, at("discard"));
  }
  // Operand 0 is the stored value and operand 1 the address, for buffer and depth writes alike;
  // only the address tells them apart.
  static IrInstruction* write(IrBasicBlock* block, IrValue* value, IrValue* address,
                              SourceLocation location) {
    IrInstruction* st = IrStInstruction::create(block, location);
    st->setOperand(0, value);
    st->setOperand(1, address);
    return st;
  }
  void writeBuffer(IrBasicBlock* block, const char* where) {
    write(block, f32Splat(1.0, 4), buffer_, at(where));
  }
  void writeDepth(IrBasicBlock* block) { write(block, f32Splat(0.5, 1), depth_, at("depth")); }

  // Ignores the pass's result and returns the messages alone; ReportsStopThePassList checks the
  // result.
  std::string run() {
    runPassWithAnalyses(createLegalizeMemoryStoresPass(engine_.get()));
    return diagnostics();
  }

  IrValue* buffer_ = nullptr;
  IrArgument* depth_ = nullptr;
};

const char* const DISCARD_ERROR =
    "Writing to a readwrite uniform buffer is not allowed before discard statement.";
const char* const DEPTH_ERROR = "Writing to a readwrite uniform buffer is not allowed before "
                                "writing to output depth binding.";

// Builds one expected row: line(7468, DISCARD_ERROR, 13) gives "error 7468", the message and
// "@13", ended by a newline. Rows can be joined with + when a case expects several.
std::string line(int number, const char* text, int column) {
  std::string out = "error ";
  out.append(std::to_string(number)).append(" ").append(text).append(" @");
  out.append(std::to_string(column)).append("\n");
  return out;
}

TEST_F(LegalizeMemoryStoresPassTest, WritesThatADiscardOrDepthWriteAlwaysFollowsAreErrors) {
  struct Case {
    const char* title;
    void (*build)(LegalizeMemoryStoresPassTest& test);
    std::string expected;
  };
  const Case cases[] = {
      {"two writes, then an unconditional discard",
       [](LegalizeMemoryStoresPassTest& t) {
         IrBasicBlock* body = t.block("body");
         IrBasicBlock* end = t.block("end");
         jump(t.main_->getEntryBlock(), body);
         // Both writes are followed by the same discard, yet each gets its own error, at its own
         // column (1 and 13) and in program order. The discard sits in another block, so looking
         // within one block would not find it.
         t.writeBuffer(body, "buf[0]");
         t.writeBuffer(body, "buf[1]");
         jump(body, end);
         t.discard(end);
       },
       line(7468, DISCARD_ERROR, 1) + line(7468, DISCARD_ERROR, 13)},
      {"a write, then the depth on every path",
       [](LegalizeMemoryStoresPassTest& t) {
         IrBasicBlock* body = t.block("body");
         IrBasicBlock* left = t.block("left");
         IrBasicBlock* right = t.block("right");
         IrBasicBlock* join = t.block("join");
         jump(t.main_->getEntryBlock(), body);
         t.writeBuffer(body, "buf[1]");
         // Neither arm writes the depth, but both lead to `join`, which does. The write is
         // therefore reported once, not once per path.
         t.branch(body, left, right);
         jump(left, join);
         jump(right, join);
         t.writeDepth(join);
         jump(join, t.main_->getExitBlock());
       },
       line(7469, DEPTH_ERROR, 13)},
      {"a discard inside an if",
       [](LegalizeMemoryStoresPassTest& t) {
         IrBasicBlock* body = t.block("body");
         IrBasicBlock* kill = t.block("kill");
         IrBasicBlock* join = t.block("join");
         jump(t.main_->getEntryBlock(), body);
         t.writeBuffer(body, "buf[0]");
         // The path through `join` reaches the exit without a discard, so the discard does not
         // follow on every path and the write is allowed.
         t.branch(body, kill, join);
         t.discard(kill);
         jump(join, t.main_->getExitBlock());
       },
       ""},
      {"a write after the discard and before no depth write",
       [](LegalizeMemoryStoresPassTest& t) {
         IrBasicBlock* body = t.block("body");
         IrBasicBlock* after = t.block("after");
         jump(t.main_->getEntryBlock(), body);
         // The depth write and the conditional discard both come before the buffer write in
         // `after`. Order along the path decides, not mere presence in the same function.
         t.writeDepth(body);
         link(body, t.main_->getExitBlock());
         link(body, after);
         IrKillcInstruction::create(body, t.at("discard"))->setOperand(0, t.pred(body));
         body->getLastInstruction()->setOperand(0, body->getLastInstruction()->getPrevious());
         t.writeBuffer(after, "buf[0]");
         jump(after, t.main_->getExitBlock());
       },
       ""},
      {"a write in a called function, then a discard",
       [](LegalizeMemoryStoresPassTest& t) {
         // The only buffer write is in `g`, two calls away from the discard: main calls `h`, which
         // calls `g`. A call counts as a write if its callee writes, directly or through further
         // calls.
         IrFunction* callee = t.makeFunction("g");
         IrBasicBlock* calleeBody = IrBasicBlock::create(callee, "body", SourceLocation());
         jump(callee->getEntryBlock(), calleeBody);
         t.writeBuffer(calleeBody, "buf[1]");
         jump(calleeBody, callee->getExitBlock());
         // A caller of the writer writes too.
         IrFunction* wrapper = t.makeFunction("h");
         IrCallInstruction::create(wrapper->getEntryBlock(), callee, SourceLocation());
         jump(wrapper->getEntryBlock(), wrapper->getExitBlock());
         IrBasicBlock* body = t.block("body");
         jump(t.main_->getEntryBlock(), body);
         // The error is placed at this call, column 45, and not at the write inside `g`, column
         // 13, because the discard follows the call in main.
         IrCallInstruction::create(body, wrapper, t.at("f()"));
         t.discard(body);
       },
       line(7468, DISCARD_ERROR, 45)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Drops what the previous case left, including its messages; start then builds a new `main`.
    startCase();
    start();
    c.build(*this);
    EXPECT_EQ(run(), c.expected);
  }
}

TEST_F(LegalizeMemoryStoresPassTest, ReportsStopThePassList) {
  start();
  IrBasicBlock* body = block("body");
  jump(main_->getEntryBlock(), body);
  writeBuffer(body, "buf[0]");
  discard(body);
  // A reported error makes the pass return false, which ends the pass list.
  EXPECT_FALSE(runPassWithAnalyses(createLegalizeMemoryStoresPass(engine_.get())));
  startCase();
  start();
  body = block("body");
  jump(main_->getEntryBlock(), body);
  writeBuffer(body, "buf[0]");
  writeDepth(body);
  jump(body, main_->getExitBlock());
  // Without a discard or a depth output nothing stops a write; here the depth comes first.
  IrInstruction* depthWrite = body->getFirstInstruction()->getNext();
  body->removeInstruction(depthWrite);
  // Puts the detached instruction back in front, giving depth write, buffer write, BR. In the
  // order first built, the same instructions would be an error.
  body->insertInstructionBefore(body->getFirstInstruction(), depthWrite);
  EXPECT_TRUE(runPassWithAnalyses(createLegalizeMemoryStoresPass(engine_.get())));
  EXPECT_EQ(diagnostics(), "");
}

}  // namespace
}  // namespace vorna
