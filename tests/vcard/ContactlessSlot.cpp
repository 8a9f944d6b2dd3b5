#include "vcard/ContactlessSlot.h"

#include <algorithm>

namespace numora::vcard {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOk{0x90, 0x00};
const Bytes kRefused{0x63, 0x00};
const Bytes kWrongLength{0x67, 0x00};
const Bytes kBadParameters{0x6A, 0x81};
const Bytes kKeyNumberInvalid{0x69, 0x88};
const Bytes kUnknownInstruction{0x6D, 0x00};
const Bytes kUnknownClass{0x6E, 0x00};

}  // namespace

void ContactlessSlot::setCard(std::shared_ptr<reader::MifareClassic1K> card) {
    card_ = std::move(card);
    if (card_) card_->select();
}

void ContactlessSlot::powerOff() {
    if (card_) card_->halt();
}

void ContactlessSlot::powerOn() {
    if (card_) card_->select();
}

std::vector<std::uint8_t> ContactlessSlot::transmit(std::span<const std::uint8_t> apdu) {
    if (apdu.size() < 4) return kWrongLength;
    if (apdu[0] != 0xFF) return kUnknownClass;
    switch (apdu[1]) {
    case 0xCA: return getData(apdu);
    case 0x82: return loadKey(apdu);
    case 0x86: return authenticate(apdu);
    case 0xB0: return readBinary(apdu);
    case 0xD6: return updateBinary(apdu);
    case 0x00:
        if (apdu[2] == 0x40) return ledBuzzer(apdu);
        return kBadParameters;
    default: return kUnknownInstruction;
    }
}

std::vector<std::uint8_t> ContactlessSlot::getData(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 5) return kWrongLength;
    if (apdu[2] != 0x00 || apdu[3] != 0x00) return kBadParameters;  // only the UID; no ATS here
    if (!card_) return kRefused;
    const auto& uid = card_->uid();
    const std::size_t le = apdu[4];
    if (le != 0 && le < uid.size()) return {0x6C, static_cast<std::uint8_t>(uid.size())};
    Bytes out(uid.begin(), uid.end());
    out.insert(out.end(), kOk.begin(), kOk.end());
    return out;
}

std::vector<std::uint8_t> ContactlessSlot::loadKey(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 11 || apdu[4] != 6) return kWrongLength;
    if (apdu[2] != 0x00) return kBadParameters;  // volatile, plain keys only
    if (apdu[3] >= keySlots_.size()) return kKeyNumberInvalid;
    reader::Key key{};
    std::copy(apdu.begin() + 5, apdu.end(), key.begin());
    keySlots_[apdu[3]] = key;
    return kOk;
}

std::vector<std::uint8_t> ContactlessSlot::authenticate(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 10 || apdu[4] != 5) return kWrongLength;
    if (apdu[2] != 0x00 || apdu[3] != 0x00 || apdu[5] != 0x01 || apdu[6] != 0x00) return kBadParameters;
    const int block = apdu[7];
    const std::uint8_t keyType = apdu[8];
    const std::uint8_t slot = apdu[9];
    if (keyType != 0x60 && keyType != 0x61) return kBadParameters;
    if (slot >= keySlots_.size() || !keySlots_[slot]) return kKeyNumberInvalid;
    if (!card_) return kRefused;
    const bool ok = card_->authenticate(block, keyType == 0x60 ? reader::KeyType::A : reader::KeyType::B,
                                        *keySlots_[slot]);
    return ok ? kOk : kRefused;
}

std::vector<std::uint8_t> ContactlessSlot::readBinary(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 5 || apdu[4] != 16) return kWrongLength;
    if (apdu[2] != 0x00) return kBadParameters;
    if (!card_) return kRefused;
    const auto data = card_->read(apdu[3]);
    if (!data) return kRefused;
    Bytes out(data->begin(), data->end());
    out.insert(out.end(), kOk.begin(), kOk.end());
    return out;
}

std::vector<std::uint8_t> ContactlessSlot::updateBinary(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 21 || apdu[4] != 16) return kWrongLength;
    if (apdu[2] != 0x00) return kBadParameters;
    if (!card_) return kRefused;
    reader::Block16 data{};
    std::copy(apdu.begin() + 5, apdu.end(), data.begin());
    return card_->write(apdu[3], data) ? kOk : kRefused;
}

std::vector<std::uint8_t> ContactlessSlot::ledBuzzer(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 9 || apdu[4] != 4) return kWrongLength;
    beeps_.push_back(Beep{apdu[5], apdu[6], apdu[7], apdu[8]});
    return kOk;  // 90 followed by the LED state
}

}  // namespace numora::vcard
