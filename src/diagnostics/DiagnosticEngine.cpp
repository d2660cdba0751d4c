// The diagnostics engine, its shared overrides and the diagnostic builder.
#include "diagnostics/DiagnosticEngine.h"

#include <cstring>
#include <exception>

#include "diagnostics/CoreCatalogue.h"
#include "support/FatalError.h"
#include "support/NumericConstants.h"

namespace vorna {

// ---- DiagnosticOverrides ---------------------------------------------------------------

DiagnosticOverrides* DiagnosticOverrides::create() { return makeObject<DiagnosticOverrides>(); }

// Changes are allowed only while changeGuard_ is 0; addError keeps the same rule. Classification
// tests suppression first, so a number added to both sets is ignored.
void DiagnosticOverrides::addSuppressed(std::uint32_t number) {
  checkInternal(changeGuard_ == 0);
  suppressed_.insert(number);
}

void DiagnosticOverrides::addError(std::uint32_t number) {
  checkInternal(changeGuard_ == 0);
  errors_.insert(number);
}

void retainDiagnosticOverrides(DiagnosticOverrides* overrides) {
  if (overrides != nullptr) incrementRefCount(overrides->getRefCount());
}

// Dropping the last reference destroys the overrides. Null is accepted, so an empty slot can be
// released too.
void releaseDiagnosticOverrides(DiagnosticOverrides* overrides) {
  if (overrides != nullptr && decrementRefCount(overrides->getRefCount()) == 0)
    destroyObject(overrides);
}

void assignDiagnosticOverrides(DiagnosticOverrides*& slot, DiagnosticOverrides* value) {
  // Retain first: the value may be the record the slot already holds.
  retainDiagnosticOverrides(value);
  DiagnosticOverrides* old = slot;
  // The slot gets its new value before the old reference is dropped, so it never points to
  // destroyed overrides.
  slot = value;
  releaseDiagnosticOverrides(old);
}

DiagnosticOverridesRef DiagnosticOverridesRef::create() {
  DiagnosticOverridesRef reference;
  reference.pointer_ = DiagnosticOverrides::create();
  return reference;
}

// ---- DiagnosticEngine ------------------------------------------------------------------

UniquePtr<DiagnosticEngine> DiagnosticEngine::create(DiagnosticConsumer* consumer,
                                                     MessageLanguageScope* scope,
                                                     TokenRangeResolver* resolver,
                                                     DiagnosticLocationResolver* sourceManager) {
  return makeUnique<DiagnosticEngine>(consumer, scope, resolver, sourceManager);
}

DiagnosticEngine::DiagnosticEngine(DiagnosticConsumer* consumer, MessageLanguageScope* scope,
                                   TokenRangeResolver* resolver,
                                   DiagnosticLocationResolver* sourceManager)
    : scope_(scope), consumer_(consumer), resolver_(resolver), sourceManager_(sourceManager) {
  checkInternal(consumer != nullptr && scope != nullptr);
  lock_.create();
  // Must come before the first addCatalogue, because registerDefaults may write to the overrides.
  overrides_ = DiagnosticOverridesRef::create();
  addCatalogue(createCoreCatalogue());
}

// The pool list owns the records and destroys them even when they are marked in use, so no builder
// may outlive its engine. The next pointer is read before its record goes away.
DiagnosticEngine::~DiagnosticEngine() {
  for (DiagnosticRecord* record = pool_; record != nullptr;) {
    DiagnosticRecord* next = record->next_;
    destroyObject(record);
    record = next;
  }
  lock_.destroy();
}

void DiagnosticEngine::addCatalogue(UniquePtr<DiagnosticCatalogue> catalogue) {
  checkInternal(catalogue != nullptr);
  std::uint32_t number = catalogue->getCatalogueNumber();
  if (catalogues_.count(number) != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  // The catalogue is not in the map yet, so registerDefaults can change the overrides but cannot
  // look up the catalogue's own ids through the engine.
  catalogue->registerDefaults(*this);
  catalogues_.emplace(number, std::move(catalogue));
}

// An id from a catalogue that was not added is fatal, so callers need no null test. The engine
// keeps ownership.
DiagnosticCatalogue* DiagnosticEngine::getCatalogue(DiagnosticId id) const {
  auto found = catalogues_.find(getDiagnosticCatalogueNumber(id));
  if (found == catalogues_.end()) raiseFatalError(FATAL_INTERNAL_ERROR);
  return found->second.get();
}

// A null output pointer skips that query. Classification passes none for the text and so does not
// depend on the message language.
void DiagnosticEngine::lookup(DiagnosticId id, std::uint32_t* number, DiagnosticKind* kind,
                              const char** text) const {
  DiagnosticCatalogue* catalogue = getCatalogue(id);
  if (kind != nullptr) *kind = catalogue->getDefaultKind(id);
  if (number != nullptr) *number = catalogue->getDiagnosticNumber(id);
  if (text != nullptr) *text = catalogue->getMessageText(id);
}

// Without a location the library-text rule is skipped, so the result can differ from classifyAt
// for the same id.
SeverityClass DiagnosticEngine::classify(DiagnosticId id) const {
  return classifyImpl(id, nullptr);
}

SeverityClass DiagnosticEngine::classifyAt(DiagnosticId id, SourceLocation location) const {
  return classifyImpl(id, &location);
}

// Disabling warnings wins over turning them into errors when both are set.
SeverityClass DiagnosticEngine::applyWarningRule() const {
  if (warningsDisabled_) return SeverityClass::IGNORED;
  if (warningsAsErrors_) return SeverityClass::ERROR;
  return SeverityClass::WARNING;
}

// The first rule that matches wins: fixed kinds, extensions as errors, overrides by number,
// library text, then the general switches. A warning whose number is listed as an error is thus
// reported even in library text or with warnings disabled, while a diagnostic of kind ERROR cannot
// be suppressed by number.
SeverityClass DiagnosticEngine::classifyImpl(DiagnosticId id,
                                             const SourceLocation* location) const {
  std::uint32_t number = 0;
  DiagnosticKind defaultKind = DiagnosticKind::IGNORED;
  lookup(id, &number, &defaultKind, nullptr);
  // Only the low three bits select the kind; higher bits in a table's value have no effect on the
  // class.
  const auto kind = static_cast<DiagnosticKind>(static_cast<std::uint8_t>(defaultKind) & 7);

  if (kind == DiagnosticKind::IGNORED) return SeverityClass::IGNORED;
  if (kind == DiagnosticKind::ERROR) return SeverityClass::ERROR;
  const bool extension =
      kind == DiagnosticKind::EXTENSION || kind == DiagnosticKind::EXTENSION_WARNING;
  if (extensionsAsErrors_ && extension) return SeverityClass::ERROR;

  if (overrides_) {
    // Notes pass through here too, so a note can be silenced or raised to an error by its number.
    if (overrides_->isSuppressed(number)) return SeverityClass::IGNORED;
    if (overrides_->isError(number)) return SeverityClass::ERROR;
  }

  // Warnings and extension reports inside the system's own texts never reach the client.
  if (location != nullptr && location->isValid() && kind != DiagnosticKind::NOTE &&
      getSourceManager()->isInLibraryText(*location))
    return SeverityClass::IGNORED;

  switch (kind) {
  case DiagnosticKind::NOTE:
    return SeverityClass::NOTE;
  case DiagnosticKind::WARNING:
    return applyWarningRule();
  case DiagnosticKind::EXTENSION:
    if (extensionsAsErrors_) return SeverityClass::ERROR;
    return reportExtensions_ ? applyWarningRule() : SeverityClass::IGNORED;
  case DiagnosticKind::EXTENSION_WARNING:
    return extensionsAsErrors_ ? SeverityClass::ERROR : applyWarningRule();
  case DiagnosticKind::PERFORMANCE:
    return performanceWarnings_ ? applyWarningRule() : SeverityClass::IGNORED;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The 0 means not yet delivered; deliver sets it to 1. Marking a number again leaves its entry as
// it is, so a diagnostic already shown stays silent.
void DiagnosticEngine::markReportOnce(std::uint32_t number) { reportOnce_.emplace(number, 0); }

TokenRangeResolver* DiagnosticEngine::getTokenRangeResolver() const {
  // The constructor accepts a null resolver; the lack of one becomes fatal when it is asked for.
  if (resolver_ == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return resolver_;
}

DiagnosticLocationResolver* DiagnosticEngine::getSourceManager() const {
  if (sourceManager_ == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return sourceManager_;
}

SourceRange DiagnosticEngine::resolveTokenRange(SourceLocation location) const {
  return getTokenRangeResolver()->resolve(getSourceManager(), location);
}

// Reuses the first free record. If there is none, link has reached the last next_, or pool_ itself
// when the list is empty, and the new record is attached there. The pool thus grows to the largest
// number of records held at once.
DiagnosticRecord* DiagnosticEngine::takeRecord() {
  MutexLock hold(&lock_);
  DiagnosticRecord** link = &pool_;
  DiagnosticRecord* record = pool_;
  while (record != nullptr && record->inUse_) {
    link = &record->next_;
    record = record->next_;
  }
  if (record == nullptr) {
    record = makeObject<DiagnosticRecord>();
    *link = record;
  }
  // Set under the lock, so two threads cannot take the same record.
  record->inUse_ = 1;
  return record;
}

void DiagnosticEngine::deliver(DiagnosticRecord* record) {
  // Held through the consumer call, so it also covers the once marks and the counts. The release
  // object is declared later and destroyed first, which frees the record before the lock is
  // dropped.
  MutexLock hold(&lock_);
  // The record returns to the pool however the delivery ends.
  struct Release {
    DiagnosticRecord* record;
    ~Release() { record->inUse_ = 0; }
  } release{record};

  // Classified at delivery rather than when the builder starts, so overrides changed in between
  // still count.
  const SeverityClass severity = classifyAt(record->id_, record->location_);
  // Leaving here keeps an ignored diagnostic from using up its once mark.
  if (severity == SeverityClass::IGNORED) return;

  std::uint32_t number = 0;
  const char* text = nullptr;
  lookup(record->id_, &number, nullptr, &text);
  // Errors are delivered each time, even when their number is marked to report once, and they do
  // not set the mark.
  if (severity != SeverityClass::ERROR) {
    auto once = reportOnce_.find(number);
    if (once != reportOnce_.end()) {
      if (once->second) return;
      once->second = 1;
    }
  }
  if (!recordFlagDefault_) record->flag_ = 1;
  if (text == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);

  InlineByteVector message;
  formatMessage(text, record->arguments_.data(), record->arguments_.size(), message);
  consumer_->handleDiagnostic(severity, number, message.data(), record);
  // Counted after the consumer returns: ignored and repeated diagnostics are left out, and so is
  // one whose consumer throws.
  ++deliveredCount_;
  if (severity == SeverityClass::ERROR) ++errorCount_;
}

// Appends without a NUL, because more message text may follow; formatMessage adds the single one
// at the end.
void DiagnosticEngine::formatArgument(const DiagnosticArgument& argument, InlineByteVector& out) {
  switch (argument.tag) {
  case ARGUMENT_CHAR:
    out.push_back(argument.value.character);
    break;
  case ARGUMENT_INTEGER: {
    IntegerConstant integer;
    integer.initSigned(32, static_cast<std::uint32_t>(argument.value.integer));
    integer.appendText(out, 10, true, false);
    out.pop_back();  // the NUL
    break;
  }
  case ARGUMENT_DOUBLE: {
    FloatConstant constant;
    constant.initFromDouble(FloatKind::DOUBLE, argument.value.number);
    InlineByteVector text;
    constant.toText(text);
    out.append(text.begin(), text.end() - 1);  // without the NUL
    break;
  }
  case ARGUMENT_STRING:
    // A null string prints nothing but still takes up its rank, so the other arguments keep their
    // places.
    if (argument.value.text != nullptr)
      out.append(argument.value.text, argument.value.text + std::strlen(argument.value.text));
    break;
  default:
    break;
  }
}

namespace {
// A plain range test does not depend on the locale and accepts negative char values, which
// std::isdigit does not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Offsets into the message text: "%12" starting at offset 4 has begin 4, end 7 and number 12.
struct Placeholder {
  std::size_t begin;  // the '%'
  std::size_t end;    // after the last digit
  std::uint32_t number;
};
}  // namespace

// Works in two passes: the first records the placeholders, the second copies the text between them
// and inserts the arguments. Arguments are matched by rank, not by the number itself: "%3 in %1"
// takes arguments[1] and then arguments[0]. A number used twice takes two arguments.
void DiagnosticEngine::formatMessage(const char* text, const DiagnosticArgument* arguments,
                                     std::size_t count, InlineByteVector& out) {
  const std::size_t length = std::strlen(text);
  InlineVector<Placeholder, 8> placeholders;
  for (std::size_t i = 0; i + 1 < length; ++i) {
    // A '%' with no digit after it stays as text, and there is no escape: "%%1" prints a '%'
    // followed by the argument.
    if (text[i] != '%' || !isDigit(text[i + 1])) continue;
    Placeholder placeholder{i, i + 1, 0};
    while (placeholder.end < length && isDigit(text[placeholder.end])) {
      // For digit 6 the limit is 429496728, so 429496729 followed by 6, which would overflow,
      // becomes UINT32_MAX. With digit 5 the limit is 429496729 and the value still fits exactly.
      std::uint32_t digit = static_cast<std::uint32_t>(text[placeholder.end] - '0');
      // Absurdly long numbers saturate; they still sort after every real placeholder.
      placeholder.number = placeholder.number > (UINT32_MAX - digit) / 10
                               ? UINT32_MAX
                               : placeholder.number * 10 + digit;
      ++placeholder.end;
    }
    placeholders.push_back(placeholder);
    // The loop's own increment then lands just after the digits, so "%1%2" yields two
    // placeholders.
    i = placeholder.end - 1;
  }

  out.clear();
  std::size_t copied = 0;
  for (const Placeholder& placeholder : placeholders) {
    // The argument is the placeholder's rank by number, earlier first among equals.
    std::size_t rank = 0;
    // Numbers 2, 1, 2 get the ranks 1, 0, 2.
    for (const Placeholder& other : placeholders)
      if (other.number < placeholder.number ||
          (other.number == placeholder.number && other.begin < placeholder.begin))
        ++rank;
    // Too few arguments is fatal, while surplus ones are left out of the message.
    if (rank >= count) raiseFatalError(FATAL_INTERNAL_ERROR);
    out.append(text + copied, text + placeholder.begin);
    formatArgument(arguments[rank], out);
    copied = placeholder.end;
  }
  // Copies the tail, or the whole text when it has no placeholders.
  out.append(text + copied, text + length);
  out.push_back('\0');
}

// ---- DiagnosticBuilder -----------------------------------------------------------------

DiagnosticBuilder::DiagnosticBuilder(DiagnosticEngine* engine, DiagnosticRecord* record)
    : engine_(engine), record_(record), uncaughtAtStart_(std::uncaught_exceptions()) {}

DiagnosticBuilder DiagnosticBuilder::startAt(DiagnosticEngine& engine, SourceLocation location,
                                             DiagnosticId id) {
  // Asked for before a record is taken, so a missing source manager leaves no record marked in
  // use.
  DiagnosticLocationResolver* sourceManager = engine.getSourceManager();
  DiagnosticRecord* record = engine.takeRecord();
  // A reused record still holds its previous diagnostic, so its fields are reset before the
  // builder gets it.
  record->flag_ = 0;
  record->arguments_.clear();
  record->ranges_.clear();
  record->id_ = id;
  record->sourceManager_ = sourceManager;
  record->location_ = location;
  return DiagnosticBuilder(&engine, record);
}

// For diagnostics without a place in the source: unlike startAt, it does not ask the engine for a
// source manager.
DiagnosticBuilder DiagnosticBuilder::start(DiagnosticEngine& engine, DiagnosticId id) {
  DiagnosticRecord* record = engine.takeRecord();
  record->flag_ = 0;
  record->arguments_.clear();
  record->ranges_.clear();
  record->id_ = id;
  record->sourceManager_ = nullptr;
  record->location_ = SourceLocation();
  return DiagnosticBuilder(&engine, record);
}

DiagnosticBuilder::DiagnosticBuilder(DiagnosticBuilder&& source) noexcept
    : engine_(source.engine_), record_(source.record_), uncaughtAtStart_(source.uncaughtAtStart_) {
  // An empty engine_ turns the source's destructor and emit into no-ops, so the diagnostic is
  // delivered once.
  source.engine_ = nullptr;
  source.record_ = nullptr;
}

// Delivers the diagnostic when the builder goes out of scope. Destructors are noexcept by default,
// so without noexcept(false) an exception from the delivery would end the process.
DiagnosticBuilder::~DiagnosticBuilder() noexcept(false) {
  if (engine_ == nullptr) return;
  // Comparing with the count at the start, rather than with 0, lets a builder created during
  // unwinding still deliver.
  if (std::uncaught_exceptions() > uncaughtAtStart_) {
    // A fatal error is ending the compile: delivering now could raise a second one.
    record_->inUse_ = 0;
    return;
  }
  emit();
}

DiagnosticRecord& DiagnosticBuilder::getRecord() {
  // Filling a builder that was moved from or emitted is a broken invariant.
  if (engine_ == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return *record_;
}

DiagnosticBuilder& DiagnosticBuilder::addString(const char* text) {
  DiagnosticArgument argument{ARGUMENT_STRING, {}};
  // Stores the pointer, not a copy, so the text must stay alive until the diagnostic is delivered.
  argument.value.text = text;
  // The order of the add calls, across all argument types, sets the ranks that formatMessage
  // matches to placeholders.
  getRecord().arguments_.push_back(argument);
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::addChar(char character) {
  DiagnosticArgument argument{ARGUMENT_CHAR, {}};
  argument.value.character = character;
  getRecord().arguments_.push_back(argument);
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::addInteger(std::int32_t value) {
  DiagnosticArgument argument{ARGUMENT_INTEGER, {}};
  argument.value.integer = value;
  getRecord().arguments_.push_back(argument);
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::addSourceRange(SourceRange range) {
  getRecord().ranges_.push_back(range);
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::addTokenRangeAt(SourceLocation location) {
  // Comes first because its check guarantees that engine_ is not null on the next line.
  DiagnosticRecord& record = getRecord();
  TokenRangeResolver* resolver = engine_->getTokenRangeResolver();
  record.ranges_.push_back(resolver->resolve(record.sourceManager_, location));
  return *this;
}

// Can set the flag but never clears it.
DiagnosticBuilder& DiagnosticBuilder::setFlagUnless(bool condition) {
  if (!condition) getRecord().flag_ = 1;
  return *this;
}

void DiagnosticBuilder::moveFrom(DiagnosticBuilder& source) {
  // Without this test, moving a builder into itself would deliver its diagnostic early and leave
  // it empty.
  if (&source == this) return;
  // A diagnostic this builder still holds is delivered rather than lost.
  emit();
  engine_ = source.engine_;
  record_ = source.record_;
  uncaughtAtStart_ = source.uncaughtAtStart_;
  source.engine_ = nullptr;
  source.record_ = nullptr;
}

void DiagnosticBuilder::emit() {
  if (engine_ == nullptr) return;
  DiagnosticEngine* engine = engine_;
  // Cleared before the delivery, so that if deliver throws, the destructor does not deliver the
  // same record again.
  engine_ = nullptr;
  engine->deliver(record_);
  record_ = nullptr;
}

}  // namespace vorna
