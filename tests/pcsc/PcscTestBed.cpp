#include "pcsc/PcscTestBed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "vcard/EmulatedReaders.h"

#ifndef NUMORA_VCARD_PATH
#error "NUMORA_VCARD_PATH must name the numora-vcard program"
#endif

namespace numora::pcsctest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockPath = "/tmp/numora-pcscd-tests.lock";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// The readers pcscd lists, or nothing when it does not answer.
std::optional<std::vector<std::string>> listedReaders() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return std::nullopt;
    std::vector<std::string> names;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
        std::vector<char> buffer(length + 1, '\0');
        if (SCardListReaders(context, nullptr, buffer.data(), &length) == SCARD_S_SUCCESS) {
            for (const char* p = buffer.data(); *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
        }
    }
    SCardReleaseContext(context);
    return names;
}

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
    if (const auto names = listedReaders()) {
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
    if (configDir_.empty()) {
        char dir[] = "/tmp/numora-pcscd-XXXXXX";
        if (mkdtemp(dir) == nullptr) return "cannot create the reader configuration folder";
        configDir_ = dir;
    }
    std::ofstream conf(configDir_ + "/vpcd");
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
    const std::string log = configDir_ + ".log";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        execlp("pcscd", "pcscd", "-f", "-c", configDir_.c_str(), static_cast<char*>(nullptr));
        execl("/usr/sbin/pcscd", "pcscd", "-f", "-c", configDir_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    // Ready when it answers and lists the virtual reader.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "pcscd ended at start: " + tail(log);
        }
        if (const auto names = listedReaders(); names && lists(*names, reader_)) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return "pcscd did not list \"" + reader_ + "\" in time: " + tail(log);
}

void PcscDaemon::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

void PcscDaemon::release() {
    stop();
    if (!configDir_.empty()) {
        std::remove((configDir_ + "/vpcd").c_str());
        std::remove((configDir_ + ".log").c_str());
        rmdir(configDir_.c_str());
        configDir_.clear();
    }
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
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    const std::string portText = std::to_string(port);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        execl(NUMORA_VCARD_PATH, "numora-vcard", "--reader", emulated.c_str(), portText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return;
    }
    pid_ = pid;
    toChild_ = toChild[1];
    fromChild_ = fdopen(fromChild[0], "r");
}

VirtualCardProcess::~VirtualCardProcess() {
    if (toChild_ >= 0) close(toChild_);  // end of stdin ends the program
    if (fromChild_ != nullptr) std::fclose(fromChild_);
    if (pid_ > 0) {
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

std::string VirtualCardProcess::command(const std::string& line) {
    if (toChild_ < 0 || fromChild_ == nullptr) return "error numora-vcard did not start";
    const std::string out = line + "\n";
    if (write(toChild_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "error write";
    std::string reply;
    for (int c = std::fgetc(fromChild_); c != EOF && c != '\n'; c = std::fgetc(fromChild_)) {
        reply += static_cast<char>(c);
    }
    return reply;
}

}  // namespace numora::pcsctest
