#include "issuing/InputFilters.h"

#include "issuing/Messages.h"

namespace numora::issuing {
namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool isHexLetter(char32_t c) { return (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f'); }

bool typeableInEdit1(char32_t c) { return c == U'.' || isDigit(c) || isLetter(c); }

}  // namespace

bool TypeableInEdit1(std::string_view text) {
    // Each character that passes is a single ASCII byte: any other byte is part of one that does not.
    for (const char c : text)
        if (!typeableInEdit1(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<std::string_view> RefusalFor(FilteredEdit edit, char32_t typed) {
    if (typed == kBackspace) return std::nullopt;
    switch (edit) {
    case FilteredEdit::Edit1:
        if (typeableInEdit1(typed)) return std::nullopt;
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
