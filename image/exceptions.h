// Error classes shared by the image model, the formats and the application.
// Every error carries a message only; the window shows it as it stands.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace sw {

// The general error: a message and nothing else.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }
    std::string Message() const { return message_; }
    // For whoever passes the error on with more to say (the file's name).
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

#define SW_DECLARE_EXCEPTION(Name, Base)                             \
    class Name : public Base {                                       \
    public:                                                          \
        explicit Name(const std::string& message) : Base(message) {} \
    }

// The image model's own errors.
SW_DECLARE_EXCEPTION(EOrmelinError, Exception);
// Integer conversion and other conversions ("'x' is not a valid integer value").
SW_DECLARE_EXCEPTION(EConvertError, Exception);
// Streams.
SW_DECLARE_EXCEPTION(EStreamError, Exception);
SW_DECLARE_EXCEPTION(EFOpenError, EStreamError);
SW_DECLARE_EXCEPTION(EFCreateError, EStreamError);
SW_DECLARE_EXCEPTION(EReadError, EStreamError);
SW_DECLARE_EXCEPTION(EWriteError, EStreamError);
// The picture loader's refusal of an unknown extension.
SW_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
SW_DECLARE_EXCEPTION(EOutOfResources, Exception);
// A floating-point division by zero that the class library would trap.
SW_DECLARE_EXCEPTION(EZeroDivide, Exception);

// Names the file an error concerns, so that a batch or a run from the file
// manager tells which picture failed: "FILE: message", unless the message
// names the file already.
void NameFileInError(Exception& e, const std::string& fileName);

// Runs a load or save of `fileName`, naming the file in any error it
// raises. Running out of memory becomes EOutOfResources with a plain
// message rather than a library's internal name.
template <typename F>
void WithFileNamedInErrors(const std::string& fileName, F&& action) {
    try {
        action();
    } catch (Exception& e) {
        NameFileInError(e, fileName);
        throw;
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(fileName + ": Not enough memory for this picture");
    }
}

// printf-style formatting for the messages of the error tables.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Decimal integer conversion with the class library's rules: optional blanks
// are not allowed, an optional sign, decimal digits or a leading '$'/0x for
// hexadecimal; anything else raises EConvertError.
int StrToInt(const std::string& text);
// Same rules, but gives `fallback` instead of raising.
int StrToIntDef(const std::string& text, int fallback);

}  // namespace sw
