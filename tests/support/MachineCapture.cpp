// The capture is a stand-in for the default code generator services that reports the state
// and then emits as they do.
#include "support/MachineCapture.h"

#include "encoder/BackEndCodeGenServices.h"

namespace vorna::testing {

struct MachineProgramCapture::Services final : BackEndCodeGenServices {
  std::function<void(BackendState*)> onProgram;

  std::uint32_t emitProgram(UsseCodeGenerator& generator, BackendState* state,
                            void* emittedProgram) override {
    const std::uint32_t result = BackEndCodeGenServices::emitProgram(generator, state, emittedProgram);
    onProgram(state);
    return result;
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
