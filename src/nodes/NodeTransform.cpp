// The node transform base and the transform list's run loop.
#include "nodes/NodeTransform.h"

#include <cstring>

#include "nodes/TransformOptions.h"
#include "platform/Platform.h"
#include "support/Checksum.h"
#include "support/FatalError.h"
#include "support/Timer.h"

namespace vorna {

std::uint32_t getTransformNameId(const char* displayName) {
  checkInternal(displayName != nullptr);
  return nameChecksum(displayName, static_cast<std::uint32_t>(std::strlen(displayName)));
}

NodeTransform::NodeTransform(const char* displayName, const char* key)
    : displayName_(displayName), id_(getTransformNameId(displayName)), key_(key) {
  checkInternal(key != nullptr);
}

NodeTransform::~NodeTransform() = default;

void NodeTransform::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

void TransformList::create(TransformListRef& out, NodeGraph& graph,
                           const TransformOptions& options) {
  out.reset(makeObject<TransformList>(graph, options));
}

TransformList::TransformList(NodeGraph& graph, const TransformOptions& options)
    : graph_(&graph), options_(&options) {}

TransformList::~TransformList() = default;

void TransformList::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

void TransformList::add(const NodeTransformRef& transform) {
  checkInternal(static_cast<bool>(transform));
  transforms_.push_back(transform);
}

NodeTransform* TransformList::getTransform(std::uint32_t index) const {
  checkInternal(index < transforms_.size());
  return transforms_[index].get();
}

bool TransformList::run() {
  // Each run starts a fresh record; nothing reads the times of an earlier one.
  elapsed_.assign(transforms_.size(), 0.0);
  if (options_->isVerboseListing()) {
    static const char HEADER[] = "\nTransform List:\n";
    platform::consolePrint(HEADER, sizeof(HEADER) - 1);
  }
  // Reading the clock twice per transform and block costs more than most transforms do
  // on a small block, so only a listing run measures.
  const bool timed = options_->isVerboseListing();
  for (std::size_t i = 0; i < transforms_.size(); ++i) {
    // The list's reference keeps the transform alive across its own run.
    NodeTransform& transform = *transforms_[i];
    if (options_->isTransformDisabled(transform.getId())) continue;
    if (!timed) {
      if (!transform.run(*graph_)) return false;
      continue;
    }
    Timestamp start;
    captureTimestamp(&start);
    if (!transform.run(*graph_)) return false;
    Timestamp end;
    captureTimestamp(&end);
    elapsed_[i] = elapsedMilliseconds(end, start);
  }
  return true;
}

}  // namespace vorna
