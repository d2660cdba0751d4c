// The transform "coalesce static memory offsets": constants added to a memory address
// move into the access's byte offset, so the address becomes the bare base.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"

namespace vorna {

class MemoryNode;
class Node;

// The input of a memory node that holds its address: the last input before the chain.
std::uint32_t getMemoryAddressInput(const Node& memory);

class CoalesceStaticMemoryOffsetsTransform final : public NodeTransform {
public:
  // Folds every memory node's address additions; always true.
  bool run(NodeGraph& graph) override;

  // Moves the constant of one address addition into the byte offset; true when the node
  // changed.
  bool foldAddressAdd(MemoryNode& memory);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  CoalesceStaticMemoryOffsetsTransform()
      : NodeTransform("coalesce static memory offsets", "coalescestaticmemoffsets") {}
};

void createCoalesceStaticMemoryOffsetsTransform(NodeTransformRef& out);

}  // namespace vorna
