/*
 * Builds the complete framed text before the base class is constructed.
 */
#include "app/unException.h"

Exp::Exp(int messageId, const std::string& text) : Exception(Format(messageId, text)) {}

std::string Exp::Format(int messageId, const std::string& text) {
    // FrameHead in the log code matches this layout exactly, so change both together.
    return "||　" + std::to_string(messageId) + "\r\n *** 「" + text + "」\r\n";
}
