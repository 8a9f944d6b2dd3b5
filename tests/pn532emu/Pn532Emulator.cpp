#include "pn532emu/Pn532Emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace numora::test {

namespace {

constexpr std::uint8_t kHostToChip = 0xD4;
constexpr std::uint8_t kChipToHost = 0xD5;

// Command codes of the PN532 that libnfc's driver uses with a MIFARE Classic card.
enum : std::uint8_t {
    Diagnose = 0x00,
    GetFirmwareVersion = 0x02,
    ReadRegister = 0x06,
    WriteRegister = 0x08,
    SetParameters = 0x12,
    SAMConfiguration = 0x14,
    PowerDown = 0x16,
    RFConfiguration = 0x32,
    InDataExchange = 0x40,
    InCommunicateThru = 0x42,
    InDeselect = 0x44,
    InListPassiveTarget = 0x4A,
    InRelease = 0x52,
};

// Status bytes of the PN532 in the answers to In… commands.
constexpr std::uint8_t kStatusOk = 0x00;
constexpr std::uint8_t kStatusTimeout = 0x01;      // the card did not answer
constexpr std::uint8_t kStatusMifareError = 0x14;  // MIFARE authentication (or NAK) error
constexpr std::uint8_t kStatusBadContext = 0x27;   // command not acceptable in this context

const std::vector<std::uint8_t> kAck{0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const std::vector<std::uint8_t> kErrorFrame{0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};

// The UID as a PN532 takes it in InListPassiveTarget's initiator data: cascade tag 88 before
// the first three bytes of a 7-byte UID.
std::vector<std::uint8_t> CascadedUid(const std::vector<std::uint8_t>& uid) {
    if (uid.size() != 7) return uid;
    std::vector<std::uint8_t> out{0x88};
    out.insert(out.end(), uid.begin(), uid.end());
    return out;
}

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void IsolateLibnfc() {
    setenv("LIBNFC_AUTO_SCAN", "false", 1);
    setenv("LIBNFC_INTRUSIVE_SCAN", "false", 1);
    unsetenv("LIBNFC_DEFAULT_DEVICE");
    unsetenv("LIBNFC_DEVICE");
    setenv("LIBNFC_LOG_LEVEL", "0", 0);
}

Pn532Emulator::Pn532Emulator() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw SystemError("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) throw SystemError("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw SystemError("ptsname_r");
    slavePath_ = name;
    slaveKeeper_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeeper_ < 0) throw SystemError("open " + slavePath_);
    termios raw{};
    if (tcgetattr(slaveKeeper_, &raw) != 0) throw SystemError("tcgetattr");
    cfmakeraw(&raw);
    if (tcsetattr(slaveKeeper_, TCSANOW, &raw) != 0) throw SystemError("tcsetattr");
    if (pipe2(wake_, O_CLOEXEC) != 0) throw SystemError("pipe2");
    thread_ = std::thread([this] { run(); });
}

Pn532Emulator::~Pn532Emulator() {
    unplug();
    for (int fd : {wake_[0], wake_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void Pn532Emulator::unplug() {
    if (thread_.joinable()) {
        const char stop = 's';
        (void)!write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int* fd : {&master_, &slaveKeeper_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void Pn532Emulator::placeCard(std::shared_ptr<reader::MifareClassic1K> card) {
    std::lock_guard lock(mutex_);
    if (card_) card_->halt();
    card_ = std::move(card);
    if (card_) card_->halt();  // a card entering the field starts unselected
}

std::shared_ptr<reader::MifareClassic1K> Pn532Emulator::takeCard() {
    std::lock_guard lock(mutex_);
    if (card_) card_->halt();
    return std::exchange(card_, nullptr);
}

void Pn532Emulator::cutWrite(WriteCut cut, int block) {
    std::lock_guard lock(mutex_);
    cut_ = cut;
    cutBlock_ = block;
}

void Pn532Emulator::holdAuthentication(int block) {
    std::lock_guard lock(mutex_);
    holdBlock_ = block;
}

bool Pn532Emulator::answerHeld() const {
    std::lock_guard lock(mutex_);
    return !heldAnswer_.empty();
}

void Pn532Emulator::releaseAnswer() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    const char release = 'r';
    (void)!write(wake_[1], &release, 1);
}

std::size_t Pn532Emulator::commandFrames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::map<std::uint8_t, std::size_t> Pn532Emulator::commandsByCode() const {
    std::lock_guard lock(mutex_);
    return byCode_;
}

std::size_t Pn532Emulator::bytesFromHost() const {
    std::lock_guard lock(mutex_);
    return bytesIn_;
}

std::size_t Pn532Emulator::bytesToHost() const {
    std::lock_guard lock(mutex_);
    return bytesOut_;
}

std::vector<std::uint8_t> Pn532Emulator::unknownCommands() const {
    std::lock_guard lock(mutex_);
    return unknown_;
}

void Pn532Emulator::resetCounts() {
    std::lock_guard lock(mutex_);
    frames_ = 0;
    bytesIn_ = 0;
    bytesOut_ = 0;
    byCode_.clear();
    unknown_.clear();
}

void Pn532Emulator::run() {
    std::uint8_t buffer[512];
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (!heldAnswer_.empty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(heldUntil_ - std::chrono::steady_clock::now());
                timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            }
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) {
            char why = 's';
            if (read(wake_[0], &why, 1) != 1 || why != 'r') return;
        }
        std::lock_guard lock(mutex_);
        if (!heldAnswer_.empty() && (released_ || std::chrono::steady_clock::now() >= heldUntil_)) {
            send(std::exchange(heldAnswer_, {}));
            consume();  // the frames that waited behind it
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) continue;
        input_.insert(input_.end(), buffer, buffer + got);
        bytesIn_ += static_cast<std::size_t>(got);
        consume();
    }
}

// Takes every complete frame out of the input and answers it. Bytes outside frames (the
// host's wake-up burst 55 55 00 …, postambles) are skipped.
void Pn532Emulator::consume() {
    for (;;) {
        if (!heldAnswer_.empty()) return;  // nothing is answered before the held answer
        std::size_t start = 0;
        while (start + 1 < input_.size() && !(input_[start] == 0x00 && input_[start + 1] == 0xFF)) ++start;
        if (start + 1 >= input_.size()) {
            // Keep a final 00: it may begin the next start code.
            const bool keepLast = !input_.empty() && input_.back() == 0x00;
            input_.erase(input_.begin(), input_.end() - (keepLast ? 1 : 0));
            return;
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(start));
        if (input_.size() < 4) return;
        const std::uint8_t len = input_[2];
        const std::uint8_t lcs = input_[3];
        if (len == 0x00 && lcs == 0xFF) {  // the host's ACK: aborts a running command
            input_.erase(input_.begin(), input_.begin() + 4);
            continue;
        }
        std::size_t dataAt = 4;
        std::size_t dataLen = len;
        if (len == 0xFF && lcs == 0xFF) {  // extended frame
            if (input_.size() < 7) return;
            dataLen = static_cast<std::size_t>(input_[4]) << 8 | input_[5];
            if (static_cast<std::uint8_t>(input_[4] + input_[5] + input_[6]) != 0) {
                input_.erase(input_.begin(), input_.begin() + 2);
                continue;
            }
            dataAt = 7;
        } else if (static_cast<std::uint8_t>(len + lcs) != 0) {
            input_.erase(input_.begin(), input_.begin() + 2);
            continue;
        }
        if (input_.size() < dataAt + dataLen + 1) return;
        std::vector<std::uint8_t> frame(input_.begin() + static_cast<std::ptrdiff_t>(dataAt),
                                        input_.begin() + static_cast<std::ptrdiff_t>(dataAt + dataLen));
        std::uint8_t sum = input_[dataAt + dataLen];
        for (std::uint8_t b : frame) sum = static_cast<std::uint8_t>(sum + b);
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(dataAt + dataLen + 1));
        if (sum != 0 || frame.size() < 2 || frame[0] != kHostToChip) continue;

        const std::uint8_t command = frame[1];
        ++frames_;
        ++byCode_[command];
        if (mute_) continue;
        send(kAck);
        const std::vector<std::uint8_t> payload = answer(command, {frame.begin() + 2, frame.end()});
        if (payload.empty()) {
            send(kErrorFrame);
            continue;
        }
        std::vector<std::uint8_t> out{0x00, 0x00, 0xFF, static_cast<std::uint8_t>(payload.size()),
                                      static_cast<std::uint8_t>(-static_cast<int>(payload.size()))};
        std::uint8_t dcs = 0;
        for (std::uint8_t b : payload) {
            out.push_back(b);
            dcs = static_cast<std::uint8_t>(dcs - b);
        }
        out.push_back(dcs);
        out.push_back(0x00);
        const bool authentication = command == InDataExchange && frame.size() >= 5 && (frame[3] == 0x60 || frame[3] == 0x61);
        if (authentication && holdBlock_ && frame[4] == *holdBlock_) {
            holdBlock_.reset();
            heldAnswer_ = std::move(out);
            heldUntil_ = std::chrono::steady_clock::now() + kLongestHold;
            released_ = false;
            continue;
        }
        send(out);
    }
}

// The answer's TFI, code and data; empty for a command this PN532 does not know.
std::vector<std::uint8_t> Pn532Emulator::answer(std::uint8_t command, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out{kChipToHost, static_cast<std::uint8_t>(command + 1)};
    auto append = [&out](const std::vector<std::uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); };
    switch (command) {
    case Diagnose:
        // Test 00 (communication line) echoes its data; others report success.
        append(!data.empty() && data[0] == 0x00 ? data : std::vector<std::uint8_t>{kStatusOk});
        return out;
    case GetFirmwareVersion:
        append({0x32, 0x01, 0x06, 0x07});  // IC PN532, firmware 1.6, ISO 14443-A/B and 18092
        return out;
    case ReadRegister:
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            out.push_back(registers_[static_cast<std::uint16_t>(data[i] << 8 | data[i + 1])]);
        }
        return out;
    case WriteRegister:
        for (std::size_t i = 0; i + 2 < data.size(); i += 3) {
            registers_[static_cast<std::uint16_t>(data[i] << 8 | data[i + 1])] = data[i + 2];
        }
        return out;
    case SetParameters:
    case SAMConfiguration:
        return out;
    case PowerDown:
        out.push_back(kStatusOk);
        return out;
    case RFConfiguration:
        if (data.size() >= 2 && data[0] == 0x01 && (data[1] & 0x01) == 0) {
            // RF field off: the card loses power.
            dropTarget();
        }
        return out;
    case InListPassiveTarget:
        append(inListPassiveTarget(data));
        return out;
    case InDataExchange:
        append(inDataExchange(data));
        return out;
    case InCommunicateThru:
        out.push_back(kStatusTimeout);  // raw frames are not modelled: no card answers them
        return out;
    case InDeselect:
    case InRelease:
        dropTarget();
        out.push_back(kStatusOk);
        return out;
    default:
        unknown_.push_back(command);
        return {};
    }
}

void Pn532Emulator::dropTarget() {
    if (card_) card_->halt();
    targetActive_ = false;
}

std::vector<std::uint8_t> Pn532Emulator::inListPassiveTarget(const std::vector<std::uint8_t>& data) {
    // MaxTg, BrTy (00: 106 kbps type A), optional initiator data (the UID to select).
    if (data.size() < 2 || data[1] != 0x00 || !card_) return {0x00};
    const std::vector<std::uint8_t> wanted(data.begin() + 2, data.end());
    const std::vector<std::uint8_t>& uid = card_->uid();
    if (!wanted.empty() && wanted != CascadedUid(uid)) return {0x00};
    card_->select();
    targetActive_ = true;
    targetUid_ = uid;
    std::vector<std::uint8_t> out{0x01, 0x01, 0x00, static_cast<std::uint8_t>(uid.size() == 4 ? 0x04 : 0x44), 0x08,
                                  static_cast<std::uint8_t>(uid.size())};
    out.insert(out.end(), uid.begin(), uid.end());
    return out;
}

std::vector<std::uint8_t> Pn532Emulator::inDataExchange(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2 || data[0] != 0x01) return {kStatusBadContext};
    if (!targetActive_) return {kStatusBadContext};
    // The selected card must still be in the field and still selected, or nothing answers.
    if (!card_ || card_->uid() != targetUid_ || !card_->isSelected()) return {kStatusTimeout};

    const std::uint8_t op = data[1];
    const auto block = static_cast<int>(data.size() > 2 ? data[2] : 0);
    if ((op == 0x60 || op == 0x61) && data.size() == 13) {
        reader::Key key{};
        std::copy(data.begin() + 3, data.begin() + 9, key.begin());
        const std::vector<std::uint8_t> uid(data.begin() + 9, data.end());
        const std::vector<std::uint8_t>& cardUid = card_->uid();
        // The cipher is seeded with the last four UID bytes the host gives: others fail.
        const bool uidMatches = std::equal(uid.begin(), uid.end(), cardUid.end() - 4);
        if (!uidMatches) {
            card_->halt();
            return {kStatusMifareError};
        }
        const bool ok = card_->authenticate(block, op == 0x60 ? reader::KeyType::A : reader::KeyType::B, key);
        return {ok ? kStatusOk : kStatusMifareError};
    }
    if (op == 0xA0 && data.size() == 19) {
        reader::Block16 bytes{};
        std::copy(data.begin() + 3, data.end(), bytes.begin());
        if (cut_ && block == cutBlock_) {
            const WriteCut cut = *std::exchange(cut_, std::nullopt);
            if (cut == WriteCut::AfterCard) (void)card_->write(block, bytes);
            card_->halt();
            card_.reset();
            return {kStatusTimeout};
        }
        return {card_->write(block, bytes) ? kStatusOk : kStatusMifareError};
    }
    if (op == 0x30 && data.size() == 3) {
        const std::optional<reader::Block16> read = card_->read(block);
        if (!read) return {kStatusMifareError};
        std::vector<std::uint8_t> out{kStatusOk};
        out.insert(out.end(), read->begin(), read->end());
        return out;
    }
    return {kStatusTimeout};
}

void Pn532Emulator::send(const std::vector<std::uint8_t>& bytes) {
    bytesOut_ += bytes.size();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace numora::test
