// Functions and arguments: creation, block and argument lists, printing, and the scope of
// a function's warning settings.
#include "ir/IrFunction.h"

#include "support/Casting.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/IrVocabulary.h"
#include "ir/ProgramBinding.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Builds functions and keeps their blocks and arguments in two doubly linked lists, each with a
// first pointer, a last pointer and a count that must change together. A function is created into
// its module, then receives arguments through appendArgument, which accepts pointers in address
// space 0 alone, and blocks through insertBlockBeforeLast, which keeps the first block made at the
// end. Removal only unlinks; the destructor deletes what is still linked. A separate scope object
// swaps the diagnostic engine's overrides for those of a function and restores them afterwards.
bool isAddressSpaceZeroPointer(const IrType* type) {
  const auto* pointer = dyn_cast<IrPointerType>(type);
  return pointer != nullptr && pointer->getAddressSpace() == 0;
}

}  // namespace

// ---- IrArgument -------------------------------------------------------------------------

void IrArgument::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream << '%' << getId();
  if (shortForm) return;
  // An argument with neither direction flag gets no label, so its type follows the id directly.
  if (isIn() && isOut())
    stream << " inout arg: ";
  else if (isIn())
    stream << " in    arg: ";
  else if (isOut())
    stream << " out   arg: ";
  getType()->print(stream);
  stream << " - '" << (hasName() ? getName() : "") << "'\n";
  printBindingList(stream, this, indent + 1);
}

// ---- IrFunction -------------------------------------------------------------------------

IrFunction::IrFunction(IrModule* module, std::uint32_t linkage,
                       DiagnosticOverrides* warningSettings, SourceLocation location)
    : IrValue(IrValueKind::FUNCTION, IrVoidType::get(), location), linkage_(linkage),
      module_(module), warningSettings_(warningSettings) {}

IrFunction* IrFunction::create(IrModule* module, StringRef name, std::uint32_t linkage,
                               DiagnosticOverrides* warningSettings, SourceLocation location) {
  checkInternal(module != nullptr);
  // Held until the module owns it: interning the name may fail.
  UniquePtr<IrFunction> function(makeObject<IrFunction>(module, linkage, warningSettings, location));
  function->setName(name);
  module->appendFunction(function.get());
  return function.release();
}

IrFunction::~IrFunction() {
  warningSettings_.assign(nullptr);
  IrBasicBlock* block = firstBlock_;
  firstBlock_ = lastBlock_ = nullptr;
  blockCount_ = 0;
  // Blocks go before arguments because their instructions can hold arguments as operands, and
  // destroying an instruction unlinks its operands from the lists of the values they use. Each
  // next_ is read before its block is destroyed.
  while (block != nullptr) {
    IrBasicBlock* next = block->next_;
    destroyObject(block);
    block = next;
  }
  IrArgument* argument = firstArgument_;
  firstArgument_ = lastArgument_ = nullptr;
  argumentCount_ = 0;
  while (argument != nullptr) {
    IrArgument* next = argument->next_;
    destroyObject(argument);
    argument = next;
  }
}

// Links the block in front of the last one, or as the sole block of an empty function. With "exit"
// present, adding "entry" gives entry, exit; adding a third block then gives entry, third, exit.
void IrFunction::insertBlockBeforeLast(IrBasicBlock* block) {
  block->function_ = this;
  if (lastBlock_ == nullptr) {
    firstBlock_ = lastBlock_ = block;
  } else {
    IrBasicBlock* previous = lastBlock_->previous_;
    // The last block may lack a predecessor only when it is also the first, that is, when the list
    // holds one block.
    checkInternal(previous != nullptr || lastBlock_ == firstBlock_);
    block->previous_ = previous;
    block->next_ = lastBlock_;
    if (previous != nullptr)
      previous->next_ = block;
    else
      firstBlock_ = block;
    lastBlock_->previous_ = block;
  }
  ++blockCount_;
}

void IrFunction::removeBlock(IrBasicBlock* block) {
  checkInternal(block != nullptr && block->function_ == this);
  if (block->previous_ != nullptr)
    block->previous_->next_ = block->next_;
  else
    firstBlock_ = block->next_;
  if (block->next_ != nullptr)
    block->next_->previous_ = block->previous_;
  else
    lastBlock_ = block->previous_;
  block->next_ = block->previous_ = nullptr;
  --blockCount_;
}

// function_ keeps its value after unlinking. moveArgumentBefore depends on this, as it relinks the
// argument without setting the owner again.
void IrFunction::removeArgument(IrArgument* argument) {
  checkInternal(argument != nullptr && argument->function_ == this);
  if (argument->previous_ != nullptr)
    argument->previous_->next_ = argument->next_;
  else
    firstArgument_ = argument->next_;
  if (argument->next_ != nullptr)
    argument->next_->previous_ = argument->previous_;
  else
    lastArgument_ = argument->previous_;
  argument->next_ = argument->previous_ = nullptr;
  --argumentCount_;
}

IrBasicBlock* IrFunction::createEntryAndExitBlocks() {
  checkInternal(firstBlock_ == nullptr);
  // "exit" is made first because later blocks are placed before the last one; this puts "entry" at
  // the front and leaves "exit" at the end.
  IrBasicBlock::create(this, "exit", getLocation());
  return IrBasicBlock::create(this, "entry", getLocation());
}

IrArgument* IrFunction::appendArgument(IrType* type, std::uint32_t flags, SourceLocation location) {
  checkInternal(isAddressSpaceZeroPointer(type));
  IrArgument* argument = makeObject<IrArgument>(this, type, flags, location);
  argument->previous_ = lastArgument_;
  if (lastArgument_ != nullptr)
    lastArgument_->next_ = argument;
  else
    firstArgument_ = argument;
  lastArgument_ = argument;
  ++argumentCount_;
  return argument;
}

IrArgument* IrFunction::addArgument(IrType* type, StringRef name, std::uint32_t flags,
                                    SourceLocation location) {
  // The "this" argument must come through addThisArgument, and nothing may be appended after it:
  // hasThisArgument looks at the last argument alone and would miss one further up the list.
  checkInternal((flags & ARGUMENT_THIS) == 0 && !hasThisArgument());
  IrArgument* argument = appendArgument(type, flags, location);
  argument->setName(name);
  return argument;
}

IrArgument* IrFunction::addThisArgument(IrType* type, SourceLocation location) {
  IrArgument* argument = appendArgument(type, ARGUMENT_IN | ARGUMENT_OUT | ARGUMENT_THIS, location);
  argument->setName("this");
  return argument;
}

IrArgument* IrFunction::getArgument(std::uint32_t index) const {
  // An index equal to the count is already an error. The walk is linear, so visiting the whole
  // list is cheaper through getNext.
  checkInternal(index < argumentCount_);
  IrArgument* argument = firstArgument_;
  for (std::uint32_t i = 0; i < index; ++i) argument = argument->next_;
  return argument;
}

void IrFunction::moveArgumentBefore(IrArgument* argument, IrArgument* position) {
  // Moving an argument before itself is refused, since position would be unlinked first and then
  // linked to itself.
  checkInternal(position != nullptr && position->function_ == this && argument != position);
  // Unlinking comes before position's links are read, because the argument may be its direct
  // predecessor. Moving C before A in A, B, C leaves A, B with count 2, then gives C, A, B, and
  // the increment below restores the count to 3.
  removeArgument(argument);
  argument->next_ = position;
  argument->previous_ = position->previous_;
  if (position->previous_ != nullptr)
    position->previous_->next_ = argument;
  else
    firstArgument_ = argument;
  position->previous_ = argument;
  ++argumentCount_;
}

void IrFunction::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream << "func:" << (hasName() ? getName() : "");
  if (shortForm) return;
  stream << '\n';
  writeIndent(stream, indent + 1);
  stream << "arguments:\n";
  if (firstArgument_ == nullptr) {
    writeIndent(stream, indent + 2);
    stream << "none\n";
  }
  for (IrArgument* argument = firstArgument_; argument != nullptr; argument = argument->next_)
    argument->print(stream, indent + 2, false);
  stream << '\n';
  // A function without blocks ends after its arguments, with no "body:" heading.
  if (firstBlock_ == nullptr) return;
  writeIndent(stream, indent + 1);
  stream << "body:\n";
  for (IrBasicBlock* block = firstBlock_; block != nullptr; block = block->next_)
    block->print(stream, indent + 2, false);
  stream << '\n';
}

// ---- FunctionDiagnosticScope ------------------------------------------------------------

FunctionDiagnosticScope::FunctionDiagnosticScope(DiagnosticEngine* engine,
                                                 const IrFunction* function)
    : engine_(engine), saved_(engine->getOverrides()) {
  // saved_ took the engine's previous overrides in the initializer list, before this call replaces
  // them.
  engine->setOverrides(function->getWarningSettings());
}

// Nested scopes on one engine must end in reverse order, or an outer scope's settings would be put
// back too early.
FunctionDiagnosticScope::~FunctionDiagnosticScope() { engine_->setOverrides(saved_.get()); }

}  // namespace vorna
