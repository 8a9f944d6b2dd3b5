#include "reader/PcscReader.h"

#include "reader/HexText.h"

#include <winscard.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace numora::reader {
namespace {

constexpr std::uint8_t kKeySlot = 0x00;
constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
// No other program may talk to the card (or change the reader's key slot) while it is re-keyed.
constexpr DWORD kShareMode = SCARD_SHARE_EXCLUSIVE;

// pcscd itself is gone or restarted: the context is useless and must be established again.
bool serviceGone(LONG rc) {
    return rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED || rc == SCARD_E_INVALID_HANDLE ||
           rc == SCARD_F_COMM_ERROR;
}

std::string hexCode(long code) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFUL);
    return buf;
}

std::vector<std::string> listReaders(SCARDCONTEXT context, LONG& rc) {
    std::vector<std::string> names;
    DWORD length = 0;
    rc = SCardListReaders(context, nullptr, nullptr, &length);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) {
        rc = SCARD_S_SUCCESS;
        return names;
    }
    if (rc != SCARD_S_SUCCESS) return names;
    std::vector<char> buffer(length + 1, '\0');
    rc = SCardListReaders(context, nullptr, buffer.data(), &length);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) {
        rc = SCARD_S_SUCCESS;
        return names;
    }
    if (rc != SCARD_S_SUCCESS) return names;
    // A multi-string: names separated by '\0', ended by an empty name.
    for (const char* p = buffer.data(); p < buffer.data() + length && *p != '\0'; p += std::strlen(p) + 1) {
        names.emplace_back(p);
    }
    return names;
}

}  // namespace

PcscReader::PcscReader(const ReaderSettings& settings)
    : reversedSerial_(settings.reversedSerial),
      configuredReaders_(settings.pcscReaders.begin(), settings.pcscReaders.end()) {}

PcscReader::~PcscReader() { release(); }

void PcscReader::problem(const std::string& what, long code) {
    lastProblem_ = what + ": " + hexCode(code);
}

bool PcscReader::establish() {
    SCARDCONTEXT context = 0;
    const LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rc != SCARD_S_SUCCESS) {
        problem("SCardEstablishContext", rc);
        return false;
    }
    context_ = static_cast<std::intptr_t>(context);
    return true;
}

void PcscReader::release() {
    dropCard();
    if (context_) SCardReleaseContext(static_cast<SCARDCONTEXT>(*context_));
    context_.reset();
    readerName_.clear();
    wantedKey_.reset();
    slotKey_.reset();
    buzzerMissing_ = false;
}

std::int32_t PcscReader::rf_link_com(std::int32_t port) {
    release();
    if (port < 0 || port >= kPortCount) {
        lastProblem_ = "no port position " + std::to_string(port);
        return kStatusBadArgument;
    }
    if (!establish()) return kStatusFailed;

    LONG rc = SCARD_S_SUCCESS;
    const auto names = listReaders(static_cast<SCARDCONTEXT>(*context_), rc);
    if (rc != SCARD_S_SUCCESS) {
        problem("SCardListReaders", rc);
        release();
        return kStatusFailed;
    }
    const std::string& wanted = configuredReaders_.at(static_cast<std::size_t>(port));
    if (!wanted.empty()) {
        if (std::find(names.begin(), names.end(), wanted) == names.end()) {
            lastProblem_ = "reader \"" + wanted + "\" is not connected";
            release();
            return kStatusFailed;
        }
        readerName_ = wanted;
    } else {
        if (static_cast<std::size_t>(port) >= names.size()) {
            lastProblem_ = "pcscd lists " + std::to_string(names.size()) + " reader(s), none at com" +
                           std::to_string(port + 1);
            release();
            return kStatusFailed;
        }
        readerName_ = names[static_cast<std::size_t>(port)];
    }
    return kStatusOk;
}

std::int32_t PcscReader::rf_unlink_com() {
    release();
    return kStatusOk;
}

void PcscReader::dropCard() {
    if (card_) SCardDisconnect(static_cast<SCARDHANDLE>(*card_), SCARD_LEAVE_CARD);
    card_.reset();
    cardNeedsReset_ = false;
}

std::int32_t PcscReader::connectCard() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!context_ && !establish()) return kStatusNoCard;
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        const LONG rc = SCardConnect(static_cast<SCARDCONTEXT>(*context_), readerName_.c_str(),
                                     kShareMode, kProtocols, &handle, &protocol);
        if (rc == SCARD_S_SUCCESS) {
            card_ = static_cast<std::intptr_t>(handle);
            protocol_ = protocol;
            cardNeedsReset_ = false;
            // The key slot is the reader's memory; after a new connection it is not trusted.
            slotKey_.reset();
            ++connectCount_;
            return kStatusOk;
        }
        problem("SCardConnect", rc);
        if (!serviceGone(rc)) return kStatusNoCard;
        // pcscd was restarted: a new context reaches the new daemon.
        SCardReleaseContext(static_cast<SCARDCONTEXT>(*context_));
        context_.reset();
    }
    return kStatusNoCard;
}

std::int32_t PcscReader::rf_card() {
    if (readerName_.empty()) return kStatusPortClosed;
    if (card_) {
        char name[MAX_READERNAME] = {};
        DWORD nameLength = sizeof name;
        DWORD state = 0;
        DWORD protocol = 0;
        BYTE atr[MAX_ATR_SIZE] = {};
        DWORD atrLength = sizeof atr;
        const LONG rc = SCardStatus(static_cast<SCARDHANDLE>(*card_), name, &nameLength, &state, &protocol,
                                    atr, &atrLength);
        if (rc == SCARD_S_SUCCESS && (state & SCARD_PRESENT) != 0) return kStatusOk;
        // Removed, replaced, reset by someone else or pcscd gone: start afresh with whatever
        // card lies on the reader now.
        problem("SCardStatus", rc);
        dropCard();
    }
    return connectCard();
}

std::int32_t PcscReader::transmit(std::span<const std::uint8_t> apdu, std::vector<std::uint8_t>* data,
                                  std::uint16_t* statusWord) {
    if (!card_) return kStatusNoCard;
    std::array<BYTE, 258> response{};
    DWORD responseLength = response.size();
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    ++apduCount_;
    const LONG rc = SCardTransmit(static_cast<SCARDHANDLE>(*card_), pci, apdu.data(),
                                  static_cast<DWORD>(apdu.size()), nullptr, response.data(), &responseLength);
    if (rc != SCARD_S_SUCCESS) {
        problem("SCardTransmit", rc);
        dropCard();
        if (serviceGone(rc) && context_) {
            SCardReleaseContext(static_cast<SCARDCONTEXT>(*context_));
            context_.reset();
        }
        return kStatusNoCard;
    }
    if (responseLength < 2) {
        // The card left the field in the middle of the command.
        lastProblem_ = "response of " + std::to_string(responseLength) + " byte(s)";
        dropCard();
        return kStatusNoCard;
    }
    const std::uint8_t sw1 = response[responseLength - 2];
    const std::uint8_t sw2 = response[responseLength - 1];
    if (statusWord != nullptr) *statusWord = static_cast<std::uint16_t>(sw1 << 8 | sw2);
    if (sw1 != 0x90 || sw2 != 0x00) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "status word %02X %02X", sw1, sw2);
        lastProblem_ = buf;
        return kStatusFailed;
    }
    if (data != nullptr) data->assign(response.begin(), response.begin() + (responseLength - 2));
    return kStatusOk;
}

std::int32_t PcscReader::rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) {
    if (readerName_.empty()) return kStatusPortClosed;
    static constexpr std::array<std::uint8_t, 5> getUid{0xFF, 0xCA, 0x00, 0x00, 0x00};
    std::vector<std::uint8_t> uid;
    if (const auto status = transmit(getUid, &uid); status != kStatusOk) return status;
    if (uid.empty()) {
        lastProblem_ = "empty UID";
        return kStatusFailed;
    }
    if (uid.size() != 4) {
        lastProblem_ = "UID of " + std::to_string(uid.size()) + " bytes";
        return kStatusUnsupportedCard;
    }
    if (reversedSerial_) std::reverse(uid.begin(), uid.end());
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < uid.size(); ++i) {
        serial[2 * i] = digits[uid[i] >> 4];
        serial[2 * i + 1] = digits[uid[i] & 0x0F];
    }
    serial[8] = '\0';
    return kStatusOk;
}

std::int32_t PcscReader::sendLoadKey(const Key6& key) {
    std::array<std::uint8_t, 11> apdu{0xFF, 0x82, 0x00, kKeySlot, 0x06};
    std::copy(key.begin(), key.end(), apdu.begin() + 5);
    slotKey_.reset();
    const auto status = transmit(apdu);
    if (status == kStatusOk) slotKey_ = key;
    return status;
}

std::int32_t PcscReader::rf_load_key(std::int32_t mode, const char* key) {
    Key6 parsed{};
    if (mode != 0 || !ParseHexBytes(key, parsed)) {
        lastProblem_ = "key must be 12 hexadecimal digits, mode 0";
        return kStatusBadArgument;
    }
    if (readerName_.empty()) return kStatusPortClosed;
    wantedKey_ = parsed;
    if (slotKey_ == parsed) return kStatusOk;
    // Without a card there is nothing to send the command through; rf_wr_card loads the key
    // once a card is connected.
    if (!card_) return kStatusNoCard;
    return sendLoadKey(parsed);
}

std::int32_t PcscReader::resetCard() {
    DWORD protocol = 0;
    const LONG rc = SCardReconnect(static_cast<SCARDHANDLE>(*card_), kShareMode, kProtocols,
                                   SCARD_RESET_CARD, &protocol);
    if (rc != SCARD_S_SUCCESS) {
        problem("SCardReconnect", rc);
        dropCard();
        return kStatusNoCard;
    }
    protocol_ = protocol;
    cardNeedsReset_ = false;
    ++connectCount_;
    return kStatusOk;
}

std::int32_t PcscReader::rf_wr_card(std::int32_t first, std::int32_t authMode, std::int32_t block,
                                    std::int32_t count, const char* hex) {
    Block16 data{};
    if (first != 18 || (authMode != kAuthKeyA && authMode != kAuthKeyB) || block < 0 || block >= kBlocks ||
        count != 16 || !ParseHexBytes(hex, data)) {
        lastProblem_ = "write needs 18, mode 0 or 128, block 0..63, 16 bytes as 32 hexadecimal digits";
        return kStatusBadArgument;
    }
    if (readerName_.empty()) return kStatusPortClosed;
    if (!wantedKey_) {
        lastProblem_ = "no key loaded";
        return kStatusFailed;
    }
    if (!card_) return kStatusNoCard;
    if (cardNeedsReset_) {
        if (const auto status = resetCard(); status != kStatusOk) return status;
    }
    if (slotKey_ != wantedKey_) {
        if (const auto status = sendLoadKey(*wantedKey_); status != kStatusOk) return status;
    }

    const auto blockByte = static_cast<std::uint8_t>(block);
    const std::array<std::uint8_t, 10> authenticate{
        0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, blockByte,
        static_cast<std::uint8_t>(authMode == kAuthKeyA ? 0x60 : 0x61), kKeySlot};
    if (const auto status = transmit(authenticate); status != kStatusOk) {
        if (card_) cardNeedsReset_ = true;  // the card halts after a refused authentication
        return status;
    }

    std::array<std::uint8_t, 21> update{0xFF, 0xD6, 0x00, blockByte, 0x10};
    std::copy(data.begin(), data.end(), update.begin() + 5);
    if (const auto status = transmit(update); status != kStatusOk) {
        if (card_) cardNeedsReset_ = true;  // the card halts after a refused write
        // A status word is the card's refusal; a broken connection or an empty answer after the
        // command went out leaves open whether the card stored the block.
        return status == kStatusNoCard ? kStatusOutcomeUnknown : status;
    }
    return kStatusOk;
}

std::int32_t PcscReader::rf_beep(std::int32_t n) {
    if (n != 1 && n != 2) return kStatusBadArgument;
    if (readerName_.empty()) return kStatusPortClosed;
    if (buzzerMissing_) return kStatusFailed;
    if (!card_) return kStatusNoCard;
    // LEDs unchanged (P2 00); T1/T2 in units of 100 ms, repetitions, buzzer during T1.
    // 1: one short beep of 100 ms. 2: two beeps of 200 ms for a failure.
    const std::array<std::uint8_t, 9> beep =
        n == 1 ? std::array<std::uint8_t, 9>{0xFF, 0x00, 0x40, 0x00, 0x04, 0x01, 0x00, 0x01, 0x01}
               : std::array<std::uint8_t, 9>{0xFF, 0x00, 0x40, 0x00, 0x04, 0x02, 0x01, 0x02, 0x01};
    std::uint16_t statusWord = 0;
    const auto status = transmit(beep, nullptr, &statusWord);
    // The buzzer answers 90 xx, xx being the LED state.
    if (status == kStatusOk || (status == kStatusFailed && statusWord >> 8 == 0x90)) return kStatusOk;
    if (status == kStatusFailed) {
        lastProblem_ = "reader has no buzzer command";
        buzzerMissing_ = true;
    }
    return status;
}

}  // namespace numora::reader
