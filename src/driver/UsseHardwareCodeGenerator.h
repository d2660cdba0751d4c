// The hardware code generator the compile uses: the USSE code generator behind the
// interface of the hardware-code pass, with the conversions between their records.
#pragma once

#include <cstdint>

#include "codegen/CodeGenerator.h"
#include "target/DataLayout.h"
#include "targetpasses/HardwareCodeGenerator.h"

namespace vorna {

struct EmittedProgram;

class UsseHardwareCodeGenerator final : public HardwareCodeGenerator {
public:
  explicit UsseHardwareCodeGenerator(const CodeGeneratorInputs& inputs);
  ~UsseHardwareCodeGenerator() override;

  // Runs the code generator once; on success the emitted program and the resources are
  // taken over while the back end's state still holds them, and then the state is freed.
  std::uint32_t compile() override;
  const EmittedProgramRecord& getEmittedProgram() const override { return emitted_; }
  std::uint32_t getPartitionMode() const override;
  bool getFragmentOutputRegister(std::uint16_t& word) const override;
  const EmittedResources& getResources() const override { return resources_; }

private:
  void collectResources();

  DataLayout layout_;
  CodeGenOptionWords words_;
  UsseCodeGenerator* generator_ = nullptr;
  EmittedProgramRecord emitted_;
  EmittedResources resources_;
  std::uint32_t fragmentWord_ = 0;
  std::uint32_t partitionMode_ = 0;
  bool vertex_ = false;
  bool compiled_ = false;
};

// The factory the driver hands to the hardware-code pass.
UniquePtr<HardwareCodeGenerator> createUsseHardwareCodeGenerator(const CodeGeneratorInputs& inputs);

// The pass's option record as the code generator's five option words.
CodeGenOptionWords makeCodeGenOptionWords(const CodeGeneratorOptions& options);
// What the code generator takes beyond the module: the profile, the layout, and the
// multisample code and native-colour mark that IR generation left in the module's flag bytes.
CodeGenModuleFacts makeCodeGenModuleFacts(const IrModule& module, const Profile* profile,
                                          const DataLayout* layout);
// Emission's record as the pass reads it; the first secondary register completes the
// secondary register total.
void convertEmittedProgram(const EmittedProgram& program, std::uint32_t firstSecondaryRegister,
                           EmittedProgramRecord& record, std::uint32_t& secondaryRegisterTotal);

}  // namespace vorna
