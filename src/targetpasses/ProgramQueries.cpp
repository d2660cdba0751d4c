// Program queries: input registers, vertex outputs, sampler types, texture result shapes
// and the shapes of uniform arrays.
#include "targetpasses/ProgramQueries.h"

#include "ir/AggregateAddressing.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "target/GpuTargetDescription.h"
#include "targetpasses/HardwareEncodings.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {

namespace {

// Answers questions about a module by walking the arguments of its entry function, the binding
// records attached to a value, the users of a sampler or the layers of a type. The module's first
// function is taken as the entry. Register positions come from ProgramProperties, so register
// placement must be done before the input queries run. Nothing is kept between calls, and a broken
// expectation about the IR stops in checkInternal instead of returning a partial answer.
constexpr std::uint32_t VERTEX_OUTPUT_SLOT_COUNT = 23;

const BindingListAnnotation* findBindingList(const IrValue* value) {
  return dyn_cast<BindingListAnnotation>(value->findAnnotation(IrAnnotationKind::BINDING_LIST));
}

IrFunction* getEntryFunction(const IrModule& module) {
  IrFunction* entry = module.getFirstFunction();
  checkInternal(entry != nullptr);
  return entry;
}

// Calls `visit` with the first record of every entry argument bound as a live attribute.
template <typename Visit>
void forEachAttributeInput(const IrModule& module, Visit visit) {
  // Only the first record decides whether an argument counts: a dead first record skips the
  // argument even if live ones follow it.
  for (IrArgument* argument = getEntryFunction(module)->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    const BindingListAnnotation* list = findBindingList(argument);
    if (list == nullptr || list->getCategory() != BindingCategory::ATTRIBUTE) continue;
    const auto* record = static_cast<const ProgramBinding*>(list->getFirstRecord());
    if (record == nullptr || record->isDead()) continue;
    checkInternal(isa<AttributeBinding>(record));
    visit(record);
  }
}

const IrVectorType* leafVector(const ProgramBinding* record) {
  const auto* vector = dyn_cast<IrVectorType>(record->getLeafType());
  checkInternal(vector != nullptr);
  return vector;
}

}  // namespace

// Accepts null, so callers can pass an optional value without testing it first.
const ProgramBinding* getFirstBinding(const IrValue* value) {
  const BindingListAnnotation* list = value != nullptr ? findBindingList(value) : nullptr;
  if (list == nullptr || list->getFirstRecord() == nullptr) return nullptr;
  return dyn_cast<ProgramBinding>(list->getFirstRecord());
}

bool beginsWithVarying(const IrValue* value, VaryingSemantic semantic) {
  const auto* varying = dyn_cast<VaryingBinding>(getFirstBinding(value));
  return varying != nullptr && varying->getSemantic() == semantic;
}

std::uint32_t getRegisterRangeByteSize(const BufferBindingRecord& record) {
  return 4 * record.sizeInWords;
}

std::uint32_t getInputRegisterCount(const IrModule& module, const ProgramProperties& properties) {
  std::uint32_t count = 0;
  forEachAttributeInput(module, [&](const ProgramBinding* record) {
    RegisterRange range = properties.getRegisterRange(record);
    // Takes the highest range end rather than a sum, so gaps count: ranges {first 0, count 2} and
    // {first 5, count 1} give 6.
    if (range.first + range.count > count) count = range.first + range.count;
  });
  return count;
}

std::uint64_t regFormatInputMask(const IrModule& module, const ProgramProperties& properties) {
  std::uint64_t mask = 0;
  forEachAttributeInput(module, [&](const ProgramBinding* record) {
    // Attributes without the flag are left out of the mask, though getInputRegisterCount still
    // counts them.
    if (record->getFlag() == 0) return;
    RegisterRange range = properties.getRegisterRange(record);
    if (range.count == 0) return;
    // Called only for its check that the leaf type is a vector; the result is not needed.
    leafVector(record);
    // Registers past the 64 the mask can hold are a broken placement, not a shift.
    checkInternal(range.first < 64 && range.count <= 64 - range.first);
    // The check above compares count with 64 - first, so the sum cannot wrap. First 62 with count
    // 2 passes and sets bits 62 and 63.
    for (std::uint32_t r = range.first; r < range.first + range.count; ++r)
      mask |= std::uint64_t{1} << r;
  });
  return mask;
}

VertexOutputDescription describeVertexOutputs(const IrModule& module, ProfileKind profile) {
  VertexOutputDescription result;
  if (profile != PROFILE_KIND_VERTEX) return result;
  // Slot 0 is the position, 1 and 2 the colours, 3 fog, 4-13 the texture coordinates, 14 point
  // size and 15-22 the clip planes. The slots are filled first so that the descriptor does not
  // depend on argument order.
  const VaryingBinding* slots[VERTEX_OUTPUT_SLOT_COUNT] = {};
  for (IrArgument* argument = getEntryFunction(module)->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    const BindingListAnnotation* list = findBindingList(argument);
    checkInternal(list != nullptr);
    for (AnnotationRecord* entry = list->getFirstRecord(); entry != nullptr;
         entry = entry->getNext()) {
      const auto* varying = dyn_cast<VaryingBinding>(entry);
      if (varying == nullptr || varying->getSemantic() == VaryingSemantic::NONREF) continue;
      // Two varyings that map to the same slot leave only the later one.
      slots[getVertexOutputSlot(static_cast<std::uint32_t>(varying->getSemantic()),
                                varying->getIndex())] = varying;
    }
  }
  checkInternal(slots[0] != nullptr);
  std::uint32_t positionComponents = leafVector(slots[0])->getComponentCount();
  checkInternal(positionComponents == 3 || positionComponents == 4);
  std::uint32_t descriptor = positionComponents == 4 ? 0x1000 : 0;
  // The position takes four words even when it has three components; only bit 12 tells the two
  // apart.
  std::uint32_t size = 4;
  if (slots[1] != nullptr) {
    descriptor |= 0x800;
    // Equals adding 4, because size is still 4 here. Keep this step ahead of the other additions,
    // or it would discard them.
    size = 8;
  }
  if (slots[2] != nullptr) {
    descriptor |= 0x400;
    size += 4;
  }
  if (slots[3] != nullptr) {
    descriptor |= 0x200;
    size += 2;
  }
  if (slots[14] != nullptr) {
    descriptor |= 0x100;
    size += 1;
  }
  for (std::uint32_t clip = 0; clip < 8; ++clip) {
    if (slots[15 + clip] == nullptr) continue;
    descriptor |= 1u << clip;
    size += 1;
  }
  // Indexed by component count; entry 0 is unreachable because n is checked to be at least 1.
  static constexpr std::uint32_t TEXCOORD_CODES[5] = {0, 1, 1, 3, 7};
  for (std::uint32_t k = 0; k < 10; ++k) {
    const VaryingBinding* texCoord = slots[4 + k];
    if (texCoord == nullptr) continue;
    std::uint32_t n = leafVector(texCoord)->getComponentCount();
    checkInternal(n >= 1 && n <= 4);
    // A single component still occupies two words, which is why counts 1 and 2 share code 1.
    size += n == 1 ? 2 : n;
    result.texCoordFormats |= TEXCOORD_CODES[n] << (3 * k);
    if (texCoord->isLowPrecision()) result.texCoordLowPrecision |= 1u << k;
  }
  // A 4-component position, colour 0 and a 3-component texture coordinate 0 give bits 0x1800 and
  // size 4 + 4 + 3 = 11, so the descriptor is 0x0B001800.
  result.outputDescriptor = descriptor | (size << 24);
  return result;
}

IrType* getSamplerTypeOfBinding(const SamplerBinding* binding) {
  checkInternal(binding != nullptr);
  IrValue* owner = binding->getList()->getOwner();
  checkInternal(owner->isSampler());
  IrType* type = owner->getType();
  // Unwraps composites that hold exactly one element until the sampler type itself is reached; a
  // composite with more elements fails the check.
  while (!type->isSampler()) {
    checkInternal(type->isComposite() && type->getElementCount() == 1);
    type = type->getElementType(0);
  }
  return type;
}

bool samplerReadsControlWord(IrSampler* sampler, const GpuTargetDescription& target) {
  checkInternal(sampler != nullptr);
  std::uint32_t controlWord = target.getBuiltinTable().getId(BUILTIN_GETTEXCTRLWORD);
  IrValueList users;
  collectPointerUsers(sampler, users, false);
  bool reads = false;
  // There is no early exit once a match is found, so every collected user is still checked to be a
  // load.
  for (IrValue* user : users) {
    checkInternal(user->isLdInstruction());
    for (IrUse* use : user->uses()) {
      const auto* intrin = dyn_cast<IrIntrinInstruction>(use->getUser());
      if (intrin != nullptr && intrin->getIntrinsicId() == controlWord) reads = true;
    }
  }
  return reads;
}

bool getArrayShape(const IrType* type, ArrayShape& shape) {
  checkInternal(type != nullptr);
  // Resets the caller's shape first. When the result is false, elementCount may already hold the
  // product of the array lengths, so use the shape only on true.
  shape = ArrayShape();
  if (const auto* pointer = dyn_cast<IrPointerType>(type)) type = pointer->getPointee();
  while (const auto* array = dyn_cast<IrArrayType>(type)) {
    // Nested lengths multiply: a pointer to a [3][2] array of 4-component vectors gives
    // elementCount 6 and componentCount 4.
    shape.elementCount *= array->getElementCount();
    type = array->getElement();
  }
  const auto* vector = dyn_cast<IrVectorType>(type);
  if (vector == nullptr) return false;
  shape.componentCount = vector->getComponentCount();
  shape.scalarKind = vector->getScalarKind();
  return true;
}

}  // namespace vorna
