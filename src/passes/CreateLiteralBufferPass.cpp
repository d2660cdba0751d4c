// "create literal buffer": finds constant tables read with a run-time index, moves their
// values into literal records of a constant in buffer -2, and drops the filling stores.
#include "passes/CreateLiteralBufferPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/AggregateAddressing.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Turns a composite variable in address space 0 into a constant in address space 1 when its
// contents are fixed by constant stores. Module temporaries are tried first, then the variables
// found in each function's blocks. The pointer users of a table are sorted into loads and stores,
// and several tests must pass before anything changes. If one constant can answer all the loads,
// it replaces them directly. Otherwise the stored values are written out as records in leaf order
// and the addressing is redirected to the new constant. module_ is set only during a run, because
// the literal buffer is looked up through it.
constexpr std::int32_t LITERAL_BUFFER_INDEX = -2;

// Only pointers to composites in address space 0 qualify; a variable holding a single vector has
// no element to index.
bool isCandidate(const IrValue* value) {
  const auto* pointer = dyn_cast<IrPointerType>(value->getType());
  return pointer != nullptr && pointer->getAddressSpace() == 0 &&
         pointer->getPointee()->isComposite();
}

// Walks the address back to its base through operand 0, testing the remaining operands of each
// step as indices. A missing index counts as dynamic. One non-constant index anywhere in the chain
// is enough: for t[i] followed by a constant member step, the walk passes the member step and
// still finds i.
bool hasDynamicIndex(const IrValue* value) {
  while (value != nullptr && value->isGetElemPtrInstruction()) {
    const auto* address = cast<IrInstruction>(value);
    for (std::uint32_t i = 1; i < address->getOperandCount(); ++i)
      if (address->getOperand(i) == nullptr || !address->getOperand(i)->isVectorConstant())
        return true;
    value = address->getOperand(0);
  }
  return false;
}

// Orders instructions by value id.
struct ByValueId {
  // Ordering by id instead of by pointer keeps the walk order independent of where the
  // instructions lie in memory.
  bool operator()(const IrInstruction* a, const IrInstruction* b) const {
    return a->getId() < b->getId();
  }
};
using InstructionSet = Set<IrInstruction*, ByValueId>;

}  // namespace

void createCreateLiteralBufferPass(PassRef& out, const TypeLayout* layout) {
  out = PassRef(makeObject<CreateLiteralBufferPass>(layout));
}

CreateLiteralBufferPass::CreateLiteralBufferPass(const TypeLayout* layout)
    : ModulePass("create literal buffer"), layout_(layout) {}

void CreateLiteralBufferPass::getAnalysisUsage(AnalysisUsage& usage) const {
  // Instructions are erased and retyped by this pass, but no block or edge is added or removed.
  usage.setPreservesAll();
  usage.addRequired(TrivialAliasAnalysis::ID);
  usage.addRequired(DominanceAnalysis::ID);
}

bool CreateLiteralBufferPass::runOnModule(IrModule& module) {
  module_ = &module;
  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr; temp = temp->getNext())
    if (isCandidate(temp)) convertAggregate(temp);
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    // The entry block dominates every use, so its variables are candidates too. A
    // conversion removes loads and stores but never a variable, so the variables of a
    // block are gathered before any of them is converted.
    for (IrBasicBlock* block = function->getLastBlock(); block != nullptr;
         block = block->getPrevious()) {
      InlineVector<IrInstruction*, 8> variables;
      for (IrInstruction* instruction : *block)
        if (instruction->isInstaInstruction() && isCandidate(instruction))
          variables.push_back(instruction);
      for (IrInstruction* variable : variables) convertAggregate(variable);
    }
  }
  module_ = nullptr;
  return true;
}

// Everything down to the building of the leaf map only inspects, so each early return up to there
// leaves the program as it was. A new test that can give up belongs in that half, before the first
// load is replaced or the constant is created.
void CreateLiteralBufferPass::convertAggregate(IrValue* aggregate) {
  IrValueList users;
  collectPointerUsers(aggregate, users, true);
  InstructionSet loads;
  InstructionSet stores;
  IrValue* sharedConstant = nullptr;
  bool allStoresShared = true;
  bool dynamicallyRead = false;
  for (IrValue* value : users) {
    auto* user = dyn_cast<IrInstruction>(value);
    if (user == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    if (user->isGetElemPtrInstruction()) continue;
    // A callee given the address could read or write the table where this scan does not look, so
    // the table is left alone.
    if (user->isCallInstruction()) return;
    if (user->isStInstruction()) {
      IrValue* stored = user->getOperand(0);
      // Operand 0 of a store is the value and operand 1 the address. The leaf must be known at
      // compile time and the value must be a vector constant, or there is nothing definite to
      // record.
      if (hasDynamicIndex(user->getOperand(1)) || stored == nullptr || !stored->isVectorConstant())
        return;
      // Constants are compared by identity, so the stores share one only if they all use the same
      // constant object.
      if (sharedConstant == nullptr)
        sharedConstant = stored;
      else if (stored != sharedConstant)
        allStoresShared = false;
      stores.insert(user);
    } else if (user->isLdInstruction()) {
      if (hasDynamicIndex(user->getOperand(0))) dynamicallyRead = true;
      loads.insert(user);
    } else {
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  if (!dynamicallyRead) return;

  // Every load must see each store that may write what it reads.
  auto& aliases = getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  auto& dominance = getRequiredAnalysis<DominanceAnalysis>(*this);
  for (IrInstruction* load : loads) {
    for (IrInstruction* store : stores) {
      if (aliases.alias(load->getOperand(0), store->getOperand(1)) == AliasResult::NO_ALIAS)
        continue;
      IrFunction* function = load->getFunction();
      // Dominance is asked for within one function, so a module temporary stored in one function
      // and loaded in another, with addresses that may overlap, is not converted.
      if (store->getFunction() != function) return;
      // A load that could run before the store might see older contents, while the converted table
      // holds the stored value from the start.
      if (!dominance.getDominatorInfo(*function)->dominatesInstruction(store, load)) return;
    }
  }

  LeafMap leaves;
  for (IrInstruction* store : stores) {
    std::uint32_t leafIndex = 0;
    // The indices were checked to be constant above, so the address must lead to a leaf of this
    // very aggregate; any other root is an internal error.
    if (resolveConstantLeafAddress(store->getOperand(1), leafIndex, nullptr) != aggregate)
      raiseFatalError(FATAL_INTERNAL_ERROR);
    // A second store to the same leaf makes emplace fail and ends the attempt, even if both stores
    // write the same constant.
    if (!leaves.emplace(leafIndex, store).second) return;
  }

  // A load of a leaf of another type than the shared constant (one no store wrote)
  // cannot take the constant; the table then goes to the literal buffer.
  bool loadsTakeShared = sharedConstant != nullptr && allStoresShared;
  for (IrInstruction* load : loads)
    if (loadsTakeShared && load->getType() != sharedConstant->getType()) loadsTakeShared = false;
  if (loadsTakeShared) {
    // With one constant in every written leaf, the index no longer matters: if both entries of a
    // two-entry table receive c, then t[i] is c for either i. Only the loads are erased here; the
    // variable and its stores stay.
    for (IrInstruction* load : loads) {
      load->replaceAllUsesWith(sharedConstant);
      load->eraseFromBlock();
    }
    return;
  }

  IrGlobalConstant* constant = createLiteralConstant(aggregate);
  // The records are read from operand 0 of the stores in the leaf map, so this has to come before
  // the stores are erased.
  fillLiteralBuffer(LiteralBufferAnnotation::create(constant), constant, leaves);
  // This moves the base of the address chains, while the address instructions keep their old
  // pointer types. The loop below gives each of them address space 1 to agree with the new base,
  // leaving the pointee unchanged. Loads need no change, since the type they yield is the same.
  aggregate->replaceAllUsesWith(constant);
  for (IrValue* user : users) {
    auto* instruction = cast<IrInstruction>(user);
    if (instruction->isGetElemPtrInstruction()) {
      auto* pointer = cast<IrPointerType>(instruction->getType());
      instruction->setType(IrPointerType::get(pointer->getPointee(), 1, 0));
    } else if (!instruction->isLdInstruction() && !instruction->isStInstruction()) {
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  // The stores now address the read-only constant, so they must go; their values already live in
  // the records.
  for (IrInstruction* store : stores) store->eraseFromBlock();
}

IrGlobalConstant* CreateLiteralBufferPass::createLiteralConstant(IrValue* aggregate) {
  IrConstantBuffer* buffer = nullptr;
  // The buffer is created by the first table that needs one and found again by later tables, so
  // they share it.
  for (IrConstantBuffer* candidate = module_->getFirstConstantBuffer(); candidate != nullptr;
       candidate = candidate->getNext())
    if (candidate->getIndex() == LITERAL_BUFFER_INDEX) buffer = candidate;
  if (buffer == nullptr)
    buffer = IrConstantBuffer::create(module_, LITERAL_BUFFER_INDEX, 0, 0, 1, 0);
  auto* pointer = cast<IrPointerType>(aggregate->getType());
  // A variable may have no name; the constant then gets an empty one.
  const char* name = aggregate->getName();
  return IrGlobalConstant::create(buffer, IrPointerType::get(pointer->getPointee(), 1, 0),
                                  name != nullptr ? StringRef(name) : StringRef(),
                                  aggregate->getLocation());
}

void CreateLiteralBufferPass::fillLiteralBuffer(IrListAnnotation* annotation,
                                                IrGlobalConstant* constant, const LeafMap& leaves) {
  // Numbering starts at zero for each table and must agree with the indices
  // resolveConstantLeafAddress gave the stores.
  std::uint32_t leafIndex = 0;
  appendLiteralRecords(annotation, leaves, cast<IrPointerType>(constant->getType())->getPointee(),
                       leafIndex);
}

void CreateLiteralBufferPass::appendLiteralRecords(IrListAnnotation* annotation,
                                                   const LeafMap& leaves, IrType* type,
                                                   std::uint32_t& leafIndex) {
  // Visits the elements depth first, and the counter is passed by reference so that it runs on
  // across siblings. For a struct of one vector followed by an array of two, the leaves are 0 for
  // the vector and 1 and 2 for the array entries.
  if (type->isComposite()) {
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i)
      appendLiteralRecords(annotation, leaves, type->getElementType(i), leafIndex);
    return;
  }
  auto* vector = dyn_cast<IrVectorType>(type);
  if (vector == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  const std::uint32_t n = vector->getComponentCount();
  // The local component arrays below hold four entries.
  if (n > 4) raiseFatalError(FATAL_INTERNAL_ERROR);
  const IrScalarKind kind = vector->getScalarKind();
  IrValue* initial = nullptr;
  auto found = leaves.find(leafIndex);
  // A leaf without a store keeps a null initial value and is written as zeros, so that the records
  // after it stay in their places.
  if (found != leaves.end() && found->second->getOperand(0)->isVectorConstant())
    initial = found->second->getOperand(0);
  if (isFloatScalarKind(kind)) {
    const auto precision = static_cast<FloatKind>(getFloatScalarKindIndex(kind));
    FloatConstant values[4];
    const auto* constant = initial != nullptr ? dyn_cast<IrFloatVectorConstant>(initial) : nullptr;
    if (initial != nullptr && constant == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    for (std::uint32_t c = 0; c < n; ++c)
      values[c].initFromDouble(precision,
                               constant != nullptr ? constant->getComponent(c)->toFloat() : 0.0);
    FloatLiteralRecord::create(values, n, annotation);
  } else {
    IntegerConstant values[4];
    const auto* constant = initial != nullptr ? dyn_cast<IrIntVectorConstant>(initial) : nullptr;
    if (initial != nullptr && constant == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    const std::uint32_t bits = getIntegerScalarKindBits(kind);
    for (std::uint32_t c = 0; c < n; ++c) {
      // A stored component is copied whole; only the zero filler has to be built with the width
      // and signedness of the leaf type.
      if (constant != nullptr)
        values[c] = *constant->getComponent(c);
      else if (isSignedScalarKind(kind))
        values[c].initSigned(bits, 0);
      else
        values[c].initUnsigned(bits, 0);
    }
    IntLiteralRecord::create(values, n, annotation);
  }
  // Advances once per vector leaf, whether or not a store was found for it.
  ++leafIndex;
}

}  // namespace vorna
