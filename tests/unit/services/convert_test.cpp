// Reading back whole numbers the program stored.
#include <gtest/gtest.h>

#include "app/unConvert.h"
#include "platform/core/Exception.h"

// Leading zeros do not switch to octal, and the largest 32-bit int still reads.
TEST(StrToInt, ReadsWholeDecimalNumbers) {
    const std::pair<std::string, int> cases[] = {
        {"0", 0}, {"97", 97}, {"+120", 120}, {"-40", -40}, {"007", 7}, {"2147483647", 2147483647},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << text;
}

TEST(StrToInt, RefusesAnythingElseNamingTheText) {
    // 2147483648 is one above the largest int, so overflow is refused like malformed text. Spaces
    // around the number and a second sign are refused too.
    for (const std::string text : {"", "+", "abc", "12a", " 12", "12 ", "1.5", "0x10", "2147483648", "+-5", "+-0", "-+5"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "'" << text << "' was read";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
        }
    }
}
