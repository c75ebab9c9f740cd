#pragma once
// The exception classes the screens raise and catch. Every failure is an
// exception carrying a text for the user (Brazilian Portuguese).
#include "platform/codec/WireCodes.h"
#include "platform/core/Variant.h"
#include <exception>
#include <string>

// Writes the original text of a failure (a driver's or a library's, often in
// English) to the program's log, after what was being done. The user is shown
// a Portuguese sentence instead, never this text.
void LogDetail(const String& context, const String& detail);

class Exception : public std::exception {
public:
    explicit Exception(const String& message) : FMessage(message), FUtf8(message.toStdString()) {}
    const String& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    String FMessage;
    std::string FUtf8;
};

// Ends an operation silently: the guard shows nothing for it.
class EAbort : public Exception {
public:
    explicit EAbort(const String& message = String()) : Exception(message) {}
};

// A text that cannot be converted (a time that is not four digits, ...).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A data edit's text that does not fit its edit mask.
class EDBEditError : public Exception {
public:
    using Exception::Exception;
};

// A dataset or field used against its rules (write outside edit, value too long, bad packet).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A failed call to the application server: transport failure or an error the server
// reported. Code says what the server said it is (platform/codec/WireCodes.h): a
// caller decides on it, never on the message, which is the user's. None for a
// transport failure and for a server that sends no code.
class ESocketConnectionError : public Exception {
public:
    explicit ESocketConnectionError(const String& message, TWireCode code = TWireCode::None)
        : Exception(message), FCode(code)
    {
    }
    TWireCode Code() const noexcept { return FCode; }

private:
    TWireCode FCode;
};

// A call whose outcome nobody can tell: the request went out whole and no answer
// came back (the read time-out, the connection cut while waiting), or the server
// itself could not tell whether its commit was kept. A save may have been kept
// or not; the caller must look rather than take it as refused.
class EOutcomeUnknown : public ESocketConnectionError {
public:
    explicit EOutcomeUnknown(const String& message) : ESocketConnectionError(message, TWireCode::Unknown) {}
};
