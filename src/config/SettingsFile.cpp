#include "config/SettingsFile.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <mutex>

#include "base/TextForms.h"
#include "config/Errors.h"
#include "config/ReadFile.h"

namespace numora::config {
namespace {

constexpr std::size_t kMaxTextLength = 2047;

// Section and key names are matched without regard to case; a key that occurs twice in a
// section is read from its first occurrence, as the profile functions do.
using Ini = CSimpleIniA;

enum class LoadResult { Loaded, Missing, Unreadable };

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

// `raw`: the text as parsed; `bytes`: the file as it is on disk.
LoadResult loadIni(const std::string& path, Ini& ini, std::string* raw = nullptr, std::string* bytes = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? LoadResult::Missing : LoadResult::Unreadable;
    std::string file;
    const bool complete = ReadWholeFile(fd, file);
    ::close(fd);
    if (!complete) return LoadResult::Unreadable;
    const std::string data = closeSectionLines(file);
    if (ini.LoadData(data.data(), data.size()) < 0) return LoadResult::Unreadable;
    if (raw != nullptr) *raw = data;
    if (bytes != nullptr) *bytes = file;
    return LoadResult::Loaded;
}

void configure(Ini& ini) { ini.SetSpaces(false); }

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

std::string SettingsFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    Ini ini(/*isUtf8=*/false, /*multiKey=*/true, /*multiLine=*/false);
    configure(ini);
    if (loadIni(path_, ini) != LoadResult::Loaded) return std::string(def);
    const char* value = ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
    if (value == nullptr) return std::string(def);
    std::string text(value);
    if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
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
    std::string old, bytes;
    const LoadResult loaded = loadIni(path_, ini, &old, &bytes);
    if (loaded == LoadResult::Unreadable) throw SettingsWriteError(absolutePath(path_));
    const std::string s(section), k(key), v(value);
    if (ini.SetValue(s.c_str(), k.c_str(), v.c_str(), nullptr, /*forceReplace=*/true) < 0) {
        throw SettingsWriteError(absolutePath(path_));
    }
    std::string data;
    if (ini.Save(data) < 0) throw SettingsWriteError(absolutePath(path_));
    const std::string tail = trailingComments(old);
    if (!tail.empty() && data.find(tail) == std::string::npos) {
        data = std::string(trimmedRight(data)) + "\n\n" + tail + "\n";
    }
    if (sync == SettingsSync::WriteBack && loaded == LoadResult::Loaded && data == bytes) return;
    const Flush flush{.content = !(sync == SettingsSync::WriteBack && loaded == LoadResult::Missing),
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
