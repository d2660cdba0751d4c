// The node handlers: each turns one node of a block's graph into the machine instructions
// that stand for it, appended to the current block.
#include "codegen/CodeGenerator.h"
#include "codegen/NodeQueries.h"
#include "ir/IrVocabulary.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "ir/IrModule.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/ValueNodes.h"
#include "nodes/NodeTypes.h"
#include "nodes/VariableNodes.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "target/BlendNodes.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetNodeVocabulary.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {

namespace {

// Three bits per lane, lane 0 lowest: selectors 0, 1, 2 and 3 give 0 + (1 << 3) + (2 << 6) + (3 <<
// 9) = 0x688, so each lane reads the lane of the same number. The other swizzle words in these
// handlers use the same packing.
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
// The register number a block's condition must still hold when translateConditionalBranch runs. It
// marks a branch whose predicate has not been filled in yet, and a call split carries it along
// with the branch.
constexpr std::uint32_t PLACEHOLDER_BRANCH_PREDICATE = 0x12345678;
constexpr std::uint32_t ONE_FLOAT_BITS = 0x3F800000;

// The target layer names the one machine opcode its vector tests carry; it must be this one.
static_assert(MACHINE_VADD_OPCODE == HwOpcode::VECTOR_ADD, "the vector tests' inner opcode");

// One row ties a node opcode to the machine opcode that stands for it and to the way its sources
// are read. translateVectorAlu searches the rows and stops with an internal error when a node has
// none.
struct VectorAluRow {
  NodeOpcode node;
  std::uint32_t opcode;  // 0: the pack's conversion opcode
  // Handed to setSourceOperand for every source of the node. It lets nodes of different widths
  // share one machine opcode: VDP2 uses the plain dot product with two lanes left out, while VDP3
  // has an opcode of its own and leaves out none.
  std::uint32_t lanesLeftOut;
};

// A vector node added to the target needs a row here before translateVectorAlu can take it. The
// clip dot products share one opcode and differ just in the lanes left out, 0, 1 and 2, so those
// numbers are all that tells the three widths apart.
constexpr VectorAluRow VECTOR_ALU_ROWS[] = {
    {TargetOp::VMOV, HwOpcode::VECTOR_MOVE, 0},
    {TargetOp::VRSQ, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, 0},
    {TargetOp::VRCP, HwOpcode::VECTOR_RECIPROCAL, 0},
    {TargetOp::VLOG2, HwOpcode::VECTOR_LOG2, 0},
    {TargetOp::VEXP2, HwOpcode::VECTOR_EXP2, 0},
    {TargetOp::VPCK, 0, 0},
    {TargetOp::VDSX, HwOpcode::VECTOR_GRADIENT_X, 0},
    {TargetOp::VDSY, HwOpcode::VECTOR_GRADIENT_Y, 0},
    {TargetOp::VADD, HwOpcode::VECTOR_ADD, 0},
    {TargetOp::VMUL, HwOpcode::VECTOR_MULTIPLY, 0},
    {TargetOp::VFRC, HwOpcode::VECTOR_FRACTION, 0},
    {TargetOp::VDP, HwOpcode::VECTOR_DOT_PRODUCT, 0},
    {TargetOp::VDP3, HwOpcode::VECTOR_DOT_PRODUCT_3, 0},
    {TargetOp::VDP2, HwOpcode::VECTOR_DOT_PRODUCT, 2},
    {TargetOp::VDP_CLIP, HwOpcode::VECTOR_CLIP_DOT_PRODUCT, 0},
    {TargetOp::VDP3_CLIP, HwOpcode::VECTOR_CLIP_DOT_PRODUCT, 1},
    {TargetOp::VDP2_CLIP, HwOpcode::VECTOR_CLIP_DOT_PRODUCT, 2},
    {TargetOp::VMIN, HwOpcode::VECTOR_MINIMUM, 0},
    {TargetOp::VMAX, HwOpcode::VECTOR_MAXIMUM, 0},
    {TargetOp::VMAD, HwOpcode::VECTOR_MULTIPLY_ADD, 0},
    {TargetOp::VMOVC, HwOpcode::VECTOR_SELECT, 0},
};

// Chooses between VECTOR_MOVE and MOVE for a copy. Narrower float vectors and integer vectors
// answer false and are moved with the scalar opcode.
bool isFullFloatVector(NodeValueType type) {
  return type == NodeValueType::V4F16 || type == NodeValueType::V4F32;
}

// Bit n stands for lane n of output 0, so a node that writes lanes 0 and 2 gives 1 | 4 = 5. A node
// that writes no lane gives 0.
std::uint32_t laneWriteMask(const WriteMaskNode* node) {
  std::uint32_t mask = 0;
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    if (node->isLaneWritten(0, lane)) mask |= 1u << lane;
  return mask;
}

// An immediate has no register, so its value travels in registerNumber. Code that reads the number
// must therefore look at registerType first, as translateLoadUniform does with its index.
HwArgument immediate(std::uint32_t value, std::uint32_t format) {
  HwArgument argument;
  argument.registerType = REG_IMMEDIATE;
  argument.registerNumber = value;
  argument.dataFormat = format;
  return argument;
}

// A vector source takes five arguments: a head and then four channels. This argument serves as the
// head when the channels name the registers, and as the filler of a channel when the head names
// the register or when nothing is connected.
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

// The instruction belongs to no block yet. The opcode goes in first because the handlers then
// reach the parameter words through it; they fill in sources, words and destinations, and
// appendInstruction puts the finished instruction at the end of the block.
HwInstruction* IrToUsseTranslator::startInstruction(std::uint32_t opcode,
                                                    std::uint32_t destinations) {
  HwInstruction* instruction = createInstruction(state_);
  setOpcodeWithDestinations(state_, instruction, opcode, destinations);
  return instruction;
}

// Uses the same getOperand lookup as the sources, with immediates ruled out, so that a value is
// written to the register its readers will ask for. The format comes from the caller and need not
// be that of the node's type: translateVectorAlu and translateRegAlias both pass another one in
// some cases.
void IrToUsseTranslator::setNodeDestination(HwBlock* block, HwInstruction* instruction,
                                            std::uint32_t index, NodeRef ref,
                                            std::uint32_t format, std::uint32_t writeMask) {
  HwArgument destination = getOperand(block, ref, format, false);
  setDestination(state_, instruction, index, &destination);
  instruction->writeMasks[index] = writeMask;
}

// Finds the node's row, picks the opcode, lets setSourceOperand fill each source, and then sets
// the destination and the remaining words. A pack may need an extra source and a different format
// or mask, depending on the conversion opcode chosen for it.
void IrToUsseTranslator::translateVectorAlu(HwBlock*& block, Node* node, bool) {
  auto* alu = cast<VectorAluNode>(node);
  const VectorAluRow* row = nullptr;
  for (const VectorAluRow& candidate : VECTOR_ALU_ROWS)
    if (candidate.node == node->getOpcode()) row = &candidate;
  checkInternal(row != nullptr);
  const bool pack = node->getOpcode() == TargetOp::VPCK;
  // The VPCK row holds 0 as its opcode, so the real one has to be worked out from the node. Later
  // steps must test this local value and not row->opcode.
  const std::uint32_t opcode = pack ? getVectorAluConversionOpcode(alu) : row->opcode;

  HwInstruction* instruction = startInstruction(opcode, 1);
  for (std::uint32_t i = 0; i < alu->getOperandCount(); ++i)
    setSourceOperand(block, node, instruction, i, row->lanesLeftOut);
  std::uint32_t* params = paramWords(instruction);
  // The selector move needs a source 1 that the node does not supply. It gets an empty head in the
  // FX10 format, and its swizzle and format words go to 1 and 13, because the swizzle of source s
  // is word s and its format is word 12 + s.
  if (opcode == HwOpcode::SELECTOR_MOVE) {
    const std::uint32_t format =
        getDataFormatForScalarKind(static_cast<std::uint32_t>(IrScalarKind::FX10));
    // In a vector opcode source s starts at argument 5 * s, the head and four channels of each
    // source lying together, so the head of source 1 is argument 5 there.
    HwArgument head = vectorHead();
    head.dataFormat = format;
    // Opcode 193 takes one argument per source, so source 1's head is argument 1.
    const std::uint32_t secondHead = isVectorOpcode(state_, opcode) ? 5 : 1;
    setSourceArgument(state_, instruction, secondHead, &head);
    params[1] = IDENTITY_SWIZZLE;
    params[13] = format;
  }

  std::uint32_t format = formatOf(node->getOutputType(0));
  // translateRegAlias makes the same test on its input and then reads the value in format 0. The
  // two places must agree, or the move would read the pack's result in another format than it was
  // written in.
  if (pack && isFullPackFeedingRegAliases(alu)) format = 0;
  std::uint32_t mask = 0;
  switch (opcode) {
    // With these opcodes one lane of the node covers two bits of the machine mask: lane 0 gives 3,
    // lane 1 gives 12, and both together give 15. Lanes 2 and 3 would have no bits left, hence the
    // check that they are unwritten.
    case HwOpcode::OPCODE_203_UNNAMED: case HwOpcode::OPCODE_204_UNNAMED: case HwOpcode::OPCODE_207_UNNAMED:
    case HwOpcode::OPCODE_211_UNNAMED: case HwOpcode::OPCODE_214_UNNAMED:
      checkInternal(!alu->isLaneWritten(0, 2) && !alu->isLaneWritten(0, 3));
      if (alu->isLaneWritten(0, 0)) mask |= 3;
      if (alu->isLaneWritten(0, 1)) mask |= 12;
      break;
    default: mask = laneWriteMask(alu); break;
  }
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), format, mask);
  // The vector tests keep their inner operation in word 19; a plain vector operation has none and
  // clears it.
  params[19] = 0;
  params[24] = alu->getClipIndex();
  params[45] = alu->isNormalizing() ? 1 : 0;
  // The relation of a select goes to word 23, not to word 20, where translateVectorTest puts the
  // relation of a test.
  if (node->getOpcode() == TargetOp::VMOVC) params[23] = static_cast<std::uint32_t>(alu->getRel());
  appendInstruction(state_, block, instruction);
}

// Copies one predicate register to another. Both numbers come from getPredicateRegister and not
// from getOperand, so this path has to be taken before any code that asks for a data format.
// translateMov and translateWrite use it for their predicate values.
void IrToUsseTranslator::emitPredicateMove(HwBlock* block, Node* node, NodeRef value) {
  HwInstruction* instruction = startInstruction(HwOpcode::PREDICATE_MOVE, 1);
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
}

void IrToUsseTranslator::translateMov(HwBlock*& block, Node* node, bool) {
  const NodeRef input = node->getInputRef(0);
  // The private copy of a test's incoming predicate: the test then updates the copy, and
  // the other readers of the predicate keep its value.
  if (input.getType() == NodeValueType::PRED) {
    emitPredicateMove(block, node, input);
    return;
  }
  HwInstruction* instruction = startInstruction(HwOpcode::MOVE, 1);
  HwArgument source = getOperand(block, input, formatOf(input.getType()), false);
  setSourceArgument(state_, instruction, 0, &source);
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

// Copies the temporary of a virtual register into the temporary of the node's own value. The copy
// is emitted just when something hangs on the node's chain output; otherwise the handler returns
// without an instruction.
void IrToUsseTranslator::translateReadReg(HwBlock*& block, Node* node, bool) {
  auto* read = dyn_cast<ReadRegNode>(node);
  checkInternal(read != nullptr);
  // This return comes before the predicate check below, so a predicate read whose chain output is
  // missing or unused passes, while one that would need a copy stops with an internal error.
  if (!node->hasChainOutput() || node->getUseCountOfOutput(node->getChainOutputIndex()) == 0)
    return;
  const NodeValueType type = node->getOutputType(0);
  checkInternal(type != NodeValueType::PRED);
  const std::uint32_t format = formatOf(type);
  const bool vector = isFullFloatVector(type);
  HwInstruction* instruction = startInstruction(vector ? HwOpcode::VECTOR_MOVE : HwOpcode::MOVE, 1);
  HwArgument source;
  source.registerType = REG_TEMPORARY;
  source.registerNumber = getRegisterTemporary(read->getRegister());
  source.dataFormat = format;
  setSourceArgument(state_, instruction, 0, &source);
  // The source is a register and not a node input, so the words that describe a vector source are
  // written by hand here: identity swizzle in word 0, format in word 12, and both modifier words,
  // 4 and 5, cleared.
  if (vector) {
    std::uint32_t* params = paramWords(instruction);
    params[0] = IDENTITY_SWIZZLE;
    params[12] = format;
    params[4] = params[5] = 0;
    // Argument 0 names the whole register, so the four channel arguments get fillers. PACK_VEC in
    // translateVectorPack does the opposite, with an empty head and a register in each channel.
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

// Serves register writes and variable writes alike. A predicate takes the predicate move, a
// four-lane float vector a vector move, and everything else a scalar move with the full mask.
void IrToUsseTranslator::translateWrite(HwBlock*& block, Node* node, bool) {
  NodeRef value = node->getInputRef(0);
  const NodeValueType type = value.getType();
  if (type == NodeValueType::PRED) {
    // A variable has no predicate form here, so a predicate may only reach this point through a
    // register write.
    checkInternal(isa<WriteRegNode>(node));
    emitPredicateMove(block, node, value);
    return;
  }
  const std::uint32_t format = formatOf(type);
  HwInstruction* instruction;
  std::uint32_t mask = 15;
  if (isFullFloatVector(type)) {
    instruction = startInstruction(HwOpcode::VECTOR_MOVE, 1);
    setSourceOperand(block, node, instruction, 0, 0);
    // A variable write may touch some of the lanes; the node's own mask keeps the others as they
    // were. It is looked at for four-lane float vectors alone, so other types are written with
    // mask 15.
    if (const auto* write = dyn_cast<WriteVariableNode>(node)) mask = write->getLaneMask();
  } else {
    instruction = startInstruction(HwOpcode::MOVE, 1);
    HwArgument source = getOperand(block, value, format, false);
    setSourceArgument(state_, instruction, 0, &source);
  }
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), format, mask);
  appendInstruction(state_, block, instruction);
}

// Adds no instruction. The branch is already the block's terminator, and this fills in the
// predicate it tests. Type and number are replaced and the other settings of the branch stay as
// they are.
void IrToUsseTranslator::translateConditionalBranch(HwBlock*& block, Node* node, bool) {
  NodeRef condition = node->getInputRef(0);
  const std::uint32_t predicate = getPredicateRegister(condition);
  // The block must still carry the placeholder, so a second translation of the same branch, or a
  // block whose condition was set elsewhere, stops here instead of overwriting a real predicate.
  checkInternal(block->condition.registerNumber == PLACEHOLDER_BRANCH_PREDICATE);
  block->condition.registerType = REG_PREDICATE;
  block->condition.registerNumber = predicate;
}

// Discards without a condition: it emits a test that cannot pass and writes the result to
// predicate 0. The sum -1.0 is compared with zero as greater or equal, which is false for every
// fragment. It then records in the state flags that the program discards.
void IrToUsseTranslator::translateKill(HwBlock*& block, Node*, bool) {
  HwInstruction* test = startInstruction(HwOpcode::VECTOR_TEST, 4);
  setDestinationRegister(state_, test, 0, REG_PREDICATE, 0, 0);
  for (std::uint32_t d = 1; d < 4; ++d) clearDestination(state_, test, d);
  std::uint32_t* params = paramWords(test);
  // The same words as translateVectorTest fills for VTEST: inner operation, relation, and the pair
  // 0 and 1 in words 21 and 22. A change to that layout has to be made in both places.
  params[19] = MACHINE_VADD_OPCODE;
  params[20] = 3;  // greater or equal
  params[21] = 0;
  params[22] = 1;
  // The test is guarded by the predicate it writes. Where predicate 0 is already false the test
  // does not run and the predicate stays false.
  setScalarPredicate(state_, test, 0, false);
  // -1.0 + -0 fails the test, so predicate 0 becomes false.
  for (std::uint32_t source = 0; source < 2; ++source) {
    // Source 0 takes arguments 0 to 4 and source 1 arguments 5 to 9: the head first, then the same
    // immediate in all four channels.
    HwArgument head = vectorHead();
    setSourceArgument(state_, test, 5 * source, &head);
    for (std::uint32_t c = 1; c <= 4; ++c) {
      HwArgument lane = immediate(source == 0 ? ONE_FLOAT_BITS : 0, 0);
      setSourceArgument(state_, test, 5 * source + c, &lane);
    }
    params[source] = IDENTITY_SWIZZLE;
    // The immediates are 1.0 and 0 without a sign. The 1 stored in word 4 for source 0 and in word
    // 6 for source 1 is what turns them into the -1.0 and -0 of the sum.
    params[4 + 2 * source] = 1;
    params[5 + 2 * source] = 0;
    params[12 + source] = 0;
  }
  // The first discard met in the program decides about the initial value flag; later ones find
  // STATE_PROGRAM_DISCARDS raised and leave the decision alone. That flag must therefore be raised
  // after this test, not before it.
  if ((state_->flags & STATE_PROGRAM_DISCARDS) == 0) {
    if (properties_->hasConditionalDiscard)
      state_->flags |= STATE_DISCARD_PREDICATE_INIT;
    else
      state_->flags &= ~STATE_DISCARD_PREDICATE_INIT;
  }
  state_->flags |= STATE_PROGRAM_DISCARDS;
  appendInstruction(state_, block, test);
}

// Emits no instruction and just records the discard. If it is the first one translated, it asks
// for the discard predicate to be initialized without consulting the program properties, unlike
// translateKill.
void IrToUsseTranslator::translateConditionalKill(HwBlock*&, Node*, bool) {
  if ((state_->flags & STATE_PROGRAM_DISCARDS) == 0) state_->flags |= STATE_DISCARD_PREDICATE_INIT;
  state_->flags |= STATE_PROGRAM_DISCARDS;
}

// Loads a uniform from a constant buffer. The constant part of the address is argument 0 and the
// index is argument 1; getUniformPlacement says which range the variable lies in and where it
// starts there.
void IrToUsseTranslator::translateLoadUniform(HwBlock*& block, Node* node, bool) {
  auto* load = cast<LoadUniform>(node);
  UniformBinding placement;
  const RangeCandidate* range = getUniformPlacement(load->getVariable(), placement);
  // A variable that was given no place has no range to load from, so the check must come before
  // the offset and layout are used.
  checkInternal(placement.rangeKind != UniformBinding::UNSET_RANGE);

  HwInstruction* instruction = startInstruction(HwOpcode::CONSTANT_BUFFER_LOAD, 1);
  // Both parts are known now and are added here: byte 16 of a variable placed at 32 gives the
  // immediate 48.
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
  // When the load format raises this flag, the mask covers just the lanes the load's size reaches.
  // With format 0 a lane takes four bytes, so 12 bytes give (1 << 3) - 1 = 7; with format 1 it
  // takes two, so 6 bytes also give 7. Another format has no lane size here and is an internal
  // error.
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
  // The second argument tells whether the index is in a register. getOperand was allowed to return
  // an immediate above, so the register type of its answer decides, not the kind of the node.
  enterConstantLoad(instruction, indexArgument.registerType == REG_IMMEDIATE ? 0 : 1, loadFormat,
                    getRangeCandidateWord(range), placement.layout, placement.rangeKind,
                    flag);
  appendInstruction(state_, block, instruction);
}

// A scalar move that may change the format under which a value is known. The source format is
// settled first, since the destination format depends on it.
void IrToUsseTranslator::translateRegAlias(HwBlock*& block, Node* node, bool) {
  HwInstruction* instruction = startInstruction(HwOpcode::MOVE, 1);
  const NodeRef input = node->getInputRef(0);
  std::uint32_t format = formatOf(input.getType());
  // Matches translateVectorAlu, which writes such a pack in format 0 whatever its node type says.
  if (input.node->getOpcode() == TargetOp::VPCK &&
      isFullPackFeedingRegAliases(cast<VectorAluNode>(input.node)))
    format = 0;
  HwArgument source = getOperand(block, input, format, false);
  setSourceArgument(state_, instruction, 0, &source);
  const std::uint32_t outputFormat = formatOf(node->getOutputType(0));
  // If both sides agree the common format is kept, otherwise the destination gets format 9. The
  // comparison uses the corrected source format, so a pack read as 0 with an output of another
  // format also ends up with 9.
  setNodeDestination(block, instruction, 0, NodeRef(node, 0),
                     format == outputFormat ? format : 9, 15);
  appendInstruction(state_, block, instruction);
}

}  // namespace vorna

namespace vorna {

namespace {

// The predicate that guards an instruction: the incoming predicate of a test, or predicate
// 0 for a test that writes predicate 0 itself, so that a discarded fragment stays discarded.
void predicateOnIncoming(BackendState* state, HwInstruction* instruction,
                         std::uint32_t incoming, bool hasIncoming, bool negate,
                         std::uint32_t destination) {
  // An incoming predicate takes precedence, even for a test that writes predicate 0. With neither
  // an incoming predicate nor destination 0 the instruction stays unguarded.
  if (hasIncoming)
    setScalarPredicate(state, instruction, incoming, negate);
  else if (destination == 0)
    setScalarPredicate(state, instruction, 0, false);
}

// The inner operations of the subtract tests: Sub32, Subu32, Sub16, Subu16, FpSub.
constexpr std::uint32_t SUBTRACT_OPCODES[] = {HwOpcode::INTEGER_SUBTRACT_32, HwOpcode::UNSIGNED_SUBTRACT_32,
                                              HwOpcode::INTEGER_SUBTRACT_16, HwOpcode::UNSIGNED_SUBTRACT_16,
                                              HwOpcode::FLOAT_SUBTRACT};

// How one bitwise node is translated: its machine opcode, the number of sources, and whether
// getOperand may return an immediate for the second source. The last field means nothing for a row
// with one source.
struct BitwiseRow {
  NodeOpcode node;
  std::uint32_t opcode;
  std::uint32_t sources;
  bool immediateAllowed;
};
constexpr BitwiseRow BITWISE_ROWS[] = {
    {TargetOp::AND, HwOpcode::AND, 2, true},
    {TargetOp::OR, HwOpcode::OR, 2, true},
    {TargetOp::XOR, HwOpcode::XOR, 2, true},
    {TargetOp::SHL, HwOpcode::SHIFT_LEFT, 2, true},
    {TargetOp::ASR, HwOpcode::ARITHMETIC_SHIFT_RIGHT, 2, true},
    {TargetOp::SHR, HwOpcode::SHIFT_RIGHT, 2, true},
    {TargetOp::RLP, HwOpcode::RLP, 2, false},
    {TargetOp::NOT, HwOpcode::NOT, 1, false},
};

}  // namespace

// Turns one block into three, current, call block and rest, joined by jumps. What was appended so
// far stays in current, the call stands alone in the middle, and the original terminator moves to
// rest, which is returned as the place for the nodes that follow.
HwBlock* IrToUsseTranslator::splitBlockForCall(HwBlock* current, HwFunction* callee) {
  HwBlockGraph* owner = current->function;
  HwBlock* callBlock = createBlock(state_, owner);
  HwBlock* rest = createBlock(state_, owner);
  switch (current->terminatorKind) {
    case TERMINATOR_JUMP: {
      // The target is read before the successors are cleared, because afterwards the block no
      // longer leads to it.
      HwBlock* target = current->successors[0].block;
      clearBlockSuccessors(state_, current);
      setBlockJump(state_, rest, target);
      break;
    }
    case TERMINATOR_BRANCH: {
      HwBlock* first = current->successors[0].block;
      HwBlock* second = current->successors[1].block;
      // Everything that describes the branch is saved before the block is changed. The predicate
      // may still be the placeholder, since the branch node may not have been translated yet; it
      // then moves to rest, where translateConditionalBranch will find it.
      const std::uint32_t predicate = current->condition.registerNumber;
      const std::uint32_t sense = current->isUniform;
      const std::uint32_t flatten = current->flattenMode;
      // The jump set on `current` below takes back its branch, and its count of divergent
      // branches with it, once.
      clearBlockSuccessors(state_, current);
      setBlockPredicatedBranch(state_, rest, predicate, first, second, sense);
      // The flatten mode is no argument of setBlockPredicatedBranch, so it has to be carried over
      // by hand or the moved branch would lose it.
      rest->flattenMode = flatten;
      break;
    }
    // Just jumps and two-way branches can be moved. A call in a block that ends in another way is
    // an internal error, so such a block needs its jump before its nodes are translated.
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // Links the three blocks after the old terminator has been moved. Doing this earlier would
  // overwrite the successors that the switch above still has to read.
  setBlockJump(state_, current, callBlock);
  setBlockJump(state_, callBlock, rest);
  HwInstruction* call = startInstruction(HwOpcode::CALL, 0);
  setCallee(state_, call, callee);
  appendInstruction(state_, callBlock, call);
  return rest;
}

void IrToUsseTranslator::translateCall(HwBlock*& block, Node* node, bool) {
  auto* call = cast<CallNode>(node);
  // The block is a reference to the caller's current block. Assigning the returned block makes the
  // following nodes go after the call; without it they would be appended before the call.
  block = splitBlockForCall(block, getFunction(call->getCallee()));
}

// Translates a subtraction whose result is wanted only as a condition: a TEST with the subtraction
// as inner operation, one predicate as destination and the comparison in word 3.
void IrToUsseTranslator::translateTargetSubtract(HwBlock*& block, Node* node, bool) {
  auto* subtract = cast<TargetSubtractNode>(node);
  const NodeOpcode opcode = node->getOpcode();
  // Keeps the index into SUBTRACT_OPCODES within its five entries. The node opcodes from SUB32 to
  // FP_SUB must stay consecutive and in the order of that array: FP_SUB lies four after SUB32 and
  // picks the last entry.
  checkInternal(opcode >= TargetOp::SUB32 && opcode <= TargetOp::FP_SUB);
  HwInstruction* test = startInstruction(HwOpcode::TEST, 1);
  std::uint32_t* params = paramWords(test);
  params[0] = SUBTRACT_OPCODES[opcode - TargetOp::SUB32];
  params[3] = static_cast<std::uint32_t>(subtract->getCondition());
  params[4] = params[5] = 0;
  NodeRef self(node, 0);
  const std::uint32_t predicate = getPredicateRegister(self);
  setDestinationRegister(state_, test, 0, REG_PREDICATE, predicate, 0);
  // Both sources use the operand type recorded in the node, not the type of each input, so the two
  // are read in one format.
  const std::uint32_t format = formatOf(subtract->getOperandType());
  for (std::uint32_t i = 0; i < 2; ++i) {
    HwArgument source = getOperand(block, node->getInputRef(i), format, false);
    setSourceArgument(state_, test, i, &source);
  }
  const bool hasIncoming = node->getInputCount() > 2 && node->isInputConnected(2);
  std::uint32_t incoming = 0;
  if (hasIncoming) {
    NodeRef ref = node->getInputRef(2);
    incoming = getPredicateRegister(ref);
  }
  // A test that combines with "or" runs where the incoming predicate is false, since a true one
  // already settles the result; one that combines with "and" runs where it is true. Where the test
  // does not run, the predicate keeps its value.
  predicateOnIncoming(state_, test, incoming, hasIncoming, subtract->combinesWithOr(), predicate);
  appendInstruction(state_, block, test);
}

// Handles the three forms of a vector test. VTEST writes a predicate and the two mask forms write
// an ordinary register, so the form decides the number of destinations, words 21 and 22, and the
// way the result is guarded.
void IrToUsseTranslator::translateVectorTest(HwBlock*& block, Node* node, bool) {
  auto* test = cast<VectorTestNode>(node);
  std::uint32_t opcode, destinations, word21, word22;
  switch (node->getOpcode()) {
    case TargetOp::VTEST:
      opcode = HwOpcode::VECTOR_TEST; destinations = 4; word21 = 0; word22 = 1; break;
    case TargetOp::VTEST_MASK:
      opcode = HwOpcode::VECTOR_TEST_MASK; destinations = 1; word21 = 5; word22 = 0; break;
    case TargetOp::VTEST_BYTE_MASK:
      opcode = HwOpcode::VECTOR_TEST_BYTE_MASK; destinations = 2; word21 = 5; word22 = 0; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  HwInstruction* instruction = startInstruction(opcode, destinations);
  for (std::uint32_t i = 0; i < test->getOperandCount(); ++i)
    setSourceOperand(block, node, instruction, i, 0);
  std::uint32_t* params = paramWords(instruction);
  params[19] = test->getOp();
  params[20] = static_cast<std::uint32_t>(test->getRel());
  params[21] = word21;
  params[22] = word22;
  // Index of the last input that is not the chain. Take two operands of one input each plus a
  // chain: with no incoming predicate there are 3 inputs and last is 1, below the operand count,
  // so none is found; with one there are 4 inputs and last is 2.
  const std::uint32_t last = node->getInputCount() - (node->hasChainInput() ? 2 : 1);
  const bool hasIncoming = last >= test->getOperandCount() && node->isInputConnected(last);
  std::uint32_t incoming = 0;
  if (hasIncoming) {
    NodeRef ref = node->getInputRef(last);
    incoming = getPredicateRegister(ref);
  }
  if (opcode == HwOpcode::VECTOR_TEST) {
    NodeRef self(node, 0);
    const std::uint32_t predicate = getPredicateRegister(self);
    setDestinationRegister(state_, instruction, 0, REG_PREDICATE, predicate, 0);
    // A VTEST has four destinations, but one predicate is all the node yields, so the other three
    // are explicitly emptied.
    for (std::uint32_t d = 1; d < 4; ++d) clearDestination(state_, instruction, d);
    predicateOnIncoming(state_, instruction, incoming, hasIncoming, test->combinesWithOr(),
                        predicate);
  } else {
    setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)),
                       laneWriteMask(test));
    // A mask form writes no predicate, so the rule about predicate 0 does not concern it: without
    // an incoming predicate it runs unguarded.
    if (hasIncoming) setScalarPredicate(state_, instruction, incoming, test->combinesWithOr());
  }
  appendInstruction(state_, block, instruction);
}

// Translates logic and shift nodes through BITWISE_ROWS. The main work is the second source: a
// constant is put into the instruction where it fits, and otherwise getOperand decides where the
// value comes from.
void IrToUsseTranslator::translateTargetBitwise(HwBlock*& block, Node* node, bool) {
  auto* bitwise = cast<TargetBitwiseNode>(node);
  const BitwiseRow* row = nullptr;
  for (const BitwiseRow& candidate : BITWISE_ROWS)
    if (candidate.node == node->getOpcode()) row = &candidate;
  checkInternal(row != nullptr);
  HwInstruction* instruction = startInstruction(row->opcode, 1);
  const NodeRef first = node->getInputRef(0);
  HwArgument source = getOperand(block, first, formatOf(first.getType()), false);
  setSourceArgument(state_, instruction, 0, &source);
  std::uint32_t partial = bitwise->isPartial() ? 1 : 0;
  if (row->sources == 2) {
    const NodeRef second = node->getInputRef(1);
    bool folded = false;
    const bool foldable = node->getOpcode() == TargetOp::AND || node->getOpcode() == TargetOp::OR ||
                          node->getOpcode() == TargetOp::XOR;
    // An inverted or already partial operand is left to getOperand. The folding below may set the
    // partial word itself, so it must start from a node that does not use it.
    if (foldable && !bitwise->invertsSecondInput() && !bitwise->isPartial()) {
      if (const auto* constant = dyn_cast<IntImmediateNode>(second.node)) {
        std::uint32_t value = 0;
        bool known = true;
        switch (constant->getOutputType(0)) {
          case NodeValueType::I8:
          case NodeValueType::I16:
          case NodeValueType::I32: value = constant->getLane(0).value; break;
          case NodeValueType::V4I8:
          // A small integer vector is folded as the 32-bit word its lanes pack into, so the tests
          // below see the same bit pattern as for a scalar.
          case NodeValueType::V2I16: {
            std::uint32_t words[4], count = 0;
            packIntImmediate(constant, count, words);
            value = words[0];
            break;
          }
          default: known = false; break;
        }
        // Values up to 16382 go in as they are. This is tested before the equal halves so that 0,
        // whose halves are also equal, stays an ordinary immediate and does not set the partial
        // word.
        if (known && value < 16383) {
          HwArgument folding = immediate(value, formatOf(second.getType()));
          setSourceArgument(state_, instruction, 1, &folding);
          folded = true;
        } else if (known && (value >> 16) == (value & 0xFFFF)) {
          // A larger constant with two equal halves is stored as one half with the partial word
          // set: 0x00FF00FF becomes 0x00FF. A value such as 0x12345678 passes neither test and
          // takes the general path.
          HwArgument folding = immediate(value & 0xFFFF, formatOf(second.getType()));
          setSourceArgument(state_, instruction, 1, &folding);
          partial = 1;
          folded = true;
        }
      }
    }
    // Reached by shifts, RLP, non-constant inputs and constants that did not fit. RLP is the one
    // two-source row for which an immediate is not allowed.
    if (!folded) {
      HwArgument operand =
          getOperand(block, second, formatOf(second.getType()), row->immediateAllowed);
      setSourceArgument(state_, instruction, 1, &operand);
    }
  }
  // "Rlp" carries no parameter words.
  if (std::uint32_t* params = paramWords(instruction)) {
    params[0] = bitwise->invertsSecondInput() ? 1 : 0;
    params[1] = partial;
  }
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

// A vector move in which single lanes may take a special selector in place of a source lane. It
// starts from the swizzle setSourceOperand has stored and replaces the three bits of each such
// lane.
void IrToUsseTranslator::translateMovSpecial(HwBlock*& block, Node* node, bool) {
  auto* move = cast<MovSpecialNode>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::VECTOR_MOVE, 1);
  for (std::uint32_t i = 0; i < move->getOperandCount(); ++i)
    setSourceOperand(block, node, instruction, i, 0);
  // Must be read after the sources are set, because setting them fills in this word.
  std::uint32_t swizzle = paramWords(instruction)[0];
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    std::uint32_t selector;
    switch (static_cast<std::uint32_t>(move->getLaneSource(lane))) {
      // The lane keeps the selector it has from the source; the values that follow replace it.
      case 0: continue;
      case 1: selector = 5; break;
      case 2: selector = 4; break;
      case 3: selector = 6; break;
      case 4: selector = 7; break;
      default: selector = 0; break;
    }
    // Clears the lane's three bits before putting in the new ones. For lane 1 with selector 5 the
    // identity 0x688 becomes 0x680 and then 0x6A8. Without the clearing, old and new bits would
    // mix.
    swizzle = (swizzle & ~(7u << (3 * lane))) | selector << (3 * lane);
  }
  paramWords(instruction)[0] = swizzle;
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)),
                     laneWriteMask(move));
  appendInstruction(state_, block, instruction);
}

// Covers both directions between vectors and their parts. UNPACK_VEC picks a part of one vector by
// swizzle; PACK_VEC builds a vector from up to four separate inputs, one per channel.
void IrToUsseTranslator::translateVectorPack(HwBlock*& block, Node* node, bool) {
  auto* pack = cast<VectorPackNode>(node);
  HwInstruction* instruction;
  if (node->getOpcode() == TargetOp::UNPACK_VEC) {
    instruction = startInstruction(HwOpcode::VECTOR_PICK, 1);
    setSourceOperand(block, node, instruction, 0, 0);
    // One lane repeated in all four selectors: 1 + 8 + 64 + 512 = 0x249 for lane 1, and two or
    // three times that for lanes 2 and 3.
    static constexpr std::uint32_t F32_LANES[4] = {0, 0x249, 0x492, 0x6DB};
    // Two neighbouring lanes, repeated: 0x208 selects lanes 0, 1, 0, 1 and 0x69A selects 2, 3, 2,
    // 3. The index therefore counts pairs for F16, which is why it must be below 2, while for F32
    // it counts lanes.
    static constexpr std::uint32_t F16_PAIRS[2] = {0x208, 0x69A};
    const std::uint32_t index = pack->getLaneIndex();
    switch (getScalarNodeType(node->getInputRef(0).getType())) {
      case NodeValueType::F32:
        checkInternal(index < 4);
        paramWords(instruction)[0] = F32_LANES[index];
        break;
      case NodeValueType::F16:
        checkInternal(index < 2);
        paramWords(instruction)[0] = F16_PAIRS[index];
        break;
      default: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  } else if (node->getOpcode() == TargetOp::PACK_VEC) {
    instruction = startInstruction(HwOpcode::VECTOR_MOVE, 1);
    HwArgument head = vectorHead();
    setSourceArgument(state_, instruction, 0, &head);
    std::uint32_t firstFormat = 0;
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      // An input that is absent or not connected leaves the filler in its channel, so all four
      // channel arguments are set in any case.
      HwArgument channel = vectorHead();
      if (lane < node->getInputCount() && node->isInputConnected(lane)) {
        const NodeRef input = node->getInputRef(lane);
        channel = getOperand(block, input, formatOf(input.getType()), false);
      }
      // The source has one format word, and channel 0 provides it. The formats of the other
      // channels are not compared with it, so the inputs are expected to share one.
      if (lane == 0) firstFormat = channel.dataFormat;
      setSourceArgument(state_, instruction, 1 + lane, &channel);
    }
    std::uint32_t* params = paramWords(instruction);
    params[0] = IDENTITY_SWIZZLE;
    params[12] = firstFormat;
    params[4] = params[5] = 0;
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

void IrToUsseTranslator::translateFloatToInt(HwBlock*& block, Node* node, bool) {
  auto* convert = cast<FloatToInt>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::FLOAT_TO_INTEGER, 1);
  const NodeRef input = node->getInputRef(0);
  HwArgument source = getOperand(block, input, formatOf(input.getType()), false);
  setSourceArgument(state_, instruction, 0, &source);
  paramWords(instruction)[0] = convert->isSigned() ? 1 : 0;
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

}  // namespace vorna

namespace vorna {

namespace {

// Rows by memory space ("a", "l"), columns by access size 1, 2, 4 and 8; 0 where none.
constexpr std::uint32_t LOAD_OPCODES[2][4] = {
    {HwOpcode::ABSOLUTE_LOAD_1, HwOpcode::ABSOLUTE_LOAD_2, HwOpcode::ABSOLUTE_LOAD_4, HwOpcode::ABSOLUTE_LOAD_8},
    {HwOpcode::LOCAL_LOAD_1, HwOpcode::LOCAL_LOAD_2, HwOpcode::LOCAL_LOAD_4, 0}};
// There is no 8-byte store in either space, and no 8-byte local load above. memoryOpcode stops at
// an empty cell.
constexpr std::uint32_t STORE_OPCODES[2][4] = {
    {HwOpcode::ABSOLUTE_STORE_1, HwOpcode::ABSOLUTE_STORE_2, HwOpcode::ABSOLUTE_STORE_4, 0},
    {HwOpcode::LOCAL_STORE_1, HwOpcode::LOCAL_STORE_2, HwOpcode::LOCAL_STORE_4, 0}};

// Picks the opcode by memory space and element size. An unknown space, a size other than 1, 2, 4
// or 8, and a pair without an opcode are all internal errors, so callers need not check the
// result.
std::uint32_t memoryOpcode(const std::uint32_t (&table)[2][4], const TargetMemoryNode* node) {
  const auto space = static_cast<std::uint32_t>(node->getAccessKind());
  checkInternal(space < 2);
  std::uint32_t column;
  switch (node->getElementSize()) {
    case 1: column = 0; break;
    case 2: column = 1; break;
    case 4: column = 2; break;
    case 8: column = 3; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  const std::uint32_t opcode = table[space][column];
  checkInternal(opcode != HwOpcode::UNSET);
  return opcode;
}

// The result format for word 27 of a texture sample, by the scalar type of the result. It is a
// numbering apart from that of formatOf, and the two must not be exchanged.
std::uint32_t textureResultFormat(NodeValueType type) {
  switch (getScalarNodeType(type)) {
    case NodeValueType::I8: return 12;
    case NodeValueType::I16: return 13;
    case NodeValueType::I32: return 14;
    case NodeValueType::X10: return 11;
    case NodeValueType::F16: return 5;
    case NodeValueType::F32: return 6;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace

// Builds a texture sample from the node's inputs: 0 is the coordinates, 1 to 4 are optional, and 5
// to 8 are the four control words, which must be there. They go to fixed argument positions, and
// the parameter words then tell how many coordinates, gradients and outputs there are.
void IrToUsseTranslator::translateTextureSample(HwBlock*& block, Node* node, bool conditional) {
  auto* sample = cast<TargetTextureSampleNode>(node);
  const NodeOpcode opcode = node->getOpcode();
  checkInternal(opcode >= TargetOp::SMP && opcode <= TargetOp::SMP_GRAD);
  const auto variant = static_cast<std::uint32_t>(sample->getSampleMode());
  checkInternal(variant <= 3);
  const std::uint32_t outputs = node->getValueOutputCount();
  // Relies on the sample opcodes of the nodes and of the machine running in the same order, since
  // the distance from SMP is added to the first machine opcode.
  HwInstruction* instruction = startInstruction(HwOpcode::TEXTURE_SAMPLE + (opcode - TargetOp::SMP), outputs);

  const std::uint32_t format = formatOf(sample->getCoordinateType());
  auto connected = [node](std::uint32_t input) {
    return input < node->getInputCount() && node->isInputConnected(input);
  };
  // Arguments 0 to 3 are filled with zeros first; the coordinates then replace argument 0.
  // Reversing the two steps would wipe the coordinates.
  for (std::uint32_t s = 0; s < 4; ++s) {
    HwArgument zero = immediate(0, format);
    setSourceArgument(state_, instruction, s, &zero);
  }
  HwArgument coordinates = getOperand(block, node->getInputRef(0), format, false);
  setSourceArgument(state_, instruction, 0, &coordinates);
  // The argument position of each optional input: input 1 goes to 4, and inputs 2, 3 and 4 go to
  // 11, 12 and 13. The gap is taken by the control words at 6 to 9 and the argument at 10.
  static constexpr std::uint32_t OPTIONAL_SOURCES[4] = {4, 11, 12, 13};
  std::uint32_t gradients = 0;
  for (std::uint32_t input = 1; input <= 4; ++input) {
    if (!connected(input)) continue;
    HwArgument argument = getOperand(block, node->getInputRef(input), format, false);
    setSourceArgument(state_, instruction, OPTIONAL_SOURCES[input - 1], &argument);
    // Inputs 3 and 4 are the gradients, so the count runs from 0 to 2. It goes to word 2 and also
    // says how many of the words from 8 on are set.
    if (input >= 3) ++gradients;
  }
  const std::uint32_t wordFormat =
      getDataFormatForScalarKind(static_cast<std::uint32_t>(IrScalarKind::UINT32));
  bool direct = true;
  for (std::uint32_t input = 5; input <= 8; ++input) {
    checkInternal(connected(input));
    const NodeRef word = node->getInputRef(input);
    // One control word that comes from anything but a LoadTexCtrlWordComponent is enough to clear
    // this for the whole sample.
    if (!isa<LoadTexCtrlWordComponent>(word.node)) direct = false;
    HwArgument argument = getOperand(block, word, wordFormat, false);
    setSourceArgument(state_, instruction, 6 + (input - 5), &argument);
  }
  HwArgument fence;
  fence.registerType = 10;
  fence.registerNumber = 0;
  setSourceArgument(state_, instruction, 10, &fence);

  std::uint32_t mask, coordinateCount, gradientMask;
  // The dimension gives the coordinate count and the mask with as many low bits set, 1, 3 or 7.
  // The gradient mask does not follow that pattern: it is 3, 15 and 7, so it needs its own entry.
  switch (sample->getDimension()) {
    case TargetTextureSampleNode::DIM_1D: mask = 1; coordinateCount = 1; gradientMask = 3; break;
    case TargetTextureSampleNode::DIM_2D: mask = 3; coordinateCount = 2; gradientMask = 15; break;
    case TargetTextureSampleNode::DIM_CUBE: mask = 7; coordinateCount = 3; gradientMask = 7; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  std::uint32_t* params = paramWords(instruction);
  params[0] = 1;
  params[2] = gradients;
  params[3] = sample->getTextureReadIndex();
  params[4] = params[5] = 0;
  params[6] = coordinateCount;
  params[7] = mask;
  for (std::uint32_t g = 0; g < gradients; ++g)
    params[8 + g] = opcode == TargetOp::SMP_GRAD ? gradientMask : 0;
  params[15] = variant;
  params[16] = params[18] = sample->isProjected() ? 1 : 0;
  params[17] = sample->getProjectionLane();
  params[19] = params[23] = params[28] = params[41] = 0;
  params[24] = 1;
  params[25] = params[26] = outputs;
  params[27] = textureResultFormat(node->getOutputType(0));
  // Set when all four control words are loaded directly and the caller did not mark the sample as
  // conditional; either condition failing clears it.
  params[42] = direct && !conditional ? 1 : 0;
  for (std::uint32_t i = 0; i < outputs; ++i)
    setNodeDestination(block, instruction, i, NodeRef(node, i), formatOf(node->getOutputType(i)),
                       15);
  appendInstruction(state_, block, instruction);
}

// Loads one 32-bit control word of a sampler from a constant buffer. The offset is the sampler's
// slot plus four bytes per component: component 3 of a slot at 32 lies at 44.
void IrToUsseTranslator::translateLoadTexCtrlWord(HwBlock*& block, Node* node, bool) {
  auto* word = cast<LoadTexCtrlWordComponent>(node);
  constexpr std::uint32_t CONTROL_WORD_BINDING = 16;
  HwInstruction* load = startInstruction(HwOpcode::CONSTANT_BUFFER_LOAD, 1);
  const std::uint32_t offset =
      properties_->getOrAssignSamplerSlot(word->getBinding()) + 4 * word->getComponentIndex();
  HwArgument source = immediate(offset, 0);
  setSourceArgument(state_, load, 0, &source);
  // The offset is already complete, so the index is an immediate zero. The 0 passed as second
  // argument to enterConstantLoad below has to match this.
  source = immediate(0, 0);
  setSourceArgument(state_, load, 1, &source);
  setNodeDestination(block, load, 0, NodeRef(node, 0),
                     getDataFormatForScalarKind(static_cast<std::uint32_t>(IrScalarKind::UINT32)),
                     15);
  bool flag = false;
  const std::uint32_t loadFormat =
      getLoadFormatForNodeType(static_cast<std::uint32_t>(NodeValueType::I32), flag);
  // Takes the same call as translateLoadUniform with fixed values: no range candidate, hence 0 for
  // its word, and the control word binding where a uniform passes its range kind.
  enterConstantLoad(load, 0, loadFormat, 0, 4, CONTROL_WORD_BINDING, flag);
  appendInstruction(state_, block, load);
}

// Loads one or more elements, each into a destination of its own. Address, offset, a zero and a
// register of type 10 are the four arguments, and the offset alone may be an immediate.
void IrToUsseTranslator::translateTargetLoad(HwBlock*& block, Node* node, bool) {
  auto* load = cast<TargetLoadNode>(node);
  const std::uint32_t opcode = memoryOpcode(LOAD_OPCODES, load);
  const std::uint32_t fetches = load->getElementCount();
  // Several elements can be fetched at once only when each has four bytes; loads of 1, 2 or 8
  // bytes are limited to one element.
  if (load->getElementSize() != 4) checkInternal(fetches == 1);
  HwInstruction* instruction = startInstruction(opcode, fetches);
  const NodeRef address = node->getInputRef(0);
  const NodeRef offset = node->getInputRef(1);
  HwArgument argument = getOperand(block, address, formatOf(address.getType()), false);
  setSourceArgument(state_, instruction, 0, &argument);
  argument = getOperand(block, offset, formatOf(offset.getType()), true);
  setSourceArgument(state_, instruction, 1, &argument);
  argument = immediate(0, 0);
  setSourceArgument(state_, instruction, 2, &argument);
  argument = HwArgument();
  argument.registerType = 10;
  argument.registerNumber = 0;
  setSourceArgument(state_, instruction, 3, &argument);
  const std::uint32_t format = formatOf(node->getOutputType(0));
  for (std::uint32_t i = 0; i < fetches; ++i)
    setNodeDestination(block, instruction, i, NodeRef(node, i), format, 15);
  std::uint32_t* params = paramWords(instruction);
  params[1] = load->getLoadFlag();
  params[2] = 0;
  // Replaces the low byte with the attribute and keeps the upper bits that the new instruction
  // already had. translateTargetStore does the same.
  params[3] = (params[3] & ~0xFFu) | load->getAttribute();
  params[7] = 0;
  // A load of several elements must say how many registers it fills, besides having that many
  // destinations. A load of one leaves both fields as they were created.
  if (fetches > 1) {
    params[6] = 1;
    instruction->passWord0 = fetches;  // the registers the access moves
  }
  appendInstruction(state_, block, instruction);
}

// Stores one element. The value is input 0 of the node but argument 2 of the instruction, after
// address and offset. The opcode has one destination, which is set to no register because a store
// yields no value.
void IrToUsseTranslator::translateTargetStore(HwBlock*& block, Node* node, bool) {
  auto* store = cast<TargetStoreNode>(node);
  const std::uint32_t opcode = memoryOpcode(STORE_OPCODES, store);
  checkInternal(store->getElementCount() == 1);
  HwInstruction* instruction = startInstruction(opcode, 1);
  setDestinationRegister(state_, instruction, 0, REG_NONE, 0, 0);
  // The offset follows the address directly: with the address at input 1, last is 2, and the
  // address is found at last - 1.
  const std::uint32_t last = store->getAddressInput() + 1;
  const NodeRef address = node->getInputRef(last - 1);
  const NodeRef offset = node->getInputRef(last);
  const NodeRef value = node->getInputRef(0);
  HwArgument argument = getOperand(block, address, formatOf(address.getType()), false);
  setSourceArgument(state_, instruction, 0, &argument);
  argument = getOperand(block, offset, formatOf(offset.getType()), true);
  setSourceArgument(state_, instruction, 1, &argument);
  argument = getOperand(block, value, formatOf(value.getType()), false);
  setSourceArgument(state_, instruction, 2, &argument);
  std::uint32_t* params = paramWords(instruction);
  params[3] = (params[3] & ~0xFFu) | store->getAttribute();
  appendInstruction(state_, block, instruction);
}

}  // namespace vorna

namespace vorna {

namespace {

// One entry of a translation table from a code in a node to the code the machine instruction
// takes.
struct CodePair {
  std::uint32_t node;
  std::uint32_t machine;
};

// A code without an entry is a fatal error and not a silent zero, since 0 is itself a valid
// machine code in some tables. A new code in a node needs a row before it can be used.
template <std::size_t N>
std::uint32_t lookUp(const CodePair (&table)[N], std::uint32_t code) {
  for (const CodePair& pair : table)
    if (pair.node == code) return pair.machine;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Codes 1, 4 and 5 have no entry: the two-source blends cannot express them, and a node that
// carries one stops in lookUp. The three-source table below takes every code from 0 to 8.
constexpr CodePair SOP2_FACTORS[] = {{0, 0}, {2, 5}, {3, 8}, {6, 6}, {7, 9}};
constexpr CodePair SOP3_FACTORS[] = {{0, 0}, {1, 2}, {2, 3}, {3, 5}, {4, 8},
                                     {5, 6}, {6, 9}, {7, 4}, {8, 7}};
// Ima8's selectors: the three sources and their replicated alphas.
constexpr CodePair IMA8_SELECTORS[] = {{0, 4}, {1, 7}, {2, 5}, {3, 8}, {4, 6}, {5, 9}};
constexpr CodePair BLEND_OPERATIONS[] = {{0, 18}, {1, 19}, {2, 22}, {3, 23}};
// The three-source blend knows just the first two of the four blend operations.
constexpr CodePair SOP3_OPERATIONS[] = {{0, 18}, {1, 19}};
constexpr CodePair SOP3_MODES[] = {{0, 222}, {1, 223}, {2, 224}};
constexpr CodePair IMAE_MODES[] = {{1, 39}, {2, 40}, {0, 41}};
constexpr CodePair IMA16_FORMATS[] = {{0, 44}, {1, 30}, {2, 31}, {3, 32}};
constexpr CodePair IMA16_SELECTS[] = {{0, 0x1000}, {2, 0x2000}};

// Accepts tables of exactly four entries, which is why translateSop3 calls lookUp itself for its
// two-entry table.
std::uint32_t operationCode(const CodePair (&table)[4], BlendOperation operation) {
  return lookUp(table, static_cast<std::uint32_t>(operation));
}

}  // namespace

// The position in the list is the machine source and the number there is the node input, so {2, 0,
// 1} makes input 2 source 0. Each input is read in the format of its own type.
void IrToUsseTranslator::setSourcesFromInputs(HwBlock* block, Node* node,
                                              HwInstruction* instruction,
                                              std::initializer_list<std::uint32_t> inputs,
                                              bool allowImmediates) {
  std::uint32_t source = 0;
  for (std::uint32_t input : inputs) {
    const NodeRef ref = node->getInputRef(input);
    HwArgument argument = getOperand(block, ref, formatOf(ref.getType()), allowImmediates);
    setSourceArgument(state_, instruction, source++, &argument);
  }
}

// A multiply-add over selected halves of its sources: word 0 gives the mode, word 1 the sign, and
// words 2 to 4 the half taken from each of the three sources.
void IrToUsseTranslator::translateImae(HwBlock*& block, Node* node, bool) {
  auto* imae = cast<Imae>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED, 2);
  setSourcesFromInputs(block, node, instruction, {0, 1, 2}, true);
  std::uint32_t* params = paramWords(instruction);
  params[0] = lookUp(IMAE_MODES, imae->getFormat2());
  params[1] = imae->isSigned() ? 1 : 0;
  for (std::uint32_t i = 0; i < 3; ++i) params[2 + i] = imae->getHalfSelect(i);
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

// Word 1 holds the step as 1 or 2, not as a flag. Sources 1 and 2 have a negate word each, at 3
// and 4; source 0 has none.
void IrToUsseTranslator::translateIma32(HwBlock*& block, Node* node, bool) {
  auto* ima = cast<Ima32>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::INTEGER_MULTIPLY_ADD_32, 1);
  setSourcesFromInputs(block, node, instruction, {0, 1, 2}, true);
  std::uint32_t* params = paramWords(instruction);
  params[0] = ima->isSigned() ? 1 : 0;
  params[1] = ima->isStep2() ? 2 : 1;
  params[2] = 0;
  params[3] = ima->negatesSource(1) ? 1 : 0;
  params[4] = ima->negatesSource(2) ? 1 : 0;
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

// Sources 1 and 2 each have a format word and a select word, at 1 and 2 and at 3 and 4. Source 0
// has neither. A byte select of 1 is not in the table and stops in lookUp.
void IrToUsseTranslator::translateIma16(HwBlock*& block, Node* node, bool) {
  auto* ima = cast<Ima16>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::INTEGER_MULTIPLY_ADD_16, 1);
  setSourcesFromInputs(block, node, instruction, {0, 1, 2}, true);
  std::uint32_t* params = paramWords(instruction);
  params[0] = ima->negatesSource2() ? 1 : 0;
  params[1] = lookUp(IMA16_FORMATS, ima->getFormat(1));
  params[2] = lookUp(IMA16_SELECTS, ima->getByteSelect(1));
  params[3] = lookUp(IMA16_FORMATS, ima->getFormat(2));
  params[4] = lookUp(IMA16_SELECTS, ima->getByteSelect(2));
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

// Colour takes words 0 to 5 and alpha words 6 to 11, in both cases factors first and then
// complements. The last two differ in order: the operation is word 5 after the extra flag at 4 for
// colour, but word 10 before the extra flag at 11 for alpha.
void IrToUsseTranslator::translateSop2(HwBlock*& block, Node* node, bool) {
  auto* sop = cast<Sop2>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::TWO_SOURCE_BLEND, 1);
  setSourcesFromInputs(block, node, instruction, {0, 1}, false);
  std::uint32_t* params = paramWords(instruction);
  const BlendChannel& rgb = sop->rgb();
  const BlendChannel& alpha = sop->alpha();
  params[0] = lookUp(SOP2_FACTORS, rgb.factor1);
  params[1] = lookUp(SOP2_FACTORS, rgb.factor2);
  params[6] = lookUp(SOP2_FACTORS, alpha.factor1);
  params[7] = lookUp(SOP2_FACTORS, alpha.factor2);
  params[2] = rgb.complement1;
  params[3] = rgb.complement2;
  params[8] = alpha.complement1;
  params[9] = alpha.complement2;
  params[5] = operationCode(BLEND_OPERATIONS, rgb.operation);
  params[10] = operationCode(BLEND_OPERATIONS, alpha.operation);
  params[4] = sop->getRgbExtraFlag();
  params[11] = sop->getAlphaExtraFlag();
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

void IrToUsseTranslator::translateSop3(HwBlock*& block, Node* node, bool) {
  auto* sop = cast<Sop3>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::THREE_SOURCE_BLEND, 1);
  // The node's input 2 becomes the first machine source, and inputs 0 and 1 follow. The factor
  // codes refer to the machine's sources, so this order must not be changed alone.
  setSourcesFromInputs(block, node, instruction, {2, 0, 1}, false);
  std::uint32_t* params = paramWords(instruction);
  const BlendChannel& rgb = sop->rgb();
  const BlendChannel& alpha = sop->alpha();
  params[0] = lookUp(SOP3_FACTORS, rgb.factor1);
  params[1] = lookUp(SOP3_FACTORS, rgb.factor2);
  params[7] = lookUp(SOP3_FACTORS, alpha.factor1);
  params[8] = lookUp(SOP3_FACTORS, alpha.factor2);
  params[2] = rgb.complement1;
  params[3] = rgb.complement2;
  params[9] = alpha.complement1;
  params[10] = alpha.complement2;
  // Here alpha repeats the colour layout seven words later, with the mode between them at word 6:
  // the operations are words 5 and 12 and the extra flags words 4 and 11, unlike in translateSop2.
  params[5] = lookUp(SOP3_OPERATIONS, static_cast<std::uint32_t>(rgb.operation));
  params[12] = lookUp(SOP3_OPERATIONS, static_cast<std::uint32_t>(alpha.operation));
  params[4] = sop->getRgbExtraFlag();
  params[11] = sop->getAlphaExtraFlag();
  params[6] = lookUp(SOP3_MODES, sop->getMode());
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

// A two-source blend with a lane mask. Colour and alpha share one pair of factors and complements
// and differ just in the operation, so it needs six words; the lanes the node does not write are
// left out through the destination's mask.
void IrToUsseTranslator::translateSopWM(HwBlock*& block, Node* node, bool) {
  auto* sop = cast<SopWM>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::MASKED_MOVE, 1);
  setSourcesFromInputs(block, node, instruction, {0, 1}, false);
  std::uint32_t* params = paramWords(instruction);
  params[0] = lookUp(SOP2_FACTORS, sop->getFactor1());
  params[1] = lookUp(SOP2_FACTORS, sop->getFactor2());
  params[2] = sop->complementsFactor1() ? 1 : 0;
  params[3] = sop->complementsFactor2() ? 1 : 0;
  params[4] = operationCode(BLEND_OPERATIONS, sop->getRgbOperation());
  params[5] = operationCode(BLEND_OPERATIONS, sop->getAlphaOperation());
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)),
                     laneWriteMask(sop));
  appendInstruction(state_, block, instruction);
}

// An 8-bit multiply-add whose terms are picked by selectors. Even selector codes name a source and
// the odd code after each names that source's replicated alpha, for example 2 gives 5 and 3 gives
// 8 for source 1.
void IrToUsseTranslator::translateIma8(HwBlock*& block, Node* node, bool) {
  auto* ima = cast<Ima8>(node);
  HwInstruction* instruction = startInstruction(HwOpcode::INTEGER_MULTIPLY_ADD_8, 1);
  setSourcesFromInputs(block, node, instruction, {0, 1, 2}, false);
  std::uint32_t* params = paramWords(instruction);
  for (std::uint32_t i = 0; i < Ima8::SELECTORS; ++i)
    params[i] = lookUp(IMA8_SELECTORS, ima->getSelector(i));
  // The complement flags start at word 4, behind the selectors, and must end before word 10, which
  // holds the negation of term 0. The two counts in Ima8 can therefore not grow beyond four and
  // six without moving these words.
  for (std::uint32_t i = 0; i < Ima8::COMPLEMENT_FLAGS; ++i)
    params[4 + i] = ima->isComplemented(i) ? 1 : 0;
  params[10] = ima->negatesTerm0() ? 1 : 0;
  params[11] = ima->isSaturating() ? 1 : 0;
  setNodeDestination(block, instruction, 0, NodeRef(node, 0), formatOf(node->getOutputType(0)), 15);
  appendInstruction(state_, block, instruction);
}

}  // namespace vorna
