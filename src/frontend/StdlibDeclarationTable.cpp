// Scanning the standard library's prototypes once per module.
#include "frontend/StdlibDeclarationTable.h"

#include <cstring>

#include "support/FatalError.h"

namespace vorna {

namespace {

// Reads prototype text into a table in one left-to-right pass over a shared cursor, then checks
// and marks the finished entries. Words are interned to small numbers first, so names and types
// are later compared as integers. Text that breaks the expected form or exceeds a table limit
// fails an internal check. The shared table is built on the first request, and later requests must
// pass the same text.
bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }

class Scanner {
public:
  Scanner(const char* text, std::uint32_t length, StdlibDeclarationTable& table)
      : text_(text), length_(length), table_(table) {
    // Zero is a valid word number, so empty slots need their own marker.
    for (std::uint16_t& slot : wordSlots_) slot = EMPTY_SLOT;
  }

  void run() {
    table_.text = text_;
    table_.length = length_;
    table_.wordCount = 0;
    table_.functionCount = 0;
    table_.parameterCount = 0;
    // With the length below 0xFFFF, every offset fits 16 bits and none can equal NO_OFFSET.
    checkInternal(length_ < StdlibDeclarationTable::NO_OFFSET);
    // Space is skipped before each bounds test, so trailing blanks or comments do not start
    // another prototype.
    for (skipSpace(); cursor_ < length_; skipSpace()) scanPrototype();
    checkDistinctOverloads();
    markFirstAndLastOfNames();
  }

private:
  void skipSpace() {
    while (cursor_ < length_) {
      const char c = text_[cursor_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++cursor_;
      } else if (c == '/' && cursor_ + 1 < length_ && text_[cursor_ + 1] == '/') {
        while (cursor_ < length_ && text_[cursor_] != '\n') ++cursor_;
      } else {
        break;
      }
    }
  }

  void expect(char c) {
    skipSpace();
    checkInternal(cursor_ < length_ && text_[cursor_] == c);
    ++cursor_;
  }

  // Only peeks: it moves past space but leaves the character itself for the caller to consume.
  bool at(char c) {
    skipSpace();
    return cursor_ < length_ && text_[cursor_] == c;
  }

  // The next word's number and offset.
  std::uint16_t scanWord(std::uint16_t* offset) {
    skipSpace();
    checkInternal(cursor_ < length_ && isWordStart(text_[cursor_]));
    const std::uint32_t start = cursor_;
    while (cursor_ < length_ && isWordChar(text_[cursor_])) ++cursor_;
    *offset = static_cast<std::uint16_t>(start);
    return internWord(start, cursor_ - start);
  }

  // Words are found through a hash of their text: open addressing over twice the most
  // words there may be.
  std::uint16_t internWord(std::uint32_t start, std::uint32_t length) {
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i)
      hash = (hash ^ static_cast<unsigned char>(text_[start + i])) * 16777619u;
    // The hash only picks the starting slot. Probing ends because at most 256 words occupy 513
    // slots, so an empty one always remains.
    for (std::uint32_t slot = hash % WORD_SLOTS;; slot = (slot + 1) % WORD_SLOTS) {
      const std::uint16_t index = wordSlots_[slot];
      if (index == EMPTY_SLOT) {
        // Only a new word counts against the limit; a repeated one returns its existing number,
        // and the entry keeps the offset of its first appearance.
        checkInternal(table_.wordCount < StdlibDeclarationTable::MAX_WORDS);
        table_.words[table_.wordCount] = {static_cast<std::uint16_t>(start),
                                          static_cast<std::uint16_t>(length)};
        wordSlots_[slot] = static_cast<std::uint16_t>(table_.wordCount);
        return static_cast<std::uint16_t>(table_.wordCount++);
      }
      const StdlibWord& word = table_.words[index];
      if (word.length == length && std::memcmp(text_ + word.offset, text_ + start, length) == 0)
        return index;
    }
  }

  bool wordIs(std::uint16_t word, const char* text) const {
    const StdlibWord& entry = table_.words[word];
    return entry.length == std::strlen(text) &&
           std::memcmp(text_ + entry.offset, text, entry.length) == 0;
  }

  void scanPrototype() {
    checkInternal(table_.functionCount < StdlibDeclarationTable::MAX_FUNCTIONS);
    // The entry is filled in place and counted only after the closing semicolon has been read.
    StdlibFunctionEntry& function = table_.functions[table_.functionCount];
    function.resultWord = scanWord(&function.resultOffset);
    function.nameWord = scanWord(&function.nameOffset);
    expect('(');
    function.openOffset = static_cast<std::uint16_t>(cursor_ - 1);
    function.firstParameter = static_cast<std::uint16_t>(table_.parameterCount);
    function.parameterCount = 0;
    // Every prototype of the library has parameters.
    for (;;) {
      checkInternal(table_.parameterCount < StdlibDeclarationTable::MAX_PARAMETERS);
      StdlibParameterEntry& parameter = table_.parameters[table_.parameterCount];
      parameter.outOffset = StdlibDeclarationTable::NO_OFFSET;
      std::uint16_t offset = 0;
      std::uint16_t word = scanWord(&offset);
      // "out" is interned like other words and takes a number too. In "void f(float a, out float
      // b);" the second parameter gets outOffset 16, typeOffset 20 and nameOffset 26.
      if (wordIs(word, "out")) {
        parameter.outOffset = offset;
        word = scanWord(&offset);
      }
      parameter.typeWord = word;
      parameter.typeOffset = offset;
      // A parameter may go without a name.
      parameter.nameWord = StdlibDeclarationTable::NO_WORD;
      parameter.nameOffset = StdlibDeclarationTable::NO_OFFSET;
      if (!at(',') && !at(')')) {
        parameter.nameWord = scanWord(&parameter.nameOffset);
        // The count does not yet include this parameter, so it is compared with earlier ones only.
        // Unnamed ones hold NO_WORD, which no real word number reaches.
        for (std::uint32_t i = 0; i < function.parameterCount; ++i)
          checkInternal(table_.parameters[function.firstParameter + i].nameWord !=
                        parameter.nameWord);
      }
      ++table_.parameterCount;
      ++function.parameterCount;
      if (!at(',')) break;
      // Consumes the comma that at() left in place; another parameter must follow, so a trailing
      // comma fails in scanWord.
      ++cursor_;
    }
    expect(')');
    function.closeOffset = static_cast<std::uint16_t>(cursor_ - 1);
    expect(';');
    ++table_.functionCount;
  }

  // Result type, parameter names and "out" are not compared, so prototypes differing only in those
  // count as repeats.
  bool sameParameterTypes(const StdlibFunctionEntry& a, const StdlibFunctionEntry& b) const {
    if (a.parameterCount != b.parameterCount) return false;
    for (std::uint32_t i = 0; i < a.parameterCount; ++i)
      if (table_.parameters[a.firstParameter + i].typeWord !=
          table_.parameters[b.firstParameter + i].typeWord)
        return false;
    return true;
  }

  // Each prototype must make a new overload of its name: a repeated one would be a
  // redeclaration, which the table does not describe. The prototypes are found through a
  // hash of the name and parameter types.
  void checkDistinctOverloads() {
    // The constructor leaves this array unset, so it must be cleared before the first probe.
    for (std::uint16_t& slot : functionSlots_) slot = EMPTY_SLOT;
    for (std::uint32_t i = 0; i < table_.functionCount; ++i) {
      const StdlibFunctionEntry& function = table_.functions[i];
      // For name word 1 and parameter types 2, 2 the hash goes 1, 33, 1025, giving slot 1025 of
      // 2049.
      std::uint32_t hash = function.nameWord;
      for (std::uint32_t p = 0; p < function.parameterCount; ++p)
        hash = hash * 31u + table_.parameters[function.firstParameter + p].typeWord;
      std::uint32_t slot = hash % FUNCTION_SLOTS;
      for (; functionSlots_[slot] != EMPTY_SLOT; slot = (slot + 1) % FUNCTION_SLOTS) {
        const StdlibFunctionEntry& other = table_.functions[functionSlots_[slot]];
        // Equal prototypes hash alike, so an earlier repeat must lie on this probe path before the
        // first empty slot.
        checkInternal(other.nameWord != function.nameWord || !sameParameterTypes(function, other));
      }
      functionSlots_[slot] = static_cast<std::uint16_t>(i);
    }
  }

  void markFirstAndLastOfNames() {
    bool seen[StdlibDeclarationTable::MAX_WORDS] = {};
    for (std::uint32_t i = 0; i < table_.functionCount; ++i) {
      StdlibFunctionEntry& function = table_.functions[i];
      function.firstOfName = !seen[function.nameWord];
      seen[function.nameWord] = true;
    }
    for (bool& flag : seen) flag = false;
    // Counts down to 1 and uses i - 1, so the unsigned index never wraps, even with no functions.
    // For names f, g, f the last flags become false, true, true.
    for (std::uint32_t i = table_.functionCount; i > 0; --i) {
      StdlibFunctionEntry& function = table_.functions[i - 1];
      function.lastOfName = !seen[function.nameWord];
      seen[function.nameWord] = true;
    }
  }

  static constexpr std::uint32_t WORD_SLOTS = 2 * StdlibDeclarationTable::MAX_WORDS + 1;
  // Above every word number (below 256) and function index (below 1024), so it cannot be mistaken
  // for either.
  static constexpr std::uint16_t EMPTY_SLOT = 0xFFFF;
  static constexpr std::uint32_t FUNCTION_SLOTS = 2 * StdlibDeclarationTable::MAX_FUNCTIONS + 1;

  // The table keeps this pointer rather than a copy, so the text must outlive the table.
  const char* text_;
  std::uint32_t length_;
  StdlibDeclarationTable& table_;
  std::uint32_t cursor_ = 0;
  std::uint16_t wordSlots_[WORD_SLOTS];
  std::uint16_t functionSlots_[FUNCTION_SLOTS];
};

// Static storage keeps the returned reference valid between calls. A repeated scan may reuse it
// because run() resets the counts first.
StdlibDeclarationTable builtTable;

}  // namespace

void scanStdlibDeclarations(const char* text, std::uint32_t length, StdlibDeclarationTable& table) {
  checkInternal(text != nullptr);
  Scanner(text, length, table).run();
}

const StdlibDeclarationTable& getStdlibDeclarationTable(const char* text, std::uint32_t length) {
  // The initialisation runs once, on one thread, while the others wait; a fatal error
  // leaves the pointer unset, and the next call scans the text again from the start.
  static const StdlibDeclarationTable* const table = [&] {
    scanStdlibDeclarations(text, length, builtTable);
    return &builtTable;
  }();
  // Compares the address, not the contents: an identical text stored elsewhere fails here.
  checkInternal(table->text == text && table->length == length);
  return *table;
}

}  // namespace vorna
