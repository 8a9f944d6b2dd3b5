#include "base/Translation.h"

#include <algorithm>

namespace numora::base {

TranslationLookup LookupIn(std::span<const TranslatedText> texts) {
    return [texts](std::string_view pattern) -> std::optional<std::string> {
        const auto at = std::lower_bound(texts.begin(), texts.end(), pattern,
                                         [](const TranslatedText& t, std::string_view s) { return t.source < s; });
        if (at == texts.end() || at->source != pattern) return std::nullopt;
        return std::string(at->translation);
    };
}

std::string Filled(const Sentence& sentence, const TranslationLookup& lookup, const CountedLookup& counted) {
    if (sentence.verbatim()) return sentence.text();
    if (sentence.empty()) return {};
    const std::optional<long long> count = sentence.count();
    const std::optional<std::string> translated =
        count && counted ? counted(sentence.pattern(), *count) : lookup(sentence.pattern());
    const std::string_view pattern = translated ? std::string_view(*translated) : sentence.pattern();
    std::vector<std::string> values;
    values.reserve(sentence.values().size());
    for (const Sentence& value : sentence.values()) values.push_back(Filled(value, lookup, counted));
    return FillPattern(pattern, values.size(), [&](std::size_t n) -> const std::string& { return values[n]; });
}

std::string InLanguage(const Sentence& sentence, Language language) {
    if (language == Language::Chinese) return sentence.InChinese();
    return Filled(sentence, LookupIn(EnglishTexts()));
}

}  // namespace numora::base
