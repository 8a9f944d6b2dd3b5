#include "base/Translation.h"

#include <algorithm>

#include "base/Text.h"

namespace numora::text {
namespace {

// Values are texts of their own at most this deep (a reason inside a sentence inside a sentence).
constexpr int kDepth = 3;

bool hasValues(std::string_view source) {
    for (std::size_t i = 0; i + 1 < source.size(); ++i) {
        if (source[i] == '%' && source[i + 1] >= '1' && source[i + 1] <= '9') return true;
    }
    return false;
}

// The bytes of a sentence that are its own words, not its values' places.
std::size_t fixedWords(std::string_view source) {
    std::size_t n = source.size();
    for (std::size_t i = 0; i + 1 < source.size(); ++i) {
        if (source[i] == '%' && source[i + 1] >= '1' && source[i + 1] <= '9') n -= 2;
    }
    return n;
}

std::string translateLine(std::string_view line, std::span<const TranslatedText> texts, const TranslationLookup& lookup,
                          int depth) {
    if (line.empty()) return {};
    if (const auto whole = lookup(line)) return *whole;
    if (depth == 0) return std::string(line);
    // The sentence whose fixed words cover most of the line.
    const TranslatedText* best = nullptr;
    std::vector<std::string> values;
    for (const TranslatedText& t : texts) {
        if (!hasValues(t.source) || fixedWords(t.source) == 0) continue;
        if (best != nullptr && fixedWords(t.source) <= fixedWords(best->source)) continue;
        if (auto found = Match(t.source, line)) {
            best = &t;
            values = std::move(*found);
        }
    }
    if (best == nullptr) return std::string(line);
    const auto sentence = lookup(best->source);
    if (!sentence) return std::string(line);
    std::vector<std::string> shown;
    for (const std::string& value : values) shown.push_back(translateLine(value, texts, lookup, depth - 1));
    std::string out;
    for (std::size_t i = 0; i < sentence->size(); ++i) {
        const char c = (*sentence)[i];
        if (c == '%' && i + 1 < sentence->size() && (*sentence)[i + 1] >= '1' && (*sentence)[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>((*sentence)[i + 1] - '1');
            if (n < shown.size()) {
                out += shown[n];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

TranslationLookup LookupIn(std::span<const TranslatedText> texts) {
    return [texts](std::string_view pattern) -> std::optional<std::string> {
        const auto at = std::lower_bound(texts.begin(), texts.end(), pattern,
                                         [](const TranslatedText& t, std::string_view s) { return t.source < s; });
        if (at == texts.end() || at->source != pattern) return std::nullopt;
        return std::string(at->translation);
    };
}

std::string Filled(const Sentence& sentence, const TranslationLookup& lookup) {
    if (sentence.verbatim()) return sentence.text();
    if (sentence.empty()) return {};
    const std::optional<std::string> translated = lookup(sentence.pattern());
    const std::string_view pattern = translated ? std::string_view(*translated) : sentence.pattern();
    std::vector<std::string> values;
    values.reserve(sentence.values().size());
    for (const Sentence& value : sentence.values()) values.push_back(Filled(value, lookup));
    return FillPattern(pattern, values.size(), [&](std::size_t n) -> const std::string& { return values[n]; });
}

std::string TranslateShown(std::string_view text, std::span<const TranslatedText> texts,
                           const TranslationLookup& lookup) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        out += translateLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
                             texts, lookup, kDepth);
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string InLanguage(std::string_view text, Language language) {
    if (language == Language::Chinese) return std::string(text);
    const auto texts = EnglishTexts();
    return TranslateShown(text, texts, [texts](std::string_view source) -> std::optional<std::string> {
        const auto at = std::lower_bound(texts.begin(), texts.end(), source,
                                         [](const TranslatedText& t, std::string_view s) { return t.source < s; });
        if (at == texts.end() || at->source != source) return std::nullopt;
        return std::string(at->translation);
    });
}

}  // namespace numora::text
