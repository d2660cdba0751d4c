// PragmaProcessor: the last token source before the parser. It takes #pragma lines out of
// the token stream, executes each after a delay counted in delivered tokens, and keeps
// the results the compile driver collects after parsing.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticEngine.h"
#include "preprocessor/CachedTokenStream.h"
#include "preprocessor/TokenSource.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

class CgDialect;
class DiagnosticOverrides;
class StatementAttributeSink;

enum class PragmaKind : std::uint32_t {
#define PRAGMA(name, spelling) name,
#include "preprocessor/PragmaNames.def"
  NONE,  // not a pragma name
};

inline constexpr std::uint32_t PRAGMA_NAME_COUNT = 14;

// The name of kinds up to ENABLE_BUFFER_SYMBOLS; NONE is an internal error.
const char* getPragmaName(PragmaKind kind);
// NONE unless the token is a plain identifier (never a keyword) spelling a pragma name
// exactly.
PragmaKind lookupPragmaKind(const Token& token);
// Drops the double quotes around a string literal's spelling.
void stripQuotes(InlineByteVector& text);

// One executed disable_feature pragma. Each text holds the literal's characters as
// written (escape sequences not decoded, quotes removed) and a NUL counted in its size.
struct FeatureDisableEntry {
  InlineByteVector featureId;
  InlineByteVector version;
  SourceLocation featureIdLocation;
  SourceLocation versionLocation;

  // Replace the vector's contents by the text (with its NUL) and append one more NUL.
  void copyFeatureIdText(InlineByteVector& out) const;
  void copyVersionText(InlineByteVector& out) const;
};

using FeatureDisableList = Vector<FeatureDisableEntry>;

// The interned names given to position_invariant; equal names are one entry.
using PositionInvariantNameSet = Set<const char*, TextLess>;

// How a buffer pragma would place a named buffer. No pragma of this compiler fills the
// map; it travels to IR generation empty.
struct BufferPragmaSettings {
  std::uint32_t storageClass = 0;
  std::uint8_t readWrite = 0;
  std::uint8_t strip = 0;
  std::uint8_t symbols = 0;
};
using BufferPragmaMap = Map<String, BufferPragmaSettings>;

// The compile settings a pragma could change. The driver stores the compile's values here
// before parsing and takes them back after; no pragma of this compiler changes them.
struct PragmaSettings {
  std::uint32_t optimizationLevel = 3;
  SourceLocation optimizationLevelLocation;
  std::uint32_t fastMath = 1;
  SourceLocation fastMathLocation;
  std::uint32_t fastPrecision = 1;
  SourceLocation fastPrecisionLocation;
  std::uint32_t fastInt = 1;
  SourceLocation fastIntLocation;
  std::uint32_t positionInvariant = 0;
};

class PragmaProcessor final : public TokenSource {
public:
  // Reads from `preprocessor`; takes a reference to the engine's current overrides.
  PragmaProcessor(TokenSource& preprocessor, StatementAttributeSink* attributes, DiagnosticEngine& engine,
                  const CgDialect& dialect);
  // Drops whatever is still queued: the owner runs executePending when the parse ends.
  ~PragmaProcessor() override;
  PragmaProcessor(const PragmaProcessor&) = delete;
  PragmaProcessor& operator=(const PragmaProcessor&) = delete;

  void lex(Token& result) override;
  // Looks past nothing: a pragma line ahead shows as its '#'.
  void peek(Token& result) override;
  // The delay given to pragma lines queued from now on.
  void setDelay(std::uint32_t delay) override { delay_ = static_cast<std::int32_t>(delay); }

  PragmaSettings& getSettings() { return settings_; }
  const PositionInvariantNameSet& getPositionInvariantNames() const { return positionInvariantNames_; }
  const BufferPragmaMap& getBufferPragmas() const { return bufferPragmas_; }
  const FeatureDisableList& getFeatureDisables() const { return featureDisables_; }
  StatementAttributeSink* getAttributeSink() const { return attributes_; }
  std::uint32_t getPendingCount() const { return static_cast<std::uint32_t>(queue_.size()); }

  // Copy the results into the driver's containers (nothing when given the processor's own).
  void copyPositionInvariantNames(PositionInvariantNameSet& destination) const;
  void copyBufferPragmas(BufferPragmaMap& destination) const;
  void copyFeatureDisables(FeatureDisableList& destination) const;

  // Reading the pragma being executed; past its end both give end-of-directive tokens.
  void peekPragmaToken(Token& result);
  void consumePragmaToken();
  // Skips to the end of the line and consumes its end-of-directive token.
  void skipToEndOfDirective();
  // A diagnostic at the token with the token's own range.
  DiagnosticBuilder diagnoseAtToken(const Token& token, DiagnosticId id);

  // Runs one queued pragma line and deletes it.
  void executePragma(CachedTokenStream* stream);
  // Runs the pragma lines still queued, front to back, whatever their delay: the lines
  // after the last token the parser read. Owners call it once the parse has ended and
  // its results are taken, so those lines affect nothing the compile reads.
  void executePending();

private:
  struct PendingPragma {
    std::int32_t delay;
    CachedTokenStream* stream;  // owned
  };

  void handlePositionInvariant();
  void handleDisableFeature();

  // The dialect of the compile; no pragma depends on it yet.
  [[maybe_unused]] const CgDialect* dialect_;
  TokenSource* preprocessor_;
  StatementAttributeSink* attributes_;
  DiagnosticEngine* engine_;
  // The warning state in force where the pragmas were read; nothing consults it yet.
  Vector<DiagnosticOverrides*> warningStates_;
  Deque<PendingPragma> queue_;
  std::int32_t delay_ = 0;
  CachedTokenStream* current_ = nullptr;
  PragmaSettings settings_;
  PositionInvariantNameSet positionInvariantNames_;
  BufferPragmaMap bufferPragmas_;
  FeatureDisableList featureDisables_;
};

}  // namespace vorna
