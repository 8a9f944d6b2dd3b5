/*
 * Checks what the window holds and reports faults as values, leaving it to each gate which one to
 * act on. CheckWindowValues runs every check and keeps the results side by side, without stopping
 * at the first fault. RefusalAtBatchStart then ranks them into one fault, which
 * MessageAtBatchStart or MessageAtTick puts into words.
 */
#include "issuing/TypedValues.h"

#include "base/TextForms.h"
#include "cards/CardRules.h"
#include "issuing/InputFilters.h"
#include "issuing/Messages.h"
#include "issuing/WindowValues.h"

namespace numora::issuing {

using base::ParseInteger;
using base::TrimText;

// The length is parsed first because the later tests need it. Its text is kept even when parsing
// fails, so the caller still has what was typed. Blanks are trimmed before counting: " A123 " fits
// a length of 4.
CheckedNumber CheckNumber(std::string_view typed, std::string_view lengthText, bool skip4) {
    CheckedNumber checked;
    checked.lengthText = std::string(lengthText);
    const std::optional<std::int32_t> length = ParseInteger(lengthText);
    if (!length) {
        checked.fault = TypedFault::LengthNotInteger;
        return checked;
    }
    checked.length = *length;
    const std::string number = TrimText(typed);
    if (!TypeableInEdit1(number)) {
        checked.fault = TypedFault::NumberNotTypeable;
    } else if (*length < static_cast<std::int64_t>(number.size())) {
        // The size is compared as a signed number, so a length of -1 counts as too short even for
        // an empty number instead of turning into a huge unsigned value.
        checked.fault = TypedFault::NumberTooLong;
    } else if (*length > static_cast<std::int64_t>(cards::kMaxCardNumberLength)) {
        // The length decides here, not the typed text: a three-character number with length 17 is
        // refused, since it would be normalised to that length.
        checked.fault = TypedFault::NumberOverBlock;
    } else {
        checked.number = cards::CardNumber::Normalised(number, *length, skip4);
        // The successor is computed only to see whether there is one; with this fault `number` is
        // still filled in.
        if (!checked.number.next()) checked.fault = TypedFault::NumberNotAdvanceable;
    }
    return checked;
}

// Nothing is trimmed, so a blank counts as a character. Eleven characters give KeyNot12 whatever
// they are; twelve with a G among them give KeyNotHex.
std::optional<TypedFault> CheckKeyA(std::string_view keyA) {
    constexpr std::size_t kKeyDigits = 12;
    if (keyA.size() != kKeyDigits) return TypedFault::KeyNot12;
    if (!base::IsHexText(keyA, kKeyDigits)) return TypedFault::KeyNotHex;
    return std::nullopt;
}

std::optional<TypedFault> CheckPort(std::int32_t position) {
    if (position < 0 || position >= kPortPositions) return TypedFault::NoPort;
    return std::nullopt;
}

// Both ranges are tested before InSector because the address is then dereferenced unchecked:
// InSector has to return one for each pair in range.
CheckedBlock CheckBlock(std::int32_t sector, std::int32_t block) {
    if (sector < 0 || sector >= kSectorPositions) return {TypedFault::NoSector, std::nullopt};
    if (block < 0 || block >= kBlockPositions) return {TypedFault::NoBlock, std::nullopt};
    const std::optional<reader::BlockAddress> address = reader::BlockAddress::InSector(sector, block);
    if (address->isManufacturerBlock()) return {TypedFault::ManufacturerBlock, std::nullopt};
    return {std::nullopt, address};
}

CheckedValues CheckWindowValues(const WindowValues& window) {
    CheckedValues values;
    values.number = CheckNumber(window.text(TextValue::Edit1), window.text(TextValue::Edit2), window.checkBox1());
    std::string keyA = window.text(TextValue::Edit4);
    values.keyFault = CheckKeyA(keyA);
    // The local copy of the key is wiped once its fault is known; CheckedValues carries the fault,
    // never the key.
    reader::ClearKeyBytes(keyA.data(), keyA.size());
    values.port = window.selectedPosition(ListValue::ComboBox1);
    values.portFault = CheckPort(values.port);
    values.block =
        CheckBlock(window.selectedPosition(ListValue::ComboBox2), window.selectedPosition(ListValue::ComboBox3));
    return values;
}

// The number's faults are split around the others. With length 17 and a bad key, NumberOverBlock
// passes the first test and the key's fault is returned; with five characters for a length of 4,
// NumberTooLong comes before the key.
std::optional<TypedFault> RefusalAtBatchStart(const CheckedValues& values) {
    const std::optional<TypedFault> number = values.number.fault;
    if (number == TypedFault::LengthNotInteger || number == TypedFault::NumberNotTypeable ||
        number == TypedFault::NumberTooLong)
        return number;
    // Nothing that the issuing tick would refuse, or that could harm a card, gets as far as the
    // port: a key that is not hexadecimal, a list without a selection, the manufacturer block,
    // a number that does not fit one block or cannot be advanced.
    if (values.keyFault) return values.keyFault;
    if (values.portFault) return values.portFault;
    if (values.block.fault) return values.block.fault;
    // Here this is NumberOverBlock, NumberNotAdvanceable or empty, and empty means the batch may
    // start.
    return number;
}

std::string_view MessageAtBatchStart(TypedFault fault) {
    switch (fault) {
    case TypedFault::LengthNotInteger: break;
    case TypedFault::NumberNotTypeable: return msg::NumberNotTypeable;
    case TypedFault::NumberTooLong: return msg::NumberTooLong;
    case TypedFault::KeyNot12: return msg::KeyNot12;
    case TypedFault::KeyNotHex: return msg::KeyAInvalid;
    case TypedFault::NoPort: return msg::NoPortSelected;
    case TypedFault::NoSector: return msg::NoSectorSelected;
    case TypedFault::NoBlock: return msg::NoBlockSelected;
    case TypedFault::ManufacturerBlock: return msg::ManufacturerBlock;
    case TypedFault::NumberOverBlock: return msg::NumberOverBlock;
    case TypedFault::NumberNotAdvanceable: return msg::NumberNotAdvanceable;
    }
    return {};
}

std::string_view MessageAtTick(TypedFault fault) {
    switch (fault) {
    case TypedFault::KeyNot12:
    case TypedFault::KeyNotHex: return msg::KeyAInvalid;
    case TypedFault::NoSector:
    case TypedFault::NoBlock:
    case TypedFault::ManufacturerBlock: return msg::BlockInvalid;
    default: return MessageAtBatchStart(fault);
    }
}

}  // namespace numora::issuing
