#include "app/TextTable.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>

namespace numora::app {
namespace {

// One UTF-8 sequence at the start of `s`: its code point and length, or -1 and length 1 for a
// byte that does not start a well-formed sequence.
std::pair<long, std::size_t> decode(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    long cp = 0, min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2, cp = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, cp = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, cp = b0 & 0x07, min = 0x10000;
    else return {-1, 1};
    if (s.size() < length) return {-1, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {-1, 1};
        cp = cp << 6 | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
    return {cp, length};
}

bool isControl(long cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

// Terminal columns of one printable code point, as the C library's UTF-8 locale knows them.
int columnsOf(long cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return 1;
    const locale_t previous = uselocale(utf8);
    const int columns = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return columns < 0 ? 1 : columns;
}

}  // namespace

std::string Printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const auto [cp, length] = decode(utf8);
        char escape[16] = {};
        if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp < 0) std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(utf8[0]));
        else if (isControl(cp)) std::snprintf(escape, sizeof escape, cp < 0x80 ? "\\x%02lx" : "\\u%04lx", cp);
        else out.append(utf8.substr(0, length));
        out += escape;
        utf8.remove_prefix(length);
    }
    return out;
}

std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    while (!utf8.empty()) {
        const auto [cp, length] = decode(utf8);
        width += cp < 0 ? 1 : static_cast<std::size_t>(columnsOf(cp));
        utf8.remove_prefix(length);
    }
    return width;
}

TextTable::TextTable(std::vector<std::string> headers) { rows_.push_back(std::move(headers)); }

void TextTable::AddRow(const std::vector<std::string>& cells) {
    std::vector<std::string> row;
    row.reserve(cells.size());
    for (const auto& c : cells) row.push_back(Printable(c));
    rows_.push_back(std::move(row));
}

void TextTable::Print(std::ostream& out, std::string_view indent) const {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
    for (const auto& row : rows_) {
        std::string line(indent);
        std::size_t pending = 0;  // blanks owed before the next non-empty cell
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (!row[i].empty()) {
                line.append(pending, ' ');
                line += row[i];
                pending = 0;
            }
            pending += widths[i] - DisplayWidth(row[i]) + 2;
        }
        out << line << '\n';
    }
}

}  // namespace numora::app
