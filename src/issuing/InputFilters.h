#pragma once
// The per-character filters of the three edit fields. They judge each character typed into a
// field before the field sees it, and text pasted, dropped or committed by an input method as a
// whole; text the program puts into a field is not filtered.

#include <optional>
#include <string>
#include <string_view>

namespace numora::issuing {

enum class FilteredEdit { Edit1, Edit2, Edit4 };

inline constexpr char32_t kBackspace = 0x08;

// Nothing when the field takes the typed character, otherwise the message for the message line.
// Backspace always passes; every other control character (Enter, Esc, Ctrl+letter) is refused.
std::optional<std::string_view> RefusalFor(FilteredEdit edit, char32_t typed);

// Nothing when the field takes every character of `text` (pasted, dropped, from an input
// method), otherwise the message of a refused typed character. A text is refused whole: a
// control character in it (a line break, a backspace) is refused as well.
std::optional<std::string_view> RefusalForText(FilteredEdit edit, std::u32string_view text);

// Whether every character of `text` (UTF-8) is one that Edit1's filter lets be typed (letters,
// digits, "."): what the batch start asks of a number that came in another way (the settings
// file, a paste, an input method).
bool TypeableInEdit1(std::string_view text);

}  // namespace numora::issuing
