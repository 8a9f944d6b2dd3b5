#include "journal/postgresql/PgRange.h"

#include <charconv>

#include "base/TextForms.h"
#include "cards/CardRules.h"

namespace numora::journal::pg {

using cards::NextDigitPart;
using cards::NormaliseCardNumber;
using cards::PadDigitPart;
using cards::SplitCardNumber;
using cards::SplitNumber;
using cards::kMaxCardNumberLength;

namespace {

std::optional<std::int64_t> valueOf(std::string_view digits) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

RangeStart RangeStartOf(std::string_view number, std::int64_t length) {
    if (length < 1 || length > static_cast<std::int64_t>(kMaxCardNumberLength)) {
        throw InvalidRange("A range's length must lie between 1 and " + std::to_string(kMaxCardNumberLength));
    }
    const std::string trimmed = base::TrimText(number);
    if (static_cast<std::int64_t>(trimmed.size()) > length) {
        throw InvalidRange("The number " + trimmed + " is longer than the length " + std::to_string(length));
    }
    const SplitNumber split = SplitCardNumber(NormaliseCardNumber(trimmed, length));
    const auto value = valueOf(split.digits);
    if (!value) throw InvalidRange("The number '" + trimmed + "' does not end in digits");
    return {split.prefix, length, *value};
}

std::optional<std::string> ComposeNumber(std::string_view prefix, std::int64_t value, std::int64_t length) {
    const std::string digits = std::to_string(value);
    std::string number(prefix);
    number += PadDigitPart(prefix, digits, length);
    if (static_cast<std::int64_t>(number.size()) > length) return std::nullopt;
    return number;
}

std::optional<std::int64_t> NextValue(std::int64_t value, bool skip4) {
    const auto next = NextDigitPart(std::to_string(value), skip4);
    if (!next) return std::nullopt;
    return valueOf(*next);
}

}  // namespace numora::journal::pg
