// The transform "lower types (t)": every value of a node graph is brought to a type the
// GPU's registers hold, and every node carrying a v4i16 or v4i32 value is split into
// parts of one register each, wired lane by lane.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

// v4i16, and the i32 vectors: the types split into parts.
bool isWideNodeType(NodeValueType type);
// The type of one part: i32 for the i32 types, v2i16 for the i16 types, otherwise the
// four-lane vector of the lane type.
NodeValueType getPartNodeType(NodeValueType type);

// The parts that replace one split node.
struct PartRecord {
  static constexpr std::uint32_t MAX_PARTS = 4;

  // Set while every recorded part names the same node (the outputs of one node).
  bool sameNode = true;
  std::uint16_t partCount = 0;
  // A part may have no node: no part for those lanes.
  NodeRef parts[MAX_PARTS];
  // Per part, the lane of the wide node its inputs are read from.
  std::uint8_t firstLane[MAX_PARTS] = {};
  // How many lanes each part takes from its inputs (an alias keeps its part count here).
  std::uint32_t lanesPerPart = 0;

  // Appends a part; a fifth part, or a node recorded again with another first lane, is an
  // internal error.
  void addPart(NodeRef part, std::uint32_t lane);
  // The part that holds lane `lane` of the wide value and the lane within it; false when
  // no recorded part covers it (the part found may still have no node).
  bool findLane(std::uint32_t lane, NodeRef& part, std::uint32_t& partLane) const;
};

class LowerTypesTransform final : public NodeTransform {
public:
  ~LowerTypesTransform() override;

  // Retypes, splits and rewires the graph; always true, every inconsistency an internal
  // error.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  // Requested lanes of a consumer (0 to 3) and, per lane, the source lane it takes.
  struct LaneRequest {
    bool requested[4] = {};
    std::uint8_t selector[4] = {};
  };
  // Where the requested lanes come from, in the order the sources were met.
  struct LaneSource {
    NodeRef ref;
    std::uint8_t mask = 0;  // consumer lanes this source supplies
  };
  struct LaneSourceList {
    LaneSource entries[4];
    std::uint32_t count = 0;
  };

  LowerTypesTransform();

  void collectAndRetype();
  bool isWideNode(const Node& node) const;
  void retypeOutputs(Node& node);

  void splitNode(Node& node);
  PartRecord& startRecord(const Node& node, std::uint32_t lanesPerPart);
  void splitConvert(Node& node);
  void splitOperation(Node& node);
  void splitAlias(Node& node);
  void splitImmediate(Node& node);
  void splitTexture(Node& node);
  void splitMemLoad(Node& node);
  void splitMemStore(Node& node);
  void splitReadReg(Node& node);
  void splitWriteReg(Node& node);
  void splitVariable(Node& node, bool isRead);

  void wireParts(Node& node);
  void rewireUsers(Node& node);
  NodeRef getReplacementChain(NodeRef ref);
  void rewireInput(Node& consumer, NodeRef source, std::uint32_t laneOffset,
                   std::uint32_t laneCount, std::uint32_t input);
  NodeRef gatherLanes(NodeRef source, LaneRequest& request);
  void resolveLaneSources(NodeRef source, LaneRequest& request, LaneSourceList& list);
  NodeRef buildLaneMoves(const LaneSourceList& list, const LaneRequest& request);
  void removeReplacedNodes();

  const PartRecord* findRecord(const Node* node) const;

  NodeGraph* graph_ = nullptr;
  // The nodes to split, by id.
  Map<std::uint32_t, Node*> workSet_;
  // The parts of each split node, by the split node's id.
  Map<std::uint32_t, PartRecord> replacements_;
};

void createLowerTypesTransform(NodeTransformRef& out);

}  // namespace vorna
