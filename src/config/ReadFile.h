#pragma once
// Reading a whole file through its descriptor: what the settings and card-system files need,
// without the C++ streams (whose set-up at first use costs the window's start-up memory).

#include <unistd.h>

#include <cerrno>
#include <string>

namespace numora::config {

// Appends what is left of the open file `fd` to `out`; false on a read error.
inline bool ReadWholeFile(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace numora::config
