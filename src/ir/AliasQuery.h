// The two alias questions that IR utilities ask. The alias analysis above the IR layer
// answers them; the utilities only see this interface.
#pragma once

#include <cstdint>

namespace vorna {

class IrValue;

enum class AliasResult : std::uint32_t {
  NO_ALIAS = 0,
  MAY_ALIAS = 1,
  MUST_ALIAS = 2,
};

class AliasQuery {
public:
  virtual ~AliasQuery() = default;

  // Both values must be non-null pointers (internal error otherwise).
  virtual AliasResult alias(IrValue* a, IrValue* b) = 0;
  // Whether the pointer addresses constant memory (address space 1).
  virtual bool pointsToConstantMemory(IrValue* pointer) = 0;
};

}  // namespace vorna
