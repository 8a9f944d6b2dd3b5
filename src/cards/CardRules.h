#pragma once
// What goes onto a card: splitting, padding and advancing card numbers, laying a number into a
// data block, the per-card key B and the sector trailer. Pure functions, no state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Hex.h"
#include "reader/CardLayout.h"

namespace numora::cards {

struct KeyBSecret;

// Trailer bytes 6..9 of every issued sector. As the card model decodes them (SystemAccess):
// data blocks 100 (read with A or B, written with B only), trailer 011 (key B is not readable,
// so it authenticates; only key B rewrites keys and access bits).
inline constexpr std::array<std::uint8_t, 4> kSystemAccessBytes{0x78, 0x77, 0x88, 0x69};
// The factory transport key of blank MIFARE Classic cards (reader::kFactoryKey: public, the same
// on every blank card) as the settings file and the window write it, the key A of a new station.
inline constexpr std::array<char, 2 * std::tuple_size_v<reader::Key>> kTransportKeyDigits = base::HexDigits(reader::kFactoryKey);
inline constexpr std::string_view TransportKeyText{kTransportKeyDigits.data(), kTransportKeyDigits.size()};
// The transport trailer, a sector's factory state and what a returned card's sector is wiped
// back to: key A FFFFFFFFFFFF, access bytes FF078069, key B FFFFFFFFFFFF (reader/CardLayout.h).
inline constexpr reader::Block16 kTransportTrailer = [] {
    reader::Block16 block{};
    for (std::size_t i = 0; i < 6; ++i) block[i] = reader::kFactoryKey[i];
    for (std::size_t i = 0; i < 4; ++i) block[6 + i] = reader::kFactoryAccessBytes[i];
    for (std::size_t i = 0; i < 6; ++i) block[10 + i] = reader::kFactoryKey[i];
    return block;
}();
// The number block of a card that carries no number: all zero, as on a blank card.
inline constexpr reader::Block16 kBlankNumberBlock{};
// Longest card number that fits one 16-byte block.
inline constexpr std::size_t kMaxCardNumberLength = 16;

struct SplitNumber {
    std::string prefix;
    std::string digits;
};

// Number of "0"-"9" characters at the end of the text.
std::size_t TrailingDigits(std::string_view text);
// Prefix (all but the trailing digits) and digit part (the trailing digits).
SplitNumber SplitCardNumber(std::string_view number);
// The digit part with "0" put in front until prefix + digit part reach `length` characters.
std::string PadDigitPart(std::string_view prefix, std::string_view digits, std::int64_t length);
// The next digit part, unpadded; with skip4 every value whose decimal text holds a "4" is
// skipped. Empty when the digit part is empty or its value (or the next one) does not fit a
// signed 64-bit integer.
std::optional<std::string> NextDigitPart(std::string_view digits, bool skip4);
// Prefix followed by the padded digit part.
std::string NormaliseCardNumber(std::string_view number, std::int64_t length);
// The number's block: the normalised number padded on the right with "0" to 16 characters, one
// byte per character (its 8-bit code). Empty for a number longer than 16 characters, which no
// block holds.
std::optional<reader::Block16> CardNumberBlock(std::string_view normalisedNumber);
// The number a block read from a card holds, read back as CardNumberBlock laid it: its first
// `length` characters, when they are letters, digits and "." and the rest of the block is "0".
// Empty for any other block (a blank block, other data) and for a length outside 1..16.
std::optional<std::string> NumberInBlock(const reader::Block16& block, std::int64_t length);
// Whether a serial has a key B in the card system's scheme: 8 hexadecimal digits (4 bytes) in
// either scheme; 14 (7 bytes) with aes-cmac only, the masks being defined on 4 bytes, and with a
// system identifier that leaves room for the 7 bytes in the diversification input.
enum class SerialFit { Fits, NotASerial, MasksNeedFourBytes, SystemTooLongForSevenBytes };
SerialFit FitOfSerial(std::string_view serial, const KeyBSecret& secret);
// Key B of a card from its serial (8 or 14 hexadecimal digits, either case) in the card system's
// scheme, to be cleared (reader::ClearKeyBytes) once the card is done. Empty when the serial
// does not fit the scheme (FitOfSerial). With aes-cmac the diversification input is the
// serial's bytes followed by the system identifier.
std::optional<reader::Key> DeriveKeyB(std::string_view serial, const KeyBSecret& secret);
// The trailer of an issued sector: key A, kSystemAccessBytes, key B; it holds both keys, to be
// cleared (reader::ClearKeyBytes) once written.
reader::Block16 SystemTrailer(const reader::Key& keyA, const reader::Key& keyB);
// Each character's 8-bit code as two upper-case hexadecimal digits.
std::string TextToHex(std::string_view text);

// What kSystemAccessBytes mean as the card reads them.
reader::AccessConditions SystemAccess();
// Whether a trailer carries this system's access bytes (a sector issued by this system).
bool CarriesSystemAccessBytes(const reader::Trailer& trailer);

using base::IsHexText;

}  // namespace numora::cards
