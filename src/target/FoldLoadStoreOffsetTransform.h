// The transform "fold load store offset (t)": positive constant terms of a memory
// access's base address move into its immediate offset operand, turning each
// x * 2^k + c term into x << k.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"

namespace vorna {

class Node;

class FoldLoadStoreOffsetTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  // Walks the base-address expression under `node` (input `input` of `parent`, or the base
  // itself when `parent` is null) and adds the constants it folds to `constant`.
  void foldAddressTerms(Node* node, std::int32_t& constant, std::uint32_t input, Node* parent);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  FoldLoadStoreOffsetTransform()
      : NodeTransform("fold load store offset (t)", "foldloadstoreoffset") {}

  // Rewrites one "iuMad" term read through input `input` of `parent`.
  void foldTerm(Node* mad, std::int32_t& constant, std::uint32_t input, Node* parent);

  NodeGraph* graph_ = nullptr;
};

void createFoldLoadStoreOffsetTransform(NodeTransformRef& out);

}  // namespace vorna
