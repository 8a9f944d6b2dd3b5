/*
 * Trims text and reads 32-bit integers digit by digit. ParseInteger answers bad text with an empty
 * optional, which StrToInt turns into an exception carrying the text.
 */
#include "base/TextForms.h"

#include "base/Hex.h"

namespace numora::base {

std::string TrimText(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix without digits, such as "-" or "0x", ends here instead of reading as 0.
    if (i == text.size()) return std::nullopt;

    std::uint64_t value = 0;
    // A negative decimal may go one further than a positive one, so "-2147483648" is accepted.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (; i < text.size(); ++i) {
        const int d = hex ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0) return std::nullopt;
        value = value * (hex ? 16u : 10u) + static_cast<unsigned>(d);
        // Checked after each digit, so value never exceeds 32 bits before the next multiplication
        // and a long text cannot wrap round in 64 bits.
        if (value > limit) return std::nullopt;
    }
    // Hexadecimal values use all 32 bits: $FFFFFFFF is -1.
    auto result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // Negated as unsigned: 0x80000000 gives itself, where negating the signed value would
    // overflow.
    if (negative) result = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(result));
    return result;
}

std::int32_t StrToInt(const std::string& text) {
    if (auto v = ParseInteger(text)) return *v;
    throw ConversionError(text);
}

}  // namespace numora::base
