// Node transforms run over a table of small graphs, each built fresh, with the dump each
// must leave behind.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "nodes/NodeTransform.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {

// A conversion of register 1 that a register write reads, so that its replacement shows.
inline ConvertNode* converted(NodeGraphBuilder& g, NodeOpcode opcode, NodeValueType source,
                              NodeValueType result) {
  auto* reg1 = g.reg(source, 1);
  ConvertNode* node = g.with(ConvertNode::create(g.graph(), opcode, source, result), {reg1});
  g.with(WriteRegNode::create(g.graph(), 0), {node, g.entryChain()});
  return node;
}

class TransformCaseTest : public NodeGraphTest {
protected:
  // For each case (fields `title`, `build` and `expected`, a null expectation meaning the
  // graph stays as built): a fresh graph, the transform `create(ref, case)` makes run
  // over it successfully, the dump compared, then `check(transform)`. A non-null
  // `name` and `key` are the transform's display name and key.
  template <typename Case, typename Create, typename Check>
  void runTransformCases(const Case* cases, std::size_t count, Create create, const char* name,
                         const char* key, Check check) {
    for (std::size_t i = 0; i < count; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.title);
      g->release();
      destroyObject(g);
      g = makeObject<NodeGraphBuilder>();
      c.build(*g);
      const std::string before = g->dumpBody();
      NodeTransformRef transform;
      create(transform, c);
      if (name != nullptr) {
        EXPECT_STREQ(transform->getDisplayName(), name);
      }
      if (key != nullptr) {
        EXPECT_STREQ(transform->getKey(), key);
      }
      EXPECT_TRUE(transform->run(*graph()));
      EXPECT_EQ(g->dumpBody(), c.expected == nullptr ? before : c.expected);
      check(*transform);
    }
  }

  template <typename Case, typename Create>
  void runTransformCases(const Case* cases, std::size_t count, Create create, const char* name = nullptr,
                         const char* key = nullptr) {
    runTransformCases(cases, count, create, name, key, [](NodeTransform&) {});
  }
};

}  // namespace vorna::testing
