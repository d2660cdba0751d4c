// "straight line vectorizer": the gather stage runs once, backwards, so that a SHUF is
// rewritten before the SHUFs that feed it are looked at; the merge stage repeats until no
// group of like instructions merges.
#include "passes/StraightLineVectorizerPass.h"

#include "ir/ComponentTracing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Widens the work of one block in two stages that hand results on only through the block's
// instructions. Gathering traces the lanes of a SHUF to the operations producing them, builds one
// wide operation at the SHUF and feeds it through new SHUFs over their operands. Merging groups
// operations by result kind, opcode and sources, and replaces a group that covers the leading
// lanes by one operation at its first member. Both stages take lane-wise operations only, and
// operations that gathering leaves without users are passed over by merging.
bool isDotProduct(IrOpcode opcode) {
  return opcode == IrOpcode::DOT2 || opcode == IrOpcode::DOT3 || opcode == IrOpcode::DOT4;
}

// Instructions whose every component depends only on the same component of their operands.
// A NRM reads all its components, so it is never gathered either.
bool isLaneWise(const IrInstruction* instruction) {
  const IrOpcode opcode = instruction->getOpcode();
  if (isDotProduct(opcode) || opcode == IrOpcode::NRM) return false;
  // Conversions are settled here and never reach the unary test below, so a reinterpreting one is
  // refused in any case.
  if (instruction->isConvInstruction())
    return !static_cast<const IrConvInstruction*>(instruction)->isReinterpret();
  return instruction->isUnaryInstruction() || instruction->isBinaryInstruction();
}

// The operands stay unset, and the caller must fill them. A conversion is created without an
// opcode, from its result type alone, so its source type arrives with operand 0. The model must be
// one that isLaneWise accepts, or the check fails.
IrInstruction* createLike(const IrInstruction* model, IrInstruction* position, IrType* type) {
  const SourceLocation location = model->getLocation();
  if (model->isUnaryInstruction())
    return IrUnaryInstruction::createBefore(position, model->getOpcode(), type, location);
  if (model->isBinaryInstruction())
    return IrBinaryInstruction::createBefore(position, model->getOpcode(), type, location);
  checkInternal(model->isConvInstruction());
  return IrConvInstruction::createBefore(position, type, location);
}

IrScalarKind scalarKindOf(const IrValue* value) {
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr);
  return type->getScalarKind();
}

// The instructions feeding the lanes of the SHUF, or false when the SHUF cannot be gathered.
bool findGatherSources(IrShufInstruction* shuf, std::uint32_t count, ComponentRef sources[4]) {
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    sources[lane] = findComponentSourceByValue(shuf, lane, true, COMPONENT_TRACE_DEPTH_LIMIT);
    // Two lanes that trace to the same component refuse the SHUF, since the wide operation would
    // compute that value twice.
    for (std::uint32_t earlier = 0; earlier < lane; ++earlier)
      if (sources[earlier] == sources[lane]) return false;
  }
  auto* first = dyn_cast<IrInstruction>(sources[0].value);
  if (first == nullptr) return false;
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    auto* source = dyn_cast<IrInstruction>(sources[lane].value);
    // The wide operation applies a single opcode to all lanes and stands at the SHUF, so the
    // sources must agree in opcode and share its block.
    if (source == nullptr || source->getBlock() != shuf->getBlock() ||
        source->getOpcode() != first->getOpcode() || !isLaneWise(source))
      return false;
    for (std::uint32_t j = 0; j < source->getOperandCount(); ++j) {
      const IrValue* operand = source->getOperand(j);
      if (operand == nullptr || !operand->getType()->isVector()) return false;
    }
    // Conversions can have the same opcode and still read different scalar kinds, while a gathered
    // operand has just one.
    if (scalarKindOf(source->getOperand(0)) != scalarKindOf(first->getOperand(0))) return false;
    // Another user would keep the narrow operation alive beside the wide one. Lane 0 alone is let
    // off this test.
    if (lane != 0 && source->getUseCount() > 1) return false;
  }
  return true;
}

// For a SHUF of {a.x, b.y} with a = p + q and b = r + s, the loop builds {p.x, r.y} and {q.x,
// s.y}, and one wide add of the two replaces the SHUF. Reusing a source's component number on its
// operands is valid only because findGatherSources admits lane-wise sources alone.
void gather(IrShufInstruction* shuf, std::uint32_t count, const ComponentRef sources[4]) {
  auto* first = cast<IrInstruction>(sources[0].value);
  IrInstruction* wide = createLike(first, shuf, shuf->getType());
  // A conversion may read another kind than it produces, so its kind comes from the operand; for
  // the rest the result's kind is used.
  const IrScalarKind operandKind =
      first->isConvInstruction() ? scalarKindOf(first->getOperand(0)) : scalarKindOf(first);
  IrType* operandType = IrVectorType::get(operandKind, count);
  for (std::uint32_t j = 0; j < first->getOperandCount(); ++j) {
    ShufComponent components[4];
    for (std::uint32_t lane = 0; lane < count; ++lane)
      components[lane] = {cast<IrInstruction>(sources[lane].value)->getOperand(j),
                          sources[lane].component};
    // Created in front of the wide operation, so that each operand is defined before it is read.
    IrShufInstruction* gathered = IrShufInstruction::createFromComponents(
        wide, operandType, components, wide->getLocation());
    gathered->dropUnusedOperands();
    wide->setOperand(j, gathered);
  }
  shuf->replaceAllUsesWith(wide);
  shuf->eraseFromBlock();
}

// The group key: the result's scalar kind and the opcode (ordered as signed numbers), then
// the ids of the two lane sources.
struct GroupKey {
  std::int32_t kind;
  std::int32_t opcode;
  std::uint32_t first;
  std::uint32_t second;

  friend bool operator<(const GroupKey& a, const GroupKey& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.opcode != b.opcode) return a.opcode < b.opcode;
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  }
};

struct LaneGroup {
  // Bit n is set when some member reads lane n of the sources.
  std::uint32_t mask = 0;
  IrValue* first = nullptr;
  IrValue* second = nullptr;
  // Filled in block order, so front() is the earliest member.
  Vector<IrInstruction*> members;
};

// Lane masks {0}, {0,1}, {0,1,2} and {0,1,2,3}: a merged instruction of the leading width.
bool isLeadingMask(std::uint32_t mask) {
  return mask == 0x1 || mask == 0x3 || mask == 0x7 || mask == 0xF;
}

// The merged operation stands at the earliest member: the shared sources are defined by then, and
// the users of later members come after it. Members on lanes {0,1} and {2,3} give mask 0xF and
// width 4; the first is replaced by the merged value itself, the second by a SHUF picking its
// lanes 2 and 3.
void mergeGroup(const LaneGroup& group, IrScalarKind kind) {
  IrInstruction* head = group.members.front();
  std::uint32_t width = 0;
  while ((group.mask >> width) != 0) ++width;
  IrInstruction* merged = createLike(head, head, IrVectorType::get(kind, width));
  merged->setOperand(0, group.first);
  if (head->isBinaryInstruction()) merged->setOperand(1, group.second);
  for (IrInstruction* member : group.members) {
    const std::uint32_t count = cast<IrVectorType>(member->getType())->getComponentCount();
    std::uint32_t lanes[4];
    getShuffleLaneSource(member->getOperand(0), count, lanes);
    bool leading = true;
    for (std::uint32_t lane = 0; lane < count; ++lane) leading = leading && lanes[lane] == lane;
    IrValue* replacement = merged;
    if (!leading) {
      IrShufInstruction* pick =
          IrShufInstruction::createBefore(member, member->getType(), 1, member->getLocation());
      pick->setOperand(0, merged);
      for (std::uint32_t lane = 0; lane < count; ++lane) pick->setSelector(lane, {0, lanes[lane]});
      replacement = pick;
    }
    member->replaceAllUsesWith(replacement);
  }
  for (IrInstruction* member : group.members) member->eraseFromBlock();
}

}  // namespace

// A SHUF picking components 1, 3 of v gives v with lanes {1,3}. Picking 3, 1 is not increasing, so
// the SHUF itself comes back with lanes {0,1}.
IrValue* getShuffleLaneSource(IrValue* value, std::uint32_t count, std::uint32_t lanes[4]) {
  checkInternal(count <= 4);
  auto* shuf = dyn_cast<IrShufInstruction>(value);
  if (shuf != nullptr && shuf->getOperandCount() == 1) {
    bool increasing = true;
    for (std::uint32_t lane = 0; lane < count; ++lane) {
      const ShufSelector selector = shuf->getSelector(lane);
      increasing = increasing && selector.operand == 0 &&
                   (lane == 0 || selector.component > shuf->getSelector(lane - 1).component);
    }
    if (increasing) {
      for (std::uint32_t lane = 0; lane < count; ++lane)
        lanes[lane] = shuf->getSelector(lane).component;
      return shuf->getOperand(0);
    }
  }
  for (std::uint32_t lane = 0; lane < count; ++lane) lanes[lane] = lane;
  return value;
}

void createStraightLineVectorizerPass(PassRef& out) {
  out = PassRef(makeObject<StraightLineVectorizerPass>());
}

StraightLineVectorizerPass::StraightLineVectorizerPass()
    : BasicBlockPass("straight line vectorizer") {}

// Gathering goes first because it creates new wide operations and SHUFs that merging can then
// group. Groups are built afresh in each round, as a merge erases instructions they point to. A
// merge puts one operation in place of two or more, so the rounds come to an end.
bool StraightLineVectorizerPass::runOnBasicBlock(IrBasicBlock& block) {
  vectorizeGatherShuffles(block);
  while (mergeLaneGroups(block)) {
  }
  return true;
}

void StraightLineVectorizerPass::vectorizeGatherShuffles(IrBasicBlock& block) {
  for (IrInstruction* previous = block.getLastInstruction(); previous != nullptr;) {
    IrInstruction* instruction = previous;
    // Read before any change: gather inserts its new SHUFs between this instruction and the
    // current one, so this walk does not visit them.
    previous = instruction->getPrevious();
    auto* shuf = dyn_cast<IrShufInstruction>(instruction);
    if (shuf == nullptr) continue;
    // Going backwards, a SHUF is reached after its later users in the block, so a chain of unused
    // SHUFs disappears in a single walk.
    if (!shuf->hasUses()) {
      shuf->eraseFromBlock();
      continue;
    }
    const std::uint32_t count = shuf->getResultComponentCount();
    if (count == 1) continue;
    ComponentRef sources[4];
    if (findGatherSources(shuf, count, sources)) gather(shuf, count, sources);
  }
}

bool StraightLineVectorizerPass::mergeLaneGroups(IrBasicBlock& block) {
  Map<GroupKey, LaneGroup> groups;
  for (IrInstruction* instruction : block) {
    if (!isLaneWise(instruction) || !instruction->hasUses()) continue;
    const auto* type = dyn_cast<IrVectorType>(instruction->getType());
    if (type == nullptr) continue;
    const std::uint32_t count = type->getComponentCount();
    if (instruction->getOperand(0) == nullptr) continue;
    std::uint32_t lanes[4];
    IrValue* first = getShuffleLaneSource(instruction->getOperand(0), count, lanes);
    IrValue* second = first;
    if (instruction->isBinaryInstruction()) {
      if (instruction->getOperand(1) == nullptr) continue;
      std::uint32_t otherLanes[4];
      second = getShuffleLaneSource(instruction->getOperand(1), count, otherLanes);
      bool same = true;
      // The merged operation pairs lane n of one source with lane n of the other, so a.zw + b.zw
      // can join a group and a.xy + b.zw cannot.
      for (std::uint32_t lane = 0; lane < count; ++lane) same = same && lanes[lane] == otherLanes[lane];
      if (!same) continue;
    }
    LaneGroup& group =
        groups[GroupKey{static_cast<std::int32_t>(type->getScalarKind()),
                        static_cast<std::int32_t>(instruction->getOpcode()), first->getId(),
                        second->getId()}];
    group.first = first;
    group.second = second;
    group.members.push_back(instruction);
    for (std::uint32_t lane = 0; lane < count; ++lane) group.mask |= 1u << lanes[lane];
  }

  // A group whose source was merged away earlier in this round waits for the next round,
  // which sees its members reading the merged instruction.
  Set<std::uint32_t> removed;
  bool changed = false;
  for (auto& [key, group] : groups) {
    // Lanes {0,1} and {3} give mask 0xB: lane 2 would be computed for no member, so the group is
    // left alone.
    if (group.members.size() < 2 || !isLeadingMask(group.mask)) continue;
    if (removed.count(key.first) != 0 || removed.count(key.second) != 0) {
      // The group's source pointer names an erased instruction by now. Answering true makes the
      // caller run another round, in which the group is rebuilt from live operands.
      changed = true;
      continue;
    }
    // The ids are noted before mergeGroup erases the instructions they are read from.
    for (IrInstruction* member : group.members) removed.insert(member->getId());
    mergeGroup(group, static_cast<IrScalarKind>(key.kind));
    changed = true;
  }
  return changed;
}

}  // namespace vorna
