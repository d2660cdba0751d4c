// Basic blocks: an instruction list, the predecessors and up to two successors. A
// terminator names no targets: its targets are the block's successors.
#pragma once

#include <cstdint>

#include "ir/IrInstruction.h"
#include "ir/IrValue.h"
#include "support/Containers.h"

namespace vorna {

class IrFunction;

// Walks an instruction list; the instruction under the cursor may be unlinked once the
// cursor has moved past it.
class IrInstructionIterator {
public:
  explicit IrInstructionIterator(IrInstruction* instruction) : instruction_(instruction) {}
  IrInstruction* operator*() const { return instruction_; }
  IrInstructionIterator& operator++() {
    instruction_ = instruction_->getNext();
    return *this;
  }
  bool operator==(const IrInstructionIterator& other) const {
    return instruction_ == other.instruction_;
  }

private:
  IrInstruction* instruction_;
};

class IrBasicBlock final : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isBasicBlock(); }

  // A new void block placed before the function's last block (or as its only block).
  static IrBasicBlock* create(IrFunction* function, StringRef name, SourceLocation location);
  // Deletes the instructions, first to last. The block must already be out of its
  // function's list.
  ~IrBasicBlock() override;

  IrFunction* getFunction() const { return function_; }
  IrBasicBlock* getNext() const { return next_; }
  IrBasicBlock* getPrevious() const { return previous_; }

  // Predecessors in order of addition; duplicates are possible.
  const Vector<IrBasicBlock*>& getPredecessors() const { return predecessors_; }
  std::uint32_t getPredecessorCount() const {
    return static_cast<std::uint32_t>(predecessors_.size());
  }
  IrBasicBlock* getPredecessor(std::uint32_t index) const;
  void addPredecessor(IrBasicBlock* block);
  void clearPredecessors() { predecessors_.clear(); }
  // Erases the first occurrence, keeping the order of the others.
  void removePredecessor(IrBasicBlock* block);
  void replacePredecessor(IrBasicBlock* oldBlock, IrBasicBlock* newBlock);

  std::uint32_t getSuccessorCount() const { return successorCount_; }
  IrBasicBlock* getSuccessor(std::uint32_t index) const;
  void addSuccessor(IrBasicBlock* block);
  void removeSuccessor(IrBasicBlock* block);
  void replaceSuccessor(IrBasicBlock* oldBlock, IrBasicBlock* newBlock);
  void clearSuccessors();
  // Takes over the other block's successors, fixing their predecessor entries.
  void takeSuccessorsFrom(IrBasicBlock* other);

  IrInstruction* getFirstInstruction() const { return first_; }
  IrInstruction* getLastInstruction() const { return last_; }
  std::uint32_t getInstructionCount() const { return instructionCount_; }
  IrInstructionIterator begin() const { return IrInstructionIterator(first_); }
  IrInstructionIterator end() const { return IrInstructionIterator(nullptr); }
  // The first instruction that is not a PHI, or null.
  IrInstruction* firstAfterPhis() const;
  // Unlinks the instruction without deleting it.
  void removeInstruction(IrInstruction* instruction);
  // Links the instruction before the position, or at the end for a null position.
  void insertInstructionBefore(IrInstruction* position, IrInstruction* instruction);

  // Moves the instructions after the given one into a new block that takes this block's
  // successors; this block then branches to it.
  IrBasicBlock* splitAfter(IrInstruction* instruction);
  // Merges the only successor, whose only predecessor this block is, into this block.
  void absorbSuccessor(IrBasicBlock* successor);
  // Every edge is recorded on both blocks; a violation is an internal error.
  bool verifyEdges() const;

  std::uint8_t getReaderFlag() const { return readerFlag_; }
  void setReaderFlag(std::uint8_t flag) { readerFlag_ = flag; }
  bool isMergeable() const { return mergeable_ != 0; }
  void setMergeable(bool mergeable) { mergeable_ = mergeable ? 1 : 0; }

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrFunction;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrBasicBlock(IrFunction* function, SourceLocation location);

  IrBasicBlock* next_ = nullptr;
  IrBasicBlock* previous_ = nullptr;
  Vector<IrBasicBlock*> predecessors_;
  std::uint32_t successorCount_ = 0;
  IrBasicBlock* successors_[2] = {nullptr, nullptr};
  IrInstruction* first_ = nullptr;
  IrInstruction* last_ = nullptr;
  std::uint32_t instructionCount_ = 0;
  IrFunction* function_;
  std::uint8_t readerFlag_ = 0;
  std::uint8_t mergeable_ = 1;
};

}  // namespace vorna
