// "group loads (t)": adjacent loads from one base become one wider load.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/GroupLoadsTransform.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// One graph and the dump expected after the transform. The dump is compared with its node numbers,
// so the order in which build creates nodes is part of the expectation.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

// Loads count consecutive floats of 4 bytes each, starting at a byte offset that is an immediate
// node of its own. Without a chain argument the load hangs on the entry chain, so loads made this
// way share a chain, which grouping needs.
TargetLoadNode* load(B& g, NodeRef base, std::int64_t offset, std::uint32_t count = 1,
                     NodeRef chain = NodeRef()) {
  TargetLoadNode* node = TargetLoadNode::create(g.graph(), T::F32, 4, MemoryAccessKind::ABSOLUTE, count, 0, true);
  return g.with(node, {base, g.intImm(T::I32, {offset}), chain ? chain : g.entryChain()});
}

Node* add(B& g, NodeRef a, NodeRef b) { return g.binary(NodeOp::FADD, T::F32, a, b); }

// The write hangs on the exit node, where the walk that measures nearness starts.
void writeReg(B& g, NodeRef value, std::uint32_t reg = 0) {
  WriteRegNode* write = g.with(WriteRegNode::create(g.graph(), reg), {value, g.entryChain()});
  // The write yields a chain and no value, so a chain input is what ties it to the exit.
  g.exit()->addChainInput(NodeRef(write, 0));
}

class GroupLoadsTest : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    // The transform takes no options, so the case is ignored here.
    runTransformCases(cases, count, [](NodeTransformRef& out, const Case&) { createGroupLoadsTransform(out); },
                      "group loads (t)", "grouploads");
  }
};

TEST_F(GroupLoadsTest, AdjacentLoadsMerge) {
  const Case cases[] = {
      {"offsets 0, 4, 8, 12 make one load of four; the one at 16 starts a new group",
       [](B& g) {
         Node* base = g.reg(T::I32, 1);
         // Made out of order: the sort puts them by offset.
         Node* l8 = load(g, base, 8);
         // With 4 bytes each, the loads at 0, 4, 8 and 12 become results 0 to 3 of %18. Offset 16
         // would continue that run, yet the group ends at four and the fifth load remains a
         // fetch1.
         Node* l0 = load(g, base, 0);
         Node* l12 = load(g, base, 12);
         Node* l4 = load(g, base, 4);
         Node* l16 = load(g, base, 16);
         // Built in a statement of its own because C++ leaves the order of argument evaluation
         // open. Inside the call below, this add and the one of l0 and l4 could swap their numbers
         // in the dump.
         auto* right = add(g, l8, l12);
         writeReg(g, add(g, add(g, add(g, l0, l4), right), l16));
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%4 = imm: 0x8() : i32\n"
       "%6 = imm: 0x0() : i32\n"
       "%8 = imm: 0xC() : i32\n"
       "%10 = imm: 0x4() : i32\n"
       "%11 = Ldad.fetch1(%2, %12, %0) : f32\n"
       "%12 = imm: 0x10() : i32\n"
       "%13 = fAdd(%18.2 xyzw, %18.3 xyzw, _) : f32.x\n"
       "%14 = fAdd(%18 xyzw, %18.1 xyzw, _) : f32.x\n"
       "%15 = fAdd(%14 xyzw, %13 xyzw, _) : f32.x\n"
       "%16 = fAdd(%15 xyzw, %11 xyzw, _) : f32.x\n"
       "%17 = write reg 0(%16, %0) : ch\n"
       "%18 = Ldad.fetch4(%2, %6, %0) : f32, f32, f32, f32\n"},
      {"outputs of wider loads keep their order",
       [](B& g) {
         Node* base = g.reg(T::I32, 1);
         // The first load covers bytes 0 to 7 and the second 8 to 15. Result 1 of the second
         // becomes result 2 + 1 = 3 of the merged load. The adds pair the results crosswise, so a
         // mix-up would show.
         TargetLoadNode* low = load(g, base, 0, 2);
         TargetLoadNode* high = load(g, base, 8, 2);
         auto* right = add(g, NodeRef(low, 0), NodeRef(high, 1));
         writeReg(g, add(g, add(g, NodeRef(low, 1), NodeRef(high, 0)), right));
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%4 = imm: 0x0() : i32\n"
       "%6 = imm: 0x8() : i32\n"
       "%7 = fAdd(%11 xyzw, %11.3 xyzw, _) : f32.x\n"
       "%8 = fAdd(%11.1 xyzw, %11.2 xyzw, _) : f32.x\n"
       "%9 = fAdd(%8 xyzw, %7 xyzw, _) : f32.x\n"
       "%10 = write reg 0(%9, %0) : ch\n"
       "%11 = Ldad.fetch4(%2, %4, %0) : f32, f32, f32, f32\n"},
  };
  run(cases, std::size(cases));
}

TEST_F(GroupLoadsTest, LoadsThatDoNotContinueEachOtherStay) {
  const Case cases[] = {
      {"a gap", [](B& g) {
         Node* base = g.reg(T::I32, 1);
         // The load at 0 ends at byte 4, so one at 8 does not continue it.
         auto* load2 = load(g, base, 8);
         writeReg(g, add(g, load(g, base, 0), load2));
       }, nullptr},
      {"the same offset", [](B& g) {
         Node* base = g.reg(T::I32, 1);
         // A duplicate starts at 0, where a continuation would have to start at 4.
         auto* load2 = load(g, base, 0);
         writeReg(g, add(g, load(g, base, 0), load2));
       }, nullptr},
      {"two words then one", [](B& g) {
         Node* base = g.reg(T::I32, 1);
         // The bytes do adjoin, as two words from 0 end at 8. What keeps the loads apart is their
         // element counts, 2 and 1.
         auto* load2 = load(g, base, 8);
         writeReg(g, add(g, NodeRef(load(g, base, 0, 2), 1), load2));
       }, nullptr},
      {"different bases", [](B& g) {
         auto* load2 = load(g, g.reg(T::I32, 2), 4);
         writeReg(g, add(g, load(g, g.reg(T::I32, 1), 0), load2));
       }, nullptr},
      {"a computed offset", [](B& g) {
         Node* base = g.reg(T::I32, 1);
         auto* reg2 = g.reg(T::I16, 2);
         auto* imm = g.intImm(T::I16, {4});
         auto* imm2 = g.intImm(T::I32, {4});
         // The offset is the result of an Imae and no immediate, so its distance from 0 is not a
         // known constant.
         Node* offset = g.with(Imae::create(g.graph(), true, Imae::U32), {reg2, imm, imm2});
         Node* computed = g.with(TargetLoadNode::create(g.graph(), T::F32, 4, MemoryAccessKind::ABSOLUTE, 1, 0, true),
                                 {base, offset, g.entryChain()});
         writeReg(g, add(g, load(g, base, 0), computed));
       }, nullptr},
      {"different chains: one load comes after a store", [](B& g) {
         Node* base = g.reg(T::I32, 1);
         auto* reg3 = g.reg(T::F32, 3);
         auto* imm = g.intImm(T::I32, {4});
         Node* store = g.with(TargetStoreNode::create(g.graph(), 4, MemoryAccessKind::ABSOLUTE, 1, 0),
                              {reg3, base, imm, g.entryChain()});
         // This load takes the store's chain and reads the address just stored to. Merged with the
         // load at 0, it would run before the store and return the old value.
         auto* load2 = load(g, base, 4, 1, NodeRef(store, 0));
         writeReg(g, add(g, load(g, base, 0), load2));
       }, nullptr},
      {"a common user nine levels above one of them", [](B& g) {
         Node* base = g.reg(T::I32, 1);
         Node* far = load(g, base, 4);
         // Eight moves and the add make nine levels, one more than the nearness test further down,
         // where the loads do merge. Together the two pin the limit.
         for (int i = 0; i < 8; ++i) far = g.unary(NodeOp::FMOV, T::F32, far);
         writeReg(g, add(g, load(g, base, 0), far));
       }, nullptr},
  };
  run(cases, std::size(cases));
}

TEST_F(GroupLoadsTest, NearnessCountsLevelsToTheCommonUser) {
  // Eight levels above the farther load is still near.
  Node* base = g->reg(T::I32, 1);
  Node* far = load(*g, base, 4);
  // Seven moves and the final add make the eight levels.
  for (int i = 0; i < 7; ++i) far = g->unary(NodeOp::FMOV, T::F32, far);
  writeReg(*g, add(*g, load(*g, base, 0), far));
  NodeTransformRef transform;
  createGroupLoadsTransform(transform);
  EXPECT_TRUE(transform->run(*graph()));
  std::string dump = g->dumpBody();
  EXPECT_NE(dump.find("Ldad.fetch2"), std::string::npos) << dump;
}

TEST_F(GroupLoadsTest, MergedLoadsHoldAtMostSixteenElements) {
  // Two loads of eight fill one load; the third stays on its own.
  Node* base = g->reg(T::I32, 1);
  TargetLoadNode* loads[3];
  // Each load covers 8 * 4 = 32 bytes, so the three adjoin at 0, 32 and 64. The first two reach 16
  // elements; adding the third would make 24.
  for (int i = 0; i < 3; ++i) loads[i] = load(*g, base, 32 * i, 8);
  writeReg(*g, add(*g, add(*g, NodeRef(loads[0], 7), NodeRef(loads[1], 7)), NodeRef(loads[2], 7)));
  NodeTransformRef transform;
  createGroupLoadsTransform(transform);
  EXPECT_TRUE(transform->run(*graph()));
  std::string dump = g->dumpBody();
  EXPECT_NE(dump.find("Ldad.fetch16"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Ldad.fetch8"), std::string::npos) << dump;
}

TEST_F(GroupLoadsTest, AnOverlongTourGroupsNothing) {
  // Every level doubles the paths from the exit down to the loads: the walk passes its
  // limit and the loads stay apart.
  Node* base = g->reg(T::I32, 1);
  // Offsets 0 and 4 under one add would merge in a small graph, so the length of the walk is what
  // keeps them apart here.
  auto* load2 = load(*g, base, 4);
  Node* value = add(*g, load(*g, base, 0), load2);
  // Each round reads the previous value through two different operations, so 17 rounds give 2^17 =
  // 131072 paths from the top down to the first add.
  for (int i = 0; i < 17; ++i)
    value = add(*g, g->unary(NodeOp::FMOV, T::F32, value), g->unary(NodeOp::FFRC, T::F32, value));
  writeReg(*g, value);
  NodeTransformRef transform;
  createGroupLoadsTransform(transform);
  // Giving up on the walk is no failure: the transform still returns true.
  EXPECT_TRUE(transform->run(*graph()));
  EXPECT_EQ(g->dumpBody().find("fetch2"), std::string::npos);
}

}  // namespace
}  // namespace vorna::testing
