// The node transform framework: a named rewrite of one block's node graph, and the list
// that runs a block's transforms in order, skipping the disabled ones.
#pragma once

#include <cstdint>

#include "ir/CountedRef.h"
#include "support/Containers.h"
#include "support/Mutex.h"

namespace vorna {

class NodeGraph;
class TransformOptions;

class NodeTransform;
using NodeTransformRef = CountedRef<NodeTransform>;

// The id that names a transform in the disabled-id lists: the checksum of its display
// name exactly as printed.
std::uint32_t getTransformNameId(const char* displayName);

class NodeTransform {
public:
  NodeTransform(const NodeTransform&) = delete;
  NodeTransform& operator=(const NodeTransform&) = delete;
  virtual ~NodeTransform();

  // Rewrites the graph in place; false makes the block's translation fail. One transform
  // runs over every block of a compile in turn, so no run may read what an earlier one
  // left behind.
  virtual bool run(NodeGraph& graph) = 0;

  void retain() { incrementRefCount(&refCount_); }
  // Deletes the transform with its last reference.
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  const char* getDisplayName() const { return displayName_; }
  std::uint32_t getId() const { return id_; }
  const char* getKey() const { return key_; }

protected:
  // Both texts are static; the id is computed here, once.
  NodeTransform(const char* displayName, const char* key);

private:
  AtomicRefCount refCount_{0};
  const char* displayName_;
  std::uint32_t id_;
  const char* key_;
};

class TransformList;
using TransformListRef = CountedRef<TransformList>;

class TransformList {
public:
  // An empty list over the graph; neither the graph nor the options are owned, and both
  // must outlive the list.
  static void create(TransformListRef& out, NodeGraph& graph, const TransformOptions& options);

  TransformList(const TransformList&) = delete;
  TransformList& operator=(const TransformList&) = delete;

  void retain() { incrementRefCount(&refCount_); }
  void release();

  // Appends the transform with a reference of the list's own; an empty handle is an
  // internal error.
  void add(const NodeTransformRef& transform);
  // Points the list at the next block's graph: a compile builds its list once.
  void setGraph(NodeGraph& graph) { graph_ = &graph; }
  // Runs every transform not disabled, in order, and stops at the first that fails.
  bool run();

  std::uint32_t size() const { return static_cast<std::uint32_t>(transforms_.size()); }
  NodeTransform* getTransform(std::uint32_t index) const;
  const Vector<NodeTransformRef>& getTransforms() const { return transforms_; }
  NodeGraph& getGraph() const { return *graph_; }
  // Milliseconds of each transform in the last run of a verbose listing; entries of
  // transforms that were skipped, failed or never reached, and every entry of a run
  // without the listing, hold no meaning.
  const Vector<double>& getElapsedTimes() const { return elapsed_; }

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  template <typename T>
  friend void destroyObject(T* object);

  TransformList(NodeGraph& graph, const TransformOptions& options);
  ~TransformList();

  AtomicRefCount refCount_{0};
  NodeGraph* graph_;
  Vector<NodeTransformRef> transforms_;
  Vector<double> elapsed_;
  const TransformOptions* options_;
};

}  // namespace vorna
