#pragma once
// Reading numbers back from text the program stored itself (database, settings).
#include <string>

// A whole decimal number with an optional sign; anything else (blanks, a fraction, text
// around it, a value beyond int) raises EConvertError naming the text.
int StrToInt(const std::string& text);
