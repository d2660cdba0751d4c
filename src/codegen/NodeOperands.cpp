// The operand layer of the node translation: the machine operand that stands for a node's
// value, the temporaries and predicates of node outputs and graph registers, immediates as
// operands or literal-buffer loads, special registers and the face value.
#include <cstring>

#include "codegen/CodeGenerator.h"
#include "codegen/NodeQueries.h"
#include "ir/ProgramBinding.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "nodes/NodeTypes.h"
#include "nodes/OperationNode.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

namespace {

constexpr std::uint32_t VECTOR_OPCODE_FLAG = 0x400000;  // descriptor flag word 0, bit 22
// Immediates that cannot be encoded in an instruction are loaded through this binding. Its number
// indexes the state's binding array, so enterConstantLoad checks it against BACKEND_BINDING_COUNT.
constexpr std::uint32_t LITERAL_BINDING = 17;
// Decides which special register number index 0 becomes in getSpecialRegisterOperand: 1 when the
// core has this bit, 45 when it does not or when no core is set.
constexpr std::uint32_t CORE_FEATURE_CORE_NUMBER = 1u << 21;

HwArgument makeArgument(std::uint32_t type, std::uint32_t number, std::uint32_t format) {
  HwArgument argument;
  initArgument(&argument);
  argument.registerType = type;
  argument.registerNumber = number;
  argument.dataFormat = format;
  return argument;
}

// The pass-through input of a write-mask node: its last input that is not the chain input.
NodeRef passThroughOf(const Node* node) {
  // The chain input, where there is one, is taken to be the last, so lowering the count steps over
  // it: with three inputs including a chain, the result is input 1. An empty reference means
  // nothing is passed through, and getOperand ends its walk there.
  std::uint32_t count = node->getInputCount();
  if (node->hasChainInput()) --count;
  if (count == 0) return NodeRef();
  return node->getInputRef(count - 1);
}

// Moves a load just appended to its binding's list to its place in parameter order, after
// the loads that compare equal to it. Every load of a list came through here, so the list
// is in order and the place is found from the tail: most loads compare equal to the last
// one and stay where they are, where a walk from the head would pass every load.
void moveLoadToSortedPlace(BackendState* state, HwInstruction* load) {
  auto params = [](HwInstruction* instruction) { return static_cast<BindingSlotParams*>(instruction->params); };
  // The slot number is read back from the load's own parameters, so setBindingSlot must have run
  // before this. The load must also still be the tail, because the unlinking below only handles
  // that position.
  BackendBinding& slot = state->bindings[params(load)->words[6]];
  checkInternal(slot.listTail == load);
  HwInstruction* previous = params(load)->previous;
  // The comparison is strict, so the walk stops at the first load that is equal or smaller and
  // equal loads keep their order of arrival. With keys 1, 3, 5 and a new 3, it passes 5 and stops
  // at the old 3, giving 1, 3, 3, 5.
  HwInstruction* after = previous;
  while (after != nullptr && compareInstructionParams(state, load, after) < 0) after = params(after)->previous;
  // This also covers a list holding only the new load, where both pointers are null. Past this
  // point previous is therefore not null and can be dereferenced.
  if (after == previous) return;
  params(previous)->next = nullptr;
  slot.listTail = previous;
  // Read before any link is rewritten. It cannot be null: the walk passed at least one load, and
  // that load now follows the new one. A null after means the new load becomes the head.
  HwInstruction* before = after != nullptr ? params(after)->next : static_cast<HwInstruction*>(slot.listHead);
  params(load)->previous = after;
  params(load)->next = before;
  if (after != nullptr)
    params(after)->next = load;
  else
    slot.listHead = load;
  params(before)->previous = load;
}

}  // namespace

// Tells how an instruction lays out its sources: setSourceOperand gives each operand of a vector
// opcode five source slots, and each operand of any other opcode one.
bool isVectorOpcode(BackendState* state, std::uint32_t opcode) {
  return (getOpcodeDescriptor(state, opcode).flags0 & VECTOR_OPCODE_FLAG) != 0;
}

// The temporary is created on the first request and the same one is returned afterwards, so a
// consumer may ask for it before or after the producer does. The key is the node together with its
// output, so two outputs of one node get separate temporaries.
std::uint32_t IrToUsseTranslator::getNodeTemporary(NodeRef ref) {
  auto found = nodeTemporaries_.find(ref);
  if (found != nodeTemporaries_.end()) return found->second;
  std::uint32_t temporary = newTemporary(state_);
  nodeTemporaries_.emplace(ref, temporary);
  return temporary;
}

// Unlike getNodeTemporary, this never creates an entry. It is for values that must already have
// their temporary, where a fresh one would silently name a register that nothing has written.
std::uint32_t IrToUsseTranslator::lookupNodeTemporary(NodeRef ref) const {
  auto found = nodeTemporaries_.find(ref);
  checkInternal(found != nodeTemporaries_.end());
  return found->second;
}

// Keyed by the graph register number and not by node, so every read and write of the same register
// resolves to one temporary.
std::uint32_t IrToUsseTranslator::getRegisterTemporary(std::uint32_t reg) {
  auto found = registerTemporaries_.find(reg);
  if (found != registerTemporaries_.end()) return found->second;
  std::uint32_t temporary = newTemporary(state_);
  registerTemporaries_.emplace(reg, temporary);
  return temporary;
}

// Walks back through subtract and vector test nodes along their last input to the node that stands
// for the predicate. The reference is updated in place, so after the call the caller's ref names
// the node where the walk ended, not the one passed in.
std::uint32_t IrToUsseTranslator::getPredicateRegister(NodeRef& ref) {
  for (;;) {
    Node* node = ref.node;
    checkInternal(node != nullptr);
    if (!isa<TargetSubtractNode>(node) && !isa<VectorTestNode>(node)) break;
    // With no inputs this wraps to 0xFFFFFFFF. The next line tests the count first, so the wrapped
    // index is never used.
    const std::uint32_t last = node->getInputCount() - 1;
    if (node->getInputCount() == 0 || !node->isInputConnected(last)) break;
    ref = node->getInputRef(last);
  }
  std::uint32_t reg;
  // Register reads and writes share a predicate by register number, as their temporaries do in
  // getRegisterTemporary; other nodes are keyed by node and output.
  if (const auto* read = dyn_cast<ReadRegNode>(ref.node))
    reg = read->getRegister();
  else if (const auto* write = dyn_cast<WriteRegNode>(ref.node))
    reg = write->getRegister();
  else {
    auto found = nodePredicates_.find(ref);
    if (found != nodePredicates_.end()) return found->second;
    // A value that reaches a conditional kill is bound to predicate 0 instead of a new number. The
    // choice is stored, so later requests for the same value skip the test and agree with the
    // first.
    std::uint32_t predicate = reachesConditionalKill(ref.node) ? 0 : newPredicateRegister(state_);
    nodePredicates_.emplace(ref, predicate);
    return predicate;
  }
  auto found = registerPredicates_.find(reg);
  if (found != registerPredicates_.end()) return found->second;
  std::uint32_t predicate = state_->predicateCount++;
  registerPredicates_.emplace(reg, predicate);
  return predicate;
}

// Resolves a value by kind: immediates, special registers, variable bindings, graph registers,
// then ordinary node outputs. It may append instructions to the block, for a literal load or the
// face value, so it must be called before the instruction that uses the operand is appended.
HwArgument IrToUsseTranslator::getOperand(HwBlock* block, NodeRef ref, std::uint32_t format,
                                          bool allowImmediate) {
  Node* node = ref.node;
  checkInternal(node != nullptr);
  const NodeOpcode opcode = node->getOpcode();
  if (opcode == NodeOp::INT_IMMEDIATE || opcode == NodeOp::FLOAT_IMMEDIATE) {
    std::uint32_t words[4];
    std::uint32_t count = 0;
    if (isa<IntImmediateNode>(node))
      packIntImmediate(node, count, words);
    else if (isa<FloatImmediateNode>(node))
      packFloatImmediate(node, count, words);
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
    // Only a value that packs into one word can be encoded directly: four I8 lanes can, two I32
    // lanes cannot. The loaded form takes its format from the node's type, not from the format
    // argument.
    if (count == 1 && allowImmediate) return makeArgument(REG_IMMEDIATE, words[0], format);
    return loadImmediateVector(block, static_cast<std::uint32_t>(ref.getType()), count, words);
  }
  if (opcode == TargetOp::SPECIAL_REGISTER_READ) return getSpecialRegisterOperand(block, ref, format);

  const ProgramBinding* binding = nullptr;
  std::uint32_t laneMask = 0;
  if (const auto* read = dyn_cast<ReadVariableNode>(node)) {
    binding = read->getBinding();
    laneMask = read->getLaneMask();
  } else if (const auto* write = dyn_cast<WriteVariableNode>(node)) {
    binding = write->getBinding();
    laneMask = write->getLaneMask();
  }
  if (binding != nullptr) {
    // The face value is computed and not read from a binding, so this test must precede
    // getBindingOperand. Each request appends its own test and moves to the block.
    const auto* varying = dyn_cast<VaryingBinding>(binding);
    if (varying != nullptr && varying->getSemantic() == VaryingSemantic::FACE)
      return emitFaceValue(block, format);
    HwArgument argument = getBindingOperand(binding, laneMask);
    argument.dataFormat = format;
    return argument;
  }

  if (const auto* read = dyn_cast<ReadRegNode>(node)) {
    // When the read's chain output has users, its value lives in a temporary of its own, which
    // must already be recorded for output 0. Otherwise the register's shared temporary is used
    // directly.
    const bool copied = node->hasChainOutput() &&
                        node->getUseCountOfOutput(node->getChainOutputIndex()) != 0;
    const std::uint32_t number = copied ? lookupNodeTemporary(NodeRef(node, 0))
                                        : getRegisterTemporary(read->getRegister());
    return makeArgument(REG_TEMPORARY, number, format);
  }
  if (const auto* write = dyn_cast<WriteRegNode>(node))
    return makeArgument(REG_TEMPORARY, getRegisterTemporary(write->getRegister()), format);

  // A write-mask node writes some lanes of the register that holds its pass-through value.
  while (isa<WriteMaskNode>(ref.node)) {
    // Masks can be stacked: if mask B passes through mask A, which passes through V, all three
    // resolve to V's temporary and each writes its lanes there. A mask with no pass-through keeps
    // a temporary of its own.
    NodeRef through = passThroughOf(ref.node);
    if (!through) break;
    ref = through;
  }
  // Immediates are handled at the top, so one can only appear here as the end of a pass-through
  // walk. It would be given a temporary that nothing fills.
  checkInternal(!isa<ImmediateNode>(ref.node));
  return makeArgument(REG_TEMPORARY, getNodeTemporary(ref), format);
}

// Packs the lanes from the low bits up and reports how many words they take. All four words are
// cleared first, because narrow lanes are combined with or and callers may read padding.
void IrToUsseTranslator::packIntImmediate(const Node* node, std::uint32_t& count,
                                          std::uint32_t words[4]) const {
  const auto* immediate = cast<IntImmediateNode>(node);
  const NodeValueType type = node->getOutputType(0);
  const std::uint32_t lanes = getNodeTypeLaneCount(type);
  checkInternal(lanes >= 1 && lanes <= 4);
  std::memset(words, 0, 4 * sizeof(std::uint32_t));
  switch (getScalarNodeType(type)) {
    case NodeValueType::I8:
      count = 1;
      // The mask keeps the upper bits of a negative lane out of its neighbours. Lanes 1, 2, 3 give
      // 0x00030201, with the unused top byte zero.
      for (std::uint32_t l = 0; l < lanes; ++l)
        words[0] |= (immediate->getLane(l).value & 0xFF) << (8 * l);
      return;
    case NodeValueType::I16:
      // Two lanes share a word, rounded up: three lanes take two words, and the upper half of the
      // second stays zero.
      count = (lanes + 1) / 2;
      for (std::uint32_t l = 0; l < lanes; ++l)
        words[l / 2] |= (immediate->getLane(l).value & 0xFFFF) << (16 * (l % 2));
      return;
    case NodeValueType::I32:
      count = lanes;
      for (std::uint32_t l = 0; l < lanes; ++l) words[l] = immediate->getLane(l).value;
      return;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void IrToUsseTranslator::packFloatImmediate(const Node* node, std::uint32_t& count,
                                            std::uint32_t words[4]) const {
  const auto* immediate = cast<FloatImmediateNode>(node);
  const NodeValueType type = node->getOutputType(0);
  const std::uint32_t lanes = getNodeTypeLaneCount(type);
  checkInternal(lanes >= 1 && lanes <= 4);
  std::memset(words, 0, 4 * sizeof(std::uint32_t));
  switch (getScalarNodeType(type)) {
    case NodeValueType::F16:
      // The first lane of each pair goes in the low half: 1.0 and 2.0 have half bits 0x3C00 and
      // 0x4000 and pack to 0x40003C00.
      count = (lanes + 1) / 2;
      for (std::uint32_t l = 0; l < lanes; ++l)
        words[l / 2] |= std::uint32_t(immediate->getLane(l).toHalfBits()) << (16 * (l % 2));
      return;
    case NodeValueType::F32:
      count = lanes;
      for (std::uint32_t l = 0; l < lanes; ++l) {
        float value = immediate->getLane(l).toFloat();
        // Copies the bit pattern; an assignment would convert the float to an integer.
        std::memcpy(&words[l], &value, sizeof(value));
      }
      return;
    case NodeValueType::X10:
      // Three ten-bit lanes fill bits 0 to 29 of the first word and a fourth lane goes alone in
      // the second. Fixed bits 1, 2, 3 give 1 + (2 << 10) + (3 << 20) = 0x300801.
      count = lanes < 4 ? 1 : 2;
      for (std::uint32_t l = 0; l < lanes && l < 3; ++l)
        words[0] |= std::uint32_t(immediate->getLane(l).toFixedBits() & 0x3FF) << (10 * l);
      if (lanes == 4) words[1] = immediate->getLane(3).toFixedBits() & 0x3FF;
      return;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Places the words in the literal buffer, appends a load of them to the block and returns the
// temporary that receives it. Words are shared between equal immediates, but each call makes its
// own load and temporary.
HwArgument IrToUsseTranslator::loadImmediateVector(HwBlock* block, std::uint32_t nodeType,
                                                   std::uint32_t count,
                                                   const std::uint32_t* words) {
  checkInternal(count >= 1 && count <= 4);
  const std::uint32_t format = getDataFormatForNodeType(nodeType, false);
  bool fullVector = false;
  const std::uint32_t loadFormat = getLoadFormatForNodeType(nodeType, fullVector);

  // A packed load reads two words, x, y and z, then w; a value of fewer lanes packs into
  // one, so its w word is a zero of its own, or the load of the buffer's last value would
  // read past the buffer's end.
  std::uint32_t padded[4] = {words[0], 0, 0, 0};
  if (format == FORMAT_PACKED && count == 1) {
    count = 2;
    words = padded;
  }
  // Reuse the first run of equal words already in the literal buffer.
  std::uint32_t offset = findLiteralWords(words, count, format);
  // 0xFFFFFFFF means no matching run was found. Offsets count bytes, so three words reserved at 32
  // are set at 32, 36 and 40.
  if (offset == 0xFFFFFFFF) {
    offset = reserveLiteralWords(4 * count);
    for (std::uint32_t k = 0; k < count; ++k) setLiteralWord(offset + 4 * k, words[k], format);
  }

  HwInstruction* load = createInstruction(state_);
  setOpcodeWithDestinations(state_, load, HwOpcode::CONSTANT_BUFFER_LOAD, 1);
  const std::uint32_t temporary = newTemporary(state_);
  setDestinationRegister(state_, load, 0, REG_TEMPORARY, temporary, format);
  load->writeMasks[0] = 15;
  HwArgument source = makeArgument(REG_IMMEDIATE, offset, 0);
  setSourceArgument(state_, load, 0, &source);
  source = makeArgument(REG_IMMEDIATE, 0, 0);
  setSourceArgument(state_, load, 1, &source);
  enterConstantLoad(load, 0, loadFormat, 0, 4, LITERAL_BINDING, fullVector);
  appendInstruction(state_, block, load);
  return makeArgument(REG_TEMPORARY, temporary, format);
}

// Fills the load's binding parameters and links it into the binding's load list. The opcode must
// be set beforehand, since the parameter block has to exist.
void IrToUsseTranslator::enterConstantLoad(HwInstruction* load, std::uint32_t dynamicIndex,
                                           std::uint32_t loadFormat, std::uint32_t range,
                                           std::uint32_t stride, std::uint32_t binding,
                                           bool formatFlag) {
  auto* params = static_cast<BindingSlotParams*>(load->params);
  checkInternal(params != nullptr && binding < BACKEND_BINDING_COUNT);
  params->words[0] = dynamicIndex;
  params->words[1] = 0;
  params->words[2] = 0;
  params->words[3] = loadFormat;
  params->words[4] = range;
  params->words[5] = stride;
  params->words[7] = 0;
  params->w10 = load->id;
  params->w11 = formatFlag ? 1 : 0;
  // The parameter words are filled before this point because moveLoadToSortedPlace orders loads by
  // comparing them. It also relies on this call having put the load at the tail of the list and
  // its slot number in the parameters.
  setBindingSlot(state_, load, binding);
  moveLoadToSortedPlace(state_, load);
  state_->bindings[binding].lastWord = 1;
}

// Decides for setSourceOperand whether a float immediate can stay in the instruction as immediate
// words; on false it is loaded from the literal buffer. Only the lanes the consumer reads are
// checked.
bool IrToUsseTranslator::isImmediateInConstantTable(const Node* consumer, std::uint32_t i,
                                                    const Node* immediate) {
  if (!isBackEndOptionEnabled(USE_SPECIAL_REGISTER_FILE)) return false;
  const NodeValueType laneType = getScalarNodeType(immediate->getOutputType(0));
  if (laneType == NodeValueType::X10) return false;
  std::uint32_t lanes;
  const std::uint32_t outputLanes = getNodeTypeLaneCount(consumer->getOutputType(0));
  if (const auto* operation = dyn_cast<OperationNode>(consumer)) {
    if (i < operation->getOperandCount()) {
      lanes = 1;
      // The number of lanes needed is the highest selector plus one: a swizzle of x, x, y, y needs
      // two, however wide the consumer is. Inputs past the operand count have no swizzle, so the
      // consumer's own lane count is used.
      for (std::uint32_t l = 0; l < outputLanes && l < 4; ++l) {
        std::uint32_t selector = operation->getSwizzleLane(i, l);
        if (selector + 1 > lanes) lanes = selector + 1;
      }
    } else {
      lanes = outputLanes < 1 ? 1 : outputLanes;
    }
  } else {
    lanes = outputLanes;
  }
  // Matching is counted in 16-bit halves: two lanes are four halves as F32 and two as F16.
  std::uint32_t halves = laneType == NodeValueType::F32 ? 2 * lanes : lanes;
  if (halves == 0) return true;
  std::uint32_t words[4];
  std::uint32_t count = 0;
  packFloatImmediate(immediate, count, words);
  for (std::uint32_t row = 0; row < HARDWARE_CONSTANT_PAIR_ROWS; ++row) {
    const HardwareConstantPairRow& candidate = HARDWARE_CONSTANT_PAIR_BANK[row];
    if (candidate.reserved == 1 || candidate.values[0] != words[0] || isFixedConstantField(2 * row)) continue;
    bool match = true;
    for (std::uint32_t k = 1; k < halves && match; ++k) {
      const std::uint32_t tableRow = k <= 4 ? row : row + 1;
      // A run that would go past the last row is no match; without this test the lookup would read
      // beyond the table.
      if (tableRow >= HARDWARE_CONSTANT_PAIR_ROWS) {
        match = false;
        break;
      }
      const HardwareConstantPairRow& entry = HARDWARE_CONSTANT_PAIR_BANK[tableRow];
      if (entry.reserved == 1 || isFixedConstantField(2 * tableRow)) {
        match = false;
        break;
      }
      std::uint32_t tableWord = k < 4 ? entry.values[0] : entry.reserved;
      std::uint32_t wanted = words[k / 2];
      if (k % 2 == 1) {
        tableWord >>= 16;
        wanted >>= 16;
      }
      match = tableWord == wanted;
    }
    if (match) return true;
  }
  return false;
}

// Writes operand i of an instruction: its swizzle, modifiers and format go in the parameter words,
// its registers or immediates in the source slots. The last lanesLeftOut lanes are marked unread.
// The opcode must already be set, since it decides the slot layout.
void IrToUsseTranslator::setSourceOperand(HwBlock* block, Node* node, HwInstruction* instruction,
                                          std::uint32_t i, std::uint32_t lanesLeftOut) {
  checkInternal(i <= 2 && lanesLeftOut <= 4 && i < node->getInputCount());
  const NodeRef input = node->getInputRef(i);
  const std::uint32_t format =
      getDataFormatForNodeType(static_cast<std::uint32_t>(input.getType()), false);
  const std::uint32_t used = 4 - lanesLeftOut;
  std::uint32_t swizzle = 0;
  std::uint32_t negate = 0, absolute = 0;
  const auto* operation = dyn_cast<OperationNode>(node);
  if (operation != nullptr && i < operation->getOperandCount()) {
    OperandModifiers modifiers = operation->getModifiers(i);
    for (std::uint32_t l = 0; l < 4; ++l) {
      // Each lane takes three bits, and selector 4 marks a lane left out. An unswizzled operand
      // with one lane left out gives 0 + (1 << 3) + (2 << 6) + (4 << 9) = 0x888.
      std::uint32_t selector = 4;
      if (l < used) {
        checkInternal(modifiers.swizzle[l] <= 3);
        selector = modifiers.swizzle[l];
      }
      swizzle |= selector << (3 * l);
    }
    negate = modifiers.negate;
    absolute = modifiers.absolute;
  } else {
    for (std::uint32_t l = 0; l < 4; ++l) swizzle |= (l < used ? l : 4) << (3 * l);
  }
  std::uint32_t* params = paramWords(instruction);
  // For operand 2 the swizzle is word 2, negate word 8, absolute word 9 and format word 14, so the
  // three operands do not overlap.
  params[i] = swizzle;
  params[12 + i] = format;
  params[4 + 2 * i] = negate;
  params[5 + 2 * i] = absolute;

  if (!isVectorOpcode(state_, instruction->opcode)) {
    HwArgument argument = getOperand(block, input, format, false);
    setSourceArgument(state_, instruction, i, &argument);
    return;
  }
  // Operand i owns slots 5i to 5i + 4, so operand 1 needs at least ten sources. The first slot
  // takes a register and the other four take immediate words. All five get a placeholder first, so
  // slots not set below still hold a defined argument.
  checkInternal(instruction->sourceCount >= 5 * i + 5);
  for (std::uint32_t r = 0; r < 5; ++r) {
    HwArgument vector = makeArgument(REG_IMMEDIATE_VECTOR, 0, 0);
    setSourceArgument(state_, instruction, 5 * i + r, &vector);
  }
  Node* producer = input.node;
  if (isa<FloatImmediateNode>(producer)) {
    std::uint32_t words[4];
    std::uint32_t count = 0;
    packFloatImmediate(producer, count, words);
    if (!isImmediateInConstantTable(node, i, producer)) {
      HwArgument loaded = loadImmediateVector(
          block, static_cast<std::uint32_t>(input.getType()), count, words);
      setSourceArgument(state_, instruction, 5 * i, &loaded);
      return;
    }
    switch (getScalarNodeType(input.getType())) {
      // The words go one per lane after the first slot, which keeps its placeholder. Lanes beyond
      // the value's own are zero, and the format word is replaced to match the format given to the
      // slots.
      case NodeValueType::F32:
        for (std::uint32_t l = 0; l < 4; ++l) {
          HwArgument lane = makeArgument(REG_IMMEDIATE, l < count ? words[l] : 0, 0);
          setSourceArgument(state_, instruction, 5 * i + 1 + l, &lane);
        }
        params[12 + i] = 0;
        return;
      // Each slot holds two half lanes, so two slots cover four lanes and the last two keep their
      // placeholders.
      case NodeValueType::F16:
        for (std::uint32_t k = 0; k < 2; ++k) {
          HwArgument pair = makeArgument(REG_IMMEDIATE, k < count ? words[k] : 0, 1);
          setSourceArgument(state_, instruction, 5 * i + 1 + k, &pair);
        }
        params[12 + i] = 1;
        return;
      // X10 does not come this far: isImmediateInConstantTable refuses it, so it has already been
      // loaded above.
      default: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  // Integer immediates arrive here too. With immediates disallowed, getOperand turns them into
  // literal loads, so the first slot receives a register.
  HwArgument argument = getOperand(block, input, format, false);
  setSourceArgument(state_, instruction, 5 * i, &argument);
}

HwArgument IrToUsseTranslator::getSpecialRegisterOperand(HwBlock*, NodeRef ref,
                                                         std::uint32_t format) {
  const auto* read = cast<SpecialRegisterReadNode>(ref.node);
  const auto index = static_cast<std::uint32_t>(read->getRegister());
  constexpr std::uint32_t BANK_SPECIAL = 5, BANK_BASES = 3;
  static constexpr std::uint32_t SPECIAL_NUMBERS[12] = {0,  17, 42, 43, 23, 24,
                                                        36, 37, 38, 39, 16, 20};
  // A base register of -1 means the binding has none. It is rejected here, because the cast to
  // unsigned would make it a huge register number.
  auto baseOf = [&](std::uint32_t binding) {
    std::int32_t reg = description_->binding(binding).baseRegister;
    checkInternal(reg != -1);
    return makeArgument(BANK_BASES, static_cast<std::uint32_t>(reg), format);
  };
  if (index == 0) {
    const bool direct = state_->core != nullptr &&
                        (state_->core->featureWord0 & CORE_FEATURE_CORE_NUMBER) != 0;
    return makeArgument(BANK_SPECIAL, direct ? 1 : 45, format);
  }
  // Index 0 has already returned, so the table is read from entry 1 on. For example, index 2
  // becomes special register 42.
  if (index < 12) return makeArgument(BANK_SPECIAL, SPECIAL_NUMBERS[index], format);
  if (index == 12)
    return makeArgument(BANK_BASES, description_->words[ProgramDescription::BUDGET_REGISTER_WORD],
                        format);
  if (index == 13)
    return makeArgument(BANK_BASES, description_->words[ProgramDescription::SPILL_REGISTER_WORD],
                        format);
  // Indices 14 to 27 stand for bindings 0 to 13, and 29 for binding 15. Indices 28 and 30 fail the
  // check below, and anything higher yields an empty operand.
  if (index >= 14 && index <= 27) return baseOf(index - 14);
  if (index == 29) return baseOf(15);
  checkInternal(index != 28 && index != 30);
  return makeArgument(REG_NONE, 0, format);
}

// Builds 1.0 or -1.0 in a new temporary: a test sets a predicate from bit 0 of a special register,
// one move writes 1.0, and a second move under that predicate negates it.
HwArgument IrToUsseTranslator::emitFaceValue(HwBlock* block, std::uint32_t format) {
  HwInstruction* test = createInstruction(state_);
  setOpcodeWithDestinations(state_, test, HwOpcode::TEST, 1);
  // Predicate 1 is a fixed number, not one from newPredicateRegister, and the second move below
  // must name the same one.
  setDestinationRegister(state_, test, 0, REG_PREDICATE, 1, 0);
  HwArgument control = makeArgument(5, 16, 0);
  setSourceArgument(state_, test, 0, &control);
  HwArgument one = makeArgument(REG_IMMEDIATE, 1, 0);
  setSourceArgument(state_, test, 1, &one);
  paramWords(test)[0] = 101;  // bitwise and
  paramWords(test)[3] = 7;    // not equal
  appendInstruction(state_, block, test);

  const std::uint32_t t = newTemporary(state_);
  for (std::uint32_t step = 0; step < 2; ++step) {
    HwInstruction* move = createInstruction(state_);
    setOpcodeWithDestinations(state_, move, HwOpcode::VECTOR_MOVE, 1);
    setDestinationRegister(state_, move, 0, REG_TEMPORARY, t, format);
    // Only lane x is written, so the other lanes of the temporary hold no face value.
    move->writeMasks[0] = 1;
    // Both moves name the temporary as their source. The first runs before it has been written,
    // which does no harm because its swizzle takes the constant in all four lanes.
    HwArgument source = makeArgument(REG_TEMPORARY, t, format);
    setSourceArgument(state_, move, 0, &source);
    for (std::uint32_t r = 1; r <= 4; ++r) resetSourceArgument(state_, move, r);
    std::uint32_t* params = paramWords(move);
    params[12] = format;
    if (step == 0) {
      params[0] = 0xB6D;  // 1.0 in every lane
    } else {
      // A zero swizzle selects lane x everywhere, the one lane the first move wrote.
      params[0] = 0;
      params[4] = 1;  // negate
      setScalarPredicate(state_, move, 1, false);
    }
    appendInstruction(state_, block, move);
  }
  return makeArgument(REG_TEMPORARY, t, format);
}

}  // namespace vorna
