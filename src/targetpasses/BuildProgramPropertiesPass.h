// "build program properties": records in the template program properties what the code
// generator needs to know before machine code exists.
#pragma once

#include <cstdint>

#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class IrArgument;
class IrBasicBlock;
class IrFunction;
class IrInstruction;
class ProgramBinding;
class ProgramProperties;

class BuildProgramPropertiesPass final : public ReadOnlyModulePass {
public:
  static constexpr const char* PASS_NAME = "build program properties";

  // Always true; a broken invariant ends the compile instead.
  bool inspectModule(IrModule& module) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit BuildProgramPropertiesPass(ProgramProperties* properties);

  void inspectArgument(IrArgument* argument);
  void inspectInstruction(IrInstruction* instruction);
  void computeBufferMasks(IrModule& module);
  // Whether every path from the function's entry to its exit passes through the block.
  bool dominatesExit(IrBasicBlock* block);

  // The template; not owned.
  ProgramProperties* properties_;
  // Answers of dominatesExit for the function being walked, by block id.
  Map<std::uint32_t, bool> exitDominators_;
  std::uint32_t dominatorsReady_ = 0;
  const ProgramBinding* colorOutput_ = nullptr;
};

// The pass over the template it fills.
PassRef createBuildProgramPropertiesPass(ProgramProperties* properties);

}  // namespace vorna
