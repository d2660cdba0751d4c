// SourceManager: the owner of a compile's source texts, their file ids, #line aliases and
// macro expansions, and the resolution of locations to lines, columns and characters;
// ScratchSpace, the preprocessor's store for the texts it writes.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticResolvers.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/SourceLocation.h"
#include "support/TextUtilities.h"

namespace vorna {

class DiagnosticEngine;
class MemoryBuffer;
class SourceManager;

// One loaded text, shared by every file entry made over it.
class ContentEntry {
public:
  explicit ContentEntry(MemoryBuffer* buffer) : buffer_(buffer) {}
  ~ContentEntry();
  ContentEntry(const ContentEntry&) = delete;
  ContentEntry& operator=(const ContentEntry&) = delete;

  MemoryBuffer* getBuffer() const { return buffer_; }
  // The offsets at which lines start (the first is 0), built on first use and kept. CR,
  // LF, CR LF and LF CR each end a line.
  const std::uint32_t* getLineStarts() const;
  std::uint32_t getLineCount() const;

private:
  void buildLineTable() const;

  MemoryBuffer* buffer_;  // owned
  mutable Vector<std::uint32_t> lineStarts_;
};

enum class FileEntryKind : std::uint8_t {
  TEXT = 0,
  // A #line directive's renaming and renumbering of a text from one point on.
  LINE_ALIAS = 1,
};

// The record at a text's first file id.
class FileEntry {
public:
  std::uint32_t getFirstId() const { return firstId_; }
  FileEntryKind getKind() const { return kind_; }
  bool isAlias() const { return kind_ == FileEntryKind::LINE_ALIAS; }
  bool isMain() const { return main_ != 0; }
  // Texts of the system rather than the user's program; an alias answers for its text.
  bool isLibrary() const { return getTextEntry()->library_ != 0; }
  // The entry whose text this one shows: itself, or an alias's target.
  const FileEntry* getTextEntry() const { return isAlias() ? target_ : this; }
  ContentEntry* getContent() const { return getTextEntry()->content_; }
  // Where the directive that included the text stands (invalid for the main file and the
  // pseudo-files); an alias answers for its text.
  SourceLocation getIncludeLocation() const { return getTextEntry()->includeLocation_; }
  // The alias's own name when it has one, else the name of the text's buffer; never null.
  const char* getName() const;
  // Added to physical line numbers (0 for a text).
  std::int32_t getLineBase() const { return lineBase_; }

private:
  friend class SourceManager;
  FileEntry() = default;

  std::uint32_t firstId_ = 0;
  FileEntryKind kind_ = FileEntryKind::TEXT;
  std::uint8_t main_ = 0;
  std::uint8_t library_ = 0;
  ContentEntry* content_ = nullptr;
  SourceLocation includeLocation_;
  char* aliasName_ = nullptr;  // owned; null keeps the text's name
  std::int32_t lineBase_ = 0;
  const FileEntry* target_ = nullptr;
};

// Where the tokens of one macro expansion were spelled, and the macro use that made them.
struct ExpansionRecord {
  SourceLocation spelling;
  SourceRange expansionRange;
};

class SourceManager : public DiagnosticLocationResolver {
public:
  SourceManager();
  ~SourceManager() override;
  SourceManager(const SourceManager&) = delete;
  SourceManager& operator=(const SourceManager&) = delete;

  void setDiagnosticEngine(DiagnosticEngine* engine) { engine_ = engine; }
  DiagnosticEngine* getDiagnosticEngine() const { return engine_; }

  // Takes the buffer (also when a fatal error ends the call, so callers keep no guard of
  // their own) and gives it 1 + (size >> 22) file ids; returns the first. A buffer added
  // before gets a further entry over the same text.
  std::uint32_t addBuffer(MemoryBuffer* buffer, bool main, bool library,
                          SourceLocation includeLocation);

  // The loaded texts in load order.
  PointerRange<ContentEntry* const> contents() const;
  static PointerRange<ContentEntry* const> noContents() { return {}; }

  // The entry that owns an id (searching back from the further ids of long texts); id 0
  // and ids no text owns are internal errors. *distance counts the ids between the
  // entry's first id and the given one.
  const FileEntry* getFileEntry(std::uint32_t id) const;
  const FileEntry* getFileEntryAndDistance(std::uint32_t id, std::uint32_t* distance) const;
  std::uint32_t getFileEntryCount() const { return static_cast<std::uint32_t>(files_.size()); }

  // SourceLocation::makeFileLocation that reports core diagnostic 417 through the engine
  // (when there is one) before failing for want of file ids.
  static SourceLocation makeFileLocation(std::uint32_t id, std::uint32_t offset,
                                         DiagnosticEngine* engine);
  SourceLocation makeFileLocation(std::uint32_t id, std::uint32_t offset) const {
    return makeFileLocation(id, offset, engine_);
  }

  // Where the byte was written: expansion locations resolve to their spelling.
  SourceLocation getSpellingLocation(SourceLocation location) const;
  // The spelling location in its text's own ids (aliases mapped back to their text).
  SourceLocation getFileLocation(SourceLocation location) const;
  // The file id of the spelling location; 0 for the invalid location.
  std::uint32_t getFileId(SourceLocation location) const;
  // The macro use that the location's tokens came from, followed out to a file location.
  SourceLocation getExpansionLocation(SourceLocation location) const;
  // The macro use that produced the location's expansion; an empty range at a file
  // location.
  SourceRange getExpansionRange(SourceLocation location) const;
  std::uint32_t getExpansionCount() const { return expansionCount_; }
  const ExpansionRecord* getExpansionRecord(std::uint32_t index) const;

  // The character at the location (null for the invalid location); the text ends in NUL.
  const char* getCharacterData(SourceLocation location) const;
  // 1-based line (with an alias's renumbering) and column in UTF-8 characters; 0 for the
  // invalid location.
  std::uint32_t getLineNumber(SourceLocation location) const;
  std::uint32_t getColumnNumber(SourceLocation location) const;
  // The name of the location's file as diagnostics show it; never null.
  const char* getPresumedFileName(SourceLocation location) const;

  // Makes the line holding the location report `line` (and `name`, when given) from
  // there on; returns the location of the same byte under the alias, or the invalid
  // location when nothing changes.
  SourceLocation applyLineDirective(SourceLocation location, const char* name, std::uint32_t line);

  // A location for a token spelled at `spelling` that a macro use at `expansionRange`
  // produced. Tokens of one expansion share records while they are spelled near each
  // other.
  SourceLocation createExpansionLocation(SourceLocation spelling, SourceRange expansionRange);

  // The range, or the first range up its macro-expansion chain, that is spelled on the
  // line of the location; the empty range when there is none.
  SourceRange findRangeOnLine(SourceLocation location, SourceRange range) const;
  // The range united with the part of `other` on its line.
  SourceRange extendRangeOnLine(SourceRange range, SourceRange other) const;
  SourceRange extendRangeOnLineTwice(SourceRange range, SourceRange first,
                                     SourceRange second) const;

  // The text of the token at the location, line splices removed, NUL-terminated.
  void getTokenSpelling(TokenRangeResolver& resolver, SourceLocation location,
                        InlineByteVector& out);

  bool isInLibraryText(SourceLocation location) const override;

private:
  // A location's place in its text: the entry that holds it, the entry whose text it is,
  // and the byte offset within that text.
  struct TextPosition {
    const FileEntry* entry;
    const FileEntry* text;
    std::uint32_t offset;
  };
  // False for the invalid location.
  bool findTextPosition(SourceLocation location, TextPosition* position) const;
  const char* getTextStart(const TextPosition& position) const;
  const ExpansionRecord& getExpansion(SourceLocation location) const;
  FileEntry* appendEntry(std::uint32_t extraIds);

  Vector<ContentEntry*> contents_;
  // Indexed by file id; null for id 0 and for the further ids of long texts.
  Vector<FileEntry*> files_;
  std::uint32_t expansionCount_ = 1;  // index 0 is reserved
  std::uint32_t expansionCapacity_ = 0;
  ExpansionRecord** expansions_ = nullptr;
  Arena arena_;
  DiagnosticEngine* engine_ = nullptr;
};

// The preprocessor's store for texts it writes (pasted and stringized tokens): chunks of
// at least 4 KiB registered as "<internal>" texts, each text followed by a line feed.
class ScratchSpace {
public:
  explicit ScratchSpace(SourceManager& manager) : manager_(&manager) {}
  static UniquePtr<ScratchSpace> create(SourceManager& manager);

  // Copies the text, reports where the copy lives and returns its location. A new chunk
  // takes the library flag given when it is opened.
  SourceLocation write(const char* text, std::uint32_t length, const char** copy, bool library);

private:
  void newChunk(std::uint32_t length, bool library);

  SourceManager* manager_;
  char* writePointer_ = nullptr;
  char* endPointer_ = nullptr;
  SourceLocation writeLocation_;
};

}  // namespace vorna
