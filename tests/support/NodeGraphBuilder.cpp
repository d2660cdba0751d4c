// The node-graph test kit: builder shorthands and the graph dump.
#include "support/NodeGraphBuilder.h"

#include <algorithm>

#include "support/OutputStream.h"

namespace vorna::testing {

namespace {

// Builds nodes from short notations and prints graphs as text that a test can compare. The builder
// methods create a node in the builder's graph and connect its inputs in the order given, while
// the immediates fill their lanes instead. Swizzles are written as letters, which this function
// maps to lanes 0 to 3; another letter fails the test but still yields lane 0, so the run goes on.
// The dumps go the other way and print one line per node.
std::uint32_t laneIndex(char letter) {
  const char* letters = "xyzw";
  for (std::uint32_t l = 0; l < 4; ++l)
    if (letters[l] == letter) return l;
  ADD_FAILURE() << "not a lane letter: " << letter;
  return 0;
}

}  // namespace

std::string printNodeName(const Node& node) {
  StringOutputStream stream;
  node.printName(stream);
  return std::string(stream.str());
}

// A line reads like "%5 = name(%3, %4.1, _) : ch": output 0 of a producer is left implicit, "_" is
// an unconnected input, and "ch" stands for an output whose type prints as nothing.
std::string printNodeLine(const Node& node) {
  StringOutputStream stream;
  stream << "%" << node.getId() << " = ";
  node.printName(stream);
  stream << "(";
  for (std::uint32_t i = 0; i < node.getInputCount(); ++i) {
    if (i != 0) stream << ", ";
    const NodeInput& input = node.getInput(i);
    if (input.isConnected()) {
      stream << "%" << input.getProducer()->getId();
      if (input.getOutputIndex() != 0) stream << "." << input.getOutputIndex();
    } else {
      stream << "_";
    }
    // Printed to a stream of its own first, so that the separating space appears only when there
    // is a decoration.
    StringOutputStream decoration;
    node.printOperand(i, decoration);
    if (!decoration.str().empty()) stream << " " << decoration.text();
  }
  stream << ")";
  for (std::uint32_t o = 0; o < node.getOutputCount(); ++o) {
    stream << (o == 0 ? " : " : ", ");
    StringOutputStream type;
    node.printOutputType(o, type);
    if (type.str().empty())
      stream << "ch";
    else
      stream << type.text();
  }
  return std::string(stream.str());
}

// Nodes come in the order of the graph's own container, and `firstId` itself is included, so a
// test can leave out nodes with lower ids.
std::string dumpNodeGraphFrom(const NodeGraph& graph, std::uint32_t firstId) {
  std::string text;
  for (const auto& [id, node] : graph.getNodes())
    if (id >= firstId) text += printNodeLine(*node) + "\n";
  return text;
}

std::string dumpNodeGraph(const NodeGraph& graph) { return dumpNodeGraphFrom(graph, 0); }

void setSwizzle(OperationNode* node, std::uint32_t operand, const char* letters) {
  node->setSwizzle(operand, laneIndex(letters[0]), laneIndex(letters[1]), laneIndex(letters[2]),
                   laneIndex(letters[3]));
}

// Any character but '-' enables its lane, so "x--w" writes lanes 0 and 3. Four characters are
// read, so the string must have at least that many.
void setMask(WriteMaskNode* node, const char* lanes, std::uint32_t output) {
  node->setWriteMask(output, lanes[0] != '-', lanes[1] != '-', lanes[2] != '-', lanes[3] != '-');
}

ReadRegNode* NodeGraphBuilder::reg(NodeValueType type, std::uint32_t number) {
  return with(ReadRegNode::create(graph(), type, number), {entryChain()});
}

// A short list repeats its last value: {1, 2} gives 1, 2, 2, 2. An empty list gives zeros, and
// values after the fourth are ignored.
IntImmediateNode* NodeGraphBuilder::intImm(NodeValueType type,
                                           std::initializer_list<std::int64_t> lanes) {
  IntImmediateNode* node = IntImmediateNode::create(graph(), type);
  // Lanes are at most 32 bits wide, and the cast below keeps the low 32 bits of a value, so -1
  // becomes 0xFFFFFFFF before it is assigned.
  std::uint32_t width = std::min<std::uint32_t>(getNodeTypeBitWidth(getScalarNodeType(type)), 32);
  std::int64_t last = 0;
  auto next = lanes.begin();
  for (std::uint32_t l = 0; l < 4; ++l) {
    if (next != lanes.end()) last = *next++;
    node->getLane(l).assign(width, static_cast<std::uint32_t>(last));
  }
  return node;
}

FloatImmediateNode* NodeGraphBuilder::floatImm(NodeValueType type,
                                               std::initializer_list<double> lanes) {
  FloatImmediateNode* node = FloatImmediateNode::create(graph(), type);
  // Scalar types without a case below keep this kind.
  FloatKind kind = FloatKind::FLOAT;
  switch (getScalarNodeType(type)) {
    case NodeValueType::F16:
      kind = FloatKind::HALF;
      break;
    case NodeValueType::X10:
      kind = FloatKind::FIXED;
      break;
    case NodeValueType::F64:
      kind = FloatKind::DOUBLE;
      break;
    default:
      break;
  }
  // Lanes fill as in intImm: the last value given repeats, and an empty list gives 0.0.
  double last = 0.0;
  auto next = lanes.begin();
  for (std::uint32_t l = 0; l < 4; ++l) {
    if (next != lanes.end()) last = *next++;
    node->getLane(l).initFromDouble(kind, last);
  }
  return node;
}

UnaryNode* NodeGraphBuilder::unary(NodeOpcode opcode, NodeValueType type, NodeRef a) {
  return with(UnaryNode::create(graph(), opcode, type), {a});
}

BinaryNode* NodeGraphBuilder::binary(NodeOpcode opcode, NodeValueType type, NodeRef a,
                                     NodeRef b) {
  return with(BinaryNode::create(graph(), opcode, type), {a, b});
}

MadNode* NodeGraphBuilder::mad(NodeOpcode opcode, NodeValueType type, NodeRef a, NodeRef b,
                               NodeRef c) {
  return with(MadNode::create(graph(), opcode, type), {a, b, c});
}

void NodeGraphTest::SetUp() {
  IrTest::SetUp();
  g = makeObject<NodeGraphBuilder>();
}

void NodeGraphTest::TearDown() {
  // The reverse of the set-up: the builder goes while the base fixture is still up.
  destroyObject(g);
  g = nullptr;
  IrTest::TearDown();
}

}  // namespace vorna::testing
