/*
 * Makes the verbatim and counted values of a sentence and fills sentences from the inside out,
 * each value rendered before it goes into its parent's pattern.
 */
#include "base/Text.h"

#include <ostream>

namespace numora::base {

Sentence Verbatim(std::string_view text) {
    Sentence s;
    s.text_ = std::string(text);
    s.verbatim_ = true;
    return s;
}

Sentence Count(long long n) {
    Sentence s = Verbatim(std::to_string(n));
    // The digits are already the text; the number is kept besides for choosing a plural form.
    s.count_ = n;
    return s;
}

std::optional<long long> Sentence::count() const {
    // Direct values only: a count inside a nested sentence does not reach this one.
    for (const Sentence& value : values_)
        if (value.count_) return value.count_;
    return std::nullopt;
}

std::string Sentence::InChinese() const {
    if (verbatim_) return text_;
    if (values_.empty()) return std::string(pattern_);
    std::vector<std::string> filled;
    filled.reserve(values_.size());
    for (const Sentence& value : values_) filled.push_back(value.InChinese());
    return FillPattern(pattern_, filled.size(), [&](std::size_t n) -> const std::string& { return filled[n]; });
}

std::ostream& operator<<(std::ostream& out, const Sentence& sentence) { return out << sentence.InChinese(); }

}  // namespace numora::base
