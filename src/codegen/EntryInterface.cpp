// The entry function's inputs and outputs bound to back-end registers, and the two
// fix-ups the translation asks for afterwards: the discard predicate's initial value and
// the interpolated depth.
#include "codegen/EntryInterface.h"

#include "codegen/CodeGenServices.h"
#include "codegen/CodeGenerator.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramInterface.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "target/DataLayout.h"
#include "target/Profile.h"

namespace vorna {

namespace {

// Bit 0 of the back end's first flag word: a fragment program may not have it set when its
// inputs are bound.
constexpr std::uint32_t STATE_FLAG_0 = 1u << 0;

// The attributes that the hardware appends after every other one.
constexpr auto LATE_ATTRIBUTE_A = static_cast<AttributeSemantic>(16);
constexpr auto LATE_ATTRIBUTE_B = static_cast<AttributeSemantic>(17);

// Callers read the scalar kind and lane count from the result without a test, so a binding with a
// missing or non-vector leaf type stops here.
const IrVectorType* leafOf(const ProgramBinding* binding) {
  IrType* leaf = binding->getLeafType();
  checkInternal(leaf != nullptr && leaf->isVector());
  return cast<IrVectorType>(leaf);
}

// Sets one low bit per lane, so three lanes give binary 111. Four lanes are refused: callers leave
// the mask out for a full vector instead of passing 15.
std::uint32_t laneMaskOf(std::uint32_t lanes) {
  switch (lanes) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 7;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

HwArgument registerArgument(std::uint32_t number, std::uint32_t format) {
  HwArgument argument;
  argument.registerType = REG_TEMPORARY;
  argument.registerNumber = number;
  argument.dataFormat = format;
  return argument;
}

// The iterated input kind of a varying semantic.
std::uint32_t getIteratedInputKind(VaryingSemantic semantic) {
  switch (semantic) {
    case VaryingSemantic::TEXCOORD: return 0;
    case VaryingSemantic::COLOR: return 1;
    case VaryingSemantic::FOG: return 2;
    // Both semantics share kind 3, which is also the kind emitDepthInputMove requests for the
    // interpolated depth.
    case VaryingSemantic::POSITION:
    case VaryingSemantic::FRAGCOORD: return 3;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The slot of a vertex output: position 0, colours 1 and 2, fog 3, point size 4, the ten
// texture coordinates 5 to 14, the eight clip distances 15 to 22.
std::uint32_t getVertexOutputSlot(VaryingSemantic semantic, std::uint32_t index) {
  switch (semantic) {
    case VaryingSemantic::POSITION: return 0;
    // The index check keeps a colour from running into the fog slot: index 1 gives slot 2, and
    // index 2 would give 3. The order of the slots matters beyond this function, since
    // translateVertexOutputs places each output after all lower slots.
    case VaryingSemantic::COLOR: checkInternal(index < 2); return 1 + index;
    case VaryingSemantic::FOG: return 3;
    case VaryingSemantic::POINTSIZE: return 4;
    case VaryingSemantic::TEXCOORD: checkInternal(index < 10); return 5 + index;
    case VaryingSemantic::CLIP: checkInternal(index < 8); return 15 + index;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace

// Sorts the entry function's arguments by binding category, then hands the lists to the helpers
// for the profile's kind. Each helper reserves registers and records, for every binding it
// handles, the operand that stands for it. A module without functions is left untouched.
void IrToUsseTranslator::translateEntryInterface() {
  IrFunction* entry = module_->getFirstFunction();
  if (entry == nullptr) return;
  Vector<const ProgramBinding*> attributes, varyings, outputs;
  for (IrArgument* argument = entry->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    // Arguments that point to void are passed over before the checks below, so they need no
    // binding list.
    if (const auto* pointer = dyn_cast<IrPointerType>(argument->getType()))
      if (pointer->getPointee()->isVoid()) continue;
    auto* list = static_cast<BindingListAnnotation*>(
        argument->findAnnotation(IrAnnotationKind::BINDING_LIST));
    checkInternal(list != nullptr);
    AnnotationRecord* record = list->getFirstRecord();
    checkInternal(record != nullptr);
    auto* first = dyn_cast<ProgramBinding>(record);
    checkInternal(first != nullptr);
    switch (list->getCategory()) {
      // Only the first record is kept, but an attribute may have more: translateVertexInputs walks
      // the rest through the record's list. Varyings and fragment outputs must have exactly one.
      case BindingCategory::ATTRIBUTE: attributes.push_back(first); break;
      case BindingCategory::VARYING:
        checkInternal(first->getNext() == nullptr);
        varyings.push_back(first);
        break;
      case BindingCategory::FRAGMENT_OUTPUT:
        checkInternal(first->getNext() == nullptr);
        outputs.push_back(first);
        break;
      case BindingCategory::SAMPLER: raiseFatalError(FATAL_INTERNAL_ERROR);
      default: break;
    }
  }
  state_->entryInterface = &interface_;
  switch (getProfile()->getKind()) {
    case PROFILE_KIND_FRAGMENT:
      checkInternal(attributes.empty() && (state_->flags & STATE_FLAG_0) == 0);
      translateFragmentInputs(varyings);
      // Colour has to come before depth, because translateDepthOutput may place depth at
      // colorRegisterCount, which translateColorOutput sets.
      translateColorOutput(outputs, varyings);
      translateDepthOutput(outputs);
      return;
    case PROFILE_KIND_VERTEX:
      checkInternal(outputs.empty());
      translateVertexInputs(attributes);
      translateVertexOutputs(varyings);
      return;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Gives each live attribute an aligned run of input registers and a set of temporaries, tied
// together by one register array. The order of the list decides the register numbers, so the two
// late attributes are moved to its end first.
void IrToUsseTranslator::translateVertexInputs(const Vector<const ProgramBinding*>& attributes) {
  checkInternal(description_->getProgramKind() == PROGRAM_KIND_VERTEX);
  Vector<const ProgramBinding*> ordered;
  // Fixed places put A before B whatever the order of the arguments; a place stays null when the
  // program lacks that attribute.
  const ProgramBinding* late[2] = {};
  for (const ProgramBinding* binding : attributes) {
    AttributeSemantic semantic = cast<AttributeBinding>(binding)->getSemantic();
    if (semantic == LATE_ATTRIBUTE_A)
      late[0] = binding;
    else if (semantic == LATE_ATTRIBUTE_B)
      late[1] = binding;
    else
      ordered.push_back(binding);
  }
  std::uint32_t special = 0;
  for (const ProgramBinding* binding : late) {
    if (binding == nullptr || binding->isDead()) continue;
    ordered.push_back(binding);
    ++special;
  }

  const DataLayout& layout = *facts_.layout;
  std::uint32_t next = 0;
  std::uint32_t k = 0;
  for (const ProgramBinding* binding : ordered) {
    // A dead attribute uses neither registers nor an array entry, so the ones after it move up.
    if (binding->isDead()) continue;
    const IrVectorType* leaf = leafOf(binding);
    const IrScalarKind kind = leaf->getScalarKind();
    const std::uint32_t lanes = leaf->getComponentCount();
    const std::uint32_t a = layout.getVectorAlignment(kind, static_cast<std::int32_t>(lanes));
    // Registers are counted in fours of the layout's units, so an alignment that is not a multiple
    // of 4 could not be expressed as whole registers.
    checkInternal(a != 0 && a % 4 == 0);
    const std::uint32_t z = layout.getVectorSize(kind, lanes);
    // Rounds one record up to its alignment, so that the records of an array stay aligned: size 12
    // with alignment 16 becomes 16.
    const std::uint32_t zRounded = (z + a - 1) / a * a;
    const std::uint32_t e = binding->getList()->getRecordCount();
    const std::uint32_t unit = a / 4;
    // The same rounding in registers: with next at 3 and an alignment of 8, unit is 2 and first
    // becomes 4, leaving register 3 unused.
    const std::uint32_t first = (next + unit - 1) / unit * unit;
    const std::uint32_t c = e * zRounded / 4;
    const bool floating = kind == IrScalarKind::FP32 || kind == IrScalarKind::FP16;
    const std::uint32_t format = getDataFormatForScalarKind(static_cast<std::uint32_t>(kind));
    // Floating and FX10 vectors fit one temporary per record. Other kinds take one per register: a
    // rounded size of 16 gives p = 4. The test uses the scalar kind as well as the format, because
    // an aliased integer has format 0 and must still be split.
    const std::uint32_t p = floating || format == 2 ? 1 : zRounded / 4;
    // Guards the write to inputArrays[k] below. The check after the loop is tighter, allowing 16
    // ordinary attributes plus the late ones present.
    checkInternal(k <= 17);

    const std::uint32_t elements = e * p;
    const std::uint32_t temporaries = newTemporaryRange(state_, 4 * elements);
    Vector<std::uint32_t> numbers, formats, masks;
    for (std::uint32_t j = 0; j < elements; ++j) {
      numbers.push_back(temporaries + j);
      formats.push_back(format);
      // The condition is the same for every element, so masks ends up either empty or with one
      // entry per element. Empty is passed on as a null pointer, meaning no lane restriction.
      if (floating && lanes < 4) masks.push_back(laneMaskOf(lanes));
    }
    RegisterArrayRequest request;
    request.listFlag = 1;
    request.kindFlag = 0;
    request.backingType = 2;
    request.backingNumber = first;
    request.count = elements;
    request.elementNumbers = numbers.data();
    request.elementFormats = formats.data();
    request.floating = floating ? 1 : 0;
    request.laneMasks = masks.empty() ? nullptr : masks.data();
    // Four bits per register, rounded up to whole words: 8 registers need 32 bits and one word, 9
    // need 36 bits and two.
    request.laneBitWords = (4 * c + 31) / 32;
    interface_.inputArrays[k] =
        services().createRegisterArray(*static_cast<UsseCodeGenerator*>(this), request);

    std::uint32_t j = 0;
    // Record j starts j * p temporaries into the range, so with p = 4 the second record is bound
    // to temporaries + 4.
    for (AnnotationRecord* record = binding->getList()->getFirstRecord(); record != nullptr;
         record = record->getNext(), ++j)
      recordBindingOperand(cast<ProgramBinding>(record),
                           registerArgument(temporaries + j * p, format));
    // The range recorded is exactly what the attribute occupies; registers skipped for alignment
    // before it are not part of it.
    properties_->addRegisterRange(binding, first, c);
    next = first + c;
    ++k;
  }
  checkInternal(k <= 16 + special);
  interface_.inputArrayCount = k;
}

// Fills in how many registers each vertex output slot takes. A slot with no output keeps 0, so it
// adds nothing when translateVertexOutputs sums the sizes to find an offset.
void IrToUsseTranslator::assignVertexOutputSizes(const Vector<const ProgramBinding*>& outputs,
                                                 std::uint32_t sizes[VERTEX_OUTPUT_SLOT_COUNT]) {
  for (std::uint32_t i = 0; i < VERTEX_OUTPUT_SLOT_COUNT; ++i) sizes[i] = 0;
  for (const ProgramBinding* binding : outputs) {
    const auto* varying = cast<VaryingBinding>(binding);
    const VaryingSemantic semantic = varying->getSemantic();
    if (semantic == VaryingSemantic::NONREF) continue;
    const IrVectorType* leaf = leafOf(binding);
    checkInternal(leaf->getScalarKind() == IrScalarKind::FP32);
    const std::uint32_t lanes = leaf->getComponentCount();
    std::uint32_t size = 0;
    switch (semantic) {
      case VaryingSemantic::CLIP:
      case VaryingSemantic::POINTSIZE: checkInternal(lanes == 1); size = 1; break;
      case VaryingSemantic::FOG: checkInternal(lanes == 1); size = 2; break;
      case VaryingSemantic::COLOR: size = 4; break;
      case VaryingSemantic::POSITION: checkInternal(lanes >= 3); size = 4; break;
      // A one-lane texture coordinate still takes two registers, as the program's vertex
      // output words describe it (the format of two lanes); the program writes the first.
      case VaryingSemantic::TEXCOORD: size = lanes < 2 ? 2 : lanes; break;
      // Neither this semantic nor NONREF has an output slot, so both must be left out before
      // getVertexOutputSlot, which would raise a fatal error.
      case VaryingSemantic::FACE: continue;
      default: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    sizes[getVertexOutputSlot(semantic, varying->getIndex())] = size;
  }
}

// Places the vertex outputs one after another in slot order, records the operand for each, and
// marks the places in the output mask. It works in three steps: choose the outputs to keep, size
// all of them, then compute offsets.
void IrToUsseTranslator::translateVertexOutputs(const Vector<const ProgramBinding*>& varyings) {
  checkInternal(description_->getProgramKind() == PROGRAM_KIND_VERTEX);
  // The outputs live in the temporaries the program interface set up for them, and its
  // slot table (when the set-up made one) is the table filled here.
  ProgramInterface* programInterface = getProgramInterface(state_);
  interface_.outputWord = programInterface->firstOutputTemporary;
  Vector<const ProgramBinding*> kept;
  if (isBackEndOptionEnabled(REMOVE_DEAD_VERTEX_OUTPUTS)) {
    // Dead texture coordinates below the highest live one are kept so that the sequence has no
    // gaps. With 0 and 3 live, dead 1 and 2 stay and a dead 4 goes. With none live this stays 0,
    // so a dead coordinate 0 is still kept.
    std::uint32_t highestTexcoord = 0;
    for (const ProgramBinding* binding : varyings) {
      const auto* varying = cast<VaryingBinding>(binding);
      if (!binding->isDead() && varying->getSemantic() == VaryingSemantic::TEXCOORD &&
          varying->getIndex() > highestTexcoord)
        highestTexcoord = varying->getIndex();
    }
    for (const ProgramBinding* binding : varyings) {
      const auto* varying = cast<VaryingBinding>(binding);
      const VaryingSemantic semantic = varying->getSemantic();
      if (!binding->isDead() || semantic == VaryingSemantic::POSITION ||
          (semantic == VaryingSemantic::TEXCOORD && varying->getIndex() <= highestTexcoord))
        kept.push_back(binding);
    }
  } else {
    kept = varyings;
  }

  std::uint32_t sizes[VERTEX_OUTPUT_SLOT_COUNT];
  // All sizes must be known before the first offset is taken, because the varyings may come in any
  // order while an offset depends on every lower slot.
  assignVertexOutputSizes(kept, sizes);
  for (const ProgramBinding* binding : kept) {
    const auto* varying = cast<VaryingBinding>(binding);
    const VaryingSemantic semantic = varying->getSemantic();
    if (semantic == VaryingSemantic::NONREF || semantic == VaryingSemantic::FACE) continue;
    const std::uint32_t slot = getVertexOutputSlot(semantic, varying->getIndex());
    std::uint32_t offset = 0;
    // For example, with position (4), colour 0 (4) and two-lane texture coordinates 0 and 1,
    // coordinate 0 lands at 4 + 4 = 8 and coordinate 1 at 10.
    for (std::uint32_t s = 0; s < slot; ++s) offset += sizes[s];
    const std::uint32_t size = sizes[slot];
    checkInternal(offset + size <= OUTPUT_REGISTER_TABLE_SIZE);
    // Every place of an output holds the number of its first register, not its own: with
    // outputWord 10, offset 8 and size 2, entries 8 and 9 both hold 18. A second binding for the
    // same slot finds the entry set and shares the register.
    if (interface_.outputRegisters[offset] == UNSET_OUTPUT_REGISTER)
      interface_.outputRegisters[offset] = static_cast<std::int32_t>(interface_.outputWord + offset);
    const std::int32_t value = interface_.outputRegisters[offset];
    for (std::uint32_t r = offset; r < offset + size; ++r) {
      checkInternal(interface_.outputRegisters[r] == UNSET_OUTPUT_REGISTER ||
                    interface_.outputRegisters[r] == value);
      interface_.outputRegisters[r] = value;
    }
    recordBindingOperand(binding, registerArgument(static_cast<std::uint32_t>(value), 0));
    // The hardware reads the outputs by the layout of the program's vertex output block,
    // which gives every kept output its whole size: each of those places is an output
    // register, also where no lane is written (a kept dead output, a fog output's second
    // place, a one-lane texture coordinate's second), so that the outputs after it keep
    // theirs. Output registers are numbered by the places used.
    for (std::uint32_t c = offset; c < offset + size; ++c)
      description_->outputMask[c / 32] |= 1u << (c % 32);
  }
  if (programInterface->outputSlots != nullptr) {
    // The two tables may differ in length, so only the common part is copied. Places no output
    // took are copied as they stand, unset marker included.
    const std::uint32_t shared = programInterface->outputSlotCount < OUTPUT_REGISTER_TABLE_SIZE
                                     ? programInterface->outputSlotCount
                                     : OUTPUT_REGISTER_TABLE_SIZE;
    for (std::uint32_t r = 0; r < shared; ++r)
      programInterface->outputSlots[r] = static_cast<std::uint32_t>(interface_.outputRegisters[r]);
  }
}

// Binds each live varying to an iterated input, which the service finds or creates from kind,
// index, format and centroid. FRAGCOLOR is skipped here because translateColorOutput handles it.
void IrToUsseTranslator::translateFragmentInputs(const Vector<const ProgramBinding*>& varyings) {
  checkInternal((state_->flags & STATE_FLAG_0) == 0);
  for (const ProgramBinding* binding : varyings) {
    if (binding->isDead()) continue;
    const auto* varying = cast<VaryingBinding>(binding);
    const VaryingSemantic semantic = varying->getSemantic();
    if (semantic == VaryingSemantic::NONREF || semantic == VaryingSemantic::FACE ||
        semantic == VaryingSemantic::FRAGCOLOR)
      continue;
    // These defaults describe the sprite coordinate: kind 0 like a texture coordinate, but with
    // index 10, just past the 0 to 9 that vertex outputs can use.
    std::uint32_t kind = 0, index = 10, centroid = 0;
    if (semantic != VaryingSemantic::SPRITECOORD) {
      kind = getIteratedInputKind(semantic);
      index = varying->getIndex();
      centroid = varying->isCentroid();
    }
    const IrVectorType* leaf = leafOf(binding);
    if (leaf->getScalarKind() != IrScalarKind::FP32)
      checkInternal(semantic == VaryingSemantic::TEXCOORD ||
                    semantic == VaryingSemantic::SPRITECOORD ||
                    semantic == VaryingSemantic::COLOR);
    const std::uint32_t format =
        getDataFormatForScalarKind(static_cast<std::uint32_t>(leaf->getScalarKind()));
    // Admits FP32, FP16, FX10 and the BOOL/UINT8 code. INT8, at 4, is refused; a wider integer
    // passes only when aliasing has turned its format into 0.
    checkInternal(format <= 3);
    const std::uint32_t number = services().findOrCreateIteratedInput(
        *static_cast<UsseCodeGenerator*>(this), kind, index, format, 1, centroid);
    recordBindingOperand(binding, registerArgument(number, format));
  }
}

// Creates the temporaries for one colour output and the register array that ties them to their
// backing. Only the first temporary is returned through firstElement, which may be null.
RegisterArray* IrToUsseTranslator::createOutputRegisterArray(IrType* leafType,
                                                             std::uint32_t backingType,
                                                             std::uint32_t backingNumber,
                                                             std::uint32_t kindFlag,
                                                             std::uint32_t fill,
                                                             HwArgument* firstElement) {
  checkInternal(leafType != nullptr && leafType->isVector());
  const auto* leaf = cast<IrVectorType>(leafType);
  const bool floating = isFloatScalarKind(leaf->getScalarKind());
  const bool wide = properties_->wideColorOutput;
  // A floating colour fits one temporary even when the output is wide; other kinds need a second
  // one then.
  const std::uint32_t count = floating ? 1 : (wide ? 2 : 1);
  const std::uint32_t format =
      getDataFormatForScalarKind(static_cast<std::uint32_t>(leaf->getScalarKind()));
  std::uint32_t numbers[2], formats[2];
  for (std::uint32_t i = 0; i < count; ++i) {
    numbers[i] = newTemporary(state_);
    formats[i] = format;
  }
  // Declared out here because the request only holds a pointer to it; like numbers and formats, it
  // must live until createRegisterArray has been called.
  std::uint32_t mask = 0;
  RegisterArrayRequest request;
  request.listFlag = 1;
  request.kindFlag = kindFlag;
  request.backingType = backingType;
  request.backingNumber = backingNumber;
  request.count = count;
  request.elementNumbers = numbers;
  request.elementFormats = formats;
  request.floating = floating ? 1 : 0;
  if (floating && leaf->getComponentCount() < 4) {
    mask = laneMaskOf(leaf->getComponentCount());
    request.laneMasks = &mask;
  }
  checkInternal(fill <= 1);
  if (fill == 1) {
    request.laneBitWords = 1;
    request.laneBitsSet = 1;
  }
  RegisterArray* array =
      services().createRegisterArray(*static_cast<UsseCodeGenerator*>(this), request);
  // Backing type 1 also raises the state's colour register count. It keeps the largest value seen,
  // so a later narrower array cannot lower it.
  if (backingType == 1) {
    const std::uint32_t registers = wide ? 2 : 1;
    if (state_->largestColorRegisterCount < registers)
      state_->largestColorRegisterCount = registers;
  }
  if (firstElement != nullptr) *firstElement = registerArgument(numbers[0], format);
  return array;
}

// Binds the first live colour output and the first live FRAGCOLOR varying; either may be absent.
// The array pointers are cleared first, so an early return leaves them null for
// publishFragmentOutputs.
void IrToUsseTranslator::translateColorOutput(const Vector<const ProgramBinding*>& outputs,
                                              const Vector<const ProgramBinding*>& varyings) {
  interface_.fragColorArray = nullptr;
  interface_.colorArrays[0] = interface_.colorArrays[1] = nullptr;
  const FragmentOutputBinding* color = nullptr;
  const VaryingBinding* fragColor = nullptr;
  for (const ProgramBinding* binding : outputs) {
    const auto* output = cast<FragmentOutputBinding>(binding);
    if (!output->isDead() && output->getSemantic() == FragmentOutputSemantic::COLOR) {
      color = output;
      break;
    }
  }
  for (const ProgramBinding* binding : varyings) {
    const auto* varying = cast<VaryingBinding>(binding);
    if (!varying->isDead() && varying->getSemantic() == VaryingSemantic::FRAGCOLOR) {
      fragColor = varying;
      break;
    }
  }
  if (color == nullptr && fragColor == nullptr) return;

  if (color != nullptr) {
    // The partition mode doubles as the backing type. In mode 2 the backing number is all ones
    // rather than 0, and both colour array entries point to the same array.
    const std::uint32_t mode = description_->getPartitionMode();
    interface_.colorRegisterCount = properties_->wideColorOutput ? 2 : 1;
    HwArgument element;
    RegisterArray* array = createOutputRegisterArray(
        color->getLeafType(), mode, mode == 2 ? 0xFFFFFFFF : 0, 1, 0, &element);
    interface_.colorArrays[0] = array;
    if (mode == 2) interface_.colorArrays[1] = array;
    checkInternal(color->getIndex() == 0);
    // In a fragment program only bit 0 of this word is set here, while translateVertexOutputs uses
    // the same field for the number of the first output temporary.
    interface_.outputWord |= 1;
    recordBindingOperand(color, element);
  }
  if (fragColor != nullptr) {
    HwArgument element;
    // FRAGCOLOR uses backing type 1 whatever the partition mode, so it always takes part in the
    // colour register count, and it is the one caller that asks for the fill.
    RegisterArray* array = createOutputRegisterArray(fragColor->getLeafType(), 1, 0, 0, 1, &element);
    recordBindingOperand(fragColor, element);
    interface_.fragColorArray = array;
  }
}

// Binds the first depth output and ignores any after it. Without one, depthArray stays null and
// the depth flag is not set here.
void IrToUsseTranslator::translateDepthOutput(const Vector<const ProgramBinding*>& outputs) {
  interface_.depthArray = nullptr;
  for (const ProgramBinding* binding : outputs) {
    const auto* output = cast<FragmentOutputBinding>(binding);
    if (output->getSemantic() != FragmentOutputSemantic::DEPTH) continue;
    checkInternal(leafOf(binding)->getScalarKind() == IrScalarKind::FP32);
    state_->flags |= STATE_DEPTH_OUTPUT;
    // Depth uses a fixed temporary instead of a new one, so that emitDepthInputMove can write to
    // the same place without looking up the binding.
    recordBindingOperand(binding, registerArgument(DEPTH_OUTPUT_TEMPORARY, 0));
    const std::uint32_t number = DEPTH_OUTPUT_TEMPORARY;
    const std::uint32_t format = 0;
    // Depth is a single value, so only the first lane counts; the move in emitDepthInputMove
    // writes that same lane.
    const std::uint32_t mask = 1;
    RegisterArrayRequest request;
    request.listFlag = 1;
    request.kindFlag = 1;
    request.backingType = 0;
    // In partition mode 0 depth follows the colour registers, so a wide colour output puts it at
    // 2. In the other modes it starts at 0.
    request.backingNumber =
        description_->getPartitionMode() != 0 ? 0 : interface_.colorRegisterCount;
    request.count = 1;
    request.elementNumbers = &number;
    request.elementFormats = &format;
    request.floating = 1;
    request.laneMasks = &mask;
    interface_.depthArray =
        services().createRegisterArray(*static_cast<UsseCodeGenerator*>(this), request);
    return;
  }
}

// Makes predicate 0 true on entry by a test whose condition always holds. The two zero immediates
// only fill the source operands and do not affect the result.
void IrToUsseTranslator::emitDiscardPredicateInit() {
  HwBlock* block = state_->mainFunction->entryBlock;
  HwInstruction* test = createInstruction(state_);
  setOpcodeWithDestinations(state_, test, HwOpcode::TEST, 1);
  setDestinationRegister(state_, test, 0, REG_PREDICATE, 0, 0);
  for (std::uint32_t i = 0; i < 2; ++i) {
    HwArgument zero;
    zero.registerType = REG_IMMEDIATE;
    zero.registerNumber = 0;
    setSourceArgument(state_, test, i, &zero);
  }
  std::uint32_t* params = paramWords(test);
  params[0] = 103;  // bitwise or
  params[3] = 1;    // always true
  params[4] = 0;
  params[5] = 0;
  // Placed ahead of the block's first instruction, so the predicate has a value before any
  // instruction already in the block can read it.
  insertInstructionBefore(state_, block, test, block->firstInstruction);
}

// Copies the array pointers into the program interface, so it must run after the colour and depth
// outputs are translated and discardArray has its final value. Outputs the program does not write
// are passed on as null. Programs of other kinds are left alone.
void IrToUsseTranslator::publishFragmentOutputs() {
  if (description_->getProgramKind() != PROGRAM_KIND_FRAGMENT) return;
  ProgramInterface* interface = getProgramInterface(state_);
  interface->primaryOutputArray = interface_.colorArrays[0];
  interface->primaryOutputElement = 0;
  interface->furtherOutputArrays[0] = interface_.discardArray;
  interface->reservedPredicateArray = interface_.discardArray;
  interface->furtherOutputArrays[1] = interface_.depthArray;
}

// Gives the depth temporary the interpolated depth at the start of the program, so that writes
// further on replace it and paths without a write keep it. The request has the same kind and
// format as a position varying with index 0 and no centroid, so it can share that input.
void IrToUsseTranslator::emitDepthInputMove() {
  const std::uint32_t input = services().findOrCreateIteratedInput(
      *static_cast<UsseCodeGenerator*>(this), 3, 0, 0, 1, 0);
  HwBlock* block = state_->mainFunction->entryBlock;
  HwInstruction* move = createInstruction(state_);
  setOpcodeWithDestinations(state_, move, HwOpcode::VECTOR_MOVE, 1);
  setDestinationRegister(state_, move, 0, REG_TEMPORARY, DEPTH_OUTPUT_TEMPORARY, 0);
  move->writeMasks[0] = 1;
  HwArgument source = registerArgument(input, 0);
  setSourceArgument(state_, move, 0, &source);
  // The move reads source 0 alone, so the remaining four source operands are reset explicitly.
  for (std::uint32_t r = 1; r <= 4; ++r) resetSourceArgument(state_, move, r);
  std::uint32_t* params = paramWords(move);
  // The value is four three-bit fields, each holding 2, the number of lane z when x is 0: binary
  // 010 010 010 010 is 0x492. With the write mask of 1, only the first copy reaches the temporary.
  params[0] = 0x492;  // lane z into every lane
  params[12] = 0;
  for (std::uint32_t word : {4u, 5u, 19u, 24u, 45u}) params[word] = 0;
  insertInstructionBefore(state_, block, move, block->firstInstruction);
}

}  // namespace vorna
