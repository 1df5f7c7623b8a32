#pragma once
// The platform's base failure type: one message text. Every failure the program
// reports (Exp, the readers' exception classes) derives from it, so a handler that
// catches Exception catches them all and lets anything else pass.
#include <stdexcept>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string m) { message_ = std::move(m); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// "Some operation could not be performed because the system is out of resources."
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// Assigning a picture to a class that cannot take it.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Reading past the end of a stream, or a write that could not complete.
class EReadError : public Exception {
public:
    using Exception::Exception;
};
class EWriteError : public Exception {
public:
    using Exception::Exception;
};
