// The pass lists of the back end that the compile driver runs around the optimisation
// pipeline: linking the standard library, and compiling, validating and writing the
// hardware program; and the rewrite of a finished program binary that keeps only its
// buffer parameters.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "targetpasses/CodeGeneratorOptions.h"
#include "targetpasses/HardwareCodeGenerator.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class DiagnosticEngine;
class FeatureRegistry;
class IrModule;
class PassOptions;
class SerializedLibrary;
class TransformOptions;

// 1 when every function of the module has a body afterwards, else 0.
std::uint32_t runLibraryLinkPasses(IrModule& module, PassOptions* passOptions,
                                   DiagnosticEngine* diagnostics,
                                   const SerializedLibrary& library);

// Runs "build program properties", "kest compile hw code" and "kest validate hw code"; on
// success writes the program binary into `output` and answers 1, else leaves it and
// answers 0. The context needs the profile and the target; the factory makes the code
// generator.
std::uint32_t runHardwareCompilePasses(IrModule& module, PassOptions* passOptions,
                                       const TransformOptions* transformOptions,
                                       const FeatureRegistry* features,
                                       DiagnosticEngine* diagnostics,
                                       const BackEndSettings& settings,
                                       const TargetPassContext& context,
                                       CodeGeneratorFactory factory, Vector<std::uint8_t>& output);

// 0, with the bytes unchanged, when they are not a program binary.
std::uint32_t rewriteProgramBinaryKeepingCategory4(Vector<std::uint8_t>& output);

}  // namespace vorna
