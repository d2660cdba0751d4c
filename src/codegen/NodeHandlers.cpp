// The node handlers: each turns one node of a block's graph into the machine instructions
// that stand for it, appended to the current block.
#include "codegen/CodeGenerator.h"
#include "codegen/NodeQueries.h"
#include "ir/IrVocabulary.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "ir/IrModule.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeTypes.h"
#include "nodes/VariableNodes.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetNodeVocabulary.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {

namespace {

constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t PLACEHOLDER_BRANCH_PREDICATE = 0x12345678;
constexpr std::uint32_t ONE_FLOAT_BITS = 0x3F800000;

struct VectorAluRow {
  NodeOpcode node;
  std::uint32_t opcode;  // 0: the pack's conversion opcode
  std::uint32_t lanesLeftOut;
};

constexpr VectorAluRow VECTOR_ALU_ROWS[] = {
    {TargetOp::VMOV, 171, 0},      {TargetOp::VRSQ, 179, 0},      {TargetOp::VRCP, 180, 0},
    {TargetOp::VLOG2, 181, 0},     {TargetOp::VEXP2, 182, 0},     {TargetOp::VPCK, 0, 0},
    {TargetOp::VDSX, 159, 0},      {TargetOp::VDSY, 160, 0},      {TargetOp::VADD, 155, 0},
    {TargetOp::VMUL, 153, 0},      {TargetOp::VFRC, 157, 0},      {TargetOp::VDP, 165, 0},
    {TargetOp::VDP3, 167, 0},      {TargetOp::VDP2, 165, 2},      {TargetOp::VDP_CLIP, 170, 0},
    {TargetOp::VDP3_CLIP, 170, 1}, {TargetOp::VDP2_CLIP, 170, 2}, {TargetOp::VMIN, 163, 0},
    {TargetOp::VMAX, 164, 0},      {TargetOp::VMAD, 151, 0},      {TargetOp::VMOVC, 173, 0},
};

bool isFullFloatVector(NodeValueType type) {
  return type == NodeValueType::V4F16 || type == NodeValueType::V4F32;
}

std::uint32_t laneWriteMask(const WriteMaskNode* node) {
  std::uint32_t mask = 0;
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    if (node->isLaneWritten(0, lane)) mask |= 1u << lane;
  return mask;
}

HwArgument immediate(std::uint32_t value, std::uint32_t format) {
  HwArgument argument;
  argument.registerType = REG_IMMEDIATE;
  argument.registerNumber = value;
  argument.dataFormat = format;
  return argument;
}

HwArgument vectorHead() {
  HwArgument argument;
  argument.registerType = REG_IMMEDIATE_VECTOR;
  argument.registerNumber = 0;
  return argument;
}

}  // namespace

std::uint32_t IrToUsseTranslator::formatOf(NodeValueType type) const {
  return getDataFormatForNodeType(static_cast<std::uint32_t>(type), false);
}

HwInstruction* IrToUsseTranslator::startInstruction(std::uint32_t opcode,
                                                    std::uint32_t destinations) {
  HwInstruction* instruction = createInstruction(state_);
  setOpcodeWithDestinations(state_, instruction, opcode, destinations);
  return instruction;
}

void IrToUsseTranslator::setNodeDestination(HwBlock* block, HwInstruction* instruction,
                                            std::uint32_t index, NodeRef ref,
                                            std::uint32_t format, std::uint32_t writeMask) {
  HwArgument destination = getOperand(block, ref, format, false);
  setDestination(state_, instruction, index, &destination);
  instruction->writeMasks[index] = writeMask;
}

void IrToUsseTranslator::translateVectorAlu(HwBlock*& block, Node* node, bool) {
  auto* alu = cast<VectorAluNode>(node);
  const VectorAluRow* row = nullptr;
  for (const VectorAluRow& candidate : VECTOR_ALU_ROWS)
    if (candidate.node == node->getOpcode()) row = &candidate;
  checkInternal(row != nullptr);
  const bool pack = node->getOpcode() == TargetOp::VPCK;
  const std::uint32_t opcode = pack ? getVectorAluConversionOpcode(alu) : row->opcode;

  HwInstruction* instruction = startInstruction(opcode, 1);
  for (std::uint32_t i = 0; i < alu->getOperandCount(); ++i)
    setSourceOperand(block, node, instruction, i, row->lanesLeftOut);
  std::uint32_t* params = paramWords(instruction);
  if (opcode == 193) {
    const std::uint32_t format =
        getDataFormatForScalarKind(static_cast<std::uint32_t>(IrScalarKind::FX10));
    HwArgument head = vectorHead();
    head.dataFormat = format;
    setSourceArgument(state_, instruction, 5, &head);
    params[1] = IDENTITY_SWIZZLE;
    params[13] = format;
  }

  std::uint32_t format = formatOf(node->getOutputType(0));
  if (pack && isFullPackFeedingRegAliases(alu)) format = 0;
  std::uint32_t mask = 0;
  switch (opcode) {
    case 203: case 204: case 207: case 211: case 214:
      checkInternal(!alu->isLaneWritten(0, 2) && !alu->isLaneWritten(0, 3));
      if (alu->isLaneWritten(0, 0)) mask |= 3;
      if (alu->isLaneWritten(0, 1)) mask |= 12;
      break;
    default: mask = laneWriteMask(alu); break;
  }
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), format, mask);
  params[19] = 0;
  params[24] = alu->getClipIndex();
  params[45] = alu->isNormalizing() ? 1 : 0;
  if (node->getOpcode() == TargetOp::VMOVC) params[23] = static_cast<std::uint32_t>(alu->getRel());
  appendInstruction(state_, block, instruction);
}

void IrToUsseTranslator::translateMov(HwBlock*& block, Node* node, bool) {
  HwInstruction* instruction = startInstruction(1, 1);
  const NodeRef input = node->getInputRef(0);
  HwArgument source = getOperand(block, input, formatOf(input.getType()), false);
  setSourceArgument(state_, instruction, 0, &source);
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

void IrToUsseTranslator::translateReadReg(HwBlock*& block, Node* node, bool) {
  auto* read = dyn_cast<ReadRegNode>(node);
  checkInternal(read != nullptr);
  if (!node->hasChainOutput() || node->getUseCountOfOutput(node->getChainOutputIndex()) == 0)
    return;
  const NodeValueType type = node->getOutputType(0);
  checkInternal(type != NodeValueType::PRED);
  const std::uint32_t format = formatOf(type);
  const bool vector = isFullFloatVector(type);
  HwInstruction* instruction = startInstruction(vector ? 171 : 1, 1);
  HwArgument source;
  source.registerType = REG_TEMPORARY;
  source.registerNumber = getRegisterTemporary(read->getRegister());
  source.dataFormat = format;
  setSourceArgument(state_, instruction, 0, &source);
  if (vector) {
    std::uint32_t* params = paramWords(instruction);
    params[0] = IDENTITY_SWIZZLE;
    params[12] = format;
    params[4] = params[5] = 0;
    for (std::uint32_t r = 1; r <= 4; ++r) {
      HwArgument channel = vectorHead();
      setSourceArgument(state_, instruction, r, &channel);
    }
  }
  setDestinationRegister(state_, instruction, 0, REG_TEMPORARY,
                         getNodeTemporary(NodeRef(node, 0)), format);
  instruction->writeMasks[0] = 15;
  appendInstruction(state_, block, instruction);
}

void IrToUsseTranslator::translateWrite(HwBlock*& block, Node* node, bool) {
  NodeRef value = node->getInputRef(0);
  const NodeValueType type = value.getType();
  if (type == NodeValueType::PRED) {
    checkInternal(isa<WriteRegNode>(node));
    HwInstruction* instruction = startInstruction(2, 1);
    paramWords(instruction)[0] = 0;
    NodeRef self(node, 0);
    setDestinationRegister(state_, instruction, 0, REG_PREDICATE, getPredicateRegister(self), 0);
    HwArgument source;
    source.registerType = REG_PREDICATE;
    source.registerNumber = getPredicateRegister(value);
    source.dataFormat = 0;
    setSourceArgument(state_, instruction, 0, &source);
    instruction->writeMasks[0] = 15;
    appendInstruction(state_, block, instruction);
    return;
  }
  const std::uint32_t format = formatOf(type);
  HwInstruction* instruction;
  std::uint32_t mask = 15;
  if (isFullFloatVector(type)) {
    instruction = startInstruction(171, 1);
    setSourceOperand(block, node, instruction, 0, 0);
    if (const auto* write = dyn_cast<WriteVariableNode>(node)) mask = write->getLaneMask();
  } else {
    instruction = startInstruction(1, 1);
    HwArgument source = getOperand(block, value, format, false);
    setSourceArgument(state_, instruction, 0, &source);
  }
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), format, mask);
  appendInstruction(state_, block, instruction);
}

void IrToUsseTranslator::translateConditionalBranch(HwBlock*& block, Node* node, bool) {
  NodeRef condition = node->getInputRef(0);
  const std::uint32_t predicate = getPredicateRegister(condition);
  checkInternal(block->condition.registerNumber == PLACEHOLDER_BRANCH_PREDICATE);
  block->condition.registerType = REG_PREDICATE;
  block->condition.registerNumber = predicate;
}

void IrToUsseTranslator::translateKill(HwBlock*& block, Node*, bool) {
  HwInstruction* test = startInstruction(183, 4);
  setDestinationRegister(state_, test, 0, REG_PREDICATE, 0, 0);
  for (std::uint32_t d = 1; d < 4; ++d) clearDestination(state_, test, d);
  std::uint32_t* params = paramWords(test);
  params[19] = MACHINE_VADD_OPCODE;
  params[20] = 3;  // greater or equal
  params[21] = 0;
  params[22] = 1;
  setScalarPredicate(state_, test, 0, false);
  // -1.0 + -0 fails the test, so predicate 0 becomes false.
  for (std::uint32_t source = 0; source < 2; ++source) {
    HwArgument head = vectorHead();
    setSourceArgument(state_, test, 5 * source, &head);
    for (std::uint32_t c = 1; c <= 4; ++c) {
      HwArgument lane = immediate(source == 0 ? ONE_FLOAT_BITS : 0, 0);
      setSourceArgument(state_, test, 5 * source + c, &lane);
    }
    params[source] = IDENTITY_SWIZZLE;
    params[4 + 2 * source] = 1;
    params[5 + 2 * source] = 0;
    params[12 + source] = 0;
  }
  if ((state_->flags & STATE_PROGRAM_DISCARDS) == 0) {
    if (properties_->hasConditionalDiscard)
      state_->flags |= STATE_DISCARD_PREDICATE_INIT;
    else
      state_->flags &= ~STATE_DISCARD_PREDICATE_INIT;
  }
  state_->flags |= STATE_PROGRAM_DISCARDS;
  appendInstruction(state_, block, test);
}

void IrToUsseTranslator::translateConditionalKill(HwBlock*&, Node*, bool) {
  if ((state_->flags & STATE_PROGRAM_DISCARDS) == 0) state_->flags |= STATE_DISCARD_PREDICATE_INIT;
  state_->flags |= STATE_PROGRAM_DISCARDS;
}

void IrToUsseTranslator::translateLoadUniform(HwBlock*& block, Node* node, bool) {
  auto* load = cast<LoadUniform>(node);
  UniformBinding placement;
  const ConstantRangeRecord* range = getUniformPlacement(load->getVariable(), placement);
  checkInternal(placement.rangeKind != UniformBinding::UNSET_RANGE);

  HwInstruction* instruction = startInstruction(31, 1);
  HwArgument offset = immediate(load->getByteOffset() + placement.offset, 0);
  setSourceArgument(state_, instruction, 0, &offset);
  const NodeRef index = node->getInputRef(0);
  HwArgument indexArgument = getOperand(block, index, formatOf(index.getType()), true);
  setSourceArgument(state_, instruction, 1, &indexArgument);

  const NodeValueType type = node->getOutputType(0);
  const std::uint32_t format = formatOf(type);
  bool flag = false;
  const std::uint32_t loadFormat =
      getLoadFormatForNodeType(static_cast<std::uint32_t>(type), flag);
  std::uint32_t mask = 15;
  if (flag) {
    const std::uint32_t size = load->getSize();
    if (format == 0)
      mask = (1u << (size / 4)) - 1;
    else if (format == 1)
      mask = (1u << (size / 2)) - 1;
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), format, mask);
  enterConstantLoad(instruction, indexArgument.registerType == REG_IMMEDIATE ? 0 : 1, loadFormat,
                    range != nullptr ? range->id : 0, placement.layout, placement.rangeKind,
                    flag);
  appendInstruction(state_, block, instruction);
}

void IrToUsseTranslator::translateRegAlias(HwBlock*& block, Node* node, bool) {
  HwInstruction* instruction = startInstruction(1, 1);
  const NodeRef input = node->getInputRef(0);
  std::uint32_t format = formatOf(input.getType());
  if (input.node->getOpcode() == TargetOp::VPCK &&
      isFullPackFeedingRegAliases(cast<VectorAluNode>(input.node)))
    format = 0;
  HwArgument source = getOperand(block, input, format, false);
  setSourceArgument(state_, instruction, 0, &source);
  const std::uint32_t outputFormat = formatOf(node->getOutputType(0));
  setNodeDestination(block, instruction, 0, NodeRef(node, 0),
                     format == outputFormat ? format : 9, 15);
  appendInstruction(state_, block, instruction);
}

}  // namespace vorna
