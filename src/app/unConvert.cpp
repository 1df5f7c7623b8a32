/*
 * Parses a whole string as a decimal int, independent of the locale, and reports every rejection
 * as EConvertError.
 */
#include "app/unConvert.h"

#include <charconv>

#include "platform/core/Exception.h"

int StrToInt(const std::string& text) {
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts a minus but no plus.
    if (begin != end && *begin == '+') ++begin;
    const auto [last, error] = std::from_chars(begin, end, value);
    // One sign at most: "+-5" is no number.
    const bool twoSigns = begin != text.data() && begin != end && *begin == '-';
    // For "12a" from_chars succeeds but stops at 'a', so last != end rejects it.
    if (text.empty() || error != std::errc() || last != end || twoSigns) {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return value;
}
