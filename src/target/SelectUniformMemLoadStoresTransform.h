// The transform "select uniform mem loads/stores (t)": uniform loads and stores whose
// variable lives in memory become target loads and stores that address the variable's
// constant buffer through its base-address register and a (byte offset | 0x10000)
// offset operand.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class LoadUniform;
class MemoryNode;
class ProgramResourceQueries;
class StoreUniform;
class TargetStoreNode;

class SelectUniformMemLoadStoresTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  // The 32-bit words to fetch: the size in words, less the lanes no consumer reads.
  std::uint32_t countLoadWords(const LoadUniform& load) const;
  // The target load (and PackVec) that replaces the uniform load, with its uses.
  void emitLoad(LoadUniform& load, NodeRef base, NodeRef offset);
  // One to four chained target stores that replace the uniform store.
  void emitStore(StoreUniform& store, NodeRef base, NodeRef offset);
  // Moves the store's address on by `displacement` bytes.
  void displaceStore(TargetStoreNode& store, std::uint32_t displacement);
  // The rewrite for a 32-bit computed offset.
  void selectWithWideOffset(MemoryNode& node, std::uint32_t kind, std::uint32_t bufferOffset);
  // The rewrite for a 16-bit or small constant offset, through one signed Imae.
  void selectWithNarrowOffset(MemoryNode& node, std::uint32_t kind, std::uint32_t bufferOffset);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  explicit SelectUniformMemLoadStoresTransform(const ProgramResourceQueries* properties)
      : NodeTransform("select uniform mem loads/stores (t)", "selectuniformmemloadstores"),
        properties_(properties) {}

  // Sends the node to emitLoad or emitStore.
  void emit(MemoryNode& node, NodeRef base, NodeRef offset);
  // Deletes the rewritten node, then the nodes of the clean-up set left without uses.
  void finishRewrite(MemoryNode& node);
  void addToCleanUp(Node* node);

  const ProgramResourceQueries* properties_;
  // Nodes that may become dead with the current rewrite, by id.
  Map<std::uint32_t, Node*> cleanUp_;
};

void createSelectUniformMemLoadStoresTransform(NodeTransformRef& out,
                                               const ProgramResourceQueries* properties);

}  // namespace vorna
