// The module, its module-level variables and the module dump.
#include "ir/IrModule.h"

#include "support/Casting.h"
#include "ir/IrContext.h"
#include "ir/IrType.h"
#include "ir/IrVocabulary.h"
#include "ir/ProgramBinding.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Keeps a module's functions and module-level variables in intrusive doubly linked lists and
// writes them out as a text dump. The create functions build an item, name it where it takes a
// name, and append it to its owner's list: buffers, samplers and temps hang from the module,
// global constants from a buffer. A linked item belongs to its list, so destroying the owner
// deletes what is still linked, while removal leaves the item alive and in the caller's hands. The
// module itself lives by a reference count, and its dump walks the same lists in append order.
const IrPointerType* asPointer(const IrType* type) { return dyn_cast<IrPointerType>(type); }

// A module-level variable: "%id", and in the long form the label, the type and the name (or
// the stand-in for none) on one line, then with `withBindings` its binding records.
void printVariable(OutputStream& stream, const IrValue* variable, std::uint32_t indent,
                   bool shortForm, const char* label, const char* unnamed, bool withBindings) {
  writeIndent(stream, indent);
  stream << '%' << variable->getId();
  // The short form ends without a newline, so the id can stand inside a longer line of output.
  if (shortForm) return;
  stream << label;
  variable->getType()->print(stream);
  stream << " - '" << (variable->hasName() ? variable->getName() : unnamed) << "'\n";
  if (withBindings) printBindingList(stream, variable, indent + 1);
}

void printRule(OutputStream& stream, char c) {
  for (int i = 0; i < 80; ++i) stream << c;
  stream << '\n';
}

}  // namespace

// The item must not be in a list already and its next_ must be null, because next_ is not written
// here. Construction and unlinkFromList both leave it null.
template <typename T>
void IrModule::appendToList(T*& first, T*& last, std::uint32_t& count, T* item) {
  item->previous_ = last;
  if (last != nullptr)
    last->next_ = item;
  else
    first = item;
  last = item;
  ++count;
}

// Walks the list to prove membership before any link is touched, so the cost grows with the item's
// position. An item of another list, or one already unlinked, is not found and fails the check
// with the list unchanged.
template <typename T>
void IrModule::unlinkFromList(T*& first, T*& last, std::uint32_t& count, T* item) {
  bool listed = false;
  for (T* cursor = first; cursor != nullptr && !listed; cursor = cursor->next_)
    listed = cursor == item;
  checkInternal(listed);
  // A missing neighbour means the item is at that end, so first or last moves instead. For a sole
  // item both become null.
  if (item->previous_ != nullptr)
    item->previous_->next_ = item->next_;
  else
    first = item->next_;
  if (item->next_ != nullptr)
    item->next_->previous_ = item->previous_;
  else
    last = item->previous_;
  // Cleared links let the item be appended again, since appendToList relies on a null next_.
  item->next_ = item->previous_ = nullptr;
  --count;
}

template <typename T>
void IrModule::destroyList(T*& first, T*& last, std::uint32_t& count) {
  T* item = first;
  // The list is emptied before the first item dies, so code reached from an item's destructor
  // finds no half-deleted list through the owner.
  first = last = nullptr;
  count = 0;
  while (item != nullptr) {
    // The link lives inside the item, so it must be read before the item is destroyed.
    T* next = item->getNext();
    destroyObject(item);
    item = next;
  }
}

// ---- IrGlobalConstant -------------------------------------------------------------------

IrGlobalConstant* IrGlobalConstant::create(IrConstantBuffer* buffer, IrType* pointerType,
                                           StringRef name, SourceLocation location) {
  checkInternal(buffer != nullptr && asPointer(pointerType) != nullptr);
  // Held until the buffer owns it: interning the name may fail.
  UniquePtr<IrGlobalConstant> global(makeObject<IrGlobalConstant>(buffer, pointerType, location));
  global->setName(name);
  // Linking comes after naming: if setName fails, the held constant is freed while no list points
  // to it.
  IrModule::appendToList(buffer->firstMember_, buffer->lastMember_, buffer->memberCount_, global.get());
  return global.release();
}

void IrGlobalConstant::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  printVariable(stream, this, indent, shortForm, " const: ", "noname", true);
}

// ---- IrConstantBuffer -------------------------------------------------------------------

IrConstantBuffer::IrConstantBuffer(std::int32_t index, std::uint32_t storageClass,
                                   std::uint32_t readWrite, std::uint8_t strip,
                                   std::uint8_t symbols)
    : IrValue(IrValueKind::CONSTANT_BUFFER, IrVoidType::get(), SourceLocation()), index_(index),
      storageClass_(storageClass), readWrite_(readWrite), strip_(strip), symbols_(symbols) {}

// A repeated index is not rejected here; findConstantBuffer then returns the buffer that was
// appended first.
IrConstantBuffer* IrConstantBuffer::create(IrModule* module, std::int32_t index,
                                           std::uint32_t storageClass, std::uint32_t readWrite,
                                           std::uint8_t strip, std::uint8_t symbols) {
  checkInternal(module != nullptr);
  IrConstantBuffer* buffer =
      makeObject<IrConstantBuffer>(index, storageClass, readWrite, strip, symbols);
  IrModule::appendToList(module->firstBuffer_, module->lastBuffer_, module->bufferCount_, buffer);
  return buffer;
}

void IrConstantBuffer::removeMember(IrGlobalConstant* member) {
  // Removal leaves buffer_ set, so a second removal of the same member passes this check and is
  // stopped by the list walk in unlinkFromList.
  checkInternal(member != nullptr && member->buffer_ == this);
  IrModule::unlinkFromList(firstMember_, lastMember_, memberCount_, member);
}

IrConstantBuffer::~IrConstantBuffer() {
  IrModule::destroyList(firstMember_, lastMember_, memberCount_);
}

void IrConstantBuffer::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream << '%' << getId();
  if (shortForm) return;
  stream << " constant buffer: ";
  // The two reserved negative indices print as words and the rest as unsigned numbers: -1 gives
  // "default", -2 gives "literal", 3 gives 3.
  if (index_ == DEFAULT_INDEX)
    stream << "default";
  else if (index_ == LITERAL_INDEX)
    stream << "literal";
  else
    stream << static_cast<std::uint32_t>(index_);
  stream << '\n';
  for (IrGlobalConstant* member = firstMember_; member != nullptr; member = member->next_)
    member->print(stream, indent + 1, false);
}

// ---- IrSampler, IrTemp ------------------------------------------------------------------

IrSampler* IrSampler::create(IrModule* module, IrType* type, StringRef name,
                             SourceLocation location) {
  const IrPointerType* pointer = asPointer(type);
  // Address space 1 is what separates a sampler from a temp; IrTemp::create refuses that space.
  checkInternal(module != nullptr && pointer != nullptr && pointer->getAddressSpace() == 1);
  // Held until the module owns it: interning the name may fail.
  UniquePtr<IrSampler> sampler(makeObject<IrSampler>(type, location));
  sampler->setName(name);
  IrModule::appendToList(module->firstSampler_, module->lastSampler_, module->samplerCount_,
                         sampler.get());
  return sampler.release();
}

void IrSampler::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  printVariable(stream, this, indent, shortForm, " sampler: ", "unnamed", true);
}

IrTemp* IrTemp::create(IrModule* module, IrType* type, StringRef name, SourceLocation location) {
  const IrPointerType* pointer = asPointer(type);
  checkInternal(module != nullptr && pointer != nullptr);
  std::uint32_t space = pointer->getAddressSpace();
  checkInternal(space == 0 || space == 2 || space == 3);
  // Held until the module owns it: interning the name may fail.
  UniquePtr<IrTemp> temp(makeObject<IrTemp>(type, location));
  temp->setName(name);
  IrModule::appendToList(module->firstTemp_, module->lastTemp_, module->tempCount_, temp.get());
  return temp.release();
}

void IrTemp::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  printVariable(stream, this, indent, shortForm, " temp: ", "<unnamed>", false);
}

// ---- IrModule ---------------------------------------------------------------------------

IrModule::IrModule(const IrTargetInfo* target, std::int32_t creatorWord, void* creatorPointer)
    : IrValue(IrValueKind::MODULE, IrVoidType::get(), SourceLocation()), target_(target),
      creatorWord_(creatorWord), creatorPointer_(creatorPointer) {}

IrModule* IrModule::create(const IrTargetInfo* target, std::int32_t creatorWord,
                           void* creatorPointer) {
  // Held until the default buffer exists, so that a failure there frees the module.
  UniquePtr<IrModule> module(makeObject<IrModule>(target, creatorWord, creatorPointer));
  // As the first buffer appended, the default one heads the list, and findConstantBuffer(-1) finds
  // it for as long as it stays linked.
  IrConstantBuffer::create(module.get(), IrConstantBuffer::DEFAULT_INDEX, 0, 0, 1, 1);
  return module.release();
}

// Functions go first, so the buffers, samplers and temps still linked are alive while function
// destructors run.
IrModule::~IrModule() {
  symbolNames_.clear();
  destroyList(firstFunction_, lastFunction_, functionCount_);
  destroyList(firstBuffer_, lastBuffer_, bufferCount_);
  destroyList(firstSampler_, lastSampler_, samplerCount_);
  destroyList(firstTemp_, lastTemp_, tempCount_);
}

// The count starts at 1 for the creator, so one retain calls for two releases. The module may be
// gone on return, and a caller must not use it after giving up its own reference.
void IrModule::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

IrConstantBuffer* IrModule::findConstantBuffer(std::int32_t index) const {
  for (IrConstantBuffer* buffer = firstBuffer_; buffer != nullptr; buffer = buffer->next_)
    if (buffer->index_ == index) return buffer;
  return nullptr;
}

void IrModule::appendFunction(IrFunction* function) {
  appendToList(firstFunction_, lastFunction_, functionCount_, function);
}

// Unlike unlinkFromList, this takes constant time: membership is judged by module_ alone, without
// a walk. The function must therefore still be linked when it is passed in, since null links are
// read as the ends of the list. module_ itself is left unchanged.
void IrModule::removeFunction(IrFunction* function) {
  checkInternal(function != nullptr && function->module_ == this);
  if (function->previous_ != nullptr)
    function->previous_->next_ = function->next_;
  else
    firstFunction_ = function->next_;
  if (function->next_ != nullptr)
    function->next_->previous_ = function->previous_;
  else
    lastFunction_ = function->previous_;
  function->next_ = function->previous_ = nullptr;
  --functionCount_;
}

void IrModule::removeTemp(IrTemp* temp) {
  checkInternal(temp != nullptr);
  unlinkFromList(firstTemp_, lastTemp_, tempCount_, temp);
}

// The buffer keeps its members, which are deleted with it when the caller destroys it.
void IrModule::removeConstantBuffer(IrConstantBuffer* buffer) {
  checkInternal(buffer != nullptr);
  unlinkFromList(firstBuffer_, lastBuffer_, bufferCount_, buffer);
}

const char* IrModule::registerSymbolName(StringRef name, bool& isNew) {
  const char* interned = IrContext::getCurrent().internString(name).data();
  // The set holds the interned pointer, not the caller's. insert reports true only when the name
  // was absent, so registering "a" twice yields isNew true, then false.
  isNew = symbolNames_.insert(interned).second;
  return interned;
}

void IrModule::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  // create accepts a null target, but the dump needs one for its header lines.
  checkInternal(indent == 0 && !shortForm && target_ != nullptr);
  stream << '\n';
  printRule(stream, '=');
  stream << "Platform agnostic CFG (SSA form)\n";
  stream << "Target: " << target_->getArchitecture() << " - " << target_->getModel() << " (rev "
         << target_->getRevision() << "), ISA: " << target_->getInstructionSet() << '\n';
  stream << "Profile: " << target_->getProfileName() << '\n';
  printRule(stream, '-');
  // Variables print one level in, each followed by an extra newline: a buffer or sampler ends its
  // own line, so a blank line separates the entries.
  for (IrConstantBuffer* buffer = firstBuffer_; buffer != nullptr; buffer = buffer->next_) {
    buffer->print(stream, 1, false);
    stream << '\n';
  }
  for (IrSampler* sampler = firstSampler_; sampler != nullptr; sampler = sampler->next_) {
    sampler->print(stream, 1, false);
    stream << '\n';
  }
  for (IrTemp* temp = firstTemp_; temp != nullptr; temp = temp->next_) {
    temp->print(stream, 1, false);
    stream << '\n';
  }
  printRule(stream, '-');
  for (IrFunction* function = firstFunction_; function != nullptr; function = function->next_)
    function->print(stream, 1, false);
  printRule(stream, '-');
  stream << '\n';
}

}  // namespace vorna
