// The word-by-word split of four-lane float uniform loads.
#include "target/ExpandConstLoadTransform.h"

#include "ir/IrModule.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/ProgramResourceQueries.h"
#include "target/TargetAluNodes.h"
#include "target/UniformBinding.h"

namespace vorna {

namespace {

// A byte offset of all ones stands for none.
constexpr std::uint32_t NO_BUFFER_OFFSET = 0xFFFFFFFF;

}  // namespace

void createExpandConstLoadTransform(NodeTransformRef& out,
                                    const ProgramResourceQueries* properties) {
  out.reset(makeObject<ExpandConstLoadTransform>(properties));
}

bool ExpandConstLoadTransform::run(NodeGraph& graph) {
  // Loads are collected first because the second loop creates and destroys nodes, which must not
  // disturb the walk over the node map.
  Vector<LoadUniform*> loads;
  for (const auto& [id, node] : graph.getNodes()) {
    auto* load = dyn_cast<LoadUniform>(node);
    // The class test alone is not enough: a LoadUniform with another opcode is left as it is.
    if (load == nullptr || load->getOpcode() != NodeOp::LOAD_UNIFORM) continue;
    NodeValueType type = load->getResultType();
    if (type != NodeValueType::V4F16 && type != NodeValueType::V4F32) continue;
    // Reached only for a four-lane float load, so a graph without one does not need the
    // properties.
    checkInternal(properties_ != nullptr);
    const UniformBinding& binding = properties_->getUniformBinding(load->getVariable());
    checkInternal(binding.rangeKind != UniformBinding::UNSET_RANGE);
    // A load stays whole if its binding has no buffer offset or uses the float layout.
    if (binding.offset != NO_BUFFER_OFFSET && binding.layout != UniformBinding::FLOAT_LAYOUT)
      loads.push_back(load);
  }
  for (LoadUniform* load : loads) {
    NodeValueType type = load->getResultType();
    std::uint32_t words;
    NodeValueType wordType;
    // Words are 4 bytes: V4F16 is 8 bytes, so two V2F16 words, and V4F32 is 16 bytes, so four F32
    // words.
    if (type == NodeValueType::V4F16) {
      words = 2;
      wordType = NodeValueType::V2F16;
    } else if (type == NodeValueType::V4F32) {
      words = 4;
      wordType = NodeValueType::F32;
    } else {
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    SourceLocation location = load->getLocation();
    VectorPackNode* pack = VectorPackNode::create(&graph, TargetOp::PACK_VEC, type, location);
    for (std::uint32_t i = 0; i < words; ++i) {
      // Word i lies 4 * i bytes after the original offset: a V4F32 load at 32 becomes loads at 32,
      // 36, 40 and 44, and a V4F16 load there becomes 32 and 36.
      LoadUniform* word = LoadUniform::create(&graph, wordType, load->getVariable(),
                                              load->getByteOffset() + 4 * i, 4, location);
      // Every word gets the same two inputs as the original load, so the words differ only in byte
      // offset.
      word->setInput(0, load->getInputRef(0));
      word->setInput(1, load->getInputRef(1));
      pack->setInput(i, word);
    }
    // Users move to the pack before the load is destroyed, so none is left pointing at a dead
    // node. The pack has the load's type, so they see no change of type.
    load->replaceUsesOfOutput(0, pack);
    load->destroy();
  }
  return true;
}

}  // namespace vorna
