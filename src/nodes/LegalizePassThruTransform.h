// The transform that gives every write-mask node a pass-through value of its own, so that
// the register it writes can start as that value.
#pragma once

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"

namespace vorna {

class WriteMaskNode;

class LegalizePassThruTransform : public NodeTransform {
public:
  // Picks every write-mask node whose pass-through value is shared, read from a variable,
  // a register or an immediate, or asked for by `mustCopyPassThru`, and then gives each a
  // copy of it; always true.
  bool run(NodeGraph& graph) override;

  // The value that becomes the node's new pass-through input: here an fMov or iMov of the
  // current one.
  virtual NodeRef createPassThruCopy(WriteMaskNode& node);
  // Whether a pass-through from this producer is copied whatever its uses; here never.
  virtual bool mustCopyPassThru(const Node& producer) const;

  // The index of the node's pass-through input: its last input before the chain input.
  static std::uint32_t getPassThroughInputIndex(const Node& node);

protected:
  LegalizePassThruTransform();

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
};

// A new transform of this base class, counted in `out`.
void createLegalizePassThruTransform(NodeTransformRef& out);

}  // namespace vorna
