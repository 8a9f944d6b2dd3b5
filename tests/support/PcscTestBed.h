#pragma once
// The test bed of the PC/SC tests: a real pcscd with vsmartcard's virtual reader, and the
// virtual card program (numora-vcard) on the other side of it.
//
// pcscd: only one can run on a machine (its socket path is fixed). The bed takes a machine-wide
// lock for the whole test process, so PC/SC tests of different builds never share the daemon.
// When no pcscd runs, it starts one in the foreground with its own reader configuration and
// stops it at the end; should the test process die, the daemon gets SIGTERM through the
// parent-death signal. A pcscd that already runs is used as it is and left alone (it must list
// the reader asked for; a bed whose reader it lacks says so, see support/BedPolicy.h).
//
// The readers: one vpcd configuration gives two readers, "NAME 00 00" on port 35963 and
// "NAME 00 01" on 35964. NAME is "Virtual PCD" for the virtual card's generic reader, or the
// real name of an emulated reader (vcard/EmulatedReaders.h), so that the program picks that
// reader's profile by name. One configuration at a time: Debian 12's vpcd keeps one card
// connection per slot number for all its configurations (seen here: with eight configurations,
// every reader's slot 0 waited on the same connection), so a second configuration would share
// the first one's cards. A test that asks for another name gets the daemon restarted with it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace numora::pcsctest {

inline constexpr const char* kVirtualReader = "Virtual PCD 00 00";
inline constexpr int kVirtualReaderPort = 35963;

// A virtual reader: the emulated reader the card program plays behind it, the name pcscd lists
// and the port the card program connects to.
struct BedReader {
    std::string emulated;
    std::string name;
    int port = kVirtualReaderPort;
};

// The first slot "NAME 00 00" named like the emulated reader, which the card program plays there.
// Throws for an unknown id.
BedReader BedReaderFor(std::string_view emulated);
// The same configuration's second slot ("NAME 00 01", the next port), playing `emulated`.
BedReader SecondSlot(const BedReader& reader, std::string_view emulated);
// The name of the configuration's first slot, which the daemon is asked to list ("NAME 00 00").
std::string FirstSlotName(const BedReader& reader);

class PcscDaemon {
public:
    // Takes the lock and makes sure a pcscd runs that lists this reader (one this object started
    // with another name is restarted). Empty on success, otherwise what went wrong.
    std::string acquire(const std::string& reader = kVirtualReader);
    // Stops the daemon if this object started it, then drops the lock.
    void release();

    bool owned() const { return daemon_ != nullptr; }
    // Stop and start again the daemon this object owns (for "pcscd not running").
    void stop();
    std::string start();

private:
    std::string startOnce();
    std::string writeConfiguration();

    std::string reader_ = kVirtualReader;  // the "NAME 00 00" the daemon started here lists
    int lockFd_ = -1;
    std::unique_ptr<test::ChildProcess> daemon_;
    // The reader configuration (conf/, which pcscd reads whole) and pcscd's log beside it.
    std::unique_ptr<test::TempDir> folder_;
};

// The readers pcscd lists, or nothing when it does not answer.
std::optional<std::vector<std::string>> ListedReaders();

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
    std::unique_ptr<test::ChildProcess> program_;
};

}  // namespace numora::pcsctest
