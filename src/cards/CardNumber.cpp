#include "cards/CardNumber.h"

#include "cards/CardRules.h"

namespace numora::cards {

CardNumber CardNumber::Normalised(std::string_view typed, std::int64_t length, bool skip4) {
    CardNumber n;
    n.length_ = length;
    n.skip4_ = skip4;
    return n.withText(NormaliseCardNumber(typed, length));
}

std::optional<CardNumber> CardNumber::next() const {
    const auto digits = NextDigitPart(digits_, skip4_);
    if (!digits) return std::nullopt;
    return withText(prefix_ + PadDigitPart(prefix_, *digits, length_));
}

CardNumber CardNumber::withText(std::string_view text) const {
    CardNumber n = *this;
    SplitNumber split = SplitCardNumber(text);
    n.text_ = std::string(text);
    n.prefix_ = std::move(split.prefix);
    n.digits_ = std::move(split.digits);
    return n;
}

}  // namespace numora::cards
