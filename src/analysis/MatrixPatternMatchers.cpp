// The three matrix product matchers.
#include "analysis/MatrixPatternMatchers.h"

#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The width of a DOT2, DOT3 or DOT4; 0 for any other instruction.
std::uint32_t dotWidthOf(const IrInstruction* instruction) {
  switch (instruction->getOpcode()) {
  case IrOpcode::DOT2: return 2;
  case IrOpcode::DOT3: return 3;
  case IrOpcode::DOT4: return 4;
  default: return 0;
  }
}

// Both the operand and the component must agree: taking component 0 of operand 1 does not pass for
// component 1 of operand 0.
bool selects(const IrShufInstruction* shuf, std::uint32_t lane, std::uint32_t operand,
             std::uint32_t component) {
  return shuf->getSelector(lane) == ShufSelector{operand, component};
}

// Lanes from `first` on all take component 0 of operand 0, as unused lanes do.
bool restSelectFirst(const IrShufInstruction* shuf, std::uint32_t first) {
  // With `first` at 4 there is no lane left to test and the answer is true, so a full four-operand
  // SHUF passes.
  for (std::uint32_t lane = first; lane < 4; ++lane)
    if (!selects(shuf, lane, 0, 0)) return false;
  return true;
}

// A pack: lane j takes component 0 of operand j, which is the j-th value of the list.
bool packsListFront(const IrShufInstruction* shuf, const MatrixValueList& list) {
  const std::uint32_t n = shuf->getOperandCount();
  // A longer SHUF would read past the end of the list. A shorter one is allowed, which lets a
  // caller consume the list one pack at a time.
  if (n > list.size()) return false;
  for (std::uint32_t j = 0; j < n; ++j)
    if (!selects(shuf, j, j, 0) || shuf->getOperand(j) != list.getAt(j)) return false;
  return restSelectFirst(shuf, n);
}

// A value that is not a vector counts 0 components, so it can never equal an operand count of 2 or
// more.
std::uint32_t componentCountOf(const IrValue* value) {
  const auto* vector = dyn_cast<IrVectorType>(value->getType());
  return vector == nullptr ? 0 : vector->getComponentCount();
}

}  // namespace

MatrixPatternMatcher::MatrixPatternMatcher(MatrixPatternKind kind, IrInstruction* start)
    : start_(start), kind_(kind) {
  // The accept methods use these lists without a null check, so all three have to exist before the
  // first match call.
  MatrixValueList::create(resultList_);
  MatrixValueList::create(operands_[0].list);
  MatrixValueList::create(operands_[1].list);
}

MatrixPatternMatcher::~MatrixPatternMatcher() = default;

const MatrixOperand& MatrixPatternMatcher::getOperand(std::uint32_t index) const {
  checkInternal(index < 2);
  return operands_[index];
}

// Row DOT.

RowDotMatcher::RowDotMatcher(IrInstruction* start)
    : MatrixPatternMatcher(MatrixPatternKind::ROW_DOT, start) {
  MatrixValueList::create(dots_);
}

MatrixPatternMatcherPtr RowDotMatcher::tryStart(IrInstruction* instruction) {
  if (!instruction->isBinaryInstruction() || dotWidthOf(instruction) == 0) return nullptr;
  // Creating the matcher records nothing about the DOT. The list of DOTs stays empty until the
  // same instruction is offered to match, which then takes it as the first one.
  return MatrixPatternMatcherPtr(makeObject<RowDotMatcher>(instruction));
}

void RowDotMatcher::match(IrInstruction* instruction) {
  if (complete_ != 0) return;
  if (instruction->isBinaryInstruction() && dotWidthOf(instruction) != 0)
    acceptDot(instruction);
  else if (auto* shuf = dyn_cast<IrShufInstruction>(instruction))
    acceptPack(shuf);
}

void RowDotMatcher::acceptDot(IrInstruction* instruction) {
  const std::uint32_t width = dotWidthOf(instruction);
  MatrixValueList& vector = *operands_[1].list;
  // The first DOT fixes the shape: its operand 1 becomes the common vector and its width the
  // length of every row. Later DOTs of another width or with another vector are passed over
  // without disturbing the match.
  if (dots_->empty()) {
    dotWidth_ = width;
    vector.append(instruction->getOperand(1));
    operands_[0].width = width;
    operands_[1].width = width;
  } else if (width != dotWidth_) {
    return;
  }
  if (instruction->getOperand(1) != vector.getAt(0)) return;
  // A row and its DOT are appended together, so the two lists stay equally long and entry j of one
  // belongs to entry j of the other.
  operands_[0].list->append(instruction->getOperand(0));
  dots_->append(instruction);
}

void RowDotMatcher::acceptPack(IrShufInstruction* shuf) {
  const std::uint32_t n = shuf->getOperandCount();
  // The SHUF has to pack every DOT accepted so far and yield exactly that many components: after
  // three DOTs it needs three operands and a three-component type.
  if (n != operands_[0].list->size() || n < 2 || componentCountOf(shuf) != n) return;
  if (!packsListFront(shuf, *dots_)) return;
  resultList_->append(shuf);
  resultWidth_ = n;
  markComplete(shuf);
}

IrValue* RowDotMatcher::getAwaitedValue() const {
  // Only a SHUF that packs the first DOT completes the matcher.
  return dots_->empty() ? nullptr : dots_->getAt(0);
}

// Broadcast MAD.

BroadcastMadMatcher::BroadcastMadMatcher(IrInstruction* start)
    : MatrixPatternMatcher(MatrixPatternKind::BROADCAST_MAD, start) {}

MatrixPatternMatcherPtr BroadcastMadMatcher::tryStart(IrInstruction* instruction) {
  auto* shuf = dyn_cast<IrShufInstruction>(instruction);
  // The SHUF reads a single value and all four lanes take its component 0, which is the first
  // broadcast of a vector.
  if (shuf == nullptr || shuf->getOperandCount() != 1 || !restSelectFirst(shuf, 0))
    return nullptr;
  return MatrixPatternMatcherPtr(makeObject<BroadcastMadMatcher>(instruction));
}

void BroadcastMadMatcher::match(IrInstruction* instruction) {
  if (complete_ != 0) return;
  // Exactly one of the three expect flags is set at a time. The accepted sequence is broadcast,
  // MUL, then broadcast, MUL, ADD repeated, and each accept method clears its own flag and sets
  // the next one.
  if (expectBroadcast_ != 0) {
    // Three ADDs have summed four products, so the pattern is full and the next instruction
    // offered ends it, whatever it is.
    if (addCount_ == 3) {
      finish();
      return;
    }
    auto* shuf = dyn_cast<IrShufInstruction>(instruction);
    if (shuf == nullptr) {
      // Before the first ADD an unrelated instruction is skipped. After it, the sum so far is
      // already a usable product, and anything but a SHUF closes it.
      if (addCount_ > 0) finish();
      return;
    }
    acceptBroadcast(shuf);
  } else if (expectMul_ != 0) {
    if (instruction->getOpcode() == IrOpcode::MUL) acceptMul(instruction);
  } else if (expectAdd_ != 0) {
    if (instruction->getOpcode() == IrOpcode::ADD) acceptAdd(instruction);
  }
}

void BroadcastMadMatcher::acceptBroadcast(IrShufInstruction* shuf) {
  // Broadcasts are taken in component order: the number accepted so far is the component that the
  // next one must select.
  const std::uint32_t k = broadcastCount_;
  if (shuf->getOperandCount() != 1 || !selects(shuf, 0, 0, k) || k > 4) return;
  MatrixValueList& vector = *operands_[0].list;
  if (k == 0) {
    vector.append(shuf->getOperand(0));
    const auto* type = dyn_cast<IrVectorType>(shuf->getType());
    checkInternal(type != nullptr);
    // Each broadcast multiplies a whole row, so its component count is the row width: a
    // three-component broadcast means rows of three.
    operands_[1].width = type->getComponentCount();
  }
  if (vector.empty() || shuf->getOperand(0) != vector.getAt(0)) return;
  lastBroadcast_ = shuf;
  expectBroadcast_ = 0;
  expectMul_ = 1;
  ++broadcastCount_;
}

void BroadcastMadMatcher::acceptMul(IrInstruction* instruction) {
  // Only the form row times broadcast fits, with the broadcast as operand 1. Operand 0 is then
  // recorded as the next matrix row.
  if (instruction->getOperand(1) != lastBroadcast_ || mulCount_ > 4) return;
  lastBroadcast_ = nullptr;
  operands_[1].list->append(instruction->getOperand(0));
  lastMul_ = instruction;
  expectMul_ = 0;
  // The first product has nothing to be added to, so a second broadcast follows it directly. Every
  // later product must be added to the sum first.
  if (mulCount_ == 0) {
    expectBroadcast_ = 1;
    // The running sum starts as this product.
    resultList_->append(instruction);
  } else {
    expectAdd_ = 1;
  }
  ++mulCount_;
}

void BroadcastMadMatcher::acceptAdd(IrInstruction* instruction) {
  // The ADD must take the running sum as operand 0 and the newest product as operand 1; the
  // swapped form is ignored.
  if (resultList_->empty() || instruction->getOperand(0) != resultList_->getAt(0) ||
      instruction->getOperand(1) != lastMul_ || addCount_ >= 4)
    return;
  lastMul_ = nullptr;
  // The result list keeps a single entry, the latest sum, which is also what the next ADD is
  // compared with.
  resultList_->setAt(0, instruction);
  lastAdd_ = instruction;
  expectAdd_ = 0;
  expectBroadcast_ = 1;
  ++addCount_;
}

void BroadcastMadMatcher::finish() {
  // This runs only while a broadcast is expected, when every recorded row has been summed. The row
  // count is therefore the vector's width: two ADDs mean three rows and a width of 3.
  operands_[0].width = operands_[1].list->size();
  checkInternal(operands_[1].width != 0);
  resultWidth_ = operands_[1].width;
  // The instruction that ended the pattern is not part of it.
  markComplete(lastAdd_);
}

IrValue* BroadcastMadMatcher::getAwaitedValue() const {
  if (expectMul_ != 0) return lastBroadcast_;
  if (expectAdd_ != 0) return lastMul_;
  // With a sum begun, the next instruction that is not a SHUF ends the pattern.
  if (addCount_ > 0) return nullptr;
  // Until a sum exists, the next step is another broadcast, which has to read the same vector.
  return operands_[0].list->empty() ? nullptr : operands_[0].list->getAt(0);
}

// Column DOT.

ColumnDotMatcher::ColumnDotMatcher(IrInstruction* start)
    : MatrixPatternMatcher(MatrixPatternKind::COLUMN_DOT, start) {
  MatrixValueList::create(dots_);
}

MatrixPatternMatcherPtr ColumnDotMatcher::tryStart(IrInstruction* instruction) {
  auto* shuf = dyn_cast<IrShufInstruction>(instruction);
  if (shuf == nullptr) return nullptr;
  const std::uint32_t n = shuf->getOperandCount();
  if (n < 2 || n > 4) return nullptr;
  // For three operands the lanes must be component 0 of operands 0, 1 and 2, with lane 3 as
  // filler: column 0 gathered from three rows.
  for (std::uint32_t j = 0; j < n; ++j)
    if (!selects(shuf, j, j, 0)) return nullptr;
  if (!restSelectFirst(shuf, n)) return nullptr;
  return MatrixPatternMatcherPtr(makeObject<ColumnDotMatcher>(instruction));
}

void ColumnDotMatcher::match(IrInstruction* instruction) {
  if (complete_ != 0) return;
  auto* shuf = dyn_cast<IrShufInstruction>(instruction);
  // Once packing is due the gather flag is still set as well, so the pack test has to come first
  // to receive the SHUFs.
  if (expectPack_ != 0 && shuf != nullptr)
    acceptPack(shuf);
  else if (expectGather_ != 0 && shuf != nullptr)
    acceptGather(shuf);
  else if (expectDot_ != 0 && instruction->isBinaryInstruction() && dotWidthOf(instruction) != 0)
    acceptDot(instruction);
}

void ColumnDotMatcher::acceptGather(IrShufInstruction* shuf) {
  const std::uint32_t n = shuf->getOperandCount();
  if (n < 2) return;
  MatrixValueList& rows = *operands_[1].list;
  if (rows.empty()) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (!selects(shuf, j, j, 0)) return;
      rows.append(shuf->getOperand(j));
    }
    if (!restSelectFirst(shuf, n)) return;
    // A left row is multiplied with a whole column, so it has as many components as the right
    // factor has rows.
    if (operands_[0].width == 0) operands_[0].width = n;
  } else {
    if (n != rows.size()) return;
    // The column count is learned here. After gathers of columns 0 to 3, component_ is 4; a SHUF
    // selecting component 0 sets the width to 4 and restarts the count before the lanes are
    // checked against it.
    if (shuf->getSelector(0).component == 0 && component_ != 0) {
      // A gather of column 0 again: the next result row begins.
      if (operands_[1].width == 0) operands_[1].width = component_;
      component_ = 0;
    }
    for (std::uint32_t j = 0; j < n; ++j)
      if (shuf->getOperand(j) != rows.getAt(j) || !selects(shuf, j, j, component_)) return;
    if (!restSelectFirst(shuf, n)) return;
    if (operands_[1].width != 0 && component_ == operands_[1].width) return;
  }
  ++component_;
  expectGather_ = 0;
  expectDot_ = 1;
  lastGather_ = shuf;
}

void ColumnDotMatcher::acceptDot(IrInstruction* instruction) {
  if (instruction->getOperand(1) != lastGather_) return;
  IrValue* row = instruction->getOperand(0);
  MatrixValueList& left = *operands_[0].list;
  const bool widthsSet = operands_[0].width != 0 && operands_[1].width != 0;
  // A new left row starts at each multiple of the column count. With four columns the fifth DOT
  // finds dotCount_ at 4 and opens row two; the DOTs between must repeat the current row. The
  // width is known by then, because the gather before that DOT set it.
  if (dotCount_ == 0 || (widthsSet && dotCount_ % operands_[1].width == 0)) left.append(row);
  if (left.empty() || row != left.getAt(left.size() - 1)) return;
  ++dotCount_;
  dots_->append(instruction);
  if (widthsSet && left.size() == operands_[1].width &&
      dotCount_ == operands_[1].width * left.size())
    expectPack_ = 1;
  expectDot_ = 0;
  expectGather_ = 1;
  lastGather_ = nullptr;
}

void ColumnDotMatcher::acceptPack(IrShufInstruction* shuf) {
  if (componentCountOf(shuf) == 0 || operands_[1].width == 0 ||
      operands_[1].width != componentCountOf(shuf))
    return;
  // The DOTs were appended row by row, so the front of the list is the next result row to be
  // packed.
  if (!packsListFront(shuf, *dots_)) return;
  const std::uint32_t n = shuf->getOperandCount();
  resultList_->append(shuf);
  if (resultWidth_ == 0) resultWidth_ = n;
  // Dropping the packed DOTs moves the next row to the front. Sixteen DOTs packed by fours leave
  // 12, 8, 4 and then 0, which completes the match.
  dots_->eraseFront(n);
  if (dots_->empty()) markComplete(shuf);
}

IrValue* ColumnDotMatcher::getAwaitedValue() const {
  // The awaited value follows the phase: the first DOT not yet packed, the first right row that
  // every gather reads, or the gather that the next DOT must use.
  if (expectPack_ != 0) return dots_->empty() ? nullptr : dots_->getAt(0);
  if (expectGather_ != 0)
    return operands_[1].list->empty() ? nullptr : operands_[1].list->getAt(0);
  return lastGather_;
}

// Each matcher added has only noted its start, so the caller must still offer it this same
// instruction. A SHUF starts at most one matcher, as the column form needs at least two operands
// and the broadcast form exactly one.
void startPatternMatchers(IrInstruction* instruction, MatrixPatternMatcherList& active) {
  if (MatrixPatternMatcherPtr matcher = ColumnDotMatcher::tryStart(instruction))
    active.push_back(std::move(matcher));
  if (MatrixPatternMatcherPtr matcher = BroadcastMadMatcher::tryStart(instruction))
    active.push_back(std::move(matcher));
  if (MatrixPatternMatcherPtr matcher = RowDotMatcher::tryStart(instruction))
    active.push_back(std::move(matcher));
}

}  // namespace vorna
