/*
 * Builds printf-style message text, puts a file's name in front of an error, and turns text into
 * 32-bit integers. Both converters share one parser that returns an empty optional on failure. One
 * raises EConvertError for that, the other yields the caller's fallback.
 */
#include "image/exceptions.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace sw {

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Measuring consumes its argument list, so it runs on a copy and leaves args for the real
    // write. A negative result (formatting error) gives an empty string.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

void NameFileInError(Exception& e, const std::string& fileName) {
    if (fileName.empty() || e.Message().find(fileName) != std::string::npos) return;
    e.SetMessage(fileName + ": " + e.Message());
}

namespace {

std::optional<int> ParseInt(const std::string& s) {
    size_t i = 0;
    // Leading blanks are accepted, as the class library does.
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Rejects text with no digits, such as "", "-" or "$".
    if (i >= s.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > (int64_t{1} << 32)) return std::nullopt;
    }
    if (negative) value = -value;
    // The sign is already applied, so -2147483648 passes while 2147483648 fails.
    if (base == 10 && (value > INT32_MAX || value < INT32_MIN)) return std::nullopt;
    if (base == 16) {
        // Hexadecimal literals wrap into the 32-bit range like the original.
        if (value > UINT32_MAX || value < -static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
        // $FFFFFFFF becomes -1, and -$FFFFFFFF becomes 1.
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    return static_cast<int>(value);
}

}  // namespace

int StrToInt(const std::string& text) {
    if (auto v = ParseInt(text)) return *v;
    throw EConvertError("'" + text + "' is not a valid integer value");
}

int StrToIntDef(const std::string& text, int fallback) {
    auto v = ParseInt(text);
    return v ? *v : fallback;
}

}  // namespace sw
