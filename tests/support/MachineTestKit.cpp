// The machine-IR test kit.
#include "support/MachineTestKit.h"

#include "machine/BackendMemory.h"

namespace vorna::testing {

// Gives each test a back-end state built around the fixture's own copies of the core and revision
// descriptions, so a test can vary feature or errata words without changing this shared constant.
const CoreDescriptor TEST_CORE = {0xB8795041u, 0x2C79BBFFu, 1, 8, 16, 4, 1, 4, 20, 3,
                                  nullptr,     nullptr,     "SGX543"};

void BackendTest::SetUp() {
  RuntimeTest::SetUp();
  state_ = makeObject<BackendState>();
  state_->allocate = &CountingAllocator::allocate;
  state_->free = &CountingAllocator::free;
  core_ = TEST_CORE;
  revision_ = CoreRevisionDescriptor{7, 216, {0x48000000u, 3}, &core_};
  state_->core = &core_;
  state_->coreRevision = &revision_;
  state_->coreErrata = revision_.errataWords;
  for (IntrusiveList& list : state_->opcodeLists) initIntrusiveList(&list);
  armBackendErrorExit(state_);
}

void BackendTest::TearDown() {
  if (state_) {
    // The arena goes first, while the state that owns it still exists, and both go before the base
    // tear-down, whose leak check would otherwise count them.
    freeAllBackendMemory(state_);
    destroyObject(state_);
    state_ = nullptr;
  }
  RuntimeTest::TearDown();
}

void BackendTest::useCore(std::uint32_t featureWord0, std::uint32_t featureWord1) {
  core_.featureWord0 = featureWord0;
  core_.featureWord1 = featureWord1;
}

void BackendTest::useErrata(std::uint32_t errataWord0) { revision_.errataWords[0] = errataWord0; }

}  // namespace vorna::testing
