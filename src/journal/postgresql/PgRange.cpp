#include "journal/postgresql/PgRange.h"

#include <charconv>

#include "base/TextForms.h"
#include "cards/CardNumber.h"
#include "cards/CardRules.h"

namespace numora::journal::pg {

using cards::CardNumber;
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
    const CardNumber start = CardNumber::Normalised(trimmed, length, false);
    const auto value = valueOf(start.digits());
    if (!value) throw InvalidRange("The number '" + trimmed + "' does not end in digits");
    return {start.prefix(), length, *value};
}

std::optional<std::string> ComposeNumber(std::string_view prefix, std::int64_t value, std::int64_t length) {
    // The prefix never ends in a digit: prefix and value are the number's two parts again.
    std::string number = CardNumber::Normalised(std::string(prefix) + std::to_string(value), length, false).text();
    if (static_cast<std::int64_t>(number.size()) > length) return std::nullopt;
    return number;
}

std::optional<std::int64_t> NextValue(std::int64_t value, bool skip4) {
    const std::string digits = std::to_string(value);
    const std::optional<CardNumber> next =
        CardNumber::Normalised(digits, static_cast<std::int64_t>(digits.size()), skip4).next();
    if (!next) return std::nullopt;
    return valueOf(next->digits());
}

}  // namespace numora::journal::pg
