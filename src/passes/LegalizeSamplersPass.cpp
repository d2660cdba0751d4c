// "legalize samplers": the replacement list maps the depth-first leaf number of each
// sampler split off the current variable to its new variable; accesses to the leaves that
// stay get their struct member numbers renumbered for the remaining type.
#include "passes/LegalizeSamplersPass.h"

#include <optional>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/AggregateAddressing.h"
#include "ir/AnalysisUsage.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Gives each sampler held inside a larger variable a variable of its own and redirects the
// accesses to it. runOnModule offers the arguments and instructions of the functions, then the
// temps, then the constant buffer members to legalizeVariable. For a variable with samplers, that
// method first numbers the leaves of its type and creates the split variables, then rewrites the
// accesses, and only at the end gives the variable its remaining type. The steps share
// replacements_, which describes one variable at a time, and module_, which must be set before a
// split can create anything. A false result from any step ends the whole run.
constexpr std::uint32_t CONSTANT_SPACE = 1;

bool isCandidate(const IrValue* value) {
  return value->isInstaInstruction() || value->isTemp() || value->isSampler() ||
         value->isGlobalConstant() || value->isArgument();
}

IrValue* signedIndex(std::uint32_t value) {
  IntegerConstant index;
  index.initSigned(32, value);
  return IrIntVectorConstant::getSplat(index, 1);
}

// Whether a struct member is kept in the struct once the samplers are split off.
bool staysInStruct(const IrType* member) {
  if (member->isVector()) return true;
  // The answer has to match the members that keep a remaining type in splitSamplerLeaves, because
  // rewriteAccess counts kept members with it. A MIXED member stays in reduced form; ALL and OTHER
  // members drop out.
  SamplerContent content = LegalizeSamplersPass::classifyType(member);
  return content == SamplerContent::NONE || content == SamplerContent::MIXED;
}

// A load has its address in operand 0, the other memory instructions in operand 1.
std::uint32_t addressOperandOf(const IrInstruction* instruction) {
  return instruction->isLdInstruction() ? 0 : 1;
}

BindingListAnnotation* findBindingList(const IrValue* value) {
  IrAnnotation* annotation = value->findAnnotation(IrAnnotationKind::BINDING_LIST);
  return annotation != nullptr ? cast<BindingListAnnotation>(annotation) : nullptr;
}

}  // namespace

void createLegalizeSamplersPass(PassRef& out, DiagnosticEngine* engine) {
  out = PassRef(makeObject<LegalizeSamplersPass>(engine));
}

LegalizeSamplersPass::LegalizeSamplersPass(DiagnosticEngine* engine)
    : ModulePass("legalize samplers"), engine_(engine) {}

void LegalizeSamplersPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

// Pointers and arrays count as what they lead to: a pointer to an array of samplers is ALL.
SamplerContent LegalizeSamplersPass::classifyType(const IrType* type) {
  switch (type->getKind()) {
  case IrTypeKind::VECTOR: return SamplerContent::NONE;
  case IrTypeKind::SAMPLER: return SamplerContent::ALL;
  case IrTypeKind::POINTER: return classifyType(cast<IrPointerType>(type)->getPointee());
  case IrTypeKind::ARRAY: return classifyType(cast<IrArrayType>(type)->getElement());
  case IrTypeKind::STRUCT: return classifyStruct(cast<IrStructType>(type));
  default: return SamplerContent::OTHER;
  }
}

// The first member sets the content and any member that differs makes the struct MIXED, even
// without a sampler: a vector beside a void member is NONE against OTHER, hence MIXED. An empty
// struct has no first member to ask and is OTHER.
SamplerContent LegalizeSamplersPass::classifyStruct(const IrStructType* type) {
  if (type->getMemberCount() == 0) return SamplerContent::OTHER;
  SamplerContent content = classifyType(type->getMemberType(0));
  for (std::uint32_t i = 1; i < type->getMemberCount(); ++i)
    if (classifyType(type->getMemberType(i)) != content) return SamplerContent::MIXED;
  return content;
}

bool LegalizeSamplersPass::runOnModule(IrModule& module) {
  module_ = &module;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    std::optional<FunctionDiagnosticScope> scope;
    // The scope lasts for one turn of the loop, so the temps and constants handled further down
    // are outside any function scope. Without an engine there is none.
    if (engine_ != nullptr) scope.emplace(engine_, function);
    for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
         argument = argument->getNext())
      if (!legalizeCandidate(argument)) return false;
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      IrInstruction* instruction = block->getFirstInstruction();
      while (instruction != nullptr) {
        // The successor is read before the rewrite, so the walk goes on at the original next
        // instruction and passes over addresses inserted in between.
        IrInstruction* next = instruction->getNext();
        if (!legalizeCandidate(instruction)) return false;
        instruction = next;
      }
    }
  }
  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr; temp = temp->getNext())
    if (!legalizeCandidate(temp)) return false;
  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext())
    for (IrGlobalConstant* constant = buffer->getFirstMember(); constant != nullptr;
         constant = constant->getNext())
      if (!legalizeCandidate(constant)) return false;
  module_ = nullptr;
  return true;
}

// Values of other kinds count as done, so false means that a split or a rewrite failed.
bool LegalizeSamplersPass::legalizeCandidate(IrValue* value) {
  return !isCandidate(value) || legalizeVariable(value);
}

bool LegalizeSamplersPass::legalizeVariable(IrValue* variable) {
  IrType* type = variable->getType();
  SamplerContent content = SamplerContent::NONE;
  switch (type->getKind()) {
  case IrTypeKind::SAMPLER: content = SamplerContent::ALL; break;
  case IrTypeKind::POINTER:
  case IrTypeKind::ARRAY: content = classifyType(type->getElementType(0)); break;
  case IrTypeKind::STRUCT: content = classifyStruct(cast<IrStructType>(type)); break;
  default: return true;
  }
  if (content != SamplerContent::ALL && content != SamplerContent::MIXED) return true;
  // A temp of samplers only is already what the back end wants.
  if (variable->isTemp() && content == SamplerContent::ALL) return true;

  // Leaf numbers start again at 0 for each variable, so entries left from the previous one could
  // match the wrong sampler.
  replacements_.clear();
  IrType* remaining = nullptr;
  std::uint32_t leafCounter = 0;
  if (!splitSamplerLeaves(type, variable, remaining, leafCounter)) return false;
  if (!rewriteAccesses(variable)) return false;

  if (BindingListAnnotation* bindings = findBindingList(variable);
      bindings != nullptr && bindings->getCategory() == BindingCategory::SAMPLER) {
    // The split has moved one record to each sampler leaf. A record still here would belong to no
    // leaf, so the list must be empty before it is destroyed.
    checkInternal(bindings->getRecordCount() == 0);
    variable->detachAnnotation(bindings);
    destroyObject(bindings);
  }
  // Nothing but samplers was in the variable. It stays in the module as a void pointer, in space 1
  // for a global constant and 0 otherwise, and gives up its no-strip mark, which the split
  // variables have received as copies.
  if (remaining == nullptr) {
    remaining = IrPointerType::get(IrVoidType::get(), variable->isGlobalConstant() ? 1 : 0, 0);
    if (IrAnnotation* noStrip = variable->findAnnotation(IrAnnotationKind::NO_STRIP)) {
      variable->detachAnnotation(noStrip);
      destroyObject(noStrip);
    }
  }
  // The type changes last because rewriteAccess follows the original indices through the original
  // type.
  variable->setType(remaining);
  return true;
}

// Walks the type depth first and returns in remaining what is left of it, or null when nothing is.
// For { float4 a; sampler s; float4 b; } the leaves are 0, 1 and 2: s gets a new variable recorded
// under leaf 1, and remaining is { a, b }. Leaves that stay are counted too, since the number is a
// position in the full type.
bool LegalizeSamplersPass::splitSamplerLeaves(IrType* type, IrValue* variable,
                                              IrType*& remaining, std::uint32_t& leafCounter) {
  switch (type->getKind()) {
  case IrTypeKind::VECTOR:
    ++leafCounter;
    remaining = type;
    return true;
  case IrTypeKind::VOID:
  case IrTypeKind::PRED:
    ++leafCounter;
    remaining = nullptr;
    return true;
  case IrTypeKind::SAMPLER: {
    auto* pointer = dyn_cast<IrPointerType>(variable->getType());
    checkInternal(pointer != nullptr);
    const std::uint32_t space = pointer->getAddressSpace();
    IrType* samplerPointer = IrPointerType::get(type, space, pointer->getAliasing());
    IrValue* split = nullptr;
    if (space == CONSTANT_SPACE) {
      auto* constant = dyn_cast<IrGlobalConstant>(variable);
      checkInternal(constant != nullptr && module_ != nullptr);
      // Only members of the module's first constant buffer can have their samplers split off. For
      // another buffer the error is reported before a variable is created for this leaf.
      if (constant->getBuffer() != module_->getFirstConstantBuffer()) {
        checkInternal(engine_ != nullptr);
        const SourceLocation location = variable->getLocation();
        DiagnosticBuilder::startAt(*engine_, location,
                                   diag::optimizer::BUFFER_SEMANTIC_ON_TYPE_WITH_SAMPLERS)
            .addTokenRangeAt(location)
            .emit();
        return false;
      }
      split = IrSampler::create(module_, samplerPointer, StringRef(), variable->getLocation());
    } else {
      checkInternal(module_ != nullptr);
      split = IrTemp::create(module_, samplerPointer, StringRef(), variable->getLocation());
    }
    if (BindingListAnnotation* bindings = findBindingList(variable)) {
      // Records are used up from the front: each sampler leaf takes the first one and erases it,
      // so the next leaf finds its own at the front. This relies on the records being in leaf
      // order. The erase comes last because the new binding is built from the old one's fields.
      AnnotationRecord* first = bindings->getFirstRecord();
      auto* binding = first != nullptr ? dyn_cast<SamplerBinding>(first) : nullptr;
      checkInternal(binding != nullptr);
      SamplerBinding::create(BindingListAnnotation::create(split, BindingCategory::SAMPLER),
                             binding->getTextureUnit(), binding->getName(),
                             binding->getBindingLocation());
      bindings->eraseRecord(binding);
    }
    if (auto* noStrip =
            static_cast<NoStripAnnotation*>(variable->findAnnotation(IrAnnotationKind::NO_STRIP)))
      NoStripAnnotation::create(split, noStrip->getLocation());
    // The entry needs the number of this leaf, so the counter moves on only afterwards.
    replacements_.push_back({split, leafCounter});
    ++leafCounter;
    remaining = nullptr;
    return true;
  }
  case IrTypeKind::STRUCT:
  case IrTypeKind::POINTER:
  case IrTypeKind::ARRAY: {
    const std::uint32_t count = type->getElementCount();
    InlineVector<IrType*, 16> types;
    InlineVector<const char*, 16> names;
    auto* structType = dyn_cast<IrStructType>(type);
    // Each array element is walked separately, although all have the same type, because each needs
    // its own sampler variables. An array of two { float4, sampler } structs has leaves 0 to 3,
    // with the samplers at 1 and 3.
    for (std::uint32_t i = 0; i < count; ++i) {
      IrType* elementRemaining = nullptr;
      if (!splitSamplerLeaves(type->getElementType(i), variable, elementRemaining, leafCounter))
        return false;
      if (elementRemaining == nullptr) continue;
      types.push_back(elementRemaining);
      if (structType != nullptr) names.push_back(structType->getMemberName(i));
    }
    if (types.empty()) {
      remaining = nullptr;
    } else if (auto* pointer = dyn_cast<IrPointerType>(type)) {
      remaining = IrPointerType::get(types[0], pointer->getAddressSpace(), pointer->getAliasing());
    } else if (auto* array = dyn_cast<IrArrayType>(type)) {
      // The elements reduce alike, so the first stands for all of them. The length is kept, which
      // lets rewriteAccess pass array indices on unchanged.
      remaining = IrArrayType::get(count, types[0], array->getLayout());
    } else {
      remaining = IrStructType::get(static_cast<std::uint32_t>(types.size()), types.data(),
                                    names.data());
    }
    return true;
  }
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

bool LegalizeSamplersPass::rewriteAccesses(IrValue* variable) {
  // The users are taken first: rewriting an access moves uses in and out of the list.
  IrValueList users;
  for (IrUse* use : variable->uses()) {
    IrInstruction* user = use->getUser();
    checkInternal(user != nullptr);
    users.push_back(user);
  }
  // An instruction reached along two addresses is rewritten once.
  Set<std::uint32_t> handled;
  IrValueList reached;
  for (IrValue* value : users) {
    auto* user = static_cast<IrInstruction*>(value);
    if (user->isMemoryInstruction()) {
      // A second rewrite would read new member numbers as old ones. In { a, s, b } an access to b
      // goes from member 2 to member 1, and member 1 of the original type is the sampler.
      if (!handled.insert(user->getId()).second) continue;
      if (!rewriteAccess(user, addressOperandOf(user))) return false;
      continue;
    }
    reached.clear();
    if (user->isGetElemPtrInstruction())
      collectPointerUsers(user, reached, false);
    else
      reached.push_back(user);
    for (IrValue* reachedValue : reached) {
      auto* instruction = static_cast<IrInstruction*>(reachedValue);
      if (!handled.insert(instruction->getId()).second) continue;
      bool rewritten = instruction->isMemoryInstruction()
                           ? rewriteAccess(instruction, addressOperandOf(instruction))
                           : rewriteOperandsOf(instruction, variable);
      if (!rewritten) return false;
    }
  }
  return true;
}

// One call deals with all operands that address the variable, since rewriteAccesses hands each
// instruction over only once. Empty operand slots are skipped.
bool LegalizeSamplersPass::rewriteOperandsOf(IrInstruction* instruction, IrValue* variable) {
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    if (operand == nullptr) continue;
    const bool addressesVariable =
        operand == variable ||
        (operand->isGetElemPtrInstruction() && getPointerRoot(operand) == variable);
    if (addressesVariable && !rewriteAccess(instruction, i)) return false;
  }
  return true;
}

bool LegalizeSamplersPass::rewriteAccess(IrInstruction* instruction, std::uint32_t operand) {
  IrValue* address = instruction->getOperand(operand);
  checkInternal(address != nullptr && address->getType() != nullptr &&
                address->getType()->isPointer());
  IrValueList indices;
  IrValue* root = getAddressIndexList(address, indices);
  auto* rootPointer = dyn_cast<IrPointerType>(root->getType());
  checkInternal(rootPointer != nullptr);

  IrType* accessed = root->getType();
  // Follows the indices from the root's original type down to the type that is accessed, which
  // decides between the two rewrites below.
  for (IrValue* index : indices) {
    checkInternal(accessed->isComposite());
    accessed = accessed->getElementTypeForIndex(index);
  }
  IrType* addressType =
      IrPointerType::get(accessed, rootPointer->getAddressSpace(), rootPointer->getAliasing());
  const SourceLocation location = instruction->getLocation();
  const auto indexCount = static_cast<std::uint32_t>(indices.size());

  IrInstruction* replacement = nullptr;
  if (!accessed->isSampler()) {
    replacement = IrGetElemPtrInstruction::createBefore(instruction, addressType, indexCount,
                                                        location);
    replacement->setOperand(0, root);
    // The level follows the original type, as the indices still refer to it. Only struct members
    // are renumbered, by counting the kept members in front: with { a, s, b }, member 2 has one
    // kept member before it and becomes 1.
    IrType* level = root->getType();
    for (std::uint32_t k = 0; k < indexCount; ++k) {
      IrValue* index = indices[k];
      if (auto* structType = dyn_cast<IrStructType>(level)) {
        auto* constant = dyn_cast<IrIntVectorConstant>(index);
        checkInternal(constant != nullptr);
        const std::uint32_t member = constant->getComponent(0)->value;
        // A member that was split off or dropped has no number in the remaining struct, so an
        // access that is not to a sampler must not pass through one.
        checkInternal(member < structType->getMemberCount() &&
                      staysInStruct(structType->getMemberType(member)));
        std::uint32_t kept = 0;
        for (std::uint32_t j = 0; j < member; ++j)
          if (staysInStruct(structType->getMemberType(j))) ++kept;
        replacement->setOperand(k + 1, signedIndex(kept));
      } else {
        replacement->setOperand(k + 1, index);
      }
      level = level->getElementTypeForIndex(index);
    }
  } else {
    std::uint32_t leafIndex = 0;
    // Each sampler is now a separate variable, so the leaf must be known here. An index without a
    // constant value gives no leaf number and ends in the error. The numbering has to agree with
    // that of splitSamplerLeaves.
    if (resolveConstantLeafAddress(address, leafIndex, nullptr) == nullptr) {
      checkInternal(engine_ != nullptr && module_ != nullptr && module_->getTarget() != nullptr);
      StringRef profile = module_->getTarget()->getProfileName();
      InlineByteVector profileText;
      profileText.append(profile.data(), profile.data() + profile.size());
      // The text is handed on as a plain character pointer, so the copy needs its own terminator.
      profileText.push_back('\0');
      DiagnosticBuilder::startAt(*engine_, location,
                                 diag::optimizer::ADDRESS_CALCULATION_TOO_COMPLEX)
          .addTokenRangeAt(location)
          .addString(profileText.data())
          .emit();
      return false;
    }
    IrValue* split = nullptr;
    for (const SamplerReplacement& entry : replacements_) {
      if (entry.leafIndex == leafIndex) {
        split = entry.variable;
        break;
      }
    }
    checkInternal(split != nullptr);
    // The split variable points straight at its sampler, so a single zero index replaces the whole
    // original path.
    replacement = IrGetElemPtrInstruction::createBefore(instruction, addressType, 1, location);
    replacement->setOperand(0, split);
    replacement->setOperand(1, signedIndex(0));
  }
  // Only this operand is redirected. The old address instruction is not erased here and may still
  // serve other users.
  instruction->setOperand(operand, replacement);
  return true;
}

}  // namespace vorna
