// "find undefined variable usage": per function, block out-states of access records are
// iterated to a fixed point in reverse post-order; a last sweep reports the reads it finds
// unwritten, and the exit state shows the output parameters never written.
#include "passes/FindUndefinedVariableUsagePass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "ir/AggregateAddressing.h"
#include "ir/ComponentTracing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

using AccessPath = InlineVector<IrValue*, 16>;

// Indexed by component number, so users of the table keep the index below 4.
constexpr char COMPONENT_LETTERS[] = "xyzw";

// Equal statuses stay as they are and differing ones give MAYBE_UNDEFINED, so DEFINED with
// UNDEFINED is MAYBE_UNDEFINED. No status is neutral: DEFINED is not a harmless starting value,
// because it would turn a following UNDEFINED into MAYBE_UNDEFINED.
InitStatus meet(InitStatus a, InitStatus b) { return a == b ? a : InitStatus::MAYBE_UNDEFINED; }

// The indices of the address, a leading 0 first, with null for an index that is not a
// constant; returns the variable.
IrValue* buildAccessPath(IrValue* address, AccessPath& path) {
  // Indices are appended to path without clearing it, so the caller must pass an empty one.
  IrValueList indices;
  IrValue* root = getAddressIndexList(address, indices);
  for (IrValue* index : indices)
    path.push_back(index != nullptr && index->isVectorConstant() ? index : nullptr);
  return root;
}

// A path with a null entry may name any of several parts, so it cannot be matched to one record.
bool hasBlurredIndex(const AccessPath& path) {
  for (IrValue* index : path)
    if (index == nullptr) return true;
  return false;
}

std::uint32_t constantIndexValue(const IrValue* index) {
  if (const auto* integer = dyn_cast<IrIntVectorConstant>(index))
    return integer->getComponent(0)->value;
  const double number = cast<IrFloatVectorConstant>(index)->getComponent(0)->toDouble();
  if (!(number >= 0.0)) return 0;
  if (number >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(number);
}

// The result has a direction: covers says that the first path contains the second, not the other
// way round. Wherever covers is true, overlaps is true as well.
struct PathComparison {
  bool overlaps = false;
  bool covers = false;
};

// Whether a's location meets b's, and whether it contains it. A path longer than b, equal
// over b's length, names a part of b's location: it overlaps without covering.
PathComparison compareAccessPaths(const AccessPath& a, const AccessPath& b) {
  // Index by index the first difference decides. With a = {0} and b = {0, 2} the loop ends and a
  // covers b; with the two swapped, a is the longer path and only overlaps. {0, 1} against {0, 2}
  // is disjoint. An empty a covers every path, which the call handling in transferBlock relies on.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i >= b.size()) return {true, false};
    // A non-constant index in a stands for all elements at that level, so a counts as covering b
    // whatever indices follow. When only b has one, a may be just one of the elements b can mean,
    // hence overlap without cover.
    if (a[i] == nullptr) return {true, true};
    if (b[i] == nullptr) return {true, false};
    if (constantIndexValue(a[i]) != constantIndexValue(b[i])) return {false, false};
  }
  return {true, true};
}

// Gives 0 for a type that is no vector; callers take 0 as the sign to leave the value out.
std::uint32_t vectorWidth(const IrType* type) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  return vector != nullptr ? vector->getComponentCount() : 0;
}

// Two null names count as equal, and strcmp is reached only when both are non-null.
bool sameName(const char* a, const char* b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// The address is compared by identity, so only a load straight from that very value matches; a
// load through an address derived from it does not.
bool isLoadFrom(const IrValue* value, const IrValue* address) {
  const auto* load = dyn_cast<IrLdInstruction>(value);
  return load != nullptr && load->getOperand(0) == address;
}

// A binding list of one varying record with the semantic "nonref": an output nobody reads.
bool isUnreferencedOutput(const IrArgument* argument) {
  const auto* list =
      dyn_cast<BindingListAnnotation>(argument->findAnnotation(IrAnnotationKind::BINDING_LIST));
  if (list == nullptr || list->getRecordCount() != 1) return false;
  const auto* binding = dyn_cast<VaryingBinding>(list->getFirstRecord());
  return binding != nullptr && binding->getSemantic() == VaryingSemantic::NONREF;
}

}  // namespace

// Path entries are compared by pointer here, unlike in compareAccessPaths, which compares the
// constants' values. Two records are equal only if they hold the same index objects and the same
// four statuses.
bool operator==(const AccessRecord& a, const AccessRecord& b) {
  for (std::size_t i = 0; i < 4; ++i)
    if (a.status[i] != b.status[i]) return false;
  if (a.path.size() != b.path.size()) return false;
  for (std::size_t i = 0; i < a.path.size(); ++i)
    if (a.path[i] != b.path[i]) return false;
  return true;
}

void createFindUndefinedVariableUsagePass(PassRef& out, DiagnosticEngine* engine) {
  out = PassRef(makeObject<FindUndefinedVariableUsagePass>(engine));
}

FindUndefinedVariableUsagePass::FindUndefinedVariableUsagePass(DiagnosticEngine* engine)
    : ReadOnlyModulePass("find undefined variable usage"), engine_(engine) {}

// The module-wide collection has to come first: checkFunction depends on the called functions, the
// stored temps and the temps written by each call. Functions are then checked one by one, each
// with its own block states and reported names.
bool FindUndefinedVariableUsagePass::inspectModule(IrModule& module) {
  // Every function is checked inside the engine's scope, warnings or not.
  checkInternal(engine_ != nullptr);
  collectCallsAndTempStores(module);
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    FunctionDiagnosticScope scope(engine_, function);
    checkingCallee_ = calledFunctions_.count(function->getId()) != 0;
    checkFunction(*function);
  }
  // These tables are keyed by ids of this module's functions and temps, so they are emptied before
  // the pass can see another module.
  calledFunctions_.clear();
  storedTemps_.clear();
  tempsStoredBy_.clear();
  calleesOf_.clear();
  tempsWrittenByCall_.clear();
  return true;
}

// Works in two steps: the first walk notes each function's own stores and direct callees, the
// second follows the callees transitively. The second needs the first finished for all functions,
// since a callee may stand later in the module than its caller.
void FindUndefinedVariableUsagePass::collectCallsAndTempStores(IrModule& module) {
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    Set<std::uint32_t>& stored = tempsStoredBy_[function->getId()];
    Vector<const IrFunction*>& callees = calleesOf_[function->getId()];
    for (IrBasicBlock* block = function->getEntryBlock(); block != nullptr;
         block = block->getNext())
      for (IrInstruction* instruction : *block) {
        if (auto* call = dyn_cast<IrCallInstruction>(instruction)) {
          if (IrFunction* callee = call->getCallee()) {
            calledFunctions_.insert(callee->getId());
            callees.push_back(callee);
          }
        } else if (instruction->isStInstruction() && instruction->getOperand(1) != nullptr) {
          // A store to any part of a temp is booked on the whole temp, by the id of its root.
          const IrValue* root = getPointerRoot(instruction->getOperand(1));
          if (root != nullptr && root->isTemp()) {
            stored.insert(root->getId());
            storedTemps_.insert(root->getId());
          }
        }
      }
  }
  // What a call of each function may write, through the functions it calls in turn.
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    Set<std::uint32_t>& temps = tempsWrittenByCall_[function->getId()];
    // The visited set makes the walk end when functions call each other in a cycle. If A calls B
    // and B calls C, which stores to t, then t ends up in the sets of all three.
    Set<std::uint32_t> visited;
    Vector<std::uint32_t> work;
    work.push_back(function->getId());
    while (!work.empty()) {
      const std::uint32_t id = work.back();
      work.pop_back();
      if (!visited.insert(id).second) continue;
      auto stored = tempsStoredBy_.find(id);
      if (stored != tempsStoredBy_.end()) temps.insert(stored->second.begin(), stored->second.end());
      auto callees = calleesOf_.find(id);
      if (callees != calleesOf_.end())
        for (const IrFunction* next : callees->second) work.push_back(next->getId());
    }
  }
}

// Memory that the function cannot have left unwritten: constants and inputs, and in a called
// function the module temps that the program writes somewhere (a caller may have done so
// before the call; the initialisers of static globals are such writes).
bool FindUndefinedVariableUsagePass::isTracked(const IrValue* root) const {
  if (root->isGlobalConstant() || root->isVectorConstant()) return false;
  // A temp is followed in a function nobody calls. In a called one it is followed only if no store
  // to it exists anywhere in the module.
  if (root->isTemp()) return !checkingCallee_ || storedTemps_.count(root->getId()) == 0;
  const auto* argument = dyn_cast<IrArgument>(root);
  // Roots that are no arguments are followed too. An argument that is both in and out counts as
  // in, so it is left out.
  return argument == nullptr || !argument->isIn();
}

// Runs in three phases: order the reachable blocks, sweep them without reporting until no
// out-state changes, then sweep once more to report. The output parameters come last because they
// are judged by the settled state of the exit block.
void FindUndefinedVariableUsagePass::checkFunction(IrFunction& function) {
  blockStates_.clear();
  reportedNames_.clear();
  IrBasicBlock* entry = function.getEntryBlock();
  if (entry == nullptr) return;

  // Post-order of a depth-first walk taking successors in slot order. A block is marked
  // when pushed as a successor; the entry is pushed unmarked, so a branch back to it
  // visits it once more.
  Vector<IrBasicBlock*> postOrder;
  Set<std::uint32_t> marked;
  struct Frame {
    IrBasicBlock* block;
    std::uint32_t nextSuccessor;
  };
  Vector<Frame> stack;
  stack.push_back({entry, 0});
  while (!stack.empty()) {
    // The reference points into the stack, and the push below may move its storage. The successor
    // index is therefore advanced before the push, and the frame is not touched again before the
    // next round fetches it anew.
    Frame& frame = stack.back();
    if (frame.nextSuccessor < frame.block->getSuccessorCount()) {
      IrBasicBlock* successor = frame.block->getSuccessor(frame.nextSuccessor++);
      if (successor != nullptr && marked.insert(successor->getId()).second)
        stack.push_back({successor, 0});
      continue;
    }
    // A block is added once all its successors have been taken, so walking the list backwards
    // meets a block before its successors, except along back edges. Most states then arrive within
    // a single sweep.
    postOrder.push_back(frame.block);
    stack.pop_back();
  }

  // The states only grow towards MAYBE_UNDEFINED, so the sweeps settle quickly; the bound
  // keeps a broken graph from looping for ever.
  const std::size_t sweepLimit = 64 + 16 * postOrder.size();
  bool changed = true;
  for (std::size_t sweep = 0; changed; ++sweep) {
    // For 10 listed blocks the limit is 224: after 224 sweeps that each still changed something,
    // the next one raises the error.
    if (sweep == sweepLimit) raiseFatalError(FATAL_INTERNAL_ERROR);
    changed = false;
    for (std::size_t i = postOrder.size(); i-- > 0;)
      if (transferBlock(*postOrder[i], false)) changed = true;
  }
  // Reporting has to wait for the fixed point, since a state from an early sweep may lack what a
  // back edge brings and would give wrong warnings. The order is the same as before, and the
  // returned change flag no longer matters.
  for (std::size_t i = postOrder.size(); i-- > 0;) transferBlock(*postOrder[i], true);
  checkOutputParameters(function);
}

// Builds the block's out-state from those of its predecessors, then applies the instructions in
// order: operands are checked against the state so far, and stores, loads and calls update it.
// Returns whether the out-state differs from the last sweep's. With report set it also emits
// warnings for the operands found unwritten.
bool FindUndefinedVariableUsagePass::transferBlock(IrBasicBlock& block, bool report) {
  VariableState previous;
  auto stored = blockStates_.find(block.getId());
  if (stored != blockStates_.end()) previous = stored->second;
  VariableState state;
  mergePredecessorStates(block, state, previous);

  for (IrInstruction* instruction : block) {
    const IrOpcode opcode = instruction->getOpcode();
    // These opcodes count as no use of their own. Values that pass through other instructions are
    // traced back from the operation that finally consumes them, by getOperandComponentStatus.
    if (opcode == IrOpcode::INSTA || opcode == IrOpcode::SHUF || opcode == IrOpcode::PHI ||
        opcode == IrOpcode::RET || opcode == IrOpcode::BR || opcode == IrOpcode::BRC ||
        opcode == IrOpcode::KILL)
      continue;
    IrFunction* callee = nullptr;
    if (auto* call = dyn_cast<IrCallInstruction>(instruction)) callee = call->getCallee();

    // A load is not itself a use: its result is judged where another instruction takes it as an
    // operand. It only adds a record, further down.
    if (!instruction->isLdInstruction()) {
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        // Operand 1 of a store is the address written to, not a value read.
        if (instruction->isStInstruction() && i == 1) continue;
        if (callee != nullptr && i < callee->getArgumentCount()) {
          const IrArgument* parameter = callee->getArgument(i);
          // An argument for a parameter that is out only is not read by the call, so it may be
          // unwritten here. The this parameter is checked in either case.
          if (!parameter->isIn() && !parameter->isThis()) continue;
        }
        IrValue* operand = instruction->getOperand(i);
        if (operand == nullptr) continue;
        const std::uint32_t width = vectorWidth(operand->getType());
        if (width == 0) continue;
        std::uint32_t n = width;
        switch (opcode) {
        case IrOpcode::DOT2:
          n = 2;
          break;
        case IrOpcode::DOT3:
          n = 3;
          break;
        case IrOpcode::DOT4:
          n = 4;
          break;
        case IrOpcode::NRM:
          n = instruction->getOperandCount();
          break;
        default:
          // The result's width tells how many components are read: a four-component operand with a
          // two-component result gives n = 2. Texture loads, and instructions whose result is no
          // vector, keep the operand's full width.
          if (!instruction->isTexLdInstruction() && vectorWidth(instruction->getType()) != 0)
            n = vectorWidth(instruction->getType());
          break;
        }
        // An operation reads at most the components its operand has.
        if (n > width) n = width;
        // The arrays below hold four components, so a larger count must stop here.
        if (n > 4) raiseFatalError(FATAL_INTERNAL_ERROR);

        ComponentStatus components[4];
        bool undefined = false;
        for (std::uint32_t c = 0; c < n; ++c) {
          getOperandComponentStatus(components[c], operand, c, state);
          if (components[c].status != InitStatus::DEFINED) undefined = true;
        }
        // The statuses were taken before the store changes the state, so reportUse still judges
        // the stored value as it was before this instruction.
        if (instruction->isStInstruction() && i == 0)
          recordStore(instruction, components, n, state);
        if (report && undefined) reportUse(instruction, i, components, n);
      }
    }

    if (instruction->isLdInstruction()) recordLoad(instruction, state);
    if (callee != nullptr) {
      // This comes after the operand check, so an argument that is both read and written is judged
      // by its state before the call. The new record has an empty path, which covers every part of
      // the variable, and it replaces all earlier records.
      for (std::uint32_t i = 0;
           i < instruction->getOperandCount() && i < callee->getArgumentCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        if (operand == nullptr || !callee->getArgument(i)->isOut()) continue;
        AccessRecordList& records = state[operand->getId()];
        records.clear();
        AccessRecord written;
        for (InitStatus& status : written.status) status = InitStatus::DEFINED;
        records.push_back(written);
      }
      // The module temps the callee writes are written after the call.
      auto writes = tempsWrittenByCall_.find(callee->getId());
      if (writes != tempsWrittenByCall_.end()) {
        // Each such temp gets one record with an empty path, as the out arguments do, so any later
        // load in this function finds it written.
        for (std::uint32_t temp : writes->second) {
          AccessRecordList& records = state[temp];
          records.clear();
          AccessRecord written;
          for (InitStatus& status : written.status) status = InitStatus::DEFINED;
          records.push_back(written);
        }
      }
    }
  }

  // The comparison must come before the move on the next line, which gives the state away.
  const bool changed = !(state == previous);
  blockStates_[block.getId()] = std::move(state);
  return changed;
}

void FindUndefinedVariableUsagePass::mergePredecessorStates(IrBasicBlock& block,
                                                            VariableState& state,
                                                            const VariableState& previous) {
  // A block's in-state is the combination of its predecessors' stored out-states. A predecessor
  // without a stored state has not been swept yet or is not reachable from the entry, and adds
  // nothing for now.
  for (IrBasicBlock* predecessor : block.getPredecessors()) {
    const VariableState* incoming = nullptr;
    // A block that branches to itself takes its own out-state from the last sweep.
    if (predecessor == &block) {
      incoming = &previous;
    } else {
      auto found = blockStates_.find(predecessor->getId());
      if (found == blockStates_.end()) continue;
      incoming = &found->second;
    }
    for (const auto& [variable, records] : *incoming) {
      AccessRecordList& mine = state[variable];
      if (mine.empty())
        mine = records;
      else
        mergeRecordLists(mine, records);
    }
  }
}

// Folds each incoming record into the list. A record already there that contains it takes the
// statuses in by meet; smaller ones it overlaps are absorbed and removed. For example {0, 1}
// DEFINED and {0, 2} UNDEFINED, met by an incoming {0} DEFINED, become a single {0} that is
// MAYBE_UNDEFINED.
void FindUndefinedVariableUsagePass::mergeRecordLists(AccessRecordList& blockList,
                                                      const AccessRecordList& incoming) {
  for (const AccessRecord& record : incoming) {
    AccessRecord merged = record;
    bool covered = false;
    for (std::size_t j = 0; j < blockList.size();) {
      AccessRecord& mine = blockList[j];
      const PathComparison comparison = compareAccessPaths(mine.path, record.path);
      if (!comparison.overlaps) {
        ++j;
        continue;
      }
      if (comparison.covers) {
        // Uses merged and not record, because merged may already hold the statuses of records
        // erased earlier in this loop.
        for (std::size_t c = 0; c < 4; ++c) mine.status[c] = meet(mine.status[c], merged.status[c]);
        covered = true;
        break;
      }
      for (std::size_t c = 0; c < 4; ++c) merged.status[c] = meet(merged.status[c], mine.status[c]);
      // After the erase the next record sits at index j, so j is not advanced.
      blockList.erase(blockList.begin() + static_cast<std::ptrdiff_t>(j));
    }
    if (!covered) blockList.push_back(merged);
  }
}

// Traces the component to the instruction it comes from and judges that one. A load is looked up
// in the state, a PHI is resolved over all its incoming values, and anything else stays DEFINED,
// the default of ComponentStatus.
void FindUndefinedVariableUsagePass::getOperandComponentStatus(ComponentStatus& out, IrValue* value,
                                                               std::uint32_t component,
                                                               VariableState& state) {
  ComponentRef source;
  findComponentSource(source, value, component, false, COMPONENT_TRACE_DEPTH_LIMIT);
  out = ComponentStatus();
  out.source = source.value;
  out.sourceComponent = source.component;
  auto* instruction = dyn_cast<IrInstruction>(source.value);
  if (instruction == nullptr) return;

  if (instruction->isLdInstruction()) {
    out.status = getLoadedComponentStatus(instruction, source.component, state);
    if (out.status != InitStatus::DEFINED)
      out.name = getPointerRoot(instruction->getOperand(0))->getName();
    return;
  }
  if (!instruction->isPhiInstruction()) return;

  // The meet over every value the PHI may pass on; a PHI met again adds DEFINED and an
  // empty operand (an undefined edge) UNDEFINED. A PHI of another variable passes that
  // variable's value on (r = c): what is unwritten there is the other variable's, and is
  // named after it, so that a variable written on every path is not blamed for it.
  struct Incoming {
    IrValue* value;
    std::uint32_t component;
    const char* owner;
  };
  const char* const name = instruction->getName();
  Set<std::uint32_t> visited;
  visited.insert(instruction->getId());
  InlineVector<Incoming, 16> work;
  // Operands are pushed last to first so that operand 0 is popped first. The order matters for the
  // name: otherName keeps the first other variable found unwritten.
  for (std::uint32_t i = instruction->getOperandCount(); i-- > 0;)
    work.push_back({instruction->getOperand(i), source.component, name});
  bool first = true;
  InitStatus result = InitStatus::DEFINED;
  bool ownUnwritten = false;
  const char* otherName = nullptr;
  auto add = [&](InitStatus status, const char* owner) {
    // The first status is taken as it is, since meeting it with the initial DEFINED would make a
    // lone UNDEFINED into MAYBE_UNDEFINED. UNDEFINED on all edges thus stays UNDEFINED, while
    // UNDEFINED on one and DEFINED on another gives MAYBE_UNDEFINED.
    result = first ? status : meet(result, status);
    first = false;
    if (status == InitStatus::DEFINED) return;
    if (sameName(owner, name))
      ownUnwritten = true;
    else if (otherName == nullptr)
      otherName = owner;
  };
  while (!work.empty()) {
    const Incoming incoming = work.back();
    work.pop_back();
    if (incoming.value == nullptr) {
      add(InitStatus::UNDEFINED, incoming.owner);
      continue;
    }
    ComponentRef traced;
    findComponentSource(traced, incoming.value, incoming.component, false,
                        COMPONENT_TRACE_DEPTH_LIMIT);
    auto* origin = dyn_cast<IrInstruction>(traced.value);
    if (origin == nullptr) {
      add(InitStatus::DEFINED, incoming.owner);
    } else if (origin->isPhiInstruction()) {
      if (!visited.insert(origin->getId()).second) {
        add(InitStatus::DEFINED, incoming.owner);
        continue;
      }
      // A PHI without a name hands on the owner it was reached with, so its operands are still
      // attributed to a variable.
      const char* owner = origin->getName() != nullptr ? origin->getName() : incoming.owner;
      for (std::uint32_t i = origin->getOperandCount(); i-- > 0;)
        work.push_back({origin->getOperand(i), traced.component, owner});
    } else if (origin->isLdInstruction()) {
      add(getLoadedComponentStatus(origin, traced.component, state), incoming.owner);
    } else {
      add(InitStatus::DEFINED, incoming.owner);
    }
  }
  out.status = result;
  // The PHI's own name wins over any other. It may be null, and reportUse then passes over the
  // component.
  if (result != InitStatus::DEFINED) out.name = ownUnwritten ? name : otherName;
}

// Answers from the records of the variable: untracked memory is DEFINED, otherwise the first
// record covering the loaded path gives the status. The lookup with [] may add an empty list for
// the variable, which the rest of the pass treats like having no records.
InitStatus FindUndefinedVariableUsagePass::getLoadedComponentStatus(IrInstruction* load,
                                                                    std::uint32_t component,
                                                                    VariableState& state) {
  AccessPath path;
  IrValue* root = buildAccessPath(load->getOperand(0), path);
  if (!isTracked(root)) return InitStatus::DEFINED;
  if (component >= 4) raiseFatalError(FATAL_INTERNAL_ERROR);
  const AccessRecordList& records = state[root->getId()];
  // With an index not known here no single record can be picked, so any record of the variable
  // makes the load count as DEFINED.
  if (hasBlurredIndex(path)) return records.empty() ? InitStatus::UNDEFINED : InitStatus::DEFINED;
  for (const AccessRecord& record : records)
    if (compareAccessPaths(record.path, path).covers) return record.status[component];
  // While the sweeps settle, a loop's back edge may not have brought the record in yet:
  // nothing seen written.
  return InitStatus::UNDEFINED;
}

// Makes sure that one record covers the loaded path. If one does already, nothing changes.
// Otherwise the new record starts UNDEFINED and absorbs the parts it overlaps: loading {0} when
// only {0, 1} is recorded as DEFINED leaves one {0} record with MAYBE_UNDEFINED.
void FindUndefinedVariableUsagePass::recordLoad(IrInstruction* load, VariableState& state) {
  AccessRecord record;
  IrValue* root = buildAccessPath(load->getOperand(0), record.path);
  if (!isTracked(root)) return;
  AccessRecordList& records = state[root->getId()];
  for (std::size_t j = 0; j < records.size();) {
    const PathComparison comparison = compareAccessPaths(records[j].path, record.path);
    if (comparison.covers) return;
    if (!comparison.overlaps) {
      ++j;
      continue;
    }
    for (std::size_t c = 0; c < 4; ++c)
      record.status[c] = meet(record.status[c], records[j].status[c]);
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(j));
  }
  records.push_back(record);
}

// Sets the first count statuses of the record covering the stored path, or replaces the smaller
// overlapping records with a new one. Components from count on keep their old status, or UNDEFINED
// in a new record.
void FindUndefinedVariableUsagePass::recordStore(IrInstruction* store,
                                                 const ComponentStatus* components,
                                                 std::uint32_t count, VariableState& state) {
  AccessRecord record;
  IrValue* root = buildAccessPath(store->getOperand(1), record.path);
  if (!isTracked(root)) return;
  // A component copied from the variable itself keeps what it had.
  for (std::uint32_t i = 0; i < count; ++i)
    record.status[i] =
        isLoadFrom(components[i].source, root) ? components[i].status : InitStatus::DEFINED;
  AccessRecordList& records = state[root->getId()];
  for (std::size_t j = 0; j < records.size();) {
    const PathComparison comparison = compareAccessPaths(records[j].path, record.path);
    if (comparison.covers) {
      for (std::uint32_t i = 0; i < count; ++i) records[j].status[i] = record.status[i];
      return;
    }
    if (!comparison.overlaps) {
      ++j;
      continue;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(j));
  }
  records.push_back(record);
}

// Gives at most one warning per variable name for this operand, listing its unwritten components
// together. Names already reported in the function are passed over.
void FindUndefinedVariableUsagePass::reportUse(IrInstruction* instruction,
                                               std::uint32_t operandIndex,
                                               const ComponentStatus* components,
                                               std::uint32_t count) {
  // x = x copies the variable onto itself: no read of anything new.
  bool selfCopy[4] = {};
  if (instruction->isStInstruction() && operandIndex == 0)
    for (std::uint32_t c = 0; c < count; ++c)
      selfCopy[c] = isLoadFrom(components[c].source, instruction->getOperand(1));

  Set<const char*, TextLess> names;
  // Collects the names first, so that each variable's components can be gathered in the second
  // loop. Components without a name cannot be reported and are dropped.
  for (std::uint32_t c = 0; c < count; ++c) {
    const ComponentStatus& component = components[c];
    if (component.status != InitStatus::DEFINED && component.name != nullptr && !selfCopy[c] &&
        reportedNames_.count(component.name) == 0)
      names.insert(component.name);
  }

  for (const char* name : names) {
    char letters[5] = {};
    std::uint32_t letterCount = 0;
    bool potentially = false;
    const ComponentStatus* last = nullptr;
    for (std::uint32_t c = 0; c < count; ++c) {
      const ComponentStatus& component = components[c];
      // This is the filter that built the set of names, so every name matches at least one
      // component and last is not null after the loop.
      if (component.status == InitStatus::DEFINED || component.name == nullptr || selfCopy[c] ||
          std::strcmp(component.name, name) != 0)
        continue;
      if (c >= 4) raiseFatalError(FATAL_INTERNAL_ERROR);
      letters[letterCount++] = COMPONENT_LETTERS[c];
      // One component that is only maybe unwritten makes the whole message a "potentially" one.
      if (component.status == InitStatus::MAYBE_UNDEFINED) potentially = true;
      last = &component;
    }
    auto* source = dyn_cast<IrInstruction>(last->source);
    if (source == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    // Letters are given only if a load is not wholly affected: with two unwritten components of a
    // four-component load, 2 differs from 4 and they are listed; with all four the message names
    // just the variable.
    const bool byComponent =
        source->isLdInstruction() && vectorWidth(source->getType()) != letterCount;
    // A PHI stands for several incoming values and not for one read, so the warning points at the
    // instruction using it. For a load it points at the load.
    const SourceLocation location =
        source->isPhiInstruction() ? instruction->getLocation() : source->getLocation();
    DiagnosticId id = 0;
    if (!byComponent)
      id = potentially ? diag::optimizer::POTENTIALLY_USED_UNINITIALIZED
                       : diag::optimizer::USED_UNINITIALIZED;
    else if (letterCount == 1)
      id = potentially ? diag::optimizer::COMPONENT_POTENTIALLY_USED_UNINITIALIZED
                       : diag::optimizer::COMPONENT_USED_UNINITIALIZED;
    else
      id = potentially ? diag::optimizer::COMPONENTS_POTENTIALLY_USED_UNINITIALIZED
                       : diag::optimizer::COMPONENTS_USED_UNINITIALIZED;
    DiagnosticBuilder builder = startDiagnostic(id, location);
    builder.addString(name);
    if (byComponent) builder.addString(letters);
    builder.emit();
    // Entered after the warning is out, so later uses of this variable in the same function stay
    // silent.
    reportedNames_.insert(name);
  }
}

// Judges each pure output parameter of vector type by its records at the exit block. No record at
// all gives the "never written" warning; a single record is examined component by component.
void FindUndefinedVariableUsagePass::checkOutputParameters(IrFunction& function) {
  VariableState& exitState = blockStates_[function.getExitBlock()->getId()];
  for (IrArgument* argument = function.getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    if (argument->isIn() || argument->isThis() || isUnreferencedOutput(argument)) continue;
    const auto* pointer = dyn_cast<IrPointerType>(argument->getType());
    if (pointer == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    const std::uint32_t width = vectorWidth(pointer->getPointee());
    if (width == 0) continue;
    const char* name = argument->getName() != nullptr ? argument->getName() : "";
    const AccessRecordList& records = exitState[argument->getId()];
    if (records.empty()) {
      DiagnosticBuilder builder =
          startDiagnostic(diag::optimizer::OUTPUT_PARAMETER_NEVER_WRITTEN, argument->getLocation());
      builder.addString(name);
      builder.emit();
      continue;
    }
    // Several records mean that parts of the parameter were accessed separately, and no verdict is
    // given for them.
    if (records.size() != 1) continue;
    if (width > 4) raiseFatalError(FATAL_INTERNAL_ERROR);
    char letters[5] = {};
    std::uint32_t letterCount = 0;
    // Only the components the type has are examined, since those beyond the width may still hold
    // the initial UNDEFINED. MAYBE_UNDEFINED is not reported here. A four-component output with
    // only x and y written gives the letters "zw" and the plural message.
    for (std::uint32_t c = 0; c < width; ++c)
      if (records.front().status[c] == InitStatus::UNDEFINED)
        letters[letterCount++] = COMPONENT_LETTERS[c];
    if (letterCount == 0) continue;
    DiagnosticBuilder builder = startDiagnostic(
        letterCount == 1 ? diag::optimizer::OUTPUT_PARAMETER_COMPONENT_NEVER_WRITTEN
                         : diag::optimizer::OUTPUT_PARAMETER_COMPONENTS_NEVER_WRITTEN,
        argument->getLocation());
    builder.addString(name);
    builder.addString(letters);
    builder.emit();
  }
}

DiagnosticBuilder FindUndefinedVariableUsagePass::startDiagnostic(DiagnosticId id,
                                                                  SourceLocation location) {
  checkInternal(engine_ != nullptr);
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine_, location, id);
  builder.addTokenRangeAt(location);
  return builder;
}

}  // namespace vorna
