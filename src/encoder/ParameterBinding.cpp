// Binding the parameter records to the hardware program's placements.
#include "encoder/ParameterBinding.h"

#include "ir/IrAnnotation.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "ir/TypeLayout.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "targetpasses/HardwareProgramAnnotation.h"

namespace vorna {
namespace {

// Range kinds whose uniforms the reflection reports in a shared buffer.
constexpr std::uint32_t SHARED_RANGE_KIND = 14;
constexpr std::uint32_t SECOND_SHARED_RANGE_KIND = 15;

// A pointer is looked through once, so that the type walked beside a record is that of the value
// stored and not of its address.
const IrType* getValueType(const IrValue* variable) {
  const IrType* type = variable->getType();
  if (const auto* pointer = dyn_cast<IrPointerType>(type)) return pointer->getPointee();
  return type;
}

// The record, everything below it and every record above it are used.
void markReferenced(ParameterRecord* record) {
  setUsedFlagRecursively(record, 1);
  // Ancestors get only their own flag. The other children of a parent stay as they were, so using
  // one member of a struct does not mark its siblings.
  for (ParameterRecord* parent = record->getParent(); parent != nullptr;
       parent = parent->getParent())
    parent->setUsedFlag(1);
}

// A null path or a path without a record is fatal here, so a caller that may hold an unnamed
// variable must test the name first, as bindParametersToProgram does.
ParameterRecord* findRecord(const ParameterList& list, const char* path) {
  if (path == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  ParameterRecord* record = findParameterByPath(list, path);
  if (record == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return record;
}

// The lookup by path reads a null-terminated string while a StringRef is bounded by its length, so
// the characters are copied and a terminator is added.
ParameterRecord* findRecord(const ParameterList& list, StringRef path) {
  InlineVector<char, 64> text;
  text.append(path.begin(), path.end());
  text.push_back('\0');
  return findRecord(list, text.data());
}

void bindAttribute(const ParameterList& list, const IrValue* variable,
                   const ProgramBinding& binding, const ProgramProperties& properties,
                   const TypeLayout& layout) {
  // A dead binding leaves its record unmarked and without an index, the state finalizeParameters
  // put it in.
  if (binding.isDead()) return;
  // A register-format attribute is bound as a whole, under the variable's own name.
  ParameterRecord* record = binding.getFlag() != 0 ? findRecord(list, variable->getName())
                                                   : findRecord(list, binding.getName());
  markReferenced(record);
  // Registers are counted in words of four bytes. Register 5 becomes byte 20, which
  // assignParameterIndices turns back into index 5 if the type's alignment does not round it up.
  // The buffer index -1 stands for no buffer.
  std::uint32_t byteOffset = 4 * properties.getRegisterRange(&binding).first;
  assignParameterIndices(record, getValueType(variable), byteOffset, -1, layout);
}

// The register a varying or fragment output is read or written through.
std::int32_t getBindingRegister(const ProgramBinding& binding) {
  if (const auto* varying = dyn_cast<VaryingBinding>(&binding))
    return static_cast<std::int32_t>(varying->getIndex());
  if (const auto* output = dyn_cast<FragmentOutputBinding>(&binding))
    return static_cast<std::int32_t>(output->getIndex());
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Binds one record of a binding list that does not begin with an attribute. The record is looked
// up by the binding's name, not the variable's, because one variable can carry several bindings.
void bindListed(const ParameterList& list, const ProgramBinding& binding,
                const ProgramProperties& properties) {
  if (binding.isDead()) return;
  ParameterRecord* record = findRecord(list, binding.getName());
  markReferenced(record);
  switch (binding.getCategory()) {
    case BindingCategory::SAMPLER: {
      const auto& sampler = *cast<SamplerBinding>(&binding);
      record->setFirstIndex(static_cast<std::int32_t>(sampler.getTextureUnit()));
      record->setSecondIndex(-1);
      // The result format is found through this very binding, so two bindings can report different
      // component masks and counts.
      const SamplerResultFormat format = properties.getSamplerResultFormat(&sampler);
      record->setComponentMask(format.formatMask);
      record->setComponentValue(format.componentCount);
      return;
    }
    case BindingCategory::VARYING:
    case BindingCategory::FRAGMENT_OUTPUT:
      record->setFirstIndex(getBindingRegister(binding));
      record->setSecondIndex(-1);
      return;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Whether the record stands for anything but samplers: samplers, and composites of
// nothing else, are split off a uniform's type into samplers of their own.
bool holdsData(const ParameterRecord* record) {
  // Scalars, vectors and matrices answer at once, without a look at the children. Anything else
  // holds data only if some descendant does, so an array of samplers and a composite without
  // children both give false.
  switch (record->getClass()) {
    case PARAMETER_CLASS_SCALAR:
    case PARAMETER_CLASS_VECTOR:
    case PARAMETER_CLASS_MATRIX:
      return true;
    case PARAMETER_CLASS_SAMPLER:
      return false;
    default:
      for (const ParameterRecord* child = record->getFirstChild(); child != nullptr;
           child = child->getNextSibling())
        if (holdsData(child)) return true;
      return false;
  }
}

// Counts direct children only, to be compared with the element count of the matching type.
std::uint32_t countChildren(const ParameterRecord* record) {
  std::uint32_t count = 0;
  for (const ParameterRecord* child = record->getFirstChild(); child != nullptr;
       child = child->getNextSibling())
    ++count;
  return count;
}

}  // namespace

std::int32_t getParameterBufferIndex(std::uint32_t rangeKind) {
  // Kinds 14 and 15 share one index, so the kinds above them move down by one and the indices stay
  // without a gap.
  if (rangeKind <= 13) return static_cast<std::int32_t>(rangeKind);
  switch (rangeKind) {
    case 14:
    case 15: return 14;
    case 16: return 15;
    case 17: return 16;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The offset is passed by reference and runs on from leaf to leaf through the recursion. With
// alignments of 4 and 16, a struct of a float and a four-float vector starting at 0 puts the float
// at word 0, moves the offset to 4, rounds it to 16 for the vector at word 4 and ends at 32.
void assignParameterIndices(ParameterRecord* record, const IrType* type, std::uint32_t& byteOffset,
                            std::int32_t bufferIndex, const TypeLayout& layout) {
  checkInternal(record != nullptr && type != nullptr);
  std::uint32_t alignment = layout.getTypeAlignment(type);
  if (alignment == 0) alignment = 1;  // an empty struct
  // The rounding below works with a bit mask and holds only for powers of two. Offset 20 with
  // alignment 16 gives 35 with the low four bits cleared, which is 32.
  checkInternal((alignment & (alignment - 1)) == 0);
  byteOffset = (byteOffset + alignment - 1) & ~(alignment - 1);
  // The index counts whole words, so values smaller than a word can share one: bytes 4 and 6 both
  // give index 1.
  record->setFirstIndex(static_cast<std::int32_t>(byteOffset / 4));
  record->setSecondIndex(bufferIndex);
  switch (record->getClass()) {
    case PARAMETER_CLASS_SCALAR:
    case PARAMETER_CLASS_VECTOR:
      // Only leaves move the offset by their size. A composite ends where its last leaf ends, and
      // whatever follows rounds up to its own alignment.
      byteOffset += layout.getTypeSize(type);
      return;
    case PARAMETER_CLASS_MATRIX:
    case PARAMETER_CLASS_STRUCT:
    case PARAMETER_CLASS_UNIFORM_BLOCK:
    case PARAMETER_CLASS_ARRAY: {
      if (!type->isComposite()) raiseFatalError(FATAL_INTERNAL_ERROR);
      const std::uint32_t count = type->getElementCount();
      // A struct whose samplers were split off keeps fewer members than its records: the
      // records of the samplers, wherever they sit among the members, have no element.
      const bool samplersSplitOff = countChildren(record) > count;
      ParameterRecord* child = record->getFirstChild();
      // The type's elements lead and the records follow. With the records {sampler, color} and a
      // type of one element, two children exceed one element, so the sampler is passed over and
      // color takes element 0. Records left after the last element keep their cleared indices.
      for (std::uint32_t i = 0; i < count; ++i) {
        while (samplersSplitOff && child != nullptr && !holdsData(child))
          child = child->getNextSibling();
        if (child == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
        assignParameterIndices(child, type->getElementType(i), byteOffset, bufferIndex, layout);
        child = child->getNextSibling();
      }
      return;
    }
    // A sampler record has no place in a buffer and gets its unit in bindListed, so meeting one
    // here is an internal error.
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void bindParametersToProgram(const ParameterList& list, const IrValue* variable,
                             const ProgramProperties& properties, const TypeLayout& layout) {
  checkInternal(variable != nullptr);
  const IrAnnotation* annotation = variable->findAnnotation(IrAnnotationKind::BINDING_LIST);
  if (const auto* bindings = annotation != nullptr ? dyn_cast<BindingListAnnotation>(annotation)
                                                   : nullptr) {
    // An empty list marks nothing, and the variable is not tried under its own name either.
    if (bindings->getRecordCount() == 0) return;
    const auto* first = cast<ProgramBinding>(bindings->getRecordAt(0));
    // The first binding decides for the whole list: an attribute is bound from it alone, while
    // other lists are walked to their end.
    if (first->isAttribute()) {
      bindAttribute(list, variable, *first, properties, layout);
      return;
    }
    for (std::uint32_t i = 0, count = bindings->getRecordCount(); i < count; ++i)
      bindListed(list, *cast<ProgramBinding>(bindings->getRecordAt(i)), properties);
    return;
  }

  // A variable without a binding list counts as used if the program still refers to it or if its
  // annotation keeps it from being stripped.
  if (!variable->hasUses() && variable->findAnnotation(IrAnnotationKind::NO_STRIP) == nullptr)
    return;
  if (variable->getName() == nullptr) return;
  ParameterRecord* record = findRecord(list, variable->getName());
  markReferenced(record);
  // Only global constants have an offset in a buffer. Other variables keep the used mark and get
  // no index here.
  if (!isa<IrGlobalConstant>(variable)) return;
  const UniformBinding& binding = properties.getUniformBinding(variable);
  std::uint32_t byteOffset = binding.offset;
  // Both shared kinds are reported in buffer 14, with kind 15 laid behind kind 14. If the kind 14
  // range takes 64 bytes, offset 16 of kind 15 becomes byte 80, word 20.
  if (binding.rangeKind == SECOND_SHARED_RANGE_KIND)
    byteOffset += properties.getRangeEntry(SHARED_RANGE_KIND).size;
  assignParameterIndices(record, getValueType(variable), byteOffset,
                         getParameterBufferIndex(binding.rangeKind), layout);
}

void finalizeParameters(const ParameterList& list, const IrModule& module,
                        const TypeLayout& layout) {
  const HardwareProgramAnnotation* program = HardwareProgramAnnotation::get(&module);
  if (program == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  const ProgramProperties& properties = program->getProperties();

  // Clearing has to come before all binding, since binding only ever sets marks and would
  // otherwise keep those of an earlier run.
  for (ParameterRecord* record = list.head; record != nullptr; record = record->getNextSibling()) {
    setUsedFlagRecursively(record, 0);
    clearParameterIndices(record);
  }

  // The module's first function is taken as the entry. Without a function no arguments are bound,
  // but samplers and buffers still are.
  if (const IrFunction* entry = module.getFirstFunction())
    for (const IrArgument* argument = entry->getFirstArgument(); argument != nullptr;
         argument = argument->getNext())
      bindParametersToProgram(list, argument, properties, layout);
  for (const IrSampler* sampler = module.getFirstSampler(); sampler != nullptr;
       sampler = sampler->getNext())
    if (properties.findSamplerUsage(sampler) != nullptr)
      bindParametersToProgram(list, sampler, properties, layout);
  for (const IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    // The members of a buffer without symbols are not looked up, so their records stay unmarked
    // and without indices.
    if (buffer->getSymbols() == 0) continue;
    for (const IrGlobalConstant* member = buffer->getFirstMember(); member != nullptr;
         member = member->getNext())
      bindParametersToProgram(list, member, properties, layout);
  }
}

}  // namespace vorna
