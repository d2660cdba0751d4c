// Scanning the standard library's prototypes once per module.
#include "frontend/StdlibDeclarationTable.h"

#include <cstring>

#include "support/FatalError.h"

namespace vorna {

namespace {

bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }

class Scanner {
public:
  Scanner(const char* text, std::uint32_t length, StdlibDeclarationTable& table)
      : text_(text), length_(length), table_(table) {}

  void run() {
    table_.text = text_;
    table_.length = length_;
    table_.wordCount = 0;
    table_.functionCount = 0;
    table_.parameterCount = 0;
    checkInternal(length_ < StdlibDeclarationTable::NO_OFFSET);
    for (skipSpace(); cursor_ < length_; skipSpace()) scanPrototype();
    checkDistinctOverloads();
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

  std::uint16_t internWord(std::uint32_t start, std::uint32_t length) {
    for (std::uint32_t i = 0; i < table_.wordCount; ++i) {
      const StdlibWord& word = table_.words[i];
      if (word.length == length && std::memcmp(text_ + word.offset, text_ + start, length) == 0)
        return static_cast<std::uint16_t>(i);
    }
    checkInternal(table_.wordCount < StdlibDeclarationTable::MAX_WORDS);
    table_.words[table_.wordCount] = {static_cast<std::uint16_t>(start),
                                      static_cast<std::uint16_t>(length)};
    return static_cast<std::uint16_t>(table_.wordCount++);
  }

  bool wordIs(std::uint16_t word, const char* text) const {
    const StdlibWord& entry = table_.words[word];
    return entry.length == std::strlen(text) &&
           std::memcmp(text_ + entry.offset, text, entry.length) == 0;
  }

  void scanPrototype() {
    checkInternal(table_.functionCount < StdlibDeclarationTable::MAX_FUNCTIONS);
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
        for (std::uint32_t i = 0; i < function.parameterCount; ++i)
          checkInternal(table_.parameters[function.firstParameter + i].nameWord !=
                        parameter.nameWord);
      }
      ++table_.parameterCount;
      ++function.parameterCount;
      if (!at(',')) break;
      ++cursor_;
    }
    expect(')');
    function.closeOffset = static_cast<std::uint16_t>(cursor_ - 1);
    expect(';');
    ++table_.functionCount;
  }

  bool sameParameterTypes(const StdlibFunctionEntry& a, const StdlibFunctionEntry& b) const {
    if (a.parameterCount != b.parameterCount) return false;
    for (std::uint32_t i = 0; i < a.parameterCount; ++i)
      if (table_.parameters[a.firstParameter + i].typeWord !=
          table_.parameters[b.firstParameter + i].typeWord)
        return false;
    return true;
  }

  // Each prototype must make a new overload of its name: a repeated one would be a
  // redeclaration, which the table does not describe.
  void checkDistinctOverloads() const {
    for (std::uint32_t i = 0; i < table_.functionCount; ++i)
      for (std::uint32_t j = 0; j < i; ++j)
        checkInternal(table_.functions[i].nameWord != table_.functions[j].nameWord ||
                      !sameParameterTypes(table_.functions[i], table_.functions[j]));
  }

  const char* text_;
  std::uint32_t length_;
  StdlibDeclarationTable& table_;
  std::uint32_t cursor_ = 0;
};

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
  checkInternal(table->text == text && table->length == length);
  return *table;
}

}  // namespace vorna
