#include "issuing/InputFilters.h"

#include "issuing/Messages.h"

namespace numora::issuing {
namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool isHexLetter(char32_t c) { return (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f'); }

}  // namespace

std::optional<std::string_view> RefusalFor(FilteredEdit edit, char32_t typed) {
    if (typed == kBackspace) return std::nullopt;
    switch (edit) {
    case FilteredEdit::Edit1:
        if (typed == U'.' || isDigit(typed) || isLetter(typed)) return std::nullopt;
        return msg::OnlyLettersDigits;
    case FilteredEdit::Edit2:
        if (isDigit(typed)) return std::nullopt;
        return msg::OnlyDigits;
    case FilteredEdit::Edit4:
        if (isDigit(typed) || isHexLetter(typed)) return std::nullopt;
        return msg::OnlyHex;
    }
    return msg::OnlyLettersDigits;
}

}  // namespace numora::issuing
