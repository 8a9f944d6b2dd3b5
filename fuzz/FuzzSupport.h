#pragma once
// Shared by the fuzz targets: a scratch folder on a memory file system, a check that stops the
// run with a message, and key B computed here independently of the issuing code, so that a
// wrong key B in the issuing code shows up as a mismatch.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/Hex.h"

namespace numora::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail, const char* file, int line) {
    std::fprintf(stderr, "\n*** INVARIANT BROKEN at %s:%d: %s\n    %s\n", file, line, what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, detail) \
    do { \
        if (!(cond)) ::numora::fuzz::Fail(#cond, (detail), __FILE__, __LINE__); \
    } while (0)

// A folder of this process for the settings files the targets write: on /dev/shm when there is
// one (the settings file flushes every write to disk), else under the temporary folder. Removed
// when the process ends normally.
inline std::filesystem::path& ScratchDirHolder() {
    static std::filesystem::path dir;
    return dir;
}

inline const std::filesystem::path& ScratchDir() {
    std::filesystem::path& dir = ScratchDirHolder();
    if (dir.empty()) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        dir = base / ("numora-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(ScratchDirHolder(), e);
        });
    }
    return dir;
}

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The secret the targets issue cards with. FUZZ VALUES ONLY.
inline constexpr std::array<std::uint8_t, 4> kMasks{0x12, 0x34, 0x56, 0x78};
inline constexpr std::array<std::array<int, 2>, 4> kPairing{{{1, 5}, {2, 6}, {3, 7}, {4, 8}}};

// Hexadecimal text through the project's one set of helpers (base/Hex.h).
inline int Nibble(char c) { return base::HexDigitValue(c); }
using base::IsHexText;

// Key B of a card with this serial (8 hexadecimal digits), upper-case.
inline std::string ExpectedKeyB(std::string_view serial) {
    auto at = [&](int x, int y) {
        return Nibble(serial[static_cast<std::size_t>(x - 1)]) * 16 + Nibble(serial[static_cast<std::size_t>(y - 1)]);
    };
    const int k[6] = {
        at(1, 2) ^ kMasks[0],
        at(3, 4) ^ kMasks[1],
        at(5, 6) ^ kMasks[2],
        at(7, 8) ^ kMasks[3],
        at(kPairing[0][0], kPairing[0][1]) ^ at(kPairing[1][0], kPairing[1][1]),
        at(kPairing[2][0], kPairing[2][1]) ^ at(kPairing[3][0], kPairing[3][1]),
    };
    std::string out;
    for (int b : k) base::AppendHexByte(out, static_cast<unsigned>(b));
    return out;
}

// Text shown in a failure message: printable characters as they are, others as \xNN.
inline std::string Show(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
inline bool Utf8Text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 9;
        if (n == 9) return false;
        unsigned char low = 0x80, high = 0xBF;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= text.size()) return false;
            const auto d = static_cast<unsigned char>(text[i + k]);
            if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace numora::fuzz
