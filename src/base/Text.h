#pragma once
// The operator's texts: how they are marked for translation and how a sentence gets its values.
// Every layer keeps its own texts beside its code (reader/ReaderMessages.h, cards/CardMessages.h,
// ..., issuing/Messages.h) and writes them the same way.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace numora::text {

// Marks a text the operator reads: Qt's lupdate collects every text so marked into the
// translations (translations/numora_*.ts; the context is always "numora"), and the window and
// the administrator's programs show it in the user's language. Here it is the text as written.
#define NUMORA_TEXT(context, text) text

// A sentence with "%1", "%2", ... where its values go (up to nine), in whatever order the
// sentence names them: one translatable sentence whatever a language's word order. A "%" not
// followed by the number of a given value stays as it is; the values are put in as they are.
inline std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (n < values.size()) {
                out += values.begin()[n];
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// The values Fill put into `pattern` to give `text`, in the order of their numbers; nothing when
// `text` is not `pattern` filled. Each value reaches up to the first place where the pattern's
// next fixed words follow (the last one to the pattern's end): the values of one text never
// hold the words that follow them in their own sentence.
inline std::optional<std::vector<std::string>> Match(std::string_view pattern, std::string_view text) {
    std::vector<std::string> values;
    std::size_t at = 0;  // in text
    std::size_t p = 0;   // in pattern
    std::optional<std::size_t> open;  // the number of the value being read, where it began in text
    std::size_t openStart = 0;
    auto placeholderAt = [&](std::size_t i) {
        return pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9';
    };
    while (p <= pattern.size()) {
        // The fixed words up to the next placeholder (or the end).
        std::size_t q = p;
        while (q < pattern.size() && !placeholderAt(q)) ++q;
        const std::string_view words = pattern.substr(p, q - p);
        if (open) {
            std::size_t found;
            if (q == pattern.size()) {
                if (text.size() < at + words.size() || text.substr(text.size() - words.size()) != words)
                    return std::nullopt;
                found = text.size() - words.size();
            } else {
                found = words.empty() ? at : text.find(words, at);
                if (found == std::string_view::npos) return std::nullopt;
            }
            if (values.size() <= *open) values.resize(*open + 1);
            values[*open] = std::string(text.substr(openStart, found - openStart));
            at = found + words.size();
        } else {
            if (text.substr(at, words.size()) != words) return std::nullopt;
            at += words.size();
            if (q == pattern.size() && at != text.size()) return std::nullopt;
        }
        if (q == pattern.size()) break;
        open = static_cast<std::size_t>(pattern[q + 1] - '1');
        openStart = at;
        p = q + 2;
    }
    return values;
}

}  // namespace numora::text
