// "kest compile hw code": code generation and the filling of the hardware-program record.
#include "targetpasses/CompileHwCodePass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "ir/IrModule.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/Profile.h"
#include "targetpasses/HardwareProgramAnnotation.h"
#include "targetpasses/ProgramInterfaceBlocks.h"
#include "targetpasses/ProgramQueries.h"
#include "targetpasses/ProgramResourceSections.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {

namespace {

// Bits of the code generator's flag word.
constexpr std::uint32_t EMITTED_FLAG_BIT1 = 0x2;
constexpr std::uint32_t EMITTED_FLAG_BIT2 = 0x4;
constexpr std::uint32_t EMITTED_FLAG_BIT6 = 0x40;

// Program flags.
constexpr std::uint32_t FLAG_PROGRAM_OPTION = 0x2;
constexpr std::uint32_t FLAG_OPEN_FEEDBACK = 0x4;
constexpr std::uint32_t FLAG_FIRST_PHASE_CLASS = 0x400;
constexpr std::uint32_t FLAG_ALWAYS = 0x80000;

constexpr std::uint32_t FORMAT_WORD = 0x02000000;
constexpr std::uint32_t BUILD_WORD = 12772;

bool isPlaceholder(const InstructionWord& word) {
  return word == FEEDBACK_PLACEHOLDER || word == PHASE_END_PLACEHOLDER;
}

std::uint32_t roundUpToEven(std::uint32_t value) { return (value + 1) & ~1u; }

// One phase of the fragment program as the stream patching sees it.
struct PhaseRecord {
  std::uint32_t index;
  std::uint32_t classFlag;
  std::uint32_t split;
};

}  // namespace

void patchPhaseEnd(Vector<InstructionWord>& program, std::uint32_t index, std::uint32_t a,
                   std::uint32_t b, std::uint32_t c) {
  checkInternal(index < program.size() && isPlaceholder(program[index]));
  const bool phaseEnd = program[index] == PHASE_END_PLACEHOLDER;
  program[index] = {0, 0xFA440000u | (a << 13) | (b << 11) | (c << 8) | (phaseEnd ? 0x80000u : 0u)};
}

CompileHwCodePass::CompileHwCodePass(const CodeGeneratorOptions& options,
                                     ProgramProperties* templateProperties,
                                     const TransformOptions* transformOptions,
                                     const FeatureRegistry* features,
                                     DiagnosticEngine* diagnostics,
                                     const TargetPassContext& context,
                                     CodeGeneratorFactory factory)
    : ModulePass(PASS_NAME), options_(options), transformOptions_(transformOptions),
      features_(features), diagnostics_(diagnostics), templateProperties_(templateProperties),
      context_(context), factory_(factory) {
  checkInternal(templateProperties != nullptr && context.profile != nullptr &&
                context.target != nullptr && factory != nullptr);
}

PassRef createCompileHwCodePass(const CodeGeneratorOptions& options,
                                ProgramProperties* templateProperties,
                                const TransformOptions* transformOptions,
                                const FeatureRegistry* features, DiagnosticEngine* diagnostics,
                                const TargetPassContext& context, CodeGeneratorFactory factory) {
  return PassRef(makeObject<CompileHwCodePass>(options, templateProperties, transformOptions,
                                               features, diagnostics, context, factory));
}

namespace {

// Follows one arm of a two-way branch down to the block where it meets other control flow,
// adding the arm's blocks to `region`: an arm is a chain of blocks each entered only from
// the one before, in which a nested two-way branch whose arms meet again counts as one
// step. Null when the arm leaves in any other way (a loop, a return, a third edge).
IrBasicBlock* followArm(IrBasicBlock* arm, const IrBasicBlock* head, Vector<const IrBasicBlock*>& region,
                        bool nested, std::uint32_t depth);

// The block where the two arms of the block's two-way branch meet again, when each arm is
// entered only from the block and leads only there (through branches of its own whose arms
// meet again, as a select that became branches inside an arm does), and only the arms enter
// it. Only with `nested` may an arm hold branches of its own. `region` receives the blocks of
// the arms.
IrBasicBlock* diamondJoin(IrBasicBlock* head, Vector<const IrBasicBlock*>& region, bool nested,
                          std::uint32_t depth = 0) {
  // Nesting deeper than this is left where it is rather than walked.
  constexpr std::uint32_t MAX_NESTING = 64;
  if (depth > MAX_NESTING || head->getSuccessorCount() != 2) return nullptr;
  IrBasicBlock* left = head->getSuccessor(0);
  IrBasicBlock* right = head->getSuccessor(1);
  if (left == nullptr || right == nullptr || left == right || left == head || right == head)
    return nullptr;
  IrBasicBlock* leftEnd = followArm(left, head, region, nested, depth);
  if (leftEnd == nullptr) return nullptr;
  IrBasicBlock* rightEnd = followArm(right, head, region, nested, depth);
  if (rightEnd == nullptr || leftEnd != rightEnd || leftEnd == head ||
      leftEnd->getPredecessorCount() != 2)
    return nullptr;
  for (const IrBasicBlock* block : region)
    if (block == leftEnd) return nullptr;
  return leftEnd;
}

IrBasicBlock* followArm(IrBasicBlock* arm, const IrBasicBlock* head, Vector<const IrBasicBlock*>& region,
                        bool nested, std::uint32_t depth) {
  if (arm->getPredecessorCount() != 1 || arm->getPredecessor(0) != head) return nullptr;
  IrBasicBlock* current = arm;
  for (;;) {
    for (const IrBasicBlock* seen : region)
      if (seen == current) return nullptr;
    region.push_back(current);
    if (nested && current->getSuccessorCount() == 2) {
      IrBasicBlock* nestedJoin = diamondJoin(current, region, nested, depth + 1);
      if (nestedJoin == nullptr) return nullptr;
      current = nestedJoin;
      continue;
    }
    if (current->getSuccessorCount() != 1) return nullptr;
    IrBasicBlock* next = current->getSuccessor(0);
    if (next == nullptr || next == head) return nullptr;
    if (next->getPredecessorCount() != 1 || !nested) return next;
    current = next;
  }
}

// Whether every reader of the instruction may see it computed at the top of the join: none
// in the head or the arms' blocks, and no PHI of the join (which reads it at the end of an
// arm).
bool readOnlyAtOrBelowJoin(const IrInstruction* instruction, const IrBasicBlock* join,
                           const Vector<const IrBasicBlock*>& region) {
  const IrBasicBlock* head = instruction->getBlock();
  for (IrUse* use : instruction->uses()) {
    const IrInstruction* user = use->getUser();
    if (user == nullptr) return false;
    const IrBasicBlock* block = user->getBlock();
    if (block == nullptr || block == head) return false;
    if (block == join) {
      if (user->isPhiInstruction()) return false;
      continue;
    }
    for (const IrBasicBlock* inside : region)
      if (block == inside) return false;
  }
  return true;
}

// Moves the work a block does only for the code below a two-way branch whose arms meet again
// into the block where they meet, ahead of what that block did. The head dominates the
// join and every path from the head passes it, so the work runs as often and sees the same
// operands; its results are no longer held across the branch. Work that keeps its place
// among ordered instructions, and what the branch or the arms read, stays. Returns whether
// anything moved. Only with `nested` are branches passed whose arms hold branches of their
// own: that moves more work, which does not always need fewer registers.
bool sinkWorkPastBranchDiamonds(IrModule& module, bool nested) {
  bool changed = false;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    for (bool again = true; again;) {
      again = false;
      for (IrBasicBlock* head = function->getFirstBlock(); head != nullptr; head = head->getNext()) {
        Vector<const IrBasicBlock*> region;
        IrBasicBlock* join = diamondJoin(head, region, nested);
        if (join == nullptr) continue;
        IrInstruction* top = join->firstAfterPhis();
        IrInstruction* last = head->getLastInstruction();
        if (top == nullptr || last == nullptr || !last->isTerminator()) continue;
        for (IrInstruction* instruction = last->getPrevious(); instruction != nullptr;) {
          IrInstruction* previous = instruction->getPrevious();
          if (!instruction->isPhiInstruction() && !instruction->hasOrderingConstraint() &&
              !instruction->hasSideEffects() && instruction->getFirstUse() != nullptr &&
              readOnlyAtOrBelowJoin(instruction, join, region)) {
            head->removeInstruction(instruction);
            join->insertInstructionBefore(top, instruction);
            top = instruction;
            again = true;
            changed = true;
          }
          instruction = previous;
        }
      }
    }
  }
  return changed;
}

}  // namespace

void CompileHwCodePass::getAnalysisUsage(AnalysisUsage& usage) const { usage.setPreservesAll(); }

// Neither order kept the program within the registers. The orders and the group copies
// that a long block shares between its readers keep many values live at once (the list
// scheduler starts the deepest work first; a copy reused far down a block stands beside
// the registers it copies), so a third run orders each block for the fewest live values
// and copies grouped sources for each reader. Its program stands when it needs no spill
// area; otherwise up to two more runs are made as below, and when they need a spill area too
// or fail, the second run's program stands, with the properties that run placed.
void CompileHwCodePass::compileForRegisterPressure(CodeGeneratorInputs& inputs,
                                                   const CodeGeneratorOptions& retryOptions,
                                                   UniquePtr<HardwareCodeGenerator>& generator) {
  ProgramProperties& properties = *inputs.properties;
  ProgramProperties kept(context_.target);
  kept.assign(properties);
  properties.assign(*templateProperties_);
  // It stands only without a spill area, so it reserves no register for the area's base.
  CodeGeneratorOptions pressureOptions = retryOptions;
  pressureOptions.retryByte6 = 0;
  pressureOptions.pressureAttempt = 1;
  inputs.options = &pressureOptions;
  UniquePtr<HardwareCodeGenerator> pressure = factory_(inputs);
  checkInternal(pressure != nullptr);
  if (pressure->compile() == 0 && pressure->getEmittedProgram().spillBytes == 0) {
    generator = std::move(pressure);
    return;
  }
  // Blocks cannot share work across a branch, so what a block computes for the code after
  // the meeting point of the branch's arms stays live across the arms (reads of a texture
  // summed after a select that became branches). The next run moves that work down to where
  // the arms meet; it too stands only without a spill area. When that is not enough, a last
  // run moves the work on past branches whose arms hold branches of their own (a select
  // inside an arm); it comes second because moving more work down can hold more values in
  // the block where the arms meet.
  for (const bool nested : {false, true}) {
    properties.assign(*templateProperties_);
    if (!sinkWorkPastBranchDiamonds(*inputs.module, nested)) continue;
    UniquePtr<HardwareCodeGenerator> sunk = factory_(inputs);
    checkInternal(sunk != nullptr);
    if (sunk->compile() == 0 && sunk->getEmittedProgram().spillBytes == 0) {
      generator = std::move(sunk);
      return;
    }
  }
  properties.assign(kept);
}

bool CompileHwCodePass::runOnModule(IrModule& module) {
  HardwareProgramAnnotation* program = HardwareProgramAnnotation::create(&module, context_.target);
  ProgramProperties& properties = program->getProperties();
  properties.assign(*templateProperties_);

  CodeGeneratorOptions runOptions = options_;
  runOptions.retryByte4 = 0;
  runOptions.retryByte6 = 0;
  runOptions.pressureAttempt = 0;
  // A first run that needs a spill area gives way to the second whatever else it holds.
  runOptions.keptOnlyWithoutSpill = 1;
  CodeGeneratorInputs inputs{&module,    &properties,  &runOptions,
                             features_,  diagnostics_, transformOptions_,
                             context_.profile};
  UniquePtr<HardwareCodeGenerator> generator = factory_(inputs);
  checkInternal(generator != nullptr);
  const std::uint32_t first = generator->compile();
  if (first != 0 && first != COMPILE_ENDED_AT_SPILL) {
    removeAnnotation(program);
    return false;
  }
  if (first == COMPILE_ENDED_AT_SPILL || generator->getEmittedProgram().spillBytes != 0) {
    // The second run reserves the register that holds the spill area's base.
    properties.assign(*templateProperties_);
    CodeGeneratorOptions retryOptions = options_;
    retryOptions.retryByte4 = 1;
    retryOptions.retryByte6 = 1;
    retryOptions.pressureAttempt = 0;
    inputs.options = &retryOptions;
    UniquePtr<HardwareCodeGenerator> retry = factory_(inputs);
    checkInternal(retry != nullptr);
    generator = std::move(retry);
    if (generator->compile() != 0) {
      removeAnnotation(program);
      return false;
    }
    if (generator->getEmittedProgram().spillBytes != 0) compileForRegisterPressure(inputs, retryOptions, generator);
  }
  checkInternal(options_.majorVersion == 1 &&
                (options_.minorVersion == 4 || options_.minorVersion == 5));

  const EmittedProgramRecord& emitted = generator->getEmittedProgram();
  ProgramBinaryContents& contents = program->getContents();
  writeHeader(contents);
  writeFlagsAndBudget(contents, module, properties, emitted);
  if (context_.profile->isVertex()) {
    writeVertexBlock(contents, module, properties, emitted);
  } else {
    std::uint16_t outputRegister = 0;
    if (!generator->getFragmentOutputRegister(outputRegister)) outputRegister = 0;
    writeFragmentBlock(contents, module, properties, emitted, outputRegister);
  }
  writeConstantSection(contents, properties, *generator);
  writeTextureUnitSections(contents, properties, module, *generator);
  writeBufferSections(contents, properties, *generator);
  writeInstructionStreams(contents, module, properties, *generator);
  writeParameterEntries(contents, properties, module, *generator);
  if (options_.minorVersion > 4) writeSamplerFormatSection(contents, properties, module);
  return true;
}

void CompileHwCodePass::writeHeader(ProgramBinaryContents& contents) const {
  contents.reservedWord0 = 0;
  contents.reservedWord1 = 0;
  contents.majorVersion = options_.majorVersion;
  contents.minorVersion = options_.minorVersion;
  contents.formatWord = FORMAT_WORD;
  contents.secondFormatWord = BUILD_WORD;
  contents.programFlags = FLAG_ALWAYS;
  contents.secondaryRegisterCount = 0;
}

void CompileHwCodePass::writeFlagsAndBudget(ProgramBinaryContents& contents,
                                            const IrModule& module,
                                            const ProgramProperties& properties,
                                            const EmittedProgramRecord& emitted) const {
  std::uint32_t tempCountA = 0;
  std::uint32_t tempCountB = 0;
  for (const EmittedPhase& phase : emitted.phases) {
    std::uint32_t& count = phase.classFlag != 0 ? tempCountB : tempCountA;
    if (phase.temporaryCount > count) count = phase.temporaryCount;
  }
  std::uint32_t primaryCount = emitted.primaryAttributeRegisterCount;
  if (context_.profile->isVertex()) {
    std::uint32_t inputs = getInputRegisterCount(module, properties);
    if (inputs > primaryCount) primaryCount = inputs;
  }
  contents.primaryRegisterCount = static_cast<std::uint16_t>(primaryCount);
  contents.firstPartTemporaryCount = static_cast<std::uint16_t>(tempCountA);
  contents.emittedRegisterCount = emitted.registerCount;
  contents.splitPartTemporaryCount = static_cast<std::uint16_t>(tempCountB);

  const bool nativeColor = hasNativeColorEntry(module);
  const std::uint32_t multisample = getMultisampleMode(module);
  std::uint32_t flags = 0;
  if ((emitted.flags & EMITTED_FLAG_BIT2) != 0) flags |= FLAG_PROGRAM_OPTION;
  if ((emitted.flags & EMITTED_FLAG_BIT1) != 0) flags |= FLAG_OPEN_FEEDBACK;
  if (properties.hasDiscard) flags |= 0x8;
  if (properties.writesDepth) flags |= 0x10;
  if (properties.readsSpriteCoord) flags |= 0x20;
  if (nativeColor) {
    flags |= 0x40;
    if (properties.readsCurrentColor) {
      flags |= 0x80;
      if (multisample == 2) flags |= 0x100;
      if (multisample == 4) flags |= 0x200;
    }
    if (properties.colorWriteMask != 0) flags |= 0x2000;
  } else if (properties.colorWriteMask == 0) {
    flags |= 0x10000;
  }
  if (properties.storesToMemory) {
    flags |= 0x4000;
    if (properties.hasDiscard || properties.writesDepth) flags |= 0x8000;
  }
  if (properties.readsVertexIndex) flags |= 0x20000;
  if (properties.readsInstanceIndex) flags |= 0x40000;
  contents.programFlags |= flags | FLAG_ALWAYS;

  const std::uint32_t factor = multisample == 4 ? 4 : multisample == 2 ? 2 : 1;
  const std::uint32_t evenA = roundUpToEven(tempCountA);
  const std::uint32_t evenB = roundUpToEven(tempCountB);
  const std::uint32_t temporaries = evenB * factor > evenA ? evenB * factor : evenA;
  checkInternal(primaryCount + temporaries <= HARDWARE_REGISTER_BUDGET);
}

void CompileHwCodePass::writeInstructionStreams(ProgramBinaryContents& contents,
                                                const IrModule& module,
                                                const ProgramProperties& properties,
                                                const HardwareCodeGenerator& generator) const {
  const EmittedProgramRecord& emitted = generator.getEmittedProgram();
  if (!emitted.secondary.empty()) {
    Vector<InstructionWord>& secondary = contents.secondaryProgram;
    secondary.assign(emitted.secondary.begin(), emitted.secondary.end());
    if ((emitted.flags & EMITTED_FLAG_BIT6) != 0) secondary.push_back(FEEDBACK_PLACEHOLDER);
    secondary.back().high |= 0x40000;
  }

  Vector<InstructionWord>& primary = contents.primaryProgram;
  primary.assign(emitted.primary.begin(), emitted.primary.end());
  if (context_.profile->isVertex()) {
    primary.push_back(VERTEX_PROGRAM_END);
    checkInternal(emitted.phases.size() == 1);
    patchPhaseEnd(primary, emitted.phases.front().firstInstruction, 0, 0, 7);
    return;
  }

  Vector<PhaseRecord> records;
  bool splitSeen = false;
  std::uint32_t splitIndex = 0;
  for (const EmittedPhase& phase : emitted.phases) {
    if (phase.split != 0) {
      checkInternal(!splitSeen);
      splitSeen = true;
      splitIndex = phase.firstInstruction;
    }
    records.push_back({phase.firstInstruction, phase.classFlag, phase.split});
  }
  checkInternal(!records.empty());

  if (properties.hasDiscard || properties.writesDepth) {
    std::uint32_t target = splitIndex;
    if (!splitSeen) {
      primary.push_back(FEEDBACK_PLACEHOLDER);
      contents.programFlags |= FLAG_OPEN_FEEDBACK;
      target = static_cast<std::uint32_t>(primary.size()) - 1;
    }
    const std::uint32_t feedback = emitted.feedbackInstruction;
    checkInternal(target < primary.size() && isPlaceholder(primary[target]));
    checkInternal(feedback + 1 < primary.size() && primary[feedback] == FEEDBACK_PLACEHOLDER);
    const std::uint32_t r = properties.getReservedRegister();
    std::uint32_t high = 0xFB300000;
    if (properties.hasDiscard && !properties.writesDepth) high = 0xF9300406;
    else if (properties.hasDiscard) high = 0xFB300400;
    primary[feedback] = {r | 0xF0000000u | (r << 7), high};
    primary[feedback + 1] = PHASE_END_PLACEHOLDER;
    if (!splitSeen) records.push_back({target, records.back().classFlag, 1});
  }

  if (records.front().classFlag == 1) contents.programFlags |= FLAG_FIRST_PHASE_CLASS;
  const std::uint32_t option = (emitted.flags & EMITTED_FLAG_BIT2) != 0 ? 1 : 0;
  for (std::size_t j = 1; j < records.size(); ++j)
    patchPhaseEnd(primary, records[j - 1].index, option, records[j].classFlag, records[j].split);
  patchPhaseEnd(primary, records.back().index, 0, 0, 7);

  const std::uint32_t partition = generator.getPartitionMode();
  const std::uint32_t output = contents.fragmentBlock.fragmentWord;
  checkInternal(!(partition == 2 && (output & 1) != 0));
  if (hasNativeColorEntry(module) && partition != 1) {
    const std::uint32_t h = partition == 2 ? 0x80000000u : 0u;
    if (!properties.wideColorOutput)
      primary.push_back({h | (output << 7) | 0x20000000u, 0x50A10009u});
    else
      primary.push_back({h | ((output >> 1) << 6) | 0x03000000u, 0x38800541u});
    contents.programFlags &= ~FLAG_OPEN_FEEDBACK;
  }
}

}  // namespace vorna
