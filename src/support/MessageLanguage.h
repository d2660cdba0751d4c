// The message language of the calling thread (1 English, 2 Japanese, 0 none).
#pragma once

#include <cstdint>

namespace vorna {

enum MessageLanguage : std::uint32_t {
  MESSAGE_LANGUAGE_NONE = 0,
  MESSAGE_LANGUAGE_ENGLISH = 1,
  MESSAGE_LANGUAGE_JAPANESE = 2,
};

// Makes the thread's language English for its lifetime unless changed. Scopes do not
// nest: a second one on a thread that has one is an internal error.
class MessageLanguageScope {
public:
  MessageLanguageScope();
  ~MessageLanguageScope();
  MessageLanguageScope(const MessageLanguageScope&) = delete;
  MessageLanguageScope& operator=(const MessageLanguageScope&) = delete;

  std::uint32_t language() const { return language_; }

private:
  std::uint32_t language_;
};

void setMessageLanguage(MessageLanguageScope* scope, std::uint32_t language);
std::uint32_t getMessageLanguage();

}  // namespace vorna
