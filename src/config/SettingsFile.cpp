#include "config/SettingsFile.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/TextForms.h"
#include "config/Errors.h"
#include "config/ReadFile.h"

namespace numora::config {
namespace {

constexpr std::size_t kMaxTextLength = 2047;

// Section and key names are matched without regard to case; a key that occurs twice in a
// section is read from its first occurrence, as the profile functions do.
using Ini = CSimpleIniA;

bool isCommentOrBlank(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == ';' || line[first] == '#';
}

std::string_view trimmedRight(std::string_view text) {
    const auto last = text.find_last_not_of(" \t\r\n");
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// The parser keeps a comment only with the section or key that follows it, so comment lines
// after the last key would be lost on a write. Returns them, to be written back at the end.
// Line breaks are taken as the parser takes them (CR LF, LF or a lone CR) and given back as LF,
// the way the parser writes them, so that a tail already written back is found again.
std::string trailingComments(std::string_view raw) {
    std::string lines;
    lines.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') lines.push_back(raw[i]);
        else if (i + 1 >= raw.size() || raw[i + 1] != '\n') lines.push_back('\n');
    }
    const std::string_view data = lines;
    std::size_t start = data.size();
    std::size_t end = data.size();
    while (end > 0) {
        std::size_t lineStart = data.rfind('\n', end - 1);
        lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        if (!isCommentOrBlank(data.substr(lineStart, end - lineStart))) break;
        start = lineStart;
        end = lineStart == 0 ? 0 : lineStart - 1;
        if (lineStart == 0) break;
    }
    std::string_view tail = trimmedRight(data.substr(start));
    const auto first = tail.find_first_of(";#");
    return first == std::string_view::npos ? std::string() : std::string(tail.substr(first));
}

// A section line whose "]" is missing (a slip when the file is edited by hand) names the section
// up to the end of the line, as the profile functions read it; the parser would otherwise run
// on across the following lines to the next "]", hiding their keys.
std::string closeSectionLines(const std::string& data) {
    std::string out;
    out.reserve(data.size() + 8);
    std::size_t begin = 0;
    while (begin < data.size()) {
        std::size_t end = data.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = data.size();
        const std::string_view line(data.data() + begin, end - begin);
        out.append(line);
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '[' && line.find(']', first) == std::string_view::npos) {
            out.push_back(']');
        }
        const std::size_t next = std::min(data.size(), data.find_first_not_of("\r\n", end));
        out.append(data, end, next - end);
        begin = next;
    }
    return out;
}

enum class Encoding { Utf8, Gb18030 };

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        std::size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else return false;
        if (static_cast<std::size_t>(end - p) <= n) return n == 0;
        for (std::size_t i = 1; i <= n; ++i) {
            const unsigned char next = p[i];
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
        }
        p += n + 1;
    }
    return true;
}

// `text` from one encoding into the other with glibc's iconv. Without `lossy`, nothing when a
// byte sequence is not text in `from`; with it, each such byte becomes U+FFFD (to UTF-8 only).
std::optional<std::string> converted(std::string_view text, const char* to, const char* from, bool lossy) {
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 2);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    bool ok = true;
    char buffer[512];
    while (inLeft > 0 && ok) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (!lossy) ok = false;
        else {
            out.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// The file as a read finds it: its bytes, the text parsed and the encoding.
struct FileRead {
    SettingsFileState state = SettingsFileState::Missing;
    std::string bytes;  // as on disk
    std::string raw;    // as parsed
    Encoding encoding = Encoding::Utf8;
    bool loaded() const {
        return state == SettingsFileState::Fine || state == SettingsFileState::Empty ||
               state == SettingsFileState::Undecodable;
    }
};

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

FileRead loadIni(const std::string& path, Ini& ini) {
    FileRead read;
    // Not blocking on a pipe or a device standing where the file should be.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        read.state = (errno == ENOENT || errno == ENOTDIR) ? SettingsFileState::Missing : SettingsFileState::Unreadable;
        return read;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        read.state = SettingsFileState::NotAFile;
        return read;
    }
    const bool complete = ReadWholeFile(fd, read.bytes);
    ::close(fd);
    if (!complete) {
        read.state = SettingsFileState::Unreadable;
        read.bytes.clear();
        return read;
    }
    read.raw = closeSectionLines(read.bytes);
    if (ini.LoadData(read.raw.data(), read.raw.size()) < 0) {
        read.state = SettingsFileState::Unreadable;
        read.bytes.clear();
        read.raw.clear();
        return read;
    }
    if (read.bytes.empty()) read.state = SettingsFileState::Empty;
    else if (isUtf8(read.bytes)) read.state = SettingsFileState::Fine;
    else {
        read.encoding = Encoding::Gb18030;
        read.state = converted(read.bytes, "UTF-8", "GB18030", false) ? SettingsFileState::Fine
                                                                     : SettingsFileState::Undecodable;
    }
    return read;
}

// A value as the program takes it: UTF-8.
std::string decoded(std::string_view value, Encoding encoding) {
    if (encoding == Encoding::Utf8 || isAscii(value)) return std::string(value);
    // Bytes that are no text in the file's encoding reach the program as they are: written back,
    // they are the same bytes again.
    return converted(value, "UTF-8", "GB18030", false).value_or(std::string(value));
}

// ---- Writing one value into the file's own bytes ----

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// `bytes` with `section`'s first `key` set to `value`: only that value's bytes replaced, or a
// line added at the end of the section's first occurrence, or the section added at the end of
// the file, in the file's own line ends. The line rules are the parser's (a comment line starts
// with ";" or "#", a section line with "[", a key line holds "="); what it makes of the result
// is checked by the caller.
std::string splicedValue(const std::string& bytes, std::string_view section, std::string_view key,
                         std::string_view value) {
    struct Line {
        std::size_t begin, end, next;  // the text [begin, end), its line end [end, next)
    };
    std::vector<Line> lines;
    const std::size_t start = bytes.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0 ? kUtf8Mark.size() : 0;
    for (std::size_t at = start; at < bytes.size();) {
        std::size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        std::size_t next = end;
        if (next < bytes.size()) next += (bytes[next] == '\r' && next + 1 < bytes.size() && bytes[next + 1] == '\n') ? 2 : 1;
        lines.push_back({at, end, next});
        at = next;
    }
    std::string lineEnd = "\n";
    for (const Line& line : lines) {
        if (line.next > line.end) {
            lineEnd = bytes.substr(line.end, line.next - line.end);
            break;
        }
    }
    const std::string_view all(bytes);
    bool inSection = false, inFirstBlock = false;
    std::optional<std::size_t> insertAfter;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = all.substr(lines[i].begin, lines[i].end - lines[i].begin);
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos || text[first] == ';' || text[first] == '#') continue;
        if (text[first] == '[') {
            std::string_view name = text.substr(first + 1);
            name = trimmedBlanks(name.substr(0, name.find(']')));
            inSection = sameName(name, section);
            inFirstBlock = inSection && !insertAfter;
            if (inFirstBlock) insertAfter = i;
            continue;
        }
        const auto equals = text.find('=', first);
        if (equals == std::string_view::npos || !inSection) continue;
        if (inFirstBlock) insertAfter = i;
        if (!sameName(trimmedBlanks(text.substr(first, equals - first)), key)) continue;
        const std::string_view old = trimmedBlanks(text.substr(equals + 1));
        const std::size_t valueBegin =
            old.empty() ? lines[i].end : static_cast<std::size_t>(old.data() - all.data());
        const std::size_t valueEnd = old.empty() ? lines[i].end : valueBegin + old.size();
        return bytes.substr(0, valueBegin) + std::string(value) + bytes.substr(valueEnd);
    }
    const std::string added = std::string(key) + "=" + std::string(value) + lineEnd;
    if (insertAfter) {
        const Line& line = lines[*insertAfter];
        const std::string before = bytes.substr(0, line.next) + (line.next == line.end ? lineEnd : "");
        return before + added + bytes.substr(line.next);
    }
    std::string out = bytes;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += lineEnd;
    return out + "[" + std::string(section) + "]" + lineEnd + added;
}

// Whether two parsed files hold the same sections, keys and values (names without regard to
// case, values exactly, every occurrence of a key in its order).
bool sameContent(const Ini& a, const Ini& b) {
    auto within = [](const Ini& x, const Ini& y) {
        Ini::TNamesDepend sections;
        x.GetAllSections(sections);
        for (const auto& section : sections) {
            Ini::TNamesDepend keys;
            x.GetAllKeys(section.pItem, keys);
            if (y.GetSectionSize(section.pItem) < 0) return false;
            for (const auto& key : keys) {
                Ini::TNamesDepend xs, ys;
                x.GetAllValues(section.pItem, key.pItem, xs);
                y.GetAllValues(section.pItem, key.pItem, ys);
                xs.sort(Ini::Entry::LoadOrder());
                ys.sort(Ini::Entry::LoadOrder());
                if (!std::equal(xs.begin(), xs.end(), ys.begin(), ys.end(), [](const auto& l, const auto& r) {
                        return std::string_view(l.pItem) == std::string_view(r.pItem);
                    }))
                    return false;
            }
        }
        return true;
    };
    return within(a, b) && within(b, a);
}

void configure(Ini& ini) { ini.SetSpaces(false); }

// Every value of a file's bytes as a read takes it (the file's encoding told from its bytes, each
// value decoded), by section and key in lower case; a list per key, in the file's order. Empty
// when the bytes do not parse.
using ValuesRead = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;
std::optional<ValuesRead> valuesAsRead(const std::string& bytes) {
    Ini ini(/*isUtf8=*/false, /*multiKey=*/true, /*multiLine=*/false);
    configure(ini);
    const std::string raw = closeSectionLines(bytes);
    if (ini.LoadData(raw.data(), raw.size()) < 0) return std::nullopt;
    const Encoding encoding = bytes.empty() || isUtf8(bytes) ? Encoding::Utf8 : Encoding::Gb18030;
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    ValuesRead values;
    Ini::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        Ini::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            Ini::TNamesDepend all;
            ini.GetAllValues(section.pItem, key.pItem, all);
            all.sort(Ini::Entry::LoadOrder());
            auto& list = values[{lower(decoded(section.pItem, encoding)), lower(decoded(key.pItem, encoding))}];
            for (const auto& v : all) list.push_back(decoded(v.pItem, encoding));
        }
    }
    return values;
}

// `after` (the bytes about to be written over `before`) reads as `before` with `section`'s `key`
// set to `value`.
bool readsBackAsAsked(const std::string& before, const std::string& after, const std::string& section,
                      const std::string& key, std::string_view value) {
    std::optional<ValuesRead> was = valuesAsRead(before);
    const std::optional<ValuesRead> now = valuesAsRead(after);
    if (!now) return false;
    if (!was) was.emplace();
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    (*was)[{lower(section), lower(key)}] = {std::string(value)};
    return *was == *now;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

// A process that dies in the middle of a write leaves its temporary file behind; the next write
// that succeeds removes such files (".<name>.XXXXXX"), so crashes do not litter the folder.
void removeStaleTemporaries(const std::filesystem::path& dir, const std::string& name) {
    const std::string prefix = "." + name + ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() == prefix.size() + 6 && file.compare(0, prefix.size(), prefix) == 0) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Writes `data` to `path` so that the file is either the old one or the new one, whatever
// moment the process dies: a temporary file in the same folder, flushed to disk, renamed over
// the old one, and the folder flushed so the rename itself is durable; as far as `flush` asks.
struct Flush {
    bool content = true;
    bool folder = true;
};
bool replaceFileAtomically(const std::string& path, const std::string& data, Flush flush) {
    const std::filesystem::path target(path);
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;

    bool ok = true;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    std::size_t written = 0;
    while (ok && written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else written += static_cast<std::size_t>(n);
    }
    ok = ok && (!flush.content || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    const int dirFd = flush.folder ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    removeStaleTemporaries(dir, target.filename().string());
    return true;
}

}  // namespace

SettingsFileState SettingsFile::State() const {
    Ini ini(/*isUtf8=*/false, /*multiKey=*/true, /*multiLine=*/false);
    configure(ini);
    return loadIni(path_, ini).state;
}

std::string SettingsFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    Ini ini(/*isUtf8=*/false, /*multiKey=*/true, /*multiLine=*/false);
    configure(ini);
    const FileRead file = loadIni(path_, ini);
    if (!file.loaded()) return std::string(def);
    const char* value = ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
    if (value == nullptr) return std::string(def);
    std::string text = decoded(value, file.encoding);
    if (text.size() > kMaxTextLength) {
        // Cut at a character's first byte.
        std::size_t cut = kMaxTextLength;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

std::int32_t SettingsFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const {
    const std::string text = ReadString(section, key, "");
    return base::ParseInteger(text).value_or(def);
}

bool SettingsFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void SettingsFile::WriteString(std::string_view section, std::string_view key, std::string_view value,
                               SettingsSync sync) {
    // A line break would end the value early and put the rest on lines of their own (other keys,
    // even sections); a zero byte would cut it short. Such a value cannot be kept: refused.
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        throw SettingsWriteError(absolutePath(path_));
    }
    // The window's thread (the skip-4 box) and the issuing thread (the next number) both write
    // the file: one read-modify-replace at a time, so that neither undoes the other's key.
    static std::mutex writing;
    const std::lock_guard lock(writing);
    Ini ini(/*isUtf8=*/false, /*multiKey=*/true, /*multiLine=*/false);
    configure(ini);
    // A file that exists but cannot be read is not replaced: its other keys would be lost.
    const FileRead file = loadIni(path_, ini);
    if (!file.loaded() && file.state != SettingsFileState::Missing) throw SettingsWriteError(absolutePath(path_));
    // The value in the file's own encoding (a GB18030 file stays one).
    std::string v(value);
    // Bytes that are no UTF-8 text are kept as they are, as the file keeps such bytes.
    if (file.encoding == Encoding::Gb18030 && !isAscii(v) && isUtf8(v)) {
        std::optional<std::string> encoded = converted(v, "GB18030", "UTF-8", false);
        if (!encoded) throw SettingsWriteError(absolutePath(path_));
        v = std::move(*encoded);
    }
    const std::string s(section), k(key);
    if (ini.SetValue(s.c_str(), k.c_str(), v.c_str(), nullptr, /*forceReplace=*/true) < 0) {
        throw SettingsWriteError(absolutePath(path_));
    }
    // Only the value's bytes change, as long as the file then reads as the parser's own
    // rewriting would; otherwise (files the line rules read otherwise) the parser writes it.
    std::string data = splicedValue(file.bytes, s, k, v);
    Ini spliced(/*isUtf8=*/false, /*multiKey=*/true, /*multiLine=*/false);
    configure(spliced);
    const std::string splicedRaw = closeSectionLines(data);
    if (spliced.LoadData(splicedRaw.data(), splicedRaw.size()) < 0 || !sameContent(ini, spliced)) {
        data.clear();
        if (ini.Save(data) < 0) throw SettingsWriteError(absolutePath(path_));
        const std::string tail = trailingComments(file.raw);
        if (!tail.empty() && data.find(tail) == std::string::npos) {
            data = std::string(trimmedRight(data)) + "\n\n" + tail + "\n";
        }
    }
    // A GB18030 file whose only bytes that are no UTF-8 this write replaced would be read as
    // UTF-8 from now on, its other values then other characters: it is written whole in UTF-8.
    if (file.encoding == Encoding::Gb18030 && !isAscii(data) && isUtf8(data)) {
        if (std::optional<std::string> asUtf8 = converted(data, "UTF-8", "GB18030", false)) data = std::move(*asUtf8);
    }
    // What the next read finds must be what was asked: the value as written and every other value
    // as it was. Bytes that a file's encoding cannot give back (a value of bytes that are text in
    // GB18030 but no UTF-8, or that would make a UTF-8 file read as GB18030) are not written.
    if (!readsBackAsAsked(file.bytes, data, s, k, value)) throw SettingsWriteError(absolutePath(path_));
    const bool loaded = file.state != SettingsFileState::Missing;
    if (sync == SettingsSync::WriteBack && loaded && data == file.bytes) return;
    const Flush flush{.content = !(sync == SettingsSync::WriteBack && !loaded),
                      .folder = sync == SettingsSync::Durable};
    if (!replaceFileAtomically(path_, data, flush)) {
        throw SettingsWriteError(absolutePath(path_));
    }
}

void SettingsFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void SettingsFile::WriteBool(std::string_view section, std::string_view key, bool value, SettingsSync sync) {
    WriteString(section, key, value ? "1" : "0", sync);
}

}  // namespace numora::config
