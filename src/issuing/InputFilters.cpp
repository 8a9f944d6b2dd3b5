#include "issuing/InputFilters.h"

#include "issuing/Messages.h"

namespace numora::issuing {
namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool isHexLetter(char32_t c) { return (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f'); }

bool typeableInEdit1(char32_t c) { return c == U'.' || isDigit(c) || isLetter(c); }

bool takes(FilteredEdit edit, char32_t c) {
    switch (edit) {
    case FilteredEdit::Edit1: return typeableInEdit1(c);
    case FilteredEdit::Edit2: return isDigit(c);
    case FilteredEdit::Edit4: return isDigit(c) || isHexLetter(c);
    }
    return false;
}

std::string_view refusal(FilteredEdit edit) {
    switch (edit) {
    case FilteredEdit::Edit1: return msg::OnlyLettersDigits;
    case FilteredEdit::Edit2: return msg::OnlyDigits;
    case FilteredEdit::Edit4: return msg::OnlyHex;
    }
    return msg::OnlyLettersDigits;
}

}  // namespace

bool TypeableInEdit1(std::string_view text) {
    // Each character that passes is a single ASCII byte: any other byte is part of one that does not.
    for (const char c : text)
        if (!typeableInEdit1(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<std::string_view> RefusalFor(FilteredEdit edit, char32_t typed) {
    if (typed == kBackspace || takes(edit, typed)) return std::nullopt;
    return refusal(edit);
}

std::optional<std::string_view> RefusalForText(FilteredEdit edit, std::u32string_view text) {
    for (const char32_t c : text)
        if (!takes(edit, c)) return refusal(edit);
    return std::nullopt;
}

}  // namespace numora::issuing
