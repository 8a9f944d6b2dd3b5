/*
 * Converts card numbers to and from the 16-byte data block in a text, BCD or binary layout.
 * NumberFault decides whether a number fits, and NumberBlock relies on that verdict before it
 * writes. NumberFromBlock goes the other way and refuses blocks that NumberBlock would not have
 * produced, such as ones with bytes set outside the field. BCD and binary keep only the numeric
 * value, so the prefix and the leading zeros must come from the caller's prefix and length when
 * reading.
 */
#include "cards/NumberEncoding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "cards/CardMessages.h"
#include "cards/CardRules.h"

namespace numora::cards {
namespace {

// The digit part's value; empty without one or beyond 64 bits.
std::optional<std::uint64_t> digitValue(std::string_view number) {
    // Leading zeros vanish here: digit parts "0012" and "12" both give 12 and so the same BCD or
    // binary field.
    const SplitNumber split = SplitCardNumber(number);
    if (split.digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(split.digits.data(), split.digits.data() + split.digits.size(), value);
    if (ec != std::errc() || ptr != split.digits.data() + split.digits.size()) return std::nullopt;
    return value;
}

std::size_t decimalDigits(std::uint64_t value) { return std::to_string(value).size(); }

std::uint64_t largestOfWidth(std::int32_t width) {
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives
    // 65535.
    return width >= 8 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << (8 * width)) - 1;
}

// The field is the half-open range from..to, so the byte at `to` must already be zero.
bool zeroOutside(const reader::Block16& block, std::size_t from, std::size_t to) {
    for (std::size_t i = 0; i < block.size(); ++i)
        if ((i < from || i >= to) && block[i] != 0) return false;
    return true;
}

}  // namespace

std::optional<EncodingFault> NumberFault(const NumberLayout& layout, std::string_view number) {
    // Text is judged by its length alone and needs no digit part, so it is settled before the
    // value is parsed.
    if (layout.encoding == Encoding::Text) {
        if (static_cast<std::size_t>(layout.offset) + number.size() > reader::Block16{}.size())
            return EncodingFault::TextOverBlock;
        return std::nullopt;
    }
    const std::optional<std::uint64_t> value = digitValue(number);
    if (!value) return EncodingFault::NoDigits;
    if (*value == 0) return EncodingFault::Zero;
    // Counts the digits of the value, not of the written number: with width 2, 0001234 fits and
    // 12345 does not.
    if (layout.encoding == Encoding::Bcd)
        return decimalDigits(*value) > 2 * static_cast<std::size_t>(layout.width) ? std::optional(EncodingFault::TooManyDigits)
                                                                                   : std::nullopt;
    return *value > largestOfWidth(layout.width) ? std::optional(EncodingFault::AboveWidth) : std::nullopt;
}

std::optional<reader::Block16> NumberBlock(const NumberLayout& layout, std::string_view number) {
    if (NumberFault(layout, number)) return std::nullopt;
    reader::Block16 block{};
    const auto offset = static_cast<std::size_t>(layout.offset);
    const auto width = static_cast<std::size_t>(layout.width);
    if (layout.encoding == Encoding::Text) {
        // The fill comes first and the number overwrites its start. With offset 2, "AB12" gives
        // two 0x00 bytes, the four characters, then ten "0" characters.
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(offset), block.end(), static_cast<std::uint8_t>('0'));
        std::copy(number.begin(), number.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
        return block;
    }
    // NumberFault has already parsed this number, so a value is present.
    std::uint64_t value = *digitValue(number);
    // From the least significant end of the field.
    for (std::size_t k = 0; k < width; ++k) {
        // For 1234 (0x04D2) at offset 4, width 2: BCD puts 34 at byte 5, then 12 at byte 4;
        // big-endian puts D2 at 5 and 04 at 4; little-endian swaps these two. BCD ignores the byte
        // order.
        const std::size_t at = layout.encoding == Encoding::Binary && layout.byteOrder == ByteOrder::Little
                                   ? offset + k
                                   : offset + width - 1 - k;
        if (layout.encoding == Encoding::Bcd) {
            block[at] = static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10);
            value /= 100;
        } else {
            block[at] = static_cast<std::uint8_t>(value & 0xFF);
            value >>= 8;
        }
    }
    return block;
}

std::optional<std::string> NumberFromBlock(const NumberLayout& layout, const reader::Block16& block, std::int64_t length,
                                           std::string_view prefix) {
    const auto offset = static_cast<std::size_t>(layout.offset);
    if (layout.encoding == Encoding::Text) {
        // For text this checks only the bytes before the offset, as the field runs to the end of
        // the block. At offset 4 the length may be 1..12.
        if (!zeroOutside(block, offset, block.size()) || length < 1 ||
            length > static_cast<std::int64_t>(block.size() - offset))
            return std::nullopt;
        // NumberInBlock gets the text moved to the start of a block, with "0" characters filling
        // the room this leaves at the end.
        reader::Block16 shifted{};
        shifted.fill(static_cast<std::uint8_t>('0'));
        std::copy(block.begin() + static_cast<std::ptrdiff_t>(offset), block.end(), shifted.begin());
        return NumberInBlock(shifted, length);
    }
    const auto width = static_cast<std::size_t>(layout.width);
    if (!zeroOutside(block, offset, offset + width)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < width; ++k) {
        // Reads from the most significant byte, the reverse of NumberBlock, so that each step can
        // shift the value up and add the next byte.
        const std::size_t at = layout.encoding == Encoding::Binary && layout.byteOrder == ByteOrder::Little
                                   ? offset + width - 1 - k
                                   : offset + k;
        const std::uint8_t byte = block[at];
        if (layout.encoding == Encoding::Bcd) {
            if ((byte >> 4) > 9 || (byte & 0x0F) > 9) return std::nullopt;
            value = value * 100 + (byte >> 4) * 10 + (byte & 0x0F);
        } else {
            value = value << 8 | byte;
        }
    }
    if (value == 0) return std::nullopt;
    const std::string digits = std::to_string(value);
    // The length counts the prefix too: prefix "AB", value 1234 and length 8 leave 8 - 6 = 2
    // zeros, giving "AB001234".
    const auto have = static_cast<std::int64_t>(prefix.size() + digits.size());
    if (have > length) return std::nullopt;
    return std::string(prefix) + std::string(static_cast<std::size_t>(length - have), '0') + digits;
}

base::Sentence NumberFaultSentence(std::string_view number, EncodingFault fault) {
    // Starts with the reason for NoDigits, which is why that case below only breaks.
    std::string_view reason = msg::EncodingNoDigits;
    switch (fault) {
    case EncodingFault::TextOverBlock: reason = msg::EncodingTextOverBlock; break;
    case EncodingFault::TooManyDigits: reason = msg::EncodingTooManyDigits; break;
    case EncodingFault::AboveWidth: reason = msg::EncodingAboveWidth; break;
    case EncodingFault::Zero: reason = msg::EncodingZero; break;
    case EncodingFault::NoDigits: break;
    }
    return {msg::NumberDoesNotFitEncoding, {base::Verbatim(number), base::Sentence(reason)}};
}

std::string_view EncodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Bcd: return "bcd";
    case Encoding::Binary: return "binary";
    case Encoding::Text: break;
    }
    return "text";
}

std::string_view ByteOrderName(ByteOrder order) { return order == ByteOrder::Little ? "little" : "big"; }

}  // namespace numora::cards
