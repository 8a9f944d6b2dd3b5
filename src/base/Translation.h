#pragma once
// The operator's texts in another language. The texts are written once, in Chinese, where they
// belong (marked NUMORA_TEXT); their translations live in translations/numora_<language>.ts
// (Qt Linguist). A shown text is translated whole: a sentence with values (Fill) is recognised
// by its fixed words, its values are translated in turn where they are texts themselves, and
// they go into the translated sentence at their numbers. Paths, numbers and a library's own
// words stay as they are. A text no translation knows is shown as it is.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Language.h"
#include "base/Text.h"

namespace numora::text {

struct TranslatedText {
    std::string_view source;       // the text as written, with %1, %2 ... for its values
    std::string_view translation;  // the same sentence in the other language
};

// The English texts, made from translations/numora_en.ts when the program is built (sorted by
// source). The window reads its translations from Qt's own catalogue (the same file, compiled)
// and uses this list for the sentences it has to recognise; the programs without Qt use both.
std::span<const TranslatedText> EnglishTexts();

// The translation of one source text, nothing where there is none.
using TranslationLookup = std::function<std::optional<std::string>(std::string_view source)>;

// `text` (one or more lines) in the language `lookup` gives, recognising its sentences among the
// sources of `texts`.
std::string TranslateShown(std::string_view text, std::span<const TranslatedText> texts,
                           const TranslationLookup& lookup);

// The lookup in `texts`, sorted by source as EnglishTexts() is.
TranslationLookup LookupIn(std::span<const TranslatedText> texts);

// `sentence` in the language `lookup` gives: its pattern looked up whole, its values that are
// sentences the same way, its verbatim values as they are, each at its number.
std::string Filled(const Sentence& sentence, const TranslationLookup& lookup);

// `text` as the operator reads it in `language`: unchanged in Chinese, through EnglishTexts()
// in English (for the programs without Qt).
std::string InLanguage(std::string_view text, Language language);

}  // namespace numora::text
