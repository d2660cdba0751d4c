// The GPU's scalar node classes.
#include "target/TargetIntegerNodes.h"

#include "support/OutputStream.h"

namespace vorna {

// Gives each scalar node class its creation, copying, comparison, hashing, printing and input
// checks. A node starts in create() with its fixed properties; setters then adjust modifiers such
// as negation, and validate() expects the required inputs to be connected by then. clone() builds
// a new node in the same graph and copies the modifiers, but connects no inputs. equals() and
// hash() look at a node's own settings, not at its inputs or location, and hash() folds only what
// equals() compares, so that equal nodes hash alike.
const NodeClassId TargetBitwiseNode::ID{&Node::ID};
const NodeClassId Ima16::ID{&Node::ID};
const NodeClassId Ima32::ID{&Node::ID};
const NodeClassId Imae::ID{&Node::ID};
const NodeClassId Mov::ID{&Node::ID};
const NodeClassId TargetSubtractNode::ID{&Node::ID};
const NodeClassId FloatToInt::ID{&Node::ID};
const NodeClassId RegAlias::ID{&Node::ID};

namespace {

// The output type of Ima16 is fixed, so its nodes can share this constant. Classes whose type
// varies per node pass the address of their own outputType_ instead.
constexpr NodeValueType V2I16_OUTPUT_TYPE[1] = {NodeValueType::V2I16};

std::uint32_t word(NodeValueType type) { return static_cast<std::uint32_t>(type); }

// "lo" or "hi" for a half or byte select of 0 or 2; nothing for another value.
const char* selectName(std::uint32_t select) {
  return select == 0 ? "lo" : select == 2 ? "hi" : "";
}

}  // namespace

// ---- TargetBitwiseNode ----

TargetBitwiseNode::TargetBitwiseNode(NodeGraph* graph, NodeOpcode opcode, NodeValueType type,
                                     SourceLocation location)
    : Node(graph, opcode, location, opcode == TargetOp::NOT ? 1 : 2, 1, &outputType_, false,
           false),
      outputType_(type) {}

TargetBitwiseNode* TargetBitwiseNode::create(NodeGraph* graph, NodeOpcode opcode,
                                             NodeValueType type, SourceLocation location) {
  // The range test relies on the bitwise opcodes being consecutive, with AND first and NOT last; a
  // new bitwise opcode has to be placed between them.
  checkInternal(opcode >= TargetOp::AND && opcode <= TargetOp::NOT);
  return makeObject<TargetBitwiseNode>(graph, opcode, type, location);
}

// create() leaves both flags at 0, so they are copied by hand. A new modifier field needs a line
// here and a place in equals() and hash().
Node* TargetBitwiseNode::clone() const {
  TargetBitwiseNode* copy = create(getGraph(), getOpcode(), outputType_, getLocation());
  copy->invert_ = invert_;
  copy->partial_ = partial_;
  return copy;
}

// A partial operation never equals a full one, nor an inverted one a plain one, even when opcode
// and type agree.
bool TargetBitwiseNode::equals(const Node* other) const {
  const auto* that = dyn_cast<TargetBitwiseNode>(other);
  return that != nullptr && that->getOpcode() == getOpcode() &&
         that->outputType_ == outputType_ && that->invert_ == invert_ &&
         that->partial_ == partial_;
}

// Each fold takes the previous result as its state, and the opcode serves as the state of the
// first one.
std::uint32_t TargetBitwiseNode::hash() const {
  std::uint32_t state = foldNodeHash(word(outputType_), getOpcode());
  state = foldNodeHash(invert_, state);
  return foldNodeHash(partial_, state);
}

// Writes the member whose address the constructor handed to Node as the output type, so this class
// has no second copy to update.
void TargetBitwiseNode::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  outputType_ = type;
}

void TargetBitwiseNode::printName(OutputStream& stream) const {
  stream << getTargetNodeOpcodeName(getOpcode());
  if (partial_) stream << ".partial";
}

void TargetBitwiseNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input == 1 && invert_) stream << "invert";
}

// Not is built with a single input, so input 1 is asked about only for the other opcodes.
void TargetBitwiseNode::validate() const {
  checkInternal(isInputConnected(0));
  if (getOpcode() != TargetOp::NOT) checkInternal(isInputConnected(1));
}

// ---- Ima16 ----

Ima16::Ima16(NodeGraph* graph, SourceLocation location)
    : Node(graph, TargetOp::IMA16, location, 3, 1, V2I16_OUTPUT_TYPE, false, false) {}

// The new node has no negation, U16 formats and byte selects of 0 until the setters change them.
Ima16* Ima16::create(NodeGraph* graph, SourceLocation location) {
  return makeObject<Ima16>(graph, location);
}

// Sources carry their input numbers, and source 0 has neither select nor format. The arrays
// therefore start at source 1: source 2 is in slot 1.
std::uint32_t Ima16::getByteSelect(std::uint32_t source) const {
  checkInternal(source == 1 || source == 2);
  return byteSelects_[source - 1];
}

// The select is stored as given; only 0 and 2 have a printed name.
void Ima16::setByteSelect(std::uint32_t source, std::uint32_t select) {
  checkInternal(source == 1 || source == 2);
  byteSelects_[source - 1] = select;
}

std::uint32_t Ima16::getFormat(std::uint32_t source) const {
  checkInternal(source == 1 || source == 2);
  return formats_[source - 1];
}

void Ima16::setFormat(std::uint32_t source, std::uint32_t format) {
  checkInternal(source == 1 || source == 2);
  formats_[source - 1] = format;
}

// Copies formats and byte selects too, although equals() does not look at them, so that the copy
// prints like its source.
Node* Ima16::clone() const {
  Ima16* copy = create(getGraph(), getLocation());
  copy->negate2_ = negate2_;
  for (std::uint32_t i = 0; i < 2; ++i) {
    copy->byteSelects_[i] = byteSelects_[i];
    copy->formats_[i] = formats_[i];
  }
  return copy;
}

bool Ima16::equals(const Node* other) const {
  const auto* that = dyn_cast<Ima16>(other);
  return that != nullptr && that->negate2_ == negate2_;
}

// Folds just the flag that equals() compares. Folding a format here alone would let two equal
// nodes hash differently.
std::uint32_t Ima16::hash() const { return foldNodeHash(negate2_, getOpcode()); }

void Ima16::printName(OutputStream& stream) const { stream << "Ima16"; }

// Input 0 has no format field and always prints as u16. For input 2 with format S8, select 2 and
// the negate flag set, the pieces are "s8", ".hi" and "neg", giving "s8.hineg".
void Ima16::printOperand(std::uint32_t input, OutputStream& stream) const {
  static constexpr const char* FORMAT_NAMES[] = {"u16", "u8", "s8", "o8"};
  if (input == 0) {
    stream << "u16";
    return;
  }
  // Also keeps input - 1 inside the two-element arrays below.
  if (input > 2) return;
  std::uint32_t format = formats_[input - 1];
  if (format < 4) stream << FORMAT_NAMES[format];
  // A U16 source has no byte to choose, so its select is not printed.
  if (format != U16 && format < 4) {
    std::uint32_t select = byteSelects_[input - 1];
    if (select == 0 || select == 2) stream << "." << selectName(select);
  }
  if (input == 2 && negate2_) stream << "neg";
}

void Ima16::validate() const {
  checkInternal(isInputConnected(0) && isInputConnected(1) && isInputConnected(2));
}

// ---- Ima32 ----

Ima32::Ima32(NodeGraph* graph, bool step2, bool isSigned, SourceLocation location)
    : Node(graph, TargetOp::IMA32, location, 3, 1, I32_OUTPUT_TYPE, false, false),
      step_(step2 ? 1 : 0),
      signed_(isSigned ? 1 : 0) {}

// Step and signedness are settled here and have no setters; only the negate flags can change
// later.
Ima32* Ima32::create(NodeGraph* graph, bool step2, bool isSigned, SourceLocation location) {
  return makeObject<Ima32>(graph, step2, isSigned, location);
}

bool Ima32::negatesSource(std::uint32_t source) const {
  checkInternal(source == 1 || source == 2);
  return (source == 1 ? negate1_ : negate2_) != 0;
}

// The conditional yields the chosen field itself, so the assignment writes negate1_ or negate2_
// directly. Source 0 cannot be negated and is rejected.
void Ima32::setNegateSource(std::uint32_t source, bool negate) {
  checkInternal(source == 1 || source == 2);
  (source == 1 ? negate1_ : negate2_) = negate ? 1 : 0;
}

// Step and signedness travel through create(), while the negate flags start at 0 there and must be
// copied.
Node* Ima32::clone() const {
  Ima32* copy = create(getGraph(), step_ != 0, signed_ != 0, getLocation());
  copy->negate1_ = negate1_;
  copy->negate2_ = negate2_;
  return copy;
}

bool Ima32::equals(const Node* other) const {
  const auto* that = dyn_cast<Ima32>(other);
  return that != nullptr && that->negate1_ == negate1_ && that->negate2_ == negate2_ &&
         that->step_ == step_ && that->signed_ == signed_;
}

std::uint32_t Ima32::hash() const {
  std::uint32_t state = foldNodeHash(negate1_, getOpcode());
  state = foldNodeHash(negate2_, state);
  state = foldNodeHash(step_, state);
  return foldNodeHash(signed_, state);
}

// An unsigned node with step2 set prints as "Ima32.step2 usgn".
void Ima32::printName(OutputStream& stream) const {
  stream << "Ima32" << (step_ ? ".step2" : ".step1") << (signed_ ? " sgn" : " usgn");
}

void Ima32::printOperand(std::uint32_t input, OutputStream& stream) const {
  if ((input == 1 && negate1_) || (input == 2 && negate2_)) stream << "neg";
}

void Ima32::validate() const {
  checkInternal(isInputConnected(0) && isInputConnected(1) && isInputConnected(2));
}

// ---- Imae ----

Imae::Imae(NodeGraph* graph, bool isSigned, std::uint32_t format2, SourceLocation location)
    : Node(graph, TargetOp::IMAE, location, 3, 1, I32_OUTPUT_TYPE, false, false),
      signed_(isSigned ? 1 : 0),
      format2_(format2) {}

// The half selects start at LOW_HALF for all three sources, so a caller sets only those that read
// the high half.
Imae* Imae::create(NodeGraph* graph, bool isSigned, std::uint32_t format2,
                   SourceLocation location) {
  return makeObject<Imae>(graph, isSigned, format2, location);
}

// Unlike in Ima16, source 0 has a select as well, so the source number is the array index without
// an offset.
std::uint32_t Imae::getHalfSelect(std::uint32_t source) const {
  checkInternal(source < 3);
  return halfSelects_[source];
}

void Imae::setHalfSelect(std::uint32_t source, std::uint32_t select) {
  checkInternal(source < 3);
  halfSelects_[source] = select;
}

Node* Imae::clone() const {
  Imae* copy = create(getGraph(), signed_ != 0, format2_, getLocation());
  for (std::uint32_t i = 0; i < 3; ++i) copy->halfSelects_[i] = halfSelects_[i];
  return copy;
}

// The select of source 2 counts even under format U32, where printOperand() leaves it out; two
// such nodes can print alike and still differ.
bool Imae::equals(const Node* other) const {
  const auto* that = dyn_cast<Imae>(other);
  if (that == nullptr || that->signed_ != signed_ || that->format2_ != format2_) return false;
  for (std::uint32_t i = 0; i < 3; ++i)
    if (that->halfSelects_[i] != halfSelects_[i]) return false;
  return true;
}

// Takes in all three half selects, matching the loop in equals().
std::uint32_t Imae::hash() const {
  std::uint32_t state = foldNodeHash(signed_, getOpcode());
  state = foldNodeHash(format2_, state);
  for (std::uint32_t i = 0; i < 3; ++i) state = foldNodeHash(halfSelects_[i], state);
  return state;
}

void Imae::printName(OutputStream& stream) const {
  stream << "Imae" << (signed_ ? ".sgn" : ".usgn");
}

// Input 2 puts its format before the half: Z16 with HIGH_HALF prints "z16hi". Inputs 0 and 1 print
// only "lo" or "hi".
void Imae::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input > 2) return;
  if (input == 2) {
    // A U32 addend is read whole, so the return skips the half name.
    if (format2_ == U32) {
      stream << "u32";
      return;
    }
    if (format2_ == Z16) stream << "z16";
    if (format2_ == S16) stream << "s16";
  }
  stream << selectName(halfSelects_[input]);
}

void Imae::validate() const {
  checkInternal(isInputConnected(0) && isInputConnected(1) && isInputConnected(2));
}

// ---- Mov ----

Mov::Mov(NodeGraph* graph, NodeValueType sourceType, NodeValueType outputType,
         SourceLocation location)
    : Node(graph, TargetOp::MOV, location, 1, 1, &outputType_, false, false),
      outputType_(outputType),
      sourceType_(sourceType) {}

// The opcode parameter is only checked: MOV is the one value accepted, and the constructor sets it
// by itself.
Mov* Mov::create(NodeGraph* graph, NodeOpcode opcode, NodeValueType sourceType,
                 NodeValueType outputType, SourceLocation location) {
  checkInternal(opcode == TargetOp::MOV);
  return makeObject<Mov>(graph, sourceType, outputType, location);
}

// The two types are the only settings of a move and both go through create(), so nothing is left
// to copy.
Node* Mov::clone() const {
  return create(getGraph(), getOpcode(), sourceType_, outputType_, getLocation());
}

// Moves into the same type from different source types stay distinct.
bool Mov::equals(const Node* other) const {
  const auto* that = dyn_cast<Mov>(other);
  return that != nullptr && that->getOpcode() == getOpcode() &&
         that->sourceType_ == sourceType_ && that->outputType_ == outputType_;
}

// Reads from the inside out: the opcode is the first state, then the source type is folded, then
// the output type.
std::uint32_t Mov::hash() const {
  return foldNodeHash(word(outputType_), foldNodeHash(word(sourceType_), getOpcode()));
}

void Mov::printName(OutputStream& stream) const { stream << "Mov"; }

void Mov::validate() const { checkInternal(isInputConnected(0)); }

// ---- TargetSubtractNode ----

TargetSubtractNode::TargetSubtractNode(NodeGraph* graph, NodeOpcode opcode,
                                       TestCondition condition, NodeValueType operandType,
                                       SourceLocation location)
    : Node(graph, opcode, location, 3, 1, PRED_OUTPUT_TYPE, false, false),
      operandType_(operandType),
      condition_(condition) {}

TargetSubtractNode* TargetSubtractNode::create(NodeGraph* graph, NodeOpcode opcode,
                                               TestCondition condition,
                                               NodeValueType operandType,
                                               SourceLocation location) {
  // Relies on the subtract opcodes being consecutive from SUB32 to FP_SUB.
  checkInternal(opcode >= TargetOp::SUB32 && opcode <= TargetOp::FP_SUB);
  return makeObject<TargetSubtractNode>(graph, opcode, condition, operandType, location);
}

// create() starts with the AND combination, so a set OR flag would be lost without this copy.
Node* TargetSubtractNode::clone() const {
  TargetSubtractNode* copy =
      create(getGraph(), getOpcode(), condition_, operandType_, getLocation());
  copy->combineOr_ = combineOr_;
  return copy;
}

// The OR flag is compared even when input 2 is not connected.
bool TargetSubtractNode::equals(const Node* other) const {
  const auto* that = dyn_cast<TargetSubtractNode>(other);
  return that != nullptr && that->getOpcode() == getOpcode() && that->condition_ == condition_ &&
         that->operandType_ == operandType_ && that->combineOr_ == combineOr_;
}

std::uint32_t TargetSubtractNode::hash() const {
  std::uint32_t state = foldNodeHash(static_cast<std::uint32_t>(condition_), getOpcode());
  state = foldNodeHash(word(operandType_), state);
  return foldNodeHash(combineOr_, state);
}

void TargetSubtractNode::printName(OutputStream& stream) const {
  stream << getTargetNodeOpcodeName(getOpcode()) << "." << getTestConditionName(condition_);
}

// The "!" marks that input 2 is combined by OR; it does not mean that the pred is negated.
void TargetSubtractNode::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input == 2 && combineOr_) stream << "!";
}

// Input 2 is optional, so only the two operands of the subtraction are required.
void TargetSubtractNode::validate() const {
  checkInternal(isInputConnected(0) && isInputConnected(1));
}

// ---- FloatToInt ----

FloatToInt::FloatToInt(NodeGraph* graph, bool isSigned, SourceLocation location)
    : Node(graph, TargetOp::FLOAT_TO_INT, location, 1, 1, I32_OUTPUT_TYPE, false, false),
      signed_(isSigned ? 1 : 0) {}

// The result is I32 for both variants; signedness is the only setting and is fixed from here on.
FloatToInt* FloatToInt::create(NodeGraph* graph, bool isSigned, SourceLocation location) {
  return makeObject<FloatToInt>(graph, isSigned, location);
}

Node* FloatToInt::clone() const { return create(getGraph(), signed_ != 0, getLocation()); }

bool FloatToInt::equals(const Node* other) const {
  const auto* that = dyn_cast<FloatToInt>(other);
  return that != nullptr && that->signed_ == signed_;
}

// Signedness is the single setting that equals() compares, so it is the only field folded onto the
// opcode.
std::uint32_t FloatToInt::hash() const { return foldNodeHash(signed_, getOpcode()); }

void FloatToInt::printName(OutputStream& stream) const {
  stream << "FloatToInt" << (signed_ ? ".sgn" : ".usgn");
}

void FloatToInt::validate() const { checkInternal(isInputConnected(0)); }

// ---- RegAlias ----

RegAlias::RegAlias(NodeGraph* graph, NodeValueType type, SourceLocation location)
    : Node(graph, TargetOp::REG_ALIAS, location, 1, 1, &outputType_, false, false),
      outputType_(type) {}

// The caller chooses the output type freely; it is not checked against the type of the input.
RegAlias* RegAlias::create(NodeGraph* graph, NodeValueType type, SourceLocation location) {
  return makeObject<RegAlias>(graph, type, location);
}

Node* RegAlias::clone() const { return create(getGraph(), outputType_, getLocation()); }

// Only the output type is compared, so aliases of differently typed inputs are equal as far as
// this test goes.
bool RegAlias::equals(const Node* other) const {
  const auto* that = dyn_cast<RegAlias>(other);
  return that != nullptr && that->outputType_ == outputType_;
}

std::uint32_t RegAlias::hash() const { return foldNodeHash(word(outputType_), getOpcode()); }

// The output type is left out of the name, so aliases of different types print the same here.
void RegAlias::printName(OutputStream& stream) const { stream << "RegAlias"; }

void RegAlias::validate() const { checkInternal(isInputConnected(0)); }

}  // namespace vorna
