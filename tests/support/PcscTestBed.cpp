#include "support/PcscTestBed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "reader/PcscReaderList.h"
#include "vcard/EmulatedReaders.h"

#ifndef NUMORA_VCARD_PATH
#error "NUMORA_VCARD_PATH must name the numora-vcard program"
#endif

namespace numora::pcsctest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockPath = "/tmp/numora-pcscd-tests.lock";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// The end of a log file, for error messages (the folder is removed at the end).
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
    return text.empty() ? "(no output)" : text;
}

bool lists(const std::vector<std::string>& names, const std::string& reader) {
    return std::find(names.begin(), names.end(), reader) != names.end();
}

// "NAME 00 00" or "NAME 00 01" -> "NAME"
std::string baseName(const std::string& reader) {
    constexpr std::size_t kSlot = std::string_view(" 00 00").size();
    return reader.size() > kSlot ? reader.substr(0, reader.size() - kSlot) : reader;
}

}  // namespace

BedReader BedReaderFor(std::string_view emulated) {
    const auto* reader = vcard::FindEmulatedReader(emulated);
    if (reader == nullptr) throw std::invalid_argument("no emulated reader " + std::string(emulated));
    return BedReader{std::string(emulated), std::string(reader->friendlyName) + " 00 00", kVirtualReaderPort};
}

BedReader SecondSlot(const BedReader& reader, std::string_view emulated) {
    return BedReader{std::string(emulated), baseName(reader.name) + " 00 01", reader.port + 1};
}

std::string FirstSlotName(const BedReader& reader) { return baseName(reader.name) + " 00 00"; }

std::optional<std::vector<std::string>> ListedReaders() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return std::nullopt;
    LONG rc = SCARD_S_SUCCESS;
    std::vector<std::string> names = reader::pcsc::ListReaders(context, rc);
    SCardReleaseContext(context);
    if (rc != SCARD_S_SUCCESS) return std::nullopt;
    return names;
}

PcscDaemon& Daemon() {
    static PcscDaemon daemon;
    return daemon;
}

std::string PcscDaemon::acquire(const std::string& reader) {
    if (lockFd_ < 0) {
        lockFd_ = open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd_ < 0) return std::string("cannot open ") + kLockPath;
        if (flock(lockFd_, LOCK_EX) != 0) return std::string("cannot lock ") + kLockPath;
    }
    if (const auto names = ListedReaders()) {
        if (lists(*names, reader)) return {};
        if (!owned()) {
            return "a pcscd runs that does not list \"" + reader +
                   "\" (a vsmartcard-vpcd reader); stop it or give it that reader";
        }
        stop();
    }
    reader_ = reader;
    return start();
}

std::string PcscDaemon::writeConfiguration() {
    if (!folder_) {
        try {
            folder_ = std::make_unique<test::TempDir>("numora-pcscd");
            std::filesystem::create_directory(folder_->file("conf"));
        } catch (const std::exception& e) {
            folder_.reset();
            return std::string("cannot create the reader configuration folder: ") + e.what();
        }
    }
    std::ofstream conf(folder_->file("conf/vpcd"));
    conf << "FRIENDLYNAME \"" << baseName(reader_) << "\"\n"
         << "DEVICENAME /dev/null:0x" << std::hex << kVirtualReaderPort << "\n"
         << "LIBPATH " << kVpcdDriver << "\n"
         << "CHANNELID 0x" << std::hex << kVirtualReaderPort << "\n";
    if (!conf) return "cannot write the reader configuration";
    return {};
}

std::string PcscDaemon::start() {
    if (std::string problem = writeConfiguration(); !problem.empty()) return problem;
    // A pcscd that was killed leaves its pid file and socket behind; the next pcscd removes
    // them and ends, so a second start is needed then.
    std::string problem;
    for (int attempt = 0; attempt < 2; ++attempt) {
        problem = startOnce();
        if (problem.empty()) return problem;
    }
    return problem;
}

std::string PcscDaemon::startOnce() {
    // Beside the configuration folder, not in it: pcscd reads every file there as reader
    // configuration, so a log inside it would be parsed (and echoed back into it) at every restart.
    const std::string log = folder_->file("pcscd.log");
    test::ChildOptions o;
    o.argv = {access("/usr/sbin/pcscd", X_OK) == 0 ? "/usr/sbin/pcscd" : "pcscd", "-f", "-c", folder_->file("conf")};
    o.stdoutFile = log;
    o.parentDeathSignal = SIGTERM;
    daemon_ = std::make_unique<test::ChildProcess>(std::move(o));
    // Ready when it answers and lists the virtual reader.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        if (daemon_->exitCode()) {
            daemon_.reset();
            return "pcscd ended at start: " + tail(log);
        }
        if (const auto names = ListedReaders(); names && lists(*names, reader_)) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return "pcscd did not list \"" + reader_ + "\" in time: " + tail(log);
}

void PcscDaemon::stop() {
    if (daemon_) daemon_->stop(SIGTERM, std::chrono::seconds(10));
    daemon_.reset();
}

void PcscDaemon::release() {
    stop();
    folder_.reset();
    if (lockFd_ >= 0) close(lockFd_);  // closing drops the lock
    lockFd_ = -1;
}

bool WaitForReader(const std::string& reader, bool present, std::chrono::milliseconds timeout) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = Clock::now() + timeout;
    bool reached = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const LONG rc = SCardGetStatusChange(context, static_cast<DWORD>(left.count()), &state, 1);
        if (rc != SCARD_S_SUCCESS) break;
        const DWORD now = state.dwEventState;
        reached = present ? (now & SCARD_STATE_PRESENT) != 0 && (now & SCARD_STATE_MUTE) == 0
                          : (now & SCARD_STATE_EMPTY) != 0;
        if (reached) break;
        state.dwCurrentState = now & ~SCARD_STATE_CHANGED;
    }
    SCardReleaseContext(context);
    return reached;
}

VirtualCardProcess::VirtualCardProcess(int port, const std::string& emulated) {
    test::ChildOptions o;
    o.argv = {NUMORA_VCARD_PATH, "--reader", emulated, std::to_string(port)};
    o.pipeStdin = true;
    o.pipeStdout = true;
    o.parentDeathSignal = SIGTERM;
    program_ = std::make_unique<test::ChildProcess>(std::move(o));
}

VirtualCardProcess::~VirtualCardProcess() {
    program_->closeStdin();  // the end of its input ends the program
    program_->waitFor(std::chrono::seconds(5));
}

std::string VirtualCardProcess::command(const std::string& line) {
    if (!program_->writeLine(line)) return "error write";
    return program_->readLine(std::chrono::seconds(60)).value_or("error no answer from numora-vcard");
}

}  // namespace numora::pcsctest
