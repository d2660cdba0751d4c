// Blocks: edge edits, the instruction list, splitting, merging and the block dump.
#include "ir/IrBasicBlock.h"

#include <algorithm>

#include "support/Casting.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrAnnotation.h"
#include "ir/IrType.h"
#include "ir/IrVocabulary.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/OutputStream.h"

namespace vorna {

// Keeps a block's control-flow edges and its doubly linked instruction list. An edge is stored
// twice, as a successor slot in its source and a predecessor entry in its target; the simple edit
// methods change one side only, so callers must pair them, while takeSuccessorsFrom updates both
// and verifyEdges checks that they agree. Splitting and merging first move the instructions and
// then hand over the outgoing edges. The block owns its instructions: removal merely unlinks one,
// and the destructor deletes those still in the list.
IrBasicBlock::IrBasicBlock(IrFunction* function, SourceLocation location)
    : IrValue(IrValueKind::BASIC_BLOCK, IrVoidType::get(), location), function_(function) {}

IrBasicBlock* IrBasicBlock::create(IrFunction* function, StringRef name, SourceLocation location) {
  checkInternal(function != nullptr);
  // Held until the function owns it: interning the name may fail.
  UniquePtr<IrBasicBlock> block(makeObject<IrBasicBlock>(function, location));
  block->setName(name);
  function->insertBlockBeforeLast(block.get());
  return block.release();
}

IrBasicBlock::~IrBasicBlock() {
  IrInstruction* instruction = first_;
  // The list is detached before the first deletion, so the block never points at an instruction
  // already destroyed.
  first_ = last_ = nullptr;
  instructionCount_ = 0;
  while (instruction != nullptr) {
    IrInstruction* next = instruction->next_;
    destroyObject(instruction);
    instruction = next;
  }
}

// ---- Edges ------------------------------------------------------------------------------

IrBasicBlock* IrBasicBlock::getPredecessor(std::uint32_t index) const {
  checkInternal(index < predecessors_.size());
  return predecessors_[index];
}

// Duplicates are accepted: a block whose two successors are both this one is listed twice, once
// per edge.
void IrBasicBlock::addPredecessor(IrBasicBlock* block) {
  checkInternal(block != nullptr);
  predecessors_.push_back(block);
}

// Drops one entry, the first match, and keeps the order of the rest. PHI operands are not adjusted
// here.
void IrBasicBlock::removePredecessor(IrBasicBlock* block) {
  auto found = std::find(predecessors_.begin(), predecessors_.end(), block);
  checkInternal(found != predecessors_.end());
  predecessors_.erase(found);
}

// Overwrites the entry in place, so its position and the number of predecessors stay the same, and
// PHIs with one operand per predecessor keep their shape.
void IrBasicBlock::replacePredecessor(IrBasicBlock* oldBlock, IrBasicBlock* newBlock) {
  checkInternal(oldBlock != nullptr && newBlock != nullptr);
  auto found = std::find(predecessors_.begin(), predecessors_.end(), oldBlock);
  checkInternal(found != predecessors_.end());
  *found = newBlock;
}

IrBasicBlock* IrBasicBlock::getSuccessor(std::uint32_t index) const {
  checkInternal(index < successorCount_);
  return successors_[index];
}

void IrBasicBlock::addSuccessor(IrBasicBlock* block) {
  checkInternal(block != nullptr && successorCount_ < 2);
  successors_[successorCount_++] = block;
}

// Removing slot 0 moves the other successor down, so its index changes from 1 to 0: with
// successors A and B, removing A leaves B at index 0. Slots at or beyond the count may hold stale
// pointers and must not be read.
void IrBasicBlock::removeSuccessor(IrBasicBlock* block) {
  checkInternal(successorCount_ != 0);
  if (successors_[0] == block)
    successors_[0] = successors_[1];
  else
    checkInternal(successorCount_ == 2 && successors_[1] == block);
  --successorCount_;
}

// Changes the first matching slot only; when both slots name the old block, a second call is
// needed for the other edge.
void IrBasicBlock::replaceSuccessor(IrBasicBlock* oldBlock, IrBasicBlock* newBlock) {
  checkInternal(oldBlock != nullptr && newBlock != nullptr && successorCount_ != 0);
  for (std::uint32_t i = 0; i < successorCount_; ++i) {
    if (successors_[i] == oldBlock) {
      successors_[i] = newBlock;
      return;
    }
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The former targets still list this block as a predecessor; the caller has to settle that side.
void IrBasicBlock::clearSuccessors() {
  successorCount_ = 0;
  successors_[0] = successors_[1] = nullptr;
}

// This block's previous successors are dropped without telling them, so it should have none that
// still matter.
void IrBasicBlock::takeSuccessorsFrom(IrBasicBlock* other) {
  clearSuccessors();
  for (std::uint32_t i = 0; i < other->successorCount_; ++i) {
    IrBasicBlock* successor = other->successors_[i];
    // Each pass rewrites one predecessor entry. If both edges lead to the same block X, its
    // entries go from other, other to this, other and then to this, this.
    successor->replacePredecessor(other, this);
    addSuccessor(successor);
  }
  other->clearSuccessors();
}

// A mismatch raises an internal error, so the function never returns false. It tests that each
// edge is present on the other side, not how often it is listed.
bool IrBasicBlock::verifyEdges() const {
  for (IrBasicBlock* predecessor : predecessors_) {
    checkInternal(predecessor != nullptr && predecessor->successorCount_ != 0);
    bool listed = false;
    for (std::uint32_t i = 0; i < predecessor->successorCount_; ++i)
      listed = listed || predecessor->successors_[i] == this;
    checkInternal(listed);
  }
  for (std::uint32_t i = 0; i < successorCount_; ++i) {
    IrBasicBlock* successor = successors_[i];
    checkInternal(successor != nullptr && !successor->predecessors_.empty());
    checkInternal(std::find(successor->predecessors_.begin(), successor->predecessors_.end(),
                            this) != successor->predecessors_.end());
  }
  return true;
}

// ---- Instruction list -------------------------------------------------------------------

IrInstruction* IrBasicBlock::firstAfterPhis() const {
  // Relies on PHIs standing at the front of the block. The result is null for a block that is
  // empty or holds only PHIs, and insertInstructionBefore takes null as "append", so it can serve
  // directly as an insertion position.
  IrInstruction* instruction = first_;
  while (instruction != nullptr && instruction->getOpcode() == IrOpcode::PHI)
    instruction = instruction->next_;
  return instruction;
}

// Unlinks without deleting, so the caller must insert the instruction again or destroy it. Its own
// next and previous pointers keep their old values until insertInstructionBefore resets them.
void IrBasicBlock::removeInstruction(IrInstruction* instruction) {
  checkInternal(instruction != nullptr && instruction->block_ == this);
  if (instruction->previous_ != nullptr)
    instruction->previous_->next_ = instruction->next_;
  else
    first_ = instruction->next_;
  if (instruction->next_ != nullptr)
    instruction->next_->previous_ = instruction->previous_;
  else
    last_ = instruction->previous_;
  --instructionCount_;
  instruction->block_ = nullptr;
}

// A null position appends at the end. The instruction must already be out of any block, because
// its links are overwritten without being unhooked from old neighbours.
void IrBasicBlock::insertInstructionBefore(IrInstruction* position, IrInstruction* instruction) {
  checkInternal(instruction != nullptr);
  if (position != nullptr && position != first_) {
    checkInternal(position->block_ == this && position->previous_ != nullptr);
  } else if (position != nullptr) {
    checkInternal(position->block_ == this);
  }
  instruction->block_ = this;
  instruction->next_ = nullptr;
  instruction->previous_ = nullptr;
  ++instructionCount_;
  if (first_ == nullptr) {
    first_ = last_ = instruction;
  } else if (position == nullptr) {
    instruction->previous_ = last_;
    last_->next_ = instruction;
    last_ = instruction;
  } else if (position == first_) {
    instruction->next_ = first_;
    first_->previous_ = instruction;
    first_ = instruction;
  } else {
    instruction->previous_ = position->previous_;
    instruction->next_ = position;
    // This must precede the next assignment, which overwrites the only link from the position to
    // its old predecessor.
    position->previous_->next_ = instruction;
    position->previous_ = instruction;
  }
}

// The instruction must not be the last, so the new block always receives at least one. Splitting
// i1, i2, i3 after i1 leaves i1 and a BR here and moves i2, i3 to the new block.
IrBasicBlock* IrBasicBlock::splitAfter(IrInstruction* instruction) {
  checkInternal(instruction != nullptr && instruction->block_ == this && instruction != last_);
  IrBasicBlock* block = create(function_, StringRef(), SourceLocation());
  // Removal pulls the next instruction up behind the split point, so rereading next_ moves the
  // tail in its original order.
  while (instruction->next_ != nullptr) {
    IrInstruction* moved = instruction->next_;
    removeInstruction(moved);
    block->insertInstructionBefore(nullptr, moved);
  }
  // The old edges must leave before the new one is added: otherwise a block with two successors
  // would have no free slot, and the new edge would be handed over along with the others.
  block->takeSuccessorsFrom(this);
  IrBrInstruction::create(this, instruction->getLocation());
  addSuccessor(block);
  block->addPredecessor(this);
  return block;
}

void IrBasicBlock::absorbSuccessor(IrBasicBlock* successor) {
  // Merging is allowed only over an edge that is the sole exit of this block and the sole entry of
  // the successor, with a BR at the end.
  checkInternal(successorCount_ == 1 && successor->predecessors_.size() == 1 &&
                successor->predecessors_[0] == this && successors_[0] == successor &&
                last_ != nullptr && last_->isBrInstruction());
  // The BR goes first, so that the moved instructions follow directly on this block's own.
  last_->eraseFromBlock();
  // Each turn takes the first instruction out of the successor, by moving or erasing it, and this
  // ends the loop.
  while (IrInstruction* instruction = successor->first_) {
    if (instruction->isPhiInstruction()) {
      checkInternal(instruction->getOperandCount() == 1);
      // The PHI had one operand for its one predecessor, but in this block it needs one per
      // predecessor here, all the same value: with three predecessors, PHI(x) becomes PHI(x, x,
      // x).
      IrPhiInstruction* phi = IrPhiInstruction::create(
          this, instruction->getType(), getPredecessorCount(), instruction->getLocation());
      for (std::uint32_t i = 0; i < phi->getOperandCount(); ++i)
        phi->setOperand(i, instruction->getOperand(0));
      // Users must be switched to the new PHI before the old one is erased.
      instruction->replaceAllUsesWith(phi);
      instruction->eraseFromBlock();
    } else {
      successor->removeInstruction(instruction);
      insertInstructionBefore(nullptr, instruction);
    }
  }
  // Also replaces the edge to the successor. That block is left empty and without successors but
  // still lists this one as its predecessor; taking it out of the function is up to the caller.
  takeSuccessorsFrom(successor);
}

// ---- Printing ---------------------------------------------------------------------------

void IrBasicBlock::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream << "block:" << getId();
  // Edges are printed in the short form, so a dump names neighbouring blocks without recursing
  // through the graph, which may contain cycles.
  if (shortForm) return;
  if (hasName()) stream << " - " << getName();
  for (IrAnnotation* annotation = getFirstAnnotation(); annotation != nullptr;
       annotation = annotation->getNext()) {
    const auto* unroll = dyn_cast<LoopUnrollAnnotation>(annotation);
    if (unroll == nullptr) continue;
    switch (unroll->getPolicy()) {
    case PragmaPolicy::ALWAYS: stream << " unroll:always"; break;
    case PragmaPolicy::NEVER: stream << " unroll:never"; break;
    case PragmaPolicy::DEFAULT: stream << " unroll:default"; break;
    }
  }
  stream << '\n';
  writeIndent(stream, indent + 1);
  stream << "<-- ";
  for (std::size_t i = 0; i < predecessors_.size(); ++i) {
    if (i != 0) stream << ", ";
    predecessors_[i]->print(stream, 0, true);
  }
  stream << '\n';
  for (IrInstruction* instruction = first_; instruction != nullptr;
       instruction = instruction->next_) {
    instruction->print(stream, indent + 1, false);
    stream << '\n';
  }
  writeIndent(stream, indent + 1);
  stream << "--> ";
  for (std::uint32_t i = 0; i < successorCount_; ++i) {
    if (i != 0) stream << ", ";
    successors_[i]->print(stream, 0, true);
  }
  stream << "\n\n";
}

}  // namespace vorna
