// Whether anything in a recorded region of code may write what a load reads, or read what
// a store writes.
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

class AliasQuery;
class IrBasicBlock;
class IrInstruction;
class IrValue;

enum class ClobberResult : std::uint32_t {
  CLOBBERED = 0,
  NOT_CLOBBERED = 1,
  MAY_BE_CLOBBERED = 2,
};

// The record holds plain pointers: an instruction must be removed before it is deleted.
class MemoryDependence {
public:
  // Walks in increasing id order, which is creation order.
  struct CompareById {
    bool operator()(const IrInstruction* a, const IrInstruction* b) const;
  };
  using InstructionSet = Set<IrInstruction*, CompareById>;

  // The alias analysis is not owned.
  explicit MemoryDependence(AliasQuery& aliases) : aliases_(aliases) {}

  // Records an LD, ST or CALL; other instructions are ignored.
  void addInstruction(IrInstruction* instruction);
  void addBlock(IrBasicBlock* block);
  // Forgets a recorded instruction; anything else changes nothing.
  void removeInstruction(IrInstruction* instruction);

  // May the region write the location at a load's address (its operand 0)?
  ClobberResult getLoadClobber(IrValue* address) const;
  // May the region read the location at a store's address (its operand 1)? Other stores
  // of the region do not count.
  ClobberResult getStoreClobber(IrValue* address) const;

  const InstructionSet& getLoads() const { return loads_; }
  const InstructionSet& getStores() const { return stores_; }
  const InstructionSet& getCalls() const { return calls_; }

private:
  InstructionSet* findSet(const IrInstruction* instruction);
  // Answers the two queries: `accesses` are the recorded instructions of the other kind,
  // `addressOperand` their address operand, `argumentFlag` the direction bit of the call
  // arguments that count.
  ClobberResult getClobber(IrValue* address, const InstructionSet& accesses,
                           std::uint32_t addressOperand, std::uint32_t argumentFlag) const;

  InstructionSet loads_;
  InstructionSet stores_;
  InstructionSet calls_;
  AliasQuery& aliases_;
};

}  // namespace vorna
