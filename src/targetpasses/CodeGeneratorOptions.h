// The driver's settings for the back end and the options record that "kest compile hw code"
// hands on to the code generator.
#pragma once

#include <cstdint>

namespace vorna {

struct BackEndSettings {
  std::uint32_t optimizationLevel = 0;
  // 0, 1 or 2; read by the pass pipeline.
  std::uint32_t pipelineMode = 0;
  std::int32_t codeGenLevel = 0;
  std::uint8_t fastMath = 0;
  std::uint8_t fastPrecision = 0;
  std::uint8_t fastInt = 0;
  std::uint8_t extraFlag = 0;
  std::uint32_t binaryMajorVersion = 1;
  std::uint32_t binaryMinorVersion = 5;
};

struct CodeGeneratorOptions {
  std::uint8_t aboveLevel1 = 0;
  std::uint8_t aboveLevel3 = 0;
  std::uint8_t fastInt = 0;
  std::uint8_t fastPrecision = 0;
  // Set for the second code generation.
  std::uint8_t retryByte4 = 0;
  std::uint8_t extraFlag = 0;
  // Set: the code generator reserves a secondary register for the base of the spill area.
  std::uint8_t retryByte6 = 1;
  // Set for a third code generation, made when the second still needed a spill area: it
  // orders and groups for register pressure (see CompileHwCodePass.cpp).
  std::uint8_t pressureAttempt = 0;
  // Set when the pass keeps the program only if it needs no spill area: the code generator
  // may then end at the first spill slot that makes the area non-empty (see compile()).
  std::uint8_t keptOnlyWithoutSpill = 0;
  std::uint32_t levelWord = 0;
  std::uint32_t majorVersion = 1;
  std::uint32_t minorVersion = 5;
};

inline CodeGeneratorOptions makeCodeGeneratorOptions(const BackEndSettings& settings) {
  CodeGeneratorOptions options;
  options.levelWord = settings.optimizationLevel;
  options.aboveLevel1 = settings.codeGenLevel > 1 ? 1 : 0;
  options.aboveLevel3 = settings.codeGenLevel > 3 ? 1 : 0;
  options.fastInt = settings.fastInt;
  options.fastPrecision = settings.fastPrecision;
  options.extraFlag = settings.extraFlag;
  options.majorVersion = settings.binaryMajorVersion;
  options.minorVersion = settings.binaryMinorVersion;
  return options;
}

}  // namespace vorna
