#include "reader/Pn532Reader.h"

#include "reader/HexText.h"

#include <fcntl.h>
#include <nfc/nfc.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace numora::reader {

struct Pn532Reader::Target {
    nfc_target target{};
};

namespace {

constexpr nfc_modulation kTypeA106{NMT_ISO14443A, NBR_106};
// How long a card may take to answer one MIFARE command before the call fails.
constexpr int kCardTimeoutMs = 300;
constexpr std::string_view kConnectionPrefix = "pn532_uart:";

constexpr std::uint8_t kMifareAuthA = 0x60;
constexpr std::uint8_t kMifareAuthB = 0x61;
constexpr std::uint8_t kMifareWrite = 0xA0;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Pn532Reader::Pn532Reader(ReaderSettings settings) : settings_(std::move(settings)) {}

Pn532Reader::~Pn532Reader() {
    closePort();
    if (context_ != nullptr) nfc_exit(context_);
}

std::int32_t Pn532Reader::fail(std::int32_t status, std::string why) {
    lastError_ = std::move(why);
    return status;
}

void Pn532Reader::closePort() {
    target_.reset();
    needsSelect_ = false;
    key_.reset();
    if (device_ != nullptr) {
        nfc_close(device_);
        device_ = nullptr;
    }
    if (lockFd_ >= 0) {
        if (exclusive_) ioctl(lockFd_, TIOCNXCL);
        close(lockFd_);  // releases the flock
        lockFd_ = -1;
    }
    exclusive_ = false;
}

std::int32_t Pn532Reader::rf_link_com(std::int32_t port) {
    closePort();
    if (port < 0 || port >= kPortCount) return fail(kStatusBadArgument, "no port position " + std::to_string(port));
    const std::string& path = settings_.pn532Devices[static_cast<std::size_t>(port)];
    // The device goes into libnfc's connection string, where ':' separates fields.
    if (path.empty() || path.find(':') != std::string::npos ||
        path.size() + kConnectionPrefix.size() >= NFC_BUFSIZE_CONNSTRING) {
        return fail(kStatusBadArgument, "com" + std::to_string(port + 1) + " has no usable serial device: \"" + path + "\"");
    }

    lockFd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lockFd_ < 0) return fail(kStatusFailed, Errno(path));
    termios modes{};
    if (tcgetattr(lockFd_, &modes) != 0) {
        closePort();
        return fail(kStatusFailed, path + " is not a serial device");
    }
    int heldExclusively = 0;
    if (ioctl(lockFd_, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0) {
        closePort();
        return fail(kStatusFailed, path + " is held exclusively by another program");
    }
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const std::string why = errno == EWOULDBLOCK ? path + " is locked by another program" : Errno("flock " + path);
        closePort();
        return fail(kStatusFailed, why);
    }

    if (context_ == nullptr) nfc_init(&context_);
    if (context_ == nullptr) {
        closePort();
        return fail(kStatusFailed, "libnfc could not be initialised");
    }
    const std::string connection = std::string(kConnectionPrefix) + path;
    device_ = nfc_open(context_, connection.c_str());
    if (device_ == nullptr) {
        closePort();
        return fail(kStatusFailed, "no PN532 answers on " + path);
    }
    // Reader mode; a select that finds no card returns at once instead of waiting for one; MIFARE
    // Classic cards are spoken to directly, never through ISO 14443-4.
    if (nfc_initiator_init(device_) < 0 || nfc_device_set_property_bool(device_, NP_INFINITE_SELECT, false) < 0 ||
        nfc_device_set_property_bool(device_, NP_AUTO_ISO14443_4, false) < 0) {
        const std::string why = std::string("PN532 on ") + path + " refused reader mode: " + nfc_strerror(device_);
        closePort();
        return fail(kStatusFailed, why);
    }
    exclusive_ = ioctl(lockFd_, TIOCEXCL) == 0;
    return kStatusOk;
}

std::int32_t Pn532Reader::rf_unlink_com() {
    closePort();
    return kStatusOk;
}

std::int32_t Pn532Reader::rf_card() {
    if (device_ == nullptr) return fail(kStatusPortClosed, "port not open");
    if (target_) {
        // The same card still in the field keeps its place (the check selects it again, which
        // also wakes a card halted by a failed authentication).
        if (nfc_initiator_target_is_present(device_, &target_->target) == NFC_SUCCESS) {
            needsSelect_ = false;
            return kStatusOk;
        }
        target_.reset();
    }
    needsSelect_ = false;
    auto found = std::make_unique<Target>();
    const int res = nfc_initiator_select_passive_target(device_, kTypeA106, nullptr, 0, &found->target);
    if (res < 0) return fail(kStatusFailed, std::string("select failed: ") + nfc_strerror(device_));
    if (res == 0) return fail(kStatusNoCard, "no card in the field");
    target_ = std::move(found);
    return kStatusOk;
}

std::int32_t Pn532Reader::rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) {
    if (device_ == nullptr) return fail(kStatusPortClosed, "port not open");
    if (!target_) return fail(kStatusNoCard, "no card selected");
    const nfc_iso14443a_info& info = target_->target.nti.nai;
    if (info.szUidLen != 4) {
        return fail(kStatusUnsupportedCard, "the card's serial is " + std::to_string(info.szUidLen) + " bytes long, not 4");
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t byte = info.abtUid[settings_.reversedSerial ? 3 - i : i];
        serial[2 * i] = kDigits[byte >> 4];
        serial[2 * i + 1] = kDigits[byte & 0x0F];
    }
    serial[8] = '\0';
    return kStatusOk;
}

std::int32_t Pn532Reader::rf_load_key(std::int32_t mode, const char* key) {
    // A refused key leaves no key behind: the next write must not use an older one.
    key_.reset();
    Key6 parsed{};
    if (mode != 0) return fail(kStatusBadArgument, "key mode " + std::to_string(mode) + " is not 0");
    if (!ParseHexBytes(key, parsed)) return fail(kStatusBadArgument, "a key is 12 hexadecimal digits");
    key_ = parsed;
    return kStatusOk;
}

int Pn532Reader::transceive(const std::vector<std::uint8_t>& command, const char* what) {
    std::uint8_t answer[64];
    const int res = nfc_initiator_transceive_bytes(device_, command.data(), command.size(), answer, sizeof answer,
                                                   kCardTimeoutMs);
    if (res < 0) {
        // A MIFARE Classic card halts after a refused authentication or write.
        needsSelect_ = true;
        lastError_ = std::string(what) + " failed: " + nfc_strerror(device_);
        return res;
    }
    return 0;
}

// Selects the current card again by its UID. False (and no card selected) when it has gone.
bool Pn532Reader::selectAgain() {
    const nfc_iso14443a_info info = target_->target.nti.nai;
    nfc_initiator_deselect_target(device_);
    auto again = std::make_unique<Target>();
    const int res = nfc_initiator_select_passive_target(device_, kTypeA106, info.abtUid, info.szUidLen, &again->target);
    if (res <= 0) {
        target_.reset();
        return false;
    }
    target_ = std::move(again);
    needsSelect_ = false;
    return true;
}

std::int32_t Pn532Reader::rf_wr_card(std::int32_t first, std::int32_t authMode, std::int32_t block,
                                     std::int32_t count, const char* hex) {
    if (device_ == nullptr) return fail(kStatusPortClosed, "port not open");
    if (first != 18) return fail(kStatusBadArgument, "first argument " + std::to_string(first) + " is not 18");
    if (authMode != kAuthKeyA && authMode != kAuthKeyB) {
        return fail(kStatusBadArgument, "authentication mode " + std::to_string(authMode) + " is neither 0 nor 128");
    }
    // Block 0 holds the card's serial: never written, even on cards that would let it be.
    if (block < 1 || block >= kBlocks) return fail(kStatusBadArgument, "block " + std::to_string(block) + " cannot be written");
    if (count != 16) return fail(kStatusBadArgument, "a write is one block of 16 bytes");
    Block16 data{};
    if (!ParseHexBytes(hex, data)) return fail(kStatusBadArgument, "a block is 32 hexadecimal digits");
    if (!key_) return fail(kStatusBadArgument, "no key loaded");
    if (!target_) return fail(kStatusNoCard, "no card selected");
    const nfc_iso14443a_info& info = target_->target.nti.nai;
    if (info.szUidLen != 4) return fail(kStatusUnsupportedCard, "only cards with a 4-byte serial are written");
    if (needsSelect_ && !selectAgain()) return fail(kStatusNoCard, "the card has left the field");

    std::vector<std::uint8_t> auth{authMode == kAuthKeyA ? kMifareAuthA : kMifareAuthB, static_cast<std::uint8_t>(block)};
    auth.insert(auth.end(), key_->begin(), key_->end());
    auth.insert(auth.end(), target_->target.nti.nai.abtUid, target_->target.nti.nai.abtUid + 4);
    if (transceive(auth, "authentication") < 0) return kStatusFailed;

    std::vector<std::uint8_t> write{kMifareWrite, static_cast<std::uint8_t>(block)};
    write.insert(write.end(), data.begin(), data.end());
    // The card was authenticated. Its refusal (a NAK, reported like a failed authentication)
    // leaves the block as it was; a write without an answer (a timeout, the card leaving the
    // field, a broken line) may or may not have stored it.
    if (const int res = transceive(write, "write"); res < 0) {
        return res == NFC_EMFCAUTHFAIL ? kStatusFailed : kStatusOutcomeUnknown;
    }
    return kStatusOk;
}

std::int32_t Pn532Reader::rf_beep(std::int32_t /*n*/) {
    // The PN532 has no buzzer.
    return fail(device_ == nullptr ? kStatusPortClosed : kStatusFailed, "the PN532 has no buzzer");
}

}  // namespace numora::reader
