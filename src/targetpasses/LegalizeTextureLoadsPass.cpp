// "legalize texture loads": coordinates, result types, samplers and vertex-program levels of
// detail of the texture samples.
#include "targetpasses/LegalizeTextureLoadsPass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "ir/AggregateAddressing.h"
#include "ir/ComponentTracing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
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

// Rewrites and checks the texture reads of a block one at a time: coordinates first, then the
// result type, then the sampler, and in a vertex program the change to TEXLDR. The order matters,
// because the width recorded for a sampler is the one the result step leaves, and the last step
// may erase the read. Sampler widths are kept from block to block until the next module starts,
// while redundant conversions are collected and deleted at the end of their block. An error stops
// the block with a diagnostic and a false return.
IrVectorType* f32Vector(std::uint32_t componentCount) {
  return IrVectorType::get(IrScalarKind::FP32, componentCount);
}

// A type that is not a vector gives false, so callers need not test for one first.
bool isVectorOfKind(const IrType* type, IrScalarKind kind) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  return vector != nullptr && vector->getScalarKind() == kind;
}

// A CONV that yields fp32 (a reinterpretation counts too).
bool isConversionToFloat(const IrValue* value) {
  return value->isConvInstruction() && isVectorOfKind(value->getType(), IrScalarKind::FP32);
}

// Requires a vector type. checkSampler can rely on that because legalizeResultType has already
// insisted on one for the same read.
std::uint32_t componentCountOf(const IrValue* value) {
  return cast<IrVectorType>(value->getType())->getComponentCount();
}

// The instruction after which new ones go: before `next`, or at the end of the block.
IrConvInstruction* makeConversionAfter(IrInstruction* previous, IrType* type,
                                       SourceLocation location) {
  // A null `next` means that `previous` ends its block, so the conversion is appended. It is
  // returned without a source, which the caller sets after redirecting the old uses.
  IrInstruction* next = previous->getNext();
  return next != nullptr ? IrConvInstruction::createBefore(next, type, location)
                         : IrConvInstruction::create(previous->getBlock(), type, location);
}

IrShufInstruction* makeShuffleAfter(IrInstruction* previous, IrType* type,
                                    SourceLocation location) {
  // Same placement as for a conversion. The shuffle has one source operand, and the caller still
  // has to set its selectors and that source.
  IrInstruction* next = previous->getNext();
  return next != nullptr ? IrShufInstruction::createBefore(next, type, 1, location)
                         : IrShufInstruction::create(previous->getBlock(), type, 1, location);
}

// The users of the value, each once, by increasing value id.
void collectUsersById(const IrValue* value, Vector<IrInstruction*>& users) {
  // A user that reads the value through two operands occurs twice in the use list; the map keeps
  // it once. Its key order also makes the rewriting independent of the order of that list.
  Map<std::uint32_t, IrInstruction*> byId;
  for (IrUse* use : value->uses()) {
    IrInstruction* user = use->getUser();
    checkInternal(user != nullptr && user->isInstruction());
    byId.emplace(user->getId(), user);
  }
  for (const auto& [id, user] : byId) users.push_back(user);
}

// Goes through every operand, since a user may name the value more than once: a MUL of a value by
// itself gets both operands changed.
void replaceOperand(IrInstruction* user, const IrValue* from, IrValue* to) {
  for (std::uint32_t i = 0; i < user->getOperandCount(); ++i)
    if (user->getOperand(i) == from) user->setOperand(i, to);
}

}  // namespace

LegalizeTextureLoadsPass::LegalizeTextureLoadsPass(DiagnosticEngine* diagnostics,
                                                   const TargetPassContext& context)
    : BasicBlockPass(PASS_NAME), diagnostics_(diagnostics), context_(context) {
  checkInternal(diagnostics != nullptr && context.profile != nullptr &&
                context.target != nullptr && context.typeNames != nullptr);
}

PassRef createLegalizeTextureLoadsPass(DiagnosticEngine* diagnostics,
                                       const TargetPassContext& context) {
  return PassRef(makeObject<LegalizeTextureLoadsPass>(diagnostics, context));
}

void createLegalizeTextureLoadsPass(PassRef& out, DiagnosticEngine* diagnostics,
                                    const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createLegalizeTextureLoadsPass(diagnostics, *context);
}

bool LegalizeTextureLoadsPass::doInitialization(IrModule&) {
  // runOnBasicBlock insists on this being set, so initialization has to come before the first
  // block of a module.
  target_ = context_.target;
  // Sampler variables are told apart by id, which only holds within one module.
  samplerWidths_.clear();
  return true;
}

bool LegalizeTextureLoadsPass::doFinalization(IrModule&) {
  target_ = nullptr;
  return true;
}

DiagnosticBuilder LegalizeTextureLoadsPass::report(DiagnosticId id, SourceLocation location) {
  // Without a valid location the diagnostic starts with no position and no token range. In both
  // cases the caller adds the arguments and emits it.
  if (!location.isValid()) return DiagnosticBuilder::start(*diagnostics_, id);
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*diagnostics_, location, id);
  builder.addTokenRangeAt(location);
  return builder;
}

bool LegalizeTextureLoadsPass::runOnBasicBlock(IrBasicBlock& block) {
  checkInternal(target_ != nullptr);
  deletions_.clear();
  const bool vertexProgram = context_.profile->getKind() == PROFILE_KIND_VERTEX;
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;) {
    // Taken before the read is touched, because convertToExplicitLod may erase it. Instructions
    // inserted directly after the read lie before `next`, so this loop does not visit them.
    IrInstruction* next = instruction->getNext();
    if (auto* read = dyn_cast<IrTexLdInstruction>(instruction)) {
      localizeCoordinateConversion(read);
      if (!legalizeResultType(read)) return false;
      if (!checkSampler(read)) return false;
      if (vertexProgram) convertToExplicitLod(read);
    }
    instruction = next;
  }
  // Deletion waits until the walk is over, because a redundant conversion may have been the saved
  // `next`. One that still has uses is left in place.
  for (IrInstruction* redundant : deletions_)
    if (!redundant->hasUses()) redundant->eraseFromBlock();
  deletions_.clear();
  return true;
}

// Gives the read its own copy of an fp16 to fp32 conversion that sits in another block. The
// original conversion is not removed, as it may have other users.
void LegalizeTextureLoadsPass::localizeCoordinateConversion(IrTexLdInstruction* read) {
  const IrOpcode opcode = read->getOpcode();
  if (read->isPcf() || (opcode != IrOpcode::TEXLD && opcode != IrOpcode::TEXLDP)) return;
  auto* conversion = dyn_cast<IrConvInstruction>(read->getOperand(1));
  // A conversion already in this block needs no copy. A reinterpretation is left alone because it
  // carries over bits, not a converted number.
  if (conversion == nullptr || conversion->getBlock() == read->getBlock() ||
      conversion->isReinterpret() || !isVectorOfKind(conversion->getType(), IrScalarKind::FP32))
    return;
  IrValue* source = conversion->getOperand(0);
  if (source == nullptr || !isVectorOfKind(source->getType(), IrScalarKind::FP16)) return;
  IrConvInstruction* local =
      IrConvInstruction::createBefore(read, conversion->getType(), conversion->getLocation());
  local->setOperand(0, source);
  read->setOperand(1, local);
}

bool LegalizeTextureLoadsPass::wantsFloatResult(const IrTexLdInstruction* read) const {
  if (read->isPcf()) return true;
  for (IrUse* use : read->uses()) {
    const IrInstruction* user = use->getUser();
    if (isConversionToFloat(user)) return true;
    // Looks through one single-operand shuffle, so a read that is swizzled and then converted to
    // fp32 counts as well. A chain of two shuffles does not.
    if (user->isShufInstruction() && user->getOperandCount() == 1)
      for (IrUse* shuffled : user->uses())
        if (isConversionToFloat(shuffled->getUser())) return true;
  }
  return false;
}

// Makes the read return fp32 and adds a conversion back to the old type for users that still need
// it. Example: an fp16 read of four components feeds a conversion to fp32 and a MUL. The read
// becomes fp32, the users of the conversion take the read itself, and the MUL takes the back
// conversion.
bool LegalizeTextureLoadsPass::legalizeResultType(IrTexLdInstruction* read) {
  auto* type = dyn_cast<IrVectorType>(read->getType());
  checkInternal(type != nullptr);
  if (read->isExplicit()) {
    // A result format written in the source stays, but a shadow query returns one float.
    if (read->isPcf() &&
        !(type->getScalarKind() == IrScalarKind::FP32 && type->getComponentCount() == 1)) {
      context_.typeNames->formatVectorType(typeNameBuffer_,
                                           static_cast<std::uint32_t>(type->getScalarKind()),
                                           type->getComponentCount(), true);
      report(diag::backend::INVALID_SHADOW_MAP_RESULT_FORMAT, read->getLocation())
          .addString(typeNameBuffer_.data())
          .emit();
      return false;
    }
    return true;
  }
  if (!isFloatScalarKind(type->getScalarKind()) || !wantsFloatResult(read)) return true;
  IrVectorType* floatType = f32Vector(read->isPcf() ? 1 : type->getComponentCount());
  // Types are compared by address. A read that already has the wanted type stops here and gets no
  // back conversion.
  if (floatType == type) return true;

  const SourceLocation location = read->getLocation();
  read->setType(floatType);
  IrInstruction* floatResult = read;
  if (read->isPcf()) {
    // The shadow result repeated into four components.
    IrShufInstruction* repeat = makeShuffleAfter(read, f32Vector(4), location);
    repeat->setAllSelectors({0, 0});
    floatResult = repeat;
  }
  // The new instructions have no source yet, so they are not among the users collected below, and
  // redirecting those uses cannot make one of them its own operand.
  IrConvInstruction* backConversion = makeConversionAfter(floatResult, type, location);

  Vector<IrInstruction*> users;
  // A snapshot is needed, because the loop changes operands and with them the use list it would
  // otherwise be walking.
  collectUsersById(read, users);
  for (IrInstruction* user : users) {
    if (user == floatResult || user == backConversion) continue;
    if (isConversionToFloat(user)) {
      // This conversion would now lead from fp32 to fp32, so its users take the float result
      // directly. It keeps the read as its operand until it is deleted at the end of the block.
      user->replaceAllUsesWith(floatResult);
      deletions_.push_back(user);
    } else if (user->isConvInstruction()) {
      // A conversion to some other type starts from the fp32 value, without a detour through the
      // old result type.
      user->setOperand(0, floatResult);
    } else {
      // Shuffles, arithmetic and other users expect an operand of the old type, which the back
      // conversion supplies.
      replaceOperand(user, read, backConversion);
    }
  }
  // For a shadow read the chain is read, repeat, back conversion; otherwise the back conversion
  // takes the read itself.
  if (floatResult != read) floatResult->setOperand(0, read);
  backConversion->setOperand(0, floatResult);
  return true;
}

bool LegalizeTextureLoadsPass::checkSampler(IrTexLdInstruction* read) {
  IrValue* sampler = read->getOperand(0);
  checkInternal(sampler != nullptr);
  // A sampler made by one of these two builtins has no variable behind it to record a width for,
  // so the read is accepted without the width check.
  if (const auto* setup = dyn_cast<IrIntrinInstruction>(sampler)) {
    const TargetBuiltinTable& builtins = target_->getBuiltinTable();
    checkInternal(setup->getIntrinsicId() == builtins.getId(BUILTIN_CREATESAMPLER2D) ||
                  setup->getIntrinsicId() == builtins.getId(BUILTIN_CREATESAMPLERCUBE));
    return true;
  }
  if (!sampler->isMemoryInstruction()) {
    report(diag::optimizer::SAMPLER_NOT_RESOLVED_TO_UNIFORM, sampler->getLocation()).emit();
    return false;
  }
  std::uint32_t leaf = 0;
  // Traces the access to the variable it starts from and sets `leaf` to the position of the
  // sampler inside it, which is also the position of its binding record.
  IrValue* root = resolveConstantLeafAccess(cast<IrInstruction>(sampler), leaf, nullptr);
  if (root == nullptr || !root->isSampler()) {
    report(diag::optimizer::SAMPLER_NOT_RESOLVED_TO_UNIFORM, sampler->getLocation()).emit();
    return false;
  }
  const auto* bindings =
      dyn_cast<BindingListAnnotation>(root->findAnnotation(IrAnnotationKind::BINDING_LIST));
  checkInternal(bindings != nullptr && leaf < bindings->getRecordCount() &&
                isa<SamplerBinding>(bindings->getRecordAt(leaf)));

  // A shadow read that legalizeResultType has made fp32 counts as one component here, even though
  // its users see the value repeated into four.
  const std::uint32_t width = componentCountOf(read);
  // Example: variable id 7 and leaf 2 give 7 * 2^32 + 2 = 30064771074, so two leaves of one
  // variable have separate entries.
  const std::uint64_t key = (static_cast<std::uint64_t>(root->getId()) << 32) | leaf;
  auto found = samplerWidths_.find(key);
  if (found == samplerWidths_.end()) {
    samplerWidths_.emplace(key, SamplerWidth{width, read->getLocation()});
    return true;
  }
  if (found->second.componentCount == width) return true;
  // If the first read had four components and this one has three, the message gets 3 and then 4,
  // and a second diagnostic points to the first read.
  report(diag::backend::INCONSISTENT_TEXTURE_READ_WIDTH, read->getLocation())
      .addInteger(static_cast<std::int32_t>(width))
      .addInteger(static_cast<std::int32_t>(found->second.componentCount))
      .emit();
  report(diag::core::PREVIOUS_USE_IS_HERE, found->second.location).emit();
  return false;
}

void LegalizeTextureLoadsPass::convertToExplicitLod(IrTexLdInstruction* read) {
  const IrOpcode opcode = read->getOpcode();
  // A gradient read keeps its opcode, and its coordinates are not converted either.
  if (opcode == IrOpcode::TEXLDG) return;
  const SourceLocation location = read->getLocation();
  IrValue* coordinates = read->getOperand(1);
  const auto* coordinateType =
      coordinates != nullptr ? dyn_cast<IrVectorType>(coordinates->getType()) : nullptr;
  checkInternal(coordinateType != nullptr && coordinateType->getComponentCount() >= 1);
  std::uint32_t count = coordinateType->getComponentCount();
  if (coordinateType->getScalarKind() != IrScalarKind::FP32) {
    IrConvInstruction* conversion = IrConvInstruction::createBefore(read, f32Vector(count), location);
    conversion->setOperand(0, coordinates);
    coordinates = conversion;
    read->setOperand(1, coordinates);
  }
  // The level is explicit already. The return comes after the conversion above, so the coordinates
  // of such a read are fp32 too.
  if (opcode == IrOpcode::TEXLDR) return;

  if (opcode == IrOpcode::TEXLDP) {
    checkInternal(count >= 2);
    // A projective read divides by its last coordinate: with three components, 0 and 1 are divided
    // by component 2.
    const std::uint32_t last = count - 1;
    const ComponentRef divisor =
        findComponentSourceByValue(coordinates, last, false, COMPONENT_TRACE_DEPTH_LIMIT);
    const auto* constant = dyn_cast<IrFloatVectorConstant>(divisor.value);
    // A divisor known to be the constant one needs no division. `count` then still includes the
    // divisor, but the lane selection below also stops at `used`.
    if (constant == nullptr || !constant->isComponent(divisor.component, SpecialConstant::ONE)) {
      IrShufInstruction* w =
          IrShufInstruction::createSplatBefore(read, f32Vector(1), {coordinates, last}, location);
      IrInstruction* reciprocal =
          IrUnaryInstruction::createBefore(read, IrOpcode::RCP, f32Vector(1), location);
      reciprocal->setOperand(0, w);
      IrShufInstruction* repeated = IrShufInstruction::createSplatBefore(
          read, f32Vector(last), {reciprocal, 0}, location);
      IrInstruction* projected =
          IrBinaryInstruction::createBefore(read, IrOpcode::MUL, f32Vector(last), location);
      projected->setOperand(0, coordinates);
      projected->setOperand(1, repeated);
      coordinates = projected;
      count = last;
    }
  }

  const auto* samplerType = dyn_cast<IrSamplerType>(read->getOperand(0)->getType());
  checkInternal(samplerType != nullptr);
  const std::uint32_t used = getSamplerCoordinateCount(samplerType->getDimension());
  checkInternal(used >= 1 && used <= 4);
  // The level-of-detail coordinates: the sampler's coordinates, then zeros.
  IrShufInstruction* lodCoordinates =
      IrShufInstruction::createBefore(read, f32Vector(4), 2, location);
  lodCoordinates->setOperand(0, coordinates);
  lodCoordinates->setOperand(1, IrVectorConstant::getSpecialOfType(f32Vector(4),
                                                                   SpecialConstant::ZERO));
  // With two sampler coordinates, lanes 0 and 1 come from the coordinates and lanes 2 and 3 from
  // the zero vector. The test against `count` prevents selecting a component that the coordinates
  // do not have.
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    lodCoordinates->setSelector(lane, lane < used && lane < count ? ShufSelector{0, lane}
                                                                  : ShufSelector{1, lane});

  IrTexLdInstruction* explicitRead = IrTexLdInstruction::createBefore(
      read, IrOpcode::TEXLDR, read->getType(), read->isPcf() ? 1 : 0, read->isExplicit() ? 1 : 0,
      location);
  explicitRead->setOperand(0, read->getOperand(0));
  explicitRead->setOperand(1, lodCoordinates);
  // The new read has the same result type, so it can stand in for the old one directly. `read` is
  // dangling after the erase, and the caller must not touch it again.
  read->replaceAllUsesWith(explicitRead);
  read->eraseFromBlock();
}

}  // namespace vorna
