// The node graph builder's translation of one IR instruction: the dispatcher, arithmetic,
// shuffles, conversions, comparisons, conditional moves, intrinsics, terminators, element
// access, coefficient access and texture reads.
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/IrVocabulary.h"
#include "ir/ProgramBinding.h"
#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/NodeGraphBuilder.h"
#include "nodes/TextureNode.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/FatalError.h"

namespace vorna {
namespace {

using T = NodeValueType;

// Every helper below goes through this check, so they may be given only values of vector type; a
// missing type or another type is an internal error.
const IrVectorType* vectorTypeOf(const IrValue* value) {
  const IrType* type = value->getType();
  checkInternal(type != nullptr && type->isVector());
  return cast<IrVectorType>(type);
}

bool isFloating(const IrValue* value) { return isFloatScalarKind(vectorTypeOf(value)->getScalarKind()); }
// Bool and the unsigned kinds count as unsigned; floating kinds are neither.
bool isSigned(const IrValue* value) {
  // Floating kinds are ruled out first, so the answer for them is false whatever
  // isSignedScalarKind() says.
  IrScalarKind kind = vectorTypeOf(value)->getScalarKind();
  return !isFloatScalarKind(kind) && isSignedScalarKind(kind);
}
std::uint32_t laneCountOf(const IrValue* value) { return vectorTypeOf(value)->getComponentCount(); }

// Written lanes end at the result's lane count.
void clearLanesFrom(WriteMaskNode* node, std::uint32_t laneCount) {
  // A result of 2 lanes clears lanes 2 and 3 of output 0; a result of 4 lanes enters the loop with
  // lane 4 and clears nothing.
  for (std::uint32_t lane = laneCount; lane < 4; ++lane) node->setLaneWritten(0, lane, false);
}

// False also for a value that is not a constant, and for a constant in which just some components
// are zero.
bool isZeroConstant(const IrValue* value) {
  const auto* constant = dyn_cast<IrVectorConstant>(value);
  return constant != nullptr && constant->allComponentsAre(SpecialConstant::ZERO);
}

std::uint32_t constantIndex(const IrValue* value) {
  // The index must already be an integer constant, and only its first component is read. Anything
  // else is an internal error here, not a message to the user.
  const auto* constant = dyn_cast<IrIntVectorConstant>(value);
  checkInternal(constant != nullptr);
  return constant->getComponent(0)->value;
}

}  // namespace

// The result may be empty. A shuffle without operands and an element access without indices yield
// no value, while a coefficient access and an unresolved sampler return empty after reporting a
// diagnostic.
NodeRef NodeGraphBuilder::translateInstruction(IrInstruction* instruction) {
  switch (instruction->getKind()) {
    case IrValueKind::TEXLD: return translateTextureSample(instruction);
    case IrValueKind::LD:
    case IrValueKind::ST: return translateMemoryAccess(instruction);
    case IrValueKind::UNARY: return translateUnary(instruction);
    case IrValueKind::BINARY: return translateBinary(instruction);
    case IrValueKind::SHUF: return translateShuffle(instruction);
    case IrValueKind::CONV: return translateConversion(instruction);
    case IrValueKind::CMP: return translateCompare(instruction);
    case IrValueKind::CMOV: return translateConditionalMove(instruction);
    case IrValueKind::INTRIN: return translateIntrinsic(instruction);
    case IrValueKind::CALL: return translateCall(instruction);
    case IrValueKind::RET:
    case IrValueKind::BR:
    case IrValueKind::BRC:
    case IrValueKind::KILL:
    case IrValueKind::KILLC: return translateTerminator(instruction);
    case IrValueKind::INSCOEFF:
    case IrValueKind::EXTRCOEFF: return translateCoefficientAccess(instruction);
    case IrValueKind::GETELEM: return translateGetElement(instruction);
    default:
      // INSELEM and every kind the walk should have skipped.
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

NodeRef NodeGraphBuilder::translateUnary(IrInstruction* instruction) {
  NodeValueType type = getNodeTypeForIrType(instruction->getType());
  // The result type, not the operand's, decides between the floating and integer forms.
  bool floating = isFloating(instruction);
  SourceLocation location = instruction->getLocation();
  NodeRef operand = lookupOperand(instruction->getOperand(0));
  ArithmeticNode* node = nullptr;
  switch (instruction->getOpcode()) {
    case IrOpcode::ABS:
    case IrOpcode::NEG: {
      // Absolute value and negation have no opcode of their own here. They become a move whose
      // operand 0 carries the modifier, so negating x is a move that reads -x.
      UnaryNode* move =
          UnaryNode::create(graph_.get(), floating ? NodeOp::FMOV : NodeOp::IMOV, type, location);
      if (instruction->getOpcode() == IrOpcode::ABS) move->setAbsolute(0, true);
      else move->setNegate(0, true);
      node = move;
      break;
    }
    case IrOpcode::NOT:
      // There is no floating form of this operation, so a floating result means the IR is
      // malformed.
      checkInternal(!floating);
      node = BitwiseNode::create(graph_.get(), NodeOp::INOT, type, location);
      break;
    default: {
      static constexpr struct {
        IrOpcode ir;
        NodeOpcode node;
      } FLOAT_UNARY[] = {
          {IrOpcode::COS, NodeOp::FCOS},   {IrOpcode::DDX, NodeOp::FDDX},
          {IrOpcode::DDY, NodeOp::FDDY},   {IrOpcode::EXP2, NodeOp::FEXP2},
          {IrOpcode::FRC, NodeOp::FFRC},   {IrOpcode::FLR, NodeOp::FFLR},
          {IrOpcode::LOG2, NodeOp::FLOG2}, {IrOpcode::NRM, NodeOp::FNRM},
          {IrOpcode::RCP, NodeOp::FRCP},   {IrOpcode::RSQ, NodeOp::FRSQ},
          {IrOpcode::SIN, NodeOp::FSIN},
      };
      // All operations in the table are floating only. An integer result stops here before a
      // floating opcode can be attached to an integer type.
      checkInternal(floating);
      for (const auto& entry : FLOAT_UNARY)
        if (entry.ir == instruction->getOpcode())
          node = UnaryNode::create(graph_.get(), entry.node, type, location);
      // Still null when the IR opcode has no row, so an operation added to the IR needs a row
      // above or a case of its own.
      checkInternal(node != nullptr);
      break;
    }
  }
  // Shared by all the cases: each of them has created a node with one operand and left connecting
  // and masking to this point.
  node->setInput(0, operand);
  clearLanesFrom(node, laneCountOf(instruction));
  return NodeRef(node, 0);
}

NodeRef NodeGraphBuilder::translateBinary(IrInstruction* instruction) {
  NodeValueType type = getNodeTypeForIrType(instruction->getType());
  bool floating = isFloating(instruction);
  bool signedResult = isSigned(instruction);
  SourceLocation location = instruction->getLocation();
  NodeRef left = lookupOperand(instruction->getOperand(0));
  NodeRef right = lookupOperand(instruction->getOperand(1));
  // Floating opcode (0: none), signed and unsigned integer opcodes (0: none), and whether
  // the integer form is a bitwise node.
  struct Row {
    IrOpcode ir;
    NodeOpcode floatOp;
    NodeOpcode signedOp;
    NodeOpcode unsignedOp;
    bool bitwise;
  };
  // ADD and SUB share their opcodes, and the difference is made later by a modifier on the right
  // operand. For SHR the sign of the result picks the opcode: ISRA when signed, ISRL when
  // unsigned. Where sign makes no difference, both integer columns hold the same opcode.
  static constexpr Row ROWS[] = {
      {IrOpcode::ADD, NodeOp::FADD, NodeOp::IADD, NodeOp::IADD, false},
      {IrOpcode::SUB, NodeOp::FADD, NodeOp::IADD, NodeOp::IADD, false},
      {IrOpcode::MUL, NodeOp::FMUL, NodeOp::ISMUL, NodeOp::IUMUL, false},
      {IrOpcode::DIV, 0, NodeOp::ISDIV, NodeOp::IUDIV, false},
      {IrOpcode::MOD, 0, NodeOp::ISMOD, NodeOp::IUMOD, false},
      {IrOpcode::MIN, NodeOp::FMIN, NodeOp::ISMIN, NodeOp::IUMIN, false},
      {IrOpcode::MAX, NodeOp::FMAX, NodeOp::ISMAX, NodeOp::IUMAX, false},
      {IrOpcode::DOT2, NodeOp::FDOT2, 0, 0, false},
      {IrOpcode::DOT3, NodeOp::FDOT3, 0, 0, false},
      {IrOpcode::DOT4, NodeOp::FDOT4, 0, 0, false},
      {IrOpcode::SHL, 0, NodeOp::ISHL, NodeOp::ISHL, true},
      {IrOpcode::SHR, 0, NodeOp::ISRA, NodeOp::ISRL, true},
      {IrOpcode::AND, 0, NodeOp::IAND, NodeOp::IAND, true},
      {IrOpcode::XOR, 0, NodeOp::IXOR, NodeOp::IXOR, true},
      {IrOpcode::OR, 0, NodeOp::IOR, NodeOp::IOR, true},
  };
  const Row* row = nullptr;
  for (const Row& candidate : ROWS)
    if (candidate.ir == instruction->getOpcode()) row = &candidate;
  // An IR opcode without a row leaves the pointer null, which must be caught before the row is
  // read.
  checkInternal(row != nullptr);
  // The result's scalar kind picks the column. An unsigned MUL yields IUMUL, a floating one FMUL.
  NodeOpcode opcode = floating ? row->floatOp : signedResult ? row->signedOp : row->unsignedOp;
  // Zero marks a combination that must not reach this point, such as a floating DIV or an integer
  // DOT3. Zero is also the entry node's opcode, so it can never be a valid choice here.
  checkInternal(opcode != 0);
  ArithmeticNode* node = nullptr;
  if (row->bitwise) {
    node = BitwiseNode::create(graph_.get(), opcode, type, location);
  } else {
    BinaryNode* binary = BinaryNode::create(graph_.get(), opcode, type, location);
    // Subtraction is an addition with the right operand negated: 7 - 2 becomes 7 + (-2) = 5. The
    // modifier belongs to operand 1; on operand 0 it would give -7 + 2 = -5.
    if (instruction->getOpcode() == IrOpcode::SUB) binary->setNegate(1, true);
    node = binary;
  }
  node->setInput(0, left);
  node->setInput(1, right);
  // The mask follows the lane count of the result, which need not be that of the operands, as with
  // the dot products.
  clearLanesFrom(node, laneCountOf(instruction));
  return NodeRef(node, 0);
}

NodeRef NodeGraphBuilder::translateShuffle(IrInstruction* instruction) {
  auto* shuffle = cast<IrShufInstruction>(instruction);
  std::uint32_t operandCount = shuffle->getOperandCount();
  // Without operands there is no lane to supply, so no node is made and the caller gets an empty
  // reference.
  if (operandCount == 0) return NodeRef();
  NodeValueType type = getNodeTypeForIrType(shuffle->getType());
  NodeOpcode opcode = isFloating(shuffle) ? NodeOp::FMOV : NodeOp::IMOV;
  std::uint32_t laneCount = laneCountOf(shuffle);
  // One move per operand; each writes the lanes its operand supplies, the others flow in
  // through the pass-through input from the move before.
  NodeRef previous;
  // With 3 lanes and selectors (operand 0, component 2), (operand 1, component 0), (operand 0,
  // component 1), the first move writes lanes 0 and 2, reading components 2 and 1. The second
  // writes lane 1 from component 0 and lets lanes 0 and 2 through.
  for (std::uint32_t i = 0; i < operandCount; ++i) {
    UnaryNode* move = UnaryNode::create(graph_.get(), opcode, type, shuffle->getLocation());
    move->setInput(0, lookupOperand(shuffle->getOperand(i)));
    // The first move has nothing before it, so its input 1 stays unconnected and the lanes it does
    // not write are filled in by later moves.
    if (previous) move->setInput(1, previous);
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      bool written = false;
      std::uint8_t component = 0;
      // Selectors exist for the result's lanes alone, so lanes past the count are marked unwritten
      // without asking for one.
      if (lane < laneCount) {
        ShufSelector selector = shuffle->getSelector(lane);
        // A selector names one operand, so a lane is written by at most one move of the sequence
        // and the order of the moves cannot change the result.
        written = selector.operand == i;
        if (written) component = static_cast<std::uint8_t>(selector.component);
      }
      move->setLaneWritten(0, lane, written);
      // An unwritten lane gets component 0, so the swizzle does not depend on lanes that this move
      // does not supply.
      move->setSwizzleLane(0, lane, component);
    }
    previous = NodeRef(move, 0);
  }
  // Only the last move has all the lanes: its own and those passed through from the moves before
  // it.
  return previous;
}

NodeRef NodeGraphBuilder::translateConversion(IrInstruction* instruction) {
  auto* conversion = cast<IrConvInstruction>(instruction);
  IrValue* source = conversion->getOperand(0);
  bool sourceSigned = false;
  bool resultSigned = false;
  std::uint32_t laneCount = 0;
  // getNodeType() reports the sign through its second argument, apart from the node type; the
  // opcode choice below needs both.
  NodeValueType sourceType = getNodeType(source->getType(), sourceSigned);
  NodeValueType resultType = getNodeType(conversion->getType(), resultSigned, nullptr, &laneCount);
  NodeRef operand = lookupOperand(source);
  // Only the node types are compared, not the sign flags. A conversion that changes nothing but
  // the sign therefore adds no node when both sides map to the same node type.
  if (sourceType == resultType) return operand;
  SourceLocation location = conversion->getLocation();
  // A reinterpretation keeps the bits, so it becomes an alias with the new type. It must be
  // decided before the opcode table, whose entries convert the value.
  if (conversion->isReinterpret()) {
    AliasNode* alias = AliasNode::create(graph_.get(), resultType, location);
    alias->setInput(0, operand);
    return NodeRef(alias, 0);
  }
  bool sourceFloat = isFloatNodeType(sourceType);
  bool resultFloat = isFloatNodeType(resultType);
  // Rows: float, signed, unsigned source; columns: float, signed, unsigned result.
  static constexpr NodeOpcode OPCODES[3][3] = {
      {NodeOp::CONV_FLT_FLT, NodeOp::CONV_FLT_SINT, NodeOp::CONV_FLT_UINT},
      {NodeOp::CONV_SINT_FLT, NodeOp::CONV_SINT_SINT, NodeOp::CONV_SINT_UINT},
      {NodeOp::CONV_UINT_FLT, NodeOp::CONV_UINT_SINT, NodeOp::CONV_UINT_UINT},
  };
  // A signed source and a floating result give row 1, column 0, which is CONV_SINT_FLT. The float
  // test comes first, so the sign flag of a floating type is not looked at.
  std::uint32_t row = sourceFloat ? 0 : sourceSigned ? 1 : 2;
  std::uint32_t column = resultFloat ? 0 : resultSigned ? 1 : 2;
  ConvertNode* node =
      ConvertNode::create(graph_.get(), OPCODES[row][column], sourceType, resultType, location);
  node->setInput(0, operand);
  clearLanesFrom(node, laneCount);
  return NodeRef(node, 0);
}

NodeRef NodeGraphBuilder::translateCompare(IrInstruction* instruction) {
  auto* compare = cast<IrCmpInstruction>(instruction);
  IrValue* first = compare->getOperand(0);
  // The first operand decides how the comparison is made, since the type of the result says
  // nothing about the values compared. Bool operands count as unsigned and take CMP_UINT.
  NodeOpcode opcode = isFloating(first)  ? NodeOp::CMP_FLT
                      : isSigned(first) ? NodeOp::CMP_INT
                                        : NodeOp::CMP_UINT;
  // The node is given the scalar type of one lane, even when the operands are vectors.
  NodeValueType laneType = getScalarNodeType(getVectorNodeTypeForIrType(first->getType()));
  CompareNode* node = CompareNode::create(graph_.get(), opcode, compare->getCondition(), laneType,
                                          compare->getLocation());
  node->setInput(0, lookupOperand(first));
  node->setInput(1, lookupOperand(compare->getOperand(1)));
  // The third operand is optional and may be absent or null. It is an earlier condition to combine
  // with, and input 2 stays unconnected without it.
  if (compare->getOperandCount() > 2 && compare->getOperand(2) != nullptr) {
    node->setInput(2, lookupOperand(compare->getOperand(2)));
    // Anything other than OR leaves the flag false.
    node->setCombineWithOr(compare->getCombineOperation() == CompareCombine::OR);
  }
  return NodeRef(node, 0);
}

// IR operands 0 and 1 are the compared values, 2 is the result if the condition holds and 3 the
// result if not. CmovNode can only test against zero, so the first two have to be reduced to one
// value.
NodeRef NodeGraphBuilder::translateConditionalMove(IrInstruction* instruction) {
  auto* select = cast<IrCmovInstruction>(instruction);
  IrValue* tested = select->getOperand(0);
  bool floating = isFloating(select);
  // One flag picks both the opcode of the difference and that of the move, so the tested value and
  // the result must be both floating or both integer.
  checkInternal(isFloating(tested) == floating);
  SourceLocation location = select->getLocation();
  NodeRef value = lookupOperand(tested);
  // A constant zero on the right needs no subtraction, and the tested value goes into the move as
  // it is. Otherwise, comparing 5 with 3 tests 5 + (-3) = 2 against zero, so "greater" holds as it
  // did for the original pair.
  if (!isZeroConstant(select->getOperand(1))) {
    // The move tests the difference of the two compared values against zero.
    NodeValueType testedType = getNodeTypeForIrType(tested->getType());
    BinaryNode* difference = BinaryNode::create(
        graph_.get(), floating ? NodeOp::FADD : NodeOp::IADD, testedType, location);
    difference->setInput(0, value);
    difference->setInput(1, lookupOperand(select->getOperand(1)));
    difference->setNegate(1, true);
    NodeValueType lane = getScalarNodeType(testedType);
    // Both sides must have the lane type of the tested value, because the addition is created with
    // that type and reads its inputs as such.
    checkInternal(getScalarNodeType(difference->getInputRef(0).getType()) == lane &&
                  getScalarNodeType(difference->getInputRef(1).getType()) == lane);
    value = NodeRef(difference, 0);
  }
  NodeValueType type = getNodeTypeForIrType(select->getType());
  // The sign is taken from the result, not from the tested value.
  NodeOpcode opcode = floating ? NodeOp::FCMOV : isSigned(select) ? NodeOp::ISCMOV : NodeOp::IUCMOV;
  CmovNode* node = CmovNode::create(graph_.get(), opcode, type, select->getCondition(), location);
  // From here on the numbering shifts by one against the IR: IR operands 2 and 3 become inputs 1
  // and 2, as the two compared values now share input 0.
  node->setInput(0, value);
  node->setInput(1, lookupOperand(select->getOperand(2)));
  node->setInput(2, lookupOperand(select->getOperand(3)));
  NodeValueType lane = getScalarNodeType(type);
  // Both alternatives must have the result's lane type; a mismatch would be read as the wrong
  // type, since no conversion is inserted.
  checkInternal(getScalarNodeType(node->getInputRef(1).getType()) == lane &&
                getScalarNodeType(node->getInputRef(2).getType()) == lane);
  clearLanesFrom(node, laneCountOf(select));
  return NodeRef(node, 0);
}

NodeRef NodeGraphBuilder::translateIntrinsic(IrInstruction* instruction) {
  // The lowering gets the graph to add nodes to, together with the values and variables known so
  // far. It must answer with a value: an empty reference is an internal error here, unlike in some
  // of the other translations.
  NodeRef result = lowering_->lowerBuiltinCall(*graph_, instruction, values_, *variables_);
  checkInternal(static_cast<bool>(result));
  return result;
}

NodeRef NodeGraphBuilder::translateTerminator(IrInstruction* instruction) {
  NodeOpcode opcode = NodeOp::RET;
  switch (instruction->getKind()) {
    case IrValueKind::RET: opcode = NodeOp::RET; break;
    case IrValueKind::BR: opcode = NodeOp::BR; break;
    case IrValueKind::BRC: opcode = NodeOp::BRC; break;
    case IrValueKind::KILL: opcode = NodeOp::KILL; break;
    case IrValueKind::KILLC: opcode = NodeOp::KILLC; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  checkInternal(instruction->getOperandCount() <= 1);
  KillNode* node = KillNode::create(graph_.get(), opcode, instruction);
  // Operands fill the inputs from 0, and the last input, kept for the chain, stays unconnected for
  // now. With one operand that is input 1, without any it is input 0.
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
    node->setInput(i, lookupOperand(instruction->getOperand(i)));
  // Ordered when the block closes: it takes the block's chain tails then.
  return NodeRef(node, 0);
}

NodeRef NodeGraphBuilder::translateGetElement(IrInstruction* instruction) {
  auto* source = dyn_cast<IrInstruction>(instruction->getOperand(0));
  // The source must be an instruction of the block being translated, because its bundle is looked
  // up among the values recorded in values_.
  checkInternal(source != nullptr && source->getBlock() == currentBlock_);
  auto found = values_.find(source->getId());
  checkInternal(found != values_.end());
  Node* bundle = found->second.node;
  checkInternal(bundle != nullptr && isa<BundleNode>(bundle));
  std::uint32_t indexCount = instruction->getOperandCount() - 1;
  // No index selects nothing, so the result is empty instead of the bundle itself.
  if (indexCount == 0) return NodeRef();
  NodeRef current;
  // Each index goes one level deeper. Indices 1 and 2 take input 1 of the outer bundle, which must
  // itself be a bundle, and then input 2 of that one. No node is created: the result is the
  // reference the bundle already holds.
  for (std::uint32_t i = 0; i < indexCount; ++i) {
    if (i > 0) {
      bundle = current.node;
      checkInternal(bundle != nullptr && isa<BundleNode>(bundle));
    }
    std::uint32_t k = constantIndex(instruction->getOperand(i + 1));
    // Checked before the input is read, as an index past the end would address an input that does
    // not exist.
    checkInternal(k < bundle->getInputCount());
    current = bundle->getInputRef(k);
  }
  return current;
}

NodeRef NodeGraphBuilder::translateCoefficientAccess(IrInstruction* instruction) {
  // Only an index that is not constant leaves these instructions for the builder.
  reportNonConstantIndex(instruction->getLocation());
  // The empty reference follows a reported error, so no node stands in for the access.
  return NodeRef();
}

void NodeGraphBuilder::reportNonConstantIndex(SourceLocation location) {
  checkInternal(diagnostics_ != nullptr);
  constexpr DiagnosticId ID = diag::optimizer::INDEX_EXPRESSION_FOR_BUILTIN_TYPE_NOT_CONSTANT;
  // Without a valid location there is no source text to underline, so the message goes out on its
  // own.
  if (!location.isValid()) {
    DiagnosticBuilder::start(*diagnostics_, ID).emit();
    return;
  }
  DiagnosticBuilder report = DiagnosticBuilder::startAt(*diagnostics_, location, ID);
  // Underline the whole bracketed index when the location is at its opening bracket.
  if (sourceReader_ != nullptr && sourceReader_->getCharacter(location, 0) == '[') {
    // Counts nested brackets so that the range ends at the matching one. For "[a[i]]" the depth
    // runs 1, 2, 1, 0 and reaches zero at offset 5, giving a length of 6.
    std::int32_t depth = 0;
    for (std::uint32_t offset = 0;; ++offset) {
      int character = sourceReader_->getCharacter(location, offset);
      // A negative character means there is no more text. The bracket was never closed, and the
      // report falls back to the single token below.
      if (character < 0) break;
      if (character == '[') ++depth;
      // The depth goes down only on a closing bracket, since the second half of the condition is
      // skipped for other characters.
      if (character == ']' && --depth == 0) {
        SourceRange range;
        range.begin = location;
        range.length = static_cast<std::int32_t>(offset + 1);
        report.addSourceRange(range);
        report.emit();
        return;
      }
    }
  }
  // Reached when there is no reader, the location is not at a bracket, or the closing one was not
  // found.
  report.addTokenRangeAt(location);
  report.emit();
}

NodeRef NodeGraphBuilder::translateTextureSample(IrInstruction* instruction) {
  auto* sample = cast<IrTexLdInstruction>(instruction);
  IrValue* samplerOperand = sample->getOperand(0);
  checkInternal(samplerOperand->getType() != nullptr && samplerOperand->getType()->isSampler());
  NodeRef sampler;
  auto* load = dyn_cast<IrInstruction>(samplerOperand);
  // A sampler that is loaded from memory is traced back to the variable it comes from, and its
  // binding is read directly. Any other sampler operand has to have a node already.
  if (load != nullptr && load->getOpcode() == IrOpcode::LD) {
    std::uint32_t leaf = 0;
    IrValue* root = resolveConstantLeafAddress(load->getOperand(0), leaf, nullptr);
    // This depends on the user's program and not on the builder, so it is reported as a diagnostic
    // at the load, and the sample yields no node.
    if (root == nullptr || !isa<IrSampler>(root)) {
      checkInternal(diagnostics_ != nullptr);
      SourceLocation at = load->getLocation();
      constexpr DiagnosticId ID = diag::optimizer::SAMPLER_NOT_RESOLVED_TO_UNIFORM;
      if (at.isValid()) DiagnosticBuilder::startAt(*diagnostics_, at, ID).emit();
      else DiagnosticBuilder::start(*diagnostics_, ID).emit();
      return NodeRef();
    }
    auto* list = static_cast<IrListAnnotation*>(root->findAnnotation(IrAnnotationKind::BINDING_LIST));
    checkInternal(list != nullptr);
    // The leaf-th record of the sampler category.
    SamplerBinding* binding = nullptr;
    // Only sampler records are counted. With a sampler, another kind and a second sampler in the
    // list, leaf 1 picks the third record, because the one between is skipped before the counter
    // moves.
    std::uint32_t seen = 0;
    for (AnnotationRecord* record = list->getFirstRecord(); record != nullptr;
         record = record->getNext()) {
      auto* candidate = dyn_cast<SamplerBinding>(record);
      if (candidate == nullptr) continue;
      if (seen++ == leaf) {
        binding = candidate;
        break;
      }
    }
    // The address was resolved to this leaf, so a list with too few sampler records is an internal
    // error.
    checkInternal(binding != nullptr);
    sampler = NodeRef(ReadSamplerNode::create(graph_.get(), binding, sample->getLocation()), 0);
  } else {
    sampler = lookupOperand(samplerOperand);
    checkInternal(static_cast<bool>(sampler));
  }
  NodeOpcode opcode = NodeOp::TEXLD;
  switch (sample->getOpcode()) {
    case IrOpcode::TEXLD: opcode = NodeOp::TEXLD; break;
    case IrOpcode::TEXLDB: opcode = NodeOp::TEXLDB; break;
    case IrOpcode::TEXLDR: opcode = NodeOp::TEXLDR; break;
    case IrOpcode::TEXLDG: opcode = NodeOp::TEXLDG; break;
    case IrOpcode::TEXLDP: opcode = NodeOp::TEXLDP; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  NodeValueType type = getNodeTypeForIrType(sample->getType());
  TextureNode* node = TextureNode::create(graph_.get(), opcode, type, T::F32,
                                          cast<IrSamplerType>(samplerOperand->getType()), sample,
                                          sample->isPcf(), sample->getLocation(), 1);
  // IR operands 1 to 3 go to inputs 0 to 2, and those that are absent stay unconnected. The upper
  // limit keeps input 3 free, so the sampler has the same place however many operands the sample
  // has.
  for (std::uint32_t i = 1; i < sample->getOperandCount() && i <= 3; ++i)
    node->setInput(i - 1, lookupOperand(sample->getOperand(i)));
  node->setInput(3, sampler);
  clearLanesFrom(node, laneCountOf(sample));
  return NodeRef(node, 0);
}

}  // namespace vorna
