// The record of the hardware program on the IR module: the unpacked program binary and
// the program's properties.
#pragma once

#include <cstdint>
#include <utility>

#include "ir/IrAnnotation.h"
#include "support/Containers.h"
#include "targetpasses/ProgramBinaryContents.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {

class GpuTargetDescription;
class IrModule;

class HardwareProgramAnnotation final : public IrAnnotation {
public:
  using PairList = Vector<std::pair<std::uint32_t, std::uint32_t>>;

  static bool classof(const IrAnnotation* annotation) { return isHardwareProgram(annotation); }
  // Empty contents and pair lists; the properties are made for the target.
  static HardwareProgramAnnotation* create(IrModule* module, const GpuTargetDescription* target);
  // The module's annotation; internal error when it has none.
  static HardwareProgramAnnotation* get(const IrModule* module);

  ProgramBinaryContents& getContents() { return contents_; }
  const ProgramBinaryContents& getContents() const { return contents_; }
  ProgramProperties& getProperties() { return properties_; }
  const ProgramProperties& getProperties() const { return properties_; }
  PairList& getExtraPairs() { return extraPairs_; }
  PairList& getExtraPairsSecond() { return extraPairsSecond_; }
  const PairList& getExtraPairs() const { return extraPairs_; }
  const PairList& getExtraPairsSecond() const { return extraPairsSecond_; }

  // Only a module may own a copy; the copy owns its own contents, properties and lists.
  IrAnnotation* clone(IrValue* newOwner) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  HardwareProgramAnnotation(IrValue* owner, const GpuTargetDescription* target)
      : IrAnnotation(HARDWARE_PROGRAM_ANNOTATION, owner), properties_(target) {}

  ProgramBinaryContents contents_;
  ProgramProperties properties_;
  PairList extraPairs_;
  PairList extraPairsSecond_;
};

}  // namespace vorna
