/*
 * Picks between an English and a Russian text by a system check whose answer is kept in a
 * function-local static.
 */
#include "ui_language.h"

#include "cp1251_text.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::tools {

namespace {
bool decide() {
#ifdef _WIN32
  // GetUserDefaultUILanguage is there from Windows 2000 on.
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN || GetACP() == 1251;
#else
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides alone: LC_ALL=C gives English even with
    // LANG=ru_RU.UTF-8.
    if (value && *value) return std::strncmp(value, "ru", 2) == 0;
  }
  return false;
#endif
}
}  // namespace

bool russian() {
  static const bool answer = decide();
  return answer;
}

std::string say(const char* en, const char* ru) { return russian() ? cp1251_to_utf8(ru) : en; }

}  // namespace selvat::tools
