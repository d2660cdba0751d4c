// "fast int conversion (t)": f32-to-i32 conversions that only compute memory addresses
// become a signed 16-bit conversion widened without sign; others stay.
#include <gtest/gtest.h>

#include <functional>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/FastIntConversionTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Leaves operand modifiers at their defaults; cases that need a negation or a swizzle set it on
// the returned node.
ConvertNode* convert(B& g, NodeOpcode opcode, T source, T result, NodeRef value) {
  return g.with(ConvertNode::create(g.graph(), opcode, source, result), {value});
}

// The conversion under test reaches memory through operand 0, the address. This is the kind of use
// that permits narrowing.
MemLoadNode* load(B& g, NodeRef address) {
  MemLoadNode* node = MemLoadNode::create(g.graph(), NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4);
  return g.with(node, {address, g.entryChain()});
}

struct Case {
  const char* title;
  std::function<void(B&)> build;
  // The dump after the transform, or null where the graph must come out as it was built.
  const char* expected;
};

class FastIntConversionTest : public TransformCaseTest {
protected:
  // Keeps the transform, its display name and its key in one place for the cases that change and
  // those that do not.
  void runCases(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count,
        [](NodeTransformRef& t, const Case&) { createFastIntConversionTransform(t); },
        "fast int conversion (t)",
        "fastint");
  }
};

TEST_F(FastIntConversionTest, AddressConversionsNarrowTo16Bits) {
  const Case cases[] = {
      {"a sum converted and added to an address", [](B& g) {
         // The conversion %5 is replaced by the pair %9 and %10, and the addition %7 takes %10
         // instead. An addition on the way to the address does not prevent the rewrite. The second
         // step widens without sign, so a converted -1 arrives as 0xffff and not 0xffffffff; that
         // difference is why the use of the value matters.
         ReadRegNode* a = g.reg(T::F32, 1);
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, a, g.reg(T::F32, 2));
         ConvertNode* index = convert(g, NodeOp::CONV_FLT_SINT, T::F32, T::I32, sum);
         load(g, g.binary(NodeOp::IADD, T::I32, index, g.reg(T::I32, 3)));
       },
       "%2 = read reg 1(%0) : f32, ch\n"
       "%3 = read reg 2(%0) : f32, ch\n"
       "%4 = fAdd(%2 xyzw, %3 xyzw, _) : f32.x\n"
       "%6 = read reg 3(%0) : i32, ch\n"
       "%7 = iAdd(%10 xyzw, %6 xyzw, _) : i32.x\n"
       "%8 = ld thread-mem offset:0x0 x4(%7, %0) : i32\n"
       "%9 = convFltSint (f32 -> i16)(%4 xyzw, _) : i16.x\n"
       "%10 = convUintUint (i16 -> i32)(%9 xyzw, _) : i32.x\n"},
      // The operand's modifiers move to the new conversion, which is always signed.
      {"an unsigned conversion with modifiers", [](B& g) {
         ConvertNode* index =
             convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::I32, g.reg(T::V4F32, 1));
         // The negation and the swizzle must act on the float operand, before the conversion. In
         // the result %5 carries "-zyzw" and the widening %6 reads its input plainly.
         index->setNegate(0, true);
         setSwizzle(index, 0, "zyzw");
         load(g, index);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%4 = ld thread-mem offset:0x0 x4(%6, %0) : i32\n"
       "%5 = convFltSint (v4f32 -> i16)(%2 -zyzw, _) : i16.x\n"
       "%6 = convUintUint (i16 -> i32)(%5 xyzw, _) : i32.x\n"},
      {"four lanes", [](B& g) {
         // All lanes are narrowed together, v4f32 to v4i16 and back to v4i32, so the node that
         // replaces the conversion has the same type.
         ConvertNode* index =
             convert(g, NodeOp::CONV_FLT_SINT, T::V4F32, T::V4I32, g.reg(T::V4F32, 1));
         // The alias stands between the conversion and the load, and the transform has to look
         // through it to see that the value ends up as an address. The alias stays and reads the
         // new widening.
         load(g, g.with(AliasNode::create(g.graph(), T::I32, SourceLocation()), {index}));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%4 = alias(%7) : i32\n"
       "%5 = ld thread-mem offset:0x0 x4(%4, %0) : i32\n"
       "%6 = convFltSint (v4f32 -> v4i16)(%2 xyzw, _) : v4i16.xyzw\n"
       "%7 = convUintUint (v4i16 -> v4i32)(%6 xyzw, _) : v4i32.xyzw\n"},
  };
  runCases(cases, std::size(cases));
}

TEST_F(FastIntConversionTest, ConversionsWithOtherUsesKeepTheirRange) {
  // One use that is not an address is enough to keep the full conversion, because a value such as
  // 40000 fits i32 but not i16. A conversion without any use is kept too: having no other use does
  // not make it an address.
  const Case cases[] = {
      {"also feeds arithmetic", [](B& g) {
         ConvertNode* index = convert(g, NodeOp::CONV_FLT_SINT, T::F32, T::I32, g.reg(T::F32, 1));
         load(g, index);
         // The register write makes the full 32-bit value visible outside the address.
         g.with(WriteRegNode::create(g.graph(), 0), {index, g.entryChain()});
       },
       nullptr},
      {"unused", [](B& g) { convert(g, NodeOp::CONV_FLT_SINT, T::F32, T::I32, g.reg(T::F32, 1)); },
       nullptr},
      // A value stored to memory is data, not an address.
      {"the stored value", [](B& g) {
         ConvertNode* value = convert(g, NodeOp::CONV_FLT_SINT, T::F32, T::I32, g.reg(T::F32, 1));
         // The address comes from a register of its own, so the conversion's only use is operand 0
         // of the store, the data.
         ReadRegNode* address = g.reg(T::I32, 2);
         g.with(MemStoreNode::create(g.graph(), NodeOp::STORE_THREAD_MEM, 0, 4),
                {value, address, g.entryChain()});
       },
       nullptr},
      {"from half precision", [](B& g) {
         // Only f32 sources are rewritten; this one differs from the accepted cases in nothing but
         // its f16 source.
         load(g, convert(g, NodeOp::CONV_FLT_SINT, T::F16, T::I32, g.reg(T::F16, 1)));
       },
       nullptr},
  };
  runCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
