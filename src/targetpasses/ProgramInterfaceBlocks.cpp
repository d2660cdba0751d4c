// Vertex and fragment blocks of the program binary.
#include "targetpasses/ProgramInterfaceBlocks.h"

#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "targetpasses/HardwareCodeGenerator.h"
#include "targetpasses/HardwareEncodings.h"
#include "targetpasses/ProgramBinaryContents.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {

namespace {

// FLAG_SAMPLES has the same number as the 0x800 mark that writeFragmentBlock sets in an entry's
// control word, but the two live in different words and must be changed independently.
constexpr std::uint32_t FLAG_FRAGMENT_PROGRAM = 0x1;
constexpr std::uint32_t FLAG_SAMPLES = 0x800;
constexpr std::uint32_t FLAG_ITERATIONS = 0x1000;
constexpr std::uint32_t NO_COLOR_OUTPUT_FORMAT = 7;
// Compared with the numeric value of the sampler type's dimension, so it has to follow any
// renumbering of that enumeration.
constexpr std::uint32_t CUBE_DIMENSION = 6;

// An entry argument without a binding list stops the pass instead of being skipped, since its
// registers or outputs would otherwise go missing silently.
BindingListAnnotation* getBindingList(const IrArgument* argument) {
  IrAnnotation* annotation = argument->findAnnotation(IrAnnotationKind::BINDING_LIST);
  checkInternal(annotation != nullptr);
  return cast<BindingListAnnotation>(annotation);
}

// Registers from 64 up have no bit in the mask, and shifting a 64-bit value by 64 or more is
// undefined in C++, so they are left alone.
void clearRegisterBit(std::uint64_t& mask, std::uint32_t reg) {
  if (reg < 64) mask &= ~(std::uint64_t{1} << reg);
}

}  // namespace

void writeVertexBlock(ProgramBinaryContents& contents, const IrModule& module,
                      const ProgramProperties& properties, const EmittedProgramRecord& emitted) {
  VertexProgramBlock& block = contents.vertexBlock;
  block.class16OutputRegister = 0;
  block.class17OutputRegister = 0;
  VertexOutputDescription outputs = describeVertexOutputs(module, PROFILE_KIND_VERTEX);
  block.outputWords[0] = outputs.outputDescriptor;
  block.outputWords[1] = outputs.texCoordFormats;
  block.outputWords[2] = outputs.texCoordLowPrecision;
  std::uint64_t inputs = emitted.inputRegisterMask;
  std::uint64_t formatted = regFormatInputMask(module, properties);

  IrFunction* entry = module.getFirstFunction();
  checkInternal(entry != nullptr);
  for (IrArgument* argument = entry->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    BindingListAnnotation* list = getBindingList(argument);
    if (list->getCategory() != BindingCategory::ATTRIBUTE) continue;
    // Dead arguments are passed over before the range lookup, because getRegisterRange treats a
    // record without a range as an internal error.
    auto* first = dyn_cast<ProgramBinding>(list->getFirstRecord());
    if (first == nullptr || first->isDead()) continue;
    auto* attribute = dyn_cast<AttributeBinding>(first);
    checkInternal(attribute != nullptr);
    const AttributeSemantic semantic = attribute->getSemantic();
    if (semantic != AttributeSemantic::INDEX && semantic != AttributeSemantic::INSTANCE) continue;
    RegisterRange range = properties.getRegisterRange(attribute);
    checkInternal(range.count == 1);
    if (semantic == AttributeSemantic::INDEX)
      block.class16OutputRegister = static_cast<std::uint16_t>(range.first);
    else
      block.class17OutputRegister = static_cast<std::uint16_t>(range.first);
    // The index and instance registers are reported through their own fields, so they leave both
    // masks. With inputs 0b1011 and the index in register 1, the mask becomes 0b1001.
    clearRegisterBit(inputs, range.first);
    clearRegisterBit(formatted, range.first);
  }
  // Bit n of the 64-bit mask stands for register n, so register 33 ends up as bit 1 of the high
  // word.
  block.registerMaskALow = static_cast<std::uint32_t>(inputs);
  block.registerMaskAHigh = static_cast<std::uint32_t>(inputs >> 32);
  block.parameterRegisterMaskLow = static_cast<std::uint32_t>(formatted);
  block.parameterRegisterMaskHigh = static_cast<std::uint32_t>(formatted >> 32);
}

void writeFragmentBlock(ProgramBinaryContents& contents, const IrModule& module,
                        const ProgramProperties& properties, const EmittedProgramRecord& emitted,
                        std::uint16_t outputRegister) {
  contents.programFlags |= FLAG_FRAGMENT_PROGRAM;
  FragmentProgramBlock& block = contents.fragmentBlock;

  // The search stops at the first colour output with index 0. Arguments whose first record is of
  // another kind are skipped, while an output argument met on the way must hold exactly one
  // record.
  const FragmentOutputBinding* color = nullptr;
  IrFunction* entry = module.getFirstFunction();
  checkInternal(entry != nullptr);
  for (IrArgument* argument = entry->getFirstArgument(); argument != nullptr && color == nullptr;
       argument = argument->getNext()) {
    BindingListAnnotation* list = getBindingList(argument);
    auto* output = dyn_cast<FragmentOutputBinding>(list->getFirstRecord());
    if (output == nullptr) continue;
    checkInternal(list->getRecordCount() == 1);
    if (output->getSemantic() == FragmentOutputSemantic::COLOR && output->getIndex() == 0)
      color = output;
  }
  if (color != nullptr) {
    auto* leaf = dyn_cast<IrVectorType>(color->getLeafType());
    checkInternal(leaf != nullptr);
    block.colorOutputFormat = static_cast<std::uint8_t>(encodeColorFormat(leaf->getScalarKind()));
    // The leaf vector's own count is used when the binding's flag is set: a two-component leaf
    // gives 2 with the flag and 4 without it.
    std::uint32_t components = 4;
    if (color->getFlag() != 0) {
      components = leaf->getComponentCount();
      checkInternal(components != 0);
    }
    block.colorOutputComponentCount = static_cast<std::uint8_t>(components);
  } else {
    block.colorOutputFormat = NO_COLOR_OUTPUT_FORMAT;
    block.colorOutputComponentCount = 4;
  }
  block.fragmentWord = outputRegister;

  // These are positions in contents.iterations, not in emitted.iterations: a merged sample adds no
  // entry, so the two can differ. -1 means none was met.
  std::int32_t lastIteration = -1;
  std::int32_t lastSample = -1;
  for (const EmittedIteration& record : emitted.iterations) {
    const std::uint32_t* w = record.words;
    IterationEntry entry;
    if (w[0] != EmittedIteration::NO_TEXTURE_READ) {
      checkInternal(w[2] == 0);
      const IrInstruction* read = properties.getTextureRead(w[0]);
      const SamplerBinding* sampler = properties.getTextureReadSampler(w[0]);
      // A sampler that getTextureReadSampler cannot trace ends here as an internal error, as its
      // texture unit is needed below.
      checkInternal(read != nullptr && sampler != nullptr);
      const auto* samplerType = dyn_cast<IrSamplerType>(getSamplerTypeOfBinding(sampler));
      const bool cube = samplerType != nullptr &&
                        static_cast<std::uint32_t>(samplerType->getDimension()) == CUBE_DIMENSION;
      // A sample returns a vector; the reads of several samples an array of them.
      TextureResultShape shape;
      if (const auto* vector = dyn_cast<IrVectorType>(read->getType()))
        shape = {vector->getScalarKind(), vector->getComponentCount(), false};
      else
        shape = getTextureResultFormat(read);
      entry.controlWord = encodeSampleSource(w[3]) | encodeSampleDimension(w[5], cube) | 0xF000 |
                          (w[7] != 0 ? 0x10 : 0);
      entry.samplerUnit = sampler->getTextureUnit();
      // Sizes are stored less one, from bit 6 for a sample and from bit 4 for an iteration, so
      // that a merge can OR them: a size of 4 in both gives 0xC0 | 0x30 = 0xF0.
      entry.sizeField = (w[8] - 1) << 6;
      entry.textureControlWord = encodeTextureResultFormat(shape.scalarKind, shape.componentCount);
      Vector<IterationEntry>& list = contents.iterations;
      // An iteration entry is built with 0xF in its low four bits, which shows that no sample
      // shares it yet. A sample that follows directly is folded in: its own bits replace that 0xF,
      // and its 0xF000 is left out because OR-ing it in would swamp whatever the iteration holds
      // there.
      if (!list.empty() && (list.back().controlWord & 0xF) == 0xF) {
        IterationEntry& last = list.back();
        last.controlWord = (last.controlWord & ~0xFu) | (entry.controlWord & ~0xF000u);
        last.samplerUnit |= entry.samplerUnit;
        last.sizeField |= entry.sizeField;
        last.textureControlWord |= entry.textureControlWord;
        // No entry was added, so the sample takes the position of the iteration it joined.
        lastSample = lastIteration;
      } else {
        list.push_back(entry);
        lastSample = static_cast<std::int32_t>(list.size()) - 1;
      }
    } else {
      // The value is stored less one from bit 22 up, so 1, 2 and 4 become 0, 1 and 3; refusing 3
      // keeps 2 out of the field.
      checkInternal(w[4] != 3);
      entry.controlWord = ((w[4] - 1) << 22) | 0x0C00000F | encodeIterationSource(w[2], w[3]) |
                          (w[7] != 0 ? 0x10000 : 0) | encodeIterationMode(w[6], w[2]);
      entry.sizeField = (w[8] - 1) << 4;
      contents.iterations.push_back(entry);
      lastIteration = static_cast<std::int32_t>(contents.iterations.size()) - 1;
    }
  }
  // The marks for the last iteration and last sample wait until the loop has ended, since a later
  // record could still move them. After a merge both can fall on the same entry.
  if (lastIteration != -1) {
    contents.iterations[static_cast<std::size_t>(lastIteration)].controlWord |= 0x02000000;
    contents.programFlags |= FLAG_ITERATIONS;
  }
  if (lastSample != -1) {
    contents.iterations[static_cast<std::size_t>(lastSample)].controlWord |= 0x800;
    contents.programFlags |= FLAG_SAMPLES;
  }
}

}  // namespace vorna
