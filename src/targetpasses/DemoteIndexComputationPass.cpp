// "demote index computation": index arithmetic narrowed to uint16.
#include "targetpasses/DemoteIndexComputationPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/DataLayout.h"

namespace vorna {

namespace {

// Address space of the read/write buffers, whose offsets are not narrowed.
constexpr std::uint32_t READ_WRITE_BUFFER_SPACE = 4;

// A reinterpreting CONV yields the bits of its source: retyping it would change them.
bool isDemotable(const IrValue* value) {
  // Constants and arguments fail here as well, so demoteInstruction gives them a CONV instead of
  // queuing them.
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr) return false;
  if (const auto* conversion = dyn_cast<IrConvInstruction>(instruction)) {
    // A CONV needs a vector source because demoteConversion casts the source's type to a vector
    // type.
    const IrValue* source = conversion->getOperandCount() == 1 ? conversion->getOperand(0)
                                                               : nullptr;
    return !conversion->isReinterpret() && source != nullptr && source->getType()->isVector();
  }
  if (!instruction->isBinaryInstruction() && !instruction->isShufInstruction()) return false;
  switch (instruction->getOpcode()) {
  case IrOpcode::ADD:
  case IrOpcode::SUB:
  case IrOpcode::MUL:
  case IrOpcode::SHL:
  case IrOpcode::SHR:
  case IrOpcode::AND:
  case IrOpcode::XOR:
  case IrOpcode::OR:
  case IrOpcode::SHUF:
    return true;
  // Any other opcode ends the tree: demoteInstruction leaves such an operand in its own type and
  // reads it through a CONV.
  default:
    return false;
  }
}

// Keeps the component count, so a two-component 32-bit value becomes a two-component uint16 value.
// The type must be a vector type.
IrType* uint16Like(const IrType* type) {
  return IrVectorType::get(IrScalarKind::UINT16, cast<IrVectorType>(type)->getComponentCount());
}

// For a global constant the size is the sum over all members of its buffer, so two members of
// 40000 bytes count as 80000 and indices into either stay wide. For other roots it is the size of
// the pointee.
std::uint32_t getObjectSize(const IrValue* root) {
  const DataLayout layout;
  if (const auto* global = dyn_cast<IrGlobalConstant>(root)) {
    std::uint32_t size = 0;
    for (const IrGlobalConstant* member = global->getBuffer()->getFirstMember(); member != nullptr;
         member = member->getNext()) {
      const auto* pointer = dyn_cast<IrPointerType>(member->getType());
      if (pointer == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
      size += layout.getTypeSize(pointer->getPointee());
    }
    return size;
  }
  const auto* pointer = dyn_cast<IrPointerType>(root->getType());
  if (pointer == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return layout.getTypeSize(pointer->getPointee());
}

// A value may turn uint16 only when each user already expects that; a user outside the set would
// still read it in its old type. A null user counts as outside, and a value without uses is ready
// at once.
bool allUsersDone(const IrInstruction* instruction, const DemoteIndexComputationPass::DoneSet& done) {
  for (const IrUse* use : instruction->uses())
    if (use->getUser() == nullptr || done.count(use->getUser()->getId()) == 0) return false;
  return true;
}

// An instruction already demoted is uint16 and needs no second visit.
void addToWork(IrValue* value, DemoteIndexComputationPass::InstructionSet& work,
               const DemoteIndexComputationPass::DoneSet& done) {
  auto* instruction = cast<IrInstruction>(value);
  if (done.count(instruction->getId()) == 0) work.emplace(instruction->getId(), instruction);
}

}  // namespace

PassRef createDemoteIndexComputationPass() {
  return PassRef(makeObject<DemoteIndexComputationPass>());
}

void createDemoteIndexComputationPass(PassRef& out) { out = createDemoteIndexComputationPass(); }

void DemoteIndexComputationPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

// Works in two phases. The scan puts the ids of all qualifying addresses into `done` and gathers
// their computed indices; the demotion starts only afterwards. An index shared by two addresses
// would otherwise look as if it had a foreign user while the second address was still unscanned.
bool DemoteIndexComputationPass::runOnFunction(IrFunction& function) {
  DoneSet done;
  InstructionSet roots;
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
         instruction = instruction->getNext()) {
      auto* address = dyn_cast<IrGetElemPtrInstruction>(instruction);
      if (address == nullptr) continue;
      const IrValue* root = address->getOperand(0);
      // The limit applies to the whole object, so nested addresses are followed down to their base
      // first.
      while (root != nullptr && root->isGetElemPtrInstruction())
        root = cast<IrInstruction>(root)->getOperand(0);
      checkInternal(root != nullptr);
      const auto* pointer = dyn_cast<IrPointerType>(root->getType());
      if (pointer != nullptr && pointer->getAddressSpace() == READ_WRITE_BUFFER_SPACE) continue;
      // Exactly 65536 bytes still passes, since the last byte offset is then 65535.
      if (getObjectSize(root) > OBJECT_SIZE_LIMIT) continue;
      // The address itself is not retyped; being in the set means that it accepts uint16 operands.
      done.insert(address->getId());
      // Operand 0 is the base pointer, so the indices start at 1.
      for (std::uint32_t i = 1; i < address->getOperandCount(); ++i) {
        IrValue* index = address->getOperand(i);
        if (const auto* constant = dyn_cast<IrIntVectorConstant>(index)) {
          const IntegerConstant* first = constant->getComponent(0);
          // A new 16-bit constant replaces this one operand, so other users of the old constant
          // are not affected.
          IntegerConstant narrow;
          narrow.assign(16, first->value);
          narrow.isSigned = first->isSigned;
          address->setOperand(i, IrIntVectorConstant::get(&narrow, 1));
        } else if (auto* computed = dyn_cast<IrInstruction>(index)) {
          roots.emplace(computed->getId(), computed);
        }
      }
    }
  // A root already demoted as an operand of an earlier root is skipped through `done`.
  for (const auto& [id, root] : roots) demoteIndexTree(root, done);
  return true;
}

void DemoteIndexComputationPass::demoteIndexTree(IrInstruction* root, DoneSet& done) {
  if (!isDemotable(root) || done.count(root->getId()) != 0) return;
  InstructionSet work;
  work.emplace(root->getId(), root);
  // Each round demotes one value whose users are all done, which may make its operands ready in
  // turn. With b = a * a used only by an address, b goes first and then a. The loop stops when no
  // queued value is ready.
  for (;;) {
    IrInstruction* ready = nullptr;
    for (const auto& [id, candidate] : work)
      if (allUsersDone(candidate, done)) {
        ready = candidate;
        break;
      }
    if (ready == nullptr) break;
    work.erase(ready->getId());
    if (auto* conversion = dyn_cast<IrConvInstruction>(ready))
      demoteConversion(conversion, work, done);
    else
      demoteInstruction(ready, work, done);
    done.insert(ready->getId());
  }
  // What is left keeps its type for a user outside the index arithmetic; the demoted users
  // read it through a conversion.
  for (const auto& [id, kept] : work) {
    // The users are gathered before any operand changes, because insertIndexConversion alters the
    // use list being walked. A user such as kept * kept is listed once, and the operand loop below
    // handles both of its operands.
    InlineVector<IrInstruction*, 8> users;
    for (const IrUse* use : kept->uses()) {
      IrInstruction* user = use->getUser();
      if (user == nullptr || done.count(user->getId()) == 0) continue;
      bool seen = false;
      for (IrInstruction* other : users) seen = seen || other == user;
      if (!seen) users.push_back(user);
    }
    for (IrInstruction* user : users)
      for (std::uint32_t i = 0; i < user->getOperandCount(); ++i)
        if (user->getOperand(i) == kept) insertIndexConversion(user, i);
  }
}

// The users of the CONV are done and want uint16. They read the source directly when it is uint16
// already or can be demoted itself; a queued source that has to stay wide gets its CONV at the end
// of demoteIndexTree. Otherwise the CONV stays and yields uint16.
void DemoteIndexComputationPass::demoteConversion(IrConvInstruction* conversion,
                                                  InstructionSet& work, const DoneSet& done) {
  IrValue* source = conversion->getOperand(0);
  const auto* sourceType = cast<IrVectorType>(source->getType());
  switch (sourceType->getScalarKind()) {
  case IrScalarKind::UINT16:
    conversion->replaceAllUsesWith(source);
    return;
  case IrScalarKind::INT32:
  case IrScalarKind::UINT32:
    if (isDemotable(source)) {
      addToWork(source, work, done);
      conversion->replaceAllUsesWith(source);
      return;
    }
    break;
  default:
    break;
  }
  conversion->setType(uint16Like(sourceType));
}

// Until demoteIndexTree finishes, a retyped instruction may have operands that are still wide:
// queued ones are either demoted later or converted in its last step.
void DemoteIndexComputationPass::demoteInstruction(IrInstruction* instruction,
                                                   InstructionSet& work, const DoneSet& done) {
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    if (isDemotable(operand))
      addToWork(operand, work, done);
    else
      insertIndexConversion(instruction, i);
  }
  instruction->setType(uint16Like(instruction->getType()));
}

void DemoteIndexComputationPass::insertIndexConversion(IrInstruction* instruction,
                                                       std::uint32_t position) {
  // The new type follows the operand, not the instruction, since a SHUF may take operands of
  // another width than its result.
  IrValue* operand = instruction->getOperand(position);
  IrInstruction* conversion = IrConvInstruction::createBefore(
      instruction, uint16Like(operand->getType()), instruction->getLocation());
  conversion->setOperand(0, operand);
  instruction->setOperand(position, conversion);
}

}  // namespace vorna
