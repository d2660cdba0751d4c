// A code generator over the test module with a back-end state ready for machine records,
// diagnostics captured, and services that record the register arrays and iterated inputs
// the generator asks for.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codegen/CodeGenServices.h"
#include "codegen/CodeGenerator.h"
#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/CoreCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "nodes/TransformOptions.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/HardwareProgramFixture.h"
#include "support/MachineTestKit.h"
#include "support/MessageLanguage.h"
#include "target/DataLayout.h"
#include "target/Profile.h"

namespace vorna::testing {

// The overridden calls store or count what the generator passes and hand back made-up results. A
// test fills `listed` beforehand when texture reads matter, and afterwards compares `arrays`,
// `inputs` and `finished` with what it expects.
class RecordingServices : public CodeGenServices {
public:
  // The request is kept as it came, caller's pointers included, so the element numbers, formats
  // and masks are copied into vectors. text() takes only plain values from the request, and so
  // still works once the caller's arrays are gone.
  struct Array {
    RegisterArrayRequest request;
    std::vector<std::uint32_t> numbers, formats, masks;
    // "type number count floating masks... bits" in one line.
    std::string text() const {
      // The backing number prints as signed, so 0xFFFFFFFF reads as -1. List flag 0, kind 1,
      // backing 2 and -1, elements 5 and 6 in format 0, no masks and no bits give "list 0 kind 1
      // backing 2:-1 elements t5/0 t6/0 floating 0".
      std::string out = "list " + std::to_string(request.listFlag) + " kind " +
                        std::to_string(request.kindFlag) + " backing " +
                        std::to_string(request.backingType) + ":" +
                        std::to_string(static_cast<std::int32_t>(request.backingNumber)) +
                        " elements";
      for (std::uint32_t i = 0; i < request.count; ++i)
        out.append(" t").append(std::to_string(numbers[i])).append("/").append(
            std::to_string(formats[i]));
      out.append(" floating ").append(std::to_string(request.floating));
      if (!masks.empty()) {
        out.append(" masks");
        for (std::uint32_t mask : masks) out.append(" ").append(std::to_string(mask));
      }
      if (request.laneBitWords != 0)
        out.append(" bits ")
            .append(std::to_string(request.laneBitWords))
            .append(request.laneBitsSet ? " set" : " clear");
      return out;
    }
  };
  struct Input {
    std::uint32_t kind, index, format, count, centroid;
  };

  RegisterArray* createRegisterArray(UsseCodeGenerator&, const RegisterArrayRequest& request) override {
    Array array;
    array.request = request;
    array.numbers.assign(request.elementNumbers, request.elementNumbers + request.count);
    array.formats.assign(request.elementFormats, request.elementFormats + request.count);
    // A null mask pointer leaves `masks` empty, and text() then omits the masks part.
    if (request.laneMasks != nullptr) array.masks.assign(request.laneMasks, request.laneMasks + request.count);
    arrays.push_back(array);
    // A distinct handle per array; never dereferenced.
    return reinterpret_cast<RegisterArray*>(&handles[arrays.size() - 1]);
  }
  std::uint32_t findOrCreateIteratedInput(UsseCodeGenerator&, std::uint32_t kind,
                                          std::uint32_t index, std::uint32_t format,
                                          std::uint32_t count, std::uint32_t centroid) override {
    inputs.push_back({kind, index, format, count, centroid});
    // Nothing is looked up: equal arguments still get a new number, 100 for the first call and 101
    // for the second. A number less 100 is therefore its index in `inputs`.
    return 100 + static_cast<std::uint32_t>(inputs.size()) - 1;
  }
  void getEmittedTextureReads(UsseCodeGenerator&, Vector<std::int32_t>& positions) override {
    positions.clear();
    for (std::int32_t position : listed) positions.push_back(position);
  }
  void finishRegisterArrays(UsseCodeGenerator&) override { ++finished; }

  // Inverse of createRegisterArray: the byte distance from the start of `handles` is the index in
  // `arrays`, so &handles[2] gives 2. The pointer has to be a handle made by this same object.
  std::size_t indexOf(const RegisterArray* array) const {
    return reinterpret_cast<const char*>(array) - reinterpret_cast<const char*>(handles);
  }

  std::vector<Array> arrays;
  std::vector<Input> inputs;
  std::vector<std::int32_t> listed;
  std::uint32_t finished = 0;
  // One byte per array, which limits a test to 64 of them.
  char handles[64] = {};
};

// SetUp builds what a generator depends on but not the generator itself, so a test can still
// change options, facts or the registry before it calls make().
class CodeGenTest : public HardwareProgramTest {
protected:
  void SetUp() override {
    HardwareProgramTest::SetUp();
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    // The engine is given pointers to the scope and the manager, so both come first here, and
    // TearDown resets the engine before either of them.
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, &resolver_, manager_.get());
    engine_->addCatalogue(createOptimizerCatalogue());
    engine_->addCatalogue(createBackEndCatalogue());
    properties_.emplace(gpu_.get());
    registry_.emplace();
    transformOptions_.emplace();
  }
  void TearDown() override {
    if (generator_ != nullptr) {
      // The state is reached through the generator, so its memory has to go back before the
      // release. A test that never called make() has neither.
      freeAllBackendMemory(generator_->getBackendState());
      generator_->release();
    }
    properties_.reset();
    registry_.reset();
    transformOptions_.reset();
    engine_.reset();
    manager_.reset();
    scope_.reset();
    HardwareProgramTest::TearDown();
  }

  // No compile set-up runs here. The fields that machine records need are filled in by hand
  // instead: the allocator pair, the core, the description, the predicate count and the opcode
  // lists. TearDown releases only the generator that `generator_` holds at the end.
  UsseCodeGenerator& make(const Profile* profile = getFragmentProfile()) {
    facts_.profile = profile;
    facts_.layout = &layout_;
    createUsseCodeGenerator(generator_, module(), &*properties_, &options_, *registry_,
                            engine_.get(), &*transformOptions_, facts_);
    generator_->setServices(&services_);
    BackendState* state = generator_->getBackendState();
    state->allocate = &CountingAllocator::allocate;
    state->free = &CountingAllocator::free;
    state->core = &TEST_CORE;
    state->description = generator_->getDescription();
    state->predicateCount = 6;  // as the compile set-up leaves it
    for (IntrusiveList& list : state->opcodeLists) initIntrusiveList(&list);
    generator_->getDescription()->setProgramKind(
        profile->isVertex() ? PROGRAM_KIND_VERTEX : PROGRAM_KIND_FRAGMENT);
    return *generator_;
  }

  std::optional<MessageLanguageScope> scope_;
  LexerTokenRangeResolver resolver_;
  CapturingConsumer consumer_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
  std::optional<ProgramProperties> properties_;
  std::optional<FeatureRegistry> registry_;
  std::optional<TransformOptions> transformOptions_;
  CodeGenOptionWords options_{};
  CodeGenModuleFacts facts_;
  DataLayout layout_;
  RecordingServices services_;
  UsseCodeGenerator* generator_ = nullptr;
};

}  // namespace vorna::testing
