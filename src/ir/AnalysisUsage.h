// Analysis identities and the usage record in which a pass states the analyses it needs
// and the ones it keeps valid.
#pragma once

#include <compare>
#include <cstdint>

#include "support/Containers.h"

namespace vorna {

// The identity of one analysis class. Its order value is part of the identity, so sets and
// maps of ids, and with them the analyses a pass manager schedules, come out in a fixed
// order whatever the addresses of the classes.
class AnalysisId {
public:
  constexpr explicit AnalysisId(std::uint32_t order) : order_(order) {}

  constexpr std::uint32_t getOrder() const { return order_; }

  friend constexpr bool operator==(AnalysisId a, AnalysisId b) = default;
  friend constexpr auto operator<=>(AnalysisId a, AnalysisId b) = default;

private:
  std::uint32_t order_;
};

using AnalysisIdSet = Set<AnalysisId>;

class AnalysisUsage {
public:
  AnalysisUsage() = default;
  AnalysisUsage(const AnalysisUsage&) = delete;
  AnalysisUsage& operator=(const AnalysisUsage&) = delete;

  bool getPreservesAll() const { return preservesAll_ != 0; }
  void setPreservesAll() { preservesAll_ = 1; }

  // Both sets iterate in ascending id order.
  const AnalysisIdSet& getRequired() const { return required_; }
  void addRequired(AnalysisId id) { required_.insert(id); }
  // Consulted only while preserves-all is clear.
  const AnalysisIdSet& getPreserved() const { return preserved_; }
  void addPreserved(AnalysisId id) { preserved_.insert(id); }

  // Whether the analysis stays valid after the pass that filled this record.
  bool keeps(AnalysisId id) const { return getPreservesAll() || preserved_.count(id) != 0; }

private:
  std::uint8_t preservesAll_ = 0;
  AnalysisIdSet required_;
  AnalysisIdSet preserved_;
};

}  // namespace vorna
