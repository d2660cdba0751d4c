// The one-line instruction builder of the machine-IR test kit.
#include "support/MachineBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "machine/BlockEdges.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"

namespace vorna::testing {

namespace {

// Turns short text lines into machine operands, instructions and control-flow graphs, reporting
// malformed text as a test failure. MachineBuilder's call operator cuts a line into predicates,
// opcode, destinations and sources, and parseOperand reads each operand by peeling its suffixes
// off before it looks at the first letter. buildFunction reads all its clauses first, then creates
// the blocks, then sets the terminators, so that a clause may name a block that is described
// later. Everything built is created through the one BackendState that the builder was given.
std::string trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Splits at the commas outside brackets and trims each part. An empty part between two commas is
// kept and later fails as an operand, while a blank tail is dropped, so an empty text gives an
// empty list.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!trim(current).empty()) parts.push_back(trim(current));
  return parts;
}

// Base 0 lets the text be decimal, 0x hexadecimal or octal with a leading 0, and the whole text
// must be used up for `ok` to hold. A negative number wraps to 32 bits: "-1" gives 0xFFFFFFFF.
std::uint32_t number(const std::string& text, bool* ok) {
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  *ok = !text.empty() && end && *end == '\0';
  return static_cast<std::uint32_t>(value);
}

// The operand and its write mask (15 when none is written).
struct ParsedOperand {
  HwArgument argument;
  std::uint32_t mask = 15;
  bool ok = true;
};

// Peels the index, then the format, then the write mask, and decides the kind from what is left.
// "r7.3:h" loses ":h" (format 1), keeps its single dot as the separator of type and number, and
// ends as register 3 of type 7. A bad piece only clears `ok`; the caller reports it.
ParsedOperand parseOperand(BackendState* state, std::string text) {
  ParsedOperand out;
  bool ok = true;
  std::string index;
  // The index comes off first because it may hold a dot of its own: in "t120[r4.0]" the ".0" would
  // otherwise be taken for a write mask.
  if (std::size_t open = text.find('['); open != std::string::npos) {
    std::size_t close = text.rfind(']');
    index = text.substr(open + 1, close - open - 1);
    text = text.substr(0, open) + text.substr(close + 1);
  }
  std::uint32_t format = FORMAT_WORD;
  if (std::size_t colon = text.find(':'); colon != std::string::npos) {
    std::string f = text.substr(colon + 1);
    // 99 only marks an unknown suffix for the next line.
    format = f == "h" ? 1u : f == "p" ? 2u : f == "w" ? 3u : 99u;
    if (format == 99) out.ok = false;
    text = text.substr(0, colon);
  }
  std::size_t dot = text.rfind('.');
  if (dot != std::string::npos && text[0] != 'r') {
    // x, y, z and w are bits 0 to 3, so ".xy" gives 3 and ".w" gives 8.
    out.mask = 0;
    for (char c : text.substr(dot + 1)) {
      std::size_t channel = std::string("xyzw").find(c);
      if (channel == std::string::npos) out.ok = false;
      else out.mask |= 1u << channel;
    }
    text = text.substr(0, dot);
  } else if (text[0] == 'r' && std::count(text.begin(), text.end(), '.') == 2) {
    // In an r operand the first dot belongs to the register, so only a second one starts a mask:
    // "r7.3.xy" gives mask 3 and leaves "r7.3".
    std::size_t second = text.rfind('.');
    out.mask = 0;
    for (char c : text.substr(second + 1)) out.mask |= 1u << std::string("xyzw").find(c);
    text = text.substr(0, second);
  }
  HwArgument& a = out.argument;
  initArgument(&a);
  if (text == "-") {
  } else if (text == "_") {
    a.registerType = REG_NO_CHANNELS;
  } else if (text == "v") {
    a.registerType = REG_IMMEDIATE_VECTOR;
  } else if (text[0] == 't' || text[0] == 'p') {
    std::uint32_t type = text[0] == 't' ? REG_TEMPORARY : REG_PREDICATE;
    makeRegisterArgument(state, type, number(text.substr(1), &ok), format, &a);
  } else if (text[0] == '#') {
    a.registerType = REG_IMMEDIATE;
    a.registerNumber = number(text.substr(1), &ok);
  } else if (text[0] == 'r') {
    std::size_t point = text.find('.');
    bool typeOk = true;
    std::uint32_t type = number(text.substr(1, point - 1), &typeOk);
    makeRegisterArgument(state, type, number(text.substr(point + 1), &ok), format, &a);
    ok = ok && typeOk && point != std::string::npos;
  } else if (text[0] == 'a' || text[0] == 'i') {
    // "a3+2" is element 2 of array 3; without a plus the offset is 0.
    std::size_t plus = text.find('+');
    bool offsetOk = true;
    a.registerType = text[0] == 'a' ? REG_ARRAY_ELEMENT : REG_ARRAY_IMMEDIATE;
    a.registerNumber = number(text.substr(1, plus - 1), &ok);
    a.elementOffset = plus == std::string::npos ? 0 : number(text.substr(plus + 1), &offsetOk);
    ok = ok && offsetOk;
  } else {
    ok = false;
  }
  // Set for every kind, so that operands which do not pass through makeRegisterArgument, such as
  // "#5:h", carry their format too.
  a.dataFormat = format;
  if (!index.empty()) {
    // The index is an operand in the same notation, but only its type and number are kept.
    ParsedOperand indexOperand = parseOperand(state, index);
    a.indexType = indexOperand.argument.registerType;
    a.indexNumber = indexOperand.argument.registerNumber;
    ok = ok && indexOperand.ok;
  }
  out.ok = out.ok && ok;
  return out;
}

}  // namespace

HwArgument MachineBuilder::argument(const std::string& text) {
  ParsedOperand parsed = parseOperand(state_, trim(text));
  EXPECT_TRUE(parsed.ok) << "bad operand '" << text << "'";
  return parsed.argument;
}

// A bad predicate or opcode returns null before any instruction is created. A bad operand also
// fails the test, but the instruction is still finished and returned.
HwInstruction* MachineBuilder::operator()(const std::string& text) {
  std::string line = trim(text);
  std::vector<std::uint32_t> predicates;
  bool negate = false;
  if (!line.empty() && line[0] == '(') {
    std::size_t close = line.find(')');
    std::string inside = line.substr(1, close - 1);
    // One leading "!" negates the whole list; the predicates after it carry no sign of their own.
    if (!inside.empty() && inside[0] == '!') {
      negate = true;
      inside = inside.substr(1);
    }
    for (const std::string& p : splitList(inside)) {
      bool ok = true;
      predicates.push_back(p == "-" ? 0xFFFFFFFFu : number(p.substr(1), &ok));
      if (!ok || (p != "-" && p[0] != 'p')) {
        ADD_FAILURE() << "bad predicate in '" << text << "'";
        return nullptr;
      }
    }
    line = trim(line.substr(close + 1));
  }
  std::size_t space = line.find(' ');
  bool ok = true;
  std::uint32_t opcode = number(line.substr(0, space), &ok);
  if (!ok || opcode >= HW_OPCODE_COUNT) {
    ADD_FAILURE() << "bad opcode in '" << text << "'";
    return nullptr;
  }
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  // Without "=" the operands are all sources and the opcode keeps its usual destination count. "6
  // = t1" differs from "6 t1": its empty left side sets the count to zero.
  std::size_t equals = rest.find('=');
  std::vector<std::string> destinations = splitList(equals == std::string::npos ? "" : rest.substr(0, equals));
  std::vector<std::string> sources = splitList(equals == std::string::npos ? rest : rest.substr(equals + 1));

  HwInstruction* inst = createInstruction(state_);
  setOpcode(state_, inst, opcode);
  if (equals != std::string::npos && destinations.size() != inst->destinationCount)
    setOpcodeWithDestinations(state_, inst, opcode, static_cast<std::uint32_t>(destinations.size()));
  // The source count only grows. With fewer sources named, the trailing ones stay as setOpcode
  // left them.
  if (sources.size() > inst->sourceCount) setSourceCount(state_, inst, static_cast<std::uint32_t>(sources.size()));
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    ParsedOperand d = parseOperand(state_, destinations[i]);
    EXPECT_TRUE(d.ok) << "bad destination '" << destinations[i] << "' in '" << text << "'";
    setDestination(state_, inst, static_cast<std::uint32_t>(i), &d.argument);
    inst->writeMasks[i] = d.mask;
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ParsedOperand s = parseOperand(state_, sources[i]);
    EXPECT_TRUE(s.ok) << "bad source '" << sources[i] << "' in '" << text << "'";
    setSourceArgument(state_, inst, static_cast<std::uint32_t>(i), &s.argument);
  }
  if (predicates.size() == 4) makePredicatePerChannel(state_, inst);
  for (std::size_t n = 0; n < predicates.size(); ++n)
    setPredicate(state_, inst, predicates[n], negate, static_cast<std::uint32_t>(n));
  return inst;
}

// Looks the name up with find, since the map's own [] would insert a null block for a misspelt
// name.
HwBlock* BuiltFunction::operator[](const std::string& name) const {
  auto found = blocks.find(name);
  if (found == blocks.end()) {
    ADD_FAILURE() << "no block '" << name << "'";
    return nullptr;
  }
  return found->second;
}

void buildAllPredecessorLists(BackendState* state) {
  if (state->flags & STATE_PREDECESSORS_KEPT) return;  // edits since keep them built
  for (HwFunction* function = state->firstFunction; function; function = function->next)
    for (std::uint32_t i = 0; i < function->blockCount; ++i) buildPredecessorLists(state, function->blocks[i]);
  state->flags |= STATE_PREDECESSORS_KEPT;
}

BuiltFunction MachineBuilder::buildFunction(const std::string& text, bool buildPredecessors, const char* name) {
  BuiltFunction built;
  built.function = createFunction(state_, name);
  // Registered before any clause is read, so that the name "exit" resolves to the block the
  // function already has instead of making a second one.
  built.blocks["exit"] = built.function->exitBlock;
  std::vector<std::pair<std::string, std::vector<std::string>>> clauses;
  std::string clause;
  auto blockNamed = [&](const std::string& blockName) {
    // The map's [] enters a null for a new name, and the reference lets the next line fill that
    // entry; a later mention finds the same block.
    HwBlock*& block = built.blocks[blockName];
    if (block == nullptr) block = createBlock(state_, built.function);
    return block;
  };
  std::size_t start = 0;
  // The bound includes the size so that the last clause is read without a closing ";"; `start`
  // then moves past the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string part = trim(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    std::size_t colon = part.find(':');
    if (colon == std::string::npos) {
      ADD_FAILURE() << "no ':' in '" << part << "'";
      return built;
    }
    std::vector<std::string> targets;
    std::string rest = part.substr(colon + 1);
    std::size_t at = 0;
    while (at < rest.size()) {
      std::size_t next = rest.find(' ', at);
      if (next == std::string::npos) next = rest.size();
      if (next > at) targets.push_back(rest.substr(at, next - at));
      at = next + 1;
    }
    clauses.emplace_back(trim(part.substr(0, colon)), targets);
  }
  // Blocks are made in the order they are first named, so their ids follow the text.
  for (const auto& [blockName, targets] : clauses) {
    // "entry: a b; a: join" makes entry, a, b and join in that order.
    blockNamed(blockName);
    for (const std::string& target : targets) blockNamed(target);
  }
  if (!clauses.empty()) built.function->entryBlock = built.blocks[clauses.front().first];
  for (const auto& [blockName, targets] : clauses) {
    HwBlock* block = built.blocks[blockName];
    std::vector<HwBlock*> successors;
    for (const std::string& target : targets) successors.push_back(built.blocks[target]);
    if (successors.size() == 1) {
      setBlockJump(state_, block, successors[0]);
    } else if (successors.size() == 2) {
      setBlockConditional(state_, block, successors[0], successors[1], 1);
    } else if (successors.size() > 2) {
      setBlockSwitch(state_, block, static_cast<std::uint32_t>(successors.size()), successors.data(), nullptr, 0,
                     nullptr);
    }
  }
  // Runs last because the predecessor lists are derived from the successors set above.
  if (buildPredecessors) buildAllPredecessorLists(state_);
  return built;
}

}  // namespace vorna::testing
