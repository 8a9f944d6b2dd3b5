#include "config/FileLocations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config/ConfigMessages.h"
#include "reader/ReaderSettings.h"

namespace numora::config {

using cards::CardSystemFile;
using cards::kCardSystemFileName;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "numora";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The XDG rule: a variable holding a relative path is ignored.
bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string folderOf(const std::string& xdgValue, const std::string& home, const char* homeRelative) {
    if (absolute(xdgValue)) return (fs::path(xdgValue) / kFolderName).lexically_normal().string();
    if (absolute(home)) return (fs::path(home) / homeRelative / kFolderName).lexically_normal().string();
    return {};
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// …/usr/bin or …/usr/local/bin, also below another root (an unpacked package, a chroot).
bool systemProgramFolder(const fs::path& folder) {
    std::vector<std::string> parts;
    for (const auto& part : folder.lexically_normal()) {
        if (!part.empty() && part != "/") parts.push_back(part.string());
    }
    const auto endsWith = [&](std::initializer_list<const char*> tail) {
        if (parts.size() < tail.size()) return false;
        auto it = parts.end() - static_cast<std::ptrdiff_t>(tail.size());
        for (const char* name : tail) {
            if (*it++ != name) return false;
        }
        return true;
    };
    return endsWith({"usr", "bin"}) || endsWith({"usr", "local", "bin"});
}

bool writable(const fs::path& folder) { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0; }

FileLocations portable(const fs::path& folder) {
    FileLocations l;
    l.mode = FileLocations::Mode::Portable;
    l.configFolder = folder.string();
    l.dataFolder = folder.string();
    l.settingsPath = (folder / kSettingsFileName).string();
    l.readerSettingsPath = (folder / reader::kReaderSettingsFileName).string();
    l.cardSystem = CardSystemFile((folder / kCardSystemFileName).string());
    l.demoCardSystemPath = (folder / kDemoCardSystemFileName).string();
    l.demoFolder = (folder / kDemoFolderName).string();
    return l;
}

}  // namespace

XdgEnvironment ProcessEnvironment() {
    XdgEnvironment env{variable("HOME"), variable("XDG_CONFIG_HOME"), variable("XDG_DATA_HOME")};
    if (env.home.empty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            env.home = found->pw_dir;
        }
    }
    return env;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec).string() : exe.parent_path().string();
}

FileLocations ResolveFileLocations(const std::string& executableFolder, const XdgEnvironment& environment,
                                   const std::string& systemConfigFolder) {
    fs::path folder = fs::path(executableFolder).lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    if (present(folder / kSettingsFileName)) return portable(folder);
    if (!systemProgramFolder(folder) && writable(folder)) return portable(folder);

    FileLocations l;
    l.mode = FileLocations::Mode::Installed;
    l.demoCardSystemPath =
        (folder.parent_path() / "share" / kFolderName / kDemoCardSystemFileName).lexically_normal().string();
    l.configFolder = folderOf(environment.configHome, environment.home, ".config");
    l.dataFolder = folderOf(environment.dataHome, environment.home, ".local/share");
    if (l.configFolder.empty() || l.dataFolder.empty()) {
        l.configFolder.clear();
        l.dataFolder.clear();
        l.problem = msg::NoUserFolder;
        return l;
    }
    l.demoFolder = (fs::path(l.dataFolder) / kDemoFolderName).string();
    const fs::path config(l.configFolder);
    l.settingsPath = (config / kSettingsFileName).string();
    l.readerSettingsPath = (config / reader::kReaderSettingsFileName).string();
    const fs::path own = config / kCardSystemFileName;
    l.cardSystem = present(own) ? CardSystemFile(own.string(), /*ownerOnly=*/true)
                               : CardSystemFile((fs::path(systemConfigFolder) / kCardSystemFileName).string());
    return l;
}

base::Sentence CreateUserFolders(const FileLocations& locations) {
    if (locations.mode != FileLocations::Mode::Installed) return {};
    for (const std::string& target : {locations.configFolder, locations.dataFolder}) {
        if (base::Sentence problem = CreatePrivateFolder(target); !problem.empty()) return problem;
    }
    return {};
}

base::Sentence CreatePrivateFolder(const std::string& folder) {
    fs::path made;
    for (const auto& part : fs::path(folder)) {
        made /= part;
        if (isFolder(made)) continue;
        if (::mkdir(made.c_str(), 0700) != 0) {
            return {msg::FolderNotCreated, {base::Verbatim(made.string()), base::Verbatim(std::strerror(errno))}};
        }
    }
    return {};
}

}  // namespace numora::config
