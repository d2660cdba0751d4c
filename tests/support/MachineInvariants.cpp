// The invariant checker of the machine-IR test kit.
#include "support/MachineInvariants.h"

#include <set>

#include "machine/HwFunction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPosition.h"
#include "machine/InstructionWorklist.h"
#include "support/MachineDump.h"

namespace vorna::testing {

namespace {

// Walks the back-end state and turns each broken rule into a line of text instead of stopping at
// the first. The walk over the per-opcode lists comes first and records the ids it meets; the
// extra instructions are then judged against those ids, so in the other order an extra with a real
// opcode would be reported as unlisted. A second checker then goes through the blocks of each
// function, and its lines join the same result. The list walk looks at an instruction by itself,
// while the graph walk looks at where it stands and how blocks connect.
class Checker {
public:
  explicit Checker(const BackendState* state) : state_(state) {}

  void checkLists() {
    for (std::uint32_t opcode = 0; opcode < HW_OPCODE_COUNT; ++opcode) {
      const IntrusiveList& list = state_->opcodeLists[opcode];
      const ListLink* previous = nullptr;
      // `previous` takes the old link before `link` moves on, so after the loop it holds the last
      // node, or null for an empty list. The tail is compared with that.
      for (const ListLink* link = list.head; link; previous = link, link = link->next) {
        const HwInstruction* inst = instructionOfOpcodeLink(const_cast<ListLink*>(link));
        if (link->previous != previous) report(inst, "opcode list links out of step");
        // Both of these opcodes have a slot in the array of lists, but the lists must stay empty:
        // an instruction with either opcode belongs to no list.
        if (opcode == 0 || opcode == HW_OPCODE_NONE) report(inst, numbered("listed under opcode ", opcode));
        if (inst->opcode != opcode) report(inst, numbered("in the list of opcode ", opcode));
        // The set spans all the lists, so an id met again in another list is reported just like
        // one repeated within a list.
        if (!listed_.insert(inst->id).second) report(inst, "listed twice");
        checkInstruction(inst);
      }
      if (list.tail != previous) problems_.push_back(numbered("opcode ", opcode) + ": tail is not the last node");
    }
  }

  // An instruction with opcode 0 or HW_OPCODE_NONE may be unlisted. One that the list walk already
  // met is not checked again, which keeps its problems from being reported twice.
  void checkExtra(const HwInstruction* inst) {
    if (inst->opcode != 0 && inst->opcode != HW_OPCODE_NONE && !listed_.count(inst->id))
      report(inst, "has an opcode but is in no per-opcode list");
    if (!listed_.count(inst->id)) checkInstruction(inst);
  }

  std::vector<std::string> problems_;

private:
  void report(const HwInstruction* inst, const std::string& what) {
    problems_.push_back(numbered("instruction #", inst->id) + ": " + what);
  }

  // Each entry must lead back to the operand slot that holds it. For source 2 the register entry
  // has to name this instruction, ENTRY_SOURCE and index 2, and an index entry, when there is one,
  // the same instruction and index with ENTRY_SOURCE_INDEX.
  void checkPair(const HwInstruction* inst, const ChainEntryPair& pair, std::uint32_t kind0, std::uint32_t kind1,
                 std::uint32_t index, const char* what) {
    // An index entry is made only for an operand that was indexed.
    const ChainEntry& a = pair.registerEntry;
    const ChainEntry* b = pair.indexEntry;
    if (a.owner != inst || a.kind != kind0 || a.index != index ||
        (b && (b->owner != inst || b->kind != kind1 || b->index != index)))
      report(inst, std::string(what) + numbered(" ", index) + ": entry pair does not name its slot");
  }

  void checkInstruction(const HwInstruction* inst) {
    if (inst->groupLeader == nullptr) report(inst, "no group leader");
    // Tested both ways: a count without an array fails, and so does an array left behind with a
    // count of zero.
    if ((inst->sourceCount != 0) != (inst->sources != nullptr)) report(inst, "source array and count disagree");
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
      checkPair(inst, inst->sourceEntries[i], ENTRY_SOURCE, ENTRY_SOURCE_INDEX, i, "source");
    if ((inst->destinationCount != 0) != (inst->destinations != nullptr))
      report(inst, "destination array and count disagree");
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      checkPair(inst, inst->destinationEntries[i], ENTRY_DESTINATION, ENTRY_DESTINATION_INDEX, i, "destination");
      // The entries are followed only when both pointers are set; a mismatch is reported and goes
      // no further, since one of the two is null.
      if ((inst->preservedSources[i] != nullptr) != (inst->preservedSourceEntries[i] != nullptr))
        report(inst, numbered("preserved source ", i) + " and its entries disagree");
      else if (inst->preservedSources[i])
        checkPair(inst, *inst->preservedSourceEntries[i], ENTRY_PRESERVED_SOURCE, ENTRY_PRESERVED_SOURCE_INDEX, i,
                  "preserved source");
      // A mask has one bit per channel, so 15 means all four and a higher value has a bit that
      // belongs to no channel.
      if (inst->writeMasks[i] > 15 || inst->liveMasks[i] > 15) report(inst, "channel mask above 15");
    }
    if (inst->predicateCount != 0 && inst->predicateCount != 1 && inst->predicateCount != 4)
      report(inst, numbered("predicate slot count ", inst->predicateCount));
    for (std::uint32_t n = 0; n < inst->predicateCount; ++n) {
      const HwArgument* argument = inst->predicates[n];
      const ChainEntry* entry = inst->predicateEntries[n];
      // A slot within the count may be empty, but then its argument and its entry must both be
      // null.
      if ((argument != nullptr) != (entry != nullptr)) report(inst, "predicate slot and its entry disagree");
      if (argument && argument->registerType != REG_PREDICATE) report(inst, "predicate of another register type");
      if (entry && (entry->owner != inst || entry->kind != ENTRY_PREDICATE || entry->index != n))
        report(inst, "predicate entry does not name its slot");
    }
    // This has to come before the descriptor lookup below, which uses the opcode as an array
    // index.
    if (inst->opcode >= HW_OPCODE_COUNT) {
      report(inst, "opcode out of range");
      return;
    }
    const std::uint32_t paramClass = HW_OPCODE_DESCRIPTORS[inst->opcode].paramClass;
    // Opcodes 0 and HW_OPCODE_NONE want no block, whatever class their descriptor gives. Class 19
    // is exempt from the comparison that follows, so its instructions pass with or without a
    // block.
    const bool wantsBlock = paramBlockSize(paramClass) != 0 && inst->opcode != 0 && inst->opcode != HW_OPCODE_NONE;
    if (paramClass != 19 && wantsBlock != (inst->params != nullptr))
      report(inst, wantsBlock ? "parameter block missing" : "parameter block without a class that has one");
    // Blocks of these two classes carry a pointer back to their instruction, so a block shared
    // with or taken over from another instruction shows up here.
    if (inst->params && (paramClass == 29 || paramClass == 30)) {
      const HwInstruction* owner = paramClass == 29 ? static_cast<const JoinParams*>(inst->params)->owner
                                                    : static_cast<const ArrayEntryParams*>(inst->params)->owner;
      if (owner != inst) report(inst, "parameter block owned by another instruction");
    }
    // The next link is tested before it is converted to the entry around it, because converting a
    // null link would not give a null entry to end the loop.
    for (const InstructionWorklistEntry* entry = inst->worklistEntriesHead; entry;
         entry = entry->instructionLink.next
                     ? VORNA_LINK_OWNER(entry->instructionLink.next, InstructionWorklistEntry, instructionLink)
                     : nullptr) {
      if (entry->instruction != inst) report(inst, "worklist entry of another instruction");
    }
  }

  const BackendState* state_;
  std::set<std::uint32_t> listed_;  // ids
};

// Checks one graph, block by block. The problems gather in a member that is not cleared, so an
// instance is meant for a single run.
class GraphChecker {
public:
  GraphChecker(const BackendState* state, const HwBlockGraph* function) : state_(state), function_(function) {}

  std::vector<std::string> run() {
    for (std::uint32_t i = 0; i < function_->blockCount; ++i) {
      const HwBlock* block = function_->blocks[i];
      if (block == nullptr) {
        problems_.push_back(numbered("slot ", i) + " is empty");
        continue;
      }
      // A block's position is its index in the graph's array, so moving or removing a block means
      // renumbering the ones that shifted.
      if (block->position != static_cast<std::int32_t>(i)) report(block, numbered("has position ", block->position) + numbered(" in slot ", i));
      if (block->function != function_) report(block, "names another owner");
      checkEdges(block);
      checkInstructions(block);
    }
    return problems_;
  }

private:
  void report(const HwBlock* block, const std::string& what) {
    problems_.push_back(numbered("block b", block->id) + ": " + what);
  }

  // An edge stores the block at its other end and the slot it takes in that block's array, and
  // both ends must agree. If successor 1 of A is B with slot 0, then predecessor 0 of B must be A
  // with slot 1.
  void checkEdges(const HwBlock* block) {
    const bool built = (state_->flags & STATE_PREDECESSORS_KEPT) != 0;
    if (built && block->predecessorCount && !block->predecessors) report(block, "no predecessor array");
    for (std::uint32_t i = 0; i < block->successorCount; ++i) {
      const BlockEdge& edge = block->successors[i];
      const HwBlock* target = edge.block;
      if (target == nullptr) {
        report(block, numbered("successor ", i) + " is null");
        continue;
      }
      // Without a predecessor array there is no other end to compare. If the state's flag says
      // predecessors are kept, the missing array is reported when the target block itself is
      // checked.
      if (!target->predecessors) continue;
      // The range test comes first so that a bad slot is reported and never used as an index.
      if (edge.slot >= target->predecessorCount || target->predecessors[edge.slot].block != block ||
          target->predecessors[edge.slot].slot != i)
        report(block, numbered("successor ", i) + " does not point back");
    }
    // The opposite direction finds stale predecessor entries, whose block no longer has the
    // matching successor; the loop over successors cannot see those.
    if (block->predecessors) {
      for (std::uint32_t j = 0; j < block->predecessorCount; ++j) {
        const BlockEdge& edge = block->predecessors[j];
        const HwBlock* from = edge.block;
        if (from == nullptr || edge.slot >= from->successorCount || from->successors[edge.slot].block != block ||
            from->successors[edge.slot].slot != j)
          report(block, numbered("predecessor ", j) + " does not point back");
      }
    }
    std::uint32_t expected = 0;
    switch (block->terminatorKind) {
      case TERMINATOR_EXIT: expected = 0; break;
      case TERMINATOR_JUMP: expected = 1; break;
      case TERMINATOR_BRANCH: expected = 2; break;
      // Other terminator kinds accept whatever count the block has.
      default: expected = block->successorCount; break;
    }
    if (block->successorCount != expected) report(block, numbered("successor count ", block->successorCount));
  }

  void checkInstructions(const HwBlock* block) {
    std::uint32_t count = 0;
    std::uint32_t joins = 0;
    const HwInstruction* previous = nullptr;
    for (const HwInstruction* inst = block->firstInstruction; inst; previous = inst, inst = inst->blockNext) {
      if (inst->blockPrevious != previous) report(block, "instruction links out of step");
      if (inst->block != block) report(block, numbered("instruction #", inst->id) + " names another block");
      // Positions count from 0 at the block's first instruction without gaps, so an insertion or
      // removal has to keep the later ones in step.
      if (instructionPosition(inst) != static_cast<std::int32_t>(count))
        report(block, numbered("instruction #", inst->id) + numbered(" has position ", instructionPosition(inst)));
      // Opcode 3 is a join, which takes one source per predecessor: adding or removing an edge
      // into the block must change its joins too.
      if (inst->opcode == 3) {
        ++joins;
        if (inst->sourceCount != block->predecessorCount)
          report(block, numbered("join #", inst->id) + numbered(" has ", inst->sourceCount) +
                            numbered(" sources for predecessors: ", block->predecessorCount));
      }
      // A call has to be both the first and the last instruction, which leaves no room for another
      // in its block.
      if (inst->opcode == 107 && (inst != block->firstInstruction || inst != block->lastInstruction))
        report(block, "call does not stand alone");
      ++count;
    }
    if (block->lastInstruction != previous) report(block, "last instruction is not the list's last");
    if (count != block->instructionCount) report(block, numbered("instruction count ", block->instructionCount));
    std::uint32_t listed = 0;
    // Every entry must belong to a join of this block, and the length must equal the number of
    // joins met above, so a join left out of the list makes the counts differ.
    for (const JoinParams* p = block->joinHead; p; p = p->next) {
      ++listed;
      if (p->owner == nullptr || p->owner->block != block || p->owner->opcode != 3)
        report(block, "join list holds something else");
    }
    if (listed != joins) report(block, numbered("join list of ", listed) + numbered(" for joins: ", joins));
  }

  const BackendState* state_;
  const HwBlockGraph* function_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> checkMachineInvariants(const BackendState* state,
                                                const std::vector<const HwInstruction*>& extra) {
  Checker checker(state);
  checker.checkLists();
  for (const HwInstruction* inst : extra) checker.checkExtra(inst);
  // The function's index goes in front of each line, as in "function 2, block b5: names another
  // owner".
  for (const HwFunction* function = state->firstFunction; function; function = function->next)
    for (const std::string& problem : checkFunctionInvariants(state, function))
      checker.problems_.push_back(numbered("function ", function->index) + ", " + problem);
  return checker.problems_;
}

std::vector<std::string> checkFunctionInvariants(const BackendState* state, const HwBlockGraph* function) {
  return GraphChecker(state, function).run();
}

}  // namespace vorna::testing
