// What the target's built-in lowering, instruction selection and memory transforms ask of
// the program's resource record; the program properties of the back-end passes answer.
#pragma once

#include <cstdint>

namespace vorna {

class IrInstruction;
class IrType;
class IrValue;
struct UniformBinding;

class ProgramResourceQueries {
public:
  // The position of a texture read in the program's list of them (internal error when
  // it is not listed).
  virtual std::uint32_t getTextureReadIndex(const IrInstruction* instruction) const = 0;
  // The sampler type read by the texture read at a position, or null.
  virtual IrType* getTextureReadSamplerType(std::uint32_t index) const = 0;
  // The placement of a uniform variable (internal error when it has none or its kind is
  // unset).
  virtual const UniformBinding& getUniformBinding(const IrValue* variable) const = 0;

protected:
  ~ProgramResourceQueries() = default;
};

}  // namespace vorna
