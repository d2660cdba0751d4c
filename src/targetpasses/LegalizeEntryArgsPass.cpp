// "legalize entry args": splitting and copying of the entry arguments, then the binding of
// each to the profile's resources.
#include "targetpasses/LegalizeEntryArgsPass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "ir/AggregateAddressing.h"
#include "ir/IrAnnotation.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "passes/PassFactories.h"
#include "source/SourceManager.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/NumericConstants.h"
#include "support/TypeNameFormatter.h"
#include "target/Profile.h"

namespace vorna {

namespace {

// For each semantic of a category, how many indices the profile provides; 0: not bindable.
constexpr std::uint32_t ATTRIBUTE_INDICES[ATTRIBUTE_SEMANTIC_COUNT] = {
    0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 0, 16, 16, 16};
// The entry at position 2 provides eight indices, 0 to 7, so index 8 is refused. claimSlot adds up
// the entries below a semantic to find its first slot, so changing one entry moves the slots of
// the semantics after it.
constexpr std::uint32_t VARYING_INDICES[VARYING_SEMANTIC_COUNT] = {0, 1, 8, 2,  1, 1,
                                                                   1, 10, 1, 1, 1, 1};
constexpr std::uint32_t FRAGMENT_OUTPUT_INDICES[FRAGMENT_OUTPUT_SEMANTIC_COUNT] = {0, 1, 1};

// The table is recognised by its address, and a pointer that is neither of the first two is taken
// for the fragment output table. A further table needs its own line here, or getTableEntry would
// check against the wrong count.
std::uint32_t getSemanticCount(const std::uint32_t* table) {
  if (table == ATTRIBUTE_INDICES) return ATTRIBUTE_SEMANTIC_COUNT;
  if (table == VARYING_INDICES) return VARYING_SEMANTIC_COUNT;
  return FRAGMENT_OUTPUT_SEMANTIC_COUNT;
}

// Gives the semantic as a plain number, so that one table lookup and one slot rule serve all three
// binding classes. A binding of another class ends in a fatal error rather than in a number that
// could pass for a semantic.
std::uint32_t getSemantic(const ProgramBinding* binding) {
  if (const auto* attribute = dyn_cast<AttributeBinding>(binding))
    return static_cast<std::uint32_t>(attribute->getSemantic());
  if (const auto* varying = dyn_cast<VaryingBinding>(binding))
    return static_cast<std::uint32_t>(varying->getSemantic());
  if (const auto* output = dyn_cast<FragmentOutputBinding>(binding))
    return static_cast<std::uint32_t>(output->getSemantic());
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

std::uint32_t getIndex(const ProgramBinding* binding) {
  if (const auto* attribute = dyn_cast<AttributeBinding>(binding)) return attribute->getIndex();
  if (const auto* varying = dyn_cast<VaryingBinding>(binding)) return varying->getIndex();
  if (const auto* output = dyn_cast<FragmentOutputBinding>(binding)) return output->getIndex();
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The semantic's entry of the table; a semantic outside the table is a broken record.
std::uint32_t getTableEntry(const std::uint32_t* table, std::uint32_t semantic) {
  checkInternal(semantic < getSemanticCount(table));
  return table[semantic];
}

// Accepts only an argument that points to a vector; anything else is an internal error. Aggregates
// must therefore be split before a varying is bound.
IrVectorType* getVectorPointee(IrArgument* argument) {
  auto* pointer = dyn_cast<IrPointerType>(argument->getType());
  checkInternal(pointer != nullptr);
  auto* vector = dyn_cast<IrVectorType>(pointer->getPointee());
  checkInternal(vector != nullptr);
  return vector;
}

bool isVoidPointer(const IrArgument* argument) {
  const auto* pointer = dyn_cast<IrPointerType>(argument->getType());
  return pointer != nullptr && pointer->getPointee()->isVoid();
}

// The list must exist: an argument without one is an internal error, not a user error.
// bindEntryArguments skips void pointers before it asks.
BindingListAnnotation* findBindingList(IrArgument* argument) {
  IrAnnotation* annotation = argument->findAnnotation(IrAnnotationKind::BINDING_LIST);
  checkInternal(annotation != nullptr);
  return cast<BindingListAnnotation>(annotation);
}

const char* argumentName(const IrArgument* argument) {
  return argument->hasName() ? argument->getName() : "";
}

// Messages receive the text as a bare pointer, so the copy is closed with a NUL. Clearing the
// buffer discards the previous text, so two texts in one message need two buffers.
void copyText(InlineByteVector& buffer, StringRef text) {
  buffer.clear();
  buffer.append(text.data(), text.data() + text.size());
  buffer.push_back('\0');
}

// An implicit output answers true only after bindFragmentOutput has given it the COLOR semantic,
// so the question has to come after that step.
bool isColor0(const ProgramBinding* binding) {
  return getSemantic(binding) == static_cast<std::uint32_t>(FragmentOutputSemantic::COLOR) &&
         getIndex(binding) == 0;
}

}  // namespace

LegalizeEntryArgsPass::LegalizeEntryArgsPass(DiagnosticEngine* diagnostics,
                                             const TargetPassContext& context)
    : ModulePass(PASS_NAME), diagnostics_(diagnostics), context_(context) {
  // The type names are needed only when checkRegisterFormat rejects a type. Checking them here
  // makes a missing formatter show up at construction instead of at the first such message.
  checkInternal(diagnostics != nullptr && context.profile != nullptr &&
                context.typeNames != nullptr);
}

PassRef createLegalizeEntryArgsPass(DiagnosticEngine* diagnostics,
                                    const TargetPassContext& context) {
  return PassRef(makeObject<LegalizeEntryArgsPass>(diagnostics, context));
}

void createLegalizeEntryArgsPass(PassRef& out, DiagnosticEngine* diagnostics,
                                 const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createLegalizeEntryArgsPass(diagnostics, *context);
}

const char* LegalizeEntryArgsPass::profileName() const {
  // The profiles' names are constant texts with their NUL.
  return context_.profile->getName().data();
}

DiagnosticBuilder LegalizeEntryArgsPass::report(DiagnosticId id, SourceLocation location) {
  // Without a valid location there is no token to mark, so the message is started without a
  // position. In both cases the builder is returned unsent; the caller adds the arguments and
  // calls emit.
  if (!location.isValid()) return DiagnosticBuilder::start(*diagnostics_, id);
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*diagnostics_, location, id);
  builder.addTokenRangeAt(location);
  return builder;
}

const char* LegalizeEntryArgsPass::spellTokenAt(SourceLocation location) {
  // The result points into secondTextBuffer_ and holds until that buffer is next written. With no
  // SourceManager or an invalid location the buffer stays empty and the NUL added below makes the
  // result an empty string.
  secondTextBuffer_.clear();
  auto* sourceManager = dynamic_cast<SourceManager*>(diagnostics_->getSourceManager());
  if (sourceManager != nullptr && location.isValid())
    sourceManager->getTokenSpelling(*diagnostics_->getTokenRangeResolver(), location,
                                    secondTextBuffer_);
  if (secondTextBuffer_.empty() || secondTextBuffer_.back() != '\0')
    secondTextBuffer_.push_back('\0');
  return secondTextBuffer_.data();
}

bool LegalizeEntryArgsPass::runOnModule(IrModule& module) {
  // bindFragmentInput and bindFragmentOutput ask this module for its native color entry, so the
  // pointer must be set before binding starts. It is cleared again at the end and is valid only
  // during the run.
  module_ = &module;
  IrFunction* entry = module.getFirstFunction();
  checkInternal(entry != nullptr && entry->getEntryBlock() != nullptr);
  IrBasicBlock* entryBlock = entry->getEntryBlock();
  checkInternal(entryBlock->getSuccessorCount() != 0);
  // An entry block that leads straight to the exit block means there is no body to rewrite.
  // Splitting and copying are then skipped, but the arguments are still bound and checked below.
  if (entryBlock->getSuccessor(0) != entry->getExitBlock()) {
    for (IrArgument* argument = entry->getFirstArgument(); argument != nullptr;) {
      // The next argument is fetched before the split, so the walk does not depend on what the
      // split does to the current argument's place in the list.
      IrArgument* next = argument->getNext();
      auto* pointer = dyn_cast<IrPointerType>(argument->getType());
      checkInternal(pointer != nullptr);
      IrType* pointee = pointer->getPointee();
      if (!pointee->isVector() && !pointee->isVoid()) splitAggregateArgument(entry, argument);
      argument = next;
    }
    // A second walk from the start, after all splitting is done, so that it sees the argument list
    // as the splits left it. Only pure inputs are handed on; an argument that is also an output is
    // left alone.
    for (IrArgument* argument = entry->getFirstArgument(); argument != nullptr;
         argument = argument->getNext()) {
      if (argument->isIn() && !argument->isOut()) copyWrittenInput(argument);
    }
  }
  bool result = bindEntryArguments(entry);
  module_ = nullptr;
  return result;
}

// Sends each argument to the method for its category and joins the answers. A failure does not end
// the loop, so one run reports the errors of all arguments.
bool LegalizeEntryArgsPass::bindEntryArguments(IrFunction* entry) {
  bool result = true;
  for (IrArgument* argument = entry->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    if (isVoidPointer(argument)) continue;
    BindingListAnnotation* list = findBindingList(argument);
    bool passed = false;
    switch (list->getCategory()) {
    case BindingCategory::ATTRIBUTE: {
      // The cursor starts at the argument's first record and the path is empty, because the
      // recursion in bindAttribute moves both as it descends through the type.
      AnnotationRecord* cursor = list->getFirstRecord();
      ArgumentIndexPath path;
      passed = bindAttribute(argument, cursor, path,
                             cast<IrPointerType>(argument->getType())->getPointee());
      break;
    }
    case BindingCategory::VARYING:
      // The same category means opposite directions: a varying is written by a vertex program and
      // read by a fragment program.
      passed = context_.profile->isVertex() ? bindVertexOutput(argument)
                                            : bindFragmentInput(argument);
      break;
    case BindingCategory::FRAGMENT_OUTPUT:
      passed = bindFragmentOutput(argument);
      break;
    case BindingCategory::SAMPLER:
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    // The binding call has already been made when the results are joined, so an earlier failure
    // cannot cause a later argument to be skipped.
    result = result && passed;
  }
  // Can be decided only after the loop, since any of the arguments may be the one that sets
  // positionWritten_.
  if (context_.profile->isVertex() && positionWritten_ == 0) {
    DiagnosticBuilder::start(*diagnostics_, diag::optimizer::POSITION_NOT_WRITTEN)
        .addString(profileName())
        .emit();
    result = false;
  }
  return result;
}

ProgramBinding* LegalizeEntryArgsPass::getOnlyBinding(IrArgument* argument) {
  BindingListAnnotation* list = findBindingList(argument);
  // A varying or fragment output argument must carry exactly one record here. Attributes may carry
  // several and are walked with a cursor instead.
  checkInternal(list->getRecordCount() == 1);
  auto* binding = dyn_cast<ProgramBinding>(list->getFirstRecord());
  checkInternal(binding != nullptr);
  return binding;
}

void LegalizeEntryArgsPass::dropNoStrip(IrArgument* argument) {
  IrAnnotation* noStrip = argument->findAnnotation(IrAnnotationKind::NO_STRIP);
  if (noStrip == nullptr) return;
  report(diag::backend::NOSTRIP_HAS_NO_EFFECT, cast<NoStripAnnotation>(noStrip)->getLocation())
      .emit();
  // Detached before it is destroyed, so that the argument does not keep a pointer to a dead
  // annotation.
  argument->detachAnnotation(noStrip);
  destroyObject(noStrip);
}

bool LegalizeEntryArgsPass::checkIndex(const ProgramBinding* binding,
                                       const std::uint32_t* table) {
  std::uint32_t limit = getTableEntry(table, getSemantic(binding));
  std::uint32_t index = getIndex(binding);
  // The limit is a count, so the highest legal index is one less. With a limit of 8, index 7
  // passes, while index 8 is reported together with 7 as the highest.
  if (index < limit) return true;
  copyText(textBuffer_, binding->getName());
  report(diag::optimizer::RESOURCE_INDEX_OUT_OF_BOUNDS, binding->getBindingLocation())
      .addInteger(static_cast<std::int32_t>(index))
      .addString(textBuffer_.data())
      .addString(profileName())
      .addInteger(static_cast<std::int32_t>(limit) - 1)
      .emit();
  return false;
}

bool LegalizeEntryArgsPass::claimSlot(IrArgument* argument, const ProgramBinding* binding,
                                      const std::uint32_t* table, SlotVector& slots,
                                      DiagnosticId claimedError) {
  std::uint32_t semantic = getSemantic(binding);
  std::uint32_t slot = getIndex(binding);
  // Lays the semantics end to end in one slot range. With VARYING_INDICES, semantic 2 at index 3
  // gets 3 + 0 + 1 = slot 4, and semantic 3 starts at slot 9. The index must have passed
  // checkIndex first: index 8 of semantic 2 would also land on slot 9.
  for (std::uint32_t lower = 0; lower < semantic; ++lower) slot += getTableEntry(table, lower);
  // The vector grows on demand, and a null entry means that the slot is free.
  if (slot >= slots.size()) slots.resize(slot + 1, nullptr);
  // The first claimant keeps the slot. The second message points to it, so that the user sees both
  // sides of the clash.
  if (IrArgument* claimant = slots[slot]) {
    copyText(textBuffer_, binding->getName());
    report(claimedError, binding->getBindingLocation()).addString(textBuffer_.data()).emit();
    report(diag::core::CLASHING_VARIABLE_DECLARED_HERE, claimant->getLocation())
        .addString(argumentName(claimant))
        .emit();
    return false;
  }
  slots[slot] = argument;
  return true;
}

// Descends through the type, with the cursor on the record of the first leaf not yet bound.
// Success on a leaf moves the cursor past its records; `path` holds the element indices down to
// `type` and is restored on return. After a failure the cursor is not moved on, and the callers
// give up the argument.
bool LegalizeEntryArgsPass::bindAttribute(IrArgument* argument, AnnotationRecord*& cursor,
                                          ArgumentIndexPath& path, IrType* type) {
  auto* binding = cursor != nullptr ? dyn_cast<AttributeBinding>(cursor) : nullptr;
  checkInternal(binding != nullptr);
  const AttributeSemantic semantic = binding->getSemantic();
  const bool systemValue =
      semantic == AttributeSemantic::INDEX || semantic == AttributeSemantic::INSTANCE;
  // Must come before the flag is read below: the flag keeps an index or instance input from being
  // retyped to four FP32 components and lets an array of vectors stay whole.
  if (systemValue) binding->setFlag(1);

  const auto* array = dyn_cast<IrArrayType>(type);
  // A flagged array of vectors is bound as one attribute, under its first record. An array of
  // three then claims one slot and counts once, where an unflagged one is bound element by
  // element.
  const bool wholeArray = array != nullptr && array->getElement()->isVector() &&
                          binding->getFlag() != 0;
  if (type->isComposite() && !wholeArray) {
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i) {
      IntegerConstant index;
      index.initUnsigned(32, i);
      path.push_back(IrIntVectorConstant::getSplat(index, 1));
      bool passed = bindAttribute(argument, cursor, path, type->getElementType(i));
      path.pop_back();
      if (!passed) return false;
    }
    return true;
  }

  // An aggregate left whole (its function has no body to rewrite) keeps its type.
  auto* pointer = cast<IrPointerType>(argument->getType());
  if (binding->getFlag() == 0 && pointer->getPointee()->isVector())
    retypeArgument(argument, IrScalarKind::FP32, 4);

  // An implicit attribute has no resource of its own to check or claim, but it still counts
  // towards the limit below.
  if (semantic != AttributeSemantic::IMPLICIT) {
    // An entry of 0 is caught before checkIndex, so that the message says the semantic is
    // unsupported rather than that its index is out of bounds.
    if (getTableEntry(ATTRIBUTE_INDICES, static_cast<std::uint32_t>(semantic)) == 0) {
      const char* written = spellTokenAt(binding->getBindingLocation());
      report(diag::optimizer::PROFILE_DOES_NOT_SUPPORT_ATTRIBUTE, binding->getBindingLocation())
          .addString(profileName())
          .addString(written)
          .emit();
      return false;
    }
    if (!checkIndex(binding, ATTRIBUTE_INDICES)) return false;
    if (!claimSlot(argument, binding, ATTRIBUTE_INDICES, attributeSlots_,
                   diag::backend::ATTRIBUTE_RESOURCE_ALREADY_CLAIMED))
      return false;
  }

  // Tested before the count goes up: the sixteenth attribute meets a count of 15 and passes, the
  // next meets 16 and is refused. Index and instance inputs are exempt here and are not counted
  // below.
  if (attributeCount_ >= MAX_ATTRIBUTES && !systemValue) {
    report(diag::backend::TOO_MANY_VERTEX_ATTRIBUTES, binding->getBindingLocation())
        .addString(profileName())
        .emit();
    return false;
  }
  if (!binding->isDead() && !systemValue) ++attributeCount_;

  // Steps over the records of all leaves just bound, so that the next element in the caller's loop
  // finds its own record. For a single vector that is one step.
  for (std::uint32_t n = getLeafCount(type); n != 0; --n) {
    checkInternal(cursor != nullptr);
    cursor = cursor->getNext();
  }
  return true;
}

bool LegalizeEntryArgsPass::bindVertexOutput(IrArgument* argument) {
  auto* binding = dyn_cast<VaryingBinding>(getOnlyBinding(argument));
  checkInternal(binding != nullptr);
  IrVectorType* type = getVectorPointee(argument);
  // Only a fragment program's FRAGCOLOR input and its color output 0 may carry a register format,
  // so a vertex output with one is refused before anything is changed.
  if (binding->getFlag() != 0) {
    report(diag::backend::REGISTER_FORMAT_ON_VARYING_KIND, binding->getFirstLocation()).emit();
    return false;
  }
  dropNoStrip(argument);
  // Kind and count are saved before the argument is retyped, because the TEXCOORD case below still
  // needs the kind that the program wrote.
  const IrScalarKind writtenKind = type->getScalarKind();
  const std::uint32_t count = type->getComponentCount();
  retypeArgument(argument, IrScalarKind::FP32, count);

  switch (binding->getSemantic()) {
  case VaryingSemantic::IMPLICIT:
    copyText(textBuffer_, binding->getName());
    report(diag::backend::VARYING_WITHOUT_BINDING_SEMANTIC, argument->getLocation())
        .addString(profileName())
        .addString(textBuffer_.data())
        .emit();
    return false;
  // Passes without an index check and without claiming a slot.
  case VaryingSemantic::NONREF:
    return true;
  case VaryingSemantic::POSITION:
    // Set before the component count is checked, so that a position of the wrong size gets its own
    // error and not also the one for a missing position.
    positionWritten_ = 1;
    if (count != 3 && count != 4) {
      copyText(textBuffer_, binding->getName());
      report(diag::backend::INVALID_POSITION_COEFFICIENT_COUNT, argument->getLocation())
          .addString(textBuffer_.data())
          .addInteger(static_cast<std::int32_t>(count))
          .emit();
      return false;
    }
    break;
  case VaryingSemantic::TEXCOORD:
    // The argument itself is FP32 by now, so the binding is where the lower written precision is
    // recorded.
    if (writtenKind != IrScalarKind::FP32) binding->setLowPrecision(1);
    // Reported without failing the argument; a scalar coordinate goes on to the index and slot
    // checks.
    if (count == 1)
      report(diag::backend::SCALAR_TEXTURE_COORDINATES_WRITTEN_AS_VECTORS,
             argument->getLocation())
          .emit();
    break;
  default:
    break;
  }

  // The point size the hardware takes lies in 1 .. 511, whatever the program wrote.
  if (binding->getSemantic() == VaryingSemantic::POINTSIZE) clampOutputArgument(argument, 1, 511);
  if (!checkIndex(binding, VARYING_INDICES)) return false;
  return claimSlot(argument, binding, VARYING_INDICES, varyingSlots_,
                   diag::optimizer::VARYING_RESOURCE_ALREADY_CLAIMED);
}

bool LegalizeEntryArgsPass::bindFragmentInput(IrArgument* argument) {
  auto* binding = dyn_cast<VaryingBinding>(getOnlyBinding(argument));
  checkInternal(binding != nullptr);
  IrVectorType* type = getVectorPointee(argument);
  const VaryingSemantic semantic = binding->getSemantic();
  if (semantic == VaryingSemantic::FRAGCOLOR) {
    // FRAGCOLOR needs both a native color entry and a register format. If both are absent, only
    // the entry is reported.
    if (!hasNativeColorEntry(*module_) || binding->getFlag() == 0) {
      DiagnosticId id = !hasNativeColorEntry(*module_)
                            ? diag::backend::FRAGCOLOR_REQUIRES_NATIVECOLOR_ENTRY
                            : diag::backend::FRAGCOLOR_REQUIRES_REGFORMAT;
      // Built by hand instead of through report, because the message stands at the binding while
      // the marked token is the argument's.
      DiagnosticBuilder builder =
          binding->getBindingLocation().isValid()
              ? DiagnosticBuilder::startAt(*diagnostics_, binding->getBindingLocation(), id)
              : DiagnosticBuilder::start(*diagnostics_, id);
      if (argument->getLocation().isValid()) builder.addTokenRangeAt(argument->getLocation());
      builder.emit();
      return false;
    }
    bool is64Bit = false;
    if (!checkRegisterFormat(type, binding, is64Bit)) return false;
    // Kept for bindFragmentOutput, which compares the width with that of color output 0. A dead
    // input leaves fragColorLive_ at 0 and so takes no part in the comparison.
    fragColorIs64Bit_ = is64Bit ? 1 : 0;
    fragColorLive_ = binding->isDead() ? 0 : 1;
    fragColorLocation_ = binding->getBindingLocation();
  } else {
    if (binding->getFlag() != 0) {
      report(diag::backend::REGISTER_FORMAT_ON_VARYING_KIND, binding->getFirstLocation()).emit();
      return false;
    }
    const IrScalarKind kind = type->getScalarKind();
    const bool floatKind = kind == IrScalarKind::FP32 || kind == IrScalarKind::FP16 ||
                           kind == IrScalarKind::FX10;
    const bool keepsFloat = semantic == VaryingSemantic::COLOR ||
                            semantic == VaryingSemantic::TEXCOORD ||
                            semantic == VaryingSemantic::SPRITECOORD;
    // FP32, FP16 and FX10 survive on COLOR, TEXCOORD and SPRITECOORD, and UINT8 on COLOR alone.
    // Everything else becomes FP32 with the same component count, for example an INT32 TEXCOORD.
    const bool keepsType = (floatKind && keepsFloat) ||
                           (kind == IrScalarKind::UINT8 && semantic == VaryingSemantic::COLOR);
    if (!keepsType) retypeArgument(argument, IrScalarKind::FP32, type->getComponentCount());
  }

  dropNoStrip(argument);
  switch (semantic) {
  case VaryingSemantic::IMPLICIT:
    copyText(textBuffer_, binding->getName());
    report(diag::backend::VARYING_WITHOUT_BINDING_SEMANTIC, argument->getLocation())
        .addString(profileName())
        .addString(textBuffer_.data())
        .emit();
    return false;
  case VaryingSemantic::NONREF:
    return true;
  case VaryingSemantic::SPRITECOORD:
    if (getVectorPointee(argument)->getComponentCount() != 2) {
      const char* written = spellTokenAt(binding->getBindingLocation());
      report(diag::backend::WRONG_COEFFICIENT_COUNT_FOR_BINDING, argument->getLocation())
          .addString(profileName())
          .addString(written)
          .addInteger(2)
          .emit();
      return false;
    }
    break;
  default:
    break;
  }
  // Inputs claim no slot, so two of them may name the same varying; vertex outputs may not.
  return checkIndex(binding, VARYING_INDICES);
}

bool LegalizeEntryArgsPass::bindFragmentOutput(IrArgument* argument) {
  auto* binding = dyn_cast<FragmentOutputBinding>(getOnlyBinding(argument));
  checkInternal(binding != nullptr);
  if (binding->getSemantic() != FragmentOutputSemantic::IMPLICIT) {
    if (!checkIndex(binding, FRAGMENT_OUTPUT_INDICES)) return false;
  } else {
    // An output without a semantic becomes color 0 before the checks below. It therefore obeys the
    // same format rules and clashes with an explicit color 0 in claimSlot.
    binding->setSemantic(static_cast<std::uint32_t>(FragmentOutputSemantic::COLOR), 0,
                         argument->getLocation());
  }

  const bool color0 = isColor0(binding);
  const bool registerFormat = binding->getFlag() != 0;
  if (color0 && hasNativeColorEntry(*module_) && !registerFormat) {
    report(diag::backend::NATIVECOLOR_COLOR_OUTPUT_REQUIRES_REGFORMAT, argument->getLocation())
        .emit();
    report(diag::core::DECLARATION_IS_HERE, fragColorLocation_).emit();
    return false;
  }
  if (!color0 && registerFormat) {
    report(diag::backend::REGISTER_FORMAT_NOT_ON_COLOR0_OUTPUT, binding->getFirstLocation())
        .emit();
    return false;
  }
  dropNoStrip(argument);
  if (!claimSlot(argument, binding, FRAGMENT_OUTPUT_INDICES, fragmentOutputSlots_,
                 diag::optimizer::PIXEL_OUTPUT_RESOURCE_ALREADY_CLAIMED))
    return false;

  auto* leaf = dyn_cast<IrVectorType>(binding->getLeafType());
  checkInternal(leaf != nullptr);
  // Depth ends up as FP32. The register format branch is reached only by color 0, since a format
  // elsewhere was refused above.
  if (binding->getSemantic() == FragmentOutputSemantic::DEPTH) {
    if (leaf->getScalarKind() != IrScalarKind::FP32)
      retypeArgument(argument, IrScalarKind::FP32, leaf->getComponentCount());
  } else if (registerFormat) {
    bool is64Bit = false;
    if (!checkRegisterFormat(leaf, binding, is64Bit)) return false;
    // Only the total width has to agree, not the type: four UINT8 match one FP32 at 32 bits, while
    // four FP16 make 64 and are refused. The test needs a live FRAGCOLOR input bound earlier in
    // the argument walk.
    if (fragColorLive_ != 0 && (fragColorIs64Bit_ != 0) != is64Bit) {
      report(diag::backend::FRAGCOLOR_COLOR_SIZE_MISMATCH, argument->getLocation()).emit();
      report(diag::core::PREVIOUS_DECLARATION_IS_HERE, fragColorLocation_).emit();
      return false;
    }
  } else {
    // The colour output is written to the hardware as half precision.
    retypeArgument(argument, IrScalarKind::FP16, leaf->getComponentCount());
  }
  return true;
}

bool LegalizeEntryArgsPass::checkRegisterFormat(IrVectorType* type, ProgramBinding* binding,
                                                bool& is64Bit) {
  const std::uint32_t count = type->getComponentCount();
  // The components must fill exactly 32 or 64 bits: two or four of 16 bits, one or two of 32, or
  // four of 8. Three FP16 would make 48 and are rejected. On failure is64Bit is left as it was.
  switch (type->getScalarKind()) {
  case IrScalarKind::FP16:
  case IrScalarKind::INT16:
  case IrScalarKind::UINT16:
    if (count == 2 || count == 4) {
      is64Bit = count == 4;
      return true;
    }
    break;
  case IrScalarKind::FP32:
  case IrScalarKind::INT32:
  case IrScalarKind::UINT32:
    if (count == 1 || count == 2) {
      is64Bit = count == 2;
      return true;
    }
    break;
  case IrScalarKind::INT8:
  case IrScalarKind::UINT8:
    if (count == 4) {
      is64Bit = false;
      return true;
    }
    break;
  default:
    break;
  }
  context_.typeNames->formatVectorType(textBuffer_, static_cast<std::uint32_t>(type->getScalarKind()),
                                       count, true);
  // The message holds the type text and the binding name at once, hence the second buffer.
  copyText(secondTextBuffer_, binding->getName());
  report(diag::backend::INVALID_FORMAT_FOR_EXPLICITLY_TYPED, binding->getBindingLocation())
      .addString(textBuffer_.data())
      .addString(secondTextBuffer_.data())
      .emit();
  return false;
}

}  // namespace vorna
