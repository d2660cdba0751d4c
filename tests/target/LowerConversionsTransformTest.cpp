// "lower conversions (t)": conversions between i32 lanes and floats go through i16 lanes
// or f32, and i32 to f32 is rebuilt from the two 16-bit halves of each lane.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/LowerConversionsTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Leaves the pass-through input unset and adds no register write. Taking the value from the caller
// lets a test keep the source node and later hand its lanes to LaneEvaluator.
ConvertNode* convert(B& g, NodeOpcode opcode, T source, T result, NodeRef value) {
  return g.with(ConvertNode::create(g.graph(), opcode, source, result), {value});
}


// Evaluates the integer and float nodes the full-precision expansion builds, lane by
// lane on 32-bit patterns; register reads answer the values given for them.
class LaneEvaluator {
public:
  using Lanes = std::array<std::uint32_t, 4>;

  // Seeds the same map that evaluate uses for its results. Register reads have no branch of their
  // own in evaluate, so each one that can be reached must be given here first.
  void give(const Node* read, Lanes lanes) { values_[read] = lanes; }

  // Walks the inputs recursively and stores each result, so a node shared by several lanes, such
  // as the 65536.0 immediate, is worked out once. Narrow and scalar values use the same four
  // 32-bit slots, and only the lanes their readers select matter.
  Lanes evaluate(NodeRef ref) {
    const Node* node = ref.node;
    if (auto found = values_.find(node); found != values_.end()) return found->second;
    Lanes out{};
    if (const auto* immediate = dyn_cast<IntImmediateNode>(node)) {
      for (std::uint32_t l = 0; l < 4; ++l) out[l] = immediate->getLane(l).value;
    } else if (const auto* immediate = dyn_cast<FloatImmediateNode>(node)) {
      for (std::uint32_t l = 0; l < 4; ++l)
        out[l] = std::bit_cast<std::uint32_t>(immediate->getLane(l).toFloat());
    } else if (isa<AliasNode>(node)) {
      out = evaluate(node->getInputRef(0));
      // The two halves of lane 0 become lanes x and y: 70000 is 0x11170, which gives 0x1170 (4464)
      // and 1. Other aliases only rename the type and keep the bits.
      if (node->getOutputType(0) == NodeValueType::V2I16) out = {out[0] & 0xFFFF, out[0] >> 16};
    } else {
      const auto* operation = cast<OperationNode>(node);
      // The pass-through has to be loaded before the written lanes are stored over it. Without
      // one, unwritten lanes stay zero.
      if (NodeRef passThrough = node->getInputRef(operation->getPassThroughIndex()))
        out = evaluate(passThrough);
      Lanes operands[3] = {};
      for (std::uint32_t k = 0; k < operation->getOperandCount(); ++k) {
        Lanes lanes = evaluate(node->getInputRef(k));
        // Swizzles are resolved here, so apply can use the same lane index for every operand.
        for (std::uint32_t l = 0; l < 4; ++l)
          operands[k][l] = lanes[operation->getSwizzleLane(k, l)];
      }
      for (std::uint32_t l = 0; l < 4; ++l)
        if (operation->isLaneWritten(0, l)) out[l] = apply(node->getOpcode(), operands, l);
    }
    values_[node] = out;
    return out;
  }

private:
  static float real(std::uint32_t bits) { return std::bit_cast<float>(bits); }

  static std::uint32_t apply(NodeOpcode opcode, const Lanes (&o)[3], std::uint32_t l) {
    switch (opcode) {
      case NodeOp::IMOV:
      case NodeOp::FMOV: return o[0][l];
      case NodeOp::IAND: return o[0][l] & o[1][l];
      case NodeOp::IOR: return o[0][l] | o[1][l];
      case NodeOp::IXOR: return o[0][l] ^ o[1][l];
      case NodeOp::IADD: return o[0][l] + o[1][l];
      case NodeOp::ISRA:
        // The signed cast makes the shift copy the sign bit: -5 shifted by 31 gives 0xFFFFFFFF,
        // and 5 gives 0. Masking the count with 31 keeps the C++ shift defined.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(o[0][l]) >> (o[1][l] & 31));
      case NodeOp::CONV_UINT_FLT:
        // Models only the i16 source the expansion uses. An i32 conversion left in the graph would
        // lose its high half here, 70000 becoming 4464.0, and the comparison would fail.
        return std::bit_cast<std::uint32_t>(static_cast<float>(o[0][l] & 0xFFFF));
      case NodeOp::FMAD:
        // With a 16-bit high half times 65536.0 the product is exact, so only the addition can
        // round, and the result matches a direct conversion.
        return std::bit_cast<std::uint32_t>(real(o[0][l]) * real(o[1][l]) + real(o[2][l]));
      // An opcode the evaluator does not know fails the test by name instead of passing unnoticed;
      // a new kind of node in the expansion needs a case here.
      default: ADD_FAILURE() << "no evaluation for " << getNodeOpcodeName(opcode); return 0;
    }
  }

  std::map<const Node*, Lanes> values_;
};

struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: the graph stays as built
};

// Runs table rows through the shared case runner, giving each a newly created transform. Rows
// differ only in the graph they build and the dump they expect, as the transform takes no options.
class LowerConversionsTest : public TransformCaseTest {
protected:
  void runCases(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count,
        [](NodeTransformRef& t, const Case&) { createLowerConversionsTransform(t); });
  }
};

TEST_F(LowerConversionsTest, NarrowFloatsAndIntegersMeetThroughI16) {
  const Case cases[] = {
      {"v4f16 to v4i32, with mask and pass-through", [](B& g) {
         // The first new conversion takes over the wzyx swizzle and the second the pass-through,
         // while both keep the xy-w mask. The second reads xyzw because the lanes are already in
         // order; repeating wzyx would reverse them back.
         ConvertNode* n = converted(g, NodeOp::CONV_FLT_SINT, T::V4F16, T::V4I32);
         setMask(n, "xy-w");
         setSwizzle(n, 0, "wzyx");
         n->setInput(1, g.reg(T::V4I32, 2));
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%4 = write reg 0(%7, %0) : ch\n"
       "%5 = read reg 2(%0) : v4i32, ch\n"
       "%6 = convFltSint (v4f16 -> v4i16)(%2 wzyx, _) : v4i16.xy-w\n"
       "%7 = convSintSint (v4i16 -> v4i32)(%6 xyzw, %5) : v4i32.xy-w\n"},
      {"x10 to unsigned i32", [](B& g) {
         // The unsigned opcode carries over to the widening step, so an i16 result with its top
         // bit set is not sign-extended into the i32.
         converted(g, NodeOp::CONV_FLT_UINT, T::X10, T::I32);
       },
       "%2 = read reg 1(%0) : x10, ch\n"
       "%4 = write reg 0(%6, %0) : ch\n"
       "%5 = convFltUint (x10 -> i16)(%2 xyzw, _) : i16.x\n"
       "%6 = convUintUint (i16 -> i32)(%5 xyzw, _) : i32.x\n"},
      {"v4i32 unsigned to v4f16 goes through f32", [](B& g) {
         // Each lane is first built as f32 from its two halves, and one v4f32 to v4f16 conversion
         // then narrows the result. The signed row below takes the shorter way through i16.
         converted(g, NodeOp::CONV_UINT_FLT, T::V4I32, T::V4F16);
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%6, %0) : ch\n"
       "%6 = convFltFlt (v4f32 -> v4f16)(%31 xyzw, _) : v4f16.xyzw\n"
       "%7 = imm: 65536.0() : f32\n"
       "%8 = iMov(%2 xxxx, _) : i32.x\n"
       "%9 = alias(%8) : v2i16\n"
       "%10 = convUintFlt (i16 -> f32)(%9 xxxx, _) : f32.x\n"
       "%11 = convUintFlt (i16 -> f32)(%9 yyyy, _) : f32.x\n"
       "%12 = fMad(%11 xyzw, %7 xyzw, %10 xyzw, _) : f32.x\n"
       "%13 = fMov(%12 xxxx, _) : v4f32.x---\n"
       "%14 = iMov(%2 yyyy, _) : i32.x\n"
       "%15 = alias(%14) : v2i16\n"
       "%16 = convUintFlt (i16 -> f32)(%15 xxxx, _) : f32.x\n"
       "%17 = convUintFlt (i16 -> f32)(%15 yyyy, _) : f32.x\n"
       "%18 = fMad(%17 xyzw, %7 xyzw, %16 xyzw, _) : f32.x\n"
       "%19 = fMov(%18 xxxx, %13) : v4f32.-y--\n"
       "%20 = iMov(%2 zzzz, _) : i32.x\n"
       "%21 = alias(%20) : v2i16\n"
       "%22 = convUintFlt (i16 -> f32)(%21 xxxx, _) : f32.x\n"
       "%23 = convUintFlt (i16 -> f32)(%21 yyyy, _) : f32.x\n"
       "%24 = fMad(%23 xyzw, %7 xyzw, %22 xyzw, _) : f32.x\n"
       "%25 = fMov(%24 xxxx, %19) : v4f32.--z-\n"
       "%26 = iMov(%2 wwww, _) : i32.x\n"
       "%27 = alias(%26) : v2i16\n"
       "%28 = convUintFlt (i16 -> f32)(%27 xxxx, _) : f32.x\n"
       "%29 = convUintFlt (i16 -> f32)(%27 yyyy, _) : f32.x\n"
       "%30 = fMad(%29 xyzw, %7 xyzw, %28 xyzw, _) : f32.x\n"
       "%31 = fMov(%30 xxxx, %25) : v4f32.---w\n"},
      {"v4i32 signed to v4f16", [](B& g) {
         converted(g, NodeOp::CONV_SINT_FLT, T::V4I32, T::V4F16);
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%6, %0) : ch\n"
       "%5 = convSintSint (v4i32 -> v4i16)(%2 xyzw, _) : v4i16.xyzw\n"
       "%6 = convSintFlt (v4i16 -> v4f16)(%5 xyzw, _) : v4f16.xyzw\n"},
      {"unsigned i32 to x10 is read as signed", [](B& g) {
         converted(g, NodeOp::CONV_UINT_FLT, T::I32, T::X10);
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%4 = write reg 0(%6, %0) : ch\n"
       "%5 = convSintSint (i32 -> i16)(%2 xyzw, _) : i16.x\n"
       "%6 = convSintFlt (i16 -> x10)(%5 xyzw, _) : x10.x\n"},
  };
  runCases(cases, std::size(cases));
}

// These mark the limits of the lowering: f32 to i32 needs no i16 step, and neither do f16 to i16
// or i8 to f32. A null expectation makes any rewrite of them a failure.
TEST_F(LowerConversionsTest, ConversionsTheMachineDoesStay) {
  const Case cases[] = {
      {"f32 to i32", [](B& g) { converted(g, NodeOp::CONV_FLT_SINT, T::V4F32, T::V4I32); },
       nullptr},
      {"f16 to i16", [](B& g) { converted(g, NodeOp::CONV_FLT_SINT, T::F16, T::I16); }, nullptr},
      {"i8 to f32", [](B& g) { converted(g, NodeOp::CONV_UINT_FLT, T::V4I8, T::V4F32); }, nullptr},
      {"f32 to f16", [](B& g) { converted(g, NodeOp::CONV_FLT_FLT, T::F32, T::F16); }, nullptr},
  };
  runCases(cases, std::size(cases));
}

// Each written lane is split into 16-bit halves, converted and joined as high * 65536 + low; 70000
// becomes 1 * 65536 + 4464. The fMov nodes then chain, each writing one lane over the previous
// result.
TEST_F(LowerConversionsTest, I32ToF32IsBuiltPerWrittenLane) {
  const Case cases[] = {
      {"unsigned scalar", [](B& g) { converted(g, NodeOp::CONV_UINT_FLT, T::I32, T::F32); }, 
       "%2 = read reg 1(%0) : i32, ch\n"
       "%4 = write reg 0(%11, %0) : ch\n"
       "%5 = imm: 65536.0() : f32\n"
       "%6 = iMov(%2 xxxx, _) : i32.x\n"
       "%7 = alias(%6) : v2i16\n"
       "%8 = convUintFlt (i16 -> f32)(%7 xxxx, _) : f32.x\n"
       "%9 = convUintFlt (i16 -> f32)(%7 yyyy, _) : f32.x\n"
       "%10 = fMad(%9 xyzw, %5 xyzw, %8 xyzw, _) : f32.x\n"
       "%11 = fMov(%10 xxxx, _) : f32.x\n"},
      {"signed, lanes x and z over the pass-through", [](B& g) {
         ConvertNode* n = converted(g, NodeOp::CONV_SINT_FLT, T::V4I32, T::V4F32);
         // Only x and z get nodes; y and w arrive from %5 through the fMov chain. For signed
         // input, iSra gives a mask m of 0 or -1, and (v + m) ^ m is the magnitude: for -5, -6 ^
         // -1 is 5. The sign bit saved by iAnd is then put back with iOr on the float's bits.
         setMask(n, "x-z-");
         n->setInput(1, g.reg(T::V4F32, 2));
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%34, %0) : ch\n"
       "%5 = read reg 2(%0) : v4f32, ch\n"
       "%6 = imm: 65536.0() : f32\n"
       "%7 = imm: 0x80000000() : i32\n"
       "%8 = imm: 0x1F() : i32\n"
       "%9 = iMov(%2 xxxx, _) : i32.x\n"
       "%10 = iAnd(%9 xyzw, %7 xyzw, _) : i32.x\n"
       "%11 = iSra(%9 xyzw, %8 xyzw, _) : i32.x\n"
       "%12 = iAdd(%9 xyzw, %11 xyzw, _) : i32.x\n"
       "%13 = iXor(%12 xyzw, %11 xyzw, _) : i32.x\n"
       "%14 = alias(%13) : v2i16\n"
       "%15 = convUintFlt (i16 -> f32)(%14 xxxx, _) : f32.x\n"
       "%16 = convUintFlt (i16 -> f32)(%14 yyyy, _) : f32.x\n"
       "%17 = fMad(%16 xyzw, %6 xyzw, %15 xyzw, _) : f32.x\n"
       "%18 = alias(%17) : i32\n"
       "%19 = iOr(%18 xyzw, %10 xyzw, _) : i32.x\n"
       "%20 = alias(%19) : f32\n"
       "%21 = fMov(%20 xxxx, %5) : v4f32.x---\n"
       "%22 = iMov(%2 zzzz, _) : i32.x\n"
       "%23 = iAnd(%22 xyzw, %7 xyzw, _) : i32.x\n"
       "%24 = iSra(%22 xyzw, %8 xyzw, _) : i32.x\n"
       "%25 = iAdd(%22 xyzw, %24 xyzw, _) : i32.x\n"
       "%26 = iXor(%25 xyzw, %24 xyzw, _) : i32.x\n"
       "%27 = alias(%26) : v2i16\n"
       "%28 = convUintFlt (i16 -> f32)(%27 xxxx, _) : f32.x\n"
       "%29 = convUintFlt (i16 -> f32)(%27 yyyy, _) : f32.x\n"
       "%30 = fMad(%29 xyzw, %6 xyzw, %28 xyzw, _) : f32.x\n"
       "%31 = alias(%30) : i32\n"
       "%32 = iOr(%31 xyzw, %23 xyzw, _) : i32.x\n"
       "%33 = alias(%32) : f32\n"
       "%34 = fMov(%33 xxxx, %21) : v4f32.--z-\n"},
      {"a modified operand is made plain first", [](B& g) {
         ConvertNode* n = converted(g, NodeOp::CONV_UINT_FLT, T::V4I32, T::F32);
         // The expansion picks lanes by their plain position, so the swizzle is first applied by
         // an iMov of its own. Lane x of %5 then holds w of the register, and the following steps
         // read xxxx.
         setSwizzle(n, 0, "wwww");
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%12, %0) : ch\n"
       "%5 = iMov(%2 wwww, _) : v4i32.xyzw\n"
       "%6 = imm: 65536.0() : f32\n"
       "%7 = iMov(%5 xxxx, _) : i32.x\n"
       "%8 = alias(%7) : v2i16\n"
       "%9 = convUintFlt (i16 -> f32)(%8 xxxx, _) : f32.x\n"
       "%10 = convUintFlt (i16 -> f32)(%8 yyyy, _) : f32.x\n"
       "%11 = fMad(%10 xyzw, %6 xyzw, %9 xyzw, _) : f32.x\n"
       "%12 = fMov(%11 xxxx, _) : f32.x\n"},
  };
  runCases(cases, std::size(cases));
}

// Lanes x and z are converted, lanes y and w keep the pass-through's values.
TEST_F(LowerConversionsTest, TheExpansionGivesTheExactFloat) {
  struct ValueCase {
    NodeOpcode opcode;
    std::uint32_t x, z;
  };
  // The values aim at the edges. 0x80000000 has no positive i32 counterpart, but (v + m) ^ m gives
  // 0x80000000 again, which the unsigned halves read as 2^31 before the sign returns. 0x7FFFFFFF
  // and 0xFFFFFFFF need rounding, and 65535 and 65536 lie on either side of the split between
  // halves.
  const ValueCase values[] = {
      {NodeOp::CONV_SINT_FLT, static_cast<std::uint32_t>(-5), 70000},
      {NodeOp::CONV_SINT_FLT, 0x80000000u, static_cast<std::uint32_t>(-123456789)},
      {NodeOp::CONV_SINT_FLT, 0x7FFFFFFFu, 0},
      {NodeOp::CONV_UINT_FLT, 0xFFFFFFFFu, 65535},
      {NodeOp::CONV_UINT_FLT, 0x80000001u, 65536},
  };
  for (const ValueCase& value : values) {
    SCOPED_TRACE(value.x);
    // Each value gets a new builder, so the transform sees only this case's nodes. Node pointers
    // from the previous round must not be used past this point.
    g->release();
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    ReadRegNode* source = g->reg(T::V4I32, 1);
    ReadRegNode* kept = g->reg(T::V4F32, 2);
    ConvertNode* n = convert(*g, value.opcode, T::V4I32, T::V4F32, source);
    setMask(n, "x-z-");
    n->setInput(1, kept);
    // The write is kept because the transform replaces n; its input 0 leads to whatever now
    // produces the value.
    WriteRegNode* write = g->with(WriteRegNode::create(graph(), 0), {n, g->entryChain()});
    NodeTransformRef transform;
    createLowerConversionsTransform(transform);
    transform->run(*graph());

    LaneEvaluator evaluator;
    // Lanes y and w hold patterns that must not reach the result, since the mask excludes them.
    evaluator.give(source, {value.x, 0xDEAD, value.z, 0xBEEF});
    // These are raw bit patterns rather than float values, so lanes y and w are later compared as
    // the integers 2 and 4.
    evaluator.give(kept, {1, 2, 3, 4});
    LaneEvaluator::Lanes result = evaluator.evaluate(write->getInputRef(0));
    bool isSigned = value.opcode == NodeOp::CONV_SINT_FLT;
    // The host's own conversion is the reference. The source has to be reinterpreted as signed
    // first, or -5 would be expected as about 4.29e9.
    auto exact = [isSigned](std::uint32_t v) {
      return isSigned ? static_cast<float>(static_cast<std::int32_t>(v)) : static_cast<float>(v);
    };
    EXPECT_EQ(std::bit_cast<float>(result[0]), exact(value.x));
    EXPECT_EQ(result[1], 2u);
    EXPECT_EQ(std::bit_cast<float>(result[2]), exact(value.z));
    EXPECT_EQ(result[3], 4u);
  }
}

// Covers f64 on either side of an integer conversion, and a normalize flag on i32 to f32. The
// types of the last one are lowered normally elsewhere, so the flag alone is what gets it
// rejected.
TEST_F(LowerConversionsTest, BrokenConversionsAreInternalErrors) {
  const std::function<void(B&)> builds[] = {
      [](B& g) { converted(g, NodeOp::CONV_FLT_SINT, T::F64, T::I32); },
      [](B& g) { converted(g, NodeOp::CONV_SINT_FLT, T::I32, T::F64); },
      [](B& g) { converted(g, NodeOp::CONV_SINT_FLT, T::I32, T::F32)->setNormalize(true); },
  };
  for (const auto& build : builds) {
    // A run that ends in an error may leave the graph half changed, so each build starts from a
    // new one.
    g->release();
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    build(*g);
    NodeTransformRef transform;
    createLowerConversionsTransform(transform);
    EXPECT_INTERNAL_ERROR(transform->run(*graph()));
  }
}

}  // namespace
}  // namespace vorna::testing
