#pragma once
// A card number as the issuing session carries it: a prefix, a digit part padded so that the
// whole number has the length setting's characters, and whether numbers with a "4" are skipped.
// It is read from the window once per card and written back to it once; advancing and padding
// work on it, never on the window's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace numora::cards {

class CardNumber {
public:
    // The number the operator typed (trimmed), normalised to `length`: the digit part padded
    // with "0". The caller has checked that it is no longer than `length`, and `length` that
    // it fits one block.
    static CardNumber Normalised(std::string_view typed, std::int64_t length, bool skip4);

    const std::string& text() const { return text_; }
    const std::string& prefix() const { return prefix_; }
    // The digit part, padded: the trailing digits of text().
    const std::string& digits() const { return digits_; }
    std::int64_t length() const { return length_; }
    bool skip4() const { return skip4_; }

    // The number after this one (skip-4 as set), padded to the length; empty when the digit part
    // cannot be advanced.
    std::optional<CardNumber> next() const;
    // A number of the same range (length, skip-4) given as text, e.g. one a server handed out.
    CardNumber withText(std::string_view text) const;

private:
    std::string text_;
    std::string prefix_;
    std::string digits_;
    std::int64_t length_ = 0;
    bool skip4_ = false;
};

}  // namespace numora::cards
