// The state machines that follow one matrix product each through the DOT, MUL, ADD and
// SHUF instructions it was lowered to, as the matrix ops analysis offers them a block's
// instructions in order.
#pragma once

#include <cstdint>

#include "analysis/MatrixOpNode.h"
#include "support/Containers.h"
#include "support/Memory.h"

namespace vorna {

class IrInstruction;
class IrShufInstruction;
class IrValue;

enum class MatrixPatternKind : std::uint32_t {
  // Column gathers, a DOT of a left row with each, then SHUFs packing the DOTs: a matrix
  // times a matrix.
  COLUMN_DOT = 0,
  // Broadcasts of the components of a vector, each multiplying a row, summed: a vector
  // times a matrix.
  BROADCAST_MAD = 1,
  // DOTs of rows with one vector, then a SHUF packing them: a matrix times a vector.
  ROW_DOT = 2,
};

// One factor of a recognised product: its rows and the components of each row.
struct MatrixOperand {
  MatrixValueListRef list;
  std::uint32_t width = 0;
};

class MatrixPatternMatcher {
public:
  MatrixPatternMatcher(const MatrixPatternMatcher&) = delete;
  MatrixPatternMatcher& operator=(const MatrixPatternMatcher&) = delete;
  virtual ~MatrixPatternMatcher();

  // Offers the next instruction of the block; one that does not fit is ignored.
  virtual void match(IrInstruction* instruction) = 0;
  // A value that some later instruction of the block must use before this matcher can
  // complete, or null when it will complete without one. Past the value's last use in the
  // block the matcher can only ignore what it is offered.
  virtual IrValue* getAwaitedValue() const = 0;

  bool isActive() const { return active_ != 0; }
  bool isComplete() const { return complete_ != 0; }
  IrInstruction* getStartInstruction() const { return start_; }
  IrInstruction* getResultInstruction() const { return result_; }
  MatrixPatternKind getKind() const { return kind_; }
  const MatrixValueListRef& getResultList() const { return resultList_; }
  std::uint32_t getResultWidth() const { return resultWidth_; }
  // 0 is the left factor, 1 the right one.
  const MatrixOperand& getOperand(std::uint32_t index) const;

protected:
  MatrixPatternMatcher(MatrixPatternKind kind, IrInstruction* start);

  void markComplete(IrInstruction* result) {
    result_ = result;
    complete_ = 1;
  }

  std::uint8_t active_ = 1;
  std::uint8_t complete_ = 0;
  IrInstruction* start_;
  IrInstruction* result_ = nullptr;
  MatrixPatternKind kind_;
  MatrixValueListRef resultList_;
  std::uint32_t resultWidth_ = 0;
  MatrixOperand operands_[2];
};

using MatrixPatternMatcherPtr = UniquePtr<MatrixPatternMatcher>;
using MatrixPatternMatcherList = Vector<MatrixPatternMatcherPtr>;

class RowDotMatcher final : public MatrixPatternMatcher {
public:
  explicit RowDotMatcher(IrInstruction* start);
  // A DOT2, DOT3 or DOT4 starts one.
  static MatrixPatternMatcherPtr tryStart(IrInstruction* instruction);

  void match(IrInstruction* instruction) override;
  IrValue* getAwaitedValue() const override;

private:
  void acceptDot(IrInstruction* instruction);
  void acceptPack(IrShufInstruction* shuf);

  MatrixValueListRef dots_;
  std::uint32_t dotWidth_ = 0;
};

class BroadcastMadMatcher final : public MatrixPatternMatcher {
public:
  explicit BroadcastMadMatcher(IrInstruction* start);
  // A one-operand SHUF repeating component 0 in all four lanes starts one.
  static MatrixPatternMatcherPtr tryStart(IrInstruction* instruction);

  void match(IrInstruction* instruction) override;
  IrValue* getAwaitedValue() const override;

private:
  void acceptBroadcast(IrShufInstruction* shuf);
  void acceptMul(IrInstruction* instruction);
  void acceptAdd(IrInstruction* instruction);
  void finish();

  IrInstruction* lastBroadcast_ = nullptr;
  IrInstruction* lastMul_ = nullptr;
  std::uint32_t broadcastCount_ = 0;
  std::uint32_t mulCount_ = 0;
  std::uint32_t addCount_ = 0;
  std::uint8_t expectBroadcast_ = 1;
  std::uint8_t expectMul_ = 0;
  std::uint8_t expectAdd_ = 0;
  IrInstruction* lastAdd_ = nullptr;
};

class ColumnDotMatcher final : public MatrixPatternMatcher {
public:
  explicit ColumnDotMatcher(IrInstruction* start);
  // A SHUF of 2 to 4 operands taking component 0 of operand j into lane j starts one.
  static MatrixPatternMatcherPtr tryStart(IrInstruction* instruction);

  void match(IrInstruction* instruction) override;
  IrValue* getAwaitedValue() const override;

private:
  void acceptGather(IrShufInstruction* shuf);
  void acceptDot(IrInstruction* instruction);
  void acceptPack(IrShufInstruction* shuf);

  MatrixValueListRef dots_;
  std::uint32_t component_ = 0;
  std::uint32_t dotCount_ = 0;
  std::uint8_t expectGather_ = 1;
  std::uint8_t expectDot_ = 0;
  std::uint8_t expectPack_ = 0;
  IrInstruction* lastGather_ = nullptr;
};

// Appends the matchers that the instruction starts: column DOT, broadcast MAD, row DOT.
void startPatternMatchers(IrInstruction* instruction, MatrixPatternMatcherList& active);

}  // namespace vorna
