#pragma once
// The settings file (sysset.ini): a profile file of sections and keys. The object holds only
// the path; every read opens the file and sees its current content, and a write is on disk
// before the call returns (see SettingsSync). A write replaces the file atomically (temporary
// file in the same folder, flushed, renamed over the old one), so a crash or power loss never
// leaves a half-written file. Section and key names are matched without regard to case; other
// sections, keys and comments survive a write.
//
// The file is UTF-8 (with or without a byte-order mark) when its bytes are valid UTF-8, and
// otherwise GB18030 (GBK's superset), as a file made on a Chinese Windows is. Values are read as
// UTF-8 whatever the file's encoding; bytes that are not text in it read as U+FFFD each (such a
// value is not one the program accepts anywhere). A write puts its value in the file's own
// encoding and changes only the bytes of that value (or adds its line): every other byte,
// comments and line ends included, stays as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace numora::config {

// One key of the file with the value it reads as where the file does not give one (see the
// reads below). The station's settings: config/StationFiles.h.
template <class Value>
struct Setting {
    std::string_view section;
    std::string_view key;
    Value fallback;
};

// How far a write is on disk when it returns.
enum class SettingsSync {
    Durable,      // the new content and the rename: a power cut afterwards keeps the new file
    ContentOnly,  // the new content, but not the rename: a power cut may bring back the old
                  // (whole) file. For a value that batch start brings up again from elsewhere.
    WriteBack,    // a value the file already means (the one read, or its default) written back:
                  // a file that holds these very bytes already is left alone, a new one is not
                  // flushed (lost or cut short by a power cut, it reads as the defaults again),
                  // otherwise as ContentOnly.
};

// What the file is, as a read finds it. Missing is a new station's usual state. An empty file, and
// one that is not a file or cannot be read, give every value its default; an undecodable file's
// values read as above.
enum class SettingsFileState {
    Fine,
    Missing,      // no such file (or no such folder)
    Empty,        // a file of 0 bytes
    Undecodable,  // bytes that are neither UTF-8 nor GB18030
    NotAFile,     // a folder or a device where the file should be
    Unreadable,   // a file the program may not read, or whose read failed
};

class SettingsFile {
public:
    explicit SettingsFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    SettingsFileState State() const;

    // Texts are read up to 2047 characters; a missing file, section or key gives the default.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // Integers: see base::ParseInteger (base/TextForms.h); anything invalid (empty included) gives
    // the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
    // Booleans are integers; any non-zero value is true.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    // A setting, its default where the file does not give it.
    std::string Read(const Setting<std::string_view>& s) const { return ReadString(s.section, s.key, s.fallback); }
    std::int32_t Read(const Setting<std::int32_t>& s) const { return ReadInteger(s.section, s.key, s.fallback); }
    bool Read(const Setting<bool>& s) const { return ReadBool(s.section, s.key, s.fallback); }

    // Throw SettingsWriteError ("Unable to write to <path>") when the write is refused; the
    // old file is then left as it was.
    void WriteString(std::string_view section, std::string_view key, std::string_view value,
                     SettingsSync sync = SettingsSync::Durable);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value,
                   SettingsSync sync = SettingsSync::Durable);

private:
    std::string path_;
};

}  // namespace numora::config
