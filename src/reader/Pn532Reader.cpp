#include "reader/Pn532Reader.h"

#include "reader/HexText.h"
#include "reader/ReaderMessages.h"

#include <fcntl.h>
#include <nfc/nfc.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
constexpr std::uint8_t kMifareRead = 0x30;

// Why a device could not be opened, from errno.
base::Sentence OpenProblem(const std::string& path, int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return {msg::SerialDeviceMissing, {base::Verbatim(path)}};
    case EACCES:
    case EPERM: return {msg::SerialPermissionDenied, {base::Verbatim(path)}};
    case EBUSY: return {msg::SerialPortHeld, {base::Verbatim(path)}};
    default: return {msg::ReaderFailure, {base::Verbatim(path + ": " + std::strerror(error))}};
    }
}

}  // namespace

Pn532Reader::Pn532Reader(ReaderSettings settings) : settings_(std::move(settings)) {}

Pn532Reader::~Pn532Reader() {
    closePort();
    if (context_ != nullptr) nfc_exit(context_);
}

Status Pn532Reader::refuseLink(base::Sentence why) {
    closePort();
    problem_ = std::move(why);
    return Status::Failed;
}

void Pn532Reader::closePort() {
    target_.reset();
    needsSelect_ = false;
    ClearKeyBytes(authenticated_);
    ClearKeyBytes(key_);
    path_.clear();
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

Status Pn532Reader::rf_link_com(std::int32_t port) {
    if (!IsPortPosition(port)) return Status::BadArgument;
    closePort();
    problem_ = {};
    const std::string& path = settings_.pn532Devices[static_cast<std::size_t>(port)];
    // The device goes into libnfc's connection string, where ':' separates fields.
    if (path.empty() || path.find(':') != std::string::npos ||
        path.size() + kConnectionPrefix.size() >= NFC_BUFSIZE_CONNSTRING) {
        return refuseLink(base::Sentence(msg::NoSerialDevice, {base::Verbatim(std::to_string(port + 1))}));
    }

    lockFd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lockFd_ < 0) return refuseLink(OpenProblem(path, errno));
    termios modes{};
    if (tcgetattr(lockFd_, &modes) != 0) return refuseLink(base::Sentence(msg::NotASerialDevice, {base::Verbatim(path)}));
    int heldExclusively = 0;
    if (ioctl(lockFd_, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0) {
        return refuseLink(base::Sentence(msg::SerialPortHeld, {base::Verbatim(path)}));
    }
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return refuseLink(error == EWOULDBLOCK ? base::Sentence(msg::SerialPortHeld, {base::Verbatim(path)})
                                               : OpenProblem(path, error));
    }

    if (context_ == nullptr) nfc_init(&context_);
    if (context_ == nullptr) return refuseLink(base::Sentence(msg::ReaderFailure, {base::Verbatim("libnfc")}));
    const std::string connection = std::string(kConnectionPrefix) + path;
    device_ = nfc_open(context_, connection.c_str());
    if (device_ == nullptr) return refuseLink(base::Sentence(msg::NoPn532Answer, {base::Verbatim(path)}));
    // Reader mode; a select that finds no card returns at once instead of waiting for one; MIFARE
    // Classic cards are spoken to directly, never through ISO 14443-4.
    if (nfc_initiator_init(device_) < 0 || nfc_device_set_property_bool(device_, NP_INFINITE_SELECT, false) < 0 ||
        nfc_device_set_property_bool(device_, NP_AUTO_ISO14443_4, false) < 0) {
        return refuseLink(base::Sentence(msg::ReaderFailure, {base::Verbatim(path + ": " + nfc_strerror(device_))}));
    }
    exclusive_ = ioctl(lockFd_, TIOCEXCL) == 0;
    path_ = path;
    return Status::Ok;
}

Status Pn532Reader::rf_unlink_com() {
    closePort();
    return Status::Ok;
}

Status Pn532Reader::rf_card() {
    if (device_ == nullptr) return Status::PortClosed;
    authenticated_.reset();  // looking for the card selects it again
    // The same card still in the field keeps its place.
    if (target_ && selectedStillThere()) {
        problem_ = {};
        return Status::Ok;
    }
    needsSelect_ = false;
    auto found = std::make_unique<Target>();
    const int res = nfc_initiator_select_passive_target(device_, kTypeA106, nullptr, 0, &found->target);
    if (res < 0) {
        // The PN532 did not answer: the adapter was pulled out, or the line broke.
        problem_ = {msg::SerialDeviceGone, {base::Verbatim(path_)}};
        return Status::NoCard;
    }
    problem_ = {};
    if (res == 0) return Status::NoCard;
    target_ = std::move(found);
    return Status::Ok;
}

Status Pn532Reader::rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) {
    if (device_ == nullptr) return Status::PortClosed;
    if (!target_) return Status::NoCard;
    // The serial is the one libnfc kept from the selection: give it only while that card is
    // still in the field.
    if (!selectedStillThere()) return Status::NoCard;
    const nfc_iso14443a_info& info = target_->target.nti.nai;
    if (!IsSerialLength(info.szUidLen)) return Status::UnsupportedCard;
    PutSerial(serial, SerialText(std::span<const std::uint8_t>(info.abtUid, info.szUidLen), settings_.reversedSerial));
    return Status::Ok;
}

Status Pn532Reader::rf_load_key(const Key& key) {
    if (device_ == nullptr) return Status::PortClosed;
    key_ = key;
    return Status::Ok;
}

int Pn532Reader::transceive(const std::vector<std::uint8_t>& command, std::span<std::uint8_t> answer) {
    std::uint8_t buffer[64];
    const int res = nfc_initiator_transceive_bytes(device_, command.data(), command.size(), buffer, sizeof buffer,
                                                   kCardTimeoutMs);
    if (res < 0) {
        // A MIFARE Classic card halts after a refused authentication, read or write.
        needsSelect_ = true;
        authenticated_.reset();
        return res;
    }
    std::copy_n(buffer, std::min(answer.size(), static_cast<std::size_t>(res)), answer.begin());
    return res;
}

// Whether the selected card is still in the field (the check selects it again, which also wakes
// a card halted by a failed authentication). When it has left, no card is selected any more.
bool Pn532Reader::selectedStillThere() {
    needsSelect_ = false;
    authenticated_.reset();
    if (nfc_initiator_target_is_present(device_, &target_->target) == NFC_SUCCESS) return true;
    target_.reset();
    return false;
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
    authenticated_.reset();
    return true;
}

Status Pn532Reader::prepareAccess(BlockAddress block, KeyType type) {
    const CardAuthentication wanted{block.sector(), type, *key_};
    if (authenticated_ == wanted && !needsSelect_) return Status::Ok;
    authenticated_.reset();
    if (needsSelect_ && !selectAgain()) return Status::NoCard;
    std::vector<std::uint8_t> auth{type == KeyType::A ? kMifareAuthA : kMifareAuthB,
                                   static_cast<std::uint8_t>(block.value())};
    auth.insert(auth.end(), key_->begin(), key_->end());
    // The card's Crypto1 runs on the last four bytes of its serial: all of a 4-byte one, the
    // second cascade level's bytes of a 7-byte one.
    const nfc_iso14443a_info& info = target_->target.nti.nai;
    auth.insert(auth.end(), info.abtUid + info.szUidLen - 4, info.abtUid + info.szUidLen);
    // The card refused the key; any other failure means no card answered (it left, or another
    // card lies there now, which was never selected).
    const int res = transceive(auth);
    ClearKeyBytes(auth.data(), auth.size());
    if (res < 0) return res == NFC_EMFCAUTHFAIL ? Status::Failed : Status::NoCard;
    authenticated_ = wanted;
    return Status::Ok;
}

Status Pn532Reader::rf_wr_card(KeyType type, BlockAddress block, const Block16& data) {
    if (!MayBeWritten(block, data)) return Status::BadArgument;
    if (device_ == nullptr) return Status::PortClosed;
    if (!key_) return Status::BadArgument;
    if (!target_) return Status::NoCard;
    if (!IsSerialLength(target_->target.nti.nai.szUidLen)) return Status::UnsupportedCard;
    if (const auto status = prepareAccess(block, type); status != Status::Ok) return status;

    std::vector<std::uint8_t> command(2 + data.size());
    command[0] = kMifareWrite;
    command[1] = static_cast<std::uint8_t>(block.value());
    std::copy(data.begin(), data.end(), command.begin() + 2);
    if (writeGateClosed()) return Status::PortClosed;
    // The card was authenticated. Its refusal (a NAK, reported like a failed authentication)
    // leaves the block as it was; a write without an answer (a timeout, the card leaving the
    // field, a broken line) may or may not have stored it.
    if (const int res = transceive(command); res < 0) {
        return res == NFC_EMFCAUTHFAIL ? Status::Failed : Status::OutcomeUnknown;
    }
    // New keys or access bits: the next access authenticates afresh.
    if (block.isTrailer()) authenticated_.reset();
    return Status::Ok;
}

Status Pn532Reader::rf_rd_card(KeyType type, BlockAddress block, Block16& data) {
    if (device_ == nullptr) return Status::PortClosed;
    if (!key_) return Status::BadArgument;
    if (!target_) return Status::NoCard;
    if (!IsSerialLength(target_->target.nti.nai.szUidLen)) return Status::UnsupportedCard;
    if (const auto status = prepareAccess(block, type); status != Status::Ok) return status;

    Block16 answer{};
    const int res = transceive({kMifareRead, static_cast<std::uint8_t>(block.value())}, answer);
    // A refusal (reported like a failed authentication) or an answer that is not one block; no
    // answer at all: the card has gone.
    if (res < 0) return res == NFC_EMFCAUTHFAIL ? Status::Failed : Status::NoCard;
    if (res != static_cast<int>(answer.size())) {
        authenticated_.reset();
        return Status::Failed;
    }
    data = answer;
    return Status::Ok;
}

Status Pn532Reader::rf_beep(std::int32_t n) {
    if (!IsBeepPattern(n)) return Status::BadArgument;
    // The PN532 has no buzzer.
    return device_ == nullptr ? Status::PortClosed : Status::Failed;
}

}  // namespace numora::reader
