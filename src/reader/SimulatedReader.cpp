#include "reader/SimulatedReader.h"

#include "reader/HexText.h"

#include <algorithm>
#include <cstring>

namespace numora::reader {
namespace {

constexpr std::int32_t kFirstArgument = 18;
constexpr std::int32_t kPorts = 8;
constexpr std::size_t kSerialDigits = 8;

// Exactly N bytes from `text`, which must be exactly 2 * N hexadecimal digits.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseHex(const char* text) {
    std::array<std::uint8_t, N> out{};
    if (!ParseHexBytes(text, out)) return std::nullopt;
    return out;
}

std::string TextOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace

bool SimulatedReader::selectedInField() const { return card_ != nullptr && card_ == selected_; }

std::int32_t SimulatedReader::record(Call call) {
    const std::int32_t result = call.result;
    calls_.push_back(std::move(call));
    return result;
}

void SimulatedReader::placeCard(std::shared_ptr<MifareClassic1K> card) { card_ = std::move(card); }

std::shared_ptr<MifareClassic1K> SimulatedReader::takeCard() {
    auto card = std::move(card_);
    card_.reset();
    // A card leaving the field loses power: it comes back unselected.
    if (card) card->halt();
    return card;
}

std::int32_t SimulatedReader::rf_link_com(std::int32_t port) {
    if (beforeCall_) beforeCall_("rf_link_com");
    Call call{"rf_link_com", {port}, {}, kStatusOk};
    if (portFails_ || port < 0 || port >= kPorts) {
        call.result = kStatusFailed;
    } else {
        openPort_ = port;
    }
    return record(std::move(call));
}

std::int32_t SimulatedReader::rf_unlink_com() {
    if (beforeCall_) beforeCall_("rf_unlink_com");
    openPort_.reset();
    return record({"rf_unlink_com", {}, {}, kStatusOk});
}

std::int32_t SimulatedReader::rf_card() {
    if (beforeCall_) beforeCall_("rf_card");
    Call call{"rf_card", {}, {}, kStatusOk};
    if (!openPort_) {
        call.result = kStatusPortClosed;
    } else if (!card_) {
        selected_.reset();
        call.result = kStatusNoCard;
    } else {
        card_->select();
        selected_ = card_;
    }
    return record(std::move(call));
}

std::int32_t SimulatedReader::rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) {
    if (beforeCall_) beforeCall_("rf_rd_cardnum");
    Call call{"rf_rd_cardnum", {}, {}, kStatusOk};
    if (!openPort_) {
        call.result = kStatusPortClosed;
        return record(std::move(call));
    }
    if (!selectedInField()) {
        call.result = kStatusNoCard;
        return record(std::move(call));
    }
    std::string text;
    if (serialOverride_) {
        text = serialOverride_->substr(0, kSerialDigits);
    } else if (card_->uid().size() == 4) {
        text = card_->uidHex();
    } else {
        call.result = kStatusUnsupportedCard;
        return record(std::move(call));
    }
    std::copy(text.begin(), text.end(), serial.begin());
    serial[text.size()] = '\0';
    call.text = text;
    return record(std::move(call));
}

std::int32_t SimulatedReader::rf_load_key(std::int32_t mode, const char* key) {
    if (beforeCall_) beforeCall_("rf_load_key");
    Call call{"rf_load_key", {mode}, TextOf(key), kStatusOk};
    if (!openPort_) {
        call.result = kStatusPortClosed;
        return record(std::move(call));
    }
    const auto parsed = ParseHex<6>(key);
    if (mode != 0 || !parsed) {
        call.result = kStatusBadArgument;
        return record(std::move(call));
    }
    loadedKey_ = *parsed;
    return record(std::move(call));
}

std::int32_t SimulatedReader::rf_wr_card(std::int32_t first, std::int32_t authMode, std::int32_t block,
                                         std::int32_t count, const char* hex) {
    if (beforeCall_) beforeCall_("rf_wr_card");
    Call call{"rf_wr_card", {first, authMode, block, count}, TextOf(hex), kStatusOk};
    if (!openPort_) {
        call.result = kStatusPortClosed;
        return record(std::move(call));
    }
    const auto data = ParseHex<16>(hex);
    const bool argumentsOk = first == kFirstArgument && (authMode == kAuthKeyA || authMode == kAuthKeyB) &&
                             block >= 0 && block < kBlocks && count == 16 && data && loadedKey_;
    if (!argumentsOk) {
        call.result = kStatusBadArgument;
        return record(std::move(call));
    }
    if (!selectedInField()) {
        call.result = kStatusNoCard;
        return record(std::move(call));
    }
    WriteFault fault = WriteFault::None;
    if (!writeFaults_.empty()) {
        fault = writeFaults_.front();
        writeFaults_.erase(writeFaults_.begin());
    }
    if (fault == WriteFault::LostBeforeCard) {
        call.result = kStatusOutcomeUnknown;
        return record(std::move(call));
    }
    if (fault == WriteFault::Refused) {
        call.result = kStatusFailed;
        return record(std::move(call));
    }
    // Like a reader library, wake the card again when an earlier failure halted it.
    if (!card_->isSelected()) card_->select();
    const KeyType type = authMode == kAuthKeyA ? KeyType::A : KeyType::B;
    const bool written = card_->authenticate(block, type, *loadedKey_) && card_->write(block, *data);
    if (!written) call.result = kStatusFailed;
    else call.result = fault == WriteFault::LostAfterCard ? kStatusOutcomeUnknown : kStatusOk;
    return record(std::move(call));
}

std::int32_t SimulatedReader::rf_beep(std::int32_t n) {
    if (beforeCall_) beforeCall_("rf_beep");
    return record({"rf_beep", {n}, {}, kStatusOk});
}

std::shared_ptr<MifareClassic1K> MakeBlankCard(std::uint32_t serial) {
    return std::make_shared<MifareClassic1K>(std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
        static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial)});
}

}  // namespace numora::reader
