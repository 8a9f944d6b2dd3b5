#include "window/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "window/WindowMessages.h"

namespace numora::window {
namespace {

namespace msg = window::msg;

// A folder owned by this user that neither group nor others can reach, and no symbolic link.
bool privateFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return privateFolder(path);
}

}  // namespace

std::string PrivateRuntimeFolder(std::string& why) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && privateFolder(runtime)) return runtime;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        why = msg::NoPrivateFolder;
        return {};
    }
    const std::string cache = std::string(home) + "/.cache";
    const std::string folder = cache + "/numora";
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        why = msg::Fill(msg::CannotCreate, {cache, std::strerror(errno)});
        return {};
    }
    if (!makePrivateFolder(folder)) {
        why = msg::Fill(msg::FolderNotPrivate, {folder});
        return {};
    }
    return folder;
}

InstanceGuard InstanceGuard::Acquire(const std::string& name) {
    InstanceGuard guard;
    const std::string folder = PrivateRuntimeFolder(guard.why_);
    if (folder.empty()) return guard;
    guard.path_ = folder + "/" + name + ".lock";
    // Kept open until the process ends; the lock goes with the descriptor.
    const int fd = ::open(guard.path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        guard.why_ = msg::Fill(msg::CannotOpen, {guard.path_, std::strerror(errno)});
        return guard;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        guard.state_ = State::Acquired;
        return guard;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        guard.state_ = State::HeldElsewhere;
    } else {
        guard.why_ = msg::Fill(msg::CannotLock, {guard.path_, std::strerror(error)});
    }
    return guard;
}

}  // namespace numora::window
