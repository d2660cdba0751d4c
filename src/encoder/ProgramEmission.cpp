// Program emission: phase table, register fill lists, the layout-order encoding walk and
// the release of the emitted program's buffers.
#include "encoder/ProgramEmission.h"

#include <cstring>
#include <initializer_list>

#include "encoder/BranchTargets.h"
#include "encoder/InstructionConverter.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/SparseArray.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/InputSlots.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {

namespace {

// Turns a compiled program into an EmittedProgram record. emitProgram sizes the two code buffers
// from counts recorded beforehand, then runs the layout walk, whose callbacks encode into those
// buffers through one shared EmissionWalk. After the walk it fills in iterations, register fill
// lists, status bits and the remaining words from the back end's state. The counts must match what
// the walk writes, because each instruction's start is checked against them. Broken rules leave
// through the back end's error exit, so temporary blocks are held by small guard objects.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }

// An ordinary function rather than an assert, so the checks stay active in each build
// configuration.
void require(BackendState* state, bool condition) {
  if (!condition) raiseBackendErrorInCore(state);
}

[[noreturn]] void outOfMemory(BackendState* state) {
  raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
}

// A block of the code generator's callbacks; null for size 0.
void* allocateClient(BackendState* state, std::size_t size) {
  if (size == 0) return nullptr;
  void* block = state->allocate(size);
  if (!block) outOfMemory(state);
  return block;
}

// Takes the pointer by reference and nulls it, so releasing the same block twice does nothing the
// second time. The guards below rely on this by holding a reference to the pointer rather than a
// copy.
template <typename T>
void freeClient(BackendState* state, T*& block) {
  if (block) state->free(block);
  block = nullptr;
}

// What the walk callbacks share: the state, the label table and the code position.
struct EmissionWalk {
  BackendState* state;
  // Its userData points back at this struct, so the walk must stay at one address while the
  // context is in use.
  EncoderContext ctx;
  // One entry per label: its instruction index, or LABEL_NOT_PLACED until the walk reaches it.
  std::uint32_t* labels;
  std::uint32_t labelCount;
  EmittedProgram* program;
  EmittedCode* code;     // the buffer being written
  std::uint32_t index;   // the next instruction of that buffer
  std::uint32_t lastOpcode;
  // Set when writing has moved to the secondary buffer, so that a repeated report of that stage
  // does not reset the index.
  bool secondary;
  std::uint32_t walkStatus;  // status bits 5 and 7, found while encoding
};

EmissionWalk& walkOf(void* context) { return *static_cast<EmissionWalk*>(context); }

// Resizes by allocating, copying and freeing. The old block is freed after the copy, so when
// allocation fails the encoder gets null and still owns its old block. The copy takes the smaller
// size: growing from 64 to 128 bytes copies 64, shrinking from 128 to 64 also copies 64.
void* reallocateCallback(void* userData, void* oldBlock, std::size_t newSize,
                         std::size_t oldSize) {
  BackendState* state = walkOf(userData).state;
  if (newSize == 0) {
    if (oldBlock) state->free(oldBlock);
    return nullptr;
  }
  void* block = state->allocate(newSize);
  if (!block) return nullptr;
  if (oldBlock) {
    std::memcpy(block, oldBlock, oldSize < newSize ? oldSize : newSize);
    state->free(oldBlock);
  }
  return block;
}

// For a label the walk has not reached yet this returns LABEL_NOT_PLACED, the value emitProgram
// stores in each entry before the walk starts.
std::uint32_t getLabelCallback(void* userData, std::uint32_t label) {
  EmissionWalk& walk = walkOf(userData);
  require(walk.state, label < walk.labelCount);
  return walk.labels[label];
}

void setLabelCallback(void* userData, std::uint32_t label, std::uint32_t index) {
  EmissionWalk& walk = walkOf(userData);
  require(walk.state, label < walk.labelCount);
  walk.labels[label] = index;
}

std::uint32_t reservedCallback(void*) { return 0; }

// The error's details are dropped: a complaint from the encoder about an instruction at this stage
// counts as an internal error of the back end.
void reportErrorCallback(void* userData, std::uint32_t, std::uint32_t) {
  raiseBackendErrorInCore(walkOf(userData).state);
}

// The words of the next instruction; writing past the counted instructions is a fault of
// the layout walk.
std::uint32_t* position(EmissionWalk& walk) {
  require(walk.state, walk.code->words != nullptr && walk.index < walk.code->count);
  // An instruction takes two 32-bit words, so index 5 starts at word 10.
  return walk.code->words + 2 * walk.index;
}

// The encoder reports its output in words while the index counts instructions, so a result of 2
// moves the index by one. A negative result is handled as out of memory and must be tested before
// the cast, which would turn it into a huge count.
void advance(EmissionWalk& walk, int words) {
  if (words < 0) outOfMemory(walk.state);
  walk.index += static_cast<std::uint32_t>(words) / 2;
}

void emitBlock(void* context, const HwBlock* block) {
  EmissionWalk& walk = walkOf(context);
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    // The jump that ends a block comes from the walk as a control transfer.
    require(walk.state, inst->opcode != HwOpcode::CALL);
    const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(walk.state, inst->opcode);
    // Status bit 5 has two sources: an instruction with this descriptor flag, or a fragment
    // iteration that reads a texture, which emitProgram adds after the walk.
    if (bit(descriptor.flags0, 11)) walk.walkStatus |= 1u << 5;
    if (inst->opcode == HwOpcode::ABSOLUTE_LOAD_1 || inst->opcode == HwOpcode::ABSOLUTE_LOAD_2 ||
        inst->opcode == HwOpcode::ABSOLUTE_LOAD_4 || inst->opcode == HwOpcode::ABSOLUTE_LOAD_8)
      walk.walkStatus |= 1u << 7;
    // The write address is taken before advance moves the index. The start of the buffer goes
    // along with it, as in the other encoder calls of the walk.
    std::uint32_t* out = position(walk);
    advance(walk, convertAndEncodeInstruction(walk.state, inst, out, walk.code->words));
    walk.lastOpcode = inst->opcode;
  }
}

void emitControlTransfer(void* context, std::uint32_t kind, std::uint32_t target,
                         std::int32_t predicate, bool negated) {
  EmissionWalk& walk = walkOf(context);
  // A return is the one transfer that may come without a target; another kind without one would
  // have no label to resolve.
  require(walk.state, target != LABEL_NOT_PLACED || kind == TRANSFER_RETURN);
  std::uint32_t* out = position(walk);
  advance(walk, encodeConvertedInstruction(walk.state, walk.ctx, kind, target, predicate, negated,
                                           out, walk.code->words, false, false, 0));
  walk.lastOpcode = kind;
}

// Writes one filler instruction at an odd index and nothing at an even one. At index 7 the filler
// goes to 7 and the next instruction to 8. A second call in a row therefore adds nothing, and
// emitLabel can call it even after the walk has asked for alignment itself.
void emitAlignment(void* context) {
  EmissionWalk& walk = walkOf(context);
  if ((walk.index & 1) == 0) return;
  walk.lastOpcode = HwOpcode::ALIGNMENT_FILLER;
  writeFixedInstruction(position(walk));
  ++walk.index;
}

void emitLabel(void* context, std::uint32_t label) {
  EmissionWalk& walk = walkOf(context);
  require(walk.state, walk.state->coreRevision != nullptr);
  // A branch target starts at an even instruction index, on cores without separators too:
  // the hazard-spacing walk that sized the code counted the filler before it.
  emitAlignment(context);
  // A label at the very end of the code names the index after the last instruction.
  std::uint32_t* out = walk.code->words + 2 * walk.index;
  // A null buffer is accepted only at index 0, which is the case of a program whose counted size
  // is zero.
  require(walk.state, walk.code->words != nullptr || walk.index == 0);
  // Hands the label to the encoder at the current position. A label takes no room in the code: the
  // index stays where it is, and a positive result, which would mean words were written, is
  // rejected below.
  int result = encodeOpcode168(walk.ctx, makeEncoderCore(*walk.state->coreRevision), label, out,
                               walk.code->words);
  if (result < 0) outOfMemory(walk.state);
  require(walk.state, result == 0);
}

void emitStage(void* context, std::uint32_t stage) {
  EmissionWalk& walk = walkOf(context);
  // After the main functions the secondary update program goes to its own buffer.
  if (stage == 3 && !walk.secondary) {
    // The main functions must have filled their buffer exactly. Fewer instructions than counted
    // would leave unwritten words at its end, and the recorded positions would no longer fit the
    // code.
    require(walk.state, walk.index == walk.program->primary.count);
    walk.secondary = true;
    walk.code = &walk.program->secondary;
    // Positions start again from 0 in the new buffer, while the label table is shared by both
    // parts.
    walk.index = 0;
  }
}

// Does not go through position, since the cursor may stand just after the last instruction, where
// no further write is allowed.
void* emissionCursor(void* context) {
  EmissionWalk& walk = walkOf(context);
  return walk.code->words != nullptr ? walk.code->words + 2 * walk.index : nullptr;
}

// Keeps a buffer that is already large enough, so a record can be used for several emissions. Old
// contents are not carried over to a new buffer. One instruction needs 8 bytes, so a count of 100
// asks for 800.
void sizeCode(BackendState* state, EmittedCode& code, std::uint32_t count) {
  if (code.capacity < count) {
    freeClient(state, code.words);
    // Cleared before the allocation: if that fails, the record holds a null buffer with capacity 0
    // instead of a capacity that nothing backs.
    code.capacity = 0;
    code.words = static_cast<std::uint32_t*>(allocateClient(state, std::size_t{count} * 8));
    code.capacity = count;
  }
  code.count = count;
}

// The entries one element gives, written to `out` when it is not null; the count.
std::uint32_t fillEntries(BackendState* state, const FillElement& element, std::int32_t record,
                          RegisterFillEntry* out) {
  const bool vectorCore = hasCoreFeature(state->core, 27);
  const bool channelOrder = hasCoreFeature1(state->core, 13);
  const std::int32_t e = element.element;
  // A binding record's own index takes precedence over the element's. The channel fill list passes
  // -1 and so gets the buffer stored in each element.
  const std::uint32_t binding =
      record >= 0 ? static_cast<std::uint32_t>(record) : element.bindingIndex;
  std::uint32_t written = 0;
  // Counts an entry even when there is nowhere to write it, so the counting pass and the writing
  // pass go through the same cases and agree.
  auto put = [&](std::int32_t source, std::uint32_t offset, std::uint32_t format,
                 std::uint32_t bindingIndex, std::uint32_t extra) {
    if (out)
      out[written] = RegisterFillEntry{static_cast<std::uint16_t>(source),
                                       static_cast<std::uint16_t>(offset), bindingIndex, extra,
                                       static_cast<std::uint16_t>(element.registerIndex), format};
    ++written;
  };
  switch (element.format) {
  case 6: {
    // The literal is split over the two 16-bit fields: 0x3F800000 gives source 0x0000 and offset
    // 0x3F80.
    std::uint32_t literal = static_cast<std::uint32_t>(e);
    put(static_cast<std::int32_t>(literal & 0xFFFF), literal >> 16, 6, binding, 0);
    return written;
  }
  case 7:
    put(0, 0, 7, binding, 0);
    return written;
  case 8:
    // This entry belongs to no binding, so its index is all ones whatever the caller passed.
    put(0, 0, 8, 0xFFFFFFFF, 0);
    return written;
  default: break;
  }
  // With this option an element gives a single entry in its given format and is not split into
  // channels. The test comes after formats 6 to 8, which give the same entries with or without the
  // option.
  if (bit(state->optionBits, 18)) {
    put(e, 0, element.format, binding, 0);
    return written;
  }
  switch (element.format) {
  case 0:
  case 3:
    put(e, 0, element.format, binding, 0);
    break;
  case 1:
  case 4:
    // Two 16-bit halves from neighbouring elements: element 6 fills bits 0 to 15 and element 7
    // bits 16 to 31. Format 4 is recorded as format 1 here.
    put(e, 0, 1, binding, 0);
    put(e + 1, 16, 1, binding, 0);
    break;
  case 5: {
    static constexpr std::uint32_t XYZW[] = {0, 8, 16, 24};
    static constexpr std::uint32_t XZYW[] = {16, 8, 0, 24};
    // Four bytes from four consecutive elements. With e = 4 and channelOrder unset, elements 4, 5,
    // 6 and 7 go to bit offsets 16, 8, 0 and 24; with it set, to 0, 8, 16 and 24.
    for (std::int32_t k = 0; k < 4; ++k)
      put(e + k, (channelOrder ? XYZW : XZYW)[k], 5, binding, 0);
    break;
  }
  case 2: {
    // The two low bits give the element's place within a group of four. The unsigned cast makes
    // this work for negative numbers too: -4 gives 0 and -2 gives 2, the two places accepted for
    // them. A non-negative element must be at place 0 or 3; places 1 and 2 raise an error.
    std::uint32_t low = static_cast<std::uint32_t>(e) & 3;
    if (e < 0) {
      require(state, low == 0 || low == 2);
      put(e, 0, 2, binding, 0);
      put(e + 1, 16, 2, binding, 0);
    } else if (low == 3) {
      put(e, 0, 2, binding, vectorCore ? 2 : 0);
    } else if (low == 0) {
      static constexpr std::uint32_t XYZ[] = {0, 10, 20};
      static constexpr std::uint32_t ZYX[] = {20, 10, 0};
      // Three fields of 10 bits fill bits 0 to 29. The 2 bits left at offset 30 take the fourth
      // element, on vector cores only.
      for (std::int32_t k = 0; k < 3; ++k) put(e + k, (channelOrder ? XYZ : ZYX)[k], 2, binding, 0);
      if (vectorCore) put(e + 3, 30, 2, binding, 0);
    } else {
      raiseBackendErrorInCore(state);
    }
    break;
  }
  default:
    raiseBackendErrorInCore(state);
  }
  return written;
}


// The fill lists of the binding records in use: register index j of record i reads
// element j of its key array in the channel format of its format array.
void fillBindingLists(BackendState* state, EmittedProgram& program) {
  // The record holds a fixed array with one fill list per binding, so a larger count would write
  // past it.
  require(state, state->bindingCount <= EMITTED_BINDING_COUNT);
  for (std::uint32_t i = 0; i < state->bindingCount; ++i) {
    BackendBinding& binding = state->bindings[i];
    const std::uint32_t n = binding.word0;
    require(state, n == 0 || (binding.arrayA != nullptr && binding.arrayB != nullptr));
    FillElement* elements = static_cast<FillElement*>(
        allocateClient(state, std::size_t{n} * sizeof(FillElement)));
    // Frees the temporary elements when the loop body ends, also when fillRegisterList leaves
    // through the error exit.
    struct Release {
      BackendState* state;
      FillElement*& elements;
      ~Release() { freeClient(state, elements); }
    } release{state, elements};
    // The last member stays 0 because fillEntries uses the record index i instead of it.
    for (std::uint32_t j = 0; j < n; ++j)
      elements[j] = FillElement{j, getSparseArrayElement(state, binding.arrayB, j),
                                static_cast<std::int32_t>(getSparseArrayElement(state, binding.arrayA, j)),
                                0};
    // Called for an empty binding as well, which sets the list's count to 0 and so drops entries
    // left from an earlier emission.
    fillRegisterList(state, program.registerFills[i], static_cast<std::int32_t>(i), elements, n);
  }
}

// The channel fill list: one element per constant channel in list order, at the secondary
// register that its binding placed it in (the bound registers take the used channels in
// order) counted from the first secondary register.
void fillChannelList(BackendState* state, EmittedProgram& program) {
  const SecondaryRegisterFile* file = state->secondaryRegisterFile;
  std::uint32_t count = 0;
  if (file)
    for (const ConstantChannel* c = file->channelHead; c; c = c->next) ++count;
  FillElement* elements = static_cast<FillElement*>(
      allocateClient(state, std::size_t{count} * sizeof(FillElement)));
  struct Release {
    BackendState* state;
    FillElement*& elements;
    ~Release() { freeClient(state, elements); }
  } release{state, elements};
  std::uint32_t n = 0;
  for (const ConstantChannel* c = file ? file->channelHead : nullptr; c; c = c->next) {
    const ConstantBinding* binding = c->binding;
    require(state, binding != nullptr && binding->array != nullptr);
    std::uint32_t rank = 0;
    bool found = false;
    // Counts the occupied places before this channel. With places {a, empty, c}, c has rank 1,
    // because empty places take no register.
    for (const ConstantChannel* member : binding->channels) {
      if (member == c) {
        found = true;
        break;
      }
      if (member) ++rank;
    }
    require(state, found);
    const std::uint32_t number = binding->array->backing.registerNumber + rank;
    // Keeps the unsigned subtraction below from wrapping. With the array at register 12, rank 1
    // and a first secondary register of 10, the number is 13 and the stored index 3.
    require(state, number >= file->layout.firstRegister);
    elements[n++] = FillElement{number - file->layout.firstRegister, c->format, c->element,
                                c->buffer};
  }
  // With -1 as record index, each entry names the buffer of its own channel.
  fillRegisterList(state, program.channelFills, -1, elements, n);
}

// Whether a function's first block is empty or starts with an instruction of descriptor
// flag word 1 bit 8; a jump there is an internal error.
bool startsPlainly(BackendState* state, const HwFunction* function) {
  const HwBlock* first = function->entryBlock;
  require(state, first != nullptr);
  const HwInstruction* inst = first->firstInstruction;
  if (!inst) return true;
  require(state, inst->opcode != HwOpcode::BRANCH);
  return bit(getOpcodeDescriptor(state, inst->opcode).flags1, 8) != 0;
}

// The fragment program's iterations: the first nine words of each input slot, in list
// order. Whether one reads a texture.
bool copyIterations(BackendState* state, EmittedProgram& program) {
  // The old iterations go first, so a program of another kind, or one without an interface, leaves
  // with an empty list rather than the previous program's.
  freeClient(state, program.iterations);
  program.iterationCount = 0;
  const ProgramInterface* interface = state->programInterface;
  if (state->description->getProgramKind() != PROGRAM_KIND_FRAGMENT || interface == nullptr) return false;
  std::uint32_t count = 0;
  for (const InputSlot* slot = interface->slotHead; slot; slot = slot->next) ++count;
  program.iterations = static_cast<IterationRecord*>(
      allocateClient(state, std::size_t{count} * sizeof(IterationRecord)));
  bool readsTexture = false;
  std::uint32_t i = 0;
  for (const InputSlot* slot = interface->slotHead; slot; slot = slot->next, ++i) {
    program.iterations[i] = IterationRecord{{static_cast<std::uint32_t>(slot->source), slot->coordinate,
                                             slot->iterationKind, slot->attribute, slot->componentCount,
                                             slot->sampleControl, static_cast<std::uint32_t>(slot->format),
                                             slot->attributeFlag, slot->registerCount}};
    // A source of -1 marks a slot that reads no texture; in the record it appears as 0xFFFFFFFF.
    if (slot->source != -1) readsTexture = true;
  }
  // Set once the records are complete, so a failed allocation leaves the count at 0 beside a null
  // pointer.
  program.iterationCount = count;
  return readsTexture;
}

// A client copy of `bytes` bytes of `source`, null for none.
template <typename T>
void copyToClient(BackendState* state, T*& copy, const void* source, std::size_t bytes) {
  freeClient(state, copy);
  if (bytes == 0) return;
  require(state, source != nullptr);
  copy = static_cast<T*>(allocateClient(state, bytes));
  std::memcpy(copy, source, bytes);
}

// The register the hardware reads the colour from: where allocation placed the primary
// output array (an array created without a backing register takes its first element's),
// 0 without one.
std::uint32_t colourOutputRegister(const ProgramInterface* interface) {
  const ImplicitRegisterGroup* colour = interface->primaryOutputArray;
  if (colour == nullptr || colour->count == 0 || colour->backing.registerNumber == 0xFFFFFFFFu) return 0;
  return colour->backing.registerNumber;
}

// The words the record carries for the hardware-program pass and its readers: sizes of
// the memory areas, the register base, the interface words and the description's entry
// bits and pairs.
void copyProgramWords(BackendState* state, EmittedProgram& program) {
  const ProgramDescription* description = state->description;
  const ProgramKind kind = description->getProgramKind();
  const ProgramInterface* interface = state->programInterface;
  program.kind18AreaBytes = state->scratchMemorySize * state->partitionSize;
  // The cast comes before the multiplication so that the result is a signed negative number: an
  // offset of 3 gives -12.
  program.registerBase = -4 * static_cast<std::int32_t>(state->registerBaseOffset);
  // Stored as a pointer and not freed with the record's buffers, so the description has to outlive
  // the readers of the record.
  program.programDescription = description;
  program.outputIndex = -1;
  // Other programs keep -1. A fragment program in output mode 2 gets the interface's index, or 0
  // when there is no interface or its index is negative.
  if (kind == PROGRAM_KIND_FRAGMENT && description->getOutputMode() == 2)
    program.outputIndex = interface != nullptr && interface->outputArrayIndex >= 0 ? interface->outputArrayIndex : 0;
  const std::uint32_t entries = description->getEntryCount();
  // One bit per entry, rounded up to whole words: 33 entries copy 2 words, or 8 bytes. Without
  // entries the bit vector is not touched.
  copyToClient(state, program.usedRegisterBits, entries != 0 ? bitVectorWords(state->descriptionBits) : nullptr,
               std::size_t{(entries + 31) / 32} * 4);
  program.kind17AreaBytes = 4 * state->partitionSize * state->spillSlotCount;
  program.coreWord = state->coreUnitCount;
  copyToClient(state, program.registerPairs, state->descriptionPairs, std::size_t{entries} * 8);
  // Cleared for each program kind, so that a reused record does not carry the words of an earlier
  // vertex program.
  for (std::uint32_t i = 0; i < 4; ++i) {
    program.vertexRegisterSet[i] = 0;
    program.vertexInterface[i] = 0;
    program.outputWords[i] = 0;
  }
  if (interface == nullptr) {
    program.fragmentWord = 0;
    return;
  }
  if (kind == PROGRAM_KIND_VERTEX) {
    std::memcpy(program.vertexRegisterSet, interface->usedInputMask, sizeof program.vertexRegisterSet);
    std::memcpy(program.vertexInterface, interface->clearedWords, sizeof program.vertexInterface);
  }
  program.outputWords[0] = interface->outputSizes[0];
  program.outputWords[1] = interface->outputSizes[1];
  program.outputWords[2] = interface->minimumOutputSize;
  program.outputWords[3] = interface->usedOutputRegisters;
  program.fragmentWord = kind == PROGRAM_KIND_FRAGMENT ? colourOutputRegister(interface) : 0;
}

// Combines the bits found by the walk with those read from the state: the walk brings 5 and 7,
// this function adds 0 to 4 and 6. The main function must exist, while the secondary update
// function is optional and leaves bit 6 clear when absent.
std::uint32_t statusBits(BackendState* state, std::uint32_t walkStatus) {
  std::uint32_t status = walkStatus;
  if (bit(state->flags, 14)) status |= 1u << 0;
  require(state, state->mainFunction != nullptr);
  if (startsPlainly(state, state->mainFunction)) status |= 1u << 1;
  if (state->divergentBranchCount != 0) status |= 1u << 2;
  if (bit(state->flags, 11)) status |= 1u << 3;
  if (bit(state->flags, 12)) status |= 1u << 4;
  if (state->secondaryUpdateFunction && startsPlainly(state, state->secondaryUpdateFunction))
    status |= 1u << 6;
  return status;
}

}  // namespace

// Lists the phases in order of their start, at most three. A leading phase that would be empty,
// because the main start coincides with the first position, is left out. The temporary count
// changes from the first to the second value at the split, not at the feedback position.
void buildPhaseTable(BackendState* state, const PhasePositions& p, EmittedProgram& program) {
  std::uint32_t count = 0;
  auto phase = [&](std::uint32_t afterFeedback, std::uint32_t afterSplit, std::uint32_t start,
                   std::uint32_t temporaries) {
    require(state, count < 3);
    program.phases[count++] = ProgramPhase{afterFeedback, afterSplit, start, temporaries};
  };
  const std::uint32_t m = p.mainStart;
  const std::uint32_t t1 = p.temporariesBeforeSplit;
  const std::uint32_t t2 = p.temporariesAfterSplit;
  if (!p.hasFeedback && !p.hasSplit) {
    phase(0, 0, m, t1);
  } else if (!p.hasFeedback) {
    if (m == p.split) {
      phase(0, 1, m, t2);
    } else {
      phase(0, 0, m, t1);
      phase(0, 1, p.split, t2);
    }
  } else if (!p.hasSplit) {
    if (m == p.feedback) {
      phase(1, 0, m, t1);
    } else {
      phase(0, 0, m, t1);
      phase(1, 0, p.feedback, t1);
    }
  } else if (p.feedback < p.split) {
    // With main start 0, feedback 40 and split 80 the rows are (0,0,0,t1), (1,0,40,t1) and
    // (0,1,80,t2). The last row has its feedback word at 0.
    if (m != p.feedback) phase(0, 0, m, t1);
    phase(1, 0, m == p.feedback ? m : p.feedback, t1);
    phase(0, 1, p.split, t2);
  } else if (p.feedback == p.split) {
    // Both positions coincide, so one row carries both words: main start 0 and a common position
    // of 40 give (0,0,0,t1) and (1,1,40,t2).
    if (m != p.split) phase(0, 0, m, t1);
    phase(1, 1, m == p.split ? m : p.split, t2);
  } else {
    // With the split first, the last row keeps the split word set: main start 0, split 40 and
    // feedback 80 give (0,0,0,t1), (0,1,40,t2) and (1,1,80,t2).
    if (m != p.split) phase(0, 0, m, t1);
    phase(0, 1, m == p.split ? m : p.split, t2);
    phase(1, 1, p.feedback, t2);
  }
  program.phaseCount = count;
}

// Runs fillEntries twice over the elements, first without an output to learn the size, then to
// write. The number of entries differs from the number of elements: two elements of format 5 give
// eight entries when channels are split. A list with enough capacity is reused.
void fillRegisterList(BackendState* state, RegisterFillList& list, std::int32_t recordIndex,
                      const FillElement* elements, std::uint32_t count) {
  std::uint32_t needed = 0;
  for (std::uint32_t j = 0; j < count; ++j) needed += fillEntries(state, elements[j], recordIndex, nullptr);
  if (list.capacity < needed) {
    freeClient(state, list.entries);
    list.capacity = 0;
    list.entries = static_cast<RegisterFillEntry*>(
        allocateClient(state, std::size_t{needed} * sizeof(RegisterFillEntry)));
    list.capacity = needed;
  }
  std::uint32_t written = 0;
  for (std::uint32_t j = 0; j < count; ++j)
    written += fillEntries(state, elements[j], recordIndex, list.entries + written);
  // Both passes must agree, since the buffer was sized by the first one.
  require(state, written == needed);
  list.count = written;
}

EmissionLayout recordedEmissionLayout(const BackendState* state, ProgramLayoutWalk walk) {
  // A negative value means the position was not recorded; it becomes 0 so that it cannot turn into
  // a huge unsigned count.
  auto position = [](std::int32_t recorded) { return recorded < 0 ? 0u : static_cast<std::uint32_t>(recorded); };
  EmissionLayout layout{};
  layout.primaryCount = position(state->sectionStart[0]);
  layout.secondaryCount = position(state->sectionStart[7]);
  layout.labelCount = position(state->sectionStart[1]);
  layout.markerIndex = position(state->endPlaceholderPosition);
  layout.phases.mainStart = position(state->sectionStart[2]);
  // Whether a phase exists comes from the state's flags and not from its position, because a
  // recorded 0 and a missing position both read as 0.
  layout.phases.hasFeedback = (state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0;
  layout.phases.feedback = position(state->sectionStart[5]);
  layout.phases.hasSplit = (state->flags2 & STATE2_SPLIT_POINT) != 0;
  layout.phases.split = position(state->sectionStart[6]);
  layout.phases.temporariesBeforeSplit = state->mainTempRegisters;
  layout.phases.temporariesAfterSplit = state->reducedTempRegisters;
  layout.walk = walk;
  return layout;
}

int emitProgram(BackendState* state, EmittedProgram& program, const EmissionLayout& layout) {
  require(state, state->core != nullptr && state->coreRevision != nullptr && layout.walk);
  // Drops a context left from an earlier emission, so the early exits below do not leave one in
  // place.
  setConversionContext(state, nullptr);
  const std::uint32_t width = state->core->word8;
  require(state, width >= 2 && width <= 32);
  // Instruction indexes must stay below half the range of the core's word width: 16 bits allow at
  // most 32767 instructions. The 64-bit shift keeps the limit correct for a width of 32.
  const std::uint64_t limit = std::uint64_t{1} << (width - 1);
  if (layout.primaryCount >= limit || layout.secondaryCount >= limit)
    raiseBackendError(state, BACKEND_ERROR_TOO_MANY_INSTRUCTIONS, nullptr, "", 0);

  // Without a register for the spill area's base (the code generator reserves one only when
  // it compiles again) the spills cannot be addressed: such an attempt reports the area's
  // size alone, and the hardware-code pass discards it and compiles with the register.
  require(state, state->description != nullptr);
  if (state->spillSlotCount != 0 && !state->description->hasSpillRegister()) {
    program.kind17AreaBytes = 4 * state->partitionSize * state->spillSlotCount;
    return 0;
  }

  program.markerIndex = layout.markerIndex;
  buildPhaseTable(state, layout.phases, program);
  // Both buffers get their final size here. The walk writes into them without growing them, and it
  // passes their addresses to the encoder.
  sizeCode(state, program.primary, layout.primaryCount);
  sizeCode(state, program.secondary, layout.secondaryCount);

  EmissionWalk walk{};
  walk.state = state;
  walk.program = &program;
  walk.code = &program.primary;
  walk.labelCount = layout.labelCount;
  walk.labels = static_cast<std::uint32_t*>(
      allocateClient(state, std::size_t{layout.labelCount} * sizeof(std::uint32_t)));
  for (std::uint32_t i = 0; i < layout.labelCount; ++i) walk.labels[i] = LABEL_NOT_PLACED;
  // The callbacks receive this pointer and find the state, labels and buffer through it.
  walk.ctx.userData = &walk;
  walk.ctx.reallocate = &reallocateCallback;
  walk.ctx.getLabel = &getLabelCallback;
  walk.ctx.setLabel = &setLabelCallback;
  walk.ctx.reserved = &reservedCallback;
  walk.ctx.reportError = &reportErrorCallback;
  setConversionContext(state, &walk.ctx);

  // The label table and the pending branches go with the walk, also when a failure leaves
  // the back end in the middle of it.
  struct WalkRelease {
    EmissionWalk& walk;
    ~WalkRelease() {
      releasePendingBranches(walk.ctx);
      freeClient(walk.state, walk.labels);
      setConversionContext(walk.state, nullptr);
    }
  } release{walk};

  // The walk's sections count their positions from the code bases.
  state->outputBase = program.primary.words;
  state->secondaryOutputBase = program.secondary.words;
  simplifyAllControlFlow(state);
  const LayoutCallbacks callbacks{&emitBlock, &emitControlTransfer, &emitLabel, &emitStage,
                                  &emitAlignment, &emissionCursor};
  layout.walk(state, callbacks, &walk, 2);

  // The fragment iterations, the counts, the register fill lists and the words of the record.
  require(state, state->description != nullptr);
  // Has to come before statusBits, which reads the collected walk status.
  if (copyIterations(state, program)) walk.walkStatus |= 1u << 5;
  program.emittedCount = state->secondaryTempRegisters;
  const ProgramKind kind = state->description->getProgramKind();
  program.vertexWord = (kind == PROGRAM_KIND_VERTEX || kind == PROGRAM_KIND_OTHER) && state->programInterface
                           ? state->programInterface->outputRegisterCount
                           : 0;
  program.primaryRegisterCount = state->type2RegisterCount;
  fillBindingLists(state, program);
  fillChannelList(state, program);
  program.secondaryExtentWord = state->secondaryRegistersUsed;
  program.status = statusBits(state, walk.walkStatus);
  copyProgramWords(state, program);
  return 0;
}

// Does nothing when no conversion context is set. During an emission the guard in emitProgram
// releases the same list again at the end, so a second release must be harmless.
void releaseEmissionScratchBlock(BackendState* state) {
  if (EncoderContext* ctx = getConversionContext(state)) releasePendingBranches(*ctx);
}

// Capacities are cleared together with the pointers, because a capacity left behind would make the
// next emission keep a null buffer. The plain words of the record, the phase table and the
// description pointer stay as they are.
void freeEmittedProgramBuffers(BackendState* state, EmittedProgram& program) {
  freeClient(state, program.usedRegisterBits);
  freeClient(state, program.registerPairs);
  freeClient(state, program.iterations);
  program.iterationCount = 0;
  freeClient(state, program.channelFills.entries);
  program.channelFills.capacity = 0;
  program.channelFills.count = 0;
  for (RegisterFillList& list : program.registerFills) {
    freeClient(state, list.entries);
    list.capacity = 0;
    list.count = 0;
  }
  for (EmittedCode* code : {&program.secondary, &program.primary}) {
    freeClient(state, code->words);
    code->count = 0;
    code->capacity = 0;
  }
}

}  // namespace vorna
