#pragma once
// How log text reaches the file: UTF-8, or the user's locale's own character set when
// that set can hold the program's Japanese texts (Shift_JIS, EUC-JP). Separate from the
// log writer so that a character set the machine has no locale for can be tested.
#include <string>

// "" stands for UTF-8 (also for plain ASCII locales and sets that cannot hold the texts).
std::string LogCharsetFor(const std::string& localeCharset);
// Converts UTF-8 text to the character set; bytes that cannot be converted (a path that
// is already in the locale's own encoding, a character the set lacks) pass unchanged,
// so nothing of a line is lost; only those that are controls in the set (in an EUC set
// 0x80-0x9f but its two shifts, 0x85 ending a line there) become "\xNN".
std::string EncodeLogText(const std::string& utf8, const std::string& charset);
