#pragma once
// The operator's texts: how they are marked for translation and how a sentence travels with its
// values. Every layer keeps its own texts beside its code (reader/ReaderMessages.h,
// cards/CardMessages.h, ..., issuing/Messages.h) and writes them the same way.

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace numora::base {

// Marks a text the operator reads: Qt's lupdate collects every text so marked into the
// translations (translations/numora_*.ts; the context is always "numora"), and the window and
// the administrator's programs show it in the user's language. Here it is the text as written.
#define NUMORA_TEXT(context, text) text

// `pattern` with value(n) put where "%n+1" stands, for each n below `count`; a "%" not followed
// by the number of a given value stays as it is.
template <class ValueAt>
std::string FillPattern(std::string_view pattern, std::size_t count, ValueAt&& value) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (n < count) {
                out += value(n);
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// A sentence with "%1", "%2", ... where its values go (up to nine), in whatever order the
// sentence names them: one translatable sentence whatever a language's word order. The values
// are put in as they are. For texts that are stored data (the journal's notes) and the
// programs' own English texts; what the operator reads travels as a Sentence.
inline std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    return FillPattern(pattern, values.size(), [&](std::size_t n) { return values.begin()[n]; });
}

// What the operator reads, as it travels from where it arises to the window or a program's
// output: a pattern, one of the system's texts as written (a message constant, with %1 ... %9
// where its values go), and its values. A value is a sentence itself (a reason inside a
// sentence: translated in turn) or verbatim text (numbers, serials, paths, dates, a library's
// own words: never translated). It is filled once, at the edge, in the operator's language
// (base/Translation.h); nothing reads a filled sentence back.
//
// A message constant or a string literal is a sentence without values. Text made at run time
// is never taken for a pattern: a std::string does not become a sentence, verbatim text is said
// so (Verbatim). The pattern is not copied: it is a message constant, which lives as long as
// the program.
class Sentence {
public:
    Sentence() = default;  // nothing to say (empty)
    Sentence(std::string_view pattern) : pattern_(pattern) {}
    template <std::size_t N>
    Sentence(const char (&pattern)[N]) : pattern_(pattern, N - 1) {}
    Sentence(const std::string&) = delete;
    Sentence(std::string&&) = delete;
    Sentence(std::string_view pattern, std::initializer_list<Sentence> values) : pattern_(pattern), values_(values) {}
    Sentence(std::string_view pattern, std::vector<Sentence> values) : pattern_(pattern), values_(std::move(values)) {}

    friend Sentence Verbatim(std::string_view text);
    friend Sentence Count(long long n);

    // Nothing to say: no pattern, or verbatim text that is empty.
    bool empty() const { return verbatim_ ? text_.empty() : pattern_.empty(); }
    // Verbatim text: shown as it is (text()); otherwise pattern() and values().
    bool verbatim() const { return verbatim_; }
    const std::string& text() const { return text_; }
    std::string_view pattern() const { return pattern_; }
    const std::vector<Sentence>& values() const { return values_; }
    // The number of the first of its values that is a count (Count): the sentence's plural
    // form in a language that has them goes by it.
    std::optional<long long> count() const;

    // The sentence as written: the pattern with its values filled in, they in Chinese too.
    std::string InChinese() const;

    friend bool operator==(const Sentence& a, const Sentence& b) {
        return a.verbatim_ == b.verbatim_ && a.text_ == b.text_ && a.pattern_ == b.pattern_ && a.values_ == b.values_ &&
               a.count_ == b.count_;
    }

private:
    std::string_view pattern_;
    std::vector<Sentence> values_;
    std::string text_;  // verbatim
    bool verbatim_ = false;
    std::optional<long long> count_;  // a count: verbatim, its number
};

// Text that is shown as it is in every language: a value of a sentence, or a line of its own.
Sentence Verbatim(std::string_view text);
// A number of things as a value of a sentence: verbatim, its digits; the sentence that holds it
// takes the plural form the number asks for ("1 card", "2 cards").
Sentence Count(long long n);

// For logs and test output: the sentence in Chinese.
std::ostream& operator<<(std::ostream& out, const Sentence& sentence);

}  // namespace numora::base
