// The diagnostics engine of a compile: per-number overrides, the pooled records of
// diagnostics under construction, classification, report-once, formatting and delivery,
// and the builder through which every reporting site names, fills and emits a diagnostic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diagnostics/DiagnosticCatalogue.h"
#include "diagnostics/DiagnosticConsumer.h"
#include "diagnostics/DiagnosticIds.h"
#include "diagnostics/DiagnosticResolvers.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/MessageLanguage.h"
#include "support/Mutex.h"
#include "support/SourceLocation.h"

namespace vorna {

// Public numbers forced to IGNORED or to ERROR for the default kinds that can change.
// Shared by reference count between the engine, declarations and IR functions, which
// keep the state that was in force where they were made.
class DiagnosticOverrides {
public:
  // A new record with empty sets; the caller holds its one reference.
  static DiagnosticOverrides* create();

  // Changing either set while the change guard is non-zero is an internal error.
  void addSuppressed(std::uint32_t number);
  void addError(std::uint32_t number);
  bool isSuppressed(std::uint32_t number) const { return suppressed_.count(number) != 0; }
  bool isError(std::uint32_t number) const { return errors_.count(number) != 0; }
  const Set<std::uint32_t>& getSuppressedNumbers() const { return suppressed_; }
  const Set<std::uint32_t>& getErrorNumbers() const { return errors_; }

  std::uint32_t getChangeGuard() const { return changeGuard_; }
  void setChangeGuard(std::uint32_t guard) { changeGuard_ = guard; }

  AtomicRefCount* getRefCount() { return &refCount_; }

private:
  AtomicRefCount refCount_{1};
  std::uint32_t changeGuard_ = 0;
  Set<std::uint32_t> suppressed_;
  Set<std::uint32_t> errors_;
};

// Reference handling of shared overrides; null is allowed everywhere.
void retainDiagnosticOverrides(DiagnosticOverrides* overrides);
// Drops one reference and destroys the record when it was the last.
void releaseDiagnosticOverrides(DiagnosticOverrides* overrides);
// Makes `slot` hold a new reference to `value` and drops the reference it held.
void assignDiagnosticOverrides(DiagnosticOverrides*& slot, DiagnosticOverrides* value);

// A counted reference to shared overrides (or to none).
class DiagnosticOverridesRef {
public:
  DiagnosticOverridesRef() = default;
  // Takes a reference of its own.
  explicit DiagnosticOverridesRef(DiagnosticOverrides* overrides) { assign(overrides); }
  DiagnosticOverridesRef(const DiagnosticOverridesRef& other) { assign(other.pointer_); }
  DiagnosticOverridesRef(DiagnosticOverridesRef&& other) noexcept : pointer_(other.pointer_) {
    other.pointer_ = nullptr;
  }
  DiagnosticOverridesRef& operator=(const DiagnosticOverridesRef& other) {
    assign(other.pointer_);
    return *this;
  }
  DiagnosticOverridesRef& operator=(DiagnosticOverridesRef&& other) noexcept {
    if (this != &other) {
      DiagnosticOverrides* old = pointer_;
      pointer_ = other.pointer_;
      other.pointer_ = nullptr;
      releaseDiagnosticOverrides(old);
    }
    return *this;
  }
  ~DiagnosticOverridesRef() { releaseDiagnosticOverrides(pointer_); }

  // A new record with empty sets, held by this reference alone.
  static DiagnosticOverridesRef create();

  void assign(DiagnosticOverrides* overrides) { assignDiagnosticOverrides(pointer_, overrides); }
  DiagnosticOverrides* get() const { return pointer_; }
  DiagnosticOverrides* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

private:
  DiagnosticOverrides* pointer_ = nullptr;
};

enum DiagnosticArgumentTag : std::uint32_t {
  ARGUMENT_CHAR = 1,
  ARGUMENT_INTEGER = 2,
  ARGUMENT_DOUBLE = 3,
  // A NUL-terminated text, not copied: it must live until the diagnostic is delivered.
  ARGUMENT_STRING = 4,
};

struct DiagnosticArgument {
  std::uint32_t tag;
  union {
    char character;
    std::int32_t integer;
    double number;
    const char* text;
  } value;
};

// One diagnostic under construction. Records are pooled by their engine: a record is in
// use from the start of a builder to the end of its delivery, then serves the next one.
class DiagnosticRecord {
public:
  using ArgumentVector = InlineVector<DiagnosticArgument, 4>;
  using RangeVector = InlineVector<SourceRange, 4>;

  DiagnosticId getId() const { return id_; }
  // Invalid for a diagnostic without location.
  SourceLocation getLocation() const { return location_; }
  // Null for a diagnostic without location.
  DiagnosticLocationResolver* getSourceManager() const { return sourceManager_; }
  const ArgumentVector& getArguments() const { return arguments_; }
  const RangeVector& getRanges() const { return ranges_; }
  bool getFlag() const { return flag_ != 0; }
  bool isInUse() const { return inUse_ != 0; }

private:
  friend class DiagnosticEngine;
  friend class DiagnosticBuilder;

  std::uint8_t inUse_ = 0;
  std::uint8_t flag_ = 0;
  ArgumentVector arguments_;
  RangeVector ranges_;
  DiagnosticRecord* next_ = nullptr;
  DiagnosticId id_ = 0;
  DiagnosticLocationResolver* sourceManager_ = nullptr;
  SourceLocation location_;
};

class DiagnosticEngine {
public:
  // The consumer and the message language scope are required; the resolver and the
  // source manager are needed only by diagnostics with locations and token ranges. The
  // new engine holds the core catalogue.
  static UniquePtr<DiagnosticEngine> create(DiagnosticConsumer* consumer,
                                            MessageLanguageScope* scope,
                                            TokenRangeResolver* resolver,
                                            DiagnosticLocationResolver* sourceManager);

  DiagnosticEngine(DiagnosticConsumer* consumer, MessageLanguageScope* scope,
                   TokenRangeResolver* resolver, DiagnosticLocationResolver* sourceManager);
  ~DiagnosticEngine();
  DiagnosticEngine(const DiagnosticEngine&) = delete;
  DiagnosticEngine& operator=(const DiagnosticEngine&) = delete;

  // Takes ownership; a second catalogue with the same number is an internal error.
  void addCatalogue(UniquePtr<DiagnosticCatalogue> catalogue);

  // Any of the outputs may be null. An id whose catalogue is not registered is an
  // internal error.
  void lookup(DiagnosticId id, std::uint32_t* number, DiagnosticKind* kind,
              const char** text) const;

  SeverityClass classify(DiagnosticId id) const;
  // As classify, and warnings and extensions located in library text are IGNORED.
  SeverityClass classifyAt(DiagnosticId id, SourceLocation location) const;
  bool isIgnored(DiagnosticId id) const { return classify(id) == SeverityClass::IGNORED; }

  // Below ERROR, the number is delivered only the first time.
  void markReportOnce(std::uint32_t number);

  // Both are internal errors when unset.
  TokenRangeResolver* getTokenRangeResolver() const;
  DiagnosticLocationResolver* getSourceManager() const;
  SourceRange resolveTokenRange(SourceLocation location) const;

  MessageLanguageScope* getMessageLanguageScope() const { return scope_; }
  DiagnosticConsumer* getConsumer() const { return consumer_; }

  // The overrides in force; setOverrides takes a reference of its own.
  DiagnosticOverrides* getOverrides() const { return overrides_.get(); }
  void setOverrides(DiagnosticOverrides* overrides) { overrides_.assign(overrides); }

  bool getWarningsDisabled() const { return warningsDisabled_ != 0; }
  void setWarningsDisabled(bool on) { warningsDisabled_ = on; }
  bool getWarningsAsErrors() const { return warningsAsErrors_ != 0; }
  void setWarningsAsErrors(bool on) { warningsAsErrors_ = on; }
  bool getReportExtensions() const { return reportExtensions_ != 0; }
  void setReportExtensions(bool on) { reportExtensions_ = on; }
  bool getExtensionsAsErrors() const { return extensionsAsErrors_ != 0; }
  void setExtensionsAsErrors(bool on) { extensionsAsErrors_ = on; }
  bool getPerformanceWarnings() const { return performanceWarnings_ != 0; }
  void setPerformanceWarnings(bool on) { performanceWarnings_ = on; }
  // When 0, every delivered record gets its flag set.
  bool getRecordFlagDefault() const { return recordFlagDefault_ != 0; }
  void setRecordFlagDefault(bool on) { recordFlagDefault_ = on; }

  // Diagnostics handed to the consumer, and those of them delivered as ERROR.
  std::uint32_t getDeliveredCount() const { return deliveredCount_; }
  std::uint32_t getErrorCount() const { return errorCount_; }

  // Appends the text of one argument (nothing for an unknown tag or a null text).
  static void formatArgument(const DiagnosticArgument& argument, InlineByteVector& out);
  // Replaces `out` with the text, its placeholders ('%' and a decimal number) filled and a
  // NUL. Placeholders take the arguments in ascending order of their numbers, the earlier
  // first among equal numbers, so "%2 ... %1" shows the second argument first; the text
  // of an argument is never searched for placeholders. A placeholder beyond the arguments
  // is an internal error; arguments beyond the placeholders are ignored.
  static void formatMessage(const char* text, const DiagnosticArgument* arguments,
                            std::size_t count, InlineByteVector& out);

private:
  friend class DiagnosticBuilder;

  DiagnosticCatalogue* getCatalogue(DiagnosticId id) const;
  SeverityClass classifyImpl(DiagnosticId id, const SourceLocation* location) const;
  SeverityClass applyWarningRule() const;
  // A free record of the pool, marked in use.
  DiagnosticRecord* takeRecord();
  void deliver(DiagnosticRecord* record);

  std::uint32_t deliveredCount_ = 0;
  std::uint32_t errorCount_ = 0;
  std::uint8_t warningsDisabled_ = 0;
  std::uint8_t warningsAsErrors_ = 0;
  std::uint8_t reportExtensions_ = 0;
  std::uint8_t extensionsAsErrors_ = 0;
  std::uint8_t performanceWarnings_ = 0;
  std::uint8_t recordFlagDefault_ = 1;
  // Held while a record is taken from the pool and for each whole delivery.
  mutable Mutex lock_;
  MessageLanguageScope* scope_;
  DiagnosticConsumer* consumer_;
  TokenRangeResolver* resolver_;
  DiagnosticRecord* pool_ = nullptr;
  DiagnosticLocationResolver* sourceManager_;
  Map<std::uint32_t, UniquePtr<DiagnosticCatalogue>> catalogues_;
  DiagnosticOverridesRef overrides_;
  // Public number -> whether it has been delivered.
  Map<std::uint32_t, std::uint8_t> reportOnce_;
};

// The handle through which a site fills one diagnostic. The diagnostic is delivered when
// the builder is emitted or destroyed; a moved-from builder delivers nothing. A builder
// destroyed by an unwinding fatal error returns its record without delivering it.
class DiagnosticBuilder {
public:
  // The location needs the engine's source manager (an internal error when unset).
  static DiagnosticBuilder startAt(DiagnosticEngine& engine, SourceLocation location,
                                   DiagnosticId id);
  // A diagnostic without location.
  static DiagnosticBuilder start(DiagnosticEngine& engine, DiagnosticId id);

  DiagnosticBuilder(DiagnosticBuilder&& source) noexcept;
  DiagnosticBuilder& operator=(DiagnosticBuilder&&) = delete;
  DiagnosticBuilder(const DiagnosticBuilder&) = delete;
  DiagnosticBuilder& operator=(const DiagnosticBuilder&) = delete;
  // Delivery can end the compile with a fatal error, so the destructor may raise.
  ~DiagnosticBuilder() noexcept(false);

  // The text is not copied; it must outlive the delivery.
  DiagnosticBuilder& addString(const char* text);
  DiagnosticBuilder& addChar(char character);
  DiagnosticBuilder& addInteger(std::int32_t value);
  DiagnosticBuilder& addSourceRange(SourceRange range);
  // The range of the token at the location, through the engine's resolver.
  DiagnosticBuilder& addTokenRangeAt(SourceLocation location);
  // Sets the record's flag when the condition is false.
  DiagnosticBuilder& setFlagUnless(bool condition);

  // Takes over the source's diagnostic; the source delivers nothing.
  void moveFrom(DiagnosticBuilder& source);
  void emit();

private:
  DiagnosticBuilder(DiagnosticEngine* engine, DiagnosticRecord* record);
  DiagnosticRecord& getRecord();

  DiagnosticEngine* engine_;
  DiagnosticRecord* record_;
  // Fatal errors unwinding when the builder was made; more at destruction means one is
  // unwinding through it.
  int uncaughtAtStart_;
};

}  // namespace vorna
