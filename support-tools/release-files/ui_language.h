// The language of the texts a person reads: Russian on a Russian system, English elsewhere.
// A Russian system is one whose user interface language is Russian or whose ANSI code page is
// 1251 (a clinic's Windows with an English interface but the Russian locale for non-Unicode
// programs reads Cyrillic all the same). Outside Windows the locale variables decide
// (LC_ALL, LC_MESSAGES, LANG: "ru..." is Russian).
//
// Decided once, at the first call. JSON keys and values and the logs never change with it.
#pragma once

#include <string>

namespace selvat::tools {

bool russian();

// The text for the reader: en as it is, or ru (a Windows-1251 literal of this build) as UTF-8.
std::string say(const char* en, const char* ru);

}  // namespace selvat::tools
