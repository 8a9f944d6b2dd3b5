/*
 * Turns the bytes of a roster file into holders and a list of problems, without touching the
 * journal. The text is brought to UTF-8, split into records by a scan that knows quotes, and the
 * first record is matched to the four fields by the caller's mapping (built by ParseRosterMap) or
 * by usual names. A missing column in the header ends the parse with no lines, while a short
 * record costs only itself. Empty ids, repeated ids and unsuitable numbers pass through unchecked.
 */
#include "journal/RosterCsv.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "journal/JournalMessages.h"

namespace numora::journal {
namespace {

// Strict on purpose: a yes means the bytes are used unconverted, a no sends the whole file through
// the GB18030 conversion. Empty and plain ASCII input count as UTF-8.
bool isUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // n is the number of continuation bytes to follow. C0 and C1 are left out because they
        // could only start overlong forms.
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E5 B7 A5 goes 0x5, 0x177, 0x5DE5.
            cp = (cp << 6) | (t & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives
        // 0xD800) and values past the end of Unicode.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// GB18030 to UTF-8 with glibc's iconv; bytes that are no GB18030 become U+FFFD.
std::string fromGb18030(std::string_view bytes) {
    const iconv_t cd = ::iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::string buffer(4096, '\0');
    while (inLeft > 0) {
        char* o = buffer.data();
        std::size_t oLeft = buffer.size();
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer.data(), buffer.size() - oLeft);
        // E2BIG only means the buffer is full: iconv has already advanced `in` and `inLeft`, and
        // the next round goes on from there. For other errors one byte is skipped by hand, as
        // iconv stops in front of it and the loop would never end.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(cd);
    return out;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Folds ASCII letters only, which keeps the length, so sizes can be compared first. Chinese
// headers must match byte for byte.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

struct Record {
    std::int64_t line = 0;
    std::vector<std::string> fields;
};

std::vector<Record> recordsOf(std::string_view text) {
    std::vector<Record> records;
    Record current;
    std::string field;
    // `any` records that the current record had a comma or a quote, which tells an explicitly
    // empty field from a blank line.
    bool quoted = false, any = false;
    std::int64_t line = 1;
    current.line = 1;
    const auto endRecord = [&] {
        current.fields.push_back(std::move(field));
        field.clear();
        // A line of spaces is dropped, but a line holding just "" is kept as a record with one
        // empty field.
        const bool blank = current.fields.size() == 1 && trimmed(current.fields[0]).empty() && !any;
        if (!blank) records.push_back(std::move(current));
        current = Record{};
        any = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            current.fields.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        } else if (c == '\n') {
            endRecord();
            current.line = ++line;
        } else {
            field += c;
        }
    }
    // Emits a last record that has no line break after it; after a final line break nothing is
    // pending and no extra record appears.
    if (!field.empty() || !current.fields.empty() || any) endRecord();
    return records;
}

}  // namespace

// The order is a priority: an earlier name wins over a later one wherever the columns stand. The
// first name is also the one shown when an unmapped column is missing, so the four lists must not
// be empty.
const std::vector<std::string_view>& RosterColumnNames(std::string_view field) {
    static const std::vector<std::string_view> id = {"id", "holder id", "holder_id", "employee id", "工号", "人员编号", "编号", "学号"};
    static const std::vector<std::string_view> name = {"name", "姓名", "名字"};
    static const std::vector<std::string_view> department = {"department", "dept", "部门"};
    static const std::vector<std::string_view> number = {"number", "card number", "card_number", "卡号"};
    static const std::vector<std::string_view> none;
    if (field == "id") return id;
    if (field == "name") return name;
    if (field == "department") return department;
    if (field == "number") return number;
    return none;
}

// Reads pairs such as "id=Staff No,name=Full Name", where the left side is one of the four field
// names and the right side a header of the file. A later pair for the same field replaces the
// earlier one, and one trailing comma is accepted. A header that contains a comma cannot be
// mapped.
RosterColumns ParseRosterMap(std::string_view map) {
    RosterColumns columns;
    while (!map.empty()) {
        const auto comma = map.find(',');
        const std::string_view pair = map.substr(0, comma);
        map = comma == std::string_view::npos ? std::string_view{} : map.substr(comma + 1);
        const auto eq = pair.find('=');
        const std::string field = eq == std::string_view::npos ? std::string() : trimmed(pair.substr(0, eq));
        const std::string header = eq == std::string_view::npos ? std::string() : trimmed(pair.substr(eq + 1));
        std::string* target = field == "id" ? &columns.id
                              : field == "name" ? &columns.name
                              : field == "department" ? &columns.department
                              : field == "number" ? &columns.number
                                                    : nullptr;
        // A pair without '=' arrives here with an empty field name, so it is refused like an
        // unknown field; the exception carries the pair as written.
        if (target == nullptr || header.empty()) throw std::invalid_argument(std::string(pair));
        *target = header;
    }
    return columns;
}

RosterFile ParseRosterCsv(std::string_view bytes, const RosterColumns& columns) {
    std::string text;
    if (isUtf8(bytes)) {
        // Left in place, the byte order mark would become part of the first header cell, which
        // would then match no name.
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        text = std::string(bytes);
    } else {
        text = fromGb18030(bytes);
    }
    RosterFile file;
    const std::vector<Record> records = recordsOf(text);
    if (records.empty()) return file;
    const std::vector<std::string>& header = records.front().fields;
    // The column of a field: its mapped header, or the first of its usual names; -1: none.
    const auto columnOf = [&](std::string_view field, const std::string& mapped) -> int {
        for (std::size_t i = 0; i < header.size(); ++i) {
            const std::string h = trimmed(header[i]);
            if (!mapped.empty() ? sameName(h, mapped) : false) return static_cast<int>(i);
        }
        // A mapped header that is not found does not fall back to the usual names, so a mistyped
        // mapping is reported instead of another column being read.
        if (!mapped.empty()) return -1;
        for (const std::string_view usual : RosterColumnNames(field))
            for (std::size_t i = 0; i < header.size(); ++i)
                if (sameName(trimmed(header[i]), usual)) return static_cast<int>(i);
        return -1;
    };
    const int id = columnOf("id", columns.id), name = columnOf("name", columns.name);
    const int department = columnOf("department", columns.department), number = columnOf("number", columns.number);
    const auto missing = [&](std::int64_t line, std::string_view field, const std::string& mapped) {
        const std::string shown = !mapped.empty() ? mapped : std::string(RosterColumnNames(field).front());
        file.problems.push_back({line, RosterProblem::MissingColumn,
                                 base::Sentence(msg::RosterMissingColumn,
                                                {base::Verbatim(std::to_string(line)), base::Verbatim(shown)})});
    };
    // Id and name are required; department and number count as missing only when the caller mapped
    // them. All missing columns are reported before the return.
    if (id < 0 || name < 0 || (!columns.department.empty() && department < 0) || (!columns.number.empty() && number < 0)) {
        if (id < 0) missing(1, "id", columns.id);
        if (name < 0) missing(1, "name", columns.name);
        if (!columns.department.empty() && department < 0) missing(1, "department", columns.department);
        if (!columns.number.empty() && number < 0) missing(1, "number", columns.number);
        return file;
    }
    const std::pair<int, std::string_view> fields[] = {{id, "id"}, {name, "name"}, {department, "department"}, {number, "number"}};
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& rec = records[r];
        bool complete = true;
        for (const auto& [column, field] : fields) {
            // The cast keeps the comparison signed: an absent optional column is -1 and passes,
            // where an unsigned comparison would report it on each record. With number in column
            // 3, a record of 2 fields fails here.
            if (column >= static_cast<int>(rec.fields.size())) {
                const std::string& mapped = field == "id" ? columns.id : field == "name" ? columns.name
                                            : field == "department" ? columns.department : columns.number;
                const std::string shown = !mapped.empty() ? mapped : trimmed(header[static_cast<std::size_t>(column)]);
                file.problems.push_back({rec.line, RosterProblem::MissingColumn,
                                         base::Sentence(msg::RosterMissingColumn, {base::Verbatim(std::to_string(rec.line)),
                                                                                   base::Verbatim(shown)})});
                complete = false;
                // One problem per record is enough; the order of `fields` decides which column it
                // names.
                break;
            }
        }
        if (!complete) continue;
        RosterLine line;
        line.line = rec.line;
        line.holder.id = trimmed(rec.fields[static_cast<std::size_t>(id)]);
        line.holder.name = trimmed(rec.fields[static_cast<std::size_t>(name)]);
        if (department >= 0) line.holder.department = trimmed(rec.fields[static_cast<std::size_t>(department)]);
        if (number >= 0) line.holder.number = trimmed(rec.fields[static_cast<std::size_t>(number)]);
        file.lines.push_back(std::move(line));
    }
    return file;
}

}  // namespace numora::journal
