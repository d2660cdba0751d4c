// "remove redundant MOVs": moves that only carry modifiers or copy a value go, variable
// writes narrow to the lanes that change, and what is left unread is deleted.
#include <gtest/gtest.h>

#include <functional>

#include "ir/ProgramBinding.h"
#include "nodes/RemoveRedundantMovsTransform.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Gives the value a reader, since a node nobody reads is deleted by the pass. The write hangs off
// the entry chain, so two kept values put no order on each other.
void keep(B& g, NodeRef value, std::uint32_t reg = 0) {
  g.with(WriteRegNode::create(g.graph(), reg), {value, g.entryChain()});
}

// Builds a one-operand move, float or integer by its type. Operand 1, the pass-through value,
// stays unset and prints as "_"; a "-" in the mask is a lane the move does not write.
UnaryNode* move(B& g, T type, NodeRef value, const char* mask = "xyzw") {
  UnaryNode* node = g.unary(isFloatNodeType(type) ? NodeOp::FMOV : NodeOp::IMOV, type, value);
  setMask(node, mask);
  return node;
}

// The expected text lists the graph after the pass. Nodes keep the ids they were built with, so a
// gap in the numbers is a deleted node: %2, %4, %5 means that %3 went.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

class RemoveRedundantMovsTest : public TransformCaseTest {
protected:
  // The base class must set up first, because the helper function and its argument are made
  // through it. The binding built from them is what the variable reads and writes below name, and
  // it prints as 'v'.
  void SetUp() override {
    TransformCaseTest::SetUp();
    auto* function = makeFunction("helper");
    IrArgument* arg = function->addArgument(ptr(f32(4)), "v", 1, SourceLocation());
    auto* list = BindingListAnnotation::create(arg, BindingCategory::VARYING);
    binding = VaryingBinding::create(list, VaryingSemantic(0), 0, 0, SourceLocation(), 0, 0, 0,
                                     "v", SourceLocation());
  }
  void run(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count, [](NodeTransformRef& out, const Case&) { createRemoveRedundantMovsTransform(out); },
        "remove redundant MOVs", "removeredundantmovs");
  }
  // The 15 selects the four lanes and prints as ".xyzw". The read takes the entry chain, so it
  // sees the variable as it was before a write in the same case.
  static ReadVariableNode* readVariable(B& g) {
    return g.with(ReadVariableNode::create(g.graph(), T::V4F32, binding, 15), {g.entryChain()});
  }
  // Starts as a write of four lanes, so a narrower mask in an expected listing is the work of the
  // pass.
  static void writeVariable(B& g, NodeRef value) {
    g.with(WriteVariableNode::create(g.graph(), binding, 15), {value, g.entryChain()});
  }

  // Static because the cases' lambdas capture nothing and reach it through the static helpers.
  // SetUp replaces it before each test, so a pointer must not be carried from one test to the
  // next.
  static inline ProgramBinding* binding = nullptr;
};

// Moves and variable writes are the nodes the pass looks at; each reads through the
// moves in front of it.
TEST_F(RemoveRedundantMovsTest, MovesFoldIntoTheMovesAndWritesThatReadThem) {
  const Case cases[] = {
      {"the reader's operand takes the move's swizzle under its own modifiers",
       [](B& g) {
         UnaryNode* copy = move(g, T::V4F32, g.reg(T::V4F32, 1));
         setSwizzle(copy, 0, "yyzz");
         UnaryNode* reader = move(g, T::V4F32, copy);
         // The reader's modifiers apply after the copy's swizzle: lane x becomes -|reg1.y|,
         // printed as -abs(yyzz) on the register read itself.
         reader->setNegate(0, true);
         reader->setAbsolute(0, true);
         keep(g, reader);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%4 = fMov(%2 -abs(yyzz), _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"},
      {"swizzles compose and negations cancel",
       [](B& g) {
         UnaryNode* copy = move(g, T::V4F32, g.reg(T::V4F32, 1));
         setSwizzle(copy, 0, "wzyx");
         copy->setNegate(0, true);
         UnaryNode* reader = move(g, T::V4F32, copy);
         // The reader's lanes index the copy's: x picks the copy's x, which is w, and y picks its
         // y, which is z, so xxyy over wzyx gives wwzz. The two negations make a plus.
         setSwizzle(reader, 0, "xxyy");
         reader->setNegate(0, true);
         keep(g, reader);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%4 = fMov(%2 wwzz, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"},
      {"a chain of three plain moves into a variable write",
       [](B& g) {
         // The moves are %3 to %5 and the write is %6. The write ends at the register read %2 in
         // one run of the pass, and the moves go as they lose their readers.
         writeVariable(g, move(g, T::V4F32, move(g, T::V4F32, move(g, T::V4F32, g.reg(T::V4F32, 1)))));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%6 = write 'v'.xyzw(%2, %0) : ch\n"},
      {"a move another reader still needs stays for it",
       [](B& g) {
         UnaryNode* copy = move(g, T::V4F32, g.reg(T::V4F32, 1));
         copy->setNegate(0, true);
         UnaryNode* reader = move(g, T::V4F32, copy);
         setSwizzle(reader, 0, "xyxy");
         keep(g, reader);
         // This second reader keeps %3 alive. The first reader still folds, taking -xyxy straight
         // from %2, so folding does not depend on the copy dying.
         keep(g, copy, 1);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = fMov(%2 -xyzw, _) : v4f32.xyzw\n"
       "%4 = fMov(%2 -xyxy, _) : v4f32.xyzw\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%6 = write reg 1(%3, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(RemoveRedundantMovsTest, MovesThatChangeTheValueStay) {
  const Case cases[] = {
      {"an absolute operand reading a negating move",
       [](B& g) {
         UnaryNode* copy = move(g, T::F32, g.reg(T::F32, 1));
         copy->setNegate(0, true);
         UnaryNode* reader = move(g, T::F32, copy);
         // The fold is refused whenever the reader is absolute and the copy negates, even though
         // |-x| equals |x| here; the graph must come out untouched.
         reader->setAbsolute(0, true);
         keep(g, reader);
       },
       nullptr},
      {"a move with a pass-through value",
       [](B& g) {
         UnaryNode* copy = move(g, T::V4F32, g.reg(T::V4F32, 1), "xy--");
         // Lanes z and w of the copy come from reg 3. A reader sent straight to reg 1 would get
         // the wrong value in those two lanes.
         copy->setInput(1, g.reg(T::V4F32, 3));
         UnaryNode* reader = move(g, T::V4F32, copy);
         reader->setNegate(0, true);
         keep(g, reader);
       },
       nullptr},
      {"a swizzling move in front of a variable write",
       [](B& g) {
         UnaryNode* copy = move(g, T::V4F32, g.reg(T::V4F32, 1));
         // A variable write lists its value without a swizzle, so there is nowhere to put yxzw and
         // the move has to stay. Plain moves in the same place do fold.
         setSwizzle(copy, 0, "yxzw");
         writeVariable(g, copy);
       },
       nullptr},
      {"other readers are not looked at",
       [](B& g) {
         UnaryNode* copy = move(g, T::V4F32, g.reg(T::V4F32, 1));
         copy->setNegate(0, true);
         // The multiply could carry the negation on its own operand, but the pass folds into moves
         // and variable writes, so the copy stays.
         keep(g, g.binary(NodeOp::FMUL, T::V4F32, copy, g.reg(T::V4F32, 2)));
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

TEST_F(RemoveRedundantMovsTest, CopiesOfAMoveGiveWayToIt) {
  const Case cases[] = {
      {"a copy with the same mask: its reader reads the first move",
       [](B& g) {
         UnaryNode* first = move(g, T::V4F32, g.reg(T::V4F32, 1), "xy--");
         first->setNegate(0, true);
         // Both moves write xy, so the second adds nothing and the register write turns to %3. The
         // first move stays because its negation is still needed.
         keep(g, move(g, T::V4F32, first, "xy--"));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = fMov(%2 -xyzw, _) : v4f32.xy--\n"
       "%5 = write reg 0(%3, %0) : ch\n"},
      // Readers are looked at newest first: the xy copy goes, the xyz one reads through
      // the first move instead (its z was undefined and now is not).
      {"a copy with a wider mask reads through the move",
       [](B& g) {
         UnaryNode* first = move(g, T::V4F32, g.reg(T::V4F32, 1), "xy--");
         first->setNegate(0, true);
         keep(g, move(g, T::V4F32, first, "xyz-"));
         // This copy is %6. Once it is gone its register write reads %3, and that reader is what
         // keeps the first move in the listing.
         keep(g, move(g, T::V4F32, first, "xy--"), 1);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = fMov(%2 -xyzw, _) : v4f32.xy--\n"
       "%4 = fMov(%2 -xyzw, _) : v4f32.xyz-\n"
       "%5 = write reg 0(%4, %0) : ch\n"
       "%7 = write reg 1(%3, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(RemoveRedundantMovsTest, VariableWritesDropTheLanesTheVariableHolds) {
  const Case cases[] = {
      {"a sum over the variable's own value writes only its lanes",
       [](B& g) {
         // Held in a variable to fix the ids: C++ does not say in which order two calls in one
         // argument list run, and the expected text depends on reg 2 being %2 and reg 1 being %3.
         auto* reg2 = g.reg(T::V4F32, 2);
         BinaryNode* sum = g.binary(NodeOp::FADD, T::V4F32, g.reg(T::V4F32, 1), reg2);
         setMask(sum, "xy--");
         // Lanes z and w of the sum are the variable's own old value, so writing them back changes
         // nothing and the write shrinks to xy. The read stays, as it is still an operand of the
         // sum.
         sum->setInput(2, readVariable(g));
         writeVariable(g, sum);
       },
       "%2 = read reg 2(%0) : v4f32, ch\n"
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%4 = fAdd(%3 xyzw, %2 xyzw, %5) : v4f32.xy--\n"
       "%5 = read 'v'.xyzw(%0) : v4f32\n"
       "%6 = write 'v'.xy(%4, %0) : ch\n"},
      {"a move of the variable into itself leaves the other value to write",
       [](B& g) {
         UnaryNode* copy = move(g, T::V4F32, readVariable(g), "xy--");
         // Lanes x and y are the variable's own and z and w come from reg 1. The write therefore
         // narrows to zw and reads reg 1 directly, which leaves the move and the variable read
         // without readers.
         copy->setInput(1, g.reg(T::V4F32, 1));
         writeVariable(g, copy);
       },
       "%4 = read reg 1(%0) : v4f32, ch\n"
       "%5 = write 'v'.zw(%4, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(RemoveRedundantMovsTest, NodesLeftWithoutReadersAreDeleted) {
  const Case cases[] = {
      {"an unread sum and the immediate it alone read",
       [](B& g) {
         auto* imm = g.floatImm(T::F32, {1.0});
         // Nothing reads this sum, so it goes, and the immediate %2 goes after it. The read of reg
         // 1 remains although its value is now unread; unlike the deleted nodes it also yields a
         // chain.
         g.binary(NodeOp::FADD, T::F32, g.reg(T::F32, 1), imm);
         keep(g, g.reg(T::F32, 2));
       },
       "%3 = read reg 1(%0) : f32, ch\n"
       "%5 = read reg 2(%0) : f32, ch\n"
       "%6 = write reg 0(%5, %0) : ch\n"},
  };
  run(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
