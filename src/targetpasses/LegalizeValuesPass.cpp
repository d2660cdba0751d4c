// "legalize values": texture units, supported types, constant buffers and the per-instruction
// checks and rewrites.
#include "targetpasses/LegalizeValuesPass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/TypeNameFormatter.h"
#include "target/GpuTargetDescription.h"
#include "target/Profile.h"

namespace vorna {

namespace {

// Checks a module against what the profile supports and rewrites some operations into forms it
// accepts. Texture units are settled first, then the types of the temporaries, the constant
// buffers, and last the arguments and instructions of each function. A failed stage ends the run,
// but the temporaries, the members of one buffer and the contents of one function are checked to
// the end, so one run can report several errors. Rewrites happen during the instruction walk,
// either as a compare and select or as fp16 arithmetic between conversions. The fast blend
// builtins are checked for constant operands from fixed sets.
constexpr std::uint32_t MAX_TEXTURE_UNIT = LegalizeValuesPass::TEXTURE_UNIT_COUNT - 1;
// Constant buffers are stored in memory with this storage class.
constexpr std::uint32_t IN_MEMORY_STORAGE_CLASS = 2;

// Blend operations 3 and 4 are __BLEND_OP_MIN and __BLEND_OP_MAX; factor 2 is
// __BLEND_FACTOR_ONE, the only factor those operations honour.
constexpr std::uint32_t BLEND_FACTOR_ONE = 2;
bool isMinMaxBlendOperation(std::uint32_t operation) { return operation == 3 || operation == 4; }

// The 64-bit kinds, which checkVectorType and checkTextureRead both refuse.
bool isWideKind(IrScalarKind kind) {
  return kind == IrScalarKind::FP64 || kind == IrScalarKind::INT64 ||
         kind == IrScalarKind::UINT64;
}

bool isSupportedSamplerDimension(SamplerDimension dimension) {
  return dimension == SamplerDimension::ABSTRACT || dimension == SamplerDimension::DIM_1D ||
         dimension == SamplerDimension::DIM_2D || dimension == SamplerDimension::CUBE;
}

IrVectorType* getResultVector(const IrInstruction* instruction) {
  return dyn_cast<IrVectorType>(instruction->getType());
}

}  // namespace

LegalizeValuesPass::LegalizeValuesPass(DiagnosticEngine* diagnostics,
                                       const TargetPassContext& context)
    : ModulePass(PASS_NAME), diagnostics_(diagnostics), context_(context) {
  // The type names are needed for error texts, the target for the constant buffer count and the
  // builtin ids, and the profile for its name.
  checkInternal(diagnostics != nullptr && context.profile != nullptr &&
                context.target != nullptr && context.typeNames != nullptr);
}

PassRef createLegalizeValuesPass(DiagnosticEngine* diagnostics, const TargetPassContext& context) {
  return PassRef(makeObject<LegalizeValuesPass>(diagnostics, context));
}

void createLegalizeValuesPass(PassRef& out, DiagnosticEngine* diagnostics,
                              const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createLegalizeValuesPass(diagnostics, *context);
}

// The rewrites add, replace and erase instructions inside their block; they create no blocks and
// change no branches.
void LegalizeValuesPass::getAnalysisUsage(AnalysisUsage& usage) const { usage.setPreservesAll(); }

const char* LegalizeValuesPass::profileName() const {
  // The profiles' names are constant texts with their NUL.
  return context_.profile->getName().data();
}

DiagnosticBuilder LegalizeValuesPass::report(DiagnosticId id, SourceLocation location) {
  if (!location.isValid()) return DiagnosticBuilder::start(*diagnostics_, id);
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*diagnostics_, location, id);
  builder.addTokenRangeAt(location);
  return builder;
}

// Leaves the text in typeNameBuffer_, overwriting the previous one, so it has to be passed to a
// diagnostic before the next call.
void LegalizeValuesPass::formatTypeName(const IrVectorType* type) {
  context_.typeNames->formatVectorType(typeNameBuffer_,
                                       static_cast<std::uint32_t>(type->getScalarKind()),
                                       type->getComponentCount(), true);
}

bool LegalizeValuesPass::runOnModule(IrModule& module) {
  module_ = &module;
  // Stops at the first error, unlike the type checks below, since a clash or an overflow leaves
  // the unit assignment incomplete.
  if (!assignTextureUnits(module)) return false;

  bool tempsPassed = true;
  // checkType stands to the left of && so that it runs even after a failure, and each bad
  // temporary gets its own message. The checks below that combine results with `passed` rely on
  // the same order.
  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr; temp = temp->getNext())
    tempsPassed = checkType(temp->getType(), false, temp->getLocation()) && tempsPassed;
  if (!tempsPassed) return false;

  if (!checkConstantBuffers(module)) return false;

  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    FunctionDiagnosticScope scope(diagnostics_, function);
    bool passed = true;
    for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
         argument = argument->getNext())
      passed = checkType(argument->getType(), false, argument->getLocation()) && passed;
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;) {
        // Saved before the check, because lowerToCmov erases the instruction. Whatever a rewrite
        // inserts lies before `next` and is not visited, so the new instructions are not checked
        // again.
        IrInstruction* next = instruction->getNext();
        // Texture reads take a separate path, so that a bad result type is reported as an
        // unsupported result format and not as an unsupported type.
        bool ok = instruction->isTexLdInstruction() ? checkTextureRead(instruction)
                                                    : checkInstruction(instruction);
        passed = ok && passed;
        instruction = next;
      }
    }
    // Tested after the whole function, so its errors appear together. The functions that follow
    // are not looked at.
    if (!passed) return false;
  }
  module_ = nullptr;
  return true;
}

// Works in two rounds: units written in the program are claimed first, then the remaining bindings
// get the lowest free ones. With a single round, an implicit binding could take a unit that a
// later sampler asks for explicitly.
bool LegalizeValuesPass::assignTextureUnits(IrModule& module) {
  for (std::uint32_t unit = 0; unit < TEXTURE_UNIT_COUNT; ++unit) {
    unitSamplers_[unit] = nullptr;
    unitRecords_[unit] = nullptr;
  }
  for (IrSampler* sampler = module.getFirstSampler(); sampler != nullptr;
       sampler = sampler->getNext()) {
    if (!checkType(sampler->getType(), false, sampler->getLocation())) return false;
    IrAnnotation* annotation = sampler->findAnnotation(IrAnnotationKind::BINDING_LIST);
    checkInternal(annotation != nullptr);
    auto* list = cast<BindingListAnnotation>(annotation);
    // A sampler variable can have several binding records, and each one claims a unit of its own.
    for (AnnotationRecord* record = list->getFirstRecord(); record != nullptr;
         record = record->getNext()) {
      auto* binding = dyn_cast<SamplerBinding>(record);
      checkInternal(binding != nullptr);
      const std::uint32_t unit = binding->getTextureUnit();
      if (unit == SamplerBinding::IMPLICIT_UNIT) continue;
      // Has to come before the clash test, which uses the unit as an index into an array of
      // TEXTURE_UNIT_COUNT entries.
      if (unit > MAX_TEXTURE_UNIT) {
        report(diag::backend::TEXTURE_UNIT_OUT_OF_RANGE, sampler->getLocation())
            .addString(sampler->hasName() ? sampler->getName() : "")
            .addInteger(static_cast<std::int32_t>(unit))
            .addString(profileName())
            .addInteger(static_cast<std::int32_t>(MAX_TEXTURE_UNIT))
            .emit();
        return false;
      }
      // The test asks whether the unit is taken, not by whom, so two records of the same variable
      // that name one unit clash as well.
      if (unitSamplers_[unit] != nullptr) {
        InlineByteVector name;
        // The name is a pointer with a length, so it is copied and given the NUL that the
        // diagnostic argument needs.
        name.append(binding->getName().data(), binding->getName().data() + binding->getName().size());
        name.push_back('\0');
        InlineByteVector claimantName;
        StringRef claimant = unitRecords_[unit]->getName();
        claimantName.append(claimant.data(), claimant.data() + claimant.size());
        claimantName.push_back('\0');
        report(diag::backend::TEXTURE_UNIT_ALREADY_CLAIMED, sampler->getLocation())
            .addString(name.data())
            .addInteger(static_cast<std::int32_t>(unit))
            .emit();
        report(diag::core::CLASHING_VARIABLE_DECLARED_HERE, unitSamplers_[unit]->getLocation())
            .addString(claimantName.data())
            .emit();
        return false;
      }
      unitSamplers_[unit] = sampler;
      unitRecords_[unit] = binding;
    }
  }

  // Moves forward through both loops without being reset. With units 0 and 2 claimed explicitly,
  // three implicit bindings get 1, 3 and 4.
  std::uint32_t counter = 0;
  for (IrSampler* sampler = module.getFirstSampler(); sampler != nullptr;
       sampler = sampler->getNext()) {
    auto* list = cast<BindingListAnnotation>(sampler->findAnnotation(IrAnnotationKind::BINDING_LIST));
    for (AnnotationRecord* record = list->getFirstRecord(); record != nullptr;
         record = record->getNext()) {
      auto* binding = cast<SamplerBinding>(record);
      // A dead binding without an explicit unit gets none, so it cannot use up the supply. A dead
      // binding with an explicit unit has kept it in the first round.
      if (binding->getTextureUnit() != SamplerBinding::IMPLICIT_UNIT || binding->isDead())
        continue;
      while (counter < TEXTURE_UNIT_COUNT && unitSamplers_[counter] != nullptr) ++counter;
      // The search above stops at TEXTURE_UNIT_COUNT when no unit is free, which is one more than
      // MAX_TEXTURE_UNIT.
      if (counter > MAX_TEXTURE_UNIT) {
        report(diag::backend::TOO_MANY_SAMPLERS, sampler->getLocation())
            .addString(profileName())
            .addInteger(static_cast<std::int32_t>(TEXTURE_UNIT_COUNT))
            .emit();
        return false;
      }
      // Stored in the binding record itself, so the choice outlives this pass.
      binding->setTextureUnit(counter);
      unitSamplers_[counter] = sampler;
      unitRecords_[counter] = binding;
      ++counter;
    }
  }
  return true;
}

// Strips arrays, then judges a vector or sampler directly and descends into the element types of
// structs and pointers. For an array of structs that hold an fp64 vector, the loop reaches the
// struct and the recursion finds the vector. `uniform` is handed down unchanged, so a nested type
// is held to the same rules as the outer one.
bool LegalizeValuesPass::checkType(IrType* type, bool uniform, SourceLocation location) {
  // Nesting is as deep as the program's declarations; arrays are followed without recursion.
  while (auto* array = dyn_cast<IrArrayType>(type)) type = array->getElement();
  if (auto* vector = dyn_cast<IrVectorType>(type)) return checkVectorType(vector, uniform, location);
  if (auto* sampler = dyn_cast<IrSamplerType>(type)) {
    if (isSupportedSamplerDimension(sampler->getDimension())) return true;
    report(diag::backend::PROFILE_DOES_NOT_SUPPORT_SAMPLER_KIND, location)
        .addString(profileName())
        .addString(getSamplerDimensionName(sampler->getDimension()))
        .emit();
    return false;
  }
  if (type->isStruct() || type->isPointer()) {
    // Stops at the first bad element, so one declaration yields at most one message.
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i)
      if (!checkType(type->getElementType(i), uniform, location)) return false;
  }
  return true;
}

bool LegalizeValuesPass::checkVectorType(IrVectorType* type, bool uniform,
                                         SourceLocation location) {
  const IrScalarKind kind = type->getScalarKind();
  // Uniforms are held to a stricter rule: FX10 is refused here but accepted for temporaries,
  // arguments and instruction results. The two branches also report different diagnostics.
  if (uniform && (isWideKind(kind) || kind == IrScalarKind::FX10)) {
    formatTypeName(type);
    report(diag::optimizer::UNIFORM_TYPE_NOT_PERMITTED, location)
        .addString(profileName())
        .addString(typeNameBuffer_.data())
        .emit();
    return false;
  }
  if (!uniform && isWideKind(kind)) {
    formatTypeName(type);
    report(diag::backend::PROFILE_DOES_NOT_SUPPORT_TYPE, location)
        .addString(profileName())
        .addString(typeNameBuffer_.data())
        .emit();
    return false;
  }
  return true;
}

bool LegalizeValuesPass::checkConstantBuffers(IrModule& module) {
  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    IrGlobalConstant* first = buffer->getFirstMember();
    // An empty buffer has no member whose location could be reported, and nothing in it needs a
    // check.
    if (first == nullptr) continue;
    const std::int32_t index = buffer->getIndex();
    // As an unsigned number a negative index becomes very large, so one comparison covers both
    // ends: -5 turns into 4294967291 and fails unless it is one of the two special indices.
    const auto unsignedIndex = static_cast<std::uint32_t>(index);
    const std::uint32_t bufferCount = context_.target->getConstantBufferCount();
    if (unsignedIndex >= bufferCount && index != IrConstantBuffer::DEFAULT_INDEX &&
        index != IrConstantBuffer::LITERAL_INDEX) {
      report(diag::backend::CONSTANT_BUFFER_INDEX_OUT_OF_BOUNDS, first->getLocation())
          .addInteger(index)
          .addString(profileName())
          .addInteger(static_cast<std::int32_t>(bufferCount) - 1)
          .emit();
      return false;
    }
    if (buffer->getReadWrite() != 0 && buffer->getStorageClass() != IN_MEMORY_STORAGE_CLASS) {
      report(diag::backend::READ_WRITE_BUFFER_IN_REGISTERS, first->getLocation())
          .addInteger(index)
          .emit();
      return false;
    }
    bool passed = true;
    // Checks the remaining members after a failure too, but the buffers after this one are
    // skipped.
    for (IrGlobalConstant* member = first; member != nullptr; member = member->getNext())
      passed = checkType(member->getType(), true, member->getLocation()) && passed;
    if (!passed) return false;
  }
  return true;
}

bool LegalizeValuesPass::checkTextureRead(IrInstruction* instruction) {
  IrVectorType* result = getResultVector(instruction);
  if (result == nullptr) return true;
  const IrScalarKind kind = result->getScalarKind();
  // Refuses BOOL, FX10 and the 64-bit kinds as the result of a read; other kinds pass. A result
  // that is not a vector has already been accepted above.
  if (kind != IrScalarKind::BOOL && kind != IrScalarKind::FX10 && !isWideKind(kind)) return true;
  formatTypeName(result);
  report(diag::backend::PROFILE_DOES_NOT_SUPPORT_RESULT_FORMAT, instruction->getLocation())
      .addString(profileName())
      .addString(typeNameBuffer_.data())
      .emit();
  return false;
}

// Checks the types first and then acts on the opcode. Since 64-bit kinds are refused before the
// switch, the rewrites need not handle them. True means that the instruction is acceptable or has
// been replaced by something that is.
bool LegalizeValuesPass::checkInstruction(IrInstruction* instruction) {
  const SourceLocation location = instruction->getLocation();
  if (!checkType(instruction->getType(), false, location)) return false;
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    // Constants are tested here because they are not in the lists that runOnModule walks. Other
    // operands are left to the check of their own declaration or instruction.
    if (operand != nullptr && operand->isVectorConstant() &&
        !checkType(operand->getType(), false, location))
      return false;
  }
  IrVectorType* result = getResultVector(instruction);
  if (result == nullptr) return true;
  const IrScalarKind kind = result->getScalarKind();
  const bool halfOrFloat = kind == IrScalarKind::FP32 || kind == IrScalarKind::FP16;

  switch (instruction->getOpcode()) {
  case IrOpcode::ABS:
    if (!halfOrFloat) lowerToCmov(instruction);
    return true;
  case IrOpcode::MIN:
  case IrOpcode::MAX:
    // FX10 and UINT8 keep MIN and MAX, whereas ABS above is kept for FP32 and FP16 alone.
    if (!halfOrFloat && kind != IrScalarKind::FX10 && kind != IrScalarKind::UINT8)
      lowerToCmov(instruction);
    return true;
  case IrOpcode::DIV:
  case IrOpcode::MOD:
    // Integer division has no rewrite here, so it is an error, while DIV and MOD on float kinds
    // pass unchanged.
    if (isFloatScalarKind(kind)) return true;
    report(diag::optimizer::INTEGER_DIVIDE_NOT_SUPPORTED, location).addString(profileName()).emit();
    return false;
  case IrOpcode::EXP2:
  case IrOpcode::FRC:
  case IrOpcode::FLR:
  case IrOpcode::LOG2:
  case IrOpcode::RCP:
  case IrOpcode::RSQ:
    // These six must have a float result by now. The derivatives and dot products below join after
    // this check and are not subject to it.
    checkInternal(isFloatScalarKind(kind));
    [[fallthrough]];
  case IrOpcode::DDX:
  case IrOpcode::DDY:
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
    if (!halfOrFloat) computeInHalfPrecision(instruction);
    return true;
  case IrOpcode::INTRIN: {
    auto* call = cast<IrIntrinInstruction>(instruction);
    const TargetBuiltinTable& builtins = context_.target->getBuiltinTable();
    const std::uint32_t id = call->getIntrinsicId();
    if (id == builtins.getId(BUILTIN_FBLEND)) return checkFastBlend(call);
    if (id == builtins.getId(BUILTIN_FBLEND3)) return checkFastBlend3(call);
    if (id == builtins.getId(BUILTIN_FWBLEND)) return checkFastBlendWriteMask(call);
    return true;
  }
  default:
    return true;
  }
}

// Retypes the instruction to fp16 in place, feeds it fp16 operands and converts the result back
// for its users. Example: a DOT3 with an fx10 result gets two three-component fp16 operands,
// yields one fp16 component, and a conversion after it restores fx10.
void LegalizeValuesPass::computeInHalfPrecision(IrInstruction* instruction) {
  IrType* originalType = instruction->getType();
  const std::uint32_t count = cast<IrVectorType>(originalType)->getComponentCount();
  IrVectorType* resultType = IrVectorType::get(IrScalarKind::FP16, count);
  IrVectorType* operandType = resultType;
  switch (instruction->getOpcode()) {
  // A dot product reads more components than it returns, so its operand width follows from the
  // opcode, not from the result type.
  case IrOpcode::DOT2: operandType = IrVectorType::get(IrScalarKind::FP16, 2); break;
  case IrOpcode::DOT3: operandType = IrVectorType::get(IrScalarKind::FP16, 3); break;
  case IrOpcode::DOT4: operandType = IrVectorType::get(IrScalarKind::FP16, 4); break;
  default: break;
  }
  const SourceLocation location = instruction->getLocation();
  instruction->setType(resultType);

  const std::uint32_t operandCount = instruction->getOperandCount();
  InlineVector<IrValue*, 4> originals;
  InlineVector<IrValue*, 4> converted;
  for (std::uint32_t i = 0; i < operandCount; ++i) {
    IrValue* operand = instruction->getOperand(i);
    checkInternal(operand != nullptr);
    IrValue* replacement = nullptr;
    // An operand that occurs twice, as in the dot product of a vector with itself, is converted
    // once and the result is used in both places.
    for (std::size_t k = 0; k < originals.size() && replacement == nullptr; ++k)
      if (originals[k] == operand) replacement = converted[k];
    if (replacement == nullptr) {
      auto* conversion = dyn_cast<IrConvInstruction>(operand);
      if (conversion != nullptr && !conversion->isReinterpret() &&
          conversion->getType() == originalType && conversion->getOperand(0) != nullptr &&
          conversion->getOperand(0)->getType() == operandType) {
        // The operand was itself made from an fp16 value of the right width, so that value is used
        // directly instead of being converted there and back.
        replacement = conversion->getOperand(0);
      } else {
        IrInstruction* made = IrConvInstruction::createBefore(instruction, operandType, location);
        made->setOperand(0, operand);
        replacement = made;
      }
      originals.push_back(operand);
      converted.push_back(replacement);
    }
    instruction->setOperand(i, replacement);
  }

  IrInstruction* next = instruction->getNext();
  IrInstruction* back = next != nullptr
                            ? IrConvInstruction::createBefore(next, originalType, location)
                            : IrConvInstruction::create(instruction->getBlock(), originalType,
                                                        location);
  // The uses are redirected before `back` gets its source. In the opposite order,
  // replaceAllUsesWith would also change that operand and make `back` refer to itself.
  instruction->replaceAllUsesWith(back);
  back->setOperand(0, instruction);
}

// Builds "a if a compares true with b, else b". MAX uses GT and MIN uses LT: for 2 and 5, MIN
// finds 2 < 5 and picks 2. ABS compares a with its negation: for -3, b is 3, -3 > 3 is false, and
// 3 is picked. The instruction is erased, so the caller must already hold its successor.
void LegalizeValuesPass::lowerToCmov(IrInstruction* instruction) {
  IrType* type = instruction->getType();
  const SourceLocation location = instruction->getLocation();
  IrValue* a = instruction->getOperand(0);
  IrValue* b = nullptr;
  IrCompareCondition condition = IrCompareCondition::GT;
  if (instruction->getOpcode() == IrOpcode::ABS) {
    IrInstruction* negated =
        IrUnaryInstruction::createBefore(instruction, IrOpcode::NEG, type, location);
    negated->setOperand(0, a);
    b = negated;
  } else {
    b = instruction->getOperand(1);
    if (instruction->getOpcode() == IrOpcode::MIN) condition = IrCompareCondition::LT;
  }
  IrInstruction* cmov = IrCmovInstruction::createBefore(instruction, type, condition, location);
  cmov->setOperand(0, a);
  cmov->setOperand(1, b);
  cmov->setOperand(2, a);
  cmov->setOperand(3, b);
  instruction->replaceAllUsesWith(cmov);
  instruction->eraseFromBlock();
}

// Reads one blend operand, which must be an integer constant from the given set, and reports
// `error` otherwise. `value` is written even for a constant that is then refused, so callers use
// it only after a true return.
bool LegalizeValuesPass::readBlendOperand(IrIntrinInstruction* call, std::uint32_t operand,
                                          BlendOperandSet set, DiagnosticId error,
                                          std::uint32_t& value) {
  const IrValue* constant =
      operand < call->getOperandCount() ? call->getOperand(operand) : nullptr;
  bool accepted = false;
  if (const auto* integer = dyn_cast<IrIntVectorConstant>(constant)) {
    // Only the first component of the constant counts.
    value = integer->getComponent(0)->value;
    switch (set) {
    case BlendOperandSet::OPERATION: accepted = value >= 1 && value <= 4; break;
    case BlendOperandSet::SHORT_OPERATION: accepted = value == 1 || value == 2; break;
    case BlendOperandSet::FACTOR:
      // The plain factor set has a gap: 7 and 8 are refused here but accepted by WIDE_FACTOR. The
      // alpha sets leave out 3 to 8.
      accepted = (value >= 1 && value <= 6) || (value >= 9 && value <= 12);
      break;
    case BlendOperandSet::ALPHA_FACTOR:
      accepted = value == 1 || value == 2 || (value >= 9 && value <= 12);
      break;
    case BlendOperandSet::WIDE_FACTOR: accepted = value >= 1 && value <= 14; break;
    case BlendOperandSet::WIDE_ALPHA_FACTOR:
      accepted = value == 1 || value == 2 || (value >= 9 && value <= 14);
      break;
    case BlendOperandSet::ANY: accepted = true; break;
    }
  }
  if (!accepted) report(error, call->getLocation()).emit();
  return accepted;
}

// Operands 2 to 4 hold the color operation and its two factors, 5 to 7 the same for alpha. The
// chain ends at the first bad operand, so a call gets one error at most, and both operations are
// tested before the factors.
bool LegalizeValuesPass::checkFastBlend(IrIntrinInstruction* call) {
  std::uint32_t colorOperation = 0, alphaOperation = 0;
  std::uint32_t colorFactor1 = 0, colorFactor2 = 0, alphaFactor1 = 0, alphaFactor2 = 0;
  if (!readBlendOperand(call, 2, BlendOperandSet::OPERATION,
                        diag::backend::INVALID_COLOR_OPERATION, colorOperation) ||
      !readBlendOperand(call, 5, BlendOperandSet::OPERATION,
                        diag::backend::INVALID_ALPHA_OPERATION, alphaOperation) ||
      !readBlendOperand(call, 3, BlendOperandSet::FACTOR, diag::backend::UNSUPPORTED_COLOR_FACTOR,
                        colorFactor1) ||
      !readBlendOperand(call, 4, BlendOperandSet::FACTOR, diag::backend::UNSUPPORTED_COLOR_FACTOR,
                        colorFactor2) ||
      !readBlendOperand(call, 6, BlendOperandSet::ALPHA_FACTOR,
                        diag::backend::UNSUPPORTED_ALPHA_FACTOR, alphaFactor1) ||
      !readBlendOperand(call, 7, BlendOperandSet::ALPHA_FACTOR,
                        diag::backend::UNSUPPORTED_ALPHA_FACTOR, alphaFactor2))
    return false;
  // Minimum and maximum ignore their factors, so a factor other than one is reported, but the call
  // is still accepted. Operation 3 with factors 2 and 2 passes silently; with 2 and 1 it is
  // reported.
  if (isMinMaxBlendOperation(colorOperation) &&
      (colorFactor1 != BLEND_FACTOR_ONE || colorFactor2 != BLEND_FACTOR_ONE))
    report(diag::backend::FASTBLEND_COLOR_FACTORS_IGNORED, call->getLocation()).emit();
  if (isMinMaxBlendOperation(alphaOperation) &&
      (alphaFactor1 != BLEND_FACTOR_ONE || alphaFactor2 != BLEND_FACTOR_ONE))
    report(diag::backend::FASTBLEND_ALPHA_FACTORS_IGNORED, call->getLocation()).emit();
  return true;
}

// Uses the same operand positions as checkFastBlend with wider factor sets but fewer operations.
// As 3 and 4 are refused here, there are no minimum or maximum factors to report on.
bool LegalizeValuesPass::checkFastBlend3(IrIntrinInstruction* call) {
  std::uint32_t value = 0;
  return readBlendOperand(call, 3, BlendOperandSet::SHORT_OPERATION,
                          diag::backend::INVALID_COLOR_OPERATION, value) &&
         readBlendOperand(call, 6, BlendOperandSet::SHORT_OPERATION,
                          diag::backend::INVALID_ALPHA_OPERATION, value) &&
         readBlendOperand(call, 4, BlendOperandSet::WIDE_FACTOR,
                          diag::backend::UNSUPPORTED_COLOR_FACTOR, value) &&
         readBlendOperand(call, 5, BlendOperandSet::WIDE_FACTOR,
                          diag::backend::UNSUPPORTED_COLOR_FACTOR, value) &&
         readBlendOperand(call, 7, BlendOperandSet::WIDE_ALPHA_FACTOR,
                          diag::backend::UNSUPPORTED_ALPHA_FACTOR, value);
}

// Color and alpha share the factors in operands 3 and 4, and operand 7 holds the write mask.
bool LegalizeValuesPass::checkFastBlendWriteMask(IrIntrinInstruction* call) {
  std::uint32_t colorOperation = 0, alphaOperation = 0, factor1 = 0, factor2 = 0, mask = 0;
  if (!readBlendOperand(call, 2, BlendOperandSet::OPERATION,
                        diag::backend::INVALID_COLOR_OPERATION, colorOperation) ||
      !readBlendOperand(call, 5, BlendOperandSet::OPERATION,
                        diag::backend::INVALID_ALPHA_OPERATION, alphaOperation) ||
      !readBlendOperand(call, 3, BlendOperandSet::FACTOR, diag::backend::UNSUPPORTED_COLOR_FACTOR,
                        factor1) ||
      !readBlendOperand(call, 4, BlendOperandSet::FACTOR, diag::backend::UNSUPPORTED_COLOR_FACTOR,
                        factor2))
    return false;
  // True when a factor differs from one. That matters only together with a minimum or maximum
  // operation, which the two tests below add.
  const bool factorsIgnored = factor1 != BLEND_FACTOR_ONE || factor2 != BLEND_FACTOR_ONE;
  // Because the factors are shared, one report is enough: if both operations are minimum or
  // maximum, only the color message appears.
  if (isMinMaxBlendOperation(colorOperation) && factorsIgnored)
    report(diag::backend::FASTBLEND_WRITEMASK_COLOR_FACTORS_IGNORED, call->getLocation()).emit();
  else if (isMinMaxBlendOperation(alphaOperation) && factorsIgnored)
    report(diag::backend::FASTBLEND_WRITEMASK_ALPHA_FACTORS_IGNORED, call->getLocation()).emit();
  // The mask may have any value but must be an integer constant. It is read last, so a call can
  // get a report about its factors and then still fail here.
  return readBlendOperand(call, 7, BlendOperandSet::ANY, diag::backend::INVALID_FASTBLEND_WRITEMASK,
                          mask);
}

}  // namespace vorna
