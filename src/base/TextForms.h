#pragma once
// Small forms of text every layer reads: a text without its surrounding blanks, and integers as
// the settings file and the window's fields give them.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace numora::base {

// Removes leading and trailing blanks and control characters (every character <= ' ').
std::string TrimText(std::string_view text);

// Integer text as the profile and the window read it: leading blanks, an optional sign, then
// decimal digits or, after "$", "x", "X", "0x" or "0X", hexadecimal digits (either case).
// Decimal values must fit a signed 32-bit integer; hexadecimal values may use all 32 bits
// ("$FFFFFFFF" is -1). Anything else, the empty text included, gives nothing.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// A text that does not convert to an integer: "'%s' is not a valid integer value". Handlers do
// not handle it themselves: the window shows it in the application's default error box (its
// text with a full stop appended).
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const std::string& text)
        : std::runtime_error("'" + text + "' is not a valid integer value") {}
};

// Integer text of the window (Edit2): ParseInteger, or ConversionError with the text.
std::int32_t StrToInt(const std::string& text);

}  // namespace numora::base
