#pragma once
// The values the operator types and picks for a batch (the number, its length, key A, the port,
// the sector and block, the skip-4 box), checked in one place for both gates: the batch start
// (BatchControl::Button4Click) and every issuing tick, which checks the batch's key A, sector and
// block and the window's number again before a card is touched. Each gate refuses in its own
// order and with its own messages (RefusalAtBatchStart, MessageAtBatchStart, MessageAtTick).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cards/CardNumber.h"
#include "reader/CardLayout.h"
#include "reader/Reader.h"

namespace numora::issuing {

class WindowValues;

// Number of entries in the port, sector and block lists: the reader's port positions, the
// card's sectors and the data blocks of a sector.
inline constexpr std::int32_t kPortPositions = reader::kPortCount;
inline constexpr std::int32_t kSectorPositions = reader::kSectors;
inline constexpr std::int32_t kBlockPositions = reader::kBlocksPerSector - 1;

// Why a typed value does not pass.
enum class TypedFault {
    LengthNotInteger,      // Edit2 is not an integer (the gates throw ConversionError)
    NumberNotTypeable,     // the number holds a character that Edit1's filter does not let be typed
    NumberTooLong,         // the number has more characters than the length
    KeyNot12,              // key A does not have 12 characters
    KeyNotHex,             // key A is not 12 hexadecimal digits
    NoPort,                // no reader port picked
    NoSector,              // no sector 00..15 picked
    NoBlock,               // no data block 0..2 picked
    ManufacturerBlock,     // sector 00, block 0
    NumberOverBlock,       // the length is beyond the 16 characters of one block
    NumberNotAdvanceable,  // the number has no digit part, or one that cannot be counted on
};

// The number (Edit1) with the length (Edit2) and the skip-4 box (CheckBox1), Edit2 parsed once.
struct CheckedNumber {
    // The first of LengthNotInteger, NumberNotTypeable, NumberTooLong, NumberOverBlock,
    // NumberNotAdvanceable that holds (blanks around the number are not part of it); none: `number` is the typed number normalised to the length.
    std::optional<TypedFault> fault;
    std::string lengthText;   // Edit2 as typed
    std::int32_t length = 0;  // Edit2's value, unless LengthNotInteger
    cards::CardNumber number;
};

// A data block for the number.
struct CheckedBlock {
    std::optional<TypedFault> fault;  // NoSector, NoBlock or ManufacturerBlock
    std::optional<reader::BlockAddress> address;  // without a fault
};

CheckedNumber CheckNumber(std::string_view typed, std::string_view lengthText, bool skip4);
// Key A: exactly 12 hexadecimal digits (KeyNot12, KeyNotHex).
std::optional<TypedFault> CheckKeyA(std::string_view keyA);
// A position of the port list (NoPort).
std::optional<TypedFault> CheckPort(std::int32_t position);
// The sector's and block's positions in their lists.
CheckedBlock CheckBlock(std::int32_t sector, std::int32_t block);

// Everything the batch start is given, checked.
struct CheckedValues {
    CheckedNumber number;
    std::optional<TypedFault> keyFault;  // Edit4's
    std::int32_t port = -1;
    std::optional<TypedFault> portFault;
    CheckedBlock block;
};
// Edit1, Edit2, Edit4, ComboBox1, ComboBox2, ComboBox3 and CheckBox1 as the window shows them.
CheckedValues CheckWindowValues(const WindowValues& window);

// The batch start refuses in the order the operators know: the number longer than its length
// (an Edit2 that is not an integer, then a number that could not have been typed, before
// that), key A, the port, the sector and block, then the
// rest of the number.
std::optional<TypedFault> RefusalAtBatchStart(const CheckedValues& values);

// The message each gate refuses a fault with (none for LengthNotInteger, thrown instead). The
// tick checks the batch's key A and block, set at the start, and refuses them alike whatever is
// wrong with them.
std::string_view MessageAtBatchStart(TypedFault fault);
std::string_view MessageAtTick(TypedFault fault);

}  // namespace numora::issuing
