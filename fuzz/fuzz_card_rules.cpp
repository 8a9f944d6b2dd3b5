// The card-number rules and the card layout rules against arbitrary number text, length
// setting, skip-4 flag and serial. Checked on every input:
//  - normalising keeps the prefix and the digit part's value, gives max(length, size)
//    characters, and is idempotent;
//  - the next digit part is the smallest larger value (without a "4" when skipping), written
//    without leading zeros; it is refused exactly when there is no digit part or the next value
//    leaves the signed 64-bit range;
//  - a run of numbers advanced one after another never repeats and never goes back;
//  - a number of up to 16 characters fills exactly one 16-byte block, padded on the right, and a
//    longer one no block;
//  - key B is the 6 bytes of the independent computation, the same for either case of the
//    serial, and refused for anything but 8 hexadecimal digits;
//  - key A is taken exactly when it is 12 hexadecimal digits; the trailer is key A, then
//    78778869, then key B.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>

#include "FuzzSupport.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"

using namespace numora;
using namespace numora::fuzz;
namespace rules = numora::cards;

namespace {

constexpr std::string_view kInt64Max = "9223372036854775807";

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string stripZeros(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// a < b for decimal texts without leading zeros.
bool less(std::string_view a, std::string_view b) { return a.size() != b.size() ? a.size() < b.size() : a < b; }

// Decimal text plus one, on the text itself (no integer type involved).
std::string plusOne(std::string digits) {
    std::size_t i = digits.size();
    while (i > 0) {
        --i;
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

// The smallest value >= n (text, no leading zeros) whose text holds no "4".
std::string firstWithoutFour(std::string n) {
    const auto pos = n.find('4');
    if (pos == std::string::npos) return n;
    n[pos] = '5';
    std::fill(n.begin() + static_cast<std::ptrdiff_t>(pos) + 1, n.end(), '0');
    return n;
}

std::string minusOne(std::string digits) {
    std::size_t i = digits.size();
    while (i > 0) {
        --i;
        if (digits[i] != '0') {
            --digits[i];
            break;
        }
        digits[i] = '9';
    }
    return stripZeros(digits);
}

void checkNext(std::string_view digits, bool skip4) {
    const auto next = rules::NextDigitPart(digits, skip4);
    if (digits.empty()) {
        FUZZ_CHECK(!next, "an empty digit part was advanced");
        return;
    }
    std::string want = plusOne(stripZeros(digits));
    if (skip4) want = firstWithoutFour(want);
    const bool fits = !less(kInt64Max, want);
    FUZZ_CHECK(next.has_value() == fits, "digit part " + Show(digits) + (skip4 ? " (skip 4)" : "") +
                                             (fits ? " was refused" : " was advanced beyond the 64-bit range"));
    if (!next) return;
    FUZZ_CHECK(*next == want, "after " + Show(digits) + (skip4 ? " (skip 4)" : "") + " comes " + want + ", not " +
                                  Show(*next));
    // Nothing was skipped that should not have been: the value just below holds a 4 or is
    // not larger than the old one.
    if (skip4) {
        const std::string below = minusOne(want);
        FUZZ_CHECK(below.find('4') != std::string::npos || !less(stripZeros(digits), below),
                   "skipped " + below + " after " + Show(digits));
    }
}

void checkNormalise(const std::string& number, std::int64_t length) {
    const auto split = rules::SplitCardNumber(number);
    FUZZ_CHECK(split.prefix + split.digits == number, "split loses characters of " + Show(number));
    FUZZ_CHECK(split.prefix.empty() || !std::isdigit(static_cast<unsigned char>(split.prefix.back())),
               "prefix of " + Show(number) + " ends in a digit");
    FUZZ_CHECK(allDigits(split.digits), "digit part of " + Show(number));

    const std::string norm = rules::NormaliseCardNumber(number, length);
    const std::size_t wantSize = std::max<std::int64_t>(length, static_cast<std::int64_t>(number.size()));
    FUZZ_CHECK(norm.size() == wantSize, Show(number) + " normalised to " + Show(norm));
    const auto normSplit = rules::SplitCardNumber(norm);
    FUZZ_CHECK(normSplit.prefix == split.prefix, "normalising changed the prefix of " + Show(number));
    if (!split.digits.empty()) {
        FUZZ_CHECK(stripZeros(normSplit.digits) == stripZeros(split.digits),
                   "normalising changed the value of " + Show(number));
    }
    FUZZ_CHECK(rules::NormaliseCardNumber(norm, length) == norm, "normalising " + Show(norm) + " again changed it");

    const auto block = rules::CardNumberBlock(norm);
    FUZZ_CHECK(block.has_value() == (norm.size() <= rules::kMaxCardNumberLength), "block of " + Show(norm));
    if (block) {
        std::string padded = norm;
        padded.resize(16, '0');
        const std::string hex = base::HexText(*block);
        FUZZ_CHECK(hex == rules::TextToHex(padded), "block of " + Show(norm) + " is " + hex);
        for (std::size_t i = 0; i < 16; ++i) {
            FUZZ_CHECK((*block)[i] == static_cast<unsigned char>(padded[i]), "block byte " + std::to_string(i));
        }
    }
}

// Advances a number a few times as the issuing tick does: every number is new and larger.
void checkRun(const std::string& number, std::int64_t length, bool skip4, int steps) {
    std::string current = rules::NormaliseCardNumber(number, length);
    std::string currentValue = stripZeros(rules::SplitCardNumber(current).digits);
    const std::string prefix = rules::SplitCardNumber(current).prefix;
    for (int i = 0; i < steps; ++i) {
        const auto split = rules::SplitCardNumber(current);
        const auto next = rules::NextDigitPart(split.digits, skip4);
        if (!next) return;
        const std::string following = split.prefix + rules::PadDigitPart(split.prefix, *next, length);
        const auto followingSplit = rules::SplitCardNumber(following);
        FUZZ_CHECK(followingSplit.prefix == prefix, "the prefix changed from " + Show(prefix) + " to " +
                                                        Show(followingSplit.prefix));
        const std::string value = stripZeros(followingSplit.digits);
        FUZZ_CHECK(less(currentValue, value), Show(following) + " does not follow " + Show(current));
        FUZZ_CHECK(following != current, "number repeated: " + Show(current));
        current = following;
        currentValue = value;
    }
}

void checkKeys(const std::string& serial, const std::string& keyA) {
    const rules::KeyBSecret secret{kMasks, kPairing};
    const auto keyB = rules::DeriveKeyB(serial, secret);
    FUZZ_CHECK(keyB.has_value() == IsHexText(serial, 8), "key B of " + Show(serial));
    if (!keyB) return;
    FUZZ_CHECK(base::HexText(*keyB) == ExpectedKeyB(serial), "key B of " + Show(serial) + " is " + base::HexText(*keyB));
    std::string lower = serial, upper = serial;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    FUZZ_CHECK(rules::DeriveKeyB(lower, secret) == keyB && rules::DeriveKeyB(upper, secret) == keyB,
               "key B depends on the case of " + Show(serial));
    const auto parsedKeyA = reader::ParseKey(keyA);
    FUZZ_CHECK(parsedKeyA.has_value() == IsHexText(keyA, 12), "key A " + Show(keyA));
    if (!parsedKeyA) return;
    std::string upperKeyA = keyA;
    std::transform(upperKeyA.begin(), upperKeyA.end(), upperKeyA.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string trailer = base::HexText(rules::SystemTrailer(*parsedKeyA, *keyB));
    FUZZ_CHECK(trailer == upperKeyA + "78778869" + ExpectedKeyB(serial), "trailer " + Show(trailer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    const auto length = static_cast<std::int64_t>(fdp.ConsumeIntegralInRange<int>(-2, 40));
    const bool skip4 = fdp.ConsumeBool();
    const int steps = fdp.ConsumeIntegralInRange<int>(1, 64);
    const std::string serial = fdp.ConsumeBytesAsString(8);
    const std::string keyA = fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<std::size_t>(0, 14));
    const std::string number = fdp.ConsumeRemainingBytesAsString();

    FUZZ_CHECK(rules::TrailingDigits(number) == rules::SplitCardNumber(number).digits.size(), Show(number));
    checkNormalise(number, length);
    const auto normalised = rules::SplitCardNumber(rules::NormaliseCardNumber(number, length));
    checkNext(normalised.digits, skip4);
    checkNext(rules::SplitCardNumber(number).digits, !skip4);
    checkRun(number, length, skip4, steps);
    checkKeys(serial, keyA);
    return 0;
}
