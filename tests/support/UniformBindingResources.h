// A stand-in for the program's resource record that answers only uniform placements,
// for tests of the target transforms that address uniform buffers.
#pragma once

#include <cstdint>
#include <map>

#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/FatalError.h"
#include "target/ProgramResourceQueries.h"
#include "target/UniformBinding.h"

namespace vorna::testing {

class UniformBindingResources final : public ProgramResourceQueries {
public:
  std::uint32_t getTextureReadIndex(const IrInstruction*) const override {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  IrType* getTextureReadSamplerType(std::uint32_t) const override {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  const UniformBinding& getUniformBinding(const IrValue* variable) const override {
    auto found = bindings.find(variable->getId());
    checkInternal(found != bindings.end() && found->second.rangeKind <= 19);
    return found->second;
  }

  // A uniform of `pointee` in a new buffer of the storage class, placed by `kind` at
  // `offset` bytes with the register unit `unit`.
  IrGlobalConstant* addUniform(IrModule* module, std::uint32_t storageClass, std::uint32_t kind,
                               std::uint32_t offset, IrType* pointee, std::uint32_t unit = 4) {
    IrConstantBuffer* buffer = IrConstantBuffer::create(module, 0, storageClass, 1, 0, 1);
    IrGlobalConstant* variable =
        IrGlobalConstant::create(buffer, IrPointerType::get(pointee, 1, 0), "u", SourceLocation());
    UniformBinding& binding = bindings[variable->getId()];
    binding.init(kind, offset);
    binding.layout = unit;
    return variable;
  }

  std::map<std::uint32_t, UniformBinding> bindings;
};

}  // namespace vorna::testing
