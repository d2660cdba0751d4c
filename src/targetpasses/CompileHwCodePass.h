// "kest compile hw code": runs the code generator over the finished module (a second time
// when the first run needed a spill area) and fills the module's hardware-program record:
// header, flags and register budget, interface block, resource sections, instruction
// streams and parameters.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "targetpasses/CodeGeneratorOptions.h"
#include "targetpasses/HardwareCodeGenerator.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna {

class DiagnosticEngine;
class FeatureRegistry;
class HardwareProgramAnnotation;
class ProgramProperties;
class TransformOptions;
struct ProgramBinaryContents;

// The placeholder words of the instruction streams that the pass patches.
inline constexpr InstructionWord FEEDBACK_PLACEHOLDER = {0, 0xF8000140};
inline constexpr InstructionWord PHASE_END_PLACEHOLDER = {0, 0xF8040140};
inline constexpr InstructionWord VERTEX_PROGRAM_END = {0xA0200000, 0xFB275000};
inline constexpr std::uint32_t HARDWARE_REGISTER_BUDGET = 124;

class CompileHwCodePass final : public ModulePass {
public:
  static constexpr const char* PASS_NAME = "kest compile hw code";

  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

private:
  // The third code generation, made when the second still needed a spill area.
  void compileForRegisterPressure(CodeGeneratorInputs& inputs, const CodeGeneratorOptions& retryOptions,
                                  UniquePtr<HardwareCodeGenerator>& generator);
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  CompileHwCodePass(const CodeGeneratorOptions& options, ProgramProperties* templateProperties,
                    const TransformOptions* transformOptions, const FeatureRegistry* features,
                    DiagnosticEngine* diagnostics, const TargetPassContext& context,
                    CodeGeneratorFactory factory);

  void writeHeader(ProgramBinaryContents& contents) const;
  void writeFlagsAndBudget(ProgramBinaryContents& contents, const IrModule& module,
                           const ProgramProperties& properties,
                           const EmittedProgramRecord& emitted) const;
  void writeInstructionStreams(ProgramBinaryContents& contents, const IrModule& module,
                               const ProgramProperties& properties,
                               const HardwareCodeGenerator& generator) const;

  CodeGeneratorOptions options_;
  const TransformOptions* transformOptions_;
  const FeatureRegistry* features_;
  DiagnosticEngine* diagnostics_;
  ProgramProperties* templateProperties_;
  TargetPassContext context_;
  CodeGeneratorFactory factory_;
};

// The pass with the driver's records; the context needs the profile and the target, and the
// factory makes the code generator.
PassRef createCompileHwCodePass(const CodeGeneratorOptions& options,
                                ProgramProperties* templateProperties,
                                const TransformOptions* transformOptions,
                                const FeatureRegistry* features, DiagnosticEngine* diagnostics,
                                const TargetPassContext& context, CodeGeneratorFactory factory);

// Turns a placeholder word into the end of a phase (a, b, c); internal error when the index
// is past the list or the word there is no placeholder.
void patchPhaseEnd(Vector<InstructionWord>& program, std::uint32_t index, std::uint32_t a,
                   std::uint32_t b, std::uint32_t c);

}  // namespace vorna
