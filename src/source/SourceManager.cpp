// Source texts, file ids, #line aliases and macro expansions of a compile, and what
// locations resolve to: lines, columns, characters, names and token spellings.
#include "source/SourceManager.h"

#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "source/MemoryBuffer.h"
#include "support/FatalError.h"
#include "support/TextEncoding.h"

namespace vorna {

namespace {

// Chunk size of the arena that holds the ExpansionRecords; a record is never freed by itself, it
// lives until the manager goes.
constexpr std::uint32_t SOURCE_MANAGER_ARENA_CHUNK = 2560;
// Counts the reserved index 0, so 127 records fit before createExpansionLocation doubles the
// array.
constexpr std::uint32_t INITIAL_EXPANSION_CAPACITY = 128;
// How many of the latest expansion records a new token may share.
constexpr std::uint32_t EXPANSION_SHARING_WINDOW = 5;
constexpr std::uint32_t SCRATCH_CHUNK_SIZE = 4096;

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Bytes that may stand between a backslash and the line break of a splice.
bool isSpliceBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Makes room for `extra` more elements without giving up geometric growth, so that the
// appends that follow cannot fail half-way.
template <typename T>
void reserveMore(Vector<T>& vector, std::size_t extra) {
  // With size and capacity both 100, one more element reserves 200. Reserving just 101 would make
  // every later append reallocate and copy again.
  const std::size_t needed = vector.size() + extra;
  const std::size_t doubled = 2 * vector.capacity();
  if (needed > vector.capacity()) vector.reserve(needed > doubled ? needed : doubled);
}

// Turns a position given as "ids past the entry's first id" plus "offset within that id's block"
// into one byte offset in the text. With the 22-bit blocks of the header, distance 1 and offset 5
// give 4194304 + 5 = 4194309.
std::uint32_t textOffset(std::uint32_t distance, std::uint32_t offset) {
  return (distance << SourceLocation::FILE_BLOCK_SHIFT) + offset;
}

}  // namespace

// --- ContentEntry ---

ContentEntry::~ContentEntry() { destroyObject(buffer_); }

// Stores the offset just after each line break. "a\r\nb\n" gives 0, 3, 5: the CR LF pair counts
// once, and the break at the very end opens a last, empty line. "\n\n" gives 0, 1, 2, since two
// equal break characters are two breaks.
void ContentEntry::buildLineTable() const {
  const char* text = buffer_->getBufferStart();
  const std::uint32_t size = buffer_->getBufferSize();
  lineStarts_.push_back(0);
  for (std::uint32_t i = 0; i < size;) {
    const char c = text[i++];
    if (!isLineBreak(c)) continue;
    // The other break character right after completes one break (CR LF, LF CR).
    if (i < size && isLineBreak(text[i]) && text[i] != c) ++i;
    lineStarts_.push_back(i);
  }
}

// An empty table means "not built yet": building always stores at least the 0, even for an empty
// text. The table is not changed after that, so the returned pointer stays good as long as this
// entry does.
const std::uint32_t* ContentEntry::getLineStarts() const {
  if (lineStarts_.empty()) buildLineTable();
  return lineStarts_.data();
}

// At least 1 for any text, which getLineNumber relies on when it takes count - 1 as its last
// index.
std::uint32_t ContentEntry::getLineCount() const {
  if (lineStarts_.empty()) buildLineTable();
  return static_cast<std::uint32_t>(lineStarts_.size());
}

// --- FileEntry ---

const char* FileEntry::getName() const {
  if (aliasName_) return aliasName_;
  const char* name = getContent()->getBuffer()->getName();
  return name ? name : "";
}

// --- SourceManager ---

SourceManager::SourceManager() : arena_(SOURCE_MANAGER_ARENA_CHUNK) {
  // Keeps vector index and file id equal, so that the first real entry gets id 1.
  files_.push_back(nullptr);  // id 0 is no text
  expansions_ = static_cast<ExpansionRecord**>(
      allocate(INITIAL_EXPANSION_CAPACITY * sizeof(ExpansionRecord*)));
  expansionCapacity_ = INITIAL_EXPANSION_CAPACITY;
  expansions_[0] = nullptr;
}

// Entries refer to contents without owning them, while each content deletes its own buffer. Only
// the pointer array of the expansions is freed here; the records themselves belong to the arena.
SourceManager::~SourceManager() {
  for (FileEntry* entry : files_) {
    if (entry == nullptr) continue;
    // FileEntry has no destructor of its own, so its copied name has to be released before the
    // entry.
    if (entry->aliasName_) freeMemory(entry->aliasName_);
    destroyObject(entry);
  }
  for (ContentEntry* content : contents_) destroyObject(content);
  freeMemory(expansions_);
}

// Claims 1 + extraIds consecutive ids and returns a blank entry for the caller to fill in.
// Whatever can fail comes before the entry is stored, so a failure leaves files_ with no partial
// run of ids.
FileEntry* SourceManager::appendEntry(std::uint32_t extraIds) {
  const std::uint32_t id = static_cast<std::uint32_t>(files_.size());
  // The entry's last id must still be a file id.
  makeFileLocation(id, extraIds << SourceLocation::FILE_BLOCK_SHIFT);
  // Covers both appends below. Without it, a failure while growing could lose the new entry or
  // leave it with fewer ids than its text needs.
  reserveMore(files_, 1 + std::size_t{extraIds});
  // Built in place because the constructor is private: SourceManager is a friend, a general helper
  // such as makeObject is not.
  FileEntry* entry = ::new (allocate(sizeof(FileEntry))) FileEntry();
  entry->firstId_ = id;
  files_.push_back(entry);
  // The null slots are what getFileEntryAndDistance walks back over to find the owner of a later
  // id.
  files_.insert(files_.end(), extraIds, nullptr);
  return entry;
}

std::uint32_t SourceManager::addBuffer(MemoryBuffer* buffer, bool main, bool library,
                                       SourceLocation includeLocation) {
  checkInternal(buffer != nullptr);
  ContentEntry* content = nullptr;
  // Sharing is by buffer address, not by name or bytes: two buffers with equal text get two
  // contents. One content per buffer also keeps the destructor from deleting a buffer twice.
  for (ContentEntry* candidate : contents_)
    if (candidate->getBuffer() == buffer) content = candidate;
  if (content == nullptr) {
    // The buffer is ours from the call on, so a failure here must not lose it.
    struct BufferGuard {
      MemoryBuffer* buffer;
      ~BufferGuard() { destroyObject(buffer); }
    } guard{buffer};
    // Has to precede the creation of the content, so that the push_back below cannot fail once the
    // content has taken the buffer over.
    reserveMore(contents_, 1);
    content = makeObject<ContentEntry>(buffer);
    // From here the content owns the buffer; leaving the guard armed would delete it a second
    // time.
    guard.buffer = nullptr;
    contents_.push_back(content);
  }
  // The shift leaves room for the NUL after the text as well. A text of exactly 4194304 bytes gets
  // one further id, because its end lies at offset 0 of the second block.
  FileEntry* entry = appendEntry(buffer->getBufferSize() >> SourceLocation::FILE_BLOCK_SHIFT);
  entry->kind_ = FileEntryKind::TEXT;
  entry->main_ = main ? 1 : 0;
  entry->library_ = library ? 1 : 0;
  entry->content_ = content;
  entry->includeLocation_ = includeLocation;
  return entry->firstId_;
}

PointerRange<ContentEntry* const> SourceManager::contents() const {
  if (contents_.empty()) return noContents();
  return PointerRange<ContentEntry* const>(contents_.data(),
                                           static_cast<std::uint32_t>(contents_.size()));
}

// Steps back one id at a time, so the cost grows with the distance into a long text. If a text
// holds ids 3 to 5, id 5 passes two null slots and yields the entry at 3 with distance 2.
const FileEntry* SourceManager::getFileEntryAndDistance(std::uint32_t id,
                                                        std::uint32_t* distance) const {
  checkInternal(id != 0 && id < files_.size());
  for (std::uint32_t first = id; first != 0; --first) {
    if (files_[first] != nullptr) {
      if (distance) *distance = id - first;
      return files_[first];
    }
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

const FileEntry* SourceManager::getFileEntry(std::uint32_t id) const {
  return getFileEntryAndDistance(id, nullptr);
}

SourceLocation SourceManager::makeFileLocation(std::uint32_t id, std::uint32_t offset,
                                               DiagnosticEngine* engine) {
  // The diagnostic has to go out before the fatal error, which does not return. With no engine
  // set, the error is raised without a message.
  if (!SourceLocation::fileLocationFits(id, offset)) {
    if (engine) DiagnosticBuilder::start(*engine, diag::core::OUT_OF_FILE_IDS).emit();
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return SourceLocation::makeFileLocation(id, offset);
}

// Rejects file locations, the reserved index 0 and indices not handed out yet, so callers may
// follow the returned record without checks of their own.
const ExpansionRecord& SourceManager::getExpansion(SourceLocation location) const {
  const std::uint32_t index = location.expansionIndex();
  checkInternal(location.isExpansion() && index != 0 && index < expansionCount_);
  return *expansions_[index];
}

const ExpansionRecord* SourceManager::getExpansionRecord(std::uint32_t index) const {
  checkInternal(index != 0 && index < expansionCount_);
  return expansions_[index];
}

// One step is enough, with no loop: createExpansionLocation resolves a spelling before it records
// it, so a record's spelling is already a file location. The expansion offset is signed and may
// lead to a byte before the recorded one.
SourceLocation SourceManager::getSpellingLocation(SourceLocation location) const {
  if (location.isFile()) return location;
  const ExpansionRecord& record = getExpansion(location);
  return record.spelling.offsetBy(location.expansionOffset());
}

SourceLocation SourceManager::getFileLocation(SourceLocation location) const {
  SourceLocation spelling = getSpellingLocation(location);
  if (!spelling.isValid()) return spelling;
  std::uint32_t distance = 0;
  const FileEntry* entry = getFileEntryAndDistance(spelling.fileId(), &distance);
  if (!entry->isAlias()) return spelling;
  // An alias spans as many ids as its text, so the distance carries over unchanged: with a text at
  // ids 3 to 5 and its alias at 9 to 11, id 10 maps to id 4. One step suffices, as
  // applyLineDirective only ever targets a text, not another alias.
  return makeFileLocation(entry->target_->firstId_ + distance, spelling.fileOffset());
}

std::uint32_t SourceManager::getFileId(SourceLocation location) const {
  return getSpellingLocation(location).fileId();
}

SourceLocation SourceManager::getExpansionLocation(SourceLocation location) const {
  // Nested macros are climbed one use at a time. The check below demands a smaller index at each
  // step, which guarantees that the loop ends.
  while (location.isExpansion()) {
    const std::uint32_t index = location.expansionIndex();
    location = getExpansion(location).expansionRange.begin;
    // A macro use is always older than the tokens it produces.
    checkInternal(!location.isExpansion() || location.expansionIndex() < index);
  }
  return location;
}

// Goes up a single level, unlike getExpansionLocation: for a nested macro the result may itself
// begin at an expansion location.
SourceRange SourceManager::getExpansionRange(SourceLocation location) const {
  if (location.isFile()) return SourceRange{location, 0};
  return getExpansion(location).expansionRange;
}

// Common first step of the line, column, name and character queries. On false the position is left
// unfilled and must not be read.
bool SourceManager::findTextPosition(SourceLocation location, TextPosition* position) const {
  SourceLocation spelling = getSpellingLocation(location);
  if (!spelling.isValid()) return false;
  std::uint32_t distance = 0;
  // Keeps an alias as the entry, since its name and line base are wanted later, while the bytes
  // and the line table come from the text entry.
  position->entry = getFileEntryAndDistance(spelling.fileId(), &distance);
  position->text = position->entry->getTextEntry();
  position->offset = textOffset(distance, spelling.fileOffset());
  // The NUL after the text is the last byte a location may name.
  checkInternal(position->offset <= position->text->content_->getBuffer()->getBufferSize());
  return true;
}

const char* SourceManager::getTextStart(const TextPosition& position) const {
  return position.text->content_->getBuffer()->getBufferStart();
}

const char* SourceManager::getCharacterData(SourceLocation location) const {
  TextPosition position;
  if (!findTextPosition(location, &position)) return nullptr;
  return getTextStart(position) + position.offset;
}

std::uint32_t SourceManager::getLineNumber(SourceLocation location) const {
  TextPosition position;
  if (!findTextPosition(location, &position)) return 0;
  const ContentEntry* content = position.text->content_;
  const std::uint32_t* starts = content->getLineStarts();
  const std::uint32_t count = content->getLineCount();

  std::uint32_t t = position.offset;
  const char c = getTextStart(position)[t];
  // A location on a line break (or on the end of the text) belongs to the line the break
  // ends; the break of an empty line starts, and so ends, that line itself.
  if (t > 0 && (c == '\0' || isLineBreak(c))) {
    bool startsLine = false;
    if (c != '\0') {
      // Finds the first line start not below t. If it equals t, the break character stands alone
      // on its line and t must stay; stepping back would report the line before.
      std::uint32_t lo = 0, hi = count;
      while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (starts[mid] < t)
          lo = mid + 1;
        else
          hi = mid;
      }
      startsLine = lo < count && starts[lo] == t;
    }
    if (!startsLine) --t;
  }

  std::uint32_t lo = 0;
  std::uint32_t hi = count - 1;
  std::uint32_t index;
  for (;;) {
    std::uint32_t mid = lo + (hi - lo) / 2;
    if (starts[mid] == t) {
      index = mid;
      break;
    }
    // With at most two candidates left mid equals lo, so "lo = mid" would no longer make progress;
    // the choice is made directly.
    if (hi - lo < 2) {
      index = t >= starts[hi] ? hi : mid;
      break;
    }
    if (t < starts[mid])
      hi = mid - 1;
    else
      lo = mid;
  }
  return index + 1 + static_cast<std::uint32_t>(position.entry->lineBase_);
}

// Counts decoded characters from the line start without the line table. A two-byte character
// followed by x puts x in column 2, though it is the third byte; a tab counts as one column.
std::uint32_t SourceManager::getColumnNumber(SourceLocation location) const {
  TextPosition position;
  if (!findTextPosition(location, &position)) return 0;
  const char* text = getTextStart(position);
  const char* p = text + position.offset;
  const char* lineStart = p;
  while (lineStart > text && !isLineBreak(lineStart[-1])) --lineStart;
  std::uint32_t column = 1;
  for (const char* q = lineStart; q < p;) {
    decodeUtf8Character(q);
    ++column;
  }
  return column;
}

const char* SourceManager::getPresumedFileName(SourceLocation location) const {
  TextPosition position;
  if (!findTextPosition(location, &position)) return "";
  return position.entry->getName();
}

SourceLocation SourceManager::applyLineDirective(SourceLocation location, const char* name,
                                                 std::uint32_t line) {
  // Maps an earlier alias back to its text, so that the line below is the physical one and the new
  // alias does not stack on the old one.
  SourceLocation fileLocation = getFileLocation(location);
  checkInternal(fileLocation.isValid());
  const std::uint32_t physicalLine = getLineNumber(fileLocation);
  if (line == physicalLine && name == nullptr) return SourceLocation();

  std::uint32_t distance = 0;
  const FileEntry* text = getFileEntryAndDistance(fileLocation.fileId(), &distance);
  // The alias spans as many ids as its text, so that every byte has a location under it.
  const std::uint32_t extraIds =
      text->content_->getBuffer()->getBufferSize() >> SourceLocation::FILE_BLOCK_SHIFT;
  char* nameCopy = nullptr;
  if (name) {
    std::size_t length = std::strlen(name);
    // The alias keeps its own copy, which the manager's destructor frees; the caller's string need
    // not outlive the call.
    nameCopy = static_cast<char*>(allocate(length + 1));
    std::memcpy(nameCopy, name, length + 1);
  }
  FileEntry* alias;
  {
    struct NameGuard {
      char* name;
      ~NameGuard() {
        if (name) freeMemory(name);
      }
    } guard{nameCopy};
    alias = appendEntry(extraIds);
    // The entry exists now and takes the name below, so the guard must let go of it.
    guard.name = nullptr;
  }
  alias->kind_ = FileEntryKind::LINE_ALIAS;
  alias->aliasName_ = nameCopy;
  alias->lineBase_ = static_cast<std::int32_t>(line - physicalLine);
  alias->target_ = text;
  return makeFileLocation(alias->firstId_ + distance, fileLocation.fileOffset());
}

SourceLocation SourceManager::createExpansionLocation(SourceLocation spelling,
                                                      SourceRange expansionRange) {
  checkInternal(spelling.isValid() && expansionRange.begin.isValid());
  // Reduces a token that came out of another macro to where its bytes stand, which is what lets
  // getSpellingLocation stop after one step.
  spelling = getSpellingLocation(spelling);
  checkInternal(spelling.isValid());

  // Looks from the newest record backwards and stops before the reserved index 0: with a count of
  // 4 it tries 3, 2 and 1.
  for (std::uint32_t step = 1; step <= EXPANSION_SHARING_WINDOW && step < expansionCount_; ++step) {
    const std::uint32_t index = expansionCount_ - step;
    const ExpansionRecord& record = *expansions_[index];
    // A record is shared only for the very same macro use and within one file id, because the
    // offsets compared below count from the start of an id's block.
    if (SourceRange::differs(record.expansionRange, expansionRange) ||
        record.spelling.fileId() != spelling.fileId())
      continue;
    // Signed and 64 bits wide, as a token may stand before the recorded one. For a record at
    // offset 100, a token at 106 gives 6 and one at 90 gives -10; neither needs a new record.
    const std::int64_t distance = static_cast<std::int64_t>(spelling.fileOffset()) -
                                  static_cast<std::int64_t>(record.spelling.fileOffset());
    if (distance >= -SourceLocation::MAX_EXPANSION_OFFSET &&
        distance < SourceLocation::MAX_EXPANSION_OFFSET)
      return SourceLocation::makeExpansionLocation(index, static_cast<std::int32_t>(distance));
  }

  checkInternal(expansionCount_ < SourceLocation::EXPANSION_BIT);
  // Only pointers move to the larger array. The records stay where they are in the arena, so
  // pointers from getExpansionRecord survive the growth. The old array is freed only after the new
  // one is obtained and filled.
  if (expansionCount_ == expansionCapacity_) {
    const std::uint64_t capacity = std::uint64_t{expansionCapacity_} * 2;
    auto** grown = static_cast<ExpansionRecord**>(
        allocate(static_cast<std::size_t>(capacity) * sizeof(ExpansionRecord*)));
    std::memcpy(grown, expansions_, expansionCount_ * sizeof(ExpansionRecord*));
    freeMemory(expansions_);
    expansions_ = grown;
    expansionCapacity_ = static_cast<std::uint32_t>(capacity);
  }
  ExpansionRecord* record = arena_.make<ExpansionRecord>();
  record->spelling = spelling;
  record->expansionRange = expansionRange;
  const std::uint32_t index = expansionCount_++;
  expansions_[index] = record;
  // The token that opens a record is its reference point, hence offset 0.
  return SourceLocation::makeExpansionLocation(index, 0);
}

SourceRange SourceManager::findRangeOnLine(SourceLocation location, SourceRange range) const {
  if (!location.isValid() || range.isEmpty()) return range;

  TextPosition line;
  findTextPosition(getFileLocation(location), &line);
  const char* text = getTextStart(line);
  const char* lineStart = text + line.offset;
  while (lineStart > text && !isLineBreak(lineStart[-1])) --lineStart;
  const char* lineEnd = text + line.offset;
  while (*lineEnd != '\0' && !isLineBreak(*lineEnd)) ++lineEnd;

  SourceRange current = range;
  for (;;) {
    TextPosition spelled;
    // Compares entries, not contents: the same buffer added twice counts as two texts, so equal
    // offsets in two inclusions do not match. Aliases were already mapped back, so a #line
    // directive does not split a text.
    if (findTextPosition(getFileLocation(current.begin), &spelled) && spelled.text == line.text) {
      const char* character = getTextStart(spelled) + spelled.offset;
      // lineEnd is the break character or the closing NUL, and a range beginning right there still
      // counts as on the line.
      if (character >= lineStart && character <= lineEnd) return current;
    }
    // A file location was produced by no macro, so there is nothing further up to try.
    if (current.begin.isFile()) return SourceRange();
    const std::uint32_t index = current.begin.expansionIndex();
    current = getExpansion(current.begin).expansionRange;
    if (current.isEmpty()) return SourceRange();
    // A macro use is always older than the tokens it produces.
    checkInternal(current.begin.isFile() || current.begin.expansionIndex() < index);
  }
}

SourceRange SourceManager::extendRangeOnLine(SourceRange range, SourceRange other) const {
  SourceRange onLine = findRangeOnLine(range.begin, other);
  // When nothing of `other` is on the line, the range stays as it was rather than growing across
  // lines.
  return onLine.isEmpty() ? range : SourceRange::unite(range, onLine);
}

SourceRange SourceManager::extendRangeOnLineTwice(SourceRange range, SourceRange first,
                                                  SourceRange second) const {
  return extendRangeOnLine(extendRangeOnLine(range, first), second);
}

void SourceManager::getTokenSpelling(TokenRangeResolver& resolver, SourceLocation location,
                                     InlineByteVector& out) {
  out.clear();
  SourceRange token = resolver.resolve(this, location);
  TextPosition position;
  // A token with no length, or a location without text, leaves `out` as an empty string, since the
  // NUL at the end is appended in either case.
  if (token.length > 0 && findTextPosition(location, &position)) {
    const char* text = getTextStart(position);
    const char* p = text + position.offset;
    const char* textEnd = text + position.text->content_->getBuffer()->getBufferSize();
    // Cuts the token at the end of the text. The length counts bytes as they stand in the text,
    // splices included, so the result may be shorter.
    const char* end =
        static_cast<std::uint32_t>(token.length) < static_cast<std::uint32_t>(textEnd - p)
            ? p + token.length
            : textEnd;
    while (p < end) {
      if (*p == '\\') {
        // A splice is a backslash, optional blanks and one line break (CR LF and LF CR
        // count as one); all of it goes.
        const char* q = p + 1;
        while (q < end && isSpliceBlank(*q)) ++q;
        // A backslash not followed by a line break, as in an escape sequence, falls through and is
        // copied like any other byte. A six-byte token of ab, backslash, LF and cd comes out as
        // abcd.
        if (q < end && isLineBreak(*q)) {
          const char first = *q++;
          if (q < end && isLineBreak(*q) && *q != first) ++q;
          p = q;
          continue;
        }
      }
      out.push_back(*p++);
    }
  }
  out.push_back('\0');
}

// Judged by where the token is spelled, not where the macro is used: a token from a macro body in
// a library header counts as library text even when user code expands it.
bool SourceManager::isInLibraryText(SourceLocation location) const {
  SourceLocation spelling = getSpellingLocation(location);
  if (!spelling.isValid()) return false;
  return getFileEntry(spelling.fileId())->isLibrary();
}

// --- ScratchSpace ---

UniquePtr<ScratchSpace> ScratchSpace::create(SourceManager& manager) {
  return makeUnique<ScratchSpace>(manager);
}

// Opens a fresh chunk and points the writer at its start. The rest of the previous chunk stays
// unused, but its text remains registered, so locations handed out earlier keep resolving.
void ScratchSpace::newChunk(std::uint32_t length, bool library) {
  // Keeps length + 1 from wrapping around in 32 bits.
  checkInternal(length < 0xFFFFFFFEu);
  // Length 10 gives the usual 4096 bytes; length 5000 gives 5001, room for the text and its line
  // feed. The block is one byte longer still, for the closing NUL.
  const std::uint32_t size = length + 1 > SCRATCH_CHUNK_SIZE ? length + 1 : SCRATCH_CHUNK_SIZE;
  char* block = static_cast<char*>(allocate(std::size_t{size} + 1));
  std::memset(block, 0, std::size_t{size} + 1);
  // A zero-filled text is valid UTF-8 without a mark, so the buffer keeps this block.
  MemoryBuffer* buffer =
      MemoryBuffer::create(block, size, INTERNAL_BUFFER_NAME, true, nullptr, 0, 0, nullptr);
  const std::uint32_t id = manager_->addBuffer(buffer, false, library, SourceLocation());
  // Later writes go straight into the registered buffer's memory, so the manager sees each copied
  // text without another addBuffer call.
  writePointer_ = const_cast<char*>(buffer->getBufferStart());
  endPointer_ = const_cast<char*>(buffer->getBufferEnd());
  writeLocation_ = manager_->makeFileLocation(id, 0);
}

SourceLocation ScratchSpace::write(const char* text, std::uint32_t length, const char** copy,
                                   bool library) {
  // The extra byte is for the line feed. Before the first write both pointers are null, so the
  // room is 0 and a chunk is opened even for an empty text.
  if (static_cast<std::size_t>(endPointer_ - writePointer_) < std::size_t{length} + 1)
    newChunk(length, library);
  // An empty text may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(writePointer_, text, length);
  if (copy) *copy = writePointer_;
  writePointer_[length] = '\n';
  const SourceLocation result = writeLocation_;
  writePointer_ += length + 1;
  // Pointer and location must advance by the same amount, or later results would name the wrong
  // bytes. After writing "abc" at offset 0 the next text starts at 4.
  writeLocation_ =
      manager_->makeFileLocation(writeLocation_.fileId(), writeLocation_.fileOffset() + length + 1);
  return result;
}

}  // namespace vorna
