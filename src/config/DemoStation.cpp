#include "config/DemoStation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/ConfigMessages.h"
#include "reader/ReaderSettings.h"

namespace numora::config {
namespace {

namespace fs = std::filesystem;

base::Sentence cannotWrite(const fs::path& path, int error) {
    return {msg::DemoSettingsNotWritten, {base::Verbatim(path.string()), base::Verbatim(std::strerror(error))}};
}

// Writes the text to a new file beside `path` and links it under that name: a reader sees the
// whole file or none, and a file that appeared meanwhile is left alone.
base::Sentence createWhole(const fs::path& path, std::string_view text) {
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return cannotWrite(path, errno);
    int error = 0;
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
    ::unlink(temporary.c_str());
    return error == 0 ? base::Sentence() : cannotWrite(path, error);
}

}  // namespace

FileLocations DemoStationLocations(const FileLocations& station) {
    FileLocations demo = station;
    if (!station.problem.empty()) return demo;
    const fs::path folder(station.demoFolder);
    demo.configFolder = folder.string();
    demo.dataFolder = folder.string();
    demo.settingsPath = (folder / kSettingsFileName).string();
    demo.readerSettingsPath = (folder / reader::kReaderSettingsFileName).string();
    demo.cardSystem = cards::CardSystemFile(station.demoCardSystemPath);
    return demo;
}

base::Sentence PrepareDemoStation(const std::string& folder) {
    if (folder.empty()) return msg::NoUserFolder;
    if (base::Sentence problem = CreatePrivateFolder(folder); !problem.empty()) return problem;
    const fs::path settings = fs::path(folder) / kSettingsFileName;
    std::error_code ec;
    // Kept settings are written again (a batch's start saves its parameters), through a new file
    // in the folder.
    if (fs::exists(settings, ec)) {
        if (::access(folder.c_str(), W_OK | X_OK) != 0 || ::access(settings.c_str(), W_OK) != 0)
            return cannotWrite(settings, errno);
        return {};
    }
    return createWhole(settings, kDemoSettings);
}

}  // namespace numora::config
