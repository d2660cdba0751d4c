// The code generator's "lower integer conversions": 8-bit to 16-bit lanes stay for
// selection; everything else is lowered as by the base transform.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/TargetLowerIntegerConversionsTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Runs the target's integer conversion lowering over small graphs, one per table row, and compares
// the printed result. A row's `build` function makes the graph, the shared runner applies the
// transform, and a null `expected` means that the graph must come out unchanged.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: the graph stays as built
};

class TargetLowerIntegerConversionsTest : public TransformCaseTest {
protected:
  void runCases(const Case* cases, std::size_t count) {
    // The lambda ignores its case because the transform takes no options. The two strings are the
    // display name and the key.
    runTransformCases(
        cases, count,
        [](NodeTransformRef& t, const Case&) { createTargetLowerIntegerConversionsTransform(t); },
        "lower integer conversions",
        "integerconvs");
  }
};

TEST_F(TargetLowerIntegerConversionsTest, BytesToHalfWordsStayForSelection) {
  // Node 3 is the conversion and new nodes start at 5, so a lowered row lacks %3. For unsigned i8
  // to i32 the alias leaves the upper bits open and the mask clears them: 0xFFFFFFF0 becomes 0xF0.
  const Case cases[] = {
      {"v4i8 to v4i16 signed", [](B& g) {
         converted(g, NodeOp::CONV_SINT_SINT, T::V4I8, T::V4I16);
       },
       nullptr},
      {"i8 to i16 unsigned", [](B& g) { converted(g, NodeOp::CONV_UINT_UINT, T::I8, T::I16); },
       nullptr},
      {"v4i8 to v4i16 writing no lane is still removed", [](B& g) {
         // With no lane written, even a pair normally kept for selection goes away, and the
         // write's value operand becomes empty.
         setMask(converted(g, NodeOp::CONV_SINT_SINT, T::V4I8, T::V4I16), "----");
       },
       "%2 = read reg 1(%0) : v4i8, ch\n"
       "%4 = write reg 0(_, %0) : ch\n"},
      {"i16 to i8 is lowered", [](B& g) { converted(g, NodeOp::CONV_SINT_SINT, T::I16, T::I8); },
       "%2 = read reg 1(%0) : i16, ch\n"
       "%4 = write reg 0(%5, %0) : ch\n"
       "%5 = alias(%2) : i8\n"},
      {"i8 to i32 is lowered", [](B& g) { converted(g, NodeOp::CONV_UINT_UINT, T::I8, T::I32); },
       "%2 = read reg 1(%0) : i8, ch\n"
       "%4 = write reg 0(%7, %0) : ch\n"
       "%5 = alias(%2) : i32\n"
       "%6 = imm: 0xFF() : i32\n"
       "%7 = iAnd(%5 xyzw, %6 xyzw, _) : i32.x\n"},
  };
  runCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
