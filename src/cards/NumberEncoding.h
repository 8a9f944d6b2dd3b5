#pragma once
// How a card number lies in its data block: the encoding the door readers expect, set in the
// card-system file's [number] section. The one place the number block's layout is defined.
// - text: the number's characters, one byte each, from `offset`; the block before them 0x00 and
//   after them "0" characters (at offset 0 the form every card had before: byte for byte).
// - bcd: the digit part's value, two decimal digits a byte (high nibble first), right-aligned in
//   `width` bytes from `offset`.
// - binary: the digit part's value as an unsigned integer of `width` bytes from `offset`, most
//   significant byte first (big) or last (little).
// For bcd and binary the rest of the block is 0x00 and the prefix is not on the card: every
// number of a batch has the prefix of its first (the digit part is what advances), so a number
// read back is the batch's prefix with the value's digits padded to the length.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "reader/CardLayout.h"

namespace numora::cards {

enum class Encoding { Text, Bcd, Binary };
enum class ByteOrder { Big, Little };

struct NumberLayout {
    Encoding encoding = Encoding::Text;
    std::int32_t offset = 0;  // 0..15
    std::int32_t width = 0;   // bcd, binary: 1..8 bytes, offset + width <= 16; text: 0
    ByteOrder byteOrder = ByteOrder::Big;  // binary only
    bool operator==(const NumberLayout&) const = default;
};

// Widest bcd or binary field.
inline constexpr std::int32_t kMaxEncodedWidth = 8;

// Why a number cannot be laid into its block in a layout.
enum class EncodingFault {
    TextOverBlock,  // text: offset + the number's characters beyond the 16 bytes
    TooManyDigits,  // bcd: the digit part's value has more digits than 2 × width
    AboveWidth,     // binary: the digit part's value above the width's largest
    Zero,           // bcd, binary: a value 0 lies as a blank block does
    NoDigits,       // bcd, binary: no digit part
};

// The sentence a number that does not fit is refused with: the number, the fault's reason.
base::Sentence NumberFaultSentence(std::string_view number, EncodingFault fault);

// Whether the (normalised) number fits the layout; none: NumberBlock gives its block.
std::optional<EncodingFault> NumberFault(const NumberLayout& layout, std::string_view normalisedNumber);
// The number's block in the layout; empty when it does not fit (NumberFault).
std::optional<reader::Block16> NumberBlock(const NumberLayout& layout, std::string_view normalisedNumber);
// The number a block read from a card holds in the layout: text as NumberInBlock reads it (its
// first `length` characters from the offset); bcd and binary as `prefix` followed by the value's
// digits padded to `length` characters. Empty for a block that holds no number in the layout
// (another byte set outside the field, a nibble above 9, a value 0 or one too long).
std::optional<std::string> NumberFromBlock(const NumberLayout& layout, const reader::Block16& block, std::int64_t length,
                                           std::string_view prefix);

// The card-system file's words for them: "text", "bcd", "binary"; "big", "little".
std::string_view EncodingName(Encoding encoding);
std::string_view ByteOrderName(ByteOrder order);

}  // namespace numora::cards
