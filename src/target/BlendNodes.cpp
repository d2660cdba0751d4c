// The blend nodes and the names of their factors and sources.
#include "target/BlendNodes.h"

#include "support/OutputStream.h"

namespace vorna {

const NodeClassId Sop2::ID{&Node::ID};
const NodeClassId Sop3::ID{&Node::ID};
// This id hangs below WriteMaskNode and not directly below Node, matching the base class whose
// mask helpers clone, equals and hash call.
const NodeClassId SopWM::ID{&WriteMaskNode::ID};
const NodeClassId Ima8::ID{&Node::ID};

namespace {

// One row of a factor table: the code and its two spellings. A spelling may be null, which
// printFactor treats as nothing to print.
struct FactorName {
  std::uint32_t code;
  const char* plain;
  const char* complemented;
};

// The same .def is included for all three tables, with a different row macro defined before each
// inclusion.
constexpr FactorName BLEND_FACTORS[] = {
#define BLEND_FACTOR(CODE, PLAIN, COMPLEMENTED) {CODE, PLAIN, COMPLEMENTED},
#include "target/BlendFactors.def"
};

// Kept apart from BLEND_FACTORS, so a code is spelled by the table of the node that holds it.
constexpr FactorName SOP3_FACTORS[] = {
#define SOP3_FACTOR(CODE, PLAIN, COMPLEMENTED) {CODE, PLAIN, COMPLEMENTED},
#include "target/BlendFactors.def"
};

// CODE is dropped here and the position serves as the code, so the IMA8_SOURCE rows must run from
// 0 upwards without gaps; a missing or moved row would shift the names after it.
constexpr const char* IMA8_SOURCES[] = {
#define IMA8_SOURCE(CODE, TEXT) TEXT,
#include "target/BlendFactors.def"
};

// A linear search in which the first row with the code wins. Null means either an unknown code or
// a row without the requested spelling.
template <std::size_t N>
const char* findFactorName(const FactorName (&table)[N], std::uint32_t factor, bool complemented) {
  for (const FactorName& entry : table)
    if (entry.code == factor) return complemented ? entry.complemented : entry.plain;
  return nullptr;
}

// The hash folds plain 32-bit words, so the enumerations are converted here.
std::uint32_t word(NodeValueType type) { return static_cast<std::uint32_t>(type); }
std::uint32_t word(BlendOperation operation) { return static_cast<std::uint32_t>(operation); }

using FactorNamer = const char* (*)(std::uint32_t, bool);

void printFactor(OutputStream& stream, FactorNamer namer, std::uint32_t factor,
                 std::uint8_t complement) {
  // A code without a name (or without a complemented one) prints nothing.
  if (const char* name = namer(factor, complement != 0)) stream << name;
}

// One product pair: "src1*f1", the operation, "src2*f2", wrapped as min(..,..) or max(..,..).
void printPart(OutputStream& stream, FactorNamer namer, const BlendChannel& channel) {
  // Minimum and maximum are written as calls and need the closing bracket: MINIMUM gives
  // "min(src1*f1,src2*f2)", while ADD gives "src1*f1+src2*f2".
  bool function =
      channel.operation == BlendOperation::MINIMUM || channel.operation == BlendOperation::MAXIMUM;
  if (channel.operation == BlendOperation::MINIMUM) stream << "min(";
  if (channel.operation == BlendOperation::MAXIMUM) stream << "max(";
  stream << "src1*";
  printFactor(stream, namer, channel.factor1, channel.complement1);
  stream << (channel.operation == BlendOperation::ADD        ? "+"
             : channel.operation == BlendOperation::SUBTRACT ? "-"
                                                             : ",");
  stream << "src2*";
  printFactor(stream, namer, channel.factor2, channel.complement2);
  if (function) stream << ")";
}

// One unlabelled part when both channel groups combine alike, else "rgb: " and "alpha: ".
void printParts(OutputStream& stream, FactorNamer namer, const BlendChannel& rgb,
                const BlendChannel& alpha) {
  if (rgb.operation == alpha.operation) {
    printPart(stream, namer, rgb);
    return;
  }
  // With ADD for colour and MAXIMUM for alpha the text reads "rgb: src1*f1+src2*f2 alpha:
  // max(src1*f1,src2*f2)", each part with its own factors.
  stream << "rgb: ";
  printPart(stream, namer, rgb);
  stream << " alpha: ";
  printPart(stream, namer, alpha);
}

// Compares the five fields that the hash methods of Sop2 and Sop3 fold for a channel; a field
// added to one side must be added to the other.
bool sameChannel(const BlendChannel& a, const BlendChannel& b) {
  return a.operation == b.operation && a.factor1 == b.factor1 && a.factor2 == b.factor2 &&
         a.complement1 == b.complement1 && a.complement2 == b.complement2;
}

}  // namespace

// Serves both Sop2 and SopWM. The result may be null, so test it before printing.
const char* getBlendFactorName(std::uint32_t factor, bool complemented) {
  return findFactorName(BLEND_FACTORS, factor, complemented);
}

const char* getSop3FactorName(std::uint32_t factor, bool complemented) {
  return findFactorName(SOP3_FACTORS, factor, complemented);
}

const char* getIma8SourceName(std::uint32_t source) {
  // The code is used directly as an index, so the bound test must come first; a code past the
  // table gives null.
  return source < sizeof(IMA8_SOURCES) / sizeof(IMA8_SOURCES[0]) ? IMA8_SOURCES[source] : nullptr;
}

// ---- Sop2 ----

Sop2::Sop2(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
           const BlendChannel& rgb, const BlendChannel& alpha, NodeValueType outputType,
           SourceLocation location)
    : Node(graph, TargetOp::SOP2, location, 2, 1, &outputType_, false, false),
      outputType_(outputType),
      sourceTypes_{source1Type, source2Type},
      rgb_(rgb),
      alpha_(alpha) {}

// The channels are given an operation and two factors; their complement flags, like the two extra
// flags, keep their defaults until set on the finished node.
Sop2* Sop2::create(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
                   BlendOperation rgbOperation, std::uint32_t rgbFactor1,
                   std::uint32_t rgbFactor2, BlendOperation alphaOperation,
                   std::uint32_t alphaFactor1, std::uint32_t alphaFactor2,
                   NodeValueType outputType, SourceLocation location) {
  return makeObject<Sop2>(graph, source1Type, source2Type,
                          BlendChannel{rgbOperation, rgbFactor1, rgbFactor2},
                          BlendChannel{alphaOperation, alphaFactor1, alphaFactor2}, outputType,
                          location);
}

// Sources are numbered from 1, unlike the inputs of printOperand: source 1 is input 0. Any other
// number fails the internal check.
NodeValueType Sop2::getSourceType(std::uint32_t source) const {
  checkInternal(source == 1 || source == 2);
  return sourceTypes_[source - 1];
}

// The complement flags travel inside rgb_ and alpha_. The copy is made in the same graph, and no
// inputs are connected here.
Node* Sop2::clone() const {
  Sop2* copy = makeObject<Sop2>(getGraph(), sourceTypes_[0], sourceTypes_[1], rgb_, alpha_,
                                outputType_, getLocation());
  // The constructor has no parameters for the extra flags, so they are carried over by hand.
  copy->rgbExtra_ = rgbExtra_;
  copy->alphaExtra_ = alphaExtra_;
  return copy;
}

// The output type, the location and the connected inputs are not compared; hash leaves them out as
// well, so equal nodes get equal hashes.
bool Sop2::equals(const Node* other) const {
  const auto* that = dyn_cast<Sop2>(other);
  return that != nullptr && that->sourceTypes_[0] == sourceTypes_[0] &&
         that->sourceTypes_[1] == sourceTypes_[1] && sameChannel(that->rgb_, rgb_) &&
         sameChannel(that->alpha_, alpha_) && that->rgbExtra_ == rgbExtra_ &&
         that->alphaExtra_ == alphaExtra_;
}

std::uint32_t Sop2::hash() const {
  std::uint32_t state = foldNodeHash(word(sourceTypes_[0]), getOpcode());
  state = foldNodeHash(word(sourceTypes_[1]), state);
  const std::uint8_t flags[] = {rgb_.complement1,   rgb_.complement2, alpha_.complement1,
                                alpha_.complement2, rgbExtra_,        alphaExtra_};
  // Shifting by position gives each flag its own bit: a set rgb_.complement1 folds as 2, a set
  // alphaExtra_ as 64.
  for (std::uint32_t i = 0; i < 6; ++i)
    state = foldNodeHash(static_cast<std::uint32_t>(flags[i]) << (i + 1), state);
  // The order of the folds is fixed; equal nodes must pass through the same sequence to reach the
  // same hash.
  for (std::uint32_t factor : {rgb_.factor1, rgb_.factor2, alpha_.factor1, alpha_.factor2})
    state = foldNodeHash(factor, state);
  state = foldNodeHash(word(rgb_.operation), state);
  return foldNodeHash(word(alpha_.operation), state);
}

// The node has a single output, so an index other than 0 fails the internal check.
void Sop2::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  outputType_ = type;
}

void Sop2::printName(OutputStream& stream) const {
  stream << "Sop2 ";
  printParts(stream, getBlendFactorName, rgb_, alpha_);
}

// Prints the type recorded for the input, not that of the node connected to it; inputs from 2 on
// print nothing.
void Sop2::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input < 2) stream << getNodeTypeName(sourceTypes_[input]);
}

void Sop2::validate() const { checkInternal(isInputConnected(0) && isInputConnected(1)); }

// ---- Sop3 ----

Sop3::Sop3(NodeGraph* graph, const NodeValueType (&sourceTypes)[3], const BlendChannel& rgb,
           const BlendChannel& alpha, NodeValueType outputType, SourceLocation location)
    : Node(graph, TargetOp::SOP3, location, 3, 1, &outputType_, false, false),
      outputType_(outputType),
      sourceTypes_{sourceTypes[0], sourceTypes[1], sourceTypes[2]},
      rgb_(rgb),
      alpha_(alpha) {}

Sop3* Sop3::create(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
                   NodeValueType source3Type, BlendOperation rgbOperation,
                   std::uint32_t rgbFactor1, std::uint32_t rgbFactor2,
                   BlendOperation alphaOperation, std::uint32_t alphaFactor1,
                   std::uint32_t alphaFactor2, NodeValueType outputType,
                   SourceLocation location) {
  // Gathers the types because the constructor takes an array of exactly three. It copies the
  // elements, so this local array may end with the call.
  const NodeValueType sources[3] = {source1Type, source2Type, source3Type};
  return makeObject<Sop3>(graph, sources, BlendChannel{rgbOperation, rgbFactor1, rgbFactor2},
                          BlendChannel{alphaOperation, alphaFactor1, alphaFactor2}, outputType,
                          location);
}

// Accepts 1 to 3 and maps them to array places 0 to 2.
NodeValueType Sop3::getSourceType(std::uint32_t source) const {
  checkInternal(source >= 1 && source <= 3);
  return sourceTypes_[source - 1];
}

Node* Sop3::clone() const {
  Sop3* copy = makeObject<Sop3>(getGraph(), sourceTypes_, rgb_, alpha_, outputType_,
                                getLocation());
  // Neither the mode nor the extra flags are constructor parameters; without these lines a clone
  // would not compare equal to a node that has them set.
  copy->mode_ = mode_;
  copy->rgbExtra_ = rgbExtra_;
  copy->alphaExtra_ = alphaExtra_;
  return copy;
}

// As in Sop2, the output type stays out of the comparison, while mode_ takes part here and in
// hash.
bool Sop3::equals(const Node* other) const {
  const auto* that = dyn_cast<Sop3>(other);
  if (that == nullptr) return false;
  for (std::uint32_t i = 0; i < 3; ++i)
    if (that->sourceTypes_[i] != sourceTypes_[i]) return false;
  return sameChannel(that->rgb_, rgb_) && sameChannel(that->alpha_, alpha_) &&
         that->mode_ == mode_ && that->rgbExtra_ == rgbExtra_ && that->alphaExtra_ == alphaExtra_;
}

std::uint32_t Sop3::hash() const {
  std::uint32_t state = getOpcode();
  for (NodeValueType type : sourceTypes_) state = foldNodeHash(word(type), state);
  const std::uint8_t flags[] = {rgb_.complement1, rgb_.complement2, alpha_.complement1,
                                alpha_.complement2};
  // Four flags fold as 2, 4, 8 and 16 when set. The extra flags are folded unshifted at the end,
  // where their place in the sequence tells them apart.
  for (std::uint32_t i = 0; i < 4; ++i)
    state = foldNodeHash(static_cast<std::uint32_t>(flags[i]) << (i + 1), state);
  for (std::uint32_t factor : {rgb_.factor1, rgb_.factor2, alpha_.factor1, alpha_.factor2})
    state = foldNodeHash(factor, state);
  state = foldNodeHash(word(rgb_.operation), state);
  state = foldNodeHash(word(alpha_.operation), state);
  state = foldNodeHash(mode_, state);
  state = foldNodeHash(rgbExtra_, state);
  return foldNodeHash(alphaExtra_, state);
}

void Sop3::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  outputType_ = type;
}

void Sop3::printName(OutputStream& stream) const {
  stream << "Sop3 ";
  // Passes the Sop3 namer, so the factor codes are looked up in SOP3_FACTORS.
  printParts(stream, getSop3FactorName, rgb_, alpha_);
}

void Sop3::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input < 3) stream << getNodeTypeName(sourceTypes_[input]);
}

// All three inputs are required, including the third source.
void Sop3::validate() const {
  checkInternal(isInputConnected(0) && isInputConnected(1) && isInputConnected(2));
}

// ---- SopWM ----

SopWM::SopWM(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
             std::uint32_t factor1, std::uint32_t factor2, BlendOperation operation,
             NodeValueType outputType, SourceLocation location)
    : WriteMaskNode(graph, TargetOp::SOP_WM, location, 3, 1, &outputType_, false, false),
      outputType_(outputType),
      sourceTypes_{source1Type, source2Type},
      factor1_(factor1),
      factor2_(factor2),
      rgbOperation_(operation),
      alphaOperation_(operation) {}

// The one operation given here is stored for both colour and alpha. Both pairs of products also
// share factor1 and factor2.
SopWM* SopWM::create(NodeGraph* graph, NodeValueType source1Type, NodeValueType source2Type,
                     std::uint32_t factor1, std::uint32_t factor2, BlendOperation operation,
                     NodeValueType outputType, SourceLocation location) {
  return makeObject<SopWM>(graph, source1Type, source2Type, factor1, factor2, operation,
                           outputType, location);
}

NodeValueType SopWM::getSourceType(std::uint32_t source) const {
  checkInternal(source == 1 || source == 2);
  return sourceTypes_[source - 1];
}

// Going through create sets both operations to rgbOperation_, so the alpha operation has to be
// written again afterwards, along with the masks and complement flags that create does not take.
Node* SopWM::clone() const {
  SopWM* copy = create(getGraph(), sourceTypes_[0], sourceTypes_[1], factor1_, factor2_,
                       rgbOperation_, outputType_, getLocation());
  copy->copyWriteMasksFrom(*this);
  copy->alphaOperation_ = alphaOperation_;
  copy->complement1_ = complement1_;
  copy->complement2_ = complement2_;
  return copy;
}

// The write masks are compared by the base class helper; the rest are this class's own fields,
// without the output type.
bool SopWM::equals(const Node* other) const {
  const auto* that = dyn_cast<SopWM>(other);
  return that != nullptr && equalsWriteMasks(that) && that->sourceTypes_[0] == sourceTypes_[0] &&
         that->sourceTypes_[1] == sourceTypes_[1] && that->factor1_ == factor1_ &&
         that->factor2_ == factor2_ && that->rgbOperation_ == rgbOperation_ &&
         that->alphaOperation_ == alphaOperation_ && that->complement1_ == complement1_ &&
         that->complement2_ == complement2_;
}

std::uint32_t SopWM::hash() const {
  // The opcode seeds the base class's hash of the masks, and its result seeds the folds that
  // follow.
  std::uint32_t state = hashWriteMasks(getOpcode());
  state = foldNodeHash(word(sourceTypes_[0]), state);
  state = foldNodeHash(word(sourceTypes_[1]), state);
  state = foldNodeHash(factor1_, state);
  state = foldNodeHash(factor2_, state);
  state = foldNodeHash(word(rgbOperation_), state);
  state = foldNodeHash(word(alphaOperation_), state);
  // The multipliers do the work of the shifts in the other nodes: a set first flag folds as 2, a
  // set second one as 4.
  state = foldNodeHash(complement1_ * 2u, state);
  return foldNodeHash(complement2_ * 4u, state);
}

void SopWM::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  outputType_ = type;
}

void SopWM::printName(OutputStream& stream) const {
  stream << "SopWM ";
  // Builds two temporary channels to reuse printParts. They differ in the operation alone, since
  // factors and complement flags are shared.
  BlendChannel rgb{rgbOperation_, factor1_, factor2_, complement1_, complement2_};
  BlendChannel alpha{alphaOperation_, factor1_, factor2_, complement1_, complement2_};
  printParts(stream, getBlendFactorName, rgb, alpha);
}

// Types are recorded for two of the three inputs, so input 2 prints nothing.
void SopWM::printOperand(std::uint32_t input, OutputStream& stream) const {
  if (input < 2) stream << getNodeTypeName(sourceTypes_[input]);
}

// The node is built with three inputs, but only the first two have to be connected.
void SopWM::validate() const { checkInternal(isInputConnected(0) && isInputConnected(1)); }

// ---- Ima8 ----

Ima8::Ima8(NodeGraph* graph, const std::uint32_t (&selectors)[SELECTORS], SourceLocation location)
    : Node(graph, TargetOp::IMA8, location, 3, 1, &outputType_, false, false),
      selectors_{selectors[0], selectors[1], selectors[2], selectors[3]} {}

Ima8* Ima8::create(NodeGraph* graph, std::uint32_t selector0, std::uint32_t selector1,
                   std::uint32_t selector2, std::uint32_t selector3, SourceLocation location) {
  // The constructor takes the selectors as an array reference of fixed size and copies them
  // element by element.
  const std::uint32_t selectors[SELECTORS] = {selector0, selector1, selector2, selector3};
  return makeObject<Ima8>(graph, selectors, location);
}

bool Ima8::isComplemented(std::uint32_t flag) const {
  checkInternal(flag < COMPLEMENT_FLAGS);
  return complements_[flag] != 0;
}

// Stores exactly 0 or 1, so equals can compare the bytes directly and the shifts in hash move a
// single bit.
void Ima8::setComplemented(std::uint32_t flag, bool complement) {
  checkInternal(flag < COMPLEMENT_FLAGS);
  complements_[flag] = complement ? 1 : 0;
}

std::uint32_t Ima8::getSelector(std::uint32_t index) const {
  checkInternal(index < SELECTORS);
  return selectors_[index];
}

Node* Ima8::clone() const {
  Ima8* copy = makeObject<Ima8>(getGraph(), selectors_, getLocation());
  // The output type is not a constructor parameter in this class, so the clone has to copy it with
  // the flags.
  copy->outputType_ = outputType_;
  copy->saturate_ = saturate_;
  copy->negate_ = negate_;
  for (std::uint32_t i = 0; i < COMPLEMENT_FLAGS; ++i) copy->complements_[i] = complements_[i];
  return copy;
}

// The cheap flag tests run before the loops; the output type is left out, as it is in hash.
bool Ima8::equals(const Node* other) const {
  const auto* that = dyn_cast<Ima8>(other);
  if (that == nullptr || that->negate_ != negate_ || that->saturate_ != saturate_) return false;
  for (std::uint32_t i = 0; i < COMPLEMENT_FLAGS; ++i)
    if (that->complements_[i] != complements_[i]) return false;
  for (std::uint32_t i = 0; i < SELECTORS; ++i)
    if (that->selectors_[i] != selectors_[i]) return false;
  return true;
}

std::uint32_t Ima8::hash() const {
  std::uint32_t state = getOpcode();
  // A complement flag folds as 2 shifted left by its index; when set, negate_ folds as 32 and
  // saturate_ as 64.
  for (std::uint32_t i = 0; i < COMPLEMENT_FLAGS; ++i)
    state = foldNodeHash(static_cast<std::uint32_t>(complements_[i]) << (i + 1), state);
  state = foldNodeHash(static_cast<std::uint32_t>(negate_) << 5, state);
  state = foldNodeHash(static_cast<std::uint32_t>(saturate_) << 6, state);
  for (std::uint32_t selector : selectors_) state = foldNodeHash(selector, state);
  return state;
}

void Ima8::setOutputType(std::uint32_t output, NodeValueType type) {
  checkInternal(output == 0);
  outputType_ = type;
}

void Ima8::printName(OutputStream& stream) const {
  stream << "Ima8";
  if (saturate_) stream << ".sat";
  stream << " ";
  if (negate_) stream << "-";
  // The terms are joined as "a + b * c". With saturation, negation and the second term
  // complemented the text reads "Ima8.sat -a + (1 - b) * c".
  for (std::uint32_t term = 0; term < 3; ++term) {
    if (term == 1) stream << " + ";
    if (term == 2) stream << " * ";
    const char* source = getIma8SourceName(selectors_[term]);
    if (complements_[term]) stream << "(1 - ";
    // A selector without a name prints nothing, but the brackets of a complemented term still
    // appear.
    if (source != nullptr) stream << source;
    if (complements_[term]) stream << ")";
  }
}

void Ima8::printOperand(std::uint32_t input, OutputStream& stream) const {
  // No source types are stored in this node; its three inputs are shown as V4I8 whatever is
  // connected.
  if (input < 3) stream << getNodeTypeName(NodeValueType::V4I8);
}

// All three inputs must be connected, whichever sources the selectors name.
void Ima8::validate() const {
  checkInternal(isInputConnected(0) && isInputConnected(1) && isInputConnected(2));
}

}  // namespace vorna
