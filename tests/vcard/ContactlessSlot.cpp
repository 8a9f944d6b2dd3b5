#include "vcard/ContactlessSlot.h"

#include <algorithm>

namespace numora::vcard {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOk{0x90, 0x00};

Bytes Word(StatusWord sw) { return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)}; }

bool InRange(const KeyForm& form, std::uint8_t number) { return number >= form.first && number <= form.last; }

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
    if (apdu.size() < 4) return Word(reader_.wrongLength);
    if (apdu[0] != 0xFF) return Word(reader_.wrongClass);
    switch (apdu[1]) {
    case 0xCA: return getData(apdu);
    case 0x82: return loadKey(apdu);
    case 0x86:
        if (!reader_.generalAuthenticate) return Word(reader_.wrongInstruction);
        return generalAuthenticate(apdu);
    case 0x88:
        if (!reader_.olderAuthenticate) return Word(reader_.wrongInstruction);
        return olderAuthenticate(apdu);
    case 0xB0: return readBinary(apdu);
    case 0xD6: return updateBinary(apdu);
    case 0x00:
        if (!reader_.buzzer) return Word(reader_.wrongInstruction);
        if (apdu[2] == 0x40) return ledBuzzer(apdu);
        return Word(reader_.wrongParameters);
    default: return Word(reader_.wrongInstruction);
    }
}

std::vector<std::uint8_t> ContactlessSlot::getData(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 5) return Word(reader_.wrongLength);
    if (apdu[2] != 0x00 || apdu[3] != 0x00) return Word(reader_.wrongParameters);  // only the UID; no ATS here
    if (!card_) return Word(reader_.accessRefused);
    const auto& uid = card_->uid();
    const std::size_t le = apdu[4];
    if (le != 0 && le < uid.size()) return {0x6C, static_cast<std::uint8_t>(uid.size())};
    Bytes out(uid.begin(), uid.end());
    out.insert(out.end(), kOk.begin(), kOk.end());
    return out;
}

std::vector<std::uint8_t> ContactlessSlot::loadKey(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 11 || apdu[4] != 6) return Word(reader_.wrongLength);
    const std::uint8_t p1 = apdu[2];
    const std::uint8_t number = apdu[3];
    bool knownP1 = false;
    bool taken = false;
    for (const auto& form : reader_.loadKey) {
        if (form.p1 != p1) continue;
        knownP1 = true;
        taken = taken || InRange(form, number);
    }
    if (!knownP1) return Word(reader_.loadKeyOtherP1);
    if (!taken) return Word(reader_.loadKeyOtherNumber);
    reader::Key key{};
    std::copy(apdu.begin() + 5, apdu.end(), key.begin());
    keys_[number] = key;
    return kOk;
}

std::vector<std::uint8_t> ContactlessSlot::generalAuthenticate(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 10 || apdu[4] != 5) return Word(reader_.wrongLength);
    if (apdu[2] != 0x00 || apdu[3] != 0x00 || apdu[5] != 0x01 || apdu[6] != 0x00) return Word(reader_.wrongParameters);
    return authenticate(apdu[7], apdu[8], apdu[9]);
}

std::vector<std::uint8_t> ContactlessSlot::olderAuthenticate(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 6) return Word(reader_.wrongLength);
    if (apdu[2] != 0x00) return Word(reader_.wrongParameters);
    return authenticate(apdu[3], apdu[4], apdu[5]);
}

std::vector<std::uint8_t> ContactlessSlot::authenticate(int block, std::uint8_t keyType, std::uint8_t keyByte) {
    if (keyType != 0x60 && keyType != 0x61) return Word(reader_.wrongParameters);
    std::uint8_t stored = keyType;  // where the key is looked up
    switch (reader_.keyChoice) {
    case KeyChoice::Number: {
        const bool valid = std::any_of(reader_.loadKey.begin(), reader_.loadKey.end(),
                                       [&](const KeyForm& form) { return InRange(form, keyByte); });
        if (!valid) return Word(reader_.keyNumberInvalid);
        stored = keyByte;
        break;
    }
    case KeyChoice::TypeAnd01:
        if (keyByte != 0x01) return Word(reader_.keyNumberInvalid);
        break;
    case KeyChoice::Type: break;
    }
    const auto key = keys_.find(stored);
    if (key == keys_.end()) return Word(reader_.keyEmpty);
    if (!card_) return Word(reader_.authRefused);
    const bool ok = card_->authenticate(block, keyType == 0x60 ? reader::KeyType::A : reader::KeyType::B, key->second);
    return ok ? kOk : Word(reader_.authRefused);
}

std::vector<std::uint8_t> ContactlessSlot::readBinary(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 5 || apdu[4] != 16) return Word(reader_.wrongLength);
    if (apdu[2] != 0x00) return Word(reader_.wrongParameters);
    if (!card_) return Word(reader_.accessRefused);
    const auto data = card_->read(apdu[3]);
    if (!data) return Word(reader_.accessRefused);
    Bytes out(data->begin(), data->end());
    out.insert(out.end(), kOk.begin(), kOk.end());
    return out;
}

std::vector<std::uint8_t> ContactlessSlot::updateBinary(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 21 || apdu[4] != 16) return Word(reader_.wrongLength);
    if (apdu[2] != 0x00) return Word(reader_.wrongParameters);
    if (!card_) return Word(reader_.accessRefused);
    reader::Block16 data{};
    std::copy(apdu.begin() + 5, apdu.end(), data.begin());
    return card_->write(apdu[3], data) ? kOk : Word(reader_.accessRefused);
}

std::vector<std::uint8_t> ContactlessSlot::ledBuzzer(std::span<const std::uint8_t> apdu) {
    if (apdu.size() != 9 || apdu[4] != 4) return Word(reader_.wrongLength);
    beeps_.push_back(Beep{apdu[5], apdu[6], apdu[7], apdu[8]});
    return kOk;  // 90 followed by the LED state
}

}  // namespace numora::vcard
