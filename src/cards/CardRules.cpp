#include "cards/CardRules.h"

#include <cctype>

#include <algorithm>
#include <charconv>
#include <limits>

#include "cards/CardSystem.h"
#include "cards/KeyDiversification.h"
#include "cards/Pkcs11Token.h"
#include "reader/Reader.h"

namespace numora::cards {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The smallest value >= n whose decimal text holds no "4": at the first "4" (from the left),
// make it a "5" and every later digit a "0". Empty when that leaves the 64-bit range.
std::optional<std::int64_t> skipFours(std::int64_t n) {
    std::string text = std::to_string(n);
    const auto pos = text.find('4');
    if (pos == std::string::npos) return n;
    text[pos] = '5';
    for (std::size_t i = pos + 1; i < text.size(); ++i) text[i] = '0';
    std::int64_t result = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return result;
}

}  // namespace

std::size_t TrailingDigits(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size() && isDigit(text[text.size() - 1 - k])) ++k;
    return k;
}

SplitNumber SplitCardNumber(std::string_view number) {
    const std::size_t k = TrailingDigits(number);
    return {std::string(number.substr(0, number.size() - k)), std::string(number.substr(number.size() - k))};
}

std::string PadDigitPart(std::string_view prefix, std::string_view digits, std::int64_t length) {
    const auto have = static_cast<std::int64_t>(prefix.size() + digits.size());
    std::string padded;
    if (length > have) padded.assign(static_cast<std::size_t>(length - have), '0');
    padded.append(digits);
    return padded;
}

std::optional<std::string> NextDigitPart(std::string_view digits, bool skip4) {
    if (digits.empty()) return std::nullopt;
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || n < 0) return std::nullopt;
    if (n == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    ++n;
    if (skip4) {
        const auto next = skipFours(n);
        if (!next) return std::nullopt;
        n = *next;
    }
    return std::to_string(n);
}

std::string NormaliseCardNumber(std::string_view number, std::int64_t length) {
    const SplitNumber split = SplitCardNumber(number);
    return split.prefix + PadDigitPart(split.prefix, split.digits, length);
}


std::optional<reader::Block16> CardNumberBlock(std::string_view normalisedNumber) {
    reader::Block16 block{};
    if (normalisedNumber.size() > block.size()) return std::nullopt;
    block.fill(static_cast<std::uint8_t>('0'));
    std::copy(normalisedNumber.begin(), normalisedNumber.end(), block.begin());
    return block;
}

namespace {

// The first six bytes of the AES-128 diversification of the master key with the serial's four
// or seven bytes followed by the system identifier.
std::optional<reader::Key> aesCmacKeyB(std::string_view serial, const KeyBSecret& secret) {
    const std::size_t serialBytes = serial.size() / 2;
    std::array<std::uint8_t, kMaxDiversificationInput> input{};
    if (secret.system.empty() || serialBytes + secret.system.size() > input.size() ||
        !base::ParseHexBytes(serial, std::span(input.data(), serialBytes)))
        return std::nullopt;
    std::copy(secret.system.begin(), secret.system.end(), input.begin() + static_cast<std::ptrdiff_t>(serialBytes));
    std::array<std::uint8_t, 16> key{};
    const std::span<const std::uint8_t> d(input.data(), serialBytes + secret.system.size());
    const bool derived = secret.token.empty() ? DiversifyAes128(secret.master, d, key)
                                              : secret.tokenKey != nullptr && secret.tokenKey->Diversify(d, key);
    std::optional<reader::Key> keyB;
    if (derived) {
        keyB.emplace();
        std::copy_n(key.begin(), keyB->size(), keyB->begin());
    }
    ClearSecret(input.data(), input.size());
    ClearSecret(key.data(), key.size());
    return keyB;
}

}  // namespace

SerialFit FitOfSerial(std::string_view serial, const KeyBSecret& secret) {
    if (IsHexText(serial, reader::kShortSerialDigits)) return SerialFit::Fits;
    if (!IsHexText(serial, reader::kLongSerialDigits)) return SerialFit::NotASerial;
    if (secret.scheme != KeyScheme::AesCmac) return SerialFit::MasksNeedFourBytes;
    if (secret.system.size() > kMaxSystemIdentifierSevenByte) return SerialFit::SystemTooLongForSevenBytes;
    return SerialFit::Fits;
}

std::optional<reader::Key> DeriveKeyB(std::string_view serial, const KeyBSecret& secret) {
    if (FitOfSerial(serial, secret) != SerialFit::Fits) return std::nullopt;
    if (secret.scheme == KeyScheme::AesCmac) return aesCmacKeyB(serial, secret);
    // byte(x, y): the byte whose digits are the serial's characters at positions x (high) and y (low), 1-based.
    auto byteAt = [&](int x, int y) {
        return static_cast<unsigned>(base::HexDigitValue(serial[static_cast<std::size_t>(x - 1)]) << 4 |
                                     base::HexDigitValue(serial[static_cast<std::size_t>(y - 1)]));
    };
    auto pairByte = [&](std::size_t p) { return byteAt(secret.pairing[p][0], secret.pairing[p][1]); };

    const auto byte = [](unsigned value) { return static_cast<std::uint8_t>(value); };
    return reader::Key{byte(byteAt(1, 2) ^ secret.masks[0]), byte(byteAt(3, 4) ^ secret.masks[1]),
                       byte(byteAt(5, 6) ^ secret.masks[2]), byte(byteAt(7, 8) ^ secret.masks[3]),
                       byte(pairByte(0) ^ pairByte(1)),        byte(pairByte(2) ^ pairByte(3))};
}

reader::Block16 SystemTrailer(const reader::Key& keyA, const reader::Key& keyB) {
    reader::Trailer trailer{keyA, {kSystemAccessBytes[0], kSystemAccessBytes[1], kSystemAccessBytes[2]},
                            kSystemAccessBytes[3], keyB};
    const reader::Block16 block = trailer.toBlock();
    ClearSecret(trailer.keyA.data(), trailer.keyA.size());
    ClearSecret(trailer.keyB.data(), trailer.keyB.size());
    return block;
}

std::optional<std::string> NumberInBlock(const reader::Block16& block, std::int64_t length) {
    if (length < 1 || length > static_cast<std::int64_t>(block.size())) return std::nullopt;
    const auto n = static_cast<std::size_t>(length);
    std::string number;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const char c = static_cast<char>(block[i]);
        if (i >= n) {
            if (c != '0') return std::nullopt;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return std::nullopt;
        number.push_back(c);
    }
    return number;
}

std::string TextToHex(std::string_view text) {
    return base::HexText(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

reader::AccessConditions SystemAccess() {
    return reader::AccessConditions::Decode(std::span<const std::uint8_t, 3>(kSystemAccessBytes.data(), 3)).value();
}

bool CarriesSystemAccessBytes(const reader::Trailer& trailer) { return trailer.accessBytes() == kSystemAccessBytes; }

}  // namespace numora::cards
