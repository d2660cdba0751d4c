// The stand-in for a row of the target transform list whose transform is not built yet:
// it changes nothing, and fails loudly when the graph holds what the row must rewrite.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"

namespace vorna {

class Node;

// What a placeholder looks for: the constructs its row exists to remove.
enum class PlaceholderProbe : std::uint32_t {
  NONE,                     // an optimising row: nothing depends on it
  FLOOR,                    // fFlr
  SLOW_CONVERSION,          // a conversion between 32-bit float and 32-bit integer lanes
  FLOAT_INT_CONVERSION,     // a float/integer conversion other than f32 to 32-bit integers
  INT_INT_CONVERSION,       // an integer conversion other than 8-bit to 16-bit lanes
  PACKED_SHIFT,             // a shift of packed 8-bit lanes
  UNLOWERED_TYPE,           // a value type the registers do not hold as it is
  UNIFORM_IN_MEMORY,        // a uniform access whose buffer lives in memory
  UNLEGALISED_MEMORY,       // a thread-mem access, a float shared-mem store, a uniform offset
  WIDE_FLOAT_UNIFORM_LOAD,  // a v4f16 or v4f32 uniform load
  AGNOSTIC_OPERATION,       // an arithmetic, compare, conversion, texture or memory node
  ALIAS,                    // an alias
  SHARED_PASS_THROUGH,      // a pass-through value the write-mask node does not own
  UNADJUSTED_WORD_LOAD,     // a word load whose address the row would move
};

// The first node of the graph, by id, that the probe finds, or null.
Node* findPlaceholderConstruct(PlaceholderProbe probe, const NodeGraph& graph);

class PlaceholderTransform final : public NodeTransform {
public:
  // Stores the row's display name and key (static texts), and the row's owner for the
  // registry.
  static void create(NodeTransformRef& out, const char* displayName, const char* key,
                     const char* owner, PlaceholderProbe probe);

  // Unchanged and true; an internal error when the probe finds something.
  bool run(NodeGraph& graph) override;

  const char* getOwner() const { return owner_; }
  PlaceholderProbe getProbe() const { return probe_; }

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  PlaceholderTransform(const char* displayName, const char* key, const char* owner,
                       PlaceholderProbe probe)
      : NodeTransform(displayName, key), owner_(owner), probe_(probe) {}

  const char* owner_;
  PlaceholderProbe probe_;
};

}  // namespace vorna
