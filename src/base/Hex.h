#pragma once
// Hexadecimal text: two digits per byte, either case when read, upper case when written. The one
// set of hexadecimal helpers of the project (keys and serials in files and on screen, the journal's
// read-back notes, diagnostics).

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace numora::base {

// Value of one hexadecimal digit, -1 for any other character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True for exactly `digits` hexadecimal digits (either case).
inline bool IsHexText(std::string_view text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

// Exactly out.size() bytes given as 2 * out.size() hexadecimal digits, nothing before or after
// them. `out` is complete only when this returns true.
inline bool ParseHexBytes(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigitValue(text[2 * i]);
        const int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

inline void AppendHexByte(std::string& out, unsigned byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[(byte >> 4) & 0x0F]);
    out.push_back(kDigits[byte & 0x0F]);
}

// Bytes as upper-case text, two digits each.
inline std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) AppendHexByte(out, b);
    return out;
}

// Bytes as upper-case digits at compile time: the text form of a fixed key, made from its bytes.
template <std::size_t N>
constexpr std::array<char, 2 * N> HexDigits(const std::array<std::uint8_t, N>& bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<char, 2 * N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[2 * i] = kDigits[(bytes[i] >> 4) & 0x0F];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace numora::base
