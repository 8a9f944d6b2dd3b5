#pragma once
// The test bed of the PC/SC tests: a real pcscd with vsmartcard's virtual reader, and the
// virtual card program (numora-vcard) on the other side of it.
//
// pcscd: only one can run on a machine (its socket path is fixed). The bed takes a machine-wide
// lock for the whole test process, so PC/SC tests of different builds never share the daemon.
// When no pcscd runs, it starts one in the foreground with its own reader list and stops it at
// the end; should the test process die, the daemon gets SIGTERM through the parent-death signal.
// A pcscd that already runs is used as it is and left alone (it must list the readers asked for).
//
// The reader list: "Virtual PCD" (the virtual card's generic reader) on vpcd's default port, and
// on request one virtual reader per emulated reader (vcard/EmulatedReaders.h) under that reader's
// real name, so that the program picks its profile by name. Each vpcd configuration gives two
// readers, "NAME 00 00" on its port and "NAME 00 01" on the next port: the configurations take
// every second port, and pcscd lists 16 readers at most (8 configurations).

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace numora::pcsctest {

inline constexpr const char* kVirtualReader = "Virtual PCD 00 00";
inline constexpr int kVirtualReaderPort = 35963;

// A virtual reader of the bed: the emulated reader the card program plays behind it, the name
// pcscd lists and the port the card program connects to.
struct BedReader {
    std::string emulated;
    std::string name;
    int port = 0;
};

// The first slot of every configuration: "Virtual PCD 00 00" (generic) first, then one reader
// per emulated reader on ports 35965, 35967, ...
const std::vector<BedReader>& BedReaders();
// The bed reader playing this emulated reader; throws for an unknown id.
const BedReader& BedReaderFor(std::string_view emulated);
// The configuration's second slot ("NAME 00 01", the next port), playing `emulated`.
BedReader SecondSlot(const BedReader& reader, std::string_view emulated);

enum class ReaderSet {
    VirtualPcd,           // "Virtual PCD" only
    EveryEmulatedReader,  // and one reader per emulated reader
};

class PcscDaemon {
public:
    // Takes the lock and makes sure a pcscd with these readers runs (one this object started
    // with fewer readers is restarted). Empty on success, otherwise what went wrong.
    std::string acquire(ReaderSet readers = ReaderSet::VirtualPcd);
    // Stops the daemon if this object started it, then drops the lock.
    void release();

    bool owned() const { return pid_ > 0; }
    // Stop and start again the daemon this object owns (for "pcscd not running").
    void stop();
    std::string start();

private:
    std::string startOnce();
    std::string writeConfiguration();
    // The names pcscd must list for the reader set.
    std::vector<std::string> wanted() const;

    ReaderSet readers_ = ReaderSet::VirtualPcd;
    int lockFd_ = -1;
    pid_t pid_ = -1;
    std::string configDir_;
};

// The one daemon of the test process (set up by the test environment).
PcscDaemon& Daemon();

// Waits until pcscd reports a card on (present) or no card on (absent) the reader.
bool WaitForReader(const std::string& reader, bool present,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The virtual card program, driven over its stdin/stdout, on vpcd's `port` and playing the
// emulated reader `emulated`.
class VirtualCardProcess {
public:
    explicit VirtualCardProcess(int port = kVirtualReaderPort, const std::string& emulated = "generic");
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
