// What "kest compile hw code" asks of the code generator: one compile of the module into a
// hardware program, and the record of what it emitted. The code generator implements this
// interface; the pass makes it through a factory that the driver hands over.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "support/Memory.h"
#include "targetpasses/CodeGeneratorOptions.h"
#include "targetpasses/ProgramBinaryContents.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {

class DiagnosticEngine;
class FeatureRegistry;
class IrModule;
class Profile;
class ProgramProperties;
class TransformOptions;

// One execution phase of the primary program.
struct EmittedPhase {
  std::uint8_t split = 0;
  std::uint8_t classFlag = 0;
  std::uint32_t firstInstruction = 0;
  std::uint32_t temporaryCount = 0;
};

// An interpolated input or a non-dependent texture sample the hardware performs before the
// program starts: word 0 the texture-read index (NO_TEXTURE_READ for an iteration), then
// words 1 to 8 as the code generator fills them.
struct EmittedIteration {
  static constexpr std::uint32_t NO_TEXTURE_READ = 0xFFFFFFFF;
  std::uint32_t words[9] = {NO_TEXTURE_READ, 0, 0, 0, 0, 0, 0, 0, 0};
};

struct EmittedProgramRecord {
  // Bits 1, 2 and 6 are read by the pass.
  std::uint32_t flags = 0;
  Vector<InstructionWord> primary;
  Vector<InstructionWord> secondary;
  std::uint32_t primaryAttributeRegisterCount = 0;
  std::uint16_t registerCount = 0;
  Vector<EmittedIteration> iterations;
  // Vertex programs: the input registers the program reads.
  std::uint64_t inputRegisterMask = 0;
  std::uint32_t spillBytes = 0;
  std::uint32_t temporaryArrayBytes = 0;
  std::uint32_t registerResidentDataSize = 0;
  std::uint32_t feedbackInstruction = 0;
  Vector<EmittedPhase> phases;
};

// A constant channel of the back end: a secondary register that holds a literal, a word of
// the literal buffer or a texture-state word.
struct EmittedConstantChannel {
  static constexpr std::uint32_t NO_ELEMENT = 0xFFFFFFFF;
  // The literal itself, a byte offset into the constant data or a texture-state offset.
  std::uint32_t element = NO_ELEMENT;
  // 6 a literal, 7 a buffer base (never preloaded).
  std::uint32_t format = 0;
  // 16 texture state, 17 the literal buffer.
  std::uint32_t buffer = 0;
  // The register that backs the channel's binding.
  std::uint32_t registerType = 0;
  std::uint32_t registerNumber = 0;
};

// One of the back end's register ranges, with the binding record of the program
// description that describes it.
struct EmittedRegisterRange {
  static constexpr std::uint32_t NO_REGISTER_TYPE = 22;
  // 0 unused, 1 in use.
  std::uint32_t usage = 0;
  std::uint32_t registerType = NO_REGISTER_TYPE;
  std::uint32_t registerNumber = 0;
  BufferBindingRecord record;
};

// What the resource sections of the program binary are made from.
struct EmittedResources {
  Vector<EmittedConstantChannel> constantChannels;
  Vector<std::uint32_t> constantData;
  EmittedRegisterRange ranges[REGISTER_RANGE_KIND_COUNT];
  // Words 4 and 10 of the program description.
  std::uint32_t spillRegister = 0;
  std::uint32_t temporaryArrayRegister = 0;
  std::uint32_t secondaryRegisterTotal = 0;
};

inline constexpr std::uint32_t COMPILE_ENDED_AT_SPILL = 8;

class HardwareCodeGenerator {
public:
  HardwareCodeGenerator() = default;
  HardwareCodeGenerator(const HardwareCodeGenerator&) = delete;
  HardwareCodeGenerator& operator=(const HardwareCodeGenerator&) = delete;
  virtual ~HardwareCodeGenerator() = default;

  // 0 on success; COMPILE_ENDED_AT_SPILL when the options kept the program only without a
  // spill area and it took a spill slot, which reports nothing; otherwise the failure has
  // been reported.
  virtual std::uint32_t compile() = 0;
  virtual const EmittedProgramRecord& getEmittedProgram() const = 0;
  // The partition mode of the program description: 0, 1 or 2.
  virtual std::uint32_t getPartitionMode() const = 0;
  // The 16-bit output register word of the fragment program record; false without one.
  virtual bool getFragmentOutputRegister(std::uint16_t& word) const = 0;
  virtual const EmittedResources& getResources() const = 0;
};

// What a code generator is made with; nothing of it is owned.
struct CodeGeneratorInputs {
  IrModule* module = nullptr;
  ProgramProperties* properties = nullptr;
  const CodeGeneratorOptions* options = nullptr;
  const FeatureRegistry* features = nullptr;
  DiagnosticEngine* diagnostics = nullptr;
  const TransformOptions* transformOptions = nullptr;
  const Profile* profile = nullptr;
};

using CodeGeneratorFactory = UniquePtr<HardwareCodeGenerator> (*)(const CodeGeneratorInputs&);

// The factory of the USSE code generator, until it is built: ends the compile as an
// internal error.
UniquePtr<HardwareCodeGenerator> createUsseCodeGeneratorPlaceholder(const CodeGeneratorInputs&);
// The work item that owns the code generator behind the placeholder.
inline constexpr const char* USSE_CODE_GENERATOR_OWNER = "W31";

}  // namespace vorna
