// Matrix products held as graphs over IR values: the counted value lists, the four node
// kinds (leaf matrices, the list of result rows, transpositions and products) and the
// per-block holder of the graphs that the matrix ops analysis recognised.
#pragma once

#include <cstdint>

#include "ir/CountedRef.h"
#include "ir/IrType.h"
#include "support/Containers.h"
#include "support/Mutex.h"
#include "support/SourceLocation.h"

namespace vorna {

class IrInstruction;
class IrValue;
class MatrixOpNode;
class MatrixValueList;

using MatrixValueListRef = CountedRef<MatrixValueList>;
using MatrixOpNodeRef = CountedRef<MatrixOpNode>;

// The rows of a matrix (or the instructions computing them), in row order. The values are
// not owned.
class MatrixValueList {
public:
  MatrixValueList() = default;
  MatrixValueList(const MatrixValueList&) = delete;
  MatrixValueList& operator=(const MatrixValueList&) = delete;

  // An empty list, held by the result.
  static void create(MatrixValueListRef& result);

  void retain() { incrementRefCount(&refCount_); }
  void release();

  const Vector<IrValue*>& getValues() const { return values_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }
  bool empty() const { return values_.empty(); }
  IrValue* getAt(std::uint32_t index) const;
  // Taken from the first value appended to an empty list; 0 while the list is empty.
  IrScalarKind getScalarKind() const { return scalarKind_; }

  void append(IrValue* value);
  void setAt(std::uint32_t index, IrValue* value);
  // Drops the first `count` values, keeping the order of the rest.
  void eraseFront(std::uint32_t count);
  // The same values in the same order.
  bool equals(const MatrixValueList& other) const;

private:
  AtomicRefCount refCount_{0};
  Vector<IrValue*> values_;
  IrScalarKind scalarKind_ = static_cast<IrScalarKind>(0);
};

enum class MatrixOpNodeKind : std::uint32_t {
  LEAF = 1,
  LIST = 2,
  UNARY = 3,
  BINARY = 4,
};

// The only operation of either operation node: a transposition (UNARY) or a product
// (BINARY).
inline constexpr std::uint32_t MATRIX_OPERATION_TRANSPOSE = 0;
inline constexpr std::uint32_t MATRIX_OPERATION_PRODUCT = 0;

// One input slot: the producing node and the width under which this node consumes it.
struct MatrixOpInput {
  MatrixOpNodeRef node;
  std::uint32_t width = 0;
};

// A node is held alive by the input slots of its users (and by roots and local
// references); `users` names each referring slot once and holds nothing.
class MatrixOpNode {
public:
  MatrixOpNode(const MatrixOpNode&) = delete;
  MatrixOpNode& operator=(const MatrixOpNode&) = delete;
  // Releases the list and detaches every input slot from its node.
  virtual ~MatrixOpNode();

  // Whether every value below the node comes from constant buffers.
  virtual bool isFromConstantBuffers() const = 0;
  // Whether the node's value is a single row.
  virtual bool isSingleVector() const = 0;

  static void createLeaf(MatrixOpNodeRef& result, const MatrixValueListRef& list,
                         SourceLocation location);
  // The input must have a width.
  static void createList(MatrixOpNodeRef& result, const MatrixValueListRef& list,
                         const MatrixOpNodeRef& input, SourceLocation location);
  static void createUnary(MatrixOpNodeRef& result, std::uint32_t operation,
                          IrInstruction* position, SourceLocation location);
  static void createBinary(MatrixOpNodeRef& result, std::uint32_t operation,
                           IrInstruction* position, SourceLocation location);

  void retain() { incrementRefCount(&refCount_); }
  // Destroys the node with its last reference; it must have no users left then.
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  MatrixOpNodeKind getKind() const { return kind_; }
  bool isLeafNode() const { return kind_ == MatrixOpNodeKind::LEAF; }
  bool isListNode() const { return kind_ == MatrixOpNodeKind::LIST; }
  bool isUnaryNode() const { return kind_ == MatrixOpNodeKind::UNARY; }
  bool isBinaryNode() const { return kind_ == MatrixOpNodeKind::BINARY; }

  std::uint32_t getInputCount() const { return static_cast<std::uint32_t>(inputs_.size()); }
  const MatrixOpInput& getInput(std::uint32_t slot) const;
  MatrixOpNode* getInputNode(std::uint32_t slot) const { return getInput(slot).node.get(); }
  std::uint32_t getInputWidth(std::uint32_t slot) const { return getInput(slot).width; }

  IrInstruction* getPosition() const { return position_; }
  SourceLocation getLocation() const { return location_; }
  std::uint32_t getWidth() const { return width_; }
  void setWidth(std::uint32_t width) { width_ = width; }
  const Vector<MatrixOpNode*>& getUsers() const { return users_; }
  // LEAF and LIST nodes only.
  MatrixValueList& getValueList() const;
  // UNARY and BINARY nodes only.
  std::uint32_t getOperation() const;

  // A UNARY or BINARY node whose inputs are all LEAF nodes.
  bool hasOnlyLeafInputs() const;
  // The first node, depth first over the inputs in slot order, that has only leaf inputs.
  static void findInnermostOperation(MatrixOpNodeRef& result, MatrixOpNode* node);

  // Replaces what the slot holds; null is allowed.
  void setInput(std::uint32_t slot, MatrixOpNode* node, std::uint32_t width);
  void addUser(MatrixOpNode* user) { users_.push_back(user); }
  // Points every slot that holds `oldNode` at `newNode`, keeping the slots' widths.
  void replaceInput(MatrixOpNode* oldNode, MatrixOpNode* newNode);
  // Points every user's slots that hold this node at `replacement`.
  void replaceAllUsesWith(MatrixOpNode* replacement);

protected:
  MatrixOpNode(MatrixOpNodeKind kind, std::uint32_t inputCount, IrInstruction* position,
               SourceLocation location);

private:
  void removeUser(MatrixOpNode* user);

  AtomicRefCount refCount_{0};
  MatrixOpNodeKind kind_;
  Vector<MatrixOpInput> inputs_;
  IrInstruction* position_;
  SourceLocation location_;
  std::uint32_t width_ = 0;
  Vector<MatrixOpNode*> users_;
};

// A matrix given by the IR values of its rows.
class MatrixLeafNode final : public MatrixOpNode {
public:
  explicit MatrixLeafNode(const MatrixValueListRef& list, SourceLocation location);

  bool isFromConstantBuffers() const override;
  bool isSingleVector() const override;
  MatrixValueList& getList() const { return *list_; }
  const MatrixValueListRef& getListRef() const { return list_; }

private:
  MatrixValueListRef list_;
};

// The root of a graph: the instructions that compute the rows of its input today.
class MatrixListNode final : public MatrixOpNode {
public:
  explicit MatrixListNode(const MatrixValueListRef& list, SourceLocation location);

  bool isFromConstantBuffers() const override;
  bool isSingleVector() const override;
  MatrixValueList& getList() const { return *list_; }

private:
  MatrixValueListRef list_;
};

class MatrixUnaryNode final : public MatrixOpNode {
public:
  MatrixUnaryNode(std::uint32_t operation, IrInstruction* position, SourceLocation location);

  bool isFromConstantBuffers() const override;
  bool isSingleVector() const override;
  std::uint32_t getOperation() const { return operation_; }

private:
  std::uint32_t operation_;
};

class MatrixBinaryNode final : public MatrixOpNode {
public:
  MatrixBinaryNode(std::uint32_t operation, IrInstruction* position, SourceLocation location);

  bool isFromConstantBuffers() const override;
  bool isSingleVector() const override;
  std::uint32_t getOperation() const { return operation_; }

private:
  std::uint32_t operation_;
};

// A global constant, or a load through LDs and GETELEMPTRs that ends at one.
bool isConstantBufferValue(const IrValue* value);

// Whether `later` is reached from `earlier` by following the block's links forwards.
bool followsInBlock(const IrInstruction* earlier, const IrInstruction* later);

class MatrixOpBlockInfo;
using MatrixOpBlockInfoRef = CountedRef<MatrixOpBlockInfo>;

// The graphs recognised in one block: one LIST root per product, in recognition order.
class MatrixOpBlockInfo {
public:
  MatrixOpBlockInfo() = default;
  MatrixOpBlockInfo(const MatrixOpBlockInfo&) = delete;
  MatrixOpBlockInfo& operator=(const MatrixOpBlockInfo&) = delete;

  static void create(MatrixOpBlockInfoRef& result);

  void retain() { incrementRefCount(&refCount_); }
  void release();

  Vector<MatrixOpNodeRef>& getRoots() { return roots_; }
  const Vector<MatrixOpNodeRef>& getRoots() const { return roots_; }
  void appendRoot(const MatrixOpNodeRef& root) { roots_.push_back(root); }

  void findInnermostOperation(MatrixOpNodeRef& result, std::uint32_t index) const;
  // Where the code of the root at the index goes: its first result instruction when that
  // lies before every node's position, else the latest node position.
  IrInstruction* getInsertionPoint(std::uint32_t index) const;
  // Replaces the leaves that hold exactly the result rows of one root by that root's
  // graph, and drops the root. Returns whether it linked something.
  bool linkChainedProduct();

private:
  AtomicRefCount refCount_{0};
  Vector<MatrixOpNodeRef> roots_;
};

}  // namespace vorna
