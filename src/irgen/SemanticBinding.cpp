// The walk that binds the leaves of an entry-point value or uniform to the hardware's
// attributes, varyings, fragment outputs and samplers.
#include <cstdio>

#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstType.h"
#include "frontend/BindingSemantics.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "ir/IrContext.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The bound is exclusive: bindValueToSemantics accepts up to 511 slots for one value and rejects
// 512.
constexpr std::uint32_t RESOURCE_LIMIT = 512;
// Given to SamplerBinding as the unit when a sampler carries no annotation.
constexpr std::uint32_t IMPLICIT_TEXTURE_UNIT = 0xFFFFFFFF;

// Adds up slots recursively. Outside sampler mode a vector takes one slot and a matrix one per
// row, so an array of three matrices with four rows takes 12. In sampler mode numeric types count
// as nothing and just the samplers remain.
std::uint32_t countResourceSlots(const AstType* type, bool samplerMode) {
  type = type->stripTypedefs();
  switch (type->getKind()) {
  case AstTypeKind::SCALAR:
  case AstTypeKind::VECTOR: return samplerMode ? 0 : 1;
  case AstTypeKind::MATRIX: return samplerMode ? 0 : type->getRows();
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY: {
    // An open array must have been given its size before this point; without one there is nothing
    // to multiply by.
    checkInternal(type->hasArraySize());
    // Widened to 64 bits because the product can exceed 32. An element of 0x10000 slots repeated
    // 0x10000 times would wrap to 0 and pass the limit; here it is clamped to the largest 32-bit
    // value.
    const std::uint64_t total =
        static_cast<std::uint64_t>(countResourceSlots(type->getElementType(), samplerMode)) *
        type->getArraySize();
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
  }
  case AstTypeKind::SAMPLER: return 1;
  case AstTypeKind::SAMPLER_STATE:
  case AstTypeKind::TEXTURE:
  case AstTypeKind::FUNCTION_REFERENCE:
  case AstTypeKind::STRING: return 0;
  case AstTypeKind::RECORD: {
    std::uint64_t total = 0;
    const Declaration* record = type->getDeclaration();
    for (Declaration* member : cast<RecordDecl>(record)->getMembers().getDecls(true))
      if (member->isValueDeclaration()) total += countResourceSlots(member->getType(), samplerMode);
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
  }
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Adds no terminator, so names can be extended piece by piece. Code that reads the buffer as a C
// string has to push a zero byte first.
void appendText(InlineByteVector& buffer, const char* text) {
  buffer.append(text, text + std::char_traits<char>::length(text));
}

void appendIndex(InlineByteVector& buffer, std::uint32_t index) {
  // The longest text, "[4294967295]", has 12 characters plus the terminator, so it fits and
  // snprintf never truncates.
  char digits[16];
  const int length = std::snprintf(digits, sizeof(digits), "[%u]", index);
  buffer.append(digits, digits + length);
}

// The answer of chooseVarying, which createBinding turns into a VaryingBinding or a diagnostic.
struct VaryingChoice {
  // When false, the semantic cannot be used on a varying and the remaining fields carry no
  // meaning.
  bool accepted;
  VaryingSemantic semantic;
  bool centroid;
  bool half;
  // Asks for a SEMANTIC_EXTENSION diagnostic; it does not refuse the semantic.
  bool extension;
};

// A semantic that has meaning in one stage only is still accepted in the other, where it becomes
// NONREF. POSITION, for example, stays POSITION outside a fragment profile and turns into NONREF
// inside one.
VaryingChoice chooseVarying(BindingSemantic semantic, bool fragment) {
  const VaryingSemantic nonref = VaryingSemantic::NONREF;
  switch (semantic) {
  case BindingSemantic::CLP: return {true, fragment ? nonref : VaryingSemantic::CLIP, false, false, false};
  case BindingSemantic::COLOR: return {true, VaryingSemantic::COLOR, false, false, false};
  case BindingSemantic::COLOR_CENTROID: return {true, VaryingSemantic::COLOR, true, false, false};
  case BindingSemantic::FOG: return {true, VaryingSemantic::FOG, false, false, false};
  case BindingSemantic::FOG_CENTROID: return {true, VaryingSemantic::FOG, true, false, false};
  // Flagged as an extension in both stages, even where the result is NONREF.
  case BindingSemantic::FRAGCOLOR:
    return {true, fragment ? VaryingSemantic::FRAGCOLOR : nonref, false, false, true};
  case BindingSemantic::POINTCOORD:
    return {true, fragment ? VaryingSemantic::SPRITECOORD : nonref, false, false, false};
  case BindingSemantic::PSIZE: return {true, fragment ? nonref : VaryingSemantic::POINTSIZE, false, false, false};
  case BindingSemantic::POSITION: return {true, fragment ? nonref : VaryingSemantic::POSITION, false, false, false};
  // Binds exactly as POINTCOORD does, but with the extension diagnostic.
  case BindingSemantic::SPRITECOORD:
    return {true, fragment ? VaryingSemantic::SPRITECOORD : nonref, false, false, true};
  // The four TEXCOORD forms share one varying semantic and differ just in the centroid and half
  // flags.
  case BindingSemantic::TEXCOORD: return {true, VaryingSemantic::TEXCOORD, false, false, false};
  case BindingSemantic::TEXCOORD_HALF: return {true, VaryingSemantic::TEXCOORD, false, true, false};
  case BindingSemantic::TEXCOORD_CENTROID: return {true, VaryingSemantic::TEXCOORD, true, false, false};
  case BindingSemantic::TEXCOORD_CENTROID_HALF: return {true, VaryingSemantic::TEXCOORD, true, true, false};
  case BindingSemantic::FACE: return {true, fragment ? VaryingSemantic::FACE : nonref, false, false, false};
  case BindingSemantic::WPOS: return {true, fragment ? VaryingSemantic::FRAGCOORD : nonref, false, false, false};
  case BindingSemantic::WPOS_CENTROID:
    return {true, fragment ? VaryingSemantic::FRAGCOORD : nonref, true, false, false};
  default: return {false, VaryingSemantic::IMPLICIT, false, false, false};
  }
}

// Returns false for a semantic that attributes do not support and leaves result untouched, so the
// caller's initial value survives.
bool chooseAttribute(BindingSemantic semantic, AttributeSemantic& result) {
  switch (semantic) {
  case BindingSemantic::ATTR: result = AttributeSemantic::ATTR; return true;
  case BindingSemantic::BCOL: result = AttributeSemantic::BCOL; return true;
  case BindingSemantic::BINORMAL: result = AttributeSemantic::BINORMAL; return true;
  case BindingSemantic::BLENDINDICES: result = AttributeSemantic::BLENDINDICES; return true;
  case BindingSemantic::BLENDWEIGHT: result = AttributeSemantic::BLENDWEIGHT; return true;
  case BindingSemantic::COLOR:
  case BindingSemantic::COLOR_CENTROID: result = AttributeSemantic::COLOR; return true;
  case BindingSemantic::DIFFUSE: result = AttributeSemantic::DIFFUSE; return true;
  case BindingSemantic::FOG_CENTROID:
  case BindingSemantic::FOGCOORD: result = AttributeSemantic::FOGCOORD; return true;
  case BindingSemantic::NORMAL: result = AttributeSemantic::NORMAL; return true;
  case BindingSemantic::PSIZE: result = AttributeSemantic::POINT_SIZE; return true;
  case BindingSemantic::POSITION: result = AttributeSemantic::POSITION; return true;
  case BindingSemantic::SPECULAR: result = AttributeSemantic::SPECULAR; return true;
  case BindingSemantic::TANGENT: result = AttributeSemantic::TANGENT; return true;
  case BindingSemantic::TESSFACTOR: result = AttributeSemantic::TESSFACTOR; return true;
  // The centroid and half variants collapse into plain TEXCOORD, because the attribute result has
  // no place for those flags.
  case BindingSemantic::TEXCOORD:
  case BindingSemantic::TEXCOORD_HALF:
  case BindingSemantic::TEXCOORD_CENTROID:
  case BindingSemantic::TEXCOORD_CENTROID_HALF: result = AttributeSemantic::TEXCOORD; return true;
  case BindingSemantic::INDEX: result = AttributeSemantic::INDEX; return true;
  case BindingSemantic::INSTANCE: result = AttributeSemantic::INSTANCE; return true;
  default: return false;
  }
}

}  // namespace

// Dispatches on the type and is called again by the array and struct steps for each part. The
// first nameLength bytes of textBuffer_ hold the name of the current part; whatever follows may be
// left over from a sibling. A false result means that a diagnostic was reported, and it stops the
// whole walk.
bool IrGenerator::bindValueToSemantics(const BindingWalk& walk, std::uint32_t nameLength,
                                       const AstType* type, IrType* irType) {
  checkInternal(type != nullptr);
  type = type->stripTypedefs();
  // At the outermost call this tests the whole value before any binding is created, so an
  // oversized array fails at once and not halfway through.
  if (countResourceSlots(type, walk.category == BindingCategory::SAMPLER) >= RESOURCE_LIMIT) {
    // Cutting back to nameLength removes leftovers of longer names, and the zero byte makes the
    // rest a C string.
    textBuffer_.resize(nameLength);
    textBuffer_.push_back('\0');
    reportAt(diag::frontend::VARIABLE_RESERVES_TOO_MANY_RESOURCES, walk.location)
        .addString(textBuffer_.data())
        .emit();
    return false;
  }
  switch (type->getKind()) {
  case AstTypeKind::SCALAR:
  case AstTypeKind::VECTOR:
  case AstTypeKind::MATRIX: return bindLeaf(walk, nameLength, type, irType);
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY:
    // The IR type is passed on only if its shape agrees with the source type. Otherwise the parts
    // get null and have to rely on the source type.
    return bindArrayElements(walk, nameLength, type,
                             irType != nullptr && irType->isArray() ? irType : nullptr);
  case AstTypeKind::SAMPLER: return bindSampler(walk, nameLength);
  case AstTypeKind::RECORD:
    return bindStructMembers(walk, nameLength, type,
                             irType != nullptr && irType->isStruct() ? irType : nullptr);
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

bool IrGenerator::bindArrayElements(const BindingWalk& walk, std::uint32_t nameLength,
                                    const AstType* type, IrType* irType) {
  checkInternal(type->hasArraySize());
  IrType* element = irType != nullptr ? irType->getElementType(0) : nullptr;
  // All elements share the walk and with it the counter, so indices run on: three vectors under
  // TEXCOORD2 are bound to 2, 3 and 4.
  for (std::uint32_t i = 0; i < type->getArraySize(); ++i) {
    // Each round starts again from the prefix. Without this, "v[0]" would be followed by "v[0][1]"
    // instead of "v[1]".
    textBuffer_.resize(nameLength);
    appendIndex(textBuffer_, i);
    if (!bindValueToSemantics(walk, static_cast<std::uint32_t>(textBuffer_.size()),
                              type->getElementType(), element))
      return false;
  }
  return true;
}

bool IrGenerator::bindStructMembers(const BindingWalk& walk, std::uint32_t nameLength,
                                    const AstType* type, IrType* irType) {
  std::uint32_t position = 0;
  for (Declaration* member : cast<RecordDecl>(type->getDeclaration())->getMembers().getDecls(true)) {
    // Other declarations are skipped before position moves, so position counts data members only,
    // in step with the elements of the IR struct.
    if (member->getKind() != DeclKind::MEMBER) continue;
    const IdentifierInfo* name = member->getName();
    checkInternal(name != nullptr);
    textBuffer_.resize(nameLength);
    textBuffer_.push_back('.');
    appendText(textBuffer_, name->getName());
    // Works on a copy, so an annotation or register format found on one member does not carry over
    // to the next.
    BindingWalk child = walk;
    // Lives for one round of the loop. child.counter may point to it, which is fine because the
    // recursive call ends before the round does.
    std::uint32_t counter = 0;
    const SemanticAnnotation* own = getSemanticAnnotation(member);
    // A member with its own annotation starts counting at that annotation's index. Without one it
    // inherits the parent's annotation and shared counter, so two plain vector members of a struct
    // marked TEXCOORD0 get 0 and 1.
    if (own != nullptr && own != walk.annotation) {
      counter = own->getIndex();
      child.annotation = own;
      child.counter = &counter;
    }
    const auto* field = cast<MemberDecl>(member);
    // The format is only ever switched on here: a member without one keeps what it inherited, and
    // a member with one also replaces the location used in diagnostics.
    if (field->hasRegFormat()) {
      child.regFormat = true;
      child.regFormatLocation = field->getRegFormatLocation();
    }
    // The bounds test yields null when the IR struct has fewer elements than there are members,
    // instead of reading past its end.
    IrType* memberType = irType != nullptr && position < irType->getElementCount()
                             ? irType->getElementType(position)
                             : nullptr;
    ++position;
    if (!bindValueToSemantics(child, static_cast<std::uint32_t>(textBuffer_.size()),
                              member->getType(), memberType))
      return false;
  }
  return true;
}

// Checks the annotation against the type once for the whole leaf, then creates one binding for a
// scalar or vector and one for each vector of a matrix.
bool IrGenerator::bindLeaf(const BindingWalk& walk, std::uint32_t nameLength, const AstType* type,
                           IrType* irType) {
  IrType* vectorType = irType;
  // A matrix is represented as an array of vectors, and its first element tells the width of them
  // all.
  if (irType != nullptr && irType->isArray()) vectorType = irType->getElementType(0);
  const IrScalarKind kind = convertScalarCode(static_cast<std::uint32_t>(type->getScalarCode()));
  if (const SemanticAnnotation* annotation = walk.annotation) {
    const BindingSemantic semantic = annotation->getSemantic();
    const auto* vector = dyn_cast<IrVectorType>(vectorType);
    // If no IR vector is available, the width comes from the source type, where a matrix counts
    // its columns.
    const std::uint32_t width = vector != nullptr ? vector->getComponentCount()
                                                  : (type->isMatrix() ? type->getColumns()
                                                                      : type->getComponentCount());
    if (getSemanticValueClass(semantic) == SemanticValueClass::SCALAR_ONLY && width > 1) {
      reportAt(diag::frontend::SEMANTIC_CLASS_REQUIRES_SCALARS, annotation->getLocation())
          .addString(getSemanticBaseName(semantic))
          .emit();
      return false;
    }
    const SemanticTypeCategory category = getSemanticTypeCategory(semantic);
    bool accepted = true;
    switch (category) {
    case SemanticTypeCategory::ANY:
    case SemanticTypeCategory::NUMERIC: break;
    // Integral means any kind that is not floating point. Categories not listed in this switch are
    // refused.
    case SemanticTypeCategory::INTEGRAL: accepted = !isFloatScalarKind(kind); break;
    case SemanticTypeCategory::FLOATING_POINT: accepted = isFloatScalarKind(kind); break;
    default: accepted = false; break;
    }
    if (!accepted) {
      InlineByteVector typeText;
      type->appendText(typeText, MatrixOrder::ROW_MAJOR, true, false);
      textBuffer_.resize(nameLength);
      textBuffer_.push_back('\0');
      reportAt(diag::frontend::INCOMPATIBLE_TYPE_FOR_BINDING, annotation->getLocation())
          .addString(textBuffer_.data())
          .addString(getSemanticBaseName(semantic))
          .addString(getTypeCategoryName(category))
          .addString(typeText.data())
          .emit();
      return false;
    }
  }
  if (!type->isMatrix()) return createBinding(walk, nameLength);
  const auto* array = dyn_cast<IrArrayType>(irType);
  // The IR array decides when there is one. Otherwise the matrix order does: 3 rows by 4 columns
  // make 4 vectors in column-major order and 3 in row-major order.
  const std::uint32_t vectors =
      array != nullptr ? array->getElementCount()
                       : (type->getMatrixOrder() == MatrixOrder::COLUMN_MAJOR ? type->getColumns()
                                                                               : type->getRows());
  for (std::uint32_t i = 0; i < vectors; ++i) {
    textBuffer_.resize(nameLength);
    appendIndex(textBuffer_, i);
    // Each vector gets its own indexed name, and the shared counter gives it the next register
    // index, as with array elements.
    if (!createBinding(walk, static_cast<std::uint32_t>(textBuffer_.size()))) return false;
  }
  return true;
}

// Creates the binding for one finished name and then moves the shared counter on. Every refusal
// returns before the counter is touched.
bool IrGenerator::createBinding(const BindingWalk& walk, std::uint32_t nameLength) {
  const SemanticAnnotation* annotation = walk.annotation;
  // In this category the function sees numeric leaves of uniforms, since samplers go to
  // bindSampler. Without an annotation there is nothing to bind, which counts as success.
  if (walk.category == BindingCategory::SAMPLER && annotation == nullptr) return true;
  textBuffer_.resize(nameLength);
  textBuffer_.push_back('\0');
  // The name is interned because textBuffer_ is overwritten for the next leaf, while the binding
  // has to keep its name.
  const StringRef name = IrContext::getCurrent().internString(textBuffer_.data());
  const SourceLocation location = annotation != nullptr ? annotation->getLocation() : SourceLocation();
  const std::uint8_t regFormat = walk.regFormat ? 1 : 0;
  // Read even without an annotation, so walk.counter must always point to a valid integer.
  const std::uint32_t index = *walk.counter;
  // ATTR merely fills the variable when there is no annotation; the branches below test the
  // annotation before they act on it.
  const BindingSemantic semantic =
      annotation != nullptr ? annotation->getSemantic() : BindingSemantic::ATTR;
  switch (walk.category) {
  case BindingCategory::ATTRIBUTE: {
    AttributeSemantic chosen = AttributeSemantic::IMPLICIT;
    if (annotation != nullptr && !chooseAttribute(semantic, chosen)) {
      reportAt(diag::frontend::INVALID_ATTRIBUTE_SEMANTIC, location)
          .addString(getSemanticBaseName(semantic))
          .addString(textBuffer_.data())
          .emit();
      return false;
    }
    // Without an annotation the semantic stays IMPLICIT and the index is 0, whatever the counter
    // holds.
    AttributeBinding::create(walk.list, chosen, annotation != nullptr ? index : 0, regFormat,
                             walk.regFormatLocation, name, location);
    break;
  }
  case BindingCategory::VARYING: {
    VaryingChoice chosen{true, VaryingSemantic::IMPLICIT, false, false, false};
    if (annotation != nullptr) {
      chosen = chooseVarying(semantic, isFragmentProfile());
      // Reported ahead of the acceptance test and without returning, so an extension still gets
      // its binding.
      if (chosen.extension)
        reportAt(diag::frontend::SEMANTIC_EXTENSION, location)
            .addString(getSemanticBaseName(semantic))
            .emit();
      if (!chosen.accepted) {
        reportAt(diag::frontend::INVALID_VARYING_SEMANTIC, location)
            .addString(getSemanticBaseName(semantic))
            .addString(textBuffer_.data())
            .emit();
        return false;
      }
    }
    VaryingBinding::create(walk.list, chosen.semantic, annotation != nullptr ? index : 0,
                           regFormat, walk.regFormatLocation, chosen.half ? 1 : 0,
                           chosen.centroid ? 1 : 0, 0, name, location);
    break;
  }
  case BindingCategory::FRAGMENT_OUTPUT: {
    // An output without an annotation is bound to COLOR with index 0. DEPTH is the one other
    // semantic accepted here.
    FragmentOutputSemantic chosen = FragmentOutputSemantic::COLOR;
    if (annotation != nullptr) {
      if (semantic == BindingSemantic::DEPTH) {
        chosen = FragmentOutputSemantic::DEPTH;
      } else if (semantic != BindingSemantic::COLOR) {
        reportAt(diag::frontend::INVALID_PIXEL_SHADER_OUTPUT_SEMANTIC, location)
            .addString(getSemanticBaseName(semantic))
            .addString(textBuffer_.data())
            .emit();
        return false;
      }
    }
    FragmentOutputBinding::create(walk.list, chosen, annotation != nullptr ? index : 0, regFormat,
                                  walk.regFormatLocation, 0, name, location);
    break;
  }
  case BindingCategory::SAMPLER:
    // Numeric uniforms may carry this semantic. It is reported as ignored, no binding is made, and
    // the walk goes on.
    if (semantic == BindingSemantic::BUFFER) {
      reportAt(diag::frontend::BUFFER_SEMANTIC_IGNORED, location).emit();
      return true;
    }
    // Refused with a message of its own that names the profile; other semantics get the general
    // one below.
    if (semantic == BindingSemantic::C) {
      reportAt(diag::frontend::EXPLICIT_REGISTER_INDEX_NOT_SUPPORTED, location)
          .addString(getProfileName())
          .addString(textBuffer_.data())
          .emit();
      return false;
    }
    reportAt(diag::frontend::INVALID_UNIFORM_SEMANTIC, location)
        .addString(getSemanticBaseName(semantic))
        .addString(textBuffer_.data())
        .emit();
    return false;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The next leaf gets the next index only under an annotation whose semantic counts by value.
  // With a WHOLE_OBJECT semantic all leaves keep the same index.
  if (annotation != nullptr &&
      getSemanticValueClass(semantic) != SemanticValueClass::WHOLE_OBJECT)
    ++*walk.counter;
  return true;
}

// Handles a single sampler; arrays and structs of samplers arrive here one at a time through the
// recursive walk.
bool IrGenerator::bindSampler(const BindingWalk& walk, std::uint32_t nameLength) {
  // Samplers are allowed in the uniform walk alone; as an attribute, varying or fragment output
  // they are an error.
  if (walk.category != BindingCategory::SAMPLER) {
    reportAt(diag::frontend::ENTRY_SAMPLER_ARGUMENT_NOT_UNIFORM, walk.location).emit();
    return false;
  }
  // The flag may come from an enclosing struct member as well as from the sampler itself, since
  // bindStructMembers passes it down.
  if (walk.regFormat) {
    reportAt(diag::frontend::SPECIFIER_ON_SAMPLER_TYPE, walk.regFormatLocation)
        .addString("__regformat")
        .emit();
    return false;
  }
  textBuffer_.resize(nameLength);
  textBuffer_.push_back('\0');
  std::uint32_t unit = IMPLICIT_TEXTURE_UNIT;
  SourceLocation location;
  if (const SemanticAnnotation* annotation = walk.annotation) {
    location = annotation->getLocation();
    const BindingSemantic semantic = annotation->getSemantic();
    if (semantic == BindingSemantic::BUFFER) {
      reportAt(diag::frontend::SAMPLER_IN_CONSTANT_BUFFER, location)
          .addString(textBuffer_.data())
          .emit();
      return false;
    }
    // TEXUNIT is the one semantic that can place a sampler. BUFFER was handled above to give it a
    // more specific message.
    if (semantic != BindingSemantic::TEXUNIT) {
      reportAt(diag::frontend::INVALID_TEXTURE_SAMPLER_SEMANTIC, location)
          .addString(getSemanticBaseName(semantic))
          .addString(textBuffer_.data())
          .emit();
      return false;
    }
    // Taken from the counter and not from the annotation, so an array of two samplers under
    // TEXUNIT3 gets units 3 and 4.
    unit = *walk.counter;
  }
  SamplerBinding::create(walk.list, unit, IrContext::getCurrent().internString(textBuffer_.data()),
                         location);
  // Moves on for samplers without an annotation too, although their unit is not taken from it.
  ++*walk.counter;
  return true;
}

}  // namespace vorna
