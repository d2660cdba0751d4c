// The capture is a stand-in for the default code generator services that reports the state
// and then emits as they do.
#include "support/MachineCapture.h"

#include "encoder/BackEndCodeGenServices.h"

namespace vorna::testing {

struct MachineProgramCapture::Services final : BackEndCodeGenServices {
  std::function<void(BackendState*)> onProgram;

  std::uint32_t emitProgram(UsseCodeGenerator& generator, BackendState* state,
                            void* emittedProgram) override {
    onProgram(state);
    return BackEndCodeGenServices::emitProgram(generator, state, emittedProgram);
  }
};

MachineProgramCapture::MachineProgramCapture(std::function<void(BackendState*)> onProgram)
    : services_(new Services) {
  services_->onProgram = std::move(onProgram);
  installDefaultCodeGenServices(services_);
}

MachineProgramCapture::~MachineProgramCapture() {
  installBackEndCodeGenServices();
  delete services_;
}

}  // namespace vorna::testing
