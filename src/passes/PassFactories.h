// The factories of every pass in the optimisation pipeline, and the registry that tells
// which of them are placeholders and which work item builds each.
#pragma once

#include <cstdint>

#include "ir/Pass.h"

namespace vorna {

class DiagnosticEngine;
class TypeLayout;
// What the target passes over the IR know of the compile; defined by their layer.
struct TargetPassContext;

// Each factory stores a new pass, holding one reference, into the empty slot.
#define PASS_FACTORY(FACTORY, SUBSYSTEM, NAME, OWNER, BEHAVIOUR, ...) \
  void FACTORY(PassRef& out __VA_OPT__(, ) __VA_ARGS__);
#define BUILT_PASS_FACTORY PASS_FACTORY
#include "passes/PassFactories.def"

// What a placeholder does until its pass is built: an optimising row changes nothing; a
// lowering or legalising row fails the compile (internal error) when the module holds what
// it would have to handle, and otherwise changes nothing.
enum class PlaceholderBehaviour : std::uint32_t {
  NO_CHANGE,
  FAIL_ALWAYS,
  FAIL_ON_CALL,
  FAIL_ON_INSTA,
  FAIL_ON_AGGREGATE_STORE,
  FAIL_ON_DIV_MOD,
  FAIL_ON_NRM,
  FAIL_ON_SIN_COS,
  FAIL_ON_CONSTANT_WRITE,
  FAIL_ON_SAMPLER,
  FAIL_ON_DYNAMIC_INDEX,
  FAIL_ON_COEFFICIENT_ACCESS,
  FAIL_ON_CRITICAL_EDGE,
  FAIL_ON_CMOV,
  FAIL_ON_AGGREGATE_VALUE,
  FAIL_ON_ENTRY_ARGUMENTS,
  FAIL_ON_INTRINSIC,
  FAIL_ON_TEXTURE_SAMPLE,
  FAIL_ON_VALUE_TO_LEGALIZE,
  FAIL_ON_KILLC,
  FAIL_ON_DERIVATIVE,
  FAIL_ON_CONDITIONAL_BRANCH,
  FAIL_ON_READ_WRITE_STORE,
};

struct PassFactoryRecord {
  const char* factory;
  std::uint32_t subsystem;
  const char* passName;
  const char* owner;
  PlaceholderBehaviour behaviour;
  bool built;
};

// The rows of PassFactories.def, in order.
const PassFactoryRecord* getPassFactoryRecords();
std::uint32_t getPassFactoryRecordCount();
const char* getPlaceholderBehaviourName(PlaceholderBehaviour behaviour);

}  // namespace vorna
