#pragma once
// The operator's texts in another language. The texts are written once, in Chinese, where they
// belong (marked NUMORA_TEXT); their translations live in translations/numora_<language>.ts
// (Qt Linguist). A sentence (base/Text.h) is filled once, where it is shown: its pattern is
// looked up whole, its values that are sentences are translated the same way, verbatim values
// (paths, numbers, a library's own words) stay as they are, and each goes where the translated
// pattern names it. A pattern no translation knows is shown as it is.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Language.h"
#include "base/Text.h"

namespace numora::base {

struct TranslatedText {
    std::string_view source;       // the text as written, with %1, %2 ... for its values
    std::string_view translation;  // the same sentence in the other language
};

// The English texts, made from translations/numora_en.ts when the program is built (sorted by
// source), for the programs without Qt. The window reads its translations from Qt's own
// catalogue (the same file, compiled).
std::span<const TranslatedText> EnglishTexts();

// The translation of one pattern, nothing where there is none.
using TranslationLookup = std::function<std::optional<std::string>(std::string_view pattern)>;

// The translation of a pattern whose sentence holds a count (Sentence::count()): the form for
// that number, nothing where there is none.
using CountedLookup = std::function<std::optional<std::string>(std::string_view pattern, long long count)>;

// The lookup in `texts`, sorted by source as EnglishTexts() is.
TranslationLookup LookupIn(std::span<const TranslatedText> texts);

// `sentence` in the language `lookup` gives: its pattern looked up whole, its values that are
// sentences the same way, its verbatim values as they are, each at its number. A sentence that
// holds a count is looked up through `counted` where one is given (its plural forms).
std::string Filled(const Sentence& sentence, const TranslationLookup& lookup, const CountedLookup& counted = {});

// `sentence` as the operator reads it in `language`: as written in Chinese, through
// EnglishTexts() in English (for the programs without Qt).
std::string InLanguage(const Sentence& sentence, Language language);

}  // namespace numora::base
