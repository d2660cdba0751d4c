// The invariant checker of the machine-IR test kit.
#include "support/MachineInvariants.h"

#include <set>

#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionWorklist.h"
#include "support/MachineDump.h"

namespace vorna::testing {

namespace {

class Checker {
public:
  explicit Checker(const BackendState* state) : state_(state) {}

  void checkLists() {
    for (std::uint32_t opcode = 0; opcode < HW_OPCODE_COUNT; ++opcode) {
      const IntrusiveList& list = state_->opcodeLists[opcode];
      const ListLink* previous = nullptr;
      for (const ListLink* link = list.head; link; previous = link, link = link->next) {
        const HwInstruction* inst = instructionOfOpcodeLink(const_cast<ListLink*>(link));
        if (link->previous != previous) report(inst, "opcode list links out of step");
        if (opcode == 0 || opcode == HW_OPCODE_NONE) report(inst, numbered("listed under opcode ", opcode));
        if (inst->opcode != opcode) report(inst, numbered("in the list of opcode ", opcode));
        if (!listed_.insert(inst->id).second) report(inst, "listed twice");
        checkInstruction(inst);
      }
      if (list.tail != previous) problems_.push_back(numbered("opcode ", opcode) + ": tail is not the last node");
    }
  }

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

  void checkPair(const HwInstruction* inst, const ChainEntryPair& pair, std::uint32_t kind0, std::uint32_t kind1,
                 std::uint32_t index, const char* what) {
    const ChainEntry& a = pair.entries[0];
    const ChainEntry& b = pair.entries[1];
    if (a.owner != inst || b.owner != inst || a.kind != kind0 || b.kind != kind1 || a.index != index ||
        b.index != index)
      report(inst, std::string(what) + numbered(" ", index) + ": entry pair does not name its slot");
  }

  void checkInstruction(const HwInstruction* inst) {
    if (inst->groupLeader == nullptr) report(inst, "no group leader");
    if ((inst->sourceCount != 0) != (inst->sources != nullptr)) report(inst, "source array and count disagree");
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
      checkPair(inst, inst->sourceEntries[i], ENTRY_SOURCE, ENTRY_SOURCE_INDEX, i, "source");
    if ((inst->destinationCount != 0) != (inst->destinations != nullptr))
      report(inst, "destination array and count disagree");
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      checkPair(inst, inst->destinationEntries[i], ENTRY_DESTINATION, ENTRY_DESTINATION_INDEX, i, "destination");
      if ((inst->preservedSources[i] != nullptr) != (inst->preservedSourceEntries[i] != nullptr))
        report(inst, numbered("preserved source ", i) + " and its entries disagree");
      else if (inst->preservedSources[i])
        checkPair(inst, *inst->preservedSourceEntries[i], ENTRY_PRESERVED_SOURCE, ENTRY_PRESERVED_SOURCE_INDEX, i,
                  "preserved source");
      if (inst->writeMasks[i] > 15 || inst->liveMasks[i] > 15) report(inst, "channel mask above 15");
    }
    if (inst->predicateCount != 0 && inst->predicateCount != 1 && inst->predicateCount != 4)
      report(inst, numbered("predicate slot count ", inst->predicateCount));
    for (std::uint32_t n = 0; n < inst->predicateCount; ++n) {
      const HwArgument* argument = inst->predicates[n];
      const ChainEntry* entry = inst->predicateEntries[n];
      if ((argument != nullptr) != (entry != nullptr)) report(inst, "predicate slot and its entry disagree");
      if (argument && argument->registerType != REG_PREDICATE) report(inst, "predicate of another register type");
      if (entry && (entry->owner != inst || entry->kind != ENTRY_PREDICATE || entry->index != n))
        report(inst, "predicate entry does not name its slot");
    }
    if (inst->opcode >= HW_OPCODE_COUNT) {
      report(inst, "opcode out of range");
      return;
    }
    const std::uint32_t paramClass = HW_OPCODE_DESCRIPTORS[inst->opcode].paramClass;
    const bool wantsBlock = paramBlockSize(paramClass) != 0 && inst->opcode != 0 && inst->opcode != HW_OPCODE_NONE;
    if (paramClass != 19 && wantsBlock != (inst->params != nullptr))
      report(inst, wantsBlock ? "parameter block missing" : "parameter block without a class that has one");
    if (inst->params && (paramClass == 29 || paramClass == 30)) {
      const HwInstruction* owner = paramClass == 29 ? static_cast<const JoinParams*>(inst->params)->owner
                                                    : static_cast<const ArrayEntryParams*>(inst->params)->owner;
      if (owner != inst) report(inst, "parameter block owned by another instruction");
    }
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

}  // namespace

std::vector<std::string> checkMachineInvariants(const BackendState* state,
                                                const std::vector<const HwInstruction*>& extra) {
  Checker checker(state);
  checker.checkLists();
  for (const HwInstruction* inst : extra) checker.checkExtra(inst);
  return checker.problems_;
}

}  // namespace vorna::testing
