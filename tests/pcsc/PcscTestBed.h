#pragma once
// The test bed of the PC/SC tests: a real pcscd with vsmartcard's virtual reader, and the
// virtual card program (numora-vcard) on the other side of it.
//
// pcscd: only one can run on a machine (its socket path is fixed). The bed takes a machine-wide
// lock for the whole test process, so PC/SC tests of different builds never share the daemon.
// When no pcscd runs, it starts one in the foreground with its own reader list (the virtual
// reader on vpcd's default port) and stops it at the end; should the test process die, the
// daemon gets SIGTERM through the parent-death signal. A pcscd that already runs is used as it
// is and left alone (it must list the virtual reader).

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace numora::pcsctest {

inline constexpr const char* kVirtualReader = "Virtual PCD 00 00";
inline constexpr int kVirtualReaderPort = 35963;

class PcscDaemon {
public:
    // Takes the lock and makes sure a pcscd with the virtual reader runs. Empty on success,
    // otherwise what went wrong.
    std::string acquire();
    // Stops the daemon if this object started it, then drops the lock.
    void release();

    bool owned() const { return pid_ > 0; }
    // Stop and start again the daemon this object owns (for "pcscd not running").
    void stop();
    std::string start();

private:
    std::string startOnce();

    int lockFd_ = -1;
    pid_t pid_ = -1;
    std::string configDir_;
};

// The one daemon of the test process (set up by the test environment).
PcscDaemon& Daemon();

// Waits until pcscd reports a card on (present) or no card on (absent) the reader.
bool WaitForReader(const std::string& reader, bool present,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The virtual card program, driven over its stdin/stdout.
class VirtualCardProcess {
public:
    explicit VirtualCardProcess(int port = kVirtualReaderPort);
    ~VirtualCardProcess();
    VirtualCardProcess(const VirtualCardProcess&) = delete;
    VirtualCardProcess& operator=(const VirtualCardProcess&) = delete;

    // Sends one command line and returns the answer line ("ok ..." / "error ...").
    std::string command(const std::string& line);

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    std::FILE* fromChild_ = nullptr;
};

}  // namespace numora::pcsctest
