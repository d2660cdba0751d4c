// The transform "legalize mem access (t)": per-thread accesses get the (offset, thread
// memory size) address operand, float vectors in per-thread and shared memory are split
// into word accesses, and uniform loads left in registers count their offset in register
// units.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"

namespace vorna {

class LoadUniform;
class MemLoadNode;
class MemoryNode;
class MemStoreNode;
class ProgramResourceQueries;
class ProgramVariableTable;

class LegalizeMemAccessTransform final : public NodeTransform {
public:
  // Always true.
  bool run(NodeGraph& graph) override;

  // The address operand (byte offset | thread memory size << 16); the byte offset field
  // becomes 0.
  void legalizeThreadMemoryAddress(MemoryNode& node);
  // One word load per 4 bytes, joined by a PackVec.
  void splitFloatLoad(MemLoadNode& load);
  // One word store per 4 bytes, chained in order.
  void splitFloatStore(MemStoreNode& store);
  void legalizeUniformLoad(LoadUniform& load);
  // Divides the load's offset by `unit` (a power of two); widens a 16-bit offset to 32
  // bits when the buffer is in memory.
  void scaleUniformOffset(LoadUniform& load, std::uint32_t unit, bool inMemory);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  LegalizeMemAccessTransform(ProgramVariableTable* variables,
                             const ProgramResourceQueries* properties)
      : NodeTransform("legalize mem access (t)", "legalisememaccess"),
        variables_(variables),
        properties_(properties) {}

  // Lets the immediate operands of the offset's producer absorb the division; false when
  // they cannot.
  bool absorbDivision(LoadUniform& load, std::uint32_t unit, std::uint32_t log2Unit);

  ProgramVariableTable* variables_;
  const ProgramResourceQueries* properties_;
};

void createLegalizeMemAccessTransform(NodeTransformRef& out, ProgramVariableTable* variables,
                                      const ProgramResourceQueries* properties);

}  // namespace vorna
