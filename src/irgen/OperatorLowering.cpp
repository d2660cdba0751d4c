// Unary and binary operators, assignments and the conditional operator: component-wise
// instructions over the leaves of the operands, each result a new temporary.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstContext.h"
#include "frontend/AstType.h"
#include "frontend/AstTypeContext.h"
#include "frontend/Expression.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "source/SourceManager.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Compound assignments are numbered straight after plain assignment, in the same order as codes 1
// to 10. lowerBinary relies on this when it subtracts ASSIGN_CODE: ASSIGN_CODE + 3 becomes 3,
// which arithmeticOpcode turns into MUL.
constexpr std::uint32_t ASSIGN_CODE = static_cast<std::uint32_t>(BinaryOperator::ASSIGN);

// Only the component count is taken from the type, and a type that is not a vector is an internal
// error. The scalar kind is not looked at here; lowerLogicalNot checks it before calling.
IrValue* makeBoolSplat(std::uint32_t value, IrType* type) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  checkInternal(vector != nullptr);
  IntegerConstant bit;
  bit.initUnsigned(1, value);
  return IrIntVectorConstant::getSplat(bit, vector->getComponentCount());
}

bool isSamplerPath(const AccessPath& path) {
  return path.getDesignatedType()->isSampler();
}

// Walks the leaves of up to three paths together until any of them is done.
class Lockstep {
public:
  // A null b stands for a unary operation. b_ is then constructed but never begun, so b() must not
  // be used in such a walk.
  Lockstep(IrGenerator& generator, const AccessPathRef& a, const AccessPathRef& b,
           const AccessPathRef& result)
      : a_(generator), b_(generator), result_(generator) {
    a_.begin(a);
    if (b) {
      b_.begin(b);
      hasB_ = true;
    }
    result_.begin(result);
  }
  // The shortest path ends the walk. Callers must pass paths with matching leaf layouts, or some
  // leaves of the result would stay unwritten.
  bool done() const { return a_.isDone() || (hasB_ && b_.isDone()) || result_.isDone(); }
  void advance() {
    a_.advance();
    if (hasB_) b_.advance();
    result_.advance();
  }
  LeafIterator& a() { return a_; }
  LeafIterator& b() { return b_; }
  LeafIterator& result() { return result_; }

private:
  LeafIterator a_;
  LeafIterator b_;
  LeafIterator result_;
  // Guards every use of b_ in done() and advance(), because an iterator that was never begun has
  // no position to test or move.
  bool hasB_ = false;
};

// The table is indexed by operator code minus one, so its order must follow the numbering of
// BinaryOperator: code 1 gives ADD, code 9 XOR and code 10 OR. Reordering either side alone would
// silently select wrong instructions.
IrOpcode arithmeticOpcode(std::uint32_t code) {
  static const IrOpcode OPCODES[] = {IrOpcode::ADD, IrOpcode::SUB, IrOpcode::MUL, IrOpcode::DIV,
                                     IrOpcode::MOD, IrOpcode::SHL, IrOpcode::SHR, IrOpcode::AND,
                                     IrOpcode::XOR, IrOpcode::OR};
  // The check has to come before the subtraction, since code 0 would wrap around to a huge
  // unsigned index.
  if (code < 1 || code > 10) raiseFatalError(FATAL_INTERNAL_ERROR);
  return OPCODES[code - 1];
}

// Works like arithmeticOpcode, with the codes starting at 14: code 16 reads entry 2, which is LE.
IrCompareCondition comparisonCondition(std::uint32_t code) {
  static const IrCompareCondition CONDITIONS[] = {IrCompareCondition::LT, IrCompareCondition::GT,
                                                  IrCompareCondition::LE, IrCompareCondition::GE,
                                                  IrCompareCondition::EQ, IrCompareCondition::NE};
  if (code < 14 || code > 19) raiseFatalError(FATAL_INTERNAL_ERROR);
  return CONDITIONS[code - 14];
}

// The instruction is created in whatever block is current at the time of the call. Both operands
// must already have been loaded, so that their loads come ahead of it.
IrValue* makeBinary(IrGenerator& generator, IrOpcode opcode, IrType* type, IrValue* left,
                    IrValue* right, SourceLocation location) {
  IrBinaryInstruction* instruction =
      IrBinaryInstruction::create(generator.currentBlock(), opcode, type, location);
  instruction->setOperand(0, left);
  instruction->setOperand(1, right);
  return instruction;
}

// Operands 0 and 1 are compared and operands 2 and 3 are the values chosen from. The type
// describes the result and may differ from that of a and b, as when a comparison of numbers yields
// booleans.
IrValue* makeCmov(IrGenerator& generator, IrType* type, IrCompareCondition condition,
                  IrValue* a, IrValue* b, IrValue* whenTrue, IrValue* whenFalse,
                  SourceLocation location) {
  IrCmovInstruction* cmov =
      IrCmovInstruction::create(generator.currentBlock(), type, condition, location);
  cmov->setOperand(0, a);
  cmov->setOperand(1, b);
  cmov->setOperand(2, whenTrue);
  cmov->setOperand(3, whenFalse);
  return cmov;
}

// The operand of a prefix increment read again: parentheses and nested increments are
// stripped, so the variable is read after the store.
const Expression* stripIncrements(const Expression* expression) {
  for (;;) {
    if (const auto* paren = dyn_cast<ParenExpr>(expression)) {
      expression = paren->getInner();
      continue;
    }
    if (const auto* unary = dyn_cast<UnaryExpr>(expression)) {
      // Lowering a nested increment a second time would store a second time. For ++(++x) the
      // operand is (++x); the parentheses go first, then the inner increment, leaving x.
      if (unary->getOperator() == UnaryOperator::INCREMENT ||
          unary->getOperator() == UnaryOperator::DECREMENT) {
        expression = unary->getOperand();
        continue;
      }
    }
    return expression;
  }
}

}  // namespace

// The builder is returned without being emitted, so the caller has to finish with emit() and may
// add arguments before that.
DiagnosticBuilder IrGenerator::reportWithOperand(DiagnosticId id, SourceLocation location,
                                                 const Expression* operand) {
  DiagnosticBuilder builder = reportAt(id, location);
  DiagnosticEngine& engine = *inputs_.diagnostics;
  const SourceRange range = operand->getSourceRange(
      *static_cast<SourceManager*>(engine.getSourceManager()), *engine.getTokenRangeResolver());
  // An operand without a usable range is left out, and the message then points at the location
  // alone.
  if (!range.isEmpty()) builder.addSourceRange(range);
  return builder;
}

AccessPathRef IrGenerator::lowerUnary(const UnaryExpr* unary, bool& sideEffects) {
  const UnaryOperator op = unary->getOperator();
  // Logical not asks for no target type, because its own type is the boolean result.
  // lowerLogicalNot compares the operand with a zero of the operand's own type instead.
  const AstType* target = op == UnaryOperator::LOGICAL_NOT ? nullptr : unary->getType();
  AccessPathRef operand = lowerExpression(unary->getOperand(), target, sideEffects);
  if (!operand) return operand;
  switch (op) {
  case UnaryOperator::INCREMENT:
  case UnaryOperator::DECREMENT:
    // Set after the operand is lowered, so the call above cannot overwrite it. The other operators
    // pass on what their operand reported.
    sideEffects = true;
    return lowerIncrement(operand, unary);
  case UnaryOperator::BITWISE_NOT:
  case UnaryOperator::MINUS:
    return lowerUnaryArithmetic(operand, unary);
  case UnaryOperator::LOGICAL_NOT:
    return lowerLogicalNot(operand, unary);
  case UnaryOperator::PLUS:
    // No temporary is made for unary plus: the caller gets the path of the operand itself, already
    // lowered for the type of the expression.
    return operand;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

AccessPathRef IrGenerator::lowerUnaryArithmetic(const AccessPathRef& operand,
                                                const UnaryExpr* unary) {
  const SourceLocation location = unary->getLocation();
  AccessPathRef result = createTemporary(unary->getType(), location);
  if (!result) return result;
  const IrOpcode opcode =
      unary->getOperator() == UnaryOperator::BITWISE_NOT ? IrOpcode::NOT : IrOpcode::NEG;
  // The empty path in second place switches the b side of the walk off.
  for (Lockstep walk(*this, operand, AccessPathRef(), result); !walk.done(); walk.advance()) {
    IrValue* x = walk.a().load();
    IrUnaryInstruction* instruction =
        IrUnaryInstruction::create(currentBlock(), opcode, walk.result().leafType(), location);
    instruction->setOperand(0, x);
    walk.result().store(instruction);
  }
  return result;
}

AccessPathRef IrGenerator::lowerLogicalNot(const AccessPathRef& operand, const UnaryExpr* unary) {
  const SourceLocation location = unary->getLocation();
  AccessPathRef result = createTemporary(unary->getType(), location);
  if (!result) return result;
  for (Lockstep walk(*this, operand, AccessPathRef(), result); !walk.done(); walk.advance()) {
    IrValue* x = walk.a().load();
    // Both checks guard the constants below: the zero is built from the operand's type, and the
    // boolean splats need a boolean vector to match.
    checkInternal(x->getType()->isVector());
    const auto* leaf = dyn_cast<IrVectorType>(walk.result().leafType());
    checkInternal(leaf != nullptr && leaf->getScalarKind() == IrScalarKind::BOOL);
    IrType* type = walk.result().leafType();
    // A constant made here for the first time takes the next value number: false, true,
    // then zero.
    IrValue* no = makeBoolSplat(0, type);
    IrValue* yes = makeBoolSplat(1, type);
    IrValue* zero = makeZeroConstant(x->getType());
    // Not is expressed as a comparison with zero, component by component: an operand of {0, 2.5}
    // gives {true, false}.
    walk.result().store(makeCmov(*this, type, IrCompareCondition::EQ, x, zero, yes, no, location));
  }
  return result;
}

// The order of steps matters. The new value is computed into a temporary, a postfix form then
// saves the old value, and only after that does storeThroughChain overwrite the variable. Postfix
// returns the saved copy, while prefix reads the variable again.
AccessPathRef IrGenerator::lowerIncrement(const AccessPathRef& operand, const UnaryExpr* unary) {
  checkInternal(!isSamplerPath(*operand));
  const SourceLocation location = unary->getLocation();
  const Expression* target = unary->getOperand();
  // Reporting does not end the lowering; the new value is still computed and stored after the
  // message.
  if (isa<IrGlobalConstant>(operand->getBase()))
    reportWithOperand(diag::frontend::UNIFORM_USED_AS_LVALUE, location, target).emit();
  const Expression* root = findStoreRoot(target);

  AccessPathRef updated = createTemporary(unary->getType(), location);
  if (!updated) return updated;
  const IrOpcode opcode =
      unary->getOperator() == UnaryOperator::INCREMENT ? IrOpcode::ADD : IrOpcode::SUB;
  {
    LeafIterator from(*this);
    LeafIterator to(*this);
    from.begin(operand);
    to.begin(updated);
    while (!from.isDone() && !to.isDone()) {
      IrValue* x = from.load();
      // The constant takes the type of the loaded leaf, so every component of a vector changes by
      // one: {1, 4} becomes {2, 5} for an increment.
      IrValue* one = IrVectorConstant::getSpecialOfType(x->getType(), SpecialConstant::ONE);
      to.store(makeBinary(*this, opcode, x->getType(), x, one, location));
      from.advance();
      to.advance();
    }
    // Both paths must run out together. A leaf left over on either side means the temporary does
    // not have the shape of the operand.
    checkInternal(from.isDone() && to.isDone());
  }

  AccessPathRef old;
  // The copy must be made before the store, because reading through the operand path afterwards
  // would give the new value.
  if (unary->isPostfix()) {
    old = createTemporary(target->getType(), location);
    if (!old) return old;
    LeafIterator from(*this);
    LeafIterator to(*this);
    from.begin(operand);
    to.begin(old);
    while (!from.isDone() && !to.isDone()) {
      to.store(from.load());
      from.advance();
      to.advance();
    }
    checkInternal(from.isDone() && to.isDone());
  }

  if (!storeThroughChain(operand, updated, target, root)) return AccessPathRef();
  if (unary->isPostfix()) return old;
  const Expression* reread = stripIncrements(target);
  // Effects found while reading again are dropped, since lowerUnary has already marked the whole
  // expression as having some.
  bool ignored = false;
  return lowerExpression(reread, reread->getType(), ignored);
}

// Operators are handled by numeric code: 1 to 10 arithmetic, 11 and 12 logical, 13 the right
// operand alone, 14 to 19 comparison, then assignment and its compound forms up to 30. A new
// operator has to fit these ranges or get a branch of its own.
AccessPathRef IrGenerator::lowerBinary(const BinaryExpr* binary, bool& sideEffects) {
  const auto code = static_cast<std::uint32_t>(binary->getOperator());
  const AstType* operandType = binary->getComputationType();
  AccessPathRef left;
  bool leftEffects = false;
  // A plain assignment does not need the old value of its target, so the left side is skipped here
  // and lowerAssignment lowers it as a destination. Compound forms do need it.
  if (code != ASSIGN_CODE) {
    left = lowerExpression(binary->getLeft(), operandType, leftEffects);
    if (!left) return left;
  }
  bool rightEffects = false;
  AccessPathRef right = lowerExpression(binary->getRight(), operandType, rightEffects);
  if (!right) return right;
  // This overwrites the caller's flag instead of adding to it, so a caller that gathers effects
  // must pass a fresh variable, as lowerConditional does.
  sideEffects = leftEffects || rightEffects || (code >= ASSIGN_CODE && code <= 30);

  if (code >= 1 && code <= 10) return lowerArithmetic(left, right, binary, code);
  if (code == 11 || code == 12) return lowerLogical(left, right, binary);
  // The left operand was lowered above, so its instructions and effects remain; just its value is
  // dropped.
  if (code == 13) return right;
  if (code >= 14 && code <= 19) return lowerComparison(left, right, binary);
  if (code == ASSIGN_CODE) return lowerAssignment(right, binary);
  if (code > ASSIGN_CODE && code <= 30) {
    // The operation runs in the computation type, and lowerAssignment then converts the result to
    // the type of the target. ASSIGN_CODE + 2 maps to 2, a subtraction.
    AccessPathRef result = lowerArithmetic(left, right, binary, code - ASSIGN_CODE);
    if (!result) return result;
    return lowerAssignment(result, binary);
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

AccessPathRef IrGenerator::lowerArithmetic(const AccessPathRef& left, const AccessPathRef& right,
                                           const BinaryExpr* binary, std::uint32_t code) {
  const IrOpcode opcode = arithmeticOpcode(code);
  return lowerLeafwise(left, right, binary, opcode);
}

// Shared by arithmetic and logical operators. Both operands must already be in the computation
// type, which also shapes the temporary; each instruction takes its type from the result leaf.
AccessPathRef IrGenerator::lowerLeafwise(const AccessPathRef& left, const AccessPathRef& right,
                                         const BinaryExpr* binary, IrOpcode opcode) {
  const SourceLocation location = binary->getLocation();
  AccessPathRef result = createTemporary(binary->getComputationType(), location);
  if (!result) return result;
  for (Lockstep walk(*this, left, right, result); !walk.done(); walk.advance()) {
    IrValue* a = walk.a().load();
    IrValue* b = walk.b().load();
    walk.result().store(makeBinary(*this, opcode, walk.result().leafType(), a, b, location));
  }
  return result;
}

// There is no short circuit: lowerBinary has evaluated both operands by now, so effects on the
// right happen whatever the left value is. Without branches, vectors work component by component.
AccessPathRef IrGenerator::lowerLogical(const AccessPathRef& left, const AccessPathRef& right,
                                        const BinaryExpr* binary) {
  const IrOpcode opcode =
      binary->getOperator() == BinaryOperator::LOGICAL_AND ? IrOpcode::AND : IrOpcode::OR;
  return lowerLeafwise(left, right, binary, opcode);
}

AccessPathRef IrGenerator::lowerComparison(const AccessPathRef& left, const AccessPathRef& right,
                                           const BinaryExpr* binary) {
  const IrCompareCondition condition =
      comparisonCondition(static_cast<std::uint32_t>(binary->getOperator()));
  const SourceLocation location = binary->getLocation();
  // The result has the type of the expression, not the computation type the operands were brought
  // to. Comparing {1, 5} with {3, 2} by LT yields {true, false}.
  AccessPathRef result = createTemporary(binary->getType(), location);
  if (!result) return result;
  for (Lockstep walk(*this, left, right, result); !walk.done(); walk.advance()) {
    IrValue* a = walk.a().load();
    IrValue* b = walk.b().load();
    IrType* type = walk.result().leafType();
    // False is made first: a new constant takes the next value number.
    IrValue* no = makeBoolSplat(0, type);
    IrValue* yes = makeBoolSplat(1, type);
    walk.result().store(makeCmov(*this, type, condition, a, b, yes, no, location));
  }
  return result;
}

// Expects the value in the computation type of the expression, whether it is the lowered right
// side or the result of a compound operation.
AccessPathRef IrGenerator::lowerAssignment(const AccessPathRef& value, const BinaryExpr* binary) {
  const Expression* target = binary->getLeft();
  const Expression* root = findStoreRoot(target);
  const SourceLocation location = binary->getLocation();
  bool ignored = false;
  // The root is lowered after the value, so the instructions of the right side come first.
  AccessPathRef rootPath = lowerExpression(root, nullptr, ignored);
  if (!rootPath) return rootPath;
  // A sampler ends the lowering here, whereas the uniform case below reports and carries on to the
  // store.
  if (isSamplerPath(*rootPath)) {
    reportWithOperand(diag::frontend::UNIFORM_SAMPLER_AS_LVALUE, location, target).emit();
    return AccessPathRef();
  }
  if (isa<IrGlobalConstant>(rootPath->getBase()))
    reportWithOperand(diag::frontend::UNIFORM_USED_AS_LVALUE, location, target).emit();
  // The computation type can differ from that of the target, for instance when a float result goes
  // to an integer variable. Typedefs are stripped so that the conversion sees the underlying
  // types.
  AccessPathRef converted =
      convertValue(binary->getComputationType()->stripTypedefs(), value,
                   target->getType()->stripTypedefs(), location);
  if (!converted) return converted;
  if (!storeThroughChain(rootPath, converted, target, root)) return AccessPathRef();
  // The value of an assignment is its target read after the store, so an outer assignment sees the
  // value as converted to the target's type.
  return lowerExpression(target, nullptr, ignored);
}

// A condition of one component becomes real control flow, in which one arm runs. A wider one
// evaluates both arms and selects per component.
AccessPathRef IrGenerator::lowerConditional(const ConditionalExpr* conditional,
                                            bool& sideEffects) {
  const Expression* condition = conditional->getCondition();
  const AstType* conditionType = condition->getType()->stripTypedefs();
  AstTypeContext& types = getAstContext().getTypeContext();
  const AstType* conditionTarget = nullptr;
  // A scalar condition is converted to a boolean, while a vector keeps its scalar kind and is
  // compared with zero later.
  if (conditionType->isScalar())
    conditionTarget = types.getScalarType(ScalarCode::BOOL);
  else if (conditionType->isVector())
    conditionTarget =
        types.getVectorType(conditionType->getScalarCode(), conditionType->getVectorSize());
  else
    raiseFatalError(FATAL_INTERNAL_ERROR);
  bool conditionEffects = false;
  AccessPathRef conditionPath = lowerExpression(condition, conditionTarget, conditionEffects);
  checkInternal(static_cast<bool>(conditionPath));
  sideEffects |= conditionEffects;
  LeafIterator first(*this);
  first.begin(conditionPath);
  IrValue* c = first.load();
  const auto* cType = dyn_cast<IrVectorType>(c->getType());
  checkInternal(cType != nullptr);

  const SourceLocation location = conditional->getLocation();
  AstType* resultType = conditional->getType();
  // Made before any branch, so both arms can write to the same temporary and the join block can
  // read it.
  AccessPathRef result = createTemporary(resultType, location);
  if (!result) return result;

  // The test looks at the loaded value, so a vector of one component takes the branching path as
  // well.
  if (cType->getComponentCount() == 1) {
    IrCmpInstruction* compare =
        IrCmpInstruction::create(currentBlock(), IrCompareCondition::NE, location);
    compare->setOperand(0, c);
    compare->setOperand(1, makeZeroConstant(c->getType()));
    IrBrcInstruction::create(currentBlock(), location)->setOperand(0, compare);
    // Kept because its successors are added only after both arms are lowered, when the block is no
    // longer on the stack.
    IrBasicBlock* conditionBlock = currentBlock();
    blockStack_.pop_back();

    IrBasicBlock* ends[2] = {};
    IrBasicBlock* starts[2] = {};
    const Expression* operands[2] = {conditional->getTrueValue(), conditional->getFalseValue()};
    for (std::uint32_t i = 0; i < 2; ++i) {
      starts[i] = IrBasicBlock::create(currentFunction(), StringRef(), SourceLocation());
      blockStack_.push_back(starts[i]);
      bool effects = false;
      AccessPathRef value = lowerExpression(operands[i], resultType, effects);
      if (!value) return value;
      sideEffects |= effects;
      copyLeavesInto(value, result);
      // Lowering an arm can change the current block: a nested conditional leaves its own join
      // block on top. The jump to the join must therefore start from this block and not from
      // starts[i].
      ends[i] = currentBlock();
      blockStack_.pop_back();
    }
    IrBasicBlock* join = IrBasicBlock::create(currentFunction(), StringRef(), SourceLocation());
    // The true arm is added first, matching the order of operands and the NE comparison above.
    conditionBlock->addSuccessor(starts[0]);
    conditionBlock->addSuccessor(starts[1]);
    for (IrBasicBlock* end : ends) {
      IrBrInstruction::create(end, location);
      end->addSuccessor(join);
    }
    // The join takes the stack place of the condition block popped earlier, so the depth is
    // unchanged and later code continues after both arms.
    blockStack_.push_back(join);
    return result;
  }

  // Both arms are lowered into the current block without a branch, so the effects of both take
  // place whatever the condition holds.
  bool trueEffects = false;
  AccessPathRef whenTrue = lowerExpression(conditional->getTrueValue(), resultType, trueEffects);
  if (!whenTrue) return whenTrue;
  bool falseEffects = false;
  AccessPathRef whenFalse =
      lowerExpression(conditional->getFalseValue(), resultType, falseEffects);
  if (!whenFalse) return whenFalse;
  sideEffects |= trueEffects || falseEffects;
  LeafIterator a(*this);
  LeafIterator b(*this);
  a.begin(whenTrue);
  b.begin(whenFalse);
  IrValue* aValue = a.load();
  IrValue* bValue = b.load();
  const auto* aType = dyn_cast<IrVectorType>(aValue->getType());
  const auto* bType = dyn_cast<IrVectorType>(bValue->getType());
  // The selection pairs components by position, so the condition and both arms must have equal
  // widths.
  checkInternal(aType != nullptr && bType != nullptr &&
                aType->getComponentCount() == cType->getComponentCount() &&
                bType->getComponentCount() == cType->getComponentCount());
  LeafIterator out(*this);
  out.begin(result);
  // A component that is not zero picks the true value: with c {1, 0}, a {5, 6} and b {7, 8} the
  // result is {5, 8}.
  out.store(makeCmov(*this, out.leafType(), IrCompareCondition::NE, c,
                     makeZeroConstant(c->getType()), aValue, bValue, location));
  return result;
}

}  // namespace vorna
