#pragma once
// The program's own failure type. The message number lives only inside the text:
// "||　" + number + CR LF + " *** 「" + text + "」" + CR LF.
#include <string>

#include "platform/core/Exception.h"

class Exp : public Exception {
public:
    Exp(int messageId, const std::string& text);
    static std::string Format(int messageId, const std::string& text);
};
