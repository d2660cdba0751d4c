// The thread's message language.
#include "support/MessageLanguage.h"

#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace vorna {

// Keeps the language in a thread slot where 0 means none: the constructor raises a fatal error if
// the slot is already set, then stores English, and the destructor clears it so a later scope can
// start.
MessageLanguageScope::MessageLanguageScope() : language_(MESSAGE_LANGUAGE_ENGLISH) {
  if (getThreadSlot(&messageLanguageKey) != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  setThreadSlot(&messageLanguageKey, MESSAGE_LANGUAGE_ENGLISH);
}

MessageLanguageScope::~MessageLanguageScope() { setThreadSlot(&messageLanguageKey, 0); }

void setMessageLanguage(MessageLanguageScope*, std::uint32_t language) {
  setThreadSlot(&messageLanguageKey, language);
}

std::uint32_t getMessageLanguage() {
  return static_cast<std::uint32_t>(getThreadSlot(&messageLanguageKey));
}

}  // namespace vorna
