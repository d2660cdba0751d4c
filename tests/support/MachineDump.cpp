// Printed forms of machine instructions for the machine-IR test kit.
#include "support/MachineDump.h"

#include <cstdlib>
#include <sstream>

#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"

namespace vorna::testing {

namespace {

// Prints machine instructions, blocks and functions as text that tests can compare whole. The
// functions build on one another: a function's dump joins its blocks, a block's dump adds its
// instructions under a header of edges and terminator, and an instruction's dump joins its
// predicates, opcode and operands. They only read the program. Values that are usual are left out,
// such as a full write mask or the word format, so what is printed is what stands out.
std::string maskText(std::uint32_t mask) {
  std::string out;
  for (std::uint32_t c = 0; c < 4; ++c)
    if (mask & (1u << c)) out += "xyzw"[c];
  return out;
}

// Kinds with a letter of their own print by it; any other prints as type and number, so register 3
// of type 7 is "r7.3". Immediates print signed: 0xFFFFFFFF is "#-1".
std::string registerText(std::uint32_t type, std::uint32_t number) {
  switch (type) {
    case REG_TEMPORARY: return numbered("t", number);
    case REG_PREDICATE: return numbered("p", number);
    case REG_IMMEDIATE: return numbered("#", static_cast<std::int32_t>(number));
    case REG_NONE: return "-";
    case REG_NO_CHANNELS: return "_";
    case REG_IMMEDIATE_VECTOR: return "v";
    default: return numbered("r", type) + numbered(".", number);
  }
}

}  // namespace

std::string numbered(const char* prefix, long long n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// Array operands are printed apart because they need both a number and an offset, as in "a3+2".
// The format suffix comes before the index, and FORMAT_WORD has none.
std::string dumpArgument(const HwArgument& a) {
  std::string out;
  if (a.registerType == REG_ARRAY_ELEMENT || a.registerType == REG_ARRAY_IMMEDIATE) {
    out = numbered(a.registerType == REG_ARRAY_ELEMENT ? "a" : "i", a.registerNumber) +
          numbered("+", a.elementOffset);
  } else {
    out = registerText(a.registerType, a.registerNumber);
  }
  if (a.dataFormat == FORMAT_HALF) out += ":h";
  if (a.dataFormat == FORMAT_PACKED) out += ":p";
  if (a.dataFormat == FORMAT_WHOLE) out += ":w";
  if (a.isIndexed()) {
    out += '[';
    out += registerText(a.indexType, a.indexNumber);
    out += ']';
  }
  return out;
}

std::string dumpInstruction(const HwInstruction* inst, bool withParams) {
  std::ostringstream out;
  if (inst->predicateCount != 0) {
    out << "(" << ((inst->flags & INST_PREDICATE_NEGATED) ? "!" : "");
    for (std::uint32_t n = 0; n < inst->predicateCount; ++n) {
      if (n) out << ",";
      // A predicate slot that holds nothing prints "-", so the places of the others still tell
      // their channels.
      out << (inst->predicates[n] ? numbered("p", inst->predicates[n]->registerNumber) : "-");
    }
    out << ") ";
  }
  out << inst->opcode;
  // The "=" is printed even without destinations, so that sources cannot be taken for
  // destinations.
  if (inst->destinationCount == 0) out << " =";
  if (inst->destinationCount) {
    out << " ";
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      if (i) out << ", ";
      out << dumpArgument(inst->destinations[i]);
      if (inst->writeMasks[i] != 15) out << "." << maskText(inst->writeMasks[i]);
    }
    out << " =";
  }
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) out << (i ? ", " : " ") << dumpArgument(inst->sources[i]);
  // The opcode is checked against the table's size before it is used as an index, since a test may
  // dump an instruction with any number in it.
  if (withParams && inst->params && inst->opcode < HW_OPCODE_COUNT) {
    std::uint32_t paramClass = HW_OPCODE_DESCRIPTORS[inst->opcode].paramClass;
    // Blocks of these five classes are not printed; the rest are read as 32-bit words.
    if (paramClass != 13 && paramClass != 17 && paramClass != 19 && paramClass != 29 && paramClass != 30) {
      const auto* words = static_cast<const std::uint32_t*>(inst->params);
      out << " {";
      bool first = true;
      for (std::uint32_t w = 0; w < paramBlockSize(paramClass) / 4; ++w) {
        // Zero words are skipped but keep their index: the words 1, 0, 0, -1 print as "{w0=1
        // w3=-1}", and a block of zeros as "{}".
        if (words[w] == 0) continue;
        out << (first ? "" : " ") << "w" << w << "=" << static_cast<std::int32_t>(words[w]);
        first = false;
      }
      out << "}";
    }
  }
  return out.str();
}

std::string dumpOpcodeList(const BackendState* state, std::uint32_t opcode) {
  std::string out;
  for (const ListLink* link = state->opcodeLists[opcode].head; link; link = link->next) {
    // Walks the opcode's own list, not the blocks, so the order is that of the list. The
    // const_cast is there only to call the helper; the link is not changed.
    const HwInstruction* inst = instructionOfOpcodeLink(const_cast<ListLink*>(link));
    out += numbered("#", inst->id) + " " + dumpInstruction(inst) + "\n";
  }
  return out;
}

std::string dumpBlock(const HwBlock* block) {
  std::string out = numbered("b", block->id);
  const HwBlockGraph* function = block->function;
  if (function && function->entryBlock == block) out += " entry";
  if (function && function->exitBlock == block) out += " exit";
  // With the list built, each predecessor prints with its edge's slot; with only a count, as
  // "preds#2". A 999999 stands for an edge without a block.
  if (block->predecessors) {
    out += " preds(";
    for (std::uint32_t j = 0; j < block->predecessorCount; ++j) {
      if (j) out += " ";
      const BlockEdge& edge = block->predecessors[j];
      out += numbered("b", edge.block ? edge.block->id : 999999) + numbered("/", edge.slot);
    }
    out += ")";
  } else if (block->predecessorCount) {
    out += numbered(" preds#", block->predecessorCount);
  }
  switch (block->terminatorKind) {
    // The word can appear twice in one header: above for the function's exit block, here for the
    // terminator.
    case TERMINATOR_EXIT: out += " exit"; break;
    case TERMINATOR_JUMP: out += " jump"; break;
    case TERMINATOR_BRANCH:
      out += " branch";
      if (block->condition.registerType == REG_PREDICATE) out += numbered(" p", block->condition.registerNumber);
      break;
    case TERMINATOR_SWITCH: out += " switch"; break;
    case TERMINATOR_UNSET: out += " unset"; break;
    default: out += numbered(" kind", block->terminatorKind); break;
  }
  for (std::uint32_t i = 0; i < block->successorCount; ++i) {
    const BlockEdge& edge = block->successors[i];
    out += numbered(" b", edge.block ? edge.block->id : 999999);
  }
  out += "\n";
  // The variable counts as set whatever its value, even an empty one.
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    out += "  " + dumpInstruction(inst, std::getenv("VORNA_DUMP_PARAMS") != nullptr) + "\n";
  return out;
}

std::string dumpFunction(const HwBlockGraph* function) {
  std::string out;
  for (std::uint32_t i = 0; i < function->blockCount; ++i)
    out += function->blocks[i] ? dumpBlock(function->blocks[i]) : std::string("(empty slot)\n");
  return out;
}

// Where an edge's mark is kept depends on the terminator: one field for a jump, one bit per
// successor for a branch, one table entry per successor for a switch. On a branch, edgeMarks of 2
// marks only the second successor.
std::string dumpGradientMarks(const HwBlockGraph* function) {
  std::string out;
  for (std::uint32_t i = 0; i < function->blockCount; ++i) {
    const HwBlock* block = function->blocks[i];
    for (std::uint32_t s = 0; s < block->successorCount; ++s) {
      bool marked = false;
      if (block->terminatorKind == TERMINATOR_JUMP) marked = block->edgeMark != 0;
      else if (block->terminatorKind == TERMINATOR_BRANCH) marked = (block->edgeMarks >> s) & 1;
      else if (block->terminatorKind == TERMINATOR_SWITCH) marked = block->edgeMarkTable[s] != 0;
      if (!marked) continue;
      if (!out.empty()) out += " ";
      out += numbered("b", block->id);
      out += numbered(">b", block->successors[s].block->id);
    }
    // A block's own mark follows the marks of its edges.
    if (block->passMarks[MARK_LOOP_OR_START]) {
      if (!out.empty()) out += " ";
      out += numbered("*b", block->id);
    }
  }
  return out;
}

}  // namespace vorna::testing
