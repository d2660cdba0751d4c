// The target's reader of serialized IR: the core reader, refusing annotation kinds of its
// own because the target defines none that a library may carry.
#pragma once

#include <cstdint>

#include "ir/IrReader.h"

namespace vorna {

class TargetIrReader final : public IrReader {
public:
  TargetIrReader(IrBitStream& stream, std::uint32_t flags) : IrReader(stream, flags) {}

  // Always an internal error.
  void readTargetAnnotation(IrValue* value) override;
};

}  // namespace vorna
